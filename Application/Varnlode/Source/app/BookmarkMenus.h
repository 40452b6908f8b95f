// Menus of bookmarks: a menu built from a bookmark folder (one item per
// bookmark in title order, a submenu per subfolder, "Open in Tabs" after
// them), the icon each bookmark shows, the commands of those items, and the
// menu bar's Bookmarks menu, which is filled afresh each time it opens.
//
// Items name their bookmark by its identity, never by a bare pointer that is
// followed: a bookmark that leaves its collection while a menu showing it is
// up (a Bonjour server that goes, a delete in another window) makes its item
// do nothing, and a new bookmark made at the same address is not mistaken
// for it. Main thread only.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "HIToolbox/HICommand.h"
#include "HIToolbox/Icons.h"
#include "HIToolbox/Menus.h"
#include "model/BookmarkRecord.h"

enum : MenuCommand {
    kBookmarkItemCommand = 'BOOK',
    kOpenInTabsCommand = 'BMot',
    kIgnoredItemCommand = 'Igno',
    kDisabledItemCommand = 'FDis',
    // Items of the menu bar's Bookmarks menu that stand for themselves: the
    // three submenus and the separator after which the bookmarks follow.
    kBookmarksMenuBarItem = 'BMbb',
    kBookmarksMenuNetDisksItem = 'BMnd',
    kBookmarksMenuBonjourItem = 'BMbj',
    kBookmarksMenuSeparator = 'BMsp',
};

// The creator and tag under which an item keeps its bookmark.
enum : OSType { kBookmarkItemCreator = 'Varn', kBookmarkItemTag = 'BOOK' };

// An acquired icon (the caller releases it): a Bonjour server's, a local
// item's own, a collection's for its place URL, one by the action a URL
// does, else the folder icon for a folder and the listing icon for the rest.
IconRef GetBookmarkIconRef(CFDictionaryRef bookmark);

// The title on one line (line breaks and tabs become spaces), at most
// `maxCharacters` long, shortened in the middle with an ellipsis; an empty
// string for none. A new string, the caller's.
CFStringRef CopyBookmarkOneLineTitle(CFDictionaryRef bookmark, CFIndex maxCharacters);
// The same for any text (nil: empty); 0 keeps its whole length.
CFStringRef CopyOneLineString(CFStringRef text, CFIndex maxCharacters);
enum : CFIndex { kBookmarkMenuTitleLength = 120 };

// The titles compared as a person reads them (runs of digits by value).
CFComparisonResult CompareBookmarksByTitle(const void* a, const void* b, void* context);
// A new array of the folder's children in title order (empty for none).
CFMutableArrayRef CopySortedBookmarkChildren(CFDictionaryRef folder);

// Stores the bookmark's identity in the item under (creator, tag).
OSStatus SetMenuItemBookmark(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag,
                             CFDictionaryRef bookmark);
// The bookmark an item names, when that very record is still in the
// collections; nil when it has gone or the item names none.
BookmarkRecord GetMenuItemBookmark(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag);
// The record reachable from the collections that is this very object (its
// address is compared, never followed); nil when there is none.
BookmarkRecord FindLiveBookmark(const void* identity);

// Appends the bookmark's item (a folder's carries 'Igno' and gets its
// submenu from BuildBookmarksMenu); its index, 0 when it could not be made
// whole.
MenuItemIndex AppendBookmarkMenuItem(MenuRef menu, CFDictionaryRef bookmark);
// Fills the menu with the folder's bookmarks; `emptyText` (may be nil) is
// the disabled item of an empty folder, passed down to subfolders.
void BuildBookmarksMenu(MenuRef menu, CFDictionaryRef folder, CFStringRef emptyText, Boolean withOpenInTabs);
// A new menu of the folder (the caller releases it); nil when none can be
// made.
MenuRef NewBookmarkMenu(CFDictionaryRef folder, CFStringRef emptyText, Boolean withOpenInTabs);
// The collections' menus.
MenuRef NewBookmarksMenu();
MenuRef NewBookmarksBarMenu();
MenuRef NewNetDisksMenu();
MenuRef NewBonjourMenu();

// 'BOOK' and 'BMot': enabled and handled; anything else is not.
Boolean UpdateBookmarkItemCommandStatus(HICommandExtended& command);
// Opens the item's bookmark ('BOOK') or its folder's children ('BMot')
// through the application's open hooks with the options the modifiers
// choose; handled also when the item's bookmark has gone (nothing opens).
Boolean ProcessBookmarkItemCommand(HICommandExtended& command, UInt32 modifiers, void* targetWindow);

// The menu bar's Bookmarks menu: the submenus of the 'BMbb', 'BMnd' and
// 'BMbj' items and the Bookmarks collection after 'BMsp', made again each
// time the menu opens.
OSStatus PopulateBookmarksMenu(MenuRef menu);
Boolean UpdateBookmarksMenuCommand(HICommandExtended& command);
Boolean ProcessBookmarksMenuCommand(HICommandExtended& command, UInt32 modifiers);
// Installs the Bookmarks menu's filling and the commands' handler on the
// application; a program without a menu bar goes without.
void RegisterBookmarkMenusStartup();
