/*
 * Reads, tests and writes the flavors of a drag, so that callers deal in records, strings and
 * handles instead of raw bytes. Flavor data comes in through one private reader that fills a byte
 * vector, and the file functions parse that vector after checking its size. Both file flavors and
 * promised files end in the same record. The tests over a whole drag walk the items from 1 to the
 * count and pass over those they cannot read. Text goes through a CFString in both directions, and
 * strings or handles returned through a reference belong to the caller.
 */
#include "toolkit/MyDragHelpers.h"

#include "CarbonCore/BigEndian.h"
#include "CarbonCore/FileManagerNames.h"
#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFData.h"
#include "HIToolbox/Events.h"
#include "core/MyCFBasics.h"
#include "core/MyMemory.h"
#include "core/MyResourceFiles.h"
#include "core/MyStrings.h"
#include "core/MyTextEncodings.h"

#include <cstring>
#include <vector>

namespace {

// The flavor's bytes, read whole (a promised flavor is fulfilled first).
OSStatus ReadFlavor(DragRef drag, DragItemRef item, FlavorType flavor, std::vector<UInt8>& bytes) {
    Size size = 0;
    OSStatus err = GetFlavorDataSize(drag, item, flavor, &size);
    if (err != noErr)
        return err;
    bytes.assign(size_t(size), 0);
    err = GetFlavorData(drag, item, flavor, bytes.data(), &size, 0);
    if (err != noErr)
        return err;
    // GetFlavorData sets size to the number of bytes it delivered. Without this trim a short
    // delivery would keep a tail of zeros, and the size checks of the callers would see the
    // announced length instead of the real one.
    bytes.resize(size_t(size));
    return noErr;
}

// Turns an item's index, counted from 1, into the reference number that the flavor calls take.
OSStatus ItemRef(DragRef drag, UInt16 item, DragItemRef& ref) {
    return GetDragItemReferenceNumber(drag, item, &ref);
}

// A flavor is present when its flags can be had; their value does not matter. No data is read, so
// a promised flavor is found without making the sender fulfill it.
Boolean HasFlavor(DragRef drag, DragItemRef ref, FlavorType flavor) {
    FlavorFlags flags = 0;
    return GetFlavorFlags(drag, ref, flavor, &flags) == noErr;
}

OSStatus NewHandleWithBytes(const std::vector<UInt8>& bytes, Handle& h) {
    return MyPtrToHand(bytes.data(), Size(bytes.size()), h);
}

} // namespace

// Layout: type at 0, creator at 4, flags at 8, two padding bytes at 10 and the FileSpec at 12. The
// FileSpec takes 520 bytes: 8 for volume, reserved and parent, 2 for the name length and 510 for
// 255 units, which makes 532.
void HFSFileSpecFlavorToBytes(const HFSFileSpecFlavor& record, UInt8 bytes[532]) {
    // Clears the padding at 10 and 11, which no later line writes; otherwise bytes left in the
    // caller's buffer would travel with the drag.
    std::memset(bytes, 0, 12);
    PutBE32(bytes, record.fileType);
    PutBE32(bytes + 4, record.fileCreator);
    PutBE16(bytes + 8, record.fdFlags);
    FileSpecToBytes(record.fileSpec, bytes + 12);
}

OSStatus HFSFileSpecFlavorFromBytes(const UInt8* bytes, Size size, HFSFileSpecFlavor& record) {
    if (bytes == nullptr || size != kHFSFileSpecFlavorSize)
        return kBadFlavorFormatErr;
    // FileSpec bytes: volume, reserved, parent, name length, 255 units.
    if (GetBE16(bytes + 12 + 8) > 255)
        return kBadFlavorFormatErr;
    // Parsed into a local and copied at the end, so a refused flavor leaves the caller's record as
    // it was. The padding is set to 0 whatever the bytes at 10 and 11 say.
    HFSFileSpecFlavor r{};
    r.fileType = GetBE32(bytes);
    r.fileCreator = GetBE32(bytes + 4);
    r.fdFlags = GetBE16(bytes + 8);
    r.padding = 0;
    FileSpecFromBytes(bytes + 12, r.fileSpec);
    record = r;
    return noErr;
}

