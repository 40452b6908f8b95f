#include "LaunchServices/LaunchServices.h"

#include "TestSupport/CFTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using vltest::CFStr;
using vltest::TextOf;

std::string KindOf(const char* extension) {
    CFStringRef ext = CFStr(extension);
    CFStringRef kind = nullptr;
    OSStatus err = LSCopyKindStringForTypeInfo(kLSUnknownType, kLSUnknownCreator, ext, &kind);
    CFRelease(ext);
    std::string result = err == noErr ? TextOf(kind) : "error " + std::to_string(err);
    if (kind)
        CFRelease(kind);
    return result;
}

} // namespace

TEST(LaunchServices, ExtensionStart) {
    struct {
        std::u16string name;
        UniCharCount start;
    } cases[] = {
        {u"report.txt", 7},
        {u"archive.tar.gz", 12},
        {u"README", kLSInvalidExtensionIndex},
        {u".profile", kLSInvalidExtensionIndex},
        {u"name.", kLSInvalidExtensionIndex},
        {u"", kLSInvalidExtensionIndex},
    };
    for (auto& c : cases) {
        UniCharCount start = 0;
        EXPECT_EQ(LSGetExtensionInfo(c.name.size(), reinterpret_cast<const UniChar*>(c.name.data()), &start),
                  noErr);
        EXPECT_EQ(start, c.start) << std::string(c.name.begin(), c.name.end());
    }
    EXPECT_EQ(LSGetExtensionInfo(3, nullptr, nullptr), paramErr);
}

TEST(LaunchServices, KindTextsFromTheMimeDatabase) {
    unsetenv("LANGUAGE");
    setenv("LANG", "C.UTF-8", 1);
    EXPECT_EQ(KindOf("pdf"), "PDF document");
    EXPECT_EQ(KindOf("PDF"), "PDF document");
    EXPECT_EQ(KindOf("txt"), "plain text document");
    EXPECT_EQ(KindOf("no-such-extension-here"), "error " + std::to_string(kLSApplicationNotFoundErr));
    EXPECT_EQ(KindOf(""), "error " + std::to_string(kLSApplicationNotFoundErr));
    setenv("LANGUAGE", "de_DE", 1);
    EXPECT_EQ(KindOf("pdf"), "PDF-Dokument");
    unsetenv("LANGUAGE");
}

TEST(LaunchServices, OpenPassesTheURLAsOneArgumentWithoutAShell) {
    // A stand-in xdg-open that reports its arguments through a FIFO, so the
    // test reads them as soon as it runs, without polling.
    const fs::path bin = fs::path(std::getenv("HOME")) / "fake-bin";
    fs::remove_all(bin);
    fs::create_directories(bin);
    const fs::path fifo = bin / "report";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // What a shell would make of the URL names a file in a folder whose path
    // needs no escaping in a URL, wherever the build is.
    const fs::path marker = fs::path(std::getenv("XDG_RUNTIME_DIR")) / "marker";
    fs::remove(marker);
    {
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << fifo.string() << "'\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    const std::string oldPath = std::getenv("PATH");
    setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

    const std::string url =
        "http://127.0.0.1/a;touch%20" + marker.string() + "&x=$(touch%20" + marker.string() + ")'q'";
    CFStringRef text = CFStr(url.c_str());
    CFURLRef cfurl = CFURLCreateWithString(nullptr, text, nullptr);
    CFRelease(text);
    ASSERT_NE(cfurl, nullptr);
    CFURLRef launched = cfurl;
    EXPECT_EQ(LSOpenCFURLRef(cfurl, &launched), noErr);
    EXPECT_EQ(launched, nullptr);
    CFRelease(cfurl);

    std::ifstream report(fifo);
    std::string count, argument;
    std::getline(report, count);
    std::getline(report, argument);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(argument, url);
    EXPECT_FALSE(fs::exists(marker));

    // A relative URL could read as an option of xdg-open.
    CFURLRef relative = CFURLCreateWithString(nullptr, CFSTR("--help"), nullptr);
    if (relative) {
        EXPECT_EQ(LSOpenCFURLRef(relative, nullptr), paramErr);
        CFRelease(relative);
    }
    EXPECT_EQ(LSOpenCFURLRef(nullptr, nullptr), paramErr);

    // No xdg-open at all.
    setenv("PATH", (bin / "empty").c_str(), 1);
    cfurl = CFURLCreateWithString(nullptr, CFSTR("http://127.0.0.1/"), nullptr);
    EXPECT_EQ(LSOpenCFURLRef(cfurl, nullptr), kLSApplicationNotFoundErr);
    CFRelease(cfurl);
    setenv("PATH", oldPath.c_str(), 1);
}

namespace {

void WriteFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string Entry(const std::string& mimeTypes, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=Ed\nExec=ed %f\nMimeType=" + mimeTypes + "\n" + extra;
}

std::vector<std::string> Texts(CFArrayRef array) {
    std::vector<std::string> texts;
    for (CFIndex i = 0; array && i < CFArrayGetCount(array); ++i)
        texts.push_back(TextOf(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, i))));
    if (array)
        CFRelease(array);
    return texts;
}

