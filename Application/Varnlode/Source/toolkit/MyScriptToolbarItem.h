// The script toolbar item: an item (class "com.tamvoro.vok.toolbar.script",
// built on the system toolbar item; identifier of the same name, duplicates
// allowed) that stands for a file the user chose while customising a
// toolbar (dropped on it, or added with Add Script). It shows the file's name
// without its extension and the file's icon, keeps the file as an alias
// record (its configuration data, so it survives in the saved toolbar), and
// on a click runs the file: a program (an executable file) is started with
// its own path as its name, any other file opens with the user's program for
// it. The started program runs on its own and is never left unreaped.
//
// Main thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFBase.h"
#include "HIToolbox/Drag.h"
#include "HIToolbox/HIToolbar.h"
#include "core/ItemReferences.h"

inline constexpr char kScriptToolbarItemIdentifier[] = "com.tamvoro.vok.toolbar.script";
inline constexpr SInt32 kScriptToolbarModuleCode = -77;

// An item of the alias record's bytes (a CFData); the item's initialisation
// fails (and nothing is made) when it is not a CFData or names a file that
// is gone.
OSStatus CreateScriptToolbarItem(CFTypeRef configData, HIToolbarItemRef& item);
// An item of the file the drag's first item names; paramErr for a folder or
// an item that is no file.
OSStatus CreateScriptToolbarItemFromDrag(DragRef drag, HIToolbarItemRef& item);
// A regular file (a script here is any file the user chose): false for
// folders and what cannot be found.
Boolean IsScriptFile(const FileSpec& file);
// Starts the file as the click does.
OSStatus RunScriptFile(const FileSpec& file);

OSStatus ScriptToolbarStartup(SInt32& component);
void RegisterScriptToolbarStartup();
