// SFTP listings from sftp-server and the misbehaving test server on a socket
// pair, read back by the common listing parser.
#include "protocols/ssh/SFTPListing.h"

#include "CoreFoundation/CFTimeZone.h"
#include "core/MyFileInfo.h"
#include "model/HostSettings.h"
#include "protocols/listing/ListFormats.h"
#include "protocols/listing/ListingParser.h"
#include "protocols/ssh/SFTPTestSupport.h"
#include "TestSupport/KeyringSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <string>

namespace {

using sftptest::gTranscript;
using sftptest::SFTPPairTest;

// Runs the listing engine against a real sftp-server or a scripted one and checks both the raw
// bytes it writes and what the common parser makes of them. A test builds a tree under tree_,
// starts a server, calls Init(), then List(), which writes the file "listing" and returns its
// bytes. Parsed() reads that same file, so it must follow List() with the same folder. List() does
// not judge the outcome: each test compares session_->error itself. SetUp() loads the string
// tables, list formats and host settings before any parsing, and TearDown() gives them back ahead
// of the base class's own cleanup.
class SFTPListingTest : public SFTPPairTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(SFTPPairTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(LoadStringTable(String255("FileListType")), noErr);
        ASSERT_EQ(LoadStringTable(String255("MyStrNums")), noErr);
        ASSERT_EQ(LoadListFormats(code), noErr);
        ASSERT_EQ(HostSettingsStartup(code), noErr);
        // Dates are compared as seconds since 1970, so the default zone is GMT: a date read in
        // that zone then carries no offset of the machine's own.
        gmt_ = CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 0);
        CFTimeZoneSetDefault(gmt_);
        tree_ = dir_ + "/tree";
        ASSERT_EQ(mkdir(tree_.c_str(), 0755), 0);
    }
    void TearDown() override {
        // The default is dropped first, then the reference that the Create call gave this fixture.
        CFTimeZoneSetDefault(nullptr);
        CFRelease(gmt_);
        HostSettingsShutdown();
        UnloadListFormats();
        SFTPPairTest::TearDown();
    }

    // Lists the folder into the file "listing"; the file's bytes.
    std::string List(const std::string& folder, bool recursive) {
        // The listing is written from the start of the file, so it is emptied first: a test that
        // lists several times would otherwise read the tail of a longer, earlier listing.
        vltest::WriteWholeFile(dir_ + "/listing", "");
        session_->path = folder.c_str();
        // The session's path is percent-encoded, so a plain file system path has to be encoded
        // before it is set.
        EncodePercentEscapes(session_->path, CharSet());
        session_->recursiveListing = recursive;
        // Reset so that afterwards it counts this listing alone and can be compared with the size
        // of the file.
        session_->bytesDone = 0;
        FSIORefNum file = 0;
        EXPECT_EQ(OpenDataFork(Spec("listing"), fsRdWrPerm, file), noErr);
        // The listing has to run on the session's cooperative thread, hence the call through
        // Run().
        Run([&] { SFTPListFolders(sftp_, file); });
        // What the server said last is still on its error stream.
        DrainSSHErrorOutput(sftp_.connection);
        // Closed before the file is read back by name, so that the bytes returned are the finished
        // listing.
        MyFSCloseFork(file);
        return vltest::ReadWholeFile(dir_ + "/listing");
    }

    // relative path -> kind, size, permission bits, mtime, as the parser
    // reads the listing.
    std::map<std::string, std::string> Parsed(const std::string& folder, bool recursive) {
        // The parser hands over a collection that the caller must destroy; it may stay null, which
        // gives an empty map here.
        FileInfoCollection* entries = nullptr;
        Boolean unparsed = false, wasRecursive = recursive;
        SInt32 unread = 0;
        String2502 path(folder);
        EncodePercentEscapes(path, CharSet());
        // The pattern "^$" matches only an empty name, so no real entry is filtered out.
        EXPECT_EQ(ParseListing(Spec("listing"), kProtocolSFTP, entries, unparsed, unread,
                               String255("127.0.0.1"), path, String255("u"), String255(""), String2502("/"),
                               kLinkKindByName, String2502("^$"), wasRecursive),
                  noErr);
        // A line that reads as no entry is counted here, including the one written in place of an
        // entry that was left out, so zero means that nothing was dropped.
        EXPECT_EQ(unread, 0);
        std::map<std::string, std::string> rows;
        if (entries == nullptr)
            return rows;
        FileInfo info;
        for (SInt32 i = 1; i <= entries->Count(); ++i) {
            entries->GetFileInfo(i, info);
            String2502 p(info.path);
            DecodePercentEscapes(p, CharSet());
            // Cuts the listed folder and the slash after it: with folder "/t/tree", "/t/tree/a b/"
            // becomes "a b/", then "a b" once the folder's closing slash is gone. A path shorter
            // than the folder would make substr throw.
            std::string relative = p.Str().substr(folder.size() + 1);
            if (!relative.empty() && relative.back() == '/')
                relative.pop_back();
            char mode[16];
            // Octal without the file type, the form of find's %m: 33188 is 0100644 and gives
            // "644".
            std::snprintf(mode, sizeof mode, "%o", unsigned(info.permissions & 07777));
            // An unknown size is kept apart from a size of 0, which an empty file has.
            const std::string size = info.size == kFileInfoNoSize ? "-" : std::to_string(info.size);
            // The parser's dates count from 2001, so the offset to 1970 is added: 2851200 becomes
            // 981158400.
            rows[relative] = std::string(info.action == kActionDN ? "f " : "d ") + size + " " + mode + " " +
                             std::to_string(SInt64(std::floor(info.date + 978307200.0)));
        }
        entries->Destroy();
        return rows;
    }

    CFTimeZoneRef gmt_ = nullptr;
    std::string tree_;
};

