// External editors: which desktop program edits a file type, and the editing
// of a remote file in one. An edit download (an action request) ends here:
// the local copy opens in the editor, is watched, and each save the editor
// makes is staged and uploaded over the remote file again, until the user
// ends the edit (or another program that speaks the editor-suite events says
// the file is closed). Editors are desktop entries named by their id (the
// bundle identifier here).
//
// Everything runs on the main thread or on the cooperative thread of the
// worker that finished the edit download; the file watcher's task only posts
// its changes to the main queue.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "core/ItemReferences.h"
#include "core/MyStringLists.h"
#include "macbinary/SafeString.h"
#include "transfers/ActionEvents.h" // kHandlerDefault: the default editor in edit requests

constexpr SInt32 kEditorsModuleCode = -10;
// No edited file has that local copy.
constexpr OSStatus kNotEditedFileErr = -5751;

// Editor choice. The program's own mapping ("EditorMappings", type ->
// editor) wins, then the desktop's program for the type, then a text editor
// the desktop has. New strings; the caller releases them.
CFStringRef CopyEditorForExtension(CFStringRef extension);
CFStringRef CopyEditorForURL(const SafeString& url);
CFStringRef CopyEditorForFileSpec(const FileSpec& spec);
// "DefaultEditor", or nil for "By File Type"; nil removes it.
CFStringRef CopyDefaultEditor();
void SetDefaultEditor(CFStringRef editor);
// Asks (alert "Edit With Update Finder") whether the program's own mapping or
// the desktop's default changes; an empty extension takes the program's own
// mapping without asking.
void SetEditorForExtension(CFStringRef extension, CFStringRef editor);
// Whether the editor speaks the editor-suite events (compared ignoring case).
Boolean IsODBEditor(CFStringRef editor);

// Editor lists, offered in the Edit With menus and the editor pop-up. A
// record is {"bundleID", "name"} of an installed editor (its desktop
// entry's name); lists hold each editor once, sorted by name as people sort
// (localized, numbers by value).
CFDictionaryRef NewEditorRecord(CFStringRef editor);
// Appends the editor's record unless it is listed or not installed; whether
// it was appended.
Boolean AddEditorRecord(CFMutableArrayRef list, CFStringRef editor);
Boolean EditorListContains(CFArrayRef list, CFStringRef editor);
void SortEditorRecords(CFMutableArrayRef list);
// The editors always offered (resource "DefaultEditors.plist"), then
// "DefaultEditor" when set.
CFMutableArrayRef CopyKnownEditorIDs();
// Whether every URL of the list names a file on a file-system protocol (no
// listing); false for none.
Boolean IsEditableSelection(StringList urls);
// The editors always offered, then every desktop program for each URL's
// type, each once in the order first met.
CFArrayRef CopyEditorCandidates(StringList urls);
// "DefaultEditor" when set; else the editor of the first URL when every URL
// has that editor; else nil.
CFStringRef CopyCommonEditor(StringList urls);

// Edits each URL of the list that parses with the editor: a local file
// through the file command 'Fedw', any other as an edit request. The front
// window, when it watches requests, hears of each return id through the hook.
using WatchRequestProc = void (*)(SInt16 returnID);
extern WatchRequestProc WatchRequestInFrontWindowHook;
void EditSelectionWith(StringList urls, const SafeString& editor);
// Assigns the editor to the type of each URL's extension, asking once per URL.
void SetEditorForSelection(StringList urls, CFStringRef editor);

// Opens a finished edit download in its editor: the request's editor, else
// "DefaultEditor", else the editor for the copy's extension. A failure shows
// "Launch Failed" (the external editor) and is answered; -43 when no editor
// could be had.
OSStatus OpenDownloadInEditor(const FileSpec& copy, const SafeString& url, const SafeString& editor);
// Opens the local copy in the editor and keeps it as an edited file of the
// URL. The same URL and editor again: the fresh download's content replaces
// the older copy's, which opens again (its edit goes on).
OSStatus OpenFileInEditor(const FileSpec& copy, const SafeString& url, const SafeString& editor);
// 0 and the remote URL, or kNotEditedFileErr.
OSStatus GetEditedFileURL(const FileSpec& copy, SafeString& url);
// Stages a copy of the file in the edited-files folder and sends its upload
// (which overwrites the remote file and removes the staged copy once done):
// -900027 for a URL that does not parse, else the staging's error.
OSStatus UploadEditedFile(const FileSpec& file, const SafeString& url);
// Stops watching and forgets the edit (deleting the copy when asked); false
// when no edit has that copy.
Boolean ForgetEditedFile(const FileSpec& copy, Boolean deleteCopy);
// The user ends the edit: a change not uploaded yet is uploaded first, then
// the edit is forgotten and its copy deleted. kNotEditedFileErr when none; a
// change whose upload cannot be sent keeps the edit and is answered.
OSStatus EndEditingFile(const FileSpec& copy);
// The number of files being edited.
SInt32 CountEditedFiles();
// The edit's URL as a person may see it: no password, no kind code; empty
// for one that does not parse.
void GetEditDisplayURL(const SafeString& url, SafeString& display);
// The n-th edit (from 1, in the order they began): its copy and URL; false
// past the last.
Boolean GetEditedFile(SInt32 n, FileSpec& copy, SafeString& url);
// Edits whose copy holds what the server was not sent: a save still
// settling, one waiting for the upload before it, or one whose upload failed.
SInt32 CountUnsentEdits();
// Sends that content now (behind an upload of the same edit still under
// way); the edits go on. The first failure.
OSStatus UploadUnsentEdits();

// Apple Event handlers: 'R*ch' 'FMod', 'R*ch' 'FCls', 'FTP!' 'Edit'.
OSErr HandleODBFileModified(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleODBFileClosed(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);
OSErr HandleRemoteEditEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);

// Start-up and shutdown (module code -10), registered with the alerts, the
// action-request senders and the file watcher before them.
OSStatus EditorsStartup(SInt32& moduleCode);
void EditorsShutdown();
void RegisterEditorsStartup();
