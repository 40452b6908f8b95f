// Listings of one awkward tree as vsftpd, pure-ftpd and OpenSSH's sftp-server
// give them on 127.0.0.1, parsed: names, kinds, sizes and the link bit. The
// tree has blanks at both ends and inside names, a UTF-8 name, links to a
// file, a folder and nothing, a file "a -> b", an old date, a device node,
// "run*" (not executable) beside an executable "tool", and "Icon\r".
// A second tree checks names and dates against lstat on the server: names of
// 255 bytes of UTF-8, names holding a lone CR, a 5 GB file, and a file dated
// in each of the last twelve months.
#include "protocols/listing/ListingTestSupport.h"

#include "TestSupport/TestServers.h"
#include "TestSupport/TestSupport.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

using listingtest::ListingTest;
using listingtest::ParseResult;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

int Shell(const std::string& command) {
    return std::system(command.c_str());
}

class ListingLiveTest : public ListingTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(ListingTest::SetUp());
        // The servers may drop to another user: the test's folder is one
        // that user reaches, wherever the build is.
        vltest::RemoveTree(dir_);
        dir_ = vltest::MakeServedFolder("vl-listing");
        ASSERT_FALSE(dir_.empty());
        FileSpec folder;
        Boolean isFolder = false;
        ASSERT_EQ(PathToFileSpec(String2502(dir_), folder, isFolder), noErr);
        volume_ = folder.volume;
        ASSERT_EQ(GetFolderDirID(folder, dirID_), noErr);
        tree_ = dir_ + "/tree";
        mkdir(tree_.c_str(), 0755);
        mkdir((tree_ + "/sub").c_str(), 0755);
        mkdir((dir_ + "/empty").c_str(), 0755);
        for (const char* name : {" lead", "trail ", "in side", "caf\xC3\xA9", "a -> b", "run*"})
            Write(tree_ + "/" + name, "xx");
        Write(tree_ + "/plain.txt", "abc");
        Write(tree_ + "/tool", "t");
        chmod((tree_ + "/tool").c_str(), 0755);
        Write(tree_ + "/Icon\r", "");
        Write(tree_ + "/sub/inner.txt", "inner");
        symlink("plain.txt", (tree_ + "/to-file").c_str());
        symlink("sub", (tree_ + "/to-dir").c_str());
        symlink("nowhere", (tree_ + "/dangling").c_str());
        device_ = mknod((tree_ + "/null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
        struct timeval old[2] = {{981158400, 0}, {981158400, 0}}; // 2001-02-03
        utimes((tree_ + "/plain.txt").c_str(), old);
    }
    void TearDown() override {
        if (pid_ > 0)
            vltest::StopServer(pid_);
        ListingTest::TearDown();
    }

    // name -> kind, size, link bit, as the parse gives them.
    static std::map<std::string, std::string> Summary(const ParseResult& r) {
        std::map<std::string, std::string> rows;
        for (const FileInfo& e : r.entries)
            rows[e.path.Str()] = std::string(e.action == kActionDN ? "f " : "d ") +
                                 (e.size == kFileInfoNoSize ? "-" : std::to_string(e.size)) +
                                 ((e.flags & kFileInfoLinkFlag) ? " link" : "");
        return rows;
    }

    std::map<std::string, std::string> Expected(bool icon, bool device, bool targets) const {
        std::map<std::string, std::string> rows = {
            {"/%20lead", "f 2"},       {"/trail%20", "f 2"},
            {"/in%20side", "f 2"},     {"/caf%C3%A9", "f 2"},
            {"/a%20-%3E%20b", "f 2"},  {"/run%2A", "f 2"},
            {"/plain.txt", "f 3"},     {"/tool", "f 1"},
            {"/sub", "d -"},           {"/to-dir", "d - link"},
            {"/dangling", "d - link"}, {"/to-file", targets ? "f - link" : "d - link"},
        };
        if (icon)
            rows["/Icon%0D"] = "f 0";
        if (device && device_)
            rows["/null"] = "f -";
        return rows;
    }

    // The listing's bytes as the server sent them (binary: no line end is
    // changed, so a CR inside a name stays one).
    std::string Fetch(int port, const std::string& user, const std::string& password,
                      const std::string& command) {
        const std::string out = dir_ + "/fetched";
        std::remove(out.c_str());
        Write(dir_ + "/fetch.py", "import ftplib, sys\n"
                                  "f = ftplib.FTP()\n"
                                  "f.encoding = 'latin-1'\n"
                                  "f.connect('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
                                  "f.login(sys.argv[2], sys.argv[3])\n"
                                  "data = bytearray()\n"
                                  "f.retrbinary(sys.argv[4], data.extend)\n"
                                  "open(sys.argv[5], 'wb').write(data)\n"
                                  "f.quit()\n");
        Shell("python3 " + vltest::ShellQuoted(dir_ + "/fetch.py") + " " + std::to_string(port) + " '" +
              user + "' '" + password + "' '" + command + "' " + vltest::ShellQuoted(out));
        return ReadAll(out);
    }

    // The dated tree; its items' names.
    std::set<std::string> MakeDatedTree() {
        dated_ = dir_ + "/dated";
        mkdir(dated_.c_str(), 0755);
        std::string kanji, umlaut;
        for (int i = 0; i < 85; ++i)
            kanji += "\xE6\x97\xA5";
        for (int i = 0; i < 127; ++i)
            umlaut += "\xC3\xBC";
        umlaut += "a";
        std::set<std::string> names = {kanji, umlaut, "Icon\r", "a\rb", " lead", "big", "folder"};
        for (const std::string& n : names)
            if (n != "folder")
                Write(dated_ + "/" + n, n.substr(0, 3));
        mkdir((dated_ + "/folder").c_str(), 0755);
        truncate((dated_ + "/big").c_str(), 5000000123LL);
        // One file a month back over a year, at hours of one and two digits.
        const time_t now = time(nullptr);
        for (int k = 0; k < 12; ++k) {
            const std::string name = "month-" + std::to_string(k);
            Write(dated_ + "/" + name, std::string(size_t(k), 'm'));
            const time_t at = now - 3600 - time_t(k) * 30 * 86400 - time_t(k) * 5 * 3600 - k * 7 * 60;
            struct timeval times[2] = {{at, 0}, {at, 0}};
            utimes((dated_ + "/" + name).c_str(), times);
            names.insert(name);
        }
        return names;
    }

    // Every entry against lstat of its item: kind, size, and the date to the
    // minute, or to the day where the listing gave only the year; with
    // `precision` (seconds) every date to that precision.
    void CompareWithStat(const char* server, const ParseResult& r, const std::set<std::string>& names,
                         int precision = 0) {
        std::set<std::string> listed;
        for (const FileInfo& e : r.entries) {
            const std::string name = e.name.Str();
            listed.insert(name);
            struct stat st;
            ASSERT_EQ(lstat((dated_ + "/" + name).c_str(), &st), 0) << server << ": " << name;
            EXPECT_EQ(e.action == kActionLI, S_ISDIR(st.st_mode) != 0) << server << ": " << name;
            if (!S_ISDIR(st.st_mode)) {
                EXPECT_EQ(e.size, SInt64(st.st_size)) << server << ": " << name;
            }
            const double mtime = double(st.st_mtime) - kCFAbsoluteTimeIntervalSince1970;
            const double minute = std::floor(mtime / 60) * 60, day = std::floor(mtime / 86400) * 86400;
            const double age = listingtest::gNow - mtime;
            if (precision > 0) {
                EXPECT_EQ(e.date, std::floor(mtime / precision) * precision) << server << ": " << name;
            } else if (age < 150 * 86400.0) {
                EXPECT_EQ(e.date, minute) << server << ": " << name << " " << listingtest::DateText(e.date);
            } else if (age > 200 * 86400.0) {
                EXPECT_EQ(e.date, day) << server << ": " << name << " " << listingtest::DateText(e.date);
            } else {
                EXPECT_TRUE(e.date == minute || e.date == day) << server << ": " << name;
            }
        }
        EXPECT_EQ(listed, names) << server;
        EXPECT_EQ(r.unread, 0) << server;
    }

    std::string tree_;
    std::string dated_;
    bool device_ = false;
    pid_t pid_ = -1;
};