TEST_F(SFTPListingTest, ListingLinesCarryTheNumericAttributes) {
    const struct {
        UInt32 flags;
        const char* line;
    } cases[] = {
        {kSFTPAttrSize | kSFTPAttrUIDGID | kSFTPAttrPermissions | kSFTPAttrTimes,
         "-rw-r--r-- 1 u g 5 x [SFTP[5,501,20,33188,1700000000]]"},
        {kSFTPAttrSize, "-rw-r--r-- 1 u g 5 x [SFTP[5,,,,]]"},
        {0, "-rw-r--r-- 1 u g 5 x [SFTP[,,,,]]"},
        {kSFTPAttrPermissions | kSFTPAttrTimes, "-rw-r--r-- 1 u g 5 x [SFTP[,,,33188,1700000000]]"},
    };
    for (const auto& c : cases) {
        // Every case has the same values and only the flags differ, so an empty field shows that
        // the flag decides and not the value. The 1 before the last number appears in no expected
        // line: of the two times only the modification time is written.
        SFTPAttributes a{c.flags, 5, 501, 20, 0100644, 1, 1700000000};
        String2502 line;
        MakeSFTPListingLine(String255("-rw-r--r-- 1 u g 5 x"), a, line);
        EXPECT_EQ(line.Str(), c.line);
    }
    // A long name that fills the line leaves no room: the line is cut.
    String2502 line;
    // The name alone uses up all 2502 bytes, so nothing of the numeric part fits and the length
    // must stay at the limit.
    MakeSFTPListingLine(String2502(std::string(2502, 'n')), SFTPAttributes{}, line);
    EXPECT_EQ(line.length, 2502);
}

