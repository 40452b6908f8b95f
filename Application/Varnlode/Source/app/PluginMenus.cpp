/*
 * Fills the plug-ins menu from the plug-in list and turns a chosen item back into a command for
 * the application that runs plug-in scripts. FillPluginSubmenu stores a command identifier and a
 * bundle path on the items it makes; ProcessPluginCommand reads them back and passes them to
 * RunPluginCommand, which collects the selected paths and sends them with the connection's host
 * and login. The menu itself is the state shared between the two halves. BuildPluginsMenu reads
 * the list as last scanned, so whatever changes the plug-ins on disk has to call RescanPlugins
 * before the menu is built.
 */
#include "app/PluginMenus.h"

#include "AppleEvents/AppleEvents.h"
#include "FileOperations/FileOperations.h"
#include "HIToolbox/CarbonEvents.h"
#include "app/AppActionSenders.h"
#include "app/Plugins.h"
#include "app/ShippedItems.h"
#include "app/TemporaryFiles.h"
#include "core/MyAEHelpers.h"
#include "core/MyCFBasics.h"
#include "core/MyStringUtils.h"
#include "core/StartupRegistry.h"
#include "core/SupportFolders.h"
#include "model/BookmarkRecord.h"
#include "model/URLTextServices.h"
#include "toolkit/MyMenus.h"

#include <vector>

namespace {

constexpr OSType kPluginOwnCreator = 'Varn';

// Adapts ComparePluginsByName to the callback shape CFArraySortValues expects; the context
// argument is unused.
CFComparisonResult CompareForSort(const void* a, const void* b, void*) {
    return ComparePluginsByName(static_cast<CFURLRef>(a), static_cast<CFURLRef>(b));
}

// The menu-bar menu of the ID, searched through the bar's submenus.
MenuRef FindMenuBarMenu(MenuRef menu, MenuID id, int level) {
    // Callers start at level 0 with the root, so menus down to level 4 are looked at and the
    // recursion ends there. The null test also ends it for items without a submenu, and covers a
    // root that could not be acquired.
    if (menu == nullptr || level > 4)
        return nullptr;
    if (GetMenuID(menu) == id)
        return menu;
    // Menu items count from 1, hence the inclusive upper bound.
    for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i)
        if (MenuRef found = FindMenuBarMenu(GetMenuItemHierarchicalMenu(menu, i), id, level + 1))
            return found;
    return nullptr;
}

void AppendSeparator(MenuRef menu) {
    AppendMenuItemTextWithCFString(menu, CFSTR(""), kMenuItemAttrSeparator, kIgnoredCommand, nullptr);
}

// One plug-in's submenu, in the order of its menu array.
void FillPluginSubmenu(MenuRef submenu, CFURLRef plugin, CFArrayRef order) {
    CFStringRef path = CopyPluginPath(plugin);
    for (CFIndex i = 0; i < CFArrayGetCount(order); ++i) {
        CFTypeRef element = CFArrayGetValueAtIndex(order, i);
        // The array's elements are not assumed to be strings; anything else is skipped before the
        // cast below.
        if (element == nullptr || CFGetTypeID(element) != CFStringGetTypeID())
            continue;
        auto command = static_cast<CFStringRef>(element);
        CFStringRef separator =
            CFStringCreateWithCString(nullptr, kPluginMenuSeparator, kCFStringEncodingUTF8);
        const bool isSeparator = separator && CFStringCompare(command, separator, 0) == kCFCompareEqualTo;
        SafeCFRelease(separator);
        // The separator is tested before the identifier check, so its entry never has to pass as a
        // command name.
        if (isSeparator) {
            AppendSeparator(submenu);
            continue;
        }
        if (!IsValidPluginCommandIdentifier(command))
            continue;
        // A null or non-string title means no item: an identifier listed in the menu array but not
        // offered by the plug-in drops out here.
        CFTypeRef title = CopyPluginCommandMenuTitle(plugin, command);
        if (title != nullptr && CFGetTypeID(title) == CFStringGetTypeID()) {
            MenuItemIndex item = 0;
            // The append returns the new item's index, which the two property calls need to reach
            // that same item.
            if (AppendMenuItemTextWithCFString(submenu, static_cast<CFStringRef>(title), 0, kPluginCommand,
                                               &item) == noErr) {
                MySetMenuItemPropertyCFString(submenu, item, kPluginOwnCreator, kPluginCommandIdentifierProperty,
                                              command);
                // Without a path the item still works: ProcessPluginCommand then hands
                // RunPluginCommand a null plug-in.
                if (path != nullptr)
                    MySetMenuItemPropertyCFString(submenu, item, kPluginOwnCreator, kPluginBundleProperty, path);
            }
        }
        SafeCFRelease(title);
    }
    SafeCFRelease(path);
}

