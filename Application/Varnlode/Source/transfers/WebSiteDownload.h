// The bounds and statuses of the site download (TransferActionObject::
// GetWebSite): how deep it follows links and how many pages it saves, read
// for the first page's URL through the host preferences, whose factory
// values live in PrefDefaults.plist.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

enum : OSStatus {
    // The run saved no page: the first page led to another host, or none of
    // the pages it fetched could be saved.
    kWebSiteNothingSavedErr = -900056,
};

// Only pages of at most this many bytes are read for their links: a page is
// read whole into memory to be scanned.
inline constexpr UInt64 kMostScannedPageBytes = 4 * 1024 * 1024;

inline constexpr const char* kWebSiteMaxDepthPref = "WebSiteMaxDepth";
inline constexpr const char* kWebSiteMaxPagesPref = "WebSiteMaxPages";
// Hosts, separated by blanks or commas, whose links count as the site's own
// (the same site under another name); their paths are fetched from the
// first page's host.
inline constexpr const char* kWebSiteOtherHostsPref = "WebSiteOtherHosts";

struct WebSiteBounds {
    // Links are followed from pages fewer than this many links away from
    // the first page (0: the first page alone).
    SInt32 maxDepth = 0;
    // At most this many pages are saved (at least 1).
    SInt32 maxPages = 1;
};
WebSiteBounds GetWebSiteBounds(const SafeString& url);
