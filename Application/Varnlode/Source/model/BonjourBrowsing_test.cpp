// Bonjour browsing against a real avahi-daemon: the daemon runs with a
// private system bus in a network namespace of its own (so nothing is
// announced to, or heard from, the network), and avahi-publish announces the
// services. Root only: the namespace needs it.
#include "model/BonjourBrowsing.h"

#include "TestSupport/TestServers.h"
#include "TestSupport/TestSupport.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "model/BookmarkCollections.h"
#include "model/BundleTablesTest.h"
#include "model/URLStrings.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Opened {
    std::string url, title, type, domain;
    UInt32 flags = 0, mask = 0, value = 0;
    UInt8 a = 0, b = 0, c = 0;
};
std::vector<Opened> gOpened;

std::string TextOf(CFStringRef text) {
    String2502 s;
    CFStringToPascalString(text, s);
    return s.Str();
}

void RecordOpen(BookmarkRecord bookmark, UInt32 flags, UInt32 mask, UInt8 a, UInt8 b, UInt8 c, UInt32 value) {
    Opened opened;
    String2502 url;
    BookmarkGetURL(bookmark, url);
    opened.url = url.Str();
    opened.title = TextOf(BookmarkGetTitle(bookmark));
    CFStringRef type = BookmarkCopyServiceType(bookmark), domain = BookmarkCopyDomain(bookmark);
    opened.type = TextOf(type);
    opened.domain = TextOf(domain);
    SafeCFRelease(type);
    SafeCFRelease(domain);
    opened.flags = flags;
    opened.mask = mask;
    opened.a = a;
    opened.b = b;
    opened.c = c;
    opened.value = value;
    gOpened.push_back(opened);
}

std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    CFArrayRef children = BookmarkGetChildren(GetBonjourCollection());
    for (CFIndex i = 0; children != nullptr && i < CFArrayGetCount(children); ++i)
        titles.push_back(
            TextOf(BookmarkGetTitle(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i)))));
    std::sort(titles.begin(), titles.end());
    return titles;
}

CFDictionaryRef Entry(const std::string& title) {
    CFArrayRef children = BookmarkGetChildren(GetBonjourCollection());
    for (CFIndex i = 0; children != nullptr && i < CFArrayGetCount(children); ++i) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i));
        if (TextOf(BookmarkGetTitle(entry)) == title)
            return entry;
    }
    return nullptr;
}

class BonjourBrowsing : public BundleTablesTest {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "BonjourBrowsing_test";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr)
            new QCoreApplication(argc, argv);
    }
    void SetUp() override {
        BundleTablesTest::SetUp();
        home_ = vltest::MakeTempFolder("bonjour");
        ASSERT_FALSE(home_.empty());
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
        SInt32 code = 0;
        ASSERT_EQ(LoadCollections(code), noErr);
        ASSERT_EQ(BonjourStartup(code), noErr);
        EXPECT_EQ(code, -108);
        SetBonjourOpenProc(RecordOpen);
        gOpened.clear();
    }
    void TearDown() override {
        BonjourShutdown();
        SetBonjourOpenProc(nullptr);
        for (pid_t& pid : publishers_)
            vltest::StopServer(pid);
        vltest::StopServer(daemon_);
        UnloadCollections();
        vltest::RemoveTree(home_);
        if (!served_.empty())
            vltest::RemoveTree(served_);
        BundleTablesTest::TearDown();
    }

    // avahi-daemon on a bus of its own, in its own network namespace with
    // only the loopback interface.
    void StartDaemon() {
        served_ = vltest::MakeServedFolder("vl-avahi");
        ASSERT_FALSE(served_.empty());
        std::ofstream(served_ + "/bus.conf")
            << "<busconfig><listen>unix:path=" << served_
            << "/bus</listen><policy context=\"default\"><allow own=\"*\"/><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/></policy></busconfig>";
        std::ofstream(served_ + "/avahi.conf") << "[server]\nallow-interfaces=lo\n";
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + served_ + "/bus").c_str(), 1);
        const std::string script = "ip link set lo up multicast on && mount -t tmpfs none /run && "
                                   "{ dbus-daemon --config-file=\"$0/bus.conf\" --nofork & "
                                   "while [ ! -S \"$0/bus\" ]; do sleep 0.05; done; "
                                   "exec avahi-daemon -f \"$0/avahi.conf\" --no-drop-root --no-chroot; }";
        daemon_ = vltest::SpawnServer({"unshare", "--net", "--mount", "sh", "-c", script, served_});
        ASSERT_GT(daemon_, 0);
        // Ready when a client can browse.
        bool ready = false;
        for (int i = 0; i < 200 && !ready; ++i) {
            ready = system("avahi-browse -at >/dev/null 2>&1") == 0;
            if (!ready)
                usleep(100000);
        }
        ASSERT_TRUE(ready) << "avahi-daemon did not start";
    }
    void Publish(const std::vector<std::string>& args) {
        std::vector<std::string> command = {"avahi-publish", "-s"};
        command.insert(command.end(), args.begin(), args.end());
        const pid_t pid = vltest::SpawnServer(command);
        ASSERT_GT(pid, 0);
        publishers_.push_back(pid);
    }

    std::string home_, served_;
    pid_t daemon_ = -1;
    std::vector<pid_t> publishers_;
};

