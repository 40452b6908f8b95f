/*
 * Puts menu commands on the selected items of a browser list: copying URLs and paths, opening in a
 * terminal, web browser, tab or window, deleting, mirroring and revealing. Status and execution of
 * these commands both go through one table that pairs a Can test with a Do action, and commands
 * outside it pass to the base class. Actions that need an item's bookmark get it through
 * CopyItemBookmark and release the record themselves. The plain routines beside the class create a
 * pane from a class ID and report the desktop's web browser, whose answer is shared by the menu
 * texts and the preview.
 */
#include "browser/VarnlodeViewDelegate.h"

#include "app/PluginMenus.h"

#include "LaunchServices/DesktopEntries.h"
#include "LaunchServices/LSLaunch.h"
#include "LaunchServices/LaunchServices.h"
#include "app/ApplicationUtilities.h"
#include "app/DesktopAnswer.h"
#include "browser/OpeningWindows.h"
#include "browser/PaneServices.h"
#include "browser/PaneUtilities.h"
#include "browser/VarnlodeView.h"
#include "core/MyStrings.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/OpenBehaviour.h"
#include "model/PublicURLMappings.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/ssh/OpenInTerminal.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MyWindow.h"
#include "windows/BookmarkPasteboard.h"


#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// The longest piece of text one item adds to a copy.
constexpr size_t kPieceLimit = 2502;

// The URL of an item's bookmark (code prefix included); false when the item
// gives no bookmark or the bookmark no URL.
Boolean DelegateItemURL(VarnlodeViewDelegate* delegate, DataBrowserItemID item, SafeString& url) {
    BookmarkRecord bookmark = nullptr;
    if (!delegate->CopyItemBookmark(item, bookmark) || bookmark == nullptr)
        return false;
    // The URL is copied out into the caller's string first, so the record can be released before
    // returning.
    Boolean has = BookmarkGetURL(bookmark, url);
    CFRelease(bookmark);
    return has;
}

// Appends a piece (with a carriage return before it when the text is not
// empty), the whole piece at most 2502 UTF-16 units.
void AppendPiece(CFMutableStringRef text, const SafeString& piece) {
    CFStringRef string = nullptr;
    MyCFStringCreateWithPascalString(piece, string);
    // A piece that can't be converted is left out, and no stray carriage return is added for it.
    if (string == nullptr)
        return;
    CFMutableStringRef part = CFStringCreateMutable(nullptr, 0);
    if (CFStringGetLength(text) > 0)
        CFStringAppend(part, CFSTR("\r"));
    CFStringAppend(part, string);
    // The carriage return counts towards the limit: the first piece may bring 2502 units of its
    // own, a later one 2501. A later piece of 2502 units makes a part of 2503, and the range
    // (2502, 1) cuts its last unit.
    if (size_t(CFStringGetLength(part)) > kPieceLimit)
        CFStringDelete(part,
                       CFRangeMake(CFIndex(kPieceLimit), CFStringGetLength(part) - CFIndex(kPieceLimit)));
    CFStringAppend(text, part);
    CFRelease(part);
    CFRelease(string);
}

// Visits the selection: in the browser's order, or in display order.
template <class F> void ForEachSelectedItem(MyDataBrowser* browser, Boolean rows, F visit) {
    if (browser == nullptr)
        return;
    // A lambda without captures converts to the plain callback the browser takes, so the visitor
    // itself travels as the context pointer. It lives in this call's frame, so the walk must be
    // over before the function returns.
    auto proc = [](MyDataBrowser*, DataBrowserItemID item, void* context) {
        (*static_cast<F*>(context))(item);
    };
    // Display order is for callers whose output shows the order, such as copied text; the others
    // pass false.
    if (rows)
        browser->ForEachSelectedRow(proc, &visit);
    else
        browser->ForEachSelected(proc, &visit);
}

// Whether every selected item passes the test (false for no selection).
template <class F> Boolean AllSelected(MyDataBrowser* browser, F test) {
    // The empty selection has to be refused here: the flag below starts true and a walk over
    // nothing would leave it so, enabling commands with nothing to act on.
    if (browser == nullptr || !browser->HasSelection())
        return false;
    Boolean all = true;
    ForEachSelectedItem(browser, false, [&](DataBrowserItemID item) {
        // The visitor has no way to end the walk, so after the first failure the remaining items
        // are passed over without running the test, which may copy a bookmark and parse its URL.
        if (all && !test(item))
            all = false;
    });
    return all;
}

// Does nothing for a null pane or one without a window. Callers make this their last step, after
// the final use of the pane and the delegate.
void CloseWindowOf(VarnlodeView* pane) {
    if (MyWindow* window = pane != nullptr ? pane->GetMyWindow() : nullptr)
        window->DoClose();
}

// One row of the command table: the test that decides whether the command is enabled and the
// action that carries it out. Both are plain function pointers, so the delegate comes in as an
// argument.
struct ItemCommand {
    MenuCommand id;
    Boolean (*can)(VarnlodeViewDelegate& d);
    void (*act)(VarnlodeViewDelegate& d, UInt32 modifiers, UInt32 context);
};