// The size is a minimum, so trailing bytes are tolerated. Byte 6 is the length of the name and
// must be at most 63: the copy below then ends at 6 + 1 + 63 = 70 at the latest, the end of both
// the FSSpec and the checked bytes.
OSStatus FSSpecFromFlavorBytes(const UInt8* bytes, Size size, FSSpec& spec) {
    if (bytes == nullptr || size < Size(sizeof(FSSpec)) || bytes[6] > 63)
        return kBadFlavorFormatErr;
    FSSpec s{};
    s.vRefNum = SInt16(GetBE16(bytes));
    s.parID = SInt32(GetBE32(bytes + 2));
    // The extra byte is the length itself: a name of 5 characters copies 6 bytes. The rest of the
    // name field stays zero from the initialization.
    std::memcpy(s.name, bytes + 6, size_t(bytes[6]) + 1);
    spec = s;
    return noErr;
}

OSStatus HFSFlavorBytesToRecord(const UInt8* bytes, Size size, HFSFileSpecFlavor& record) {
    if (bytes == nullptr || size < kHFSFlavorSize)
        return kBadFlavorFormatErr;
    // In 'hfs ' the FSSpec follows the flags directly at 10, without the padding of 'PrHF', and 10
    // + 70 gives the 80 bytes.
    FSSpec fsSpec;
    OSStatus err = FSSpecFromFlavorBytes(bytes + 10, kHFSFlavorSize - 10, fsSpec);
    if (err != noErr)
        return err;
    record.fileType = GetBE32(bytes);
    record.fileCreator = GetBE32(bytes + 4);
    record.fdFlags = GetBE16(bytes + 8);
    record.padding = 0;
    // The other fields are already filled when this status is answered. DragContainsFile depends
    // on that: it compares the record even after fnfErr.
    return FSSpecToFileSpec(fsSpec, record.fileSpec);
}

// An error counts as no items, so the loops over a drag simply do not run.
UInt16 MyCountDragItems(DragRef drag) {
    UInt16 count = 0;
    return CountDragItems(drag, &count) == noErr ? count : 0;
}

SInt16 MyGetDragModifiers(DragRef drag) {
    SInt16 modifiers = 0;
    GetDragModifiers(drag, &modifiers, nullptr, nullptr);
    return modifiers;
}

HIPoint GetDragMouseHIPoint(DragRef drag) {
    Point p{0, 0};
    GetDragMouse(drag, &p, nullptr);
    // Point stores v before h while HIPoint takes x before y, so the fields are named instead of
    // copied in order.
    return HIPoint{CGFloat(p.h), CGFloat(p.v)};
}

HIPoint GetDragOriginHIPoint(DragRef drag) {
    Point p{0, 0};
    GetDragOrigin(drag, &p);
    return HIPoint{CGFloat(p.h), CGFloat(p.v)};
}

Boolean IsDropOnTrash(DragRef drag) {
    StandardDropLocation where = 0;
    return GetStandardDropLocation(drag, &where) == noErr && where == kDragStandardDropLocationTrash;
}

Boolean IsDragInsideSenderWindow(DragRef drag) {
    DragAttributes attributes = 0;
    return GetDragAttributes(drag, &attributes) == noErr && (attributes & kDragInsideSenderWindow) != 0;
}

OSStatus GetDragItemFileFlavor(DragRef drag, UInt16 item, HFSFileSpecFlavor& record) {
    DragItemRef ref = 0;
    OSStatus err = ItemRef(drag, item, ref);
    if (err != noErr)
        return err;
    std::vector<UInt8> bytes;
    // The first flavor that can be read decides. A malformed 'hfs ' or a failed conversion is
    // answered as it is, without trying 'PrHF'; that one is read when 'hfs ' cannot be.
    if (ReadFlavor(drag, ref, kDragFlavorTypeHFS, bytes) == noErr)
        return HFSFlavorBytesToRecord(bytes.data(), Size(bytes.size()), record);
    err = ReadFlavor(drag, ref, kHFSFileSpecFlavorType, bytes);
    if (err != noErr)
        return err;
    return HFSFileSpecFlavorFromBytes(bytes.data(), Size(bytes.size()), record);
}

