// The transfers window in a program that runs without a display (started
// from a shell without one, fetching for varnlode-tool): transfers still
// start and end, with no window to show them.
#include "windows/TransfersWindow.h"

#include "CoreFoundation/CFBundle.h"
#include "core/MyCFBasics.h"
#include "windows/TransfersWindowTest.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Nothing in this program may find a display: the test environment names
// only the offscreen platform, which is taken away before anything starts.
const bool gNoDisplay = (unsetenv("QT_QPA_PLATFORM"), true);

std::string NibPath() {
    CFURLRef url =
        CFBundleCopyResourceURL(CFBundleGetMainBundle(), CFSTR("Transfers.nib"), CFSTR("xml"), nullptr);
    if (url == nullptr)
        return {};
    UInt8 path[4096];
    const bool ok = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
    CFRelease(url);
    return ok ? std::string(reinterpret_cast<char*>(path)) : std::string();
}

// How many times the file was opened since the last look (the system folds
// an event into the same one still unread: each open must be read before
// the next).
int Opens(int watch) {
    int opens = 0;
    alignas(inotify_event) char events[4096];
    for (ssize_t n; (n = read(watch, events, sizeof events)) > 0;)
        for (char* p = events; p < events + n;
             p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
            opens += (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) != 0;
    return opens;
}

class TransfersWindowWithoutDisplay : public vltest::TransfersWindowFixture {};

TEST_F(TransfersWindowWithoutDisplay, TransfersRunWithoutAWindowAndTheNibIsReadOnceNotAtEveryTransfer) {
    ASSERT_TRUE(gNoDisplay);
    const std::string nib = NibPath();
    ASSERT_FALSE(nib.empty());
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, nib.c_str(), IN_OPEN), 0);
    int opens = 0;
    for (SInt16 id = 1; id <= 3; ++id) {
        TransferEntry* entry = nullptr;
        ASSERT_EQ(NewTransferEntry(entry), noErr);
        SetTransferEntryID(entry, id);
        StartTransferEntry(entry, String2502("fDN ftp://h.test/f" + std::to_string(id)), true);
        opens += Opens(watch);
        SetTransferEntryResult(entry, noErr);
        RemoveTransferEntryFromWindow(entry);
        opens += Opens(watch);
        ReleaseTransferEntry(entry);
    }
    TransferProgressWindow* window = nullptr;
    EXPECT_NE(GetTransfersWindow(window), noErr);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(ExistingTransfersWindow(), nullptr);
    EXPECT_LE(opens, 1) << "the nib is read again at every transfer";
    close(watch);
}

} // namespace