// A string the test owns for the length of one call.
struct Held {
    explicit Held(const char* text) : s(CFStr(text)) {}
    ~Held() { CFRelease(s); }
    operator CFStringRef() const { return s; }
    CFStringRef s;
};

std::string Text(CFStringRef s) {
    std::string text = s ? TextOf(s) : "(none)";
    if (s)
        CFRelease(s);
    return text;
}

} // namespace

// The programs for a type come from the private applications folders and
// lists: the user's default, the added associations, the entries that name
// the type, less the removed ones; a C source falls back to plain text.
TEST(LaunchServices, ProgramsForAContentType) {
    const fs::path home = fs::path(std::getenv("HOME")) / "roles";
    fs::remove_all(home);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", ((home / "system").string() + ":/usr/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home / "xdg").c_str(), 1);
    const fs::path apps = home / "data" / "applications";
    // Only the private folders' entries exist: /usr/share/applications may
    // name text/plain too, so the system folder comes after them and the
    // checks look at the private ones' order.
    WriteFile(apps / "alpha.desktop", Entry("text/plain;"));
    WriteFile(apps / "beta.desktop", Entry("text/plain;text/x-csrc;"));
    WriteFile(apps / "gone.desktop", Entry("text/plain;", "Hidden=true\n"));
    WriteFile(home / "system" / "applications" / "gamma.desktop", Entry("text/plain;"));
    WriteFile(home / "system" / "applications" / "alpha.desktop", Entry("image/png;"));

    CFStringRef text =
        UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, Held("txt"), nullptr);
    CFStringRef source =
        UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, Held("c"), nullptr);
    CFStringRef png =
        UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, Held("png"), nullptr);
    EXPECT_EQ(TextOf(text), "public.plain-text");
    EXPECT_EQ(TextOf(source), "text/x-csrc");
    EXPECT_EQ(
        Text(UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension, Held("zz-none"), nullptr)),
        "public.data");
    EXPECT_EQ(Text(UTTypeCreatePreferredIdentifierForTag(Held("public.mime-type"), Held("txt"), nullptr)),
              "(none)");

    // No list: the entries in folder order, each id once (the user's alpha
    // hides the system's), the hidden one left out.
    std::vector<std::string> all = Texts(LSCopyAllRoleHandlersForContentType(text, kLSRolesEditor));
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 3),
              (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(Text(LSCopyDefaultRoleHandlerForContentType(text, kLSRolesEditor)), "alpha");
    EXPECT_EQ(Text(LSCopyDefaultRoleHandlerForContentType(source, kLSRolesEditor)), "beta");
    // The system's alpha is hidden behind the user's, which does not open PNG.
    for (const std::string& id : Texts(LSCopyAllRoleHandlersForContentType(png, kLSRolesEditor)))
        EXPECT_NE(id, "alpha");

    // The lists: a default that is not installed is passed over, the next
    // installed one wins; removed associations leave the list.
    WriteFile(home / "config" / "mimeapps.list",
              "[Default Applications]\ntext/plain=missing.desktop;gamma.desktop;\n"
              "[Removed Associations]\ntext/plain=alpha.desktop;\n");
    WriteFile(home / "xdg" / "mimeapps.list", "[Default Applications]\ntext/plain=beta.desktop\n");
    EXPECT_EQ(Text(LSCopyDefaultRoleHandlerForContentType(text, kLSRolesEditor)), "gamma");
    all = Texts(LSCopyAllRoleHandlersForContentType(text, kLSRolesEditor));
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 2),
              (std::vector<std::string>{"gamma", "beta"}));
    EXPECT_EQ(std::find(all.begin(), all.end(), "alpha"), all.end());

    // Asked together (as the preferences ask for every URL scheme), each
    // type has the default it has alone, "" where it has none.
    WriteFile(home / "xdg" / "mimeapps.list",
              "[Default Applications]\ntext/plain=beta.desktop\nx-scheme-handler/ftp=beta.desktop\n");
    Held ftp("x-scheme-handler/ftp"), unknownScheme("x-scheme-handler/zz-none"), family("public.image");
    const std::vector<CFStringRef> types{text, source, png, ftp, unknownScheme, family};
    CFArrayRef asked = CFArrayCreate(nullptr, reinterpret_cast<const void**>(const_cast<CFStringRef*>(types.data())),
                                     CFIndex(types.size()), &kCFTypeArrayCallBacks);
    std::vector<std::string> alone;
    for (CFStringRef type : types) {
        const std::string id = Text(LSCopyDefaultRoleHandlerForContentType(type, kLSRolesViewer));
        alone.push_back(id == "(none)" ? "" : id);
    }
    EXPECT_EQ(alone[3], "beta");
    EXPECT_EQ(alone[5], "");
    EXPECT_EQ(Texts(LSCopyDefaultRoleHandlersForContentTypes(asked, kLSRolesViewer)), alone);
    CFRelease(asked);

    // A type or an id no desktop could read is refused before xdg-mime runs.
    EXPECT_EQ(LSSetDefaultRoleHandlerForContentType(Held("public.image"), kLSRolesAll, Held("alpha")),
              paramErr);
    EXPECT_EQ(LSSetDefaultRoleHandlerForContentType(text, kLSRolesAll, Held("../alpha")), paramErr);
    EXPECT_EQ(LSSetDefaultRoleHandlerForContentType(text, kLSRolesAll, Held("-x")), paramErr);
    CFRelease(text);
    CFRelease(source);
    CFRelease(png);
    fs::remove_all(home);
}