void PluginInstallStatusProc(FSFileOperationRef, const FSRef*, FSFileOperationStage stage, OSStatus,
                             CFDictionaryRef, void*) {
    // Earlier stages are ignored because the plug-in may not be in place yet. The status is not
    // consulted, so a completed operation leads to a rescan whatever its outcome.
    if (stage == kFSOperationStageComplete)
        RescanPlugins();
}

} // namespace

CFComparisonResult ComparePluginsByName(CFURLRef a, CFURLRef b) {
    CFStringRef first = CopyPluginName(a);
    CFStringRef second = CopyPluginName(b);
    // This result stands unless both names could be read. With two names the numeric option puts
    // "tools 2" before "Tools 10", since 2 is less than 10.
    CFComparisonResult order = kCFCompareEqualTo;
    if (first != nullptr && second != nullptr)
        order = CFStringCompare(first, second,
                                kCFCompareCaseInsensitive | kCFCompareWidthInsensitive |
                                    kCFCompareNonliteral | kCFCompareNumerically);
    SafeCFRelease(first);
    SafeCFRelease(second);
    return order;
}

OSStatus BuildPluginsMenu(MenuRef menu) {
    if (menu == nullptr)
        return paramErr;
    // Emptied before the list is fetched, so a failure below leaves an empty menu and not the
    // previous items.
    DeleteAllMenuItems(menu);
    CFArrayRef list = CopyPluginList();
    if (list == nullptr)
        return memFullErr;
    // Sorting happens in a private mutable copy; the list handed out by CopyPluginList keeps its
    // own order.
    CFMutableArrayRef sorted = CFArrayCreateMutableCopy(nullptr, 0, list);
    CFRelease(list);
    if (sorted == nullptr)
        return memFullErr;
    CFArraySortValues(sorted, CFRangeMake(0, CFArrayGetCount(sorted)), CompareForSort, nullptr);
    OSStatus err = noErr;
    // The first error ends the loop; plug-ins already added stay in the menu and the error goes to
    // the caller.
    for (CFIndex i = 0; i < CFArrayGetCount(sorted) && err == noErr; ++i) {
        auto plugin = static_cast<CFURLRef>(CFArrayGetValueAtIndex(sorted, i));
        CFArrayRef order = CopyPluginMenu(plugin);
        if (order == nullptr)
            continue;
        CFStringRef name = CopyPluginName(plugin);
        MenuRef submenu = nullptr;
        // Submenus get ID 0, so FindMenuBarMenu can't mistake one for the menu of ID 2000.
        err = CreateNewMenu(0, 0, &submenu);
        MenuItemIndex item = 0;
        if (err == noErr)
            err = AppendMenuItemTextWithCFString(menu, name ? name : CFSTR(""), 0, kIgnoredCommand, &item);
        if (err == noErr) {
            FillPluginSubmenu(submenu, plugin, order);
            err = SetMenuItemHierarchicalMenu(menu, item, submenu);
        }
        // Attaching the submenu makes the parent item hold its own reference. This drops the one
        // from CreateNewMenu, and frees the submenu if it was never attached.
        if (submenu != nullptr)
            ReleaseMenu(submenu);
        SafeCFRelease(name);
        CFRelease(order);
    }
    CFRelease(sorted);
    return err;
}

