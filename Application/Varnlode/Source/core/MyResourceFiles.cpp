/*
 * Reads, writes, counts and removes resources in one open file, in the whole open chain, or in a
 * file opened just for the call. Functions taking a reference number make that file current
 * through CurrentFile, because the Resource Manager's one-file calls look only in the current
 * file. Functions taking a FileSpec open the fork, pass its number to the first kind and close it
 * again. Failures are read from ResError, which reports on the latest Resource Manager call, so
 * the order of calls and checks matters.
 */
#include "core/MyResourceFiles.h"

#include "CarbonCore/MemoryManager.h"
#include "core/MyFileInfo.h"
#include "core/MyNumerics.h"

#include <cstring>

namespace {

// Makes a file current for the life of the object and restores the file that
// was current before.
class CurrentFile {
public:
    explicit CurrentFile(SInt16 refNum) : saved_(CurResFile()) {
        // The two pseudo numbers name no file: with them the current file stays as it is.
        if (refNum != kCurrentResourceFileOnly && refNum != kAllOpenResourceFiles)
            UseResFile(refNum);
    }
    ~CurrentFile() {
        // Closing a file may already have changed the current one, so the test is against the
        // present state and not against the number given at the start.
        if (saved_ != kResFileNotOpened && saved_ != CurResFile())
            UseResFile(saved_);
    }
    CurrentFile(const CurrentFile&) = delete;
    CurrentFile& operator=(const CurrentFile&) = delete;

private:
    SInt16 saved_;
};

void ToStr255(const SafeString& s, Str255 out) {
    size_t n = std::min<size_t>(size_t(s.length), 255);
    out[0] = UInt8(n);
    std::memcpy(out + 1, s.Chars(), n);
}

// The error of a failed open: the Resource Manager's, else fnfErr.
OSStatus OpenFailure() {
    OSErr err = ResError();
    return err != noErr ? OSStatus(err) : OSStatus(fnfErr);
}

} // namespace

SInt16 OpenResourceFile(const FileSpec& spec, SInt8 permission) {
    FSRef ref;
    if (FileSpecToFSRef(spec, ref) != noErr)
        return kResFileNotOpened;
    return FSOpenResFile(&ref, permission);
}

void CreateResourceFile(const FileSpec& spec, OSType creator, OSType type) {
    FSRef folder;
    if (MakeFolderFSRef(spec.volume, spec.parent, folder) != noErr)
        return;
    FSCatalogInfo info{};
    FInfo finder{};
    finder.fdType = type;
    finder.fdCreator = creator;
    // FSCatalogInfo holds the Finder information as raw bytes, so the typed record is copied over
    // them.
    std::memcpy(info.finderInfo, &finder, sizeof finder);
    FSCreateResFile(&folder, spec.name.length, spec.name.unicode, kFSCatInfoFinderInfo, &info, nullptr,
                    nullptr);
}

void EnsureResourceFork(const FileSpec& spec) {
    // Zeroed first, so that type and creator have a defined value even when the Finder information
    // cannot be read.
    FInfo finder{};
    GetFinderInfo(spec, finder);
    CreateResourceFile(spec, finder.fdCreator, finder.fdType);
}

OSStatus ResourceLookupStatus(Handle h) {
    if (h != nullptr)
        return noErr;
    OSErr err = ResError();
    return err != noErr ? OSStatus(err) : OSStatus(kResourceNotFoundErr);
}

OSStatus GetResourceInFile(SInt16 refNum, ResType type, SInt16 id, Handle& h) {
    CurrentFile current(refNum);
    // Get1Resource looks in the current file alone; GetResource starts there and goes on down the
    // chain.
    h = refNum == kAllOpenResourceFiles ? GetResource(type, id) : Get1Resource(type, id);
    // The status is worked out before current is destroyed, so the UseResFile that restores the
    // old file cannot disturb ResError.
    return ResourceLookupStatus(h);
}

OSStatus GetIndResourceInFile(SInt16 refNum, ResType type, SInt16 index, Handle& h) {
    CurrentFile current(refNum);
    h = refNum == kAllOpenResourceFiles ? GetIndResource(type, index) : Get1IndResource(type, index);
    return ResourceLookupStatus(h);
}

OSStatus GetDetachedResource(SInt16 refNum, ResType type, SInt16 idOrIndex, Boolean byIndex, Handle& h) {
    OSStatus err = byIndex ? GetIndResourceInFile(refNum, type, idOrIndex, h)
                           : GetResourceInFile(refNum, type, idOrIndex, h);
    if (err == noErr) {
        // Once detached, the data cannot be read in again from the file, so the handle must not
        // stay purgeable.
        HNoPurge(h);
        DetachResource(h);
    }
    return err;
}

