/*
 * Moves text, raw flavors and file names between Carbon scraps and the program's handles and
 * strings. Text goes from string to UTF-8 handle to UTF-16 and into PutScrapData, which clears the
 * scrap first and adds the 8-bit form. Reading goes through ReadScrapFlavor into a byte vector and
 * from there into a new handle, the caller's handle or a file name, with 'utxt' tried before
 * 'TEXT'. The clipboard calls fetch the current scrap and hand over to the same code.
 */
#include "toolkit/MyScrapHelpers.h"

#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFURL.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"
#include "core/MyTextEncodings.h"

#include <cstring>
#include <vector>

namespace {

// Asks for the size, makes room, then fetches. The size passed to the second call comes back as
// the bytes delivered, so the last resize cuts off zeros left over when fewer arrive.
OSStatus ReadScrapFlavor(ScrapRef scrap, ScrapFlavorType flavor, std::vector<UInt8>& bytes) {
    Size size = 0;
    OSStatus err = GetScrapFlavorSize(scrap, flavor, &size);
    if (err != noErr)
        return err;
    bytes.assign(size_t(size), 0);
    err = GetScrapFlavorData(scrap, flavor, &size, bytes.data());
    if (err != noErr)
        return err;
    bytes.resize(size_t(size));
    return noErr;
}

// The 'utxt' data also as 'TEXT' in the system encoding; any failure leaves
// the Unicode flavor alone.
void PutSystemTextOfUnicode(ScrapRef scrap, Size size, const void* data) {
    // The size counts bytes and the string wants UTF-16 units, so 4 bytes give 2 units and an odd
    // last byte is dropped.
    CFStringRef s =
        CFStringCreateWithCharacters(nullptr, static_cast<const UniChar*>(data), CFIndex(size / 2));
    if (s == nullptr)
        return;
    // Composing first lets e followed by U+0301 become the single é that an 8-bit encoding can
    // hold; left apart, the accent might have no counterpart and turn into '?'.
    CFMutableStringRef composed = CFStringCreateNormalizedC(s);
    SafeCFRelease(s);
    if (composed == nullptr)
        return;
    Handle text = nullptr;
    if (CFStringToHandle(composed, CFStringGetSystemEncoding(), '?', text) == noErr) {
        PutScrapFlavor(scrap, kScrapFlavorTypeText, kScrapFlavorMaskNone, GetHandleSize(text), *text);
        MyDisposeHandle(text);
    }
    SafeCFRelease(composed);
}

} // namespace

OSStatus PutScrapData(ScrapRef scrap, ScrapFlavorType flavor, Size size, const void* data) {
    OSStatus err = ClearScrap(&scrap);
    if (err != noErr)
        return err;
    err = PutScrapFlavor(scrap, flavor, kScrapFlavorMaskNone, size, data);
    if (err == noErr && flavor == kScrapFlavorTypeUnicode)
        PutSystemTextOfUnicode(scrap, size, data);
    return err;
}

OSStatus PutScrapUTF8Handle(ScrapRef scrap, Handle text) {
    if (text == nullptr)
        return paramErr;
    Handle unicode = UTF8HandleToUnicodeHandle(text);
    if (unicode == nullptr)
        return memFullErr;
    // PutScrapData gets a bare pointer into the handle and allocates while using it, so the block
    // is locked to keep it from moving.
    SInt8 state = HGetState(unicode);
    HLock(unicode);
    OSStatus err = PutScrapData(scrap, kScrapFlavorTypeUnicode, GetHandleSize(unicode), *unicode);
    HSetState(unicode, state);
    MyDisposeHandle(unicode);
    return err;
}

OSStatus PutScrapString(ScrapRef scrap, const SafeString& text) {
    Handle h = nullptr;
    if (StringToHandle(text, h) != noErr || h == nullptr) {
        // This path does not pass through PutScrapData, so it clears the scrap itself; otherwise
        // older flavors would stay beside the new text.
        OSStatus err = ClearScrap(&scrap);
        if (err != noErr)
            return err;
        return PutScrapFlavor(scrap, kScrapFlavorTypeText, kScrapFlavorMaskNone, text.length, text.Chars());
    }
    OSStatus err = PutScrapUTF8Handle(scrap, h);
    MyDisposeHandle(h);
    return err;
}

void PutClipboardUTF8Handle(Handle text) {
    ScrapRef scrap = nullptr;
    if (GetCurrentScrap(&scrap) == noErr)
        PutScrapUTF8Handle(scrap, text);
}

void PutClipboardString(const SafeString& text) {
    ScrapRef scrap = nullptr;
    if (GetCurrentScrap(&scrap) == noErr)
        PutScrapString(scrap, text);
}

Boolean ScrapHasText(ScrapRef scrap) {
    ScrapFlavorFlags flags = 0;
    return GetScrapFlavorFlags(scrap, kScrapFlavorTypeText, &flags) == noErr ||
           GetScrapFlavorFlags(scrap, kScrapFlavorTypeUnicode, &flags) == noErr;
}

Boolean ClipboardHasText() {
    ScrapRef scrap = nullptr;
    return GetCurrentScrap(&scrap) == noErr && ScrapHasText(scrap);
}

OSStatus GetScrapFlavorHandle(ScrapRef scrap, ScrapFlavorType flavor, Handle& h) {
    h = nullptr;
    std::vector<UInt8> bytes;
    OSStatus err = ReadScrapFlavor(scrap, flavor, bytes);
    if (err != noErr)
        return err;
    err = MyPtrToHand(bytes.data(), Size(bytes.size()), h);
    if (err != noErr) {
        h = nullptr;
        return err;
    }
    // Locked so that pointers taken from *h stay valid; GetScrapFlavorAsHandle does not lock the
    // handle it makes.
    HLock(h);
    return noErr;
}

