// The pane commands: each acts on the target bookmark (the first selected
// item's, else the pane's own); adding and saving use the pane's own.
#include "browser/VarnlodeView.h"

#include "CoreFoundation/CFBundle.h"
#include "LaunchServices/LSLaunch.h"
#include "app/ApplicationUtilities.h"
#include "browser/PaneServices.h"
#include "browser/PaneUtilities.h"
#include "browser/VarnlodeViewDelegate.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/MyHostHelpers.h"
#include "core/MyStrings.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "windows/TransfersWindow.h"
#include "model/OpenBehaviour.h"
#include "model/PublicURLMappings.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/ssh/OpenInTerminal.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyPropertyLists.h"
#include "toolkit/MyWindow.h"
#include "toolkit/modelviews/BookmarkAddSheet.h"
#include "windows/TransfersWindow.h"

#include <climits>
#include <string>
#include <vector>

namespace {

// No default folder for a put-file sheet.
constexpr SInt16 kNoVolume = -8531;
constexpr UInt32 kNoFolder = 0x7FFFDEAD;
constexpr OSType kDropletCreator = 'Dook';
constexpr OSType kDropletType = 'APPL';
constexpr OSType kBookmarkFileType = 'AURL';

// The target bookmark's URL, code prefix included; false without one.
Boolean TargetURL(VarnlodeView& pane, SafeString& url) {
    // The copy is owned here and must be released on the way out, which is why the result of
    // BookmarkGetURL is kept in a local instead of being returned directly.
    BookmarkRecord bookmark = pane.CopyTargetBookmark();
    if (bookmark == nullptr)
        return false;
    Boolean has = BookmarkGetURL(bookmark, url);
    CFRelease(bookmark);
    return has;
}

// Falls back to a fixed code when the bundle's package info gives a creator of 0, so the put-file
// sheet in DoSaveAs never receives a zero creator.
OSType ApplicationCreator() {
    UInt32 type = 0, creator = 0;
    CFBundleGetPackageInfo(CFBundleGetMainBundle(), &type, &creator);
    return creator != 0 ? creator : 'Varn';
}

// Puts one line of text on the cleared clipboard.
void PutTextOnClipboard(const SafeString& text) {
    CFStringRef string = nullptr;
    MyCFStringCreateWithPascalString(text, string);
    if (string == nullptr)
        return;
    // The string is made before this point because CopyClearedClipboard empties the clipboard:
    // text that cannot be converted leaves the user's earlier clipboard contents in place.
    if (PasteboardRef clipboard = CopyClearedClipboard()) {
        PutPlainText(clipboard, PasteboardItemID(1), string);
        CFRelease(clipboard);
    }
    CFRelease(string);
}

// Pairs the test for a command with its action, so that the menu status and the handling cannot
// disagree. The lambdas in the table must stay without captures, or they no longer convert to
// these plain function pointers.
struct PaneCommand {
    MenuCommand id;
    Boolean (*can)(VarnlodeView& pane);
    void (*act)(VarnlodeView& pane, UInt32 modifiers, UInt32 context);
};

// UpdateCommandStatus and HandleCommand both work from this table, so a new pane command needs one
// row here and no change in either of them. Two ids may share an action: Save runs the same sheet
// as Save As, and the two add and two copy-URL commands differ just in the flag they pass.
const PaneCommand kCommands[] = {
    {kAddBookmarkCommand, [](VarnlodeView& p) { return p.CanAddBookmark(false); },
     [](VarnlodeView& p, UInt32, UInt32) { p.DoAddBookmark(false); }},
    {kAddBookmarkDirectCommand, [](VarnlodeView& p) { return p.CanAddBookmark(true); },
     [](VarnlodeView& p, UInt32, UInt32) { p.DoAddBookmark(true); }},
    {kSaveCommand, [](VarnlodeView& p) { return p.CanSaveAs(); },
     [](VarnlodeView& p, UInt32, UInt32) { p.DoSaveAs(); }},
    {kSaveAsCommand, [](VarnlodeView& p) { return p.CanSaveAs(); },
     [](VarnlodeView& p, UInt32, UInt32) { p.DoSaveAs(); }},
    {kSaveDropletCommand, [](VarnlodeView& p) { return p.CanSaveToFolder(); },
     [](VarnlodeView& p, UInt32, UInt32) { p.DoSaveToFolder(); }},
    {kShowTransfersCommand, [](VarnlodeView& p) { return p.CanShowTransfers(); },
     [](VarnlodeView& p, UInt32, UInt32) { p.DoShowTransfers(); }},
    {kCopyURLCommand, [](VarnlodeView& p) { return p.CanCopyURL(); },
     [](VarnlodeView& p, UInt32, UInt32) { p.DoCopyURL(false); }},
    {kCopyURLEditingCommand, [](VarnlodeView& p) { return p.CanCopyURL(); },
     [](VarnlodeView& p, UInt32, UInt32) { p.DoCopyURL(true); }},
    {kCopyPathCommand, [](VarnlodeView& p) { return p.CanCopyPath(); },
     [](VarnlodeView& p, UInt32, UInt32) { p.DoCopyPath(); }},
    {kOpenInTerminalCommand, [](VarnlodeView& p) { return p.CanOpenInTerminal(); },
     [](VarnlodeView& p, UInt32, UInt32) { p.DoOpenInTerminal(); }},
    {kOpenInBrowserCommand, [](VarnlodeView& p) { return p.CanOpenInBrowser(); },
     [](VarnlodeView& p, UInt32, UInt32) { p.DoOpenInBrowser(); }},
    {kOpenInTabCommand, [](VarnlodeView& p) { return p.CanOpenInTab(); },
     [](VarnlodeView& p, UInt32 m, UInt32 c) { p.DoOpenInTab(m, c); }},
    {kOpenInWindowCommand, [](VarnlodeView& p) { return p.CanOpenInWindow(); },
     [](VarnlodeView& p, UInt32 m, UInt32 c) { p.DoOpenInWindow(m, c); }},
    {kMirrorDryRunCommand, [](VarnlodeView& p) { return p.CanMirrorDryRun(); },
     [](VarnlodeView& p, UInt32 m, UInt32 c) { p.DoMirrorDryRun(m, c); }},
    {kRevealInFileManagerCommand, [](VarnlodeView& p) { return p.CanRevealInFileManager(); },
     [](VarnlodeView& p, UInt32, UInt32) { p.DoRevealInFileManager(); }},
};

// The first matching row wins, so a second row with the same id would not be reached. The result
// points into the static table and is not to be released; null means the command is not one of the
// pane's.
const PaneCommand* FindCommand(MenuCommand id) {
    for (const PaneCommand& c : kCommands)
        if (c.id == id)
            return &c;
    return nullptr;
}

} // namespace

