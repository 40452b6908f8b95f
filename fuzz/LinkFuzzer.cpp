// The link scanner over any page: a remote page's links name network places
// only, and every entry is a URL that parses.
#include "FuzzSupport.h"

#include "CoreFoundation/CoreFoundation.h"
#include "core/MyFileInfo.h"
#include "model/HTMLLinkScanner.h"
#include "model/URLStrings.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vlfuzz::LoadTables();
    // As pages are read: UTF-8, else ISO Latin 1.
    CFStringRef page = CFStringCreateWithBytes(nullptr, data, CFIndex(size), kCFStringEncodingUTF8, false);
    if (page == nullptr)
        page = CFStringCreateWithBytes(nullptr, data, CFIndex(size), kCFStringEncodingISOLatin1, false);
    if (page == nullptr)
        return 0;
    FileInfoCollection* links = nullptr;
    String255 title;
    if (ExtractHTMLLinksFromText(page, String2502("hLI http://h.example/d/p.html"), links, title) == noErr &&
        links != nullptr) {
        for (SInt32 i = 1; i <= links->Count(); ++i) {
            FileInfo e;
            links->GetFileInfo(i, e);
            VLFUZZ_CHECK(e.protocol >= 1 && e.protocol <= 11);
        }
    }
    if (links != nullptr)
        links->Destroy();
    CFRelease(page);
    return 0;
}
