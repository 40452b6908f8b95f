/*
 * Sets socket options, connects and accepts with a limit on the wait, and looks up host names.
 * Connecting and accepting follow one pattern: try the system call, and only when it cannot finish
 * at once wait in WaitForDescriptor, which also watches the abort descriptor, then ask the socket
 * how it went. This relies on non-blocking sockets, since on a blocking one the system call itself
 * would wait without limit. The shared state is two atomics: a cached answer about the default
 * receive buffer and the replaceable lookup function.
 */
#include "core/MySockets.h"

#include "core/MyMPServices.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

int SetIPTypeOfService(int socket, int value) {
    return setsockopt(socket, IPPROTO_IP, IP_TOS, &value, sizeof value);
}

int SetTCPNoDelay(int socket, Boolean on) {
    int value = on ? 1 : 0;
    return setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value);
}

int EnsureReceiveBufferSize(int socket, int minimum, bool* wasEnough) {
    int current = 0;
    socklen_t length = sizeof current;
    // A failed query counts as not enough and leads to the attempt to set the size. wasEnough
    // describes the buffer before that attempt, so it is false even when the setting works.
    const bool enough =
        getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &current, &length) == 0 && current >= minimum;
    if (wasEnough != nullptr)
        *wasEnough = enough;
    if (enough)
        return 0;
    return setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &minimum, sizeof minimum);
}

void ConfigureDataReceiveSocket(int socket) {
    // Every new socket starts with the system's default receive buffer: once
    // one was found large enough, the later ones are not asked.
    static std::atomic<bool> defaultIsEnough{false};
    // Relaxed order will do, because the flag guards no other data: tasks that race here at worst
    // each ask once more.
    if (!defaultIsEnough.load(std::memory_order_relaxed)) {
        bool enough = false;
        EnsureReceiveBufferSize(socket, 65536, &enough);
        if (enough)
            defaultIsEnough.store(true, std::memory_order_relaxed);
    }
    SetIPTypeOfService(socket, IPTOS_LOWDELAY);
    SetTCPNoDelay(socket, true);
}

void ConfigureDataSendSocket(int socket) {
    SetIPTypeOfService(socket, IPTOS_LOWDELAY);
    SetTCPNoDelay(socket, true);
}

OSStatus CountReadableBytes(int socket, SInt32& count) {
    int n = 0;
    // On failure count keeps its old value.
    if (ioctl(socket, FIONREAD, &n) != 0)
        return ErrnoAsOSStatus();
    count = n;
    return noErr;
}

OSStatus StartConnect(int socket, UInt32 address, UInt16 port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // Port and address are stored without htons or htonl, because they arrive in network byte
    // order.
    to.sin_port = port;
    to.sin_addr.s_addr = address;
    if (connect(socket, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0)
        return noErr;
    return errno == EINPROGRESS ? OSStatus(kConnectPending) : ErrnoAsOSStatus();
}

OSStatus ConnectWithTimeout(int socket, UInt32 address, UInt16 port, int abortDescriptor, SInt32 timeout) {
    const OSStatus status = StartConnect(socket, address, port);
    // Only a pending connect is waited for; an immediate success or failure is returned as it is.
    return status == kConnectPending ? FinishConnect(socket, abortDescriptor, timeout) : status;
}

OSStatus FinishConnect(int socket, int abortDescriptor, SInt32 timeout) {
    sockaddr_storage peer;
    socklen_t peerLength = sizeof peer;
    // A connect the system has completed already (to this machine it often
    // has by now) needs no wait.
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0)
        return noErr;
    OSStatus err = WaitForDescriptor(kWaitForConnect, socket, abortDescriptor, timeout);
    if (err != noErr)
        return err;
    // getpeername overwrote the length or may have, so it is set anew. The descriptor becomes
    // ready for a failed connect as well as for a good one, and only a connected socket has a
    // peer.
    peerLength = sizeof peer;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0)
        return noErr;
    int pending = 0;
    socklen_t length = sizeof pending;
    // SO_ERROR holds the reason a background connect failed; errno would only tell about the
    // getpeername call.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0)
        return ErrnoAsOSStatus();
    return pending == 0 ? noErr : ErrnoToOSStatus(pending);
}

