/*
 * Keeps one process-wide Transcript, which pairs the log's descriptor with a guarded pointer to
 * the window, and each exported call works through it. A showing with no window builds one and
 * fills it from the log through ReadLogTail. Later text comes in through TranscriptDidAppendString
 * and takes the same Append path, which turns line ends into line feeds, trims the oldest lines
 * and scrolls down. Closing clears the pointer, and that pointer is the test for whether the
 * window is open. The descriptor has to be set before the showing that is to read it. A static
 * initializer hands the calls to the core at load, before a window exists.
 */
#include "VarnlodeKit/Transcript.h"

#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/MacWindows.h"
#include "core/TranscriptSink.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QScreen>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The English text is both the key and the fallback, so a missing translation shows the English.
// Placeholders such as %1 pass through untouched and are filled by the caller. Both CF strings
// made here are released here.
QString Localized(const char* english) {
    CFStringRef key = CFStringCreateWithCString(nullptr, english, kCFStringEncodingUTF8);
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
    QString result = QString::fromUtf8(english);
    if (text != nullptr) {
        const CFIndex length = CFStringGetLength(text);
        std::u16string chars(size_t(length), u'\0');
        CFStringGetCharacters(text, CFRangeMake(0, length), reinterpret_cast<UniChar*>(chars.data()));
        result = QString::fromStdU16String(chars);
        CFRelease(text);
    }
    CFRelease(key);
    return result;
}

// Copies the UTF-16 units as they are. The string must not be null; TranscriptDidAppendString
// checks that before it calls.
QString FromCFString(CFStringRef text) {
    const CFIndex length = CFStringGetLength(text);
    std::u16string chars(size_t(length), u'\0');
    CFStringGetCharacters(text, CFRangeMake(0, length), reinterpret_cast<UniChar*>(chars.data()));
    return QString::fromStdU16String(chars);
}

