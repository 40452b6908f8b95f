// What the bookmarks bar does with the mouse and with commands: clicks that
// open a bookmark or pop up a menu, the contextual menu's commands, a button
// dragged out, and drops of bookmarks and URLs on the bar.
#include "browser/BookmarksBar.h"

#include "HIToolbox/CGImage.h"
#include "HIToolbox/Drag.h"
#include "HIToolbox/Events.h"
#include "app/BookmarkMenus.h"
#include "app/WindowHooks.h"
#include "browser/OpeningWindows.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/OpenBehaviour.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MyTheme.h"
#include "toolkit/MyWindow.h"
#include "windows/BookmarkPasteboard.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// How far the pointer moves with the button held before a press is a drag.
constexpr CGFloat kDragThreshold = 4;

CFStringRef CopyPlaceholderText() {
    return CopyTableCFString(128, 45, CFSTR("Empty"));
}

// One 'BBit' item for the bookmark (its title whole, on one line), with its
// icon and the bookmark's identity; its index, 0 when it was not made whole.
MenuItemIndex AppendBarMenuItem(MenuRef menu, CFDictionaryRef bookmark) {
    // The title is ours to release once the item is appended. A failed append leaves nothing to
    // decorate, so 0 goes back at once.
    CFStringRef title = CopyBookmarkOneLineTitle(bookmark, kBookmarkMenuTitleLength);
    MenuItemIndex index = 0;
    OSStatus err = AppendMenuItemTextWithCFString(menu, title, 0, kBarMenuItemCommand, &index);
    SafeCFRelease(title);
    if (err != noErr)
        return 0;
    // A bookmark without an icon is no failure: err still holds noErr from the append, and the
    // item goes on to receive its bookmark.
    IconRef icon = GetBookmarkIconRef(bookmark);
    if (icon != nullptr) {
        err = SetMenuItemIconHandle(menu, index, kMenuIconRefType, reinterpret_cast<Handle>(icon));
        ReleaseIconRef(icon);
    }
    // The record attached here under this creator and tag is what HandleCommand reads back when
    // the item is chosen, so both places must use the same pair.
    if (err == noErr)
        err = SetMenuItemBookmark(menu, index, kBookmarkItemCreator, kBarMenuItemBookmarkTag, bookmark);
    return err == noErr ? index : 0;
}

// Keeps a menu from popping up blank. The item is disabled, so it can be read but not chosen, and
// it carries its own command rather than the one that opens bookmarks.
void AppendPlaceholder(MenuRef menu) {
    CFStringRef text = CopyPlaceholderText();
    AppendMenuItemTextWithCFString(menu, text, kMenuItemAttrDisabled, kBarPlaceholderCommand, nullptr);
    SafeCFRelease(text);
}

// A folder's bookmarks, one level deep: a subfolder is an item that opens
// all of its bookmarks.
MenuRef NewBookmarksBarFolderMenu(CFDictionaryRef folder) {
    MenuRef menu = nullptr;
    if (CreateNewMenu(0, 0, &menu) != noErr)
        return nullptr;
    // A null child list is treated like an empty one: the count below is then 0 and the
    // placeholder goes in.
    if (CFMutableArrayRef children = CopySortedBookmarkChildren(folder)) {
        for (CFIndex i = 0, n = CFArrayGetCount(children); i < n; i++)
            AppendBarMenuItem(menu, static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i)));
        CFRelease(children);
    }
    if (CountMenuItems(menu) == 0)
        AppendPlaceholder(menu);
    return menu;
}

// Does the removal with its two notices, for the deletions of this file. Neither argument need be
// checked by the caller: a null folder, as for a record with no parent, makes it a no-op.
void RemoveFromFolder(BookmarkRecord folder, BookmarkRecord bookmark) {
    if (folder == nullptr || bookmark == nullptr)
        return;
    // The folder may hold the last reference to the bookmark. Without this retain the notice sent
    // after the removal could name a freed record.
    CFRetain(bookmark);
    PostBookmarkWillBeDeleted(folder, bookmark);
    BookmarkRemoveChild(folder, bookmark);
    PostBookmarkWasDeleted(folder, bookmark);
    CFRelease(bookmark);
}

