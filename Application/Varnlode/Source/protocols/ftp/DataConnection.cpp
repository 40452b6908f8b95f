#include "protocols/ftp/DataConnection.h"

#include "core/MyDescriptors.h"
#include "core/MyMPServices.h"
#include "core/MySockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

namespace {

// Room for four whole records (header, up to 16 KB of data, the cipher's
// overhead): a channel buffer's worth of a download per read of the socket.
constexpr size_t kTLSReadAheadBytes = 4 * (5 + 16384 + 256);

std::atomic<SInt32> gWaitLimit{kDataReadTimeout};

void DisposeParams(void* record) {
    auto* params = static_cast<DataConnectionParams*>(record);
    if (params == nullptr)
        return;
    SSLInterfaceFreeSession(&params->tlsSession);
    delete params;
}

// The socket reports itself readable only once `bytes` have arrived, or at
// the end of the stream or an error; false when the system refuses.
Boolean SetReceiveLowWater(int descriptor, int bytes) {
    return setsockopt(descriptor, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) == 0;
}

Boolean BytesQueued(int descriptor) {
    SInt32 count = 0;
    return CountReadableBytes(descriptor, count) == noErr && count > 0;
}

// Accepts or connects the endpoint's socket, then starts TLS.
OSStatus OpenDataSocket(TransferChannel* channel, ChannelEndpoint& endpoint, SSL*& tls) {
    auto* params = static_cast<DataConnectionParams*>(endpoint.taskRecord);
    OSStatus status;
    if (params->listen)
        status = ChannelAcceptFrom(channel, endpoint.descriptor, params->address, DataConnectionWaitLimit());
    else if (params->connectStarted)
        status = params->connectStatus == kConnectPending
                     ? FinishConnect(endpoint.descriptor, channel->wakeRead, DataConnectionWaitLimit())
                     : params->connectStatus;
    else
        status = ChannelConnect(channel, endpoint.descriptor, htonl(params->address), htons(params->port),
                                DataConnectionWaitLimit());
    if (status == noErr)
        status = DataStartTLS(channel, endpoint, tls);
    return status;
}

// Sends the close notify when asked (and nothing failed), then closes the
// socket; nothing left to close does nothing.
void CloseDataSocket(TransferChannel* channel, ChannelEndpoint& endpoint, SSL*& tls, Boolean closeTLS) {
    if (closeTLS && tls != nullptr && ChannelStatus(channel) == noErr)
        DataShutdownTLS(channel, tls);
    SSLInterfaceFreeConnection(&tls);
    if (!ChannelCloseDescriptor(channel, endpoint.descriptor))
        TransferChannelAbort(channel, kChannelCloseSocketErr);
}

// The channel's status as the task leaves it: read before the task's last
// act, after which the session may dispose of the channel at any moment.
OSStatus FinishDataTask(TransferChannel* channel, ChannelEndpoint& endpoint, SSL*& tls, Boolean closeTLS) {
    CloseDataSocket(channel, endpoint, tls, closeTLS);
    const OSStatus status = ChannelStatus(channel);
    ClearEndpointTask(channel, endpoint);
    return status;
}

// The only host an active data connection is taken from: the command
// connection's peer (0, anyone, without one).
UInt32 ServerAddress(ControlConnection* control) {
    UInt32 address = 0;
    if (control != nullptr)
        ControlConnectionRemoteAddress(control, address);
    return address;
}

} // namespace

SInt32 DataConnectionWaitLimit() {
    return gWaitLimit.load();
}

void SetDataConnectionWaitLimit(SInt32 microseconds) {
    gWaitLimit.store(microseconds);
}

Boolean DataConnectionEnding(const ChannelEndpoint& endpoint, Boolean& tlsCut, SInt64& endPosition) {
    const auto* params = static_cast<const DataConnectionParams*>(endpoint.taskRecord);
    tlsCut = false;
    endPosition = 0;
    if (params == nullptr || endpoint.task != nullptr || endpoint.disposeTaskRecord != DisposeParams)
        return false;
    tlsCut = params->tlsCut;
    endPosition = params->endPosition;
    return true;
}