// A command needs a row here to be both enabled and executed by this delegate. Each ID should
// stand in one row only, since the search stops at the first match. The clear command and the two
// delete commands share one test and action, and the two URL copies differ only in the flag for
// editing mappings. Actions that don't depend on the modifiers drop them here.
const ItemCommand kItemCommands[] = {
    {kCopyURLCommand, [](VarnlodeViewDelegate& d) { return d.CanCopyURLs(); },
     [](VarnlodeViewDelegate& d, UInt32, UInt32) { d.DoCopyURLs(false); }},
    {kCopyURLEditingCommand, [](VarnlodeViewDelegate& d) { return d.CanCopyURLs(); },
     [](VarnlodeViewDelegate& d, UInt32, UInt32) { d.DoCopyURLs(true); }},
    {kCopyPathCommand, [](VarnlodeViewDelegate& d) { return d.CanCopyPaths(); },
     [](VarnlodeViewDelegate& d, UInt32, UInt32) { d.DoCopyPaths(); }},
    {kOpenInTerminalCommand, [](VarnlodeViewDelegate& d) { return d.CanOpenInTerminal(); },
     [](VarnlodeViewDelegate& d, UInt32, UInt32) { d.DoOpenInTerminal(); }},
    {kOpenInBrowserCommand, [](VarnlodeViewDelegate& d) { return d.CanOpenInBrowser(); },
     [](VarnlodeViewDelegate& d, UInt32, UInt32) { d.DoOpenInBrowser(); }},
    {kOpenInTabCommand, [](VarnlodeViewDelegate& d) { return d.CanOpenInTab(); },
     [](VarnlodeViewDelegate& d, UInt32 m, UInt32 c) { d.DoOpenInTab(m, c); }},
    {kOpenInWindowCommand, [](VarnlodeViewDelegate& d) { return d.CanOpenInWindow(); },
     [](VarnlodeViewDelegate& d, UInt32 m, UInt32 c) { d.DoOpenInWindow(m, c); }},
    {kClearCommand, [](VarnlodeViewDelegate& d) { return d.CanDelete(); },
     [](VarnlodeViewDelegate& d, UInt32, UInt32) { d.DoDelete(); }},
    {kDeleteItemsCommand, [](VarnlodeViewDelegate& d) { return d.CanDelete(); },
     [](VarnlodeViewDelegate& d, UInt32, UInt32) { d.DoDelete(); }},
    {kDeleteFolderCommand, [](VarnlodeViewDelegate& d) { return d.CanDelete(); },
     [](VarnlodeViewDelegate& d, UInt32, UInt32) { d.DoDelete(); }},
    {kMirrorDryRunCommand, [](VarnlodeViewDelegate& d) { return d.CanMirrorDryRun(); },
     [](VarnlodeViewDelegate& d, UInt32 m, UInt32 c) { d.DoMirrorDryRun(m, c); }},
    {kMirrorCommand, [](VarnlodeViewDelegate& d) { return d.CanMirror(); },
     [](VarnlodeViewDelegate& d, UInt32 m, UInt32 c) { d.DoMirror(m, c); }},
    {kEditCommand, [](VarnlodeViewDelegate& d) { return d.CanEdit(); },
     [](VarnlodeViewDelegate& d, UInt32 m, UInt32 c) { d.DoEdit(m, c); }},
    {kRevealInFileManagerCommand, [](VarnlodeViewDelegate& d) { return d.CanRevealInFinder(); },
     [](VarnlodeViewDelegate& d, UInt32, UInt32) { d.DoRevealInFinder(); }},
};

// Null means the command isn't one of the table's, which the two callers take as the sign to ask
// the base class.
const ItemCommand* FindItemCommand(MenuCommand id) {
    for (const ItemCommand& c : kItemCommands)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The texts of the three items named by state, set on the menu item the
// command came from.
void SetStateMenuText(HICommandExtended& command) {
    // The menu fields of the command's source mean something only when the attribute says it came
    // from a menu, so the attribute is tested before they are read.
    if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr)
        return;
    MenuRef menu = command.source.menu.menuRef;
    MenuItemIndex index = command.source.menu.menuItemIndex;
    switch (command.commandID) {
    case kOpenInTerminalCommand: {
        String255 title;
        GetOpenInTerminalMenuTitle(title);
        MySetMenuItemText(menu, index, title);
        break;
    }
    case kOpenInBrowserCommand: {
        // When no text can be made, the item keeps the title it has.
        if (CFStringRef text = CopyPreviewInMenuText()) {
            SetMenuItemTextWithCFString(menu, index, text);
            CFRelease(text);
        }
        // The reason is null when a browser is installed and also while the desktop hasn't
        // answered yet, so the missing browser is reported only once it is known.
        CFStringRef reason =
            WebBrowserInstalled()
                ? nullptr
                : CopyLocalizedText(CFSTR("No web browser is installed: install one to preview web pages."));
        SetMenuItemHelpText(menu, index, reason);
        SafeCFRelease(reason);
        break;
    }
    case kRevealInFileManagerCommand:
        if (CFStringRef text = CopyRevealInMenuText()) {
            SetMenuItemTextWithCFString(menu, index, text);
            CFRelease(text);
        }
        SetMenuItemVisible(menu, index, true);
        break;
    default:
        break;
    }
}

