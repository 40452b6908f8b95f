// The editor in a translation whose labels are longer than the English
// ones: the test's bundle gets a German-length copy of the components' nib
// and of the strings, and the program runs in that language.
#include "editors/BookmarkInputView.h"

#include "TestSupport/TestSupport.h"
#include "browser/BrowserTestSupport.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

// English texts and German ones of about a translation's length.
const std::vector<std::pair<std::string, std::string>> kGerman = {
    {"Protocol:", "Protokoll:"},
    {"Port:", "Anschluss:"},
    {"User name:", "Benutzername:"},
    {"Password:", "Passwort:"},
    {"Path:", "Pfad:"},
    {"Mirror:", "Spiegelung:"},
    {"Local folder:", "Lokaler Ordner:"},
    {"Keep in step:", "Synchron halten:"},
    {"Dry run: only show what would be done", "Probelauf: nur zeigen, was getan würde"},
    {"Choose…", "Auswählen…"},
};

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not found again. StartInGerman needs this: it replaces "<dict>" by a text that itself begins
// with "<dict>", and a search from the old position would never end.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The German folder of the test's bundle, made before anything is looked
// up in it; then the program starts in German.
bool StartInGerman() {
    const std::string resources = bwtest::TestBundle();
    // The test's environment has to name the source folder, as both originals are read from there.
    const std::string source = std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/";
    const std::string german = resources + "/de.lproj";
    std::filesystem::create_directories(german);
    std::string nib = vltest::ReadWholeFile(source + "BookmarkInput.nib.xml");
    // The whole attribute with its quotes is matched, so a short text such as "Port:" is not
    // replaced inside a longer title: title="Port:" becomes title="Anschluss:".
    for (const auto& [english, translated] : kGerman)
        Replace(nib, "title=\"" + english + "\"", "title=\"" + translated + "\"");
    vltest::WriteWholeFile(german + "/BookmarkInput.nib.xml", nib);
    std::string strings = vltest::ReadWholeFile(source + "en.lproj/Localizable.strings");
    Replace(strings, "<dict>",
            "<dict>\n\t<key>Connect</key>\n\t<string>Verbinden</string>\n"
            "\t<key>Mirror</key>\n\t<string>Spiegeln</string>");
    vltest::WriteWholeFile(german + "/Localizable.strings", strings);
    if (!bwtest::StartMainWindows(RegisterBookmarkInputStartup))
        return false;
    // The last argument lets "de" replace a LANGUAGE value the environment already has.
    setenv("LANGUAGE", "de", 1);
    return true;
}

class TranslatedEditor : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here keeps the test body from running, while TearDown is still called.
        ASSERT_TRUE(StartInGerman());
        UseTestAppearance();
    }
    void TearDown() override { bwtest::CloseAllMainWindows(); }
};

// Every label, box and button of the form shows its whole text: a label
// longer than its box takes the room from the field beside it.
TEST_F(TranslatedEditor, LongLabelsShowWhole) {
    struct Case {
        ActionKind action;
        const char* picture;
    } cases[] = {{kActionLI, "bookmark-editor-german-connection"},
                 {kActionMB, "bookmark-editor-german-mirror"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        BookmarkInputView* pane = nullptr;
        ASSERT_EQ(NewBookmarkInputView(nullptr, kProtocolSFTP, c.action, pane), noErr);
        VarnlodeWindow* window = bwtest::ShowInNewWindow(pane);
        // The test's own reference goes before the window is checked, so that it is given up also
        // when the next assertion ends the test.
        ReleaseMyHIView(pane);
        ASSERT_NE(window, nullptr);
        QWidget* shown = WindowWidgetOf(window->GetWindowRef());
        ASSERT_NE(shown, nullptr);
        auto* area = shown->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        std::vector<QWidget*> fields;
        int german = 0;
        for (QLabel* label : area->widget()->findChildren<QLabel*>()) {
            if (!label->isVisible() || label->text().isEmpty())
                continue;
            // Without the ampersands the text can be compared with the German table and measured
            // as plain text.
            const QString plain = QString(label->text()).remove('&');
            for (const auto& [english, translated] : kGerman)
                german += plain == QString::fromStdString(translated);
            const QRect box = label->contentsRect();
            // The text is laid out in the label's own box with its alignment and wrapping. A
            // wrapped label that lacks width needs more lines, which the height check then
            // catches.
            const QRect needed = label->fontMetrics().boundingRect(
                box, int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0), plain);
            EXPECT_LE(needed.width(), box.width()) << plain.toStdString();
            EXPECT_LE(needed.height(), box.height()) << plain.toStdString();
            // Nothing lies over it.
            const QRect text(label->mapTo(area->widget(), needed.topLeft()), needed.size());
            // Only siblings count, in the coordinates both share through the scrolled widget. The
            // label's own ancestors lie under it and would intersect without being a fault, and
            // other labels are left out.
            for (QWidget* other : area->widget()->findChildren<QWidget*>())
                if (other->isVisible() && other != label && qobject_cast<QLabel*>(other) == nullptr &&
                    other->parentWidget() == label->parentWidget()) {
                    EXPECT_FALSE(
                        text.intersects(QRect(other->mapTo(area->widget(), QPoint()), other->size())))
                        << plain.toStdString() << " under a " << other->metaObject()->className();
                }
        }
        // Guards the measurements above: a form that stayed in English would have shorter labels
        // and could pass them without showing anything about the translation.
        EXPECT_GE(german, 5) << "the form is in German";
        for (QAbstractButton* button : area->widget()->findChildren<QAbstractButton*>())
            if (button->isVisible() && !button->text().isEmpty()) {
                // The size hint is the width the button asks for with its present text, so a
                // narrower button would cut the text.
                EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
            }
        SaveWidgetPictures(shown, c.picture);
        UseTestDarkPalette();
        SaveWidgetPicture(shown, (std::string(c.picture) + "-dark").c_str());
        // Puts the normal appearance back before the next case, whose first picture is not the
        // dark one.
        UseTestAppearance();
        // Each case starts without the window of the one before. TearDown closes windows again for
        // an assertion that leaves the loop early.
        bwtest::CloseAllMainWindows();
    }
}

} // namespace
