#include "AppleEvents/AERemote.h"

#include "AppleEvents/AEInternal.h"
#include "AppleEvents/AEWait.h"
#include "CarbonCore/Processes.h"
#include "HIToolbox/CarbonEvents.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <algorithm>
#include <array>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace aeinternal;

namespace {

// ---------------------------------------------------------------------------
// The format. Integers are big-endian.
//
// Message: magic 'VLae', version (16 bits), kind (16 bits: 1 event, 2 reply),
// a 32-bit word (the send mode of an event, the status of a reply), the
// payload's length (32 bits), then the payload: one flattened descriptor.
//
// Descriptor: type (32 bits), form (8 bits), then by form: 0 no data;
// 1 plain: length (32 bits) and the bytes; 2 list and 3 record: count
// (32 bits) and that many (keyword, descriptor) items; 4 event: the
// attributes, then the parameters, each as a count and items.

constexpr UInt32 kMagic = 'VLae';
constexpr UInt16 kVersion = 1;
constexpr UInt16 kKindEvent = 1;
constexpr UInt16 kKindReply = 2;
constexpr size_t kHeaderSize = 16;
// The smallest item: keyword, type, form.
constexpr size_t kMinItemSize = 9;
// A peer has this long to send a small event once it has connected: less
// than the five seconds a second start of a program waits for its answer,
// so that peers which trickle or stop hold no place past a sender's wait.
// A larger event has a second more for every megabyte its header announces.
constexpr int kMessageTimeoutMs = 3000;
constexpr size_t kBytesPerExtraSecond = 1024 * 1024;
// A connection this young keeps its place while every place is taken.
constexpr int kYoungMs = 1000;
// An answer the asker does not take at once is sent within this long.
constexpr int kAnswerTimeoutMs = 10000;
// A socket in the rendezvous folder that refuses connections is taken for
// one left by a process that ended only when it is at least this old: a
// process binds its socket a moment before it listens on it.
constexpr time_t kDeadSocketAgeSeconds = 2;
// A payload grows by at most this much ahead of the bytes that arrived.
constexpr size_t kReadChunk = 64 * 1024;
// While descriptors are exhausted, the acceptor waits this long between tries.
constexpr int kAcceptBackoffMs = 100;
// Connections whose events are arriving at once, and the bytes their
// unfinished payloads may hold together: one peer that stops half-way holds
// up none of the others, and many such peers cost no more than two whole
// events. A new connection, or bytes that have no room, make room by ending
// the oldest unfinished connection: peers that fill every place, however
// often they come back, cannot keep out a small event that arrives whole.
constexpr size_t kMostArriving = 64;
constexpr size_t kArrivingBytesLimit = 2 * kAERemoteMaxPayload;

enum Form : UInt8 { kFormNone = 0, kFormPlain = 1, kFormList = 2, kFormRecord = 3, kFormEvent = 4 };

void Put32(std::vector<UInt8>& out, UInt32 v) {
    out.push_back(UInt8(v >> 24));
    out.push_back(UInt8(v >> 16));
    out.push_back(UInt8(v >> 8));
    out.push_back(UInt8(v));
}

UInt32 Get32(const UInt8* p) {
    return (UInt32(p[0]) << 24) | (UInt32(p[1]) << 16) | (UInt32(p[2]) << 8) | UInt32(p[3]);
}

bool FlattenInto(const AEDesc& desc, std::vector<UInt8>& out, int depth);

bool FlattenItems(const std::vector<AEItem>& items, std::vector<UInt8>& out, int depth) {
    if (items.size() > 0xFFFFFFFFu)
        return false;
    Put32(out, UInt32(items.size()));
    for (const auto& item : items) {
        Put32(out, item.key);
        if (!FlattenInto(item.desc, out, depth + 1))
            return false;
    }
    return true;
}

bool FlattenInto(const AEDesc& desc, std::vector<UInt8>& out, int depth) {
    if (depth > kAERemoteMaxDepth || out.size() > kAERemoteMaxPayload)
        return false;
    Put32(out, desc.descriptorType);
    const auto* s = desc.dataHandle;
    if (!s) {
        out.push_back(kFormNone);
        return true;
    }
    switch (s->kind) {
    case AEKind::Plain:
        if (s->bytes.size() > kAERemoteMaxPayload)
            return false;
        out.push_back(kFormPlain);
        Put32(out, UInt32(s->bytes.size()));
        out.insert(out.end(), s->bytes.begin(), s->bytes.end());
        return true;
    case AEKind::List:
        out.push_back(kFormList);
        return FlattenItems(s->items, out, depth);
    case AEKind::Record:
        out.push_back(kFormRecord);
        return FlattenItems(s->items, out, depth);
    case AEKind::Event:
        out.push_back(kFormEvent);
        return FlattenItems(s->attributes, out, depth) && FlattenItems(s->items, out, depth);
    }
    return false;
}

// The input, and what its decoding may still allocate: counts in the input
// only say how much may follow, so containers grow as items arrive and every
// item, container and byte is charged against the bound.
struct Reader {
    const UInt8* p;
    size_t left;
    size_t budget = kAERemoteMaxDecodedSize;
    bool overBudget = false;
    bool Charge(size_t n) {
        if (n > budget) {
            overBudget = true;
            return false;
        }
        budget -= n;
        return true;
    }
    bool Take32(UInt32& v) {
        if (left < 4)
            return false;
        v = Get32(p);
        p += 4;
        left -= 4;
        return true;
    }
    bool Take8(UInt8& v) {
        if (left < 1)
            return false;
        v = *p++;
        --left;
        return true;
    }
};

bool UnflattenFrom(Reader& r, AEDesc& desc, int depth);

bool UnflattenItems(Reader& r, std::vector<AEItem>& items, int depth) {
    UInt32 count = 0;
    if (!r.Take32(count) || count > r.left / kMinItemSize)
        return false;
    for (UInt32 i = 0; i < count; ++i) {
        AEItem item{0, {typeNull, nullptr}};
        if (!r.Charge(sizeof(AEItem) * 2) || !r.Take32(item.key))
            return false;
        bool ok = false;
        try {
            ok = UnflattenFrom(r, item.desc, depth + 1);
            // Even a half-read item is owned by the list, which frees it.
            items.push_back(item);
        } catch (...) {
            AEDisposeDesc(&item.desc);
            throw;
        }
        if (!ok)
            return false;
    }
    return true;
}

bool UnflattenFrom(Reader& r, AEDesc& desc, int depth) {
    desc = {typeNull, nullptr};
    UInt32 type = 0;
    UInt8 form = 0;
    if (depth > kAERemoteMaxDepth || !r.Take32(type) || !r.Take8(form))
        return false;
    desc.descriptorType = type;
    if (form != kFormNone && !r.Charge(sizeof(OpaqueAEDataStorageType)))
        return false;
    switch (form) {
    case kFormNone:
        return true;
    case kFormPlain: {
        UInt32 length = 0;
        if (!r.Take32(length) || length > r.left || !r.Charge(length))
            return false;
        desc.dataHandle = NewStorage(AEKind::Plain);
        if (!desc.dataHandle)
            return false;
        desc.dataHandle->bytes.assign(r.p, r.p + length);
        r.p += length;
        r.left -= length;
        return true;
    }
    case kFormList:
    case kFormRecord:
        desc.dataHandle = NewStorage(form == kFormList ? AEKind::List : AEKind::Record);
        return desc.dataHandle && UnflattenItems(r, desc.dataHandle->items, depth);
    case kFormEvent:
        desc.dataHandle = NewStorage(AEKind::Event);
        return desc.dataHandle && UnflattenItems(r, desc.dataHandle->attributes, depth) &&
               UnflattenItems(r, desc.dataHandle->items, depth);
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Messages on a socket

bool WaitFor(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0 && (p.revents & (events | POLLHUP | POLLERR));
    }
}

// How one side of a connection waits until its descriptor is ready for
// `events`: noErr when it is, else the status that ends the exchange
// (errAETimeout, errAEWaitCanceled).
using Await = std::function<OSErr(int fd, short events)>;

// The acceptor's thread may block, up to the deadline of the message.
Await BlockingAwait(AEClock::time_point deadline) {
    return [deadline](int fd, short events) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - AEClock::now()).count();
        return WaitFor(fd, events, left > 0 ? int(left) : 0) ? OSErr(noErr) : OSErr(errAETimeout);
    };
}

