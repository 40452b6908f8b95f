// The services of other modules that the main windows and their panes call:
// procedure variables that those modules fill when they register (the
// program fills those of the application layer). The windows reach the
// modules only through them. While one is empty, what needs it is left out:
// a command that needs it is not enabled, a menu goes without its items, a
// window without its sidebar, and an opening that needs it makes no pane.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/HICommand.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/Menus.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

class FileInfoCollection;
class VarnlodeView;

struct PaneServices {
    // The listing pane: starts listing the URL.
    void (*setListingURL)(VarnlodeView* pane, const SafeString& url);
    // Mirror reports: the URL a report pane shows, and how reports are
    // shown (0 always, 1 except for net-disk synchronisations).
    void (*copyMirrorReportURL)(VarnlodeView* pane, SafeString& url);
    SInt32 (*mirrorReportDisplayMode)();
    // The sidebar: a new view (the caller's reference) and the pane it
    // follows.
    OSStatus (*createSidebarView)(HIViewRef& view);
    void (*sidebarSetPane)(HIViewRef sidebar, VarnlodeView* pane);
    // The bookmarks bar's commands.
    Boolean (*bookmarksBarUpdateCommandStatus)(HIViewRef bar, HICommandExtended& command);
    Boolean (*bookmarksBarProcessCommand)(HIViewRef bar, HICommandExtended& command, UInt32 modifiers,
                                          UInt32 menuContext);
    // The file manager the user chose: reveal an item (a failure told to the
    // user), and its name (new for the caller).
    OSStatus (*revealInFileManager)(const FileSpec& item);
    CFStringRef (*copyFileManagerDisplayName)();
    // An upload droplet at the file for the URL.
    OSStatus (*createDroplet)(const FileSpec& file, const SafeString& url);
    // The plug-ins' commands as a menu (the caller's).
    MenuRef (*newPluginsMenu)();
    // The external editors: the list handlers of the 'Ewth' and 'Awth'
    // submenus in a menu, and the status of those two commands.
    OSStatus (*installEditWithSubmenuHandlers)(MenuRef menu);
    Boolean (*updateEditWithCommandStatus)(HICommandExtended& command);
    // The Get Info inspector: whether it is open, and the entries it is to
    // show next (it takes the collection over).
    Boolean (*getInfoInspectorOpen)();
    void (*retargetGetInfoInspector)(FileInfoCollection* entries);
    // A Get Info window, or the inspector, for the entries (taken over).
    void (*getInfoDisplay)(FileInfoCollection* entries);
    void (*getInfoDisplayInspector)(FileInfoCollection* entries);
};

extern PaneServices gPaneServices;
