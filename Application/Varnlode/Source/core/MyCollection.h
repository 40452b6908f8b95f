// MyCollection: an ordered store of records kept back to back in one
// relocatable block, reached by position (1 to count) or by a 32-bit key.
//
// A collection is set up once in one of four modes: records of one fixed
// data size or of individual lengths, each with or without a key in front.
// A record is the key (4 bytes, keyed only), the data length (4 bytes,
// variable size only), then the data. Keys compare bit for bit; the first
// record with a key wins; key 0 is an ordinary key.
//
// The rules callers and subclasses rely on:
// - every operation reaches the records through the generic operations
//   (FindByIndex, FindByKey, AddRecord, ReplaceRecord, SetByIndex, SetByKey,
//   AddIfAbsent, CopyOutByIndex, CopyOutByKey, MarkChanged, Clear), always by
//   virtual call, so a subclass that overrides one reaches everything built
//   on it;
// - `error` keeps the first memory error of an add, insert or replace; while
//   it is set, appends do nothing, until Clear or a good SetHandle;
// - a lookup of a record that is not there records no error: getters give
//   false, 0, an empty string or name, or leave the caller's variable alone,
//   as each says; no getter reads past the record it reads;
// - positional reading in ascending order is linear overall: the walk
//   through variable-size records resumes at the last record found.
//
// The exported block (GetHandle, SetHandle) is a 20-byte header in the host's
// byte order (it never leaves the process) followed by the records. A block
// is taken only when its header is sound and its records walk to exactly its
// end; any other is disposed and answers -17010.
//
// Objects are made by allocating them, NoteObjectCreated and one Init form
// (`New` does the three); Destroy ends and frees them.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "macbinary/SafeString.h"

enum : OSErr {
    kCollectionBadHandleErr = -17010, // a block that is no exported collection
};

class MyCollection {
public:
    static constexpr UInt32 kMagic = 0x12345678;
    static constexpr Size kHeaderSize = 20;
    static constexpr UInt32 kFlagFixedSize = 0x10000;
    static constexpr UInt32 kFlagKeyed = 0x1;
    static constexpr UInt32 kFlagOption = 0x2;

    // Allocates, notes and Inits a collection; nil when no object can be had.
    static MyCollection* New(UInt32 recordSize, Boolean fixedSize, Boolean keyed);
    static MyCollection* NewWithHandle(Handle block);

    MyCollection() = default;
    MyCollection(const MyCollection&) = delete;
    MyCollection& operator=(const MyCollection&) = delete;

    // Constructors. Init's allocation failure shows in the first append.
    virtual void Init(UInt32 recordSize, Boolean fixedSize, Boolean keyed);
    // From an exported block; a refused block leaves an empty variable-size
    // collection without keys, with error -17010.
    virtual void InitWithHandle(Handle block);
    virtual void Destroy();
    // Takes ownership of the block in every case.
    virtual void SetHandle(Handle block);
    // The storage with its header written; it stays the collection's.
    virtual Handle GetHandle();
    virtual void Clear();
    virtual SInt32 Count();
    virtual UInt32 KeyByIndex(SInt32 position);
    virtual SInt32 IndexOfKey(UInt32 key);
    virtual void SetKeyByIndex(SInt32 position, UInt32 key);
    virtual Boolean HasIndex(SInt32 position);
    virtual Boolean HasKey(UInt32 key);
    virtual Boolean LengthByIndex(SInt32 position, UInt32& length);
    virtual Boolean LengthByKey(UInt32 key, UInt32& length);
    virtual void DeleteByIndex(SInt32 position);
    virtual void DeleteByKey(UInt32 key);
    // An empty record (length 0, or record size zero bytes) that becomes
    // record `position`; count + 1 appends, anything else outside 1..count
    // inserts nothing.
    virtual void InsertEmpty(SInt32 position);
    // The record now at order[k - 1] becomes record k. An order that is no
    // permutation of 1..count changes nothing.
    virtual void Reorder(const SInt32* order);

