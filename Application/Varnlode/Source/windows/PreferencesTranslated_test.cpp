// The preferences window in a translation whose texts run longer than the
// English ones (German, about one and a half to two times as long): the
// test's bundle gets German copies of the panes' nib, the rule sheet, the
// toolbar, the rule list's columns and the strings the panes set at run
// time, and the program runs in that language. Every pane, and the rule
// sheet, shows each text whole, inside the window, over nothing else.
#include "windows/PreferencesWindow.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"
#include "core/StartupRegistry.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "toolkit/MyToolbars.h"
#include "windows/PreferencesView.h"
#include "windows/UploadPermissionsSheet.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using Texts = std::vector<std::pair<std::string, std::string>>;

// The panes' and the sheet's texts, in German of a translation's length.
const Texts kGermanTitles = {
    {"Open these links here:", "Diese Verknüpfungen hier öffnen:"},
    {"The desktop opens the ticked kinds here.", "Die Arbeitsumgebung öffnet die angekreuzten Arten hier."},
    {"New windows open with:", "Neue Fenster öffnen mit:"},
    {"New windows open with", "Neue Fenster öffnen mit"},
    {"A listing", "Einer Auflistung des Ordners"},
    {"The bookmarks", "Den gespeicherten Lesezeichen"},
    {"A new connection", "Einer neuen Verbindung zum Server"},
    {"Forget history items after:", "Verlaufseinträge vergessen nach:"},
    {"Forget history items after", "Verlaufseinträge vergessen nach"},
    {"One day", "Einem Tag"},
    {"A week", "Einer Woche"},
    {"Two weeks", "Zwei Wochen"},
    {"A month", "Einem Monat"},
    {"About a year", "Ungefähr einem Jahr"},
    {"Never", "Niemals"},
    {"Reopen the windows of the last session at start",
     "Beim Start die Fenster der letzten Sitzung wieder öffnen"},
    {"Show the tray icon with the bookmarks",
     "Das Symbol im Benachrichtigungsfeld mit den Lesezeichen zeigen"},
    {"Listings:", "Auflistungen:"},
    {"Ask FTP servers for hidden files too (LIST -a)",
     "FTP-Server auch nach versteckten Dateien fragen (LIST -a)"},
    {"Return key:", "Eingabetaste:"},
    {"Return key", "Eingabetaste"},
    {"Enter key:", "Enter-Taste im Ziffernblock:"},
    {"Enter key", "Enter-Taste im Ziffernblock"},
    {"Does not open the selected item", "Öffnet das ausgewählte Objekt nicht"},
    {"Opens the selected item", "Öffnet das ausgewählte Objekt"},
    {"Bookmarks bar:", "Lesezeichenleiste:"},
    {"Show contacts", "Kontakte aus dem Adressbuch zeigen"},
    {"Show servers on the local network", "Server im lokalen Netzwerk automatisch zeigen"},
    {"Hidden names:", "Versteckte Namen:"},
    {"Names Listings Hide…", "Namen, die Auflistungen verbergen…"},
    {"Always show the tab bar", "Die Reiterleiste immer anzeigen, auch mit nur einem Reiter"},
    {"Open folders in a new window", "Ordner in einem neuen Fenster öffnen"},
    {"Ctrl+double-click opens a new tab instead of a new window",
     "Strg+Doppelklick öffnet einen neuen Reiter statt eines neuen Fensters"},
    {"Select new tabs and windows as they are created",
     "Neue Reiter und Fenster gleich beim Erstellen in den Vordergrund holen"},
    {"Use passive FTP connections", "Passive FTP-Verbindungen für alle Datenübertragungen verwenden"},
    {"Play sounds when transfers end", "Töne abspielen, wenn Übertragungen zu Ende gehen"},
    {"Show the transfers window while transfers run, hide it when none is left",
     "Das Übertragungsfenster zeigen, solange Übertragungen laufen, und ausblenden, wenn keine mehr übrig "
     "ist"},
    {"Open downloaded files of the listed kinds", "Heruntergeladene Dateien der aufgeführten Arten öffnen"},
    {"Transfer mode:", "Übertragungsmodus:"},
    {"Transfer mode", "Übertragungsmodus"},
    {"Automatic", "Automatisch erkennen"},
    {"Text (ASCII)", "Text (ASCII-Zeichen)"},
    {"Binary", "Binär (unverändert)"},
    {"Uploaded folder exists:", "Hochgeladener Ordner existiert bereits:"},
    {"Uploaded folder exists", "Hochgeladener Ordner existiert bereits"},
    {"Uploaded file exists:", "Hochgeladene Datei existiert bereits:"},
    {"Uploaded file exists", "Hochgeladene Datei existiert bereits"},
    {"Downloaded folder exists:", "Heruntergeladener Ordner existiert bereits:"},
    {"Downloaded folder exists", "Heruntergeladener Ordner existiert bereits"},
    {"Downloaded file exists:", "Heruntergeladene Datei existiert bereits:"},
    {"Downloaded file exists", "Heruntergeladene Datei existiert bereits"},
    {"Connections per server:", "Gleichzeitige Verbindungen je Server:"},
    {"Connections per server", "Gleichzeitige Verbindungen je Server"},
    {"Ask", "Jedes Mal nachfragen"},
    {"Replace it", "Vorhandenes ersetzen"},
    {"Resume it", "Übertragung fortsetzen"},
    {"Skip it", "Überspringen"},
    {"Download beside it", "Daneben mit neuem Namen herunterladen"},
    {"Downloads folder:", "Ordner für Heruntergeladenes:"},
    {"Downloads folder", "Ordner für Heruntergeladenes"},
    {"Default", "Standardordner"},
    {"Choose…", "Anderen Ordner auswählen…"},
    {"Names Transfers Skip…", "Namen, die Übertragungen überspringen…"},
    {"Mount the net disks again when the program starts",
     "Die Netzlaufwerke beim Start des Programms wieder einhängen"},
    {"Mirroring deletes items that are gone from the source",
     "Spiegeln löscht Objekte, die in der Quelle nicht mehr vorhanden sind"},
    {"Names Mirrors Skip…", "Namen, die Spiegelungen überspringen…"},
    {"FTP over TLS:", "FTP über TLS verschlüsselt:"},
    {"FTP over TLS", "FTP über TLS verschlüsselt"},
    {"When the server offers it", "Wenn der Server es anbietet"},
    {"Always (refuse servers without it)", "Immer (Server ohne TLS ablehnen)"},
    {"TLS protects:", "TLS schützt dabei:"},
    {"TLS protects", "TLS schützt dabei"},
    {"The login only", "Nur die Anmeldung"},
    {"Commands, not transfers", "Befehle, aber keine Übertragungen"},
    {"Transfers when possible", "Übertragungen, wenn möglich"},
    {"Transfers, always", "Übertragungen, immer"},
    {"No TLS for anonymous logins", "Kein TLS für anonyme Anmeldungen verwenden"},
    {"Verify FTP servers' certificates", "Die Zertifikate von FTP-Servern überprüfen"},
    {"Verify HTTPS and WebDAV servers' certificates",
     "Die Zertifikate von HTTPS- und WebDAV-Servern überprüfen"},
    {"Edit files as binary (no line-ending conversion)",
     "Dateien binär bearbeiten (ohne Umwandlung der Zeilenenden)"},
    {"SFTP text line endings:", "Zeilenenden für SFTP-Text:"},
    {"SFTP text line endings", "Zeilenenden für SFTP-Text"},
    {"Carriage return (CR)", "Wagenrücklauf (CR)"},
    {"Windows (CR LF)", "Windows (CR und LF)"},
    {"File converter:", "Programm zur Dateiumwandlung:"},
    {"File converter", "Programm zur Dateiumwandlung"},
    {"External editor:", "Externer Texteditor:"},
    {"External editor", "Externer Texteditor"},
    {"Terminal:", "Terminalprogramm:"},
    {"Terminal", "Terminalprogramm"},
    {"File manager:", "Dateiverwaltung:"},
    {"File manager", "Dateiverwaltung"},
    {"varnlode-tool fetches a URL through Varnlode from a shell.",
     "varnlode-tool holt eine Adresse über Varnlode aus einer Befehlszeile."},
    {"Install for Me", "Für mich installieren"},
    {"Install for All Users…", "Für alle Benutzer installieren…"},
    {"Remove My Link", "Meine Verknüpfung entfernen"},
    {"Uploaded files receive these permissions on these servers and folders:",
     "Hochgeladene Dateien erhalten auf diesen Servern und in diesen Ordnern diese Zugriffsrechte:"},
    {"Add…", "Hinzufügen…"},
    {"Edit…", "Bearbeiten…"},
    {"Remove", "Entfernen"},
    {"Protocol:", "Übertragungsprotokoll:"},
    {"Protocol", "Übertragungsprotokoll"},
    {"Server:", "Servername:"},
    {"Server", "Servername"},
    {"Folder:", "Ordner auf dem Server:"},
    {"Folder", "Ordner auf dem Server"},
    {"Cancel", "Abbrechen"},
};

