/*
 * Describes six collection panes as constant records and registers a view class for each at
 * start-up. The header's templates take such a record as their parameter and read titles,
 * collections and permissions from it, so a pane's behaviour is changed here and not in a class of
 * its own. One table joins each record to the function that constructs its view. Start-up walks
 * the table and keeps the class references in it, and shutdown uses them to unregister.
 */
#include "browser/BookmarkCollectionViews.h"

#include "browser/ButtonBackground.h"
#include "browser/NetDisksView.h"
#include "browser/PaneUtilities.h"
#include "core/StartupRegistry.h"
#include "model/BookmarkCollections.h"

// The values follow the member order of CollectionPaneKind, and the last three are rename, changes
// and delete. All are Booleans, so swapping two would still compile. The header's extern
// declaration gives this const object external linkage, which lets other sources use the same pane
// type.
const CollectionPaneKind kBookmarksPaneKind = {kBookmarksPaneClassID,
                                               "Bookmarks.browser",
                                               CFSTR("Bookmarks"),
                                               GetBookmarksCollection,
                                               BookmarksPlaceURL,
                                               true,
                                               true,
                                               true};
// The collection is given as a function, not a record, so it is fetched when a pane sets its root
// and not while the program's constants are being set up.
const CollectionPaneKind kBookmarksBarPaneKind = {kBookmarksBarPaneClassID,
                                                  "BookmarksBar.browser",
                                                  CFSTR("Bookmarks Bar"),
                                                  GetBookmarksBarCollection,
                                                  BookmarksBarPlaceURL,
                                                  true,
                                                  true,
                                                  true};
// The false in the middle reaches the delegate as AllowsChanges, while renaming and deleting stay
// allowed.
const CollectionPaneKind kAutoUploadsPaneKind = {kAutoUploadsPaneClassID,
                                                 "AutoUploads.browser",
                                                 CFSTR("Auto Uploads"),
                                                 GetAutoUploadsCollection,
                                                 AutoUploadsPlaceURL,
                                                 true,
                                                 false,
                                                 true};
const CollectionPaneKind kScheduledBookmarksPaneKind = {kScheduledBookmarksPaneClassID,
                                                        "ScheduledBookmarks.browser",
                                                        CFSTR("Scheduled Bookmarks"),
                                                        GetScheduledBookmarksCollection,
                                                        ScheduledBookmarksPlaceURL,
                                                        true,
                                                        false,
                                                        true};
const CollectionPaneKind kNetDisksPaneKind = {kNetDisksPaneClassID,
                                              "NetDisks.browser",
                                              CFSTR("Net Disks"),
                                              GetNetDisksCollection,
                                              NetDisksPlaceURL,
                                              true,
                                              false,
                                              true};
// With all three flags false, the delegate refuses renaming, changes and deleting alike.
const CollectionPaneKind kBonjourPaneKind = {kBonjourPaneClassID,
                                             "Bonjour.browser",
                                             CFSTR("Bonjour"),
                                             GetBonjourCollection,
                                             BonjourPlaceURL,
                                             false,
                                             false,
                                             false};

namespace {

// The kind is held by reference, so the table shares the constants above. A null registered means
// there is nothing to unregister.
struct PaneClass {
    const CollectionPaneKind& kind;
    MyHIViewConstructProc construct;
    HIObjectClassRef registered;
};

// Kind and constructor in a row must belong to the same pane: the class is registered under the
// kind's id, but the object comes from the constructor, so a mixed row would open the wrong pane
// for that id.
PaneClass gClasses[] = {
    {kBookmarksPaneKind, VLBookmarksHighView::Construct, nullptr},
    {kBookmarksBarPaneKind, VLBookmarksBarView::Construct, nullptr},
    {kAutoUploadsPaneKind, VLAutoUploadsView::Construct, nullptr},
    {kScheduledBookmarksPaneKind, VLScheduledBookmarksView::Construct, nullptr},
    {kNetDisksPaneKind, VLNetDisksView::Construct, nullptr},
    {kBonjourPaneKind, VLBonjourView::Construct, nullptr},
};

} // namespace

OSStatus CollectionPanesStartup(SInt32& component) {
    component = kCollectionPanesModule;
    // Walks by reference so that the class reference lands in the table, where shutdown looks for
    // it.
    for (PaneClass& c : gClasses) {
        OSStatus err =
            RegisterHIViewSubclass(c.kind.classID, CFSTR("com.apple.hiview"), c.construct, c.registered);
        // Stops at the first failure without undoing earlier rows. If the third row fails, the
        // first two keep their references for CollectionPanesShutdown to release.
        if (err != noErr)
            return err;
    }
    return noErr;
}

void CollectionPanesShutdown() {
    for (PaneClass& c : gClasses) {
        if (c.registered != nullptr)
            UnregisterHIObjectClass(c.registered);
        // Reset so that a second shutdown skips the row and a new start-up begins from null.
        c.registered = nullptr;
    }
}

// Registers the button strip along with the panes, so one call sets up both.
void RegisterCollectionPanesStartup() {
    RegisterButtonBackgroundStartup();
    RegisterStartupShutdown(CollectionPanesStartup, CollectionPanesShutdown);
}
