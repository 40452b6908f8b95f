// Varnlode on a desktop: its desktop entry is valid, the program makes
// itself the user's program for its URL schemes (http and https stay the
// browser's), and xdg-open of an ftp URL reaches the running program
// through the entry's "Varnlode %U", in a private session bus with its own
// Xvfb display and a vsftpd on 127.0.0.1. The test's private XDG_DATA_HOME
// holds the entry.
#include "ProgramTestSupport.h"

#include "TestSupport/DesktopSession.h"
#include "app/ApplicationUtilities.h"
#include "protocols/ftp/LiveFTPServers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using namespace programtest;
using ftptest::LiveFTPServer;

const bool gInSession = (vltest::EnterDesktopSession(), true);

TEST(VarnlodeDesktop, TheEntryIsValidAndXdgOpenReachesTheRunningProgram) {
    const std::string entry =
        std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Application/Varnlode/desktop/varnlode.desktop";
    int status = -1;
    const std::string validated =
        Shell("desktop-file-validate " + vltest::ShellQuoted(entry) + " 2>&1", status);
    EXPECT_EQ(status, 0) << validated;
    EXPECT_EQ(validated, "");

    if (!gInSession || !vltest::InDesktopSession())
        GTEST_SKIP() << "no desktop session: " << vltest::MissingDesktopTools();
    LiveFTPServer ftp;
    const std::string why = ftp.Start(LiveFTPServer::kVsftpd, false);
    if (!why.empty())
        GTEST_SKIP() << why;

    // The entry in a private data folder beside another program's, and the
    // program found on PATH as the entry's Exec line names it. xdg-open
    // splits the data folders' list at blanks, so this one has none (the
    // test's home has one on purpose).
    const std::string data = vltest::MakeServedFolder("vl-desktop-data");
    ASSERT_FALSE(data.empty());
    const std::string ownData = std::getenv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    const std::string applications = data + "/applications";
    std::filesystem::create_directories(applications);
    std::filesystem::copy_file(entry, applications + "/varnlode.desktop",
                               std::filesystem::copy_options::overwrite_existing);
    vltest::WriteWholeFile(applications + "/other-browser.desktop",
                           "[Desktop Entry]\nType=Application\nName=Other\nExec=true %u\n"
                           "MimeType=x-scheme-handler/http;\n");
    const std::string bin = Program().substr(0, Program().rfind('/'));
    setenv("PATH", (bin + ":" + std::getenv("PATH")).c_str(), 1);
    Shell("xdg-mime default other-browser.desktop x-scheme-handler/http", status);
    SetVarnlodeAsDefaultHandler();
    for (const char* scheme : {"ftp", "sftp", "vftp", "scp", "webdav", "webdavs", "s3", "gs", "cf"})
        EXPECT_EQ(Shell(std::string("xdg-mime query default x-scheme-handler/") + scheme, status),
                  "varnlode.desktop\n")
            << scheme;
    EXPECT_EQ(Shell("xdg-mime query default x-scheme-handler/http", status), "other-browser.desktop\n");

    // The running program gets the URL that xdg-open hands to a second one.
    Started first = Start({Program()});
    ASSERT_EQ(WaitForProgram(60), first.pid);
    const std::string url = "ftp://127.0.0.1:" + std::to_string(ftp.port) + "/pub/";
    const Outcome opened = programtest::Run({"/usr/bin/xdg-open", url}, 60);
    EXPECT_EQ(opened.status, 0) << opened.err;
    EXPECT_TRUE(Eventually([&] { return ftp.ProtocolLog(); }, "LIST")) << ftp.ProtocolLog();
    EXPECT_TRUE(Eventually(Transcript, "USER anonymous")) << Transcript();
    kill(first.pid, SIGTERM);
    const Outcome ended = Finish(first, 60);
    EXPECT_EQ(ended.status, 0) << ended.err;
    EXPECT_EQ(ended.err.find("no display"), std::string::npos) << "it had the session's display";
    ftp.Stop();
    setenv("XDG_DATA_HOME", ownData.c_str(), 1);
    vltest::RemoveTree(data);
}

} // namespace
