/*
 * Keeps a list of records back to back in one resizable memory block, behind a header. Each record
 * is an optional 4-byte key, a 4-byte length unless all records share one size, and the data;
 * positions count from 1. The typed accessors at the end only turn values into bytes and pass them
 * to a few shared routines, which find a record by position or key and then append, replace, copy
 * out or delete. The last record found is cached, so whatever moves or resizes existing records
 * must call MarkChanged before the next lookup. A failed append or resize is kept in error, and
 * further appends are refused until Clear or an accepted SetHandle resets it.
 */
#include "core/MyCollection.h"

#include "core/ItemReferences.h"
#include "core/MyMemory.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Copied bytewise because variable-length data leaves later words at any alignment. The handle is
// dereferenced on each call, since a resize may have moved the block.
UInt32 ReadWord(Handle h, Size offset) {
    UInt32 w;
    std::memcpy(&w, *h + offset, sizeof w);
    return w;
}

void WriteWord(Handle h, Size offset, UInt32 w) {
    std::memcpy(*h + offset, &w, sizeof w);
}

} // namespace

// Returns null only when the object itself cannot be had. The result is released with Destroy,
// which also undoes the NoteObjectCreated call.
MyCollection* MyCollection::New(UInt32 recordSize, Boolean fixedSize, Boolean keyed) {
    auto* c = new (std::nothrow) MyCollection;
    if (!c)
        return nullptr;
    NoteObjectCreated(c);
    c->Init(recordSize, fixedSize, keyed);
    return c;
}

// Takes over the block in every case and disposes of it even when no object can be made. A refused
// block still gives a usable, empty collection, so the caller has to look at its error to tell the
// difference.
MyCollection* MyCollection::NewWithHandle(Handle block) {
    auto* c = new (std::nothrow) MyCollection;
    if (!c) {
        MyDisposeHandle(block);
        return nullptr;
    }
    NoteObjectCreated(c);
    c->InitWithHandle(block);
    return c;
}

// The two widths let the rest of the code compute offsets without asking for the mode. A keyed
// collection with variable lengths has 4 + 4 bytes before the data, an unkeyed one with a fixed
// size has none.
void MyCollection::SetMode(UInt32 size, Boolean fixed, Boolean withKey) {
    recordSize = size;
    fixedSize = fixed;
    keyed = withKey;
    lengthWidth = fixed ? 0 : 4;
    keyWidth = withKey ? 4 : 0;
}

void MyCollection::Init(UInt32 size, Boolean fixed, Boolean withKey) {
    MyNewHandle(kHeaderSize, storage);
    SetMode(size, fixed, withKey);
    option = false;
    Clear();
}

// Makes an empty block of its own first, so there is something to fall back on if the given one is
// refused. An accepted block replaces it.
void MyCollection::InitWithHandle(Handle block) {
    MyNewHandle(kHeaderSize, storage);
    // The mode a refused block leaves behind.
    SetMode(0, false, false);
    option = false;
    count = 0;
    MarkChanged(true);
    SetHandle(block);
}

// Deletes the object itself, so it must have come from new and may not be touched after this call.
void MyCollection::Destroy() {
    MyDisposeHandle(storage);
    NoteObjectDisposed(this);
    delete this;
}

// The whole space a record takes. Keyed with a 10-byte variable record gives 4 + 4 + 10 = 18;
// keyed with a fixed size of 16 gives 20, whatever length is passed.
Size MyCollection::RecordBytes(UInt32 length) const {
    return Size(keyWidth) + Size(lengthWidth) + Size(fixedSize ? recordSize : length);
}

// The find methods return the offset of the data. This steps back over the length and key to the
// record's first byte, where the key lies if there is one.
SInt32 MyCollection::RecordStart(SInt32 dataOffset) const {
    return dataOffset - SInt32(lengthWidth) - SInt32(keyWidth);
}