TEST_F(ListingLiveTest, VsftpdListingsOfTheTree) {
    const int port = vltest::FreePort();
    Write(dir_ + "/ftp.conf",
          "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
              "\nanonymous_enable=YES\nno_anon_password=YES\nanon_root=" + tree_ +
              "\nlocal_enable=NO\nsecure_chroot_dir=" + dir_ +
              "/empty\nrun_as_launching_user=YES\nls_recurse_enable=YES\nseccomp_sandbox=NO\n");
    pid_ = vltest::SpawnServer({"/usr/sbin/vsftpd", dir_ + "/ftp.conf"});
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(vltest::WaitUntilAccepting(port));

    // The device node shows with size 0: vsftpd does not write its numbers.
    // Its lines end with CR LF, so "Icon\r" keeps its CR.
    auto expected = Expected(true, false, true);
    if (device_)
        expected["/null"] = "f 0";
    EXPECT_EQ(Summary(Parse(Fetch(port, "anonymous", "x", "LIST"), kProtocolFTP, "/")), expected);
    ParseResult all = Parse(Fetch(port, "anonymous", "x", "LIST -a"), kProtocolFTP, "/");
    EXPECT_EQ(Summary(all), expected); // "." and ".." never become entries
    expected["/sub/inner.txt"] = "f 5";
    ParseResult deep = Parse(Fetch(port, "anonymous", "x", "LIST -R"), kProtocolFTP, "/-R");
    EXPECT_EQ(Summary(deep), expected);
    EXPECT_TRUE(deep.wasRecursive);
}