// The toolbar's labels, the list's column titles and the texts the panes
// set as they run.
const Texts kGermanStrings = {
    {"General", "Allgemein"},
    {"Listings", "Auflistungen"},
    {"Tabs", "Reiter"},
    {"Transfers", "Übertragungen"},
    {"Mirroring", "Spiegelung"},
    {"Translation", "Umwandlung"},
    {"Security", "Sicherheit"},
    {"Helpers", "Hilfsprogramme"},
    {"Permissions", "Zugriffsrechte"},
    {"Advanced", "Erweitert"},
    {"Place", "Server und Ordner"},
    {"Preferences - %@", "Einstellungen – %@"},
    {"Double-click:", "Doppelklick:"},
    {"Ctrl+double-click:", "Strg+Doppelklick:"},
    {"Ctrl+Shift+double-click:", "Strg+Umschalt+Doppelklick:"},
    {"Ctrl+Alt+double-click:", "Strg+Alt+Doppelklick:"},
    {"Ctrl+Alt+Shift+double-click:", "Strg+Alt+Umschalt+Doppelklick:"},
    {"Alt+double-click:", "Alt+Doppelklick:"},
    {"Shift+double-click:", "Umschalt+Doppelklick:"},
    {"Opens a folder in the current tab.", "Öffnet einen Ordner im gerade angezeigten Reiter."},
    {"Opens a folder in a new tab.", "Öffnet einen Ordner in einem neuen Reiter im Hintergrund."},
    {"Opens a folder in a new tab and selects it.",
     "Öffnet einen Ordner in einem neuen Reiter und holt diesen in den Vordergrund."},
    {"Opens a folder in a new window and selects it.",
     "Öffnet einen Ordner in einem neuen Fenster und holt dieses in den Vordergrund."},
    {"Opens a folder in a new window behind the current one.",
     "Öffnet einen Ordner in einem neuen Fenster hinter dem gerade angezeigten."},
    {"Opens a folder in a new window and closes the current one.",
     "Öffnet einen Ordner in einem neuen Fenster und schließt das gerade angezeigte."},
    {"none", "keiner"},
    {"Proxies come from the environment (ftp_proxy, http_proxy, https_proxy, no_proxy). FTP: %@; web: %@; "
     "secure web: %@.",
     "Die Proxyserver kommen aus den Umgebungsvariablen (ftp_proxy, http_proxy, https_proxy, no_proxy). "
     "FTP: %@; Web: %@; sicheres Web: %@."},
};

