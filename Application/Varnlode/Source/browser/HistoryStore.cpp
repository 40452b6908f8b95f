/*
 * Keeps the visited places in one array of dictionaries, newest first, and mirrors it in a
 * property list file. AddHistoryEntry and ClearHistoryNow change the array, tell the observers and
 * then save; views and menus read it through GetHistoryList and GetHistoryEntry. Records may come
 * from a file, so their values are checked for type each time they are read. HistoryStartup loads
 * the file before anything shows the list, and FinishHistory saves before it lets the list go.
 * What counts as today follows HistoryNow, and a timer descriptor wakes the program when the
 * system clock is set.
 */
#include "browser/HistoryStore.h"

#include "browser/HistoryMenus.h"
#include "browser/HistoryView.h"
#include "browser/PaneUtilities.h"
#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFNumber.h"
#include "core/MyDiagnostics.h"
#include "core/MyDigests.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "core/SupportFolders.h"
#include "core/Transcript.h"
#include "model/Preferences.h"
#include "model/ProtocolKinds.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyPropertyLists.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The result is the caller's to release. Callers test it for null.
CFStringRef NewCFString(const SafeString& text) {
    CFStringRef made = nullptr;
    MyCFStringCreateWithPascalString(text, made);
    return made;
}

// The file in the support folder.
const char kHistoryFilePath[] = "VarnHistory.plist";
#define kHistoryEntriesKey CFSTR("HistoryEntries")
#define kHistoryFormatKey CFSTR("HistoryFormat")
// A history file larger than this is not read: it is set aside. The bound
// leaves room for far more entries than are ever kept, with long URLs.
constexpr off_t kMostHistoryFileBytes = off_t(64) << 20;
// The year the preferences once wrote as 356 days, and the year.
constexpr SInt32 kOldYearSeconds = 356 * 86400;
// 365 * 86400 = 31536000, which fits an SInt32.
constexpr SInt32 kYearSeconds = 365 * 86400;

// The one list, owned here. It is null before the first use and after FinishHistory; EnsureList
// makes an empty one on demand.
CFMutableArrayRef gHistory = nullptr;
// Not owned: an observer has to take itself out with RemoveHistoryObserver before it goes away.
std::vector<HistoryObserver*> gObservers;
HistoryClockProc gClock = nullptr;
// Set by LoadHistoryFile and read by SaveHistoryFile: kLeftAlone keeps this run from writing over
// a file that could neither be used nor moved.
HistoryFileState gFileState = HistoryFileState::kNone;
// True between HistoryStartup and FinishHistory. It gates RecordHistoryVisit only; AddHistoryEntry
// works without it.
Boolean gRunning = false;

std::vector<HistoryObserver*> Observers() {
    return gObservers; // a copy: an observer may leave while being told
}

OSStatus EnsureList() {
    if (gHistory != nullptr)
        return noErr;
    return CreateMutableArray(gHistory);
}

// `value` must point to a variable that matches `type`, since CFNumberGetValue writes that many
// bytes. A missing key or a value that is not a number gives false.
Boolean GetNumber(CFDictionaryRef record, CFStringRef key, CFNumberType type, void* value) {
    CFTypeRef number = CFDictionaryGetValue(record, key);
    return number != nullptr && CFGetTypeID(number) == CFNumberGetTypeID() &&
           CFNumberGetValue(static_cast<CFNumberRef>(number), type, value);
}

CFDictionaryRef AsRecord(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID()
               ? static_cast<CFDictionaryRef>(value)
               : nullptr;
}