OSStatus DataListen(int& listeningSocket, UInt16& port) {
    port = 0;
    OSStatus status = CreateBoundSocket(listeningSocket);
    if (status != noErr)
        return status;
    sockaddr_in name{};
    socklen_t length = sizeof name;
    if (getsockname(listeningSocket, reinterpret_cast<sockaddr*>(&name), &length) != 0 ||
        listen(listeningSocket, 1) != 0) {
        status = ErrnoAsOSStatus();
        CloseSocket(listeningSocket);
        return status;
    }
    port = ntohs(name.sin_port);
    return noErr;
}

void DataClose(int& socket) {
    CloseSocket(socket);
}

OSStatus DataConnectionCreate(TransferChannel* channel, Boolean listen, UInt32 address, UInt16 port,
                              ControlConnection* control, Boolean useTLS, int& listeningSocket,
                              ChannelEndpoint& endpoint, ChannelTaskEntry entry) {
    auto* params =
        new (std::nothrow) DataConnectionParams{listen, address, port, nullptr, nullptr, {}, 0, false, false, noErr};
    if (params == nullptr) {
        CloseSocket(listeningSocket);
        return memFullErr;
    }
    // Taken here, on the session thread, while nobody else reads the command
    // connection. TLS asked without a session to resume fails below rather
    // than falling back to a plain data connection.
    if (useTLS && control != nullptr && ControlConnectionIsTLS(control)) {
        params->tlsContext = control->tlsContext;
        params->tlsSession = ControlConnectionTakeTLSSession(control);
        std::string host = control->host.Str();
        std::strncpy(params->serverName, host.c_str(), sizeof params->serverName - 1);
    }
    if (endpoint.taskRecord != nullptr && endpoint.disposeTaskRecord != nullptr)
        endpoint.disposeTaskRecord(endpoint.taskRecord);
    endpoint.taskRecord = params;
    endpoint.disposeTaskRecord = DisposeParams;

    OSStatus status = noErr;
    if (listen) {
        ChannelRegion hold(channel);
        endpoint.descriptor = listeningSocket;
        listeningSocket = -1;
    } else {
        CloseSocket(listeningSocket);
        // The socket is made here, so that a system out of descriptors fails
        // the transfer before its command goes out, and its connect begun
        // without waiting: the server then finds the connection as soon as
        // the transfer command arrives, however late the task gets to run
        // (which a busy machine can make later than a server's whole reply
        // to a small file). The task waits for the connect to complete; the
        // session's thread sends the transfer command meanwhile.
        status = ChannelCreateSocket(channel, endpoint.descriptor);
        if (status == noErr) {
            if (&endpoint == &channel->producer)
                ConfigureDataReceiveSocket(endpoint.descriptor);
            else
                ConfigureDataSendSocket(endpoint.descriptor);
            params->connectStatus = StartConnect(endpoint.descriptor, htonl(address), htons(port));
            params->connectStarted = true;
        }
    }
    if (status == noErr && useTLS && params->tlsSession == nullptr)
        status = kSSLCreateErr;
    if (status == noErr)
        status = StartEndpointTask(channel, endpoint, entry);
    if (status != noErr) {
        ChannelCloseDescriptor(channel, endpoint.descriptor);
        DisposeParams(endpoint.taskRecord);
        endpoint.taskRecord = nullptr;
        endpoint.disposeTaskRecord = nullptr;
    }
    return status;
}

OSStatus DataReceivePassive(TransferChannel* channel, UInt32 address, UInt16 port, ControlConnection* control,
                            Boolean useTLS) {
    int none = -1;
    return DataConnectionCreate(channel, false, address, port, control, useTLS, none, channel->producer,
                                DataReceiveTask);
}

OSStatus DataReceiveActive(TransferChannel* channel, int& listeningSocket, ControlConnection* control,
                           Boolean useTLS) {
    return DataConnectionCreate(channel, true, ServerAddress(control), 0, control, useTLS, listeningSocket,
                                channel->producer, DataReceiveTask);
}

