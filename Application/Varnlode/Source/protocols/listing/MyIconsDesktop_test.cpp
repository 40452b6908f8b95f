// The types, kind texts and icons given to local items agree with the
// desktop's own readers of the same MIME database and icon theme: GIO (the
// type, description and icon names of each file) and xdg-mime (the type).
#include "protocols/listing/MyIcons.h"
#include "protocols/listing/MyIconsTestSupport.h"

#include "CoreFoundation/CFString.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "LaunchServices/LaunchServices.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/TestSupport.h"
#include "core/StringTables.h"

#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// GIO's reading of each item: "file:<path>" asks for the file itself (GIO
// also looks inside it), "name:<name>" for what the name alone says; a line
// "type<TAB>description<TAB>icon,icon,..." per item.
const char* kGioScript = R"(import sys
from gi.repository import Gio
for line in sys.stdin:
    how, what = line.rstrip('\n').split(':', 1)
    if how == 'file':
        info = Gio.File.new_for_path(what).query_info('standard::content-type,standard::icon', 0, None)
        kind, icon = info.get_content_type(), info.get_icon()
    else:
        kind = Gio.content_type_guess(what, None)[0]
        icon = Gio.content_type_get_icon(kind)
    print(kind + '\t' + Gio.content_type_get_description(kind) + '\t' + ','.join(icon.get_names()))
)";

struct Item {
    const char* name;
    bool byName; // a bundle: GIO sees a folder, its type is its name's
    // Where we differ on purpose: a name without an extension has the
    // bundle's "Document" or "Folder" for its kind, and a plain folder shows
    // the theme's "folder", one of the names GIO offers but not its first.
    const char* kind;
    bool folder;
};

class DesktopAgreement : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        PrepareIconDesktop();
        dir_ = vltest::MakeTempFolder("icon-kinds");
        ASSERT_FALSE(dir_.empty());
        vltest::WriteWholeFile(dir_ + "/notes.txt", "some words\n");
        vltest::WriteWholeFile(dir_ + "/.hidden.txt", "a hidden note\n");
        vltest::WriteWholeFile(dir_ + "/data", std::string("\x00\x01\x02\xff\xfe", 5));
        vltest::WriteWholeFile(dir_ + "/archive.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        ASSERT_TRUE(picture.save(QString::fromStdString(dir_ + "/picture.png"), "PNG"));
        fs::create_directories(dir_ + "/docs");
        fs::create_directories(dir_ + "/Sync.vlplugin");
    }
    static void TearDownTestSuite() { vltest::RemoveTree(dir_); }
    static std::string dir_;
};
std::string DesktopAgreement::dir_;

std::vector<std::string> Split(const std::string& text, char at) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, at))
        parts.push_back(part);
    return parts;
}

TEST_F(DesktopAgreement, TypesKindsAndIconsOfAFolderOfItems) {
    const Item items[] = {
        {"notes.txt", false, nullptr, false},    {"picture.png", false, nullptr, false},
        {"archive.zip", false, nullptr, false},  {".hidden.txt", false, nullptr, false},
        {"data", false, "Document", false},      {"docs", false, "Folder", true},
        {"Sync.vlplugin", true, nullptr, false},
    };
    std::string input;
    for (const Item& item : items)
        input +=
            std::string(item.byName ? "name:" : "file:") + (item.byName ? "" : dir_ + "/") + item.name + "\n";
    vltest::WriteWholeFile(dir_ + "/../gio.py", kGioScript);
    vltest::WriteWholeFile(dir_ + "/../gio.in", input);
    // The system's python: GIO's bindings live there.
    std::vector<std::string> gio =
        Split(Output("/usr/bin/python3 '" + dir_ + "/../gio.py' < '" + dir_ + "/../gio.in'"), '\n');
    ASSERT_EQ(gio.size(), std::size(items)) << "GIO's bindings (python3-gi) are needed";

    ASSERT_EQ(InitStringTables(), noErr);
    ASSERT_EQ(LoadStringTable(String255("FileListType")), noErr);
    SInt32 code = 0;
    ASSERT_EQ(IconCacheStartup(code), noErr);
    for (size_t i = 0; i < std::size(items); ++i) {
        const Item& item = items[i];
        SCOPED_TRACE(item.name);
        std::vector<std::string> theirs = Split(gio[i], '\t');
        ASSERT_EQ(theirs.size(), 3u) << gio[i];
        std::string path = dir_ + "/" + item.name;

        // The type, as the item's content type stands for it.
        FSRef ref;
        ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
        CFTypeRef type = nullptr;
        ASSERT_EQ(LSCopyItemAttribute(&ref, kLSRolesAll, kLSItemContentType, &type), noErr);
        CFStringRef mime = UTTypeCopyMIMEType(static_cast<CFStringRef>(type));
        std::string ours = vltest::TextOf(mime);
        CFRelease(type);
        CFRelease(mime);
        EXPECT_EQ(ours, theirs[0]);
        if (!item.byName) {
            EXPECT_EQ(ours, Output("xdg-mime query filetype '" + path + "'"));
        }

        // The kind and the icon a local listing shows.
        String255 kind;
        IconRef icon = nullptr;
        GetListingItemIconAndKind(kProtocolFile, icon, kind, String2502(path),
                                  fs::is_directory(path) ? 3 : 1);
        EXPECT_EQ(kind.Str(), item.kind ? item.kind : theirs[1]);
        // GIO lists the names to try in order; ours is the first the theme has.
        std::vector<std::string> names = Split(theirs[2], ',');
        std::string first;
        for (const std::string& name : names)
            if (QIcon::hasThemeIcon(QString::fromStdString(name))) {
                first = name;
                break;
            }
        std::string shown = IconRefQIcon(icon).name().toStdString();
        if (item.folder)
            EXPECT_NE(std::find(names.begin(), names.end(), shown), names.end()) << theirs[2];
        else
            EXPECT_EQ(shown, first) << theirs[2];
        SafeReleaseIconRef(icon);
    }
    IconCacheShutdown();
    DisposeStringTables();
}

} // namespace
