/*
 * Checks the row texts against exact strings, using one entry that each test gets fresh and fills
 * by hand, with no transfer running. Tables of cases cover the title, the status and the time
 * remaining; the other tests change the entry step by step, so their later checks rest on values
 * set earlier. Sizes and many error texts are expected through the same routines the code uses,
 * which leaves the tests to check how the pieces are chosen and joined.
 */
#include "windows/TransferRowTexts.h"

#include "core/MyMPServices.h"
#include "core/MyNumberTexts.h"
#include "core/MyStrings.h"
#include "model/BundleTablesTest.h"
#include "transfers/ProgressRate.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Takes over the string and releases it, so a formatter's answer can be passed straight in but not
// used afterwards. Nil becomes "(nil)", which keeps it apart from an empty text.
std::string Text(CFStringRef s) {
    if (s == nullptr)
        return "(nil)";
    std::string text = PascalStringFromCFString(s).Str();
    CFRelease(s);
    return text;
}

// Owns the entry for the length of one test. The base class is set up before the entry is made and
// torn down after it is released, so its setup is in place for the entry's whole life.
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

// The address is the same kind of URL throughout; the code in front of it picks the wording.
// Folder names appear without their trailing slash, as in "big" and "site".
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

TEST_F(TransferRowTextsTest, TheStatusLineNamesTheStepOrHowTheTransferEnded) {
    const struct {
        SInt32 state;
        const char* stateURL;
        OSStatus result;
        const char* reply;
        std::string status;
    } cases[] = {
        {28, "fDN ftp://h/dir/a.bin", 1, "", "Transferring a.bin"},
        {28, "fDN ftp://h/dir/a.bin", 0, "", "Transferring a.bin"},
        // An ended row says how it ended, never the step it was at.
        {28, "fDN ftp://h/dir/a.bin", -128, "", "Stopped"},
        {28, "fDN ftp://h/dir/a.bin", -550, "550 Failed to open file.",
         "Failed: " + MacOSErrorString(-550).Str() + " The server said: “550 Failed to open file.”"},
        {0, "", -550, "", "Failed: " + MacOSErrorString(-550).Str()},
        {2, "", -3259, "", "Failed: The operation timed out."},
        // The text of what happened: an end of file is no refused connection.
        {0, "", -39, "", "Failed: The end of the file was reached."},
        {0, "", ErrnoToOSStatus(ECONNREFUSED), "",
         "Failed: The server refused the connection: nothing is listening on that port, or a firewall turned "
         "it away."},
        {0, "", -53011, "", "Failed: " + MacOSErrorString(-53011).Str()},
        {0, "", -12345678, "", "Failed: An unexpected error occurred (error -12345678)."},
        {999, "", 0, "", ""}, // a step without a text shows nothing
    };
    // The entry is reused, so every field the status depends on is set again for each case;
    // otherwise a reply or step from the case before could show up in the next.
    for (const auto& c : cases) {
        SetTransferEntryResult(entry, c.result);
        SetTransferEntryServerReply(entry, String255(c.reply));
        entry->state = c.state;
        entry->stateURL.Assign(c.stateURL);
        const std::string shown = Text(FormatTransferStatus(entry));
        EXPECT_EQ(shown, c.status) << c.result;
        // Holds for all cases, including those whose expected text comes from MacOSErrorString and
        // would not reveal such wording by itself.
        EXPECT_EQ(shown.find("Mac OS"), std::string::npos);
    }
}

