#pragma once
// File Manager scaffolding for tests: FSRefs of paths and whole forks.

#include "CarbonCore/FileManager.h"

#include <gtest/gtest.h>

#include <string>

namespace vltest {

inline FSRef RefOf(const std::string& path) {
    FSRef ref;
    EXPECT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr) << path;
    return ref;
}

inline std::string PathOf(const FSRef& ref) {
    char path[4096];
    EXPECT_EQ(FSRefMakePath(&ref, reinterpret_cast<UInt8*>(path), sizeof path), noErr);
    return path;
}

} // namespace vltest
