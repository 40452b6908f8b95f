// Test driver: the entries the link scanner finds in a page file, one line
// each: action code, URL (without its kind code), a tab, the entry's name.
// Usage: html_links_driver PAGE-URL-WITH-CODE FILE [CONTENT-TYPE]
#include "core/MyCharsets.h"
#include "core/MyFileInfo.h"
#include "core/StringTables.h"
#include "model/HTMLLinkScanner.h"
#include "model/URLStrings.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PAGE-URL FILE [CONTENT-TYPE]\n", argv[0]);
        return 2;
    }
    InitStringTables();
    for (const char* name : {"RezStrings", "NonLocalizedStrings", "ParseHTMLFile", "FileListType"})
        LoadStringTable(String255(name));
    SInt32 module = 0;
    StartTextEncodingDetection(module);

    FileSpec spec;
    Boolean isFolder = false;
    OSStatus err = PathToFileSpec(String2502(argv[2]), spec, isFolder);
    FileInfoCollection* links = nullptr;
    String255 title;
    if (err == noErr)
        err = ExtractHTMLLinks(String255(argc > 3 ? argv[3] : "text/html"), spec, String2502(argv[1]), links,
                               title);
    if (err != noErr) {
        std::fprintf(stderr, "error %d\n", int(err));
        return 1;
    }
    for (SInt32 i = 1; i <= links->Count(); ++i) {
        FileInfo e;
        links->GetFileInfo(i, e);
        String2502 url;
        BuildURL(url, e.protocol, e.action, e.host, e.path, e.user, e.password, kURLPasswordMode);
        std::printf("%s\t%s\n", url.Str().c_str(), e.name.Str().c_str());
    }
    links->Destroy();
    return 0;
}
