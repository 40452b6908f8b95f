// Test support: appearance, queued answers for waits, pictures.
#include "HIToolbox/HIToolboxTesting.h"

#include <QPalette>
#include <QPixmap>

#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HIToolboxInternal.h"
#include "HIToolbox/Regions.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <unistd.h>

namespace {
// The queue is made on the first call and kept until the process ends, so no destructor runs at
// exit over answers still queued and whatever they captured.
std::deque<UserAnswer>& Answers() {
    static auto* answers = new std::deque<UserAnswer>;
    return *answers;
}
// Raised before NoteWaitingForUser looks at the queue, so a wait that found no answer counts too.
// ClearAnswers leaves it alone: compare two readings rather than expect it to start from zero.
UInt32 gWaits = 0;
} // namespace

void SettlePostedEvents() {
    // The count bounds a handler that posts a new event for each one it takes: after 10000 turns
    // the loop gives up, with events still queued.
    for (int i = 0; i < 10000 && GetNumEventsInQueue(GetMainEventQueue()) > 0; ++i)
        RunCurrentEventLoop(0);
    for (int i = 0; i < 3; ++i)
        RunCurrentEventLoop(0.005);
}

void UseTestAppearance() {
    if (!EnsureGuiApplication())
        return;
    // Qt's own file dialogs, whatever the desktop running the tests offers.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    // Must follow setStyle: the palette is asked of the style just installed. It also takes back
    // the colours UseTestDarkPalette set.
    QApplication::setPalette(QApplication::style()->standardPalette());
    QApplication::setFont(QFont("DejaVu Sans", 10));
    // Open windows hear of a new palette through posted events: a picture
    // taken before the loop runs again would show their old background.
    QCoreApplication::sendPostedEvents();
}

namespace {
// Passes everything on to Fusion except the one hint dialogs ask for their button order, so
// pictures differ from the plain test appearance in that order alone. The proxy owns the Fusion
// style handed to its constructor.
class ButtonLayoutStyle : public QProxyStyle {
public:
    explicit ButtonLayoutStyle(int layout) : QProxyStyle(QStyleFactory::create("Fusion")), layout(layout) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* reply) const override {
        return hint == SH_DialogButtonLayout ? layout : QProxyStyle::styleHint(hint, option, widget, reply);
    }
    int layout;
};
} // namespace

void UseTestDarkPalette() {
    if (!EnsureGuiApplication())
        return;
    QPalette dark;
    const QColor window(53, 53, 53), base(35, 35, 35), text(230, 230, 230);
    // A palette keeps separate colours for each group, so all three are filled. The groups differ
    // in their text alone: 127 grey when disabled instead of 230, while the highlighted text stays
    // white in each.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        dark.setColor(group, QPalette::Window, window);
        dark.setColor(group, QPalette::WindowText,
                      group == QPalette::Disabled ? QColor(127, 127, 127) : text);
        dark.setColor(group, QPalette::Base, base);
        dark.setColor(group, QPalette::AlternateBase, window);
        dark.setColor(group, QPalette::Text, group == QPalette::Disabled ? QColor(127, 127, 127) : text);
        dark.setColor(group, QPalette::Button, window);
        dark.setColor(group, QPalette::ButtonText,
                      group == QPalette::Disabled ? QColor(127, 127, 127) : text);
        dark.setColor(group, QPalette::Highlight, QColor(42, 130, 218));
        dark.setColor(group, QPalette::HighlightedText, Qt::white);
        dark.setColor(group, QPalette::Light, QColor(80, 80, 80));
        dark.setColor(group, QPalette::Midlight, QColor(66, 66, 66));
        dark.setColor(group, QPalette::Mid, QColor(40, 40, 40));
        dark.setColor(group, QPalette::Dark, QColor(25, 25, 25));
        dark.setColor(group, QPalette::Shadow, Qt::black);
    }
    QApplication::setPalette(dark);
    QCoreApplication::sendPostedEvents();
}

void UseTestButtonLayout(int layout) {
    // The application takes ownership of the new style and deletes the one it replaces, so nothing
    // here keeps a pointer to it.
    if (EnsureGuiApplication())
        QApplication::setStyle(new ButtonLayoutStyle(layout));
}