void RebuildPluginsMenu() {
    MenuRef root = AcquireRootMenu();
    // The build's error is dropped here; callers learn nothing of a failure.
    if (MenuRef menu = FindMenuBarMenu(root, kPluginsMenuID, 0))
        BuildPluginsMenu(menu);
    if (root != nullptr)
        ReleaseMenu(root);
}

Boolean PluginCommandsApply(CFArrayRef selectedBookmarks) {
    Boolean enable = selectedBookmarks != nullptr && CFArrayGetCount(selectedBookmarks) > 0;
    // Stops at the first bookmark that does not qualify: for a vftp and then an ftp URL, the
    // second pass clears enable and the result is false.
    for (CFIndex i = 0; enable && i < CFArrayGetCount(selectedBookmarks); ++i) {
        CFTypeRef record = CFArrayGetValueAtIndex(selectedBookmarks, i);
        ProtocolKind protocol = 0;
        ActionKind action = 0;
        String255 host, user, password;
        String2502 path;
        // The order of the tests matters: the type is checked before the cast, and protocol is
        // compared after BookmarkParseURL has filled it in.
        enable = record != nullptr && CFGetTypeID(record) == CFDictionaryGetTypeID() &&
                 BookmarkParseURL(static_cast<CFDictionaryRef>(record), protocol, action, host, path, user,
                                  password) &&
                 protocol == kProtocolVFTP;
    }
    return enable;
}

Boolean UpdatePluginCommandStatus(const HICommandExtended& command, CFArrayRef selectedBookmarks) {
    if (command.commandID != kPluginCommand)
        return false;
    const Boolean enable = PluginCommandsApply(selectedBookmarks);
    // The menu part of the command's source is meaningful only with this flag. Without it the
    // command still counts as handled, but no item changes.
    if (command.attributes & kHICommandFromMenu)
        SetMenuItemEnabled(command.source.menu.menuRef, command.source.menu.menuItemIndex, enable);
    return true;
}

Boolean ProcessPluginCommand(const HICommandExtended& command, const SafeString& connectionURL,
                             CFArrayRef selectedBookmarks, SInt16& result) {
    if (command.commandID != kPluginCommand)
        return false;
    // Set before the early return below, so a handled command that sends nothing reports -1. For
    // other commands result is left untouched.
    result = -1;
    if (!(command.attributes & kHICommandFromMenu))
        return true;
    MenuRef menu = command.source.menu.menuRef;
    const MenuItemIndex item = command.source.menu.menuItemIndex;
    CFStringRef identifier = nullptr, plugin = nullptr;
    if (MyGetMenuItemPropertyCFString(menu, item, kPluginOwnCreator, kPluginCommandIdentifierProperty,
                                      identifier) == noErr) {
        // The result is ignored on purpose of the fallback: a missing path leaves plugin null,
        // which RunPluginCommand accepts.
        MyGetMenuItemPropertyCFString(menu, item, kPluginOwnCreator, kPluginBundleProperty, plugin);
        result = RunPluginCommand(identifier, plugin, connectionURL, selectedBookmarks);
    }
    SafeCFRelease(identifier);
    SafeCFRelease(plugin);
    return true;
}

