/*
 * Fills the editor pop-up from the known editors and turns the selected item back into the stored
 * default editor. Building collects ids, makes sorted records of the installed ones and puts each
 * id on its menu item as a property. Processing reads that property back, so an item's position
 * means nothing once the menu is rebuilt. An accepted selection ends in a rebuild, which also
 * takes the pop-up off "Other…" after a cancel.
 */
#include "app/ExternalEditorPopup.h"

#include "CoreFoundation/CFBundle.h"
#include "LaunchServices/LSLaunch.h"
#include "app/ExternalEditors.h"
#include "core/ItemReferences.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MyNavigation.h"

namespace {

constexpr OSType kEditorPropertyTag = 'Bund';
// Item properties are kept under the program's own creator.
constexpr OSType kPopupOwnCreator = 'Varn';

// The text serves as both key and fallback, so a missing translation shows the text itself. The
// caller releases the result.
CFStringRef PopupLocalized(CFStringRef text) {
    return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), text, text, nullptr);
}

// The index handed back stays 0 when the append fails; real items count from 1, so the caller can
// tell the two apart.
void AppendItem(MenuRef menu, CFStringRef text, MenuCommand command, MenuItemIndex* item = nullptr) {
    MenuItemIndex added = 0;
    AppendMenuItemTextWithCFString(menu, text, 0, command, &added);
    if (item != nullptr)
        *item = added;
}

void AppendPopupSeparator(MenuRef menu) {
    AppendMenuItemTextWithCFString(menu, CFSTR(""), kMenuItemAttrSeparator, 0, nullptr);
}

} // namespace

void BuildEditorPopupMenu(ControlRef popup) {
    MenuRef menu = GetControlPopupMenuHandle(popup);
    if (menu == nullptr)
        return;
    // Read before the items go, because the old check mark is cleared by this position once the
    // new menu is complete.
    const SInt32 oldValue = GetControl32BitValue(popup);
    DeleteMenuItems(menu, 1, CountMenuItems(menu));
    CFStringRef byType = PopupLocalized(CFSTR("By File Type"));
    AppendItem(menu, byType, kEditorByFileTypeCommand);
    CFRelease(byType);
    AppendPopupSeparator(menu);
    CFStringRef chosen = CopyDefaultEditor();
    // Item 1 is "By File Type" and item 2 a separator, so applications begin at 3. A value still 1
    // after the loop therefore means that no item matched the chosen editor.
    SInt32 selected = 1;
    if (CFMutableArrayRef records = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks)) {
        if (CFMutableArrayRef ids = CopyKnownEditorIDs()) {
            for (CFIndex i = 0; i < CFArrayGetCount(ids); i++)
                AddEditorRecord(records, static_cast<CFStringRef>(CFArrayGetValueAtIndex(ids, i)));
            // The records hold what they need from the ids, so the id list can go before the menu
            // is filled.
            CFRelease(ids);
        }
        SortEditorRecords(records);
        for (CFIndex i = 0; i < CFArrayGetCount(records); i++) {
            auto record = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(records, i));
            auto id = static_cast<CFStringRef>(CFDictionaryGetValue(record, CFSTR("bundleID")));
            auto name = static_cast<CFStringRef>(CFDictionaryGetValue(record, CFSTR("name")));
            MenuItemIndex item = 0;
            AppendItem(menu, name, kEditorAppCommand, &item);
            if (item == 0)
                continue;
            // The menu text is only a display name; the id has to travel with the item for
            // ProcessEditorPopupChoice to store it.
            MySetMenuItemPropertyCFString(menu, item, kPopupOwnCreator, kEditorPropertyTag, id);
            if (chosen != nullptr && CFStringCompare(chosen, id, 0) == kCFCompareEqualTo)
                selected = item;
        }
        CFRelease(records);
    }
    AppendPopupSeparator(menu);
    CFStringRef other = PopupLocalized(CFSTR("Other…"));
    AppendItem(menu, other, kEditorOtherCommand);
    CFRelease(other);
    // A chosen editor that is not installed any more could not be opened:
    // the choice goes back to the file's type.
    if (chosen != nullptr && selected == 1)
        SetDefaultEditor(nullptr);
    if (chosen != nullptr)
        CFRelease(chosen);
    // The maximum follows the new count before the value is set. With two editors the menu has 1 +
    // 1 + 2 + 1 + 1 = 6 items.
    SetControl32BitMaximum(popup, CountMenuItems(menu));
    // The old position belongs to the previous menu, which may have been longer, hence the upper
    // bound.
    if (oldValue > 0 && oldValue <= CountMenuItems(menu))
        CheckMenuItem(menu, MenuItemIndex(oldValue), false);
    SetControl32BitValue(popup, selected);
}

void ProcessEditorPopupChoice(ControlRef popup) {
    MenuRef menu = GetControlPopupMenuHandle(popup);
    const SInt32 value = GetControl32BitValue(popup);
    if (menu == nullptr || value < 1 || value > CountMenuItems(menu))
        return;
    switch (MyGetMenuItemCommandID(menu, MenuItemIndex(value))) {
    case kEditorByFileTypeCommand:
        SetDefaultEditor(nullptr);
        break;
    case kEditorAppCommand: {
        CFStringRef id = nullptr;
        if (MyGetMenuItemPropertyCFString(menu, MenuItemIndex(value), kPopupOwnCreator, kEditorPropertyTag, id) ==
                noErr &&
            id != nullptr)
            SetDefaultEditor(id);
        // Released whatever the call returned, since an id may be there even when it was not
        // stored.
        if (id != nullptr)
            CFRelease(id);
        break;
    }
    case kEditorOtherCommand:
        if (CFStringRef id = ChooseEditorApplication()) {
            SetDefaultEditor(id);
            CFRelease(id);
        }
        break;
    default:
        break;
    }
    // The rebuild runs after a cancel or an unknown command too, so the pop-up shows what is
    // stored and not what was clicked.
    BuildEditorPopupMenu(popup);
}

CFStringRef ChooseEditorApplication() {
    FileSpec chosen;
    if (ChooseFile(kNoNavStartVolume, 0, nullptr, chosen) != noErr)
        return nullptr;
    // A program is named by its desktop entry's file name without
    // ".desktop", which the desktop must know by that id: a file elsewhere
    // is not a program it can start.
    const std::string text = HFSUniStrToString(chosen.name).Str();
    // ".desktop" has 8 characters, so a file with nothing before the suffix is refused;
    // "thunar.desktop" has 14 and leaves the 6 of "thunar".
    if (text.size() <= 8 || !text.ends_with(".desktop"))
        return nullptr;
    const std::string entry = text.substr(0, text.size() - 8);
    CFStringRef id = CFStringCreateWithCString(nullptr, entry.c_str(), kCFStringEncodingUTF8);
    if (id != nullptr &&
        LSFindApplicationForInfo(kLSUnknownCreator, id, nullptr, nullptr, nullptr) != noErr) {
        CFRelease(id);
        return nullptr;
    }
    return id;
}
