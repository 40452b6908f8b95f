// The pane commands that copy: the URL, the public URL (through the window
// that asks for the mapping) and the path, from the menu bar, so the
// selected tab's pane takes them before its window.
#include "browser/VarnlodeView.h"

#include "app/DesktopAnswer.h"
#include "browser/BrowserTestSupport.h"
#include "browser/ListingDelegate.h"
#include "browser/ListingTestSupport.h"
#include "TestSupport/CFTestSupport.h"
#include "core/MyStringUtils.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using bwtest::ClipboardText;
using bwtest::NewTestPane;
using bwtest::NewWindowWith;
using bwtest::SendCommand;
using bwtest::SetClipboardText;
using bwtest::TestPane;

QWidget* MappingWidget(WindowRef window, SInt32 id) {
    ControlID cid{kPublicURLControlSignature, id};
    ControlRef control = nullptr;
    GetControlByID(window, &cid, &control);
    return ControlWidgetOf(control);
}

void TypeInto(WindowRef window, SInt32 id, const char* text) {
    auto* field = qobject_cast<QLineEdit*>(MappingWidget(window, id));
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
}

void Press(WindowRef window, SInt32 id) {
    auto* button = qobject_cast<QAbstractButton*>(MappingWidget(window, id));
    ASSERT_NE(button, nullptr);
    button->click();
}

class PaneCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        RemovePublicURLMapping(String2502("fLI ftp://ann@files.example/pub/docs/"));
        window = NewWindowWith({NewTestPane("ftp://ann@files.example/pub/docs/", "docs")});
        ASSERT_NE(window, nullptr);
        SelectWindow(window->GetWindowRef());
        SettlePostedEvents();
    }
    void TearDown() override {
        bwtest::CloseAllMainWindows();
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        EXPECT_EQ(TestPane::Live(), 0);
    }
    EventTargetRef Target() { return GetWindowEventTarget(window->GetWindowRef()); }

    VarnlodeWindow* window = nullptr;
};

TEST_F(PaneCommands, CopyPathAndURLFromTheMenu) {
    SetClipboardText("before");
    ASSERT_TRUE(SendCommand(Target(), kCopyPathCommand, false, 0, 0, true));
    ASSERT_TRUE(SendCommand(Target(), kCopyPathCommand, true, 0, 0, true));
    EXPECT_EQ(ClipboardText(), "pub/docs/");
    // No public address is known for the place yet: the user gives one,
    // and the URL copied is the public one.
    AnswerNextWait([](QWidget*, WindowRef mapping) {
        TypeInto(mapping, 2, "https://www.example.org/docs/");
        Press(mapping, 3);
    });
    ASSERT_TRUE(SendCommand(Target(), kCopyURLCommand, true, 0, 0, true));
    EXPECT_EQ(PendingAnswers(), 0u);
    EXPECT_EQ(ClipboardText(), "https://www.example.org/docs/");
    // Known now, it is not asked again.
    SetClipboardText("before");
    bool asked = false;
    AnswerNextWait([&](QWidget*, WindowRef mapping) {
        asked = true;
        Press(mapping, 4);
    });
    ASSERT_TRUE(SendCommand(Target(), kCopyURLCommand, true, 0, 0, true));
    EXPECT_FALSE(asked);
    ClearAnswers();
    EXPECT_EQ(ClipboardText(), "https://www.example.org/docs/");
}

TEST_F(PaneCommands, ACancelledPublicURLCopiesThePlacesOwnURL) {
    SetClipboardText("what the user copied");
    // The cancel button of the mapping window, which 'CPUE' always shows.
    AnswerNextWait([](QWidget*, WindowRef mapping) { Press(mapping, 4); });
    ASSERT_TRUE(SendCommand(Target(), kCopyURLEditingCommand, true, 0, 0, true));
    EXPECT_EQ(PendingAnswers(), 0u);
    EXPECT_EQ(ClipboardText(), "ftp://ann@files.example/pub/docs/");
}

// Copy URL on selected local items: no public address is known for them,
// the question is cancelled, and each item's own URL is copied.
class ItemCommands : public lttest::ListingFixture {};