// A command whose test fails is passed on just like an unknown one, so the base class still has
// its say about it and the pane itself does not mark it disabled.
Boolean VarnlodeView::UpdateCommandStatus(HICommandExtended& command) {
    const PaneCommand* c = FindCommand(command.commandID);
    if (c == nullptr || !c->can(*this))
        return MyHIView::UpdateCommandStatus(command);
    SetCommandSourceEnabled(command, true);
    return true;
}

Boolean VarnlodeView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    const PaneCommand* c = FindCommand(command.commandID);
    // The test is run again here, because a command can arrive without a status update just before
    // it, and the selection may have changed since the last one.
    if (c == nullptr || !c->can(*this))
        return MyHIView::HandleCommand(command, modifiers, menuContext);
    c->act(*this, modifiers, menuContext);
    // The actions return nothing, so true means that the pane took the command, not that it
    // succeeded. Failures are reported, or silently dropped, inside the action.
    return true;
}

// ---- Tests

Boolean VarnlodeView::CanAddBookmark(Boolean) {
    // The flag is ignored: adding through the sheet and adding directly both need nothing more
    // than the pane's own bookmark.
    return HasBookmark();
}

Boolean VarnlodeView::CanSaveAs() {
    return HasBookmark();
}

Boolean VarnlodeView::CanSaveToFolder() {
    String2502 url;
    // The URL is fetched just to learn whether there is one. DoSaveToFolder and NavSheetDidEnd
    // each fetch it again when they need it.
    return gPaneServices.createDroplet != nullptr && CopyTargetFolderURL(url);
}

Boolean VarnlodeView::CanShowTransfers() {
    return true;
}

Boolean VarnlodeView::CanCopyURL() {
    return HasSelectedItemBookmark() || HasBookmark();
}

Boolean VarnlodeView::CanCopyPath() {
    return HasSelectedItemBookmark() || HasBookmark();
}

Boolean VarnlodeView::CanOpenInBrowser() {
    // This does not ask whether the target has an address that a browser can open. Finding that
    // out may put a question to the user, which a menu update must not do; OpenURLsInBrowser gives
    // the reason afterwards if there is none.
    return (HasSelectedItemBookmark() || HasBookmark()) && WebBrowserInstalled();
}

