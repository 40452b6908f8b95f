// The sidebar model: the one tree of bookmark records that the sidebar of
// every main window shows, built at start-up and kept until quit.
//
//   SidebarRoot
//     "New Listing..."           opens the editor of a new listing
//     COLLECTIONS                the six collection places (Bookmarks, Bookmarks
//                                Bar, History, Net Disks, Auto Uploads,
//                                Scheduled Bookmarks); never changes
//     SHARED                     the first five Bonjour servers by title, and
//                                "All..." when there are more; rebuilt whole
//                                at every Bonjour notice
//     PLACES                     the user's places (at first Desktop, home,
//                                Documents and Downloads), then the mounted
//                                volumes of the user
//
// PLACES changes through the sidebar lists (drops, reorders, removals) and
// the volume watch; every change is posted as a bookmark notification with
// PlacesGroup as object. The model saves the user's places at each such
// notice ("SidebarPlacesBookmark", written to disk at once through the
// preference store's whole-file replace), so a crash loses nothing; volume
// rows are never saved, as they come and go with their mounts.
//
// A volume is a mount of the mount table (/proc/self/mountinfo) under
// /media, /run/media, /mnt or the user's home (not the home itself, nor a
// hidden folder of it) of a file system that holds files (not proc, sysfs,
// tmpfs and their kin). The table is watched: the kernel marks it as
// changed, the main loop hears of it and PLACES follows.
//
// The model's observers (Bonjour, PLACES) are registered under the model
// and removed with it, so a notice posted after the shutdown finds nobody.
// Main thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"
#include "model/BookmarkRecord.h"

#include <string>
#include <vector>

#define kSidebarViewClassID CFSTR("com.tamvoro.varnlode.sidebar")
#define kSidebarBookmarksViewClassID CFSTR("com.tamvoro.varnlode.sidebar.bookmarks")
#define kSidebarReferenceFlavor CFSTR("com.tamvoro.varnlode.bookmarkreference.sidebar")

// The start-up's failing-component number.
inline constexpr SInt32 kSidebarModule = -131;
// SHARED shows at most this many servers before "All...".
inline constexpr CFIndex kSharedGroupLimit = 5;

// The four records; nil before the start-up and after the shutdown.
BookmarkRecord GetSidebarRoot();
BookmarkRecord GetCollectionsGroup();
BookmarkRecord GetSharedGroup();
BookmarkRecord GetPlacesGroup();

// Registers the collections' start-up first, then the sidebar's.
void RegisterSidebarStartup();
// Registers the two view classes, builds the model, and offers the sidebar
// to the main windows (PaneServices). Component -131.
OSStatus SidebarStartup(SInt32& component);
// Removes the observers and the volume watch, saves PLACES, unregisters the
// classes and lets the model go.
void SidebarShutdown();

// PLACES as stored ("SidebarPlacesBookmark" when it is a dictionary), else
// the default folders that exist. A new record, the caller's.
BookmarkRecord LoadSidebarPlaces();
// Stores PLACES without its volume rows and writes the preferences to disk.
void SaveSidebarPlaces(CFDictionaryRef places);

// "SidebarClosedBookmarkTitles": a group is closed when its title is listed.
Boolean IsSidebarGroupOpenPref(CFDictionaryRef group);
void SetSidebarGroupOpenPref(CFDictionaryRef group, Boolean open);

// SHARED again from the Bonjour collection, posting will-be-deleted and
// was-deleted for every old row and was-added for every new one.
void RebuildSharedGroup();
// Appends to the folder a new record for the URL with the title (nil: the
// URL's display name).
void AddPlaceRow(BookmarkRecord folder, const SafeString& url, CFStringRef title);

// --- Volumes -------------------------------------------------------------------------

struct SidebarVolume {
    std::string mountPoint;
    std::string name; // the mount point's last component
};

// The user's volumes of a mount table's text (the form of
// /proc/self/mountinfo), in table order, a later mount over the same point
// replacing the earlier one. Lines that do not parse are skipped.
std::vector<SidebarVolume> ParseSidebarVolumes(const std::string& table, const std::string& home);
// Whether the row is a volume row of PLACES.
Boolean IsSidebarVolumeRow(CFDictionaryRef row);
// The mount table the model reads ("/proc/self/mountinfo" unless set) and
// watches; setting it reads it at once. Tests hand it a file of their own.
void SetSidebarMountTable(const std::string& path);
// Reads the mount table and brings the volume rows of PLACES up to date:
// rows of volumes gone are removed, new volumes appended after the user's
// rows, each change posted.
void RescanSidebarVolumes();