SInt16 RunPluginCommand(CFStringRef command, CFStringRef plugin, const SafeString& connectionURL,
                        CFArrayRef selectedBookmarks) {
    if (command == nullptr || selectedBookmarks == nullptr || CFArrayGetCount(selectedBookmarks) == 0)
        return -1;
    AEDescList paths;
    MyAEInitializeDesc(paths);
    if (AECreateList(nullptr, 0, false, &paths) != noErr)
        return -1;
    for (CFIndex i = 0; i < CFArrayGetCount(selectedBookmarks); ++i) {
        CFTypeRef record = CFArrayGetValueAtIndex(selectedBookmarks, i);
        ProtocolKind protocol = 0;
        ActionKind action = 0;
        String255 host, user, password;
        String2502 path;
        // A record that is no dictionary or whose URL does not parse is left out; the remaining
        // paths are still collected.
        if (record == nullptr || CFGetTypeID(record) != CFDictionaryGetTypeID() ||
            !BookmarkParseURL(static_cast<CFDictionaryRef>(record), protocol, action, host, path, user,
                              password))
            continue;
        // A name's own "/" stays escaped: decoded it would split the name.
        DecodePercentEscapes(path, CharSet(std::string_view("/")));
        AppendTextToList(paths, path);
    }
    // From here the variables describe the connection, not a bookmark: the host, folder and login
    // come from connectionURL, while the bookmarks supplied nothing but their paths.
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    SInt16 sent = -1;
    if (ParseURL(connectionURL, protocol, action, host, path, user, password))
        sent = SendAppPluginCommand(host, path, user, password, command, paths, plugin);
    MyAEDisposeDesc(paths);
    return sent;
}

void InstallPlugin(CFURLRef item, Boolean overwrite) {
    // The call may return before the move is done; PluginInstallStatusProc rescans the list on
    // completion.
    InstallItemIntoSupportFolder(item, 'Plug', overwrite, String255("Install Plug-in"),
                                 PluginInstallStatusProc);
}

void InstallShippedPlugins() {
    // Only a user without the folder gets the shipped plug-ins.
    if (!UserSupportFolderMissing('Plug'))
        return;
    CFURLRef shipped = CopyShippedFolderURL("Plug-ins");
    if (shipped == nullptr)
        return;
    CopyShippedFolder(shipped);
    CFRelease(shipped);
    // The copy has changed the folder since the list was last read, so it is scanned again before
    // a menu is built from it.
    RescanPlugins();
}

namespace {

// The menu bar's menu shows the plug-ins there are as it opens: one
// installed since the start (the shipped ones of a first run among them)
// is there without a restart.
OSStatus PopulatePluginsMenu(EventHandlerCallRef, EventRef event, void*) {
    MenuRef menu = nullptr;
    if (GetEventParameter(event, kEventParamDirectObject, typeMenuRef, nullptr, sizeof menu, nullptr,
                          &menu) != noErr ||
        menu == nullptr)
        return eventNotHandledErr;
    // Must come before the build, which does not look at the disk itself.
    RescanPlugins();
    BuildPluginsMenu(menu);
    return noErr;
}

} // namespace

OSStatus PluginMenusStartup(SInt32&) {
    // The shipped plug-ins go in first so that the menu built next already lists them.
    InstallShippedPlugins();
    RebuildPluginsMenu();
    // RebuildPluginsMenu has released its own reference to the root, so the menu is looked up
    // again here. A bar without that menu is no error: noErr is returned and no handler is
    // installed.
    MenuRef root = AcquireRootMenu();
    OSStatus err = noErr;
    if (MenuRef menu = FindMenuBarMenu(root, kPluginsMenuID, 0)) {
        static const EventTypeSpec kPopulate = {kEventClassMenu, kEventMenuPopulate};
        err = InstallEventHandler(GetMenuEventTarget(menu), PopulatePluginsMenu, 1, &kPopulate, nullptr,
                                  nullptr);
    }
    if (root != nullptr)
        ReleaseMenu(root);
    return err;
}

namespace {

// Nothing needs undoing at exit: PluginMenusStartup keeps no references.
void NoShutdown() {}

} // namespace

void RegisterPluginMenusStartup() {
    // The list is registered ahead of this module because PluginMenusStartup rescans and reads it.
    RegisterPluginsStartup();
    RegisterStartupShutdown(PluginMenusStartup, NoShutdown);
}
