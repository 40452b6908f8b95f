/*
 * Fills a pop-up menu with protocol groups from the layout table and turns the user's pick into a
 * posted request to change the form's protocol. Loading refills the menu, and each group's item
 * carries a pointer to its dictionary as a property. When the command arrives, that property is
 * read back from the selected item to learn which protocols it stands for. The pointers are
 * borrowed from the table that the component retains from Initialize to Destroy, so they are good
 * only in that span. Neither component here writes to the bookmark.
 */
#include "editors/BIProtocolView.h"

#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "editors/BookmarkInputLayout.h"
#include "toolkit/InsetButtons.h"

namespace {

// The program's creator code, under which its menu-item properties live.
constexpr OSType kCreatorCode = 'Varn';

HIObjectClassRef gProtocolClass = nullptr;
HIObjectClassRef gButtonsClass = nullptr;

// The code is set before registering, so the caller has it even when registration fails.
OSStatus ProtocolViewStartup(SInt32& component) {
    component = kProtocolStartupCode;
    return RegisterComponentClass(kProtocolComponentClassID, ConstructComponent<BIProtocolView>,
                                  gProtocolClass);
}

void ProtocolViewShutdown() {
    UnregisterComponentClass(gProtocolClass);
}

OSStatus ButtonsViewStartup(SInt32& component) {
    component = kButtonsStartupCode;
    return RegisterComponentClass(kButtonsComponentClassID, ConstructComponent<BIButtonsView>, gButtonsClass);
}

void ButtonsViewShutdown() {
    UnregisterComponentClass(gButtonsClass);
}

// CFGetTypeID must not be given null, so the null test has to come first.
bool IsOfType(CFTypeRef value, CFTypeID type) {
    return value != nullptr && CFGetTypeID(value) == type;
}

// The group is borrowed, not retained for the caller. An item without the property, such as a
// separator, gives null.
CFDictionaryRef GroupOfItem(MenuRef menu, MenuItemIndex item) {
    CFDictionaryRef group = nullptr;
    ByteCount size = 0;
    if (GetMenuItemProperty(menu, item, kCreatorCode, kProtocolItemProperty, sizeof group, &size, &group) !=
            noErr ||
        size != sizeof group)
        return nullptr;
    return group;
}

} // namespace

// Searches the group's entries, and the codes in each, for one that decodes to the action. A
// malformed group or one without a title gets no item, and the result tells FillProtocolPopup
// whether an item was added.
Boolean AddProtocolMenuItem(CFTypeRef group, MenuRef menu, ActionKind action) {
    if (!IsOfType(group, CFDictionaryGetTypeID()))
        return false;
    auto dictionary = static_cast<CFDictionaryRef>(group);
    CFArrayRef actions = LayoutArray(dictionary, kBookmarkInputActionsKey);
    if (actions == nullptr)
        return false;
    bool matched = false;
    // Both loops stop at the first match, so a malformed entry rejects the group only when it
    // comes before the match.
    for (CFIndex e = 0; e < CFArrayGetCount(actions) && !matched; ++e) {
        CFTypeRef entry = CFArrayGetValueAtIndex(actions, e);
        if (!IsOfType(entry, CFDictionaryGetTypeID()))
            return false;
        CFArrayRef codes = LayoutArray(static_cast<CFDictionaryRef>(entry), kBookmarkInputCodesKey);
        if (codes == nullptr)
            return false;
        for (CFIndex c = 0; c < CFArrayGetCount(codes) && !matched; ++c) {
            CFTypeRef code = CFArrayGetValueAtIndex(codes, c);
            if (!IsOfType(code, CFStringGetTypeID()))
                return false;
            ActionKind kind = 0;
            matched = ActionFromCode(PascalStringFromCFString(static_cast<CFStringRef>(code)), kind) &&
                      kind == action;
        }
    }
    CFStringRef title = LayoutString(dictionary, kBookmarkInputTitleKey);
    if (!matched || title == nullptr)
        return false;
    MenuItemIndex index = 0;
    if (AppendMenuItemTextWithCFString(menu, title, 0, kProtocolItemCommand, &index) != noErr)
        return false;
    // The property holds the pointer itself, with no retain, so the layout table must outlive the
    // menu item.
    SetMenuItemProperty(menu, index, kCreatorCode, kProtocolItemProperty, sizeof dictionary, &dictionary);
    return true;
}

