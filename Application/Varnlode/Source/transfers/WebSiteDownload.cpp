// The site download: a page and every page and resource it reaches below
// the first page's folder on the same site, saved in the same folder layout
// under a local folder, breadth first.
//
// Pages are outside input, so the walk is bounded: it follows links no
// deeper than the preference WebSiteMaxDepth (from the first page) and
// saves at most WebSiteMaxPages pages, and says in the transcript when a
// bound cut it short; it never asks another host (links to one are not
// listed, a redirect to one is not followed), except the hosts the user
// names in WebSiteOtherHosts as the same site; it reads the links only of
// pages of at most kMostScannedPageBytes. Each page comes down into a
// temporary file in a hidden folder of the run inside the destination and
// moves to its place under a free name once it is known where it belongs:
// nothing the run did not write is replaced, trashed or removed, and the
// hidden folder goes on every end.
#include "core/MyFileOps.h"
#include "core/MyStringUtils.h"
#include "core/StringTables.h"
#include "core/Transcript.h"
#include "model/HTMLLinkScanner.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "protocols/http/HTTPSession.h"
#include "transfers/HTTPPathListObject.h"
#include "transfers/LocalTargets.h"
#include "transfers/RecursiveListings.h"
#include "transfers/TransferActionObject.h"
#include "transfers/WebSiteDownload.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

void Note(const std::string& line) {
    PostTranscriptString(String2502(line));
}

std::string Lowered(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The hosts whose links belong to the site: the first page's, then those
// the user counts as the same site.
std::vector<std::string> SiteHosts(const SafeString& url, const SafeString& host) {
    std::vector<std::string> hosts{Lowered(host.Str())};
    String2502 plain, others;
    CopyURLHidingPassword(url, plain);
    GetPrefString(plain, String255(kWebSiteOtherHostsPref), others);
    std::string word;
    for (char c : others.Str() + " ") {
        if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r') {
            if (!word.empty())
                hosts.push_back(Lowered(word));
            word.clear();
        } else {
            word += c;
        }
    }
    return hosts;
}

Boolean OnSite(const std::vector<std::string>& hosts, const SafeString& host) {
    return std::find(hosts.begin(), hosts.end(), Lowered(host.Str())) != hosts.end();
}

} // namespace

WebSiteBounds GetWebSiteBounds(const SafeString& url) {
    String2502 plain;
    CopyURLHidingPassword(url, plain);
    WebSiteBounds bounds;
    bounds.maxDepth = std::max<SInt32>(0, GetPrefInteger(plain, String255(kWebSiteMaxDepthPref)));
    bounds.maxPages = std::max<SInt32>(1, GetPrefInteger(plain, String255(kWebSiteMaxPagesPref)));
    return bounds;
}