// Searching goes on after the inserted text, so a replacement that holds the searched text itself,
// as "&amp;" holds "&", is put in once and the loop ends. The searched text must have at least one
// character, since an empty one is found at every position.
void Replace(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// As the nib and the property lists write the text ("&" as "&amp;").
std::string Escaped(std::string text) {
    // Only the ampersand is turned into an entity. The argument is a copy, so the tables' own
    // strings stay as they are for IsGerman to compare with.
    Replace(text, "&", "&amp;");
    return text;
}

// A bundle of the program's resources, each linked, with a German folder
// made before anything is looked up in it; then the program runs in German.
bool StartInGerman() {
    namespace fs = std::filesystem;
    // The bundle lives in a temporary folder, and what is written below goes only into its
    // de.lproj folder.
    const std::string resources = vltest::MakeTempFolder("preferences-german") + "/Resources";
    // VARNLODE_SOURCE_DIR has to be set for the test, as a std::string cannot be built from the
    // null pointer getenv answers for an unknown name.
    const std::string source = std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/";
    // One call makes both the Resources folder and de.lproj in it; the links below need the first,
    // the written copies the second.
    fs::create_directories(resources + "/de.lproj");
    // Each entry at the top of the source folder is linked under its own name, whole subfolders
    // included. create_symlink throws when the name is taken, so the source folder must have no
    // de.lproj of its own. The copies are new files beside the links, because writing through a
    // link would change the source tree.
    for (const auto& entry : fs::directory_iterator(source))
        fs::create_symlink(entry.path(), fs::path(resources) / entry.path().filename());
    for (const char* nibName : {"Preferences.nib.xml", "UploadPermissions.nib.xml"}) {
        std::string nib = vltest::ReadWholeFile(source + nibName);
        // The whole attribute with both quotes is matched, so "Transfer mode" does not touch
        // "Transfer mode:"; that is why the table lists both forms. Pairs are applied in turn to
        // the same text, so a German title must not equal an English one further down, or it would
        // be replaced a second time.
        for (const auto& [english, german] : kGermanTitles)
            Replace(nib, "title=\"" + Escaped(english) + "\"", "title=\"" + Escaped(german) + "\"");
        vltest::WriteWholeFile(resources + "/de.lproj/" + nibName, nib);
    }
    for (const char* listName : {"Preferences.toolbar", "UploadPermissions.browser"}) {
        std::string list = vltest::ReadWholeFile(source + listName);
        // Only a string element that holds exactly the English text changes. Keys, and longer
        // strings that merely contain the words, keep their English, so identifiers in the lists
        // still match.
        for (const auto& [english, german] : kGermanStrings)
            Replace(list, "<string>" + english + "</string>", "<string>" + german + "</string>");
        vltest::WriteWholeFile(resources + "/de.lproj/" + listName, list);
    }
    // The English table is the base of the German one: a string without a pair in kGermanStrings
    // keeps its entry from there.
    std::string strings = vltest::ReadWholeFile(source + "en.lproj/Localizable.strings");
    std::string added;
    // Each pair becomes a key element with the English text followed by a string element with the
    // German one, so "Tabs" is looked up and "Reiter" found.
    for (const auto& [english, german] : kGermanStrings)
        added += "\t<key>" + Escaped(english) + "</key>\n\t<string>" + Escaped(german) + "</string>\n";
    // The new entries go directly behind the line that opens a dictionary. The replacement begins
    // with that same line, which works only because Replace does not search what it has just
    // inserted.
    Replace(strings, "<dict>\n", "<dict>\n" + added);
    vltest::WriteWholeFile(resources + "/de.lproj/Localizable.strings", strings);
    // setenv copies its value, so the local string may go afterwards. Nothing resets these two
    // variables: they hold for every later test of the process.
    setenv("VARNLODE_RESOURCES", resources.c_str(), 1);
    setenv("LANGUAGE", "de", 1);
    // The answer is a constant, there so that the call can initialise a static variable; a file
    // operation that fails with an exception never reaches it.
    return true;
}

// Starts each test with the program in German and the preferences' start-up done, and leaves no
// window or setting behind. Open is the tests' way to a pane; the checks themselves are free
// functions, since they work on Qt widgets alone.
class TranslatedPreferences : public BundleTablesTest {
protected:
    void SetUp() override {
        // A static local is initialised once, so the first test builds the bundle and later ones
        // reuse it. It comes ahead of the base class's SetUp because the resource folder and the
        // language must be set before anything is looked up.
        static const bool german = StartInGerman();
        ASSERT_TRUE(german);
        BundleTablesTest::SetUp();
        UseTestAppearance();
        // The start-up procedures are likewise registered and run a single time for the process; a
        // later test only reads the remembered result.
        static const bool started = [] {
            RegisterPreferencesWindowStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        // A failed ASSERT leaves SetUp at once and the test's body is skipped, but TearDown still
        // runs, so TearDown must cope with a half-finished start.
        ASSERT_TRUE(started);
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        // The Tabs pane's longest descriptions, and proxies to name.
        SetPrefBoolean(String255("DEFAULT"), String255("OpenFoldersInANewWindow"), true);
        // The variable, like the preference above, has to be in place before Open, because a pane
        // reads its values when it is built.
        setenv("ftp_proxy", "ftp://proxy.example.net:2121", 1);
    }
    void TearDown() override {
        // A failed ASSERT can end a test while its window is still open, so the window is looked
        // up here and not taken from the test. It closes first, while the preferences and the base
        // fixture still stand.
        if (PreferencesWindow* window = FindPreferencesWindow())
            window->Close();
        // What the closing posted is handled now, before the settings it might read are taken
        // away.
        SettlePostedEvents();
        unsetenv("ftp_proxy");
        // A null value removes the key from the program's preferences, so the choice made in SetUp
        // does not reach tests of other fixtures.
        CFPreferencesSetAppValue(CFSTR("OpenFoldersInANewWindow"), nullptr, kCFPreferencesCurrentApplication);
        BundleTablesTest::TearDown();
    }
    // Takes the path a user takes: the 'pref' command as if from a menu opens the window, then the
    // pane's own command, such as 'Ptls', is handed to that window to switch panes. Answers nil
    // when no window came up, which callers must check.
    static PreferencesWindow* Open(MenuCommand pane) {
        HICommandExtended open{};
        open.attributes = kHICommandFromMenu;
        open.commandID = 'pref';
        // EXPECT and not ASSERT, because ASSERT returns without a value and so compiles only in
        // functions that return void.
        EXPECT_TRUE(ProcessPreferencesCommand(open));
        PreferencesWindow* window = FindPreferencesWindow();
        if (window == nullptr)
            return nullptr;
        window->Show();
        HICommandExtended choose{};
        choose.commandID = pane;
        window->HandleCommand(choose, 0, 0);
        // Work posted by the switch is done before the window is returned, so callers measure the
        // pane in its settled layout.
        SettlePostedEvents();
        return window;
    }
};

// A text counts when it begins with a German entry, so one with something added behind it counts
// too. An entry with "%@" matches only as long as the placeholder stands there unfilled. Callers
// take mnemonic ampersands out first, since the tables have none.
bool IsGerman(const QString& text) {
    for (const Texts* table : {&kGermanTitles, &kGermanStrings})
        for (const auto& [english, german] : *table)
            if (text == QString::fromStdString(german) || text.startsWith(QString::fromStdString(german)))
                return true;
    return false;
}

// How far down the label's text reaches as the label itself draws it at
// its width: a copy of it, as wide and far taller, drawn, and its lowest
// row of ink. The font's measure of the text can say one line where the
// label breaks it in two (a label that shows a mnemonic).
int DrawnTextHeight(const QLabel* label) {
    // The copy has no parent and is never shown; grab draws it all the same. It takes over each
    // setting that decides where lines break, or its height would say nothing about the real
    // label.
    QLabel copy;
    copy.setFont(label->font());
    copy.setWordWrap(label->wordWrap());
    copy.setAlignment(label->alignment());
    copy.setMargin(label->margin());
    copy.setIndent(label->indent());
    // With a buddy set, QLabel treats an ampersand as a mnemonic mark and does not draw it;
    // without one the copy would draw a wider text. The copy only refers to the buddy and does not
    // own it.
    copy.setBuddy(label->buddy());
    copy.setText(label->text());
    // The same width gives the same line breaks, and the added height gives lines that the real
    // label cuts off room to appear: a label 20 high is drawn 144 high. The result counts from the
    // top of the copy, so it is the text's height for a label aligned to the top.
    copy.resize(label->width(), label->height() * 4 + 64);
    const QImage drawn = copy.grab().toImage();
    // The bottom right corner stands for the background. This holds because the spare rows leave
    // it free of text, and it needs a background of one plain colour.
    const QRgb ground = drawn.pixel(drawn.width() - 1, drawn.height() - 1);
    // Going up from the last row, the first pixel that differs from the background lies in the
    // lowest row of ink. The row is in device pixels and the label's height is not: at a ratio of
    // 2, row 37 becomes 18, and adding 1 turns the row's index into a height of 19.
    for (int y = drawn.height() - 1; y >= 0; y--)
        for (int x = 0; x < drawn.width(); x++)
            if (drawn.pixel(x, y) != ground)
                return int(y / drawn.devicePixelRatio()) + 1;
    // Nothing was drawn, so any label is high enough.
    return 0;
}

// Every shown text of the window whole: a label's text within the label
// and over no control beside it, a button's and a check box's title within
// its width, each pop-up wide enough for its longest item, every control
// inside the window, every toolbar item on the bar (none behind its
// overflow button). Answers how many of the texts are German.
int ExpectEveryTextWhole(QWidget* top) {
    int german = 0;
    // The window's rectangle in its own coordinates. Every position below is mapped to the same
    // window before it is compared with another.
    const QRect inside = top->rect();
    for (QToolBar* bar : top->findChildren<QToolBar*>()) {
        // Qt gives a toolbar's overflow button this object name and shows it when items do not
        // fit. A bar without such a button passes.
        auto* overflow = bar->findChild<QToolButton*>("qt_toolbar_ext_button");
        EXPECT_FALSE(overflow != nullptr && overflow->isVisibleTo(top)) << "toolbar items hidden";
    }
    for (QWidget* child : top->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show with the window, so controls of hidden
        // views are left out. The second test leaves out children that are windows themselves,
        // such as a pop-up's list, whose place has nothing to do with this window.
        if (!child->isVisibleTo(top) || child->window() != top)
            continue;
        const QRect placed(child->mapTo(top, QPoint()), child->size());
        // Only widgets that carry text or take input are held to the window's edges; plain
        // containers may reach beyond them.
        if (qobject_cast<QLabel*>(child) || qobject_cast<QAbstractButton*>(child) ||
            qobject_cast<QComboBox*>(child) || qobject_cast<QLineEdit*>(child)) {
            EXPECT_TRUE(inside.contains(placed))
                << child->metaObject()->className() << " runs out of the window at " << placed.x() << ","
                << placed.y() << " " << placed.width() << "x" << placed.height();
        }
    }
    for (QLabel* label : top->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(top) || label->window() != top || label->text().isEmpty())
            continue;
        // A mnemonic's ampersand is not drawn, so it must count neither in the measured width nor
        // in the comparison with the tables.
        const QString plain = QString(label->text()).remove('&');
        german += IsGerman(plain);
        const QRect box = label->contentsRect();
        // The measured rectangle may outgrow the box it is given, and that is what the checks look
        // for. In a box 200 wide, a text of 260 without word wrap fails by its width; with word
        // wrap it breaks into two lines, and then the height decides.
        const QRect needed = label->fontMetrics().boundingRect(
            box, int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0), plain);
        EXPECT_LE(needed.width(), box.width()) << plain.toStdString();
        EXPECT_LE(needed.height(), box.height()) << plain.toStdString();
        EXPECT_LE(DrawnTextHeight(label), label->height()) << plain.toStdString() << " drawn cut";
        // The place of the text itself and not of the label: a label's empty part may lie under a
        // control, its words may not.
        const QRect text(label->mapTo(top, needed.topLeft()), needed.size());
        // Only siblings are compared, as labels and controls of one pane share a parent. Other
        // labels are passed over, so two overlapping labels are not reported here.
        for (QWidget* other : label->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (other != label && other->isVisibleTo(top) && qobject_cast<QLabel*>(other) == nullptr) {
                EXPECT_FALSE(text.intersects(QRect(other->mapTo(top, QPoint()), other->size())))
                    << plain.toStdString() << " under a " << other->metaObject()->className();
            }
    }
    // Tool buttons are abstract buttons too, so toolbar labels made of them are measured and
    // counted here. Buttons inside a list's header are not.
    for (QAbstractButton* button : top->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(top) || button->window() != top || button->text().isEmpty() ||
            qobject_cast<QHeaderView*>(button->parentWidget()) != nullptr)
            continue;
        german += IsGerman(QString(button->text()).remove('&'));
        // The size hint takes in the title together with the icon and frame around it, so a button
        // at least that wide cuts nothing off.
        EXPECT_LE(button->sizeHint().width(), button->width()) << button->text().toStdString();
    }
    // An empty pop-up has no text to check; the editor pop-up of the Helpers pane stays empty
    // while its hook is nil. Only the chosen item counts as a German text, though the width is
    // checked for all items.
    for (QComboBox* popup : top->findChildren<QComboBox*>()) {
        if (!popup->isVisibleTo(top) || popup->window() != top || popup->count() == 0)
            continue;
        german += IsGerman(popup->currentText());
        // Wide enough for every item: the one chosen later shows whole too.
        EXPECT_LE(popup->sizeHint().width(), popup->width()) << popup->currentText().toStdString();
    }
    return german;
}