// The block comes from outside the collection's own code: its header and
// records are checked before anything walks them, so a short or forged block
// cannot send a later lookup past its end.
Boolean MyCollection::BlockIsSound(Handle block, UInt32 flags, SInt32 records, UInt32 size) const {
    if (flags & ~(kFlagFixedSize | kFlagKeyed | kFlagOption))
        return false;
    if (records < 0)
        return false;
    Size total = MyGetHandleSize(block);
    Size kw = (flags & kFlagKeyed) ? 4 : 0;
    Size at = kHeaderSize;
    if (flags & kFlagFixedSize) {
        // Without a key and with size 0 a record takes no bytes, so the count cannot be checked
        // against the block. The early return also keeps the division below from dividing by zero.
        Size each = kw + Size(size);
        Size body = total - kHeaderSize;
        if (each == 0)
            return body == 0;
        // The bytes after the header must divide evenly into the stated number of records. With a
        // key and size 12 each takes 16, so 48 bytes are accepted only with a count of 3.
        return body % each == 0 && body / each == records;
    }
    for (SInt32 i = 0; i < records; ++i) {
        // at never passes total, so these differences cannot go negative. Comparing the length
        // with the room left also avoids adding a huge length to an offset.
        if (total - at < kw + 4)
            return false;
        UInt32 length = ReadWord(block, at + kw);
        if (Size(length) > total - at - kw - 4)
            return false;
        at += kw + 4 + Size(length);
    }
    // Spare bytes at the end are refused too. AddRecord appends at the end of the block while
    // lookups walk from record to record, so a gap would put every later record out of reach.
    return at == total;
}

void MyCollection::SetHandle(Handle block) {
    // Handing the collection its own block back must not free it twice.
    if (block == storage)
        storage = nullptr;
    // The size is tested before any word is read, and BlockIsSound relies on it as well when it
    // subtracts the header size.
    if (block && MyGetHandleSize(block) >= kHeaderSize && ReadWord(block, 0) == kMagic) {
        UInt32 size = ReadWord(block, 4);
        SInt32 records = SInt32(ReadWord(block, 8));
        UInt32 flags = ReadWord(block, 12);
        if (BlockIsSound(block, flags, records, size)) {
            // The old records are given up only now that the new block has passed every check.
            MyDisposeHandle(storage);
            error = 0;
            storage = block;
            count = records;
            option = (flags & kFlagOption) != 0;
            SetMode(size, (flags & kFlagFixedSize) != 0, (flags & kFlagKeyed) != 0);
            MarkChanged(true);
            return;
        }
    }
    // The refused block is disposed of as well, so the caller no longer owns it whichever way this
    // ends. The collection is left empty but keeps its mode.
    MyDisposeHandle(block);
    if (!storage)
        MyNewHandle(kHeaderSize, storage);
    Clear();
    // Set after Clear, which resets error to 0.
    error = kCollectionBadHandleErr;
}

// The header in the block goes stale while records change and is brought up to date only here, so
// call this again after a change before storing the block. The handle remains the collection's
// own: it is no copy and is not the caller's to dispose of.
Handle MyCollection::GetHandle() {
    if (!storage)
        return nullptr;
    UInt32 flags = (fixedSize ? kFlagFixedSize : 0) | (keyed ? kFlagKeyed : 0) | (option ? kFlagOption : 0);
    WriteWord(storage, 0, kMagic);
    WriteWord(storage, 4, recordSize);
    WriteWord(storage, 8, UInt32(count));
    WriteWord(storage, 12, flags);
    WriteWord(storage, 16, 0);
    return storage;
}

// Also clears a kept error, so that adding works again. The mode and option stay as they were.
void MyCollection::Clear() {
    count = 0;
    error = 0;
    if (storage)
        MySetHandleSize(storage, kHeaderSize);
    MarkChanged(true);
}

SInt32 MyCollection::Count() {
    return count;
}

// Returns 0 for an unkeyed collection and for a position out of range, which looks the same as a
// stored key of 0.
UInt32 MyCollection::KeyByIndex(SInt32 position) {
    SInt32 offset;
    UInt32 length;
    if (!keyed || !FindByIndex(position, offset, length))
        return 0;
    return ReadWord(storage, RecordStart(offset));
}

// 0 can stand for "not found" because positions start at 1. With duplicate keys the first one
// counts.
SInt32 MyCollection::IndexOfKey(UInt32 key) {
    SInt32 offset, position;
    UInt32 length;
    return FindByKey(key, offset, length, position) ? position : 0;
}

void MyCollection::SetKeyByIndex(SInt32 position, UInt32 key) {
    SInt32 offset;
    UInt32 length;
    if (!FindByIndex(position, offset, length))
        return;
    if (keyed)
        WriteWord(storage, RecordStart(offset), key);
    // A cached lookup by key may name this record or miss it now.
    MarkChanged(true);
}

Boolean MyCollection::HasIndex(SInt32 position) {
    return position >= 1 && position <= count;
}

// A hit leaves the record in the cache, so fetching the same key next needs no second walk.
Boolean MyCollection::HasKey(UInt32 key) {
    SInt32 offset, position;
    UInt32 length;
    return FindByKey(key, offset, length, position);
}

