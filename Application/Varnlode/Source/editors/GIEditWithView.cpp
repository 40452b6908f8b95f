/*
 * Offers a pop-up of programs that can edit the single file the pane shows, and stores the chosen
 * one for the file's extension rather than for the file itself. New items and both commands end in
 * UpdateEditorMenu, which empties the menu and builds it again from the stored choice, so the
 * pop-up follows what is stored and not what was clicked. Each program's menu item carries the
 * program's id as a property, and SelectEditor reads it back when the command arrives. The view
 * class is registered by a startup procedure, which must have run before such a pane is made.
 */
#include "editors/GetInfoPanes.h"

#include "LaunchServices/LSLaunch.h"
#include "LaunchServices/LaunchServices.h"
#include "app/ExternalEditors.h"
#include "app/FileManagers.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "model/FileInfoCollection.h"
#include "protocols/engine/TransferPreferences.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MyNavigation.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

constexpr HIViewID kPopupID = {'GIew', 1};
// All program items share this command; the id stored with the item tells which program is meant.
constexpr MenuCommand kEditorCommand = 'Ewsa';
constexpr MenuCommand kOtherCommand = 'Ewca';
// This creator and the tag below form the key of the item property. UpdateEditorMenu writes with
// it and SelectEditor reads with it, so both must use the same pair.
constexpr OSType kOwnCreator = 'Varn';
constexpr OSType kBundleTag = 'Bund';
HIObjectClassRef gClass = nullptr;

// Adds an id unless it is null, not a string, empty or already listed. The type is tested before
// the length, as CFStringGetLength needs a string. Duplicates are found by equal text, not by the
// same object.
void AppendUnique(CFMutableArrayRef ids, CFTypeRef id) {
    if (id == nullptr || CFGetTypeID(id) != CFStringGetTypeID() || CFStringGetLength(CFStringRef(id)) == 0)
        return;
    if (!CFArrayContainsValue(ids, CFRangeMake(0, CFArrayGetCount(ids)), id))
        CFArrayAppendValue(ids, id);
}

void AppendAll(CFMutableArrayRef ids, CFArrayRef more) {
    if (more == nullptr)
        return;
    for (CFIndex i = 0; i < CFArrayGetCount(more); i++)
        AppendUnique(ids, CFArrayGetValueAtIndex(more, i));
}

} // namespace

Boolean GIEditWithView::UpdateCommandStatus(HICommandExtended& command) {
    // Both commands are enabled whatever the pane shows. For a folder or several items it is the
    // pop-up itself that UpdateEditorMenu disables.
    if (command.commandID == kEditorCommand || command.commandID == kOtherCommand) {
        SetCommandSourceEnabled(command, true);
        return true;
    }
    return GIView::UpdateCommandStatus(command);
}

Boolean GIEditWithView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case kEditorCommand:
        SelectEditor(command);
        return true;
    case kOtherCommand:
        ChooseOtherEditor();
        return true;
    default:
        return GIView::HandleCommand(command, modifiers, menuContext);
    }
}

CFStringRef GIEditWithView::CopyNibWindowName() {
    // The constant is retained because the caller of a Copy method owns one reference and will
    // release it.
    return CFStringRef(CFRetain(CFSTR("com.tamvoro.varnlode.getinfo.editwith")));
}

void GIEditWithView::SetItems(FileInfoCollection* newItems) {
    // The base class must take the items first, since UpdateEditorMenu reads them through
    // ItemCount and GetItem.
    GIView::SetItems(newItems);
    UpdateEditorMenu();
}