// Another name for a file set aside: "<file>.<why>", then with a number.
Boolean SetAside(const std::string& path, const char* why, std::string& aside) {
    for (int n = 0; n < 100; ++n) {
        aside = path + "." + why + (n == 0 ? std::string() : "." + std::to_string(n));
        struct stat st {};
        if (lstat(aside.c_str(), &st) == 0)
            continue;
        // Only ENOENT says the name is free. Another error, such as a folder that cannot be
        // searched, would be the same for the next number, so the search stops.
        if (errno != ENOENT)
            return false;
        // link + unlink: an existing name is never replaced.
        if (link(path.c_str(), aside.c_str()) == 0) {
            // The old name goes only after the new one holds the file, so the contents have a name
            // at every moment.
            unlink(path.c_str());
            return true;
        }
        // EEXIST means that the name was taken between the lstat and the link; the next number is
        // tried.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

// Says so on the diagnostic output and in the transcript, without a sound:
// the program is starting and the history simply begins empty.
void SetAsideOrLeave(const std::string& path, const char* why) {
    std::string aside;
    // The state decides whether this run may save: after kSetAside the usual name is free for a
    // new file, after kLeftAlone SaveHistoryFile writes nothing.
    gFileState = SetAside(path, why, aside) ? HistoryFileState::kSetAside : HistoryFileState::kLeftAlone;
    const std::string text =
        gFileState == HistoryFileState::kSetAside
            ? "The history file was " + std::string(why) + " and was set aside as " + aside
            : "The history file was " + std::string(why) + " and is left as it is: " + path;
    DebugString(text);
    PostTranscriptString(String2502(text));
}

// The system clock's changes: a timer set for a far date that the kernel
// cancels, waking its descriptor, whenever the clock is set.
int gClockFD = -1;
// Exists only while gClockFD is open and armed.
QSocketNotifier* gClockWatch = nullptr;

// Cancelling on a clock change works only for an absolute time on the realtime clock, so the timer
// is set to now plus ten years of 365 days and not to an interval.
Boolean ArmClockTimer() {
    itimerspec far{};
    far.it_value.tv_sec = time(nullptr) + 10 * 365 * 86400;
    return timerfd_settime(gClockFD, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &far, nullptr) == 0;
}

// The notifier goes before the descriptor is closed, so that Qt never watches a closed descriptor
// or one reused by another file. Calling this with nothing started does no harm, and
// StartClockWatch relies on that.
void StopClockWatch() {
    delete gClockWatch;
    gClockWatch = nullptr;
    if (gClockFD >= 0)
        close(gClockFD);
    gClockFD = -1;
}

void StartClockWatch() {
    StopClockWatch();
    // A QSocketNotifier needs Qt's event loop. Without an application object the history works as
    // usual, only without notice of clock changes.
    if (QCoreApplication::instance() == nullptr)
        return;
    gClockFD = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    // A failure here is not reported and does not stop the start-up; the watch is just not there.
    if (gClockFD < 0 || !ArmClockTimer()) {
        StopClockWatch();
        return;
    }
    gClockWatch = new QSocketNotifier(gClockFD, QSocketNotifier::Read);
    QObject::connect(gClockWatch, &QSocketNotifier::activated, [] {
        uint64_t expirations = 0;
        // A set clock cancels the timer (ECANCELED); it is armed again.
        const bool set = read(gClockFD, &expirations, sizeof expirations) < 0 && errno == ECANCELED;
        // Armed again after either kind of wake-up, and only after `set` is worked out, because
        // timerfd_settime may overwrite errno.
        ArmClockTimer();
        if (set)
            HistoryClockChanged();
    });
}

// noErr means go ahead; any other result leaves the history alone. SetClearHistoryQuestion can put
// another question here, so that no alert is shown.
OSStatus (*gQuestion)() = [] {
    return ShowAlertNoParams(String255("Alerts"), String255("Clear History")) == 1
               ? OSStatus(noErr)
               : OSStatus(userCanceledErr);
};

} // namespace

// ---- Clock and days

void SetHistoryClock(HistoryClockProc clock) {
    // Null goes back to the system clock.
    gClock = clock;
}

CFAbsoluteTime HistoryNow() {
    return gClock != nullptr ? gClock() : CFAbsoluteTimeGetCurrent();
}

// Compares calendar dates in the zone, not the distance in time: 23:59 and 00:01 are two minutes
// apart but on different days, while 00:01 and 23:59 of one date are the same day.
Boolean SameHistoryDay(CFAbsoluteTime a, CFAbsoluteTime b, CFTimeZoneRef zone) {
    const CFGregorianDate da = CFAbsoluteTimeGetGregorianDate(a, zone);
    const CFGregorianDate db = CFAbsoluteTimeGetGregorianDate(b, zone);
    return da.year == db.year && da.month == db.month && da.day == db.day;
}

Boolean IsHistoryToday(CFAbsoluteTime time) {
    // The default zone is fetched anew on each call, so a change of it takes effect at the next
    // question.
    CFTimeZoneRef zone = CFTimeZoneCopyDefault();
    const Boolean today = SameHistoryDay(time, HistoryNow(), zone);
    SafeCFRelease(zone);
    return today;
}

CFStringRef CopyHistoryDayTitle(CFAbsoluteTime time, const char* todayText) {
    // `todayText` is the English text and also the key for its translation, so it has to be one
    // the localized texts know. The result is the caller's in both branches.
    if (IsHistoryToday(time)) {
        CFStringRef english = CFStringCreateWithCString(nullptr, todayText, kCFStringEncodingUTF8);
        CFStringRef text = CopyLocalizedText(english);
        SafeCFRelease(english);
        return text;
    }
    return CopyDateString(time, kCFDateFormatterFullStyle, kCFDateFormatterNoStyle);
}

// ---- Observers

void AddHistoryObserver(HistoryObserver* observer) {
    // An observer is listed once however often it is added, so a single removal is enough and it
    // hears of each change once.
    if (observer != nullptr && std::find(gObservers.begin(), gObservers.end(), observer) == gObservers.end())
        gObservers.push_back(observer);
}

void RemoveHistoryObserver(HistoryObserver* observer) {
    auto found = std::find(gObservers.begin(), gObservers.end(), observer);
    if (found != gObservers.end())
        gObservers.erase(found);
}

// ---- Records

Boolean GetHistoryRecordTime(CFTypeRef value, CFAbsoluteTime& time) {
    // Takes any value, null included, so callers can hand over whatever the list holds without
    // checking it first.
    CFDictionaryRef record = AsRecord(value);
    return record != nullptr && GetNumber(record, kHistoryLastAccessKey, kCFNumberDoubleType, &time);
}

// False also when the text cannot be converted into `url`, which the negative result of
// CFStringToPascalString tells.
Boolean GetHistoryRecordURL(CFTypeRef value, SafeString& url) {
    CFDictionaryRef record = AsRecord(value);
    CFTypeRef text = record != nullptr ? CFDictionaryGetValue(record, kHistoryURLKey) : nullptr;
    if (text == nullptr || CFGetTypeID(text) != CFStringGetTypeID())
        return false;
    return CFStringToPascalString(static_cast<CFStringRef>(text), url) >= 0;
}

// The list stays the store's. ClearHistoryNow and LoadHistoryFile release it and put another in
// its place, so callers fetch it anew each time and do not keep it.
CFArrayRef GetHistoryList() {
    EnsureList();
    return gHistory;
}

// Asks without making a list, unlike GetHistoryList.
Boolean HistoryHasEntries() {
    return gHistory != nullptr && CFArrayGetCount(gHistory) > 0;
}

// `record` and `visits` are written only on success, but `lastAccess` may already be changed when
// a later check fails. The record is borrowed from the list and must be retained if it has to
// outlive a change to it.
Boolean GetHistoryEntry(CFIndex index, CFDictionaryRef& record, CFAbsoluteTime& lastAccess, UInt32& visits,
                        SafeString& url) {
    if (gHistory == nullptr || index < 0 || index >= CFArrayGetCount(gHistory))
        return false;
    CFDictionaryRef entry = AsRecord(CFArrayGetValueAtIndex(gHistory, index));
    SInt64 count = 0;
    if (entry == nullptr || !GetHistoryRecordTime(entry, lastAccess) ||
        !GetNumber(entry, kHistoryVisitCountKey, kCFNumberSInt64Type, &count) ||
        !GetHistoryRecordURL(entry, url))
        return false;
    record = entry;
    // The count is read as 64 bits and brought into range: -3 becomes 0, and 5000000000 becomes
    // 4294967295.
    visits = UInt32(std::clamp<SInt64>(count, 0, SInt64(UINT32_MAX)));
    return true;
}

// A place has one entry: earlier ones with an equal URL are taken out, and their visits are added
// to the new record. A place with 4 visits comes back with 5, dated now.
OSStatus AddHistoryEntry(const SafeString& url, const FileSpec* hint) {
    OSStatus err = EnsureList();
    if (err != noErr)
        return err;
    const CFAbsoluteTime now = HistoryNow();
    UInt64 visits = 1;
    // Index of the last entry dated later than now, or -1 for none. Removals in the loop do not
    // upset it, because they happen at indexes beyond it.
    CFIndex insertAfter = -1;
    for (CFIndex i = 0; i < CFArrayGetCount(gHistory);) {
        CFDictionaryRef entry = nullptr;
        CFAbsoluteTime time = 0;
        UInt32 count = 0;
        String2502 entryURL;
        if (!GetHistoryEntry(i, entry, time, count, entryURL)) {
            // An entry that cannot be read is passed over, neither merged nor removed.
            ++i;
            continue;
        }
        if (EqualURLs(url, entryURL)) {
            // Observers hear of the removal while the entry is still in the list. The extra
            // reference keeps it alive even if one of them changes the list in the meantime.
            CFRetain(entry);
            for (HistoryObserver* observer : Observers())
                observer->HistoryEntryRemoved(entry);
            CFRelease(entry);
            visits += count;
            CFArrayRemoveValueAtIndex(gHistory, i);
            // `i` stays, since the next entry has moved down into this place.
            continue;
        }
        if (time > now)
            insertAfter = i;
        ++i;
    }
    CFMutableDictionaryRef record = nullptr;
    err = CreateMutableDictionary(record);
    if (err != noErr)
        return err;
    // `visits` is 64 bits wide so that the sum cannot wrap; it is stored with the same upper limit
    // that GetHistoryEntry applies when reading.
    const SInt64 count = SInt64(std::min<UInt64>(visits, UINT32_MAX));
    CFNumberRef time = CFNumberCreate(nullptr, kCFNumberDoubleType, &now);
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt64Type, &count);
    String2502 text;
    text.Assign(url);
    CFStringRef string = NewCFString(text);
    if (time == nullptr || number == nullptr || string == nullptr) {
        SafeCFRelease(time);
        SafeCFRelease(number);
        SafeCFRelease(string);
        CFRelease(record);
        return memFullErr;
    }
    CFDictionarySetValue(record, kHistoryLastAccessKey, time);
    CFDictionarySetValue(record, kHistoryVisitCountKey, number);
    CFDictionarySetValue(record, kHistoryURLKey, string);
    CFRelease(time);
    CFRelease(number);
    CFRelease(string);
    // The hint is extra: if the alias or its data cannot be made, the entry is recorded without
    // it. DoHistoryEntry turns the bytes back into an alias.
    if (hint != nullptr) {
        AliasHandle alias = nullptr;
        if (NewAliasRecord(nullptr, *hint, alias) == noErr && alias != nullptr) {
            const Handle h = reinterpret_cast<Handle>(alias);
            if (CFDataRef bytes =
                    CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(*h), GetHandleSize(h))) {
                CFDictionarySetValue(record, kHistoryHintDataKey, bytes);
                CFRelease(bytes);
            }
            DisposeHandle(h);
        }
    }
    // Normally insertAfter is -1 and the record goes to the front. After the clock was set back,
    // entries may lie in the future: with 12:00, 10:00 and 09:00 in the list and 11:00 now,
    // insertAfter is 0 and the record goes to index 1, which keeps the order.
    CFArrayInsertValueAtIndex(gHistory, insertAfter + 1, record);
    // The list stays bounded: the oldest entries beyond the most go.
    while (CFArrayGetCount(gHistory) > kMostHistoryEntries) {
        // Retained because removal from the list may drop the last other reference, and the
        // observers still need the record. Here they are told after the removal, not before it as
        // in the merge above.
        CFTypeRef last = CFRetain(CFArrayGetValueAtIndex(gHistory, CFArrayGetCount(gHistory) - 1));
        CFArrayRemoveValueAtIndex(gHistory, CFArrayGetCount(gHistory) - 1);
        if (CFDictionaryRef gone = AsRecord(last))
            for (HistoryObserver* observer : Observers())
                observer->HistoryEntryRemoved(gone);
        CFRelease(last);
    }
    // Empty groups are cleared last, once the new record has been announced, so a group emptied by
    // the merge can receive the entry again before it is judged empty.
    for (HistoryObserver* observer : Observers()) {
        observer->HistoryEntryAdded(record);
        observer->HistoryRemoveEmptyGroups();
    }
    CFRelease(record);
    // A failed save is reported by SaveHistoryFile itself and does not make the visit fail: the
    // entry is in the list.
    SaveHistoryFile();
    return noErr;
}

