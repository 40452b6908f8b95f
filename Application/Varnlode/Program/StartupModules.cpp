/*
 * Holds the table of registration procedures, one slot per module, and walks it in the order of
 * the enumeration. Calling a slot only enters start-up and shutdown pairs in the registry, which
 * runs them later. Several slots hold small wrappers that first fill hooks or callbacks, so that
 * lower modules can reach higher ones, and then register the module itself. Two sets,
 * gOpeningUnits and gQuitSources, are shared by such wrappers and grow from slot to slot.
 * Replacements through SetStartupRegistration must be in place before the walk reaches their slot.
 */
#include "StartupModules.h"

#include "ApplicationCommands.h"
#include "MainProgram.h"

#include "app/AboutWindow.h"
#include "app/AdministratorRights.h"
#include "CoreFoundation/CFURL.h"
#include "LaunchServices/LaunchServices.h"
#include "app/DockMenu.h"
#include "app/Droplets.h"
#include "core/MyDiagnostics.h"
#include "app/FileCommandEvents.h"
#include "app/MenuBarHelperControl.h"
#include "app/ExternalEditors.h"
#include "app/MyApplication.h"
#include "app/OpenDocuments.h"
#include "app/VarnlodeApplication.h"
#include "app/ObjectModel.h"
#include "app/UserNotifications.h"
#include "app/PluginMenus.h"
#include "app/Templates.h"
#include "app/StartupItems.h"
#include "app/Workspaces.h"
#include "browser/HistoryStore.h"
#include "core/MyCharsets.h"
#include "core/MyProcesses.h"
#include "core/Transcript.h"
#include "model/BonjourBrowsing.h"
#include "model/BookmarkCollections.h"
#include "model/HostSettings.h"
#include "model/PublicURLMappings.h"
#include "model/TransferModeSetting.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/PromptWindows.h"
#include "protocols/listing/ListFormats.h"
#include "editors/BookmarkInputView.h"
#include "protocols/listing/MyIcons.h"
#include "listingviews/CoverFlowView.h"
#include "listingviews/IconView.h"
#include "listingviews/ColumnView.h"
#include "listingviews/ListView.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "protocols/ssh/SSHPrompts.h"
#include "toolkit/AutoCompleteCaches.h"
#include "toolkit/AutoCompleteEditText.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/InsetButtons.h"
#include "toolkit/MyButtonShortcuts.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MyNavigation.h"
#include "toolkit/MySegmentedView.h"
#include "editors/GetInfoWindow.h"
#include "toolkit/MyShapesAndSounds.h"
#include "toolkit/MyTheme.h"
#include "toolkit/MyURLTextView.h"
#include "toolkit/SimplePDFView.h"
#include "toolkit/StatusBar.h"
#include "toolkit/TabView.h"
#include "toolkit/modelviews/MySplitView.h"
#include "toolkit/modelviews/PathBar.h"
#include "toolkit/modelviews/PermissionsView.h"
#include "transfers/ActionEntry.h"
#include "transfers/ActionRequests.h"
#include "transfers/AutoUploads.h"
#include "transfers/FirstRunImport.h"
#include "transfers/NetDisks.h"
#include "windows/PreferencesView.h"
#include "windows/PreferencesWindow.h"
#include "windows/TransfersWindow.h"

#include <array>

