// Icons for listings, bookmarks and the program's own places, from the
// user's icon theme: the icon and kind text of a listing item, icons by
// creator and type through a bounded cache, the generic document, folder and
// application icons, the program's own icons registered at start-up from the
// bundle's "VarnlodeIcons.plist", composites, and small drawing helpers.
//
// Every icon handed out here is a reference of the caller's own, given up
// with SafeReleaseIconRef. Main thread only.
//
// The bounded cache the icon cache is made of: values keyed by two 32-bit
// keys, kept sorted in one handle, fetched through the cache's own procedure
// on a miss. The cache grows by its grow step up to its maximum and never
// evicts: once full, every further miss is fetched on each call and handed
// to the caller without being kept.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/Icons.h"
#include "HIToolbox/QuickDraw.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"
#include "model/ProtocolKinds.h"

#include <cstdint>
#include <string>
#include <unordered_map>

// Wide enough for a reference (an icon reference is a pointer here), so the
// cache can own what it holds.
using KeyPairValue = std::uintptr_t;

// Produces the value for a pair on a miss. A failure is handed back to the
// caller of the lookup and nothing is kept.
using KeyPairFetchProc = OSStatus (*)(SInt32 key1, UInt32 key2, KeyPairValue& value);
// Gives up a value the cache owns; called once per entry when it is disposed.
using KeyPairReleaseProc = void (*)(SInt32 key1, UInt32 key2, KeyPairValue value);

using KeyPairCache = Handle;

struct KeyPairCacheHeader {
    UInt32 count;
    UInt32 capacity;
    UInt32 maximum;
    UInt32 growStep;
    KeyPairFetchProc fetch;
    KeyPairReleaseProc release;
};

// Entries sorted ascending by key1 (signed), then key2 (unsigned).
struct KeyPairCacheEntry {
    SInt32 key1;
    UInt32 key2;
    KeyPairValue value;
};

// The number of entries the cache grows by when it is full and below its maximum.
inline constexpr UInt32 kKeyPairCacheGrowStep = 16;

// A new, empty cache with room for `initialCapacity` entries (0 means the
// maximum; more than the maximum is cut to it). On failure the variable is nil.
OSStatus NewKeyPairCache(KeyPairCache& cache, UInt32 initialCapacity, UInt32 maximum, KeyPairFetchProc fetch,
                         KeyPairReleaseProc release);
// Releases every value in key order, frees the cache and sets the variable to nil.
void DisposeKeyPairCache(KeyPairCache& cache);
// The value for the pair: the kept one, or a fetched one kept when there is
// room. `kept` (when given) tells whether the cache owns the value afterwards;
// when it does not, the caller owns the fetched value. A failed fetch returns
// its status, keeps nothing and leaves `value` 0.
OSStatus KeyPairCacheLookup(KeyPairCache cache, SInt32 key1, UInt32 key2, KeyPairValue& value,
                            Boolean* kept = nullptr);
UInt32 KeyPairCacheCount(KeyPairCache cache);
UInt32 KeyPairCacheCapacity(KeyPairCache cache);

// --- Icons -------------------------------------------------------------------

enum : SInt32 {
    kKindTextTable = 370, // kind texts of listing items
    kKindUnreadableLocalItem = 1,
    kKindWebFolder = 2,
    kKindRemoteFolder = 3,
};

// Module codes of the two start-ups, and the status when the shared drawing
// context cannot be made.
enum : SInt32 { kIconCacheModuleCode = -89, kIconRegistryModuleCode = -109 };
enum : OSStatus { kDrawingContextErr = -8100002 };

// Listing item types the icons tell apart; any other is a file.
enum : SInt32 { kListingItemFolder = 3, kListingItemLink = 4 };

// The icon cache's bound: pairs beyond it are fetched on every request.
inline constexpr UInt32 kIconCacheMaximum = 200;

void SafeAcquireIconRef(IconRef icon);
void SafeReleaseIconRef(IconRef icon);

// The icon and kind text of a listing item. A local item (protocol 12) shows
// its own icon and the kind of its name (a missing or unreadable one the
// generic document icon and kind item 1); a remote folder, or a link the
// protocol lists, the folder icon and kind item 2 on the web, 3 elsewhere;
// any other remote item the icon and kind of its name. The icon is always
// set.
void GetListingItemIconAndKind(ProtocolKind protocol, IconRef& icon, SafeString& kind, const SafeString& path,
                               SInt32 itemType);
