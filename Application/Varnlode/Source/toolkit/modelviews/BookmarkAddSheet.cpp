/*
 * Runs the sheet in which the user names a bookmark and picks the folder to add it to. Init fills
 * a pop-up menu from the two bookmark collections and ties each item to its folder's pointer. On
 * 'ok  ', HandleCommand gets that pointer back through SelectedFolder, which first checks it
 * against the live collections, then appends the bookmark and posts the notification. Destroy
 * saves the chosen item in the preferences, where the next Init looks for it.
 */
#include "toolkit/modelviews/BookmarkAddSheet.h"

#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/Menus.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/Preferences.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyHIViewUtilities.h"

#include <new>

namespace {

constexpr ControlID kNameID = {'Addb', 1};
constexpr ControlID kFoldersID = {'Addb', 2};
constexpr ControlID kAddID = {'Addb', 3};
constexpr MenuCommand kIgnoreCommand = 'Igno';
// Tag under which a menu item holds its folder pointer. AppendFolder writes it and SelectedFolder
// reads it, both with OwnCreator() as the creator; the pair must match or no folder is found.
constexpr OSType kFolderProperty = 'BOOK';

// Init and Destroy share this host and the two keys below, so a choice saved by one is found by
// the other.
const String255& DefaultHost() {
    static const String255 host("DEFAULT");
    return host;
}
const String255& LastItemKey() {
    static const String255 key("BookmarkSheetLastMenuItem");
    return key;
}
const String255& LastTitleKey() {
    static const String255 key("BookmarkSheetLastMenuTitle");
    return key;
}

OSType OwnCreator() {
    UInt32 type = 0, creator = 0;
    CFBundleGetPackageInfo(CFBundleGetMainBundle(), &type, &creator);
    return creator;
}

// The collections' own icons for their roots, the folder icon for the rest.
IconRef CopyFolderIcon(CFDictionaryRef folder) {
    IconRef icon = nullptr;
    if (folder == GetBookmarksCollection())
        icon = GetCachedIconRef('Varn', 'Bkmn');
    else if (folder == GetBookmarksBarCollection())
        icon = GetCachedIconRef('Varn', 'Bbar');
    if (icon == nullptr)
        icon = GetCachedIconRef(kSystemIconsCreator, kGenericFolderIcon);
    // Takes a reference for the caller, who must release a non-null result.
    if (icon != nullptr)
        AcquireIconRef(icon);
    return icon;
}

// Gives an empty string when the text cannot be read, just as for an item with an empty title.
String255 ItemText(MenuRef menu, MenuItemIndex item) {
    CFStringRef text = nullptr;
    String255 out;
    if (CopyMenuItemTextAsCFString(menu, item, &text) == noErr) {
        out = PascalStringFromCFString(text);
        SafeCFRelease(text);
    }
    return out;
}

} // namespace

OSStatus NewBookmarkAddSheet(CFDictionaryRef bookmark, const SafeString& name, BookmarkAddSheet*& sheet) {
    sheet = new (std::nothrow) BookmarkAddSheet;
    if (sheet == nullptr)
        return memFullErr;
    OSStatus err = sheet->Init(bookmark, name);
    if (err != noErr)
        sheet = nullptr; // CreateFromNib freed it
    return err;
}