// The button's drag image: a half-black pill with the title in white.
OSStatus MakeBookmarksBarDragImage(const CGRect& button, const CGRect& title, CFStringRef text,
                                   CGImageRef& image) {
    image = nullptr;
    // Bitmaps have whole pixels, so 57.4 by 16 becomes 57 by 16. A side that rounds to 0 cannot
    // make an image and is refused.
    size_t width = size_t(std::lround(button.size.width)), height = size_t(std::lround(button.size.height));
    if (width == 0 || height == 0)
        return paramErr;
    // Four bytes a pixel, row after row without padding: 80 by 16 takes 80 * 4 * 16 = 5120 bytes.
    // Zeros are transparent, which leaves the corners outside the pill clear. The context draws
    // straight into this buffer, so the buffer must outlive it.
    std::vector<UInt8> pixels(width * 4 * height, 0);
    CGColorSpaceRef space = CGColorSpaceCreateDeviceRGB();
    CGContextRef context = space != nullptr
                               ? CGBitmapContextCreate(pixels.data(), width, height, 8, width * 4, space,
                                                       kCGImageAlphaPremultipliedLast)
                               : nullptr;
    if (context == nullptr) {
        SafeCFRelease(space);
        return -8100002;
    }
    CGContextSetRGBFillColor(context, 0, 0, 0, 0.5);
    FillRoundedRect(context, MakeCGRect(0, 0, CGFloat(width), CGFloat(height)), CGFloat(height) / 2);
    CGContextSetRGBFillColor(context, 1, 1, 1, 1);
    HIThemeTextInfo info{0,
                         kThemeStateActive,
                         kThemeSmallEmphasizedSystemFont,
                         kHIThemeTextHorizontalFlushLeft,
                         kHIThemeTextVerticalFlushTop,
                         0,
                         kHIThemeTextTruncationNone,
                         1,
                         false};
    // The title's rectangle is in the bar's coordinates and the bitmap starts at the button's
    // corner. With the button at (104, 3), a title at (112, 4) moves to (9, 2): the difference
    // plus one pixel each way.
    HIRect box = CGRectOffset(title, 1 - button.origin.x, 1 - button.origin.y);
    // A bitmap context has its origin at the bottom left, and the inverted orientation tells the
    // theme so. With the normal one the text would come out upside down.
    HIThemeDrawTextBox(text, &box, &info, context, kHIThemeOrientationInverted);
    // The image keeps its own copy of the pixels, so it stays valid after the context and the
    // local buffer are gone. The caller releases it.
    image = CGBitmapContextCreateImage(context);
    CFRelease(context);
    CFRelease(space);
    return image != nullptr ? OSStatus(noErr) : OSStatus(-8100002);
}

} // namespace

// ---- Opening

void OpenBarBookmark(CFDictionaryRef bookmark, Boolean newTab, Boolean newWindow, Boolean front,
                     MyWindow* window) {
    if (bookmark == nullptr)
        return;
    // The cast to the event target base comes before the pointer loses its type: a base may lie at
    // another address than the whole window, and whoever receives the void pointer can only cast
    // it back to the type it was made from.
    void* target = static_cast<MyCarbonEventTarget*>(window);
    // A folder's bookmarks go to the hook in one call, in sorted order, while a single bookmark
    // goes to its own hook. With the hook unset nothing opens.
    if (BookmarkIsFolder(bookmark)) {
        CFMutableArrayRef children = CopySortedBookmarkChildren(bookmark);
        if (children == nullptr)
            return;
        if (OpenBookmarksHook != nullptr) {
            // The returned array belongs to this function. It is handed to the watcher first and
            // released afterwards, and it may be null.
            CFArrayRef ids = OpenBookmarksHook(children, newTab, newWindow, front, target);
            if (WatchOpenedTransfersHook != nullptr && ids != nullptr)
                WatchOpenedTransfersHook(target, ids);
            SafeCFRelease(ids);
        }
        CFRelease(children);
    } else if (OpenBookmarkHook != nullptr) {
        SInt16 id = OpenBookmarkHook(const_cast<BookmarkRecord>(bookmark), newTab, newWindow, front, target);
        if (WatchOpenedTransferHook != nullptr)
            WatchOpenedTransferHook(target, id);
    }
}

