/*
 * Builds the Templates menu from the template bundles in the user's templates folder and makes a
 * new remote file from the template chosen. TemplatesStartup hooks the menu, so
 * RebuildTemplatesMenu reads the folder again at each opening. The items carry the bundle's
 * identifier and the names as properties; NewFileFromTemplate reads them back, finds the bundle
 * again, copies its resource to a temporary file and sends a store request for the folder listed.
 * Those properties are the only link between building the menu and running a command. The quick
 * look folder is separate: it is emptied at start-up and deleted at shutdown.
 */
#include "app/Templates.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFNumber.h"
#include "FileOperations/FileOperations.h"
#include "LaunchServices/LaunchServices.h"
#include "app/AppActionSenders.h"
#include "app/ShippedItems.h"
#include "app/TemporaryFiles.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDescriptors.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileOps.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"
#include "toolkit/EntryWindow.h"
#include "toolkit/MyMenus.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Properties are stored and read under this creator; SetItemProperty and ItemProperty have to
// agree on it, or the commands find nothing.
constexpr OSType kTemplatesOwnCreator = 'Varn';
constexpr OSType kTemplatesFolder = 'Tmps';
constexpr OSType kQuickLookFolder = 'QTmp';
// A template's file is read whole into memory to be copied.
constexpr off_t kMostTemplateBytes = 64 * 1024 * 1024;

// The key doubles as the text when there is no translation. It is retained in that case, so the
// caller releases the result either way.
CFStringRef Localized(CFStringRef key) {
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
    return text != nullptr ? text : static_cast<CFStringRef>(CFRetain(key));
}

// The value of the key when it is a string, not retained.
CFStringRef StringValue(CFDictionaryRef dictionary, CFStringRef key) {
    CFTypeRef value = dictionary ? CFDictionaryGetValue(dictionary, key) : nullptr;
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value)
                                                                         : nullptr;
}

// The count converted has to equal the name's length. A name that does not fit or cannot be
// converted in full is refused, not used in a shortened form.
Boolean IsPlainName(CFStringRef name) {
    if (name == nullptr)
        return false;
    String255 text;
    return CFStringToPascalString(name, text) == CFStringGetLength(name) && IsPlainItemName(text);
}

void SetItemProperty(MenuRef menu, MenuItemIndex item, OSType tag, CFStringRef value) {
    MySetMenuItemPropertyCFString(menu, item, kTemplatesOwnCreator, tag, value);
}

// The items of one template entry; false when the entry gives none.
Boolean AddTemplateMenuItems(MenuRef submenu, CFDictionaryRef entry, CFStringRef bundleID) {
    CFStringRef title = StringValue(entry, CFSTR("VLMenuTitle"));
    CFStringRef defaultName = StringValue(entry, CFSTR("VLDefaultName"));
    CFStringRef resource = StringValue(entry, CFSTR("VLResourceName"));
    CFStringRef uuid = StringValue(entry, CFSTR("VLUUID"));
    // A name that is a path would put the new file, or read the template's
    // file, somewhere else.
    if (title == nullptr || uuid == nullptr || !IsPlainName(defaultName) || !IsPlainName(resource))
        return false;
    // The entry cannot be null here, since no title would have been found in it. Only a real
    // boolean counts: a string or a number under this key leaves the direct item in the menu.
    CFTypeRef alwaysAsk = CFDictionaryGetValue(entry, CFSTR("VLAlwaysAsk"));
    const Boolean askOnly = alwaysAsk != nullptr && CFGetTypeID(alwaysAsk) == CFBooleanGetTypeID() &&
                            CFBooleanGetValue(static_cast<CFBooleanRef>(alwaysAsk));
    // Both items get the same four properties, so NewFileFromTemplate works the same for either
    // and only its `ask` differs.
    const auto tag = [&](MenuItemIndex item) {
        SetItemProperty(submenu, item, kTemplateDefaultNameProperty, defaultName);
        SetItemProperty(submenu, item, kTemplateResourceNameProperty, resource);
        SetItemProperty(submenu, item, kTemplateUUIDProperty, uuid);
        SetItemProperty(submenu, item, kTemplateBundleProperty, bundleID);
    };
    MenuItemIndex item = 0;
    // A template titled "Page" gives two neighbouring items: "Page", which makes the file at once,
    // and "Page...", which asks for the name. Dynamic items share one place in the menu, so
    // nothing may be put between them. With VLAlwaysAsk set only "Page..." is added.
    if (!askOnly && AppendMenuItemTextWithCFString(submenu, title, kMenuItemAttrDynamic,
                                                   kNewFromTemplateCommand, &item) == noErr) {
        // Shown while Alt is held, in place of the asking item.
        SetMenuItemModifiers(submenu, item, kMenuOptionModifier);
        tag(item);
    }
    CFStringRef format = Localized(CFSTR("%@..."));
    // The title goes in as an argument, so a percent sign in it is plain text. The format is
    // localized because the dots may be written differently in another language.
    CFStringRef asking = CFStringCreateWithFormat(nullptr, nullptr, format, title);
    CFRelease(format);
    if (asking != nullptr && AppendMenuItemTextWithCFString(submenu, asking, kMenuItemAttrDynamic,
                                                            kNewFromTemplateAskCommand, &item) == noErr)
        tag(item);
    SafeCFRelease(asking);
    return true;
}

