// The history: the places the program has visited, one entry per place,
// newest first, each with the time of its last visit, how many visits it had
// and, for a local item, an alias that finds it again. Visits arrive through
// the scripting layer's RecordHistoryVisitHook; the history panes follow
// every change as observers; the History menus read the list when they open.
//
// The list lives in the support folder's "History.plist" (root dictionary,
// "HistoryEntries": the entries, "HistoryFormat": the form this program
// writes). It is written whenever the history changes (each visit, Clear
// History) and at quit, always whole, through a temporary file that takes
// the file's name only once complete. What is written is bounded: entries
// older than "RemoveHistoryItemsAfter" seconds (host "DEFAULT"; 0 or less
// keeps everything) are left out one by one by their own dates, and never
// more than kMostHistoryEntries, the newest. A file that cannot be read as a
// history (unparsable, of another shape, too large), or that a newer form of
// the program wrote, is set aside under a name of its own and never
// overwritten; the history then starts empty.
//
// Entry record keys: "HistoryURL" (string, the coded URL without password),
// "HistoryLastAccess" (real, absolute time), "HistoryVisitCount" (64-bit
// integer), "HistoryHintData" (data, optional: alias bytes). Readers skip
// records lacking what they read; nothing repairs them.
//
// Main thread only.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFTimeZone.h"
#include "HIToolbox/Icons.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

#define kHistoryURLKey CFSTR("HistoryURL")
#define kHistoryLastAccessKey CFSTR("HistoryLastAccess")
#define kHistoryVisitCountKey CFSTR("HistoryVisitCount")
#define kHistoryHintDataKey CFSTR("HistoryHintData")

enum : CFIndex {
    // The most entries kept in memory and written: the newest.
    kMostHistoryEntries = 5000,
};

// The form of history file this program writes; a file of a higher form is
// set aside.
enum : SInt32 { kHistoryFileFormat = 1 };

// What became of the history file at the last load.
enum class HistoryFileState {
    kNone,      // no file yet
    kLoaded,    // read (and pruned)
    kSetAside,  // unreadable or newer: renamed, the history started empty
    kLeftAlone, // unreadable or newer and could not be renamed: never written
};

// The clock the history reads; tests set one of their own (nil: the system's).
using HistoryClockProc = CFAbsoluteTime (*)();
void SetHistoryClock(HistoryClockProc clock);
CFAbsoluteTime HistoryNow();

// An open history pane: told of every change, in the order they joined.
class HistoryObserver {
public:
    virtual ~HistoryObserver() = default;
    virtual void HistoryEntryRemoved(CFDictionaryRef record) = 0;
    virtual void HistoryEntryAdded(CFDictionaryRef record) = 0;
    virtual void HistoryRemoveEmptyGroups() = 0;
    virtual void HistoryCleared() = 0;
    virtual void HistoryReload() = 0;
};
void AddHistoryObserver(HistoryObserver* observer);
void RemoveHistoryObserver(HistoryObserver* observer);

// Records one visit: every entry of the same place (EqualURLs) is merged
// into one new entry in front (after any dated in the future), counting
// their visits; the file is written. The hint, when given, is a local item
// whose alias the entry keeps.
OSStatus AddHistoryEntry(const SafeString& url, const FileSpec* hint);
// A visit of a place shown in a pane (the URL without password), recorded
// as AddHistoryEntry does while the history runs (between its start-up and
// its shutdown) and not otherwise.
void RecordHistoryVisit(const SafeString& url);
// Asks ("Clear History" of "Alerts"); on the first button empties the
// history, the panes and the file.
void ClearHistory();
void ClearHistoryNow();
// The question ClearHistory asks (noErr: clear); tests answer it themselves.
void SetClearHistoryQuestion(OSStatus (*question)());
Boolean HistoryHasEntries();
inline Boolean CanOpenHistoryEntry() {
    return true;
}
// The list itself (never nil once started; not the caller's).
CFArrayRef GetHistoryList();
// Entry `index`: true only when it is a dictionary with a number time, a
// number count and a string URL.
Boolean GetHistoryEntry(CFIndex index, CFDictionaryRef& record, CFAbsoluteTime& lastAccess, UInt32& visits,
                        SafeString& url);
// The record's time; false when missing or not a number.
Boolean GetHistoryRecordTime(CFTypeRef record, CFAbsoluteTime& time);
Boolean GetHistoryRecordURL(CFTypeRef record, SafeString& url);

// Days: Gregorian year, month and day in the zone.
Boolean SameHistoryDay(CFAbsoluteTime a, CFAbsoluteTime b, CFTimeZoneRef zone);
// Same, in the default zone; today is the day of HistoryNow().
Boolean IsHistoryToday(CFAbsoluteTime time);
// "Today" (or `todayText`) for today, else the date in the full style.
CFStringRef CopyHistoryDayTitle(CFAbsoluteTime time, const char* todayText);

// The entry's title and icon, both the caller's (never nil): "<action>
// <name>", or "Unknown" with the generic document icon for a record without
// a URL. The menu form shows the host for a server's root and takes the
// icon of the path without its query.
void CopyHistoryEntryTitleAndIcon(CFDictionaryRef record, Boolean menuForm, CFStringRef& title,
                                  IconRef& icon);

// The seconds the "RemoveHistoryItemsAfter" value keeps: the preferences'
// year, once written as 356 days, is 365 days.
SInt32 HistoryKeepSeconds(SInt32 preference);
// The entries to keep of a list at `now`: with keep 0 or less every entry;
// otherwise each readable entry not older than keep seconds, whatever stands
// around it. At most kMostHistoryEntries, the first ones. The caller's.
CFMutableArrayRef CopyHistoryToKeep(CFArrayRef list, CFAbsoluteTime now, SInt32 keepSeconds);

// The history file's place; its load and save. Load reads the file into the
// list (pruned as at save); Save writes the pruned list (nothing when the
// file was left alone).
OSStatus GetHistoryFileSpec(FileSpec& spec);
OSStatus LoadHistoryFile();
OSStatus SaveHistoryFile();
HistoryFileState GetHistoryFileState();

// The system clock was set: every pane rebuilds its days. The history
// watches the clock from its start-up to its shutdown.
void HistoryClockChanged();

// Start-up (class, file, menu handler) and shutdown (save); the
// registration also fills RecordHistoryVisitHook.
OSStatus HistoryStartup(SInt32& component);
void FinishHistory();
void RegisterHistoryStartup();
