// The desktop's trash (the freedesktop.org layout), so that what the program
// trashes can be listed and restored by the desktop: a trash folder holds
// `files/` (the trashed items) and `info/` (one `<name>.trashinfo` per item,
// saying where it was and when it was trashed). Items of the file system that
// holds the user's data folder go to `$XDG_DATA_HOME/Trash`; items of other
// file systems go to that file system's own trash at its mount point
// (`.Trash/<uid>` when the administrator made a shared `.Trash`, else
// `.Trash-<uid>`), so that trashing never copies.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <string>

// The trash folder (the one holding files/ and info/) for items on the same
// file system as `itemPath`, made when missing. The item's original location
// is written relative to `topDir` when it is not empty (a file system's own
// trash), else as an absolute path.
OSStatus TrashFolderForPath(const std::string& itemPath, std::string& trashFolder, std::string& topDir);

// Reserves `name` in the trash by creating `info/<name>.trashinfo` (never
// replacing one) for the item at `originalPath`, trashed now. dupFNErr when
// the name is taken in files/ or info/, or its sidecar entry `._<name>` is
// (which belongs to the item of that name alone).
OSStatus TrashReserveName(const std::string& trashFolder, const std::string& topDir, const std::string& name,
                          const std::string& originalPath);
// Removes a reservation whose item did not reach the trash.
void TrashReleaseName(const std::string& trashFolder, const std::string& name);

// The sidecar of a trashed item (its resource fork and Finder information)
// is an item of the trash in its own right, with its own .trashinfo, so that
// a desktop restore brings both back. Reserves `._<name>` for the sidecar of
// the item at `originalPath` when it has one; `reserved` says whether it did.
// dupFNErr when that name is taken.
OSStatus TrashReserveSidecarName(const std::string& trashFolder, const std::string& topDir,
                                 const std::string& name, const std::string& originalPath, Boolean& reserved);
// After the item went to the trash as `name`: a sidecar that arrived without
// a reservation gets one, a reservation whose sidecar did not arrive is
// released.
void TrashSettleSidecarName(const std::string& trashFolder, const std::string& topDir,
                            const std::string& name, const std::string& originalPath, Boolean reserved);

// The text of a .trashinfo file; `deletionDate` is local time as
// YYYY-MM-DDThh:mm:ss.
std::string TrashInfoText(const std::string& pathText, const std::string& deletionDate);
// Percent-encodes a path for the Path= key (bytes other than unreserved
// characters and "/").
std::string TrashEncodePath(const std::string& path);