OSStatus GetScrapFlavorAsHandle(ScrapRef scrap, ScrapFlavorType flavor, Handle& h) {
    std::vector<UInt8> bytes;
    OSStatus err = ReadScrapFlavor(scrap, flavor, bytes);
    if (err != noErr)
        return err;
    Handle made = nullptr;
    err = MyPtrToHand(bytes.data(), Size(bytes.size()), made);
    if (err == noErr)
        h = made;
    return err;
}

OSStatus GetScrapTextHandle(ScrapRef scrap, Handle& h) {
    h = nullptr;
    Handle raw = nullptr;
    OSStatus err = GetScrapFlavorHandle(scrap, kScrapFlavorTypeUnicode, raw);
    bool unicode = err == noErr;
    // Any failure with 'utxt', not just its absence, leads to 'TEXT', and an error reported here
    // is then that of 'TEXT'.
    if (!unicode) {
        err = GetScrapFlavorHandle(scrap, kScrapFlavorTypeText, raw);
        if (err != noErr)
            return err;
    }
    h = unicode ? UnicodeHandleToUTF8Handle(raw) : SystemTextHandleToUTF8Handle(raw);
    MyDisposeHandle(raw);
    return h != nullptr ? OSStatus(noErr) : OSStatus(coreFoundationUnknownErr);
}

OSStatus GetClipboardText(Handle& h) {
    h = nullptr;
    ScrapRef scrap = nullptr;
    OSStatus err = GetCurrentScrap(&scrap);
    if (err != noErr)
        return err;
    return GetScrapTextHandle(scrap, h);
}

OSStatus GetScrapString(ScrapRef scrap, SafeString& text) {
    text.length = 0;
    Handle h = nullptr;
    OSStatus err = GetScrapTextHandle(scrap, h);
    if (err != noErr)
        return err;
    // Going through a CFString lets the cut fall between characters: with room for 10 bytes,
    // "naïve café" ends after the f, since é needs two more. Bytes that are not valid UTF-8 give
    // no string and are copied as they stand.
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(*h),
                                            CFIndex(GetHandleSize(h)), kCFStringEncodingUTF8, false);
    if (s != nullptr) {
        CFStringToPascalString(s, text); // whole characters only
        SafeCFRelease(s);
    } else {
        text.Assign(*h, size_t(GetHandleSize(h)));
    }
    MyDisposeHandle(h);
    return noErr;
}

OSStatus GetScrapUnicodeText(ScrapRef scrap, Handle h) {
    if (h == nullptr)
        return paramErr;
    std::vector<UInt8> bytes;
    OSStatus err = ReadScrapFlavor(scrap, kScrapFlavorTypeUnicode, bytes);
    if (err != noErr) {
        err = ReadScrapFlavor(scrap, kScrapFlavorTypeText, bytes);
        if (err != noErr)
            return err;
        CFStringRef s = CFStringCreateWithBytes(nullptr, bytes.data(), CFIndex(bytes.size()),
                                                CFStringGetSystemEncoding(), false);
        if (s == nullptr)
            return coreFoundationUnknownErr;
        // Two bytes per UTF-16 unit: the 6 UTF-8 bytes of "été!" decode to 4 units and so take 8
        // bytes.
        bytes.assign(size_t(CFStringGetLength(s)) * 2, 0);
        if (!bytes.empty())
            CFStringGetCharacters(s, CFRangeMake(0, CFStringGetLength(s)),
                                  reinterpret_cast<UniChar*>(bytes.data()));
        SafeCFRelease(s);
    }
    SetHandleSize(h, Size(bytes.size()));
    // SetHandleSize returns nothing; its status must be taken from MemError before another Memory
    // Manager call replaces it. *h is read only afterwards because resizing may move the block.
    err = MemError();
    if (err != noErr)
        return err;
    if (!bytes.empty())
        std::memcpy(*h, bytes.data(), bytes.size());
    return noErr;
}

OSStatus GetScrapFileSpec(ScrapRef scrap, FileSpec& spec) {
    std::vector<UInt8> bytes;
    if (ReadScrapFlavor(scrap, kScrapFlavorTypeFileURL, bytes) == noErr) {
        CFURLRef url = CFURLCreateWithBytes(nullptr, bytes.data(), CFIndex(bytes.size()),
                                            kCFStringEncodingUTF8, nullptr);
        if (url != nullptr) {
            OSStatus err = CFURLToFileSpec(url, spec);
            SafeCFRelease(url);
            if (err == noErr)
                return noErr;
        }
    }
    if (ReadScrapFlavor(scrap, kDragFlavorTypeHFS, bytes) == noErr) {
        HFSFileSpecFlavor record;
        OSStatus err = HFSFlavorBytesToRecord(bytes.data(), Size(bytes.size()), record);
        // Only a malformed record ends the search; another error, like a URL that does not
        // convert, falls through to the text.
        if (err == kBadFlavorFormatErr)
            return err;
        if (err == noErr) {
            spec = record.fileSpec;
            return noErr;
        }
    }
    String2502 path;
    OSStatus err = GetScrapString(scrap, path);
    if (err != noErr)
        return err;
    Boolean isFolder = false;
    return PathToFileSpec(path, spec, isFolder);
}

OSStatus GetFindScrap(ScrapRef& scrap) {
    // kScrapGetNamedScrap fetches the scrap without clearing it, so text one window put there is
    // still found by the next.
    return GetScrapByName(kScrapFindScrap, kScrapGetNamedScrap, &scrap);
}
