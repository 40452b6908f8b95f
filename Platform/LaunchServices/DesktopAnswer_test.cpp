#include "LaunchServices/DesktopAnswer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The user's list of default programs, written with a time well in the
// past (a change of the last two seconds is not trusted to show).
void WriteDefaults(const std::string& text, std::chrono::hours age) {
    const std::string path = std::string(std::getenv("XDG_CONFIG_HOME")) + "/mimeapps.list";
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
    fs::last_write_time(path, fs::file_time_type::clock::now() - age);
}

// Counts its searches, each answered with the input and its number, on
// whichever thread it ran.
struct Finder {
    std::atomic<int> searches{0};
    std::atomic<bool> onCaller{false};
    std::thread::id caller = std::this_thread::get_id();
    DesktopAnswer answer{[this](const std::string& input) {
        onCaller = onCaller || std::this_thread::get_id() == caller;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // a slow xdg-mime
        return input + " " + std::to_string(++searches);
    }};
};

// Asks until the answer is `wanted`, at most five seconds: a search behind
// the answer given ends on its own thread.
bool Becomes(Finder& f, const std::string& input, const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (f.answer.Get(input) != wanted)
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

TEST(DesktopAnswer, IsFoundOnceOffTheCallersThreadAndKeptWhileTheDesktopStaysAsItWas) {
    WriteDefaults("[Default Applications]\n", std::chrono::hours(2));
    Finder f;
    f.answer.Prepare("folders");
    EXPECT_EQ(f.answer.Get("folders"), "folders 1"); // waits for the search begun ahead
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(f.answer.Get("folders"), "folders 1");
    EXPECT_EQ(f.searches, 1);
    EXPECT_FALSE(f.onCaller) << "the search ran on the caller's thread";

    // Another input, or a changed list of defaults: the answer is found
    // anew, and waited for (an answer about another desktop is never given).
    EXPECT_EQ(f.answer.Get("chosen"), "chosen 2");
    WriteDefaults("[Default Applications]\ninode/directory=other.desktop\n", std::chrono::hours(1));
    EXPECT_EQ(f.answer.Get("chosen"), "chosen 3");
    EXPECT_EQ(f.answer.Get("chosen"), "chosen 3");
}

TEST(DesktopAnswer, AnOldAnswerIsGivenOnceMoreWhileItsSuccessorIsFound) {
    WriteDefaults("[Default Applications]\n", std::chrono::hours(2));
    Finder f;
    f.answer.freshFor = std::chrono::milliseconds(0);
    EXPECT_EQ(f.answer.Get(), " 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(f.answer.Get(), " 1") << "an aged answer kept the caller waiting";
    EXPECT_TRUE(Becomes(f, "", " 2"));

    // A list changed within the last two seconds may change again in the
    // same tick of the file system's clock: what was found then is asked
    // again behind the next question.
    f.answer.freshFor = std::chrono::hours(1);
    WriteDefaults("[Default Applications]\ntext/html=b.desktop\n", std::chrono::hours(0));
    const std::string found = f.answer.Get();
    EXPECT_EQ(found.substr(0, 1), " ");
    EXPECT_NE(found, " 2");
    const int searches = f.searches;
    EXPECT_TRUE(Becomes(f, "", " " + std::to_string(searches + 1)));
}

} // namespace
