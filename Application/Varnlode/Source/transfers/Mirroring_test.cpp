// Mirrors through the whole pipeline over the fake protocol, whose listings
// the tests write: what each direction transfers, that a rerun with nothing
// changed only compares, and the guards of the deletions: listings cut short
// or holding unread lines, a run that would empty a side, a cache of another
// server, names that differ only by case or composition.
#include "transfers/MirrorCache.h"
#include "transfers/MirrorFolderLocks.h"
#include "transfers/MirrorReports.h"
#include "transfers/TransfersTestSupport.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "core/MyCFUtilities.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

namespace {

using vltest::ActionPipelineTest;
using vltest::RunLoopUntil;

std::string Line(char type, const std::string& name, int size = 1000) {
    return std::string(1, type) + "rw-r--r--   1 ftp      ftp      " + std::to_string(size) +
           " Jan 10  2024 " + name + "\r\n";
}

// Clicks the alert's button with the given text and keeps the alert's text.
UserAnswer Click(const std::string& title, std::string* text) {
    return [=](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        *text = box->text().toStdString();
        for (QAbstractButton* b : box->buttons())
            if (b->text().remove('&').toStdString() == title) {
                b->click();
                return;
            }
        if (title != "any")
            ADD_FAILURE() << "no button " << title;
        box->reject();
    };
}

struct ReportLine {
    SInt32 action;
    std::string path;
    bool operator==(const ReportLine& o) const { return action == o.action && path == o.path; }
};

class MirroringTest : public ActionPipelineTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(MirrorFolderLocksStartup(code), noErr);
        ASSERT_EQ(MirrorCacheStartup(code), noErr);
        ASSERT_EQ(MirrorReportsStartup(code), noErr);
        local_ = folder_ + "/m";
        ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
    }
    // Mirrors delete what is gone from their source only when the user
    // lets them.
    static void LetMirrorsDelete() {
        SetPrefBoolean(String255("DEFAULT"), String255("MirrorDeleteFiles"), true);
    }
    void TearDown() override {
        SetPrefString(String255("DEFAULT"), String255("MirrorDeleteFiles"), String2502());
        SetPrefString(String255("DEFAULT"), String255("ConnectionsPerServer"), String2502());
        ActionPipelineTest::TearDown();
        MirrorReportsShutdown();
        MirrorCacheShutdown();
        MirrorFolderLocksShutdown();
    }

    // A mirror of the remote path into the local folder "m" on the host.
    OSStatus Mirror(AEEventID id, const std::string& remote, bool dryRun = false,
                    const std::string& host = "fake.test") {
        const FileSpec target = LocalItem("m");
        AppleEvent e = Request(id, remote, &target);
        PutTextParam(e, keyActionHost, String255(host));
        PutBooleanParam(e, keyActionDryRun, dryRun);
        lastID_ = Send(e, true);
        EXPECT_TRUE(RunLoopUntil([&] { return Answered(lastID_) && CountWorkers() == 0; }));
        const auto results = Results(lastID_);
        return results.empty() ? 1 : results.front();
    }
    std::vector<ReportLine> Report(std::string* note = nullptr) const {
        std::vector<ReportLine> lines;
        CFDictionaryRef report = FindMirrorReport(lastID_);
        if (report == nullptr)
            return lines;
        ReadMirrorReportActions(report, 0, 1 << 30,
                                [&](SInt32 action, const std::string&, const std::string& p) {
                                    lines.push_back({action, p});
                                });
        if (note != nullptr) {
            String2502 text;
            MyCFDictionaryGetPascalString(report, String255("note"), text);
            *note = text.Str();
        }
        return lines;
    }
    std::vector<std::string> PathsOf(ProtocolOp op) const {
        std::vector<std::string> paths;
        for (const vltest::FakeRequest& r : vltest::gFakeRequests)
            if (r.op == op)
                paths.push_back(r.path);
        return paths;
    }
    // The local tree, cache folder left out.
    std::string Tree() const {
        std::vector<std::string> items;
        for (auto at = std::filesystem::recursive_directory_iterator(local_); at != std::filesystem::end(at);
             ++at) {
            if (at->path().filename() == ".VarnlodeMirrorCacheData") {
                at.disable_recursion_pending();
                continue;
            }
            items.push_back(at->path().lexically_relative(local_).string());
        }
        std::sort(items.begin(), items.end());
        std::string text;
        for (const std::string& item : items)
            text += item + "\n";
        return text;
    }
    void Put(const std::string& name, const std::string& bytes = std::string(1000, 'l')) {
        vltest::WriteWholeFile(local_ + "/" + name, bytes);
    }

    std::string local_;
    SInt16 lastID_ = -1;
};

