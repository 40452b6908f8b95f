/*
 * Stores listing entries as packed records in the base collection and turns them back into full
 * records on reading. Writing packs into a buffer on the stack and hands over just the bytes used;
 * reading does the reverse.
 */
#include "model/FileInfoCollection.h"

#include "core/MyMemory.h"

#include <new>

FileInfoCollection* FileInfoCollection::New() {
    FileInfoCollection* collection = new (std::nothrow) FileInfoCollection;
    if (collection == nullptr)
        return nullptr;
    NoteObjectCreated(collection);
    collection->Init();
    return collection;
}

void FileInfoCollection::Init() {
    MyCollection::Init(UInt32(-1), false, false);
}

void FileInfoCollection::GetFileInfo(SInt32 index, FileInfo& info) {
    UInt32 length = 0;
    // The length must be checked before the copy, because `packed` holds no more than the largest
    // packed form.
    if (!LengthByIndex(index, length) || length > kMaxPackedFileInfoSize) {
        InitFileInfo(info);
        return;
    }
    PackedFileInfo packed;
    CopyOutByIndex(index, length, packed.bytes);
    // The result can be ignored: a failed unpack has already cleared `info`.
    UnpackFileInfo(packed.bytes, length, info);
}

void FileInfoCollection::SetFileInfo(SInt32 index, const FileInfo& info) {
    PackedFileInfo packed;
    UInt32 length = PackFileInfo(info, packed);
    SetByIndex(index, packed.bytes, length);
}

void FileInfoCollection::AddFileInfo(const FileInfo& info) {
    PackedFileInfo packed;
    UInt32 length = PackFileInfo(info, packed);
    AddRecord(0, packed.bytes, length);
}
