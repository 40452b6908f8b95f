// A fixture for the tests of partial downloads, download targets and the
// local file of a transfer: the string tables and preferences, a downloads
// folder of its own, and the partial-download unit started (its journal
// folder in the test's private home) and shut down again.
#pragma once

#include "CoreFoundation/CFPreferences.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/TestSupport.h"
#include "core/MyFileInfo.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/TransferPreferences.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

class DownloadsTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        root_ = vltest::RealPath(vltest::MakeTempFolder("vl-downloads"));
        ASSERT_FALSE(root_.empty());
        downloads_ = root_ + "/Downloads";
        ASSERT_EQ(mkdir(downloads_.c_str(), 0755), 0);
        ASSERT_EQ(SetDownloadsFolder(SpecOf(downloads_)), noErr);
        SInt32 code = 0;
        ASSERT_EQ(PartialDownloadsStartup(code), noErr);
        EXPECT_EQ(code, -56);
        FileSpec journals;
        ASSERT_EQ(FindJournalFolder(journals), noErr);
        String2502 path;
        ASSERT_EQ(FileSpecToPath(journals, path), noErr);
        journals_ = path.Str();
    }
    void TearDown() override {
        PartialDownloadsShutdown();
        vltest::RemoveTree(journals_);
        CFStringRef key = vltest::CFStr("DownloadsFolder");
        CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
        CFRelease(key);
        ReleasePrefDefaults();
        vltest::RemoveTree(root_);
        BundleTablesTest::TearDown();
    }

    static FileSpec SpecOf(const std::string& path) {
        FileSpec spec;
        Boolean isFolder = false;
        const OSStatus err = PathToFileSpec(String2502(path.c_str()), spec, isFolder);
        EXPECT_TRUE(err == noErr || err == fnfErr) << path << " " << err;
        return spec;
    }
    static std::string PathOf(const FileSpec& spec) {
        String2502 path;
        FileSpecToPath(spec, path);
        return path.Str();
    }
    // The name unit by unit, as a server's name may come (colons and NULs
    // included); ASCII only.
    static HFSUniStr255 Name(const std::string& text) {
        HFSUniStr255 name{};
        name.length = UInt16(text.size());
        for (size_t i = 0; i < text.size(); ++i)
            name.unicode[i] = UniChar(static_cast<unsigned char>(text[i]));
        return name;
    }
    // A new partial-download target for the URL in the downloads folder.
    static FileSpec Target(const std::string& name, const char* url = "fDN ftp://h.test/file") {
        FileSpec target;
        EXPECT_EQ(PrepareDownloadFile(target, Name(name), false, nullptr, String2502(url), 2, 2), noErr)
            << name;
        return target;
    }

    std::string root_, downloads_, journals_;
};
