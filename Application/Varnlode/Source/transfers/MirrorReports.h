// Mirror reports: what each mirror run did or, as a dry run, would do, kept
// for the program's lifetime, grouped per mirror pair (remote URL and local
// folder), oldest first, for the mirror-report view.
//
// A report is a property-list dictionary: "returnID" (the run's action
// event), "dryRun", "date" (when it began), "result" (1 while it runs, then
// its final status), "note" (why the run held deletions back, when it did),
// "actionCount" and "changeCount" (the actions 1 to 4 among them). A run
// over a large tree reports tens of thousands of actions, so the actions
// themselves are not kept in memory: each one is appended to the report's
// own file (one line: action, reason, partial path, tab-separated), a file
// in the temporary folder deleted when the program quits, and
// ReadMirrorReportActions reads them back in order. The listeners hear each
// action as it comes, as a dictionary {"action", "reason", "partialPath"}
// borrowed for the call.
//
// Everything runs on the main thread or on cooperative worker threads;
// listeners are called from the mirroring worker's thread.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFArray.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

// The "action" numbers: 1 to 4 are what a run did (or would do); 5 and 6
// are what it left alone on purpose, with the reason.
enum : SInt32 {
    kMirrorDeletedLocal = 1,
    kMirrorDeletedRemote = 2,
    kMirrorUploaded = 3,
    kMirrorDownloaded = 4,
    kMirrorDeletionWithheld = 5, // a deletion the run held back (incomplete listing, or not confirmed)
    kMirrorNameClash = 6,        // names that differ only by case or composition: neither touched
};

struct MirrorReportListenerProcs {
    void (*begun)(UInt32 listener, CFDictionaryRef report);
    void (*actionAdded)(UInt32 listener, CFDictionaryRef report, CFDictionaryRef action);
    void (*resultSet)(UInt32 listener, CFDictionaryRef report);
};

// A report for the return id in the container of (url, folder), made when
// there is none; a return id of -1 always makes a new report.
void BeginMirrorReport(const SafeString& url, const FileSpec& localFolder, SInt32 returnID, Boolean dryRun);
// Nothing for a return id without a report (-1 included).
void AddMirrorReportAction(SInt32 returnID, SInt32 action, const SafeString& partialPath,
                           const SafeString& reason);
void SetMirrorReportResult(SInt32 returnID, SInt32 result);
// The report's note (the first one given stays).
void SetMirrorReportNote(SInt32 returnID, const SafeString& note);
// The pair's reports (borrowed) or nil.
CFArrayRef GetMirrorReports(const SafeString& url, const FileSpec& localFolder);
// The report of a return id (borrowed) or nil.
CFDictionaryRef FindMirrorReport(SInt32 returnID);
// Reads the report's actions from `first` (0-based) on, at most `count`,
// in the order they were reported; the status of the read.
using MirrorReportActionProc =
    std::function<void(SInt32 action, const std::string& reason, const std::string& partialPath)>;
OSStatus ReadMirrorReportActions(CFDictionaryRef report, SInt32 first, SInt32 count,
                                 const MirrorReportActionProc& each);

// Random access to one report's actions, for a view that shows a few of
// very many: it keeps the offset of each action line read so far (8 bytes
// an action) and reads an action again from the file when asked. Actions
// reported after it was made are found as they are asked for.
class MirrorReportActionReader {
public:
    explicit MirrorReportActionReader(CFDictionaryRef report);
    ~MirrorReportActionReader();
    MirrorReportActionReader(const MirrorReportActionReader&) = delete;
    MirrorReportActionReader& operator=(const MirrorReportActionReader&) = delete;

    // How many actions the report's file holds now.
    SInt32 Count();
    // The action at the 0-based index; false when there is none (or the
    // file cannot be read).
    Boolean Read(SInt32 index, SInt32& action, std::string& reason, std::string& partialPath);

private:
    Boolean Open();
    void ScanOn();

    CFDictionaryRef report_;
    int fd_ = -1;
    std::vector<off_t> offsets_; // where each complete line begins
    off_t scanned_ = 0;          // where the next unread line begins
};

// An action as the listeners hear it, {"action", "reason", "partialPath"};
// the caller releases it.
CFDictionaryRef CreateMirrorReportAction(SInt32 action, const SafeString& reason,
                                         const SafeString& partialPath);

void AddMirrorReportListener(UInt32 listener, const SafeString& url, const FileSpec& localFolder,
                             const MirrorReportListenerProcs& procs);
void RemoveMirrorReportListener(UInt32 listener);

OSStatus MirrorReportsStartup(SInt32& moduleCode);
void MirrorReportsShutdown();
void RegisterMirrorReportsStartup();