TEST_F(MirroringTest, ADownloadMirrorFetchesTheTreeAndARerunOnlyCompares) {
    using vltest::gFakeListings;
    gFakeListings["/top"] = Line('-', "a.txt") + Line('d', "sub") + Line('-', "b b");
    gFakeListings["/top/sub"] = Line('-', "c");
    ASSERT_EQ(Mirror('MGet', "/top/"), noErr);
    EXPECT_EQ(Tree(), "a.txt\nb b\nsub\nsub/c\n");
    EXPECT_EQ(vltest::ReadWholeFile(local_ + "/sub/c"), std::string(1000, 'x'));
    EXPECT_EQ(Report(), (std::vector<ReportLine>{{4, "a.txt"}, {4, "b%20b"}, {4, "sub"}, {4, "sub/c"}}));

    vltest::gFakeRequests.clear();
    ASSERT_EQ(Mirror('MGet', "/top/"), noErr);
    EXPECT_TRUE(PathsOf(kOpRetrieve).empty());
    EXPECT_TRUE(Report().empty());

    // A file changed on the server comes down again, through a new file
    // that takes the old one's name only once it is whole.
    gFakeListings["/top"] = Line('-', "a.txt", 1200) + Line('d', "sub") + Line('-', "b b");
    Put("a.txt", "old");
    vltest::gFakeRequests.clear();
    ASSERT_EQ(Mirror('MGet', "/top/"), noErr);
    EXPECT_EQ(PathsOf(kOpRetrieve), std::vector<std::string>{"/top/a.txt"});
    EXPECT_EQ(vltest::ReadWholeFile(local_ + "/a.txt"), std::string(1000, 'x'));
    EXPECT_EQ(Tree(), "a.txt\nb b\nsub\nsub/c\n");
}

TEST_F(MirroringTest, ADryRunChangesNothingAndReportsWhatTheRealRunDoes) {
    using vltest::gFakeListings;
    LetMirrorsDelete();
    gFakeListings["/top"] = Line('-', "new") + Line('d', "d");
    gFakeListings["/top/d"] = Line('-', "inner");
    Put("only here");
    ASSERT_EQ(mkdir((local_ + "/d").c_str(), 0755), 0);
    ASSERT_EQ(Mirror('MGet', "/top/", true), noErr);
    const auto planned = Report();
    EXPECT_EQ(Tree(), "d\nonly here\n");
    EXPECT_TRUE(PathsOf(kOpRetrieve).empty());
    ASSERT_EQ(Mirror('MGet', "/top/"), noErr);
    EXPECT_EQ(Report(), planned);
    EXPECT_EQ(planned, (std::vector<ReportLine>{{4, "new"}, {4, "d/inner"}, {1, "only%20here"}}));
    EXPECT_EQ(Tree(), "d\nd/inner\nnew\n");
}

