/*
 * Keeps pairs of texts in one resizable memory block, each entry a two-byte hash, then the key,
 * then the value, in the order they were added. Locate finds a key's offset by way of the presence
 * bits and then the index or a scan; Lookup, Set and Remove start from it and step on to the value
 * with Advance. Entries are passed around as offsets, not pointers, because a resize can move the
 * block. Any change to the store has to keep count, used, the presence bits and the index in step
 * with it. Failures while setting or reading entries are left in status.
 */
#include "core/AssocStringsObject.h"

#include "core/MyMemory.h"
#include "core/MyNumerics.h"
#include "macbinary/Mycalccrc.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// The longest text whose length fits the two-byte length word.
constexpr UInt32 kMaxText = 65535;

// A negative length counts as 0 and a longer text is cut to the limit. Sizes, hashes, comparisons
// and writes all use this length, so they agree on a cut text.
UInt32 StoredLength(const SafeString& s) {
    return std::min<UInt32>(UInt32(std::max<SInt32>(s.length, 0)), kMaxText);
}

// Copies the bytes, so the offset needs no alignment. It checks no bounds: callers make sure that
// two bytes are there.
UInt16 ReadU16(Handle h, SInt32 offset) {
    UInt16 v;
    std::memcpy(&v, *h + offset, sizeof v);
    return v;
}

// Writes a stored text (length, bytes, pad byte for an odd length) at `at`.
void WriteText(char* at, const SafeString& s) {
    UInt16 n = UInt16(StoredLength(s));
    std::memcpy(at, &n, 2);
    if (n > 0)
        std::memcpy(at + 2, s.Chars(), n);
    if (n & 1)
        at[2 + n] = 0;
}

// Folds a to z only; bytes of accented letters compare as they are.
UInt8 FoldASCII(UInt8 c) {
    return (c >= 'a' && c <= 'z') ? UInt8(c - 'a' + 'A') : c;
}

} // namespace

// Counts the length word and the pad byte: "abc" takes 2 + 3 + 1 = 6 bytes, an empty text 2.
UInt32 AssocTextSize(const SafeString& s) {
    UInt32 n = StoredLength(s);
    return 2 + n + (n & 1);
}

// Returns 0 when even the length word does not fit. The size itself may still run past `used`, so
// callers that go on to read or skip the text check that too.
UInt32 AssocEntrySize(Handle store, UInt32 used, SInt32 offset) {
    if (!store || offset < 0 || UInt32(offset) + 2 > used)
        return 0;
    UInt32 n = ReadU16(store, offset);
    return 2 + n + (n & 1);
}

// Returns nil only when the object itself cannot be allocated; a failure to make the store shows
// in status.
AssocStringsObject* AssocStringsObject::New(Boolean caseSensitive) {
    auto* a = new (std::nothrow) AssocStringsObject;
    if (!a)
        return nullptr;
    NoteObjectCreated(a);
    a->Init(caseSensitive);
    return a;
}

OSStatus AssocStringsObject::Init(Boolean sensitive) {
    caseSensitive = sensitive;
    status = MyNewHandle(0, store);
    if (status == noErr)
        Clear();
    return status;
}

// Leaves status as it is, so an earlier error outlives the clearing.
void AssocStringsObject::Clear() {
    if (store)
        MySetHandleSize(store, 0);
    count = 0;
    used = 0;
    std::memset(presence, 0, sizeof presence);
    ForgetIndex();
}

namespace {
// Below this many entries a scan of the store is cheaper than an index.
constexpr UInt32 kIndexFromCount = 32;
} // namespace

void AssocStringsObject::ForgetIndex() {
    index_.clear();
    indexed_ = false;
}

// Does nothing until an index exists. The insertion can throw when memory runs out, which Set
// catches.
void AssocStringsObject::IndexEntry(UInt16 hash, SInt32 keyOffset) {
    if (indexed_)
        index_.emplace(hash, keyOffset);
}

// The entries whose keys start after `after` moved by `delta` bytes.
void AssocStringsObject::ShiftIndex(SInt32 after, SInt32 delta) {
    if (indexed_ && delta != 0)
        for (auto& entry : index_)
            if (entry.second > after)
                entry.second += delta;
}

