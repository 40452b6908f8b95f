#pragma once
// The path of an FSRef as a string, for code that works with paths.

#include "CarbonCore/FileManager.h"

#include <cstring>
#include <string>

// Empty when the item is gone or its path does not fit the buffer.
inline std::string FSRefPathString(const FSRef& ref) {
    std::string path(4096, '\0');
    if (FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path.data()), UInt32(path.size())) != noErr)
        return {};
    path.resize(std::strlen(path.c_str()));
    return path;
}