TEST_F(ItemCommands, CopyURLOfLocalItemsWithoutAPublicURLCopiesTheirOwn) {
    const std::string folder = std::string(std::getenv("HOME")) + "/copy url";
    std::vector<FileInfo> entries;
    for (const char* name : {"a.txt", "b c.txt"}) {
        FileInfo local = lttest::Entry("x/" + std::string(name));
        local.protocol = kProtocolFile;
        local.host.Assign("");
        local.user.Assign("");
        local.path.Assign(folder + "/" + name);
        EncodePercentEscapes(local.path, CharSet());
        entries.push_back(local);
    }
    Show(("dLI file://" + folder + "/").c_str(), entries);
    std::vector<DataBrowserItemID> items;
    for (const FileInfo& e : entries) {
        String2502 url;
        FileInfoURL(e, url);
        items.push_back(Find(url.Str()));
        ASSERT_NE(items.back(), 0u) << url.Str();
    }
    browser_->SetSelection(UInt32(items.size()), items.data());
    SetClipboardText("before");
    int asked = 0;
    AnswerNextWait([&](QWidget*, WindowRef mapping) {
        asked++;
        Press(mapping, 4);
    });
    AnswerNextWait([&](QWidget*, WindowRef mapping) {
        asked++;
        Press(mapping, 4);
    });
    HICommandExtended command{};
    command.commandID = kCopyURLCommand;
    EXPECT_TRUE(delegate_->ProcessCommand(command, 0, 0));
    EXPECT_EQ(asked, 2);
    auto fileURL = [&](const char* name) {
        return QUrl::fromLocalFile(QString::fromStdString(folder + "/" + name))
            .toString(QUrl::FullyEncoded)
            .toStdString();
    };
    EXPECT_EQ(ClipboardText(), fileURL("a.txt") + "\r" + fileURL("b c.txt"));
    ClearAnswers();
}

// The preview item names the web browser, never a program that merely
// opens HTML as text; with no browser it is greyed and says why. The
// desktop is a private one: its applications are only those written here
// (the system's MIME database is linked in for the types).
TEST_F(ItemCommands, PreviewNamesOnlyAWebBrowser) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(std::getenv("HOME")) / "preview desktop";
    fs::remove_all(root);
    fs::create_directories(root / "data" / "applications");
    fs::create_directories(root / "system");
    fs::create_directories(root / "config");
    fs::create_symlink("/usr/share/mime", root / "system" / "mime");
    struct Saved {
        std::vector<std::pair<std::string, std::string>> values;
        ~Saved() {
            for (const auto& [name, value] : values)
                setenv(name.c_str(), value.c_str(), 1);
        }
    } saved;
    for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"})
        saved.values.emplace_back(name, std::getenv(name) != nullptr ? std::getenv(name) : "");
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "config").c_str(), 1);
    const auto write = [](const fs::path& file, const std::string& text) { std::ofstream(file) << text; };
    const fs::path apps = root / "data" / "applications";
    // The program takes http itself; an editor takes text.
    write(apps / "varnlode.desktop", "[Desktop Entry]\nType=Application\nName=Varnlode\n"
                                     "Exec=/usr/bin/Varnlode %U\nMimeType=x-scheme-handler/http;\n");
    write(apps / "mousepad.desktop", "[Desktop Entry]\nType=Application\nName=Mousepad\nExec=mousepad %F\n"
                                     "MimeType=text/plain;\nCategories=Utility;TextEditor;\n");
    write(root / "config" / "mimeapps.list",
          "[Default Applications]\nx-scheme-handler/http=varnlode.desktop\n");

    Show("fLI ftp://vltest@127.0.0.1/pub/", {lttest::Entry("pub/a.html")});
    const DataBrowserItemID item = Find("fDN ftp://vltest@127.0.0.1/pub/a.html");
    ASSERT_NE(item, 0u);
    browser_->SetSelection(1, &item);
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(900, 0, &menu), noErr);
    ASSERT_EQ(AppendMenuItemTextWithCFString(menu, CFSTR("Preview"), 0, kOpenInBrowserCommand, nullptr),
              noErr);
    struct Shown {
        Boolean enabled;
        std::string text, help;
    };
    const auto update = [&] {
        // The desktop answers in the background; the menu shows its answer
        // once it came.
        PrepareWebBrowserAnswer();
        EXPECT_TRUE(DesktopAnswer::SettleAll(std::chrono::seconds(20))) << "the desktop did not answer in 20 s";
        HICommandExtended command{};
        command.commandID = kOpenInBrowserCommand;
        command.attributes = kHICommandFromMenu;
        command.source.menu.menuRef = menu;
        command.source.menu.menuItemIndex = 1;
        Shown shown{delegate_->UpdateCommandStatus(command), "", ""};
        CFStringRef text = nullptr, help = nullptr;
        CopyMenuItemTextAsCFString(menu, 1, &text);
        CopyMenuItemHelpText(menu, 1, &help);
        shown.text = vltest::TextOf(text);
        shown.help = vltest::TextOf(help);
        SafeCFRelease(text);
        SafeCFRelease(help);
        return shown;
    };
    Shown none = update();
    EXPECT_FALSE(none.enabled);
    EXPECT_EQ(none.text, "Preview In Web Browser");
    EXPECT_EQ(none.help, "No web browser is installed: install one to preview web pages.");

    // A browser installed: by its category, though it names no http.
    write(apps / "webby.desktop", "[Desktop Entry]\nType=Application\nName=Webby\nExec=webby %U\n"
                                  "MimeType=text/html;\nCategories=Network;WebBrowser;\n");
    Shown browser = update();
    EXPECT_TRUE(browser.enabled);
    EXPECT_EQ(browser.text, "Preview In Webby");
    EXPECT_EQ(browser.help, "");
    ReleaseMenu(menu);
}

} // namespace