// Works for both flavors because type, creator and flags lie at 0, 4 and 8 in each. No FileSpec is
// made, so an item whose file is missing still gives its type.
OSStatus GetDragItemTypeCreator(DragRef drag, UInt16 item, DragTypeCreator& info) {
    DragItemRef ref = 0;
    OSStatus err = ItemRef(drag, item, ref);
    if (err != noErr)
        return err;
    std::vector<UInt8> bytes;
    err = ReadFlavor(drag, ref, kDragFlavorTypeHFS, bytes);
    if (err != noErr) {
        err = ReadFlavor(drag, ref, kHFSFileSpecFlavorType, bytes);
        if (err != noErr)
            return err;
    }
    if (bytes.size() < 12)
        return kBadFlavorFormatErr;
    info = DragTypeCreator{GetBE32(bytes.data()), GetBE32(bytes.data() + 4), GetBE16(bytes.data() + 8), 0};
    return noErr;
}

// Two reads are needed. 'phfs' gives type, creator and flags in 10 bytes and then, in the last 4
// of its 14, the flavor under which the file's FSSpec will be delivered.
OSStatus GetDragItemPromisedFile(DragRef drag, UInt16 item, HFSFileSpecFlavor& record) {
    DragItemRef ref = 0;
    OSStatus err = ItemRef(drag, item, ref);
    if (err != noErr)
        return err;
    std::vector<UInt8> promise;
    err = ReadFlavor(drag, ref, kDragFlavorTypePromiseHFS, promise);
    if (err != noErr)
        return err;
    if (promise.size() != size_t(kPromiseHFSFlavorSize))
        return kBadFlavorFormatErr;
    std::vector<UInt8> specBytes;
    // Asking for this flavor is what makes the sender fulfill its promise, so it happens after the
    // 'phfs' form has been checked.
    err = ReadFlavor(drag, ref, GetBE32(promise.data() + 10), specBytes);
    if (err != noErr)
        return err;
    if (specBytes.size() != sizeof(FSSpec))
        return kBadFlavorFormatErr;
    FSSpec fsSpec;
    err = FSSpecFromFlavorBytes(specBytes.data(), Size(specBytes.size()), fsSpec);
    if (err != noErr)
        return err;
    // Type, creator and flags come from the promise, the location from the fulfilled flavor. As
    // with 'hfs ', the record's other fields are set before the status of the conversion is
    // answered.
    record.fileType = GetBE32(promise.data());
    record.fileCreator = GetBE32(promise.data() + 4);
    record.fdFlags = GetBE16(promise.data() + 8);
    record.padding = 0;
    return FSSpecToFileSpec(fsSpec, record.fileSpec);
}

Boolean DragHasAnyFlavor(DragRef drag, SInt32 lastIndex, const FlavorType flavors[]) {
    if (flavors == nullptr || lastIndex < 0)
        return false;
    UInt16 count = MyCountDragItems(drag);
    for (UInt16 i = 1; i <= count; ++i) {
        DragItemRef ref = 0;
        // An item without a reference is passed over, so it cannot hide a match in a later one.
        if (ItemRef(drag, i, ref) != noErr)
            continue;
        for (SInt32 f = 0; f <= lastIndex; ++f)
            if (HasFlavor(drag, ref, flavors[f]))
                return true;
    }
    return false;
}

Boolean DragHasFlavor(DragRef drag, FlavorType flavor) {
    // One flavor is a list whose last index is 0.
    return DragHasAnyFlavor(drag, 0, &flavor);
}

Boolean DragHasAnyFileTypeOfCreator(DragRef drag, OSType creator, SInt32 lastIndex, const OSType types[]) {
    if (types == nullptr || lastIndex < 0)
        return false;
    UInt16 count = MyCountDragItems(drag);
    for (UInt16 i = 1; i <= count; ++i) {
        DragTypeCreator info{};
        if (GetDragItemTypeCreator(drag, i, info) != noErr)
            continue;
        // Creator 0 accepts any creator; DragHasAnyFileType relies on this. The type must match in
        // either case.
        if (creator != 0 && info.fileCreator != creator)
            continue;
        for (SInt32 t = 0; t <= lastIndex; ++t)
            if (info.fileType == types[t])
                return true;
    }
    return false;
}

