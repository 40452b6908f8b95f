#include "editors/BIPathView.h"

#include "core/StartupRegistry.h"
#include "editors/BIServerView.h"
#include "model/URLStrings.h"
#include "toolkit/MyEditText.h"

namespace {

HIObjectClassRef gPathClass = nullptr;

OSStatus PathViewStartup(SInt32& component) {
    component = kPathStartupCode;
    return RegisterComponentClass(kPathComponentClassID, ConstructComponent<BIPathView>, gPathClass);
}

void PathViewShutdown() {
    UnregisterComponentClass(gPathClass);
}

} // namespace

OSStatus BIPathView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    return TextChangeToValueChange(event) ? OSStatus(noErr) : BIComponentView::HandleEvent(call, event);
}

OSStatus BIPathView::Initialize(HIViewRef theView, EventRef event) {
    OSStatus err = BIComponentView::Initialize(theView, event);
    if (err != noErr)
        return err;
    WatchTextFields({kPathFieldID});
    return noErr;
}

Boolean BIPathView::Store(BookmarkRecord target) {
    // A pasted URL waits whole for the form's rebuild to spread it.
    if (IsPastedURLPending(target))
        return false;
    ProtocolKind p = 0;
    ActionKind a = 0;
    String255 host, user, password;
    String2502 path, url;
    if (!BookmarkParseURL(target, p, a, host, path, user, password))
        return false;
    // Read whole, well past what a URL holds, so that a long path is
    // refused rather than cut to another folder's path.
    SafeStr<16384> typed;
    GetControlTextString(FindControl(kPathFieldID), typed);
    for (unsigned char c : typed.View())
        if (c < 0x20 || c == 0x7F) {
            ShowMessage(String255("The path must not contain control characters."));
            return false;
        }
    // A URL that cannot hold the path is composed empty.
    if (typed.length < SInt32(path.capacity)) {
        path.Assign(typed.View().data(), typed.View().size());
        BuildURL(url, GetProtocol(), GetActionKind(), host, path, user, password, kURLPasswordMode);
    }
    if (url.Empty()) {
        ShowMessage(String255("The path is too long for a URL."));
        return false;
    }
    if (!IsValidURL(url)) {
        ShowMessage(String255("The path does not make a valid URL."));
        return false;
    }
    ShowMessage(String255());
    BookmarkSetURL(target, url);
    return true;
}

void BIPathView::Load(BookmarkRecord source) {
    BookmarkURLParts url;
    if (SplitBookmarkURL(source, url) && url.protocol != kProtocolPlace)
        SetControlTextString(FindControl(kPathFieldID), url.path);
}

Boolean BIPathView::TakeFocus() {
    return FocusField(kPathFieldID);
}

void RegisterBIPathViewStartup() {
    RegisterComponentBaseStartup();
    RegisterStartupShutdown(PathViewStartup, PathViewShutdown);
}