TEST_F(TransferRowTextsTest, AResumedTransferShowsTheWholeFilesProgress) {
    // 3.6 MB moved of the 66 MB that were left, after 66 MB that were there.
    const SInt64 before = 66000000, moved = 3600000, left = 3600000 + 400000;
    // Both counts cover only the part moved since resuming; the bytes already there are kept
    // separately and added to each. The line thus shows 69,600,000 of 70,000,000 bytes, not
    // 3,600,000 of 4,000,000.
    entry->bytesTransferred = moved;
    entry->totalBytes = left;
    SetTransferEntryResumedBytes(entry, before);
    EXPECT_EQ(Text(FormatTransferProgress(entry)),
              Text(FormatByteSize(before + moved)) + " of " + Text(FormatByteSize(before + left)));
    SInt64 done = 0, total = 0;
    GetTransferEntryShownProgress(entry, done, total);
    EXPECT_EQ(done, before + moved);
    EXPECT_EQ(total, before + left);
    EXPECT_FALSE(TransferEntryProgressIsIndeterminate(entry));
    // Only data moving toward a size not known yet has no place on the bar.
    entry->totalBytes = -1;
    EXPECT_EQ(Text(FormatTransferProgress(entry)), Text(FormatByteSize(before + moved)) + " of ?");
    EXPECT_TRUE(TransferEntryProgressIsIndeterminate(entry));
    // The total is still unknown and bytes have moved, so the result alone makes the difference
    // here.
    SetTransferEntryResult(entry, -128);
    EXPECT_FALSE(TransferEntryProgressIsIndeterminate(entry)) << "a stopped row stands still";
    // Back to running, so that the last check depends on the missing bytes and not on the stopped
    // result.
    SetTransferEntryResult(entry, kTransferRunning);
    SetTransferEntryResumedBytes(entry, 0);
    entry->bytesTransferred = 0;
    EXPECT_FALSE(TransferEntryProgressIsIndeterminate(entry)) << "nothing moves yet: an empty bar";
}

// The unit is chosen from the time rounded down, and only the seconds are rounded to the nearest.
// So 59.5 seconds stay below a minute and read 60 seconds, while 119.9 read 1 minute with the
// other 59.9 dropped. In the first case 5400 - 1800 leaves 3600, exactly one hour, and the minutes
// vanish from the text.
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
    // A negative estimate means there is none, which gives nil and not "0 seconds remaining".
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
    // The 5000 bytes are enough by themselves, so only the time holds the rate back; the next
    // check turns this round, with enough time and too few bytes.
    EXPECT_EQ(FormatTransferRate(entry), nullptr);
    entry->elapsed = 1.5;
    entry->bytesTransferred = 2048;
    EXPECT_EQ(FormatTransferRate(entry), nullptr);

    // 4096 bytes in 2 seconds, at the start of the meter's window.
    entry->bytesTransferred = 4096;
    entry->totalBytes = 8192;
    // The rate comes from the entry's meter and not from the two fields above, so the meter has to
    // be fed the same 4096 bytes in 2 seconds.
    entry->rate->Reset(0.0, 0);
    entry->rate->Update(2.0, 4096);
    entry->elapsed = 2.0;
    // Kept as text and reused below, so that the line is checked for its layout without fixing how
    // the rate is worded.
    const std::string rate = Text(FormatTransferRate(entry));
    EXPECT_NE(rate, "(nil)");
    // With 2 seconds elapsed this leaves the 2 seconds expected below. It is set before the step
    // that moves nothing, so there the time is missing because of the step and not for want of an
    // estimate.
    entry->estimatedDuration = 4.0;
    entry->state = 17; // a step that moves nothing: no time
    EXPECT_EQ(Text(FormatProgressLine(entry)),
              k4 + " of " + Text(FormatByteSize(8192)) + " (" + rate + "/sec)");
    for (SInt32 moving : {kTransferStateMoving, kTransferStateReceivingBody}) {
        entry->state = moving;
        EXPECT_EQ(Text(FormatProgressLine(entry)),
                  k4 + " of " + Text(FormatByteSize(8192)) + " (" + rate + "/sec) - 2 seconds remaining");
    }
    // The step is still kTransferStateReceivingBody from the loop and the estimate still stands,
    // so the result alone removes the time; the rate stays.
    SetTransferEntryResult(entry, -128); // a stopped row never shows a time
    EXPECT_EQ(Text(FormatProgressLine(entry)),
              k4 + " of " + Text(FormatByteSize(8192)) + " (" + rate + "/sec)");
}

} // namespace
