#include "app/FileManagers.h"

#include "app/DesktopAnswer.h"

#include "CoreFoundation/CFURL.h"
#include "HIToolbox/Icons.h"
#include "LaunchServices/DesktopEntries.h"
#include "LaunchServices/LSLaunch.h"
#include "LaunchServices/LaunchServices.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "macbinary/Mytypes.h"
#include "model/Preferences.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyBundleResources.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MyHIViewUtilities.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFileInfo>
#include <QIcon>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <string>

namespace {

const QString kService = QStringLiteral("org.freedesktop.FileManager1");
constexpr OSType kOwnCreator = 'Varn';
const String255 kDefaultHost("DEFAULT");
const String255 kFileManagerKey("DefaultFileManager");

std::string UTF8Of(CFStringRef text) {
    return text != nullptr ? PascalStringFromCFString(text).Str() : std::string();
}

// The application's desktop entry and the name the desktop shows for it
// (in the user's language); false when it is not installed or unnamed.
bool FindApplication(CFStringRef bundleID, FSRef& ref, CFStringRef& name) {
    name = nullptr;
    CFURLRef url = nullptr;
    if (bundleID == nullptr || CFStringGetLength(bundleID) == 0 ||
        LSFindApplicationForInfo(0, bundleID, nullptr, &ref, &url) != noErr)
        return false;
    const OSStatus err = LSCopyDisplayNameForURL(url, &name);
    CFRelease(url);
    if (err != noErr || name == nullptr || CFStringGetLength(name) == 0) {
        SafeCFRelease(name);
        name = nullptr;
        return false;
    }
    return true;
}

// Starts the application on the item: the path is its one argument.
OSStatus OpenItemWith(CFStringRef bundleID, const FSRef& item, LSLaunchFlags flags) {
    FSRef app;
    CFStringRef name = nullptr;
    if (!FindApplication(bundleID, app, name))
        return kLSApplicationNotFoundErr;
    CFRelease(name);
    const LSLaunchFSRefSpec spec{&app, 1, &item, nullptr, flags, nullptr};
    return LSOpenFromRefSpec(&spec, nullptr);
}

// The service runs, or the bus can start it.
bool ServiceOffered(QDBusConnection& bus) {
    QDBusConnectionInterface* daemon = bus.interface();
    if (daemon == nullptr)
        return false;
    if (daemon->isServiceRegistered(kService).value())
        return true;
    QDBusMessage names = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ListActivatableNames")));
    return names.type() == QDBusMessage::ReplyMessage && !names.arguments().isEmpty() &&
           names.arguments().first().toStringList().contains(kService);
}

// The desktop's file manager answers the service when the user chose none,
// or chose the desktop's own.
bool DesktopServiceServes() {
    if (!HasChosenFileManager())
        return true;
    CFStringRef chosen = CopyDefaultFileManager();
    CFStringRef desktops = LSCopyDefaultRoleHandlerForContentType(CFSTR("public.folder"), kLSRolesAll);
    const bool same = desktops != nullptr && CFStringCompare(chosen, desktops, 0) == kCFCompareEqualTo;
    CFRelease(chosen);
    SafeCFRelease(desktops);
    return same;
}

} // namespace

CFStringRef CopyDefaultFileManager() {
    CFStringRef chosen = CopyPrefCFString(kDefaultHost, kFileManagerKey);
    if (chosen != nullptr && CFStringGetLength(chosen) > 0)
        return chosen;
    SafeCFRelease(chosen);
    CFStringRef desktops = LSCopyDefaultRoleHandlerForContentType(CFSTR("public.folder"), kLSRolesAll);
    return desktops != nullptr ? desktops : CFStringCreateCopy(nullptr, CFSTR(""));
}

Boolean HasChosenFileManager() {
    CFStringRef chosen = CopyPrefCFString(kDefaultHost, kFileManagerKey);
    const Boolean has = chosen != nullptr && CFStringGetLength(chosen) > 0;
    SafeCFRelease(chosen);
    return has;
}

void SetDefaultFileManager(CFStringRef fileManager) {
    SetPrefString(kDefaultHost, kFileManagerKey, PascalStringFromCFString(fileManager));
}