Boolean MyCollection::LengthByIndex(SInt32 position, UInt32& length) {
    // Checked here first because FindByIndex drops the cache on a position out of range, and
    // merely asking for a length should not cost that.
    if (position < 1 || position > count)
        return false;
    SInt32 offset;
    return FindByIndex(position, offset, length);
}

Boolean MyCollection::LengthByKey(UInt32 key, UInt32& length) {
    SInt32 offset, position;
    return FindByKey(key, offset, length, position);
}

// The records behind it move down by one position, so a loop that deletes several should run from
// the last to the first.
void MyCollection::DeleteByIndex(SInt32 position) {
    SInt32 offset;
    UInt32 length;
    if (!FindByIndex(position, offset, length))
        return;
    HandleDeleteBytes(storage, RecordStart(offset), long(RecordBytes(length)));
    --count;
    MarkChanged(true);
}

// Removes only the first record with this key; a duplicate behind it becomes the one found next.
void MyCollection::DeleteByKey(UInt32 key) {
    SInt32 offset, position;
    UInt32 length;
    if (!FindByKey(key, offset, length, position))
        return;
    HandleDeleteBytes(storage, RecordStart(offset), long(RecordBytes(length)));
    --count;
    MarkChanged(true);
}

// The new record takes the given position and the old one there moves up by one; count + 1
// appends. Other positions insert nothing, though the collection is still marked as modified.
void MyCollection::InsertEmpty(SInt32 position) {
    if (position == count + 1) {
        // A fixed-size record is zero-filled by the append.
        AddRecord(0, nullptr, 0);
        modified = true;
        return;
    }
    SInt32 offset;
    UInt32 length;
    if (FindByIndex(position, offset, length)) {
        // Key 0, then a length word 0 or record size zero bytes; the count
        // follows the block only when the block took the bytes.
        Size bytes = RecordBytes(0);
        OSStatus err = MySetHandleSize(storage, MyGetHandleSize(storage) + bytes);
        if (err == noErr) {
            Size total = MyGetHandleSize(storage);
            SInt32 start = RecordStart(offset);
            // The regions overlap, hence memmove. With 100 bytes in the block, an 8-byte insert at
            // 60 gives a total of 108, and 108 - 8 - 60 = 40 bytes move from 60 to 68.
            std::memmove(*storage + start + bytes, *storage + start, size_t(total - bytes - start));
            std::memset(*storage + start, 0, size_t(bytes));
            ++count;
        } else if (error == 0) {
            error = OSErr(err);
        }
        MarkChanged(true);
    }
    modified = true;
}

// Drops the cached lookup whatever the argument; the argument only decides whether the collection
// also counts as modified. An offset of -1 alone marks the cache as empty, and the other cached
// fields may then hold old values.
void MyCollection::MarkChanged(Boolean changed) {
    if (changed)
        modified = true;
    cachedOffset = -1;
}

// Yields the offset of the data, not of the record. A position out of range returns false, leaves
// the results untouched and drops the cache.
Boolean MyCollection::FindByIndex(SInt32 position, SInt32& offset, UInt32& length) {
    if (position < 1 || position > count) {
        MarkChanged(false);
        return false;
    }
    if (fixedSize) {
        // Fixed-size records need no walk. With a key and size 12, position 3 has its data at the
        // header size + 2 * 16 + 4.
        offset = SInt32(kHeaderSize + Size(position - 1) * (Size(keyWidth) + Size(recordSize)) + keyWidth);
        length = recordSize;
    } else {
        SInt32 at;      // the length word of record `current`
        SInt32 current; // position
        // Goes on from the cached record if it lies at or before the wanted one, so a loop over
        // rising positions passes each record once. There is no way to step backwards, so an
        // earlier position starts from the front, as does a cache filled by FindByKey, whose
        // cachedPosition is -1.
        if (cachedOffset >= 0 && cachedPosition >= 1 && cachedPosition <= position) {
            at = cachedOffset - 4;
            current = cachedPosition;
        } else {
            at = SInt32(kHeaderSize + keyWidth);
            current = 1;
        }
        UInt32 len = ReadWord(storage, at);
        while (current < position) {
            // From one length word to the next: over the word itself, the data and the next
            // record's key. With keys and a 10-byte record that is 4 + 10 + 4 = 18.
            at += SInt32(4 + len + keyWidth);
            len = ReadWord(storage, at);
            ++current;
        }
        offset = at + 4;
        length = len;
    }
    cachedPosition = position;
    cachedOffset = offset;
    cachedLength = length;
    return true;
}