// Thirty folders (26 in the listed one, one nested three deep, an empty
// one, blanks and UTF-8 in names, a link to a folder that is not followed)
// listed recursively: the parser reads what find sees, and never more than
// 25 folders are open at once.
TEST_F(SFTPListingTest, ARecursiveListingOfATreeParsesToWhatFindSees) {
    // Five names here, 21 more and four nested levels make 30. Of these, 26 lie directly in the
    // listed folder, one more than may be in flight, so at least one has to wait.
    std::vector<std::string> folders = {"a b", "caf\xC3\xA9", "empty", " lead", "deep"};
    for (int i = 0; i < 21; ++i)
        folders.push_back("f" + std::to_string(i));
    std::string deep = "deep";
    // Each pass extends `deep` itself, so parents come before their children for mkdir, and the
    // string ends as the path of the deepest folder, which is used again below.
    for (int i = 1; i <= 4; ++i)
        folders.push_back(deep += "/level " + std::to_string(i));
    ASSERT_EQ(folders.size(), 30u);
    for (const std::string& f : folders)
        ASSERT_EQ(mkdir((tree_ + "/" + f).c_str(), 0750), 0) << f;
    Make("tree/a b/file one.txt", std::string(100, 'a'));
    Make("tree/caf\xC3\xA9/na\xC3\xAFve.bin", std::string(32769, 'c'));
    Make(deep.insert(0, "tree/") + "/bottom.txt", "bottom");
    // The sizes run from 0 to 20000 bytes; the empty file in f0 checks that a size of 0 is not
    // taken for a missing one.
    for (int i = 0; i < 21; ++i)
        Make("tree/f" + std::to_string(i) + "/f.txt", std::string(size_t(i) * 1000, 'm'));
    chmod((tree_ + "/f3/f.txt").c_str(), 0600);
    // One file gets a fixed date long past, while the others carry the time of the run.
    struct timeval old[2] = {{981158400, 0}, {981158400, 0}};
    utimes((tree_ + "/a b/file one.txt").c_str(), old);
    symlink("f1", (tree_ + "/to-f1").c_str());

    // -e sends the server's log to its error stream and the INFO level includes opening and
    // closing folders; those lines are counted at the end of the test.
    StartSftpServer({"-e", "-l", "INFO"});
    ASSERT_NO_FATAL_FAILURE(Init());
    // Cleared after Init() so that the counts cover the listing alone.
    gTranscript.clear();
    const std::string listing = List(tree_, true);
    ASSERT_EQ(session_->error, noErr);
    EXPECT_EQ(session_->bytesDone, SInt64(listing.size()));
    EXPECT_EQ(listing.rfind("\r.:\r", 0), 0u);
    EXPECT_NE(listing.find("\r./deep/level 1/level 2:\r"), std::string::npos);

    // What find sees, links as themselves.
    int status = 0;
    // -mindepth 1 leaves out the tree itself, and %P gives paths relative to it, as Parsed() does.
    // The tab ends the name because names here hold blanks, one of them at the start.
    std::istringstream found(vltest::RunCommand("cd " + vltest::ShellQuoted(tree_) +
                                                    " && find . -mindepth 1 -printf '%P\\t%y %s %m %T@\\n'",
                                                status));
    ASSERT_EQ(status, 0);
    std::map<std::string, std::string> expected;
    for (std::string line; std::getline(found, line);) {
        const size_t tab = line.find('\t');
        std::istringstream fields(line.substr(tab + 1));
        std::string kind, size, mode, time;
        fields >> kind >> size >> mode >> time;
        // Folders have no size; the parser takes a link without an extension
        // for a folder.
        if (kind != "f") {
            kind = "d";
            size = "-";
        }
        // find prints fractions of a second, but the protocol's times are whole seconds, so the
        // fraction is cut off.
        expected[line.substr(0, tab)] = kind + " " + size + " " + mode + " " + time.substr(0, time.find('.'));
    }
    const std::map<std::string, std::string> parsed = Parsed(tree_, true);
    // The equal count catches entries that find does not see; the loop catches those that are
    // missing or differ.
    EXPECT_EQ(parsed.size(), expected.size());
    for (const auto& [path, row] : expected) {
        const auto it = parsed.find(path);
        EXPECT_EQ(it == parsed.end() ? "(none)" : it->second, row) << path;
    }

    // The server's own log: every folder opened once and closed, at most 25
    // open at any time.
    int open = 0, most = 0, opened = 0, closed = 0;
    for (const std::string& line : gTranscript) {
        if (line.rfind("opendir \"", 0) == 0) {
            ++opened;
            most = std::max(most, ++open);
        } else if (line.rfind("closedir \"", 0) == 0) {
            ++closed;
            --open;
        }
    }
    // The 30 folders made above and the listed one itself; following the link to f1 would add
    // another.
    EXPECT_EQ(opened, 31);
    EXPECT_EQ(closed, 31);
    // Equality, not an upper bound: the limit must be reached as well as kept, which would also
    // reveal a listing that reads its folders one by one.
    EXPECT_EQ(most, kSFTPFoldersInFlight);
}