// A sender never blocks: it asks with a zero time-out and lets the main loop
// and the other cooperative threads run between the asks, until the
// caller's deadline.
Await YieldingAwait(AEClock::time_point deadline, AEIdleUPP idleProc) {
    return [deadline, idleProc](int fd, short events) {
        return AEWaitForDescriptor(fd, events, deadline, idleProc);
    };
}

// Sends the bytes, moving `bytes` and `count` along as the socket takes them.
OSErr WriteAll(int fd, const UInt8*& bytes, size_t& count, const Await& await) {
    while (count > 0) {
        const ssize_t n = send(fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const OSErr err = await(fd, POLLOUT);
            if (err != noErr)
                return err;
            continue;
        }
        if (n <= 0)
            return errAEReplyNotValid;
        bytes += n;
        count -= size_t(n);
    }
    return noErr;
}

OSErr ReadAll(int fd, UInt8* bytes, size_t count, const Await& await) {
    while (count > 0) {
        const ssize_t n = recv(fd, bytes, count, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const OSErr err = await(fd, POLLIN);
            if (err != noErr)
                return err;
            continue;
        }
        if (n <= 0)
            return errAEReplyNotValid;
        bytes += n;
        count -= size_t(n);
    }
    return noErr;
}

OSErr SendMessage(int fd, UInt16 kind, SInt32 word, const std::vector<UInt8>& payload, const Await& await) {
    std::vector<UInt8> header;
    Put32(header, kMagic);
    Put32(header, (UInt32(kVersion) << 16) | kind);
    Put32(header, UInt32(word));
    Put32(header, UInt32(payload.size()));
    const UInt8* bytes = header.data();
    size_t count = header.size();
    OSErr err = WriteAll(fd, bytes, count, await);
    bytes = payload.data();
    count = payload.size();
    if (err == noErr)
        err = WriteAll(fd, bytes, count, await);
    return err;
}

