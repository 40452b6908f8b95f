// Charsets of pages a real web server sends: apache2 on 127.0.0.1 serving
// the Debian default page, static pages and its own folder listings.
#include "core/MyCharsets.h"

#include "core/ItemReferencesTestFolder.h"
#include "core/StringTables.h"

#include "TestSupport/TestServers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

using vltest::FreePort;

bool Accepts(int port) {
    return vltest::WaitUntilAccepting(port);
}

pid_t Spawn(const std::vector<std::string>& args) {
    return vltest::SpawnServer(args);
}

// Runs one Apache server for each test, with its pages in a served folder of its own and the
// fetched copies in the fixture's folder.
class ApachePages : public FileSpecFolderTest {
protected:
    ApachePages() : FileSpecFolderTest("apache") {}

    void SetUp() override {
        // A skip or failure here leaves out the test body, but TearDown still runs and has to cope
        // with a server that was never started.
        if (access("/usr/sbin/apache2", X_OK) != 0)
            GTEST_SKIP() << "apache2 is not installed (scripts/install-deps.sh installs it)";
        ASSERT_NO_FATAL_FAILURE(FileSpecFolderTest::SetUp());
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("ParseHTMLFile")), noErr);
        SInt32 module = 0;
        StartTextEncodingDetection(module);

        // The server may run as nobody: it must reach its files.
        served_ = vltest::MakeServedFolder("vl-apache");
        ASSERT_FALSE(served_.empty());
        const std::string www = served_ + "/www";
        // Creating these subfolders also creates /www itself, which the copy below needs.
        for (const char* sub : {"/www/plainlist", "/www/utf8list", "/www/withdefault"})
            fs::create_directories(served_ + sub);
        fs::create_directories(dir_ + "/fetched");
        fs::copy_file("/usr/share/apache2/default-site/index.html", www + "/index.html");
        for (const char* list : {"/plainlist/", "/utf8list/"}) {
            // The name holds a non-ASCII letter in UTF-8, so the folder listing has more than
            // ASCII to show.
            std::ofstream(www + list + "caf\xC3\xA9.txt") << "x";
            std::ofstream(www + list + "plain.txt") << "x";
        }
        // The title's bytes are Shift_JIS and not valid UTF-8, so under a utf-8 header the meta
        // element must be found although the announced encoding does not fit the page.
        const std::string sjis =
            "<html><head><meta charset=\"Shift_JIS\"><title>\x93\xFA\x96\x7B</title></head></html>";
        std::ofstream(www + "/sjis.html") << sjis;
        std::ofstream(www + "/withdefault/sjis.html") << sjis;
        std::ofstream(www + "/withdefault/plain.html") << "<html><body>no declaration</body></html>";
        // Done after every page has been written, so that all are covered; folders need the
        // execute bit to be entered.
        for (const auto& e : fs::recursive_directory_iterator(served_))
            chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);

        // The port is chosen first because it is written into the configuration.
        port_ = FreePort();
        using vltest::ApacheQuoted;
        // Each folder gets its own charset behaviour: utf8list names one for listings, withdefault
        // adds one to page headers, and the rest keep the server's defaults.
        server_ = vltest::StartApache(
            served_, vltest::ApacheConfigHead(served_, port_,
                                              {"mpm_event", "authz_core", "mime", "dir", "autoindex"}) +
                         "TypesConfig /etc/mime.types\nDocumentRoot " + ApacheQuoted(www) + "\n" +
                         "<Directory " + ApacheQuoted(www) +
                         ">\n  Options +Indexes\n  Require all granted\n</Directory>\n" + "<Directory " +
                         ApacheQuoted(www + "/utf8list") + ">\n  IndexOptions Charset=UTF-8\n</Directory>\n" +
                         "<Directory " + ApacheQuoted(www + "/withdefault") +
                         ">\n  AddDefaultCharset utf-8\n</Directory>\n");
        ASSERT_GT(server_, 0);
        // Waits until the server takes connections, since a fetch made earlier could fail; the
        // error log explains a server that did not start.
        ASSERT_TRUE(Accepts(port_)) << vltest::ReadWholeFile(served_ + "/logs/error.log");
    }

    void TearDown() override {
        // The guard matters: server_ is -1 when nothing was started, and its negation would send
        // the signal to process 1.
        if (server_ > 0) {
            // A negative number addresses the whole process group, so the server's worker
            // processes end with it; the wait then collects the parent.
            kill(-server_, SIGTERM);
            int status;
            waitpid(server_, &status, 0);
        }
        vltest::RemoveTree(served_);
        StopTextEncodingDetection();
        DisposeStringTables();
        FileSpecFolderTest::TearDown();
    }

    // Fetches the path with curl; the page's Content-Type, the page in
    // fetched/<name>.
    std::string Fetch(const std::string& path, const std::string& name) {
        // The headers go to a file beside the page, so the body is saved exactly as sent.
        const std::string headers = dir_ + "/fetched/" + name + ".headers";
        const pid_t curl = Spawn({"curl", "-s", "-o", dir_ + "/fetched/" + name, "-D", headers,
                                  "http://127.0.0.1:" + std::to_string(port_) + path});
        int status = 0;
        // Both files are complete only once curl has exited.
        waitpid(curl, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path;
        std::ifstream in(headers);
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind("Content-Type:", 0) == 0) {
                // The prefix is 13 characters long and the space after it is kept, so
                // "Content-Type: text/html" returns " text/html"; getline leaves the CR, which is
                // cut off.
                line = line.substr(13);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
        }
        return {};
    }

    pid_t server_ = -1;
    int port_ = 0;
    std::string served_; // the server's own folder
};

} // namespace

// Compares the header too, so that a change in the server's behaviour shows up separately from a
// change in detection. The result keeps the spelling of its source: "UTF-8" from the page, "utf-8"
// from the header.
TEST_F(ApachePages, ServedPagesGetTheCharsetABrowserWouldUse) {
    const struct {
        const char* path;
        const char* contentType; // as the server sends it
        const char* charset;
    } cases[] = {
        // The default page declares UTF-8 in a meta element; the header has none.
        {"/index.html", " text/html", "UTF-8"},
        {"/sjis.html", " text/html", "Shift_JIS"},
        // The page's own declaration wins over the server's default.
        {"/withdefault/sjis.html", " text/html; charset=utf-8", "Shift_JIS"},
        {"/withdefault/plain.html", " text/html; charset=utf-8", "utf-8"},
        // Folder listings: the server's default ISO-8859-1, or UTF-8 when asked.
        {"/plainlist/", " text/html;charset=ISO-8859-1", "ISO-8859-1"},
        {"/utf8list/", " text/html;charset=UTF-8", "UTF-8"},
    };
    int i = 0;
    for (const auto& c : cases) {
        // A separate name for each case keeps one page from being mistaken for another.
        const std::string name = "page" + std::to_string(i++);
        const std::string contentType = Fetch(c.path, name);
        EXPECT_EQ(contentType, c.contentType) << c.path;
        FileSpec page;
        Boolean isFolder = false;
        ASSERT_EQ(PathToFileSpec(String2502(dir_ + "/fetched/" + name), page, isFolder), noErr);
        String255 charset;
        DetectTextEncoding(String255(contentType), page, charset);
        EXPECT_EQ(charset, c.charset) << c.path;
    }
}
