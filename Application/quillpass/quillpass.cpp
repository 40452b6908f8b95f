// quillpass: ssh's askpass program. ssh runs it with the question as its one
// argument; it sends the question with the session id ('SSHh' 'pass', from
// VARNLODESSHUID) to the main program (VARNLODEPID), waits for the answer
// as long as the program's question is open (a user may take minutes; the
// wait ends with the answer, or when the program goes away), prints it with
// a line end for ssh, and exits 0. Every failure exits 1 with nothing
// printed, so ssh sees no answer.
#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/Processes.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kAnswerBuffer = 1024;

// The whole text as a decimal number within [low, high]; false for an unset
// variable, an empty text, any other character, or a value out of range.
bool ParseWhole(const char* text, long long low, long long high, long long& value) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high)
        return false;
    value = v;
    return true;
}

void Check(bool condition, unsigned line) {
    if (!condition)
        std::fprintf(stderr, "quillpass assert: %s:%u\n", "Application/quillpass/quillpass", line);
}

void DisposeEventDescriptor(AEDesc& desc) {
    if (desc.descriptorType != typeNull || desc.dataHandle != nullptr) {
        AEDisposeDesc(&desc);
        AEInitializeDesc(&desc);
    }
}

// The length of the longest start of the text, at most `limit` bytes, that
// does not end inside a UTF-8 character.
size_t CutUTF8(const char* text, size_t length, size_t limit) {
    if (length <= limit)
        return length;
    size_t n = limit;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

int Run(int argc, char** argv) {
    Check(argc == 2, __LINE__);
    // Without a question there is nothing to ask.
    if (argc < 2)
        return 1;
    ProcessSerialNumber self;
    if (GetCurrentProcess(&self) != noErr)
        return 1;
    long long pid = 0, session = 0;
    if (!ParseWhole(std::getenv("VARNLODEPID"), 1, 0x7FFFFFFF, pid) ||
        !ParseWhole(std::getenv("VARNLODESSHUID"), 0, 0x7FFFFFFF, session))
        return 1;

    AEAddressDesc address;
    AppleEvent event, reply;
    AEInitializeDesc(&address);
    AEInitializeDesc(&event);
    AEInitializeDesc(&reply);
    const SInt32 target = SInt32(pid);
    const SInt32 id = SInt32(session);
    OSErr err = AECreateDesc(typeKernelProcessID, &target, sizeof target, &address);
    if (err == noErr)
        err = AECreateAppleEvent('SSHh', 'pass', &address, kAutoGenerateReturnID, kAnyTransactionID, &event);
    if (err == noErr)
        err = AEPutParamPtr(&event, keyDirectObject, typeUTF8Text, argv[1], Size(std::strlen(argv[1])));
    if (err == noErr)
        err = AEPutParamPtr(&event, 'Vuid', typeSInt32, &id, sizeof id);
    if (err == noErr)
        err = AESend(&event, &reply, kAEWaitReply | kAEDontRecord, kAENormalPriority, kNoTimeOut, nullptr,
                     nullptr);
    static char answer[kAnswerBuffer * 4];
    Size size = 0;
    DescType type = 0;
    if (err == noErr)
        err = AEGetParamPtr(&reply, keyDirectObject, typeUTF8Text, &type, answer, Size(sizeof answer - 1),
                            &size);
    DisposeEventDescriptor(event);
    DisposeEventDescriptor(reply);
    DisposeEventDescriptor(address);
    if (err != noErr)
        return 1;
    size_t length = size_t(size) < sizeof answer - 1 ? size_t(size) : sizeof answer - 1;
    length = CutUTF8(answer, length, kAnswerBuffer - 1);
    answer[length] = '\0';
    std::printf("%s\n", answer);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // ssh's questions end in a colon or a question mark, so these two
    // arguments are never one of them.
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs("Usage: quillpass QUESTION\n"
                   "ssh's askpass program for Varnlode: asks the Varnlode named by VARNLODEPID\n"
                   "(for the session VARNLODESSHUID) the question, and prints the answer.\n"
                   "Options:\n"
                   "-h, --help     Print this text.\n"
                   "--version      Print the version.\n",
                   stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quillpass %s\n", VARNLODE_VERSION);
        return 0;
    }
    // The wait has no time limit, so it must not outlive the ssh that asked:
    // quillpass ends with it (and the program's question with quillpass).
    const pid_t asker = getppid();
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != asker)
        return 1;
    // quillpass shows nothing, but the event layer under it runs on the
    // window system's application object; ssh names no real display, so no
    // display is looked for.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return Run(argc, argv);
}