// One message of the expected kind. The payload is held to the bound and
// grows only as its bytes arrive: a length that the peer claims and never
// sends costs nothing.
// The header's word and payload length; errAEReplyNotValid for anything but
// a header of this version, of the kind, within the bound.
OSErr ReadHeader(const UInt8* header, UInt16 expectedKind, SInt32& word, UInt32& length) {
    const UInt32 versionAndKind = Get32(header + 4);
    length = Get32(header + 12);
    if (Get32(header) != kMagic || (versionAndKind >> 16) != kVersion ||
        (versionAndKind & 0xFFFF) != expectedKind || length > kAERemoteMaxPayload)
        return errAEReplyNotValid;
    word = SInt32(Get32(header + 8));
    return noErr;
}

OSErr ReceiveMessage(int fd, UInt16 expectedKind, SInt32& word, std::vector<UInt8>& payload,
                     const Await& await) {
    UInt8 header[kHeaderSize];
    OSErr err = ReadAll(fd, header, kHeaderSize, await);
    UInt32 length = 0;
    if (err == noErr)
        err = ReadHeader(header, expectedKind, word, length);
    if (err != noErr)
        return err;
    payload.clear();
    try {
        while (err == noErr && payload.size() < length) {
            const size_t have = payload.size();
            const size_t chunk = std::min<size_t>(length - have, kReadChunk);
            payload.resize(have + chunk);
            err = ReadAll(fd, payload.data() + have, chunk, await);
        }
    } catch (const std::bad_alloc&) {
        err = memFullErr;
    }
    return err;
}

// Connects without waiting: a peer whose backlog is full is asked again
// until the deadline.
OSErr ConnectWithin(int fd, const sockaddr_un& address, AEClock::time_point deadline, AEIdleUPP idleProc) {
    int error = 0;
    auto attempt = [&] {
        error = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
        return error != EAGAIN && error != EINTR;
    };
    OSErr err = AEWaitUntil(attempt, deadline, idleProc);
    if (err != noErr)
        return err;
    if (error == EINPROGRESS) {
        err = YieldingAwait(deadline, idleProc)(fd, POLLOUT);
        socklen_t size = sizeof error;
        if (err == noErr && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (err != noErr)
            return err;
    }
    return error == 0 || error == EISCONN ? OSErr(noErr) : OSErr(procNotFound);
}

// Whether the peer runs as this user; its pid goes to `pid` when asked.
bool PeerIsUser(int fd, SInt32* pid = nullptr) {
    ucred cred{};
    socklen_t size = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred ||
        cred.uid != geteuid())
        return false;
    if (pid)
        *pid = SInt32(cred.pid);
    return true;
}

bool SocketPath(SInt32 pid, std::string& path, sockaddr_un& address) {
    std::string folder;
    if (GetRendezvousFolder(folder) != noErr)
        return false;
    path = folder + "/" + std::to_string(pid) + ".sock";
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Removes the sockets that processes of the user left in the rendezvous
// folder when they ended without taking theirs away (killed): a socket of
// the user's whose process is gone, or that refuses connections and is no
// socket just being set up. Anything else there is left alone.
void SweepDeadSockets() {
    std::string folder;
    if (GetRendezvousFolder(folder) != noErr)
        return;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    const SInt32 self = SInt32(getpid());
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || std::strcmp(end, ".sock") != 0 || pid <= 0 || pid > 0x7FFFFFFF ||
            SInt32(pid) == self)
            continue;
        struct stat st {};
        if (fstatat(dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
            st.st_uid != geteuid())
            continue;
        bool dead = kill(pid_t(pid), 0) != 0 && errno == ESRCH;
        std::string path;
        sockaddr_un address{};
        if (!dead && SocketPath(SInt32(pid), path, address)) {
            const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (probe >= 0) {
                const bool refused = connect(probe, reinterpret_cast<const sockaddr*>(&address),
                                             sizeof address) != 0 &&
                                     errno == ECONNREFUSED;
                close(probe);
                dead = refused && time(nullptr) - st.st_mtime >= kDeadSocketAgeSeconds;
            }
        }
        if (dead)
            unlinkat(dirfd(dir), entry->d_name, 0);
    }
    closedir(dir);
}