void OpenBookmarksBarItem(const BookmarksBarItem* item, Boolean newTab, Boolean newWindow, Boolean front,
                          MyWindow* window) {
    if (item != nullptr)
        OpenBarBookmark(item->bookmark, newTab, newWindow, front, window);
}

// Deletes without asking; DeleteItem is the way that puts the question first.
void DeleteBookmarksBarItem(const BookmarksBarItem* item) {
    if (item == nullptr)
        return;
    RemoveFromFolder(GetBookmarkParent(item->bookmark), item->bookmark);
}

// ---- Menus

MenuRef BookmarksBarControl::NewOverflowMenu() {
    MenuRef menu = nullptr;
    if (CreateNewMenu(0, 0, &menu) != noErr)
        return nullptr;
    // Buttons are numbered from 1 and the vector from 0. With 8 items of which 5 are visible, n
    // runs from 6 to 8 and reads items[5] to items[7].
    for (SInt32 n = visibleCount + 1; n <= CountItems(); n++) {
        BookmarkRecord bookmark = items[size_t(n - 1)]->bookmark;
        MenuItemIndex index = AppendBarMenuItem(menu, bookmark);
        if (index != 0 && BookmarkIsFolder(bookmark))
            if (MenuRef sub = NewBookmarksBarFolderMenu(bookmark)) {
                // The parent item keeps its own reference to the submenu, so ours is dropped right
                // after. Releasing the parent menu later then frees both.
                SetMenuItemHierarchicalMenu(menu, index, sub);
                ReleaseMenu(sub);
            }
    }
    if (CountMenuItems(menu) == 0)
        AppendPlaceholder(menu);
    return menu;
}

// Takes over the menu and releases it, so callers must not touch it afterwards. The part stays
// highlighted and the tracking areas stay away until the menu closes; both are put back last, also
// when the menu is null and nothing was shown.
void BookmarksBarControl::PopUpMenu(ControlPartCode part, MenuRef menu, HIPoint where) {
    Hilite(part);
    Redraw();
    DisposeTrackingAreas();
    if (menu != nullptr) {
        // Converts the point in place: callers give it in the bar's coordinates, and the menu is
        // placed in global ones.
        ViewToGlobalPoint(where, view);
        ShowPopUpMenu(menu, where);
        ReleaseMenu(menu);
    }
    Hilite(kControlNoPart);
    Redraw();
    UpdateTrackingAreas();
}

// True means the part is one that has a menu, even if the user then chose nothing; Click and Hit
// take it as handled. False, as for a plain bookmark, leaves the part to be opened in the ordinary
// way.
Boolean BookmarksBarControl::ShowPartMenu(ControlPartCode part) {
    CGRect button, title, arrow;
    // Button parts start at 101. Part 103 is the third button: items[2] in the vector, but number
    // 3 for GetItemRects, which counts from 1.
    if (part > 100 && part <= 100 + visibleCount) {
        BookmarksBarItem* item = items[size_t(part - 101)];
        if (!BookmarkIsFolder(item->bookmark))
            return false;
        GetItemRects(part - 100, button, title, arrow);
        CFStringRef empty =
            CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("Empty"), CFSTR("Empty"), nullptr);
        // Hold the folder while its menu is up: a notification may rebuild
        // the items meanwhile.
        BookmarkRecord folder = item->bookmark;
        CFRetain(folder);
        MenuRef menu = NewBookmarkMenu(folder, empty, true);
        PopUpMenu(part, menu, HIPoint{button.origin.x, button.origin.y + button.size.height + 6});
        CFRelease(folder);
        SafeCFRelease(empty);
        return true;
    }
    // The chevron counts only while some items do not fit. Its menu starts at the chevron's right
    // edge, level with its top, where the other menus hang 6 below their buttons.
    if (part == kBookmarksBarOverflowPart && visibleCount < CountItems()) {
        CGRect chevron = GetOverflowButtonRect();
        PopUpMenu(part, NewOverflowMenu(), HIPoint{chevron.origin.x + chevron.size.width, chevron.origin.y});
        return true;
    }
    if (part == kBookmarksBarBonjourPart) {
        GetBonjourButtonRects(button, title, arrow);
        PopUpMenu(part, NewBonjourMenu(), HIPoint{button.origin.x, button.origin.y + button.size.height + 6});
        return true;
    }
    return false;
}

