/*
 * Wraps Menu Manager calls for callers that hold their text as SafeString, shows menus built from
 * nibs, and hides a menu's disabled items when it is asked to enable them. Text on its way into a
 * menu title or item becomes a temporary CFString that is released after the call. Auto-hiding
 * depends on order: StartAutoHideMenus must have set the shared handler pointer before
 * InstallAutoHideMenuHandler can attach it to a menu, and the shutdown procedure disposes of it.
 */
#include "toolkit/MyMenus.h"

#include "HIToolbox/Nibs.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One pointer serves all menus. Null means not started or already shut down, which
// InstallAutoHideMenuHandler checks.
EventHandlerUPP gAutoHideUPP = nullptr;

void AutoHideShutdown() {
    DisposeEventHandlerUPP(gAutoHideUPP);
    // Cleared so that a later install is refused with paramErr instead of using a disposed
    // pointer.
    gAutoHideUPP = nullptr;
}

// The nib of that name among the resources, opened for one use.
OSStatus OpenNib(const SafeString& nibName, IBNibRef& nib) {
    nib = nullptr;
    CFStringRef name = nullptr;
    // A name that gives no CFString is reported below like a nib that does not exist.
    MyCFStringCreateWithPascalString(nibName, name);
    if (name == nullptr)
        return kIBCarbonRuntimeCantFindNibFile;
    OSStatus err = CreateNibReference(name, &nib);
    CFRelease(name);
    return err;
}

// A coordinate as a QuickDraw one: rounded half away from zero, and kept in
// the 16 bits a QuickDraw point has.
SInt16 Coordinate(CGFloat value) {
    // Clamping lets NaN through, and converting NaN to an integer is undefined, so it is dealt
    // with first.
    if (std::isnan(value))
        return 0;
    double rounded = std::round(double(value));
    // Clamped before the cast, which could not represent larger values: 40000 becomes 32767, and
    // -2.5, already rounded, is -3.
    return SInt16(std::clamp(rounded, -32768.0, 32767.0));
}

} // namespace

void DeleteAllMenuItems(MenuRef menu) {
    // Removes item 1 over and over, as the rest move up. A refused deletion ends the loop, which
    // would otherwise never finish because the count stays the same.
    while (CountMenuItems(menu) > 0)
        if (DeleteMenuItem(menu, 1) != noErr)
            break;
}

void MyGetMenuItemText(MenuRef menu, MenuItemIndex item, SafeString& text) {
    CFStringRef cf = nullptr;
    if (CopyMenuItemTextAsCFString(menu, item, &cf) == noErr && cf != nullptr) {
        CFStringToPascalString(cf, text);
        CFRelease(cf);
        return;
    }
    // Reached when the item gives no CFString. The zeros make the text empty if the older call
    // writes nothing.
    Str255 bytes{};
    GetMenuItemText(menu, item, bytes);
    // The first byte is the length and the characters follow it: 3, C, u, t gives the three
    // characters from bytes + 1.
    text.Assign(bytes + 1, bytes[0]);
}

void MySetMenuItemText(MenuRef menu, MenuItemIndex item, const SafeString& text) {
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(text, cf);
    // Text that cannot be converted leaves the item's old text in place, and the caller is not
    // told.
    if (cf == nullptr)
        return;
    SetMenuItemTextWithCFString(menu, item, cf);
    CFRelease(cf);
}

OSStatus MyGetMenuItemPropertyString(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag,
                                     SafeString& text) {
    std::vector<unsigned char> buffer(kMenuPropertyBufferSize);
    ByteCount got = 0;
    OSStatus err = GetMenuItemProperty(menu, item, creator, tag, buffer.size(), &got, buffer.data());
    // The reported size is capped at the buffer, so the copy cannot run past its end. A failed
    // read empties the text rather than leaving what the caller had.
    text.Assign(buffer.data(), err == noErr ? std::min<ByteCount>(got, buffer.size()) : 0);
    return err;
}

// Stores the characters without a length byte; the property's size is the length when it is read
// back.
OSStatus MySetMenuItemPropertyString(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag,
                                     const SafeString& text) {
    return SetMenuItemProperty(menu, item, creator, tag, ByteCount(text.length), text.Chars());
}