// ---------------------------------------------------------------------------
// Finding the target

// The pid the address names; procNotFound when no process of the user has it.
OSErr TargetPid(const AEDesc& address, SInt32& pid) {
    size_t size = 0;
    const UInt8* bytes = PlainBytes(address, size);
    switch (address.descriptorType) {
    case typeKernelProcessID:
        if (size != 4)
            return errAECorruptData;
        std::memcpy(&pid, bytes, 4);
        return pid > 0 ? OSErr(noErr) : OSErr(procNotFound);
    case typeProcessSerialNumber: {
        ProcessSerialNumber psn{};
        if (size != sizeof psn)
            return errAECorruptData;
        std::memcpy(&psn, bytes, sizeof psn);
        return GetProcessPID(&psn, &pid) == noErr ? OSErr(noErr) : OSErr(procNotFound);
    }
    case typeApplSignature:
    case typeApplicationBundleID: {
        if (address.descriptorType == typeApplSignature && size != 4)
            return errAECorruptData;
        OSType signature = 0;
        if (address.descriptorType == typeApplSignature)
            std::memcpy(&signature, bytes, 4);
        const std::string bundle(reinterpret_cast<const char*>(bytes), size);
        // Only a declared process has a signature or a bundle identifier.
        for (SInt32 candidate : DeclaredProcesses()) {
            ProcessIdentity identity;
            if (!GetProcessIdentity(candidate, identity))
                continue;
            if (address.descriptorType == typeApplSignature ? identity.signature == signature
                                                            : identity.bundleIdentifier == bundle) {
                pid = candidate;
                return noErr;
            }
        }
        return procNotFound;
    }
    default:
        return errAEUnknownAddressType;
    }
}

// ---------------------------------------------------------------------------
// Serving

constexpr EventClass kRemoteEventClass = 'VLae';
constexpr EventKind kRemoteEventArrived = 1;
constexpr EventParamName kRemoteParam = 'rmsg';
constexpr EventParamType kRemoteParamType = 'rmsg';

// A message taken off a connection, on its way to the main thread.
struct Incoming {
    int fd = -1;
    SInt32 peer = 0; // the sending process
    SInt32 mode = 0;
    std::vector<UInt8> payload;
};

struct Listener {
    int socket = -1;
    int wakeRead = -1;
    int wakeWrite = -1;
    std::string path;
    std::thread acceptor;
    EventHandlerRef handler = nullptr;
};

Listener* gListener = nullptr;

void CloseFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Sends the answer and closes the connection. What the asker does not take
// at once is sent by a thread of its own, which gives up after the time an
// event may take to arrive: a slow asker never holds the main thread. True
// when the whole answer went into the asker's socket at once; false when the
// asker had gone (or stopped reading: a sender whose wait ended shuts its
// reading side first) or when the rest is left to that thread.
bool AnswerAndClose(int fd, OSErr status, const AppleEvent* reply) {
    std::vector<UInt8> payload;
    const AEDesc none{typeNull, nullptr};
    if (AEFlattenForTransport(reply ? *reply : none, payload) != noErr)
        AEFlattenForTransport(none, payload);
    auto message = std::make_shared<std::vector<UInt8>>();
    try {
        message->reserve(kHeaderSize + payload.size());
        Put32(*message, kMagic);
        Put32(*message, (UInt32(kVersion) << 16) | kKindReply);
        Put32(*message, UInt32(status));
        Put32(*message, UInt32(payload.size()));
        message->insert(message->end(), payload.begin(), payload.end());
    } catch (const std::bad_alloc&) {
        close(fd);
        return false;
    }
    const UInt8* next = message->data();
    size_t left = message->size();
    const OSErr written = WriteAll(fd, next, left, [](int, short) { return OSErr(errAETimeout); });
    if (written != errAETimeout) {
        close(fd);
        return written == noErr;
    }
    const size_t taken = size_t(next - message->data());
    try {
        std::thread([fd, message, taken] {
            const UInt8* rest = message->data() + taken;
            size_t count = message->size() - taken;
            WriteAll(fd, rest, count,
                     BlockingAwait(AEClock::now() + std::chrono::milliseconds(kAnswerTimeoutMs)));
            close(fd);
        }).detach();
    } catch (...) {
        close(fd);
    }
    return false;
}

