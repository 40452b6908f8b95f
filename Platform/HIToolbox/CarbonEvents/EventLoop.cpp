// The main event queue, the main event loop and event-loop timers, on Qt's
// event loop.
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/CarbonEventsInternal.h"
#include "Threads/Threads.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>

#include <pthread.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <deque>
#include <iterator>
#include <mutex>
#include <unordered_set>
#include <vector>

struct OpaqueEventQueueRef {
    std::mutex lock;
    std::deque<EventRef> byPriority[3]; // low, standard, high
    std::atomic<bool> wakePending{false};
};

struct OpaqueEventLoopRef {
    struct Run {
        QEventLoop* loop;
    };
    std::vector<Run> runs; // RunCurrentEventLoop calls in progress, innermost last
    QEventLoop* application = nullptr;
    bool quitApplication = false;
};

struct OpaqueEventLoopTimerRef {
    QTimer* qtimer = nullptr;
    EventLoopTimerUPP proc = nullptr;
    void* userData = nullptr;
    EventTimerInterval interval = 0;
    bool firing = false;
    bool dueWhileFiring = false;
    bool removed = false;
};

namespace {

const pthread_t gMainOSThread = pthread_self();

bool OnMainOSThread() {
    return pthread_equal(pthread_self(), gMainOSThread) != 0;
}

// Never destroyed: MP tasks may still post to it while exit() destroys statics.
OpaqueEventQueueRef& MainQueue() {
    static auto* queue = new OpaqueEventQueueRef;
    return *queue;
}
OpaqueEventLoopRef gMainLoop;

// The questions' loops running now, innermost last.
struct QuestionLoop {
    void (*end)(void*);
    void* data;
};
std::vector<QuestionLoop>& QuestionLoops() {
    static std::vector<QuestionLoop> loops;
    return loops;
}
std::unordered_set<EventLoopTimerRef> gTimers; // live timers, main thread only

// Installed by the windows part as its library loads; none in a program
// without windows.
bool (*gMakeGuiApplication)() = nullptr;

// The program makes its own application object (a QApplication once there
// are windows) before the first loop call; otherwise one is made here: a GUI
// application when a display is named and the windows part is loaded, else a
// plain core application that still runs events and timers (and then no
// window can ever be made).
void EnsureApplication() {
    if (QCoreApplication::instance() != nullptr)
        return;
    if (DisplayNamed() && gMakeGuiApplication != nullptr && gMakeGuiApplication())
        return;
    static int argc = 1;
    static char name[] = "Varnlode";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

void DrainOne();

// Asks the loop for one more pass over the queue. Safe from any thread: the
// call is queued to the application object's thread, the main one.
void WakeMainLoop() {
    if (MainQueue().wakePending.exchange(true))
        return;
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(
            app, [] { DrainOne(); }, Qt::QueuedConnection);
    else
        MainQueue().wakePending = false; // no loop yet: the first run drains
}

// Sends one queued event to the application target. Only one per pass, and
// the next pass is asked for before the handlers run, so a nested loop
// started by a handler goes on draining the queue.
void DrainOne() {
    MainQueue().wakePending = false;
    EventRef event = nullptr;
    bool more = false;
    {
        std::lock_guard<std::mutex> guard(MainQueue().lock);
        for (int p = kEventPriorityHigh; p >= kEventPriorityLow && event == nullptr; --p) {
            auto& q = MainQueue().byPriority[p];
            if (!q.empty()) {
                event = q.front();
                q.pop_front();
            }
        }
        for (auto& q : MainQueue().byPriority)
            more = more || !q.empty();
    }
    if (more)
        WakeMainLoop();
    if (event != nullptr) {
        // An event that names its post target goes there, unless that
        // target's object has ended meanwhile: then it is dropped.
        EventTargetRef target = GetApplicationEventTarget();
        EventTargetRef named = nullptr;
        if (GetEventParameter(event, 'ptrg', typeEventTargetRef, nullptr, sizeof named, nullptr, &named) ==
            noErr)
            target = IsLiveEventTarget(named) ? named : nullptr;
        if (target != nullptr)
            SendEventToEventTarget(event, target);
        ReleaseEvent(event);
    }
}

int Milliseconds(EventTimerInterval seconds) {
    double ms = std::ceil(seconds * 1000.0);
    return ms >= double(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

void Arm(EventLoopTimerRef timer, EventTimerInterval seconds) {
    if (seconds < 0)
        timer->qtimer->stop();
    else
        timer->qtimer->start(Milliseconds(seconds));
}

void FireTimer(EventLoopTimerRef timer) {
    if (timer->firing) {
        // Due again while its procedure runs a nested loop: fire once it returns.
        timer->dueWhileFiring = true;
        return;
    }
    // A repeating timer is re-armed first, so that the procedure may change
    // the next fire time itself.
    if (timer->interval > 0)
        Arm(timer, timer->interval);
    timer->firing = true;
    timer->proc(timer, timer->userData);
    timer->firing = false;
    if (timer->removed) {
        timer->qtimer->deleteLater(); // we are inside its own signal
        delete timer;
        return;
    }
    if (timer->dueWhileFiring) {
        timer->dueWhileFiring = false;
        Arm(timer, 0);
    }
}

} // namespace

bool DisplayNamed() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = getenv(name);
        if (value != nullptr && value[0] != '\0')
            return true;
    }
    return false;
}

void InstallGuiApplicationHook(bool (*makeGuiApplication)()) {
    gMakeGuiApplication = makeGuiApplication;
}

Boolean OnMainFiber() {
    if (!OnMainOSThread())
        return false;
    ThreadID current = kNoThreadID;
    return GetCurrentThread(&current) == noErr && current == kApplicationThreadID;
}

EventQueueRef GetMainEventQueue() {
    return &MainQueue();
}

EventQueueRef GetCurrentEventQueue() {
    return OnMainOSThread() ? &MainQueue() : nullptr;
}

OSStatus PostEventToQueue(EventQueueRef queue, EventRef event, EventPriority priority) {
    if (queue != &MainQueue() || event == nullptr || priority < kEventPriorityLow ||
        priority > kEventPriorityHigh)
        return paramErr;
    {
        std::lock_guard<std::mutex> guard(MainQueue().lock);
        for (auto& q : MainQueue().byPriority)
            if (std::find(q.begin(), q.end(), event) != q.end())
                return eventAlreadyPostedErr;
        MainQueue().byPriority[priority].push_back(RetainEvent(event));
    }
    WakeMainLoop();
    return noErr;
}

ItemCount GetNumEventsInQueue(EventQueueRef queue) {
    if (queue != &MainQueue())
        return 0;
    std::lock_guard<std::mutex> guard(MainQueue().lock);
    ItemCount n = 0;
    for (auto& q : MainQueue().byPriority)
        n += q.size();
    return n;
}

EventLoopRef GetMainEventLoop() {
    return &gMainLoop;
}

EventLoopRef GetCurrentEventLoop() {
    return OnMainOSThread() ? &gMainLoop : nullptr;
}

void RunApplicationEventLoop() {
    if (!OnMainFiber() || gMainLoop.application != nullptr)
        return;
    EnsureApplication();
    if (gMainLoop.quitApplication) {
        gMainLoop.quitApplication = false;
        return;
    }
    if (GetNumEventsInQueue(&MainQueue()) > 0)
        WakeMainLoop();
    QEventLoop loop;
    gMainLoop.application = &loop;
    loop.exec();
    gMainLoop.application = nullptr;
    gMainLoop.quitApplication = false;
}

void QuitApplicationEventLoop() {
    if (!OnMainOSThread()) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [] { QuitApplicationEventLoop(); }, Qt::QueuedConnection);
        return;
    }
    gMainLoop.quitApplication = true;
    if (gMainLoop.application != nullptr)
        gMainLoop.application->exit(0);
    // The application loop returns only after every loop nested in it has:
    // a question still waiting for its answer would hold the quit forever.
    const std::vector<QuestionLoop> waiting = QuestionLoops();
    for (auto it = waiting.rbegin(); it != waiting.rend(); ++it)
        it->end(it->data);
}

