#include "app/EditWithMenus.h"

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/Icons.h"
#include "LaunchServices/DesktopEntries.h"
#include "LaunchServices/LSLaunch.h"
#include "app/ApplicationUtilities.h"
#include "app/ExternalEditors.h"
#include "app/WindowHooks.h"
#include "core/MyFileInfo.h"
#include "core/MyStringLists.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "macbinary/Mytypes.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MyNavigation.h"

#include <QIcon>

#include <climits>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

constexpr OSType kOwnCreator = 'Varn';
constexpr OSType kEditorProperty = 'Bund';
constexpr OSType kCopyProperty = 'EdCp'; // the path of an edit's local copy
constexpr MenuCommand kSeparatorCommand = 'Igno';
constexpr MenuCommand kDisabledCommand = 'FDis';

EventHandlerRef gCommandHandler = nullptr;

CFStringRef Localized(CFStringRef key) {
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
    return text != nullptr ? text : static_cast<CFStringRef>(CFRetain(key));
}

CFStringRef NewUTF8String(const std::string& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                   kCFStringEncodingUTF8, false);
}

void AppendSeparator(MenuRef menu) {
    AppendMenuItemTextWithCFString(menu, CFSTR(""), kMenuItemAttrSeparator, kSeparatorCommand, nullptr);
}

// The icon the editor's desktop entry names, else the generic application
// icon.
IconRef NewEditorIcon(CFStringRef editor) {
    CFURLRef url = nullptr;
    std::string icon;
    if (LSFindApplicationForInfo(kLSUnknownCreator, editor, nullptr, nullptr, &url) == noErr &&
        url != nullptr) {
        UInt8 path[PATH_MAX];
        if (CFURLGetFileSystemRepresentation(url, true, path, sizeof path))
            ReadDesktopFileValue(reinterpret_cast<const char*>(path), "Desktop Entry", "Icon", icon);
    }
    if (url != nullptr)
        CFRelease(url);
    IconRef ref = nullptr;
    if (!icon.empty()) {
        const QIcon themed = icon[0] == '/' ? QIcon(QString::fromStdString(icon))
                                            : QIcon::fromTheme(QString::fromStdString(icon));
        if (!themed.isNull() && CreateIconRefWithQIcon(themed, &ref) == noErr)
            return ref;
    }
    if (GetIconRef(0, kSystemIconsCreator, kGenericApplicationIcon, &ref) != noErr)
        ref = nullptr;
    return ref;
}

// The submenu of the menu's item with the command, searched down its
// submenus.
Boolean FindSubmenuBelow(MenuRef menu, MenuCommand command, MenuRef& submenu, int level) {
    if (menu == nullptr || level > 4)
        return false;
    for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) {
        MenuRef inner = GetMenuItemHierarchicalMenu(menu, i);
        if (MyGetMenuItemCommandID(menu, i) == command && inner != nullptr) {
            submenu = inner;
            return true;
        }
        if (FindSubmenuBelow(inner, command, submenu, level + 1))
            return true;
    }
    return false;
}

Boolean FindSubmenuOfCommand(MenuRef menu, MenuCommand command, MenuRef& submenu) {
    return FindSubmenuBelow(menu, command, submenu, 0);
}

StringList CopyFrontSelection() {
    return CopyFrontSelectedURLsHook != nullptr ? CopyFrontSelectedURLsHook() : nullptr;
}

void PopulateEditWith(MenuRef menu) {
    PopulateEditWithMenu(menu, kEditWithApplicationCommand, kEditWithOtherCommand);
}

// A submenu fills itself as it opens, by the procedure it was given.
OSStatus PopulateHandler(EventHandlerCallRef, EventRef event, void* populate) {
    MenuRef menu = nullptr;
    if (GetEventParameter(event, kEventParamDirectObject, typeMenuRef, nullptr, sizeof menu, nullptr,
                          &menu) != noErr ||
        menu == nullptr)
        return eventNotHandledErr;
    reinterpret_cast<void (*)(MenuRef)>(populate)(menu);
    return noErr;
}

OSStatus InstallPopulateHandler(MenuRef submenu, void (*populate)(MenuRef)) {
    static const EventTypeSpec kPopulate = {kEventClassMenu, kEventMenuPopulate};
    return InstallEventHandler(GetMenuEventTarget(submenu), PopulateHandler, 1, &kPopulate,
                               reinterpret_cast<void*>(populate), nullptr);
}

