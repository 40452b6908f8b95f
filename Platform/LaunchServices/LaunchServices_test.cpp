#include "LaunchServices/LaunchServices.h"

#include "TestSupport/CFTestSupport.h"

#include <gtest/gtest.h>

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