// The way in for visits made while the program runs; outside that time they are ignored. What is
// stored is the text CopyURLHidingPassword makes, and an empty text records nothing.
void RecordHistoryVisit(const SafeString& url) {
    if (!gRunning)
        return;
    String2502 shown;
    CopyURLHidingPassword(url, shown);
    if (shown.length > 0)
        AddHistoryEntry(shown, nullptr);
}

void SetClearHistoryQuestion(OSStatus (*question)()) {
    gQuestion = question;
}

// Asks first; ClearHistoryNow does the same work without the question.
void ClearHistory() {
    if (gQuestion() != noErr)
        return;
    ClearHistoryNow();
}

void ClearHistoryNow() {
    // The new list is made before the old one is released, so running out of memory leaves the
    // history as it was. Observers are told after the exchange and find the list empty.
    CFMutableArrayRef empty = nullptr;
    if (CreateMutableArray(empty) != noErr)
        return;
    SafeCFRelease(gHistory);
    gHistory = empty;
    for (HistoryObserver* observer : Observers())
        observer->HistoryCleared();
    SaveHistoryFile();
}

// The records have not changed, but which of them belong to today may have, so observers rebuild
// what they show.
void HistoryClockChanged() {
    for (HistoryObserver* observer : Observers())
        observer->HistoryReload();
}

