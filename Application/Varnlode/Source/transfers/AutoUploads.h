// Auto uploads: bookmarks of the Auto Uploads collection whose local item is
// a watched folder and whose URL names the server folder that receives what
// is put into it. An item reaches them two ways: opened with the program
// (the application asks FindAutoUploadForItem before opening it), or put
// into a watched folder, which the watcher notices through inotify. Each
// matching bookmark sends one 'Auto' request for the item.
//
// The watcher hands on a file only once it has stayed untouched for the
// settle time (a file still being written waits), each change once however
// many events it made, and never a name the host's ignore pattern matches
// (an editor's temporary files). A burst too big for the kernel's event
// queue is made up by a walk of the folders, which finds every file whose
// size or date differs from what was last handed on.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "core/ItemReferences.h"

enum : SInt32 { kAutoUploadsModuleCode = -32 };

// Seconds a file must stay untouched before it goes up.
constexpr double kAutoUploadSettleSeconds = 2.0;

Boolean FindAutoUploadForItem(const FileSpec& item);
// Appends the bookmark to the Auto Uploads collection (not saved here) and
// has the watcher watch its folder; the appended bookmark.
void AddAutoUpload(CFDictionaryRef bookmark, CFDictionaryRef& added);

// Starts the watcher over every auto-upload bookmark's folder. A folder whose
// file system reports no changes is looked at every rescan period instead,
// and the transcript says so once.
OSStatus AutoUploadsStartup(SInt32& moduleCode);
void AutoUploadsShutdown();
void RegisterAutoUploadStartup();
