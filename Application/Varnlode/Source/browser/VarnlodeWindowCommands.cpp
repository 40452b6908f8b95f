// The main window's events: the routing of commands between the selected
// pane and the window, the window's own commands, the panes' notices, Return
// in the address field, the busy indicator's clicks, and the requests passed
// to the selected pane.
#include "browser/VarnlodeWindow.h"

#include "CarbonCore/AlertSound.h"
#include "browser/PaneServices.h"
#include "browser/PaneUtilities.h"
#include "browser/VarnlodeView.h"
#include "core/MyAEHelpers.h"
#include "core/MyHostHelpers.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "listingviews/MyDataBrowserDelegate.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkRecord.h"
#include "model/Keychain.h"
#include "model/OpenBehaviour.h"
#include "model/ProtocolKinds.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "toolkit/AddressToolbarItem.h"
#include "toolkit/AutoCompleteEditText.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/TabView.h"
#include "transfers/TransferActionObject.h"
#include "windows/BookmarkPasteboard.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The network protocols an Alt-Return downloads from (ftp to https).
constexpr ProtocolKind kLastNetworkProtocol = 11;
constexpr ActionKind kDownloadAction = 2;
constexpr ActionKind kListAction = 3;

struct WindowCommand {
    MenuCommand id;
    Boolean (VarnlodeWindow::*can)();
    void (VarnlodeWindow::*act)();
};

const WindowCommand kWindowCommands[] = {
    {kBackCommand, &VarnlodeWindow::CanGoBack, &VarnlodeWindow::GoBack},
    {kForwardCommand, &VarnlodeWindow::CanGoForward, &VarnlodeWindow::GoForward},
    {kOpenLocationCommand, &VarnlodeWindow::CanOpenLocation, &VarnlodeWindow::OpenLocation},
    {kNewTabCommand, &VarnlodeWindow::CanNewTab, &VarnlodeWindow::NewTab},
    {kMoveTabToNewWindowCommand, &VarnlodeWindow::CanMoveTabToNewWindow, &VarnlodeWindow::MoveTabToNewWindow},
    {kToggleBookmarksBarCommand, &VarnlodeWindow::CanToggleBookmarksBar, &VarnlodeWindow::ToggleBookmarksBar},
    {kToggleSidebarCommand, &VarnlodeWindow::CanToggleSidebar, &VarnlodeWindow::ToggleSidebar},
    {kToggleStatusBarCommand, &VarnlodeWindow::CanToggleStatusBar, &VarnlodeWindow::ToggleStatusBar},
};

const WindowCommand* FindWindowCommand(MenuCommand id) {
    for (const WindowCommand& c : kWindowCommands)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The Show or Hide text of a bar's menu item.
void SetBarMenuText(HICommandExtended& command, Boolean shown, CFStringRef hide, CFStringRef show) {
    if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr)
        return;
    CFStringRef text = CopyLocalizedText(shown ? hide : show);
    SetMenuItemTextWithCFString(command.source.menu.menuRef, command.source.menu.menuItemIndex, text);
    CFRelease(text);
}

// Whether the Close item's key is the plain Ctrl+W of a window of one tab
// (with several tabs the menu bar asks Shift of it).
Boolean CloseKeyIsPlain(const HICommandExtended& command) {
    if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr)
        return false;
    UInt8 modifiers = 0;
    GetMenuItemModifiers(command.source.menu.menuRef, command.source.menu.menuItemIndex, &modifiers);
    return (modifiers & kMenuShiftModifier) == 0;
}

} // namespace