// The format is localized before the name goes in, so a translation must keep exactly one %@. With
// "Reveal in %@" and the name Files the result is "Reveal in Files". The caller releases it.
CFStringRef FormatWithName(CFStringRef format, CFStringRef name) {
    CFStringRef localized = CopyLocalizedText(format);
    CFStringRef text = CFStringCreateWithFormat(nullptr, nullptr, localized, name);
    CFRelease(localized);
    return text;
}

} // namespace

void VarnlodeViewDelegate::Init() {
    // Set ahead of the base class's Init, so that the pointer is null and not garbage during that
    // call.
    pane = nullptr;
    MyDataBrowserDelegate::Init();
}

// The pane is borrowed: nothing here retains or releases it. Code that calls into it checks for
// null first, because the delegate may exist before a pane is set.
void VarnlodeViewDelegate::SetView(VarnlodeView* value) {
    pane = value;
}

VarnlodeView* VarnlodeViewDelegate::GetView() {
    return pane;
}

// With this answer of no for every item, the copy commands and the web browser command stay
// disabled.
Boolean VarnlodeViewDelegate::HasItemBookmark(DataBrowserItemID) {
    return false;
}

// Clears the record as well as returning false, because callers test both and must not find an old
// pointer in it.
Boolean VarnlodeViewDelegate::CopyItemBookmark(DataBrowserItemID, BookmarkRecord& bookmark) {
    bookmark = nullptr;
    return false;
}

// ---- Commands

Boolean VarnlodeViewDelegate::UpdateCommandStatus(HICommandExtended& command) {
    // False for a command in the table means it can't act on the present selection; an ID not in
    // the table gets whatever the base class answers.
    const ItemCommand* c = FindItemCommand(command.commandID);
    if (c == nullptr)
        return MyDataBrowserDelegate::UpdateCommandStatus(command);
    // The texts follow the state whether or not the item can act.
    SetStateMenuText(command);
    if (!c->can(*this))
        return false;
    SetCommandSourceEnabled(command, true);
    return true;
}

Boolean VarnlodeViewDelegate::ProcessCommand(HICommandExtended& command, UInt32 modifiers,
                                             UInt32 menuContext) {
    const ItemCommand* c = FindItemCommand(command.commandID);
    if (c == nullptr)
        return MyDataBrowserDelegate::ProcessCommand(command, modifiers, menuContext);
    // The test runs again at the moment of acting: the selection may have changed since the menu
    // was last updated, and a command need not come from a menu at all.
    if (!c->can(*this))
        return false;
    c->act(*this, modifiers, menuContext);
    return true;
}

// One item with a bookmark is enough. The result is false for an empty selection or without a
// browser, since then nothing is visited.
Boolean VarnlodeViewDelegate::AnySelectedHasBookmark() {
    Boolean any = false;
    ForEachSelectedItem(browser, false, [&](DataBrowserItemID item) {
        if (!any && HasItemBookmark(item))
            any = true;
    });
    return any;
}

// Stricter than AnySelectedHasBookmark: a single item without a bookmark makes it false, as does
// an empty selection.
Boolean VarnlodeViewDelegate::AllSelectedHaveBookmarks() {
    return AllSelected(browser, [&](DataBrowserItemID item) { return HasItemBookmark(item); });
}

// A mixed selection may be copied, because DoCopyURLs passes over the items that give no URL.
Boolean VarnlodeViewDelegate::CanCopyURLs() {
    return AnySelectedHasBookmark();
}

// Puts the selection on the clipboard in two forms: one text with a URL per line, and a bookmark
// record for each item. The flag goes to GetPublicURL with every item.
void VarnlodeViewDelegate::DoCopyURLs(Boolean editMappings) {
    // The public URLs are found before the clipboard is touched. An item
    // without one (no mapping, or the question cancelled) is copied with
    // its own URL: the user asked for its address and gets it.
    std::vector<std::pair<DataBrowserItemID, std::string>> found;
    ForEachSelectedItem(browser, true, [&](DataBrowserItemID item) {
        String2502 url, publicURL;
        if (!DelegateItemURL(this, item, url))
            return;
        found.emplace_back(item, GetPublicURL(url, editMappings, publicURL) ? publicURL.Str() : url.Str());
    });
    // Nothing to copy leaves the clipboard with its old contents.
    if (found.empty())
        return;
    PasteboardRef clipboard = CopyClearedClipboard();
    if (clipboard == nullptr)
        return;
    CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
    for (const auto& [item, publicURL] : found) {
        String2502 plain;
        // The text gets the plain form of the URL, while the records made further down keep the
        // full one from the list.
        CopyPlainURL(String2502(publicURL), plain);
        AppendPiece(text, plain);
    }
    // The text is a single flavor for the whole selection, so it is stored under one item's ID,
    // that of the browser's first selected item. The records below go each under its own item's
    // ID.
    DataBrowserItemID first = found.front().first;
    browser->GetFirstSelected(first);
    // The records are added only once the text is in place; if that fails, the clipboard stays as
    // it was after clearing.
    if (PutPlainText(clipboard, PasteboardItemID(uintptr_t(first)), text) == noErr) {
        for (const auto& [item, publicURL] : found) {
            BookmarkRecord record = NewBookmarkRecordWithURL(String2502(publicURL));
            // An item whose record can't be made is still in the text, and the others still get
            // theirs.
            if (record == nullptr)
                continue;
            PutBookmarksOnPasteboard(clipboard, PasteboardItemID(uintptr_t(item)), record, false);
            CFRelease(record);
        }
    }
    CFRelease(text);
    CFRelease(clipboard);
}

