// Content types of items on disk, from the shared MIME database with the
// program's own package added in this test's private XDG_DATA_HOME; the
// file types are checked against gio, which reads the same database.
#include "LaunchServices/LaunchServices.h"

#include "CarbonCore/FileManager.h"
#include "TestSupport/CFTestSupport.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using vltest::CFStr;
using vltest::TextOf;

// Shared by the tests of the suite and filled once, so a test that changes an item has to put it
// back.
fs::path gDir;

// Runs the command through the shell and returns its standard output without trailing newlines and
// spaces; empty when it cannot be started.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        // Reads in pieces of up to 511 characters, so longer lines are joined again here.
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

class ContentTypes : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Comes before the first lookup, so that the program's own types are known when the items
        // are asked about.
        ASSERT_TRUE(vltest::InstallProgramMimeTypes());
        const char* dataHome = std::getenv("XDG_DATA_HOME");

        // Beside the data home, not in it, so the items do not mix with the MIME packages. What an
        // earlier run left there is removed first.
        gDir = fs::path(dataHome).parent_path() / "items";
        fs::remove_all(gDir);
        // Plugins and templates are folders told apart by their extension; the other two folders
        // must stay plain ones.
        fs::create_directories(gDir / "Sync.vlplugin");
        fs::create_directories(gDir / "Letter.vltemplate");
        fs::create_directories(gDir / "plain folder");
        fs::create_directories(gDir / "dotted.folder.txt");
        std::ofstream(gDir / "notes.txt") << "some words\n";
        std::ofstream(gDir / "page.html") << "<html><body>hi</body></html>\n";
        std::ofstream(gDir / "picture.png") << "\x89PNG\r\n\x1a\n";
        std::ofstream(gDir / "site.vlbookmark")
            << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>\n";
        std::ofstream(gDir / "README") << "no extension\n";
    }

    // Empty when the item has no reference or no type; `status` then tells the error of the step
    // that failed.
    static std::string TypeOf(const std::string& name, OSStatus* status = nullptr) {
        FSRef ref;
        std::string path = (gDir / name).string();
        OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr);
        CFTypeRef value = nullptr;
        if (err == noErr)
            err = LSCopyItemAttribute(&ref, kLSRolesAll, kLSItemContentType, &value);
        if (status)
            *status = err;
        std::string type = value ? TextOf(static_cast<CFStringRef>(value)) : "";
        // The attribute is a copy that the caller owns, so it is released once its text is taken.
        if (value)
            CFRelease(value);
        return type;
    }

    static bool Conforms(const std::string& type, const std::string& to) {
        // Both strings are made for this one question and released before returning.
        CFStringRef a = CFStr(type.c_str()), b = CFStr(to.c_str());
        bool result = UTTypeConformsTo(a, b);
        CFRelease(a);
        CFRelease(b);
        return result;
    }
};

TEST_F(ContentTypes, ItemsAndWhatTheyConformTo) {
    struct Case {
        const char* name;
        const char* type;
        // The trailing underscore is needed because `not` is an operator word in C++. These lists
        // matter as much as the others: a type that conformed to everything would pass without
        // them.
        std::vector<const char*> conforms, not_;
    } cases[] = {
        {"Sync.vlplugin",
         "com.tamvoro.varnlode.plugin",
         {"public.folder", "public.item"},
         {"public.data", "com.tamvoro.varnlode.template"}},
        {"Letter.vltemplate",
         "com.tamvoro.varnlode.template",
         {"public.folder"},
         {"com.tamvoro.varnlode.plugin"}},
        {"plain folder", "public.folder", {"public.item"}, {"com.tamvoro.varnlode.plugin", "public.data"}},
        // A folder whose extension names a file type is still a folder.
        {"dotted.folder.txt", "public.folder", {}, {"public.plain-text"}},
        {"notes.txt", "public.plain-text", {"public.text", "public.data"}, {"public.folder"}},
        {"page.html", "public.html", {"public.plain-text", "public.data"}, {"public.image"}},
        {"picture.png", "image/png", {"public.image", "public.data"}, {"public.plain-text"}},
        {"site.vlbookmark",
         "com.tamvoro.varnlode.bookmark",
         {"public.data"},
         {"com.tamvoro.varnlode.plugin"}},
        {"README", "public.data", {"public.item"}, {"public.plain-text"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string type = TypeOf(c.name);
        // The exact type comes first, as the conformance checks below start from what was found,
        // not from what was expected.
        EXPECT_EQ(type, c.type);
        for (const char* to : c.conforms)
            EXPECT_TRUE(Conforms(type, to)) << to;
        for (const char* to : c.not_)
            EXPECT_FALSE(Conforms(type, to)) << to;
    }
}

TEST_F(ContentTypes, FilesGetTheTypeGioGives) {
    // One file for each way a type is named: public ones, the program's own, and picture.png,
    // whose type is already a MIME type.
    for (const char* name : {"notes.txt", "page.html", "picture.png", "site.vlbookmark"}) {
        SCOPED_TRACE(name);
        CFStringRef type = CFStr(TypeOf(name).c_str());
        // Goes back from the content type to the MIME type, as gio reports only the latter.
        CFStringRef mime = UTTypeCopyMIMEType(type);
        CFRelease(type);
        ASSERT_NE(mime, nullptr);
        // The quotes keep a path with spaces whole, and sed leaves just the value of the one
        // attribute line. Without gio the output is empty and the comparison fails rather than
        // passes.
        std::string gio = Output("gio info -a standard::content-type '" + (gDir / name).string() +
                                 "' 2>/dev/null | sed -n 's/^ *standard::content-type: //p'");
        EXPECT_EQ(TextOf(mime), gio);
        CFRelease(mime);
    }
}

TEST_F(ContentTypes, MissingItemsAndOtherAttributes) {
    OSStatus err = noErr;
    FSRef ref;
    std::string path = (gDir / "notes.txt").string();
    // Taken while the file exists: the test needs a valid reference whose item then goes missing.
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    fs::rename(gDir / "notes.txt", gDir / "moved.txt");
    // A value that is not nil, so the check below proves that a failing call clears it.
    CFTypeRef value = reinterpret_cast<CFTypeRef>(1);
    err = LSCopyItemAttribute(&ref, kLSRolesAll, kLSItemContentType, &value);
    EXPECT_EQ(err, fnfErr);
    EXPECT_EQ(value, nullptr);
    // The other tests look for notes.txt in the same folder. The next check needs it too: with the
    // item present, paramErr can only be about the attribute.
    fs::rename(gDir / "moved.txt", gDir / "notes.txt");
    EXPECT_EQ(LSCopyItemAttribute(&ref, kLSRolesAll, CFSTR("LSItemDisplayName"), &value), paramErr);
    EXPECT_FALSE(Conforms("", "public.data"));
}

} // namespace