// Shows menus as soon as the button goes down. Answering eventNotHandledErr passes the press on,
// so that Track can tell a click from a drag.
OSStatus BookmarksBarControl::Click(HIPoint point, UInt32 modifiers, UInt16, UInt32) {
    ControlPartCode part = 0;
    if (HitTest(point, part) != noErr)
        return eventNotHandledErr;
    // A folder with the Command key held goes the way of a bookmark: the
    // standard tracking, then Hit opens all of it.
    if (part > 100 && (modifiers & cmdKey) != 0)
        return eventNotHandledErr;
    return ShowPartMenu(part) ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
}

OSStatus BookmarksBarControl::Hit(ControlPartCode part, UInt32 modifiers) {
    // Space or Return on a focused folder button, chevron or Bonjour button
    // opens its menu, as a click does.
    if ((modifiers & cmdKey) == 0 && ShowPartMenu(part))
        return noErr;
    // The upper limit is the number of items, not of visible buttons. With 8 items parts 101 to
    // 108 pass, and part - 101 stays within the vector.
    if (part <= 100 || part > 100 + CountItems())
        return eventNotHandledErr;
    // A folder gets this far when Command is held, and OpenBarBookmark then opens all its children
    // together.
    OpenBehaviour open = OpenBehaviourFromModifiers(modifiers);
    OpenBookmarksBarItem(items[size_t(part - 101)], open.newTab, open.newWindow, open.select,
                         GetOwnerWindow());
    return noErr;
}

// Lists the parts in the order focus moves through them. With three items, two of them visible,
// and no Bonjour button, that is 101, 102, then the chevron. Built afresh for each call, it
// follows changes of width and preference.
std::vector<ControlPartCode> BookmarksBarControl::FocusableParts() {
    std::vector<ControlPartCode> parts;
    if (BookmarksBarShowsBonjour())
        parts.push_back(kBookmarksBarBonjourPart);
    for (SInt32 n = 1; n <= visibleCount; n++)
        parts.push_back(ControlPartCode(100 + n));
    if (visibleCount < CountItems())
        parts.push_back(kBookmarksBarOverflowPart);
    return parts;
}

// Under full keyboard access Tab enters the bar at its first button (Shift
// Tab at its last); the arrows move between the buttons and Tab leaves.
OSStatus BookmarksBarControl::SetFocusPart(Boolean focusEverything, ControlPartCode current,
                                           ControlPartCode requested, ControlPartCode& newPart) {
    std::vector<ControlPartCode> parts = FocusableParts();
    // No focus is the default answer. It stands when the bar has no parts, when focus is not
    // offered to everything, and when the requested part is not in the list.
    newPart = kControlFocusNoPart;
    // If nothing in the bar has the focus, or the focused part is no longer shown, the search
    // gives end(): next then enters at the first part and previous at the last. From the last
    // part, next finds nothing further and gives the focus up.
    auto at = std::find(parts.begin(), parts.end(), current);
    if (!focusEverything || parts.empty())
        ; // none
    else if (requested == kControlFocusNextPart)
        newPart = at == parts.end()       ? parts.front()
                  : at + 1 == parts.end() ? ControlPartCode(kControlFocusNoPart)
                                          : *(at + 1);
    else if (requested == kControlFocusPrevPart)
        newPart = at == parts.end()     ? parts.back()
                  : at == parts.begin() ? ControlPartCode(kControlFocusNoPart)
                                        : *(at - 1);
    else if (std::find(parts.begin(), parts.end(), requested) != parts.end())
        newPart = requested;
    if (newPart != current)
        Redraw();
    return noErr;
}

// ---- The contextual menu and its commands