// Ends the edit whose copy the chosen item names.
void EndChosenEdit(const HICommandExtended& command) {
    if ((command.attributes & kHICommandFromMenu) == 0)
        return;
    CFStringRef path = nullptr;
    if (MyGetMenuItemPropertyCFString(command.source.menu.menuRef, command.source.menu.menuItemIndex,
                                      kOwnCreator, kCopyProperty, path) != noErr)
        return;
    FileSpec copy;
    String2502 url, display;
    OSStatus err = CFStringPathToFileSpec(path, copy);
    if (err == noErr)
        GetEditedFileURL(copy, url);
    if (err == noErr)
        err = EndEditingFile(copy);
    if (err != noErr && err != kNotEditedFileErr) {
        GetEditDisplayURL(url, display);
        ShowAlert(String255("Alerts"), String255("End Edit Failed"), display.Empty() ? url : display,
                  MacOSErrorString(err), String255());
    }
    CFRelease(path);
}

Boolean IsEditWithItemCommand(MenuCommand command) {
    return command == kEditWithApplicationCommand || command == kEditWithOtherCommand ||
           command == kAssignEditorApplicationCommand || command == kAssignEditorOtherCommand;
}

OSStatus CommandHandler(EventHandlerCallRef, EventRef event, void*) {
    HICommandExtended command{};
    if (GetEventParamHICommand(event, kEventParamDirectObject, command) != noErr)
        return eventNotHandledErr;
    const MenuCommand id = command.commandID;
    if (GetEventKind(event) == kEventCommandUpdateStatus) {
        if (IsEditWithItemCommand(id) || id == kEndEditingCommand) {
            SetCommandSourceEnabled(command, true);
            return noErr;
        }
        if (id == kEditedFilesMenuCommand) {
            SetCommandSourceEnabled(command, CountEditedFiles() > 0);
            return noErr;
        }
        return eventNotHandledErr;
    }
    if (id == kEndEditingCommand) {
        EndChosenEdit(command);
        return noErr;
    }
    return ProcessEditWithMenuCommand(command, GetEventParamUInt32(event, kEventParamKeyModifiers));
}

OSStatus EditWithMenusStartup(SInt32&) {
    static const EventTypeSpec kCommands[] = {{kEventClassCommand, kEventCommandProcess},
                                              {kEventClassCommand, kEventCommandUpdateStatus}};
    OSStatus err = InstallEventHandler(GetApplicationEventTarget(), NewEventHandlerUPP(CommandHandler), 2,
                                       kCommands, nullptr, &gCommandHandler);
    if (err != noErr)
        return err;
    // Edit With asks the front window to watch what it starts.
    if (WatchRequestInFrontWindowHook == nullptr)
        WatchRequestInFrontWindowHook = [](SInt16 id) {
            if (WatchFrontTransferHook != nullptr)
                WatchFrontTransferHook(id);
        };
    MenuRef root = AcquireRootMenu();
    MenuRef edited = nullptr;
    if (root != nullptr && FindSubmenuOfCommand(root, kEditedFilesMenuCommand, edited))
        err = InstallPopulateHandler(edited, PopulateEditedFilesMenu);
    if (root != nullptr)
        ReleaseMenu(root);
    return err;
}

void EditWithMenusShutdown() {
    if (gCommandHandler != nullptr)
        RemoveEventHandler(gCommandHandler);
    gCommandHandler = nullptr;
}

} // namespace

OSStatus InstallEditWithMenuHandler(MenuRef menu, MenuCommand command) {
    MenuRef root = menu != nullptr ? menu : AcquireRootMenu();
    MenuRef submenu = nullptr;
    const Boolean found = FindSubmenuOfCommand(root, command, submenu);
    if (menu == nullptr && root != nullptr)
        ReleaseMenu(root);
    if (!found)
        return noErr;
    return InstallPopulateHandler(submenu, PopulateEditWith);
}

OSStatus InstallEditWithSubmenuHandlers(MenuRef menu) {
    OSStatus err = InstallEditWithMenuHandler(menu, kEditWithMenuCommand);
    if (err == noErr)
        err = InstallEditWithMenuHandler(menu, kEditWithAlternateMenuCommand);
    return err;
}

Boolean UpdateEditWithCommandStatus(HICommandExtended& command) {
    if (command.commandID != kEditWithMenuCommand && command.commandID != kEditWithAlternateMenuCommand)
        return false;
    StringList urls = CopyFrontSelection();
    SetCommandSourceEnabled(command, IsEditableSelection(urls));
    DisposeStringList(urls);
    return true;
}

