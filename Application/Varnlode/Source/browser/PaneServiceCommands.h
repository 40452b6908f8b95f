// The commands a listing window hands to the plug-in and template
// services once its own commands did not take them: a plug-in's command
// ('Plug') on the bookmarks the pane's commands act on (the selected
// items', or the pane's own with nothing selected), and the template
// commands ('Ntmp', 'NAtp', 'STmp', 'TMPS') on the folder the pane targets.
// The pane watches a plug-in's request until it ends, as it watches every
// request it sends. Main OS thread only.
#pragma once

#include "HIToolbox/HICommand.h"
#include "HIToolbox/Menus.h"
#include "macbinary/SafeString.h"

class VarnlodeViewDelegate;

// True when one of the services took the command's status (and set its
// source's state).
Boolean UpdatePaneServiceCommandStatus(VarnlodeViewDelegate& delegate, HICommandExtended& command,
                                       const SafeString& targetFolderURL);
// True when one of the services took the command.
Boolean ProcessPaneServiceCommand(VarnlodeViewDelegate& delegate, HICommandExtended& command,
                                  const SafeString& targetFolderURL);

// The plug-ins' commands as a menu of their own (the caller's), for a
// pane's contextual menu; nil without plug-ins offering commands.
MenuRef NewPluginsMenu();