void AddTemplateBundleMenuOf(MenuRef menu, CFBundleRef bundle);

void AddTemplateBundleMenu(MenuRef menu, CFURLRef bundleURL) {
    CFBundleRef bundle = CFBundleCreate(nullptr, bundleURL);
    if (bundle == nullptr)
        return;
    AddTemplateBundleMenuOf(menu, bundle);
    // The identifier, title and entries are borrowed from the bundle, so it may go only after its
    // menu is built.
    CFRelease(bundle);
}

// Adds one item with a submenu for the bundle, or nothing at all when its identifier, title, UUID
// or list of templates is missing or of the wrong type.
void AddTemplateBundleMenuOf(MenuRef menu, CFBundleRef bundle) {
    CFStringRef identifier = CFBundleGetIdentifier(bundle);
    CFDictionaryRef info = CFBundleGetInfoDictionary(bundle);
    CFStringRef title = StringValue(info, CFSTR("VLMenuTitle"));
    CFStringRef uuid = StringValue(info, CFSTR("VLUUID"));
    CFTypeRef entries = info ? CFDictionaryGetValue(info, CFSTR("VLTemplates")) : nullptr;
    if (identifier == nullptr || title == nullptr || uuid == nullptr || entries == nullptr ||
        CFGetTypeID(entries) != CFArrayGetTypeID())
        return;
    auto list = static_cast<CFArrayRef>(entries);
    // One element that is no dictionary drops the whole bundle.
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i)
        if (CFGetTypeID(CFArrayGetValueAtIndex(list, i)) != CFDictionaryGetTypeID())
            return;
    MenuRef submenu = nullptr;
    if (CreateNewMenu(0, 0, &submenu) != noErr)
        return;
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(list, i));
        // The key alone makes a separator, whatever its value. An entry that AddTemplateMenuItems
        // refuses is passed over and the rest still appear.
        if (CFDictionaryContainsKey(entry, CFSTR("VLSeparator")))
            AppendMenuItemTextWithCFString(submenu, CFSTR(""), kMenuItemAttrSeparator, 'Igno', nullptr);
        else
            AddTemplateMenuItems(submenu, entry, identifier);
    }
    MenuItemIndex item = 0;
    if (AppendMenuItemTextWithCFString(menu, title, 0, kTemplatesMenuCommand, &item) == noErr) {
        SetItemProperty(menu, item, kTemplateBundleProperty, identifier);
        SetItemProperty(menu, item, kTemplateUUIDProperty, uuid);
        SetMenuItemHierarchicalMenu(menu, item, submenu);
    }
    // Gives up the reference from CreateNewMenu. An attached submenu is kept by its item; when the
    // item could not be added, this disposes of it.
    ReleaseMenu(submenu);
}

// The menu-bar item of the command and its submenu.
Boolean FindMenuBarItem(MenuRef menu, MenuCommand command, MenuRef& submenu, int level) {
    // The root is level 0, so menus down to level 4 are searched. The limit also ends the search
    // should a menu contain itself. A null menu ends it too, so items without a submenu can be
    // passed in below.
    if (menu == nullptr || level > 4)
        return false;
    for (MenuItemIndex i = 1; i <= CountMenuItems(menu); ++i) {
        MenuRef inner = GetMenuItemHierarchicalMenu(menu, i);
        // The command alone is not enough: an item that has it but no submenu is passed over and
        // the search goes on. The submenu found is not retained.
        if (MyGetMenuItemCommandID(menu, i) == command && inner != nullptr) {
            submenu = inner;
            return true;
        }
        if (FindMenuBarItem(inner, command, submenu, level + 1))
            return true;
    }
    return false;
}