Boolean VarnlodeView::CanOpenInTerminal() {
    String2502 url;
    // The protocol is read from the URL's code prefix, so the URL must still carry it. The &&
    // order matters: url is filled by TargetURL before it is examined.
    return TargetURL(*this, url) && IsSFTPOrVFTPProtocol(URLCodeProtocol(url));
}

Boolean VarnlodeView::CanOpenInTab() {
    if (OpenBookmarkHook == nullptr)
        return false;
    BookmarkRecord bookmark = CopyTargetBookmark();
    if (bookmark == nullptr)
        return false;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    // Parsing has to come first, since it fills the protocol, action and path that ActionListsPath
    // judges. A URL that does not parse, or an action that does not list its path, disables the
    // command.
    Boolean lists = BookmarkParseURL(bookmark, protocol, action, host, path, user, password) &&
                    ActionListsPath(protocol, action, path);
    CFRelease(bookmark);
    return lists;
}

Boolean VarnlodeView::CanOpenInWindow() {
    return CanOpenInTab();
}

Boolean VarnlodeView::CanMirrorDryRun() {
    String2502 url;
    return OpenBookmarkHook != nullptr && TargetURL(*this, url) && IsMirrorAction(URLCodeAction(url));
}

Boolean VarnlodeView::CanRevealInFileManager() {
    if (gPaneServices.revealInFileManager == nullptr)
        return false;
    BookmarkRecord bookmark = CopyTargetBookmark();
    if (bookmark == nullptr)
        return false;
    String2502 url;
    // Mirrors the two ways GetBookmarkLocalItem finds an item: from a file URL, or from the file
    // stored with a bookmark whose URL is of another kind. Change the two together.
    Boolean local =
        BookmarkGetURL(bookmark, url) && (IsFileProtocol(URLCodeProtocol(url)) || BookmarkHasHint(bookmark));
    CFRelease(bookmark);
    return local;
}

// ---- Actions

void VarnlodeView::DoAddBookmark(Boolean direct) {
    BookmarkRecord bookmark = CopyBookmark();
    if (bookmark == nullptr)
        return;
    if (direct) {
        BookmarkRecord collection = GetBookmarksCollection();
        // The child is appended before the notification is posted, so whoever receives it finds
        // the bookmark already in the collection.
        BookmarkAppendChild(collection, bookmark);
        PostBookmarkWasAdded(collection, bookmark);
    } else {
        // The sheet lets the user choose the title and the folder.
        BookmarkAddSheet* sheet = nullptr;
        MyWindow* window = GetMyWindow();
        // The conditions run in order: a sheet is made when there is a window, and shown when it
        // was made. If showing fails, nobody else will dispose of the sheet, so it is destroyed
        // here; once shown, it is left to run.
        if (window != nullptr &&
            NewBookmarkAddSheet(bookmark, BookmarkGetTitleString(bookmark), sheet) == noErr &&
            sheet->ShowSheet(window, kAddBookmarkSheetCode) != noErr)
            sheet->Destroy();
    }
    CFRelease(bookmark);
}

void VarnlodeView::DoSaveAs() {
    BookmarkRecord bookmark = CopyBookmark();
    MyWindow* window = GetMyWindow();
    // A missing bookmark or window is turned into an error code, so that it ends in the same
    // failure report as a sheet that could not be opened.
    OSStatus err = bookmark != nullptr && window != nullptr ? noErr : OSStatus(paramErr);
    if (err == noErr) {
        String255 name;
        CFStringRef fileName = BookmarkFileName(bookmark);
        // A bookmark without a file name is no error: the sheet then opens with the name left as
        // it was constructed.
        if (fileName != nullptr) {
            CFStringToPascalString(fileName, name);
            CFRelease(fileName);
        }
        // This just starts the sheet. The file is written in NavSheetDidEnd, which recognises this
        // request by kSaveBookmarkSheetCode and takes a fresh copy of the bookmark, so the one
        // held here can be released at once.
        err = window->RunPutFileSheet(kNoVolume, kNoFolder, name, ApplicationCreator(), kBookmarkFileType,
                                      kSaveBookmarkSheetCode);
    }
    if (bookmark != nullptr)
        CFRelease(bookmark);
    if (err != noErr)
        ReportFailureText("VarnlodeView.DoSaveAs");
}

