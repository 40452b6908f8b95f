/*
 * Drives the notification queue and the click handler with no desktop present, so the tests look
 * at the queue, the last sound and the calls a click makes. The fixture starts the module and
 * installs four click procedures that append a short text to one shared list, emptied before each
 * test. The batch test has to read the queue between its posts and the release, because the
 * release empties it.
 */
#include "app/UserNotifications.h"

#include "CoreFoundation/CFNumber.h"
#include "model/Preferences.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gClicks;

class UserNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No desktop here: the notification service is absent.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        InitPreferences(nullptr, nullptr, nullptr);
        SInt32 code = 0;
        // A fatal failure here skips the test body, so no test runs against a module that did not
        // start.
        ASSERT_EQ(UserNotificationsStartup(code), noErr);
        gClicks.clear();
        UserNotificationClickProcs procs{};
        procs.bringProgramToFront = [] { gClicks.push_back("front"); };
        procs.showTransferEntry = [](SInt16 id) { gClicks.push_back("row " + std::to_string(id)); };
        procs.revealFile = [](const std::string& path) { gClicks.push_back("reveal " + path); };
        procs.selectWindowOfRequest = [](SInt16 id) { gClicks.push_back("window " + std::to_string(id)); };
        SetUserNotificationClickProcs(procs);
    }
    void TearDown() override { UserNotificationsShutdown(); }
};

TEST_F(UserNotificationsTest, OneBatchMergesByKindAndOutcomeAndPlaysOneSound) {
    struct Step {
        SInt32 kind;
        OSStatus error;
        const char* text;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> titles; // in posting order, with their descriptions
        const char* sound;
    } cases[] = {
        {"three downloads",
         {{0, 0, "a"}, {0, 0, "b"}, {0, 0, "c"}},
         {"Download Finished: a, b, c"},
         "TransferFinish.wav"},
        {"failed and finished uploads",
         {{2, -43, "x"}, {2, 0, "y"}, {2, 0, "z"}},
         {"Upload Failed: x", "Upload Finished: y, z"},
         "TransferFailed.wav"},
        // The user's own cancel is no failure and tells nothing.
        {"cancelled only", {{0, -128, "gone"}}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without the hold each post would deliver at once and the queue would read empty below.
        HoldUserNotifications();
        for (const Step& s : c.steps)
            PostUserNotification(s.kind, s.error, 7, String255(s.text), nullptr);
        std::vector<std::string> queued;
        for (const QueuedNotification& n : QueuedUserNotifications())
            queued.push_back(n.title + ": " + n.description);
        EXPECT_EQ(queued, c.titles);
        ReleaseUserNotifications();
        EXPECT_TRUE(QueuedUserNotifications().empty());
        // The last case follows one that played the failure sound, so its empty string also shows
        // that a release with nothing queued does not leave the earlier sound standing.
        EXPECT_EQ(LastUserNotificationSound(), c.sound);
    }
}

TEST_F(UserNotificationsTest, AClickShowsTheFailedRowTheDownloadedFileOrTheAskingWindow) {
    auto click = [](SInt32 error, SInt32 id, const char* path) {
        CFMutableDictionaryRef context = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                   &kCFTypeDictionaryValueCallBacks);
        CFNumberRef e = CFNumberCreate(nullptr, kCFNumberSInt32Type, &error);
        CFNumberRef r = CFNumberCreate(nullptr, kCFNumberSInt32Type, &id);
        CFDictionarySetValue(context, CFSTR("error"), e);
        CFDictionarySetValue(context, CFSTR("returnID"), r);
        if (path != nullptr) {
            CFStringRef p = CFStringCreateWithCString(nullptr, path, kCFStringEncodingUTF8);
            CFDictionarySetValue(context, CFSTR("path"), p);
            // The dictionary's type callbacks retain the value, so the local reference can go
            // before the click.
            CFRelease(p);
        }
        HandleNotificationClick(context);
        CFRelease(e);
        CFRelease(r);
        CFRelease(context);
    };
    click(-43, 12, nullptr);
    click(0, 13, "/home/u/Downloads/f.bin");
    click(0, 14, nullptr);
    HandleNotificationClick(CFSTR("not a dictionary"));
    // Five entries from four calls: error -43 gives front and row 12, the download gives the
    // reveal alone without front, id 14 with no path gives front and window 14, and the string
    // context adds nothing.
    EXPECT_EQ(gClicks, (std::vector<std::string>{"front", "row 12", "reveal /home/u/Downloads/f.bin", "front",
                                                 "window 14"}));
}

TEST_F(UserNotificationsTest, AfterShutdownNothingIsQueuedOrHeld) {
    UserNotificationsShutdown();
    HoldUserNotifications();
    PostUserNotification(0, 0, 1, String255("late"), nullptr);
    EXPECT_EQ(UserNotificationHoldCount(), 0u);
    EXPECT_TRUE(QueuedUserNotifications().empty());
    // TearDown shuts the module down once more, so it is started again to give TearDown a running
    // one.
    SInt32 code = 0;
    ASSERT_EQ(UserNotificationsStartup(code), noErr);
}

} // namespace