OSStatus AcceptWithTimeout(int listeningSocket, sockaddr* address, socklen_t* addressLength,
                           int& acceptedSocket, int abortDescriptor, SInt32 timeout) {
    // BSD hands the listener's non-blocking state on to the accepted socket;
    // Linux does not, so it is asked for here.
    int listenerFlags = fcntl(listeningSocket, F_GETFL, 0);
    int acceptFlags = (listenerFlags != -1 && (listenerFlags & O_NONBLOCK)) ? SOCK_NONBLOCK : 0;
    // Loops because a connection that ended the wait may be gone, or taken by another task, before
    // accept4 runs; that gives EAGAIN again. Each further wait gets the full timeout. A connection
    // already queued is accepted without a look at the abort descriptor.
    for (;;) {
        // accept4 changes the length, so each attempt works on a fresh copy and the caller's value
        // changes only on success.
        socklen_t length = addressLength != nullptr ? *addressLength : 0;
        acceptedSocket =
            accept4(listeningSocket, address, addressLength != nullptr ? &length : nullptr, acceptFlags);
        if (acceptedSocket != -1) {
            if (addressLength != nullptr)
                *addressLength = length;
            return noErr;
        }
        if (errno != EAGAIN)
            return ErrnoAsOSStatus();
        OSStatus err = WaitForDescriptor(kWaitForAccept, listeningSocket, abortDescriptor, timeout);
        if (err != noErr)
            return err;
    }
}

namespace {
std::atomic<HostLookupProc> gHostLookup{nullptr};
} // namespace

void SetHostLookupForTesting(HostLookupProc lookup) {
    gHostLookup = lookup;
}

OSStatus ResolveHostAddress(const SafeString& name, UInt32* addresses, SInt32 room, SInt32& count) {
    count = 0;
    // Loaded once into a local, so that the pointer tested is the pointer called, even if it is
    // replaced meanwhile.
    if (HostLookupProc lookup = gHostLookup.load())
        return lookup(name, addresses, room, count);
    char host[256];
    // Longer names are cut to 255 bytes, which leaves room for the terminating zero.
    size_t n = std::min<size_t>(static_cast<size_t>(name.length), 255);
    std::memcpy(host, name.Chars(), n);
    host[n] = 0;
    // getaddrinfo, unlike gethostbyname, keeps no shared buffer, so tasks may
    // look names up at the same time.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type getaddrinfo would list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr)
        return kNoHostAddressErr;
    for (addrinfo* a = found; a != nullptr && count < room; a = a->ai_next) {
        if (a->ai_family != AF_INET || a->ai_addrlen < sizeof(sockaddr_in))
            continue;
        UInt32 address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
        // Repeats are dropped and the first place kept: A, B, A is stored as A, B with a count of
        // 2. With a room of 0 the loop never runs, and the result is kNoHostAddressErr.
        bool seen = false;
        for (SInt32 i = 0; i < count && !seen; ++i)
            seen = addresses[i] == address;
        if (!seen)
            addresses[count++] = address;
    }
    freeaddrinfo(found);
    return count == 0 ? OSStatus(kNoHostAddressErr) : OSStatus(noErr);
}

OSStatus LookupHostName(UInt32 address, SafeString& name) {
    name.length = 0;
    if (address == 0)
        return kNoHostNameErr;
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = address;
    // NI_NAMEREQD below makes an address without a name fail; otherwise the address itself would
    // come back as text.
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&from), sizeof from, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) != 0)
        return kNoHostNameErr;
    name.Assign(std::string_view(host));
    return noErr;
}