// Menu items count from 1. On failure the caller's item is left untouched.
Boolean FindProtocolMenuItem(ProtocolKind protocol, MenuRef menu, MenuItemIndex& item) {
    UInt16 count = CountMenuItems(menu);
    for (MenuItemIndex i = 1; i <= count; ++i) {
        CFDictionaryRef group = GroupOfItem(menu, i);
        // Separators carry no group and are passed over.
        if (group == nullptr)
            continue;
        CFArrayRef codes = LayoutArray(group, kBookmarkInputCodesKey);
        if (codes == nullptr)
            return false;
        // Only the first character of each code names the protocol; empty strings are skipped
        // before it is read.
        for (CFIndex c = 0; c < CFArrayGetCount(codes); ++c) {
            CFTypeRef code = CFArrayGetValueAtIndex(codes, c);
            ProtocolKind kind = 0;
            if (IsOfType(code, CFStringGetTypeID()) &&
                CFStringGetLength(static_cast<CFStringRef>(code)) > 0 &&
                ProtocolFromCodeLetter(char(CFStringGetCharacterAtIndex(static_cast<CFStringRef>(code), 0)),
                                       kind) &&
                kind == protocol) {
                item = i;
                return true;
            }
        }
    }
    return false;
}

// ---- BIProtocolView ----

void BIProtocolView::Destroy() {
    // Balances the retain in Initialize. Clearing the pointer makes a repeated release harmless,
    // and no member is touched after the base class's Destroy.
    SafeCFRelease(info);
    info = nullptr;
    BIComponentView::Destroy();
}

Boolean BIProtocolView::UpdateCommandStatus(HICommandExtended& command) {
    if (command.commandID != kProtocolCommand)
        return BIComponentView::UpdateCommandStatus(command);
    SetCommandSourceEnabled(command, true);
    return true;
}

// The protocol command counts as handled even when nothing has to change, so it does not travel on
// to the base class.
Boolean BIProtocolView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (command.commandID != kProtocolCommand)
        return BIComponentView::HandleCommand(command, modifiers, menuContext);
    HIViewRef popup = FindControl(kProtocolPopupID);
    MenuRef menu = popup != nullptr ? GetControlPopupMenuHandle(popup) : nullptr;
    // The pop-up's value is the 1-based index of the chosen menu item, which is the index
    // GroupOfItem expects.
    CFDictionaryRef group =
        menu != nullptr ? GroupOfItem(menu, MenuItemIndex(GetControl32BitValue(popup))) : nullptr;
    CFArrayRef codes = LayoutArray(group, kBookmarkInputCodesKey);
    if (codes == nullptr || CFArrayGetCount(codes) == 0)
        return true;
    ProtocolKind first = 0;
    // Say the group lists protocols A and B. With the form on B, the second pass finds the match
    // and returns without an event; with the form on C, the loop ends and A is posted.
    for (CFIndex c = 0; c < CFArrayGetCount(codes); ++c) {
        CFTypeRef code = CFArrayGetValueAtIndex(codes, c);
        ProtocolKind kind = 0;
        if (!IsOfType(code, CFStringGetTypeID()) || CFStringGetLength(static_cast<CFStringRef>(code)) == 0 ||
            !ProtocolFromCodeLetter(char(CFStringGetCharacterAtIndex(static_cast<CFStringRef>(code), 0)),
                                    kind))
            continue;
        if (c == 0)
            first = kind;
        // The item already stands for the form's protocol.
        if (kind == GetProtocol())
            return true;
    }
    // Zero means the code at index 0 named no protocol, and then nothing is posted. The action
    // stays as it is.
    if (first != 0)
        PostProtocolChangedEvent(first, GetActionKind());
    return true;
}