// Builds the index on the first search that finds enough entries. When the count falls below the
// limit again the index goes unused but is still kept up to date, so it is right if the count
// grows back.
Boolean AssocStringsObject::IndexUsable() {
    if (count < kIndexFromCount)
        return false;
    if (indexed_)
        return true;
    try {
        index_.reserve(count);
        SInt32 at = 0;
        // `at` stands on an entry's hash here. The index stores the offset of the key, two bytes
        // further on, and the two Advance calls skip the key and the value.
        while (at >= 0 && UInt32(at) + 2 <= used) {
            UInt16 stored = ReadU16(store, at);
            at += 2;
            if (AssocEntrySize(store, used, at) == 0)
                break;
            index_.emplace(stored, at);
            Advance(at);
            Advance(at);
        }
    } catch (const std::bad_alloc&) {
        // Without memory for the index the scan still answers.
        index_.clear();
        return false;
    }
    indexed_ = true;
    return true;
}

// Deletes the object itself, so the caller's pointer is dead afterwards.
void AssocStringsObject::Destroy() {
    MyDisposeHandle(store);
    NoteObjectDisposed(this);
    delete this;
}

UInt32 AssocStringsObject::Count() {
    return count;
}

// Keys that KeyMatches takes as equal need equal hashes, since Locate compares the hash first; the
// case flag is therefore passed on to the checksum.
UInt16 AssocStringsObject::HashOf(const SafeString& key) const {
    UInt16 crc = 0;
    Calchashcrc(key.Chars(), StoredLength(key), caseSensitive, crc);
    return crc;
}

// Compares the whole stored key at `offset` (its length word) with the key,
// in the store itself: keys are paths of up to 2502 bytes, and a copy into a
// short string would make keys that differ late look equal.
Boolean AssocStringsObject::KeyMatches(SInt32 offset, const SafeString& key) const {
    UInt32 n = ReadU16(store, offset);
    if (n != StoredLength(key) || UInt32(offset) + 2 + n > used)
        return false;
    const UInt8* stored = reinterpret_cast<const UInt8*>(*store + offset + 2);
    const UInt8* wanted = key.Chars();
    if (caseSensitive)
        return std::memcmp(stored, wanted, n) == 0;
    for (UInt32 i = 0; i < n; ++i)
        if (FoldASCII(stored[i]) != FoldASCII(wanted[i]))
            return false;
    return true;
}

Boolean AssocStringsObject::Locate(const SafeString& key, SInt32& offset) {
    UInt16 hash = HashOf(key);
    // One bit for each possible hash: hash 4660 is bit 4 of byte 582. A clear bit proves the key
    // absent without a search, while a set bit may belong to another key or to one since removed.
    if (!(presence[hash >> 3] & (1u << (hash & 7))))
        return false;
    if (IndexUsable()) {
        // Keys are unique, so at most one candidate matches.
        auto [first, last] = index_.equal_range(hash);
        for (auto it = first; it != last; ++it) {
            SInt32 at = it->second;
            if (AssocEntrySize(store, used, at) != 0 && KeyMatches(at, key)) {
                offset = at;
                return true;
            }
        }
        return false;
    }
    SInt32 at = 0;
    while (at >= 0 && UInt32(at) + 2 <= used) {
        UInt16 stored = ReadU16(store, at);
        at += 2;
        if (stored == hash && AssocEntrySize(store, used, at) != 0 && KeyMatches(at, key)) {
            offset = at;
            return true;
        }
        Advance(at);
        Advance(at);
    }
    return false;
}

// Moves from one text to the next. A text that does not fit sends the offset to the end of the
// store, which ends the callers' loops.
void AssocStringsObject::Advance(SInt32& offset) {
    UInt32 size = AssocEntrySize(store, used, offset);
    if (size == 0 || UInt32(offset) + size > used)
        offset = SInt32(used);
    else
        offset += SInt32(size);
}

void AssocStringsObject::ReadEntry(SInt32 offset, SafeString& text) {
    text.length = 0;
    UInt32 size = AssocEntrySize(store, used, offset);
    if (size == 0 || UInt32(offset) + size > used) {
        status = kAssocBadEntryErr;
        return;
    }
    UInt32 n = ReadU16(store, offset);
    if (n > text.capacity)
        status = kAssocBadEntryErr;
    text.Assign(*store + offset + 2, n);
}

