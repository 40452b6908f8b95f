// Pasteboards: items, each with flavors named by type identifiers.
//
// The clipboard pasteboard is the desktop's clipboard (QClipboard). What we
// put travels whole under a private MIME type, so any of our processes reads
// back the same items and flavors; "public.utf8-plain-text" also goes out as
// text/plain and "public.file-url" as text/uri-list, so other programs can
// paste it. What another program copied reads as items too: one per URL of
// text/uri-list ("public.file-url" for file URLs, "public.url" for others),
// else one text item ("public.utf8-plain-text"). A flavor given a MIME type
// of its own (PasteboardSetFlavorMIMEType) also goes out under it, and comes
// back from it when another program offers that type. Other pasteboards (the
// find pasteboard, named and unique ones, a drag's) live in this process
// only.
//
// Promised flavors are kept only for receivers in this process: a promise
// goes to no other program (none of the desktop's clipboards or drags can
// ask for it later), so it is left out of what they see.
//
// As on the system it stands in for, a pasteboard takes flavors only after
// PasteboardClear made this process its owner. Main OS thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"

using PasteboardRef = struct OpaquePasteboardRef*;
using PasteboardItemID = void*;
using PasteboardFlavorFlags = UInt32;
using PasteboardSyncFlags = UInt32;

enum : OSStatus {
    badPasteboardSyncErr = -25130,
    badPasteboardIndexErr = -25131,
    badPasteboardItemErr = -25132,
    badPasteboardFlavorErr = -25133,
    duplicatePasteboardFlavorErr = -25134,
    notPasteboardOwnerErr = -25135,
};

enum : PasteboardFlavorFlags {
    kPasteboardFlavorNoFlags = 0,
    kPasteboardFlavorSenderOnly = 1u << 0,
    kPasteboardFlavorSenderTranslated = 1u << 1,
    kPasteboardFlavorNotSaved = 1u << 2,
    kPasteboardFlavorRequestOnly = 1u << 3,
    kPasteboardFlavorSystemTranslated = 1u << 8,
    kPasteboardFlavorPromised = 1u << 9,
};

enum : PasteboardSyncFlags {
    kPasteboardModified = 1u << 0,
    kPasteboardClientIsOwner = 1u << 1,
};

#define kPasteboardClipboard CFSTR("com.apple.pasteboard.clipboard")
#define kPasteboardFind CFSTR("com.apple.pasteboard.find")
#define kPasteboardUniqueName static_cast<CFStringRef>(nullptr)

// A reference to the pasteboard of that name (a new private one for
// kPasteboardUniqueName); released with CFRelease.
OSStatus PasteboardCreate(CFStringRef name, PasteboardRef* outPasteboard);
// Removes every item and makes this process the owner.
OSStatus PasteboardClear(PasteboardRef pasteboard);
// Whether the contents changed since the last call, and whether we own them.
PasteboardSyncFlags PasteboardSynchronize(PasteboardRef pasteboard);
OSStatus PasteboardGetItemCount(PasteboardRef pasteboard, ItemCount* outItemCount);
// Items count from 1; badPasteboardIndexErr outside 1..count.
OSStatus PasteboardGetItemIdentifier(PasteboardRef pasteboard, CFIndex index, PasteboardItemID* outItem);
// A new array of the item's flavor names, in the order they were put.
OSStatus PasteboardCopyItemFlavors(PasteboardRef pasteboard, PasteboardItemID item,
                                   CFArrayRef* outFlavorTypes);
OSStatus PasteboardGetItemFlavorFlags(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef flavorType,
                                      PasteboardFlavorFlags* outFlags);
OSStatus PasteboardCopyItemFlavorData(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef flavorType,
                                      CFDataRef* outData);
// Adds a flavor to the item (made when the identifier is new). Only the
// owner may put (notPasteboardOwnerErr); a flavor already there gives
// duplicatePasteboardFlavorErr, except a promised one, whose data this puts.
// Nil data promises the flavor (kPasteboardFlavorPromised); that needs a
// promise keeper (paramErr without one).
OSStatus PasteboardPutItemFlavor(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef flavorType,
                                 CFDataRef data, PasteboardFlavorFlags flags);

// Asked for the data of a promised flavor when a receiver copies it; it
// answers by putting the data (PasteboardPutItemFlavor) or with an error.
using PasteboardPromiseKeeperProcPtr = OSStatus (*)(PasteboardRef pasteboard, PasteboardItemID item,
                                                    CFStringRef flavorType, void* context);
// Only the owner sets one (notPasteboardOwnerErr); PasteboardClear drops it.
OSStatus PasteboardSetPromiseKeeper(PasteboardRef pasteboard, PasteboardPromiseKeeperProcPtr promiseKeeper,
                                    void* context);
// Where the receiver wants promised files: a folder URL it sets before it
// copies a promised flavor; the keeper reads it (a new reference, released
// by the caller; badPasteboardSyncErr when none was set).
OSStatus PasteboardSetPasteLocation(PasteboardRef pasteboard, CFURLRef pasteLocation);
OSStatus PasteboardCopyPasteLocation(PasteboardRef pasteboard, CFURLRef* outPasteLocation);

// The MIME type (as "application/x-example") under which the flavor also
// goes to other programs and is read back from them; the same for every
// pasteboard of the process.
void PasteboardSetFlavorMIMEType(CFStringRef flavorType, CFStringRef mimeType);