namespace {

// Cancels the public URL question, counting it.
UserAnswer Cancel(int& asked) {
    return [&asked](QWidget*, WindowRef mapping) {
        asked++;
        Press(mapping, 4);
    };
}

} // namespace

// What the web browser is given: a web page itself, else the public URL,
// else the item's own address where a browser reaches it; an item with none
// is refused with a sentence that says why.
TEST_F(ItemCommands, TheBrowserGetsThePublicURLElseTheItemsOwnWhereABrowserReachesIt) {
    SetPublicURLMapping(String2502("fLI ftp://u@map.example/pub/"), String2502("fLI ftp://mirror.example/pub/"));
    SetPublicURLMapping(String2502("sLI sftp://u@web.example/srv/www/"), String2502("gLI https://www.example.org/"));
    const struct {
        const char* url;
        int questions; // the public URL windows shown (each cancelled)
        const char* address;
        const char* why;
    } cases[] = {
        {"gDN https://u:pw@h.example/x.html", 0, "https://u@h.example/x.html", ""},
        {"sDN sftp://u@web.example/srv/www/a.html", 0, "https://www.example.org/a.html", ""},
        // No public URL: a WebDAV item over the web, without its password.
        {"wDN webdav://u:pw@dav.example/site/a.html", 1, "http://dav.example/site/a.html", ""},
        {"vLI webdavs://u@dav.example:8443/site/", 1, "https://dav.example:8443/site/", ""},
        {"fDN ftp://u@ftp.example/pub/a.html", 1, "",
         "No public URL is known for \u201Ca.html\u201D, and a web browser cannot open it by its own address"},
        {"fDN ftp://u@map.example/pub/b.html", 0, "",
         "The public URL of \u201Cb.html\u201D is not a web address: only an http or https one opens"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        int asked = 0;
        for (int i = 0; i < c.questions; ++i)
            AnswerNextWait(Cancel(asked));
        String2502 address;
        std::string why;
        EXPECT_EQ(GetBrowserAddress(String2502(c.url), address, &why), *c.address != '\0');
        EXPECT_EQ(asked, c.questions);
        EXPECT_EQ(address.Str(), *c.address != '\0' ? c.address : "");
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        ClearAnswers();
    }
    RemovePublicURLMapping(String2502("fLI ftp://u@map.example/pub/"));
    RemovePublicURLMapping(String2502("sLI sftp://u@web.example/srv/www/"));
}

// Items the browser cannot open are not passed over in silence: one alert
// names each and says why.
TEST_F(ItemCommands, OpenInBrowserSaysWhyForItemsWithoutAWebAddress) {
    RemovePublicURLMapping(String2502("fLI ftp://vltest@127.0.0.1/pub/"));
    Show("fLI ftp://vltest@127.0.0.1/pub/", {lttest::Entry("pub/a.html"), lttest::Entry("pub/b.html")});
    std::vector<DataBrowserItemID> items{Find("fDN ftp://vltest@127.0.0.1/pub/a.html"),
                                         Find("fDN ftp://vltest@127.0.0.1/pub/b.html")};
    ASSERT_NE(items[0], 0u);
    ASSERT_NE(items[1], 0u);
    browser_->SetSelection(UInt32(items.size()), items.data());
    int asked = 0;
    AnswerNextWait(Cancel(asked));
    AnswerNextWait(Cancel(asked));
    std::string said;
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        said = (box->text() + "\n" + box->informativeText()).toStdString();
        box->accept();
    });
    delegate_->DoOpenInBrowser();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(PendingAnswers(), 0u) << "no alert said why";
    EXPECT_NE(said.find("Opening in the web browser failed."), std::string::npos) << said;
    EXPECT_NE(said.find("\u201Ca.html\u201D"), std::string::npos) << said;
    EXPECT_NE(said.find("\u201Cb.html\u201D"), std::string::npos) << said;
    ClearAnswers();
}