// Runs the same round for each pane: open, check the texts, check that the pane is centred, save a
// picture, close. Most checks are EXPECTs, so one cut text does not keep the other panes from
// being looked at.
TEST_F(TranslatedPreferences, EveryPaneShowsItsLongTextsWhole) {
    const std::pair<MenuCommand, const char*> panes[] = {
        {'Pgnl', "preferences-german-general"},     {'Plis', "preferences-german-listings"},
        {'Pbok', "preferences-german-tabs"},        {'PTsf', "preferences-german-transfers"},
        {'PMir', "preferences-german-mirroring"},   {'Ptls', "preferences-german-security"},
        {'PTra', "preferences-german-translation"}, {'PHlp', "preferences-german-helpers"},
        {'Pprm', "preferences-german-permissions"}, {'PAdv', "preferences-german-advanced"},
    };
    for (const auto& [pane, picture] : panes) {
        // Adds the picture's name to each failure in this round, which tells the panes apart in
        // the output.
        SCOPED_TRACE(picture);
        PreferencesWindow* window = Open(pane);
        ASSERT_NE(window, nullptr);
        QWidget* top = WindowWidgetOf(window->GetWindowRef());
        ASSERT_NE(top, nullptr);
        // English texts would fit easily and prove nothing, so at least one text must be found in
        // the German tables.
        EXPECT_GE(ExpectEveryTextWhole(top), 1) << "the pane is in German";
        // The window grew for its texts; the pane stays in its middle.
        ASSERT_NE(window->CurrentPane(), nullptr);
        HIRect frame{};
        window->CurrentPane()->GetFrame(frame);
        // Twice the left edge plus the width equals the window's width when both margins are
        // equal. A pane 600 wide in a window 700 wide sits at 50: 100 + 600 = 700. At 51 the sum
        // is 702 and still passes, at 52 it does not.
        EXPECT_NEAR(frame.origin.x * 2 + frame.size.width, window->GetContentBounds().size.width, 2);
        EXPECT_FALSE(SaveWidgetPictures(top, picture).empty());
        // The window is closed and its events handled before the next round opens one, so each
        // pane is measured after a fresh Open.
        window->Close();
        SettlePostedEvents();
    }
}