TEST_F(MirroringTest, AnIncompleteListingOrARunThatWouldEmptyASideDeletesNothing) {
    using vltest::gFakeListings;
    LetMirrorsDelete();
    struct Case {
        const char* what;
        std::string listing;
        OSStatus listingStatus;
        OSStatus expected;
        const char* answer; // the button clicked when the run asks
        const char* note;
        int deleted;
    };
    std::string six;
    for (int i = 0; i < 6; ++i)
        six += Line('-', "f" + std::to_string(i));
    const Case cases[] = {
        {"unread lines", six + "this is no listing line at all, yet not blank\r\n", 0, noErr, nullptr,
         "could not be read", 0},
        {"a listing cut by 426", six, -426, -426, nullptr, "", 0},
        {"a complete listing of nothing", "", 0, noErr, "Don\xE2\x80\x99t Delete", "not confirmed", 0},
        {"a listing of six files", six, 0, noErr, "Don\xE2\x80\x99t Delete", "not confirmed", 0},
        {"a listing of six files, confirmed", six, 0, noErr, "Delete", "", 18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(local_);
        ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
        for (int i = 0; i < 24; ++i)
            Put("f" + std::to_string(i));
        gFakeListings["/top"] = c.listing;
        vltest::gFakeStatuses.clear();
        if (c.listingStatus != 0)
            vltest::gFakeStatuses["/top"] = c.listingStatus;
        std::string asked;
        AnswerNextWait(Click(c.answer != nullptr ? c.answer : "any", &asked));
        std::string note;
        EXPECT_EQ(Mirror('MGet', "/top/"), c.expected);
        EXPECT_EQ(PendingAnswers(), c.answer != nullptr ? 0u : 1u) << asked;
        ClearAnswers();
        if (c.answer != nullptr) {
            EXPECT_NE(asked.find(" of the 24 items in the local folder"), std::string::npos) << asked;
        }
        int left = 0;
        for (int i = 0; i < 24; ++i)
            left += access((local_ + "/f" + std::to_string(i)).c_str(), F_OK) == 0;
        EXPECT_EQ(left, 24 - c.deleted);
        const auto lines = Report(&note);
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(), [](const ReportLine& l) { return l.action == 1; }),
            c.deleted);
        EXPECT_NE(note.find(c.note), std::string::npos) << note;
    }
    // A few deletions out of many items go ahead.
    std::filesystem::remove_all(local_);
    ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
    std::string most;
    for (int i = 0; i < 24; ++i) {
        Put("f" + std::to_string(i));
        if (i != 3)
            most += Line('-', "f" + std::to_string(i));
    }
    gFakeListings["/top"] = most;
    vltest::gFakeStatuses.clear();
    ASSERT_EQ(Mirror('MGet', "/top/"), noErr);
    EXPECT_NE(access((local_ + "/f3").c_str(), F_OK), 0);
    EXPECT_EQ(access((local_ + "/f2").c_str(), F_OK), 0);
}