// Walks from the front and stops at the first match, so later duplicates are reachable only by
// position. An unkeyed collection never matches.
Boolean MyCollection::FindByKey(UInt32 key, SInt32& offset, UInt32& length, SInt32& position) {
    if (!keyed) {
        MarkChanged(false);
        return false;
    }
    // A negative cachedPosition marks a cache entry made by key. One made by position cannot serve
    // here, because it does not say whether an earlier record has the same key.
    if (cachedOffset >= 0 && cachedPosition < 0 && cachedKey == key) {
        offset = cachedOffset;
        length = cachedLength;
        position = cachedKeyPosition;
        return true;
    }
    Size at = kHeaderSize;
    for (SInt32 i = 1; i <= count; ++i) {
        // Only keyed collections get this far, so the length word follows 4 bytes after the
        // record's start.
        UInt32 len = fixedSize ? recordSize : ReadWord(storage, at + 4);
        if (ReadWord(storage, at) == key) {
            offset = SInt32(at + 4 + lengthWidth);
            length = len;
            position = i;
            cachedOffset = offset;
            cachedLength = len;
            cachedKey = key;
            cachedKeyPosition = i;
            cachedPosition = -1;
            return true;
        }
        at += RecordBytes(len);
    }
    MarkChanged(false);
    return false;
}

void MyCollection::AddRecord(UInt32 key, const void* data, UInt32 length) {
    // After one failure nothing more is appended, so no later record can follow a lost one. A
    // caller may add many records and look at error once at the end.
    if (error != 0)
        return;
    // A fixed-size record always takes the record size, whatever it is
    // handed, so the positions computed from the size stay true.
    UInt32 dataBytes = fixedSize ? recordSize : length;
    // Longer data is cut to the record size and shorter data is filled up with zeros: with size 8,
    // a 4-byte value is stored as its 4 bytes and 4 zeros.
    UInt32 copied = std::min(length, dataBytes);
    Size old = MyGetHandleSize(storage);
    // This may move the block, so data must not point into the collection's own storage.
    OSStatus err = MySetHandleSize(storage, old + RecordBytes(length));
    if (err != noErr) {
        error = OSErr(err);
        modified = true;
        return;
    }
    Size at = old;
    if (keyed) {
        WriteWord(storage, at, key);
        at += 4;
    }
    if (!fixedSize) {
        WriteWord(storage, at, length);
        at += 4;
    }
    if (copied > 0 && data)
        std::memcpy(*storage + at, data, copied);
    else
        copied = 0;
    // Null data with a length gives that many zero bytes here. ReplaceRecord differs: without data
    // it leaves a variable-length record empty.
    if (dataBytes > copied)
        std::memset(*storage + at + copied, 0, dataBytes - copied);
    ++count;
    // The cache can stay. Offsets count from the start of the block, and an append neither moves a
    // record nor puts a key ahead of the first match.
    modified = true;
}

void MyCollection::ReplaceRecord(SInt32 dataOffset, UInt32 oldLength, UInt32 key, const void* data,
                                 UInt32 length) {
    if (keyed)
        WriteWord(storage, RecordStart(dataOffset), key);
    Boolean changed = false;
    // Shorter data overwrites only the front of a fixed-size record and the rest keeps its old
    // bytes, whereas AddRecord fills with zeros.
    if (fixedSize)
        length = std::min(length, recordSize);
    if (length == oldLength || fixedSize) {
        // Compared first, so that storing the same bytes again does not mark the collection as
        // modified.
        if (length > 0 && data && std::memcmp(*storage + dataOffset, data, length) != 0) {
            std::memcpy(*storage + dataOffset, data, length);
            changed = true;
        }
    } else {
        // The length word is written only once the block holds the new data:
        // a failed resize must leave a record that still walks.
        long end =
            Munger(storage, dataOffset, nullptr, long(oldLength), data ? data : "", data ? long(length) : 0);
        if (end < 0) {
            // The first error is kept. Should MemError report nothing, memFullErr stands in, so
            // that the failure still shows.
            if (error == 0)
                error = MemError() != noErr ? MemError() : OSErr(memFullErr);
        } else {
            WriteWord(storage, dataOffset - 4, data ? length : 0);
        }
        changed = true;
    }
    MarkChanged(changed);
}

