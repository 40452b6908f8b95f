/*
 * Keeps a record of mirror runs in three process-wide tables: one entry per mirror pair with its
 * reports, the registered listeners, and the actions file of each report. BeginMirrorReport files
 * a report under its pair, and later calls find it again by return id through Find, so they do
 * nothing for an id that was not begun. Action lines go straight to the report's file, while
 * counts, result and note go into its dictionary; Notify then tells the pair's listeners. Readers
 * open the file by the path stored in the dictionary, so they can read while the run is still
 * appending. Startup must come first: without the tables the calls that need them return without
 * effect.
 */
#include "transfers/MirrorReports.h"

#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFNumber.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDescriptors.h"
#include "core/StartupRegistry.h"
#include "model/URLStrings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr SInt32 kMirrorReportsModule = -98;

// Holds one reference to `dictionary`, given up at shutdown. Copying the struct, as the vector
// does when it grows, does not retain it again.
struct Container {
    String2502 url;
    FileSpec folder;
    CFMutableDictionaryRef dictionary;
};

struct Listener {
    UInt32 id;
    String2502 url;
    FileSpec folder;
    MirrorReportListenerProcs procs;
};

// The open actions file of a report still running.
struct ActionsFile {
    // -1 with an empty path means no file was made yet; -1 with a path means the report is
    // finished and its file closed.
    int fd = -1;
    std::string path;
};

// The three tables are made and deleted together, so code that has found a report through
// gContainers may use gFiles without testing it.
std::vector<Container>* gContainers = nullptr;
std::vector<Listener>* gListeners = nullptr;
// Keyed by the dictionary's address, which stays unique because a report is not taken out of its
// container before shutdown.
std::map<CFDictionaryRef, ActionsFile>* gFiles = nullptr;

Boolean PairMatches(const SafeString& urlA, const FileSpec& a, const SafeString& urlB, const FileSpec& b) {
    return EqualURLs(urlA, urlB) && FileSpecsEqual(a, b);
}

// The pair's list of reports, made on first use.
CFMutableArrayRef ReportsArray(CFMutableDictionaryRef container) {
    CFTypeRef value = nullptr;
    MyCFDictionaryGetValue(container, String255("reports"), value);
    if (value != nullptr && CFGetTypeID(value) == CFArrayGetTypeID())
        return (CFMutableArrayRef)value;
    CFMutableArrayRef made = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    MyCFDictionarySetValue(container, String255("reports"), made);
    // The dictionary holds its own reference by now, so the returned array is borrowed.
    CFRelease(made);
    return made;
}

// The report of the id and its container; false for -1 or none.
Boolean Find(SInt32 returnID, const Container*& container, CFMutableDictionaryRef& report) {
    // Reports begun with -1 cannot be told apart by id, so none of them is ever found here.
    if (returnID == -1 || gContainers == nullptr)
        return false;
    for (const Container& c : *gContainers) {
        CFArrayRef reports = nullptr;
        if (MyCFDictionaryGetArray(c.dictionary, String255("reports"), reports) != noErr ||
            reports == nullptr)
            continue;
        for (CFIndex i = 0; i < CFArrayGetCount(reports); ++i) {
            auto r = (CFMutableDictionaryRef)CFArrayGetValueAtIndex(reports, i);
            SInt32 id = 0;
            if (MyCFDictionaryGetSInt32(r, String255("returnID"), id) == noErr && id == returnID) {
                // Points into the vector: it holds only until the next new pair is added to
                // gContainers.
                container = &c;
                report = r;
                return true;
            }
        }
    }
    return false;
}

template <class Call> void Notify(const Container& c, Call call) {
    if (gListeners == nullptr)
        return;
    // A listener may remove itself while it is told.
    const std::vector<Listener> listeners = *gListeners;
    // Works on the copy, so a listener added or removed during the round changes only later
    // rounds.
    for (const Listener& l : listeners)
        if (PairMatches(l.url, l.folder, c.url, c.folder))
            call(l);
}

// One field of an actions line: no tab or line break inside.
std::string Field(const SafeString& text) {
    // Each such character becomes one space, so "a\tb" is stored as "a b". Without this a file
    // name containing a tab or line break would shift the columns or split the line for both
    // readers.
    std::string s = text.Str();
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r')
            c = ' ';
    return s;
}

