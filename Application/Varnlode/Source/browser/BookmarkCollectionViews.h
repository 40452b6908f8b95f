// The six collection panes: Bookmarks, Bookmarks Bar, Auto Uploads,
// Scheduled Bookmarks, Net Disks and Bonjour. Each is a bookmark-collection
// pane (BookmarksView.h) fixed to one collection: its class, browser
// description, title, the place URL that names the pane, and what the user
// may do to its items:
//
//   pane                  rename  drop/paste/move  delete
//   Bookmarks, Bar        yes     yes              yes
//   Auto Uploads,
//   Scheduled, Net Disks  yes     no               yes
//   Bonjour               no      no               no
//
// A pane made without a folder (or with a bookmark that is none) shows its
// collection's root, with one the folder's children. The window code makes them by class id (the internal
// place URLs "varnlode://bookmarks/" and the others lead to them). Main OS
// thread only.
#pragma once

#include "browser/BookmarksView.h"
#include "browser/OpeningWindows.h"
#include "browser/PaneUtilities.h"

// The start-up's component code.
inline constexpr SInt32 kCollectionPanesModule = -139;

// What fixes one collection pane.
struct CollectionPaneKind {
    CFStringRef classID;
    const char* browserName;
    CFStringRef title; // the localized string's key and default
    BookmarkRecord (*collection)();
    void (*placeURL)(SafeString& url);
    Boolean allowsRename, allowsChanges, allowsDelete;
};

extern const CollectionPaneKind kBookmarksPaneKind;
extern const CollectionPaneKind kBookmarksBarPaneKind;
extern const CollectionPaneKind kAutoUploadsPaneKind;
extern const CollectionPaneKind kScheduledBookmarksPaneKind;
extern const CollectionPaneKind kNetDisksPaneKind;
extern const CollectionPaneKind kBonjourPaneKind;

template <const CollectionPaneKind& K> class CollectionPaneDelegate : public VLBookmarksViewDelegate {
public:
    // A bookmark that is no folder (a net-disk bookmark the pane is opened
    // for while it becomes a net disk) has no rows to show: the pane shows
    // its whole collection, where that net disk appears.
    void SetCollection(CFDictionaryRef folder) override {
        SetRootFolder(folder != nullptr && BookmarkIsFolder(folder) ? folder : K.collection());
    }
    Boolean AllowsRename() override { return K.allowsRename; }
    Boolean AllowsChanges() override { return K.allowsChanges; }
    Boolean AllowsDelete() override { return K.allowsDelete; }
};

template <const CollectionPaneKind& K> class CollectionPane : public VLBookmarksView {
public:
    OSStatus CreateDelegate() override {
        auto* made = new CollectionPaneDelegate<K>;
        made->Init();
        SetDelegate(made);
        return noErr;
    }
    String255 GetBrowserName() override { return String255(K.browserName); }
    CFStringRef GetClassID() override { return K.classID; }
    CFStringRef GetTitle() override { return CopyLocalizedText(K.title); }
    BookmarkRecord CopyPaneBookmark() override {
        String2502 url;
        K.placeURL(url);
        return NewBookmarkRecordWithURL(url);
    }
    static OSStatus Construct(MyHIViewBase*& object) {
        object = new CollectionPane<K>;
        return noErr;
    }
};

using VLBookmarksHighView = CollectionPane<kBookmarksPaneKind>;
using VLBookmarksHighViewDelegate = CollectionPaneDelegate<kBookmarksPaneKind>;
using VLBookmarksBarView = CollectionPane<kBookmarksBarPaneKind>;
using VLBookmarksBarViewDelegate = CollectionPaneDelegate<kBookmarksBarPaneKind>;
using VLAutoUploadsView = CollectionPane<kAutoUploadsPaneKind>;
using VLAutoUploadsViewDelegate = CollectionPaneDelegate<kAutoUploadsPaneKind>;
using VLScheduledBookmarksView = CollectionPane<kScheduledBookmarksPaneKind>;
using VLScheduledBookmarksViewDelegate = CollectionPaneDelegate<kScheduledBookmarksPaneKind>;
using VLBonjourView = CollectionPane<kBonjourPaneKind>;
using VLBonjourViewDelegate = CollectionPaneDelegate<kBonjourPaneKind>;
// The Net Disks pane adds states, buttons and commands (NetDisksView.h).

// Registers the six classes (and the button strip the net disks' buttons
// stand on) at start-up; a class that cannot be registered fails the
// start-up with component -139.
OSStatus CollectionPanesStartup(SInt32& component);
void CollectionPanesShutdown();
void RegisterCollectionPanesStartup();