// A position out of range is ignored; unlike SetByKey, this adds nothing.
void MyCollection::SetByIndex(SInt32 position, const void* data, UInt32 length) {
    SInt32 offset;
    UInt32 old;
    if (FindByIndex(position, offset, old))
        ReplaceRecord(offset, old, 0, data, length);
}

// Replaces the first record with the key or appends a new one. In an unkeyed collection no key is
// ever found, so every call appends.
void MyCollection::SetByKey(UInt32 key, const void* data, UInt32 length) {
    SInt32 offset, position;
    UInt32 old;
    if (FindByKey(key, offset, old, position))
        ReplaceRecord(offset, old, key, data, length);
    else
        AddRecord(key, data, length);
}

void MyCollection::AddIfAbsent(UInt32 key, const void* data, UInt32 length) {
    SInt32 offset, position;
    UInt32 old;
    if (!FindByKey(key, offset, old, position))
        AddRecord(key, data, length);
}

// A position out of range leaves the buffer as it was, while CopyOutByKey fills it with zeros. The
// getters by position pass this on, so their callers must set a default beforehand.
void MyCollection::CopyOutByIndex(SInt32 position, UInt32 n, void* buffer) {
    SInt32 offset;
    UInt32 length;
    if (!FindByIndex(position, offset, length))
        return;
    // Whatever the record's length, exactly n bytes are written: a longer record is cut, a shorter
    // one is followed by zeros.
    UInt32 copied = std::min(n, length);
    std::memcpy(buffer, *storage + offset, copied);
    std::memset(static_cast<char*>(buffer) + copied, 0, n - copied);
}

void MyCollection::CopyOutByKey(UInt32 key, UInt32 n, void* buffer) {
    SInt32 offset, position;
    UInt32 length;
    if (!FindByKey(key, offset, length, position)) {
        std::memset(buffer, 0, n);
        return;
    }
    UInt32 copied = std::min(n, length);
    std::memcpy(buffer, *storage + offset, copied);
    std::memset(static_cast<char*>(buffer) + copied, 0, n - copied);
}

// ---------------------------------------------------------------------------
// Rearranging

void MyCollection::Reorder(const SInt32* order) {
    // order needs count entries, and entry k names the present position of the record that goes to
    // place k + 1: {3, 1, 2} turns A B C into C A B. The slower way by moves is tried only when
    // there is no memory for the copy.
    if (order && count > 0 && !ReorderByCopy(order))
        ReorderByMoves(order);
    MarkChanged(true);
}

// One full copy in the new order; false when its memory cannot be had. The
// order is checked as it is used: an entry outside 1..count or named twice
// drops the copy and leaves the records as they were.
Boolean MyCollection::ReorderByCopy(const SInt32* order) {
    Size total = MyGetHandleSize(storage);
    Handle copy = nullptr;
    if (MyNewHandle(total, copy) != noErr)
        return false;
    SInt32* starts = nullptr;
    if (MyNewPtr(Size(count) * Size(sizeof(SInt32)), starts) != noErr) {
        MyDisposeHandle(copy);
        return false;
    }
    Size at = kHeaderSize;
    for (SInt32 i = 0; i < count; ++i) {
        // Each start is noted first, because variable-length records can be found only by walking.
        // The array then serves a second purpose: -1 marks a record already copied.
        starts[i] = SInt32(at);
        at += RecordBytes(fixedSize ? recordSize : ReadWord(storage, at + keyWidth));
    }
    std::memcpy(*copy, *storage, kHeaderSize);
    Size to = kHeaderSize;
    Boolean good = true;
    for (SInt32 k = 0; k < count && good; ++k) {
        SInt32 p = order[k];
        // With count entries, all in range and none repeated, each record is copied exactly once.
        // The pieces therefore add up to total and cannot run past the copy.
        if (p < 1 || p > count || starts[p - 1] < 0) {
            good = false;
            break;
        }
        Size from = starts[p - 1];
        Size bytes = RecordBytes(fixedSize ? recordSize : ReadWord(storage, from + keyWidth));
        std::memcpy(*copy + to, *storage + from, size_t(bytes));
        to += bytes;
        starts[p - 1] = -1;
    }
    // Copied back into the same block instead of swapping handles, so a handle got earlier from
    // GetHandle still names the collection's storage.
    if (good)
        std::memcpy(*storage, *copy, size_t(total));
    MyDisposePtr(starts);
    MyDisposeHandle(copy);
    // True for a bad order as well: that has been dealt with by changing nothing, and false would
    // send Reorder on to the moves.
    return true;
}