Boolean DragHasAnyFileType(DragRef drag, SInt32 lastIndex, const OSType types[]) {
    return DragHasAnyFileTypeOfCreator(drag, 0, lastIndex, types);
}

Boolean DragHasFileType(DragRef drag, OSType type) {
    return DragHasAnyFileType(drag, 0, &type);
}

Boolean DragHasFileTypeOfCreator(DragRef drag, OSType creator, OSType type) {
    return DragHasAnyFileTypeOfCreator(drag, creator, 0, &type);
}

Boolean DragContainsFile(DragRef drag, const FileSpec& spec) {
    UInt16 count = MyCountDragItems(drag);
    for (UInt16 i = 1; i <= count; ++i) {
        HFSFileSpecFlavor record;
        OSStatus err = GetDragItemFileFlavor(drag, i, record);
        // fnfErr is let through because the record is filled even when the file does not exist.
        // After other errors the record may be unset, so the status is tested before the
        // comparison.
        if ((err == noErr || err == fnfErr) && IsSameFileSpec(record.fileSpec, spec))
            return true;
    }
    return false;
}

Boolean DragHasInternetLocation(DragRef drag) {
    static const OSType kLocationTypes[] = {'ilft', 'ilht', 'ilge'};
    // 2 is the index of the last of three entries. A new type must be added to the list, to this
    // index and to the test in GetDragItemInternetLocation.
    return DragHasAnyFileType(drag, 2, kLocationTypes);
}

OSStatus GetDragItemInternetLocation(DragRef drag, UInt16 item, SafeString& url) {
    HFSFileSpecFlavor record;
    OSStatus err = GetDragItemFileFlavor(drag, item, record);
    if (err != noErr)
        return err;
    if (record.fileType != 'ilft' && record.fileType != 'ilht' && record.fileType != 'ilge')
        return cantGetFlavorErr;
    Handle text = nullptr;
    err = ReadResourceFromFileByIndex(record.fileSpec, 'TEXT', 1, text);
    if (err != noErr)
        return err;
    Handle utf8 = ApplicationTextHandleToUTF8Handle(text);
    // Released before the result is tested, so the resource's text is freed on failure too.
    MyDisposeHandle(text);
    if (utf8 == nullptr)
        return coreFoundationUnknownErr;
    // The length comes from the handle's size, as nothing here relies on a closing zero byte.
    url.Assign(*utf8, size_t(GetHandleSize(utf8)));
    MyDisposeHandle(utf8);
    return noErr;
}

OSStatus GetDragItemFlavorHandle(DragRef drag, DragItemRef item, FlavorType flavor, Handle& h) {
    std::vector<UInt8> bytes;
    OSStatus err = ReadFlavor(drag, item, flavor, bytes);
    if (err != noErr)
        return err;
    return NewHandleWithBytes(bytes, h);
}

OSStatus GetDragItemText(DragRef drag, DragItemRef item, CFStringRef& text) {
    std::vector<UInt8> bytes;
    CFStringRef s = nullptr;
    if (ReadFlavor(drag, item, kFlavorTypeUnicode, bytes) == noErr) {
        CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
        if (data != nullptr) {
            s = CFStringCreateFromExternalRepresentation(nullptr, data, kCFStringEncodingUTF16);
            CFRelease(data);
        }
    }
    // Tests the string and not the first read: 'TEXT' is tried both when 'utxt' is absent and when
    // its bytes gave no string.
    if (s == nullptr && ReadFlavor(drag, item, kFlavorTypeText, bytes) == noErr)
        s = CFStringCreateWithBytes(nullptr, bytes.data(), CFIndex(bytes.size()), kCFStringEncodingUTF8,
                                    false);
    if (s == nullptr)
        return coreFoundationUnknownErr;
    // Set on success alone, and the reference passes to the caller.
    text = s;
    return noErr;
}

