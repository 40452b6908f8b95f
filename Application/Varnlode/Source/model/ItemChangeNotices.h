// Item-change notices: how the windows that show remote and local items hear
// that a transfer action created, removed or changed one, or listed a folder.
// An action posts a notice from any cooperative thread; a dormant main-loop
// timer that posting fires delivers the queued notices on the main thread to
// every registered listener through the procedure it gave for that kind.
//
// Delivery order: all created notices, then removed, changed and folder
// listings, each kind in posting order. The URL (cut at 2502 bytes) and file
// information a procedure receives are the notice's copies, valid during the
// call. A folder listing's collection belongs to the notice and is destroyed
// after delivery, taken or not.
//
// Listeners may add and remove listeners, themselves included, while they are
// being called: each notice goes to the listeners registered when its
// delivery began, less those removed meanwhile. A listener calls
// RemoveItemChangeListener before it is destroyed; that removes every entry
// of the object, however often it was added.
#pragma once

#include "model/FileInfo.h"

class FileInfoCollection;

struct ItemChangeCallbacks {
    void (*created)(void* object, UInt32 refcon, const SafeString& url, const FileInfo& info);
    void (*removed)(void* object, UInt32 refcon, const SafeString& url);
    void (*changed)(void* object, UInt32 refcon, const SafeString& url, SInt32 changeKind,
                    const FileInfo& info);
    void (*folderListing)(void* object, UInt32 refcon, const SafeString& url, FileInfoCollection* entries);
};

enum : SInt32 { kItemChangeNoticesModuleCode = -103 };

// Change kinds the transfer actions post: each is the mask of the fields
// (CopyFileInfoFields) the notice's entry brings. A new name in the same
// folder brings the name and path; a move to another folder the whole
// address of the item and its kind.
enum : SInt32 {
    kItemChangeSizeComputed = 1,
    kItemChangePermissionsSet = 128,
    kItemChangeRenamed = 0x300,
    kItemChangeMoved = 0x1F60,
};

void ClearItemChangeCallbacks(ItemChangeCallbacks& callbacks);
// Appends a listener entry; an object added twice is called twice. A failed
// append (no memory) registers nothing and answers its status.
OSStatus AddItemChangeListener(void* object, UInt32 refcon, const ItemChangeCallbacks& callbacks);
// Removes every entry of the object; nothing when it has none.
void RemoveItemChangeListener(void* object);
// Whether any listener is registered: a poster may then spare itself the
// look at the item that a notice would carry. A window that opens later
// reads its folder itself.
Boolean AnyItemChangeListener();

// Queue a notice and fire the delivery timer. A notice that cannot be queued
// is lost (a folder listing's collection is then destroyed at once).
void PostItemCreated(const SafeString& url, const FileInfo& info);
void PostItemRemoved(const SafeString& url);
void PostItemChanged(const SafeString& url, SInt32 changeKind, const FileInfo& info);
void PostFolderListing(const SafeString& url, FileInfoCollection* entries);

// Delivers and empties the four queues (the timer's work).
void DeliverItemChangeNotices();

// The start-up and shutdown pair; shutdown destroys the collections of
// listings still queued.
OSStatus StartItemChangeNotices(SInt32& moduleCode);
void StopItemChangeNotices();
void RegisterItemChangeNotices();
