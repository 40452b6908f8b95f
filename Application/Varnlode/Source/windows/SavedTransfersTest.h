// Test scaffolding of the transfers window's saved list: each test starts
// without the list (and without a list kept aside) that an earlier test's
// window saved when it went.
#pragma once

#include "core/ItemReferences.h"
#include "windows/SavedTransfers.h"

#include <string>
#include <unistd.h>

namespace vltest {

// The saved list's path in the test's private home.
inline std::string SavedTransfersPath() {
    FileSpec file;
    OSStatus err = LocateSavedTransfers(true, file);
    CFURLRef url = nullptr;
    if ((err != noErr && err != fnfErr) || FileSpecToCFURLAllowMissing(file, url) != noErr)
        return {};
    UInt8 bytes[4096];
    const bool ok = CFURLGetFileSystemRepresentation(url, true, bytes, sizeof bytes);
    CFRelease(url);
    return ok ? std::string(reinterpret_cast<char*>(bytes)) : std::string();
}

inline void RemoveSavedTransfers() {
    const std::string path = SavedTransfersPath();
    if (path.empty())
        return;
    unlink(path.c_str());
    unlink((path + ".corrupt").c_str());
}

} // namespace vltest
