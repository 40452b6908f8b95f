#include "protocols/listing/MyIcons.h"

#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/CGContext.h"
#include "LaunchServices/LaunchServices.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"
#include "core/MyTextHelpers.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "toolkit/MyBundleResources.h"
#include "toolkit/MyGeometry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr Size kHeaderSize = sizeof(KeyPairCacheHeader);

KeyPairCacheHeader& Header(KeyPairCache c) {
    return *reinterpret_cast<KeyPairCacheHeader*>(*c);
}

KeyPairCacheEntry* Entries(KeyPairCache c) {
    return reinterpret_cast<KeyPairCacheEntry*>(*c + kHeaderSize);
}

// The block size for n entries, or -1 when a block cannot hold them.
Size StorageFor(UInt64 n) {
    UInt64 bytes = UInt64(kHeaderSize) + n * UInt64(sizeof(KeyPairCacheEntry));
    return bytes > UInt64(kMaxBlockSize) ? -1 : Size(bytes);
}

bool Before(const KeyPairCacheEntry& e, SInt32 key1, UInt32 key2) {
    return e.key1 < key1 || (e.key1 == key1 && e.key2 < key2);
}

// The index of the first entry not before the pair (count when there is none).
UInt32 LowerBound(KeyPairCache c, SInt32 key1, UInt32 key2) {
    const KeyPairCacheEntry* entries = Entries(c);
    UInt32 lo = 0, hi = Header(c).count;
    while (lo < hi) {
        UInt32 mid = lo + (hi - lo) / 2;
        if (Before(entries[mid], key1, key2))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Room for one more entry: grows by the grow step, never past the maximum.
bool MakeRoom(KeyPairCache c) {
    KeyPairCacheHeader& h = Header(c);
    if (h.count < h.capacity)
        return true;
    if (h.count >= h.maximum)
        return false;
    UInt32 room = h.maximum - h.capacity;
    UInt32 grown = h.capacity + (h.growStep < room ? h.growStep : room);
    Size bytes = StorageFor(grown);
    if (bytes < 0 || MySetHandleSize(c, bytes) != noErr)
        return false;
    Header(c).capacity = grown;
    return true;
}

} // namespace

OSStatus NewKeyPairCache(KeyPairCache& cache, UInt32 initialCapacity, UInt32 maximum, KeyPairFetchProc fetch,
                         KeyPairReleaseProc release) {
    cache = nullptr;
    UInt32 capacity = (initialCapacity == 0 || initialCapacity > maximum) ? maximum : initialCapacity;
    Size bytes = StorageFor(capacity);
    if (bytes < 0)
        return memFullErr;
    OSStatus err = MyNewHandle(bytes, cache);
    if (err == noErr)
        Header(cache) = KeyPairCacheHeader{0, capacity, maximum, kKeyPairCacheGrowStep, fetch, release};
    return err;
}

void DisposeKeyPairCache(KeyPairCache& cache) {
    if (!cache)
        return;
    KeyPairReleaseProc release = Header(cache).release;
    if (release) {
        // The procedure may allocate and so move the block: read each entry afresh.
        for (UInt32 i = 0; i < Header(cache).count; ++i) {
            KeyPairCacheEntry e = Entries(cache)[i];
            release(e.key1, e.key2, e.value);
        }
    }
    MyDisposeHandle(cache);
}

OSStatus KeyPairCacheLookup(KeyPairCache cache, SInt32 key1, UInt32 key2, KeyPairValue& value,
                            Boolean* kept) {
    value = 0;
    if (kept)
        *kept = false;
    if (!cache)
        return paramErr;
    UInt32 at = LowerBound(cache, key1, key2);
    if (at < Header(cache).count) {
        const KeyPairCacheEntry& e = Entries(cache)[at];
        if (e.key1 == key1 && e.key2 == key2) {
            value = e.value;
            if (kept)
                *kept = true;
            return noErr;
        }
    }
    KeyPairValue fetched = 0;
    OSStatus err = Header(cache).fetch ? Header(cache).fetch(key1, key2, fetched) : paramErr;
    if (err != noErr)
        return err;
    value = fetched;
    if (!MakeRoom(cache))
        return noErr;
    KeyPairCacheEntry* entries = Entries(cache);
    UInt32 count = Header(cache).count;
    std::memmove(entries + at + 1, entries + at, (count - at) * sizeof(KeyPairCacheEntry));
    entries[at] = KeyPairCacheEntry{key1, key2, fetched};
    Header(cache).count = count + 1;
    if (kept)
        *kept = true;
    return noErr;
}

UInt32 KeyPairCacheCount(KeyPairCache cache) {
    return cache ? Header(cache).count : 0;
}

UInt32 KeyPairCacheCapacity(KeyPairCache cache) {
    return cache ? Header(cache).capacity : 0;
}

// --- Icons -------------------------------------------------------------------

namespace {

KeyPairCache gIconCache = nullptr;
IconRef gGenericDocumentIcon = nullptr;
IconRef gGenericApplicationIcon = nullptr;
// A 16 x 16 RGBA context that composites are drawn into once: drawing
// makes a composite's pictures before it is first shown.
Ptr gContextBuffer = nullptr;
CGColorSpaceRef gColorSpace = nullptr;
CGContextRef gContext = nullptr;
CFDictionaryRef gIconPaths = nullptr;

constexpr UInt32 kContextSide = 16;
constexpr UInt32 kContextRowBytes = kContextSide * 4;
constexpr FSCatalogInfoBitmap kIconServicesCatalogInfoMask = 0x0008181E;

// The generic icons every listing needs, drawn from the bundle where the
// user's icon theme has none (hicolor, the theme Qt falls back to without a
// desktop, has no generic document).
struct GenericFallback {
    OSType type;
    const char* resource;
    mutable bool registered;
};
const GenericFallback kGenericFallbacks[] = {
    {kGenericDocumentIcon, "GenericDocument.svg", false},
    {kGenericFolderIcon, "GenericFolder.svg", false},
    {kGenericApplicationIcon, "GenericApplication.svg", false},
};

// The theme's generic icon of the type, else the bundle's, registered in its
// place until the cache shuts down.
OSStatus GenericIcon(OSType type, IconRef& icon) {
    icon = nullptr;
    if (GetIconRef(kOnSystemDisk, kSystemIconsCreator, type, &icon) == noErr)
        return noErr;
    for (const GenericFallback& fallback : kGenericFallbacks) {
        if (fallback.type != type)
            continue;
        OSStatus err =
            RegisterIconFromBundleResource(String255(fallback.resource), kSystemIconsCreator, type, icon);
        fallback.registered = err == noErr;
        return err;
    }
    return noSuchIconErr;
}

OSStatus FetchIcon(SInt32 creator, UInt32 type, KeyPairValue& value) {
    IconRef icon = nullptr;
    if (GetIconRef(kOnSystemDisk, OSType(creator), type, &icon) != noErr) {
        // What the theme lacks shows as a plain document.
        if (gGenericDocumentIcon == nullptr)
            return noSuchIconErr;
        AcquireIconRef(gGenericDocumentIcon);
        icon = gGenericDocumentIcon;
    }
    value = reinterpret_cast<KeyPairValue>(icon);
    return noErr;
}

void ReleaseIcon(SInt32, UInt32, KeyPairValue value) {
    SafeReleaseIconRef(reinterpret_cast<IconRef>(value));
}

IconRef Acquired(IconRef icon) {
    SafeAcquireIconRef(icon);
    return icon;
}

IconRef GenericFolderIcon() {
    return GetCachedIconRef(kSystemIconsCreator, kGenericFolderIcon);
}

IconRef GenericDocumentIcon() {
    return GetCachedIconRef(kSystemIconsCreator, kGenericDocumentIcon);
}

// The main bundle's localized text of the key.
void LocalizedText(CFStringRef key, SafeString& text) {
    CFStringRef localized = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, nullptr, nullptr);
    CFStringToPascalString(localized ? localized : key, text);
    SafeCFRelease(localized);
}

// Whether the extension names a folder type (a bundle such as a plug-in).
bool IsFolderType(CFStringRef mime) {
    return mime != nullptr && UTTypeConformsTo(mime, CFSTR("public.folder"));
}

} // namespace