void VarnlodeView::DoSaveToFolder() {
    String2502 url;
    MyWindow* window = GetMyWindow();
    // Unlike DoSaveAs, this gives up without a report when the window or the folder URL is
    // missing.
    if (window == nullptr || !CopyTargetFolderURL(url))
        return;
    String255 name(GetURLDisplayName(url));
    // A droplet is a desktop launcher here. The name is cut, between whole
    // characters, so that the extension always fits.
    static const char kExtension[] = ".desktop";
    // sizeof counts the terminating zero, hence the minus one: the extension takes 8 bytes, so a
    // capacity of 255 would leave room for 247 bytes of name.
    SInt32 room = SInt32(name.capacity) - SInt32(sizeof kExtension - 1);
    if (name.length > room) {
        SInt32 cut = room;
        // A UTF-8 continuation byte has 10 as its top bits. The byte at cut is the first one
        // dropped, so while it is a continuation byte the cut would split a character and moves
        // back. With room 247 and a three-byte character at 246 to 248, cut goes from 247 to 246
        // and the whole character is dropped.
        while (cut > 0 && (name.Chars()[cut] & 0xC0) == 0x80)
            cut--;
        name.length = cut;
    }
    name.Append(kExtension);
    window->RunPutFileSheet(kNoVolume, kNoFolder, name, kDropletCreator, kDropletType, kSaveDropletSheetCode);
}

// The second half of DoSaveAs and DoSaveToFolder, told apart by the sheet code. A result other
// than noErr ends it with no file written and no alert.
void VarnlodeView::NavSheetDidEnd(OSType code, OSStatus result, const FileSpec& file) {
    if (result != noErr)
        return;
    if (code == kSaveBookmarkSheetCode) {
        // Copied now rather than when the sheet opened, so the file gets the pane's bookmark as it
        // stands when the user confirms.
        BookmarkRecord bookmark = CopyBookmark();
        Boolean written = bookmark != nullptr && WriteBookmarkFile(bookmark, file);
        if (bookmark != nullptr)
            CFRelease(bookmark);
        if (written)
            BookmarkFileSaved(file);
        else
            ReportFailureText("VarnlodeView.NavSheetDidEnd");
    } else if (code == kSaveDropletSheetCode) {
        String2502 url;
        // The URL and the service are both checked again, because the state may have changed while
        // the sheet was up. If either is missing the result is paramErr, which is reported like a
        // failure of the service itself.
        OSStatus err = CopyTargetFolderURL(url) && gPaneServices.createDroplet != nullptr
                           ? gPaneServices.createDroplet(file, url)
                           : OSStatus(paramErr);
        if (err != noErr)
            ReportFailureText("VarnlodeView.NavSheetDidEnd");
    }
}

void VarnlodeView::DoShowTransfers() {
    ShowTransfer();
}

// With editMapping true the window that asks for the public address is shown even if one is
// already known; with false it is shown just when none is.
void VarnlodeView::DoCopyURL(Boolean editMapping) {
    String2502 url, publicURL;
    if (!TargetURL(*this, url))
        return;
    // Without a public URL (none mapped, or the question cancelled) the
    // place's own URL is copied.
    String2502 plain;
    CopyPlainURL(GetPublicURL(url, editMapping, publicURL) ? publicURL : url, plain);
    PutTextOnClipboard(plain);
}

void VarnlodeView::DoCopyPath() {
    String2502 url, path;
    if (!TargetURL(*this, url) || !ExtractURLPath(url, path))
        return;
    PutTextOnClipboard(path);
}

void VarnlodeView::DoOpenInTerminal() {
    String2502 url, path;
    String255 user, host;
    UInt16 port = 0;
    if (TargetURL(*this, url) && GetTerminalPlace(url, user, host, port, path))
        TerminalOpenInTerminal(user, host, port, path);
}

void VarnlodeView::DoOpenInBrowser() {
    String2502 url;
    // The URL is passed with its code prefix, because GetBrowserAddress reads the protocol from
    // it.
    if (TargetURL(*this, url))
        OpenURLsInBrowser({url.Str()});
}

void VarnlodeView::DoOpenInTab(UInt32 modifiers, UInt32) {
    BookmarkRecord bookmark = CopyTargetBookmark();
    if (bookmark == nullptr)
        return;
    // The command itself fixes a tab as the place, whatever the modifiers say about that; they
    // decide just whether the tab is selected and whether the current window closes.
    OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
    if (OpenBookmarkHook != nullptr)
        OpenBookmarkHook(bookmark, true, false, how.select, this);
    // Closing comes after the opening, which is handed this pane. The close may take the pane with
    // it, so nothing after it may touch a member; the bookmark is a local reference and can still
    // be released.
    if (how.closeCurrent)
        if (MyWindow* window = GetMyWindow())
            window->DoClose();
    CFRelease(bookmark);
}