// Indexes run from 1. An index out of range gives two empty texts and leaves status alone; any
// other walks from the start, so the cost grows with the index.
void AssocStringsObject::GetEntry(UInt32 index, SafeString& key, SafeString& value) {
    key.length = 0;
    value.length = 0;
    if (index < 1 || index > count)
        return;
    SInt32 at = 0;
    for (UInt32 i = 1; i < index && UInt32(at) < used; ++i) {
        at += 2;
        Advance(at);
        Advance(at);
    }
    if (UInt32(at) + 2 > used)
        return;
    at += 2;
    ReadEntry(at, key);
    Advance(at);
    ReadEntry(at, value);
}

void AssocStringsObject::Lookup(const SafeString& key, SafeString& value) {
    value.length = 0;
    SInt32 at;
    if (!Locate(key, at))
        return;
    // Locate gives the key's offset; one step leads to the value.
    Advance(at);
    ReadEntry(at, value);
}

void AssocStringsObject::Set(const SafeString& key, const SafeString& value) {
    SInt32 at;
    if (Locate(key, at)) {
        // The value is replaced in place: one resize, then the bytes after
        // it move, so the entry keeps its place and the order stays.
        Advance(at);
        UInt32 oldSize = AssocEntrySize(store, used, at);
        UInt32 newSize = AssocTextSize(value);
        Size total = MyGetHandleSize(store);
        Size tail = total - at - Size(oldSize);
        // A longer value needs the room before the tail moves up, and a shorter one gives it back
        // only after the tail has moved down, or the last bytes would be lost. Going from "abc" to
        // "abcde" takes the size from 6 to 8, so later entries move by 2.
        if (newSize > oldSize) {
            OSStatus err = MySetHandleSize(store, total + (newSize - oldSize));
            if (err != noErr) {
                KeepFirstError(status, err);
                return;
            }
        }
        std::memmove(*store + at + newSize, *store + at + oldSize, size_t(tail));
        // The entry's own key lies before `at`, so only the keys of later entries shift.
        ShiftIndex(at, SInt32(newSize) - SInt32(oldSize));
        if (newSize < oldSize)
            MySetHandleSize(store, total - (oldSize - newSize));
        WriteText(*store + at, value);
        used = UInt32(MyGetHandleSize(store));
        return;
    }
    // A new entry grows the store once by its whole size: a failure leaves
    // no part of it behind.
    UInt16 hash = HashOf(key);
    UInt32 keySize = AssocTextSize(key);
    Size total = MyGetHandleSize(store);
    OSStatus err = MySetHandleSize(store, total + 2 + keySize + AssocTextSize(value));
    if (err != noErr) {
        KeepFirstError(status, err);
        return;
    }
    // Taken after the resize, which may have moved the block.
    char* p = *store + total;
    // The layout for "Name" and "abc" in an empty store: the hash at 0, the key at 2, the value at
    // 8, 14 bytes in all.
    std::memcpy(p, &hash, 2);
    WriteText(p + 2, key);
    WriteText(p + 2 + keySize, value);
    presence[hash >> 3] |= UInt8(1u << (hash & 7));
    ++count;
    used = UInt32(MyGetHandleSize(store));
    try {
        IndexEntry(hash, SInt32(total + 2));
    } catch (const std::bad_alloc&) {
        // An index lacking this key would hide it from Locate, so the whole index is dropped; a
        // later search builds it anew.
        ForgetIndex();
    }
}

void AssocStringsObject::Remove(const SafeString& key) {
    SInt32 at;
    if (!Locate(key, at))
        return;
    // Two steps, over the key and the value, lead to the end of the entry. The entry itself starts
    // two bytes before `at`, with its hash.
    SInt32 end = at;
    Advance(end);
    Advance(end);
    // Read before the deletion, which takes the hash away with the entry.
    const UInt16 hash = ReadU16(store, at - 2);
    HandleDeleteBytes(store, at - 2, end - (at - 2));
    if (indexed_) {
        auto [first, last] = index_.equal_range(hash);
        for (auto it = first; it != last; ++it)
            if (it->second == at) {
                // The removed key has to leave the index before the others shift, since the next
                // entry's key can move to this same offset.
                index_.erase(it);
                break;
            }
        ShiftIndex(at, -(end - (at - 2)));
    }
    // The presence bit stays set, as another key may share the hash; at worst it costs a search
    // that finds nothing.
    --count;
    used = UInt32(MyGetHandleSize(store));
}
