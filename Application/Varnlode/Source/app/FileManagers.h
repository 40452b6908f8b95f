// The desktop's file manager as the program's windows use it: showing a
// local item in its folder, selected, through the file manager's
// org.freedesktop.FileManager1 service on the session bus (the default file
// manager of the desktop, started by the bus when it does not run yet).
//
// Main thread.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/ItemReferences.h"

// Asks the file manager to show the item; it does not wait for the file
// manager to do so. 0 once asked; the item's error when it cannot be
// found; kLSApplicationNotFoundErr (-10814) when no file manager offers the
// service or there is no session bus.
OSStatus RevealInFileManager(const FileSpec& item);
