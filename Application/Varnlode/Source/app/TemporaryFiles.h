// Temporary files, installed items and pasteboard flavors.
//
// Temporary files are made in the program's private temporary folder for a
// transfer or a conversion and deleted at an orderly shutdown. Installed
// items are plug-ins, templates and file converters moved into the user's
// support folder of their kind; the same module lists what is installed.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"
#include "FileOperations/FileOperations.h"
#include "HIToolbox/Pasteboard.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

// An empty file under item `item` of string table 128 (or "name #1" and on
// when taken), recorded for deletion at shutdown.
OSStatus CreateNamedTemporaryFile(FileSpec& spec, SInt32 item);
OSStatus CreateTemporaryFile(FileSpec& spec);

// Registers the alerts first, then this module (module code -65). Start-up
// puts right what an install killed midway left in the user's plug-in,
// template and converter folders. Until shutdown, a termination signal
// (SIGTERM, as a logout sends) deletes the temporary files as a quit does,
// then ends the program as it would have.
void RegisterTemporaryFilesStartup();
OSStatus TemporaryFilesStartup(SInt32& moduleCode);
// Deletes every recorded file, in the order they were made.
void TemporaryFilesShutdown();

// File URLs of the visible folders (bundles) in the domain's support folder of
// the code whose content type conforms to `contentType`; an empty array when
// the folder does not exist (it is not made). The caller releases it.
CFArrayRef CopySupportFolderItemsOfType(SInt16 domain, OSType folderCode, CFStringRef contentType);

// Moves the item into the user's support folder of the code. Unless
// `replace` is set, an installed item of the same name and type asks first
// (the alert `alertKey` of the table "Alerts", the name as ^1): only the
// first button goes on. The move's progress and end reach `completion`.
// Reports nothing itself: what cannot start leaves everything as it was.
void InstallItemIntoSupportFolder(CFURLRef item, OSType folderCode, Boolean replace,
                                  const SafeString& alertKey, FSFileOperationStatusProcPtr completion);

// Pasteboard helpers. They reach the window system's pasteboard through
// procedures the application's GUI library installs when it is loaded, so
// that the temporary files themselves load no GUI library; until then every
// pasteboard is empty and nothing can be put on one.
struct PasteboardProcedures {
    decltype(&::PasteboardGetItemCount) getItemCount;
    decltype(&::PasteboardGetItemIdentifier) getItemIdentifier;
    decltype(&::PasteboardCopyItemFlavors) copyItemFlavors;
    decltype(&::PasteboardPutItemFlavor) putItemFlavor;
};
void InstallPasteboardProcedures(const PasteboardProcedures& procedures);
ItemCount GetPasteboardItemCount(PasteboardRef pasteboard);
// True when any item offers the flavor (exact name); items whose identifier
// or flavors cannot be read are passed over.
Boolean PasteboardHasFlavor(PasteboardRef pasteboard, CFStringRef flavorType);
// The text as "public.utf8-plain-text"; nothing when it cannot be converted.
void PutUTF8TextFlavor(PasteboardRef pasteboard, PasteboardItemID item, const SafeString& text);

// The flavor names of promised files, which bookmark drags put on
// pasteboards. No other program here takes such a promise.
CFStringRef PromisedFileURLFlavor();
CFStringRef PromisedFileContentTypeFlavor();