// Null when the item has no such property; otherwise the string is the caller's to release.
CFStringRef ItemProperty(MenuRef menu, MenuItemIndex item, OSType tag) {
    CFStringRef value = nullptr;
    if (MyGetMenuItemPropertyCFString(menu, item, kTemplatesOwnCreator, tag, value) != noErr)
        return nullptr;
    return value;
}

// Stands as the shutdown procedure in RegisterTemplatesStartup.
void DoNothing() {}

void TemplateInstallStatusProc(FSFileOperationRef, const FSRef*, FSFileOperationStage, OSStatus,
                               CFDictionaryRef, void*) {
    // The menu is rebuilt from the disk each time it opens.
}

} // namespace

// Keeps a name from leading to another folder when it is joined to one: "a/b.txt" and ".." are
// refused, while "..txt" passes. The length is counted in bytes, so a name with accented letters
// in UTF-8 reaches 255 with fewer characters.
Boolean IsPlainItemName(const SafeString& name) {
    const std::string_view text = name.View();
    return !text.empty() && text.size() <= 255 && text != "." && text != ".." &&
           text.find('/') == std::string_view::npos && text.find('\0') == std::string_view::npos;
}

void RebuildTemplatesMenu(MenuRef menu) {
    // The menu still holds the items of its last opening; without this they would be doubled.
    DeleteAllMenuItems(menu);
    CFArrayRef bundles = CopyUserFolderItemsOfType(kTemplatesFolder, kTemplateDocumentType);
    for (CFIndex i = 0; bundles != nullptr && i < CFArrayGetCount(bundles); ++i)
        AddTemplateBundleMenu(menu, static_cast<CFURLRef>(CFArrayGetValueAtIndex(bundles, i)));
    SafeCFRelease(bundles);
    // The separator only makes sense below at least one template menu. The item that opens the
    // folder is added even when there are no templates.
    if (CountMenuItems(menu) > 0)
        AppendMenuItemTextWithCFString(menu, CFSTR(""), kMenuItemAttrSeparator, 'Igno', nullptr);
    CFStringRef open = Localized(CFSTR("Open Templates Folder"));
    AppendMenuItemTextWithCFString(menu, open, 0, kOpenTemplatesFolderCommand, nullptr);
    CFRelease(open);
}

// Answering eventNotHandledErr passes the event on to other handlers; that is done for everything
// but a populate event that names its menu.
OSStatus TemplatesMenuEventHandler(EventHandlerCallRef, EventRef event, void*) {
    if (GetEventClass(event) != kEventClassMenu || GetEventKind(event) != kEventMenuPopulate)
        return eventNotHandledErr;
    MenuRef menu = nullptr;
    if (GetEventParameter(event, kEventParamDirectObject, typeMenuRef, nullptr, sizeof menu, nullptr,
                          &menu) != noErr)
        return eventNotHandledErr;
    RebuildTemplatesMenu(menu);
    return noErr;
}

// The protocol is looked at only after ParseURL has succeeded and filled it in.
Boolean IsRemoteListingURL(const SafeString& url) {
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    return ParseURL(url, protocol, action, host, path, user, password) && IsRemoteFileProtocol(protocol);
}

// True means that the command belongs to the templates, not that it is enabled. The two commands
// that make a file need a remote listing to put it in; opening the folder does not.
Boolean UpdateTemplateCommandStatus(const HICommandExtended& command, const SafeString& listingURL) {
    Boolean enable;
    switch (command.commandID) {
    case kNewFromTemplateCommand:
    case kNewFromTemplateAskCommand:
        enable = IsRemoteListingURL(listingURL);
        break;
    case kOpenTemplatesFolderCommand:
    case kTemplatesMenuCommand:
        enable = true;
        break;
    default:
        return false;
    }
    // The menu part of the command's source is meaningful only when the command came from a menu.
    if (command.attributes & kHICommandFromMenu)
        SetMenuItemEnabled(command.source.menu.menuRef, command.source.menu.menuItemIndex, enable);
    return true;
}

Boolean ProcessTemplateCommand(const HICommandExtended& command, const SafeString& listingURL) {
    switch (command.commandID) {
    case kNewFromTemplateCommand:
    case kNewFromTemplateAskCommand:
        // The template is known only through the properties of the chosen item, so a command from
        // elsewhere has nothing to work on. It still counts as handled, as does one without a
        // remote listing.
        if (IsRemoteListingURL(listingURL) && (command.attributes & kHICommandFromMenu))
            NewFileFromTemplate(command.source.menu.menuRef, command.source.menu.menuItemIndex,
                                command.commandID == kNewFromTemplateAskCommand, listingURL);
        return true;
    case kOpenTemplatesFolderCommand:
        DoOpenTemplatesFolder();
        return true;
    default:
        return false;
    }
}