OSStatus VarnlodeWindow::HandleEvent(EventHandlerCallRef call, EventRef event) {
    EventClass cls = GetEventClass(event);
    EventKind kind = GetEventKind(event);
    // A command goes to the selected pane first, unless the pane itself
    // passed it up (it is handling the event of that time).
    VarnlodeView* pane = GetSelectedPane();
    if (pane != nullptr && cls == kEventClassCommand && GetEventTime(event) != pane->GetHandledEventTime()) {
        OSStatus answer = pane->HandleEvent(call, event);
        if (answer != eventNotHandledErr)
            return answer;
    }
    if (cls == kEventClassChasingArrows &&
        (kind == kEventChasingArrowsClickedWhileSpinning || kind == kEventChasingArrowsClickedOnError)) {
        if (SInt32 selected = GetSelectedTab(); selected != 0) {
            if (kind == kEventChasingArrowsClickedWhileSpinning)
                ShowTabTransfer(selected);
            else
                ShowTabCurrentTransfer(selected);
        }
        return noErr;
    }
    // The mouse's side buttons step through the selected tab's history; in
    // this window they mean nothing else, so they are taken either way.
    if (cls == kEventClassMouse && kind == kEventMouseDown) {
        UInt16 button = 0;
        GetEventParameter(event, kEventParamMouseButton, typeMouseButton, nullptr, sizeof button, nullptr,
                          &button);
        if (button == kEventMouseButtonBack) {
            if (CanGoBack())
                GoBack();
            return noErr;
        }
        if (button == kEventMouseButtonForward) {
            if (CanGoForward())
                GoForward();
            return noErr;
        }
        return MyWindow::HandleEvent(call, event);
    }
    if (cls == kEventClassAutoCompleteText && kind == 1) {
        AddressFieldReturn(event);
        return noErr;
    }
    if (cls == kEventClassVarnlodeView && kind >= kPaneTitleChanged && kind <= kPaneButtonsChanged) {
        auto* poster = static_cast<VarnlodeView*>(GetEventParamPtr(event, kEventParamDirectObject));
        // The poster is only compared with the panes of the tabs: one that
        // left them is not looked at.
        Boolean needsPane = kind != kPaneTransfersChanged && kind != kPaneButtonsChanged;
        if (needsPane && poster == nullptr)
            return noErr;
        Boolean selected = poster != nullptr && poster == GetSelectedPane();
        // A new title or server changes the shown titles of the poster's tab
        // and of the tabs that share its title, no others.
        Boolean retitled = false;
        if (kind == kPaneTitleChanged || kind == kPaneURLChanged)
            for (SInt32 i = 1; i <= CountTabs(); i++)
                if (GetPane(i) == poster) {
                    void* refCon = nullptr;
                    TabViewGetTabRefCon(GetTabView(), i, refCon);
                    retitled = RetitleTabRecord(static_cast<TabRecord*>(refCon));
                    break;
                }
        switch (kind) {
        case kPaneTitleChanged:
            if (selected)
                UpdateTitle();
            TabViewTitlesChanged(GetTabView());
            break;
        case kPaneURLChanged:
            if (selected)
                UpdateAddressField();
            if (retitled)
                TabViewTitlesChanged(GetTabView());
            break;
        case kPaneStatusChanged:
            if (selected)
                UpdateStatusText();
            break;
        case kPaneTransfersChanged:
            UpdateTransferIndicators();
            break;
        case kPaneModifiedChanged:
            if (selected)
                UpdateModified();
            RedrawTabs();
            break;
        case kPaneRequestsClose:
            CloseRequested(poster);
            break;
        case kPaneButtonsChanged:
            UpdateDefaultButtons();
            break;
        default:
            break;
        }
        return noErr;
    }
    return MyWindow::HandleEvent(call, event);
}

void VarnlodeWindow::CloseRequested(VarnlodeView* pane) {
    for (SInt32 i = 1; i <= CountTabs(); i++)
        if (GetPane(i) == pane) {
            // The pane's own tab steps back, leaving no way forward to the
            // pane that asked to go; a tab with nothing behind it goes.
            void* refCon = nullptr;
            TabViewGetTabRefCon(GetTabView(), i, refCon);
            if (TabRecordCurrentPosition(static_cast<TabRecord*>(refCon)) > 0)
                DoBackwardAux(true, i);
            else
                TabViewRemoveTab(GetTabView(), i);
            break;
        }
    if (CountTabs() == 0)
        DoClose();
}

Boolean VarnlodeWindow::CloseSelectedTab() {
    SInt32 selected = GetSelectedTab();
    if (selected == 0)
        return false;
    TabViewRemoveTab(GetTabView(), selected);
    return true;
}

