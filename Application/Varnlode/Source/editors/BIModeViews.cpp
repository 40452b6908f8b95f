#include "editors/BIModeViews.h"

#include "core/StartupRegistry.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyHIViewUtilities.h"

#include <strings.h>

namespace {

HIObjectClassRef gMirrorClass = nullptr, gURLClass = nullptr, gNetDiskClass = nullptr, gDryRunClass = nullptr,
                 gPaddingClass = nullptr;

OSStatus MirrorModeStartup(SInt32& component) {
    component = kMirrorModeStartupCode;
    return RegisterComponentClass(kMirrorModeComponentClassID, ConstructComponent<BIMirrorModeView>,
                                  gMirrorClass);
}
void MirrorModeShutdown() {
    UnregisterComponentClass(gMirrorClass);
}
OSStatus URLStartup(SInt32& component) {
    component = kURLStartupCode;
    return RegisterComponentClass(kURLComponentClassID, ConstructComponent<BIURLView>, gURLClass);
}
void URLShutdown() {
    UnregisterComponentClass(gURLClass);
}
OSStatus NetDiskModeStartup(SInt32& component) {
    component = kNetDiskModeStartupCode;
    return RegisterComponentClass(kNetDiskModeComponentClassID, ConstructComponent<BINetDiskModeView>,
                                  gNetDiskClass);
}
void NetDiskModeShutdown() {
    UnregisterComponentClass(gNetDiskClass);
}
OSStatus DryRunStartup(SInt32& component) {
    component = kDryRunStartupCode;
    return RegisterComponentClass(kDryRunComponentClassID, ConstructComponent<BIDryRunView>, gDryRunClass);
}
void DryRunShutdown() {
    UnregisterComponentClass(gDryRunClass);
}
OSStatus PaddingStartup(SInt32& component) {
    component = kPaddingStartupCode;
    return RegisterComponentClass(kPaddingComponentClassID, ConstructComponent<BIPaddingView>, gPaddingClass);
}
void PaddingShutdown() {
    UnregisterComponentClass(gPaddingClass);
}

// The pop-up item of a direction command (1 both ways, 2 download, 3
// upload); 0 for another command.
SInt32 DirectionItem(MenuCommand command, MenuCommand both, MenuCommand down, MenuCommand up) {
    return command == both ? 1 : command == down ? 2 : command == up ? 3 : 0;
}

// The item the user picked in the pop-up, for its "chosen" command; else the
// item of a direction command; 0 for another command.
SInt32 ChosenItem(HICommandExtended& command, MenuCommand chosen, HIViewRef popup, MenuCommand both,
                  MenuCommand down, MenuCommand up) {
    if (command.commandID == chosen)
        return popup != nullptr ? GetControl32BitValue(popup) : 0;
    return DirectionItem(command.commandID, both, down, up);
}

bool StartsWithIgnoringCase(const SafeString& text, const char* prefix) {
    size_t n = std::strlen(prefix);
    return text.View().size() >= n && strncasecmp(text.View().data(), prefix, n) == 0;
}

} // namespace

// ---- Mirror mode ----

Boolean BIMirrorModeView::UpdateCommandStatus(HICommandExtended& command) {
    if (command.commandID != kMirrorModeChosenCommand &&
        DirectionItem(command.commandID, kMirrorBothWaysCommand, kMirrorDownloadCommand,
                      kMirrorUploadCommand) == 0)
        return BIComponentView::UpdateCommandStatus(command);
    SetCommandSourceEnabled(command, true);
    return true;
}

Boolean BIMirrorModeView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    HIViewRef popup = FindControl(kMirrorModePopupID);
    const SInt32 item = ChosenItem(command, kMirrorModeChosenCommand, popup, kMirrorBothWaysCommand,
                                   kMirrorDownloadCommand, kMirrorUploadCommand);
    if (item < 1 || item > 3)
        return command.commandID == kMirrorModeChosenCommand ||
               BIComponentView::HandleCommand(command, modifiers, menuContext);
    SetControl32BitValue(popup, item);
    // The form is built again for the direction it shows.
    PostProtocolChangedEvent(GetProtocol(), ActionForItem(item));
    return true;
}

Boolean BIMirrorModeView::Store(BookmarkRecord) {
    return true;
}

void BIMirrorModeView::Load(BookmarkRecord) {
    SetControl32BitValue(FindControl(kMirrorModePopupID), ItemForAction(GetActionKind()));
}

Boolean BIMirrorModeView::TakeFocus() {
    return FocusField(kMirrorModePopupID);
}

SInt32 BIMirrorModeView::ItemForAction(ActionKind kind) {
    return kind == kActionMD ? 2 : kind == kActionMU ? 3 : 1;
}

ActionKind BIMirrorModeView::ActionForItem(SInt32 item) {
    return item == 2 ? kActionMD : item == 3 ? kActionMU : kActionMB;
}

// ---- URL ----

OSStatus BIURLView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) != kEventClassTextField || GetEventKind(event) != kEventTextDidChange)
        return BIComponentView::HandleEvent(call, event);
    String2502 text;
    GetControlTextString(FindControl(kURLFieldID), text);
    if (StartsWithIgnoringCase(text, "https://")) {
        if (GetProtocol() != kProtocolHTTPS)
            PostProtocolChangedEvent(kProtocolHTTPS, GetActionKind());
    } else if (StartsWithIgnoringCase(text, "http://") && GetProtocol() != kProtocolHTTP) {
        PostProtocolChangedEvent(kProtocolHTTP, GetActionKind());
    }
    PostValueChangedEvent();
    return noErr;
}