OSStatus BookmarksBarControl::ContextualMenuClick(HIPoint point) {
    ControlPartCode part = 0;
    if (HitTest(point, part) != noErr || part <= 100 || part > 100 + visibleCount)
        return noErr;
    // The commands learn through this field which button was clicked. It counts from 1, 0 meaning
    // none, so it must be set before the menu opens.
    contextItemIndex = part - 100;
    ViewToGlobalPoint(point, view);
    OSStatus err =
        ShowNibContextualMenu(String255("VarnlodeWindow"), String255("BookmarksBarContextualMenu"), point);
    // Cleared once the menu is done, so that a later command cannot act on a button clicked
    // earlier.
    contextItemIndex = 0;
    // Closing the menu without a choice comes back as userCanceledErr and is not worth a report.
    if (err != noErr && err != userCanceledErr)
        ReportFailure(String255("BookmarksBarControl.ContextualMenuClick"), err);
    return noErr;
}

// Looks the item up by its position at each call and hands back a borrowed record. A caller that
// needs it across something that may rebuild the items must retain it.
BookmarkRecord BookmarksBarControl::ContextBookmark() {
    BookmarksBarItem* item = GetItem(contextItemIndex);
    return item != nullptr ? item->bookmark : nullptr;
}

void BookmarksBarControl::OpenContextItem(Boolean newTab, Boolean newWindow, Boolean front) {
    if (BookmarkRecord bookmark = ContextBookmark()) {
        CFRetain(bookmark);
        OpenBarBookmark(bookmark, newTab, newWindow, front, GetOwnerWindow());
        CFRelease(bookmark);
    }
}

Boolean BookmarksBarControl::UpdateCommandStatus(HICommandExtended& command) {
    BookmarkRecord bookmark = ContextBookmark();
    // A folder takes only the commands of the second group: opening its bookmarks in tabs,
    // deletion and showing the collection. The first group needs a single bookmark. HandleCommand
    // makes the same test again before it acts.
    Boolean plain = bookmark != nullptr && !BookmarkIsFolder(bookmark);
    switch (command.commandID) {
    case kBarOpenCommand:
    case kBarOpenInWindowCommand:
    case kBarCopyCommand:
    case kBarEditCommand:
        SetCommandSourceEnabled(command, plain);
        return true;
    case kBarOpenInTabCommand:
    case kBarDeleteCommand:
    case kBarShowCollectionCommand:
    case kBarMenuItemCommand:
        SetCommandSourceEnabled(command, true);
        return true;
    default:
        return MyHIView::UpdateCommandStatus(command);
    }
}

Boolean BookmarksBarControl::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32) {
    BookmarkRecord bookmark = ContextBookmark();
    Boolean plain = bookmark != nullptr && !BookmarkIsFolder(bookmark);
    // True means the command belongs to the bar, even when there was nothing to act on; false
    // leaves it to others. Open, for example, is taken and ignored while the clicked button is a
    // folder.
    switch (command.commandID) {
    case kBarOpenCommand:
        if (plain)
            OpenContextItem(false, false, true);
        return true;
    case kBarOpenInTabCommand:
        OpenContextItem(true, false, OpenBehaviourFromModifiers(modifiers).select);
        return true;
    case kBarOpenInWindowCommand:
        if (plain)
            OpenContextItem(false, true, OpenBehaviourFromModifiers(modifiers).select);
        return true;
    case kBarCopyCommand:
        if (plain)
            CopyBookmarkToClipboard(bookmark);
        return true;
    case kBarDeleteCommand:
        if (contextItemIndex != 0)
            DeleteItem(contextItemIndex);
        return true;
    case kBarEditCommand:
        if (plain)
            EditBookmark(bookmark, true, false, true, GetOwnerWindow());
        return true;
    case kBarShowCollectionCommand:
        OpenViewOfClass(CFSTR("com.tamvoro.varnlode.bookmarksbar"), nullptr, false, false, true, nullptr);
        return true;
    case kBarMenuItemCommand:
        // The command's source is a union, and its menu part holds meaningful values only when
        // this attribute is set.
        if ((command.attributes & kHICommandFromMenu) != 0)
            if (BookmarkRecord chosen =
                    GetMenuItemBookmark(command.source.menu.menuRef, command.source.menu.menuItemIndex,
                                        kBookmarkItemCreator, kBarMenuItemBookmarkTag)) {
                // The record came from the menu item, not from a button, so it works for the
                // overflow menu and its submenus alike. It is held while it opens.
                CFRetain(chosen);
                OpenBarBookmark(chosen, false, false, true, GetOwnerWindow());
                CFRelease(chosen);
            }
        return true;
    default:
        return false;
    }
}

