/*
 * Turns the FileInfo of one listed item into cell texts, an icon, a sort order, find matches, a
 * cleaned edited name and a scripting record. SetListingItemCell handles the name and date columns
 * itself and sends the rest through ListingItemCellText. Size and kind texts come from the same
 * helpers for cells and for finding, whereas sorting by size uses the raw number. Folder, link or
 * plain file is decided in ListingItemType, on which both kind and icon rest. No state is kept
 * here between calls; a ListingKindCache is the caller's and is optional.
 */
#include "browser/ListingItemData.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/UTCUtilities.h"
#include "core/MyAEHelpers.h"
#include "core/MyStrings.h"
#include "core/MyHostHelpers.h"
#include "core/MyNumberTexts.h"
#include "core/MyTextHelpers.h"
#include "core/StringTables.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/PermissionTexts.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/listing/MyIcons.h"
#include "transfers/ActionEvents.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace {

constexpr SInt32 kPlaceholderIndex = 52; // of string table 128

// The columns that follow a preference of the host "DEFAULT".
struct ColumnPreference {
    DataBrowserPropertyID column;
    const char* key;
};
// kListingNameColumn has no row, so ListingColumnShown falls through to true for it. A new column
// without a row here could not be hidden either.
constexpr ColumnPreference kColumnPreferences[] = {
    {kListingDateColumn, "ListViewShowDate"},     {kListingSizeColumn, "ListViewShowSize"},
    {kListingKindColumn, "ListViewShowKind"},     {kListingPermissionsColumn, "ListViewShowPermissions"},
    {kListingOwnerColumn, "ListViewShowOwner"},   {kListingGroupColumn, "ListViewShowGroup"},
    {kListingServerColumn, "ListViewShowServer"}, {kListingPathColumn, "ListViewShowPath"},
};

// The folder test comes first, so a link whose path its protocol lists counts as a folder. It
// still gets its badge, because CopyListingItemIcon looks at the flag and not at this result.
SInt32 ListingItemType(const FileInfo& info) {
    if (ActionListsPath(info.protocol, info.action, info.path))
        return kListingItemFolder;
    return (info.flags & kFileInfoLinkFlag) != 0 ? kListingItemLink : 0;
}

// What is known of the size: a folder has none of its own (a dash,
// whatever number its line carried) until Calculate Size has added up what
// it holds; an empty file is 0 KB, and only a file whose size nobody told
// is unknown. A local folder's number is the file system's, never a total.
String255 SizeText(const FileInfo& info) {
    // This test has to stay ahead of the next two: a remote folder of size -1 would otherwise show
    // the placeholder, and a local folder of size 0 would read as an empty file.
    if (ListingItemIsContainer(info) && (info.size < 0 || !IsRemoteFileProtocol(info.protocol)))
        return ListingFolderSizeText();
    if (info.size < 0)
        return ListingPlaceholderText();
    if (info.size == 0) {
        String255 zero("0");
        zero += GetTableString(kSizeTextTable, 2);
        return zero;
    }
    return FormatSizeText(info.size);
}

// Used for owner and group only; an empty host stays an empty cell.
String255 TextOrPlaceholder(const SafeString& text) {
    return text.Empty() ? ListingPlaceholderText() : String255(text);
}

// Compares rather than subtracts: a difference of 64-bit sizes could overflow, and one narrowed to
// SInt32 could lose its sign or a fraction of a second.
template <class T> SInt32 Order(T a, T b) {
    return a < b ? -1 : a > b ? 1 : 0;
}

// The key comparison of the column, before the names break a tie.
SInt32 CompareKeys(const FileInfo& a, DataBrowserItemID aID, const FileInfo& b, DataBrowserItemID bID,
                   DataBrowserPropertyID column, ListingKindCache* kinds) {
    switch (column) {
    // The 0 hands the decision to CompareListingItems, which then compares the names.
    case 0:
    case 8:
    case kListingNameColumn:
        return 0;
    case kListingDateColumn:
        return Order(a.date, b.date);
    case kListingSizeColumn:
        // Negative sizes all become -1, so -1 and -7 tie and the names decide. The raw number
        // counts even where the cell shows a dash, as for a local folder.
        return Order(std::max<SInt64>(a.size, -1), std::max<SInt64>(b.size, -1));
    case kListingKindColumn:
        return CompareStringsUnicode(ListingItemKindText(a, kinds), ListingItemKindText(b, kinds));
    case kListingPermissionsColumn:
        // Octal digits let modes order by value, 0777 before 04755; the letters shown in the cell
        // would not.
        return CompareStringsUnicode(PermissionsToOctalText(a.permissions),
                                     PermissionsToOctalText(b.permissions));
    case kListingOwnerColumn:
        return CompareStringsUnicode(a.owner, b.owner);
    case kListingGroupColumn:
        return CompareStringsUnicode(a.group, b.group);
    case kListingServerColumn:
        return CompareStringsUnicode(a.host, b.host);
    case kListingPathColumn:
        return CompareStringsUnicode(a.path, b.path);
    default:
        // Different ids never tie, so the names are not consulted here unless both ids are equal.
        return Order(UInt32(aID), UInt32(bID));
    }
}

