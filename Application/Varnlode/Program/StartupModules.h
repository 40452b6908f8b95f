// The order in which the program's modules register their start-up and
// shutdown pairs. Each module has a slot here, in the fixed order the
// program calls the registration procedures in; a module's own registration
// first registers the modules it depends on, so the registry's list comes
// out in dependency order and, among independent modules, in this order.
//
// A module that is not part of the program yet has an empty slot and is
// skipped without a word. When it lands, its registration procedure goes
// into its slot: in the table of StartupModules.cpp, or from the module's own
// code through SetStartupRegistration before the program starts.
//
// The modules of windows and views are marked as such: without a display
// the program shows no windows, and they are not started at all (the
// Apple Event and transfer work runs without them).
#pragma once

#include "CarbonCore/CarbonBase.h"

enum class StartupModule : int {
    kFirstRunImport, // writes the collection files before they are loaded
    kBookmarkCollectionFiles,
    kURLModel,
    kEventTargets,
    kTranscript, // queue and log
    kHistory,
    kSSHPrompts,
    kHostSettings,
    kAutoCompleteCache,
    kAutoCompleteViews,
    kBookmarkEditor,
    kBookmarksBarControl,
    kTransferActions,
    kFileCommandEvents,
    kColumnView,
    kIconView,
    kNetDisks,
    kIconCache,
    kIcons,
    kApplicationObject,
    kNavigationSheets,
    kPreferencesWindow,
    kPartialDownloads,
    kActionRequests,
    kStartupItems,
    kTabView,
    kTransfersWindow,
    kScriptingObjectModel,
    kFTPListingParser,
    kTextEncodings,
    kStatusBar,
    kDataBrowser,
    kListView,
    kCoverFlowView,
    kAdministratorRights,
    kReplaceDialogs, // the apply-to-all handler and the questions' windows
    kUserNotifications,
    kMirrorReports,
    kGetInfoWindow,
    kMenus,
    kBonjour,
    kMainBrowserWindow,
    kAutoUploadWatcher,
    kDroplets,
    kInsetButtons,
    kSimplePDFView,
    kBusyIndicator,
    kPublicURLWindow,
    kWorkspaces,
    kTemplates,
    kPathBar,
    kToolbarImages,
    kBookmarkCollections,
    kCollectionViews, // bookmarks, bookmarks bar, auto uploads, schedules, net disks, Bonjour
    kAboutWindow,
    kDockMenu,
    kPlugins,
    kTemplatePreviews,
    kMenuBarHelperControl,
    // Modules the program's own start-up needs beyond those above.
    kViewsAndControls,
    kTransferMode,
    kCount,
};

using StartupRegistration = void (*)();

// The procedure of the slot (nil: the module is not there).
StartupRegistration GetStartupRegistration(StartupModule module);
void SetStartupRegistration(StartupModule module, StartupRegistration registration);
// Whether the module makes windows or views, which start only on a display.
Boolean IsWindowsModule(StartupModule module);
// Calls every filled slot in order, those of windows only with `windows`
// (main-thread and time-slice records, which register nothing, are set up
// at their place too).
void RegisterStartupModules(Boolean windows);