// With "Mirroring deletes items that are gone from the source" off, no
// direction deletes anything: the report names each item left and says why.
TEST_F(MirroringTest, WithDeletionsOffNoDirectionDeletesAndTheReportSaysWhatItLeft) {
    using vltest::gFakeListings;
    const struct Case {
        AEEventID id;
        const char* listing; // the server's side of the second run
        std::vector<ReportLine> report;
    } cases[] = {
        // Only here: a download mirror would delete it here.
        {'MGet', "shared", {{5, "local%20only"}}},
        // Only on the server: an upload mirror would delete it there.
        {'MPut', "shared server-only", {{3, "local%20only"}, {5, "server-only"}}},
        // Deleted on the server since the last run: both ways would follow.
        {'FMir', "", {{5, "shared"}, {3, "local%20only"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listing);
        std::filesystem::remove_all(local_);
        ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
        Put("shared", std::string(1000, 'x'));
        gFakeListings["/top"] = Line('-', "shared");
        ASSERT_EQ(Mirror('FMir', "/top/"), noErr);
        Put("local only");
        std::string listing;
        for (const char* name : {"shared", "server-only"})
            if (std::string(c.listing).find(name) != std::string::npos)
                listing += Line('-', name);
        gFakeListings["/top"] = listing;
        vltest::gFakeRequests.clear();
        ASSERT_EQ(Mirror(c.id, "/top/"), noErr);
        EXPECT_TRUE(PathsOf(kOpDelete).empty());
        EXPECT_NE(Tree().find("local only"), std::string::npos) << Tree();
        EXPECT_NE(Tree().find("shared"), std::string::npos) << Tree();
        std::string note;
        auto lines = Report(&note);
        std::sort(lines.begin(), lines.end(), [](const ReportLine& a, const ReportLine& b) {
            return a.action != b.action ? a.action < b.action : a.path < b.path;
        });
        auto wanted = c.report;
        std::sort(wanted.begin(), wanted.end(), [](const ReportLine& a, const ReportLine& b) {
            return a.action != b.action ? a.action < b.action : a.path < b.path;
        });
        EXPECT_EQ(lines, wanted);
        EXPECT_NE(note.find("Mirroring deletes items that are gone from the source"), std::string::npos)
            << note;
    }
}

TEST_F(MirroringTest, ABothWaysMirrorWithAnotherServersCacheTrashesNothingLocal) {
    using vltest::gFakeListings;
    gFakeListings["/top"] = Line('-', "kept") + Line('-', "shared");
    Put("kept");
    Put("shared");
    // In step with server A: its cache records both files.
    ASSERT_EQ(Mirror('FMir', "/top/", false, "a.test"), noErr);
    // Server B lists nothing there: a cache of A must not say the files
    // were deleted on B.
    gFakeListings["/top"] = "";
    vltest::gFakeRequests.clear();
    ASSERT_EQ(Mirror('FMir', "/top/", false, "b.test"), noErr);
    EXPECT_EQ(Tree(), "kept\nshared\n");
    EXPECT_EQ(PathsOf(kOpStore), (std::vector<std::string>{"/top/kept", "/top/shared"}));
    // The same server with another folder is another mirror as well.
    vltest::gFakeRequests.clear();
    gFakeListings["/other"] = "";
    ASSERT_EQ(Mirror('FMir', "/other/", false, "a.test"), noErr);
    EXPECT_EQ(Tree(), "kept\nshared\n");
}

TEST_F(MirroringTest, NamesThatDifferOnlyByCaseOrCompositionAreReportedAndNeitherIsTouched) {
    using vltest::gFakeListings;
    gFakeListings["/top"] = Line('-', "README") + Line('-', "caf\xC3\xA9") + Line('-', "same");
    Put("Readme");
    Put("cafe\xCC\x81");
    Put("same");
    for (AEEventID id : {'MGet', 'MPut', 'FMir'}) {
        vltest::gFakeRequests.clear();
        ASSERT_EQ(Mirror(id, "/top/"), noErr);
        EXPECT_EQ(Tree(), "Readme\ncafe\xCC\x81\nsame\n");
        EXPECT_TRUE(PathsOf(kOpRetrieve).empty());
        EXPECT_TRUE(PathsOf(kOpDelete).empty());
        EXPECT_TRUE(PathsOf(kOpStore).empty());
        const auto lines = Report();
        EXPECT_EQ(
            std::count_if(lines.begin(), lines.end(), [](const ReportLine& l) { return l.action == 6; }), 4);
    }
}

TEST_F(MirroringTest, AServerClockTwoHoursOffChangesNothingOnARerun) {
    using vltest::gFakeListings;
    // The server dates its files two hours after the local clock; both
    // sides are compared with their own earlier values, never with each
    // other.
    gFakeListings["/top"] = "-rw-r--r--   1 ftp ftp 1000 Jan 10  2024 x\r\n";
    Put("x", std::string(1000, 'x'));
    ASSERT_EQ(Mirror('FMir', "/top/"), noErr);
    gFakeListings["/top"] = "-rw-r--r--   1 ftp ftp 1000 Jan 10 02:00 x\r\n";
    ASSERT_EQ(Mirror('MGet', "/top/"), noErr);
    vltest::gFakeRequests.clear();
    for (AEEventID id : {'MGet', 'MPut', 'FMir'}) {
        ASSERT_EQ(Mirror(id, "/top/"), noErr);
        EXPECT_TRUE(Report().empty());
    }
    EXPECT_TRUE(PathsOf(kOpRetrieve).empty());
    EXPECT_TRUE(PathsOf(kOpStore).empty());
}

TEST_F(MirroringTest, AConflictKeepsTheLosingVersionUnderAFreeBackupName) {
    using vltest::gFakeListings;
    gFakeListings["/top"] = Line('-', "doc");
    Put("doc", std::string(1000, 'x'));
    ASSERT_EQ(Mirror('FMir', "/top/"), noErr);
    // Changed on both sides; a backup of the user's own is already there.
    gFakeListings["/top"] = Line('-', "doc", 1500) + Line('-', "doc.bak");
    Put("doc", "mine, later");
    Put("doc.bak", "the user's own backup");
    struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}}; // 2001: earlier than the server's
    utimensat(AT_FDCWD, (local_ + "/doc").c_str(), times, 0);
    vltest::gFakeRequests.clear();
    ASSERT_EQ(Mirror('FMir', "/top/"), noErr);
    EXPECT_EQ(vltest::ReadWholeFile(local_ + "/doc.bak"), "the user's own backup");
    EXPECT_EQ(vltest::ReadWholeFile(local_ + "/doc#1.bak"), "mine, later");
    EXPECT_EQ(vltest::ReadWholeFile(local_ + "/doc"), std::string(1000, 'x'));
    EXPECT_EQ(PathsOf(kOpStore), std::vector<std::string>{"/top/doc%231.bak"});
    EXPECT_TRUE(PathsOf(kOpDelete).empty());
}

