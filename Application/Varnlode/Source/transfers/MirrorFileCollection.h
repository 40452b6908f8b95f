// MirrorFileCollection: one folder's entries, local or remote, sorted by
// name (byte order) with a cursor, as the mirror walks the two sides of a
// folder together. Entries a mirror must leave alone stay listed but are
// marked excluded (never copied, never deleted): invisible items, names
// ending in ".bak" (the mirror's backups), the mirror cache folder under
// either of its names, names matching the ignore list, local items carrying
// the ignore attribute, aliases and symbolic links, and names the local file
// system cannot hold as they are.
//
// MirrorFileCollectionPreParse indexes one recursive listing by folder, so
// that each remote folder's collection is filled from it without listing
// the folder again.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/MyRegex.h"
#include "macbinary/SafeString.h"
#include "model/FileInfo.h"

#include <string>
#include <unordered_map>
#include <vector>

class FileInfoCollection;

struct MirrorFileEntry {
    Boolean isFolder = false;
    Boolean excluded = false;
    double modified = 0;     // content modification date; 0 for folders and excluded entries
    UInt64 dataSize = 0;     // for remote entries the listed size
    UInt64 resourceSize = 0; // always 0 for remote entries
    // A local file whose ignore attribute was not looked at yet (see
    // ReadLocalFolder): whoever would act on it asks the collection first.
    Boolean attributeUnread = false;
    String255 name;
};

// The extended attributes that keep a local item out of mirrors (any value,
// even empty; a link's own attributes count). Linux keeps them in the
// "user." namespace.
inline constexpr const char* kMirrorIgnoreAttribute = "user.com.tamvoro.varnlode.ignore";
inline constexpr const char* kMirrorIgnoreAttributeOld = "user.com.brackwen.varnlode.ignored";
// The mirror cache folder's name, and the name of its older form.
inline constexpr const char* kMirrorCacheFolderName = ".VarnlodeMirrorCacheData";
inline constexpr const char* kMirrorCacheFolderOldName = "Varnlode Mirror Cache Data";

// 0 when the two are the same bytes; else -1 or 1 by byte order, the shorter
// padded with blanks.
SInt32 CompareMirrorNames(const SafeString& a, const SafeString& b);
// Whether the local item at the path has either ignore attribute, or was
// asked to be ignored in this run where its attribute could not be set.
Boolean HasMirrorIgnoreAttribute(const char* path);
// Marks the item (without following a link) to be left out of mirrors, or
// removes the mark (both attribute names). Where the mark cannot be set (a
// file system without user attributes, a link, a file the user may not
// change) the item is still left alone by mirrors until the program ends, so
// that no mirror copies or deletes what the user asked it to keep out of;
// the failure is answered (bdNamErr for a path of 1024 bytes or more), for
// the caller to tell the user. Where the mark cannot be removed the item
// stays ignored.
OSStatus SetMirrorIgnoreAttribute(const char* path, Boolean ignore);
// Names every mirror leaves alone, on either side: backups and the cache
// folder.
Boolean IsAlwaysExcludedMirrorName(const SafeString& name);

class MirrorFileCollection {
public:
    MirrorFileCollection() = default;
    MirrorFileCollection(const MirrorFileCollection&) = delete;
    MirrorFileCollection& operator=(const MirrorFileCollection&) = delete;
    virtual ~MirrorFileCollection();

    // The ignore list (regular expressions, one a line) and the URL kept for
    // the owner; the collection starts empty and at its end.
    virtual void Init(const SafeString& url, const SafeString& ignoreList);
    virtual void Destroy() { delete this; }
    virtual void Clear();
    // The folder's entries in place of the contents, sorted, the cursor on
    // the first. A folder that keeps changing while it is read fails with
    // -1304 after 10 attempts. With `attributesLater` the ignore attribute
    // of plain files is left unread (a rerun keeps most of them as they are
    // and never needs it); IsIgnoredByAttribute reads it when it matters.
    virtual OSStatus ReadLocalFolder(SInt16 volume, UInt32 dirID, Boolean attributesLater = false);
    // For an entry of the folder read last: reads its ignore attribute when
    // it was left unread, marks the entry excluded when it is set, and says
    // whether the entry is excluded.
    Boolean IsIgnoredByAttribute(MirrorFileEntry& entry) const;
    virtual OSStatus ReadRemoteListing(FileInfoCollection* listing);
    virtual void Next();
    virtual void SortAndNext();
    virtual OSStatus AddEntry(const MirrorFileEntry& entry);
    virtual OSStatus AddRemoteEntry(const FileInfo& entry);
    // Nothing happens for an index outside 1..Count.
    virtual void GetEntry(SInt32 index, MirrorFileEntry& entry);
    virtual SInt32 Count() const { return SInt32(entries_.size()); }
    // Whether an entry has exactly this name (the list must be sorted).
    virtual Boolean Contains(const SafeString& name) const;

    MirrorFileEntry current;
    Boolean atEnd = true;
    SInt32 cursor = 1;
    String2502 url;

private:
    struct Packed {
        double modified;
        UInt64 dataSize;
        UInt64 resourceSize;
        UInt32 nameOffset;
        UInt8 nameLength;
        UInt8 isFolder;
        UInt8 excluded;
        UInt8 attributeUnread;
    };
    Boolean Ignored(const SafeString& name) const;
    std::string_view NameOf(const Packed& p) const { return {names_.data() + p.nameOffset, p.nameLength}; }

    CompiledRegex ignore_ = nullptr;
    std::string folderPath_; // of the local folder read last
    std::vector<Packed> entries_;
    std::string names_;
};

class MirrorFileCollectionPreParse {
public:
    // Indexes the listing (which stays the caller's) by parent folder.
    OSStatus Init(FileInfoCollection* listing);
    void Done() { delete this; }
    // The collection holds the folder's entries of the listing, sorted.
    OSStatus FillFolderCollection(MirrorFileCollection& collection, FileInfoCollection* listing,
                                  const SafeString& folderPath);
    UInt32 FolderCount() const { return UInt32(folders_.size()); }

private:
    struct Chain {
        SInt32 first;
        SInt32 last;
    };
    static std::string FolderKey(const SafeString& path);
    std::unordered_map<std::string, Chain> folders_;
    std::vector<SInt32> next_;
};