namespace {

// The name of the desktop's program for folders; empty when there is none.
// Finding it reads every desktop entry when no list names one, which takes
// a while on a busy machine: it runs in the answer's child process.
std::string FindDesktopFileManagerName(const std::string&) {
    CFStringRef id = LSCopyDefaultRoleHandlerForContentType(CFSTR("public.folder"), kLSRolesAll);
    FSRef app;
    CFStringRef name = nullptr;
    const bool found = FindApplication(id, app, name);
    SafeCFRelease(id);
    std::string text;
    if (found) {
        const CFIndex length = CFStringGetLength(name);
        CFIndex needed = 0;
        CFStringGetBytes(name, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, nullptr, 0, &needed);
        text.resize(size_t(needed));
        CFStringGetBytes(name, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                         reinterpret_cast<UInt8*>(text.data()), needed, nullptr);
        CFRelease(name);
    }
    return text;
}

DesktopAnswer& DesktopFileManagerName() {
    static DesktopAnswer answer(FindDesktopFileManagerName);
    return answer;
}

// The chosen file manager's name, else the desktop's as last found (or
// waited for, at most `wait`), else "File Manager".
CFStringRef CopyFileManagerNameWaiting(std::chrono::milliseconds wait) {
    if (HasChosenFileManager()) {
        // Naming a chosen program reads its one entry: quick.
        CFStringRef chosen = CopyDefaultFileManager();
        FSRef app;
        CFStringRef name = nullptr;
        const bool found = FindApplication(chosen, app, name);
        CFRelease(chosen);
        return found ? name : CFStringCreateCopy(nullptr, CFSTR("File Manager"));
    }
    std::optional<std::string> name = DesktopFileManagerName().Get();
    if (!name && wait.count() > 0 && DesktopFileManagerName().Settle(wait))
        name = DesktopFileManagerName().Get();
    if (!name || name->empty())
        return CFStringCreateCopy(nullptr, CFSTR("File Manager"));
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(name->data()), CFIndex(name->size()),
                                   kCFStringEncodingUTF8, false);
}

} // namespace

CFStringRef CopyFileManagerName() {
    // The name titles an item of the Go menu and of the contextual menus,
    // asked at each opening: the menu never waits for the desktop.
    return CopyFileManagerNameWaiting(std::chrono::milliseconds(0));
}

void PrepareFileManagerName() {
    if (!HasChosenFileManager())
        DesktopFileManagerName().Prepare();
}

IconRef CopyApplicationIconRef(CFStringRef bundleID) {
    CFURLRef url = nullptr;
    if (bundleID == nullptr || LSFindApplicationForInfo(0, bundleID, nullptr, nullptr, &url) != noErr)
        return nullptr;
    CFStringRef pathText = CFURLCopyFileSystemPath(url, kCFURLPOSIXPathStyle);
    CFRelease(url);
    std::string entry = UTF8Of(pathText), iconName;
    SafeCFRelease(pathText);
    if (!ReadDesktopFileValue(entry, "Desktop Entry", "Icon", iconName) || iconName.empty())
        return nullptr;
    const QString name = QString::fromStdString(iconName);
    // An absolute icon is an image file; any other is a name in the theme.
    const QIcon icon =
        name.startsWith('/') ? (QFileInfo(name).isFile() ? QIcon(name) : QIcon()) : QIcon::fromTheme(name);
    IconRef made = nullptr;
    if (icon.isNull() || CreateIconRefWithQIcon(icon, &made) != noErr)
        return nullptr;
    return made;
}

Boolean AddFileManagerMenuItem(MenuRef menu, CFStringRef bundleID, Boolean force, MenuItemIndex& item) {
    FSRef app;
    CFStringRef name = nullptr;
    const bool found = FindApplication(bundleID, app, name);
    IconRef icon = found ? CopyApplicationIconRef(bundleID) : nullptr;
    // An installed, named program is offered; a theme without its icon
    // gives it the generic one.
    const bool complete = found;
    if (name == nullptr)
        name = CFStringCreateCopy(nullptr, bundleID);
    if (icon == nullptr &&
        GetIconRef(kOnSystemDisk, kSystemIconsCreator, kGenericApplicationIcon, &icon) != noErr)
        icon = nullptr;
    Boolean added = false;
    if (complete || force) {
        if (AppendMenuItemTextWithCFString(menu, name, 0, 'Igno', &item) == noErr) {
            if (icon != nullptr)
                MySetMenuItemIconHandle(menu, item, icon);
            MySetMenuItemPropertyCFString(menu, item, kOwnCreator, kFileManagerPropertyTag, bundleID);
            added = true;
        }
    }
    CFRelease(name);
    if (icon != nullptr)
        ReleaseIconRef(icon);
    return added;
}

