// FileInfoCollection: the ordered store of the entries one listing produced,
// each kept as its packed form (a variable-length record without key) in the
// order added. Reading an index that holds no entry, or whose bytes do not
// unpack, gives a cleared record.
#pragma once

#include "core/MyCollection.h"
#include "model/FileInfo.h"

class FileInfoCollection : public MyCollection {
public:
    // Allocates, notes and Inits a collection; nil when no object can be had.
    static FileInfoCollection* New();

    using MyCollection::Init;
    // An empty collection of variable-length records without keys.
    virtual void Init();
    virtual void GetFileInfo(SInt32 index, FileInfo& info);
    // Replaces the entry at the index with the record's packed form.
    virtual void SetFileInfo(SInt32 index, const FileInfo& info);
    // Appends the record's packed form; a failure stays in `error`.
    virtual void AddFileInfo(const FileInfo& info);

protected:
    ~FileInfoCollection() override = default;
};