// ---- Title and icon

void CopyHistoryEntryTitleAndIcon(CFDictionaryRef record, Boolean menuForm, CFStringRef& title,
                                  IconRef& icon) {
    // Both results are the caller's to release. They start as null so that the end of the function
    // can tell what is still missing.
    title = nullptr;
    icon = nullptr;
    String2502 url, path;
    String255 host, user, password;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    if (GetHistoryRecordURL(record, url) && ParseURL(url, protocol, action, host, path, user, password)) {
        // For HTTP and HTTPS the query is dropped before the file name is taken. In other
        // protocols a question mark may belong to the name, so the path is used whole.
        String2502 cut(path);
        if (protocol == kProtocolHTTP || protocol == kProtocolHTTPS)
            StripURLQuery(cut);
        String255 name = GetURLFileName(cut);
        if (menuForm && name.length == 0)
            name.Assign(host);
        String255 actionName = GetActionName(action);
        CFStringRef actionText = NewCFString(actionName);
        CFStringRef nameText = NewCFString(name);
        // The order of action and name is itself a localized text, so a translation can turn the
        // two around.
        CFStringRef format = CopyLocalizedText(CFSTR("%@ %@"));
        if (actionText != nullptr && nameText != nullptr) {
            if (name.length == 0)
                title = CFStringCreateCopy(nullptr, actionText);
            else
                title = CFStringCreateWithFormat(
                    nullptr, nullptr, format != nullptr ? format : CFSTR("%@ %@"), actionText, nameText);
        }
        SafeCFRelease(format);
        SafeCFRelease(actionText);
        SafeCFRelease(nameText);
        if (IsNetDiskAction(action)) {
            icon = GetAppIconRef('Ndik');
        } else {
            // The kind text is required by the call but not used here. A listing action gets a
            // folder's icon, whatever the name looks like.
            SafeStr<255> kind;
            GetListingItemIconAndKind(protocol, icon, kind, menuForm ? cut : path,
                                      action == kActionLI ? kListingItemFolder : 0);
        }
    }
    // Reached without a title when the record has no URL, the URL does not parse or a string could
    // not be made; the entry is then still shown, under a general name and icon.
    if (title == nullptr)
        title = CopyLocalizedText(CFSTR("Unknown"));
    if (icon == nullptr)
        icon = GetCachedIconRef(kSystemIconsCreator, kGenericDocumentIcon);
}