Boolean VarnlodeWindow::UpdateCommandStatus(HICommandExtended& command) {
    switch (command.commandID) {
    case kToggleBookmarksBarCommand:
        SetBarMenuText(command, IsControlVisible(kBookmarksBarID), CFSTR("Hide Bookmarks Bar"),
                       CFSTR("Show Bookmarks Bar"));
        break;
    case kToggleSidebarCommand:
        SetBarMenuText(command, TabViewIsHeaderVisible(GetTabView()), CFSTR("Hide Side Bar"),
                       CFSTR("Show Side Bar"));
        break;
    case kToggleStatusBarCommand:
        SetBarMenuText(command, IsControlVisible(kStatusBarID), CFSTR("Hide Status Bar"),
                       CFSTR("Show Status Bar"));
        break;
    case kViewToolbarItemCommand:
        SetCommandSourceEnabled(command, true);
        return true;
    case kPathSubmenuCommand:
        if (MenuRef path = CopyPathMenu()) {
            ReleaseMenu(path);
            SetCommandSourceEnabled(command, true);
            return true;
        }
        break;
    case kHICommandClose:
        // Ctrl+W with several tabs closes the selected one, whichever window
        // last set the menu bar's keys.
        if (CountTabs() > 1 && CloseKeyIsPlain(command)) {
            SetCommandSourceEnabled(command, true);
            return true;
        }
        break;
    case kCloseTabCommand:
        // The last tab closes with its window.
        if (CountTabs() == 1 && IsClosable()) {
            SetCommandSourceEnabled(command, true);
            return true;
        }
        break;
    default:
        break;
    }
    if (const WindowCommand* c = FindWindowCommand(command.commandID); c != nullptr && (this->*c->can)()) {
        SetCommandSourceEnabled(command, true);
        return true;
    }
    if (TabViewUpdateCommandStatus(GetTabView(), command))
        return true;
    if (gPaneServices.bookmarksBarUpdateCommandStatus != nullptr &&
        gPaneServices.bookmarksBarUpdateCommandStatus(GetControl(kBookmarksBarID), command))
        return true;
    if (gPaneServices.updateEditWithCommandStatus != nullptr &&
        gPaneServices.updateEditWithCommandStatus(command))
        return true;
    return MyWindow::UpdateCommandStatus(command);
}

Boolean VarnlodeWindow::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (command.commandID == kHICommandClose && CountTabs() > 1 && (menuContext & kMenuContextKeyMatching) &&
        CloseKeyIsPlain(command))
        return CloseSelectedTab();
    if (command.commandID == kCloseTabCommand && CountTabs() == 1 && IsClosable()) {
        DoClose();
        return true;
    }
    if (const WindowCommand* c = FindWindowCommand(command.commandID); c != nullptr && (this->*c->can)()) {
        (this->*c->act)();
        return true;
    }
    if (TabViewProcessCommand(GetTabView(), command, modifiers, menuContext))
        return true;
    if (gPaneServices.bookmarksBarProcessCommand != nullptr &&
        gPaneServices.bookmarksBarProcessCommand(GetControl(kBookmarksBarID), command, modifiers,
                                                 menuContext))
        return true;
    return MyWindow::HandleCommand(command, modifiers, menuContext);
}

// ---- Return in the address field

