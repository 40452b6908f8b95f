/*
 * Shows text in a read-only window of its own, looks up the user's login name, and runs child
 * processes as reference-counted tasks. A task is given its path, arguments and environment first
 * and is then launched, since the launch reads them as they stand. Its process id and ended flag
 * then steer the rest: asking whether it runs also collects the child's exit, and the signal calls
 * ask that first.
 */
#include "VarnlodeKit/VLSimpleOutput.h"

#include "CoreFoundation/CFNumber.h"
#include "HIToolbox/MacWindows.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The first call has no buffer and only counts the bytes, the second fills them in: "café" has
// length 4 but needs 5 bytes. Zero characters inside the text are kept, as no C string is
// involved.
std::string Utf8(CFStringRef text) {
    if (text == nullptr)
        return {};
    const CFIndex length = CFStringGetLength(text);
    CFIndex needed = 0;
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, nullptr, 0, &needed);
    std::string bytes(size_t(needed), '\0');
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(bytes.data()), needed, nullptr);
    return bytes;
}

QString OutputTextOf(CFStringRef text) {
    return QString::fromStdString(Utf8(text));
}

// The controller of one output window: its text view.
class VLSimpleOutputWindowController : public QWidget {
public:
    VLSimpleOutputWindowController() {
        // The window deletes itself when closed, so nobody has to keep a pointer to it.
        setAttribute(Qt::WA_DeleteOnClose);
        setObjectName(QStringLiteral("SimpleOutput"));
        textView_ = new QPlainTextEdit(this);
        textView_->setReadOnly(true);
        // Has to follow setReadOnly, which sets interaction flags of its own.
        textView_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(textView_);
        resize(560, 360);
    }
    // The font of the transcript window, then the whole text.
    void SetContent(const QString& text) {
        if (QFontDatabase::hasFamily(QStringLiteral("Menlo"))) {
            textView_->setFont(QFont(QStringLiteral("Menlo"), 11));
        } else {
            QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            fixed.setPointSize(10);
            textView_->setFont(fixed);
        }
        textView_->setPlainText(text);
        // Takes the window's title as the name, so the title must be set before the content.
        textView_->setAccessibleName(windowTitle());
    }

private:
    QPlainTextEdit* textView_;
};

} // namespace

// The pid is -1 until a launch succeeds and keeps its value after the child is gone; ended then
// tells that the number is no longer ours to signal or wait for. Only the reference count is
// atomic, the other fields have no lock.
struct VLTask {
    std::atomic<int> references{1};
    std::string path;
    std::vector<std::string> arguments;
    bool hasEnvironment = false;
    std::vector<std::string> environment;
    pid_t pid = -1;
    bool ended = false;
};

void VLSimpleOutputDisplay(CFStringRef title, CFStringRef text) {
    if (!WindowsAvailable()) {
        std::fputs("VLSimpleOutputDisplay: there is no display to show the output on\n", stderr);
        return;
    }
    auto* controller = new VLSimpleOutputWindowController;
    controller->setWindowTitle(title != nullptr ? OutputTextOf(title) : QString());
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        // Centres the window: at 560 by 360 its corner goes 280 left of and 180 above the middle
        // of the screen's free area.
        controller->move(area.center() - QPoint(controller->width() / 2, controller->height() / 2));
    }
    controller->SetContent(text != nullptr ? OutputTextOf(text) : QString());
    controller->show();
    controller->raise();
    controller->activateWindow();
}

CFStringRef VLCopyUserName() {
    // getpwuid_r puts the strings of the entry into this buffer, so the name is copied into a CF
    // string before the buffer goes. The caller owns that string; null means no name was found.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_name == nullptr || found->pw_name[0] == '\0')
        return nullptr;
    return CFStringCreateWithCString(nullptr, found->pw_name, kCFStringEncodingUTF8);
}

VLTaskRef VLTaskCreate() {
    return new VLTask;
}

void VLTaskRetain(VLTaskRef task) {
    if (task != nullptr)
        ++task->references;
}