    // Typed accessors.
    virtual void AddBoolean(Boolean value);
    virtual void AddBooleanWithKey(UInt32 key, Boolean value);
    virtual void AddInt32(SInt32 value);
    virtual void AddInt32WithKey(UInt32 key, SInt32 value);
    virtual void AddInt64(SInt64 value);
    virtual void AddInt64WithKey(UInt32 key, SInt64 value);
    virtual void AddString(const SafeString& value);
    virtual void AddStringWithKey(UInt32 key, const SafeString& value);
    virtual void AddHFSUniStr(const HFSUniStr255& name);
    virtual void AddHFSUniStrWithKey(UInt32 key, const HFSUniStr255& name);
    virtual void AddData(const void* data, UInt32 length);
    virtual void AddDataWithKey(UInt32 key, const void* data, UInt32 length);
    virtual void AddFixed(const void* data);
    virtual void AddFixedWithKey(UInt32 key, const void* data);
    virtual void SetBooleanByIndex(SInt32 position, Boolean value);
    virtual void SetBooleanByKey(UInt32 key, Boolean value);
    virtual void SetInt32ByIndex(SInt32 position, SInt32 value);
    virtual void SetInt32ByKey(UInt32 key, SInt32 value);
    virtual void SetInt64ByIndex(SInt32 position, SInt64 value);
    virtual void SetInt64ByKey(UInt32 key, SInt64 value);
    virtual void SetHFSUniStrByIndex(SInt32 position, const HFSUniStr255& name);
    virtual void SetHFSUniStrByKey(UInt32 key, const HFSUniStr255& name);
    virtual void SetStringByIndex(SInt32 position, const SafeString& value);
    virtual void SetStringByKey(UInt32 key, const SafeString& value);
    virtual void SetDataByIndex(SInt32 position, const void* data, UInt32 length);
    virtual void SetDataByKey(UInt32 key, const void* data, UInt32 length);
    virtual void SetFixedByIndex(SInt32 position, const void* data);
    virtual void SetFixedByKey(UInt32 key, const void* data);
    virtual void AddBooleanIfAbsent(UInt32 key, Boolean value);
    virtual void AddInt32IfAbsent(UInt32 key, SInt32 value);
    virtual void AddInt64IfAbsent(UInt32 key, SInt64 value);
    virtual void AddStringIfAbsent(UInt32 key, const SafeString& value);
    virtual void AddHFSUniStrIfAbsent(UInt32 key, const HFSUniStr255& name);
    virtual void AddDataIfAbsent(UInt32 key, const void* data, UInt32 length);
    virtual void AddFixedIfAbsent(UInt32 key, const void* data);
    // Getters. Missing record: Boolean false; integers, data and fixed
    // records by position leave the variable alone, by key give zeros;
    // strings and names come back empty.
    virtual Boolean GetBooleanByIndex(SInt32 position);
    virtual Boolean GetBooleanByKey(UInt32 key);
    virtual void GetInt32ByIndex(SInt32 position, SInt32& value);
    virtual void GetInt32ByKey(UInt32 key, SInt32& value);
    virtual void GetUInt32ByIndex(SInt32 position, UInt32& value);
    virtual void GetUInt32ByKey(UInt32 key, UInt32& value);
    virtual void GetInt64ByIndex(SInt32 position, SInt64& value);
    virtual void GetInt64ByKey(UInt32 key, SInt64& value);
    // The record's bytes cut at the string's capacity.
    virtual void GetStringByIndex(SInt32 position, SafeString& value);
    virtual void GetStringByKey(UInt32 key, SafeString& value);
    virtual void GetHFSUniStrByIndex(SInt32 position, HFSUniStr255& name);
    virtual void GetHFSUniStrByKey(UInt32 key, HFSUniStr255& name);
    virtual void GetDataByIndex(SInt32 position, UInt32 count, void* buffer);
    virtual void GetDataByKey(UInt32 key, UInt32 count, void* buffer);
    virtual void GetFixedByIndex(SInt32 position, void* buffer);
    virtual void GetFixedByKey(UInt32 key, void* buffer);
    // A 4-byte record becomes an 8-byte one holding the same number (read
    // unsigned or signed); any other record is left alone.
    virtual void WidenUInt32ByIndex(SInt32 position);
    virtual void WidenUInt32ByKey(UInt32 key);
    virtual void WidenInt32ByIndex(SInt32 position);
    virtual void WidenInt32ByKey(UInt32 key);

    // Generic operations.
    // Raises the modified flag when `changed`; always empties the cache.
    virtual void MarkChanged(Boolean changed);
    virtual Boolean FindByIndex(SInt32 position, SInt32& offset, UInt32& length);
    virtual Boolean FindByKey(UInt32 key, SInt32& offset, UInt32& length, SInt32& position);
    virtual void AddRecord(UInt32 key, const void* data, UInt32 length);
    virtual void ReplaceRecord(SInt32 dataOffset, UInt32 oldLength, UInt32 key, const void* data,
                               UInt32 length);
    virtual void SetByIndex(SInt32 position, const void* data, UInt32 length);
    virtual void SetByKey(UInt32 key, const void* data, UInt32 length);
    virtual void AddIfAbsent(UInt32 key, const void* data, UInt32 length);
    // Copies `count` bytes from the start of the record's data; bytes asked
    // for beyond the record are zeros. Missing record: by position the
    // buffer is untouched, by key it is zero-filled.
    virtual void CopyOutByIndex(SInt32 position, UInt32 count, void* buffer);
    virtual void CopyOutByKey(UInt32 key, UInt32 count, void* buffer);

    OSErr error = 0;
    Boolean option = false;
    Boolean modified = false;
    Handle storage = nullptr;
    UInt32 recordSize = 0;
    SInt32 count = 0;
    Boolean fixedSize = false;
    Boolean keyed = false;
    UInt32 lengthWidth = 4;
    UInt32 keyWidth = 0;
    SInt32 cachedPosition = 0;
    UInt32 cachedKey = 0;
    SInt32 cachedOffset = -1;
    UInt32 cachedLength = 0;
    SInt32 cachedKeyPosition = 0;

protected:
    virtual ~MyCollection() = default;

private:
    void SetMode(UInt32 size, Boolean fixed, Boolean withKey);
    // Bytes of a whole record whose data is `length` long.
    Size RecordBytes(UInt32 length) const;
    // The byte offset where the record holding data at `dataOffset` begins.
    SInt32 RecordStart(SInt32 dataOffset) const;
    Boolean BlockIsSound(Handle block, UInt32 flags, SInt32 records, UInt32 size) const;
    Boolean ReorderByCopy(const SInt32* order);
    void ReorderByMoves(const SInt32* order);
    void Widen(SInt32 position, Boolean byKey, UInt32 key, Boolean isSigned);
};