// The transcript's lines end in carriage returns (or the network's CR LF):
// one line feed a line here.
QString WithLineFeeds(QString text) {
    // The pair goes first: were the single carriage returns replaced before it, "a\r\nb" would
    // become "a\n\nb", with an empty line between.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

class TranscriptWindow;

// The one transcript object of the process.
struct Transcript {
    // Borrowed from the caller: it is read through here and not closed.
    SInt32 fileDescriptor = -1;
    QPointer<TranscriptWindow> window; // nil while the window is not loaded
};

// Allocated once and not destroyed, so calls that come late in the program's exit still find it.
Transcript& SharedTranscript() {
    static auto* shared = new Transcript;
    return *shared;
}

// Widgets made here have the window as parent or ancestor, so deleting the window frees them.
// Everything shown comes in through Append; the user can select and search but not edit.
class TranscriptWindow : public QWidget {
public:
    TranscriptWindow() {
        setAttribute(Qt::WA_DeleteOnClose);
        setWindowTitle(Localized("Transcript"));
        setObjectName(QStringLiteral("Transcript"));
        text_ = new QPlainTextEdit(this);
        text_->setReadOnly(true);
        // Set after setReadOnly, which sets these flags itself and would overwrite them.
        text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // With undo on, the document would remember each append and each trimmed line, and memory
        // would grow despite the bound on the shown text.
        text_->setUndoRedoEnabled(false);
        text_->setAccessibleName(Localized("Transcript"));
        const QFont menlo(QStringLiteral("Menlo"), 11);
        if (QFontDatabase::hasFamily(QStringLiteral("Menlo"))) {
            text_->setFont(menlo);
        } else {
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            fixed.setPointSize(10);
            text_->setFont(fixed);
        }

        findBar_ = new QWidget(this);
        auto* findLabel = new QLabel(Localized("&Find:"), findBar_);
        findField_ = new QLineEdit(findBar_);
        findField_->setAccessibleName(Localized("Find"));
        findLabel->setBuddy(findField_);
        auto* previous = new QPushButton(Localized("&Previous"), findBar_);
        auto* next = new QPushButton(Localized("&Next"), findBar_);
        auto* done = new QToolButton(findBar_);
        done->setText(Localized("Close"));
        done->setAccessibleName(Localized("Close the find bar"));
        auto* bar = new QHBoxLayout(findBar_);
        bar->setContentsMargins(6, 4, 6, 4);
        bar->addWidget(findLabel);
        bar->addWidget(findField_, 1);
        bar->addWidget(previous);
        bar->addWidget(next);
        bar->addWidget(done);
        findBar_->hide();

        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        layout->addWidget(text_, 1);
        layout->addWidget(findBar_);

        // The action has to be added to the window for its shortcuts to work. The window context
        // lets them fire whether the text or the find field has the focus.
        auto action = [this](QKeySequence::StandardKey key, auto work) {
            auto* a = new QAction(this);
            a->setShortcuts(key);
            a->setShortcutContext(Qt::WindowShortcut);
            connect(a, &QAction::triggered, this, work);
            addAction(a);
        };
        action(QKeySequence::Find, [this] { ShowFindBar(); });
        action(QKeySequence::FindNext, [this] { Find(false); });
        action(QKeySequence::FindPrevious, [this] { Find(true); });
        action(QKeySequence::Save, [this] { SaveAs(); });
        action(QKeySequence::Close, [this] { close(); });
        connect(next, &QPushButton::clicked, this, [this] { Find(false); });
        connect(previous, &QPushButton::clicked, this, [this] { Find(true); });
        connect(done, &QToolButton::clicked, this, [this] { HideFindBar(); });
        // The signal doesn't say which modifiers were held, so the keyboard is asked: Shift turns
        // the search backwards.
        connect(findField_, &QLineEdit::returnPressed, this,
                [this] { Find(QApplication::keyboardModifiers() & Qt::ShiftModifier); });
        findField_->installEventFilter(this);
        resize(640, 420);
    }

    QPlainTextEdit* TextView() const { return text_; }

    // Appends, keeps the text within its bound and shows the end.
    void Append(const QString& incoming) {
        QString text = WithLineFeeds(incoming);
        if (text.isEmpty())
            return;
        // Cutting here, before the insertion, spares the document the layout of text that Trim
        // would remove at once. A piece of 3,000,000 characters is reduced to its last 2,097,152,
        // then loses its first, probably partial, line. A piece without a line feed keeps the cut
        // as it is.
        if (text.size() > kTranscriptShownCharacters) {
            // Only the newest part of a huge piece could stay anyway.
            text = text.right(qsizetype(kTranscriptShownCharacters));
            const qsizetype lineStart = text.indexOf(QLatin1Char('\n'));
            if (lineStart >= 0)
                text = text.mid(lineStart + 1);
        }
        // A cursor of its own, so that the insertion doesn't replace what the user has selected.
        // The read-only setting holds back the user's edits, not those made through a cursor.
        QTextCursor end(text_->document());
        end.movePosition(QTextCursor::End);
        end.insertText(text);
        Trim();
        // Read after the insertion and the trim, since both change the scroll range.
        QScrollBar* bar = text_->verticalScrollBar();
        bar->setValue(bar->maximum());
    }

    void ShowFindBar() {
        findBar_->show();
        findField_->setFocus(Qt::ShortcutFocusReason);
        findField_->selectAll();
    }

    void HideFindBar() {
        findBar_->hide();
        text_->setFocus(Qt::OtherFocusReason);
    }

    // The next (or previous) match of the find field's text, case ignored,
    // from the selection on, round past the end; a beep when there is none.
    bool Find(bool backwards) {
        const QString what = findField_->text();
        // Nothing to look for yet, as when F3 is pressed before any search: the bar opens so that
        // the user can type.
        if (what.isEmpty()) {
            ShowFindBar();
            return false;
        }
        QTextDocument::FindFlags flags;
        if (backwards)
            flags |= QTextDocument::FindBackward;
        QTextCursor from = text_->textCursor();
        // The search starts behind the selection going forwards and before it going backwards, so
        // repeated calls move on from the match that setTextCursor selected below.
        QTextCursor found = text_->document()->find(what, from, flags);
        if (found.isNull()) {
            // The second search starts from the opposite edge and covers the whole text, so a
            // match that is the only one is found again rather than answered with a beep.
            QTextCursor wrap(text_->document());
            wrap.movePosition(backwards ? QTextCursor::End : QTextCursor::Start);
            found = text_->document()->find(what, wrap, flags);
        }
        if (found.isNull()) {
            QApplication::beep();
            return false;
        }
        text_->setTextCursor(found);
        text_->ensureCursorVisible();
        return true;
    }

    void SaveAs() {
        const QString path =
            QFileDialog::getSaveFileName(this, Localized("Save Transcript"), Localized("Transcript.txt"));
        // An empty path means that the user cancelled the dialog.
        if (path.isEmpty())
            return;
        const int error = TranscriptSaveText(path.toStdString());
        if (error != 0)
            QMessageBox::warning(this, Localized("Save Transcript"),
                                 Localized("The transcript could not be saved: %1")
                                     .arg(QString::fromLocal8Bit(strerror(error))));
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        // From now on appends are dropped; the next showing reads the log.
        Transcript& t = SharedTranscript();
        // WA_DeleteOnClose deletes the widget later, from the event loop, so the guarded pointer
        // would stay set for a while. Clearing it now makes a showing right after the close build
        // a new window instead of reviving the one about to go.
        if (t.window == this)
            t.window = nullptr;
        event->accept();
    }

    // Escape in the find field closes the bar and stops there; returning true keeps the key from
    // going further. Other events take the usual way.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == findField_ && event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            HideFindBar();
            return true;
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    // Keeps the newest text within the bound: the oldest lines go, whole,
    // and a first line says where they are.
    void Trim() {
        QTextDocument* doc = text_->document();
        // The count includes the document's closing separator, so an empty document counts 1.
        if (doc->characterCount() <= kTranscriptShownCharacters)
            return;
        const QString notice = Localized("===== Earlier lines are in the transcript's log file. =====");
        // Cutting down to three quarters, 1,572,864 of 2,097,152 characters, leaves room for about
        // half a million more before the next cut, so that not every small append has to trim.
        const int keep = int(kTranscriptShownCharacters * 3 / 4);
        const int cut = doc->characterCount() - keep;
        QTextCursor c(doc);
        // Once the notice is the first line, removal starts at the second, which keeps the one
        // notice in place.
        c.setPosition(trimmed_ ? doc->firstBlock().next().position() : 0);
        // The line that holds the cut goes too, so what stays begins at a line's start. For
        // 2,097,301 characters in lines of 75 the cut is 524,437, inside the line from 524,400,
        // and the text from 524,475 stays. When no line follows, the cut falls inside the line.
        QTextBlock last = doc->findBlock(cut);
        c.setPosition(last.isValid() && last.next().isValid() ? last.next().position() : cut,
                      QTextCursor::KeepAnchor);
        c.removeSelectedText();
        if (!trimmed_) {
            QTextCursor start(doc);
            start.insertText(notice + QLatin1Char('\n'));
            trimmed_ = true;
        }
    }

    QPlainTextEdit* text_;
    QWidget* findBar_;
    QLineEdit* findField_;
    // Whether the first line is Trim's notice. A new window starts with false.
    bool trimmed_ = false;
};

// The last kTranscriptTailBytes of the log, read without moving the
// descriptor's offset (the main program writes through it), with the two
// notice lines when the file is longer.
QString ReadLogTail(SInt32 descriptor) {
    struct stat st {};
    if (descriptor < 0 || fstat(descriptor, &st) != 0)
        return QString();
    const UInt64 length = UInt64(st.st_size);
    UInt64 start = 0;
    QString text;
    // A file of exactly 131,072 bytes is read whole without notices; one of 131,073 starts at
    // offset 1 and gets both.
    if (length > UInt64(kTranscriptTailBytes)) {
        start = length - UInt64(kTranscriptTailBytes);
        char first[160];
        std::snprintf(first, sizeof first, "%" PRIu64 "", start);
        char second[40];
        std::snprintf(second, sizeof second, "%" PRIu64 "", length);
        text += Localized("===== Display starts at offset %1 within file of length %2. =====\n")
                    .arg(QString::fromLatin1(first), QString::fromLatin1(second));
        text += Localized("===== Use View->Reload (Cmd-R) to display more. =====\n");
    }
    std::vector<char> bytes(size_t(length - start));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = pread(descriptor, bytes.data() + got, bytes.size() - got, off_t(start + got));
        if (n < 0 && errno == EINTR)
            continue;
        // An error or an early end, as when the file has shrunk since fstat, ends the reading;
        // what was got so far is still shown.
        if (n <= 0)
            break;
        got += size_t(n);
    }
    // A cut inside a character drops only that character's remainder, and
    // bytes that are no UTF-8 show as replacement characters: the rest of
    // the tail is shown all the same.
    size_t skip = 0;
    // Bytes of the form 10xxxxxx continue a character. One takes at most four bytes, so at most
    // three can be left over: when the cut parts C3 from A9, the A9 is skipped. A file read from
    // its start has no such cut.
    while (start > 0 && skip < got && skip < 3 && (UInt8(bytes[skip]) & 0xC0) == 0x80)
        ++skip;
    text += QString::fromUtf8(bytes.data() + skip, qsizetype(got - skip));
    return text;
}