// ---- Pruning

SInt32 HistoryKeepSeconds(SInt32 preference) {
    // Turns 30758400 into 31536000 and returns every other value as it is, so a preference written
    // with the short year keeps entries for a full one.
    return preference == kOldYearSeconds ? kYearSeconds : preference;
}

// Returns a new list that is the caller's, or null when none could be made. It holds the same
// records in the same order; `list` is not changed.
CFMutableArrayRef CopyHistoryToKeep(CFArrayRef list, CFAbsoluteTime now, SInt32 keepSeconds) {
    CFMutableArrayRef kept = nullptr;
    if (CreateMutableArray(kept) != noErr)
        return nullptr;
    const CFIndex n = list != nullptr ? CFArrayGetCount(list) : 0;
    // With now at 1000000 and a week of 604800 seconds the cutoff is 395200: an entry of exactly
    // that time stays, an earlier one goes.
    const CFAbsoluteTime cutoff = now - CFAbsoluteTime(keepSeconds);
    for (CFIndex i = 0; i < n && CFArrayGetCount(kept) < kMostHistoryEntries; ++i) {
        CFTypeRef entry = CFArrayGetValueAtIndex(list, i);
        // Zero or less means no limit by age, and then entries without a date stay as well; with a
        // limit they are dropped. The limit on the number holds in both cases and favours the
        // front of the list.
        if (keepSeconds > 0) {
            // Each entry by its own date: an old one in the middle of the
            // list (a clock set back, an older file) takes nothing with it.
            CFAbsoluteTime time = 0;
            if (!GetHistoryRecordTime(entry, time) || time < cutoff)
                continue;
        }
        CFArrayAppendValue(kept, entry);
    }
    return kept;
}

