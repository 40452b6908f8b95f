// AssocStringsObject: a small table from text keys to text values, kept in
// one relocatable block beside a 65536-bit presence set, so that a key that
// was never added is usually answered by one CRC-16 and one bit test.
//
// The entry store holds the entries in the order they were added, each a u16
// hash, then the key and the value as stored texts: a u16 length, the bytes
// and one zero byte when the length is odd, so every entry starts at an even
// offset. The words are in host order; the store never leaves the process.
// A text keeps at most 65535 bytes.
//
// Keys compare whole, byte for byte or, in a table that is not
// case-sensitive, with ASCII letters folded (the stored key keeps its case).
// An empty value and an absent key look the same to Lookup.
//
// Rules the subclasses and callers rely on:
// - status holds Init's result, then the first memory error of a Set
//   (ReadEntry overwrites it with -206); a Set that fails changes nothing
//   else: no half entry, count and used unchanged;
// - Locate, Advance and ReadEntry never read at or past `used`; ReadEntry
//   answers -206 for any offset whose text does not lie within it;
// - the presence bit of a removed key stays set until Clear: it only
//   filters, Locate's scan decides.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

#include <unordered_map>

enum : OSStatus {
    kAssocBadEntryErr = -206, // an offset outside the store, or a text too long for its string
};

class AssocStringsObject {
public:
    // Allocates, notes and Inits a table; nil when no object can be had
    // (Init's own failure is in status).
    static AssocStringsObject* New(Boolean caseSensitive);

    AssocStringsObject() = default;
    AssocStringsObject(const AssocStringsObject&) = delete;
    AssocStringsObject& operator=(const AssocStringsObject&) = delete;

    virtual OSStatus Init(Boolean caseSensitive);
    virtual void Clear();
    virtual void Destroy();
    virtual UInt32 Count();
    // Entry number `index` (1 for the first, in storage order); both empty
    // outside 1..count.
    virtual void GetEntry(UInt32 index, SafeString& key, SafeString& value);
    virtual void Lookup(const SafeString& key, SafeString& value);
    virtual void Set(const SafeString& key, const SafeString& value);
    virtual void Remove(const SafeString& key);
    // True with the offset of the key's stored text when the key is present.
    virtual Boolean Locate(const SafeString& key, SInt32& offset);
    // Past the stored text at the offset: from a key to its value, from a
    // value to the next entry's hash. An offset whose text does not lie
    // within `used` moves to `used`.
    virtual void Advance(SInt32& offset);
    virtual void ReadEntry(SInt32 offset, SafeString& text);

    OSStatus status = 0;
    UInt32 count = 0;
    UInt32 used = 0;
    Handle store = nullptr;
    Boolean caseSensitive = false;
    UInt8 presence[65536 / 8] = {};

protected:
    virtual ~AssocStringsObject() = default;

private:
    // Where each hash's entries start, once the table is big enough for a
    // scan to cost more than the index: a page of 50,000 links would
    // otherwise walk the whole store for every new link, because the
    // presence set is mostly full by then. Entries that move (after a
    // removal, after a value that changes size) move in it too, without a
    // rebuild; a clear forgets it.
    void IndexEntry(UInt16 hash, SInt32 keyOffset);
    void ShiftIndex(SInt32 after, SInt32 delta);
    void ForgetIndex();
    Boolean IndexUsable();
    std::unordered_multimap<UInt16, SInt32> index_;
    Boolean indexed_ = false;

    UInt16 HashOf(const SafeString& key) const;
    Boolean KeyMatches(SInt32 offset, const SafeString& key) const;
};

// Bytes a string takes once stored: 2 + its length rounded up to even.
UInt32 AssocTextSize(const SafeString& s);
// Bytes the stored text at the offset takes; 0 when its length word does
// not lie within the first `used` bytes.
UInt32 AssocEntrySize(Handle store, UInt32 used, SInt32 offset);
