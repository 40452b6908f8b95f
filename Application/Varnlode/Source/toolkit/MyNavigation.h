// Choosing local files and folders, and asking to save, through the file
// dialogs: a modal family that answers the chosen item as a FileSpec, and a
// sheet family whose answers reach the caller's event procedure (which
// disposes of the dialog on kNavCBTerminate). Modal dialogs open in the
// start folder of their call (volume -8531: wherever the desktop chooses).
// Main fiber only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "NavigationServices/Navigation.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

// The start folder's volume meaning "no start folder".
enum : SInt16 { kNoNavStartVolume = -8531 };

OSStatus ChooseFolder(SInt16 volume, UInt32 folder, FileSpec& spec);
OSStatus ChooseObject(SInt16 volume, UInt32 folder, FileSpec& spec);
// A nil type list offers every file.
OSStatus ChooseFile(SInt16 volume, UInt32 folder, NavTypeListHandle types, FileSpec& spec);
// The chosen folder's volume and id, and the typed name (':' and NUL made '-').
OSStatus PutFile(SInt16 volume, UInt32 folder, const SafeString& saveName, OSType creator, OSType type,
                 FileSpec& spec);

OSStatus ChooseFolderSheet(NavEventUPP eventProc, WindowRef parent, void* userData);
OSStatus ChooseObjectSheet(NavEventUPP eventProc, WindowRef parent, void* userData);
OSStatus ChooseFileSheet(NavTypeListHandle types, NavEventUPP eventProc, WindowRef parent, void* userData);
OSStatus PutFileSheet(const SafeString& saveName, OSType creator, OSType type, NavEventUPP eventProc,
                      WindowRef parent, void* userData);
OSStatus AskSaveChangesSheet(const SafeString& documentName, Boolean quitting, NavEventUPP eventProc,
                             WindowRef parent, void* userData);
// The same under the names the window layer calls them by.
OSStatus RunChooseFolderDialogSheet(NavEventUPP eventProc, WindowRef parent, void* userData);
OSStatus RunChooseObjectDialogSheet(NavEventUPP eventProc, WindowRef parent, void* userData);
OSStatus RunChooseFileDialogSheet(NavTypeListHandle types, NavEventUPP eventProc, WindowRef parent,
                                  void* userData);
OSStatus RunPutFileDialogSheet(const SafeString& saveName, OSType creator, OSType type, NavEventUPP eventProc,
                               WindowRef parent, void* userData);
OSStatus RunAskSaveChangesDialogSheet(const SafeString& documentName, Boolean quitting, NavEventUPP eventProc,
                                      WindowRef parent, void* userData);

// Alert "Review Changes" of the table "Alerts" with ^1 = count: button 1
// gives kNavUserActionReviewDocuments, 3 kNavUserActionDiscardDocuments,
// anything else kNavUserActionCancel.
OSStatus AskReviewChanges(SInt32 count, NavUserAction& action);

OSStatus NewNavTypeList(NavTypeListHandle& list);
OSStatus NavTypeListAddType(NavTypeListHandle& list, OSType type);
void DisposeNavTypeList(NavTypeListHandle& list);
void RegisterNavigationStartup();

// A descriptor ('fsrf') of a folder, for NavCustomControl's location.
OSStatus MakeFolderLocationDesc(SInt16 volume, UInt32 folder, AEDesc& desc);
// The item of a reply descriptor as a FileSpec (an item that does not exist
// yet is accepted).
OSStatus NavDescToFileSpec(const AEDesc& desc, FileSpec& spec);
// The item a reply chose: its selection's first item, or when saving the
// typed name in the chosen folder. The FileSpec is set only on success.
OSStatus ReplyFileSpec(const NavReplyRecord& reply, Boolean saving, FileSpec& spec);