void VLTaskRelease(VLTaskRef task) {
    if (task == nullptr || --task->references > 0)
        return;
    // The child goes on; whoever waits for it when it ends keeps it from
    // lingering as a zombie.
    if (task->pid > 0 && !task->ended) {
        const pid_t pid = task->pid;
        // The thread gets the pid by value, because the task is deleted right after this.
        std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
    }
    delete task;
}

void VLTaskSetLaunchPath(VLTaskRef task, CFStringRef path) {
    if (task != nullptr)
        task->path = Utf8(path);
}

// Replaces the earlier arguments. Values that are not strings are dropped and the rest move up:
// "a", 5, "b" gives "a", "b".
void VLTaskSetArguments(VLTaskRef task, CFArrayRef arguments) {
    if (task == nullptr)
        return;
    task->arguments.clear();
    const CFIndex count = arguments != nullptr ? CFArrayGetCount(arguments) : 0;
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef value = CFArrayGetValueAtIndex(arguments, i);
        if (value != nullptr && CFGetTypeID(value) == CFStringGetTypeID())
            task->arguments.push_back(Utf8(static_cast<CFStringRef>(value)));
    }
}

void VLTaskSetEnvironment(VLTaskRef task, CFDictionaryRef environment) {
    if (task == nullptr)
        return;
    task->environment.clear();
    // Null and empty differ: without a dictionary the child inherits this process's environment,
    // with an empty one it starts with no variables at all.
    task->hasEnvironment = environment != nullptr;
    const CFIndex count = environment != nullptr ? CFDictionaryGetCount(environment) : 0;
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    if (count > 0)
        CFDictionaryGetKeysAndValues(environment, keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i) {
        auto key = static_cast<CFTypeRef>(keys[size_t(i)]);
        auto value = static_cast<CFTypeRef>(values[size_t(i)]);
        if (CFGetTypeID(key) != CFStringGetTypeID() || CFGetTypeID(value) != CFStringGetTypeID())
            continue;
        const std::string name = Utf8(static_cast<CFStringRef>(key));
        // A name with "=" would change what another variable holds.
        if (name.empty() || name.find('=') != std::string::npos)
            continue;
        task->environment.push_back(name + "=" + Utf8(static_cast<CFStringRef>(value)));
    }
}

// A task runs once: the pid stays set after the child ends, so a second launch does nothing. A
// failed spawn leaves it at -1, and the launch may be tried again.
void VLTaskLaunch(VLTaskRef task) {
    if (task == nullptr || task->pid > 0 || task->path.empty())
        return;
    // The path is also the child's argument 0. These arrays only point into the task's strings,
    // which must not change until posix_spawn returns, and both end with the null pointer it
    // requires.
    std::vector<char*> argv{const_cast<char*>(task->path.c_str())};
    for (std::string& a : task->arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : task->environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, task->path.c_str(), nullptr, nullptr, argv.data(),
                    task->hasEnvironment ? envp.data() : environ) == 0)
        task->pid = pid;
}

void VLTaskInterrupt(VLTaskRef task) {
    // Asking first rules out a null task, one never launched and one already collected, whose pid
    // the system may have given to another process.
    if (VLTaskIsRunning(task))
        kill(task->pid, SIGINT);
}

void VLTaskTerminate(VLTaskRef task) {
    if (VLTaskIsRunning(task))
        kill(task->pid, SIGTERM);
}

Boolean VLTaskIsRunning(VLTaskRef task) {
    if (task == nullptr || task->pid <= 0 || task->ended)
        return false;
    int status = 0;
    // WNOHANG makes this return 0 at once while the child runs. When it has ended, the call yields
    // its pid and clears the zombie. ECHILD means there is no such child left to wait for, so that
    // counts as ended too; other errors leave the task running.
    const pid_t done = waitpid(task->pid, &status, WNOHANG);
    if (done == task->pid || (done < 0 && errno == ECHILD))
        task->ended = true;
    return !task->ended;
}

VLTerminalViewRef* VLTerminalViewCreate(VLTerminalViewRef* view) {
    if (view != nullptr)
        *view = nullptr;
    return view;
}

void VLTerminalViewDestroy(VLTerminalViewRef) {}