TEST_F(SFTPListingTest, AFolderListedAloneGivesItsOwnLinesWithDotAndDotDot) {
    Make("tree/x.txt", "xyz");
    ASSERT_EQ(mkdir((tree_ + "/sub").c_str(), 0755), 0);
    Make("tree/sub/inner", "i");
    StartSftpServer();
    ASSERT_NO_FATAL_FAILURE(Init());
    const std::string listing = List(tree_, false);
    ASSERT_EQ(session_->error, noErr);
    std::vector<std::string> names;
    std::istringstream lines(listing);
    // Takes the text between the last blank before " [SFTP[" and that mark, which works because no
    // name here holds a blank. A header line has neither, so it would come out whole and fail the
    // comparison: a folder listed alone must have no header.
    for (std::string line; std::getline(lines, line, '\r');)
        names.push_back(line.substr(line.rfind(' ', line.find(" [SFTP[") - 1) + 1,
                                    line.find(" [SFTP[") - line.rfind(' ', line.find(" [SFTP[") - 1) - 1));
    // A server returns entries in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "sub", "x.txt"}));
    EXPECT_EQ(listing.find("inner"), std::string::npos);
}

// A folder listed alone asks where each link leads: a link to a folder
// lists, one to a file or to nothing (dangling) is an item of its own,
// whatever its name says; every one keeps the mark of a link.
TEST_F(SFTPListingTest, AFolderListedAloneTellsWhereItsLinksLead) {
    ASSERT_EQ(mkdir((tree_ + "/d").c_str(), 0755), 0);
    Make("tree/f.txt", "f");
    // Target, then link name. "to-d.tar" looks like a file but leads to a folder, and "dangling"
    // has no extension, which by name alone would make it a folder, so a guess from the name gets
    // both wrong.
    const std::pair<const char*, const char*> links[] = {
        {"d", "to-d"}, {"f.txt", "to-f"}, {"nowhere", "dangling"}, {"d", "to-d.tar"}, {"/", "root"}};
    for (const auto& [target, link] : links)
        ASSERT_EQ(symlink(target, (tree_ + "/" + link).c_str()), 0);
    StartSftpServer();
    ASSERT_NO_FATAL_FAILURE(Init());
    List(tree_, false);
    ASSERT_EQ(session_->error, noErr);
    FileInfoCollection* entries = nullptr;
    Boolean unparsed = false, wasRecursive = false;
    SInt32 unread = 0;
    String2502 path(tree_);
    EncodePercentEscapes(path, CharSet());
    // This pattern filters out "." and "..", which a folder listed alone contains, so the expected
    // map does not name them.
    ASSERT_EQ(ParseListing(Spec("listing"), kProtocolSFTP, entries, unparsed, unread, String255("127.0.0.1"),
                           path, String255("u"), String255(""), String2502("/"), kLinkKindByName,
                           String2502("^\\.\\.?$"), wasRecursive),
              noErr);
    ASSERT_NE(entries, nullptr);
    std::map<std::string, std::string> kinds;
    FileInfo info;
    for (SInt32 i = 1; i <= entries->Count(); ++i) {
        entries->GetFileInfo(i, info);
        kinds[info.name.Str()] = std::string(info.action == kActionDN ? "file" : "folder") +
                                 ((info.flags & kFileInfoLinkFlag) != 0 ? " link" : "");
    }
    entries->Destroy();
    EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"d", "folder"},
                                                         {"f.txt", "file"},
                                                         {"to-d", "folder link"},
                                                         {"to-f", "file link"},
                                                         {"dangling", "file link"},
                                                         {"to-d.tar", "folder link"},
                                                         {"root", "folder link"}}));
}