void GIEditWithView::UpdateEditorMenu() {
    HIViewRef popup = Control(kPopupID.signature, kPopupID.id);
    MenuRef menu = popup != nullptr ? GetControlPopupMenuHandle(popup) : nullptr;
    if (menu == nullptr)
        return;
    // Emptying comes before the tests below, so with no item, several or a folder the pop-up ends
    // up empty and disabled, with nothing left from the item before.
    DeleteMenuItems(menu, 1, CountMenuItems(menu));
    Boolean enabled = false;
    FileInfo item;
    if (ItemCount() == 1 && GetItem(1, item)) {
        enabled = !IsFolderAction(item.action);
        // A name without an extension can give null here. Then there is no current editor and no
        // type, and the menu offers just the programs always listed and "Other…".
        CFStringRef extension = CopyFileNameExtension(item.name);
        CFStringRef current = extension != nullptr ? CopyEditorForExtension(extension) : nullptr;
        CFStringRef type = extension != nullptr
                               ? UTTypeCreatePreferredIdentifierForTag(kUTTagClassFilenameExtension,
                                                                       extension, CFSTR("public.data"))
                               : nullptr;
        if (enabled) {
            // The current editor, those always offered, then the desktop's
            // programs for the type, each once; those not installed go.
            CFMutableArrayRef ids = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            AppendUnique(ids, current);
            CFMutableArrayRef known = CopyKnownEditorIDs();
            AppendAll(ids, known);
            SafeCFRelease(known);
            CFArrayRef handlers =
                type != nullptr ? LSCopyAllRoleHandlersForContentType(type, kLSRolesEditor) : nullptr;
            AppendAll(ids, handlers);
            SafeCFRelease(handlers);
            CFMutableArrayRef entries = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
            for (CFIndex i = 0; i < CFArrayGetCount(ids); i++)
                AddEditorRecord(entries, CFStringRef(CFArrayGetValueAtIndex(ids, i)));
            CFRelease(ids);
            // Sorting must come before the items are appended, since the menu takes its order from
            // this array.
            SortEditorRecords(entries);
            // Menu items count from 1, so 0 means that no item matches the current editor.
            MenuItemIndex selected = 0;
            for (CFIndex i = 0; i < CFArrayGetCount(entries); i++) {
                auto entry = CFDictionaryRef(CFArrayGetValueAtIndex(entries, i));
                auto id = CFStringRef(CFDictionaryGetValue(entry, CFSTR("bundleID")));
                auto name = CFStringRef(CFDictionaryGetValue(entry, CFSTR("name")));
                MenuItemIndex index = 0;
                // The index comes from the append and not from i, because a failed append leaves
                // no gap: if the second of three entries fails, the third becomes item 2.
                if (AppendMenuItemTextWithCFString(menu, name, 0, kEditorCommand, &index) != noErr)
                    continue;
                MySetMenuItemPropertyCFString(menu, index, kOwnCreator, kBundleTag, id);
                IconRef icon = CopyApplicationIconRef(id);
                // A program without an icon of its own gets the generic one, and if that fails too
                // the item stays without. Either way the reference is released after use.
                if (icon == nullptr &&
                    GetIconRef(kOnSystemDisk, kSystemIconsCreator, kGenericApplicationIcon, &icon) != noErr)
                    icon = nullptr;
                if (icon != nullptr) {
                    MySetMenuItemIconHandle(menu, index, icon);
                    ReleaseIconRef(icon);
                }
                if (selected == 0 && current != nullptr && CFEqual(id, current))
                    selected = index;
            }
            CFRelease(entries);
            MenuItemIndex index = 0;
            AppendMenuItemTextWithCFString(menu, CFSTR(""), kMenuItemAttrSeparator, 'Igno', &index);
            const QString other = QCoreApplication::translate("GetInfo", "Other…");
            CFStringRef otherText =
                CFStringCreateWithCString(nullptr, other.toUtf8().constData(), kCFStringEncodingUTF8);
            AppendMenuItemTextWithCFString(menu, otherText, 0, kOtherCommand, &index);
            CFRelease(otherText);
            // The pop-up's value is an item index, so the maximum has to cover the whole menu
            // before an item is selected. Three programs, the separator and "Other…" make 5.
            SetControl32BitMaximum(popup, CountMenuItems(menu));
            SelectPopupItem(popup, SInt16(selected));
        }
        // These three are made before the folder test, so they are released outside the block that
        // test guards.
        SafeCFRelease(extension);
        SafeCFRelease(current);
        SafeCFRelease(type);
    }
    HIViewSetEnabled(popup, enabled);
    HIViewSetNeedsDisplay(popup, true);
}

void GIEditWithView::SelectEditor(const HICommandExtended& command) {
    MenuRef menu = nullptr;
    MenuItemIndex index = 0;
    // A command from a menu names its menu and item. From elsewhere, the pop-up's current value
    // serves as the index.
    if (command.attributes & kHICommandFromMenu) {
        menu = command.source.menu.menuRef;
        index = command.source.menu.menuItemIndex;
    } else if (HIViewRef popup = Control(kPopupID.signature, kPopupID.id)) {
        menu = GetControlPopupMenuHandle(popup);
        index = MenuItemIndex(GetControl32BitValue(popup));
    }
    CFStringRef id = nullptr;
    FileInfo item;
    if (menu != nullptr && index > 0 &&
        MyGetMenuItemPropertyCFString(menu, index, kOwnCreator, kBundleTag, id) == noErr && id != nullptr &&
        GetItem(1, item)) {
        CFStringRef extension = CopyFileNameExtension(item.name);
        SetEditorForExtension(extension, id);
        SafeCFRelease(extension);
    }
    // Released outside the block above, because the id may have been read and GetItem still have
    // failed.
    SafeCFRelease(id);
    UpdateEditorMenu();
}

void GIEditWithView::ChooseOtherEditor() {
    // Programs are desktop entries: the chosen entry's file name is its id.
    FileSpec chosen;
    FileInfo item;
    // A cancelled dialog skips to the rebuild at the end, which takes the pop-up off "Other…" and
    // back to the stored editor.
    if (ChooseFile(kNoNavStartVolume, 0, nullptr, chosen) == noErr && GetItem(1, item)) {
        String2502 path;
        if (FileSpecToPath(chosen, path) == noErr) {
            const QFileInfo entry(QString::fromUtf8(path.View().data(), qsizetype(path.View().size())));
            if (entry.suffix() == QLatin1String("desktop")) {
                // completeBaseName cuts only the last suffix: "org.example.edit.desktop" gives
                // "org.example.edit", where baseName would give "org".
                const QByteArray base = entry.completeBaseName().toUtf8();
                CFStringRef id = CFStringCreateWithCString(nullptr, base.constData(), kCFStringEncodingUTF8);
                // The folder of the chosen file is dropped, so the id is stored only if the
                // program can be found by it alone. The null arguments mean that just the answer
                // matters.
                if (id != nullptr && LSFindApplicationForInfo(0, id, nullptr, nullptr, nullptr) == noErr) {
                    CFStringRef extension = CopyFileNameExtension(item.name);
                    SetEditorForExtension(extension, id);
                    SafeCFRelease(extension);
                }
                SafeCFRelease(id);
            }
        }
    }
    UpdateEditorMenu();
}

namespace {

OSStatus GIEditWithViewStartup(SInt32& component) {
    // Set before registering, so the caller has this procedure's code even when registering fails.
    component = -74;
    return RegisterHIViewSubclass(CFSTR("com.tamvoro.varnlode.getinfo.editwith"), CFSTR("com.apple.hiview"),
                                  ConstructGIView<GIEditWithView>, gClass);
}

} // namespace

void RegisterGIEditWithViewStartup() {
    // The shared view class handler is registered ahead of this pane's own procedure, which
    // registers a view class.
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(GIEditWithViewStartup, nullptr);
}
