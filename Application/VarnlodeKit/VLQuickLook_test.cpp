/*
 * Exercises the preview view and the process-wide preview panel against real files. The suite
 * writes its sample files once into a temporary folder. The tests then either hand a path straight
 * to a view of their own, or build bookmark dictionaries, set them through the C calls and drive
 * the panel with toggles and key presses. What came of it is read back as the kind shown, the
 * explanation, the window title and the child widgets. The panel and its items outlive a test, so
 * each test ends by closing the one and emptying the other.
 */
#include "VarnlodeKit/VLQuickLook.h"

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"

#include <QApplication>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBrowser>
#include <QUrl>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

std::string FileURL(const std::string& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString();
}

// The caller owns the dictionary returned and must release it.
CFDictionaryRef Bookmark(const std::string& title, const std::string& url) {
    CFMutableDictionaryRef made = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    auto put = [&](CFStringRef key, const std::string& text) {
        CFStringRef value = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
        CFDictionarySetValue(made, key, value);
        // The dictionary's value callbacks retain the string, so this drops only the reference
        // made here.
        CFRelease(value);
    };
    // An empty title leaves the key out altogether, which makes the panel find a name in the URL.
    if (!title.empty())
        put(CFSTR("Title"), title);
    put(CFSTR("URL"), url);
    return made;
}

// Replaces the panel's items with these title and URL pairs; an empty list clears them. The array
// and each bookmark are released here, so afterwards only references the panel took itself keep
// them alive.
void SetBookmarks(const std::vector<std::pair<std::string, std::string>>& items) {
    CFMutableArrayRef array = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const auto& [title, url] : items) {
        CFDictionaryRef bookmark = Bookmark(title, url);
        CFArrayAppendValue(array, bookmark);
        CFRelease(bookmark);
    }
    VLQuickLookPanelSetBookmarks(array);
    CFRelease(array);
}

class QuickLook : public ::testing::Test {
protected:
    // Runs once before the first test, so the files made here are shared; a test that needs
    // another file writes it under a name of its own.
    static void SetUpTestSuite() {
        UseTestAppearance();
        // Icons come from Adwaita, with hicolor as the fallback, instead of from the theme the
        // desktop session names.
        QIcon::setThemeSearchPaths({"/usr/share/icons"});
        QIcon::setFallbackThemeName("hicolor");
        QIcon::setThemeName("Adwaita");
        folder = vltest::MakeTempFolder("preview");
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(QColor(40, 140, 220));
        QPainter painter(&image);
        painter.setPen(Qt::white);
        painter.setFont(QFont("Sans", 48));
        painter.drawText(image.rect(), Qt::AlignCenter, "PNG");
        painter.end();
        image.save(QString::fromStdString(folder + "/picture.png"));
        vltest::WriteWholeFile(folder + "/notes.txt", "First line of the notes\nsecond line: caf\xC3\xA9\n");
        // Named as a picture, holding no picture.
        vltest::WriteWholeFile(folder + "/broken.png", std::string("\x89PNG\r\n\x1a\n", 8) + "garbage");
        // The literal is split after \x7f because the E that follows would be read as another hex
        // digit. The length is given because the bytes hold zeros: 11 are written out, and the
        // literal's own terminator is the twelfth.
        vltest::WriteWholeFile(folder + "/program.bin", std::string("\x7f"
                                                                    "ELF\x02\x01\x01\0\0\0\0",
                                                                    12));
        // A picture that says it is 60000 pixels square, in a sparse file of
        // 2 GiB: its header read, it is refused within the reader's bound.
        {
            QByteArray header("\x89PNG\r\n\x1a\n", 8);
            QByteArray ihdr("IHDR");
            // Width and height go in as four bytes each, highest first: 60000 is 0xEA60, so each
            // side gives 00 00 EA 60. At four bytes a pixel the decoded picture would take 14.4
            // GB.
            for (quint32 side : {60000u, 60000u})
                for (int shift : {24, 16, 8, 0})
                    ihdr.append(char((side >> shift) & 0xff));
            // The length 5 keeps the zero bytes, at which a plain C string would end.
            ihdr.append("\x08\x06\x00\x00\x00", 5);
            // A PNG chunk's checksum covers its type and data but not its length, which is why
            // ihdr starts with the four type letters.
            const quint32 crc =
                quint32(crc32(0, reinterpret_cast<const Bytef*>(ihdr.constData()), uInt(ihdr.size())));
            // The length field counts the data alone: 4 + 4 + 5 = 13 bytes, without the type
            // letters.
            for (int shift : {24, 16, 8, 0})
                header.append(char((13u >> shift) & 0xff));
            header.append(ihdr);
            for (int shift : {24, 16, 8, 0})
                header.append(char((crc >> shift) & 0xff));
            vltest::WriteWholeFile(folder + "/huge.png", header.toStdString());
            // Growing the file with truncate leaves a hole that takes up no disk blocks. The cast
            // comes before the shift because 2 << 30 does not fit an int.
            EXPECT_EQ(truncate((folder + "/huge.png").c_str(), off_t(2) << 30), 0);
        }
        QPdfWriter pdf(QString::fromStdString(folder + "/paper.pdf"));
        QPainter page(&pdf);
        page.setFont(QFont("Sans", 24));
        page.drawText(QRect(0, 0, 4000, 1000), Qt::AlignLeft, "A page of a PDF");
        // The writer completes the PDF when its painter ends, so this has to come before any test
        // reads the file.
        page.end();
    }
    // Closes the panel before emptying its items, then lets posted events run, so that nothing
    // queued by one test reaches the next.
    void TearDown() override {
        VLCloseQuickLookPanel();
        SetBookmarks({});
        SettlePostedEvents();
        UseTestAppearance();
    }
    static std::string folder;
};
std::string QuickLook::folder;