OSStatus BookmarkAddSheet::Init(CFDictionaryRef record, const SafeString& name) {
    OSStatus err = CreateFromNib(String255("BookmarkAddSheet"), String255("BookmarkAddSheet"), nullptr);
    if (err != noErr)
        return err;
    // Held until Destroy releases it.
    bookmark = CopyBookmark(record);

    ControlRef popup = GetControl(kFoldersID);
    MenuRef menu = popup != nullptr ? GetControlPopupMenuHandle(popup) : nullptr;
    // A pop-up without a menu is given an empty one, then asked for it again, so that the items go
    // into the menu the control really holds.
    if (popup != nullptr && menu == nullptr && CreateNewMenu(0, 0, &menu) == noErr) {
        SetControlPopupMenuHandle(popup, menu); // the pop-up keeps it
        menu = GetControlPopupMenuHandle(popup);
    }
    if (menu != nullptr) {
        // Clears whatever items the menu already had, since item numbers must count only the
        // folders added here.
        DeleteMenuItems(menu, 1, CountMenuItems(menu));
        AppendFolder(menu, GetBookmarksCollection(), 1);
        AppendFolder(menu, GetBookmarksBarCollection(), 1);
    }
    UInt16 count = menu != nullptr ? CountMenuItems(menu) : 0;
    // The control's value is the item number, so its maximum must follow the item count or later
    // folders could not be selected.
    if (popup != nullptr)
        SetControl32BitMaximum(popup, count);

    // Restores the last choice. The marker kBookmarkSheetLastItem means the last item however many
    // there are now: saved with 8 items, it selects 10 when there are 10. A plain number such as 5
    // counts only if it lies between 1 and the count and item 5 still has the saved title;
    // otherwise item 1 is chosen. Without a menu the count is 0, so ItemText is not reached.
    UInt16 n = UInt16(GetPrefInteger(DefaultHost(), LastItemKey()));
    SInt16 item = 1;
    if (n == kBookmarkSheetLastItem) {
        item = SInt16(count);
    } else if (n > 1 && n < count) {
        String255 stored;
        GetPrefString(DefaultHost(), LastTitleKey(), stored);
        if (ItemText(menu, n) == stored)
            item = SInt16(n);
    }
    SelectPopupItem(kFoldersID, item);

    String255 shown(name);
    SetControlTextString(kNameID, shown);
    InstallEditTextFilters(kNameID);
    SetControlEnabled(kAddID, !shown.Empty());
    SetFocus(kNameID, kControlEditTextPart);
    SetFrameAutosaveName(CFSTR("com.tamvoro.varnlode.addbookmark"));
    return noErr;
}

// Adds the folder, then its subfolders depth first, so each subfolder follows its parent one
// indent deeper: a collection at 1, its folders at 2, theirs at 3. Plain bookmarks are skipped.
void BookmarkAddSheet::AppendFolder(MenuRef menu, CFDictionaryRef record, UInt32 indent) {
    if (record == nullptr || !BookmarkIsFolder(record))
        return;
    MenuItemIndex item = 0;
    CFStringRef title = BookmarkGetTitle(record);
    OSStatus appended =
        AppendMenuItemTextWithCFString(menu, title != nullptr ? title : CFSTR(""), 0, kIgnoreCommand, &item);
    SafeCFRelease(title);
    if (appended == noErr) {
        // An icon that cannot be had leaves the item plain; the folder is the
        // item's all the same, or Add would find no folder to add to.
        if (IconRef icon = CopyFolderIcon(record)) {
            SetMenuItemIconHandle(menu, item, kMenuIconRefType, reinterpret_cast<Handle>(icon));
            ReleaseIconRef(icon);
        }
        // Stores the pointer itself, not the record, and retains nothing.
        if (SetMenuItemProperty(menu, item, OwnCreator(), kFolderProperty, sizeof record, &record) == noErr)
            SetMenuItemIndent(menu, item, indent);
    }
    CFArrayRef children = BookmarkGetChildren(record);
    CFIndex n = children != nullptr ? CFArrayGetCount(children) : 0;
    for (CFIndex i = 0; i < n; ++i) {
        CFTypeRef child = CFArrayGetValueAtIndex(children, i);
        if (child != nullptr && CFGetTypeID(child) == CFDictionaryGetTypeID())
            AppendFolder(menu, static_cast<CFDictionaryRef>(child), indent + 1);
    }
}

// Whether the folder is still in the tree: one deleted while the sheet was
// open must not be reached through the pointer its item kept.
static Boolean StillInTree(CFDictionaryRef tree, CFDictionaryRef folder) {
    if (tree == nullptr)
        return false;
    // Compares addresses only and never reads through folder, which may already have been freed.
    if (tree == folder)
        return true;
    CFArrayRef children = BookmarkGetChildren(tree);
    CFIndex n = children != nullptr ? CFArrayGetCount(children) : 0;
    for (CFIndex i = 0; i < n; ++i) {
        CFTypeRef child = CFArrayGetValueAtIndex(children, i);
        if (child != nullptr && CFGetTypeID(child) == CFDictionaryGetTypeID() &&
            StillInTree(static_cast<CFDictionaryRef>(child), folder))
            return true;
    }
    return false;
}