// Only the descriptor goes. The path stays, so the file can still be read, is removed at shutdown,
// and is not replaced by a second one if another action arrives.
void CloseActions(CFDictionaryRef report) {
    if (gFiles == nullptr)
        return;
    auto at = gFiles->find(report);
    if (at != gFiles->end() && at->second.fd != -1) {
        close(at->second.fd);
        at->second.fd = -1;
    }
}

} // namespace

void BeginMirrorReport(const SafeString& url, const FileSpec& localFolder, SInt32 returnID, Boolean dryRun) {
    if (gContainers == nullptr)
        return;
    Container* container = nullptr;
    for (Container& c : *gContainers)
        if (PairMatches(c.url, c.folder, url, localFolder))
            container = &c;
    if (container == nullptr) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        MyCFDictionarySetPascalString(d, String255("url"), url);
        CFStringRef key = CFSTR("local");
        MyCFDictionarySetAlias(d, key, localFolder);
        gContainers->push_back({String2502(url), localFolder, d});
        // Taken after push_back, which may have moved the elements.
        container = &gContainers->back();
    }
    const Container* found = nullptr;
    CFMutableDictionaryRef report = nullptr;
    // A known id keeps its report as it stands, date and counts included, and its listeners are
    // told "begun" again. For -1 the search fails, so a new report is made each time.
    if (!Find(returnID, found, report)) {
        report = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
        MyCFDictionarySetSInt32(report, String255("returnID"), returnID);
        MyCFDictionarySetBoolean(report, String255("dryRun"), dryRun);
        CFDateRef now = CFDateCreate(nullptr, CFAbsoluteTimeGetCurrent());
        MyCFDictionarySetValue(report, String255("date"), now);
        CFRelease(now);
        MyCFDictionarySetSInt32(report, String255("result"), 1);
        MyCFDictionarySetSInt32(report, String255("actionCount"), 0);
        MyCFDictionarySetSInt32(report, String255("changeCount"), 0);
        CFArrayAppendValue(ReportsArray(container->dictionary), report);
        // The array retains the report, so `report` stays valid for the notification below.
        CFRelease(report);
        found = container;
    }
    Notify(*found, [&](const Listener& l) {
        if (l.procs.begun != nullptr)
            l.procs.begun(l.id, report);
    });
}

void AddMirrorReportAction(SInt32 returnID, SInt32 action, const SafeString& partialPath,
                           const SafeString& reason) {
    const Container* container = nullptr;
    CFMutableDictionaryRef report = nullptr;
    if (!Find(returnID, container, report))
        return;
    // The first action creates the entry, with no descriptor and an empty path.
    ActionsFile& file = (*gFiles)[report];
    if (file.path.empty()) {
        const char* folder = std::getenv("TMPDIR");
        std::string path = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                           "/varnlode-mirror-report-XXXXXX";
        // mkstemp writes the final name over the X's in `path`, so the path is stored only
        // afterwards. If it fails, file.path stays empty and the next action tries again.
        file.fd = mkstemp(path.data());
        if (file.fd != -1) {
            file.path = path;
            MyCFDictionarySetPascalString(report, String255("actionsFile"), String2502(file.path));
        }
    }
    SInt32 count = 0;
    MyCFDictionaryGetSInt32(report, String255("actionCount"), count);
    const std::string line = std::to_string(action) + "\t" + Field(reason) + "\t" + Field(partialPath) + "\n";
    // The counts rise only when the whole line was written, so an action that did not reach the
    // file is not counted. Listeners hear of it all the same.
    if (file.fd != -1 && write(file.fd, line.data(), line.size()) == ssize_t(line.size())) {
        MyCFDictionarySetSInt32(report, String255("actionCount"), count + 1);
        // Withheld deletions and name clashes count as actions but not as changes: actions 3, 5
        // and 4 give an actionCount of 3 and a changeCount of 2.
        if (action >= kMirrorDeletedLocal && action <= kMirrorDownloaded) {
            SInt32 changes = 0;
            MyCFDictionaryGetSInt32(report, String255("changeCount"), changes);
            MyCFDictionarySetSInt32(report, String255("changeCount"), changes + 1);
        }
    }
    // Spares building a dictionary for each action when nobody listens.
    if (gListeners == nullptr || gListeners->empty())
        return;
    CFDictionaryRef entry = CreateMirrorReportAction(action, reason, partialPath);
    Notify(*container, [&](const Listener& l) {
        if (l.procs.actionAdded != nullptr)
            l.procs.actionAdded(l.id, report, entry);
    });
    CFRelease(entry);
}

