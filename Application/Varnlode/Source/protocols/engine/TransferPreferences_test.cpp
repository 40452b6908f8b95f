#include "protocols/engine/TransferPreferences.h"

#include "core/MyCFBasics.h"
#include "core/MyStrings.h"

#include <gtest/gtest.h>

namespace {

TEST(FileNameExtension, Table) {
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {
        {"notes.txt", "txt"},
        {"notes.txt~", "txt"},   // an editor's backup keeps its type
        {"notes.txt~~", "txt~"}, // only one "~" goes
        {"REPORT.PDF", "pdf"},
        {".profile", ""}, // a leading dot hides, it does not type
        {".config.json", "json"},
        {"Makefile", ""},
        {"archive.tar.gz", "gz"},
        {"trailing.", ""},
        {"~", ""},
        {"", ""},
        {"Bild.JPÉG", "jpég"}, // case folded beyond ASCII
        {"a.b/c", "b/c"},      // names come whole; a path is not split here
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        String255 extension("stale");
        FileNameExtension(String255(c.name), extension);
        EXPECT_EQ(extension.Str(), c.extension);
        CFStringRef copy = CopyFileNameExtension(String255(c.name));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(PascalStringFromCFString(copy).Str(), c.extension);
        SafeCFRelease(copy);
    }
}

TEST(FileNameExtension, BytesThatAreNotUTF8StillGiveText) {
    String255 name;
    name.Assign(std::string_view("x.\xC4"
                                 "B"));
    String255 extension;
    FileNameExtension(name, extension);
    // Read as Latin-1 ("ÄB"), folded, handed back as UTF-8.
    EXPECT_EQ(extension.Str(), "\xC3\xA4"
                               "b");
}

} // namespace