OSStatus DataSendPassive(TransferChannel* channel, UInt32 address, UInt16 port, ControlConnection* control,
                         Boolean useTLS) {
    int none = -1;
    return DataConnectionCreate(channel, false, address, port, control, useTLS, none, channel->consumer,
                                DataSendTask);
}

OSStatus DataSendActive(TransferChannel* channel, int& listeningSocket, ControlConnection* control,
                        Boolean useTLS) {
    return DataConnectionCreate(channel, true, ServerAddress(control), 0, control, useTLS, listeningSocket,
                                channel->consumer, DataSendTask);
}

OSStatus DataStartTLS(TransferChannel* channel, ChannelEndpoint& endpoint, SSL*& tls) {
    tls = nullptr;
    auto* params = static_cast<DataConnectionParams*>(endpoint.taskRecord);
    if (params == nullptr || params->tlsContext == nullptr)
        return noErr;
    OSStatus status = SSLInterfaceEnableFromExisting(endpoint.descriptor, params->tlsContext,
                                                     params->tlsSession, params->serverName, &tls);
    if (status == noErr) {
        // Without read-ahead every record of a download costs two reads of
        // the socket (its header, then its body); with it one read takes in
        // as many records as the buffer holds. Nothing here polls the socket
        // before asking OpenSSL, so bytes it holds are never overlooked.
        SSL_set_default_read_buffer_len(tls, kTLSReadAheadBytes);
        SSL_set_read_ahead(tls, 1);
        status = SSLInterfaceConnectWaiting(tls, channel->wakeRead);
    }
    if (status == kWaitAbortedErr && ChannelStatus(channel) != noErr)
        status = ChannelStatus(channel);
    if (status != noErr)
        SSLInterfaceFreeConnection(&tls);
    return status;
}

void DataShutdownTLS(TransferChannel* channel, SSL* tls) {
    if (tls == nullptr)
        return;
    OSStatus status = SSLInterfaceShutdownWaiting(tls, channel->wakeRead);
    if (status != noErr && status != eofErr)
        TransferChannelAbort(channel, status);
}