// The reason comes before the path here, the other way round than in AddMirrorReportAction. Both
// have the same type, so the compiler does not notice a swap.
CFDictionaryRef CreateMirrorReportAction(SInt32 action, const SafeString& reason,
                                         const SafeString& partialPath) {
    CFMutableDictionaryRef entry = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    MyCFDictionarySetSInt32(entry, String255("action"), action);
    MyCFDictionarySetPascalString(entry, String255("reason"), reason);
    MyCFDictionarySetPascalString(entry, String255("partialPath"), partialPath);
    return entry;
}

void SetMirrorReportResult(SInt32 returnID, SInt32 result) {
    const Container* container = nullptr;
    CFMutableDictionaryRef report = nullptr;
    if (!Find(returnID, container, report))
        return;
    // The file is closed and the result stored before the listeners are told, so they see the
    // finished report.
    CloseActions(report);
    MyCFDictionarySetSInt32(report, String255("result"), result);
    Notify(*container, [&](const Listener& l) {
        if (l.procs.resultSet != nullptr)
            l.procs.resultSet(l.id, report);
    });
}

void SetMirrorReportNote(SInt32 returnID, const SafeString& note) {
    const Container* container = nullptr;
    CFMutableDictionaryRef report = nullptr;
    if (!Find(returnID, container, report))
        return;
    CFTypeRef existing = nullptr;
    if (MyCFDictionaryGetValue(report, String255("note"), existing) == noErr && existing != nullptr)
        return;
    MyCFDictionarySetPascalString(report, String255("note"), note);
}

CFArrayRef GetMirrorReports(const SafeString& url, const FileSpec& localFolder) {
    if (gContainers == nullptr)
        return nullptr;
    for (const Container& c : *gContainers) {
        if (!PairMatches(c.url, c.folder, url, localFolder))
            continue;
        CFArrayRef reports = nullptr;
        MyCFDictionaryGetArray(c.dictionary, String255("reports"), reports);
        return reports;
    }
    return nullptr;
}

CFDictionaryRef FindMirrorReport(SInt32 returnID) {
    const Container* container = nullptr;
    CFMutableDictionaryRef report = nullptr;
    return Find(returnID, container, report) ? report : nullptr;
}

OSStatus ReadMirrorReportActions(CFDictionaryRef report, SInt32 first, SInt32 count,
                                 const MirrorReportActionProc& each) {
    String2502 path;
    if (MyCFDictionaryGetPascalString(report, String255("actionsFile"), path) != noErr || path.Empty())
        return noErr; // no action reported
    FILE* f = std::fopen(path.Str().c_str(), "r");
    if (f == nullptr)
        return OSStatusFromErrno(errno);
    char* line = nullptr;
    size_t room = 0;
    SInt32 index = 0;
    ssize_t n;
    // `count` is tested first, so no line is read beyond the last one wanted.
    while (count > 0 && (n = getline(&line, &room, f)) > 0) {
        // With `first` 2, the lines at index 0 and 1 are passed over and the third is the first
        // one delivered.
        if (index++ < first)
            continue;
        std::string text(line, size_t(n));
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        // For "3\tnewer\tdocs/a" the tabs are at a = 1 and b = 7: the action is "3", the reason
        // the 5 characters from 2, the path everything from 8. Without a first tab, b is npos too,
        // so one test covers both.
        const size_t a = text.find('\t'), b = a == std::string::npos ? a : text.find('\t', a + 1);
        if (b == std::string::npos)
            continue;
        each(std::atoi(text.substr(0, a).c_str()), text.substr(a + 1, b - a - 1), text.substr(b + 1));
        --count;
    }
    // getline allocates and grows this buffer itself, so it is freed here once for all lines.
    std::free(line);
    std::fclose(f);
    return noErr;
}

// Retains the report, because the path is looked up only when the file is first needed, perhaps
// long after construction.
MirrorReportActionReader::MirrorReportActionReader(CFDictionaryRef report) : report_(report) {
    if (report_ != nullptr)
        CFRetain(report_);
}

MirrorReportActionReader::~MirrorReportActionReader() {
    if (fd_ != -1)
        close(fd_);
    if (report_ != nullptr)
        CFRelease(report_);
}

