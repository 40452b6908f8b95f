#include "macbinary/MyConvFileSystemUtils.h"

#include "macbinary/Myassertions.h"
#include "macbinary/Myextraerrors.h"
#include "macbinary/Mytypes.h"

#include <cstring>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

void Initmyconvfilesystemutils() {
    Initmytypes();
}

namespace {

// The item's volume, parent folder id and name, ready for the parameter block.
OSStatus Address(const FSRef& ref, FSVolumeRefNum& volume, UInt32& parent, Str255 name) {
    FSCatalogInfo info;
    HFSUniStr255 unicodeName;
    OSStatus err =
        FSGetCatalogInfo(&ref, kFSCatInfoVolume | kFSCatInfoParentDirID, &info, &unicodeName, nullptr);
    if (err != noErr)
        return err;
    std::string bytes = UTF8NameFromUnicode(unicodeName.unicode, unicodeName.length);
    if (bytes.size() > 255)
        return errFSNameTooLong;
    volume = info.volume;
    parent = info.parentDirID;
    name[0] = UInt8(bytes.size());
    std::memcpy(name + 1, bytes.data(), bytes.size());
    return noErr;
}

// Reads (into a cleared `info`) or writes the item's catalog information,
// addressed by folder and name; the name lives only as long as the call.
OSStatus CatalogCall(const FSRef& ref, CInfoPBRec& info, bool write) {
    FSVolumeRefNum volume;
    UInt32 parent;
    Str255 name;
    OSStatus err = Address(ref, volume, parent, name);
    if (err != noErr)
        return err;
    if (!write)
        std::memset(&info, 0, sizeof info);
    info.hFileInfo.ioVRefNum = volume;
    info.hFileInfo.ioDirID = SInt32(parent);
    info.hFileInfo.ioNamePtr = name;
    info.hFileInfo.ioFDirIndex = 0;
    err = write ? PBSetCatInfoSync(&info) : PBGetCatInfoSync(&info);
    info.hFileInfo.ioNamePtr = nullptr;
    return err;
}

} // namespace

OSStatus Fsxgetcatinfo(const FSRef& ref, CInfoPBRec& info) {
    return CatalogCall(ref, info, false);
}

OSStatus Fsxsetcatinfo(const FSRef& ref, CInfoPBRec& info) {
    return CatalogCall(ref, info, true);
}

OSStatus Fsxopenfork(const FSRef& ref, Boolean dataFork, SInt8 permission, FSIORefNum& forkRef) {
    HFSUniStr255 forkName;
    OSStatus err = dataFork ? FSGetDataForkName(&forkName) : FSGetResourceForkName(&forkName);
    Assertnoerrcode(err, "MyConvFileSystemUtils", __LINE__);
    return FSOpenFork(&ref, forkName.length, forkName.unicode, permission, &forkRef);
}

OSStatus Fsxclosefork(FSIORefNum forkRef) {
    return FSCloseFork(forkRef);
}

OSStatus Fsxgetforksize(FSIORefNum forkRef, SInt64& size) {
    return FSGetForkSize(forkRef, &size);
}

OSStatus Fsxread(FSIORefNum forkRef, UInt32 count, void* buffer) {
    ByteCount actual = 0;
    OSStatus err = FSReadFork(forkRef, fsAtMark, 0, count, buffer, &actual);
    if (err == noErr && actual != count)
        err = kShortForkReadErr;
    return err;
}

OSStatus Fsxwrite(FSIORefNum forkRef, UInt32 count, const void* buffer) {
    ByteCount actual = 0;
    OSStatus err = FSWriteFork(forkRef, fsAtMark, 0, count, buffer, &actual);
    if (err == noErr && actual != count)
        err = kShortForkWriteErr;
    return err;
}

OSStatus Fsxsetforksize(FSIORefNum forkRef, SInt64 size) {
    return FSSetForkSize(forkRef, fsFromStart, size);
}

OSStatus Fsxgetname(const FSRef& ref, SafeString& name) {
    HFSUniStr255 unicodeName;
    OSStatus err = FSGetCatalogInfo(&ref, kFSCatInfoNone, nullptr, &unicodeName, nullptr);
    if (err != noErr)
        return err;
    // The whole name is composed before it is measured: composing can make a
    // name that looked too long fit, and a cut could split a character.
    icu::UnicodeString text(reinterpret_cast<const char16_t*>(unicodeName.unicode), unicodeName.length);
    if (text.isBogus())
        return kCFStringCreateErr;

    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString normalized;
    if (U_SUCCESS(status))
        normalized = nfc->normalize(text, status);
    if (U_FAILURE(status)) {
        Assertcode(false, "MyConvFileSystemUtils", __LINE__);
        normalized = text;
    }

    // Bytes that were not UTF-8 in the file name come back as U+FFFD here:
    // the text is for people, not for finding the file again.
    std::string utf8;
    normalized.toUTF8String(utf8);
    if (utf8.size() + 1 > name.capacity)
        name.length = 0; // the terminating zero counts against the capacity
    else
        name.Assign(utf8);
    return noErr;
}