bool UseTestScreens(const std::vector<Rect>& screens) {
    if (QCoreApplication::instance() != nullptr)
        return false;
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp needs the six X at the end and writes the real name over them, hence a string of its
    // own rather than a constant. Each call gets a fresh folder.
    std::string folder = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/screens-XXXXXX";
    if (mkdtemp(folder.data()) == nullptr)
        return false;
    std::string path = folder + "/screens.json";
    std::ofstream out(path);
    out << "{\"screens\": [";
    for (size_t i = 0; i < screens.size(); ++i) {
        // Edges become an origin and a size: a Rect with left 800, top 0, right 1600 and bottom
        // 600 is written as x 800, y 0, width 800, height 600.
        const Rect& r = screens[i];
        out << (i > 0 ? ", " : "") << "{\"name\": \"screen-" << i + 1 << "\", \"x\": " << r.left
            << ", \"y\": " << r.top << ", \"width\": " << r.right - r.left
            << ", \"height\": " << r.bottom - r.top << ", \"logicalDpi\": 96, \"dpr\": 1}";
    }
    out << "]}\n";
    // Closed before the check: closing flushes what is still buffered, so a full disk shows in
    // good() and the platform is not pointed at half a file.
    out.close();
    return out.good() && setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + path).c_str(), 1) == 0;
}

WindowRef NewTestWindow(const Rect& structure) {
    // A placeholder size only: SetWindowBounds below gives the window its real one, measured over
    // the structure and not the content.
    Rect content{0, 0, 10, 10};
    WindowRef w = nullptr;
    if (CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &content, &w) != noErr)
        return nullptr;
    ShowWindow(w);
    SetWindowBounds(w, kWindowStructureRgn, &structure);
    return w;
}

std::string RegionPicture(RgnHandle rgn, int width, int height) {
    std::string out;
    for (SInt16 v = 0; v < height; ++v) {
        // Point takes the vertical coordinate first. A 3 by 2 picture of an empty region is
        // "...\n...\n", each row ending in a line break, the last one too.
        for (SInt16 h = 0; h < width; ++h)
            out += PtInRgn(Point{v, h}, rgn) ? '#' : '.';
        out += '\n';
    }
    return out;
}

void AnswerNextWait(UserAnswer answer) {
    Answers().push_back(std::move(answer));
}

size_t PendingAnswers() {
    return Answers().size();
}

void ClearAnswers() {
    Answers().clear();
}

UInt32 WaitsBegun() {
    return gWaits;
}

void NoteWaitingForUser(QWidget* dialog, WindowRef window) {
    gWaits++;
    if (Answers().empty())
        return;
    // Taken off the queue before it runs, so a wait that the answer itself begins gets the next
    // answer and not this one again.
    UserAnswer answer = std::move(Answers().front());
    Answers().pop_front();
    QPointer<QWidget> guard(dialog);
    // The dialog or window may be gone when the timer fires. The guard turns null with the widget,
    // and the serial tells this window from a later one at the same address; the answer then runs
    // with null in that place.
    UInt64 serial = window != nullptr ? window->serial : 0;
    QTimer::singleShot(0, qApp, [answer, guard, window, serial] {
        WindowRef w = window != nullptr && LiveObjectSerial(window, serial) ? window : nullptr;
        answer(guard.data(), w);
    });
}

std::string SaveWidgetPicture(QWidget* widget, const char* name) {
    if (widget == nullptr || name == nullptr)
        return std::string();
    const char* build = getenv("VARNLODE_BUILD_DIR");
    QString dir = QString::fromUtf8(build != nullptr ? build : ".") + "/screenshots";
    QDir().mkpath(dir);
    QString path = dir + "/" + QString::fromUtf8(name) + ".png";
    QPixmap picture = widget->grab();
    if (picture.isNull() || !picture.save(path, "PNG"))
        return std::string();
    return path.toStdString();
}