// One record at a time: each goes to the end and leaves its old place, so
// only one extra record's room is ever needed. A growth that fails stops
// the walk with every record still present exactly once.
void MyCollection::ReorderByMoves(const SInt32* order) {
    SInt32* left = nullptr;
    if (MyNewPtr(Size(count) * Size(sizeof(SInt32)), left) != noErr)
        return;
    std::memcpy(left, order, size_t(count) * sizeof(SInt32));
    // A permutation check in place: each value marks its slot by a sign.
    Boolean good = true;
    // For {3, 1, 2} the values 3, 1 and 2 turn slots 2, 0 and 1 negative. For {2, 2, 1} the second
    // 2 finds its slot already negative and the order is refused. Values are read without their
    // sign, since a slot may have been marked before its turn.
    for (SInt32 i = 0; i < count && good; ++i) {
        SInt32 v = left[i] < 0 ? -left[i] : left[i];
        if (v < 1 || v > count || left[v - 1] < 0)
            good = false;
        else
            left[v - 1] = -left[v - 1];
    }
    if (!good) {
        MyDisposePtr(left);
        return;
    }
    // Every slot is negative after a good check, so this brings back the original order.
    for (SInt32 i = 0; i < count; ++i)
        left[i] = -left[i];
    for (SInt32 k = 0; k < count; ++k) {
        SInt32 p = left[k];
        SInt32 offset;
        UInt32 length;
        if (!FindByIndex(p, offset, length))
            break;
        Size start = RecordStart(offset);
        Size bytes = RecordBytes(length);
        Size old = MyGetHandleSize(storage);
        if (MySetHandleSize(storage, old + bytes) != noErr)
            break;
        // Appended before the old place is deleted, so the record exists throughout. The block is
        // dereferenced only after the resize, which may have moved it.
        std::memcpy(*storage + old, *storage + start, size_t(bytes));
        HandleDeleteBytes(storage, long(start), long(bytes));
        // The next FindByIndex would otherwise start from an offset that the deletion has shifted.
        MarkChanged(true);
        // Records behind the removed one have moved down a position, so the entries still to come
        // are adjusted. With A B C and {3, 1, 2}, moving C changes nothing; moving A gives B C A
        // and turns the last entry from 2 into 1; moving B gives C A B.
        for (SInt32 j = k + 1; j < count; ++j)
            if (left[j] > p)
                --left[j];
    }
    MyDisposePtr(left);
}

// ---------------------------------------------------------------------------
// Typed accessors

void MyCollection::AddBoolean(Boolean value) {
    // The adders without a key pass 0, which a keyed collection stores like any other key.
    AddBooleanWithKey(0, value);
}
void MyCollection::AddBooleanWithKey(UInt32 key, Boolean value) {
    // True is stored as a byte with all bits set; the getters take any value other than 0 as true.
    UInt8 b = value ? 0xFF : 0x00;
    AddRecord(key, &b, 1);
}
void MyCollection::AddInt32(SInt32 value) {
    AddRecord(0, &value, 4);
}
void MyCollection::AddInt32WithKey(UInt32 key, SInt32 value) {
    AddRecord(key, &value, 4);
}
void MyCollection::AddInt64(SInt64 value) {
    AddRecord(0, &value, 8);
}
void MyCollection::AddInt64WithKey(UInt32 key, SInt64 value) {
    AddRecord(key, &value, 8);
}
// Stores the characters alone. The record's own length gives the string's length back, except in a
// fixed-size collection, where the data is padded or cut.
void MyCollection::AddString(const SafeString& value) {
    AddRecord(0, value.Chars(), UInt32(value.length));
}
void MyCollection::AddStringWithKey(UInt32 key, const SafeString& value) {
    AddRecord(key, value.Chars(), UInt32(value.length));
}
// The record begins with the name's own 16-bit length, which CopyRecordToName checks against the
// bytes when reading.
void MyCollection::AddHFSUniStr(const HFSUniStr255& name) {
    AddRecord(0, &name, HFSUniStrByteSize(&name));
}
void MyCollection::AddHFSUniStrWithKey(UInt32 key, const HFSUniStr255& name) {
    AddRecord(key, &name, HFSUniStrByteSize(&name));
}
void MyCollection::AddData(const void* data, UInt32 length) {
    AddRecord(0, data, length);
}
void MyCollection::AddDataWithKey(UInt32 key, const void* data, UInt32 length) {
    AddRecord(key, data, length);
}
// Reads recordSize bytes, so data must point to at least that many.
void MyCollection::AddFixed(const void* data) {
    AddRecord(0, data, recordSize);
}
void MyCollection::AddFixedWithKey(UInt32 key, const void* data) {
    AddRecord(key, data, recordSize);
}