std::string HostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

} // namespace

// Three ssh servers announce themselves: one on port 0, one with a path
// record that must not be taken as URL text and a text record of many long
// strings. All are listed; opening gives a vftp URL of the host, its port
// unless 22, and the path record encoded, while the one on port 0 opens
// nothing. A server that leaves takes its entry along.
TEST_F(BonjourBrowsing, AnnouncedSSHServersAreListedAndOpenIntoTheirURLs) {
    if (geteuid() != 0)
        GTEST_SKIP() << "the daemon's network namespace needs root";
    StartDaemon();
    if (HasFatalFailure())
        return;
    std::vector<std::string> announced = {"Alpha Server", "_ssh._tcp", "22", "path=/srv/a b$(x)%41"};
    for (int i = 0; i < 16; ++i)
        announced.push_back("k" + std::to_string(i) + "=" + std::string(240, 'x'));
    Publish(announced);
    Publish({"Beta", "_ssh._tcp", "2222"});
    Publish({"Gamma", "_ssh._tcp", "0", "path=/x"});
    Publish({"Not ssh", "_http._tcp", "80"});

    ASSERT_EQ(StartBonjourBrowsing(), noErr);
    EXPECT_EQ(StartBonjourBrowsing(), noErr) << "a second start starts nothing";
    const std::vector<std::string> all = {"Alpha Server", "Beta", "Gamma"};
    EXPECT_TRUE(QTest::qWaitFor([&] { return Titles() == all; }, 30000));
    ASSERT_EQ(Titles(), all);
    CFStringRef type = BookmarkCopyServiceType(Entry("Beta")), domain = BookmarkCopyDomain(Entry("Beta"));
    EXPECT_EQ(TextOf(type), "_ssh._tcp.");
    EXPECT_EQ(TextOf(domain), "local.");
    SafeCFRelease(type);
    SafeCFRelease(domain);
    String2502 url;
    EXPECT_FALSE(BookmarkGetURL(Entry("Beta"), url)) << "an entry has no URL until opened";

    ResolveBonjourService(Entry("Alpha Server"), 1, 2, 3, 77);
    ResolveBonjourService(Entry("Beta"), 0, 0, 0, 0);
    ResolveBonjourService(Entry("Gamma"), 0, 0, 0, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return gOpened.size() >= 2; }, 30000));
    QTest::qWait(1000); // time for Gamma's resolution too, which opens nothing
    ASSERT_EQ(gOpened.size(), 2u);
    std::sort(gOpened.begin(), gOpened.end(),
              [](const Opened& x, const Opened& y) { return x.title < y.title; });

    const std::string host = HostName() + ".local.";
    const Opened& alpha = gOpened[0];
    EXPECT_EQ(alpha.title, "Alpha Server");
    EXPECT_EQ(alpha.type, "_ssh._tcp.");
    EXPECT_EQ(alpha.domain, "local.");
    EXPECT_EQ(std::vector<UInt32>({alpha.flags, alpha.mask, alpha.a, alpha.b, alpha.c, alpha.value}),
              std::vector<UInt32>({3, 3, 1, 2, 3, 77}));
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 parsedHost, user, password;
    String2502 path;
    ASSERT_TRUE(ParseURL(String2502(alpha.url), protocol, action, parsedHost, path, user, password))
        << alpha.url;
    EXPECT_EQ(protocol, kProtocolVFTP);
    EXPECT_EQ(action, kActionLI);
    EXPECT_EQ(parsedHost.Str(), host);
    EXPECT_EQ(path.Str(), "/srv/a%20b%24%28x%29%2541/") << alpha.url;

    ASSERT_TRUE(ParseURL(String2502(gOpened[1].url), protocol, action, parsedHost, path, user, password));
    EXPECT_EQ(parsedHost.Str(), host + ":2222");
    EXPECT_EQ(path.Str(), "") << "no text record, no path";

    // A server that stops announcing leaves the list; the others stay.
    vltest::StopServer(publishers_[1]);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return Titles() == std::vector<std::string>{"Alpha Server", "Gamma"};
        },
        30000));

    // The daemon stops: it will tell of no removal, so the list empties at
    // once, and nothing waits on it. (A second daemon on another bus cannot
    // follow in this process: the bus library keeps the first address.)
    vltest::StopServer(daemon_);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Titles().empty(); }, 30000));

    StopBonjourBrowsing();
    EXPECT_FALSE(IsBonjourBrowsing());
}

// Without a daemon to ask, browsing does not start and the list stays empty.
TEST_F(BonjourBrowsing, WithoutADaemonTheListStaysEmpty) {
    const std::string nowhere = home_ + "/no-bus";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + nowhere).c_str(), 1);
    EXPECT_EQ(StartBonjourBrowsing(), kBonjourBrowsingUnavailableErr);
    EXPECT_FALSE(IsBonjourBrowsing());
    QTest::qWait(100);
    EXPECT_TRUE(Titles().empty());
}
