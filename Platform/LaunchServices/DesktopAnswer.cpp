/*
 * Keeps the last answer of a slow search and runs the search on a worker thread, one at a time. An
 * answer belongs to a key made of the input and the state of the desktop's programs, so a change
 * in either calls for a new search. Prepare starts one ahead of need; Get waits only when no
 * answer fits the key. The mutex guards everything the threads share, and StartLocked must be
 * called with it held.
 */
#include "LaunchServices/DesktopAnswer.h"

#include "LaunchServices/DesktopEntries.h"

#include <utility>

namespace {

std::string KeyOf(const std::string& input, bool& recent) {
    return input + "\n" + DesktopProgramsState(recent);
}

} // namespace

DesktopAnswer::DesktopAnswer(std::function<std::string(const std::string& input)> find)
    : find_(std::move(find)) {}

DesktopAnswer::~DesktopAnswer() {
    // Waits and joins, as the worker uses this object until its last step.
    std::unique_lock<std::mutex> lock(mutex_);
    found_.wait(lock, [this] { return !running_; });
    std::thread done = std::move(worker_);
    lock.unlock();
    if (done.joinable())
        done.join();
}

void DesktopAnswer::StartLocked(const std::string& key, const std::string& input, bool recent) {
    if (running_)
        return;
    // The thread before has ended (running_ is false): joining it is quick.
    if (worker_.joinable())
        worker_.join();
    running_ = true;
    worker_ = std::thread([this, key, input, recent] {
        // Searches without the lock, so Get can hand out an earlier answer meanwhile.
        std::string answer = find_(input);
        std::lock_guard<std::mutex> lock(mutex_);
        have_ = true;
        key_ = key;
        answer_ = std::move(answer);
        final_ = !recent;
        when_ = std::chrono::steady_clock::now();
        running_ = false;
        found_.notify_all();
    });
}

void DesktopAnswer::Prepare(const std::string& input) {
    bool recent = false;
    const std::string key = KeyOf(input, recent);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!(have_ && key_ == key))
        StartLocked(key, input, recent);
}

std::string DesktopAnswer::Get(const std::string& input) {
    bool recent = false;
    const std::string key = KeyOf(input, recent);
    std::unique_lock<std::mutex> lock(mutex_);
    if (have_ && key_ == key) {
        // An unsettled or old answer is still returned at once; the search started here serves
        // later calls.
        if (!final_ || std::chrono::steady_clock::now() - when_ > freshFor)
            StartLocked(key, input, recent);
        return answer_;
    }
    // None for this desktop: a search for another key ends first, then one
    // for this key, unless the one that ended was for it.
    found_.wait(lock, [this] { return !running_; });
    if (!(have_ && key_ == key)) {
        StartLocked(key, input, recent);
        found_.wait(lock, [this] { return !running_; });
    }
    return answer_;
}