std::string SaveWidgetPictures(QWidget* widget, const char* name) {
    const std::string path = SaveWidgetPicture(widget, name);
    if (path.empty())
        return path;
    QPixmap doubled(widget->size() * 2);
    doubled.setDevicePixelRatio(2);
    widget->render(&doubled);
    doubled.save(QString::fromStdString(path.substr(0, path.size() - 4) + "-2x.png"));
    const QPalette light = widget->palette();
    QPalette dark(QColor(45, 45, 45), QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Text, Qt::white);
    dark.setColor(QPalette::ButtonText, Qt::white);
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    // Links as a dark desktop theme shows them: light enough to read.
    dark.setColor(QPalette::Link, QColor(120, 170, 255));
    dark.setColor(QPalette::LinkVisited, QColor(190, 150, 255));
    widget->setPalette(dark);
    SaveWidgetPicture(widget, (std::string(name) + "-dark").c_str());
    widget->setPalette(light);
    return path;
}

namespace {
ControlRef gDrawingView = nullptr;
} // namespace

ControlRef DrawingView() {
    return gDrawingView;
}

QImage PictureOfViewDrawing(int width, int height, const std::function<void(CGContextRef)>& paint) {
    // Twenty more than the view each way, so the frame and title have some room: a 200 by 100 view
    // gets a structure 220 wide and 120 high.
    WindowRef window = NewTestWindow(Rect{100, 100, SInt16(100 + height + 20), SInt16(100 + width + 20)});
    HIObjectRef object = nullptr;
    if (HIObjectCreate(CFSTR("com.apple.hiview"), nullptr, &object) != noErr) {
        DisposeWindow(window);
        return QImage();
    }
    auto view = reinterpret_cast<HIViewRef>(object);
    HIRect frame{{0, 0}, {CGFloat(width), CGFloat(height)}};
    HIViewSetFrame(view, &frame);
    HIViewAddSubview(HIViewGetRoot(window), view);
    static const EventTypeSpec kDraw = {kEventClassControl, kEventControlDraw};
    InstallEventHandler(
        HIObjectGetEventTarget(object),
        [](EventHandlerCallRef, EventRef event, void* data) -> OSStatus {
            CGContextRef c = nullptr;
            GetEventParameter(event, kEventParamCGContextRef, typeCGContextRef, nullptr, sizeof c, nullptr,
                              &c);
            (*static_cast<const std::function<void(CGContextRef)>*>(data))(c);
            return noErr;
        },
        1, &kDraw, const_cast<std::function<void(CGContextRef)>*>(&paint), nullptr);
    gDrawingView = view;
    // grab() paints at once, which sends the draw event to the handler above. That is why the
    // handler can hold the bare address of `paint`, and why gDrawingView is set for just this
    // call.
    QImage picture = view->widget->grab().toImage();
    gDrawingView = nullptr;
    DisposeWindow(window);
    return picture;
}

std::shared_ptr<bool> RunLater(std::vector<std::function<void()>> steps, int delay,
                               std::shared_ptr<bool> done) {
    if (steps.empty()) {
        *done = true;
        return done;
    }
    // Only the first step is scheduled; the rest follow once it has returned. With three steps and
    // a delay of 5, each starts at least 5 ms after the one before it ended, and the flag turns
    // true straight after the third.
    auto first = steps.front();
    steps.erase(steps.begin());
    QTimer::singleShot(delay, qApp, [first, steps, delay, done] {
        first();
        RunLater(steps, delay, done);
    });
    return done;
}

bool FinishRunLater(const std::shared_ptr<bool>& done) {
    QElapsedTimer clock;
    clock.start();
    // The limit is checked between turns, so a step that itself blocks can hold this longer. The
    // short sleep keeps an idle wait from taking a whole processor.
    while (!*done && clock.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return *done;
}

std::string SaveWindowPicture(WindowRef window, const char* name) {
    WindowRef w = LiveWindow(window);
    return w == nullptr ? std::string() : SaveWidgetPicture(w->widget, name);
}

QWidget* WindowWidgetOf(WindowRef window) {
    WindowRef w = LiveWindow(window);
    return w == nullptr ? nullptr : w->widget.data();
}

QWidget* ControlWidgetOf(ControlRef control) {
    ControlRef c = LiveControl(control);
    return c == nullptr ? nullptr : c->widget.data();
}
