// The site download against apache2: a site with a link loop, links to
// another host (a second apache2 whose access log must stay empty), a
// redirect to it, links of other schemes, a chain deeper than the depth
// bound and a page of 100 MB. The saved tree is compared with what wget
// saves for the same bounds.
#include "core/MyFileInfo.h"
#include "core/Transcript.h"
#include "model/Preferences.h"
#include "protocols/http/HTTPSession.h"
#include "protocols/http/MyHTTPAuth.h"
#include "protocols/tls/OpenSSLInterfaceInc.h"
#include "transfers/TransfersTestSupport.h"
#include "transfers/WebSiteDownload.h"
#include "TestSupport/KeyringSession.h"
#include "TestSupport/TestServers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>
#include <set>
#include <sstream>

namespace {

using vltest::ReadWholeFile;
using vltest::RunLoopUntil;
using vltest::WriteWholeFile;

// Each link serves as both href and text and is written without escaping, so the strings passed in
// must already be valid in HTML. An empty list gives a page that leads nowhere.
std::string Page(const std::string& title, const std::vector<std::string>& links) {
    std::string html = "<html><head><title>" + title + "</title></head><body>\n";
    for (const std::string& link : links)
        html += "<a href=\"" + link + "\">" + link + "</a>\n";
    return html + "</body></html>\n";
}

// The names in a folder other than "." and "..".
std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives the same empty list as an empty one. Hidden names are
    // kept, so a dot folder left behind by a run would show up in the comparisons.
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order; the tests compare whole lists, so the names are sorted.
    std::sort(names.begin(), names.end());
    return names;
}

// The exit status is dropped, because diff exits with 1 for trees that merely differ. The caller
// judges by the text that comes back.
std::string Shell(const std::string& command) {
    int status = 0;
    return vltest::RunCommand(command, status);
}