Boolean VarnlodeViewDelegate::CanCopyPaths() {
    return AnySelectedHasBookmark();
}

// Collects the paths in display order, one per line: items with the paths /a and /b give /a, a
// carriage return and /b. Items without a URL or a path are passed over.
void VarnlodeViewDelegate::DoCopyPaths() {
    CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
    ForEachSelectedItem(browser, true, [&](DataBrowserItemID item) {
        String2502 url, path;
        if (DelegateItemURL(this, item, url) && ExtractURLPath(url, path))
            AppendPiece(text, path);
    });
    // The clipboard is cleared only when there is text to replace its contents.
    if (CFStringGetLength(text) > 0)
        if (PasteboardRef clipboard = CopyClearedClipboard()) {
            // There are no records per item here, so the whole text goes under the fixed ID 1.
            PutPlainText(clipboard, PasteboardItemID(1), text);
            CFRelease(clipboard);
        }
    CFRelease(text);
}

// Every selected item must have an SFTP or VFTP URL; one of another protocol disables the command
// for the whole selection.
Boolean VarnlodeViewDelegate::CanOpenInTerminal() {
    return AllSelected(browser, [&](DataBrowserItemID item) {
        String2502 url;
        return DelegateItemURL(this, item, url) && IsSFTPOrVFTPProtocol(URLCodeProtocol(url));
    });
}

void VarnlodeViewDelegate::DoOpenInTerminal() {
    ForEachSelectedItem(browser, false, [&](DataBrowserItemID item) {
        String2502 url, path;
        String255 user, host;
        UInt16 port = 0;
        // Each item makes its own terminal request, and one whose URL gives no place for a
        // terminal is skipped without stopping the rest.
        if (DelegateItemURL(this, item, url) && GetTerminalPlace(url, user, host, port, path))
            TerminalOpenInTerminal(user, host, port, path);
    });
}

// WebBrowserInstalled is also true while the desktop's answer is pending, so the command may be
// enabled before a browser is known.
Boolean VarnlodeViewDelegate::CanOpenInBrowser() {
    return AllSelectedHaveBookmarks() && WebBrowserInstalled();
}

// The URLs are gathered first and handed over in one call, so the selection opens as one request
// and not item by item.
void VarnlodeViewDelegate::DoOpenInBrowser() {
    std::vector<std::string> urls;
    ForEachSelectedItem(browser, false, [&](DataBrowserItemID item) {
        String2502 url;
        if (DelegateItemURL(this, item, url))
            urls.push_back(url.Str());
    });
    OpenURLsInBrowser(urls);
}

Boolean VarnlodeViewDelegate::CanOpenInTab() {
    // Without the hook the action would have nothing to call, so the command is off whatever is
    // selected.
    if (OpenBookmarksHook == nullptr)
        return false;
    return AllSelected(browser, [&](DataBrowserItemID item) {
        String2502 url, path;
        String255 host, user, password;
        ProtocolKind protocol = 0;
        ActionKind action = 0;
        // The steps depend on each other: the URL must be had before it is parsed, and the parse
        // fills the protocol, action and path that the last test reads. The last test keeps out
        // items that don't lead to a listing.
        return DelegateItemURL(this, item, url) &&
               ParseURL(url, protocol, action, host, path, user, password) &&
               ActionListsPath(protocol, action, path);
    });
}

void VarnlodeViewDelegate::DoOpenInTab(UInt32 modifiers, UInt32) {
    CFArrayRef bookmarks = CopySelectedBookmarks();
    OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
    // The two flags ask for a new tab and for a new window, in that order; DoOpenInWindow passes
    // them the other way round. The IDs that come back aren't needed here, but the array is ours
    // to release.
    if (OpenBookmarksHook != nullptr)
        if (CFArrayRef ids = OpenBookmarksHook(bookmarks, true, false, how.select, pane))
            CFRelease(ids);
    CFRelease(bookmarks);
}

// Whatever can be listed in a tab can be listed in a window, so the two commands are enabled
// together.
Boolean VarnlodeViewDelegate::CanOpenInWindow() {
    return CanOpenInTab();
}

void VarnlodeViewDelegate::DoOpenInWindow(UInt32 modifiers, UInt32) {
    CFArrayRef bookmarks = CopySelectedBookmarks();
    OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
    if (OpenBookmarksHook != nullptr)
        if (CFArrayRef ids = OpenBookmarksHook(bookmarks, false, true, how.select, pane))
            CFRelease(ids);
    CFRelease(bookmarks);
    // The window closes last, as the hook is given the pane as the source of the opening.
    if (how.closeCurrent)
        CloseWindowOf(pane);
}

// All or nothing: one item that CanDeleteItem refuses disables the command, so DoDelete never
// deletes just a part of a mixed selection when it comes through the table.
Boolean VarnlodeViewDelegate::CanDelete() {
    return AllSelected(browser, [&](DataBrowserItemID item) { return CanDeleteItem(item); });
}