// Names are the server's: a name or long name with a line break or NUL is
// left out (it would split into forged lines), a "/" in a folder's name is
// never followed, and the odd modes are passed on as numbers.
TEST_F(SFTPListingTest, HostileNamesNeverForgeLinesOrLeadElsewhere) {
    StartTestServer(R"({"extra_names": [
        ["evil\rdrwxr-xr-x 1 u g 0 Jan  1 00:00 forged", "-rw-r--r-- 1 u g 0 Jan  1 00:00 evil", 33188],
        ["lf", "-rw-r--r-- 1 u g 0 Jan  1 00:00 lf\ndrwxr-xr-x 1 u g 0 Jan  1 00:00 forged", 33188],
        ["nul\u0000x", "-rw-r--r-- 1 u g 0 Jan  1 00:00 nul", 33188],
        ["../../etc", "drwxr-xr-x 1 u g 0 Jan  1 00:00 up", 16877],
        ["sock", "srwxr-xr-x 1 u g 0 Jan  1 00:00 sock", 49645],
        ["blk", "brw-r--r-- 1 u g 0 Jan  1 00:00 blk", 24996]]})");
    ASSERT_NO_FATAL_FAILURE(Init());
    const std::string listing = List(tree_, true);
    ASSERT_EQ(session_->error, noErr) << listing;
    EXPECT_EQ(listing.find("forged"), std::string::npos);
    EXPECT_EQ(listing.find("nul"), std::string::npos);
    EXPECT_EQ(listing.find("./../"), std::string::npos);
    // The entry with slashes in its name still gets its line; only the descent into it is refused,
    // which the check of the requests confirms.
    EXPECT_NE(listing.find(" up [SFTP[0,,,16877,]]\r"), std::string::npos);
    // 49645 is 0140755, a socket: its type shares a bit with the folder type, so the mode has to
    // pass through whole.
    EXPECT_NE(listing.find(" sock [SFTP[0,,,49645,]]\r"), std::string::npos);
    EXPECT_NE(listing.find(" blk [SFTP[0,,,24996,]]\r"), std::string::npos);
    // One for the CR in a name, one for the LF in a long name and one for the NUL in a name.
    EXPECT_EQ(std::count(gTranscript.begin(), gTranscript.end(),
                         "Left out of the listing: an entry whose name holds a line break"),
              3);
    const std::string requests = Requests();
    EXPECT_EQ(requests.find("etc"), std::string::npos) << requests;
}

// Each case makes one kind of reply go wrong and names the error the session must end with. Only
// in the "namecount" case does an entry reach the file before the fault is met, so lines already
// read are kept when a listing fails.
TEST_F(SFTPListingTest, FailingAndMalformedRepliesEndTheListing) {
    Make("tree/one", "1");
    const struct {
        const char* tweaks;
        OSStatus error;
        bool firstEntry; // written before the failure
    } cases[] = {
        {R"({"reply": {"OPENDIR": "denied"}})", SFTPStatusError(3), false},
        {R"({"reply": {"READDIR": "denied"}})", SFTPStatusError(3), false},
        {R"({"reply": {"READDIR": "namecount"}})", kSFTPMalformedErr, true},
        {R"({"reply": {"READDIR": "id17"}})", kSFTPUnexpectedReplyErr, false},
        {R"({"reply": {"OPENDIR": "name"}})", kSFTPUnexpectedReplyErr, false},
        {R"({"reply": {"OPENDIR": "handle257"}})", kSFTPBadHandleErr, false},
        // A READDIR that never ends stops at a million entries rather than
        // fill the disk.
        {R"({"reply": {"READDIR": "endless"}})", kSFTPListingEndlessErr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tweaks);
        // Every case starts its own server and session, since the one before ended in an error.
        StartTestServer(c.tweaks);
        ASSERT_NO_FATAL_FAILURE(Init());
        const std::string listing = List(tree_, false);
        EXPECT_EQ(session_->error, c.error);
        // Compared with 0 because a folder listed alone has no header: its first entry starts the
        // file. The numeric fields are all empty as no attributes come with it.
        EXPECT_EQ(listing.find("-rw-r--r-- one [SFTP[,,,,]]\r") == 0, c.firstEntry) << listing.substr(0, 200);
        // At most 40,000,000 bytes for a million entries; a line like the one above takes 28. This
        // bounds the endless case, where the listing must stop by itself.
        EXPECT_LT(listing.size(), size_t(kSFTPMaxFolderEntries) * 40);
    }
}

} // namespace
