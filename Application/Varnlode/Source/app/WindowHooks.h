// How the application layer and the windows below the browser reach the
// main windows: procedure variables the main-window module fills when it
// registers. While one is nil, calling through it does nothing (a copy
// answers nil).
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFArray.h"
#include "core/MyStringLists.h"
#include "macbinary/SafeString.h"

// The preference "AlwaysShowTabs" changed: every main window shows or hides
// its tab bar.
using AlwaysShowTabsChangedProc = void (*)(Boolean alwaysShow);
extern AlwaysShowTabsChangedProc AlwaysShowTabsChangedHook;

// The URLs (code prefixes kept) of the items selected in the front main
// window's pane; a new list the caller disposes, nil without one.
using CopyFrontSelectedURLsProc = StringList (*)();
extern CopyFrontSelectedURLsProc CopyFrontSelectedURLsHook;

// The front main window's selected pane watches the transfer.
using WatchFrontTransferProc = void (*)(SInt16 id);
extern WatchFrontTransferProc WatchFrontTransferHook;

// The pane, or the selected pane of the main window, that opened something
// watches what it started: one transfer id, or an array of CF numbers.
// `target` is the pane or window as its event-target object.
using WatchOpenedTransferProc = void (*)(void* target, SInt16 id);
extern WatchOpenedTransferProc WatchOpenedTransferHook;
using WatchOpenedTransfersProc = void (*)(void* target, CFArrayRef ids);
extern WatchOpenedTransfersProc WatchOpenedTransfersHook;

// The bookmark URL (code prefix kept) of the pane shown in the frontmost
// main window, whatever other window stands before it; false, and the URL
// left alone, when no main window shows a pane with a bookmark.
using CopyFrontListingURLProc = Boolean (*)(SafeString& url);
extern CopyFrontListingURLProc CopyFrontListingURLHook;

// The front listing as a place a new setting starts from: its bookmark
// URL, or empty and false when there is none, it is no URL, or it is a web
// page (http or https), which no setting of a server applies to.
Boolean GetFrontListingURL(SafeString& url);