void VarnlodeViewDelegate::DoDelete() {
    // The items first: deleting may change the selection under the walk.
    std::vector<DataBrowserItemID> items;
    ForEachSelectedItem(browser, false, [&](DataBrowserItemID item) { items.push_back(item); });
    for (DataBrowserItemID item : items)
        DeleteItem(item);
}

Boolean VarnlodeViewDelegate::CanMirrorDryRun() {
    // A dry run goes through OpenBookmarkHook, so it needs that hook; CanMirror has no such
    // condition because DoMirror opens the report view directly.
    if (OpenBookmarkHook == nullptr)
        return false;
    return AllSelected(browser, [&](DataBrowserItemID item) {
        String2502 url;
        return DelegateItemURL(this, item, url) && IsMirrorAction(URLCodeAction(url));
    });
}

void VarnlodeViewDelegate::DoMirrorDryRun(UInt32 modifiers, UInt32) {
    // Worked out once, so every item of the selection opens in the same way.
    OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
    ForEachSelectedItem(browser, false, [&](DataBrowserItemID item) {
        BookmarkRecord bookmark = nullptr;
        // Returning here comes before the flag is armed, so an item without a bookmark leaves
        // nothing set on its own account.
        if (!CopyItemBookmark(item, bookmark) || bookmark == nullptr)
            return;
        // The flag holds for one open: each item's is armed anew.
        if (MirrorDryRunHook != nullptr)
            MirrorDryRunHook(true);
        if (OpenBookmarkHook != nullptr)
            OpenBookmarkHook(bookmark, how.newTab, how.newWindow, how.select, pane);
        CFRelease(bookmark);
    });
    // Cleared before the source window may close.
    if (MirrorDryRunHook != nullptr)
        MirrorDryRunHook(false);
    // Closing waits until the whole walk is done: each opening is given the pane, and the walk
    // itself runs over this window's browser.
    if (how.closeCurrent)
        CloseWindowOf(pane);
}

Boolean VarnlodeViewDelegate::CanMirror() {
    return AllSelected(browser, [&](DataBrowserItemID item) {
        String2502 url;
        return DelegateItemURL(this, item, url) && IsMirrorAction(URLCodeAction(url));
    });
}

void VarnlodeViewDelegate::DoMirror(UInt32 modifiers, UInt32) {
    OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
    ForEachSelectedItem(browser, false, [&](DataBrowserItemID item) {
        BookmarkRecord bookmark = nullptr;
        if (!CopyItemBookmark(item, bookmark) || bookmark == nullptr)
            return;
        String2502 url;
        FileSpec folder{};
        // The report needs both the remote URL and the file from the bookmark; an item that lacks
        // either opens nothing, and its record is still released below.
        if (BookmarkGetURL(bookmark, url) && BookmarkGetFile(bookmark, folder))
            OpenMirrorReportView(url, folder, false, how.newTab, how.newWindow, how.select, nullptr);
        CFRelease(bookmark);
    });
    if (how.closeCurrent)
        CloseWindowOf(pane);
}

// With this answer ProcessCommand stops at the test and doesn't reach the empty DoEdit.
Boolean VarnlodeViewDelegate::CanEdit() {
    return false;
}

void VarnlodeViewDelegate::DoEdit(UInt32, UInt32) {}

Boolean VarnlodeViewDelegate::CanRevealInFinder() {
    DataBrowserItemID first = 0;
    // The pointers are checked before the browser is asked. Only the first selected item counts,
    // whatever else is selected.
    if (gPaneServices.revealInFileManager == nullptr || browser == nullptr ||
        !browser->GetFirstSelected(first))
        return false;
    BookmarkRecord bookmark = nullptr;
    if (!CopyItemBookmark(first, bookmark) || bookmark == nullptr)
        return false;
    String2502 url;
    // An item can be revealed when its URL is a file URL or when its bookmark carries a hint. Both
    // are read before the record is released, and a bookmark without a URL fails at once.
    Boolean local =
        BookmarkGetURL(bookmark, url) && (IsFileProtocol(URLCodeProtocol(url)) || BookmarkHasHint(bookmark));
    CFRelease(bookmark);
    return local;
}

void VarnlodeViewDelegate::DoRevealInFinder() {
    DataBrowserItemID first = 0;
    if (browser == nullptr || !browser->GetFirstSelected(first))
        return;
    BookmarkRecord bookmark = nullptr;
    if (!CopyItemBookmark(first, bookmark) || bookmark == nullptr)
        return;
    FileSpec item{};
    // Passing CanRevealInFinder doesn't promise a local item: the bookmark still has to resolve to
    // one, and when it doesn't, nothing is revealed.
    if (GetBookmarkLocalItem(bookmark, item) && gPaneServices.revealInFileManager != nullptr)
        gPaneServices.revealInFileManager(item);
    CFRelease(bookmark);
}

// Refusing every item keeps CanDelete false for any selection, and with it the menu commands and
// the Delete key.
Boolean VarnlodeViewDelegate::CanDeleteItem(DataBrowserItemID) {
    return false;
}

void VarnlodeViewDelegate::DeleteItem(DataBrowserItemID) {}