// Goes through the Pascal form, so the stored bytes can be read by both the string and the
// CFString getter.
OSStatus MySetMenuItemPropertyCFString(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag,
                                       CFStringRef text) {
    String2502 s;
    CFStringToPascalString(text, s);
    return MySetMenuItemPropertyString(menu, item, creator, tag, s);
}

OSStatus MyGetMenuItemPropertyCFString(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag,
                                       CFStringRef& text) {
    String2502 s;
    OSStatus err = MyGetMenuItemPropertyString(menu, item, creator, tag, s);
    if (err != noErr)
        return err;
    // Kept apart from the caller's variable, which changes only on success. The caller then owns
    // the string and releases it.
    CFStringRef made = nullptr;
    MyCFStringCreateWithPascalString(s, made);
    if (made == nullptr)
        return memFullErr;
    text = made;
    return noErr;
}

OSStatus MySetMenuItemProperty(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag, ByteCount size,
                               const void* data) {
    return SetMenuItemProperty(menu, item, creator, tag, size, data);
}

// Asks for the size alone and ignores it, so a property with no bytes still counts as present.
Boolean HasMenuItemProperty(MenuRef menu, MenuItemIndex item, OSType creator, OSType tag) {
    ByteCount size = 0;
    return GetMenuItemPropertySize(menu, item, creator, tag, &size) == noErr;
}

OSStatus MySetMenuItemSubmenu(MenuRef menu, MenuItemIndex item, MenuRef submenu) {
    return SetMenuItemHierarchicalMenu(menu, item, submenu);
}

OSStatus MyAppendMenuItemText(MenuRef menu, const SafeString& text, MenuItemAttributes attributes,
                              MenuCommand command) {
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(text, cf);
    if (cf == nullptr)
        return memFullErr;
    OSStatus err = AppendMenuItemTextWithCFString(menu, cf, attributes, command, nullptr);
    CFRelease(cf);
    return err;
}

OSStatus MyInsertMenuItemText(MenuRef menu, const SafeString& text, MenuItemIndex afterItem,
                              MenuItemAttributes attributes, MenuCommand command) {
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(text, cf);
    if (cf == nullptr)
        return memFullErr;
    OSStatus err = InsertMenuItemTextWithCFString(menu, cf, afterItem, attributes, command);
    CFRelease(cf);
    return err;
}

OSStatus MySetMenuTitle(MenuRef menu, const SafeString& title) {
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(title, cf);
    if (cf == nullptr)
        return memFullErr;
    OSStatus err = SetMenuTitleWithCFString(menu, cf);
    CFRelease(cf);
    return err;
}

void AppendMenuSeparator(MenuRef menu) {
    // A Pascal string of length 1. AppendMenu interprets its text and turns a lone hyphen into a
    // separator, so this does not go through the CFString calls.
    static const unsigned char kSeparator[] = {1, '-'};
    AppendMenu(menu, kSeparator);
}

OSStatus MySetMenuItemIconHandle(MenuRef menu, MenuItemIndex item, IconRef icon) {
    // The icon travels in the handle argument, and the type constant tells the Menu Manager that
    // it is an IconRef and not a real handle.
    return SetMenuItemIconHandle(menu, item, kMenuIconRefType, reinterpret_cast<Handle>(icon));
}

OSStatus SetMenuItemVisible(MenuRef menu, MenuItemIndex item, Boolean visible) {
    // The third argument lists attributes to set and the fourth those to clear, so showing an item
    // clears the hidden bit.
    return visible ? ChangeMenuItemAttributes(menu, item, 0, kMenuItemAttrHidden)
                   : ChangeMenuItemAttributes(menu, item, kMenuItemAttrHidden, 0);
}

// An item whose attributes cannot be read is reported as not visible; IsMenuItemSeparator likewise
// answers false for it.
Boolean IsMenuItemVisible(MenuRef menu, MenuItemIndex item) {
    MenuItemAttributes attributes = 0;
    return GetMenuItemAttributes(menu, item, &attributes) == noErr && !(attributes & kMenuItemAttrHidden);
}

Boolean IsMenuItemSeparator(MenuRef menu, MenuItemIndex item) {
    MenuItemAttributes attributes = 0;
    return GetMenuItemAttributes(menu, item, &attributes) == noErr && (attributes & kMenuItemAttrSeparator);
}

