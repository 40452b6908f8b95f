#include "core/SupportFolders.h"

#include "CarbonCore/Folders.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyStringUtils.h"
#include "core/MyTextHelpers.h"
#include "core/StringTables.h"

namespace {

// Table paths may name other table codes; a loop among them in the bundle
// data must end in an error, not in endless recursion.
constexpr int kMaxTableDepth = 8;
thread_local int gTableDepth = 0;

// More folders than a table path can name: the making has gone wrong.
constexpr int kMaxMadeFolders = 64;

class TableDepth {
public:
    TableDepth() { ++gTableDepth; }
    ~TableDepth() { --gTableDepth; }
    TableDepth(const TableDepth&) = delete;
    TableDepth& operator=(const TableDepth&) = delete;
    bool TooDeep() const { return gTableDepth > kMaxTableDepth; }
};

OSStatus MissingAsNoFolder(OSStatus err) {
    return err == fnfErr ? OSStatus(dirNFErr) : err;
}

// A name taken from a path text stays inside its folder: "/" becomes "-"
// (as ":" does in every name), and "." and ".." are refused.
OSStatus MakeNameSafe(SafeString& name) {
    for (SInt32 i = 0; i < name.length; ++i)
        if (name.Chars()[i] == '/')
            name.Chars()[i] = '-';
    if (name == "." || name == "..")
        return bdNamErr;
    return noErr;
}

} // namespace

Boolean GetFolderPathFromTable(OSType code, SafeString& path) {
    String255 text;
    GetKeyedTableString(kFolderPathsTable, FourCharCodeToString(code), text);
    path.Assign(text);
    return path.length > 0;
}

OSStatus MyFindFolder(SInt16 domain, OSType code, Boolean create, SInt16& volume, UInt32& dirID) {
    SInt16 foundVolume = 0;
    UInt32 foundDir = 0;
    OSStatus err;
    if (code == kTemporaryFolderType) {
        err = FindTemporaryFolder(foundVolume, foundDir);
    } else {
        SInt32 dir = 0;
        err = FindFolder(domain, code, create, &foundVolume, &dir);
        foundDir = UInt32(dir);
    }
    if (err != noErr) {
        String255 path;
        TableDepth depth;
        if (!depth.TooDeep() && GetFolderPathFromTable(code, path)) {
            FileSpec spec;
            err = FindFolderPathSpec(domain, path, create, spec);
            // The FileSpec names the first missing folder on the way, which
            // need not be the last: make them one by one until the folder
            // the path leads to exists.
            for (int made = 0; err == fnfErr && create && made < kMaxMadeFolders; ++made) {
                err = CreateFolder(spec, foundDir);
                if (err == noErr) {
                    // The program's folders hold the user's settings and
                    // data: the user's alone, as the preferences are.
                    FSRef made;
                    FSCatalogInfo info{};
                    info.permissions.mode = 0700;
                    if (FileSpecToFSRef(spec, made) == noErr)
                        FSSetCatalogInfo(&made, kFSCatInfoPermissions, &info);
                    err = FindFolderPathSpec(domain, path, create, spec);
                }
            }
            if (err == fnfErr)
                err = dirNFErr;
            if (err == noErr) {
                ResolveAliasFile(spec);
                err = GetFolderDirID(spec, foundDir);
            }
            foundVolume = spec.volume;
        }
    }
    if (err != noErr) {
        // No fallback location: working in some other folder (the root, say)
        // would put the program's files where they do not belong.
        volume = 0;
        dirID = 0;
        return err;
    }
    volume = foundVolume;
    dirID = foundDir;
    return noErr;
}

OSStatus FindFolderFileSpec(SInt16 domain, OSType code, Boolean create, FileSpec& spec) {
    SInt16 volume = 0;
    UInt32 dirID = 0;
    OSStatus err = MyFindFolder(domain, code, create, volume, dirID);
    if (err == noErr) {
        err = MakeFolderFileSpec(volume, dirID, spec);
    } else {
        String255 path;
        TableDepth depth;
        if (!depth.TooDeep() && GetFolderPathFromTable(code, path))
            err = FindFolderPathSpec(domain, path, create, spec);
    }
    return MissingAsNoFolder(err);
}

OSStatus FindFolderPathSpec(SInt16 domain, const SafeString& path, Boolean create, FileSpec& spec) {
    String2502 names(path);
    OSType code = 0;
    SplitFolderCode(names, code);
    return FindFolderSubpathSpec(domain, code, names, create, spec);
}

OSStatus FindFolderSubpathSpec(SInt16 domain, OSType code, const SafeString& names, Boolean create,
                               FileSpec& spec) {
    SInt16 volume = 0;
    UInt32 dirID = 0;
    OSStatus err = MyFindFolder(domain, code, create, volume, dirID);
    if (err != noErr)
        return MissingAsNoFolder(err);

    String255 name;
    String2502 rest;
    SplitAtFirstChar(names, ':', name, rest);
    err = MakeNameSafe(name);
    if (err == noErr)
        err = MakeFileSpec(volume, dirID, name, spec);
    for (;;) {
        String2502 remaining(rest);
        SplitAtFirstChar(remaining, ':', name, rest);
        if (err != noErr || name.length == 0)
            break;
        err = GetFolderDirID(spec, dirID);
        if (err == noErr)
            err = MakeNameSafe(name);
        if (err == noErr)
            err = MakeFileSpec(volume, dirID, name, spec);
    }
    return err;
}