// The caller owns the list. An empty selection gives an empty list; null means only that the list
// couldn't be made.
StringList VarnlodeViewDelegate::CopySelectedURLList() {
    StringList list = NewStringList();
    if (list == nullptr)
        return nullptr;
    ForEachSelectedItem(browser, true, [&](DataBrowserItemID item) {
        String2502 url;
        if (DelegateItemURL(this, item, url))
            StringListAppend(list, url);
    });
    return list;
}

// Gives the bookmarks of the selection in display order or, with nothing selected, the pane's own.
// When there is neither, the array is empty. The caller releases it.
CFArrayRef VarnlodeViewDelegate::CopySelectedBookmarks() {
    CFMutableArrayRef bookmarks = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (browser != nullptr && browser->HasSelection()) {
        ForEachSelectedItem(browser, true, [&](DataBrowserItemID item) {
            BookmarkRecord bookmark = nullptr;
            if (CopyItemBookmark(item, bookmark) && bookmark != nullptr) {
                // The array retains what is appended, by way of kCFTypeArrayCallBacks, so the
                // reference obtained from the copy is given up right after.
                CFArrayAppendValue(bookmarks, bookmark);
                CFRelease(bookmark);
            }
        });
    } else if (pane != nullptr) {
        if (BookmarkRecord own = pane->CopyBookmark()) {
            CFArrayAppendValue(bookmarks, own);
            CFRelease(own);
        }
    }
    return bookmarks;
}

// ---- The browser's own copy, keys and menu

Boolean VarnlodeViewDelegate::CanDeleteKey() {
    // The key follows the same rule as the menu commands, so the two can't disagree about what may
    // be deleted.
    return CanDelete();
}

void VarnlodeViewDelegate::DoDeleteKey() {
    DoDelete();
}

Boolean VarnlodeViewDelegate::CanCopyItem(DataBrowserItemID item) {
    return HasItemBookmark(item);
}

// The item's ID doubles as its pasteboard ID, as in DoCopyURLs, so each item's flavors stay
// together.
void VarnlodeViewDelegate::AddItemFlavors(DataBrowserItemID item, PasteboardRef pasteboard) {
    BookmarkRecord bookmark = nullptr;
    if (!CopyItemBookmark(item, bookmark) || bookmark == nullptr)
        return;
    PutBookmarksOnPasteboard(pasteboard, PasteboardItemID(uintptr_t(item)), bookmark, false);
    CFRelease(bookmark);
}

// Uses the item's own URL and looks for no public one, unlike DoCopyURLs. The separator and the
// length limit come from AppendPiece, so repeated calls build one URL per line.
void VarnlodeViewDelegate::AppendItemText(DataBrowserItemID item, CFMutableStringRef text) {
    String2502 url, plain;
    if (!DelegateItemURL(this, item, url))
        return;
    CopyPlainURL(url, plain);
    AppendPiece(text, plain);
}

// The URL flavor is added to the base class's types and doesn't replace them.
void VarnlodeViewDelegate::AddItemTypes(CFMutableArrayRef types) {
    MyDataBrowserDelegate::AddItemTypes(types);
    CFArrayAppendValue(types, kURLFlavor);
}

Boolean VarnlodeViewDelegate::ContextualMenu(MenuRef& menu) {
    MenuRef made = nullptr;
    // Until the menu is complete it is held in a local variable, so on failure the caller's
    // reference is untouched.
    if (CreateMenuFromNibFile(String255("VarnlodeWindow"), String255("ContextualMenu"), made) != noErr ||
        made == nullptr)
        return false;
    MenuItemIndex index = 0;
    // The plug-ins' commands act on a remote-helper selection only; for any
    // other their submenu would hold nothing that can be chosen, and the
    // menu goes without it.
    CFArrayRef selected = CopySelectedBookmarks();
    // With nothing selected this judges the pane's own bookmark, because CopySelectedBookmarks
    // falls back on it.
    const Boolean pluginsApply = PluginCommandsApply(selected);
    CFRelease(selected);
    if (pluginsApply && gPaneServices.newPluginsMenu != nullptr)
        if (MenuRef plugins = gPaneServices.newPluginsMenu()) {
            AppendMenuItemTextWithCFString(made, CFSTR(""), kMenuItemAttrSeparator, kIgnoreCommand, &index);
            CFStringRef title = CopyLocalizedText(CFSTR("Plug-ins"));
            // Both appends write the index. After this one it is the position of the title item,
            // which is where the submenu has to hang, and not that of the separator.
            if (AppendMenuItemTextWithCFString(made, title, 0, kIgnoreCommand, &index) == noErr)
                SetMenuItemHierarchicalMenu(made, index, plugins);
            CFRelease(title);
            // Our reference to the submenu is released whether or not it was attached.
            ReleaseMenu(plugins);
        }
    if (gPaneServices.installEditWithSubmenuHandlers != nullptr)
        gPaneServices.installEditWithSubmenuHandlers(made);
    InstallAutoHideMenuHandler(made);
    menu = made;
    return true;
}

// ---- Notices

void VarnlodeViewDelegate::EditStartedStopped(DataBrowserItemID item, Boolean started) {
    // The base class hears of the change first, so the toolbar and the pane's status are refreshed
    // after its own handling. HandleSelectionChanged and ItemsChanged keep the same order.
    MyDataBrowserDelegate::EditStartedStopped(item, started);
    UpdateBrowserWindowToolbar(this);
    if (pane != nullptr)
        pane->NotifyStatusChanged();
}