OSStatus BIProtocolView::Initialize(HIViewRef theView, EventRef event) {
    // Cleared before anything can fail, so Destroy finds either null or a retained table.
    info = nullptr;
    OSStatus err = BIComponentView::Initialize(theView, event);
    CFTypeRef given = nullptr;
    if (err == noErr)
        err = GetEventParameter(event, kComponentInfoParam, typeCFTypeRef, nullptr, sizeof given, nullptr,
                                &given);
    // The event only lends the table, while the menu items refer to its groups long after the
    // event is gone, hence the retain.
    if (err == noErr)
        info = static_cast<CFDictionaryRef>(SafeCFRetain(given));
    return err;
}

// The protocol travels by event and not through the bookmark, so this component never makes the
// form invalid.
Boolean BIProtocolView::Store(BookmarkRecord) {
    return true;
}

void BIProtocolView::Load(BookmarkRecord) {
    FillProtocolPopup(GetProtocol(), GetActionKind());
}

Boolean BIProtocolView::TakeFocus() {
    return FocusField(kProtocolPopupID);
}

// Without a pop-up or a table it returns paramErr before the old items are deleted. A protocol
// that no item serves still gives noErr and leaves the selection alone.
OSStatus BIProtocolView::FillProtocolPopup(ProtocolKind forProtocol, ActionKind forAction) {
    HIViewRef popup = FindControl(kProtocolPopupID);
    MenuRef menu = popup != nullptr ? GetControlPopupMenuHandle(popup) : nullptr;
    if (menu == nullptr)
        return paramErr;
    CFArrayRef groups = LayoutArray(info, kBookmarkInputProtocolsKey);
    if (groups == nullptr)
        return paramErr;
    DeleteMenuItems(menu, 1, CountMenuItems(menu));
    bool lastAppended = false;
    // With groups A, separator, B, separator, C, where B does not serve the action: A goes in,
    // then the first separator; B is left out, so the second separator is dropped, and the menu
    // reads A, separator, C.
    for (CFIndex g = 0; g < CFArrayGetCount(groups); ++g) {
        CFTypeRef element = CFArrayGetValueAtIndex(groups, g);
        if (IsOfType(element, CFStringGetTypeID())) {
            // Separators never lead and never follow one another.
            if (lastAppended)
                AppendMenuItemTextWithCFString(menu, CFSTR(""), kMenuItemAttrSeparator, kProtocolItemCommand,
                                               nullptr);
            lastAppended = false;
        } else if (IsOfType(element, CFDictionaryGetTypeID())) {
            lastAppended = AddProtocolMenuItem(element, menu, forAction);
        }
    }
    // Nor do they end the list, after groups that were left out.
    MenuItemAttributes attributes = 0;
    UInt16 count = CountMenuItems(menu);
    if (count > 0 && GetMenuItemAttributes(menu, count, &attributes) == noErr &&
        (attributes & kMenuItemAttrSeparator) != 0)
        DeleteMenuItem(menu, count);
    // The range has to match the new item count before the value is set, because a control holds
    // its value within its limits.
    SetControl32BitMinimum(popup, 1);
    SetControl32BitMaximum(popup, CountMenuItems(menu));
    MenuItemIndex item = 0;
    if (FindProtocolMenuItem(forProtocol, menu, item))
        SetControl32BitValue(popup, item);
    return noErr;
}

// ---- BIButtonsView ----

Boolean BIButtonsView::Store(BookmarkRecord) {
    return true;
}

void BIButtonsView::Load(BookmarkRecord) {}

void RegisterProtocolViewStartup() {
    RegisterComponentBaseStartup();
    RegisterStartupShutdown(ProtocolViewStartup, ProtocolViewShutdown);
}

// The buttons component also needs the inset button class, so that startup is registered ahead of
// its own.
void RegisterButtonsViewStartup() {
    RegisterComponentBaseStartup();
    RegisterInsetButtonsStartup();
    RegisterStartupShutdown(ButtonsViewStartup, ButtonsViewShutdown);
}