TEST_F(ListingLiveTest, PureFtpdListingsOfTheTree) {
    if (geteuid() != 0)
        GTEST_SKIP() << "pure-ftpd accepts logins only when started as root";
    const std::string pure = "/opt/varnlode-test/pure-ftpd"; // scripts/install-deps.sh unpacks it there
    const char* root = std::getenv("VARNLODE_PURE_FTPD_ROOT");
    const std::string base = root ? root : pure;
    ASSERT_EQ(access((base + "/usr/sbin/pure-ftpd").c_str(), X_OK), 0)
        << "scripts/install-deps.sh unpacks pure-ftpd";
    Write(dir_ + "/pure.passwd", "");
    ASSERT_EQ(Shell("echo \"puser:$(openssl passwd -6 purepass1):65534:65534::" + tree_ +
                    "/./::::::::::::\" > " + vltest::ShellQuoted(dir_ + "/pure.passwd") + " && " +
                    vltest::ShellQuoted(base + "/usr/bin/pure-pw") + " mkdb " +
                    vltest::ShellQuoted(dir_ + "/pure.pdb") + " -f " +
                    vltest::ShellQuoted(dir_ + "/pure.passwd")),
              0);
    const int port = vltest::FreePort();
    pid_ = vltest::SpawnServer({base + "/usr/sbin/pure-ftpd", "-S", "127.0.0.1," + std::to_string(port), "-l",
                                "puredb:" + dir_ + "/pure.pdb", "-E", "-H", "-A", "-f", "none"});
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(vltest::WaitUntilAccepting(port));
    // pure-ftpd leaves out the name with a CR and the device node.
    auto expected = Expected(false, false, true);
    EXPECT_EQ(Summary(Parse(Fetch(port, "puser", "purepass1", "LIST"), kProtocolFTP, "/")), expected);
    expected["/sub/inner.txt"] = "f 5";
    EXPECT_EQ(Summary(Parse(Fetch(port, "puser", "purepass1", "LIST -R"), kProtocolFTP, "/-R")), expected);
}