// Reads the whole template before the temporary file is made, so a template that is missing,
// unreadable or too large leaves no file behind. On success `result` names the copy.
OSStatus CopyTemplateToTemporaryFile(CFURLRef templateFile, const SafeString& name, FileSpec& result) {
    UInt8 path[4096];
    if (templateFile == nullptr || !CFURLGetFileSystemRepresentation(templateFile, true, path, sizeof path))
        return fnfErr;
    // Without O_NONBLOCK, opening a pipe would wait for a writer. O_NOCTTY keeps a terminal from
    // becoming the program's own. Anything but a regular file is then refused by the status check.
    const int fd = open(reinterpret_cast<const char*>(path), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd == -1)
        return fnfErr;
    struct stat st {};
    std::string bytes;
    OSStatus err = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMostTemplateBytes
                       ? OSStatus(noErr)
                       : OSStatus(fnfErr);
    char chunk[65536];
    while (err == noErr) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0)
            err = ioErr;
        if (got <= 0)
            break;
        bytes.append(chunk, size_t(got));
        // The size was checked above, but the file may grow while it is read. Exactly 67108864
        // bytes (64 MiB) still pass; one more is refused.
        if (off_t(bytes.size()) > kMostTemplateBytes)
            err = fnfErr;
    }
    close(fd);
    if (err != noErr)
        return err;
    err = CreateTemporaryItemFile(name, result);
    char target[1024];
    if (err == noErr)
        err = FileRefToPath(result, target);
    if (err != noErr)
        return err;
    // CreateTemporaryItemFile has already made the file, so there is no O_CREAT. A link found in
    // its place is not followed.
    const int out = open(target, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (out == -1)
        return ioErr;
    // A write may take only part of what is offered; the next one goes on from `done`.
    for (size_t done = 0; err == noErr && done < bytes.size();) {
        const ssize_t put = write(out, bytes.data() + done, bytes.size() - done);
        if (put < 0)
            err = ioErr;
        else
            done += size_t(put);
    }
    if (close(out) != 0 && err == noErr)
        err = ioErr;
    // A copy cut short is deleted, so the caller never gets part of a template.
    if (err != noErr)
        DeleteItem(result);
    return err;
}

namespace {

// The template bundle of the templates folder with the identifier, the
// caller's to release; nil when none has it.
CFBundleRef CopyTemplateBundle(CFStringRef identifier) {
    CFBundleRef found = nullptr;
    CFArrayRef bundles = CopyUserFolderItemsOfType(kTemplatesFolder, kTemplateDocumentType);
    // The search ends at the first match, so of two bundles with the same identifier the earlier
    // in the list is taken. A bundle that does not match is released at once; the match keeps its
    // reference, which passes to the caller.
    for (CFIndex i = 0; found == nullptr && bundles != nullptr && i < CFArrayGetCount(bundles); ++i) {
        CFBundleRef bundle =
            CFBundleCreate(nullptr, static_cast<CFURLRef>(CFArrayGetValueAtIndex(bundles, i)));
        CFStringRef own = bundle ? CFBundleGetIdentifier(bundle) : nullptr;
        if (own != nullptr && CFStringCompare(own, identifier, 0) == kCFCompareEqualTo)
            found = bundle;
        else
            SafeCFRelease(bundle);
    }
    SafeCFRelease(bundles);
    return found;
}

} // namespace