std::string CopyWindowTextForCore() {
    return TranscriptCopyWindowText();
}

// The main program's transcript reaches the window through these.
const bool gInstalled = [] {
    // The entries go by position: show, descriptor, append, visible, close, copy of the text. Only
    // function addresses are handed over, so this needs no application object yet.
    InstallTranscriptWindowProcedures({TranscriptShowWindow, TranscriptSetFileDescriptor,
                                       TranscriptDidAppendString, TranscriptIsWindowVisible,
                                       TranscriptCloseWindow, CopyWindowTextForCore});
    return true;
}();

} // namespace

void TranscriptShowWindow() {
    Transcript& t = SharedTranscript();
    if (t.window == nullptr) {
        if (!WindowsAvailable()) {
            std::fputs("Failed to load the transcript window: there is no display\n", stderr);
            QApplication::beep();
            return;
        }
        t.window = new TranscriptWindow;
        // Centred on the screen it opens on.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            // Placed before it is shown; at 640 by 420 the corner lies 320 left of and 210 above
            // the centre of the area that panels leave free.
            t.window->move(area.center() - QPoint(t.window->width() / 2, t.window->height() / 2));
        }
        // Without a descriptor the tail is empty and Append does nothing, so the window opens
        // blank.
        t.window->Append(ReadLogTail(t.fileDescriptor));
    }
    t.window->show();
    t.window->raise();
    t.window->activateWindow();
}

