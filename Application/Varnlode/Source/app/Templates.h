// Templates and the program's document kinds. The "New" submenu of a
// listing window lists the entries of the template bundles ("*.vltemplate")
// in the user's templates folder; choosing one uploads a copy of the
// entry's file into the listing's folder under its default name, or a name
// the user gives. The program ships a set of templates, copied there once.
// The Quick Look scratch folder lives here too: made at start-up, removed at
// quit.
//
// A template bundle is outside input: an entry whose default name or file
// name is no plain name (a "/", "." or "..", a NUL) gives no item, a name
// the user types is held to the same rule, and an entry's file is one of
// its bundle's resources, never a path leading out of it.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFURL.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HICommand.h"
#include "HIToolbox/Menus.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

// The uniform type identifiers of the program's own document kinds (the
// shared MIME database knows them as application/x-varnlode-*).
inline constexpr const char* kBookmarkDocumentType = "com.tamvoro.varnlode.bookmark";
inline constexpr const char* kPluginDocumentType = "com.tamvoro.varnlode.plugin";
inline constexpr const char* kTemplateDocumentType = "com.tamvoro.varnlode.template";
inline constexpr const char* kPartialDownloadDocumentType = "com.tamvoro.varnlode.partialdownload";
inline constexpr const char* kFileConverterDocumentType = "com.tamvoro.varnlode.fileconverter";

enum : MenuCommand {
    kNewFromTemplateCommand = 'Ntmp',    // with the default name
    kNewFromTemplateAskCommand = 'NAtp', // after asking for the name
    kOpenTemplatesFolderCommand = 'STmp',
    kTemplatesMenuCommand = 'TMPS', // the menu-bar item of the templates menu, and each bundle's item
};
// Properties of the template items, under the program's creator.
enum : OSType {
    kTemplateDefaultNameProperty = 'DNME',
    kTemplateResourceNameProperty = 'RNME',
    kTemplateUUIDProperty = 'UUID',
    kTemplateBundleProperty = 'IDNT',
};

// Whether the name may name a new item in a folder: not empty, at most 255
// bytes, no "/" and no NUL, neither "." nor "..".
Boolean IsPlainItemName(const SafeString& name);

// Empties the menu and fills it from the template bundles, then "Open
// Templates Folder" (after a separator when bundles gave items).
void RebuildTemplatesMenu(MenuRef menu);
OSStatus TemplatesMenuEventHandler(EventHandlerCallRef next, EventRef event, void* data);

// The URL parses and its protocol is a remote file protocol.
Boolean IsRemoteListingURL(const SafeString& url);
// 'Ntmp' and 'NAtp' enabled on a remote listing only; 'STmp' and 'TMPS'
// always. False for other commands.
Boolean UpdateTemplateCommandStatus(const HICommandExtended& command, const SafeString& listingURL);
Boolean ProcessTemplateCommand(const HICommandExtended& command, const SafeString& listingURL);

// Uploads a copy of the chosen item's template file into the listing's
// folder, under the default name or (with `ask`) the name the user gives.
// 0 when the upload was sent; -128 when the user cancelled; the status
// otherwise (nothing is sent, nothing is shown).
OSStatus NewFileFromTemplate(MenuRef menu, MenuItemIndex item, Boolean ask, const SafeString& listingURL);
// A new file in the temporary-items folder under the name (or a free
// variant of it) holding the bytes of the template's file.
OSStatus CopyTemplateToTemporaryFile(CFURLRef templateFile, const SafeString& name, FileSpec& result);
// Opens the user's templates folder (made when missing) with the desktop's
// file manager; a failure is reported, with no dialog.
void DoOpenTemplatesFolder();
// Moves the opened template bundle into the user's templates folder.
void InstallTemplate(CFURLRef item, Boolean overwrite);

// Finds the menu-bar item 'TMPS' and its submenu and rebuilds the submenu
// at each opening; copies the shipped templates once.
OSStatus TemplatesStartup(SInt32& moduleCode);
void RegisterTemplatesStartup();
OSStatus QuickLookFolderStartup(SInt32& moduleCode);
void QuickLookFolderShutdown();
void RegisterQuickLookFolderStartup();