// Names a server lists that would lead out of the local folder, or that
// hold a "/" once their escapes are read, reach no local path: only the
// plain names come down, inside the folder, and nothing else is made.
TEST_F(MirroringTest, AServersNamesNeverLeadOutsideTheLocalFolder) {
    using vltest::gFakeListings;
    gFakeListings["/top"] = Line('-', "..") + Line('-', "../evil") + Line('d', "../up") + Line('-', "ok") +
                            Line('-', "a%2F..%2Fevil") + Line('d', "sub");
    gFakeListings["/top/sub"] = Line('-', "../../evil") + Line('-', "in");
    for (AEEventID id : {'MGet', 'FMir'}) {
        std::filesystem::remove_all(folder_ + "/evil");
        std::filesystem::remove_all(folder_ + "/up");
        ASSERT_EQ(Mirror(id, "/top/"), noErr);
        EXPECT_EQ(Tree(), "a%2F..%2Fevil\nok\nsub\nsub/in\n");
        std::vector<std::string> outside;
        for (const auto& item : std::filesystem::directory_iterator(folder_))
            outside.push_back(item.path().filename().string());
        EXPECT_EQ(outside, std::vector<std::string>{"m"});
    }
}

// A local file changed while it goes up: the cache keeps the values it had
// when it was listed, so the next run sends the newer version too.
TEST_F(MirroringTest, AFileChangedWhileItGoesUpGoesUpAgainOnTheNextRun) {
    using vltest::gFakeListings;
    gFakeListings["/top"] = "";
    Put("x");
    vltest::gFakeOnRequest = [&](const std::string& path) {
        if (path != "/top/x" || vltest::gFakeRequests.back().op != kOpStore)
            return;
        // The server now holds what was sent; the user saves meanwhile.
        gFakeListings["/top"] = Line('-', "x");
        vltest::WriteWholeFile(local_ + "/x", std::string(1200, 'n'));
        const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 60, 0}};
        utimensat(AT_FDCWD, (local_ + "/x").c_str(), later, 0);
    };
    ASSERT_EQ(Mirror('MPut', "/top/"), noErr);
    vltest::gFakeOnRequest = nullptr;
    EXPECT_EQ(PathsOf(kOpStore), std::vector<std::string>{"/top/x"});
    vltest::gFakeRequests.clear();
    ASSERT_EQ(Mirror('MPut', "/top/"), noErr);
    EXPECT_EQ(PathsOf(kOpStore), std::vector<std::string>{"/top/x"});
    EXPECT_EQ(Report(), (std::vector<ReportLine>{{3, "x"}}));
}