// Each kind of file shows as what it is; what cannot be shown says why,
// with the file's name beside its icon.
TEST_F(QuickLook, EachKindOfFileShowsAsWhatItHolds) {
    // One row of the table: a file name within the folder, the kind it must show as, and how its
    // explanation must begin.
    struct Case {
        const char* name;
        VLPreviewKind kind;
        const char* explanation; // the start of the line under a missing preview
    };
    const Case cases[] = {
        {"picture.png", VLPreviewKind::Image, ""},
        {"notes.txt", VLPreviewKind::Text, ""},
        {"paper.pdf", VLPreviewKind::PDF, ""},
        {"broken.png", VLPreviewKind::Nothing, "Cannot show this picture"},
        {"huge.png", VLPreviewKind::Nothing, "Cannot show this picture"},
        {"program.bin", VLPreviewKind::Nothing, "No preview for this kind of file"},
        {"gone.txt", VLPreviewKind::Nothing, "Cannot show this item: it is gone"},
        {"", VLPreviewKind::Nothing, "No preview"},
    };
    // One view takes all the cases in turn, so each also checks that nothing of the file before it
    // is left, such as the PDF kind when broken.png follows paper.pdf.
    VLPreviewView view;
    view.resize(400, 300);
    for (const Case& c : cases) {
        // The empty name previews the folder itself, not an empty path, so the last case is about
        // a directory.
        const std::string path = *c.name ? folder + "/" + c.name : folder;
        view.ShowFile(QString::fromStdString(path), QString::fromUtf8(c.name));
        EXPECT_EQ(view.ShownKind(), c.kind) << c.name;
        const std::string explanation = view.Explanation().toStdString();
        // Searching backwards from position 0 can match only at the very start, so a result of 0
        // means the explanation begins with the expected words. An empty expectation is compared
        // whole, since every string begins with "".
        if (*c.explanation == 0)
            EXPECT_EQ(explanation, "") << c.name;
        else
            EXPECT_EQ(explanation.rfind(c.explanation, 0), 0u) << c.name << ": " << explanation;
    }
    // Text must come back after a case that showed nothing, and a short file must appear whole,
    // accent included, with no note added.
    view.ShowFile(QString::fromStdString(folder + "/notes.txt"), "notes.txt");
    auto* text = view.findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText().toStdString(), "First line of the notes\nsecond line: caf\xC3\xA9\n");
}

// A long text shows its head only, and says so.
TEST_F(QuickLook, ALongTextShowsItsFirstPartAndSaysSo) {
    const std::string path = folder + "/long.txt";
    // 3 MiB is six times the 512 KiB the view reads of a text.
    vltest::WriteWholeFile(path, std::string(3 * 1024 * 1024, 'a'));
    VLPreviewView view;
    view.ShowFile(QString::fromStdString(path), "long.txt");
    ASSERT_EQ(view.ShownKind(), VLPreviewKind::Text);
    const QString shown = view.findChild<QPlainTextEdit*>()->toPlainText();
    // The head is 524288 characters, one for each byte here; the limit of 614400 leaves room for
    // the note after it.
    EXPECT_LT(shown.size(), 600 * 1024);
    EXPECT_TRUE(shown.contains("[Only the first"));
}

