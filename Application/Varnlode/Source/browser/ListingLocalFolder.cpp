// A listed folder of this disk follows what other programs do in it: the
// program's file watcher reports the folder's entries made, removed, renamed
// or written, and the delegate lists the folder again a moment after the
// first report and merges the result, once for any number of reports. What
// the program does itself reaches the listing sooner, through its notices.
//
// One application handler hears every report and hands it to the delegates
// that follow the reported folder; delegates listing the same folder share
// one watch. The handler never takes a report for itself: the external
// editors hear of their files through the same events.
#include "browser/ListingDelegate.h"

#include "core/MyCFBasics.h"
#include "core/MyFileWatcher.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "model/FileInfoCollection.h"
#include "model/LocalItems.h"
#include "model/URLTextServices.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

std::vector<ListingDelegate*> gFollowing;
EventHandlerRef gHandler = nullptr;

// The path as the watcher holds it; nil for one that is no UTF-8 text
// (the watcher could not name it again).
CFStringRef WatchPath(const std::string& folder) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(folder.data()),
                                   CFIndex(folder.size()), kCFStringEncodingUTF8, false);
}

Boolean SomeoneFollows(const std::string& folder, const ListingDelegate* besides) {
    return std::any_of(gFollowing.begin(), gFollowing.end(), [&](const ListingDelegate* d) {
        return d != besides && d->WatchedFolder() == folder;
    });
}

OSStatus FolderChangedEvent(EventHandlerCallRef, EventRef event, void*) {
    CFStringRef path = nullptr;
    if (GetEventParameter(event, kEventParamDirectObject, typeCFStringRef, nullptr, sizeof path, nullptr,
                          &path) != noErr ||
        path == nullptr)
        return eventNotHandledErr;
    SafeStr<2502> text;
    CFStringToPascalString(path, text);
    const std::string changed(text.View());
    SInt32 flags = 0;
    (void)GetEventParameter(event, kEventParamFileWatchFlags, typeSInt32, nullptr, sizeof flags, nullptr,
                            &flags);
    const Boolean gone = (UInt32(flags) & (NOTE_DELETE | NOTE_RENAME)) != 0;
    // A delegate told may stop following (or start) before the next one is.
    const std::vector<ListingDelegate*> told = gFollowing;
    for (ListingDelegate* delegate : told)
        if (std::find(gFollowing.begin(), gFollowing.end(), delegate) != gFollowing.end() &&
            delegate->WatchedFolder() == changed) {
            if (gone)
                delegate->ListedFolderGone();
            else
                delegate->ListedFolderChanged();
        }
    return eventNotHandledErr;
}

// The folder of this disk the URL lists, as the file system spells it, with
// a trailing "/"; empty for another protocol or a path no file can have.
std::string LocalFolderOf(const SafeString& url) {
    const ListingURLParts parts(url);
    if (!parts.valid || !IsFileProtocol(parts.protocol))
        return std::string();
    String2502 decoded(parts.path);
    DecodePercentEscapeBytes(decoded, CharSet());
    std::string folder(decoded.View());
    if (folder.empty() || folder.front() != '/' || folder.find('\0') != std::string::npos)
        return std::string();
    if (folder.back() != '/')
        folder += '/';
    return folder;
}

} // namespace

void ListingDelegate::FollowListedFolder() {
    String2502 url;
    const std::string folder = browser != nullptr && GetListedURL(url) ? LocalFolderOf(url) : std::string();
    if (folder == watchedFolder)
        return;
    if (!watchedFolder.empty()) {
        gFollowing.erase(std::remove(gFollowing.begin(), gFollowing.end(), this), gFollowing.end());
        if (!SomeoneFollows(watchedFolder, this))
            if (CFStringRef path = WatchPath(watchedFolder)) {
                StopWatchingFile(path);
                CFRelease(path);
            }
        watchedFolder.clear();
    }
    listedFolderChanged = false;
    CFStringRef path = folder.empty() ? nullptr : WatchPath(folder);
    if (path == nullptr)
        return;
    if (!SomeoneFollows(folder, this))
        // The folder itself too: one removed or renamed away is said so.
        StartWatchingFile(path, NOTE_ENTRIES | NOTE_DELETE | NOTE_RENAME);
    CFRelease(path);
    if (gHandler == nullptr) {
        const EventTypeSpec changed = {kEventClassFileWatcher, kEventFileWatcherChanged};
        InstallApplicationEventHandler(FolderChangedEvent, 1, &changed, nullptr, &gHandler);
    }
    watchedFolder = folder;
    gFollowing.push_back(this);
}

void ListingDelegate::ListedFolderChanged() {
    listedFolderChanged = true;
    ArmNoticeTimer();
    // Without a timer the folder is listed at once.
    if (!noticeTimerArmed) {
        listedFolderChanged = false;
        RefreshListedFolder();
    }
}

void ListingDelegate::ListedFolderGone() {
    listedFolderChanged = false;
    if (outcome == kListingDone || outcome == kListingPartial)
        SetOutcome(kListingGone, fnfErr, 0);
}

void ListingDelegate::RefreshListedFolder() {
    FlushItemNotices();
    String2502 url, pendingURL;
    SInt16 id = -1;
    // A listing in flight shows the folder as it is when it reads it; one
    // that failed or was cut short is not made whole by pieces.
    if (browser == nullptr || watchedFolder.empty() || outcome != kListingDone || !GetListedURL(url) ||
        FindPendingListing(0, id, pendingURL))
        return;
    const ListingURLParts parts(url);
    FileInfoCollection* files = FileInfoCollection::New();
    if (files == nullptr)
        return;
    if (parts.valid && ListLocalFolderAtPath(parts.path, *files) == noErr)
        MergeListing(0, files);
    files->Destroy();
}

void ListingDelegate::ArmNoticeTimer() {
    if (noticeTimerArmed)
        return;
    if (noticeTimer.timer == nullptr)
        InstallDormantEventLoopTimer(-1, NoticeTimerFired, this, noticeTimer);
    // A large folder that keeps changing (a long download into it) costs the
    // main loop at most a fifth of its time: the next round waits four
    // times as long as the last one took.
    SetTimerNextFireSeconds(noticeTimer, std::max(kNoticeDelay, 4 * lastNoticeWork));
    noticeTimerArmed = noticeTimer.timer != nullptr;
}

void ListingDelegate::NoticeTimerFired(EventLoopTimerRef, void* data) {
    auto* delegate = static_cast<ListingDelegate*>(data);
    const auto begun = std::chrono::steady_clock::now();
    delegate->noticeTimerArmed = false;
    delegate->FlushItemNotices();
    if (delegate->listedFolderChanged) {
        delegate->listedFolderChanged = false;
        delegate->RefreshListedFolder();
    }
    delegate->lastNoticeWork =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
}
