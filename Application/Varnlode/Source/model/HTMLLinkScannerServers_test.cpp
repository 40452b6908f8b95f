// Folder listings real web servers send, scanned for their links: apache2's
// autoindex and Python's http.server on 127.0.0.1, serving a folder of
// awkwardly named items. The links must be the ones Python's html.parser and
// urljoin find, and every item must be listed under its own name.
#include "model/HTMLLinkScanner.h"

#include "TestSupport/TestServers.h"
#include "model/HTMLLinkScannerTest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// "File:x.txt": apache's autoindex links it as "./File:x.txt".
const std::vector<std::string> kNames = {"a b.txt",         "hash#.txt", "pct%.txt",  "q?.txt",
                                         "caf\xC3\xA9.txt", "amp&.txt",  "plain.txt", "File:x.txt"};

// Each test starts one server, which sets port_, and then calls CheckListing, which builds its
// URLs from that port. The served tree is separate from dir_, where the fetched copies go.
class ServedListings : public LinkScannerTest {
protected:
    // An ASSERT that fails in a called function leaves only that function, so the base SetUp is
    // wrapped to stop here too.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(LinkScannerTest::SetUp());
        // apache may run as nobody: the tree lives where nobody reaches it.
        served_ = vltest::MakeServedFolder("vl-links");
        ASSERT_FALSE(served_.empty());
        fs::create_directories(served_ + "/www/list/sub dir");
        fs::create_directories(dir_ + "/fetched");
        for (const std::string& name : kNames)
            std::ofstream(served_ + "/www/list/" + name) << "x";
        // Sets the modes outright, whatever the umask left: folders can be entered and files read
        // by any user. The iterator does not visit served_ itself.
        for (const auto& e : fs::recursive_directory_iterator(served_))
            chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    }
    // Runs after a skipped test or a failed SetUp as well, when the process ids are still -1. The
    // servers are stopped before the tree they serve from is removed.
    void TearDown() override {
        vltest::StopServer(apache_);
        vltest::StopServer(python_);
        vltest::RemoveTree(served_);
        LinkScannerTest::TearDown();
    }

    void StartApache() {
        if (access("/usr/sbin/apache2", X_OK) != 0)
            GTEST_SKIP() << "apache2 is not installed (scripts/install-deps.sh installs it)";
        port_ = vltest::FreePort();
        const std::string www = vltest::ApacheQuoted(served_ + "/www");
        // Options +Indexes lets autoindex list a folder that has no index page. The Charset option
        // puts UTF-8 into the listing's Content-Type, which the scan is later given to decode the
        // non-ASCII name.
        apache_ = vltest::StartApache(
            served_, vltest::ApacheConfigHead(served_, port_,
                                              {"mpm_event", "authz_core", "mime", "dir", "autoindex"}) +
                         "TypesConfig /etc/mime.types\nDocumentRoot " + www + "\n<Directory " + www +
                         ">\n  Options +Indexes\n  Require all granted\n"
                         "  IndexOptions FancyIndexing Charset=UTF-8\n</Directory>\n");
        ASSERT_GT(apache_, 0);
        WaitFor(port_);
    }

    void StartPython() {
        port_ = vltest::FreePort();
        python_ = vltest::SpawnServer({"python3", "-m", "http.server", std::to_string(port_), "--bind",
                                       "127.0.0.1", "--directory", served_ + "/www"});
        ASSERT_GT(python_, 0);
        WaitFor(port_);
    }

    void WaitFor(int port) {
        ASSERT_TRUE(vltest::WaitUntilAccepting(port)) << vltest::ReadWholeFile(served_ + "/logs/error.log");
    }

    // Fetches the path with curl into fetched/<name>; its Content-Type.
    std::string Fetch(const std::string& path, const std::string& name) {
        const std::string headers = dir_ + "/fetched/" + name + ".headers";
        pid_t curl =
            vltest::SpawnServer({"curl", "-s", "-o", dir_ + "/fetched/" + name, "-D", headers, URL(path)});
        // Waits until curl has ended, so that the page and the header file are complete before
        // they are read.
        int status = 0;
        waitpid(curl, &status, 0);
        std::string type;
        std::ifstream in(headers);
        // Header names are compared without regard to case, and getline leaves the "\r" at the
        // end. For "Content-Type: text/html\r" the last character kept is at 22, so 22 - 12 = 10
        // characters are taken from 13 on: " text/html" with its leading blank. Without such a
        // header the result is empty.
        for (std::string line; std::getline(in, line);)
            if (line.size() > 13 && strncasecmp(line.c_str(), "Content-Type:", 13) == 0)
                type = line.substr(13, line.find_last_not_of("\r\n") - 12);
        return type;
    }

    std::string URL(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // The listing of /list/ from the running server, checked against Python's
    // parser and for every item's name.
    void CheckListing(const std::string& server) {
        const std::string type = Fetch("/list/", server);
        const std::string file = dir_ + "/fetched/" + server;
        // The page URL ends in a slash, so a relative link such as "plain.txt" resolves to
        // /list/plain.txt, inside the folder.
        ScannedPage page = ScanFile(file, "hLI " + URL("/list/"), type);
        ASSERT_EQ(page.status, noErr) << server;
        std::vector<std::vector<std::string>> expected = PythonLinks(URL("/list/"), {file});
        ASSERT_EQ(expected.size(), 1u) << "python3 did not answer";
        std::vector<std::string> ours = URLsOf(page), theirs = expected[0];
        std::sort(ours.begin(), ours.end());
        std::sort(theirs.begin(), theirs.end());
        EXPECT_EQ(ours, theirs) << server << "\n" << vltest::ReadWholeFile(file);

        std::set<std::string> names;
        // Holds for every entry, not just the items: whatever else the listing links to must also
        // be a web link to this server, with the port as part of the host.
        for (const FileInfo& e : page.entries) {
            names.insert(e.name.Str());
            EXPECT_EQ(e.action, kActionLD);
            EXPECT_EQ(e.host.Str(), "127.0.0.1:" + std::to_string(port_));
        }
        // The names are compared as they are on disk, so the scanner has to undo the escaping of
        // the links: "hash#.txt" is linked as "hash%23.txt".
        for (const std::string& name : kNames)
            EXPECT_EQ(names.count(name), 1u) << server << " lists " << name;
        // The folder may be named with or without its final slash, but a sum of 1 means that
        // exactly one of the two forms appears.
        EXPECT_EQ(names.count("sub dir/") + names.count("sub dir"), 1u) << server;
    }

    int port_ = 0;
    pid_t apache_ = -1, python_ = -1;
    std::string served_; // the servers' own folder
};

} // namespace

TEST_F(ServedListings, Apache2Autoindex) {
    ASSERT_NO_FATAL_FAILURE(StartApache());
    // GTEST_SKIP leaves only StartApache and is no fatal failure, so the line above lets it pass;
    // without this check the listing would be fetched with no server running.
    if (IsSkipped())
        return;
    CheckListing("apache");
}

TEST_F(ServedListings, PythonHTTPServer) {
    ASSERT_NO_FATAL_FAILURE(StartPython());
    CheckListing("python");
}