// Whether the sender at the other end has left (closed its end, or shut it
// after its wait ran out): it would hear nothing of what we did.
bool SenderLeft(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    while (poll(&p, 1, 0) < 0)
        if (errno != EINTR)
            return true;
    // A sender sends nothing after its event: anything readable is the end.
    return (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// An event that waits for its answer here, and the watch of its sender's
// connection while it does.
struct SenderWatch {
    int fd = -1;
    SInt32 sender = 0;
    AEReturnID returnID = 0;
    bool answered = false;
    std::unique_ptr<QSocketNotifier> notifier;
};

AERemoteSenderGoneProc gSenderGoneProc = nullptr;

// A connection whose event is still arriving, read as its bytes come.
struct Arriving {
    int fd = -1;
    SInt32 peer = 0;
    AEClock::time_point accepted, deadline;
    UInt8 header[kHeaderSize] = {};
    size_t headerHave = 0;
    bool headerRead = false;
    UInt32 length = 0;
    SInt32 mode = 0;
    std::vector<UInt8> payload;
};

enum class Step { kMore, kWhole, kEnded, kStarved };

// Reads what the connection has without waiting. `budget` is what the
// unfinished payloads may still grow by; it is charged for what arrives.
Step ReadArriving(Arriving& a, size_t& budget) {
    for (;;) {
        if (!a.headerRead) {
            const ssize_t n = recv(a.fd, a.header + a.headerHave, kHeaderSize - a.headerHave, MSG_DONTWAIT);
            const int error = errno;
            if (n < 0 && error == EINTR)
                continue;
            if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))
                return Step::kMore;
            if (n <= 0)
                return Step::kEnded;
            a.headerHave += size_t(n);
            if (a.headerHave < kHeaderSize)
                continue;
            if (ReadHeader(a.header, kKindEvent, a.mode, a.length) != noErr)
                return Step::kEnded;
            a.headerRead = true;
            a.deadline += std::chrono::seconds(a.length / kBytesPerExtraSecond);
            continue;
        }
        const size_t have = a.payload.size();
        if (have == a.length)
            return Step::kWhole;
        const size_t room = std::min({size_t(a.length) - have, kReadChunk, budget});
        if (room == 0)
            return Step::kStarved; // another connection's payload must make room
        try {
            a.payload.resize(have + room);
        } catch (const std::bad_alloc&) {
            // The sender that waits for an answer hears why.
            if ((a.mode & 3) == kAEWaitReply)
                AnswerAndClose(a.fd, memFullErr, nullptr);
            else
                close(a.fd);
            a.fd = -1;
            return Step::kEnded;
        }
        const ssize_t n = recv(a.fd, a.payload.data() + have, room, MSG_DONTWAIT);
        const int error = errno;
        a.payload.resize(have + size_t(std::max<ssize_t>(n, 0)));
        if (n < 0 && error == EINTR)
            continue;
        if (n < 0 && (error == EAGAIN || error == EWOULDBLOCK))
            return Step::kMore;
        if (n <= 0)
            return Step::kEnded;
        budget -= size_t(n);
    }
}

// Hands a whole event to the main thread; false when it could not be posted.
bool PostArrival(Arriving& a) {
    auto* incoming = new (std::nothrow) Incoming;
    if (!incoming)
        return false;
    incoming->fd = a.fd;
    incoming->peer = a.peer;
    incoming->mode = a.mode;
    incoming->payload = std::move(a.payload);
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kRemoteEventClass, kRemoteEventArrived, 0, 0, &event) != noErr) {
        delete incoming;
        return false;
    }
    SetEventParameter(event, kRemoteParam, kRemoteParamType, sizeof incoming, &incoming);
    const bool posted = PostEventToQueue(GetMainEventQueue(), event, kEventPriorityStandard) == noErr;
    if (!posted)
        delete incoming;
    ReleaseEvent(event);
    return posted;
}

