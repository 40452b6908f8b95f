// Start-up items: bookmark files (or symbolic links to them) the user puts
// into the support folder's "Startup Items" folder open at every launch,
// in the order of their names (the desktop's collation), as a double-click
// on each would open it. The folder is made at the first start-up.
//
// A bookmark file is one of the program's bookmark type (Finder type 'AURL'
// or 'AQUE', or the bookmark content type by its name). Folders, links to
// folders, dangling links and other files are skipped, each with a line in
// the transcript; what one item does not open leaves the others alone.
// Main thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/ItemReferences.h"

#include <string>
#include <vector>

OSStatus StartupItemsStartup(SInt32& component);
void StartupItemsShutdown();
void RegisterStartupItemsStartup();

// Opens the folder's bookmark files (called once at launch, not with Shift
// held).
void OpenStartupItems();

// The folder kept since the start-up; false when it could not be had.
Boolean GetStartupItemsFolder(FileSpec& folder);

// How a start-up item is opened; tests watch it (nil: the bookmark file's
// open procedure with the placement the modifier keys give).
using OpenStartupItemProc = void (*)(const FileSpec& file);
void SetOpenStartupItemProc(OpenStartupItemProc open);