// Returns a borrowed pointer, or null when there is no menu, the item has no folder property, or
// the folder has left both collections.
CFDictionaryRef BookmarkAddSheet::SelectedFolder() {
    ControlRef popup = GetControl(kFoldersID);
    MenuRef menu = popup != nullptr ? GetControlPopupMenuHandle(popup) : nullptr;
    if (menu == nullptr)
        return nullptr;
    CFDictionaryRef folder = nullptr;
    ByteCount size = 0;
    if (GetMenuItemProperty(menu, MenuItemIndex(::GetControl32BitValue(popup)), OwnCreator(), kFolderProperty,
                            sizeof folder, &size, &folder) != noErr ||
        size != sizeof folder)
        return nullptr;
    if (!StillInTree(GetBookmarksCollection(), folder) && !StillInTree(GetBookmarksBarCollection(), folder))
        return nullptr;
    return folder;
}

OSStatus BookmarkAddSheet::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) == kEventClassTextField && GetEventKind(event) == kEventTextDidChange) {
        String255 name;
        GetControlTextString(kNameID, name);
        // Keeps the rule Init set up: Add is enabled only while the name is not empty.
        SetControlEnabled(kAddID, !name.Empty());
        return noErr;
    }
    return MyWindow::HandleEvent(call, event);
}

Boolean BookmarkAddSheet::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case 'not!':
        HideSheet();
        return true;
    case 'ok  ': {
        CFDictionaryRef folder = SelectedFolder();
        // With no folder or no bookmark nothing is added, yet the sheet still closes.
        if (folder != nullptr && bookmark != nullptr) {
            String255 name;
            GetControlTextString(kNameID, name);
            CFStringRef title = nullptr;
            MyCFStringCreateWithPascalString(name, title);
            if (title != nullptr) {
                // The title is set before the append and the notification, so listeners see the
                // bookmark under its final name.
                BookmarkSetTitle(bookmark, title);
                SafeCFRelease(title);
                // The folder lives in the loaded collection, which the sheet
                // only borrows: it stays the collection's.
                BookmarkAppendChild(const_cast<BookmarkRecord>(folder), bookmark);
                PostBookmarkWasAdded(folder, bookmark);
                added = true;
            }
        }
        HideSheet();
        return true;
    }
    default:
        return MyWindow::HandleCommand(command, modifiers, menuContext);
    }
}

// The pop-up must be read before MyWindow::Destroy takes the window down. Clearing bookmark keeps
// a second call from releasing it twice.
void BookmarkAddSheet::Destroy() {
    SafeCFRelease(bookmark);
    bookmark = nullptr;
    ControlRef popup = GetControl(kFoldersID);
    MenuRef menu = popup != nullptr ? GetControlPopupMenuHandle(popup) : nullptr;
    if (menu != nullptr) {
        UInt16 i = UInt16(::GetControl32BitValue(popup));
        // With 8 items, choosing item 8 saves the marker, and choosing item 5 saves 5 and its
        // title. Item 1 and the marker need no title, because Init compares titles only for
        // numbers in between.
        if (i == CountMenuItems(menu))
            i = kBookmarkSheetLastItem;
        SetPrefInteger(DefaultHost(), LastItemKey(), i);
        if (i != 1 && i != kBookmarkSheetLastItem)
            SetPrefString(DefaultHost(), LastTitleKey(), ItemText(menu, i));
    }
    MyWindow::Destroy();
}

HISize BookmarkAddSheet::MinimumSize() {
    return HISize{243, 182};
}

// Same height as the minimum, so the sheet resizes only in width, from 243 to 410.
HISize BookmarkAddSheet::MaximumSize() {
    return HISize{410, 182};
}

HISize BookmarkAddSheet::IdealSize() {
    return MinimumSize();
}
