#include "core/TranscriptSink.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr off_t kTailBytes = 131072;

SInt32 gDescriptor = -1;
bool gOpen = false;
std::string gText;

void AppendCFString(CFStringRef text) {
    const CFIndex length = CFStringGetLength(text);
    CFIndex needed = 0;
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, nullptr, 0, &needed);
    std::string bytes(size_t(needed), '\0');
    CFIndex used = 0;
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(bytes.data()), needed, &used);
    bytes.resize(size_t(used));
    gText += bytes;
}

// The log's tail, read without moving the descriptor's offset, which the
// transcript's writer relies on.
void ReadLogTail() {
    struct stat st {};
    if (gDescriptor < 0 || fstat(gDescriptor, &st) != 0)
        return;
    off_t start = 0;
    if (st.st_size > kTailBytes) {
        start = st.st_size - kTailBytes;
        char line[160];
        std::snprintf(line, sizeof line,
                      "===== Display starts at offset %" PRIu64 " within file of length %" PRIu64 ". =====\n",
                      UInt64(start), UInt64(st.st_size));
        gText += line;
        gText += "===== Use View->Reload (Cmd-R) to display more. =====\n";
    }
    std::vector<UInt8> bytes(size_t(st.st_size - start));
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = pread(gDescriptor, bytes.data() + got, bytes.size() - got, start + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    // A cut at the start may split a character; the window shows what decodes.
    size_t skip = 0;
    while (start > 0 && skip < got && skip < 3 && (bytes[skip] & 0xC0) == 0x80)
        ++skip;
    CFStringRef text = CFStringCreateWithBytes(nullptr, bytes.data() + skip, CFIndex(got - skip),
                                               kCFStringEncodingUTF8, false);
    if (text) {
        AppendCFString(text);
        CFRelease(text);
    }
}

} // namespace

void TranscriptShowWindow() {
    if (gOpen)
        return;
    gOpen = true;
    gText.clear();
    ReadLogTail();
}

void TranscriptSetFileDescriptor(SInt32 descriptor) {
    gDescriptor = descriptor;
}

void TranscriptDidAppendString(CFStringRef text) {
    if (!gOpen || !text)
        return;
    AppendCFString(text);
}

Boolean TranscriptIsWindowVisible() {
    return gOpen;
}

void TranscriptCloseWindow() {
    gOpen = false;
    gText.clear();
}

std::string TranscriptWindowText() {
    return gText;
}