// When no list names a folder's program, the one that falls to it is a
// file manager: never an entry kept out of the menus (a program's services
// for files name folders too) nor one that starts the asking program
// itself; with nothing else there is none. A list's own choice stands.
TEST(LaunchServices, TheDefaultFolderProgramIsNeverAServiceNorTheAskingProgramItself) {
    const fs::path home = fs::path(std::getenv("HOME")) / "folder-roles";
    fs::remove_all(home);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (home / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (home / "xdg").c_str(), 1);
    const fs::path apps = home / "data" / "applications";
    WriteFile(apps / "aa-leave-out.desktop",
              "[Desktop Entry]\nType=Application\nName=Leave Out of Mirrors\nExec=other --service x %F\n"
              "NoDisplay=true\nMimeType=inode/directory;text/plain;\n");
    WriteFile(apps / "ab-own.desktop", "[Desktop Entry]\nType=Application\nName=Own\nExec=" +
                                           std::string(program_invocation_short_name) +
                                           " --service y %F\nMimeType=inode/directory;\n");
    Held folder("public.folder");
    EXPECT_EQ(Text(LSCopyDefaultRoleHandlerForContentType(folder, kLSRolesAll)), "(none)");
    // Both stay programs that open folders.
    EXPECT_EQ(Texts(LSCopyAllRoleHandlersForContentType(folder, kLSRolesAll)),
              (std::vector<std::string>{"aa-leave-out", "ab-own"}));

    WriteFile(home / "system" / "applications" / "files.desktop",
              "[Desktop Entry]\nType=Application\nName=Files\nExec=files %U\nMimeType=inode/directory;\n");
    EXPECT_EQ(Text(LSCopyDefaultRoleHandlerForContentType(folder, kLSRolesAll)), "files");
    WriteFile(home / "config" / "mimeapps.list",
              "[Added Associations]\ninode/directory=aa-leave-out.desktop;\n");
    EXPECT_EQ(Text(LSCopyDefaultRoleHandlerForContentType(folder, kLSRolesAll)), "files");
    WriteFile(home / "config" / "mimeapps.list",
              "[Default Applications]\ninode/directory=aa-leave-out.desktop;\n");
    EXPECT_EQ(Text(LSCopyDefaultRoleHandlerForContentType(folder, kLSRolesAll)), "aa-leave-out");
    fs::remove_all(home);
}