void MyCollection::SetBooleanByIndex(SInt32 position, Boolean value) {
    UInt8 b = value ? 0xFF : 0x00;
    SetByIndex(position, &b, 1);
}
void MyCollection::SetBooleanByKey(UInt32 key, Boolean value) {
    UInt8 b = value ? 0xFF : 0x00;
    SetByKey(key, &b, 1);
}
void MyCollection::SetInt32ByIndex(SInt32 position, SInt32 value) {
    SetByIndex(position, &value, 4);
}
// Like the other setters by key, this adds the record when the key is not there yet.
void MyCollection::SetInt32ByKey(UInt32 key, SInt32 value) {
    SetByKey(key, &value, 4);
}
void MyCollection::SetInt64ByIndex(SInt32 position, SInt64 value) {
    SetByIndex(position, &value, 8);
}
void MyCollection::SetInt64ByKey(UInt32 key, SInt64 value) {
    SetByKey(key, &value, 8);
}
void MyCollection::SetHFSUniStrByIndex(SInt32 position, const HFSUniStr255& name) {
    SetByIndex(position, &name, HFSUniStrByteSize(&name));
}
void MyCollection::SetHFSUniStrByKey(UInt32 key, const HFSUniStr255& name) {
    SetByKey(key, &name, HFSUniStrByteSize(&name));
}
void MyCollection::SetStringByIndex(SInt32 position, const SafeString& value) {
    SetByIndex(position, value.Chars(), UInt32(value.length));
}
void MyCollection::SetStringByKey(UInt32 key, const SafeString& value) {
    SetByKey(key, value.Chars(), UInt32(value.length));
}
void MyCollection::SetDataByIndex(SInt32 position, const void* data, UInt32 length) {
    SetByIndex(position, data, length);
}
void MyCollection::SetDataByKey(UInt32 key, const void* data, UInt32 length) {
    SetByKey(key, data, length);
}
void MyCollection::SetFixedByIndex(SInt32 position, const void* data) {
    SetByIndex(position, data, recordSize);
}
void MyCollection::SetFixedByKey(UInt32 key, const void* data) {
    SetByKey(key, data, recordSize);
}

void MyCollection::AddBooleanIfAbsent(UInt32 key, Boolean value) {
    UInt8 b = value ? 0xFF : 0x00;
    AddIfAbsent(key, &b, 1);
}
void MyCollection::AddInt32IfAbsent(UInt32 key, SInt32 value) {
    AddIfAbsent(key, &value, 4);
}
void MyCollection::AddInt64IfAbsent(UInt32 key, SInt64 value) {
    AddIfAbsent(key, &value, 8);
}
void MyCollection::AddStringIfAbsent(UInt32 key, const SafeString& value) {
    AddIfAbsent(key, value.Chars(), UInt32(value.length));
}
void MyCollection::AddHFSUniStrIfAbsent(UInt32 key, const HFSUniStr255& name) {
    AddIfAbsent(key, &name, HFSUniStrByteSize(&name));
}
void MyCollection::AddDataIfAbsent(UInt32 key, const void* data, UInt32 length) {
    AddIfAbsent(key, data, length);
}
void MyCollection::AddFixedIfAbsent(UInt32 key, const void* data) {
    AddIfAbsent(key, data, recordSize);
}

Boolean MyCollection::GetBooleanByIndex(SInt32 position) {
    // Starts at 0 because the copy leaves the byte alone for a position out of range, which then
    // reads as false.
    UInt8 b = 0;
    CopyOutByIndex(position, 1, &b);
    return b != 0;
}
Boolean MyCollection::GetBooleanByKey(UInt32 key) {
    UInt8 b = 0;
    CopyOutByKey(key, 1, &b);
    return b != 0;
}
void MyCollection::GetInt32ByIndex(SInt32 position, SInt32& value) {
    CopyOutByIndex(position, 4, &value);
}
void MyCollection::GetInt32ByKey(UInt32 key, SInt32& value) {
    CopyOutByKey(key, 4, &value);
}
void MyCollection::GetUInt32ByIndex(SInt32 position, UInt32& value) {
    CopyOutByIndex(position, 4, &value);
}
void MyCollection::GetUInt32ByKey(UInt32 key, UInt32& value) {
    CopyOutByKey(key, 4, &value);
}
void MyCollection::GetInt64ByIndex(SInt32 position, SInt64& value) {
    CopyOutByIndex(position, 8, &value);
}
void MyCollection::GetInt64ByKey(UInt32 key, SInt64& value) {
    CopyOutByKey(key, 8, &value);
}