void VarnlodeView::DoOpenInWindow(UInt32 modifiers, UInt32) {
    BookmarkRecord bookmark = CopyTargetBookmark();
    if (bookmark == nullptr)
        return;
    // As in DoOpenInTab, the modifiers give just the selection and the closing; the two fixed
    // flags of the call are swapped to ask for a window.
    OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
    if (OpenBookmarkHook != nullptr)
        OpenBookmarkHook(bookmark, false, true, how.select, this);
    if (how.closeCurrent)
        if (MyWindow* window = GetMyWindow())
            window->DoClose();
    CFRelease(bookmark);
}

void VarnlodeView::DoMirrorDryRun(UInt32 modifiers, UInt32) {
    BookmarkRecord bookmark = CopyTargetBookmark();
    // The dry-run state is set outside the opening call, not passed to it, so it has to be on
    // before OpenBookmarkHook runs and off again afterwards. An early return between the two calls
    // would leave it on.
    if (MirrorDryRunHook != nullptr)
        MirrorDryRunHook(true);
    OpenBehaviour how;
    if (bookmark != nullptr && OpenBookmarkHook != nullptr) {
        // Here the modifiers also choose between tab and window, unlike in the two commands above.
        // What the hook returns is given to WatchTransfer.
        how = OpenBehaviourFromModifiers(modifiers);
        WatchTransfer(OpenBookmarkHook(bookmark, how.newTab, how.newWindow, how.select, this));
    }
    // Cleared for every path, so the next opening is a real one.
    if (MirrorDryRunHook != nullptr)
        MirrorDryRunHook(false);
    if (how.closeCurrent)
        if (MyWindow* window = GetMyWindow())
            window->DoClose();
    if (bookmark != nullptr)
        CFRelease(bookmark);
}

void VarnlodeView::DoRevealInFileManager() {
    BookmarkRecord bookmark = CopyTargetBookmark();
    if (bookmark == nullptr)
        return;
    FileSpec item{};
    // The item is resolved first, as the service needs it filled in. A bookmark with no local item
    // ends here without a message.
    if (GetBookmarkLocalItem(bookmark, item) && gPaneServices.revealInFileManager != nullptr)
        gPaneServices.revealInFileManager(item);
    CFRelease(bookmark);
}

// ---- Plain routines shared with the delegate's item commands

Boolean GetTerminalPlace(const SafeString& url, SafeString& user, SafeString& host, UInt16& port,
                         SafeString& path) {
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 password;
    // The parser needs somewhere to put the password, but it goes no further: the caller gets
    // user, host, port and path.
    if (!ParseURL(url, protocol, action, host, path, user, password))
        return false;
    // A file opens its folder.
    if (!ActionListsPath(protocol, action, path)) {
        // The parent goes into its own buffer first, so that path is not read and overwritten in
        // the same call.
        String2502 parent;
        GetParentPath(path, parent);
        path.Assign(parent);
    }
    // Set before the split so that a value left in the caller's variable cannot pass for a port.
    // The host is then split in place.
    port = 0;
    SplitHostPort(host, port);
    return true;
}

namespace {

// The item's own address where a web browser reaches it: a WebDAV item's
// over http or https, a local file's as a file URL. The user and password
// are left out (the browser asks for them itself, and a password is never
// handed to another program). False for every other kind of item.
Boolean OwnBrowserAddress(const SafeString& url, SafeString& web) {
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, protocol, action, host, path, user, password))
        return false;
    if (IsFileProtocol(protocol)) {
        // The code prefix is still on the URL here; GetBrowserAddress removes it at the end
        // through CopyPlainURL.
        web.Assign(url);
        return true;
    }
    if (!IsWebDAVProtocol(protocol))
        return false;
    BuildURL(web, protocol == kProtocolWebDAVS ? kProtocolHTTPS : kProtocolHTTP, action, host, path, String255(),
             String255(), kURLNoPasswordMode);
    return !web.Empty();
}

} // namespace

