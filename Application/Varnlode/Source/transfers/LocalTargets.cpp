#include "transfers/LocalTargets.h"

#include "core/MyDescriptors.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyStringUtils.h"
#include "core/StringTables.h"
#include "model/URLTextServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "transfers/RecursiveWorkLists.h"
#include "transfers/TransferActionObject.h"

#include <cstring>
#include <string>

namespace {

// Decoded, with the characters that cannot stand in a local name made "-".
String255 DecodedLocalName(const SafeString& component) {
    String2502 decoded;
    decoded.Assign(component.Chars(), std::min<size_t>(size_t(component.length), 255));
    DecodePercentEscapes(decoded, CharSet(std::string_view("\0", 1)));
    for (SInt32 i = 0; i < decoded.length; ++i) {
        auto& c = decoded.Chars()[i];
        if (c == ':' || c == '/' || c == '\0')
            c = '-';
    }
    return String255(decoded);
}

std::string FolderPath(SInt16 volume, UInt32 dirID) {
    FileSpec folder;
    char path[1024];
    if (MakeFolderFileSpec(volume, dirID, folder) != noErr || FileRefToPath(folder, path) != noErr)
        return {};
    return path;
}

} // namespace

Boolean LocalNameFromRemote(const SafeString& component, HFSUniStr255& name) {
    const String255 decoded = DecodedLocalName(component);
    if (decoded.Empty() || decoded == "." || decoded == "..")
        return false;
    StringToHFSUniStr(decoded, name);
    return name.length > 0;
}

OSStatus PrepareDownloadFolder(FileSpec& folder, UInt32& dirID, Boolean& made) {
    made = false;
    Boolean isFolder = false;
    OSStatus err = IsFolder(folder, isFolder);
    if (err == noErr && isFolder) {
        Boolean empty = false;
        if (IsFolderEmpty(folder, empty) == noErr && empty)
            return GetFolderDirID(folder, dirID);
    } else if (err == noErr) {
        LocalItemInfo info;
        if (GetLocalItemInfo(folder, info) == noErr && info.dataSize == 0 && info.resourceSize == 0 &&
            DeleteItem(folder) == noErr) {
            err = CreateFolder(folder, dirID);
            made = err == noErr;
            return err;
        }
    }
    err = CreateUniqueFolder(folder, dirID);
    made = err == noErr;
    return err;
}

Boolean FolderLiesWithin(SInt16 volume, UInt32 dirID, UInt32 topDirID) {
    if (dirID == topDirID)
        return true;
    const std::string top = FolderPath(volume, topDirID), inner = FolderPath(volume, dirID);
    return !top.empty() && inner.size() > top.size() + 1 && inner.compare(0, top.size(), top) == 0 &&
           inner[top.size()] == '/';
}

OSStatus TransferActionObject::MapLocalItem(SInt16 volume, const SafeString& basePath, const SafeString& path,
                                            DirectoryIDListObject* folderMap) {
    if (!BeginsWith(path, basePath, true))
        return kOutsideBasePathErr;
    String2502 relative;
    relative.Assign(path.Chars() + basePath.length, size_t(path.length - basePath.length));
    RemovePrefix(relative, String255("/"), true);
    localFile.volume = volume;
    String2502 folder, name;
    if (!TrySplitAtLastChar(relative, '/', folder, name)) {
        folder.length = 0;
        name = relative;
    }
    if (!LocalNameFromRemote(name, localFile.name))
        return kUnsafeLocalNameErr;
    // The nearest known folder above, and the components still to make.
    UInt32 dirID = 0;
    String2502 pending;
    while (!folderMap->GetID(folder, dirID)) {
        String2502 shorter, component;
        if (!TrySplitAtLastChar(folder, '/', shorter, component)) {
            shorter.length = 0;
            component = folder;
        }
        String2502 joined(component);
        joined.Append("/");
        joined.Append(pending);
        pending = joined;
        folder = shorter;
    }
    UInt32 topDirID = 0;
    folderMap->GetID(String255(""), topDirID);
    OSStatus status = noErr;
    while (!pending.Empty() && status == noErr) {
        String2502 component, rest;
        SplitAtFirstChar(pending, '/', component, rest);
        pending = rest;
        if (!folder.Empty())
            folder.Append("/");
        folder.Append(component);
        FileSpec made;
        made.volume = volume;
        made.parent = dirID;
        if (!LocalNameFromRemote(component, made.name)) {
            status = kUnsafeLocalNameErr;
            break;
        }
        UInt32 madeID = 0;
        status = CreateUniqueFolder(made, madeID);
        if (status == noErr) {
            dirID = madeID;
            folderMap->SetID(folder, dirID);
        }
    }
    if (status == noErr && !FolderLiesWithin(volume, dirID, topDirID))
        status = kUnsafeLocalNameErr;
    localFile.parent = dirID;
    return status;
}

OSStatus MoveTemporaryDownload(FileSpec& file, const SafeString& url) {
    SInt16 tempVolume = 0;
    UInt32 tempID = 0;
    if (OSStatus err = FindTemporaryFolderOnVolume(file.volume, tempVolume, tempID))
        return err;
    if (file.volume != tempVolume || file.parent != tempID)
        return noErr;
    HFSUniStr255 name = file.name;
    if (HFSUniStrBeginsWith(file.name, GetTable128String(3)))
        StringToHFSUniStr(GetURLDisplayName(url), name);
    FileSpec downloads;
    if (OSStatus err = GetDownloadsFolder(downloads))
        return err;
    UInt32 downloadsID = 0;
    if (OSStatus err = GetFolderDirID(downloads, downloadsID))
        return err;
    FileSpec target;
    OSStatus err = MakeFileSpecWithUniName(downloads.volume, downloadsID, name, target);
    if (err != noErr && err != fnfErr)
        return err;
    if ((err = CreateUniqueFile(target, 'trsh', 'trsh')) != noErr)
        return err;
    DeleteItem(target);
    if ((err = MoveAndRename(file, target)) != noErr)
        return err;
    file = target;
    return noErr;
}