// The acceptor's thread: takes each connection, refuses other users before
// reading a byte, and reads every connection's event as its bytes come, each
// within its own time, handing each whole one to the main thread.
void AcceptLoop(int listenSocket, int wakeRead) {
    std::vector<Arriving> arriving; // oldest first
    size_t held = 0;                // bytes of the unfinished payloads
    auto end = [&](size_t i) {
        if (arriving[i].fd >= 0)
            close(arriving[i].fd);
        held -= arriving[i].payload.size();
        arriving.erase(arriving.begin() + ptrdiff_t(i));
    };
    // The oldest connection other than `keep` whose payload holds bytes;
    // arriving.size() when there is none.
    auto oldestHolder = [&](size_t keep) {
        for (size_t j = 0; j < arriving.size(); ++j)
            if (j != keep && !arriving[j].payload.empty())
                return j;
        return arriving.size();
    };
    // Reads what is there; false when the connection is done with (handed
    // over or ended). Bytes without room end the oldest other holder of
    // bytes, so `i` may move down; it is kept up to date.
    auto advance = [&](size_t& i) {
        for (;;) {
            Arriving& a = arriving[i];
            const size_t before = a.payload.size();
            size_t budget = kArrivingBytesLimit - held;
            const Step step = ReadArriving(a, budget);
            held += a.payload.size() - before;
            if (step == Step::kStarved) {
                const size_t victim = oldestHolder(i);
                if (victim == arriving.size())
                    return true; // nothing to make room with: it waits
                end(victim);
                if (victim < i)
                    --i;
                continue;
            }
            if (step == Step::kMore)
                return true;
            if (step == Step::kWhole) {
                held -= a.payload.size();
                if (PostArrival(a))
                    a.fd = -1; // the main thread's now
                a.payload.clear();
            }
            end(i);
            return false;
        }
    };
    for (;;) {
        // With every place taken, a new connection is taken only when the
        // oldest has had its moment: peers that come back as fast as they
        // are ended cannot push out a sender that came just now, and the
        // next connection waits in the backlog meanwhile.
        auto now = AEClock::now();
        int youngLeft = -1;
        if (arriving.size() >= kMostArriving) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  arriving.front().accepted + std::chrono::milliseconds(kYoungMs) - now)
                                  .count();
            youngLeft = int(std::clamp<long long>(left, 0, kYoungMs));
        }
        const bool accepting = youngLeft <= 0;
        std::array<pollfd, kMostArriving + 2> fds;
        fds[0] = {wakeRead, POLLIN, 0};
        fds[1] = {accepting ? listenSocket : -1, POLLIN, 0};
        // A payload that may not grow now, with nothing to make room with,
        // is not looked at (its time runs).
        const bool budgetLeft = held < kArrivingBytesLimit;
        size_t holders = 0;
        for (const Arriving& a : arriving)
            holders += !a.payload.empty();
        for (size_t i = 0; i < arriving.size(); ++i) {
            const Arriving& a = arriving[i];
            const bool mayGrow = !a.headerRead || budgetLeft || holders > (a.payload.empty() ? 0u : 1u);
            fds[i + 2] = {mayGrow ? a.fd : -1, POLLIN, 0};
        }
        int timeout = accepting ? -1 : youngLeft + 1;
        now = AEClock::now();
        for (const Arriving& a : arriving) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(a.deadline - now).count();
            const int ms = int(std::clamp<long long>(left + 1, 0, 60 * 1000));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        const size_t polled = arriving.size();
        if (poll(fds.data(), nfds_t(polled + 2), timeout) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            break;
        // From the last, so that ending one leaves the others' places; an
        // eviction removes an older one, below the place looked at.
        for (size_t k = polled; k-- > 0;) {
            if (k >= arriving.size())
                continue;
            size_t i = k;
            if (fds[k + 2].revents != 0 && arriving[i].fd == fds[k + 2].fd && !advance(i))
                continue;
            if (i < arriving.size() && AEClock::now() >= arriving[i].deadline)
                end(i);
        }
        if (!accepting || fds[1].revents == 0)
            continue;
        int fd = accept4(listenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors or memory, the waiting connection stays
            // readable: wait (for the stop only) rather than spin.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pollfd wake{wakeRead, POLLIN, 0};
                if (poll(&wake, 1, kAcceptBackoffMs) > 0)
                    break;
            }
            continue;
        }
        SInt32 peer = 0;
        if (!PeerIsUser(fd, &peer)) {
            close(fd);
            continue;
        }
        try {
            Arriving a;
            a.fd = fd;
            a.peer = peer;
            a.accepted = AEClock::now();
            a.deadline = a.accepted + std::chrono::milliseconds(kMessageTimeoutMs);
            arriving.push_back(std::move(a));
        } catch (const std::bad_alloc&) {
            close(fd);
            continue;
        }
        // What came with the connection is read at once: an event that came
        // whole with it needs no place.
        size_t newest = arriving.size() - 1;
        if (!advance(newest) || arriving.size() <= kMostArriving)
            continue;
        // Every place taken: the oldest unfinished connection, no longer
        // young (else nothing was accepted), makes room.
        end(0);
    }
    while (!arriving.empty())
        end(arriving.size() - 1);
}

