// What the files of the File Manager share beyond the public calls: the path
// behind a reference, references of paths, volume numbers of devices, node
// ids of paths and the lock under which sidecars are rewritten.
#pragma once

#include "CarbonCore/FileManager.h"

#include <mutex>
#include <string>
#include <sys/stat.h>

namespace fm_internal {

// The path of a reference, checked to still lead to the same item.
OSStatus PathOfRef(const FSRef* ref, std::string& path, struct stat& st);
void RefForPath(const std::string& path, const struct stat& st, FSRef* ref);
FSVolumeRefNum VolumeForDevice(dev_t device);
bool DeviceForVolume(FSVolumeRefNum volume, dev_t& device);
UInt32 NodeIDOfPath(const std::string& path);
// The path a node id was handed out for; false for an id never handed out.
bool PathOfNodeID(UInt32 nodeID, std::string& path);
// Called after the item at `from` was renamed or moved to `to`.
void NotePathMoved(const std::string& from, const std::string& to);
std::mutex& SidecarMutex();

} // namespace fm_internal
