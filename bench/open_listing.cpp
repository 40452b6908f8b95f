// Opening a server folder of 10,000 entries in the listing pane beside lftp's
// "cls -l" of the same folder on the same vsftpd, in one run.
//
//   taskset -c 0,1 open_listing [rounds] [entries]
//
// Starts vsftpd on 127.0.0.1 (the live tests' server, anonymous, plain)
// serving "pub/big" of `entries` items (default 10,000: files of several
// sizes and kinds, one in nine a folder). Each round, each side a fresh
// process, so that neither reuses a logged-in connection:
//   ours   a child of this program starts the listing pane's units (the
//          window layer, the engine and its FTP session, the pipeline),
//          makes a pane, hands it the URL (as Return in the address field
//          does) and ends once every row is in the view's model:
//          connected, logged in, listed, parsed and inserted. It is timed
//          as a whole process, as lftp's is; the time from the open
//          request alone is printed beside it, with the growth of its
//          resident memory over the open (now and at its peak);
//   lftp   `lftp -e "cls -l; exit"` of the same folder, the whole process
//          (its start-up alone, and its "ls", which passes the server's
//          LIST through unparsed, are printed apart as floors).
// Every run is checked: our rows' names and sizes equal the served folder's,
// and lftp printed one line per entry. Prints each round, each side's
// fastest and median, the ratio (ours over lftp: the goal is 2 at most) and
// the memory goal (64 MiB at most).
#include "BenchShell.h"
#include "FTPPipelineBench.h"
#include "ViewBench.h"

#include "core/StartupRegistry.h"
#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"
#include "core/MyFileInfo.h"
#include "listingviews/ListView.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/HostSettings.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "protocols/listing/ListFormats.h"
#include "windows/TransfersWindow.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::Median;
using bench::Quoted;
using bench::Seconds;

constexpr double kGoalRatio = 2.0;
constexpr double kGoalMiB = 64;

const char* const kKinds[] = {".txt", ".jpg", ".pdf", ".tar.gz", ".html", ".mp3", ".c", ""};

// The served folder's entries: name and size (-1 for a folder).
std::map<std::string, long long> Entries(int count) {
    std::map<std::string, long long> entries;
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "entry-%05d", i);
        if (i % 9 == 8)
            entries[name] = -1;
        else
            entries[std::string(name) + kKinds[i % 8]] = (long long)(i)*7919 % 5000000;
    }
    return entries;
}

// Files are sparse: only their sizes matter to a listing.
bool MakeFolder(const std::string& folder, const std::map<std::string, long long>& entries) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    for (const auto& [name, size] : entries) {
        const std::string path = folder + "/" + name;
        if (size < 0)
            std::filesystem::create_directory(path, error);
        else {
            std::ofstream(path).close();
            std::filesystem::resize_file(path, std::uintmax_t(size), error);
        }
        if (error)
            return false;
    }
    return true;
}

long StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// One open in this process; prints "seconds rssGrowthKiB peakGrowthKiB
// rows checked".
int OneOpen(int port, int count) {
    // The program's string tables and preferences, then the classes a pane
    // stands on and the transfers window, into which the listing's worker
    // reports.
    InitStringTables();
    for (const char* name : {"RezStrings", "NonLocalizedStrings", "FileListType", "MyStrNums",
                             "MessageStrings", "MyErrorStrings"})
        LoadStringTable(String255(name));
    InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey);
    ResetStartupRegistry();
    RegisterCallbackRegistry();
    RegisterSuspendedEvents();
    RegisterDataBrowserStartup();
    RegisterListViewCreator();
    RegisterListingViewStartup();
    RegisterTransfersStartup();
    SInt32 code = 0;
    if (RunStartupProcedures(code) != noErr) {
        std::fprintf(stderr, "open_listing: the pane's classes did not start (%d)\n", int(code));
        return 1;
    }
    SInt32 formats = 0;
    const std::pair<const char*, OSStatus (*)(SInt32&)> units[] = {
        {"server flags", ServerFlagsStartup},
        {"upload permissions", UploadPermissionsStartup},
        {"control connection", ControlConnectionStartup},
        {"partial downloads", PartialDownloadsStartup},
        {"host settings", HostSettingsStartup},
        {"list formats", [](SInt32& c) { return OSStatus(LoadListFormats(c)); }},
        {"login script", [](SInt32&) { return OSStatus(LoadLoginScript()); }},
        {"engine", ProtocolStartup},
        {"transfers", TransferStartup},
    };
    for (const auto& [name, start] : units)
        if (const OSStatus err = start(code); err != noErr) {
            std::fprintf(stderr, "open_listing: %s did not start: %d\n", name, int(err));
            return 1;
        }
    (void)formats;
    InstallFTPSessionBody();
    SetPrefInteger(String15("DEFAULT"), String255("FTPUsesTLS"), 1);
    ListingView* view = nullptr;
    if (CreateListingView(view) != noErr)
        return 1;
    ListingDelegate* delegate = view->Listing();
    MyDataBrowser* browser = view->GetBrowser();
    browser->SetViewStyle(kListViewStyle);
    // The listing request's form of the typed address: its action code, then the URL.
    const std::string url = "fLI ftp://127.0.0.1:" + std::to_string(port) + "/pub/big/";
    SettlePostedEvents();

    // The peak is counted from here.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long rssBefore = StatusKiB("VmRSS:");
    const long peakBefore = StatusKiB("VmHWM:");
    const Clock::time_point start = Clock::now();
    ListingViewListURL(view, String2502(url));
    const Clock::time_point limit = start + std::chrono::seconds(120);
    while ((delegate->CountPendingListings() > 0 || delegate->GetOutcome() == kListingNone ||
            delegate->GetOutcome() == kListingLoading) &&
           Clock::now() < limit)
        RunCurrentEventLoop(kEventDurationSecond / 1000);
    const double seconds = Seconds(start);
    if (delegate->GetOutcome() != kListingDone)
        std::fprintf(stderr, "open_listing: the listing ended as %d with status %d, %u pending\n",
                     int(delegate->GetOutcome()), int(delegate->GetOutcomeStatus()),
                     unsigned(delegate->CountPendingListings()));
    const long rssGrowth = StatusKiB("VmRSS:") - rssBefore;
    const long peakGrowth = StatusKiB("VmHWM:") - std::min(peakBefore, rssBefore);

    // Every row is the served entry of its name, with its size.
    const std::map<std::string, long long> served = Entries(count);
    struct Seen {
        std::map<std::string, long long> rows;
    } seen;
    browser->ForEachChild(
        0,
        [](MyDataBrowser*, DataBrowserItemID item, void* data) {
            String255 name;
            GetListingItemName(item, name);
            FileInfo info;
            GetListingItemInfo(item, info);
            static_cast<Seen*>(data)->rows[name.Str()] =
                ListingItemListsAsFolder(item) ? -1 : (long long)(info.size);
        },
        &seen);
    const bool checked = delegate->GetOutcome() == kListingDone && seen.rows == served;
    std::printf("%.6f %ld %ld %zu %d\n", seconds, rssGrowth, peakGrowth, seen.rows.size(), checked ? 1 : 0);
    std::fflush(stdout);
    // The process ends here: the next round starts from nothing, as lftp does.
    std::_Exit(0);
}

struct Ours {
    double whole = -1;   // the whole process, start to end, as lftp's is timed
    double seconds = -1; // of which from the open request to the last row
    long rss = 0, peak = 0;
    size_t rows = 0;
    bool checked = false;
};

Ours RunOurs(const std::string& self, int port, int count) {
    Ours o;
    const std::string command = Quoted(self) + " --one " + std::to_string(port) + " " + std::to_string(count);
    const Clock::time_point start = Clock::now();
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return o;
    char line[256] = {};
    int ok = 0;
    if (std::fgets(line, sizeof line, p) != nullptr)
        std::sscanf(line, "%lf %ld %ld %zu %d", &o.seconds, &o.rss, &o.peak, &o.rows, &ok);
    const int status = pclose(p);
    o.whole = Seconds(start);
    o.checked = ok == 1 && status == 0;
    return o;
}