void VarnlodeViewDelegate::HandleSelectionChanged() {
    MyDataBrowserDelegate::HandleSelectionChanged();
    UpdateBrowserWindowToolbar(this);
    if (pane != nullptr)
        pane->NotifyStatusChanged();
}

void VarnlodeViewDelegate::ItemsChanged() {
    MyDataBrowserDelegate::ItemsChanged();
    UpdateBrowserWindowToolbar(this);
    if (pane != nullptr)
        pane->NotifyStatusChanged();
}

// ---- Plain routines

OSStatus CreateVarnlodeView(CFStringRef classID, CFDictionaryRef bookmark, VarnlodeView*& pane) {
    // The bookmark passes through the untyped data pointer, and the const removed for that isn't
    // used to write. The callback puts only the reference in the event, so the bookmark must stay
    // alive until the pane is made. Without a bookmark the event has no such parameter, which
    // isn't an error.
    return CreateVarnlodeViewWith(
        classID,
        [](EventRef event, void* data) {
            auto bookmark = static_cast<CFDictionaryRef>(data);
            return bookmark != nullptr ? SetEventParameter(event, kPaneBookmarkParam, typeCFTypeRef,
                                                           sizeof bookmark, &bookmark)
                                       : OSStatus(noErr);
        },
        const_cast<void*>(static_cast<const void*>(bookmark)), pane);
}

// Makes the initialize event, lets the caller's callback add parameters, and creates the object
// from it. The pane argument is written only on success, and the new object's reference then
// passes to the caller.
OSStatus CreateVarnlodeViewWith(CFStringRef classID, PaneInitFillProc fill, void* data, VarnlodeView*& pane) {
    EventRef event = nullptr;
    OSStatus err =
        CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectInitialize, GetCurrentEventTime(), 0, &event);
    if (err != noErr)
        return err;
    // An error from the callback skips the creation and is returned as it is.
    if (fill != nullptr)
        err = fill(event, data);
    HIObjectRef object = nullptr;
    if (err == noErr)
        err = HIObjectCreate(classID, event, &object);
    // Released before the error is looked at, so that the failing path doesn't leak the event.
    ReleaseEvent(event);
    if (err != noErr)
        return err;
    // A class that makes no pane (a preference naming some other view's
    // class) makes none here either.
    auto* base = static_cast<MyHIViewBase*>(HIObjectDynamicCast(object, classID));
    auto* made = dynamic_cast<VarnlodeView*>(base);
    // The object exists at this point even though it isn't a pane, so it must be released before
    // the error is returned.
    if (made == nullptr) {
        CFRelease(object);
        return hiObjectClassNotFoundErr;
    }
    pane = made;
    return noErr;
}

namespace {

// A desktop entry that says it is a web browser: of the category
// WebBrowser, or a handler of http links. A program that merely opens
// HTML files (a text editor, a viewer of the type's ancestors) is none.
Boolean IsWebBrowserEntry(CFStringRef entryID) {
    std::string file;
    if (!GetDesktopEntryFile(entryID, file))
        return false;
    // Whole list items are compared, not parts of them: an entry whose types name only
    // x-scheme-handler/https doesn't pass as a handler of http, and then needs the category.
    const auto has = [&](const char* key, const char* wanted) {
        const std::vector<std::string> items = ReadDesktopFileList(file, "Desktop Entry", key);
        return std::find(items.begin(), items.end(), wanted) != items.end();
    };
    return has("Categories", "WebBrowser") || has("MimeType", "x-scheme-handler/http");
}

// Leaves out the entries that run this program, which would otherwise hand a preview back to
// itself.
Boolean IsOtherWebBrowser(CFStringRef entryID) {
    return IsWebBrowserEntry(entryID) && !DesktopEntryRunsVarnlode(entryID);
}

// The desktop's web browser, asked afresh.
CFStringRef FindWebBrowserID() {
    // The program may be the desktop's program for http itself (it lists
    // and downloads web pages), or the desktop names none: the browser is
    // then the first web browser among the programs for web pages, which
    // may name editors too (HTML is text).
    CFStringRef browser = LSCopyDefaultHandlerForURLScheme(CFSTR("http"));
    // The reference from the copy goes straight to the caller, just as the retained one from the
    // search below does.
    if (browser != nullptr && !DesktopEntryRunsVarnlode(browser))
        return browser;
    SafeCFRelease(browser);
    browser = nullptr;
    if (CFArrayRef viewers = LSCopyAllRoleHandlersForContentType(CFSTR("public.html"), kLSRolesViewer)) {
        // The first entry that qualifies ends the loop, so the order of the list decides between
        // several browsers.
        for (CFIndex i = 0; browser == nullptr && i < CFArrayGetCount(viewers); ++i) {
            auto id = static_cast<CFStringRef>(CFArrayGetValueAtIndex(viewers, i));
            // The array owns its IDs and is released after the loop, so the chosen one needs a
            // reference of its own.
            if (IsOtherWebBrowser(id))
                browser = static_cast<CFStringRef>(CFRetain(id));
        }
        CFRelease(viewers);
    }
    return browser;
}

} // namespace