void AppendEditorMenuItem(CFDictionaryRef record, Boolean isDefault, MenuCommand command, MenuRef menu) {
    if (record == nullptr || menu == nullptr)
        return;
    auto id = static_cast<CFStringRef>(CFDictionaryGetValue(record, CFSTR("bundleID")));
    auto name = static_cast<CFStringRef>(CFDictionaryGetValue(record, CFSTR("name")));
    if (id == nullptr || CFGetTypeID(id) != CFStringGetTypeID())
        return;
    if (name == nullptr || CFGetTypeID(name) != CFStringGetTypeID())
        name = id;
    CFStringRef title = nullptr;
    if (isDefault) {
        CFStringRef format = Localized(CFSTR("%@ (Default)"));
        title = CFStringCreateWithFormat(nullptr, nullptr, format, name);
        CFRelease(format);
    } else {
        title = static_cast<CFStringRef>(CFRetain(name));
    }
    MenuItemIndex index = 0;
    if (title != nullptr && AppendMenuItemTextWithCFString(menu, title, 0, command, &index) == noErr &&
        MySetMenuItemPropertyCFString(menu, index, kOwnCreator, kEditorProperty, id) == noErr) {
        if (IconRef icon = NewEditorIcon(id)) {
            MySetMenuItemIconHandle(menu, index, icon);
            ReleaseIconRef(icon);
        }
    }
    if (title != nullptr)
        CFRelease(title);
}

Boolean FindEditorMenuItem(MenuRef menu, CFStringRef editor, MenuItemIndex& index) {
    for (MenuItemIndex i = 1; menu != nullptr && editor != nullptr && i <= CountMenuItems(menu); ++i) {
        CFStringRef id = nullptr;
        if (MyGetMenuItemPropertyCFString(menu, i, kOwnCreator, kEditorProperty, id) != noErr)
            continue;
        const Boolean same = CFStringCompare(id, editor, 0) == kCFCompareEqualTo;
        CFRelease(id);
        if (same) {
            index = i;
            return true;
        }
    }
    return false;
}

void PopulateEditWithMenu(MenuRef submenu, MenuCommand applicationCommand, MenuCommand otherCommand) {
    DeleteMenuItems(submenu, 1, CountMenuItems(submenu));
    StringList urls = CopyFrontSelection();
    if (!IsEditableSelection(urls)) {
        DisposeStringList(urls);
        return;
    }
    // The program's own entries (its services among them) take files too,
    // but edit none: they are left out.
    CFStringRef common = CopyCommonEditor(urls);
    if (common != nullptr && DesktopEntryRunsVarnlode(common)) {
        CFRelease(common);
        common = nullptr;
    }
    if (common != nullptr) {
        CFDictionaryRef record = NewEditorRecord(common);
        AppendEditorMenuItem(record, true, applicationCommand, submenu);
        if (record != nullptr)
            CFRelease(record);
        AppendSeparator(submenu);
    }
    CFArrayRef candidates = CopyEditorCandidates(urls);
    CFMutableArrayRef records = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; candidates != nullptr && records != nullptr && i < CFArrayGetCount(candidates); ++i) {
        auto id = static_cast<CFStringRef>(CFArrayGetValueAtIndex(candidates, i));
        if ((common == nullptr || CFStringCompare(id, common, 0) != kCFCompareEqualTo) &&
            !DesktopEntryRunsVarnlode(id))
            AddEditorRecord(records, id);
    }
    if (records != nullptr && CFArrayGetCount(records) > 0) {
        SortEditorRecords(records);
        for (CFIndex i = 0; i < CFArrayGetCount(records); ++i)
            AppendEditorMenuItem(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(records, i)), false,
                                 applicationCommand, submenu);
        AppendSeparator(submenu);
    }
    CFStringRef other = Localized(CFSTR("Other…"));
    AppendMenuItemTextWithCFString(submenu, other, 0, otherCommand, nullptr);
    CFRelease(other);
    for (CFTypeRef held : {CFTypeRef(common), CFTypeRef(candidates), CFTypeRef(records)})
        if (held != nullptr)
            CFRelease(held);
    DisposeStringList(urls);
}