void Serve(Incoming* incoming) {
    int fd = incoming->fd;
    const SInt32 mode = incoming->mode;
    const SInt32 sender = incoming->peer;
    AppleEvent event{typeNull, nullptr};
    const OSErr err = AEUnflattenFromTransport(incoming->payload.data(), incoming->payload.size(), &event);
    delete incoming;
    if (err != noErr || !IsAppleEvent(event)) {
        AEDisposeDesc(&event);
        if (err == memFullErr && (mode & 3) == kAEWaitReply)
            AnswerAndClose(fd, memFullErr, nullptr);
        else
            CloseFd(fd);
        return;
    }
    // Here the event is this process's own, with a return id that is free
    // here, and it names the process it came from.
    const SInt32 self = SInt32(getpid());
    SInt32 returnID = NextReturnID();
    AEPutAttributePtr(&event, keyAddressAttr, typeKernelProcessID, &self, 4);
    AEPutAttributePtr(&event, keyReturnIDAttr, typeSInt32, &returnID, 4);
    AEPutAttributePtr(&event, keyOriginalAddressAttr, typeKernelProcessID, &sender, 4);
    const SInt32 interaction = mode & kAEAlwaysInteract;
    AEPutAttributePtr(&event, keyInteractLevelAttr, typeSInt32, &interaction, 4);

    if ((mode & 3) != kAEWaitReply) {
        // A sender that asked for a receipt hears, before the handler runs,
        // that the event was taken off this program's main queue. One that
        // no longer waits for it was told the send failed: its event is
        // dropped, never handled behind its back.
        bool handle = true;
        if ((mode & kAEWantReceipt) != 0)
            handle = AnswerAndClose(fd, noErr, nullptr);
        else
            CloseFd(fd);
        if (handle)
            DispatchIncomingEvent(event, false, [](const AppleEvent*, OSErr) {});
        AEDisposeDesc(&event);
        return;
    }
    // A sender whose wait has ended was told it failed: nothing is done.
    if (SenderLeft(fd)) {
        CloseFd(fd);
        AEDisposeDesc(&event);
        return;
    }
    // The answer goes back when the handler has finished, which for a
    // suspended event is when it is resumed; later events are served
    // meanwhile. While it is suspended, the sender's leaving (it ended, or
    // its wait did) is told to whoever holds the event.
    auto watch = std::make_shared<SenderWatch>();
    watch->fd = fd;
    watch->sender = sender;
    watch->returnID = AEReturnID(returnID);
    DispatchIncomingEvent(event, true, [watch](const AppleEvent* reply, OSErr result) {
        watch->answered = true;
        if (watch->notifier) {
            // It may be the one whose signal runs now: it goes once that is over.
            watch->notifier->setEnabled(false);
            watch->notifier.release()->deleteLater();
        }
        AnswerAndClose(watch->fd, result, reply);
    });
    AEDisposeDesc(&event);
    if (!watch->answered && gSenderGoneProc != nullptr && QCoreApplication::instance() != nullptr) {
        watch->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        // The watch is the notifier's own: no cycle keeps it.
        SenderWatch* w = watch.get();
        QObject::connect(w->notifier.get(), &QSocketNotifier::activated, [w] {
            if (w->answered || !SenderLeft(w->fd))
                return;
            w->notifier->setEnabled(false);
            if (gSenderGoneProc != nullptr)
                gSenderGoneProc(w->sender, w->returnID);
        });
    }
}

OSStatus HandleArrival(EventHandlerCallRef, EventRef event, void*) {
    Incoming* incoming = nullptr;
    if (GetEventParameter(event, kRemoteParam, kRemoteParamType, nullptr, sizeof incoming, nullptr,
                          &incoming) != noErr ||
        !incoming)
        return eventNotHandledErr;
    Serve(incoming);
    return noErr;
}

} // namespace

OSErr AEFlattenForTransport(const AEDesc& desc, std::vector<UInt8>& bytes) {
    bytes.clear();
    try {
        if (FlattenInto(desc, bytes, 0) && bytes.size() <= kAERemoteMaxPayload)
            return noErr;
    } catch (const std::bad_alloc&) {
        bytes = std::vector<UInt8>();
        return memFullErr;
    }
    bytes.clear();
    return errAECorruptData;
}

OSErr AEUnflattenFromTransport(const UInt8* bytes, size_t size, AEDesc* desc) {
    if (!desc)
        return paramErr;
    *desc = {typeNull, nullptr};
    if (!bytes || size > kAERemoteMaxPayload)
        return errAECorruptData;
    Reader r{bytes, size};
    AEDesc result{typeNull, nullptr};
    bool ok = false;
    try {
        ok = UnflattenFrom(r, result, 0);
    } catch (const std::bad_alloc&) {
        r.overBudget = true;
    }
    if (!ok || r.left != 0) {
        AEDisposeDesc(&result);
        return r.overBudget ? OSErr(memFullErr) : OSErr(errAECorruptData);
    }
    *desc = result;
    return noErr;
}