namespace {

void CopyRecordToString(Handle storage, SInt32 offset, UInt32 length, SafeString& value) {
    value.Assign(*storage + offset, length);
}

// The name is emptied, then takes the record's bytes; a length the bytes do
// not back is cut to what arrived.
void CopyRecordToName(Handle storage, SInt32 offset, UInt32 length, HFSUniStr255& name) {
    name.length = 0;
    UInt32 n = std::min<UInt32>(length, sizeof(HFSUniStr255));
    std::memcpy(&name, *storage + offset, n);
    // The first 2 bytes are the length, the rest are 2-byte units. A 10-byte record backs (10 - 2)
    // / 2 = 4 units, so a stated length of 9 becomes 4. A record too short for the length itself
    // gives an empty name.
    UInt32 units = n >= 2 ? (n - 2) / 2 : 0;
    if (name.length > units)
        name.length = UInt16(units);
}

} // namespace

void MyCollection::GetStringByIndex(SInt32 position, SafeString& value) {
    SInt32 offset;
    UInt32 length;
    // Emptied first, so that a record not found yields an empty string and not the caller's old
    // text.
    value.length = 0;
    if (FindByIndex(position, offset, length))
        CopyRecordToString(storage, offset, length, value);
}
void MyCollection::GetStringByKey(UInt32 key, SafeString& value) {
    SInt32 offset, position;
    UInt32 length;
    value.length = 0;
    if (FindByKey(key, offset, length, position))
        CopyRecordToString(storage, offset, length, value);
}
void MyCollection::GetHFSUniStrByIndex(SInt32 position, HFSUniStr255& name) {
    SInt32 offset;
    UInt32 length;
    name.length = 0;
    if (FindByIndex(position, offset, length))
        CopyRecordToName(storage, offset, length, name);
}
void MyCollection::GetHFSUniStrByKey(UInt32 key, HFSUniStr255& name) {
    SInt32 offset, position;
    UInt32 length;
    name.length = 0;
    if (FindByKey(key, offset, length, position))
        CopyRecordToName(storage, offset, length, name);
}
void MyCollection::GetDataByIndex(SInt32 position, UInt32 n, void* buffer) {
    CopyOutByIndex(position, n, buffer);
}
void MyCollection::GetDataByKey(UInt32 key, UInt32 n, void* buffer) {
    CopyOutByKey(key, n, buffer);
}
// The buffer must have room for recordSize bytes.
void MyCollection::GetFixedByIndex(SInt32 position, void* buffer) {
    CopyOutByIndex(position, recordSize, buffer);
}
void MyCollection::GetFixedByKey(UInt32 key, void* buffer) {
    CopyOutByKey(key, recordSize, buffer);
}

// Turns a 4-byte integer record into an 8-byte one in place. Other lengths are left alone, so a
// second call does nothing, and fixed-size collections are skipped because their records cannot
// grow.
void MyCollection::Widen(SInt32 position, Boolean byKey, UInt32 key, Boolean isSigned) {
    UInt32 length = 0;
    if (fixedSize)
        return;
    if (!(byKey ? LengthByKey(key, length) : LengthByIndex(position, length)) || length != 4)
        return;
    UInt32 raw = 0;
    if (byKey)
        GetUInt32ByKey(key, raw);
    else
        GetUInt32ByIndex(position, raw);
    // The sign has to be decided here, as the stored bytes do not tell it: 0xFFFFFFFF becomes -1
    // when signed and 4294967295 when not.
    SInt64 wide = isSigned ? SInt64(SInt32(raw)) : SInt64(raw);
    if (byKey)
        SetInt64ByKey(key, wide);
    else
        SetInt64ByIndex(position, wide);
}

void MyCollection::WidenUInt32ByIndex(SInt32 position) {
    Widen(position, false, 0, false);
}
void MyCollection::WidenUInt32ByKey(UInt32 key) {
    Widen(0, true, key, false);
}
void MyCollection::WidenInt32ByIndex(SInt32 position) {
    Widen(position, false, 0, true);
}
void MyCollection::WidenInt32ByKey(UInt32 key) {
    Widen(0, true, key, true);
}