namespace {

// The scheme the text names ("gopher" of "gopher://host/"), empty when it
// names none.
std::string NamedScheme(const SafeString& text) {
    const std::string_view t = text.View();
    const size_t colon = t.find("://");
    if (colon == std::string_view::npos || colon == 0 || colon > 32)
        return {};
    for (size_t i = 0; i < colon; ++i) {
        const char c = t[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
            return {};
    }
    return std::string(t.substr(0, colon));
}

// A word with no scheme, path, port or dot: no host name a user types,
// but for this machine's own name.
Boolean IsBareWord(const SafeString& text) {
    const std::string_view word = text.View();
    return !word.empty() && word.find_first_of(":/.~@ ") == std::string_view::npos &&
           !EqualStringsIgnoringCase(text, String255("localhost"));
}

Boolean HomeItemExists(const SafeString& name) {
    const char* home = std::getenv("HOME");
    struct stat st {};
    return home != nullptr && *home == '/' && stat((std::string(home) + "/" + name.Str()).c_str(), &st) == 0;
}

// The first bookmark (not a folder) of the bookmarks bar or the Bookmarks
// collection, folders searched in turn, whose title is the word in any
// letter case.
BookmarkRecord FindTitledIn(CFDictionaryRef folder, const SafeString& word) {
    CFArrayRef children = folder != nullptr ? BookmarkGetChildren(folder) : nullptr;
    for (CFIndex i = 0, n = children != nullptr ? CFArrayGetCount(children) : 0; i < n; ++i) {
        CFTypeRef child = CFArrayGetValueAtIndex(children, i);
        if (!IsBookmarkRecord(child))
            continue;
        auto record = static_cast<CFDictionaryRef>(child);
        if (BookmarkIsFolder(record)) {
            if (BookmarkRecord found = FindTitledIn(record, word))
                return found;
        } else if (EqualStringsIgnoringCase(BookmarkGetTitleString(record), word)) {
            return static_cast<BookmarkRecord>(const_cast<void*>(static_cast<const void*>(record)));
        }
    }
    return nullptr;
}

BookmarkRecord FindBookmarkTitled(const SafeString& word) {
    BookmarkRecord found = FindTitledIn(GetBookmarksBarCollection(), word);
    return found != nullptr ? found : FindTitledIn(GetBookmarksCollection(), word);
}

} // namespace

void VarnlodeWindow::TellAddressNotOpened(const SafeString& typed) {
    const std::string scheme = NamedScheme(typed);
    const Boolean known = !scheme.empty() && (ProtocolFromSchemeName(String255(scheme)) != kProtocolNone ||
                                              BeginsWith(typed, String15("ftps:"), false));
    OSStatus err = !scheme.empty() && !known
                       ? RunAlertSheet(String255("Alerts"), String255("Address Of Unknown Kind"), typed,
                                       String255(scheme), String255(), kAddressNotOpenedCode)
                       : RunAlertSheet(String255("Alerts"), String255("Not An Address"), typed, String255(),
                                       String255(), kAddressNotOpenedCode);
    if (err != noErr)
        AlertSoundPlay();
}

void VarnlodeWindow::AddressFieldReturn(EventRef event) {
    ControlRef control = GetEventParamControlRef(event, kEventParamDirectObject);
    if (control == nullptr || !IsAddressField(window, control))
        return;
    UInt32 keys = GetEventParamUInt32(event, kEventParamKeyModifiers);
    SInt32 tab = GetSelectedTab();
    String2502 url;
    CFStringRef typed = CopyAddressFieldText(window);
    CFStringToPascalString(typed, url);
    CFRelease(typed);
    if (VarnlodeView* pane = GetSelectedPane(); pane != nullptr && pane->HandleAddressText(url))
        return;
    CleanURLText(url);
    const String2502 typedText = url;
    // "ftps:" is FTP whose logins go over TLS, as on the command line.
    const Boolean tlsRequired = TakeFTPSScheme(url);
    // A bare word ("Docs") is no server anybody means: it is an item of the
    // home folder or a bookmark's name, else the field holds no address.
    if (IsBareWord(url)) {
        if (BookmarkRecord named = FindBookmarkTitled(url)) {
            OpenBehaviour how = OpenBehaviourFromModifiers(GetCurrentKeyModifiers());
            if (OpenBookmarkHook != nullptr)
                OpenBookmarkHook(named, how.newTab, how.newWindow, how.select, this);
            return;
        }
        String2502 inHome("~/");
        inHome.Append(url);
        if (!HomeItemExists(url) || !LocalPathTextToFileURL(inHome)) {
            RunAlertSheet(String255("Alerts"), String255("No Address"), url, String255(), String255(),
                          'wind');
            return;
        }
        url.Assign(inHome);
    }
    // A path of this disk ("/srv/data/", "~/Documents") opens that folder;
    // other text is a URL as the field shows it, its names read as typed.
    if (!LocalPathTextToFileURL(url))
        ShownTextToURL(url);
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    // Text that is no URL is left in the field for the user to mend, and
    // the window says why it opened nothing.
    if (!URLFromUserText(url, GetDefaultProtocol()) ||
        !ParseURL(url, protocol, action, host, path, user, password) ||
        (tlsRequired && protocol != kProtocolFTP)) {
        TellAddressNotOpened(typedText);
        return;
    }
    if (tlsRequired)
        RequireFTPTLS(url);
    // The bookmark made below keeps no password: one typed in the address
    // is kept for this run when no keyring can hold it.
    KeepGivenPassword(protocol, host, user, password);
    // Alt-Return downloads the item instead of listing it.
    if (protocol >= 1 && protocol <= kLastNetworkProtocol && (keys & optionKey) != 0 &&
        (keys & (cmdKey | controlKey)) == 0)
        action = kDownloadAction;
    BuildURL(url, protocol, action, host, path, user, password, 0);
    BookmarkRecord bookmark = NewBookmarkRecordWithURL(url);
    OpenBehaviour how = OpenBehaviourFromModifiers(GetCurrentKeyModifiers());
    SInt16 id = -1;
    if (bookmark != nullptr) {
        if (OpenBookmarkHook != nullptr)
            id = OpenBookmarkHook(bookmark, how.newTab, how.newWindow, how.select, this);
        CFRelease(bookmark);
    }
    // The tab's pane now (a new one when the place opened in it) watches
    // what was started.
    if (tab != 0)
        if (VarnlodeView* pane = GetPane(tab))
            pane->WatchTransfer(id);
    if (how.closeCurrent)
        DoClose();
}

// ---- Requests passed to the selected pane

MenuRef VarnlodeWindow::CopyPathMenu() {
    VarnlodeView* pane = GetSelectedPane();
    return pane != nullptr ? pane->CopyPathMenu() : nullptr;
}

Boolean VarnlodeWindow::ProxyBeginDrag(DragRef drag) {
    VarnlodeView* pane = GetSelectedPane();
    BookmarkRecord bookmark = pane != nullptr ? pane->CopyBookmark() : nullptr;
    if (bookmark == nullptr)
        return false;
    PutBookmarksOnDragPasteboard(drag, PasteboardItemID(1), bookmark);
    CFRelease(bookmark);
    return true;
}

OSStatus VarnlodeWindow::GetFocusedSelectedText(AEDesc& desc) {
    VarnlodeView* pane = GetSelectedPane();
    return pane != nullptr ? pane->CopySelectionAEList(desc) : OSStatus(errAENoUserSelection);
}

OSStatus VarnlodeWindow::GetFocusedText(AEDesc& desc) {
    VarnlodeView* pane = GetSelectedPane();
    return pane != nullptr ? pane->CopyItemsAEList(desc) : OSStatus(errAENoUserSelection);
}

Boolean VarnlodeWindow::ChildSheetClosed(MyWindow* sheet, OSType code) {
    VarnlodeView* pane = GetSelectedPane();
    if (pane != nullptr && pane->ChildSheetClosed(sheet, code))
        return true;
    return MyWindow::ChildSheetClosed(sheet, code);
}

void VarnlodeWindow::NavSheetDidEnd(OSType code, OSStatus status, const FileSpec& file) {
    if (VarnlodeView* pane = GetSelectedPane())
        pane->NavSheetDidEnd(code, status, file);
    MyWindow::NavSheetDidEnd(code, status, file);
}

void VarnlodeWindow::AlertSheetDidEnd(SInt16 result, OSType code) {
    if (VarnlodeView* pane = GetSelectedPane())
        pane->AlertSheetDidEnd(result, code);
    MyWindow::AlertSheetDidEnd(result, code);
}

OSStatus VarnlodeWindow::GetAEProperty(DescType property, AEDesc& desc) {
    if (VarnlodeView* pane = GetSelectedPane()) {
        OSStatus err = pane->GetAEProperty(property, desc);
        if (err != errAENoSuchObject)
            return err;
    }
    return MyWindow::GetAEProperty(property, desc);
}

OSStatus VarnlodeWindow::SetAEProperty(DescType property, const AEDesc& desc) {
    VarnlodeView* pane = GetSelectedPane();
    if (pane != nullptr) {
        OSStatus err = pane->SetAEProperty(property, desc);
        if (err != errAENoSuchObject)
            return err;
    }
    if (property == 'URL ') {
        String2502 url;
        OSStatus err = GetDescText(desc, url);
        if (err != noErr && err != errAENoSuchObject)
            return err;
        if (err == noErr) {
            ProtocolKind protocol = 0;
            ActionKind action = 0;
            String255 host, user, password;
            String2502 path;
            if (!URLFromTextDefaultingToFTP(url) ||
                !ParseURL(url, protocol, action, host, path, user, password))
                return errAECoercionFail;
            // Listed in place of the selected tab's pane.
            BuildURL(url, protocol, kListAction, host, path, user, password, 0);
            if (BookmarkRecord bookmark = NewBookmarkRecordWithURL(url)) {
                if (OpenBookmarkHook != nullptr)
                    OpenBookmarkHook(bookmark, false, false, true, pane);
                CFRelease(bookmark);
            }
            return noErr;
        }
    }
    return MyWindow::SetAEProperty(property, desc);
}
