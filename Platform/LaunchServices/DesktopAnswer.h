// An answer about the desktop's programs that takes long to find (xdg-mime
// runs, every desktop entry read): a menu that shows it asks at every
// opening, and a busy machine would keep the user waiting seconds for the
// menu. It is found on a thread of its own, ahead of the first question
// where the program asks for it at start, and kept while what it depends on
// stays as it was.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class DesktopAnswer {
public:
    // `find` runs on the answer's own thread: it may read files and start
    // programs, never touch windows or the program's preferences. Its
    // argument is what the answer depends on besides the desktop (the
    // user's choice, say).
    explicit DesktopAnswer(std::function<std::string(const std::string& input)> find);
    // Waits for an answer still being found.
    ~DesktopAnswer();
    DesktopAnswer(const DesktopAnswer&) = delete;
    DesktopAnswer& operator=(const DesktopAnswer&) = delete;

    // Starts finding the answer for `input`, unless it is known or being
    // found.
    void Prepare(const std::string& input = "");
    // The answer for `input` and the desktop as it is now. Waits only when
    // none was found for them yet (at the first question, or once the
    // desktop's programs or the input changed). An answer older than
    // `freshFor`, or found while the desktop was still changing, is given
    // once more while a new one is found behind it.
    std::string Get(const std::string& input = "");

    std::chrono::steady_clock::duration freshFor = std::chrono::seconds(60);

private:
    // With the lock held: a search for the key, unless one runs.
    void StartLocked(const std::string& key, const std::string& input, bool recent);

    std::function<std::string(const std::string&)> find_;
    std::mutex mutex_;
    std::condition_variable found_;
    std::thread worker_;
    bool running_ = false;
    bool have_ = false;
    std::string key_, answer_;
    bool final_ = false; // found once the desktop had settled
    std::chrono::steady_clock::time_point when_;
};