// Tried again on each call until it succeeds: a report has no "actionsFile" before its first
// action, so a reader made early starts out with nothing to open.
Boolean MirrorReportActionReader::Open() {
    if (fd_ != -1)
        return true;
    String2502 path;
    if (report_ == nullptr ||
        MyCFDictionaryGetPascalString(report_, String255("actionsFile"), path) != noErr || path.Empty())
        return false;
    fd_ = open(path.Str().c_str(), O_RDONLY | O_CLOEXEC);
    return fd_ != -1;
}

// Finds the lines added since the last scan. `at` runs ahead block by block, while scanned_ moves
// only past a line break, so a line may span two blocks, and an unfinished last line is read again
// from its start next time.
void MirrorReportActionReader::ScanOn() {
    if (!Open())
        return;
    char buffer[64 * 1024];
    off_t at = scanned_;
    ssize_t n;
    while ((n = pread(fd_, buffer, sizeof buffer, at)) > 0) {
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] == '\n') {
                // scanned_ still holds the start of the line that ends here, so it is recorded
                // before it moves on. For "3\ta\tb\n" at the start of the file, 0 is recorded and
                // scanned_ becomes 6.
                offsets_.push_back(scanned_);
                scanned_ = at + i + 1;
            }
        at += n;
    }
}

SInt32 MirrorReportActionReader::Count() {
    ScanOn();
    return SInt32(offsets_.size());
}

Boolean MirrorReportActionReader::Read(SInt32 index, SInt32& action, std::string& reason,
                                       std::string& partialPath) {
    if (index < 0)
        return false;
    // Scans only for an index not known yet; earlier lines keep their offsets because the file is
    // only appended to.
    if (size_t(index) >= offsets_.size())
        ScanOn();
    if (size_t(index) >= offsets_.size())
        return false;
    const off_t begin = offsets_[size_t(index)];
    // A line ends where the next begins, and the last known one at scanned_. With offsets 0 and 6
    // and scanned_ 13, index 0 covers bytes 0 to 5 and index 1 bytes 6 to 12.
    const off_t end = size_t(index) + 1 < offsets_.size() ? offsets_[size_t(index) + 1] : scanned_;
    std::string text(size_t(end - begin), '\0');
    if (pread(fd_, text.data(), text.size(), begin) != ssize_t(text.size()))
        return false;
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t a = text.find('\t'), b = a == std::string::npos ? a : text.find('\t', a + 1);
    if (b == std::string::npos)
        return false;
    // The results are set only once the line has proved whole; on false they are left untouched.
    action = std::atoi(text.substr(0, a).c_str());
    reason = text.substr(a + 1, b - a - 1);
    partialPath = text.substr(b + 1);
    return true;
}

void AddMirrorReportListener(UInt32 listener, const SafeString& url, const FileSpec& localFolder,
                             const MirrorReportListenerProcs& procs) {
    if (gListeners != nullptr)
        gListeners->push_back({listener, String2502(url), localFolder, procs});
}

void RemoveMirrorReportListener(UInt32 listener) {
    if (gListeners == nullptr)
        return;
    for (auto at = gListeners->begin(); at != gListeners->end(); ++at)
        if (at->id == listener) {
            // Removes one entry, the earliest with this id; an id added for several pairs needs
            // one call for each. Erasing invalidates `at`, so the loop must end here.
            gListeners->erase(at);
            return;
        }
}

OSStatus MirrorReportsStartup(SInt32& moduleCode) {
    moduleCode = kMirrorReportsModule;
    // A second startup keeps the tables and the reports already in them.
    if (gContainers == nullptr) {
        gContainers = new std::vector<Container>;
        gListeners = new std::vector<Listener>;
        gFiles = new std::map<CFDictionaryRef, ActionsFile>;
    }
    return noErr;
}

void MirrorReportsShutdown() {
    if (gContainers == nullptr)
        return;
    // The reports live as long as the program: their files go with it.
    for (auto& [report, file] : *gFiles) {
        if (file.fd != -1)
            close(file.fd);
        // The path outlives CloseActions, so the files of finished reports are deleted as well.
        if (!file.path.empty())
            unlink(file.path.c_str());
    }
    // Releasing the container lets go of its reports too, except one that a
    // MirrorReportActionReader still retains.
    for (Container& c : *gContainers)
        CFRelease(c.dictionary);
    delete gContainers;
    delete gListeners;
    delete gFiles;
    gContainers = nullptr;
    gListeners = nullptr;
    gFiles = nullptr;
}

void RegisterMirrorReportsStartup() {
    RegisterStartupShutdown(MirrorReportsStartup, MirrorReportsShutdown);
}