// A new cache that cannot be written stops the run before it acts on the
// next item: the file a full disk would leave out of the cache is never
// fetched (a later run would take it for one deleted on one side).
TEST_F(MirroringTest, ACacheThatCannotBeWrittenStopsTheRunBeforeItsNextAction) {
    using vltest::gFakeListings;
    std::string root;
    for (int d = 0; d < 5; ++d) {
        const std::string folder = "d" + std::to_string(d);
        root += Line('d', folder);
        for (int f = 0; f < 40; ++f)
            gFakeListings["/top/" + folder] += Line('-', "file" + std::to_string(f));
    }
    gFakeListings["/top"] = root;
    ASSERT_EQ(Mirror('MGet', "/top/"), noErr);
    struct stat cache {};
    ASSERT_EQ(stat((local_ + "/.VarnlodeMirrorCacheData/Current Cache.1").c_str(), &cache), 0);
    // The last folder's records cross a file size limit that every listing
    // and downloaded file stays under (a full disk, for the cache alone).
    gFakeListings["/top/d4"] += Line('-', "znew");
    rlimit kept {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &kept), 0);
    rlimit limited = kept;
    limited.rlim_cur = rlim_t(cache.st_size - 100);
    ASSERT_GT(limited.rlim_cur, 1000u);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    vltest::gFakeRequests.clear();
    const OSStatus result = Mirror('MGet', "/top/");
    setrlimit(RLIMIT_FSIZE, &kept);
    signal(SIGXFSZ, oldHandler);
    EXPECT_NE(result, noErr);
    EXPECT_TRUE(PathsOf(kOpRetrieve).empty());
    EXPECT_FALSE(std::filesystem::exists(local_ + "/d4/znew"));
    // With room again the cache cut at the limit ends one more run at the
    // cut, before anything there is acted on; the run after that fetches
    // the file, and nothing was lost on the way.
    EXPECT_NE(Mirror('MGet', "/top/"), noErr);
    EXPECT_FALSE(std::filesystem::exists(local_ + "/d4/znew"));
    ASSERT_EQ(Mirror('MGet', "/top/"), noErr);
    EXPECT_TRUE(std::filesystem::exists(local_ + "/d4/znew"));
    size_t files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(local_))
        files += item.is_regular_file() && item.path().parent_path().filename() != ".VarnlodeMirrorCacheData";
    EXPECT_EQ(files, 5u * 40 + 1);
}