// lftp's whole run; the lines it printed in `lines`.
double RunLftp(const std::string& script, int port, const std::string& out, size_t& lines) {
    const Clock::time_point start = Clock::now();
    const bool ok = bench::Run("lftp -p " + std::to_string(port) + " -u anonymous, -e " + Quoted(script) +
                               " 127.0.0.1 > " + Quoted(out) + " 2>/dev/null");
    const double seconds = Seconds(start);
    std::ifstream in(out);
    lines = 0;
    for (std::string line; std::getline(in, line);)
        lines += !line.empty();
    return ok ? seconds : -1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--one") == 0) {
        if (std::getenv("DISPLAY") == nullptr && std::getenv("QT_QPA_PLATFORM") == nullptr)
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return OneOpen(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;
    if (!bench::Run("command -v lftp >/dev/null")) {
        std::fprintf(stderr, "open_listing: lftp is not installed\n");
        return 1;
    }
    ftptest::LiveFTPServer server;
    std::string scratch;
    if (!bench::StartVsftpd(server, "/dev/shm", "varnlode-openlisting", scratch))
        return 1;
    if (!MakeFolder(server.root + "/pub/big", Entries(count))) {
        std::fprintf(stderr, "open_listing: could not make the served folder\n");
        return 1;
    }
    // The rounds keep their preferences, caches and temporary files in the
    // scratch folder, never in the caller's home.
    for (const char* name :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "TMPDIR"}) {
        const std::string folder = scratch + "/" + name;
        std::filesystem::create_directories(folder);
        setenv(name, folder.c_str(), 1);
    }
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return 1;

    const std::string lftpOut = scratch + "/lftp.txt";
    std::vector<double> ours, fromRequest, theirs, floors, rawLists;
    long worstRss = 0, worstPeak = 0;
    bool allChecked = true;
    const std::string listScript = "set ftp:ssl-allow no; cls -l pub/big/; exit";
    for (int round = 1; round <= rounds; ++round) {
        const Ours o = RunOurs(self, server.port, count);
        if (!o.checked) {
            const std::string log = server.ProtocolLog();
            std::fprintf(stderr, "the server's log, its end:\n%s\n",
                         log.substr(log.size() - std::min<size_t>(log.size(), 1500)).c_str());
        }
        allChecked = allChecked && o.checked;
        if (o.checked) {
            ours.push_back(o.whole);
            fromRequest.push_back(o.seconds);
        }
        worstRss = std::max(worstRss, o.rss);
        worstPeak = std::max(worstPeak, o.peak);
        size_t lines = 0;
        const double l = RunLftp(listScript, server.port, lftpOut, lines);
        const bool lftpChecked = l > 0 && lines == size_t(count);
        allChecked = allChecked && lftpChecked;
        if (lftpChecked)
            theirs.push_back(l);
        size_t none = 0;
        const double f = RunLftp("exit", server.port, lftpOut, none);
        if (f > 0)
            floors.push_back(f);
        size_t raw = 0;
        const double r = RunLftp("set ftp:ssl-allow no; ls pub/big/; exit", server.port, lftpOut, raw);
        if (r > 0 && raw == size_t(count))
            rawLists.push_back(r);
        std::printf("round %d  ours %7.3f s (from the open request %.3f s; %zu rows%s, RSS +%.1f MiB, peak "
                    "+%.1f MiB)  lftp %7.3f s (%zu lines%s)\n",
                    round, o.whole, o.seconds, o.rows, o.checked ? "" : ", ROWS DIFFER", o.rss / 1024.0,
                    o.peak / 1024.0, l, lines, lftpChecked ? "" : ", LINES DIFFER");
        std::fflush(stdout);
    }
    if (ours.empty() || theirs.empty()) {
        std::printf("no checked run on one side: no ratio\n");
        server.Stop();
        bench::Run("rm -rf " + Quoted(scratch));
        return 1;
    }
    const double bestOurs = *std::min_element(ours.begin(), ours.end());
    const double bestTheirs = *std::min_element(theirs.begin(), theirs.end());
    std::printf("\n%d entries, %d rounds, each side a fresh process and connection:\n", count, rounds);
    std::printf("  ours  fastest %7.3f s  median %7.3f s  (whole process: start, the pane's units, connect, "
                "log in, list, every row in the model; from the open request alone: fastest %.3f s)\n",
                bestOurs, Median(ours), *std::min_element(fromRequest.begin(), fromRequest.end()));
    std::printf("  lftp  fastest %7.3f s  median %7.3f s  (whole process; its start-up alone: %.3f s)\n",
                bestTheirs, Median(theirs), floors.empty() ? 0.0 : Median(floors));
    if (!rawLists.empty())
        std::printf("  floor: lftp's \"ls\" (the server's LIST passed through, unparsed) fastest %7.3f s\n",
                    *std::min_element(rawLists.begin(), rawLists.end()));
    const double ratio = bestOurs / bestTheirs;
    std::printf("  ratio ours / lftp (fastest): %.2f  (median: %.2f)  goal <= %.1f: %s\n", ratio,
                Median(ours) / Median(theirs), kGoalRatio, ratio <= kGoalRatio ? "met" : "MISSED");
    std::printf(
        "  resident memory growth of the open: %.1f MiB after, %.1f MiB at its peak  goal <= %.0f MiB: "
        "%s\n",
        worstRss / 1024.0, worstPeak / 1024.0, kGoalMiB,
        std::max(worstRss, worstPeak) / 1024.0 <= kGoalMiB ? "met" : "MISSED");
    std::printf("every run checked (our rows' names and sizes, lftp's lines): %s\n",
                allChecked ? "all equal" : "SOME DIFFER");
    server.Stop();
    bench::Run("rm -rf " + Quoted(scratch));
    return allChecked ? 0 : 1;
}