Boolean ApplicationQuitPending() {
    return OnMainOSThread() && gMainLoop.quitApplication;
}

void EnterQuestionLoop(void (*end)(void*), void* data) {
    if (OnMainOSThread() && end != nullptr)
        QuestionLoops().push_back({end, data});
}

void LeaveQuestionLoop(void* data) {
    if (!OnMainOSThread())
        return;
    auto& loops = QuestionLoops();
    for (auto it = loops.rbegin(); it != loops.rend(); ++it)
        if (it->data == data) {
            loops.erase(std::next(it).base());
            return;
        }
}

OSStatus RunCurrentEventLoop(EventTimeout timeout) {
    // A loop run on a cooperative thread would be left on the thread's own
    // stack, and ending it from the main fiber crashes in Qt's loop exit.
    if (!OnMainFiber())
        return paramErr;
    EnsureApplication();
    if (GetNumEventsInQueue(&MainQueue()) > 0)
        WakeMainLoop();
    if (timeout == kEventDurationNoWait) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return eventLoopTimedOutErr;
    }
    QEventLoop loop;
    QTimer limit;
    if (timeout > 0) {
        limit.setSingleShot(true);
        limit.setTimerType(Qt::PreciseTimer);
        QObject::connect(&limit, &QTimer::timeout, &loop, [&loop] { loop.exit(1); });
        limit.start(Milliseconds(timeout));
    }
    gMainLoop.runs.push_back({&loop});
    int code = loop.exec();
    gMainLoop.runs.pop_back();
    return code == 0 ? eventLoopQuitErr : eventLoopTimedOutErr;
}