// ---- The file

OSStatus GetHistoryFileSpec(FileSpec& spec) {
    return FindFolderPathSpec(kUserDomain, String255(kHistoryFilePath), true, spec);
}

HistoryFileState GetHistoryFileState() {
    return gFileState;
}

OSStatus LoadHistoryFile() {
    // Starts from nothing, so a second load replaces the list and the file state instead of adding
    // to them.
    SafeCFRelease(gHistory);
    gHistory = nullptr;
    gFileState = HistoryFileState::kNone;
    FileSpec spec{};
    String2502 posix;
    OSStatus err = GetHistoryFileSpec(spec);
    if (err == noErr)
        err = FileSpecToPath(spec, posix);
    if (err == noErr) {
        const std::string path = posix.Str();
        struct stat st {};
        // 64 << 20 is 67108864 bytes. The size is checked before reading, so that an oversized
        // file is never taken into memory. If stat fails, the reading below finds out why.
        if (stat(path.c_str(), &st) == 0 && st.st_size > kMostHistoryFileBytes) {
            SetAsideOrLeave(path, "too-large");
        } else {
            CFDictionaryRef root = nullptr;
            err = ReadDictionaryFile(spec, kCFPropertyListMutableContainersAndLeaves, root);
            SInt32 format = 0;
            CFTypeRef entries = root != nullptr ? CFDictionaryGetValue(root, kHistoryEntriesKey) : nullptr;
            // The format is checked before the entries: a file from a later format is set aside
            // even if its entries look readable, since saving would write it back in this
            // program's format. A file without a format number is read as usual.
            if (err == noErr && GetNumber(root, kHistoryFormatKey, kCFNumberSInt32Type, &format) &&
                format > kHistoryFileFormat) {
                SetAsideOrLeave(path, "newer");
            } else if (err == noErr && entries != nullptr && CFGetTypeID(entries) == CFArrayGetTypeID()) {
                const SInt32 keep = HistoryKeepSeconds(
                    GetPrefInteger(String255("DEFAULT"), String255("RemoveHistoryItemsAfter")));
                // If this gives null, EnsureList at the end still provides an empty list.
                gHistory = CopyHistoryToKeep(static_cast<CFArrayRef>(entries), HistoryNow(), keep);
                gFileState = HistoryFileState::kLoaded;
            } else if (err != fnfErr) {
                SetAsideOrLeave(path, "unreadable");
            }
            SafeCFRelease(root);
        }
    }
    // Trouble with the file does not stop the start-up; the result only says whether there is a
    // list to work with.
    return EnsureList();
}