OSStatus ProcessEditWithMenuCommand(const HICommandExtended& command, UInt32 modifiers) {
    const MenuCommand id = command.commandID;
    if (!IsEditWithItemCommand(id))
        return eventNotHandledErr;
    CFStringRef editor = nullptr;
    if (id == kEditWithApplicationCommand || id == kAssignEditorApplicationCommand) {
        if ((command.attributes & kHICommandFromMenu) == 0 ||
            MyGetMenuItemPropertyCFString(command.source.menu.menuRef, command.source.menu.menuItemIndex,
                                          kOwnCreator, kEditorProperty, editor) != noErr)
            return noErr;
    } else if (!ChooseEditorApplication(editor)) {
        return noErr;
    }
    StringList urls = CopyFrontSelection();
    if (urls != nullptr) {
        const Boolean assign = id == kAssignEditorApplicationCommand || id == kAssignEditorOtherCommand ||
                               (modifiers & optionKey) != 0;
        if (assign) {
            SetEditorForSelection(urls, editor);
        } else {
            String2502 text;
            CFStringToPascalString(editor, text);
            EditSelectionWith(urls, text);
        }
        DisposeStringList(urls);
    }
    CFRelease(editor);
    return noErr;
}

std::string EditorIDForDesktopFile(const std::string& path) {
    std::string type;
    const size_t slash = path.rfind('/');
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".desktop") != 0 ||
        !ReadDesktopFileValue(path, "Desktop Entry", "Type", type) || type != "Application")
        return {};
    char chosen[PATH_MAX];
    if (realpath(path.c_str(), chosen) == nullptr)
        return {};
    // The applications folders' own entry of that id, when it is this file.
    const std::string stem = name.substr(0, name.size() - 8);
    CFStringRef id = NewUTF8String(stem);
    CFURLRef found = nullptr;
    bool same = false;
    if (id != nullptr && LSFindApplicationForInfo(kLSUnknownCreator, id, nullptr, nullptr, &found) == noErr &&
        found != nullptr) {
        UInt8 foundPath[PATH_MAX];
        char resolved[PATH_MAX];
        same = CFURLGetFileSystemRepresentation(found, true, foundPath, sizeof foundPath) &&
               realpath(reinterpret_cast<const char*>(foundPath), resolved) != nullptr &&
               std::string(resolved) == chosen;
    }
    if (found != nullptr)
        CFRelease(found);
    if (id != nullptr)
        CFRelease(id);
    return same ? stem : std::string(chosen);
}

Boolean ChooseEditorApplication(CFStringRef& editor) {
    editor = nullptr;
    // The dialog opens on the first applications folder there is.
    SInt16 volume = 0;
    UInt32 folder = 0;
    for (const std::string& candidate : DesktopApplicationFolders()) {
        FileSpec spec;
        Boolean isFolder = false;
        if (PathToFileSpec(String2502(candidate), spec, isFolder) == noErr && isFolder &&
            GetFolderDirID(spec, folder) == noErr) {
            volume = spec.volume;
            break;
        }
    }
    FileSpec chosen;
    String2502 path;
    if (ChooseFile(volume, folder, nullptr, chosen) != noErr || FileSpecToPath(chosen, path) != noErr)
        return false;
    const std::string id = EditorIDForDesktopFile(path.Str());
    if (id.empty())
        return false;
    editor = NewUTF8String(id);
    return editor != nullptr;
}

void PopulateEditedFilesMenu(MenuRef menu) {
    DeleteMenuItems(menu, 1, CountMenuItems(menu));
    const SInt32 count = CountEditedFiles();
    for (SInt32 n = 1; n <= count; ++n) {
        FileSpec copy;
        String2502 url, display, path;
        if (!GetEditedFile(n, copy, url) || FileSpecToPath(copy, path) != noErr)
            continue;
        GetEditDisplayURL(url, display);
        CFStringRef title = NewUTF8String(display.Empty() ? path.Str() : display.Str());
        CFStringRef copyPath = NewUTF8String(path.Str());
        MenuItemIndex index = 0;
        if (title != nullptr && copyPath != nullptr &&
            AppendMenuItemTextWithCFString(menu, title, 0, kEndEditingCommand, &index) == noErr)
            MySetMenuItemPropertyCFString(menu, index, kOwnCreator, kCopyProperty, copyPath);
        for (CFStringRef held : {title, copyPath})
            if (held != nullptr)
                CFRelease(held);
    }
    if (CountMenuItems(menu) == 0) {
        CFStringRef none = Localized(CFSTR("No Files Being Edited"));
        AppendMenuItemTextWithCFString(menu, none, kMenuItemAttrDisabled, kDisabledCommand, nullptr);
        CFRelease(none);
    }
}

void RegisterEditWithMenusStartup() {
    RegisterStartupShutdown(EditWithMenusStartup, EditWithMenusShutdown);
}
