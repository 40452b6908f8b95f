// What a listing shows of one item and how it orders, matches and renames
// it, as plain routines over the item's FileInfo: the listing delegate
// answers its browser through them, and nothing here is cached but the kind
// texts in the listing's ListingKindCache, where one is given.
//
// Columns are data-browser property ids 1024 (name) to 1032 (path); any
// other id is a column that is always shown, has no cell and orders items by
// their item ids. Texts (names, kinds, octal modes, owners, groups, hosts,
// paths) order as names are shown (CompareStringsUnicode: case ignored,
// digit runs by value); equal keys fall back on the names, and equal names
// under equal keys leave neither item first. A size below 0 is unknown and
// orders as -1, before an empty file. Main OS thread only (icons and kinds
// come from the icon registry).
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "HIToolbox/DataBrowser.h"
#include "HIToolbox/Icons.h"
#include "model/FileInfo.h"

class ListingKindCache;

enum : DataBrowserPropertyID {
    kListingNameColumn = 1024,
    kListingDateColumn = 1025,
    kListingSizeColumn = 1026,
    kListingKindColumn = 1027,
    kListingPermissionsColumn = 1028,
    kListingOwnerColumn = 1029,
    kListingGroupColumn = 1030,
    kListingServerColumn = 1031,
    kListingPathColumn = 1032,
};

// The name column always; 1025 to 1032 as the preferences "ListViewShowDate"
// to "ListViewShowPath" of the host "DEFAULT" say; any other id always.
Boolean ListingColumnShown(DataBrowserPropertyID column);

// The text shown for an unknown size, owner or group.
String255 ListingPlaceholderText();
// The text of a folder's size: it has none of its own.
String255 ListingFolderSizeText();
// The kind text of the item (by protocol, action and path), kept in and
// taken from `kinds` when given (the listing's own).
String255 ListingItemKindText(const FileInfo& info, ListingKindCache* kinds = nullptr);
// The item's icon, with the alias badge over it for a link; the caller's
// reference.
IconRef CopyListingItemIcon(const FileInfo& info);
// The text of a column that shows text (size, kind, permissions, owner,
// group, server, path); false, and the text emptied, for the name and date
// columns and for ids without a cell.
Boolean ListingItemCellText(const FileInfo& info, DataBrowserPropertyID column, SafeString& text,
                            ListingKindCache* kinds = nullptr);
// Fills the browser's cell: icon and name, the date (nothing when unknown),
// or the column's text.
void SetListingItemCell(const FileInfo& info, DataBrowserPropertyID column, DataBrowserItemDataRef data,
                        ListingKindCache* kinds = nullptr);

// -1, 0 or 1: the two items under the column, ties broken by name. The item
// ids order the columns without a key of their own.
SInt32 CompareListingItems(const FileInfo& a, DataBrowserItemID aID, const FileInfo& b, DataBrowserItemID bID,
                           DataBrowserPropertyID column, ListingKindCache* kinds = nullptr);

// Whether the find text (ASCII letters in any case) is part of the name or,
// in the list view, of the size text, the kind text, the host or the path.
Boolean ListingItemMatchesFindText(const FileInfo& info, const SafeString& text, Boolean listView,
                                   ListingKindCache* kinds = nullptr);

// Whether the name may be edited in place: file-system protocols but s3.
Boolean ListingItemNameEditable(const FileInfo& info);
// Whether the item is a folder the listing can open.
Boolean ListingItemIsContainer(const FileInfo& info);

// What an edited name asks for.
enum class InPlaceRename {
    kUnchanged, // the same name: nothing is sent
    kDuplicate, // another item of the folder has it: the user is told
    kRename,    // the rename request goes out
};
// The new name of an edited text: "." and ".." segments and doubled slashes
// go, and it is cut to 255 bytes between whole characters.
String255 ListingEditedName(const SafeString& edited);
// The decision for a new name; `siblingHasName` asks whether another item
// of the folder has exactly that name.
template <class SiblingHasName>
InPlaceRename CheckInPlaceRename(const FileInfo& info, const SafeString& newName,
                                 SiblingHasName siblingHasName) {
    if (newName == info.name)
        return InPlaceRename::kUnchanged;
    return siblingHasName(newName) ? InPlaceRename::kDuplicate : InPlaceRename::kRename;
}

// The scripting record of the item: 'Name', 'URL ' (no password, no code),
// then 'FTPh' and 'ArGU' when not empty, 'FTPc' and 'ArKN' always, 'ArPR'
// for a real scheme, 'ArDT' for a known date and 'ArSZ' for a known size.
// The status of putting the name or URL; the record is the caller's on noErr.
OSStatus MakeListingItemRecord(const FileInfo& info, AERecord& record);