OSStatus SaveHistoryFile() {
    // A file this program could not read stays as it is.
    if (gFileState == HistoryFileState::kLeftAlone || gHistory == nullptr)
        return noErr;
    const SInt32 keep =
        HistoryKeepSeconds(GetPrefInteger(String255("DEFAULT"), String255("RemoveHistoryItemsAfter")));
    // The age limit is applied to a copy. Entries that have become too old stay in the running
    // program's list and are gone after the next load.
    CFMutableArrayRef kept = CopyHistoryToKeep(gHistory, HistoryNow(), keep);
    CFMutableDictionaryRef root = nullptr;
    OSStatus err = kept != nullptr ? CreateMutableDictionary(root) : OSStatus(memFullErr);
    FileSpec spec{};
    if (err == noErr) {
        CFDictionarySetValue(root, kHistoryEntriesKey, kept);
        const SInt32 format = kHistoryFileFormat;
        if (CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &format)) {
            CFDictionarySetValue(root, kHistoryFormatKey, number);
            CFRelease(number);
        }
        err = GetHistoryFileSpec(spec);
        // fnfErr only says that the file does not exist yet, as at the first save. The spec is
        // used all the same, to create it.
        if (err == fnfErr)
            err = noErr;
    }
    if (err == noErr)
        err = WritePropertyListToFile(spec, root);
    SafeCFRelease(root);
    SafeCFRelease(kept);
    if (err != noErr)
        ReportFailure("FinishHistory", err);
    return err;
}

// ---- Start-up and shutdown

OSStatus HistoryStartup(SInt32& component) {
    component = -150;
    // The order matters: the list has to be loaded before InstallHistoryMenuHandlers, which fills
    // the History menu from it at once. A failure in one of the first two steps ends the start-up
    // before the clock watch begins and visits are accepted.
    OSStatus err = RegisterHistoryViewClass();
    if (err != noErr)
        return err;
    err = LoadHistoryFile();
    if (err != noErr)
        return err;
    StartClockWatch();
    gRunning = true;
    return InstallHistoryMenuHandlers();
}

void FinishHistory() {
    // First everything that could add to, show or reload the history is cut off, then the list is
    // saved, and only then released: SaveHistoryFile writes nothing once gHistory is null.
    gRunning = false;
    StopClockWatch();
    RemoveHistoryMenuHandlers();
    gObservers.clear();
    SaveHistoryFile();
    SafeCFRelease(gHistory);
    gHistory = nullptr;
}

// Only registers the pair; nothing is loaded until the start-up registry calls HistoryStartup.
void RegisterHistoryStartup() {
    RegisterStartupShutdown(HistoryStartup, FinishHistory);
}
