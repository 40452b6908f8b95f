// Scraps: flavored data the user copies and pastes.
//
// The current scrap is the desktop's clipboard (QClipboard). Every flavor we
// put travels under a private MIME type that gives it back byte for byte to
// us; text also goes out as text/plain and a 'furl' as text/uri-list, so
// other programs can paste it. What other programs copied reads as flavors
// too: text/plain as 'utxt' (UTF-16 in the machine's byte order) and as
// 'TEXT' (the system encoding, UTF-8 here), text/uri-list's first file URL
// as 'furl'.
//
// Named scraps (GetScrapByName) live in this process only; the find scrap,
// "com.apple.scrap.find", is one of them, so every window searches for the
// same string.
//
// Main OS thread only (the clipboard belongs to the user interface).
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/HIView.h"

using ScrapFlavorType = OSType;
using ScrapFlavorFlags = UInt32;

enum : OSStatus {
    noScrapErr = -100,
    noTypeErr = -102,
    scrapFlavorNotFoundErr = -102,
    scrapFlavorSizeMismatchErr = -103,
    scrapFlavorFlagsMismatchErr = -104,
};

enum : ScrapFlavorFlags {
    kScrapFlavorMaskNone = 0,
    kScrapFlavorMaskSenderOnly = 1u << 0,
    kScrapFlavorMaskTranslated = 1u << 1,
};

enum : OptionBits {
    kScrapGetNamedScrap = 0,
    kScrapClearNamedScrap = 1u << 0,
};

enum : ScrapFlavorType {
    kScrapFlavorTypeText = 'TEXT',
    kScrapFlavorTypeUnicode = 'utxt',
    kScrapFlavorTypeFileURL = 'furl',
};

#define kScrapClipboardScrap CFSTR("com.apple.scrap.clipboard")
#define kScrapFindScrap CFSTR("com.apple.scrap.find")

struct ScrapFlavorInfo {
    ScrapFlavorType flavorType;
    ScrapFlavorFlags flavorFlags;
};

OSStatus GetCurrentScrap(ScrapRef* scrap);
// The scrap of that name, made empty when it does not exist yet; with
// kScrapClearNamedScrap its flavors are removed first. The clipboard's name
// gives the current scrap.
OSStatus GetScrapByName(CFStringRef name, OptionBits options, ScrapRef* scrap);
// Removes every flavor. The reference stays valid.
OSStatus ClearScrap(ScrapRef* scrap);
// Adds the flavor or replaces its data. paramErr for a negative size or nil
// data with a size.
OSStatus PutScrapFlavor(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags flags, Size flavorSize,
                        const void* flavorData);
// noTypeErr when the scrap has no such flavor.
OSStatus GetScrapFlavorFlags(ScrapRef scrap, ScrapFlavorType flavorType, ScrapFlavorFlags* flags);
OSStatus GetScrapFlavorSize(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount);
// Copies at most *byteCount bytes and answers in *byteCount how many it
// copied.
OSStatus GetScrapFlavorData(ScrapRef scrap, ScrapFlavorType flavorType, Size* byteCount, void* destination);
OSStatus GetScrapFlavorCount(ScrapRef scrap, UInt32* infoCount);
// Fills at most *infoCount entries and answers how many it filled.
OSStatus GetScrapFlavorInfoList(ScrapRef scrap, UInt32* infoCount, ScrapFlavorInfo info[]);