// Deleting from the bar asks first, as a delete in a collection does: a
// folder goes with every bookmark inside it.
Boolean BookmarksBarControl::DeleteItem(SInt32 n) {
    BookmarksBarItem* item = GetItem(n);
    if (item == nullptr)
        return false;
    BookmarkRecord bookmark = item->bookmark;
    // The alert waits for the user, and the bar can change meanwhile. From here on only the record
    // is used, not the item or its number.
    CFRetain(bookmark);
    CFStringRef title = CopyBookmarkOneLineTitle(bookmark, kBookmarkMenuTitleLength);
    String255 name = PascalStringFromCFString(title);
    CFRelease(title);
    SInt16 answer =
        ShowAlert(String255("Alerts"),
                  String255(BookmarkIsFolder(bookmark) ? "Delete Bookmark Folder" : "Delete Bookmark"), name,
                  String255(), String255());
    Boolean deleted = false;
    // The answer may come after the bar changed: delete the very record
    // asked about, wherever it is now, and only while it is still there.
    if (answer == kAlertStdAlertOKButton) {
        // No parent means the bookmark was already removed while the question was up: nothing is
        // deleted, and the answer is false.
        if (BookmarkRecord folder = GetBookmarkParent(bookmark)) {
            RemoveFromFolder(folder, bookmark);
            deleted = true;
        }
    }
    CFRelease(bookmark);
    return deleted;
}

// ---- Dragging a button out

OSStatus BookmarksBarControl::Track(HIPoint point, UInt32, ControlActionUPP, ControlPartCode& outPart) {
    ControlPartCode part = 0;
    HitTest(point, part);
    outPart = part;
    // Only visible buttons are followed here; the chevron and the Bonjour button have opened their
    // menus in Click.
    if (part <= 100 || part > 100 + visibleCount)
        return eventNotHandledErr;
    Hilite(part);
    Redraw();
    // The press is followed here to its release: a release on the button
    // is a click (the toolkit then sends Hit for the part answered), a move
    // of a few points with the button held a drag.
    HIPoint where = point;
    MouseTrackingResult result;
    // The loop ends on a release or on 4 points along either axis. From the press, a move of (3,
    // 3) is still a click and (4, 0) already a drag. Each call updates where, while point keeps
    // the place of the press.
    while ((result = TrackMouseLocation(where)) == kMouseTrackingMouseDragged &&
           std::fabs(where.x - point.x) < kDragThreshold && std::fabs(where.y - point.y) < kDragThreshold) {
    }
    if (result != kMouseTrackingMouseDragged) {
        CGRect button, title, arrow;
        GetItemRects(part - 100, button, title, arrow);
        // Letting go outside the button cancels: part 0 means that nothing was hit.
        if (result != kMouseTrackingMouseUp || !CGRectContainsPoint(button, where))
            outPart = 0;
        Hilite(kControlNoPart);
        Redraw();
        return noErr;
    }
    // The wait may have let a notification rebuild the items: take the
    // button's item as it is now.
    SInt32 n = part - 100;
    BookmarksBarItem* item = GetItem(n);
    if (item == nullptr) {
        outPart = 0;
        Hilite(kControlNoPart);
        Redraw();
        return noErr;
    }
    // The drag runs its own loop: keep the record the drag names alive.
    BookmarkRecord bookmark = item->bookmark;
    CFRetain(bookmark);
    DragRef drag = nullptr;
    if (NewDrag(&drag) != noErr) {
        CFRelease(bookmark);
        outPart = 0;
        Hilite(kControlNoPart);
        Redraw();
        return noErr;
    }
    BookmarkRecord root = GetBookmarksBarCollection();
    // The item's address serves only as an identifier. Both calls below use the same one, so the
    // references and the bookmark's contents become two forms of a single dragged item.
    auto itemID = PasteboardItemID(item);
    OSStatus err = PutBookmarkReferencesOnDragPasteboard(drag, itemID, root, bookmark);
    if (err == noErr)
        err = PutBookmarksOnDragPasteboard(drag, itemID, bookmark);
    CGImageRef image = nullptr;
    if (err == noErr) {
        CGRect button, title, arrow;
        GetItemRects(n, button, title, arrow);
        // A missing picture does not stop the drag: err is left alone and the drag goes ahead
        // without this image.
        if (MakeBookmarksBarDragImage(button, title, item->title, image) == noErr) {
            // The offset runs from the press to the button's corner. With the button at x 104 and
            // the press at 120 it is -16, so the image starts out exactly over the button.
            HIPoint offset{button.origin.x - point.x, button.origin.y - point.y};
            SetDragImageWithCGImage(drag, image, &offset, 0);
        }
    }
    // Dropping on the Trash deletes without a question, but only if the record still sits directly
    // in the bar's collection once the drag is over.
    if (err == noErr && MyTrackDrag(drag) == noErr && IsDropOnTrash(drag) &&
        FindBookmarkParent(root, bookmark) == root)
        RemoveFromFolder(root, bookmark);
    SafeCFRelease(image);
    MyDisposeDrag(drag);
    CFRelease(bookmark);
    // After a drag no part counts as hit, otherwise letting go would also open the bookmark.
    outPart = 0;
    Hilite(kControlNoPart);
    Redraw();
    return noErr;
}