namespace {

std::string UTF8Text(CFStringRef text) {
    if (text == nullptr)
        return "";
    // Room for the longest possible encoding and the closing zero byte.
    const CFIndex room = CFStringGetMaximumSizeForEncoding(CFStringGetLength(text), kCFStringEncodingUTF8) + 1;
    std::string bytes(size_t(room), '\0');
    if (!CFStringGetCString(text, bytes.data(), room, kCFStringEncodingUTF8))
        return "";
    // The buffer is usually longer than the text, so it is cut at the zero byte: a name of five
    // ASCII letters ends as 5 bytes without padding. Otherwise the zeros would become part of the
    // answer.
    bytes.resize(bytes.find('\0'));
    return bytes;
}

// Null when the bytes aren't valid UTF-8, which CopyPreviewInMenuText checks for. The caller
// releases the string.
CFStringRef NewUTF8String(const std::string& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                   kCFStringEncodingUTF8, false);
}

// The browser's entry id and the name the desktop shows for it, a line
// each; empty when there is none. Runs in the answer's child process.
std::string FindWebBrowser(const std::string&) {
    CFStringRef browser = FindWebBrowserID();
    if (browser == nullptr)
        return "";
    std::string found = UTF8Text(browser);
    CFURLRef application = nullptr;
    CFStringRef name = nullptr;
    // A failed lookup leaves the name null and costs only the name: the answer is then the ID and
    // an empty second line, and the browser still counts as installed.
    if (LSFindApplicationForInfo(0, browser, nullptr, nullptr, &application) == noErr && application != nullptr) {
        LSCopyDisplayNameForURL(application, &name);
        CFRelease(application);
    }
    CFRelease(browser);
    found += "\n" + UTF8Text(name);
    SafeCFRelease(name);
    return found;
}

// Asking the desktop runs xdg-mime, a script that takes a good part of a
// second on a busy machine, and reads desktop entries; each opening of the
// Go menu and of a listing's contextual menu asks for the item's title,
// whether it is enabled, and its help text.
DesktopAnswer& WebBrowserAnswer() {
    // Created at the first call and kept from then on, so all the callers share one answer.
    static DesktopAnswer answer(FindWebBrowser);
    return answer;
}

// Three cases have to be told apart: not known yet, known with an empty ID (no browser), and known
// with an ID. The name may be empty in the last case too.
struct WebBrowserFacts {
    bool known = false; // false while the desktop has not answered yet
    std::string id, name;
};

// With wait set, a missing answer is given up to ten seconds to arrive. It is then read again, and
// if there is still none the facts come back as not known.
WebBrowserFacts KnownWebBrowser(bool wait) {
    if (wait && !WebBrowserAnswer().Get())
        WebBrowserAnswer().Settle(std::chrono::seconds(10));
    WebBrowserFacts facts;
    const std::optional<std::string> found = WebBrowserAnswer().Get();
    if (!found)
        return facts;
    facts.known = true;
    // For "web.desktop", a line feed and "Web", the position is 11: the ID is the first 11
    // characters and the name starts at 12. An empty answer has no line feed, so both stay empty
    // and known is true.
    const size_t line = found->find('\n');
    facts.id = found->substr(0, line);
    if (line != std::string::npos)
        facts.name = found->substr(line + 1);
    return facts;
}

} // namespace

// Menu texts don't wait for the desktop, so an answer prepared ahead lets the first menu show the
// browser's name.
void PrepareWebBrowserAnswer() {
    WebBrowserAnswer().Prepare();
}

CFStringRef CopyWebBrowserID() {
    // Asked when the user previews: a first answer is worth a short wait.
    const WebBrowserFacts browser = KnownWebBrowser(true);
    // Null stands both for no browser and for no answer within the wait. Otherwise the caller
    // releases the string.
    return browser.id.empty() ? nullptr : NewUTF8String(browser.id);
}

// Never waits, since it runs while a menu is being updated. The general title is used when the
// answer is pending, when there is no browser and when its name is missing or can't be converted.
// The caller releases the text.
CFStringRef CopyPreviewInMenuText() {
    const WebBrowserFacts browser = KnownWebBrowser(false);
    CFStringRef text = nullptr;
    if (!browser.name.empty()) {
        CFStringRef name = NewUTF8String(browser.name);
        text = name != nullptr ? FormatWithName(CFSTR("Preview In %@"), name) : nullptr;
        SafeCFRelease(name);
    }
    return text != nullptr ? text : CopyLocalizedText(CFSTR("Preview In Web Browser"));
}

Boolean WebBrowserInstalled() {
    // Until the desktop answers, the item stays usable: previewing asks it.
    const WebBrowserFacts browser = KnownWebBrowser(false);
    // Pending gives true, an answer with an ID gives true, and only an answer with an empty ID
    // gives false.
    return !browser.known || !browser.id.empty();
}

CFStringRef CopyRevealInMenuText() {
    CFStringRef name = gPaneServices.copyFileManagerDisplayName != nullptr
                           ? gPaneServices.copyFileManagerDisplayName()
                           : CopyLocalizedText(CFSTR("File Manager"));
    // The service may be set and still return null, so the general name is supplied here a second
    // time.
    if (name == nullptr)
        name = CopyLocalizedText(CFSTR("File Manager"));
    CFStringRef text = FormatWithName(CFSTR("Reveal in %@"), name);
    CFRelease(name);
    return text;
}