// Fills address on success, and why on failure if the caller passed one; the other is left
// untouched. GetPublicWebURL may put up the mapping question, so this can wait for the user and
// belongs in actions, not in menu updates.
Boolean GetBrowserAddress(const SafeString& url, SafeString& address, std::string* why) {
    String2502 web;
    // A web page is opened as it is; any other item through its public web
    // address, which is never anything but http or https, and without one
    // by its own address where a browser reaches the item by it.
    const Boolean opens = IsHTTPProtocol(URLCodeProtocol(url)) ? (web.Assign(url), true)
                                                              : GetPublicWebURL(url, web) || OwnBrowserAddress(url, web);
    if (!opens) {
        if (why != nullptr) {
            // The two bases are needed just for the call. What counts is whether a mapping exists:
            // one that leads to an ftp address needs a different explanation from having none.
            String2502 privateBase, publicBase;
            const std::string name = "\u201C" + GetURLDisplayNameWithDefault(url, String255("?")).Str() + "\u201D";
            *why = FindPublicURLMapping(url, privateBase, publicBase)
                       ? "The public URL of " + name + " is not a web address: only an http or https one opens in "
                                                      "the web browser."
                       : "No public URL is known for " + name +
                             ", and a web browser cannot open it by its own address: give its folder a public URL "
                             "(Edit > Copy URL With Public Address) to open it.";
        }
        return false;
    }
    CopyPlainURL(web, address);
    return true;
}

void OpenURLsInBrowser(const std::vector<std::string>& urls) {
    // Collects the refusals so that many items lead to one alert after the loop, not one each. The
    // length is tested before a reason is added, so the last one is kept whole even if it passes
    // 1000; later items are still opened if they can be.
    std::string why;
    for (const std::string& url : urls) {
        String2502 address;
        std::string reason;
        if (GetBrowserAddress(String2502(url), address, &reason))
            OpenBrowserAddress(address);
        else if (why.size() < 1000) // a few reasons say it; a thousand would hide the alert's buttons
            why += (why.empty() ? "" : " ") + reason;
    }
    if (!why.empty())
        ShowAlert(String255("Alerts"), String255("Failed"), String255("Opening in the web browser"),
                  String2502(why), String255());
}

namespace {

// Hands the address to the web browser, when the program itself is the
// desktop's program for http (the desktop would give the page back to it);
// false when it is not, or there is no other browser.
Boolean OpenInBrowserOtherThanVarnlode(const SafeString& address) {
    CFStringRef http = LSCopyDefaultHandlerForURLScheme(CFSTR("http"));
    const Boolean own = http != nullptr && DesktopEntryRunsVarnlode(http);
    if (http != nullptr)
        CFRelease(http);
    // The browser is looked up just when the program is the http handler itself. Otherwise this
    // stays null and the caller lets the desktop choose.
    CFStringRef browser = own ? CopyWebBrowserID() : nullptr;
    if (browser == nullptr)
        return false;
    CFURLRef entry = nullptr;
    UInt8 path[PATH_MAX];
    std::vector<std::string> command;
    // Each step feeds the next: the browser's id gives its desktop entry, the entry its path, the
    // path a command line with the address in it, and that is started. The outcome is kept in a
    // local so that the references below are released whichever step fails.
    const Boolean opened =
        LSFindApplicationForInfo(0, browser, nullptr, nullptr, &entry) == noErr && entry != nullptr &&
        CFURLGetFileSystemRepresentation(entry, true, path, sizeof path) &&
        LSCommandForDesktopEntry(reinterpret_cast<char*>(path), {address.Str()}, command) == noErr &&
        SpawnDetached(command, nullptr) == noErr;
    if (entry != nullptr)
        CFRelease(entry);
    CFRelease(browser);
    return opened;
}

} // namespace

void OpenBrowserAddress(const SafeString& address) {
    // False covers the ordinary case, where the desktop's handler is another program, as well as a
    // failed launch; both go on to OpenCFURL.
    if (OpenInBrowserOtherThanVarnlode(address))
        return;
    CFURLRef cfURL = nullptr;
    if (CreateCFURLFromString(address, cfURL) != noErr)
        return;
    OpenCFURL(cfURL);
    CFRelease(cfURL);
}

// A file URL is converted directly and the folder flag it yields is not needed. For other URLs the
// answer is the file stored with the bookmark, if there is one. Use item just when this returns
// true.
Boolean GetBookmarkLocalItem(CFDictionaryRef bookmark, FileSpec& item) {
    String2502 url;
    if (!BookmarkGetURL(bookmark, url))
        return false;
    if (IsFileProtocol(URLCodeProtocol(url))) {
        Boolean folder = false;
        return FileURLToFileSpec(url, item, folder) == noErr;
    }
    return BookmarkGetFile(bookmark, item);
}