// Runs two apache2 servers on one address: the first holds the site, the second stands for the
// foreign host and shows through its access log whether it was asked.
class WebSiteDownloadLive : public vltest::ActionPipelineTest {
protected:
    void SetUp() override {
        // A skip leaves SetUp before anything has been started, yet TearDown still runs; started_
        // tells it that there is nothing to undo.
        if (access("/usr/sbin/apache2", X_OK) != 0)
            GTEST_SKIP() << "apache2 is not installed (scripts/install-deps.sh installs it)";
        ASSERT_NO_FATAL_FAILURE(ActionPipelineTest::SetUp());
        started_ = true;
        // Without this, writing to a connection the server has already closed would end the whole
        // test process instead of returning an error.
        std::signal(SIGPIPE, SIG_IGN);
        // A proxy named in the environment could stand between the client and the local servers,
        // and the access logs would no longer show what was asked directly.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(name);
        SInt32 code = 0;
        ASSERT_EQ(CreateTranscriptQueue(code), noErr);
        ASSERT_EQ(StartAuthSessions(code), noErr);
        SSLInterfaceInit();
        InstallHTTPSessionBodies();

        top_ = vltest::MakeServedFolder("vl-site-live");
        other_ = vltest::MakeServedFolder("vl-site-other");
        ASSERT_FALSE(top_.empty() || other_.empty());
        port_ = vltest::FreePort();
        // A port is free only until it is taken: the second must differ from
        // the first, which no server holds yet.
        do
            otherPort_ = vltest::FreePort();
        while (otherPort_ == port_);
        // The two servers differ in their port alone, so these tests rely on the port counting as
        // part of the host when a link is judged to be on or off the site.
        const std::string offSite = "http://127.0.0.1:" + std::to_string(otherPort_) + "/x.html";
        const std::string site = top_ + "/www/site";
        ASSERT_EQ(
            std::system(("mkdir -p " + vltest::ShellQuoted(site + "/sub") + " " +
                         vltest::ShellQuoted(site + "/deep") + " " + vltest::ShellQuoted(site + "/img") +
                         " " + vltest::ShellQuoted(other_ + "/www"))
                            .c_str()),
            0);
        // Each link is a case of its own: "a.html#again" is a.html a second time,
        // "../outside.html" is on the host but above the first page's folder, and moved.html and
        // away.html exist only as redirects in the server's configuration.
        WriteWholeFile(
            site + "/index.html",
            Page("Start", {"a.html", "sub/", "loop.html", offSite, "file:///etc/passwd",
                           "javascript:alert(1)", "../outside.html", "img/pic.png", "moved.html", "away.html",
                           "deep/1.html", "big.html", "a.html#again", "mailto:someone@example.com"}));
        WriteWholeFile(site + "/a.html", Page("A", {"index.html", "a.html", "./", offSite}));
        WriteWholeFile(site + "/loop.html", Page("Loop", {"a.html", "loop.html", "sub/index.html"}));
        WriteWholeFile(site + "/sub/index.html", Page("Sub", {"../index.html", "c.html", "../sub/"}));
        WriteWholeFile(site + "/sub/c.html", Page("C", {"/site/a.html", offSite}));
        // No page links to b.html; it is reached only through the redirect from moved.html, and so
        // shows under which name a redirected page is saved.
        WriteWholeFile(site + "/b.html", Page("B", {"a.html"}));
        // Page n of the chain lies n links from the start page. With a depth bound of 5,
        // deep/5.html is fetched but its link is not followed, so deep/6.html and those after it
        // are never asked for.
        for (int i = 1; i <= 8; ++i)
            WriteWholeFile(site + "/deep/" + std::to_string(i) + ".html",
                           Page("Deep " + std::to_string(i), {std::to_string(i + 1) + ".html"}));
        WriteWholeFile(site + "/img/pic.png", vltest::RandomBytes(5000));
        WriteWholeFile(top_ + "/www/outside.html", Page("Outside", {}));
        // 100 MB of HTML, its links at the very end.
        {
            std::string head = "<html><body><a href=\"never.html\">x</a>";
            std::ofstream big(site + "/big.html", std::ios::binary);
            big << head;
            big.close();
            // truncate extends the file with zero bytes to 104857600, far over the 4194304 bytes
            // up to which a page is scanned. The link stands in the first bytes, so a scan of even
            // the beginning would find it.
            ASSERT_EQ(truncate((site + "/big.html").c_str(), 100 * 1024 * 1024), 0);
        }
        // Only big.html links here, so a request for this page would prove that the oversized page
        // had been scanned.
        WriteWholeFile(site + "/never.html", Page("Never", {}));
        WriteWholeFile(other_ + "/www/x.html", Page("Other", {}));

        // mime gives .html files the text/html type without which the download does not look for
        // links, dir answers "sub/" with its index.html, and alias provides the Redirect lines.
        const std::vector<std::string> modules = {"mpm_event", "authz_core", "alias", "mime", "dir"};
        std::ostringstream conf;
        // A log line holds method, path and final status, such as "GET /site/a.html 200". The
        // tests search for the path with the blank after it, so that a longer path does not match.
        conf << vltest::ApacheConfigHead(top_, port_, modules) << "TypesConfig /etc/mime.types\nDocumentRoot "
             << vltest::ApacheQuoted(top_ + "/www") << "\nDirectoryIndex index.html\n"
             << "LogFormat \"%m %U %>s\" seen\nCustomLog logs/access.log seen\n"
             << "Redirect 302 /site/moved.html http://127.0.0.1:" << port_ << "/site/b.html\n"
             << "Redirect 302 /site/away.html " << offSite << "\n"
             << "<Directory " << vltest::ApacheQuoted(top_ + "/www")
             << ">\n  Require all granted\n</Directory>\n";
        server_ = vltest::StartApache(top_, conf.str());
        std::ostringstream otherConf;
        otherConf << vltest::ApacheConfigHead(other_, otherPort_, modules) << "TypesConfig /etc/mime.types\n"
                  << "DocumentRoot " << vltest::ApacheQuoted(other_ + "/www")
                  << "\nLogFormat \"%m %U %>s\" seen\nCustomLog logs/access.log seen\n"
                  << "<Directory " << vltest::ApacheQuoted(other_ + "/www")
                  << ">\n  Require all granted\n</Directory>\n";
        otherServer_ = vltest::StartApache(other_, otherConf.str());
        // Both servers are started before either is checked, so if one fails, TearDown still has
        // the process id of the other to stop.
        ASSERT_GT(server_, 0);
        ASSERT_GT(otherServer_, 0);
        ASSERT_TRUE(vltest::WaitUntilAccepting(port_)) << ReadWholeFile(top_ + "/logs/error.log");
        ASSERT_TRUE(vltest::WaitUntilAccepting(otherPort_)) << ReadWholeFile(other_ + "/logs/error.log");
        start_ = "http://127.0.0.1:" + std::to_string(port_) + "/site/index.html";
    }
    void TearDown() override {
        if (!started_)
            return;
        // The servers keep their logs inside these folders, so they are stopped before the folders
        // are removed.
        vltest::StopServer(server_);
        vltest::StopServer(otherServer_);
        for (const std::string& f : {top_, other_})
            if (!f.empty())
                vltest::RemoveTree(f);
        ActionPipelineTest::TearDown();
        StopAuthSessions();
        DeleteTranscriptQueue();
    }