void SafeAcquireIconRef(IconRef icon) {
    if (icon != nullptr)
        AcquireIconRef(icon);
}

void SafeReleaseIconRef(IconRef icon) {
    if (icon != nullptr)
        ReleaseIconRef(icon);
}

IconRef GetCachedIconRef(OSType creator, OSType type) {
    KeyPairValue value = 0;
    Boolean kept = false;
    OSStatus err = gIconCache ? KeyPairCacheLookup(gIconCache, SInt32(creator), type, value, &kept)
                              : FetchIcon(SInt32(creator), type, value);
    if (err != noErr)
        return nullptr;
    IconRef icon = reinterpret_cast<IconRef>(value);
    // The cache keeps its own reference; an icon it could not keep is
    // already the caller's.
    if (kept)
        SafeAcquireIconRef(icon);
    return icon;
}

OSType ApplicationIconCreator() {
    UInt32 type = 0, creator = 0;
    CFBundleGetPackageInfo(CFBundleGetMainBundle(), &type, &creator);
    return creator;
}

IconRef GetAppIconRef(OSType type) {
    return GetCachedIconRef(ApplicationIconCreator(), type);
}

IconRef GetGenericDocumentIconRef() {
    return Acquired(gGenericDocumentIcon);
}

IconRef GetGenericApplicationIconRef() {
    return Acquired(gGenericApplicationIcon);
}

