// An answer about the desktop's programs that takes long to find (xdg-mime
// runs, every desktop entry is read): the Go menu and the listings'
// contextual menus name the web browser and the file manager at each
// opening, and a busy machine would keep the user waiting seconds for them.
//
// The answer is found in a child process, a copy of the program made for
// the one question: it reads the desktop's files and runs xdg-mime with
// tables of its own, writes the answer (plain text) to a pipe and ends. The
// program reads the pipe on its event loop when the answer comes; until then
// a question gets the answer found before, or none. Nothing is shared with
// the child, so nothing it reads can be freed under it, and the program's
// exit waits for nothing: a child still searching is killed and reaped.
//
// Used on the main thread only.
#pragma once

#include <QPointer>
#include <QSocketNotifier>

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>

class DesktopAnswer {
public:
    // Runs in the child; its argument is what the answer depends on besides
    // the desktop (the user's choice, say). It may read files and start
    // programs, never touch windows, preferences or the event loop.
    using Finder = std::string (*)(const std::string& input);

    explicit DesktopAnswer(Finder find);
    // Kills and reaps a child still searching.
    ~DesktopAnswer();
    DesktopAnswer(const DesktopAnswer&) = delete;
    DesktopAnswer& operator=(const DesktopAnswer&) = delete;

    // The answer found for `input`; none when no search for that input has
    // ended yet. Never waits: a search starts behind the answer when there
    // is none for the input and the desktop as they are now, when the one
    // there is older than `freshFor`, or when it was found while the
    // desktop's files were still changing.
    std::optional<std::string> Get(const std::string& input = "");
    // Starts the search Get would start, so that the first question finds
    // the answer there.
    void Prepare(const std::string& input = "");
    // Waits, at most `timeout`, until the answer for the input asked last
    // and the desktop as it is now has been found (searching when none is
    // under way): for a caller that cannot do without it. False on timeout.
    bool Settle(std::chrono::milliseconds timeout);
    // Settles every answer of the program (see Settle) within the timeout.
    static bool SettleAll(std::chrono::milliseconds timeout);

    // Called on the event loop when a new answer has been read.
    void (*answered)() = nullptr;
    std::chrono::steady_clock::duration freshFor = std::chrono::seconds(60);
    // A child that has not answered by then is taken for stuck: it is
    // killed, and the next question starts another.
    std::chrono::steady_clock::duration giveUpAfter = std::chrono::seconds(30);
    // How many searches were started (each one a child process).
    int Searches() const { return searches_; }

private:
    // The input and the state of the desktop's files an answer holds for;
    // `recent` when they changed too lately for a later change to show.
    std::string KeyOf(const std::string& input, bool& recent) const;
    void Start(const std::string& key, const std::string& input, bool recent);
    // Reads what the child wrote; at its end, takes the answer and reaps.
    void ReadChild();
    void Finish(bool ok);
    void Abandon();
    bool Waiting() const { return child_ > 0; }

    Finder find_;
    // The search under way.
    pid_t child_ = -1;
    int pipe_ = -1;
    QPointer<QSocketNotifier> notifier_;
    std::string readSoFar_, searchKey_, searchInput_;
    bool searchRecent_ = false;
    std::chrono::steady_clock::time_point started_;
    // The answer found last.
    bool have_ = false;
    std::string key_, input_, answer_;
    bool final_ = false;
    std::chrono::steady_clock::time_point found_;
    std::string lastInput_;
    std::string failedKey_; // the search for it ended without an answer
    std::chrono::steady_clock::time_point failedAt_;
    int searches_ = 0;
};
