// Drags as the windows use them: the program's own file flavor 'PrHF' and
// the Drag Manager's 'hfs ' and 'phfs' read into one record, text flavors in
// Unicode and UTF-8, tests over all items of a drag, and the drag loop run
// from the event being handled.
//
// File flavors come from other programs and other runs of this one: every
// one is read from its big-endian form with its size and name length
// checked, and a malformed one is refused (kBadFlavorFormatErr), never
// copied as it stands. Items are counted from 1; in the lists of flavors or
// types, `lastIndex` is the index of the last entry (one entry: 0). Main
// thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/Drag.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

// A flavor that claims one of the fixed forms but is not (wrong size, a
// name longer than its field).
enum : OSStatus { kBadFlavorFormatErr = -206 };

enum : FlavorType { kHFSFileSpecFlavorType = 'PrHF' };

// The record every file flavor is read into; on drags as 'PrHF' it travels
// as 532 big-endian bytes in this field order.
struct HFSFileSpecFlavor {
    OSType fileType;
    OSType fileCreator;
    UInt16 fdFlags;
    UInt16 padding; // 0
    FileSpec fileSpec;
};
static_assert(sizeof(HFSFileSpecFlavor) == 532, "a 'PrHF' flavor is 532 bytes");
inline constexpr Size kHFSFileSpecFlavorSize = 532;

// Type, creator and Finder flags: the first 12 bytes of the record.
struct DragTypeCreator {
    OSType fileType;
    OSType fileCreator;
    UInt16 fdFlags;
    UInt16 padding;
};

// The 'PrHF' bytes of a record, and back: kBadFlavorFormatErr unless there
// are exactly 532 bytes and the name length is at most 255.
void HFSFileSpecFlavorToBytes(const HFSFileSpecFlavor& record, UInt8 bytes[532]);
OSStatus HFSFileSpecFlavorFromBytes(const UInt8* bytes, Size size, HFSFileSpecFlavor& record);
// An FSSpec of its 70 big-endian bytes (volume, parent, name of at most 63
// bytes); kBadFlavorFormatErr when shorter or the name is longer.
OSStatus FSSpecFromFlavorBytes(const UInt8* bytes, Size size, FSSpec& spec);
// An 'hfs ' flavor (80 bytes: type, creator, flags, FSSpec) into the
// record: kBadFlavorFormatErr when malformed, else the status of turning the
// FSSpec into a FileSpec (-43 for a missing item, the record filled).
OSStatus HFSFlavorBytesToRecord(const UInt8* bytes, Size size, HFSFileSpecFlavor& record);

UInt16 MyCountDragItems(DragRef drag); // 0 on error
SInt16 MyGetDragModifiers(DragRef drag);
HIPoint GetDragMouseHIPoint(DragRef drag);
HIPoint GetDragOriginHIPoint(DragRef drag);
// The standard drop location is the trash (never here: no program tells us).
Boolean IsDropOnTrash(DragRef drag);
Boolean IsDragInsideSenderWindow(DragRef drag);

// The item's file as a record: from 'hfs ' (type, creator, flags and its
// FSSpec as FileSpec; the conversion's status), else from 'PrHF'.
OSStatus GetDragItemFileFlavor(DragRef drag, UInt16 item, HFSFileSpecFlavor& record);
// Type, creator and flags of 'hfs ', else of 'PrHF'.
OSStatus GetDragItemTypeCreator(DragRef drag, UInt16 item, DragTypeCreator& info);
// A promised file: 'phfs' must be 14 bytes and the promised flavor's data an
// FSSpec of 70 bytes, else kBadFlavorFormatErr.
OSStatus GetDragItemPromisedFile(DragRef drag, UInt16 item, HFSFileSpecFlavor& record);

Boolean DragHasAnyFlavor(DragRef drag, SInt32 lastIndex, const FlavorType flavors[]);
Boolean DragHasFlavor(DragRef drag, FlavorType flavor);
Boolean DragHasAnyFileType(DragRef drag, SInt32 lastIndex, const OSType types[]);
Boolean DragHasFileType(DragRef drag, OSType type);
Boolean DragHasAnyFileTypeOfCreator(DragRef drag, OSType creator, SInt32 lastIndex, const OSType types[]);
Boolean DragHasFileTypeOfCreator(DragRef drag, OSType creator, OSType type);
// Some item's file flavor names the same item.
Boolean DragContainsFile(DragRef drag, const FileSpec& spec);
// Some item is an internet location file ('ilft', 'ilht', 'ilge').
Boolean DragHasInternetLocation(DragRef drag);
// The URL of an internet location file: its first 'TEXT' resource in the
// application encoding, as UTF-8; cantGetFlavorErr (-1854) when the item is
// no such file.
OSStatus GetDragItemInternetLocation(DragRef drag, UInt16 item, SafeString& url);

// A new handle with the flavor's data.
OSStatus GetDragItemFlavorHandle(DragRef drag, DragItemRef item, FlavorType flavor, Handle& h);
// From 'utxt' (UTF-16, external representation), else 'TEXT' read as UTF-8;
// -4960 when no string results. The caller releases the string.
OSStatus GetDragItemText(DragRef drag, DragItemRef item, CFStringRef& text);
OSStatus GetDragItemTextUTF8Handle(DragRef drag, DragItemRef item, Handle& h);
OSStatus GetDragItemTextUnicodeHandle(DragRef drag, DragItemRef item, Handle& h); // machine order
// Adds 'utxt' (UTF-16 with a byte-order mark) and then 'TEXT' (UTF-8).
OSStatus AddDragItemText(DragRef drag, DragItemRef item, CFStringRef text);
OSStatus AddDragItemUTF8Handle(DragRef drag, DragItemRef item, Handle text);
OSStatus AddDragItemUnicodeHandle(DragRef drag, DragItemRef item, Handle text); // machine order

// Tracks the drag from the event being handled, with an empty outline.
OSStatus MyTrackDrag(DragRef drag);
// DisposeDrag unless nil; the variable becomes nil.
void MyDisposeDrag(DragRef& drag);
