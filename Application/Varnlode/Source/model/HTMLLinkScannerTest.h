// Test scaffolding of the link scanner's tests: pages scanned from files, and
// the entries of a scan as text lines ("action URL | name").
#pragma once

#include "TestSupport/TestSupport.h"
#include "core/MyCharsets.h"
#include "core/MyFileInfo.h"
#include "core/StringTables.h"
#include "model/HTMLLinkScanner.h"
#include "model/URLStrings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

struct ScannedPage {
    OSStatus status = 0;
    std::string title;
    std::vector<FileInfo> entries;
};

// The URL of an entry without its code, as the scanner found it.
inline std::string EntryURL(const FileInfo& e) {
    std::string url = ProtocolSchemeName(e.protocol).Str() + "://";
    if (!e.user.Empty())
        url += e.user.Str() + (e.password.Empty() ? "" : ":" + e.password.Str()) + "@";
    url += e.host.Str();
    return url + (e.path.View().substr(0, 1) == "/" ? "" : "/") + e.path.Str();
}

inline std::vector<std::string> URLsOf(const ScannedPage& page) {
    std::vector<std::string> urls;
    for (const FileInfo& e : page.entries)
        urls.push_back(EntryURL(e));
    return urls;
}

// The links Python's html.parser and urljoin find in each page file, one list
// per file; empty when python3 could not be run.
inline std::vector<std::vector<std::string>> PythonLinks(const std::string& pageURL,
                                                         const std::vector<std::string>& files) {
    const char* source = std::getenv("VARNLODE_SOURCE_DIR");
    std::string command = "python3 '" + std::string(source ? source : ".") +
                          "/Application/Varnlode/Source/model/testdata/html_links.py' '" + pageURL + "'";
    for (const std::string& f : files)
        command += " '" + f + "'";
    std::vector<std::vector<std::string>> pages(1);
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    char line[65536];
    while (fgets(line, sizeof line, pipe)) {
        std::string l(line);
        if (!l.empty() && l.back() == '\n')
            l.pop_back();
        if (l == "--")
            pages.emplace_back();
        else
            pages.back().push_back(l);
    }
    pclose(pipe);
    pages.pop_back();
    return pages;
}

class LinkScannerTest : public vltest::TempFolderTest {
protected:
    LinkScannerTest() : TempFolderTest("links") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
        ASSERT_EQ(InitStringTables(), noErr);
        for (const char* name : {"RezStrings", "NonLocalizedStrings", "ParseHTMLFile", "FileListType",
                                 "MyStrNums", "MessageStrings", "MyErrorStrings"})
            ASSERT_EQ(LoadStringTable(String255(name)), noErr) << name;
        SInt32 module = 0;
        StartTextEncodingDetection(module);
    }
    void TearDown() override {
        StopTextEncodingDetection();
        DisposeStringTables();
        TempFolderTest::TearDown();
    }

    // Scans a page file with the page URL (coded) and content type.
    ScannedPage ScanFile(const std::string& path, const std::string& pageURL,
                         const std::string& contentType = "text/html; charset=utf-8") {
        ScannedPage page;
        FileSpec spec;
        Boolean isFolder = false;
        bool missing = !vltest::PathExists(path);
        if (missing)
            vltest::WriteWholeFile(path, "");
        OSStatus err = PathToFileSpec(String2502(path), spec, isFolder);
        if (missing)
            unlink(path.c_str());
        if (err != noErr) {
            page.status = err;
            return page;
        }
        FileInfoCollection* links = nullptr;
        String255 title;
        page.status = ExtractHTMLLinks(String255(contentType), spec, String2502(pageURL), links, title);
        page.title = title.Str();
        if (links != nullptr) {
            for (SInt32 i = 1; i <= links->Count(); ++i) {
                FileInfo e;
                links->GetFileInfo(i, e);
                page.entries.push_back(e);
            }
            links->Destroy();
        }
        return page;
    }

    ScannedPage Scan(const std::string& html, const std::string& pageURL = "hLI http://h/d/p.html") {
        return ScanFile(Make("page" + std::to_string(++pages_) + ".html", html), pageURL);
    }

    int pages_ = 0;
};