// Dates are read in the server's zone: vsftpd writes GMT, pure-ftpd its own
// zone, here UTC as the tests'.
TEST_F(ListingLiveTest, LongNamesLoneCRsAndEveryMonthAsStatSeesThem) {
    const std::set<std::string> names = MakeDatedTree();
    listingtest::gNow = CFAbsoluteTimeGetCurrent();
    int port = vltest::FreePort();
    Write(dir_ + "/dated.conf", "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(port) +
                                    "\nanonymous_enable=YES\nno_anon_password=YES\nanon_root=" + dated_ +
                                    "\nlocal_enable=NO\nsecure_chroot_dir=" + dir_ +
                                    "/empty\nrun_as_launching_user=YES\nseccomp_sandbox=NO\n");
    pid_ = vltest::SpawnServer({"/usr/sbin/vsftpd", dir_ + "/dated.conf"});
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(vltest::WaitUntilAccepting(port));
    CompareWithStat("vsftpd", Parse(Fetch(port, "anonymous", "x", "LIST"), kProtocolFTP, "/"), names);
    vltest::StopServer(pid_);

    if (geteuid() != 0)
        GTEST_SKIP() << "vsftpd checked; pure-ftpd accepts logins only when started as root";
    const char* root = std::getenv("VARNLODE_PURE_FTPD_ROOT");
    const std::string base = root ? root : "/opt/varnlode-test/pure-ftpd";
    ASSERT_EQ(access((base + "/usr/sbin/pure-ftpd").c_str(), X_OK), 0)
        << "scripts/install-deps.sh unpacks pure-ftpd";
    ASSERT_EQ(Shell("echo \"puser:$(openssl passwd -6 purepass1):65534:65534::" + dated_ +
                    "/./::::::::::::\" > '" + dir_ + "/dated.passwd' && '" + base +
                    "/usr/bin/pure-pw' mkdb '" + dir_ + "/dated.pdb' -f '" + dir_ + "/dated.passwd'"),
              0);
    port = vltest::FreePort();
    pid_ = vltest::SpawnServer({"/usr/bin/env", "TZ=UTC", base + "/usr/sbin/pure-ftpd", "-S",
                                "127.0.0.1," + std::to_string(port), "-l", "puredb:" + dir_ + "/dated.pdb",
                                "-E", "-H", "-A", "-f", "none"});
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(vltest::WaitUntilAccepting(port));
    // pure-ftpd leaves out the names holding a CR.
    std::set<std::string> pureNames = names;
    pureNames.erase("Icon\r");
    pureNames.erase("a\rb");
    CompareWithStat("pure-ftpd", Parse(Fetch(port, "puser", "purepass1", "LIST"), kProtocolFTP, "/"),
                    pureNames);
}

// GNU ls in the C locale with each time style, against lstat. Its lines end
// with LF alone, where a name ending in CR cannot be told from a CR LF line
// end: those names are left out here (the servers above send CR LF).
TEST_F(ListingLiveTest, GNULsTimeStylesAsStatSeesThem) {
    std::set<std::string> names = MakeDatedTree();
    for (const char* cr : {"Icon\r", "a\rb"}) {
        std::remove((dated_ + "/" + cr).c_str());
        names.erase(cr);
    }
    listingtest::gNow = CFAbsoluteTimeGetCurrent();
    const struct {
        const char* style;
        int precision;
    } styles[] = {{"locale", 0}, {"long-iso", 60}, {"full-iso", 1}, {"iso", 0}};
    for (const auto& s : styles) {
        const std::string out = dir_ + "/ls.txt";
        ASSERT_EQ(Shell("cd '" + dated_ + "' && TZ=UTC LC_ALL=C ls -l --time-style=" + s.style + " > '" +
                        out + "'"),
                  0);
        CompareWithStat(s.style, Parse(ReadAll(out), kProtocolFTP, "/"), names, s.precision);
    }
}

