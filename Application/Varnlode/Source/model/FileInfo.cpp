/*
 * Clears, packs, unpacks and selectively copies listing records. The packed form is a raw copy of
 * the numeric fields followed by the strings, each behind its length. Packing and unpacking both
 * walk the strings through ForEachString, so their order and length sizes cannot drift apart.
 * Unpacking checks each length against the bytes given before it reads them.
 */
#include "model/FileInfo.h"

#include <cstring>
#include <new>

namespace {

// The record's strings in packed order, with the size of their length field.
template <class Info, class Visit> void ForEachString(Info& info, Visit visit) {
    // The path alone gets two length bytes, since its capacity of 2502 does not fit in one. A
    // change of order or size here changes the packed form for both directions at once.
    visit(info.name, 1);
    visit(info.path, 2);
    visit(info.host, 1);
    visit(info.user, 1);
    visit(info.password, 1);
    visit(info.owner, 1);
    visit(info.group, 1);
}

} // namespace

void InitFileInfo(FileInfo& info) {
    // The memset comes first because it also clears the capacities, which the constructors below
    // then set again.
    std::memset(static_cast<void*>(&info), 0, sizeof info);
    // The zero bytes are no valid strings: set their capacities.
    new (&info.name) String255();
    new (&info.path) String2502();
    new (&info.host) String255();
    new (&info.user) String255();
    new (&info.password) String255();
    new (&info.owner) String255();
    new (&info.group) String255();
    info.size = kFileInfoNoSize;
    info.date = kFileInfoNoDate;
    info.permissions = kFileInfoNoPermissions;
}

UInt32 PackFileInfo(const FileInfo& info, PackedFileInfo& packed) {
    // One copy takes the eight numeric fields, which works only while they fill the first 44 bytes
    // without gaps.
    std::memcpy(packed.bytes, &info, kFileInfoNumericBytes);
    UInt32 at = kFileInfoNumericBytes;
    ForEachString(info, [&](const SafeString& s, int lengthBytes) {
        UInt32 n = UInt32(s.length);
        if (lengthBytes == 1) {
            packed.bytes[at++] = UInt8(n);
        } else {
            UInt16 n16 = UInt16(n);
            std::memcpy(packed.bytes + at, &n16, 2);
            at += 2;
        }
        std::memcpy(packed.bytes + at, s.Chars(), n);
        at += n;
    });
    return at;
}

Boolean UnpackFileInfo(const void* bytes, UInt32 length, FileInfo& info) {
    InitFileInfo(info);
    const UInt8* p = static_cast<const UInt8*>(bytes);
    if (p == nullptr || length < kMinPackedFileInfoSize)
        return false;
    // The record is rebuilt in a local, so a failure halfway through leaves `info` cleared and not
    // partly filled.
    FileInfo made;
    InitFileInfo(made);
    std::memcpy(static_cast<void*>(&made), p, kFileInfoNumericBytes);
    UInt32 at = kFileInfoNumericBytes;
    bool ok = true;
    ForEachString(made, [&](SafeString& s, int lengthBytes) {
        // The visitor cannot stop the walk, so after a failure the remaining calls fall through
        // here without reading.
        if (!ok || at + UInt32(lengthBytes) > length) {
            ok = false;
            return;
        }
        UInt32 n = p[at];
        if (lengthBytes == 2) {
            UInt16 n16;
            std::memcpy(&n16, p + at, 2);
            n = n16;
        }
        at += UInt32(lengthBytes);
        // The capacity is tested too: a path length of 2503 is refused even when that many bytes
        // follow. Bytes left over after the last string are not an error.
        if (n > s.capacity || at + n > length) {
            ok = false;
            return;
        }
        s.Assign(p + at, n);
        at += n;
    });
    if (!ok)
        return false;
    info = made;
    return true;
}

void CopyFileInfoFields(UInt32 mask, const FileInfo& source, FileInfo& destination) {
    if (mask & kCopySize)
        destination.size = source.size;
    if (mask & kCopyDate)
        destination.date = source.date;
    if (mask & kCopyFlags)
        destination.flags = source.flags;
    if (mask & kCopyExtraWord)
        destination.extraWord = source.extraWord;
    if (mask & kCopyExtraValue)
        destination.extraValue = source.extraValue;
    if (mask & kCopyProtocol)
        destination.protocol = source.protocol;
    if (mask & kCopyAction)
        destination.action = source.action;
    if (mask & kCopyPermissions)
        destination.permissions = source.permissions;
    if (mask & kCopyName)
        destination.name.Assign(source.name);
    if (mask & kCopyPath)
        destination.path.Assign(source.path);
    if (mask & kCopyHost)
        destination.host.Assign(source.host);
    if (mask & kCopyUser)
        destination.user.Assign(source.user);
    if (mask & kCopyPassword)
        destination.password.Assign(source.password);
    if (mask & kCopyOwner)
        destination.owner.Assign(source.owner);
    if (mask & kCopyGroup)
        destination.group.Assign(source.group);
}