OSStatus AERemoteStartListening() {
    if (gListener)
        return noErr;
    auto* l = new Listener;
    sockaddr_un address{};
    int wake[2] = {-1, -1};
    OSStatus err = noErr;
    if (!SocketPath(SInt32(getpid()), l->path, address))
        err = permErr;
    if (err == noErr) {
        // A socket of this pid can only be left over from a process that
        // ended; so can those of processes that are gone.
        unlink(l->path.c_str());
        SweepDeadSockets();
        l->socket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (l->socket < 0 || bind(l->socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            chmod(l->path.c_str(), 0600) != 0 || listen(l->socket, 16) != 0 || pipe2(wake, O_CLOEXEC) != 0)
            err = ioErr;
    }
    if (err == noErr) {
        const EventTypeSpec spec{kRemoteEventClass, kRemoteEventArrived};
        err = InstallApplicationEventHandler(HandleArrival, 1, &spec, nullptr, &l->handler);
    }
    if (err != noErr) {
        if (l->handler)
            RemoveEventHandler(l->handler);
        CloseFd(l->socket);
        CloseFd(wake[0]);
        CloseFd(wake[1]);
        if (!l->path.empty())
            unlink(l->path.c_str());
        delete l;
        return err;
    }
    l->wakeRead = wake[0];
    l->wakeWrite = wake[1];
    l->acceptor = std::thread(AcceptLoop, l->socket, l->wakeRead);
    gListener = l;
    return noErr;
}

void AERemoteSetSenderGoneProc(AERemoteSenderGoneProc proc) {
    gSenderGoneProc = proc;
}

void AERemoteStopListening() {
    Listener* l = gListener;
    if (!l)
        return;
    gListener = nullptr;
    const char stop = 1;
    if (write(l->wakeWrite, &stop, 1) == 1 && l->acceptor.joinable())
        l->acceptor.join();
    else if (l->acceptor.joinable())
        l->acceptor.detach();
    unlink(l->path.c_str());
    CloseFd(l->socket);
    CloseFd(l->wakeRead);
    CloseFd(l->wakeWrite);
    RemoveEventHandler(l->handler);
    delete l;
}

namespace aeinternal {

OSErr SendToOtherProcess(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode,
                         AESendPriority sendPriority, SInt32 timeOutInTicks, AEIdleUPP idleProc) {
    AEDesc address{typeNull, nullptr};
    OSErr err = AEGetAttributeDesc(event, keyAddressAttr, typeWildCard, &address);
    if (err != noErr)
        return errAEUnknownAddressType;
    SInt32 pid = 0;
    err = TargetPid(address, pid);
    AEDisposeDesc(&address);
    if (err != noErr)
        return err;

    if (pid == SInt32(getpid())) {
        // This process under another name: send it to ourselves.
        AppleEvent copy{typeNull, nullptr};
        err = AEDuplicateDesc(event, &copy);
        if (err == noErr)
            err = AEPutAttributePtr(&copy, keyAddressAttr, typeKernelProcessID, &pid, 4);
        if (err == noErr)
            err = AESend(&copy, reply, sendMode, sendPriority, timeOutInTicks, idleProc, nullptr);
        AEDisposeDesc(&copy);
        return err;
    }

    const SInt16 mode = SInt16(sendMode & 3);
    if (mode == kAEQueueReply)
        return unimpErr; // replies of other processes are waited for, not queued
    std::vector<UInt8> payload;
    err = AEFlattenForTransport(*event, payload);
    if (err != noErr)
        return err;

    std::string path;
    sockaddr_un sa{};
    if (!SocketPath(pid, path, sa))
        return procNotFound;
    // The caller's time-out bounds the whole exchange: connecting, sending
    // and the answer.
    const auto deadline = AEDeadlineAfter(timeOutInTicks);
    const Await await = YieldingAwait(deadline, idleProc);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return memFullErr;
    err = ConnectWithin(fd, sa, deadline, idleProc);
    if (err == noErr && !PeerIsUser(fd))
        err = procNotFound;
    if (err == noErr)
        err = SendMessage(fd, kKindEvent, sendMode, payload, await);
    if (err != noErr || (mode == kAENoReply && (sendMode & kAEWantReceipt) == 0)) {
        close(fd);
        return err;
    }
    if (mode == kAENoReply) {
        // The receipt: a reply with no contents once the receiver's main
        // loop took the event; a receiver whose loop is stuck never sends it.
        SInt32 status = 0;
        std::vector<UInt8> receipt;
        err = ReceiveMessage(fd, kKindReply, status, receipt, await);
        if (err == errAETimeout) {
            // Time is up. Shut the reading side first: the receiver handles
            // the event only when its receipt got in before this, and a
            // receipt that did is here to be read.
            shutdown(fd, SHUT_RD);
            err = ReceiveMessage(fd, kKindReply, status, receipt,
                                 [](int, short) { return OSErr(errAETimeout); });
            if (err != noErr)
                err = errAETimeout;
        }
        close(fd);
        return err;
    }

    SInt32 status = 0;
    std::vector<UInt8> answer;
    AppleEvent received{typeNull, nullptr};
    err = ReceiveMessage(fd, kKindReply, status, answer, await);
    close(fd);
    if (err == noErr)
        err = AEUnflattenFromTransport(answer.data(), answer.size(), &received);
    if (err == errAECorruptData)
        err = errAEReplyNotValid;
    if (err != noErr)
        return err;
    if (reply)
        *reply = received;
    else
        AEDisposeDesc(&received);
    return OSErr(status);
}

} // namespace aeinternal