void TransferActionObject::GetWebSite() {
    aggregateProgress = true;
    trackFileGrowth = true;
    UInt32 destinationID = 0;
    Boolean made = false;
    status = PrepareDownloadFolder(localFile, destinationID, made);
    if (status != noErr)
        return;
    const FileSpec destination = localFile;
    aggregateTotal = bytesBeforeFile = currentFileBytes = 0;
    const WebSiteBounds bounds = GetWebSiteBounds(url);
    const String2502 startURL(url);
    const String255 startHost = GetURLHostText(url);
    const std::vector<std::string> hosts = SiteHosts(url, startHost);

    HTTPPathListObject paths;
    DownloadTree tree;
    status = paths.Init(UInt32(bounds.maxPages));
    if (status == noErr)
        status = tree.Open(destination, destinationID);
    // The page being fetched, in a hidden folder of the run inside the
    // destination: the move to its place is a rename on one file system,
    // and whatever the engine leaves beside a page (a retry's second file
    // after a redirect, a failed page's remains, their sidecars) goes with
    // that folder at the end. No page's path maps to it: a URL's path holds
    // no NUL.
    String255 scratchText(".");
    scratchText.Append(GetTable128String(3));
    HFSUniStr255 scratchName;
    StringToHFSUniStr(scratchText, scratchName);
    UInt32 scratchID = 0;
    if (status == noErr) {
        String255 scratchPath;
        scratchPath.Assign(std::string_view("\0run", 4));
        status = tree.MakeFolder(destinationID, scratchPath, scratchName, scratchID);
    }
    const String255 temporaryName(GetTable128String(3));
    FileSpec temporary{destination.volume, scratchID, {}};
    StringToHFSUniStr(temporaryName, temporary.name);
    if (status == noErr)
        status = tree.MakeFile(temporary);

    String2502 base;
    Boolean firstPage = true, firstShow = true;
    SInt32 depth = 0;
    UInt32 saved = 0;
    Boolean depthCut = false, pagesCut = false;
    OSStatus firstSaveError = noErr;
    while (status == noErr) {
        if (!ShowAggregateProgress(*this, firstShow, true))
            break;
        localFile = temporary;
        currentFileBytes = 0;
        MarkProgressFinished();
        Get();
        const OSStatus fetched = status;
        String2502 reached(lastCompletion.effectiveURL.Empty() ? url : lastCompletion.effectiveURL);
        if (fetched == kHTTPRedirectNotFollowedErr)
            Note("Site download: " + url.Str() + " leads to " + reached.Str() +
                 ", another host, which is not asked");
        Boolean keep = fetched == noErr;
        if (fetched != noErr && firstPage) {
            // Nothing of the site can be saved.
            status = fetched == kHTTPRedirectNotFollowedErr ? OSStatus(kWebSiteNothingSavedErr) : fetched;
            break;
        }
        if (progressRow == nullptr) {
            status = kItemNotCompletedErr;
            break;
        }
        status = noErr;
        const UInt64 done = keep ? UInt64(lastCompletion.bytesDone) : 0;
        aggregateTotal = aggregateTotal - std::min(aggregateTotal, currentFileBytes) + done;
        bytesBeforeFile += done;

        String2502 current;
        GetURLPath(reached, current);
        if (keep && !OnSite(hosts, GetURLHostText(reached)))
            keep = false;
        if (keep && !firstPage) {
            String2502 prefix(base);
            prefix.Append("/");
            keep = BeginsWith(current, prefix, true);
        }
        if (keep && (current.Empty() || PathEndsWithSlash(current)))
            current.Append("index.html");
        if (keep && firstPage) {
            String2502 name;
            if (!TrySplitAtLastChar(current, '/', base, name))
                base.length = 0;
            firstPage = false;
            String2502 taken;
            status = paths.Add(current, base, 0);
            if (status == noErr)
                paths.Next(taken, depth);
        }
        if (keep && status == noErr) {
            OSStatus placed = MapLocalItem(destination.volume, base, current, tree);
            FileSpec target = localFile;
            if (placed == noErr)
                placed = tree.PlaceFile(temporary, target);
            if (placed == noErr) {
                ++saved;
                localFile = target;
                if (SameMIMEType(lastCompletion.contentCharset, String255("text/html"))) {
                    if (depth >= bounds.maxDepth) {
                        depthCut = true;
                    } else if (done > kMostScannedPageBytes) {
                        Note("Site download: the links of " + current.Str() +
                             " are not followed: the page is " + "larger than " +
                             std::to_string(kMostScannedPageBytes / 1048576) + " MB");
                    } else {
                        FileInfoCollection* links = nullptr;
                        String255 title;
                        if (ExtractHTMLLinks(lastCompletion.contentCharset, target, reached, links, title) ==
                            noErr) {
                            status = paths.AddLinks(links, hosts, base, depth + 1);
                            links->Destroy();
                        }
                    }
                }
            } else {
                Note("Site download: " + current.Str() + " was not saved (" + std::to_string(placed) + ")");
                if (firstSaveError == noErr)
                    firstSaveError = placed;
            }
        }
        // A fresh temporary file for the next page: what the last fetch left
        // in it is not part of the site.
        tree.RemoveFile(temporary);
        StringToHFSUniStr(temporaryName, temporary.name);
        if (status == noErr)
            status = tree.MakeFile(temporary);
        if (status != noErr)
            break;
        if (PollCancel()) {
            status = userCanceledErr;
            break;
        }
        if (saved >= UInt32(bounds.maxPages)) {
            pagesCut = pagesCut || paths.Remaining() > 0;
            break;
        }
        String2502 next;
        const OSStatus listed = paths.Next(next, depth);
        if (listed == -39)
            break;
        status = listed;
        if (status != noErr)
            break;
        String2502 nextPath(base);
        nextPath.Append(next);
        while (nextPath.length != base.length + next.length || !SetURLPath(url, nextPath)) {
            // Too long for a URL: a cut path would name another page.
            Note("Site download: " + next.Str() + " is too long a path to fetch");
            const OSStatus more = paths.Next(next, depth);
            if (more != noErr) {
                status = more == -39 ? OSStatus(noErr) : more;
                nextPath.length = 0;
                break;
            }
            nextPath = base;
            nextPath.Append(next);
        }
        if (status != noErr || nextPath.Empty())
            break;
    }
    if (pagesCut || paths.Overflowed())
        Note("Site download of " + startURL.Str() + " stopped after " + std::to_string(saved) +
             " pages: the site links more than the preference " + kWebSiteMaxPagesPref + " allows (" +
             std::to_string(bounds.maxPages) + ")");
    if (depthCut)
        Note("Site download of " + startURL.Str() + " did not follow the links of pages " +
             std::to_string(bounds.maxDepth) + " links deep, the most the preference " +
             kWebSiteMaxDepthPref + " allows");
    tree.RemoveFile(temporary);
    tree.ReleaseFile(temporary);
    if (scratchID != 0)
        tree.RemoveFolder(destinationID, scratchName);
    if (saved == 0) {
        if (status == noErr)
            status = firstSaveError != noErr ? firstSaveError : OSStatus(kWebSiteNothingSavedErr);
        // The destination folder goes when it is empty: the item's reader
        // made it for this run (or found it empty), and an empty folder
        // holds nothing of anyone's. A folder with anything in it stays.
        DeleteItem(destination);
    }
    localFile = destination;
    if (quietProgress)
        aggregateProgress = trackFileGrowth = false;
}