void LoadFileManagers(ControlRef popup) {
    MenuRef menu = GetControlPopupMenuHandle(popup);
    if (menu == nullptr)
        return;
    CFStringRef current = CopyDefaultFileManager();
    DeleteMenuItems(menu, 1, CountMenuItems(menu));
    MenuItemIndex selected = 0;
    CFArrayRef offered = nullptr;
    if (ReadArrayResource(String255("FileManagers.plist"), offered) == noErr && offered != nullptr) {
        for (CFIndex i = 0; i < CFArrayGetCount(offered); i++) {
            CFTypeRef value = CFArrayGetValueAtIndex(offered, i);
            if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID())
                continue;
            MenuItemIndex item = 0;
            if (AddFileManagerMenuItem(menu, CFStringRef(value), false, item) && CFEqual(value, current))
                selected = item;
        }
        CFRelease(offered);
    }
    // The choice is not offered or not installed: it is listed all the same.
    if (selected == 0 && CFStringGetLength(current) > 0)
        AddFileManagerMenuItem(menu, current, true, selected);
    SetControl32BitMaximum(popup, CountMenuItems(menu));
    SelectPopupItem(popup, SInt16(selected));
    CFRelease(current);
}

void ChooseFileManagerFromPopup(ControlRef popup) {
    MenuRef menu = GetControlPopupMenuHandle(popup);
    CFStringRef chosen = nullptr;
    const SInt32 value = GetControl32BitValue(popup);
    if (menu == nullptr || value < 1 ||
        MyGetMenuItemPropertyCFString(menu, MenuItemIndex(value), kOwnCreator, kFileManagerPropertyTag,
                                      chosen) != noErr ||
        chosen == nullptr) {
        SafeCFRelease(chosen);
        chosen = CopyDefaultFileManager();
    }
    SetDefaultFileManager(chosen);
    CFRelease(chosen);
    LoadFileManagers(popup);
}

OSStatus OpenWithFileManager(const FileSpec& item, Boolean bringToFront) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(item, ref);
    if (err != noErr)
        return err;
    CFStringRef id = CopyDefaultFileManager();
    err = OpenItemWith(id, ref, bringToFront ? kLSLaunchDefaults : kLSLaunchDefaults | kLSLaunchDontSwitch);
    CFRelease(id);
    return err;
}

OSStatus RevealInFileManager(const FileSpec& item) {
    String2502 path;
    OSStatus err = FileSpecToPath(item, path);
    if (err != noErr)
        return err;
    if (!DesktopServiceServes()) {
        // The chosen file manager opens the item's folder.
        FileSpec folder;
        Boolean isFolder = false;
        FSRef ref;
        err = PathToFileSpec(
            String2502(QFileInfo(QString::fromUtf8(path.View().data(), qsizetype(path.View().size())))
                           .absolutePath()
                           .toUtf8()
                           .constData()),
            folder, isFolder);
        if (err == noErr)
            err = FileSpecToFSRef(folder, ref);
        if (err != noErr)
            return err;
        CFStringRef id = CopyDefaultFileManager();
        err = OpenItemWith(id, ref, kLSLaunchNoParams);
        CFRelease(id);
        return err;
    }
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !ServiceOffered(bus))
        return kLSApplicationNotFoundErr;
    // The item as a file URI, every byte outside the unreserved ones
    // percent-encoded: any name reaches the file manager as it is.
    const QString uri =
        QUrl::fromLocalFile(QString::fromUtf8(path.View().data(), qsizetype(path.View().size())))
            .toString(QUrl::FullyEncoded);
    QDBusMessage call = QDBusMessage::createMethodCall(
        kService, QStringLiteral("/org/freedesktop/FileManager1"), kService, QStringLiteral("ShowItems"));
    call << QStringList{uri} << QString();
    // Not waited for: starting the file manager may take a while.
    return bus.send(call) ? OSStatus(noErr) : OSStatus(kLSApplicationNotFoundErr);
}

OSStatus RevealInFileManagerOrTell(const FileSpec& item) {
    const OSStatus err = RevealInFileManager(item);
    if (err == noErr)
        return err;
    ReportFailure("RevealInFileManager", err);
    // Said once, after the user acted: the desktop's answer is worth a wait.
    CFStringRef manager = CopyFileManagerNameWaiting(std::chrono::seconds(5));
    String255 action("Showing “");
    action += HFSUniStrToString(item.name);
    action += "” in ";
    action += PascalStringFromCFString(manager);
    CFRelease(manager);
    String255 why;
    if (err != kLSApplicationNotFoundErr) {
        why = MacOSErrorString(err);
    } else if (!DesktopServiceServes()) {
        CFStringRef chosen = CopyDefaultFileManager();
        why = "The file manager chosen in the preferences (";
        why += PascalStringFromCFString(chosen);
        why += ") is not installed.";
        CFRelease(chosen);
    } else {
        why = "No file manager is available: the desktop's session bus offers none to show items. "
              "Install one, or choose one in the preferences.";
    }
    ShowAlert(String255("Alerts"), String255("Failed"), action, why, String255());
    return err;
}