    // Downloads the site of the URL into the test's folder, or into the
    // folder given as a bookmark's form gives where to save to; the item's
    // result.
    OSStatus DownloadSite(const std::string& url, const FileSpec* into = nullptr) {
        FileSpec here = LocalItem("unused");
        const SInt16 id = SendGetWebSiteRequest(String2502(url), into != nullptr ? into : &here);
        EXPECT_GT(id, -1);
        RegisterCallback(nullptr, id, 0, vltest::RecordCallback, nullptr);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!Answered(id) && std::chrono::steady_clock::now() < limit)
            RunCurrentEventLoop(0.01);
        EXPECT_TRUE(Answered(id));
        // The answer alone is not the end: the workers must be gone too before a test reads the
        // saved files and the logs.
        RunLoopUntil([] { return CountWorkers() == 0; });
        // Without an answer there may be no result to take, so 1 is returned, which matches no
        // status the tests expect.
        return Answered(id) ? Results(id).front() : OSStatus(1);
    }

    // Taking a block removes it from the queue, so the text is gathered in transcript_ and a later
    // call returns the earlier text with the new. Each block is freed here once copied.
    std::string Transcript() {
        void* block = nullptr;
        SInt32 count = 0;
        while (TakeTranscriptBlock(block, count)) {
            transcript_.append(static_cast<const char*>(block), size_t(count));
            FreeTranscriptBlock(block);
        }
        return transcript_;
    }

    bool started_ = false;
    std::string top_, other_, start_, transcript_;
    int port_ = 0, otherPort_ = 0;
    pid_t server_ = -1, otherServer_ = -1;
};