IconRef GetFileSpecIconRef(const FileSpec& spec) {
    FSSpec fsSpec;
    IconRef icon = nullptr;
    if (FileSpecToFSSpec(spec, fsSpec) == noErr && GetIconRefFromFile(&fsSpec, &icon, nullptr) == noErr)
        return icon;
    return GenericDocumentIcon();
}

IconRef GetIconRefForExtension(const SafeString& extension) {
    CFStringRef ext = nullptr;
    MyCFStringCreateWithPascalString(extension, ext);
    IconRef icon = nullptr;
    OSErr err = GetIconRefFromTypeInfo(0, 0, ext, nullptr, kIconServicesNormalUsageFlag, &icon);
    SafeCFRelease(ext);
    return err == noErr ? icon : GenericDocumentIcon();
}

IconRef MyCompositeIconRef(IconRef background, IconRef foreground) {
    IconRef composite = nullptr;
    if (CompositeIconRef(background, foreground, &composite) != noErr)
        return GenericDocumentIcon();
    if (gContext != nullptr) {
        CGRect all{{0, 0}, {CGFloat(kContextSide), CGFloat(kContextSide)}};
        PlotIconRefInContext(gContext, &all, kAlignNone, kTransformNone, nullptr, kPlotIconRefNormalFlags,
                             composite);
    }
    return composite;
}

String255 GetKindTableString(SInt32 index) {
    return GetTableString(kKindTextTable, index);
}

namespace {

// The MIME type of an extension (retained), or false when the database has
// none. The answers are kept by the extension's bytes, the database being
// read once: a view of thousands of items asks for the same few extensions,
// and needs no string made for each to find them.
bool CopyMIMEOfExtension(const SafeString& extension, CFStringRef& mime) {
    static std::mutex lock;
    // Never destroyed: the strings it keeps live as long as the process, and
    // a map torn down at exit would leave them unreferenced.
    static auto& known = *new std::map<std::string, CFStringRef, std::less<>>; // nil: none
    mime = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        if (auto found = known.find(extension.View()); found != known.end()) {
            mime = found->second != nullptr ? CFStringRef(CFRetain(found->second)) : nullptr;
            return mime != nullptr;
        }
    }
    CFStringRef ext = nullptr;
    MyCFStringCreateWithPascalString(extension, ext);
    if (ext == nullptr || CFStringGetLength(ext) == 0 ||
        LSCopyMIMEInfoForExtension(ext, &mime, nullptr, nullptr, nullptr) != noErr)
        mime = nullptr;
    SafeCFRelease(ext);
    std::lock_guard<std::mutex> hold(lock);
    // Bounded: the names come from servers.
    if (known.size() >= 1024) {
        for (auto& [text, type] : known)
            SafeCFRelease(type);
        known.clear();
    }
    if (known.emplace(extension.View(), mime).second && mime != nullptr)
        CFRetain(mime);
    return mime != nullptr;
}