// The icon alone of GetListingItemIconAndKind (a reference of the caller's),
// without looking up the kind.
IconRef GetListingItemIcon(ProtocolKind protocol, const SafeString& path, SInt32 itemType);
// The kind text alone of GetListingItemIconAndKind, without making the icon.
String255 GetListingItemKind(ProtocolKind protocol, const SafeString& path, SInt32 itemType);

// The kind texts of one listing's items, kept for the listing's life: its
// rows drawn, each comparison of a sort by kind and each find ask for them
// again, and a listing of thousands of files has a few kinds. A remote item's
// kind is kept by what decides it (the protocol, whether it shows as a
// folder, its name's extension); a local item is looked at on disk each
// time. Cleared when the listing is listed again, so that a kind the MIME
// database or the language has changed since shows then.
class ListingKindCache {
public:
    String255 Kind(ProtocolKind protocol, const SafeString& path, SInt32 itemType);
    void Clear() { kinds.clear(); }

private:
    std::unordered_map<std::string, String255> kinds;
};
// The kind text (and the icon when `icon` is given) of a file name's
// extension, from the MIME database in the user's language; without one the
// generic folder or document icon and the localized "Folder" or "Document".
// A folder takes only the kind and icon of a folder type (a bundle), never
// those of a file type its name happens to end in.
void GetIconAndKindForName(const SafeString& name, IconRef* icon, Boolean isFolder, SafeString& kind);
// Item `index` of the kind-text table.
String255 GetKindTableString(SInt32 index);

IconRef GetCachedIconRef(OSType creator, OSType type);
// The program's own icon of the type (its bundle's creator code).
IconRef GetAppIconRef(OSType type);
IconRef GetGenericDocumentIconRef();
IconRef GetGenericApplicationIconRef();
// The icon the desktop shows for the local item, else the generic document.
IconRef GetFileSpecIconRef(const FileSpec& spec);
// The icon of a file-name extension ("txt"), else the generic document.
IconRef GetIconRefForExtension(const SafeString& extension);
// The foreground painted over the background; the generic document icon
// when they cannot be combined.
IconRef MyCompositeIconRef(IconRef background, IconRef foreground);

// The program's creator code: its bundle's package signature.
OSType ApplicationIconCreator();
// Registers the bundle image (PNG or SVG) of that name as the icon of
// (creator, type); `icon` receives a reference of the caller's own.
OSStatus RegisterIconFromBundleResource(const SafeString& name, OSType creator, OSType type, IconRef& icon);
OSStatus RegisterAppIconFromBundleResource(const SafeString& name, OSType type, IconRef& icon);
// The bundle resource's file reference; -4960 when there is none.
OSStatus GetMainBundleResourceFSRef(const SafeString& name, FSRef& ref);
OSStatus MyUnregisterIconRef(OSType creator, OSType type);
// True when the registry's path table has an entry for exactly this text
// whose "CommandID" gives a four-character code.
Boolean CommandIDForPath(const SafeString& path, OSType& command);

// Drawing into the current port (none exists here: unimpErr).
OSStatus PlotIconRefInRect(const Rect& rect, IconTransformType transform, IconRef icon);
// Draws the icon upright into the rectangle of a context whose y axis grows
// downwards (a view's), restoring the context's state afterwards.
OSStatus PlotIconRefInFlippedContext(CGContextRef context, const CGRect& rect, IconTransformType transform,
                                     IconRef icon);

// The icon's outline (the opaque part of its picture drawn in the rectangle,
// IconRefToRgn) as a new region the caller disposes; nil when it cannot be
// made (a nil or dead icon, no memory).
RgnHandle NewIconRefRgn(const Rect& rect, IconRef icon);
// The same into the caller's region; the status of IconRefToRgn.
OSStatus IconRefToRgnInRect(const Rect& rect, IconRef icon, RgnHandle region);
// The outline in the rectangle rounded to whole pixels as a new shape the
// caller releases; nil when it cannot be made.
HIShapeRef CreateIconRefShape(const CGRect& rect, IconRef icon);

// Start-up and shutdown of the icon cache (the generic icons, the cache and
// a 16-pixel drawing context) and of the bundle's icon registry.
OSStatus IconCacheStartup(SInt32& moduleCode);
void IconCacheShutdown();
OSStatus LoadIconRegistry(SInt32& moduleCode);
void ReleaseIconRegistry();
void RegisterIconCacheStartup();
// The icon cache's pair, then the registry's.
void RegisterIconRegistryStartup();
