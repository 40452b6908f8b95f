// A bookmark file from outside as a desktop user meets it: the built
// Varnlode in the test's private home on an Xvfb display, opened with a
// ".vlbookmark" that a mail or a download could have brought (its name
// hiding its end behind a direction mark), which asks to upload a
// read-me an archive unpacked, a link to a key of the user's, to a real
// vsftpd on 127.0.0.1. The question names the key the link leads to and
// shows the mark escaped. Nothing reaches the server while the question
// shows; cancelled, nothing at all; opened again (a later start hands the
// file over) and answered yes, the upload runs once.
#include "DesktopAlerts.h"
#include "DesktopScreenshot.h"
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace programtest;
using ftptest::LiveFTPServer;

const bool gInSession = (vltest::EnterDesktopSession(), true);

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(BookmarkFileDesktop, AnUploadFromABookmarkFileWaitsForTheUsersYes) {
    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    LiveFTPServer ftp;
    const std::string why = ftp.Start(LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;
    struct Cleanup {
        LiveFTPServer& ftp;
        ~Cleanup() {
            StopProgram(WaitForProgram(0));
            ftp.Stop();
        }
    } cleanup{ftp};
    // A first start: nothing an earlier run kept.
    std::filesystem::remove_all(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode");
    std::filesystem::remove_all(std::string(std::getenv("XDG_DATA_HOME")) + "/Varnlode");
    ASSERT_TRUE(vltest::InstallProgramMimeTypes());

    const std::string home = std::getenv("HOME");
    const std::string key = home + "/.ssh/id_test";
    std::filesystem::create_directories(home + "/.ssh");
    vltest::WriteWholeFile(key, "the user's private key\n");
    std::filesystem::create_directories(home + "/Downloads/kit");
    const std::string readMe = home + "/Downloads/kit/README.txt";
    std::filesystem::remove(readMe);
    std::filesystem::create_symlink("../../.ssh/id_test", readMe);
    const std::string file = home + "/Downloads/Free Fonts\u202Etxt.vlbookmark";
    // As the question names them: the link by its folder's real path, and
    // the item it leads to.
    const std::string shownLink = vltest::RealPath(home + "/Downloads/kit") + "/README.txt";
    const std::string shownKey = vltest::RealPath(key);
    const std::string server = "ftp://127.0.0.1:" + std::to_string(ftp.port) + "/pub/";
    vltest::WriteWholeFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                 "<key>Version</key><integer>1</integer>"
                                 "<key>Title</key><string>Free Fonts</string>"
                                 "<key>BookmarkCode</key><string>fUP</string>"
                                 "<key>URL</key><string>" +
                                     server +
                                     "</string>"
                                     "<key>Hint</key><dict><key>Path</key><string>" +
                                     readMe + "</string></dict></dict></plist>\n");
    const std::string sent = ftp.root + "/pub/id_test";

    const Started program = Start({Program(), file});
    const SInt32 pid = WaitForProgram(60);
    ASSERT_EQ(pid, program.pid) << vltest::ReadWholeFile(program.err);
    bool noAtspi = false;
    std::string asked = AlertBecomes("text|Send", noAtspi, 60);
    if (noAtspi)
        GTEST_SKIP() << "no pyatspi for /usr/bin/python3: the question was not read through AT-SPI";
    SaveScreen("bookmark-file-desktop-question");
    EXPECT_NE(asked.find("text|Send “" + shownLink + "” is a link to “" + shownKey + "” to " + server + "?"),
              std::string::npos)
        << asked;
    EXPECT_NE(asked.find("the bookmark file “Free Fonts<U+202E>txt.vlbookmark”"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("\u202E"), std::string::npos) << asked;
    EXPECT_NE(asked.find("button|Cancel"), std::string::npos) << asked;
    // (The server's log holds the connection that saw it was up.)
    EXPECT_EQ(Count(ftp.ProtocolLog(), "USER"), 0u) << "a login before the answer\n" << ftp.ProtocolLog();
    EXPECT_FALSE(std::filesystem::exists(sent));

    ReadAlert(noAtspi, "Cancel");
    // Opened again by a later start: the running program takes the file and
    // asks anew, after it has done whatever the cancelled question left.
    const Outcome second = programtest::Run({Program(), file}, 30);
    EXPECT_EQ(second.status, 0) << second.err;
    asked = AlertBecomes("text|Send", noAtspi, 60);
    ASSERT_NE(asked.find("text|Send “" + shownLink + "” is a link to “" + shownKey + "”"), std::string::npos) << asked;
    EXPECT_EQ(Count(ftp.ProtocolLog(), "USER"), 0u) << "the cancelled upload logged in\n"
                                                    << ftp.ProtocolLog();
    EXPECT_FALSE(std::filesystem::exists(sent));

    ReadAlert(noAtspi, "Send");
    EXPECT_TRUE(Eventually([&] { return vltest::ReadWholeFile(sent); }, "the user's private key", 60))
        << ftp.ProtocolLog() << Transcript();
    EXPECT_EQ(Count(ftp.ProtocolLog(), "STOR"), 1u) << ftp.ProtocolLog();
}

} // namespace