void SetMenuItemEnabled(MenuRef menu, MenuItemIndex item, Boolean enabled) {
    if (enabled)
        EnableMenuItem(menu, item);
    else
        DisableMenuItem(menu, item);
}

Boolean MyIsMenuItemEnabled(MenuRef menu, MenuItemIndex item) {
    return IsMenuItemEnabled(menu, item);
}

Boolean HasEnabledMenuItem(MenuRef menu) {
    UInt16 count = CountMenuItems(menu);
    for (MenuItemIndex i = 1; i <= count; ++i)
        if (IsMenuItemEnabled(menu, i))
            return true;
    return false;
}

OSStatus MySetMenuItemCommandID(MenuRef menu, MenuItemIndex item, MenuCommand command) {
    return SetMenuItemCommandID(menu, item, command);
}

// 0 stands both for an item without a command and for one that cannot be read.
MenuCommand MyGetMenuItemCommandID(MenuRef menu, MenuItemIndex item) {
    MenuCommand command = 0;
    return GetMenuItemCommandID(menu, item, &command) == noErr ? command : 0;
}

// Gives the first match; 0 means none, since items count from 1. Searching for command 0 finds the
// first item that has no command.
MenuItemIndex FindMenuItemWithCommandID(MenuRef menu, MenuCommand command) {
    UInt16 count = CountMenuItems(menu);
    for (MenuItemIndex i = 1; i <= count; ++i)
        if (MyGetMenuItemCommandID(menu, i) == command)
            return i;
    return 0;
}

void SetMenuCommandEnabled(MenuRef menu, MenuCommand command, Boolean enabled) {
    if (enabled == 1)
        EnableMenuCommand(menu, command);
    else
        DisableMenuCommand(menu, command);
}

OSStatus SetCommandKeyGlyph(MenuCommand command, SInt16 glyph) {
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    // A null menu searches from the menu bar's root, and 1 asks for the first match, so further
    // items with the same command keep their glyphs.
    OSStatus err = GetIndMenuItemWithCommandID(nullptr, command, 1, &menu, &item);
    if (err != noErr)
        return err;
    return SetMenuItemKeyGlyph(menu, item, glyph);
}

OSStatus SetMenuBarFromNibFile(const SafeString& nibName, const SafeString& menuBarName) {
    IBNibRef nib = nullptr;
    OSStatus err = OpenNib(nibName, nib);
    if (err != noErr)
        return err;
    CFStringRef name = nullptr;
    MyCFStringCreateWithPascalString(menuBarName, name);
    // A name that cannot be converted is reported like a menu bar missing from the nib, and the
    // nib reference is still disposed of below.
    err = name != nullptr ? SetMenuBarFromNib(nib, name) : OSStatus(kIBCarbonRuntimeCantFindObject);
    if (name != nullptr)
        CFRelease(name);
    DisposeNibReference(nib);
    return err;
}

// The menu is null when the nib cannot be opened. After success the caller owns it and lets it go
// with MyReleaseMenu, as ShowNibContextualMenu does.
OSStatus CreateMenuFromNibFile(const SafeString& nibName, const SafeString& menuName, MenuRef& menu) {
    menu = nullptr;
    IBNibRef nib = nullptr;
    OSStatus err = OpenNib(nibName, nib);
    if (err != noErr)
        return err;
    CFStringRef name = nullptr;
    MyCFStringCreateWithPascalString(menuName, name);
    err = name != nullptr ? CreateMenuFromNib(nib, name, &menu) : OSStatus(kIBCarbonRuntimeCantFindObject);
    if (name != nullptr)
        CFRelease(name);
    DisposeNibReference(nib);
    return err;
}

void MyRetainMenu(MenuRef menu) {
    if (menu != nullptr)
        RetainMenu(menu);
}

void MyReleaseMenu(MenuRef menu) {
    if (menu != nullptr)
        ReleaseMenu(menu);
}

OSStatus ShowContextualMenu(MenuRef menu, HIPoint where) {
    // A QuickDraw point holds the vertical part first: (10.5, 20) becomes v 20, h 11.
    Point at{Coordinate(where.y), Coordinate(where.x)};
    UInt32 selection = 0;
    MenuID id = 0;
    MenuItemIndex item = 0;
    // The selection, menu ID and item are dropped, so the caller learns the status but not which
    // item was chosen.
    return ContextualMenuSelect(menu, at, false, kCMHelpItemRemoveHelp, nullptr, nullptr, &selection, &id,
                                &item);
}

