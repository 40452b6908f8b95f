/*
 * Routes a pane's command to one of two services by its id: kPluginCommand goes to the plug-in
 * service with the delegate's selected bookmarks, anything else to the template service with the
 * target folder's URL. The status and process routines branch alike, so a command is enabled and
 * run by the same service. A plug-in command the service declines isn't offered to the templates.
 */
#include "browser/PaneServiceCommands.h"

#include "app/PluginMenus.h"
#include "app/Templates.h"
#include "browser/VarnlodeView.h"
#include "browser/VarnlodeViewDelegate.h"

Boolean UpdatePaneServiceCommandStatus(VarnlodeViewDelegate& delegate, HICommandExtended& command,
                                       const SafeString& targetFolderURL) {
    if (command.commandID == kPluginCommand) {
        CFArrayRef bookmarks = delegate.CopySelectedBookmarks();
        const Boolean handled = UpdatePluginCommandStatus(command, bookmarks);
        // The copy belongs to this routine and may be nil, which CFRelease doesn't accept.
        if (bookmarks != nullptr)
            CFRelease(bookmarks);
        return handled;
    }
    return UpdateTemplateCommandStatus(command, targetFolderURL);
}

Boolean ProcessPaneServiceCommand(VarnlodeViewDelegate& delegate, HICommandExtended& command,
                                  const SafeString& targetFolderURL) {
    if (command.commandID == kPluginCommand) {
        CFArrayRef bookmarks = delegate.CopySelectedBookmarks();
        // Stays -1 unless the service stores the id of a request it sent.
        SInt16 request = -1;
        const Boolean handled = ProcessPluginCommand(command, targetFolderURL, bookmarks, request);
        if (bookmarks != nullptr)
            CFRelease(bookmarks);
        // The pane lists the plug-in's request among its transfers until it
        // ends (-1, nothing sent, ends at once).
        if (handled)
            if (VarnlodeView* pane = delegate.GetView())
                pane->WatchTransfer(request);
        return handled;
    }
    return ProcessTemplateCommand(command, targetFolderURL);
}

MenuRef NewPluginsMenu() {
    MenuRef menu = nullptr;
    if (CreateNewMenu(0, 0, &menu) != noErr)
        return nullptr;
    // An empty menu counts as a failure: it is released here, so the caller owns a menu only when
    // the result isn't nil.
    if (BuildPluginsMenu(menu) != noErr || CountMenuItems(menu) == 0) {
        ReleaseMenu(menu);
        return nullptr;
    }
    return menu;
}
