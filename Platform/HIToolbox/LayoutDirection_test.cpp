// Which way the windows read follows the user's language, decided once as
// the program's Qt application is made: each case runs in a process of its
// own, made before any application exists.
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/HIView.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// 2 when a window made under the language settings reads right to left, 1
// when left to right, 0 when none could be made.
int DirectionUnder(const char* lcAll, const char* lcMessages, const char* lang) {
    pid_t pid = fork();
    if (pid == 0) {
        for (auto [name, value] : {std::pair{"LC_ALL", lcAll}, {"LC_MESSAGES", lcMessages}, {"LANG", lang}})
            value != nullptr ? setenv(name, value, 1) : unsetenv(name);
        unsetenv("LANGUAGE");
        Rect bounds{100, 100, 200, 300};
        WindowRef window = nullptr;
        if (CreateNewWindow(kDocumentWindowClass, kWindowStandardDocumentAttributes, &bounds, &window) !=
            noErr)
            _exit(0);
        _exit(HIViewIsLaidOutRightToLeft(HIViewGetRoot(window)) ? 2 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(LayoutDirection, FollowsTheLanguageOfTheUsersMessages) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr) << "each case makes its own application";
    struct Case {
        const char *lcAll, *lcMessages, *lang;
        int expected;
    } cases[] = {
        {nullptr, nullptr, "C.UTF-8", 1},
        {nullptr, nullptr, "en_GB.UTF-8", 1},
        {nullptr, nullptr, "he_IL.UTF-8", 2},
        {nullptr, nullptr, "ar_EG.UTF-8", 2},
        {nullptr, "fa_IR.UTF-8", "en_US.UTF-8", 2},       // the messages' language decides
        {"de_DE.UTF-8", "he_IL.UTF-8", "he_IL.UTF-8", 1}, // and LC_ALL above it
    };
    for (const Case& c : cases)
        EXPECT_EQ(DirectionUnder(c.lcAll, c.lcMessages, c.lang), c.expected)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " " << c.lang;
}

} // namespace