OSStatus BIURLView::Initialize(HIViewRef theView, EventRef event) {
    OSStatus err = BIComponentView::Initialize(theView, event);
    if (err != noErr)
        return err;
    WatchTextFields({kURLFieldID});
    return noErr;
}

Boolean BIURLView::Store(BookmarkRecord target) {
    String2502 text;
    GetControlTextString(FindControl(kURLFieldID), text);
    // The rewrite gives any scheme a web one: an ftp URL typed here is
    // refused before it could pass for a web address.
    if (!IsHTTPURL(text) || !NormalizeWebURLText(text))
        return false;
    PrefixURLCode(text, GetProtocol(), GetActionKind());
    ProtocolKind p = 0;
    ActionKind a = 0;
    String255 host, user, password;
    String2502 path, url;
    if (!ParseURL(text, p, a, host, path, user, password))
        return false;
    BuildURL(url, p, a, host, path, user, password, kURLPasswordMode);
    BookmarkSetURL(target, url);
    return true;
}

void BIURLView::Load(BookmarkRecord source) {
    String2502 url;
    ProtocolKind p = 0;
    ActionKind a = 0;
    String255 host, user, password;
    String2502 path;
    if (BookmarkParseURL(source, p, a, host, path, user, password)) {
        BuildURL(url, GetProtocol(), GetActionKind(), host, path, user, password, kURLPasswordMode);
        StripURLCode(url);
        if (!NormalizeWebURLText(url))
            url.length = 0;
    }
    SetControlTextString(FindControl(kURLFieldID), url);
}

Boolean BIURLView::TakeFocus() {
    return FocusField(kURLFieldID);
}

// ---- Net-disk mode ----

Boolean BINetDiskModeView::UpdateCommandStatus(HICommandExtended& command) {
    if (command.commandID != kNetDiskModeChosenCommand &&
        DirectionItem(command.commandID, kNetDiskBothWaysCommand, kNetDiskDownloadCommand,
                      kNetDiskUploadCommand) == 0)
        return BIComponentView::UpdateCommandStatus(command);
    SetCommandSourceEnabled(command, true);
    return true;
}

Boolean BINetDiskModeView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    HIViewRef popup = FindControl(kNetDiskModePopupID);
    const SInt32 item = ChosenItem(command, kNetDiskModeChosenCommand, popup, kNetDiskBothWaysCommand,
                                   kNetDiskDownloadCommand, kNetDiskUploadCommand);
    if (item < 1 || item > 3)
        return command.commandID == kNetDiskModeChosenCommand ||
               BIComponentView::HandleCommand(command, modifiers, menuContext);
    SetControl32BitValue(popup, item);
    PostProtocolChangedEvent(GetProtocol(), ActionForItem(item));
    return true;
}

OSStatus BINetDiskModeView::Initialize(HIViewRef theView, EventRef event) {
    bookmarkKinds = true;
    return BIComponentView::Initialize(theView, event);
}

Boolean BINetDiskModeView::Store(BookmarkRecord) {
    return true;
}

Boolean BINetDiskModeView::TakeFocus() {
    return FocusField(kNetDiskModePopupID);
}

void BINetDiskModeView::Load(BookmarkRecord source) {
    SetControl32BitValue(FindControl(kNetDiskModePopupID), ItemForAction(GetActionKind()));
    BookmarkURLParts url;
    if (SplitBookmarkURL(source, url))
        bookmarkKinds = !(url.action == kActionDU || url.action == kActionDB || url.action == kActionDD);
}

SInt32 BINetDiskModeView::ItemForAction(ActionKind kind) {
    switch (kind) {
    case kActionNU:
    case kActionDU:
        return 3;
    case kActionND:
    case kActionDD:
        return 2;
    default:
        return 1;
    }
}

ActionKind BINetDiskModeView::ActionForItem(SInt32 item) {
    if (bookmarkKinds)
        return item == 2 ? kActionND : item == 3 ? kActionNU : kActionNB;
    return item == 2 ? kActionDD : item == 3 ? kActionDU : kActionDB;
}

// ---- Dry run and padding ----

Boolean BIDryRunView::Store(BookmarkRecord) {
    return true;
}

// Every form starts as a real run, whatever the bookmark last did.
void BIDryRunView::Load(BookmarkRecord) {
    SetControlBoolValue(FindControl(kDryRunBoxID), false);
}

Boolean BIDryRunView::IsDryRun() {
    HIViewRef box = FindControl(kDryRunBoxID);
    return box != nullptr && GetControlBoolValue(box);
}

Boolean BIPaddingView::Store(BookmarkRecord) {
    return true;
}

void BIPaddingView::Load(BookmarkRecord) {}

void RegisterBIMirrorModeViewStartup() {
    RegisterComponentBaseStartup();
    RegisterStartupShutdown(MirrorModeStartup, MirrorModeShutdown);
}

void RegisterBIURLViewStartup() {
    RegisterComponentBaseStartup();
    RegisterStartupShutdown(URLStartup, URLShutdown);
}

void RegisterNetDiskModeViewStartup() {
    RegisterComponentBaseStartup();
    RegisterStartupShutdown(NetDiskModeStartup, NetDiskModeShutdown);
}

void RegisterDryRunViewStartup() {
    RegisterComponentBaseStartup();
    RegisterStartupShutdown(DryRunStartup, DryRunShutdown);
}

void RegisterPaddingViewStartup() {
    RegisterComponentBaseStartup();
    RegisterStartupShutdown(PaddingStartup, PaddingShutdown);
}