OSStatus ShowNibContextualMenu(const SafeString& nibName, const SafeString& menuName, HIPoint where) {
    MenuRef menu = nullptr;
    OSStatus err = CreateMenuFromNibFile(nibName, menuName, menu);
    if (err != noErr)
        return err;
    err = ShowContextualMenu(menu, where);
    // The menu was made for this one showing, so it is released whether or not showing it worked.
    MyReleaseMenu(menu);
    return err;
}

Boolean ShowPopUpMenu(MenuRef menu, HIPoint where) {
    // Takes top before left. The result combines menu ID and item, and 0 means that nothing was
    // chosen.
    return PopUpMenuSelect(menu, Coordinate(where.y), Coordinate(where.x), 0) != 0;
}

// The auto-hide handler.

OSStatus AutoHideMenuItemsHandler(EventHandlerCallRef call, EventRef event, void*) {
    if (GetEventClass(event) != kEventClassMenu || GetEventKind(event) != kEventMenuEnableItems)
        return eventNotHandledErr;
    // The items are enabled first by whoever knows what they can do.
    OSStatus err = CallNextEventHandler(call, event);
    // This includes eventNotHandledErr: if no further handler deals with the event, the menu stays
    // as it is.
    if (err != noErr)
        return err;
    MenuRef menu = nullptr;
    err =
        GetEventParameter(event, kEventParamDirectObject, typeMenuRef, nullptr, sizeof menu, nullptr, &menu);
    if (err != noErr)
        return err;
    OSStatus status = noErr;
    UInt16 count = CountMenuItems(menu);
    // Separators are passed over here, because whether one is needed depends on which items remain
    // visible around it.
    for (MenuItemIndex i = 1; i <= count; ++i)
        if (!IsMenuItemEnabled(menu, i) && !IsMenuItemSeparator(menu, i))
            status = SetMenuItemVisible(menu, i, false);
    bool afterSeparator = true; // a separator never begins the menu
    // With A and C disabled, "A, -, B, -, C, -, D" loses A and C above. The first separator goes
    // because nothing visible precedes it, the second follows B and stays, and the third goes
    // because the hidden C does not count, leaving "B, -, D".
    for (MenuItemIndex i = 1; i <= count; ++i) {
        if (!IsMenuItemVisible(menu, i))
            continue;
        bool separator = IsMenuItemSeparator(menu, i);
        if (separator && afterSeparator)
            status = SetMenuItemVisible(menu, i, false);
        else
            afterSeparator = separator;
    }
    // A hidden item must not stand in for its neighbour when a modifier is
    // held.
    for (MenuItemIndex i = 1; i <= count; ++i)
        if (!IsMenuItemVisible(menu, i))
            status = ChangeMenuItemAttributes(menu, i, 0, kMenuItemAttrDynamic);
    return status;
}

OSStatus InstallAutoHideMenuHandler(MenuRef menu) {
    if (gAutoHideUPP == nullptr)
        return paramErr;
    EventTargetRef target = GetMenuEventTarget(menu);
    if (target == nullptr)
        return menuNotFoundErr;
    static const EventTypeSpec kEnableItems = {kEventClassMenu, kEventMenuEnableItems};
    // No handler reference is kept, so nothing here can remove the handler again; it stays as long
    // as the menu's event target.
    return InstallEventHandler(target, gAutoHideUPP, 1, &kEnableItems, nullptr, nullptr);
}

OSStatus StartAutoHideMenus(SInt32& moduleCode) {
    // Set before anything can fail, so the caller has the module's code along with an error too.
    moduleCode = kAutoHideMenusModuleCode;
    gAutoHideUPP = NewEventHandlerUPP(AutoHideMenuItemsHandler);
    return gAutoHideUPP != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// Hands over both ends of the handler pointer's life together, so that what the start procedure
// makes the shutdown procedure disposes of.
void RegisterAutoHideMenusStartup() {
    RegisterStartupShutdown(StartAutoHideMenus, AutoHideShutdown);
}
