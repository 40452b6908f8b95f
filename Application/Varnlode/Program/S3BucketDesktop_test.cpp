// A new S3 bucket as a desktop user makes one: the built Varnlode in the
// test's private home on an Xvfb display lists the buckets of a real s3rver
// (TLS, its certificate trusted through SSL_CERT_FILE); New Folder there
// (Ctrl+Shift+N) asks for the bucket's name and region. A screen reader
// (AT-SPI) enters the names: one S3 refuses keeps Create greyed, a good one
// with the region "EU" chosen makes the bucket on the server.
#include "DesktopScreenshot.h"
#include "DesktopWindowSupport.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "TestSupport/TestServers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace programtest;

const bool gInSession = (vltest::EnterDesktopSession(), true);

constexpr const char* kS3rver = "/opt/varnlode-test/s3rver/node_modules/.bin/s3rver";

TEST(S3BucketDesktop, NewFolderAtTheTopOfS3MakesABucketInTheRegionChosen) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    if (access(kS3rver, X_OK) != 0)
        GTEST_SKIP() << "s3rver is not installed (scripts/install-deps.sh installs it)";
    if (!HasAtspiReader())
        GTEST_SKIP() << "no AT-SPI reader (python3-pyatspi)";
    const std::string top = vltest::MakeServedFolder("vl-s3-bucket");
    ASSERT_FALSE(top.empty());
    struct Cleanup {
        std::string top;
        pid_t server = -1;
        ~Cleanup() {
            StopProgram(WaitForProgram(0));
            vltest::StopServer(server);
            vltest::RemoveTree(top);
        }
    } cleanup{top};
    int status = 0;
    // The server's certificate, for localhost, is the one authority trusted.
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
          "subjectAltName=DNS:localhost -keyout " +
              vltest::ShellQuoted(top + "/server.key") + " -out " + vltest::ShellQuoted(top + "/server.pem") +
              " 2>/dev/null",
          status);
    ASSERT_EQ(status, 0) << "openssl could not make the certificate";
    std::filesystem::create_directories(top + "/data");
    const int port = vltest::FreePort();
    cleanup.server = vltest::SpawnServer({kS3rver, "-s", "-d", top + "/data", "-a", "127.0.0.1", "-p",
                                          std::to_string(port), "--key", top + "/server.key", "--cert",
                                          top + "/server.pem", "--configure-bucket", "testbucket"});
    ASSERT_GT(cleanup.server, 0);
    ASSERT_TRUE(vltest::WaitUntilAccepting(port));

    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode");
    const std::string url = "s3://S3RVER:S3RVER@localhost:" + std::to_string(port) + "/";
    Started program = Start({Program(), url}, {"SSL_CERT_FILE=" + top + "/server.pem"});
    const SInt32 pid = WaitForProgram(30);
    ASSERT_GT(pid, 0) << vltest::ReadWholeFile(program.err);
    // The buckets are listed.
    ASSERT_TRUE(FindNode("table cell", "testbucket", 60).found)
        << "the bucket list did not show\n"
        << Transcript();
    // The listing's window is titled by the listed folder (the Transfers
    // window may show beside it).
    std::string window;
    ASSERT_TRUE(WaitUntil([&] { return !(window = WindowTitled(pid, "/")).empty(); })) << "no listing window";
    Shell("xdotool windowactivate --sync " + window + " key --clearmodifiers ctrl+shift+n 2>/dev/null", status);
    const bool sheetShown = FindNode("text", "Bucket name:").found;
    SaveScreen("s3-bucket-desktop-sheet");
    ASSERT_TRUE(sheetShown) << "no bucket sheet";
    const auto sensitive = [](const char* name) {
        int s = 0;
        return Read({"sensitive", "push button", name}, s) == "1";
    };
    const auto enter = [](const char* text) {
        int s = 0;
        Read({"settext", "text", "Bucket name:", text}, s);
        return s == 0;
    };
    // Names S3 refuses keep Create greyed; a good one makes it usable.
    for (const char* refused : {"ab", "-photos", "my photos"}) {
        SCOPED_TRACE(refused);
        ASSERT_TRUE(enter(refused));
        EXPECT_FALSE(WaitUntil([&] { return sensitive("Create"); }, 1)) << "Create took a name S3 refuses";
    }
    ASSERT_TRUE(enter("dock-photos.2026"));
    EXPECT_TRUE(WaitUntil([&] { return sensitive("Create"); })) << "Create stayed greyed for a good name";
    // The last region, from the keyboard in the open list.
    ASSERT_TRUE(ClickNode("combo box", "Default (US Standard)"));
    Shell("sleep 0.3; xdotool key --clearmodifiers End Return", status);
    ASSERT_TRUE(FindNode("combo box", "EU (Ireland)").found) << "the region was not chosen";
    ASSERT_TRUE(PressNode("push button", "Create"));

    // The bucket is on the server, and its listing shows it.
    EXPECT_TRUE(WaitUntil(
        [&] { return std::filesystem::is_directory(top + "/data/dock-photos.2026"); }, 60))
        << "no bucket was made\n"
        << Transcript();
    EXPECT_TRUE(FindNode("table cell", "dock-photos.2026", 30).found) << "the new bucket is not listed";
}

} // namespace