// GetIconAndKindForName; without `kind` the kind is not looked up (a view
// that shows only icons asks for thousands at once).
void IconAndKindForName(const SafeString& name, IconRef* icon, Boolean isFolder, SafeString* kind) {
    if (icon != nullptr)
        *icon = nullptr;
    if (kind != nullptr)
        kind->Assign("");
    String255 extension;
    FileNameExtension(name, extension);
    CFStringRef mime = nullptr, text = nullptr;
    bool known = !extension.Empty() && CopyMIMEOfExtension(extension, mime);
    // A folder called "photos.png" is a folder, not a picture.
    if (known && isFolder && !IsFolderType(mime))
        known = false;
    if (known) {
        if (icon != nullptr)
            GetIconRefFromTypeInfo(0, 0, nullptr, mime, kIconServicesNormalUsageFlag, icon);
        CFStringRef ext = nullptr;
        if (kind != nullptr)
            MyCFStringCreateWithPascalString(extension, ext);
        if (ext != nullptr && LSCopyKindStringForTypeInfo(kLSUnknownType, kLSUnknownCreator, ext, &text) == noErr)
            CFStringToPascalString(text, *kind);
        SafeCFRelease(ext);
    }
    if (icon != nullptr && *icon == nullptr)
        *icon = isFolder ? GenericFolderIcon() : GenericDocumentIcon();
    if (kind != nullptr && kind->Empty())
        LocalizedText(isFolder ? CFSTR("Folder") : CFSTR("Document"), *kind);
    SafeCFRelease(mime);
    SafeCFRelease(text);
}

// A remote folder, or a link the protocol lists.
bool ShowsAsRemoteFolder(ProtocolKind protocol, const SafeString& path, SInt32 itemType) {
    return itemType == kListingItemFolder || (itemType == kListingItemLink && ShouldListPath(protocol, path));
}

// GetListingItemIconAndKind; without `kind` the kind is not looked up, and
// without `icon` no icon is made.
void ListingItemIconAndKind(ProtocolKind protocol, IconRef* icon, SafeString* kind, const SafeString& path,
                            SInt32 itemType) {
    if (icon != nullptr)
        *icon = nullptr;
    if (kind != nullptr)
        kind->Assign("");
    if (protocol == kProtocolFile) {
        FSRef ref;
        Boolean isFolder = false;
        FSCatalogInfo info;
        if (EncodedPathToFSRef(path, ref, isFolder) != noErr ||
            FSGetCatalogInfo(&ref, kIconServicesCatalogInfoMask, &info, nullptr, nullptr, nullptr) != noErr) {
            if (icon != nullptr)
                *icon = GenericDocumentIcon();
            if (kind != nullptr)
                kind->Assign(GetKindTableString(kKindUnreadableLocalItem));
            return;
        }
        // The kind comes from the MIME database whatever the icons do: an
        // icon the theme lacks is the generic one, never an unreadable item.
        isFolder = (info.nodeFlags & kFSNodeIsDirectoryMask) != 0;
        if (icon != nullptr && GetIconRefFromFileInfo(&ref, 0, nullptr, kIconServicesCatalogInfoMask, &info,
                                                      kIconServicesNormalUsageFlag, icon, nullptr) != noErr)
            *icon = isFolder ? GenericFolderIcon() : GenericDocumentIcon();
        if (kind != nullptr)
            IconAndKindForName(GetURLFileName(path), nullptr, isFolder, kind);
        return;
    }
    if (ShowsAsRemoteFolder(protocol, path, itemType)) {
        if (icon != nullptr)
            *icon = GenericFolderIcon();
        if (kind != nullptr)
            kind->Assign(GetKindTableString(IsHTTPProtocol(protocol) ? kKindWebFolder : kKindRemoteFolder));
        return;
    }
    IconAndKindForName(GetURLFileName(path), icon, false, kind);
}

} // namespace

void GetIconAndKindForName(const SafeString& name, IconRef* icon, Boolean isFolder, SafeString& kind) {
    IconAndKindForName(name, icon, isFolder, &kind);
}

void GetListingItemIconAndKind(ProtocolKind protocol, IconRef& icon, SafeString& kind, const SafeString& path,
                               SInt32 itemType) {
    ListingItemIconAndKind(protocol, &icon, &kind, path, itemType);
}

IconRef GetListingItemIcon(ProtocolKind protocol, const SafeString& path, SInt32 itemType) {
    IconRef icon = nullptr;
    ListingItemIconAndKind(protocol, &icon, nullptr, path, itemType);
    return icon;
}

String255 GetListingItemKind(ProtocolKind protocol, const SafeString& path, SInt32 itemType) {
    String255 kind;
    ListingItemIconAndKind(protocol, nullptr, &kind, path, itemType);
    return kind;
}