OSStatus GetDragItemTextUTF8Handle(DragRef drag, DragItemRef item, Handle& h) {
    CFStringRef text = nullptr;
    OSStatus err = GetDragItemText(drag, item, text);
    if (err != noErr)
        return err;
    err = CFStringToHandle(text, kCFStringEncodingUTF8, 0, h);
    CFRelease(text);
    return err;
}

OSStatus GetDragItemTextUnicodeHandle(DragRef drag, DragItemRef item, Handle& h) {
    CFStringRef text = nullptr;
    OSStatus err = GetDragItemText(drag, item, text);
    if (err != noErr)
        return err;
    // Two bytes for each UTF-16 unit: "abc" takes 6 bytes, and a character outside the basic plane
    // takes 4. The units are copied in machine order without a byte-order mark, and empty text
    // skips the copy.
    std::vector<UInt8> units(size_t(CFStringGetLength(text)) * 2);
    if (!units.empty())
        CFStringGetCharacters(text, CFRangeMake(0, CFStringGetLength(text)),
                              reinterpret_cast<UniChar*>(units.data()));
    CFRelease(text);
    return NewHandleWithBytes(units, h);
}

OSStatus AddDragItemText(DragRef drag, DragItemRef item, CFStringRef text) {
    if (text == nullptr)
        return paramErr;
    // The external representation carries the byte-order mark, from which GetDragItemText learns
    // the byte order when it reads the flavor back.
    CFDataRef unicode = CFStringCreateExternalRepresentation(nullptr, text, kCFStringEncodingUTF16, 0);
    if (unicode == nullptr)
        return coreFoundationUnknownErr;
    OSStatus err = AddDragItemFlavor(drag, item, kFlavorTypeUnicode, CFDataGetBytePtr(unicode),
                                     CFDataGetLength(unicode), 0);
    CFRelease(unicode);
    if (err != noErr)
        return err;
    Handle utf8 = nullptr;
    if (CFStringToHandle(text, kCFStringEncodingUTF8, 0, utf8) != noErr)
        return noErr; // the Unicode flavor stays
    // 'utxt' is already on the item at this point, so an error answered here does not mean that
    // the item has no text.
    err = AddDragItemFlavor(drag, item, kFlavorTypeText, *utf8, GetHandleSize(utf8), 0);
    MyDisposeHandle(utf8);
    return err;
}

OSStatus AddDragItemUTF8Handle(DragRef drag, DragItemRef item, Handle text) {
    if (text == nullptr)
        return paramErr;
    // Bytes that are not valid UTF-8 give no string, and nothing is then added to the drag.
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(*text),
                                            CFIndex(GetHandleSize(text)), kCFStringEncodingUTF8, false);
    if (s == nullptr)
        return coreFoundationUnknownErr;
    OSStatus err = AddDragItemText(drag, item, s);
    CFRelease(s);
    return err;
}

OSStatus AddDragItemUnicodeHandle(DragRef drag, DragItemRef item, Handle text) {
    if (text == nullptr)
        return paramErr;
    CFStringRef s = CreateCFStringFromUnicodeHandle(text);
    if (s == nullptr)
        return coreFoundationUnknownErr;
    OSStatus err = AddDragItemText(drag, item, s);
    CFRelease(s);
    return err;
}

OSStatus MyTrackDrag(DragRef drag) {
    EventRecord record;
    // GetCurrentEvent answers the event being dispatched, so this must be called from within the
    // handling of the click that starts the drag. TrackDrag wants it as a classic event record.
    ConvertEventRefToEventRecord(GetCurrentEvent(), &record);
    RgnHandle outline = nullptr;
    OSStatus err = MyNewRgn(outline);
    if (err != noErr)
        return err;
    err = TrackDrag(drag, &record, outline);
    // The region is freed whatever TrackDrag answered, and its status goes to the caller
    // unchanged.
    MyDisposeRgn(outline);
    return err;
}

// Setting the caller's variable to nil makes a second call with it do nothing.
void MyDisposeDrag(DragRef& drag) {
    if (drag != nullptr)
        DisposeDrag(drag);
    drag = nullptr;
}