OSStatus QuitEventLoop(EventLoopRef loop) {
    if (loop != &gMainLoop || !OnMainOSThread())
        return paramErr;
    if (!gMainLoop.runs.empty())
        gMainLoop.runs.back().loop->exit(0);
    return noErr;
}

OSStatus InstallEventLoopTimer(EventLoopRef loop, EventTimerInterval fireDelay, EventTimerInterval interval,
                               EventLoopTimerUPP proc, void* userData, EventLoopTimerRef* outTimer) {
    if (outTimer != nullptr)
        *outTimer = nullptr;
    // Timers live in Qt's loop, which only the main OS thread may touch.
    if (loop != &gMainLoop || proc == nullptr || outTimer == nullptr || !OnMainOSThread())
        return paramErr;
    EnsureApplication();
    auto* timer = new OpaqueEventLoopTimerRef;
    timer->qtimer = new QTimer;
    timer->qtimer->setSingleShot(true);
    timer->qtimer->setTimerType(Qt::PreciseTimer);
    timer->proc = proc;
    timer->userData = userData;
    timer->interval = interval;
    QObject::connect(timer->qtimer, &QTimer::timeout, [timer] { FireTimer(timer); });
    gTimers.insert(timer);
    Arm(timer, fireDelay);
    *outTimer = timer;
    return noErr;
}

OSStatus SetEventLoopTimerNextFireTime(EventLoopTimerRef timer, EventTimerInterval nextFire) {
    if (!OnMainOSThread() || gTimers.count(timer) == 0)
        return paramErr;
    timer->dueWhileFiring = false;
    Arm(timer, nextFire);
    return noErr;
}

OSStatus RemoveEventLoopTimer(EventLoopTimerRef timer) {
    if (!OnMainOSThread() || gTimers.erase(timer) == 0)
        return paramErr;
    timer->qtimer->stop();
    if (timer->firing) {
        timer->removed = true; // freed when its procedure returns
        return noErr;
    }
    delete timer->qtimer;
    delete timer;
    return noErr;
}