// Each step runs only while err is noErr, so a failure falls through to the one place at the end
// where everything is released. The order matters: the user is asked before anything is copied,
// and the request is sent only once the temporary copy is complete.
OSStatus NewFileFromTemplate(MenuRef menu, MenuItemIndex item, Boolean ask, const SafeString& listingURL) {
    CFStringRef identifier = ItemProperty(menu, item, kTemplateBundleProperty);
    CFStringRef defaultName = ItemProperty(menu, item, kTemplateDefaultNameProperty);
    CFStringRef resource = ItemProperty(menu, item, kTemplateResourceNameProperty);
    OSStatus err = identifier && defaultName && resource ? OSStatus(noErr) : OSStatus(paramErr);
    CFURLRef file = nullptr;
    if (err == noErr) {
        // The item holds only the identifier, so the bundle is looked up on the disk again. One
        // removed since the menu was built gives fnfErr.
        CFBundleRef bundle = CopyTemplateBundle(identifier);
        file = bundle && IsPlainName(resource) ? CFBundleCopyResourceURL(bundle, resource, nullptr, nullptr)
                                               : nullptr;
        SafeCFRelease(bundle);
        err = file != nullptr ? OSStatus(noErr) : OSStatus(fnfErr);
    }
    String255 name;
    // The default name is what the dialog starts with, and the dialog changes the same string.
    // Without `ask` it is used as it stands.
    if (err == noErr)
        CFStringToPascalString(defaultName, name);
    if (err == noErr && ask && !RunEntryDialog(String255("Templates"), String255("New"), name))
        err = userCanceledErr;
    // A name is one item's name, never a path to another place.
    if (err == noErr && !IsPlainItemName(name))
        err = bdNamErr;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path, destination;
    // The new file's remote path is the path of the listing with the name joined on; protocol,
    // host, user and password are those of the listing.
    if (err == noErr && (!ParseURL(listingURL, protocol, action, host, path, user, password) ||
                         !JoinEncodedPathComponent(path, name, destination)))
        err = paramErr;
    FileSpec copy;
    if (err == noErr)
        err = CopyTemplateToTemporaryFile(file, name, copy);
    // Any negative answer becomes -1; its own value is not passed on.
    if (err == noErr && SendAppStoreRequest(protocol, host, destination, user, password, copy, 0) < 0)
        err = -1;
    // Whichever of these were obtained are released; after an early failure some are still null,
    // which SafeCFRelease allows.
    for (CFTypeRef o : {CFTypeRef(identifier), CFTypeRef(defaultName), CFTypeRef(resource), CFTypeRef(file)})
        SafeCFRelease(o);
    return err;
}

void DoOpenTemplatesFolder() {
    FileSpec folder;
    // Made when missing, so the command works before the first template is installed.
    OSStatus err = FindUserFolder(kTemplatesFolder, true, folder);
    CFURLRef url = nullptr;
    if (err == noErr)
        err = FileSpecToCFURL(folder, url);
    if (err == noErr)
        err = LSOpenCFURLRef(url, nullptr);
    SafeCFRelease(url);
    if (err != noErr)
        ReportFailure(std::string_view("DoOpenTemplatesFolder"), err);
}

void InstallTemplate(CFURLRef item, Boolean overwrite) {
    InstallItemIntoSupportFolder(item, kTemplatesFolder, overwrite, String255("Install Template"),
                                 TemplateInstallStatusProc);
}

// Needs the menu bar to be in place with the Templates item and its submenu; otherwise the
// start-up fails with menuItemNotFoundErr and no shipped templates are copied.
OSStatus TemplatesStartup(SInt32&) {
    MenuRef root = AcquireRootMenu();
    MenuRef submenu = nullptr;
    const Boolean found = FindMenuBarItem(root, kTemplatesMenuCommand, submenu, 0);
    if (root != nullptr)
        ReleaseMenu(root);
    if (!found)
        return menuItemNotFoundErr;
    static const EventTypeSpec populate = {kEventClassMenu, kEventMenuPopulate};
    OSStatus err = InstallEventHandler(GetMenuEventTarget(submenu), TemplatesMenuEventHandler, 1, &populate,
                                       nullptr, nullptr);
    if (err != noErr)
        return err;
    const String255 key("InstalledTemplates");
    // The preference remembers that the copy was tried. Without it, shipped templates the user has
    // thrown away would come back at the next launch. A folder of that name already in the support
    // folder is left as it is by CopyShippedFolder.
    if (!GetPrefBoolean(String255("DEFAULT"), key)) {
        if (CFURLRef shipped = CopyShippedFolderURL("Templates")) {
            CopyShippedFolder(shipped);
            CFRelease(shipped);
        }
        // Once, even when the copy failed.
        SetPrefBoolean(String255("DEFAULT"), key, true);
    }
    return noErr;
}

void RegisterTemplatesStartup() {
    RegisterStartupShutdown(TemplatesStartup, DoNothing);
}

// A run that did not reach its shutdown leaves its files behind, so the folder is deleted first
// and then made empty. The first lookup does not create it, which would only make a folder to
// delete. The start-up fails only when the new folder cannot be had.
OSStatus QuickLookFolderStartup(SInt32&) {
    FileSpec folder;
    if (FindUserFolder(kQuickLookFolder, false, folder) == noErr)
        DeleteItem(folder);
    return FindUserFolder(kQuickLookFolder, true, folder);
}

// Looks the folder up without making it, so nothing happens when it is already gone.
void QuickLookFolderShutdown() {
    FileSpec folder;
    if (FindUserFolder(kQuickLookFolder, false, folder) == noErr)
        DeleteItem(folder);
}

void RegisterQuickLookFolderStartup() {
    RegisterStartupShutdown(QuickLookFolderStartup, QuickLookFolderShutdown);
}
