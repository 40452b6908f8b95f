// The work-lists of recursive downloads, removals and uploads: each is filled
// while a tree is walked and then read back once, in a fixed order, keeping
// paths compactly so that a tree of 100,000 items costs a few megabytes.
//
// - DirectoryListObject: files to fetch with their sizes, read back in the
//   order added; each path is stored as the characters it does not share
//   with the previous path (front coding).
// - DirectoryRemoveListObject: paths to remove, read back last added first,
//   so that a folder added before its contents comes out after them; each
//   path is stored against the first path added.
// - DirectorySpecListObject: local files to send (parent folder id, name,
//   size) packed one after another in one block, read back in the order
//   added.
// - DirectoryIDListObject, DirectoryPathListObject: which local folder id
//   stands for which remote folder path and back, as association tables.
//
// The "Next" operations answer -39 once nothing is left, and keep answering
// it: a list is read in one pass, after all its entries were added.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "core/AssocStringsObject.h"
#include "core/HandleArray.h"
#include "macbinary/SafeString.h"

class FileInfoCollection;
class StringCacheObject;

enum : OSStatus { kWorkListEndErr = -39 };

class DirectoryIDListObject : public AssocStringsObject {
public:
    static DirectoryIDListObject* New();
    // The key is the path without one leading "/".
    virtual void SetID(const SafeString& path, UInt32 dirID);
    // False, with 0x7FFFDEAD, when the path was never set.
    virtual Boolean GetID(const SafeString& path, UInt32& dirID);

protected:
    ~DirectoryIDListObject() override = default;
};

class DirectoryPathListObject : public AssocStringsObject {
public:
    static DirectoryPathListObject* New();
    // The empty path is kept as ".".
    virtual void SetPath(UInt32 dirID, const SafeString& path);
    virtual Boolean GetPath(UInt32 dirID, SafeString& path);

protected:
    ~DirectoryPathListObject() override = default;
};

struct DirectoryListEntry {
    SInt64 size;
    UInt32 common;
    SafeString* rest;
};

class DirectoryListObject {
public:
    DirectoryListObject() = default;
    DirectoryListObject(const DirectoryListObject&) = delete;
    DirectoryListObject& operator=(const DirectoryListObject&) = delete;
    ~DirectoryListObject() { Destroy(); }

    OSStatus Init();
    void Destroy();
    // Every file entry of the listing (kind download), its unknown or
    // negative size counted and stored as 0; the first failure is kept and
    // the loop goes on.
    OSStatus AddFiles(FileInfoCollection* listing, SInt64& total);
    // One path with its size (what AddFiles does for each file).
    OSStatus AddPath(const SafeString& path, SInt64 size);
    OSStatus Next(SafeString& path, SInt64& size);
    UInt32 Count() const;

    HandleArray entries = nullptr;
    StringCacheObject* strings = nullptr;
    SInt32 readPosition = 0;
    String2502 currentPath;
};

struct RemoveListEntry {
    UInt32 common;
    SafeString* rest;
};

class DirectoryRemoveListObject {
public:
    DirectoryRemoveListObject() = default;
    DirectoryRemoveListObject(const DirectoryRemoveListObject&) = delete;
    DirectoryRemoveListObject& operator=(const DirectoryRemoveListObject&) = delete;
    ~DirectoryRemoveListObject() { Destroy(); }

    OSStatus Init();
    void Destroy();
    void Clear();
    // Every file and folder of the listing; the first failure ends it.
    OSStatus AddItems(FileInfoCollection* listing, SInt32& count);
    OSStatus AddPath(const SafeString& path);
    OSStatus Next(SafeString& path);
    UInt32 Count() const;

    HandleArray entries = nullptr;
    StringCacheObject* strings = nullptr;
    SInt32 readPosition = -1;
    String2502 basePath;
};

class DirectorySpecListObject {
public:
    DirectorySpecListObject() = default;
    DirectorySpecListObject(const DirectorySpecListObject&) = delete;
    DirectorySpecListObject& operator=(const DirectorySpecListObject&) = delete;
    ~DirectorySpecListObject() { Destroy(); }

    OSStatus Init();
    void Destroy();
    OSStatus Add(UInt32 parentDirID, const HFSUniStr255& name, SInt64 size);
    OSStatus Next(UInt32& parentDirID, HFSUniStr255& name, SInt64& size);

    Handle records = nullptr;
    UInt32 readOffset = 0;
};

// The bytes a front-coded list holds: its entry block and its string blocks.
Size WorkListBytes(HandleArray entries, StringCacheObject* strings);

// How many leading bytes two texts share.
UInt32 CommonPrefixLength(const SafeString& a, const SafeString& b);
