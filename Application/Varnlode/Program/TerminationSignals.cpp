/*
 * Carries a termination signal out of the signal handler, through a pipe and a thread, to the main
 * event queue, where quitting is ordinary work. InstallTerminationSignals builds that path; a
 * request handled too early stays in gPending until SendPendingQuitRequest is called with the
 * application object present.
 */
#include "TerminationSignals.h"

#include "HIToolbox/CarbonEvents.h"
#include "app/MyApplication.h"
#include "app/VarnlodeApplication.h"
#include "core/MyAEHelpers.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace {

constexpr EventClass kEventClassTermination = 'Vsig';
constexpr EventKind kEventTerminationRequested = 1;

int gPipe[2] = {-1, -1};
std::atomic<UInt32> gSignals{0};
// Not atomic, since the reading thread never touches it.
Boolean gPending = false;

void OnSignal(int) {
    // write may change errno, which the interrupted code may be about to check.
    const int saved = errno;
    const char byte = 1;
    // Nothing else is safe here; a full pipe already holds a request.
    (void)!write(gPipe[1], &byte, 1);
    errno = saved;
}

void ReadRequests() {
    for (;;) {
        char byte = 0;
        const ssize_t n = read(gPipe[0], &byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        // Never reset: the first signal makes it 1 and posts the event, the second makes it 2 and
        // exits, however far apart they come.
        gSignals += 1;
        // A second request while the first is still under way (a question
        // nobody answers, a loop that does not end) ends the program now.
        if (gSignals >= 2)
            _exit(0);
        EventRef event = nullptr;
        if (CreateEvent(nullptr, kEventClassTermination, kEventTerminationRequested, 0, 0, &event) == noErr) {
            PostEventToQueue(GetMainEventQueue(), event, kEventPriorityHigh);
            ReleaseEvent(event);
        }
    }
}

OSStatus HandleTerminationRequest(EventHandlerCallRef, EventRef, void*) {
    if (GetApplicationObject() == nullptr) {
        gPending = true;
    } else {
        MarkNextQuitFromSystem();
        SendEventToSelf(kCoreEventClass, 'quit');
    }
    return noErr;
}

} // namespace

OSStatus InstallTerminationSignals() {
    if (gPipe[0] >= 0)
        return noErr;
    if (pipe2(gPipe, O_CLOEXEC) != 0)
        return OSStatus(ioErr);
    // Only the write end is non-blocking, so the signal handler cannot hang on a full pipe while
    // the thread still sleeps in read.
    fcntl(gPipe[1], F_SETFL, O_NONBLOCK);
    static const EventTypeSpec kRequest = {kEventClassTermination, kEventTerminationRequested};
    OSStatus err = InstallApplicationEventHandler(HandleTerminationRequest, 1, &kRequest, nullptr, nullptr);
    if (err != noErr)
        return err;
    // The signals are hooked up last, when the queue's handler and the pipe's reader already
    // exist.
    std::thread(ReadRequests).detach();
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (sigaction(SIGTERM, &action, nullptr) != 0 || sigaction(SIGINT, &action, nullptr) != 0)
        return OSStatus(ioErr);
    return noErr;
}

void SendPendingQuitRequest() {
    if (!gPending || GetApplicationObject() == nullptr)
        return;
    // Cleared before sending, so a further call does not send the same request twice.
    gPending = false;
    MarkNextQuitFromSystem();
    SendEventToSelf(kCoreEventClass, 'quit');
}

UInt32 TerminationSignalCount() {
    return gSignals;
}