// The cast to unsigned char is required: toupper is undefined for a negative char, which a UTF-8
// byte above 0x7F can be.
std::string UpperASCII(std::string text) {
    for (char& c : text)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

Boolean ListingColumnShown(DataBrowserPropertyID column) {
    for (const ColumnPreference& p : kColumnPreferences)
        if (p.column == column)
            return GetPrefBoolean(String255("DEFAULT"), String255(p.key));
    return true;
}

String255 ListingPlaceholderText() {
    return GetTable128String(kPlaceholderIndex);
}

String255 ListingFolderSizeText() {
    // The key doubles as the default, so a missing translation still gives "--". The returned
    // string is owned here and must be released; the CFSTR constant that stands in for null must
    // not be.
    CFStringRef dash =
        CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("--"), CFSTR("--"), nullptr);
    String255 text;
    CFStringToPascalString(dash != nullptr ? dash : CFSTR("--"), text);
    if (dash != nullptr)
        CFRelease(dash);
    return text;
}

// Both ways take protocol, path and type. The type matters to a cache: a folder and a file may
// share the extension "txt" and still differ in kind.
String255 ListingItemKindText(const FileInfo& info, ListingKindCache* kinds) {
    return kinds != nullptr ? kinds->Kind(info.protocol, info.path, ListingItemType(info))
                            : GetListingItemKind(info.protocol, info.path, ListingItemType(info));
}

IconRef CopyListingItemIcon(const FileInfo& info) {
    IconRef icon = GetListingItemIcon(info.protocol, info.path, ListingItemType(info));
    if ((info.flags & kFileInfoLinkFlag) == 0)
        return icon;
    IconRef badge = GetCachedIconRef(kSystemIconsCreator, kAliasBadgeIcon);
    if (badge == nullptr)
        return icon;
    // The caller receives one reference on each way out. Here the composite takes the place of
    // both parts, which are released only once it has been made; without a badge the bare icon
    // goes back instead.
    IconRef badged = MyCompositeIconRef(icon, badge);
    SafeReleaseIconRef(badge);
    SafeReleaseIconRef(icon);
    return badged;
}

Boolean ListingItemCellText(const FileInfo& info, DataBrowserPropertyID column, SafeString& text,
                            ListingKindCache* kinds) {
    switch (column) {
    case kListingSizeColumn:
        text.Assign(SizeText(info));
        return true;
    case kListingKindColumn:
        text.Assign(ListingItemKindText(info, kinds));
        return true;
    case kListingPermissionsColumn:
        text.Assign(PermissionsToSymbolicText(info.permissions));
        return true;
    case kListingOwnerColumn:
        text.Assign(TextOrPlaceholder(info.owner));
        return true;
    case kListingGroupColumn:
        text.Assign(TextOrPlaceholder(info.group));
        return true;
    case kListingServerColumn:
        text.Assign(info.host);
        return true;
    case kListingPathColumn:
        // The path as its user reads it, not as the URL spells it.
        MakeShownURLText(info.path, text);
        return true;
    default:
        // Callers may pass a text that was used before, so it is cleared and not just left alone.
        text.Assign("");
        return false;
    }
}

void SetListingItemCell(const FileInfo& info, DataBrowserPropertyID column, DataBrowserItemDataRef data,
                        ListingKindCache* kinds) {
    if (column == kListingNameColumn) {
        IconRef icon = CopyListingItemIcon(info);
        SetDataBrowserItemIconAndText(data, icon, info.name);
        // The reference from CopyListingItemIcon belongs to this routine, and is given up only
        // after the browser has been handed the icon.
        SafeReleaseIconRef(icon);
        return;
    }
    if (column == kListingDateColumn) {
        // A listing that gave the day only (a line with a year) shows no
        // time of day it never said.
        if ((info.flags & kFileInfoDayOnlyFlag) != 0)
            SetItemDataDay(data, info.date);
        else
            SetItemDataDate(data, info.date);
        return;
    }
    // A path can be longer than a String255 holds.
    String2502 text;
    if (ListingItemCellText(info, column, text, kinds))
        MySetDataBrowserItemDataText(data, text);
}