// A page is shown as rich text, but what it names is never fetched: not a
// picture on a server, not a style sheet, and a click follows no link.
TEST_F(QuickLook, APageFetchesNothingItNames) {
    // A listener that only counts who knocks.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, so bind picks a free one and getsockname below reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The kernel completes connections to a listening socket by itself, so a visitor shows up in
    // poll without any accept.
    ASSERT_EQ(listen(listener, 4), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    const std::string path = folder + "/page.html";
    // The page names a style sheet and a picture on the listener, a picture that does exist on
    // disk, and a link.
    vltest::WriteWholeFile(path, "<html><head><link rel=stylesheet href='" + base +
                                     "/style.css'></head><body><h1>Title of the page</h1>"
                                     "<img src='" +
                                     base + "/picture.png'><img src='file://" + folder +
                                     "/picture.png'><p><a href='" + base +
                                     "/next'>a link</a></p></body></html>");
    VLPreviewView view;
    view.resize(400, 300);
    // The view is shown before the file is loaded, so that the page is laid out and painted as it
    // would be for a user.
    view.show();
    view.ShowFile(QString::fromStdString(path), "page.html");
    ASSERT_EQ(view.ShownKind(), VLPreviewKind::HTML);
    auto* browser = view.findChild<QTextBrowser*>();
    ASSERT_NE(browser, nullptr);
    EXPECT_TRUE(browser->toPlainText().contains("Title of the page"));
    browser->repaint();
    // Runs the event loop for a while, since a request started by the page would go out from there
    // and not during the calls above.
    QTest::qWait(200);
    pollfd knock{listener, POLLIN, 0};
    // A result of 0 means the further 200 ms passed with no connection waiting; 1 would mean that
    // somebody knocked.
    EXPECT_EQ(poll(&knock, 1, 200), 0) << "the page reached out to the server";
    close(listener);
    EXPECT_TRUE(browser->source().isEmpty());
}

// The panel opens and closes by toggling; items set before it ever opened
// do not make it; items set while it is open show at once; a remote item
// shows its title until the caller hands over its downloaded copy.
TEST_F(QuickLook, ThePanelTogglesAndFollowsItsItems) {
    // The null window expected next holds only while nothing in this process has opened the panel.
    // The tests above use a view of their own, so this one relies on running before those below
    // that open it.
    SetBookmarks({{"picture.png", FileURL(folder + "/picture.png")}});
    EXPECT_EQ(VLQuickLookPanelWindow(), nullptr);
    EXPECT_FALSE(VLIsQuickLookPanelVisible());
    VLCloseQuickLookPanel();
    EXPECT_EQ(VLQuickLookPanelWindow(), nullptr);

    VLToggleQuickLookPanel(10, 10, 100, 20);
    ASSERT_TRUE(VLIsQuickLookPanelVisible());
    EXPECT_EQ(VLQuickLookPanelPreview()->ShownKind(), VLPreviewKind::Image);
    EXPECT_EQ(VLQuickLookPanelWindow()->windowTitle().toStdString(), "picture.png");

    // The first item has neither a title nor a local file: its name must come from the end of the
    // URL, and its explanation must say where it is not.
    SetBookmarks({{"", "ftp://example.com/pub/notes.txt"}, {"notes", FileURL(folder + "/notes.txt")}});
    VLPreviewView* preview = VLQuickLookPanelPreview();
    EXPECT_EQ(preview->ShownKind(), VLPreviewKind::Nothing);
    EXPECT_EQ(VLQuickLookPanelWindow()->windowTitle().toStdString(), "notes.txt");
    EXPECT_TRUE(preview->Explanation().contains("not on this computer"));
    // The download arrives.
    CFStringRef text =
        CFStringCreateWithCString(nullptr, FileURL(folder + "/notes.txt").c_str(), kCFStringEncodingUTF8);
    CFURLRef copy = CFURLCreateWithString(nullptr, text, nullptr);
    CFRelease(text);
    // Item 0 is the one on show, so its preview must change at once, without a step away and back.
    VLQuickLookPanelSetPreviewItemURL(0, copy);
    VLQuickLookPanelSetPreviewItemURL(7, copy); // no such item
    CFRelease(copy);
    EXPECT_EQ(preview->ShownKind(), VLPreviewKind::Text);
    // Right steps to the next item; past the last nothing moves.
    QTest::keyClick(VLQuickLookPanelWindow(), Qt::Key_Right);
    // There are two items, so this second press finds the panel already on the last one.
    QTest::keyClick(VLQuickLookPanelWindow(), Qt::Key_Right);
    EXPECT_EQ(VLQuickLookPanelWindow()->windowTitle().toStdString(), "notes");
    QTest::keyClick(VLQuickLookPanelWindow(), Qt::Key_Escape);
    EXPECT_FALSE(VLIsQuickLookPanelVisible());

    // After Escape a toggle must open the panel again, here with an empty rectangle, and the next
    // one must close it.
    VLToggleQuickLookPanel(0, 0, 0, 0);
    EXPECT_TRUE(VLIsQuickLookPanelVisible());
    VLToggleQuickLookPanel(0, 0, 0, 0);
    EXPECT_FALSE(VLIsQuickLookPanelVisible());
}

// Every control of the panel has a name a screen reader says, and Tab
// reaches each button.
TEST_F(QuickLook, EveryControlIsNamedAndReachedByTab) {
    // Two items, so that there is a next one for the button to step to.
    SetBookmarks({{"a", FileURL(folder + "/picture.png")}, {"b", FileURL(folder + "/notes.txt")}});
    VLToggleQuickLookPanel(0, 0, 0, 0);
    QWidget* panel = VLQuickLookPanelWindow();
    for (QWidget* child : panel->findChildren<QWidget*>()) {
        // Tests the Tab bit alone, so widgets that take focus only by a click need no name here.
        // The search goes through all descendants, including those of pages not on show.
        if (child->focusPolicy() & Qt::TabFocus) {
            EXPECT_FALSE(child->accessibleName().isEmpty()) << child->metaObject()->className();
        }
    }
    QStringList reached;
    panel->activateWindow();
    // Keyboard focus follows the active window, so the panel is made active directly instead of
    // waiting for the window system to do it.
    QApplication::setActiveWindow(panel);
    panel->setFocus();
    // Eight presses are meant to carry the focus past both buttons wherever it starts; a name met
    // twice does no harm, as only its presence is checked.
    for (int i = 0; i < 8; i++) {
        // The key goes to whichever widget has the focus by now, or to the panel while none has,
        // so that each press moves on from the last.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : panel, Qt::Key_Tab);
        if (QApplication::focusWidget() != nullptr)
            reached << QApplication::focusWidget()->accessibleName();
    }
    EXPECT_TRUE(reached.contains("Next item")) << reached.join(",").toStdString();
    EXPECT_TRUE(reached.contains("Close the preview")) << reached.join(",").toStdString();
}

// Pictures for a person to look at: the panel on a picture and on a text,
// light, dark and at a pixel ratio of 2.
TEST_F(QuickLook, Screenshots) {
    SetBookmarks(
        {{"picture.png", FileURL(folder + "/picture.png")}, {"notes.txt", FileURL(folder + "/notes.txt")}});
    VLToggleQuickLookPanel(0, 0, 0, 0);
    QWidget* panel = VLQuickLookPanelWindow();
    // Lets pending layout and paint events finish before the picture is taken; the same is done
    // before each later one.
    SettlePostedEvents();
    EXPECT_FALSE(SaveWidgetPictures(panel, "preview-panel-picture").empty());
    QTest::keyClick(panel, Qt::Key_Right);
    SettlePostedEvents();
    EXPECT_EQ(VLQuickLookPanelPreview()->ShownKind(), VLPreviewKind::Text);
    EXPECT_FALSE(SaveWidgetPictures(panel, "preview-panel-text").empty());
    vltest::WriteWholeFile(folder + "/shown.html",
                           "<html><body><h1>A page</h1><p>Shown as <b>rich text</b>, with a "
                           "<a href='https://example.com/'>link</a> that is not followed.</p>"
                           "<ul><li>one</li><li>two</li></ul></body></html>");
    // The panel stood on its second item. The PDF expected below is the first of the new ones, so
    // setting items must also go back to the start.
    SetBookmarks(
        {{"paper.pdf", FileURL(folder + "/paper.pdf")}, {"shown.html", FileURL(folder + "/shown.html")}});
    SettlePostedEvents();
    EXPECT_EQ(VLQuickLookPanelPreview()->ShownKind(), VLPreviewKind::PDF);
    EXPECT_FALSE(SaveWidgetPictures(panel, "preview-panel-pdf").empty());
    QTest::keyClick(panel, Qt::Key_Right);
    SettlePostedEvents();
    EXPECT_EQ(VLQuickLookPanelPreview()->ShownKind(), VLPreviewKind::HTML);
    EXPECT_FALSE(SaveWidgetPictures(panel, "preview-panel-html").empty());
    // A remote item with no downloaded copy, for a picture of the page that stands in for a
    // preview.
    SetBookmarks({{"report.zip", "ftp://example.com/pub/report.zip"}});
    SettlePostedEvents();
    EXPECT_FALSE(SaveWidgetPictures(panel, "preview-panel-remote").empty());
}

} // namespace
