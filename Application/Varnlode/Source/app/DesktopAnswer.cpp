#include "app/DesktopAnswer.h"

#include "LaunchServices/DesktopEntries.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A file system keeps times of a clock tick: a change within that tick of
// the one an answer was found after would not show in the desktop's state.
// Such an answer is asked again once the tick has surely passed.
constexpr auto kTick = std::chrono::seconds(2);

// An answer names a program or two; anything longer is no answer.
constexpr size_t kLongestAnswer = 64 * 1024;

// The program's answers, for SettleAll; made before the first answer, so
// it outlasts them all.
std::vector<DesktopAnswer*>& Answers() {
    static std::vector<DesktopAnswer*> answers;
    return answers;
}

// The child's plain blocking write: the program's own descriptor helpers
// may wait through its event loop's epoll set, which a forked child shares
// with the program and must not touch.
void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

void Reap(pid_t child, int* status) {
    while (waitpid(child, status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

DesktopAnswer::DesktopAnswer(Finder find) : find_(find) {
    Answers().push_back(this);
}

DesktopAnswer::~DesktopAnswer() {
    Abandon();
    auto& answers = Answers();
    answers.erase(std::remove(answers.begin(), answers.end(), this), answers.end());
}

std::string DesktopAnswer::KeyOf(const std::string& input, bool& recent) const {
    return input + "\n" + DesktopProgramsState(recent);
}

std::optional<std::string> DesktopAnswer::Get(const std::string& input) {
    lastInput_ = input;
    const auto now = Clock::now();
    if (Waiting() && now - started_ > giveUpAfter)
        Abandon();
    bool recent = false;
    const std::string key = KeyOf(input, recent);
    const bool forInput = have_ && input_ == input;
    const bool current =
        forInput && key_ == key && now - found_ <= freshFor && (final_ || now - found_ <= kTick);
    // A search that ended without an answer is not repeated at every
    // question while the desktop stays as it was.
    const bool failedLately = failedKey_ == key && now - failedAt_ <= freshFor;
    if (!current && !failedLately) {
        // A search for another input or another state of the desktop would
        // answer what is no longer asked.
        if (Waiting() && searchKey_ != key)
            Abandon();
        if (!Waiting())
            Start(key, input, recent);
    }
    return forInput ? std::optional<std::string>(answer_) : std::nullopt;
}

void DesktopAnswer::Prepare(const std::string& input) {
    Get(input);
}

bool DesktopAnswer::Settle(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        bool recent = false;
        const std::string key = KeyOf(lastInput_, recent);
        if (Waiting() && searchKey_ != key)
            Abandon();
        if (!Waiting()) {
            if (have_ && input_ == lastInput_ && key_ == key)
                return true;
            if (failedKey_ == key)
                return false; // asking again would fail again
            Start(key, lastInput_, recent);
            if (!Waiting())
                return false; // no child could be made
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd child{pipe_, POLLIN, 0};
        const int ready = poll(&child, 1, int(std::min<long long>(left.count(), 1000)));
        if (ready > 0)
            ReadChild();
    }
}

bool DesktopAnswer::SettleAll(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    bool settled = true;
    for (DesktopAnswer* answer : Answers())
        settled = answer->Settle(std::max(std::chrono::milliseconds(0),
                                          std::chrono::duration_cast<std::chrono::milliseconds>(
                                              deadline - Clock::now()))) &&
                  settled;
    return settled;
}

void DesktopAnswer::Start(const std::string& key, const std::string& input, bool recent) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return;
    const pid_t child = fork();
    if (child == 0) {
        // A process group of its own: killing it ends the programs it
        // started too. It reads nothing from the terminal.
        setpgid(0, 0);
        const int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        // The child never returns into the program, nor runs its exit
        // handlers: they belong to the program.
        try {
            WriteAll(ends[1], find_(input));
        } catch (...) {
            _exit(1);
        }
        _exit(0);
    }
    close(ends[1]);
    if (child < 0) {
        close(ends[0]);
        return;
    }
    setpgid(child, child); // whichever of the two comes first
    fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    child_ = child;
    pipe_ = ends[0];
    readSoFar_.clear();
    searchKey_ = key;
    searchInput_ = input;
    searchRecent_ = recent;
    started_ = Clock::now();
    ++searches_;
    // Without an application (a tool, a test) the answer is read when the
    // program settles it, or at the next question after it came.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        notifier_ = new QSocketNotifier(pipe_, QSocketNotifier::Read, app);
        QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [this] { ReadChild(); });
    }
}

void DesktopAnswer::ReadChild() {
    if (!Waiting())
        return;
    char buffer[4096];
    bool overlong = false;
    for (;;) {
        const ssize_t n = read(pipe_, buffer, sizeof buffer);
        if (n > 0) {
            const size_t room = kLongestAnswer - std::min(kLongestAnswer, readSoFar_.size());
            readSoFar_.append(buffer, std::min(room, size_t(n)));
            overlong = overlong || size_t(n) > room;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // more to come
        Finish(n == 0 && !overlong);
        return;
    }
}

void DesktopAnswer::Finish(bool ok) {
    if (notifier_ != nullptr) {
        // Possibly called from the notifier's own signal.
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    close(pipe_);
    pipe_ = -1;
    // The pipe ended with the child: reaping it is quick.
    int status = 0;
    Reap(child_, &status);
    child_ = -1;
    if (!ok || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        failedKey_ = searchKey_;
        failedAt_ = Clock::now();
        return; // the answer before stands
    }
    failedKey_.clear();
    have_ = true;
    key_ = searchKey_;
    input_ = searchInput_;
    answer_ = readSoFar_;
    final_ = !searchRecent_;
    found_ = Clock::now();
    if (answered != nullptr)
        answered();
}

void DesktopAnswer::Abandon() {
    if (!Waiting())
        return;
    kill(-child_, SIGKILL);
    kill(child_, SIGKILL);
    Reap(child_, nullptr);
    child_ = -1;
    delete notifier_.data();
    notifier_ = nullptr;
    close(pipe_);
    pipe_ = -1;
}
