/*
 * Runs the command connection's life cycle. Create makes the record and starts a task that
 * resolves the host and tries its addresses in turn; the task publishes the socket and both
 * addresses in one step and marks itself finished. After that the session's calls work on the
 * socket, through the TLS library while tlsOn is set and with plain socket calls otherwise.
 * Whoever is last to need the record frees it: Dispose normally, or the connect task when Dispose
 * came first.
 */
#include "protocols/ftp/ControlConnection.h"

#include "core/MyCooperativeWaits.h"
#include "core/MyDescriptors.h"
#include "core/MyMPServices.h"
#include "core/MySockets.h"
#include "core/StartupRegistry.h"
#include "protocols/ftp/IPv4Text.h"
#include "protocols/engine/TransferChannel.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// The second value caps the addresses requested for one host and so the connection attempts.
enum : SInt32 { kControlConnectionModuleCode = -64, kMaxHostAddresses = 9 };

// Holds the connection's region for a scope.
struct Hold {
    explicit Hold(ControlConnection* c) : region(c->region) { MyMPEnterCriticalRegion(region); }
    ~Hold() { MyMPExitCriticalRegion(region); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    MPCriticalRegionID region;
};

// Keeps the first error: a later one never replaces it.
OSStatus Store(ControlConnection* c, OSStatus status) {
    if (c->status == noErr)
        c->status = status;
    return status;
}

// With tlsOn cleared, later reads and writes use the socket directly. The socket itself stays
// open.
void FreeTLS(ControlConnection* c) {
    SSLInterfaceFreeConnection(&c->tlsConnection);
    SSLInterfaceFreeContext(&c->tlsContext);
    c->tlsOn = false;
}

void FreeRecord(ControlConnection*& c);

// The region is held only for short checks and for publishing the result, never across the lookup
// or a connect. Otherwise the session's calls, Dispose among them, would block until the network
// answered.
OSStatus ControlConnectTask(void* parameter) {
    auto* c = static_cast<ControlConnection*>(parameter);
    UInt32 addresses[kMaxHostAddresses];
    SInt32 count = 0;
    OSStatus status = ResolveHostAddress(c->host, addresses, kMaxHostAddresses, count);
    int connected = -1;
    UInt32 remote = 0;
    UInt32 local = 0;
    for (SInt32 i = 0; i < count; ++i) {
        {
            Hold hold(c);
            // An error stored by the session, by Dispose or by a write made too early, ends the
            // search before another address is tried.
            if (c->status != noErr)
                break;
        }
        int s = -1;
        status = CreateBoundSocket(s);
        // A failure moves on to the next address, so when none connects the last attempt's error
        // is the one reported.
        if (status != noErr)
            continue;
        // Addresses are already in network order and go in as they are; only the port is
        // converted. Watching wakeRead lets Dispose interrupt the wait.
        status = ConnectWithTimeout(s, addresses[i], htons(c->port), c->wakeRead, -1);
        if (status != noErr) {
            CloseSocket(s);
            continue;
        }
        sockaddr_in name{};
        socklen_t length = sizeof name;
        if (getsockname(s, reinterpret_cast<sockaddr*>(&name), &length) != 0) {
            status = ErrnoAsOSStatus();
            CloseSocket(s);
            // Ends the search instead of trying the next address. The status keeps connected at
            // -1, so no socket is published.
            break;
        }
        connected = s;
        remote = ntohl(addresses[i]);
        local = ntohl(name.sin_addr.s_addr);
        break;
    }
    bool abandoned;
    {
        Hold hold(c);
        if (c->status != noErr || status != noErr) {
            // Disposed meanwhile, or nothing connected: the socket is not kept.
            CloseSocket(connected);
        } else {
            c->socket = connected;
            c->remoteAddress = remote;
            c->localAddress = local;
        }
        // Set on failure too, because waiters look for the end of the attempt and then read the
        // status. Both change inside one hold, so nobody sees finished without its result.
        c->finished = 1;
        Store(c, status);
        c->connectTask = nullptr;
        // Copied while the region is held. Once it is released with connectTask nil, the session
        // may free the record, so the task touches it again only if it was abandoned.
        abandoned = c->abandoned;
    }
    if (abandoned) {
        // Nobody else holds the record any more.
        FreeRecord(c);
        return status;
    }
    // The session may be waiting for the connect to finish.
    WakeCooperativeThreads();
    return status;
}

// Must be called outside the region, which it deletes. TLS goes before the socket it runs over.
void FreeRecord(ControlConnection*& c) {
    FreeTLS(c);
    CloseSocket(c->socket);
    CloseDescriptor(c->wakeWrite);
    MyMPDeleteCriticalRegion(c->region);
    CloseDescriptor(c->wakeRead);
    delete c;
    c = nullptr;
}

// One write that never waits: what the socket takes now. Nothing taken is
// "would block", not a failure.
OSStatus PlainWrite(ControlConnection* c, const UInt8* bytes, SInt32 count, SInt32& written) {
    written = 0;
    for (;;) {
        // MSG_DONTWAIT makes just this call non-blocking, whatever mode the socket is in;
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a signal.
        const ssize_t n = send(c->socket, bytes, size_t(count), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            written = SInt32(n);
            // Zero bytes taken from a non-empty block means "would block"; an empty block is
            // simply done.
            return n == 0 && count > 0 ? OSStatus(kControlWouldBlock) : OSStatus(noErr);
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return kControlWouldBlock;
        return ErrnoAsOSStatus();
    }
}

} // namespace

OSStatus ControlConnectionCreate(ControlConnection*& connection, const SafeString& host, UInt16 port) {
    connection = nullptr;
    // The parentheses zero the record, so status starts as noErr, finished as 0 and the TLS
    // pointers as nil.
    auto* c = new (std::nothrow) ControlConnection();
    if (c == nullptr)
        return memFullErr;
    c->host.Assign(host);
    c->port = port;
    // Zero is a valid descriptor, so the three descriptors are set to -1 before anything can fail
    // and FreeRecord runs.
    c->socket = -1;
    c->wakeRead = -1;
    c->wakeWrite = -1;
    OSStatus status = MyPipe(c->wakeRead, c->wakeWrite);
    if (status == noErr)
        status = MyMPCreateCriticalRegion(c->region);
    if (status == noErr) {
        // Held until connectTask is stored. A task that ended sooner would clear the field first,
        // and the late store would then make Dispose believe it is still running.
        Hold hold(c);
        MPTaskID task = nullptr;
        status =
            MPCreateTask(ControlConnectTask, c, kChannelTaskStackSize, nullptr, nullptr, nullptr, 0, &task);
        c->connectTask = status == noErr ? task : nullptr;
    }
    if (status != noErr) {
        FreeRecord(c);
        return status;
    }
    connection = c;
    return noErr;
}

void ControlConnectionDispose(ControlConnection*& connection) {
    if (connection == nullptr)
        return;
    ControlConnection* c = connection;
    connection = nullptr;
    {
        Hold hold(c);
        if (c->connectTask != nullptr) {
            // The connect waits watch the pipe: this ends them at once. A
            // name lookup does not; waiting for it here would hold the
            // caller, the main thread, for as long as the lookup takes, so
            // the task frees the record when it ends.
            const char quit = 'Q';
            (void)write(c->wakeWrite, &quit, 1);
            // Written directly, so it replaces even an earlier error. The task reads it before
            // each address and again before publishing, and closes a socket that connected in the
            // meantime.
            c->status = kControlDisposedErr;
            c->abandoned = true;
            return;
        }
    }
    // Reached only with the task ended, and after the hold's scope, because the region is deleted
    // with the record.
    FreeRecord(c);
}

OSStatus ControlConnectionIsConnected(ControlConnection* connection, Boolean& finished) {
    Hold hold(connection);
    finished = connection->finished != 0;
    return connection->status;
}

OSStatus ControlConnectionWrite(ControlConnection* connection, const void* bytes, SInt32 count,
                                SInt32& written) {
    Hold hold(connection);
    ControlConnection* c = connection;
    written = 0;
    if (c->status != noErr)
        return c->status;
    // Stored like other errors: a write that comes too early ends the connection for good, and the
    // connect task then drops its socket.
    if (!c->finished || c->writeShutDown)
        return Store(c, kControlNotReadyErr);
    OSStatus status;
    if (c->tlsOn) {
        status = SSLInterfaceWrite(c->tlsConnection, bytes, count);
        if (status == noErr)
            written = count;
    } else {
        status = PlainWrite(c, static_cast<const UInt8*>(bytes), count, written);
    }
    // Not stored, since any value but noErr in the status would make each later call fail.
    if (status == kControlWouldBlock)
        return status;
    return Store(c, status);
}

OSStatus ControlConnectionRead(ControlConnection* connection, void* buffer, SInt32 capacity, SInt32& count) {
    Hold hold(connection);
    ControlConnection* c = connection;
    count = 0;
    if (c->status != noErr)
        return c->status;
    // Unlike a write, a read before the connect has finished is harmless and just finds nothing.
    if (!c->finished)
        return noErr;
    if (c->tlsOn) {
        SInt32 result = SSLInterfaceRead(c->tlsConnection, buffer, capacity);
        if (result < 0)
            return Store(c, result);
        count = result;
        return noErr;
    }
    for (;;) {
        const ssize_t n = recv(c->socket, buffer, size_t(capacity), MSG_DONTWAIT);
        if (n > 0) {
            count = SInt32(n);
            return noErr;
        }
        if (n == 0)
            return capacity > 0 ? Store(c, eofErr) : OSStatus(noErr);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return noErr;
        return Store(c, ErrnoAsOSStatus());
    }
}

Boolean ControlConnectionHoldsBytes(ControlConnection* connection) {
    Hold hold(connection);
    // Needed before waiting on the socket: bytes already taken into the TLS layer no longer make
    // it readable.
    return connection->tlsOn && SSL_has_pending(connection->tlsConnection) == 1;
}

OSStatus ControlConnectionBytesAvailable(ControlConnection* connection, SInt32& count) {
    Hold hold(connection);
    ControlConnection* c = connection;
    count = 0;
    if (c->status != noErr)
        return c->status;
    if (!c->finished)
        return noErr;
    OSStatus status = CountReadableBytes(c->socket, count);
    if (status != noErr) {
        count = 0;
        // The close is not stored here. The caller gets 0 bytes, and its next read meets the end
        // of the stream and records it.
        if (status != eofErr)
            Store(c, status);
    }
    return c->status;
}

OSStatus ControlConnectionShutdownWrite(ControlConnection* connection) {
    Hold hold(connection);
    // There is no socket before the connect has finished; the flag is set regardless, so later
    // writes are refused either way.
    if (connection->socket >= 0)
        shutdown(connection->socket, SHUT_WR);
    connection->writeShutDown = true;
    return noErr;
}

OSStatus ControlConnectionLocalAddress(ControlConnection* connection, UInt32& address) {
    Hold hold(connection);
    // Zero until the connect has succeeded.
    address = connection->localAddress;
    return connection->status;
}

OSStatus ControlConnectionRemoteAddress(ControlConnection* connection, UInt32& address) {
    Hold hold(connection);
    address = connection->remoteAddress;
    return connection->status;
}

Boolean ControlConnectionIsTLS(ControlConnection* connection) {
    Hold hold(connection);
    return connection->tlsOn;
}

Boolean ControlConnectionWantsWrite(ControlConnection* connection) {
    Hold hold(connection);
    return connection->tlsOn && SSL_want_write(connection->tlsConnection);
}

OSStatus ControlConnectionStartTLS(ControlConnection* connection, Boolean verify) {
    Hold hold(connection);
    ControlConnection* c = connection;
    if (c->status != noErr)
        return c->status;
    if (!c->finished)
        return Store(c, kControlNotReadyErr);
    std::string host = c->host.Str();
    OSStatus status = SSLInterfaceEnable(c->socket, host.c_str(), verify, &c->tlsContext, &c->tlsConnection);
    c->tlsOn = status == noErr;
    // A failed start is permanent, so the session cannot carry on in plain text after asking for
    // TLS.
    return Store(c, status);
}

OSStatus ControlConnectionHandshake(ControlConnection* connection) {
    Hold hold(connection);
    ControlConnection* c = connection;
    if (c->status != noErr)
        return c->status;
    if (!c->tlsOn)
        return Store(c, kSSLHandshakeErr);
    OSStatus status = SSLInterfaceConnect(c->tlsConnection);
    // 1 asks for another step and is not stored, since it would read as a failure in later calls.
    if (status == 0 || status == 1)
        return status;
    FreeTLS(c);
    return Store(c, status);
}

HostCheckResult ControlConnectionVerifyHost(ControlConnection* connection) {
    Hold hold(connection);
    ControlConnection* c = connection;
    if (!c->tlsOn)
        return kHostCheckNoCertificate;
    std::string host = c->host.Str();
    UInt32 address = 0;
    // The parsed number has its first byte on top, so it is put into network order for the
    // certificate check.
    if (ParseIPv4Address(c->host, address))
        return SSLCheckHostAddress(c->tlsConnection, htonl(address), host.c_str());
    return SSLCheckHostName(c->tlsConnection, host.c_str());
}

Boolean ControlConnectionCertificateFacts(ControlConnection* connection, SSLCertificateFacts& facts) {
    Hold hold(connection);
    // Cleared first, so without TLS the caller gets empty facts and false.
    facts = SSLCertificateFacts{};
    return connection->tlsOn && SSLPeerCertificateFacts(connection->tlsConnection, facts);
}

OSStatus ControlConnectionStopTLS(ControlConnection* connection) {
    Hold hold(connection);
    ControlConnection* c = connection;
    if (c->status != noErr)
        return c->status;
    if (!c->tlsOn)
        return noErr;
    OSStatus status = SSLInterfaceShutdown(c->tlsConnection);
    // TLS stays on between steps; only a finished shutdown frees it and leaves the socket for
    // plain use.
    if (status == 1)
        return status;
    if (status == noErr) {
        FreeTLS(c);
        return noErr;
    }
    return Store(c, status);
}

// Drops TLS without a shutdown step and whatever the status is, so it also works after a failure.
void ControlConnectionReleaseTLS(ControlConnection* connection) {
    Hold hold(connection);
    FreeTLS(connection);
}

SSL_SESSION* ControlConnectionTakeTLSSession(ControlConnection* connection) {
    Hold hold(connection);
    return connection->tlsOn ? SSLInterfaceTakeSession(connection->tlsConnection) : nullptr;
}

OSStatus ControlConnectionStartup(SInt32& moduleCode) {
    moduleCode = kControlConnectionModuleCode;
    // PlainWrite suppresses the signal per call; this covers writes made without that flag.
    signal(SIGPIPE, SIG_IGN);
    SSLInterfaceInit();
    return noErr;
}

void ControlConnectionShutdown() {
    SSLInterfaceTerm();
}

void RegisterControlConnectionStartup() {
    RegisterStartupShutdown(ControlConnectionStartup, ControlConnectionShutdown);
}
