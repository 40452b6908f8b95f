#include "windows/TransferRowTexts.h"

#include "core/MyNumberTexts.h"
#include "core/MyStrings.h"
#include "model/BundleTablesTest.h"
#include "transfers/ProgressRate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(CFStringRef s) {
    if (s == nullptr)
        return "(nil)";
    std::string text = PascalStringFromCFString(s).Str();
    CFRelease(s);
    return text;
}

class TransferRowTextsTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        ASSERT_EQ(NewTransferEntry(entry), noErr);
    }
    void TearDown() override {
        ReleaseTransferEntry(entry);
        BundleTablesTest::TearDown();
    }
    void Set(const char* url) { SetTransferEntryURL(entry, String2502(url)); }

    TransferEntry* entry = nullptr;
};

TEST_F(TransferRowTextsTest, TheTitleSaysWhatIsDoneToWhichItem) {
    const struct {
        const char* url;
        const char* title;
    } cases[] = {
        {"fDN ftp://h/dir/photo.jpg", "Download photo.jpg"},
        {"hDW http://h/page.html", "Download page.html"},
        {"fUP ftp://h/up/report.pdf", "Upload report.pdf"},
        {"fCS ftp://h/big/", "Calculate big's Size"},
        {"fSC ftp://h/", "Send Command"},
        {"fSP ftp://h/x.sh", "Set x.sh's Permissions"},
        {"fMD ftp://h/site/", "Mirror site"},
        {"http://h/plain.txt", "plain.txt"},      // no code: the bare name
        {"fOT ftp://h/opened.txt", "opened.txt"}, // an action without a title of its own
    };
    for (const auto& c : cases) {
        Set(c.url);
        EXPECT_EQ(Text(FormatTransferTitle(entry)), c.title) << c.url;
    }
}

TEST_F(TransferRowTextsTest, TheStatusLineNamesTheStepAndWhyTheTransferEnded) {
    const struct {
        SInt32 state;
        const char* stateURL;
        OSStatus result;
        const char* status;
    } cases[] = {
        {28, "fDN ftp://h/dir/a.bin", 1, "Transferring a.bin"},
        {28, "fDN ftp://h/dir/a.bin", 0, "Transferring a.bin"},
        {0, "", -550, " - server error 550, check the transcript"},
        {28, "fDN ftp://h/dir/a.bin", -128, "Transferring a.bin - stopped"},
        {2, "", -3259, "Connected - The operation timed out."},
        // The text of what happened: an end of file is no refused connection.
        {0, "", -39, " - The end of the file was reached."},
        {0, "", -12345678, " - Mac OS error -12345678"},
        {999, "", 0, ""}, // a step without a text shows nothing
    };
    for (const auto& c : cases) {
        SetTransferEntryResult(entry, c.result);
        entry->state = c.state;
        entry->stateURL.Assign(c.stateURL);
        EXPECT_EQ(Text(FormatTransferStatus(entry)), c.status) << c.result;
    }
}

TEST_F(TransferRowTextsTest, TheTimeRemainingDropsSecondsFromAMinuteOn) {
    const struct {
        double estimate, elapsed;
        const char* text;
    } cases[] = {
        {5400, 1800, "1 hour remaining"},
        {3725 + 10, 10, "1 hour, 2 minutes remaining"},
        {59.5 + 3, 3, "60 seconds remaining"},
        {1.4, 1.0, "0 seconds remaining"},
        {10, 20, "0 seconds remaining"}, // beyond the estimate
        {1.0 + 2, 2, "1 second remaining"},
        {86400 + 3600 + 60 + 1, 0, "1 day, 1 hour, 1 minute remaining"},
        {2 * 86400 + 5 * 3600 + 7 * 60 + 59, 0, "2 days, 5 hours, 7 minutes remaining"},
        {3 * 86400, 0, "3 days remaining"},
        {86400 + 2 * 60, 0, "1 day, 2 minutes remaining"},
        {2 * 3600 + 60, 0, "2 hours, 1 minute remaining"},
        {119.9, 0, "1 minute remaining"},
    };
    for (const auto& c : cases) {
        entry->estimatedDuration = c.estimate;
        entry->elapsed = c.elapsed;
        EXPECT_EQ(Text(FormatTimeRemaining(entry)), c.text) << c.estimate << " - " << c.elapsed;
    }
    entry->estimatedDuration = -1.0;
    EXPECT_EQ(FormatTimeRemaining(entry), nullptr);
}

TEST_F(TransferRowTextsTest, TheProgressLineShowsRateAndTimeOnlyWhenTheyCanBeTold) {
    const std::string k5 = Text(FormatByteSize(5000)), k8 = Text(FormatByteSize(8000));
    const std::string k4 = Text(FormatByteSize(4096));
    entry->bytesTransferred = 5000;
    entry->totalBytes = 8000;
    EXPECT_EQ(Text(FormatProgressLine(entry)), k5 + " of " + k8); // no time yet: no rate
    entry->totalBytes = -1;
    EXPECT_EQ(Text(FormatProgressLine(entry)), k5 + " of ?");

    // Exactly one second or exactly 2048 bytes: no rate yet.
    entry->elapsed = 1.0;
    EXPECT_EQ(FormatTransferRate(entry), nullptr);
    entry->elapsed = 1.5;
    entry->bytesTransferred = 2048;
    EXPECT_EQ(FormatTransferRate(entry), nullptr);

    // 4096 bytes in 2 seconds, at the start of the meter's window.
    entry->bytesTransferred = 4096;
    entry->totalBytes = 8192;
    entry->rate->Reset(0.0, 0);
    entry->rate->Update(2.0, 4096);
    entry->elapsed = 2.0;
    const std::string rate = Text(FormatTransferRate(entry));
    EXPECT_NE(rate, "(nil)");
    entry->estimatedDuration = 4.0;
    entry->state = 17; // a step that moves nothing: no time
    EXPECT_EQ(Text(FormatProgressLine(entry)),
              k4 + " of " + Text(FormatByteSize(8192)) + " (" + rate + "/sec)");
    for (SInt32 moving : {kTransferStateMoving, kTransferStateReceivingBody}) {
        entry->state = moving;
        EXPECT_EQ(Text(FormatProgressLine(entry)),
                  k4 + " of " + Text(FormatByteSize(8192)) + " (" + rate + "/sec) - 2 seconds remaining");
    }
    SetTransferEntryResult(entry, -128); // a stopped row never shows a time
    EXPECT_EQ(Text(FormatProgressLine(entry)),
              k4 + " of " + Text(FormatByteSize(8192)) + " (" + rate + "/sec)");
}

} // namespace