OSStatus DataReceiveTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    ChannelEndpoint& endpoint = channel->producer;
    SSL* tls = nullptr;
    if (!static_cast<DataConnectionParams*>(endpoint.taskRecord)->connectStarted)
        ConfigureDataReceiveSocket(endpoint.descriptor);
    OSStatus status = OpenDataSocket(channel, endpoint, tls);
    if (status != noErr) {
        TransferChannelAbort(channel, status);
        FinishDataTask(channel, endpoint, tls, false);
        return status;
    }
    // A plain stream wakes its reader only once a whole buffer's worth has
    // come (or the stream ended): a reader that empties the socket and sleeps
    // again after every segment costs the sender a wake-up each time, and on
    // a fast link that slows the whole download. A buffer goes on only when
    // full in any case, so a slow stream shows its progress no later.
    const Boolean wholeBuffers =
        tls == nullptr && SetReceiveLowWater(endpoint.descriptor, kChannelBufferSize);
    SInt64 position = channel->startPosition;
    for (;;) {
        ChannelBuffer* buffer = nullptr;
        ChannelGetFreeBuffer(channel, buffer);
        if (buffer == nullptr) {
            status = ChannelStatus(channel);
            break;
        }
        buffer->length = 0;
        status = noErr;
        while (buffer->length < kChannelBufferSize && status == noErr && ChannelStatus(channel) == noErr) {
            void* free = buffer->data + buffer->length;
            SInt32 room = SInt32(kChannelBufferSize - buffer->length);
            if (tls != nullptr) {
                SInt32 result = SSLInterfaceReadWaiting(tls, free, room, channel->wakeRead);
                if (result > 0) {
                    buffer->length += UInt32(result);
                } else {
                    status = result == 0 ? eofErr : result;
                    if (status == eofErr && !SSLInterfaceCloseNotifyReceived(tls))
                        static_cast<DataConnectionParams*>(endpoint.taskRecord)->tlsCut = true;
                }
            } else {
                SInt64 done = 0;
                status = ReadDescriptor(endpoint.descriptor, free, ByteCount(room), -1, done,
                                        channel->wakeRead, DataConnectionWaitLimit());
                // Less than a buffer's worth in the whole wait is a slow
                // stream, not a silent one: take what came and wait again.
                if (status == kWaitTimedOutErr && wholeBuffers && BytesQueued(endpoint.descriptor)) {
                    status = noErr;
                    done = 0;
                }
                if (status == noErr)
                    buffer->length += UInt32(done);
            }
        }
        if (status == noErr && ChannelStatus(channel) != noErr)
            status = ChannelStatus(channel);
        // The server may hold its transfer reply until our side of the data
        // connection has closed too (a lingering close waits for our FIN):
        // the socket closes before the last bytes are handed on, so that the
        // reply is on its way while the writer takes them.
        if (status == eofErr)
            CloseDataSocket(channel, endpoint, tls, true);
        if (status == noErr || status == eofErr) {
            if (buffer->length > 0) {
                position += buffer->length;
                buffer->endPosition = position;
            } else {
                ChannelReleaseBuffer(channel, buffer);
            }
            if (status == noErr) {
                if (buffer != nullptr)
                    ChannelPostFullBuffer(channel, buffer);
                continue;
            }
            static_cast<DataConnectionParams*>(endpoint.taskRecord)->endPosition = position;
            // With its end, so that a body that came whole in one buffer
            // can be written on this thread.
            ChannelPostLastBuffer(channel, buffer);
            status = noErr;
            break;
        }
        ChannelReleaseBuffer(channel, buffer);
        if (status == kWaitAbortedErr && ChannelStatus(channel) != noErr)
            status = ChannelStatus(channel);
        TransferChannelAbort(channel, status);
        break;
    }
    FinishDataTask(channel, endpoint, tls, status == noErr);
    return status;
}

OSStatus DataSendTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    ChannelEndpoint& endpoint = channel->consumer;
    SSL* tls = nullptr;
    if (!static_cast<DataConnectionParams*>(endpoint.taskRecord)->connectStarted)
        ConfigureDataSendSocket(endpoint.descriptor);
    OSStatus status = OpenDataSocket(channel, endpoint, tls);
    if (status != noErr) {
        TransferChannelAbort(channel, status);
        FinishDataTask(channel, endpoint, tls, false);
        return status;
    }
    for (;;) {
        SInt32 kind = 0;
        ChannelBuffer* buffer = nullptr;
        ChannelGetFullBuffer(channel, kind, buffer);
        if (kind == kChannelBuffer && buffer != nullptr) {
            if (tls != nullptr)
                status =
                    SSLInterfaceWriteWaiting(tls, buffer->data, SInt32(buffer->length), channel->wakeRead);
            else
                status = WriteDescriptorFully(endpoint.descriptor, buffer->data, buffer->length, -1,
                                              channel->wakeRead, -1);
            if (status == noErr) {
                ChannelRegion hold(channel);
                channel->startPosition = buffer->endPosition;
                channel->filePosition = buffer->endPosition;
            }
            ChannelReleaseBuffer(channel, buffer);
            if (status != noErr) {
                if (status == kWaitAbortedErr && ChannelStatus(channel) != noErr)
                    status = ChannelStatus(channel);
                TransferChannelAbort(channel, status);
                break;
            }
            continue;
        }
        if (kind == kChannelEnd) {
            // The close notifies go before the socket closes: a server that
            // sees the socket end first reports the upload as cut.
            return FinishDataTask(channel, endpoint, tls, true);
        }
        if (buffer != nullptr)
            ChannelReleaseBuffer(channel, buffer);
        status = kChannelUnexpectedMessageErr;
        TransferChannelAbort(channel, status);
        break;
    }
    FinishDataTask(channel, endpoint, tls, false);
    return status;
}