String255 ListingKindCache::Kind(ProtocolKind protocol, const SafeString& path, SInt32 itemType) {
    if (protocol == kProtocolFile)
        return GetListingItemKind(protocol, path, itemType);
    // What decides a remote item's kind, and nothing else of its path.
    std::string key = std::to_string(int(protocol));
    if (ShowsAsRemoteFolder(protocol, path, itemType)) {
        key += '/';
    } else {
        String255 extension;
        FileNameExtension(GetURLFileName(path), extension);
        key += '.';
        key += extension.View();
    }
    if (auto found = kinds.find(key); found != kinds.end())
        return found->second;
    String255 kind = GetListingItemKind(protocol, path, itemType);
    // Bounded: the names come from servers.
    if (kinds.size() >= 1024)
        kinds.clear();
    kinds.emplace(std::move(key), kind);
    return kind;
}

OSStatus GetMainBundleResourceFSRef(const SafeString& name, FSRef& ref) {
    CFStringRef resource = nullptr;
    MyCFStringCreateWithPascalString(name, resource);
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFURLRef url = resource && bundle ? CFBundleCopyResourceURL(bundle, resource, nullptr, nullptr) : nullptr;
    SafeCFRelease(resource);
    UInt8 path[4096];
    bool found = url != nullptr && CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
    SafeCFRelease(url);
    if (!found || FSPathMakeRef(path, &ref, nullptr) != noErr)
        return coreFoundationUnknownErr;
    return noErr;
}

OSStatus RegisterIconFromBundleResource(const SafeString& name, OSType creator, OSType type, IconRef& icon) {
    icon = nullptr;
    FSRef ref;
    OSStatus err = GetMainBundleResourceFSRef(name, ref);
    if (err == noErr)
        err = RegisterIconRefFromFSRef(creator, type, &ref, &icon);
    return err;
}

OSStatus RegisterAppIconFromBundleResource(const SafeString& name, OSType type, IconRef& icon) {
    return RegisterIconFromBundleResource(name, ApplicationIconCreator(), type, icon);
}

OSStatus MyUnregisterIconRef(OSType creator, OSType type) {
    return UnregisterIconRef(creator, type);
}

Boolean CommandIDForPath(const SafeString& path, OSType& command) {
    if (gIconPaths == nullptr)
        return false;
    CFDictionaryRef entry = nullptr;
    OSType code = 0;
    if (MyCFDictionaryGetDictionary(gIconPaths, path, entry) != noErr ||
        MyCFDictionaryGetOSType(entry, String255("CommandID"), code) != noErr || code == 0)
        return false;
    command = code;
    return true;
}

OSStatus PlotIconRefInRect(const Rect& rect, IconTransformType transform, IconRef icon) {
    return PlotIconRef(&rect, kAlignNone, transform, kIconServicesNormalUsageFlag, icon);
}

OSStatus PlotIconRefInFlippedContext(CGContextRef context, const CGRect& rect, IconTransformType transform,
                                     IconRef icon) {
    if (context == nullptr)
        return paramErr;
    CGContextSaveGState(context);
    CGContextTranslateCTM(context, 0, 2 * rect.origin.y + rect.size.height);
    CGContextScaleCTM(context, 1, -1);
    OSStatus err =
        PlotIconRefInContext(context, &rect, kAlignNone, transform, nullptr, kPlotIconRefNormalFlags, icon);
    CGContextRestoreGState(context);
    return err;
}

RgnHandle NewIconRefRgn(const Rect& rect, IconRef icon) {
    RgnHandle region = nullptr;
    if (MyNewRgn(region) == noErr && IconRefToRgnInRect(rect, icon, region) != noErr)
        MyDisposeRgn(region);
    return region;
}

OSStatus IconRefToRgnInRect(const Rect& rect, IconRef icon, RgnHandle region) {
    return IconRefToRgn(region, &rect, kAlignNone, kIconServicesNormalUsageFlag, icon);
}

HIShapeRef CreateIconRefShape(const CGRect& rect, IconRef icon) {
    RgnHandle region = NewIconRefRgn(CGRectToQDRect(rect), icon);
    if (region == nullptr)
        return nullptr;
    HIShapeRef shape = HIShapeCreateWithQDRgn(region);
    MyDisposeRgn(region);
    return shape;
}