namespace {

// A slot takes one procedure, so the two registrations are chained here, the button shortcuts
// ahead of the prompt windows.
void RegisterReplaceDialogsStartup() {
    RegisterButtonShortcutsStartup();
    RegisterPromptWindowsStartup();
}

// The folder holding a downloaded file, in the desktop's file manager.
void RevealFileInFolder(const std::string& path) {
    // The last slash is kept: "/home/a/b.txt" gives "/home/a/". A path without a slash gives an
    // empty folder.
    const std::string folder = path.substr(0, path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(folder.data()), CFIndex(folder.size()), true);
    if (url == nullptr)
        return;
    // A failure is reported and goes no further, as a click on a notification has no caller to
    // tell; the URL is released below in both cases.
    if (const OSStatus err = LSOpenCFURLRef(url, nullptr); err != noErr)
        ReportFailure("RevealFileInFolder", err);
    CFRelease(url);
}

// A click on a notification shows what the windows have of the transfer.
void RegisterNotificationsStartup() {
    UserNotificationClickProcs procs{};
    procs.bringProgramToFront = [] {
        // The pair of 0 and kCurrentProcess stands for the calling process, so no lookup of its
        // own serial number is needed.
        ProcessSerialNumber self{0, kCurrentProcess};
        SetFrontProcess(&self);
    };
    procs.showTransferEntry = ShowTransferEntry;
    procs.revealFile = RevealFileInFolder;
    // Handed over before the registration, so the procedures are in place by the time the
    // notifications' start-up runs.
    SetUserNotificationClickProcs(procs);
    RegisterUserNotificationsStartup();
}

// The transfer actions end edit downloads in the external editors.
void RegisterTransferActionsAndEditorsStartup() {
    RegisterTransferActionsStartup();
    RegisterEditorsStartup();
}

// These share the slot kViewsAndControls, which stands near the end of the enumeration. A control
// registered only here therefore comes after the windows' modules in the registry; a module that
// needs one earlier has to register it itself.
void RegisterViewsAndControlsStartup() {
    RegisterThemeStartup();
    RegisterCustomSoundsStartup();
    RegisterURLTextViewStartup();
    RegisterSegmentedViewStartup();
    RegisterSplitViewStartup();
    RegisterPermissionsViewsStartup();
}

// What the opens and the quit questions need of the modules above the
// windows: each module's slot fills its own entries and hands the whole set
// on again.
OpeningUnits gOpeningUnits{};
// It outlives the single slot, like gOpeningUnits, because the setters are given whole sets: one
// built afresh in a slot would arrive with the other slots' entries empty. In a run with windows
// gOpeningUnits has two entries after the net disks, three after the preferences window and four
// after the auto uploads.
QuitQuestionSources gQuitSources{};

// Net disks the user leaves behind by quitting: mounted ones, whose folders
// are no longer kept in step, and any whose changes have not all gone up.
SInt32 CountNetDisksInUse() {
    if (!NetDisksEnabled())
        return 0;
    SInt32 count = 0;
    // A disk counts once however many of the conditions hold. Of a mounted idle disk, an unmounted
    // one with pending changes and an unmounted idle one, the first two count here.
    for (const NetDiskEntry& e : NetDiskTable())
        if (e.state != kNetDiskUnmounted || e.syncing || e.changesSeen || e.pending)
            ++count;
    return count;
}

// Whether the disk is mounted plays no part, unlike in CountNetDisksInUse: a mounted idle disk is
// left out, an unmounted one with pending changes is counted. The result is thus no larger than
// the other count over the same table.
SInt32 CountNetDisksWithUnsentChanges() {
    if (!NetDisksEnabled())
        return 0;
    SInt32 count = 0;
    for (const NetDiskEntry& e : NetDiskTable())
        count += e.syncing || e.changesSeen || e.pending ? 1 : 0;
    return count;
}

// The narrowest of the three counts: only disks syncing at this moment, not those whose changes
// are merely seen or pending.
SInt32 CountNetDiskSyncs() {
    if (!NetDisksEnabled())
        return 0;
    SInt32 count = 0;
    for (const NetDiskEntry& e : NetDiskTable())
        count += e.syncing ? 1 : 0;
    return count;
}

// Turns CreateNetDisk's success flag and out-parameter into the single result the opening units
// expect; null means that no disk was made, whatever the out-parameter holds.
CFDictionaryRef AddNetDisk(CFDictionaryRef bookmark) {
    CFDictionaryRef netDisk = nullptr;
    return CreateNetDisk(bookmark, netDisk) ? netDisk : nullptr;
}

// Saved at once, as a new net disk is, so that it outlives this run.
void AddAutoUploadAndSave(CFDictionaryRef bookmark) {
    CFDictionaryRef added = nullptr;
    AddAutoUpload(bookmark, added);
    SaveCollections();
}

// Hooks and sets are filled before the module registers itself. The slot is not one of the
// windows' modules, so the quit questions and the opens have these entries in a run without a
// display too.
void RegisterNetDisksUnit() {
    gProgramHooks.enableNetDiskSync = EnableNetDisks;
    gProgramHooks.netDisksShutdown = NetDisksShutdown;
    gOpeningUnits.addNetDisk = AddNetDisk;
    gOpeningUnits.startNetDisk = ActivateNetDisk;
    SetOpeningUnits(gOpeningUnits);
    gQuitSources.countNetDisksToAskAbout = CountNetDisksInUse;
    gQuitSources.countNetDiskSyncs = CountNetDiskSyncs;
    gQuitSources.countNetDisksWithUnsentChanges = CountNetDisksWithUnsentChanges;
    SetQuitQuestionSources(gQuitSources);
    RegisterNetDisksStartup();
}

// The slot kAutoUploadWatcher comes after kNetDisks in the enumeration, so the sets handed on here
// already hold the net disks' entries. Moving it ahead would still work, since the net disks hand
// on the same sets again.
void RegisterAutoUploadsUnit() {
    gOpeningUnits.addAutoUpload = AddAutoUploadAndSave;
    SetOpeningUnits(gOpeningUnits);
    gQuitSources.takeAutoUploadItem = FindAutoUploadForItem;
    SetQuitQuestionSources(gQuitSources);
    RegisterAutoUploadStartup();
}

using Slots = std::array<StartupRegistration, size_t(StartupModule::kCount)>;

// Each procedure is stored under its module's number, so the order of the calls below has no
// effect on the start-up order; only the enumeration has. Slots not set here, such as kURLModel
// and kTransfersWindow, stay null and are skipped. RegisterCollectionsStartup stands in two slots,
// which relies on the registry starting a pair registered twice only once.
Slots MakeSlots() {
    Slots slots{};
    // A StartupRegistration is a plain function pointer, so the lambdas passed below must capture
    // nothing and can reach only globals.
    auto set = [&slots](StartupModule m, StartupRegistration r) { slots[size_t(m)] = r; };
    set(StartupModule::kFirstRunImport, RegisterFirstRunImportStartup);
    set(StartupModule::kBookmarkCollectionFiles, RegisterCollectionsStartup);
    set(StartupModule::kEventTargets, RegisterEventTargetStartup);
    set(StartupModule::kTranscript, RegisterTranscript);
    set(StartupModule::kHistory, [] {
        // The hook keeps the code that records a visit free of a direct call to the history
        // module; without this slot it would not be pointed at AddHistoryEntry here.
        RecordHistoryVisitHook = [](const SafeString& url) { AddHistoryEntry(url, nullptr); };
        RegisterHistoryStartup();
    });
    set(StartupModule::kSSHPrompts, RegisterSSHPromptStartup);
    set(StartupModule::kHostSettings, RegisterHostSettingsStartup);
    set(StartupModule::kAutoCompleteCache, RegisterAutoCompleteCacheStartup);
    set(StartupModule::kAutoCompleteViews, RegisterAutoCompleteViewClassesStartup);
    set(StartupModule::kTransferActions, RegisterTransferActionsAndEditorsStartup);
    set(StartupModule::kFileCommandEvents, RegisterScriptCommandsStartup);
    set(StartupModule::kAutoUploadWatcher, RegisterAutoUploadsUnit);
    set(StartupModule::kDroplets, RegisterDropletsStartup);
    set(StartupModule::kScriptingObjectModel, RegisterObjectModelStartup);
    set(StartupModule::kUserNotifications, RegisterNotificationsStartup);
    set(StartupModule::kNetDisks, RegisterNetDisksUnit);
    set(StartupModule::kIconCache, RegisterIconCacheStartup);
    set(StartupModule::kIcons, RegisterIconRegistryStartup);
    set(StartupModule::kApplicationObject, [] {
        // The general application object registers ahead of the program's own, whose registration
        // is given the address of the hook for making new application objects.
        RegisterMyApplicationStartup();
        RegisterVarnlodeApplicationStartup(&gProgramHooks.newApplicationObject);
    });
    set(StartupModule::kNavigationSheets, RegisterNavigationStartup);
    set(StartupModule::kPartialDownloads, RegisterPartialDownloadsStartup);
    set(StartupModule::kActionRequests, RegisterActionRequestsStartup);
    set(StartupModule::kTabView, RegisterTabViewStartup);
    set(StartupModule::kFTPListingParser, RegisterListFormats);
    set(StartupModule::kTextEncodings, RegisterTextEncodingDetection);
    set(StartupModule::kStatusBar, RegisterStatusBarStartup);
    set(StartupModule::kDataBrowser, RegisterDataBrowserStartup);
    set(StartupModule::kListView, RegisterListViewCreator);
    set(StartupModule::kColumnView, RegisterColumnViewCreator);
    set(StartupModule::kIconView, RegisterIconViewCreator);
    set(StartupModule::kCoverFlowView, RegisterCoverFlowViewCreator);
    set(StartupModule::kAdministratorRights, RegisterAuthorizationStartup);
    set(StartupModule::kReplaceDialogs, RegisterReplaceDialogsStartup);
    set(StartupModule::kMenus, RegisterAutoHideMenusStartup);
    set(StartupModule::kBonjour, RegisterBonjourStartup);
    set(StartupModule::kMainBrowserWindow, RegisterMainWindowsStartup);
    set(StartupModule::kGetInfoWindow, RegisterGetInfoStartup);
    set(StartupModule::kPreferencesWindow, [] {
        // This is a windows' module, so a run without a display fills neither the helper hook nor
        // the entry that shows the preferences window.
        UpdateHelperHook = UpdateHelper;
        gOpeningUnits.showPreferencesWindow = ShowPreferencesWindow;
        SetOpeningUnits(gOpeningUnits);
        RegisterPreferencesWindowStartup();
    });
    set(StartupModule::kBookmarkEditor, RegisterBookmarkInputStartup);
    set(StartupModule::kInsetButtons, RegisterInsetButtonsStartup);
    set(StartupModule::kSimplePDFView, RegisterSimplePDFViewStartup);
    set(StartupModule::kBusyIndicator, RegisterChasingArrowsStartup);
    set(StartupModule::kPublicURLWindow, RegisterPublicURLMappingsStartup);
    set(StartupModule::kPathBar, RegisterPathBarStartup);
    set(StartupModule::kToolbarImages, RegisterPDFCacheStartup);
    set(StartupModule::kBookmarkCollections, RegisterCollectionsStartup);
    set(StartupModule::kAboutWindow, RegisterAboutWindowStartup);
    set(StartupModule::kDockMenu, RegisterDockMenuStartup);
    set(StartupModule::kTemplates, RegisterTemplatesStartup);
    set(StartupModule::kStartupItems, [] {
        // Startup items are not among the windows' modules: the hook is filled with or without a
        // display.
        gProgramHooks.openStartupItems = OpenStartupItems;
        RegisterStartupItemsStartup();
    });
    // Only a run with windows has a session to keep: one without leaves
    // the saved one as it is.
    set(StartupModule::kWorkspaces, [] {
        gProgramHooks.restoreLastSession = RestoreLastSession;
        gProgramHooks.saveWorkspace = SaveWorkspace;
        RegisterWorkspacesStartup();
    });
    set(StartupModule::kPlugins, RegisterPluginMenusStartup);
    set(StartupModule::kTemplatePreviews, RegisterQuickLookFolderStartup);
    set(StartupModule::kMenuBarHelperControl, RegisterHelperStartup);
    set(StartupModule::kViewsAndControls, RegisterViewsAndControlsStartup);
    set(StartupModule::kTransferMode, RegisterTransferModeStartup);
    return slots;
}

// The mark belongs to the module's number and not to its procedure. Modules listed here whose slot
// starts out empty, such as kCollectionViews, are therefore left out of a windowless run as soon
// as something fills them.
Boolean IsWindowsModuleIndex(size_t i) {
    switch (StartupModule(i)) {
    case StartupModule::kAutoCompleteViews:
    case StartupModule::kBookmarkEditor:
    case StartupModule::kBookmarksBarControl:
    case StartupModule::kColumnView:
    case StartupModule::kIconView:
    case StartupModule::kPreferencesWindow:
    case StartupModule::kTabView:
    case StartupModule::kTransfersWindow:
    case StartupModule::kStatusBar:
    case StartupModule::kDataBrowser:
    case StartupModule::kListView:
    case StartupModule::kCoverFlowView:
    case StartupModule::kGetInfoWindow:
    case StartupModule::kMenus:
    case StartupModule::kMainBrowserWindow:
    case StartupModule::kInsetButtons:
    case StartupModule::kSimplePDFView:
    case StartupModule::kBusyIndicator:
    case StartupModule::kPublicURLWindow:
    case StartupModule::kPathBar:
    case StartupModule::kToolbarImages:
    case StartupModule::kCollectionViews:
    case StartupModule::kAboutWindow:
    case StartupModule::kDockMenu:
    case StartupModule::kTemplates: // its menu is the menu bar's
    case StartupModule::kWorkspaces:
    case StartupModule::kTemplatePreviews:
    case StartupModule::kViewsAndControls:
        return true;
    // A module missing from the list starts on every run, so a new one that makes windows or views
    // has to be added above, or it registers without a display as well.
    default:
        return false;
    }
}

// Built on the first call, whoever makes it. A static initializer elsewhere can thus set a slot
// before main, and the table is not built again over its change.
Slots& TheSlots() {
    static Slots slots = MakeSlots();
    return slots;
}

} // namespace

// The index is not checked: kCount or a number beyond it would read past the array.
StartupRegistration GetStartupRegistration(StartupModule module) {
    return TheSlots()[size_t(module)];
}

// Replaces what the slot held; null empties it, so the module is skipped. It does not undo a
// registration already made.
void SetStartupRegistration(StartupModule module, StartupRegistration registration) {
    TheSlots()[size_t(module)] = registration;
}

Boolean IsWindowsModule(StartupModule module) {
    return IsWindowsModuleIndex(size_t(module));
}

void RegisterStartupModules(Boolean windows) {
    for (size_t i = 0; i < size_t(StartupModule::kCount); ++i) {
        // The main thread's and the time slices' records are set up at their
        // place in the order; they have no start-up procedure.
        if (StartupModule(i) == StartupModule::kTransfersWindow)
            InitThreadYield();
        // Must stay below the InitThreadYield step: kTransfersWindow is itself a windows' module,
        // and skipping it first would leave a windowless run without those records.
        if (!windows && IsWindowsModuleIndex(i))
            continue;
        // The slot is read when its turn comes, so a procedure called earlier in the walk may
        // still fill or empty a later one.
        if (StartupRegistration registration = TheSlots()[i])
            registration();
    }
}
