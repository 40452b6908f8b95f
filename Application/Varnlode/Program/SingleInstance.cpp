/*
 * Decides at launch whether this process becomes the user's one running program or passes its
 * command line to the one already there. HandOffToRunningInstance repeats two steps until its
 * deadline: it looks for a declared program and sends it the events built by LaunchEvents, or,
 * when none is declared, tries for the instance lock. Getting the lock ends the search, because no
 * other process holds it then. The lock's descriptor is the one piece of state kept between calls.
 */
#include "SingleInstance.h"

#include "app/Droplets.h"
#include "app/VarnlodeApplication.h"

#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/Processes.h"
#include "core/MyAEHelpers.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

constexpr OSType kProgramType = 'APPL';
constexpr OSType kProgramSignature = 'Varn';

// The open descriptor of the lock file, -1 until the lock is taken. Nothing here closes it
// afterwards, since that would give up the flock.
int gLock = -1;

using Clock = std::chrono::steady_clock;

// The events that carry the launch to the program at the address.
std::vector<AppleEvent> LaunchEvents(const LaunchArguments& launch, const AEAddressDesc& target,
                                     OSStatus& err) {
    std::vector<AppleEvent> events;
    err = noErr;
    // An event that cannot be made is left out and the first error is kept, but the others are
    // still made. The list can thus come back filled together with an error, and the caller has to
    // dispose of its events either way.
    auto add = [&](OSStatus made, AppleEvent& event) {
        if (made == noErr)
            events.push_back(event);
        else if (err == noErr)
            err = made;
    };
    if (!launch.files.empty()) {
        AppleEvent event{typeNull, nullptr};
        add(MakeOpenDocumentsEvent(target, launch.files, event), event);
    }
    for (const std::string& url : launch.urls) {
        AppleEvent event{typeNull, nullptr};
        add(MakeGetURLEvent(target, url, event), event);
    }
    if (!launch.dropletFiles.empty()) {
        AppleEvent event{typeNull, nullptr};
        add(MakeDropletUploadEvent(target, launch.dropletURL, launch.dropletFiles, event), event);
    }
    if (!launch.serviceItems.empty()) {
        AppleEvent event{typeNull, nullptr};
        add(MakeServiceEvent(target, launch.serviceName, launch.serviceItems, event), event);
    }
    if (launch.files.empty() && launch.urls.empty() && launch.dropletURL.empty() &&
        launch.serviceName.empty()) {
        AppleEvent event{typeNull, nullptr};
        add(AECreateAppleEvent(kCoreEventClass, 'rapp', &target, kAutoGenerateReturnID, kAnyTransactionID,
                               &event),
            event);
    }
    return events;
}

// Ticks of 1/60 second, rounded up so that a short rest still waits: 0.01 s is 0.6 ticks and
// becomes 1. A passed deadline gives 0 and not a negative number, as AESend takes -1 and -2 for
// its default and its endless wait.
SInt32 TicksUntil(Clock::time_point deadline) {
    const double seconds = std::chrono::duration<double>(deadline - Clock::now()).count();
    return seconds <= 0 ? 0 : SInt32(std::ceil(seconds * 60));
}

} // namespace

Boolean TakeInstanceLock() {
    // A second flock through a new descriptor would collide with this process's own lock, so a
    // repeated call answers from gLock.
    if (gLock >= 0)
        return true;
    std::string folder;
    if (GetRendezvousFolder(folder) != noErr)
        return false;
    const int fd = open((folder + "/Varnlode.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return false;
    }
    gLock = fd;
    return true;
}

SInt32 FindRunningInstance() {
    for (const auto& [pid, identity] : DeclaredProcessIdentities())
        if (pid != SInt32(getpid()) && identity.type == kProgramType &&
            identity.signature == kProgramSignature)
            return pid;
    return 0;
}

HandOff HandOffToRunningInstance(const LaunchArguments& launch, double seconds, std::string& message) {
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    SInt32 pid = 0;
    for (;;) {
        pid = FindRunningInstance();
        if (pid != 0) {
            AEAddressDesc target{typeNull, nullptr};
            OSStatus err = AECreateDesc(typeKernelProcessID, &pid, sizeof pid, &target);
            std::vector<AppleEvent> events =
                err == noErr ? LaunchEvents(launch, target, err) : std::vector<AppleEvent>();
            MyAEDisposeDesc(target);
            size_t sent = 0;
            // The loop runs on after an error so that the unsent events are disposed of too.
            for (AppleEvent& event : events) {
                if (err == noErr) {
                    // Each event gets only what is left until the common deadline: with 10 seconds
                    // in all and 4 used up by the first, the second waits at most 360 ticks.
                    err = AESend(&event, nullptr, kAENoReply | kAEWantReceipt, kAENormalPriority,
                                 TicksUntil(deadline), nullptr, nullptr);
                    if (err == noErr)
                        ++sent;
                }
                MyAEDisposeDesc(event);
            }
            if (err == noErr)
                return HandOff::kHandedOver;
            if (err == errAETimeout)
                break;
            // A program between its declaration and its listening, or one
            // on its way out (it withdrew its declaration, or ended, without
            // taking the event), is looked for again; what it took is not
            // sent twice.
            const Boolean gone = err == procNotFound || FindRunningInstance() != pid;
            // Only a vanished program that took nothing leads to another round. With the first of
            // three events taken and the second failed, the result is kFailed even if the program
            // is gone.
            if (!gone || sent > 0) {
                message = "Varnlode: the running Varnlode (process " + std::to_string(pid) +
                          ") refused the request (error " + std::to_string(err) + ")";
                return HandOff::kFailed;
            }
        } else if (TakeInstanceLock()) {
            return HandOff::kBecomeFirst;
        }
        // Checked after an attempt, so even a time of zero seconds allows one.
        if (Clock::now() >= deadline)
            break;
        // The other program is starting or ending: it is looked for again
        // after a short while, up to the deadline.
        std::this_thread::sleep_for(
            std::min<Clock::duration>(std::chrono::milliseconds(20), deadline - Clock::now()));
    }
    const long whole = std::lround(seconds);
    message = pid != 0 ? "Varnlode: the running Varnlode (process " + std::to_string(pid) +
                             ") did not answer within " + std::to_string(whole) + " seconds"
                       : "Varnlode: another Varnlode is starting or quitting and did not answer within " +
                             std::to_string(whole) + " seconds";
    return HandOff::kTimedOut;
}