SInt32 CompareListingItems(const FileInfo& a, DataBrowserItemID aID, const FileInfo& b, DataBrowserItemID bID,
                           DataBrowserPropertyID column, ListingKindCache* kinds) {
    // Two sizes of 100 with the names "b" and "a" give 0 here and then 1 from the names.
    const SInt32 order = CompareKeys(a, aID, b, bID, column, kinds);
    return order != 0 ? order : CompareStringsUnicode(a.name, b.name);
}

Boolean ListingItemMatchesFindText(const FileInfo& info, const SafeString& text, Boolean listView,
                                   ListingKindCache* kinds) {
    // Both sides are upper-cased before the search. An empty find text matches any item, since an
    // empty string is found at position 0.
    const std::string wanted = UpperASCII(String255(text).Str());
    auto matches = [&wanted](const SafeString& candidate) {
        return UpperASCII(candidate.Str()).find(wanted) != std::string::npos;
    };
    if (matches(info.name))
        return true;
    // Reached only when the name did not match, so size and kind texts are not built needlessly.
    // The size is matched as shown: 2048 bytes are found by "2 KB".
    return listView && (matches(SizeText(info)) || matches(ListingItemKindText(info, kinds)) ||
                        matches(info.host) || matches(info.path));
}

Boolean ListingItemNameEditable(const FileInfo& info) {
    return IsFileSystemProtocol(info.protocol) && !IsS3Protocol(info.protocol);
}

Boolean ListingItemIsContainer(const FileInfo& info) {
    return ActionListsPath(info.protocol, info.action, info.path);
}

String255 ListingEditedName(const SafeString& edited) {
    // Cleaning runs on the longer string, before the cut, so segments that go away do not use up
    // the 255 bytes.
    String2502 cleaned(edited);
    RemoveDotSegments(cleaned);
    // A cut inside a character would leave a name the server never sent
    // and the user never typed.
    size_t keep = std::min<size_t>(size_t(cleaned.length), 255);
    // Bytes of the form 10xxxxxx continue a UTF-8 character. With 150 two-byte characters, byte
    // 255 is such a byte and byte 254 starts a character, so 254 bytes are kept. A text that fits
    // skips the loop, as there is no byte at `keep` to look at.
    if (keep < size_t(cleaned.length))
        while (keep > 0 && (static_cast<unsigned char>(cleaned.Chars()[keep]) & 0xC0) == 0x80)
            keep--;
    String255 name;
    name.Assign(cleaned.Chars(), keep);
    return name;
}

OSStatus MakeListingItemRecord(const FileInfo& info, AERecord& record) {
    String2502 url;
    BuildURL(url, info.protocol, info.action, info.host, info.path, info.user, info.password,
             kURLPasswordMode);
    // Built apart from the caller's record, which stays untouched when the name or URL cannot be
    // put.
    AERecord made;
    OSStatus err = MakeURLRecordDesc(info.name, url, made);
    if (err != noErr)
        return err;
    // What follows the name and URL is written without checks: a record
    // that lacks one of them still names its item.
    if (!info.host.Empty())
        PutTextParam(made, keyActionHost, info.host);
    PutTextParam(made, keyActionPath, info.path);
    if (!info.user.Empty())
        PutTextParam(made, keyActionUser, info.user);
    PutTextParam(made, 'ArKN', ListingItemKindText(info));
    // The event helpers take events only; these go into a plain record.
    if (IsValidProtocol(info.protocol)) {
        const OSType protocol = ProtocolToEventEnum(info.protocol);
        AEPutKeyPtr(&made, keyActionProtocol, typeEnumerated, &protocol, sizeof protocol);
    }
    // The conversion is needed because the two types count seconds from different epochs, 2001 and
    // 1904. A failed conversion leaves the key out.
    LongDateTime when = 0;
    if (info.date != kFileInfoNoDate && UCConvertCFAbsoluteTimeToLongDateTime(info.date, &when) == noErr)
        AEPutKeyPtr(&made, 'ArDT', typeLongDateTime, &when, sizeof when);
    // Size 0 is known and is written; only a negative one is left out. typeComp is a signed 64-bit
    // integer, so the field's width must match it.
    if (info.size >= 0)
        AEPutKeyPtr(&made, 'ArSZ', typeComp, &info.size, sizeof info.size);
    record = made;
    return noErr;
}
