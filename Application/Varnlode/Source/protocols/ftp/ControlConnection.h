// The FTP command connection: one long-lived TCP connection per session,
// optionally under TLS. A preemptive task makes the connection so that the
// session's cooperative thread never blocks; every later operation is
// non-blocking: reads and writes take what the socket has or takes now, and
// the TLS handshake and shutdown are single steps. The caller waits between
// them for the socket (ControlConnectionWantsWrite says which way).
//
// The record is shared by the connect task and the session thread and every
// operation runs inside its region. A failure is permanent: the first error
// becomes the connection's status and every later operation returns it.
// Addresses are 32-bit numbers with the first byte of the dotted form in the
// most significant byte.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "Threads/Multiprocessing.h"
#include "macbinary/SafeString.h"
#include "protocols/tls/OpenSSLInterfaceInc.h"

enum : OSStatus {
    kControlNotReadyErr = -36,     // a write before the connect finished or after shutting down
    kControlDisposedErr = -976006, // disposed while the connect task was still trying
    kControlWouldBlock = 1,        // a write must be repeated once the socket has room
};

struct ControlConnection {
    OSStatus status;
    UInt32 finished; // 1 once the connect task has ended, successfully or not
    MPCriticalRegionID region;
    int socket;
    int wakeRead;
    int wakeWrite;
    MPTaskID connectTask; // nil once the task has ended
    UInt32 localAddress;
    UInt32 remoteAddress;
    Boolean writeShutDown;
    UInt16 port;
    String255 host;
    Boolean tlsOn;
    SSL_CTX* tlsContext;
    SSL* tlsConnection;
    Boolean abandoned; // disposed while connecting: the connect task frees it
};

// Starts connecting and returns at once; the connect task wakes the waiting
// threads (WakeCooperativeThreads) when it ends, so the caller waits for
// ControlConnectionIsConnected to say finished. On failure nothing is left.
OSStatus ControlConnectionCreate(ControlConnection*& connection, const SafeString& host, UInt16 port);
// Never waits. A connect still under way is interrupted; a task that cannot
// be (it sits in a name lookup, which nothing interrupts) is left to free the
// record itself when the lookup returns. Nil does nothing; the variable
// becomes nil.
void ControlConnectionDispose(ControlConnection*& connection);
// finished: the connect task has ended; the status says whether it worked.
OSStatus ControlConnectionIsConnected(ControlConnection* connection, Boolean& finished);

// Writes what the socket takes now: `written` bytes from the start of the
// block, or kControlWouldBlock when none went (under TLS the block goes whole
// or not at all, and is then repeated with the same bytes). The caller waits
// for the socket and writes the rest.
OSStatus ControlConnectionWrite(ControlConnection* connection, const void* bytes, SInt32 count,
                                SInt32& written);
// One read that never blocks: count 0 when nothing is there; -39 once the
// server has closed.
OSStatus ControlConnectionRead(ControlConnection* connection, void* buffer, SInt32 capacity, SInt32& count);
// Whether the TLS layer holds bytes read from the socket and not yet
// delivered (a wait for the socket would not see them); false without TLS.
Boolean ControlConnectionHoldsBytes(ControlConnection* connection);
// The bytes a plain connection can deliver now (under TLS callers read 256).
OSStatus ControlConnectionBytesAvailable(ControlConnection* connection, SInt32& count);
OSStatus ControlConnectionShutdownWrite(ControlConnection* connection);
OSStatus ControlConnectionLocalAddress(ControlConnection* connection, UInt32& address);
OSStatus ControlConnectionRemoteAddress(ControlConnection* connection, UInt32& address);
Boolean ControlConnectionIsTLS(ControlConnection* connection);
// Whether the last TLS step waits for the socket to take bytes rather than
// to deliver them; false without TLS.
Boolean ControlConnectionWantsWrite(ControlConnection* connection);

// TLS on the connected socket, the host as server name; TLS is on exactly
// when this answers 0.
OSStatus ControlConnectionStartTLS(ControlConnection* connection, Boolean verify);
// One handshake step: 0 done, 1 call again, else the error (TLS is then off).
OSStatus ControlConnectionHandshake(ControlConnection* connection);
// The certificate against the host: by address when the host is a dotted
// IPv4 address, else by name.
HostCheckResult ControlConnectionVerifyHost(ControlConnection* connection);
// What the user is shown of the certificate the server showed.
Boolean ControlConnectionCertificateFacts(ControlConnection* connection, SSLCertificateFacts& facts);
// One shutdown step: 0 done (TLS off), 1 call again, else the error.
OSStatus ControlConnectionStopTLS(ControlConnection* connection);
void ControlConnectionReleaseTLS(ControlConnection* connection);
// The command connection's TLS session for a data connection, taken on the
// session thread (release with SSLInterfaceFreeSession); nil without TLS.
SSL_SESSION* ControlConnectionTakeTLSSession(ControlConnection* connection);

// The unit's start-up and shutdown: TLS library set-up, and SIGPIPE ignored
// for the whole process, because a write to a socket the server has reset
// must fail with an error rather than end the program.
OSStatus ControlConnectionStartup(SInt32& moduleCode);
void ControlConnectionShutdown();
void RegisterControlConnectionStartup();
