// What every fuzz target shares: the program's string tables, loaded once
// from the build tree's bundle, and a check that stops the run loudly when a
// property the code promises does not hold.
#pragma once

#include "core/StringTables.h"

#include <cstdio>
#include <cstdlib>

namespace vlfuzz {

inline void LoadTables() {
    static const bool loaded = [] {
        if (InitStringTables() != noErr)
            return false;
        for (const char* name : {"RezStrings", "NonLocalizedStrings", "ParseHTMLFile", "FileListType",
                                 "MyStrNums", "MessageStrings", "MyErrorStrings"})
            if (LoadStringTable(String255(name)) != noErr)
                return false;
        return true;
    }();
    if (!loaded) {
        std::fprintf(stderr, "the string tables of the bundle cannot be loaded\n");
        std::abort();
    }
}

#define VLFUZZ_CHECK(condition)                                                                              \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            std::fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #condition);                             \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (0)

} // namespace vlfuzz