TEST_F(ListingLiveTest, SftpServerLongNamesWithTheirAttributes) {
    ASSERT_EQ(Shell("cd " + vltest::ShellQuoted(dir_) +
                    " && ssh-keygen -q -t ed25519 -N '' -f host_key && ssh-keygen -q -t ed25519 -N '' -f id"),
              0);
    Shell("mkdir -p -m 755 /run/sshd");
    const int port = vltest::FreePort();
    Write(dir_ + "/sshd.conf", "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\nHostKey " + dir_ +
                                   "/host_key\nPidFile none\nUsePAM no\nAuthorizedKeysFile " + dir_ +
                                   "/id.pub\nStrictModes no\nPermitRootLogin yes\n"
                                   "Subsystem sftp /usr/lib/openssh/sftp-server\n");
    pid_ = vltest::SpawnServer({"/usr/sbin/sshd", "-D", "-e", "-f", dir_ + "/sshd.conf"});
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(vltest::WaitUntilAccepting(port));
    Write(dir_ + "/known_hosts",
          "[127.0.0.1]:" + std::to_string(port) + " " + ReadAll(dir_ + "/host_key.pub"));
    Write(dir_ + "/batch", "cd \"" + tree_ + "\"\nls -la\n");
    // The client reads this configuration alone, never the caller's own
    // (ssh takes that from the user's real home, whatever HOME says).
    Write(dir_ + "/ssh.conf", "UserKnownHostsFile \"" + dir_ +
                                  "/known_hosts\"\nGlobalKnownHostsFile /dev/null\n"
                                  "BatchMode yes\nIdentitiesOnly yes\nIdentityFile \"" +
                                  dir_ + "/id\"\n");
    // The client shows a name's bytes as they are only in a UTF-8 locale,
    // whatever the caller's.
    ASSERT_EQ(Shell("LC_ALL=C.UTF-8 sftp -q -F " + vltest::ShellQuoted(dir_ + "/ssh.conf") + " -P " +
                    std::to_string(port) + " -b " + vltest::ShellQuoted(dir_ + "/batch") +
                    " $(id -un)@127.0.0.1 > " + vltest::ShellQuoted(dir_ + "/sftp.txt") + " 2>/dev/null"),
              0);
    // The client appends what it knows of each item, as the SFTP session
    // does: " [SFTP[size,uid,gid,mode,mtime]]" after the name.
    std::vector<std::string> names;
    if (DIR* d = opendir(tree_.c_str())) {
        while (dirent* e = readdir(d))
            names.push_back(e->d_name);
        closedir(d);
    }
    std::string listing;
    std::istringstream lines(ReadAll(dir_ + "/sftp.txt"));
    std::string line;
    while (std::getline(lines, line)) {
        std::string name; // the longest tree name the line ends with
        for (const std::string& n : names)
            if (n.size() > name.size() && line.size() > n.size() + 1 &&
                line.compare(line.size() - n.size() - 1, n.size() + 1, " " + n) == 0)
                name = n;
        struct stat st;
        if (line.compare(0, 5, "sftp>") != 0 && !name.empty() &&
            lstat((tree_ + "/" + name).c_str(), &st) == 0)
            line += " [SFTP[" + std::to_string(st.st_size) + "," + std::to_string(st.st_uid) + "," +
                    std::to_string(st.st_gid) + "," + std::to_string(st.st_mode) + "," +
                    std::to_string(st.st_mtime) + "]]";
        listing += line + "\n";
    }
    ParseResult r = Parse(listing, kProtocolSFTP, "/");
    // No link targets in SFTP long names: links are folders unless their own
    // name looks like a file's; sizes come from the attributes (the links' own).
    auto expected = Expected(false, true, false);
    if (device_)
        expected["/null"] = "f 0";
    EXPECT_EQ(Summary(r), expected);
}

} // namespace
