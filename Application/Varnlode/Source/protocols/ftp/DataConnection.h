// FTP data connections: one preemptive task per transfer on the session's
// transfer channel, either connecting to the address and port a passive
// reply named or accepting on a socket the client announced (active mode).
// The receive task fills channel buffers from the socket (downloads and
// listings), the send task writes full buffers to it (uploads).
//
// Under TLS the data connection resumes the command connection's session,
// taken on the session thread when the task is created: the task never
// touches the command connection's TLS state, which the session thread is
// using at the same time. Every wait watches the channel's wake pipe and
// lasts at most a minute: the connect of passive mode, the accept of active
// mode (a server that announces a transfer and never connects must not hold
// the session), and every read.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "protocols/ftp/ControlConnection.h"
#include "protocols/engine/TransferChannel.h"

#include <openssl/ssl.h>

// The task record of a data connection's endpoint, freed with the channel.
struct DataConnectionParams {
    Boolean listen; // accept on the listening socket (active mode), else connect
    UInt32 address; // passive target, most significant byte first
    UInt16 port;
    SSL_CTX* tlsContext;     // the command connection's; nil without TLS
    SSL_SESSION* tlsSession; // owned: the command connection's session to resume
    char serverName[256];    // the command connection's host, sent as the server name
    // How a received stream ended, set by the receive task before it ends
    // and read by the session once it has: the position after its last byte,
    // and whether a TLS stream ended without the server's close notify (the
    // bytes may then have been cut by anyone on the path).
    SInt64 endPosition;
    Boolean tlsCut;
    // A passive connection is begun by the session, without waiting, and
    // finished by the task: how its start went (kConnectPending while the
    // system completes it).
    Boolean connectStarted;
    OSStatus connectStatus;
};

// The longest wait of a plain data read, in microseconds.
inline constexpr SInt32 kDataReadTimeout = 60 * 1000 * 1000;

// The longest wait for the data connection to be made (connect or accept)
// and for a download's next bytes, in microseconds: kDataReadTimeout unless
// a test set another.
SInt32 DataConnectionWaitLimit();
void SetDataConnectionWaitLimit(SInt32 microseconds);

// How the endpoint's receive task ended its stream: false while the task
// runs or when the endpoint has no data connection.
Boolean DataConnectionEnding(const ChannelEndpoint& endpoint, Boolean& tlsCut, SInt64& endPosition);

// A socket listening on any address with a port the system chose; the
// socket is closed on failure.
OSStatus DataListen(int& listeningSocket, UInt16& port);
void DataClose(int& socket);

// Creates the endpoint's task. The caller's listening socket always ends as
// -1: the endpoint owns it, or it was closed. When listening, `address` is
// the one host whose connection is taken (0: any).
OSStatus DataConnectionCreate(TransferChannel* channel, Boolean listen, UInt32 address, UInt16 port,
                              ControlConnection* control, Boolean useTLS, int& listeningSocket,
                              ChannelEndpoint& endpoint, ChannelTaskEntry entry);
OSStatus DataReceivePassive(TransferChannel* channel, UInt32 address, UInt16 port, ControlConnection* control,
                            Boolean useTLS);
OSStatus DataReceiveActive(TransferChannel* channel, int& listeningSocket, ControlConnection* control,
                           Boolean useTLS);
OSStatus DataSendPassive(TransferChannel* channel, UInt32 address, UInt16 port, ControlConnection* control,
                         Boolean useTLS);
OSStatus DataSendActive(TransferChannel* channel, int& listeningSocket, ControlConnection* control,
                        Boolean useTLS);

// TLS on the endpoint's data socket, resuming the command connection's
// session; nil and 0 without TLS.
OSStatus DataStartTLS(TransferChannel* channel, ChannelEndpoint& endpoint, SSL*& tls);
// Both close notifies, so that the server knows the stream ended whole; a
// failure other than a peer already gone aborts the channel.
void DataShutdownTLS(TransferChannel* channel, SSL* tls);

OSStatus DataReceiveTask(void* channel);
OSStatus DataSendTask(void* channel);
