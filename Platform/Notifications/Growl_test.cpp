// The notifications on a real desktop service: dunst on a private session
// bus and Xvfb display. A post shows, dunst's default action is the click,
// which comes back with the context it was posted with; without a service
// nothing is shown and nothing waits.
#include "Notifications/Growl.h"

#include "CoreFoundation/CFNumber.h"
#include "TestSupport/DesktopSession.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace {

const bool kInSession = (vltest::EnterDesktopSession(), true);

std::vector<SInt32> gClickedReturnIDs;

void Clicked(CFPropertyListRef context) {
    if (context == nullptr || CFGetTypeID(context) != CFDictionaryGetTypeID())
        return;
    auto n = static_cast<CFNumberRef>(
        CFDictionaryGetValue(static_cast<CFDictionaryRef>(context), CFSTR("returnID")));
    SInt32 id = 0;
    if (n != nullptr && CFNumberGetValue(n, kCFNumberSInt32Type, &id))
        gClickedReturnIDs.push_back(id);
}

void Pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool AwaitTrue(const std::function<bool()>& condition, int seconds = 20) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        Pump();
    }
    return true;
}

std::string Tool(const std::string& command) {
    return vltest::RunToolPumping(command, Pump);
}

CFDictionaryRef Context(SInt32 returnID) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt32Type, &returnID);
    const void* keys[] = {CFSTR("returnID")};
    const void* values[] = {n};
    CFDictionaryRef context = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                                 &kCFTypeDictionaryValueCallBacks);
    CFRelease(n);
    return context;
}

TEST(GrowlTest, APostShowsUnderDunstAndItsDefaultActionIsTheClick) {
    if (!vltest::InDesktopSession())
        GTEST_SKIP() << "needs " << vltest::MissingDesktopTools();
    if (Tool("command -v dunst dunstctl >/dev/null && echo yes").empty())
        GTEST_SKIP() << "needs dunst";
    int argc = 1;
    char name[] = "growl_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);

    const void* keys[] = {CFSTR("ApplicationName")};
    const void* values[] = {CFSTR("Varnlode")};
    CFDictionaryRef registration = CFDictionaryCreate(
        nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    GrowlDelegate delegate{56, 1, registration, Clicked, nullptr, {}};
    ASSERT_TRUE(Growl_SetDelegate(&delegate));

    // No service yet: nothing is running and a post waits for nothing.
    EXPECT_FALSE(Growl_IsRunning());

    const pid_t dunst = fork();
    if (dunst == 0) {
        execlp("dunst", "dunst", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(dunst, 0);
    EXPECT_TRUE(AwaitTrue([] { return Growl_IsRunning(); }));

    auto post = [](SInt32 returnID) {
        CFDictionaryRef context = Context(returnID);
        Growl_NotifyWithTitleDescriptionNameIconPriorityStickyClickContext(
            CFSTR("Download Finished"), CFSTR("a.bin, b.bin"), CFSTR("Download Finished"), nullptr, 0, false,
            context);
        CFRelease(context);
        EXPECT_TRUE(AwaitTrue([] { return GrowlPendingPostCount() == 0 && GrowlShownCount() == 1; }));
        EXPECT_TRUE(AwaitTrue([] { return Tool("dunstctl count displayed") == "1\n"; }));
    };
    // Closed without a click: kept in the history with its texts, and no click.
    post(7);
    Tool("dunstctl close");
    EXPECT_TRUE(AwaitTrue([] { return GrowlShownCount() == 0; }));
    const std::string history = Tool("dunstctl history");
    EXPECT_NE(history.find("Download Finished"), std::string::npos) << history;
    EXPECT_NE(history.find("a.bin, b.bin"), std::string::npos) << history;

    // Clicked: the click comes back with its own context.
    post(8);
    Tool("dunstctl action 0");
    EXPECT_TRUE(AwaitTrue([] { return !gClickedReturnIDs.empty(); }));
    EXPECT_EQ(gClickedReturnIDs, std::vector<SInt32>{8});
    EXPECT_TRUE(AwaitTrue([] { return GrowlShownCount() == 0; }));

    Growl_SetDelegate(nullptr);
    CFRelease(registration);
    kill(dunst, SIGTERM);
    waitpid(dunst, nullptr, 0);
}

} // namespace