TEST_F(WebSiteDownloadLive, TheSavedTreeIsWgetsAndNothingOffSiteIsAsked) {
    if (access("/usr/bin/wget", X_OK) != 0)
        GTEST_SKIP() << "wget is not installed (scripts/install-deps.sh installs it)";
    ASSERT_EQ(DownloadSite(start_), noErr);
    const std::vector<std::string> made = Names(folder_);
    ASSERT_EQ(made.size(), 1u) << "one destination folder, and no temporary file beside it";
    const std::string saved = folder_ + "/" + made[0];

    // Both logs must be read before wget runs below: it asks the same servers and does follow
    // away.html to the other host.
    EXPECT_EQ(ReadWholeFile(other_ + "/logs/access.log"), "") << "the other host was asked";
    // In the check for repeated requests, find and rfind also agree when a page was not asked for
    // at all; the comparison with wget's tree covers that case.
    const std::string seen = ReadWholeFile(top_ + "/logs/access.log");
    EXPECT_EQ(seen.find("/outside.html"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("never.html"), std::string::npos) << "the 100 MB page's links are not read";
    EXPECT_EQ(seen.find("/deep/7.html"), std::string::npos) << "deeper than the bound";
    // Each page once, the loop notwithstanding.
    for (const char* page : {"GET /site/a.html ", "GET /site/loop.html ", "GET /site/sub/ "})
        EXPECT_EQ(seen.find(page), seen.rfind(page)) << page << "\n" << seen;

    const std::string log = Transcript();
    EXPECT_NE(log.find("did not follow the links of pages 5 links deep"), std::string::npos) << log;
    EXPECT_NE(log.find("another host, which is not asked"), std::string::npos) << log;
    EXPECT_NE(log.find("big.html are not followed"), std::string::npos) << log;

    const std::string peer = top_ + "/wget";
    // The options mirror the download's rules: -l 5 is the depth bound, -np stays below the first
    // page's folder, -nH with --cut-dirs=1 drops host and "site" from the paths, and
    // --trust-server-names saves moved.html as b.html. With robots=off no robots.txt is fetched,
    // which would be an extra file in the tree.
    const std::string wget =
        "cd " + vltest::ShellQuoted(top_) +
        " && wget -q -r -l 5 -np -nH --cut-dirs=1 --trust-server-names -e robots=off -P wget " +
        vltest::ShellQuoted(start_) + " 2>&1";
    Shell(wget);
    // Where the bounds differ by design: wget reads the links of a page of
    // any size (never.html) and follows a redirect to another host (x.html).
    const std::string diff = Shell("diff -r -x never.html -x x.html " + vltest::ShellQuoted(saved) + " " +
                                   vltest::ShellQuoted(peer) + " 2>&1");
    // Errors from diff are part of the text as well, so a missing tree fails here just as a
    // difference does.
    EXPECT_EQ(diff, "") << diff;
    EXPECT_EQ(ReadWholeFile(saved + "/img/pic.png"), ReadWholeFile(top_ + "/www/site/img/pic.png"));
    struct stat big {};
    EXPECT_EQ(stat((saved + "/big.html").c_str(), &big), 0);
    EXPECT_EQ(big.st_size, 100 * 1024 * 1024);
}

TEST_F(WebSiteDownloadLive, TheRunSaysWhereItStoppedAtThePageBound) {
    SetPrefInteger(String255("DEFAULT"), String255(kWebSiteMaxPagesPref), 3);
    ASSERT_EQ(DownloadSite(start_), noErr);
    const std::vector<std::string> made = Names(folder_);
    ASSERT_EQ(made.size(), 1u);
    // Breadth first, the three pages are index.html, then its first two links, a.html and "sub/".
    // The last is saved as sub/index.html, hence the folder in the list.
    EXPECT_EQ(Names(folder_ + "/" + made[0]), (std::vector<std::string>{"a.html", "index.html", "sub"}));
    EXPECT_NE(Transcript().find("stopped after 3 pages"), std::string::npos) << transcript_;
    SetPrefInteger(String255("DEFAULT"), String255(kWebSiteMaxPagesPref), 5000);
}

TEST_F(WebSiteDownloadLive, TheSitesFolderIsMadeInsideTheFolderChosenToSaveTo) {
    SetPrefInteger(String255("DEFAULT"), String255(kWebSiteMaxPagesPref), 3);
    ASSERT_EQ(mkdir((folder_ + "/web").c_str(), 0755), 0);
    FileSpec web;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(folder_ + "/web"), web, isFolder), noErr);
    ASSERT_EQ(DownloadSite(start_, &web), noErr);
    EXPECT_EQ(Names(folder_), std::vector<std::string>{"web"}) << "nothing beside the chosen folder";
    // The folder's name follows the URL: /site/index.html gives "site Site", while /site/away.html
    // in the last test gives "away.html Site".
    EXPECT_EQ(Names(folder_ + "/web"), std::vector<std::string>{"site Site"});
    EXPECT_EQ(ReadWholeFile(folder_ + "/web/site Site/index.html"),
              ReadWholeFile(top_ + "/www/site/index.html"));
    SetPrefInteger(String255("DEFAULT"), String255(kWebSiteMaxPagesPref), 5000);
}