OSStatus GetDetachedResourceByID(SInt16 refNum, ResType type, SInt16 id, Handle& h) {
    return GetDetachedResource(refNum, type, id, false, h);
}

OSStatus GetDetachedResourceByIndex(SInt16 refNum, ResType type, SInt16 index, Handle& h) {
    return GetDetachedResource(refNum, type, index, true, h);
}

OSStatus ReadResourceFromFile(const FileSpec& spec, ResType type, Boolean byIndex, SInt16 idOrIndex,
                              Handle& h) {
    h = nullptr;
    // Has to come before the open, which makes the new file current: set up later, it would save
    // that file instead of the caller's.
    CurrentFile current(kCurrentResourceFileOnly);
    // Keeps the open from loading resources marked for preloading. The setting is global, so it
    // goes back on even after a failed open; left off, the lookup below would give handles without
    // data.
    SetResLoad(false);
    SInt16 refNum = OpenResourceFile(spec, fsRdPerm);
    SetResLoad(true);
    if (refNum == kResFileNotOpened)
        return OpenFailure();
    OSStatus err = GetDetachedResource(refNum, type, idOrIndex, byIndex, h);
    // A detached handle no longer belongs to the file, so closing does not dispose it.
    CloseResFile(refNum);
    return err;
}

OSStatus ReadResourceFromFileByID(const FileSpec& spec, ResType type, SInt16 id, Handle& h) {
    return ReadResourceFromFile(spec, type, false, id, h);
}

OSStatus ReadResourceFromFileByIndex(const FileSpec& spec, ResType type, SInt16 index, Handle& h) {
    return ReadResourceFromFile(spec, type, true, index, h);
}

OSStatus CountResourcesInFile(SInt16 refNum, ResType type, SInt16& count) {
    CurrentFile current(refNum);
    count = refNum == kAllOpenResourceFiles ? CountResources(type) : Count1Resources(type);
    OSStatus err = ResError();
    if (err != noErr)
        count = 0;
    return err;
}

OSStatus GetPictureResource(SInt16 id, Handle& picture) {
    picture = GetResource('PICT', id);
    if (picture != nullptr)
        return noErr;
    // Only a lack of memory is told apart; every other failure, a silent one included, becomes
    // resNotFound.
    OSErr err = ResError();
    return err == memFullErr ? OSStatus(memFullErr) : OSStatus(resNotFound);
}

OSStatus AddOrReplaceResource(SInt16 refNum, ResType type, SInt16 id, const SafeString& name, Handle h) {
    CurrentFile current(refNum);
    // AddResource does not look for an entry of the same type and ID, so the old one is removed
    // first. Get1Resource keeps a resource with that ID in another open file out of this.
    Handle old = Get1Resource(type, id);
    if (old != nullptr) {
        RemoveResource(old);
        // RemoveResource only takes the entry out of the map; the memory is still there to be
        // freed.
        DisposeHandle(old);
    }
    Str255 resourceName;
    ToStr255(name, resourceName);
    AddResource(h, type, id, resourceName);
    OSStatus err = ResError();
    if (err == noErr) {
        ChangedResource(h);
        KeepFirstError(err, ResError());
        // The data is written while the handle still belongs to the file. This also clears the
        // changed mark, with which DetachResource would refuse to give the handle back to the
        // caller.
        WriteResource(h);
        KeepFirstError(err, ResError());
        DetachResource(h);
    }
    return err;
}

OSStatus RemoveResourceFromFile(SInt16 refNum, ResType type, SInt16 id) {
    CurrentFile current(refNum);
    Handle h = Get1Resource(type, id);
    if (h == nullptr)
        return ResError() != noErr ? OSStatus(ResError()) : OSStatus(resNotFound);
    RemoveResource(h);
    OSStatus err = ResError();
    if (err == noErr) {
        DisposeHandle(h);
        // Writes the changed map to disk. CurResFile stands in for refNum, which may be a pseudo
        // number.
        UpdateResFile(CurResFile());
        err = ResError();
    }
    return err;
}

OSStatus WriteResourceToFile(const FileSpec& spec, ResType type, SInt16 id, const SafeString& name,
                             Handle h) {
    CurrentFile current(kCurrentResourceFileOnly);
    SetResLoad(false);
    SInt16 refNum = OpenResourceFile(spec, fsRdWrPerm);
    SetResLoad(true);
    if (refNum == kResFileNotOpened)
        return OpenFailure();
    OSStatus err = AddOrReplaceResource(refNum, type, id, name, h);
    CloseResFile(refNum);
    // Closing writes the resource map, so a failure here can mean that the new resource was not
    // kept.
    KeepFirstError(err, ResError());
    return err;
}

void ReleaseResourceVar(Handle& h) {
    if (h != nullptr)
        ReleaseResource(h);
    h = nullptr;
}