// A run that ends early leaves its cache as a run that did not finish: the
// folders it did not reach keep what the previous cache knew of them (here
// nothing: this is the first mirror, where a file of the same size on both
// sides counts as in step), while what it recorded is judged by its record.
// Only a run that got through says the two sides were in step everywhere.
TEST_F(MirroringTest, ARunThatEndsEarlyLeavesACacheTheNextRunTreatsAsUnfinished) {
    using vltest::gFakeListings;
    const auto dated = [](const std::string& name, const std::string& date) {
        return "-rw-r--r--   1 ftp      ftp      1000 " + date + " " + name + "\r\n";
    };
    for (const char* folder : {"s1", "s2"})
        ASSERT_EQ(mkdir((local_ + "/" + folder).c_str(), 0755), 0);
    for (const char* item : {"a", "s1/x", "s2/y"})
        Put(item);
    gFakeListings["/top"] = Line('-', "a") + Line('d', "s1") + Line('d', "s2");
    gFakeListings["/top/s1"] = Line('-', "x");
    gFakeListings["/top/s2"] = Line('-', "y");
    struct Case {
        const char* name;
        OSStatus listingStatus; // of /top/s1 in the first run
        std::vector<std::string> fetched;
    } cases[] = {
        // A first run that failed: "a" was recorded and changed since (same
        // size, another date), the files it never reached are kept.
        {"a failed first run", ioErr, {"/top/a"}},
        // A first run that got through: every file is recorded, and the
        // changed "a" alone comes down.
        {"a complete first run", noErr, {"/top/a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(local_ + "/.VarnlodeMirrorCacheData");
        gFakeListings["/top"] = Line('-', "a") + Line('d', "s1") + Line('d', "s2");
        vltest::gFakeStatuses.clear();
        if (c.listingStatus != noErr)
            vltest::gFakeStatuses["/top/s1"] = c.listingStatus;
        vltest::gFakeRequests.clear();
        EXPECT_EQ(Mirror('MGet', "/top/"), c.listingStatus);
        EXPECT_TRUE(PathsOf(kOpRetrieve).empty());

        vltest::gFakeStatuses.clear();
        gFakeListings["/top"] = dated("a", "Feb 11  2024") + Line('d', "s1") + Line('d', "s2");
        vltest::gFakeRequests.clear();
        ASSERT_EQ(Mirror('MGet', "/top/"), noErr);
        EXPECT_EQ(PathsOf(kOpRetrieve), c.fetched);

        // That run got through: a file of the same size with another date
        // is now a change wherever it is.
        gFakeListings["/top/s2"] = dated("y", "Mar 12  2024");
        vltest::gFakeRequests.clear();
        ASSERT_EQ(Mirror('MGet', "/top/"), noErr);
        EXPECT_EQ(PathsOf(kOpRetrieve), std::vector<std::string>{"/top/s2/y"});
        gFakeListings["/top/s2"] = Line('-', "y");
    }
}

// The next folders' listings are asked while a folder is compared, whatever
// number of connections the user lets the server have; a folder whose
// listing failed still ends the run when its turn comes, before anything in
// it or after it is fetched.
TEST_F(MirroringTest, AListingAskedAheadThatFailedStillStopsTheRunAtItsFolder) {
    using vltest::gFakeListings;
    gFakeListings["/top"] = Line('d', "a") + Line('d', "b") + Line('d', "c");
    gFakeListings["/top/a"] = Line('-', "x");
    gFakeListings["/top/b"] = Line('-', "y");
    gFakeListings["/top/c"] = Line('-', "z");
    vltest::gFakeStatuses["/top/b"] = ioErr;
    for (SInt32 connections : {1, 2, 5}) {
        SCOPED_TRACE(connections);
        std::filesystem::remove_all(local_);
        ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
        SetPrefInteger(String255("DEFAULT"), String255("ConnectionsPerServer"), connections);
        vltest::gFakeRequests.clear();
        EXPECT_EQ(Mirror('MGet', "/top/"), ioErr);
        EXPECT_EQ(Tree(), "a\na/x\nb\nc\n");
        EXPECT_EQ(PathsOf(kOpRetrieve), std::vector<std::string>{"/top/a/x"});
        const std::vector<std::string> listed = PathsOf(kOpList);
        EXPECT_EQ(std::count(listed.begin(), listed.end(), "/top/b"), 1);
        // Even with one connection, "b" was asked while "a" was compared,
        // before "a/x" was fetched.
        const auto at = [&](const std::string& path) {
            for (size_t i = 0; i < vltest::gFakeRequests.size(); ++i)
                if (vltest::gFakeRequests[i].path == path)
                    return i;
            return vltest::gFakeRequests.size();
        };
        EXPECT_LT(at("/top/b"), at("/top/a/x"));
    }
}

// Stopped while it waits for a listing it asked ahead (for its folder's
// turn, or for a connection to act on), a run ends with the cancel, and the
// request it no longer wants ends too.
TEST_F(MirroringTest, AStoppedRunEndsTheListingsItAskedAhead) {
    using vltest::gFakeListings;
    gFakeListings["/top"] = Line('d', "a") + Line('d', "hold");
    gFakeListings["/top/a"] = Line('-', "x");
    for (SInt32 connections : {1, 2}) {
        SCOPED_TRACE(connections);
        std::filesystem::remove_all(local_);
        ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
        SetPrefInteger(String255("DEFAULT"), String255("ConnectionsPerServer"), connections);
        vltest::gFakeRequests.clear();
        const FileSpec target = LocalItem("m");
        AppleEvent e = Request('MGet', "/top/", &target);
        lastID_ = Send(e, true);
        const auto held = [] {
            for (const vltest::FakeRequest& r : vltest::gFakeRequests)
                if (r.path == "/top/hold")
                    return true;
            return false;
        };
        ASSERT_TRUE(RunLoopUntil([&] { return held() && PathsOf(kOpList).size() == 3; }));
        CancelActionItem(lastID_);
        ASSERT_TRUE(RunLoopUntil([&] { return Answered(lastID_) && CountWorkers() == 0; }));
        EXPECT_EQ(Results(lastID_).front(), userCanceledErr);
        for (const vltest::FakeRequest& r : vltest::gFakeRequests)
            EXPECT_NE(r.ended, 1) << r.path;
        // With one connection the file waits for it and is never fetched.
        if (connections == 1) {
            EXPECT_TRUE(PathsOf(kOpRetrieve).empty());
        }
    }
}

// A file the user marked to be left out of mirrors stays out in every
// direction, whether it is in step, changed since the last run or on one
// side only: nothing fetches, sends or deletes it.
TEST_F(MirroringTest, AFileMarkedToBeIgnoredIsLeftAloneInStepChangedOrOnOneSide) {
    using vltest::gFakeListings;
    LetMirrorsDelete();
    for (AEEventID id : {'MGet', 'MPut', 'FMir'}) {
        SCOPED_TRACE((std::string{char(id >> 24), char(id >> 16), char(id >> 8), char(id)}));
        std::filesystem::remove_all(local_);
        ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
        Put("kept");
        Put("changed");
        gFakeListings["/top"] = Line('-', "changed") + Line('-', "kept");
        ASSERT_EQ(Mirror(id, "/top/"), noErr);
        Put("changed", std::string(1500, 'c'));
        Put("fresh");
        for (const char* name : {"kept", "changed", "fresh"})
            ASSERT_EQ(SetMirrorIgnoreAttribute((local_ + "/" + name).c_str(), true), noErr);
        vltest::gFakeRequests.clear();
        EXPECT_EQ(Mirror(id, "/top/"), noErr);
        for (const vltest::FakeRequest& r : vltest::gFakeRequests)
            EXPECT_EQ(r.op, kOpList) << r.path;
        EXPECT_TRUE(Report().empty());
        EXPECT_EQ(Tree(), "changed\nfresh\nkept\n");
        EXPECT_EQ(vltest::ReadWholeFile(local_ + "/changed"), std::string(1500, 'c'));
    }
}

} // namespace

// A server item whose path the URL cannot hold stops the run with the
// bad-URL error: no direction fetches, sends or removes anything under the
// URL of the item before it, and both sides stay as they were.
TEST_F(MirroringTest, AServerPathTooLongForAURLStopsTheRunAndTouchesNoOtherItem) {
    using vltest::gFakeListings;
    // The folder and "a" fit in a URL; the folder joined with the long name
    // still fits in a path, but no longer in a URL.
    const std::string root = "/" + std::string(2240, 'r');
    const std::string name(250, 'z');
    for (AEEventID id : {'MGet', 'MPut', 'FMir'}) {
        SCOPED_TRACE((std::string{char(id >> 24), char(id >> 16), char(id >> 8), char(id)}));
        // Both sides in step on "a"; then the long name appears on the server.
        std::filesystem::remove_all(local_);
        ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
        Put("a", std::string(1000, 'x'));
        gFakeListings[root] = Line('-', "a");
        ASSERT_EQ(Mirror('FMir', root + "/"), noErr);
        gFakeListings[root] = Line('-', "a") + Line('-', name);
        vltest::gFakeRequests.clear();
        EXPECT_EQ(Mirror(id, root + "/"), kActionBadURLErr);
        for (const vltest::FakeRequest& r : vltest::gFakeRequests)
            EXPECT_EQ(r.op, kOpList) << r.path.substr(root.size());
        EXPECT_EQ(Tree(), "a\n");
    }
}