TEST_F(WebSiteDownloadLive, AListingOfAPageAnswersItsLinks) {
    // 'AAlu' as a script sends it: the page's links, as its window lists
    // them; a file that is no page has none.
    const std::string site = "http://127.0.0.1:" + std::to_string(port_) + "/site/";
    for (const std::string& input : {start_, site + "img/pic.png"}) {
        SCOPED_TRACE(input);
        AppleEvent e;
        AEAddressDesc self;
        MakeSelfAddressDesc(self);
        AECreateAppleEvent(kActionEventClass, 'AAlu', &self, kAutoGenerateReturnID, 0, &e);
        MyAEDisposeDesc(self);
        AEDescList inputs;
        AECreateList(nullptr, 0, false, &inputs);
        // Index 0 appends to the list. The event takes its own copy of the list below, so the list
        // is disposed of before sending.
        AEPutPtr(&inputs, 0, typeUTF8Text, input.data(), Size(input.size()));
        AEPutParamDesc(&e, keyDirectObject, &inputs);
        MyAEDisposeDesc(inputs);
        AppleEvent reply;
        MyAEInitializeDesc(reply);
        // The timeout counts ticks of a sixtieth of a second: 60 * 60 is one minute.
        ASSERT_EQ(AESend(&e, &reply, kAEWaitReply, kAENormalPriority, 60 * 60, nullptr, nullptr), noErr);
        AEDescList list;
        MyAEInitializeDesc(list);
        ASSERT_EQ(AEGetParamDesc(&reply, keyDirectObject, typeAEList, &list), noErr);
        long count = 0;
        AECountItems(&list, &count);
        std::set<std::string> links;
        for (long i = 1; i <= count; ++i) {
            String2502 text;
            GetNthText(list, i, text);
            links.insert(text.Str());
        }
        if (input == start_) {
            // The page's relative links come back as full URLs, so each is looked up with the
            // site's address in front.
            for (const char* link : {"a.html", "sub/", "img/pic.png", "deep/1.html"})
                EXPECT_EQ(links.count(site + link), 1u) << link;
            EXPECT_EQ(links.count("file:///etc/passwd"), 0u) << "a remote page names no local file";
        } else {
            EXPECT_TRUE(links.empty());
        }
        for (AEDesc* d : {&list, &reply, &e})
            MyAEDisposeDesc(*d);
        vltest::RunLoopUntil([] { return CountWorkers() == 0; });
    }
}

TEST_F(WebSiteDownloadLive, AFirstPageThatLeavesTheSiteSavesNothingAndFails) {
    // A folder of the user's where the site's folder would go receives the
    // site's folder; the run saves nothing and leaves the user's folder as it
    // was. A folder made for a page that fails does not stay.
    ASSERT_EQ(mkdir((folder_ + "/away.html Site").c_str(), 0755), 0);
    // For the first page, the unfollowed redirect is turned into the status for a run that saved
    // nothing.
    EXPECT_EQ(DownloadSite("http://127.0.0.1:" + std::to_string(port_) + "/site/away.html"),
              kWebSiteNothingSavedErr);
    EXPECT_EQ(Names(folder_), std::vector<std::string>{"away.html Site"});
    // The site's folder was made inside this one and, being empty at the end, was deleted again.
    EXPECT_EQ(Names(folder_ + "/away.html Site"), std::vector<std::string>{});
    EXPECT_EQ(ReadWholeFile(other_ + "/logs/access.log"), "");
    // Other errors of the first page are passed on unchanged, so the server's 404 arrives as -404.
    EXPECT_EQ(DownloadSite("http://127.0.0.1:" + std::to_string(port_) + "/site/missing.html"), -404);
    EXPECT_EQ(Names(folder_), std::vector<std::string>{"away.html Site"});
}

} // namespace