// The rule sheet, and the rule list's column titles.
TEST_F(TranslatedPreferences, TheRuleSheetAndListShowTheirLongTextsWhole) {
    PreferencesWindow* window = Open('Pprm');
    ASSERT_NE(window, nullptr);
    QWidget* top = WindowWidgetOf(window->GetWindowRef());
    ASSERT_NE(top, nullptr);
    // Looked up by type alone, so this takes the first tree view found in the window.
    auto* tree = top->findChild<QTreeView*>();
    ASSERT_NE(tree, nullptr);
    QHeaderView* header = tree->header();
    for (int column = 0; column < header->count(); column++) {
        const QString title = tree->model()->headerData(column, Qt::Horizontal).toString();
        EXPECT_TRUE(IsGerman(title)) << title.toStdString();
        // The title's bare width needs 16 more for the space around it: a title 100 wide asks for
        // a column of at least 116.
        EXPECT_LE(header->fontMetrics().horizontalAdvance(title) + 16, header->sectionSize(column))
            << title.toStdString();
    }
    // Control 101 is looked up by its id and not by its title, which is translated. The reference
    // starts as nil, so the ASSERT notices a search that found nothing.
    HIViewRef add = nullptr;
    HIViewFindByID(HIViewGetRoot(window->GetWindowRef()), HIViewID{kPreferencesSignature, 101}, &add);
    ASSERT_NE(add, nullptr);
    // The click goes through the Qt widget, as a user's would, and the sheet may come up only once
    // the posted events are handled.
    qobject_cast<QAbstractButton*>(ControlWidgetOf(add))->click();
    SettlePostedEvents();
    WindowRef sheet = nullptr;
    // Walks the windows from front to back and stops at the first one that is a sheet of this
    // preferences window. For a window that is no sheet the call gives an error, so the parent is
    // compared only after noErr.
    for (WindowRef w = FrontWindow(); w != nullptr && sheet == nullptr; w = GetNextWindow(w)) {
        WindowRef parent = nullptr;
        if (GetSheetWindowParent(w, &parent) == noErr && parent == window->GetWindowRef())
            sheet = w;
    }
    ASSERT_NE(sheet, nullptr);
    QWidget* shown = WindowWidgetOf(sheet);
    // The sheet comes from a nib of its own, so its language is proved separately from the pane's.
    EXPECT_GE(ExpectEveryTextWhole(shown), 3);
    EXPECT_FALSE(SaveWidgetPictures(shown, "preferences-german-permissions-sheet").empty());
    // Control ids count within a signature, so 7 is searched with the sheet's signature and from
    // the sheet's own root view.
    HIViewRef cancel = nullptr;
    HIViewFindByID(HIViewGetRoot(sheet), HIViewID{kUploadPermissionsSignature, 7}, &cancel);
    ASSERT_NE(cancel, nullptr);
    qobject_cast<QAbstractButton*>(ControlWidgetOf(cancel))->click();
    // The sheet is dismissed and its events handled before TearDown closes the window it belongs
    // to.
    SettlePostedEvents();
}

} // namespace