// ---- Drops on the bar

Boolean BookmarksBarControl::DragEnter(DragRef drag) {
    // Decided once, against the bar's own collection, and kept for DragReceive, which does nothing
    // when the drag was refused here.
    dragAccepted = TrackBookmarkDrag(drag, GetBookmarksBarCollection(), true);
    dropTargetIndex = 0;
    return dragAccepted;
}

void BookmarksBarControl::DragWithin(DragRef drag) {
    HIPoint mouse = GetDragMouseHIPoint(drag);
    GlobalToViewPoint(mouse, view);
    // 0 stands for the bar itself. It remains when the pointer is in a gap or past the last
    // button.
    SInt32 n = 0;
    for (SInt32 k = 1; k <= visibleCount; k++) {
        CGRect button, title, arrow;
        GetItemRects(k, button, title, arrow);
        if (CGRectContainsPoint(button, mouse)) {
            n = k;
            break;
        }
    }
    // The question is put only when the pointer reaches a button other than the current target. A
    // button that refuses the drag falls back to 0, so the drop would go to the bar's collection.
    if (n != dropTargetIndex && n != 0 && !TrackBookmarkDrag(drag, items[size_t(n - 1)]->bookmark, true))
        n = 0;
    // Redraws only when the target changes, not at each movement of the pointer.
    if (n != dropTargetIndex) {
        dropTargetIndex = n;
        Redraw();
    }
}

void BookmarksBarControl::DragLeave(DragRef) {
    SetArrowCursor();
    dropTargetIndex = 0;
    Redraw();
}

void BookmarksBarControl::DragReceive(DragRef drag) {
    if (!dragAccepted)
        return;
    // With no button as target the drop goes into the bar's collection.
    BookmarksBarItem* target = GetItem(dropTargetIndex);
    BookmarkRecord into = target != nullptr ? target->bookmark : GetBookmarksBarCollection();
    // Receiving reloads the items: hold the target through it.
    CFRetain(into);
    // Cleared before the drop is carried out, since the number may mean another button once the
    // items have been reloaded.
    dropTargetIndex = 0;
    ReceiveBookmarkDrag(drag, into, true);
    CFRelease(into);
    Redraw();
}

// ---- The window's way in

Boolean BookmarksBarUpdateCommandStatus(HIViewRef view, HICommandExtended& command) {
    // A view without a bar answers false, so the window can look elsewhere for a handler.
    BookmarksBarControl* bar = GetBookmarksBar(view);
    return bar != nullptr && bar->UpdateCommandStatus(command);
}

Boolean BookmarksBarProcessCommand(HIViewRef view, HICommandExtended& command, UInt32 modifiers,
                                   UInt32 menuContext) {
    BookmarksBarControl* bar = GetBookmarksBar(view);
    return bar != nullptr && bar->HandleCommand(command, modifiers, menuContext);
}