// Only stored: an open window keeps its text, and the next one built reads from this descriptor.
void TranscriptSetFileDescriptor(SInt32 descriptor) {
    SharedTranscript().fileDescriptor = descriptor;
}

void TranscriptDidAppendString(CFStringRef text) {
    Transcript& t = SharedTranscript();
    if (t.window == nullptr || text == nullptr)
        return;
    t.window->Append(FromCFString(text));
}

Boolean TranscriptIsWindowVisible() {
    return SharedTranscript().window != nullptr;
}

// Goes through closeEvent, so the shared pointer is already null when this returns.
void TranscriptCloseWindow() {
    Transcript& t = SharedTranscript();
    if (t.window != nullptr)
        t.window->close();
}

std::string TranscriptCopyWindowText() {
    Transcript& t = SharedTranscript();
    return t.window != nullptr ? t.window->TextView()->toPlainText().toStdString() : std::string();
}

// QSaveFile writes to a temporary file and replaces the target at commit, so a failed save leaves
// an existing file as it was. Where errno is 0 after a failure, EIO is returned, since 0 means
// success.
int TranscriptSaveText(const std::string& path) {
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly))
        return errno != 0 ? errno : EIO;
    const QByteArray bytes = QString::fromStdString(TranscriptCopyWindowText()).toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        return errno != 0 ? errno : EIO;
    return 0;
}