OSStatus IconCacheStartup(SInt32& moduleCode) {
    moduleCode = kIconCacheModuleCode;
    // The generic icons are pictures: without a display, or without the
    // bundle's own pictures and a theme that has them, items have no icon
    // (and keep their kinds), and the program starts all the same.
    OSStatus missing = GenericIcon(kGenericDocumentIcon, gGenericDocumentIcon);
    OSStatus next = GenericIcon(kGenericApplicationIcon, gGenericApplicationIcon);
    if (missing == noErr)
        missing = next;
    IconRef folder = nullptr;
    next = GenericIcon(kGenericFolderIcon, folder);
    SafeReleaseIconRef(folder);
    if (missing == noErr)
        missing = next;
    if (missing != noErr)
        DebugLogLine("Icons: the generic icons are missing (error " + std::to_string(missing) + ")");
    OSStatus err = NewKeyPairCache(gIconCache, 0, kIconCacheMaximum, FetchIcon, ReleaseIcon);
    if (err == noErr)
        err = MyNewPtrClear(Size(kContextRowBytes * kContextSide), gContextBuffer);
    if (err == noErr) {
        gColorSpace = CGColorSpaceCreateDeviceRGB();
        if (gColorSpace != nullptr)
            gContext = CGBitmapContextCreate(gContextBuffer, kContextSide, kContextSide, 8, kContextRowBytes,
                                             gColorSpace, kCGImageAlphaPremultipliedLast);
        if (gContext == nullptr)
            err = kDrawingContextErr;
    }
    // A failed start-up is not shut down: give back what was made.
    if (err != noErr)
        IconCacheShutdown();
    return err;
}

void IconCacheShutdown() {
    for (const GenericFallback& fallback : kGenericFallbacks)
        if (fallback.registered) {
            UnregisterIconRef(kSystemIconsCreator, fallback.type);
            fallback.registered = false;
        }
    SafeReleaseIconRef(gGenericDocumentIcon);
    gGenericDocumentIcon = nullptr;
    SafeReleaseIconRef(gGenericApplicationIcon);
    gGenericApplicationIcon = nullptr;
    DisposeKeyPairCache(gIconCache);
    if (gContext != nullptr)
        CGContextRelease(gContext);
    gContext = nullptr;
    if (gColorSpace != nullptr)
        CGColorSpaceRelease(gColorSpace);
    gColorSpace = nullptr;
    MyDisposePtr(gContextBuffer);
}

OSStatus LoadIconRegistry(SInt32& moduleCode) {
    moduleCode = kIconRegistryModuleCode;
    // The program's own icons are pictures of the bundle: without the table,
    // without a display or without one of the pictures, what lacks an icon
    // shows none, and the program starts all the same.
    CFDictionaryRef registry = nullptr;
    OSStatus err = ReadDictionaryResource(String255("VarnlodeIcons.plist"), registry);
    if (err != noErr) {
        DebugLogLine("Icons: VarnlodeIcons.plist cannot be read (error " + std::to_string(err) + ")");
        return noErr;
    }
    CFArrayRef icons = nullptr;
    OSStatus missing = MyCFDictionaryGetArray(registry, String255("VarnlodeIcons"), icons);
    const CFIndex count = missing == noErr ? CFArrayGetCount(icons) : 0;
    for (CFIndex i = 0; i < count; ++i) {
        CFDictionaryRef entry = nullptr;
        String255 name, type;
        err = MyCFArrayGetDictionary(icons, i, entry);
        if (err == noErr)
            err = MyCFDictionaryGetPascalString(entry, String255("IconName"), name);
        if (err == noErr)
            err = MyCFDictionaryGetPascalString(entry, String255("IconType"), type);
        IconRef icon = nullptr;
        if (err == noErr)
            err = RegisterAppIconFromBundleResource(name, StringToFourCharCode(type), icon);
        SafeReleaseIconRef(icon);
        if (missing == noErr)
            missing = err;
    }
    CFDictionaryRef paths = nullptr;
    err = MyCFDictionaryGetDictionary(registry, String255("VarnlodePaths"), paths);
    if (err == noErr) {
        SafeCFRelease(gIconPaths);
        gIconPaths = static_cast<CFDictionaryRef>(SafeCFRetain(paths));
    } else if (missing == noErr) {
        missing = err;
    }
    if (missing != noErr)
        DebugLogLine("Icons: some of the program's icons are missing (error " + std::to_string(missing) +
                     ")");
    SafeCFRelease(registry);
    return noErr;
}

void ReleaseIconRegistry() {
    SafeCFRelease(gIconPaths);
    gIconPaths = nullptr;
}

void RegisterIconCacheStartup() {
    RegisterStartupShutdown(IconCacheStartup, IconCacheShutdown);
}

void RegisterIconRegistryStartup() {
    RegisterIconCacheStartup();
    RegisterStartupShutdown(LoadIconRegistry, ReleaseIconRegistry);
}
