#include "protocols/http/HTTPStream.h"

#include "core/MyDescriptors.h"
#include "core/MyMPServices.h"
#include "core/MySockets.h"
#include "protocols/http/MyHTTPAuth.h"
#include "protocols/tls/OpenSSLInterfaceInc.h"

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr SInt32 kDefaultIdleLimit = 60 * 1000 * 1000;
constexpr OSStatus kNoStatusLineErr = -900206;
// Room for four whole TLS records: one read of the socket takes in a
// buffer's worth of a body instead of one record at a time.
constexpr size_t kStreamTLSReadAheadBytes = 4 * (5 + 16384 + 256);

std::atomic<SInt32> gIdleLimit{kDefaultIdleLimit};

void* StreamWord(intptr_t n) {
    return reinterpret_cast<void*>(n);
}

// What the task keeps for its life.
struct StreamState {
    TransferChannel* channel;
    ChannelEndpoint* endpoint;
    HTTPStreamInfo* info;
    SSL_CTX* context = nullptr;
    SSL* tls = nullptr;
    Boolean endOfStream = false;   // a read met the end of the connection
    Boolean closeNotified = false; // and under TLS the server's close notify had come
    Boolean reusable = true;       // once false, false for good
    SInt32 served = 0;             // responses read whole on this connection
    SInt64 position = 0;           // stream position of the body's bytes
    // While a reply's header block comes: when it must have come whole
    // (steady-clock microseconds; 0 none). A server that sends a byte now
    // and then never passes the idle limit, and would hold the request for
    // ever.
    SInt64 headerDeadline = 0;
};

SInt64 NowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The whole header block, interim replies and all, has the idle limit.
void BeginHeaderPhase(StreamState& st) {
    st.headerDeadline = NowMicroseconds() + HTTPStreamIdleLimit();
}

void EndHeaderPhase(StreamState& st) {
    st.headerDeadline = 0;
}

// How long one wait for the server may last: the idle limit, and no longer
// than the header's deadline; 0 once that passed.
SInt32 WaitLimit(const StreamState& st) {
    const SInt32 idle = HTTPStreamIdleLimit();
    if (st.headerDeadline == 0)
        return idle;
    const SInt64 left = st.headerDeadline - NowMicroseconds();
    return left <= 0 ? 0 : SInt32(std::min<SInt64>(left, idle));
}

// A wait ended by the wake pipe answers the channel's own error.
OSStatus Settled(const StreamState& st, OSStatus status) {
    if (status == kWaitAbortedErr && ChannelStatus(st.channel) != noErr)
        return ChannelStatus(st.channel);
    return status;
}

void StreamClose(StreamState& st) {
    SSLInterfaceFreeConnection(&st.tls);
    SSLInterfaceFreeContext(&st.context);
    ChannelCloseDescriptor(st.channel, st.endpoint->descriptor);
}

// One read into the buffer's free space, at most `limit` bytes (-1: no
// limit). eofErr at the end of the connection, and at once ever after.
OSStatus StreamRead(StreamState& st, ChannelBuffer* buffer, UInt32& count, SInt64 limit) {
    count = 0;
    if (st.endOfStream)
        return eofErr;
    UInt32 room = kChannelBufferSize - buffer->length;
    if (limit >= 0 && SInt64(room) > limit)
        room = UInt32(limit);
    if (room == 0)
        return paramErr;
    UInt8* at = buffer->data + buffer->length;
    const SInt32 firstWait = WaitLimit(st);
    if (firstWait == 0)
        return kWaitTimedOutErr;
    if (st.tls != nullptr) {
        for (;;) {
            const SInt32 result = SSLInterfaceRead(st.tls, at, SInt32(room));
            if (result > 0) {
                count = UInt32(result);
                buffer->length += count;
                return noErr;
            }
            if (result == eofErr) {
                st.endOfStream = true;
                st.closeNotified = SSLInterfaceCloseNotifyReceived(st.tls);
                return eofErr;
            }
            if (result < 0)
                return Settled(st, result);
            const SInt32 wait = WaitLimit(st);
            if (wait == 0)
                return kWaitTimedOutErr;
            const OSStatus waited = SSLInterfaceWait(st.tls, st.channel->wakeRead, wait);
            if (waited != noErr)
                return Settled(st, waited);
        }
    }
    SInt64 done = 0;
    const OSStatus status =
        ReadDescriptor(st.endpoint->descriptor, at, room, -1, done, st.channel->wakeRead, firstWait);
    if (status == noErr) {
        count = UInt32(done);
        buffer->length += count;
    } else if (status == eofErr) {
        st.endOfStream = true;
    }
    return Settled(st, status);
}

// Everything or a failure; then the channel's error (0 when none).
OSStatus StreamWrite(StreamState& st, const void* bytes, size_t count) {
    OSStatus status = noErr;
    if (count == 0)
        return ChannelStatus(st.channel);
    if (st.tls != nullptr) {
        for (;;) {
            status = SSLInterfaceWrite(st.tls, bytes, SInt32(count));
            if (status != 1)
                break;
            status = SSLInterfaceWait(st.tls, st.channel->wakeRead, HTTPStreamIdleLimit());
            if (status != noErr)
                break;
        }
    } else {
        status = WriteDescriptorFully(st.endpoint->descriptor, bytes, count, -1, st.channel->wakeRead,
                                      HTTPStreamIdleLimit());
    }
    if (status != noErr)
        return Settled(st, status);
    return ChannelStatus(st.channel);
}

OSStatus StreamStartTLS(StreamState& st) {
    OSStatus status =
        SSLInterfaceEnable(st.endpoint->descriptor, st.info->host, st.info->verify, &st.context, &st.tls);
    if (status != noErr)
        return status;
    SSL_set_default_read_buffer_len(st.tls, kStreamTLSReadAheadBytes);
    SSL_set_read_ahead(st.tls, 1);
    for (;;) {
        status = SSLInterfaceConnect(st.tls);
        if (status != 1)
            break;
        status = SSLInterfaceWait(st.tls, st.channel->wakeRead, HTTPStreamIdleLimit());
        if (status != noErr)
            break;
    }
    if (status != noErr) {
        SSLInterfaceFreeConnection(&st.tls);
        SSLInterfaceFreeContext(&st.context);
    } else if (!st.info->verify) {
        SSLCheckUnverifiedPeer(st.tls, st.info->host);
    }
    return Settled(st, status);
}

// The CONNECT reply's status line and Proxy-Authenticate values (joined by
// ", "): 0, or the failure of reading them.
OSStatus ReadTunnelReply(StreamState& st, SInt32& code, std::string& challenges) {
    code = 0;
    challenges.clear();
    auto* reply = static_cast<ChannelBuffer*>(::operator new(sizeof(ChannelBuffer), std::nothrow));
    if (reply == nullptr)
        return memFullErr;
    reply->length = 0;
    UInt32 position = 0, end = 0;
    OSStatus status = noErr;
    while (!FindHTTPHeaderEnd(reply->data, reply->length, position, end)) {
        UInt32 count = 0;
        if (reply->length > kHTTPHeaderLimit) {
            status = kHTTPHeaderTooLongErr;
            break;
        }
        status = StreamRead(st, reply, count, -1);
        if (status == eofErr)
            status = kHTTPHeaderTooLongErr;
        if (status != noErr)
            break;
    }
    if (status == noErr) {
        const std::string_view head(reinterpret_cast<const char*>(reply->data), end);
        size_t at = 0;
        for (bool first = true; at < head.size(); first = false) {
            size_t lineEnd = head.find_first_of("\r\n", at);
            if (lineEnd == std::string_view::npos)
                lineEnd = head.size();
            const std::string_view line = head.substr(at, lineEnd - at);
            at = lineEnd + 1;
            if (first) {
                SInt32 version = 0;
                String255 reason;
                if (!ParseHTTPStatusLine(String2502(line.substr(0, std::min<size_t>(line.size(), 2502))),
                                         version, code, reason))
                    status = kNoStatusLineErr;
                continue;
            }
            constexpr std::string_view kName = "proxy-authenticate:";
            if (line.size() < kName.size())
                continue;
            bool named = true;
            for (size_t i = 0; i < kName.size() && named; ++i)
                named = char(std::tolower(static_cast<unsigned char>(line[i]))) == kName[i];
            if (!named)
                continue;
            if (!challenges.empty())
                challenges += ", ";
            challenges += line.substr(kName.size());
        }
    }
    ::operator delete(reply);
    return status;
}

// Asks the proxy for a tunnel to the server; anything but a 2xx answer is
// minus its status. A 407 is answered once with the proxy's account, on a
// new connection: the refused one may be closed, and its reply's body need
// not be read.
OSStatus StreamOpenTunnel(StreamState& st) {
    char target[300];
    std::snprintf(target, sizeof target, "%s:%u", st.info->host, unsigned(st.info->port));
    String2502 authorization;
    // The answer holds the account's credentials: they go with it.
    const auto wiped = [&](OSStatus status) {
        explicit_bzero(authorization.Chars(), size_t(authorization.length));
        return status;
    };
    for (int attempt = 0;; ++attempt) {
        std::string request = std::string("CONNECT ") + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
        if (authorization.length > 0)
            request += authorization.Str() + "\r\n";
        request += "\r\n";
        OSStatus status = StreamWrite(st, request.data(), request.size());
        // The request held the account's credentials.
        std::fill(request.begin(), request.end(), '\0');
        if (status != noErr)
            return wiped(status);
        SInt32 code = 0;
        std::string challenges;
        BeginHeaderPhase(st);
        status = ReadTunnelReply(st, code, challenges);
        EndHeaderPhase(st);
        // The reply is not the server's: nothing more may come before TLS.
        st.endOfStream = false;
        if (status != noErr)
            return wiped(status);
        if (code >= 200 && code <= 299)
            return wiped(noErr);
        if (code != 407 || attempt > 0 || st.info->proxyUser[0] == 0)
            return wiped(-code);
        String2502 offered(std::string_view(challenges).substr(0, std::min<size_t>(challenges.size(), 2502)));
        AnswerProxyChallenges(offered, String255(st.info->proxyUser), String255(st.info->proxyPassword),
                              String255("CONNECT"), String255(target), authorization);
        if (authorization.length == 0)
            return -code;
        ChannelCloseDescriptor(st.channel, st.endpoint->descriptor);
        status = ChannelConnectHost(st.channel, st.endpoint->descriptor, String255(st.info->proxyHost),
                                    htons(st.info->proxyPort), true, false);
        if (status != noErr)
            return wiped(status);
    }
}

OSStatus StreamConnect(StreamState& st) {
    st.endOfStream = false;
    st.closeNotified = false;
    st.served = 0;
    SSLInterfaceFreeConnection(&st.tls);
    SSLInterfaceFreeContext(&st.context);
    const bool proxy = st.info->proxyHost[0] != 0;
    OSStatus status = ChannelConnectHost(st.channel, st.endpoint->descriptor,
                                         String255(proxy ? st.info->proxyHost : st.info->host),
                                         htons(proxy ? st.info->proxyPort : st.info->port), true, false);
    if (status == noErr && proxy && st.info->useTLS)
        status = StreamOpenTunnel(st);
    if (status == noErr && st.info->useTLS)
        status = StreamStartTLS(st);
    return Settled(st, status);
}

// Ours goes out; the server's is not waited for, nor needed.
void StreamShutdownTLS(StreamState& st) {
    if (st.tls == nullptr)
        return;
    const OSStatus status = SSLInterfaceShutdown(st.tls);
    if (status != noErr && status != 1 && status != eofErr && ChannelStatus(st.channel) == noErr)
        TransferChannelAbort(st.channel, status);
}

OSStatus WriteChunk(StreamState& st, const ChannelBuffer* buffer, Boolean chunked) {
    if (buffer->length == 0)
        return noErr;
    if (!chunked)
        return StreamWrite(st, buffer->data, buffer->length);
    char size[24];
    const int n = std::snprintf(size, sizeof size, "%X\r\n", unsigned(buffer->length));
    if (st.tls == nullptr) {
        // One call for the three pieces: with Nagle off each write is a packet.
        iovec pieces[3] = {{size, size_t(n)},
                           {const_cast<UInt8*>(buffer->data), buffer->length},
                           {const_cast<char*>("\r\n"), 2}};
        SInt64 done = 0;
        const OSStatus status = WriteDescriptorGathered(st.endpoint->descriptor, pieces, 3, -1, done,
                                                        st.channel->wakeRead, HTTPStreamIdleLimit());
        return status != noErr ? Settled(st, status) : ChannelStatus(st.channel);
    }
    OSStatus status = StreamWrite(st, size, size_t(n));
    if (status == noErr)
        status = StreamWrite(st, buffer->data, buffer->length);
    if (status == noErr)
        status = StreamWrite(st, "\r\n", 2);
    return status;
}

OSStatus WriteLastChunk(StreamState& st) {
    return StreamWrite(st, "0\r\n\r\n", 5);
}

// Gives back the body buffers a failed upload has not sent, up to the end.
void DrainBody(TransferChannel* channel) {
    while (ChannelStatus(channel) == noErr) {
        SInt32 kind;
        ChannelBuffer* buffer;
        ChannelGetFullBuffer(channel, kind, buffer);
        if (kind != kChannelBuffer)
            return;
        ChannelReleaseBuffer(channel, buffer);
    }
}

// Sends the request and reads the first bytes of the response into `input`.
// A request goes out again once on a new connection when the old one turns
// out to be dead before anything of its body went: its header cannot be
// written, the first buffer of a chunked body cannot be written, or, without
// a body, the first read fails. The answer is the first failure.
OSStatus SendRequest(StreamState& st, const HTTPRequestMessage& request, ChannelBuffer* input) {
    TransferChannel* channel = st.channel;
    ChannelBuffer* inHand = nullptr; // a body buffer that has not gone yet
    Boolean bodyEnded = false;       // its end message was taken
    Boolean retried = false;
    for (;;) {
        Boolean firstAttempt = true; // nothing of the body went yet
        SInt64 remaining = request.bodyLength;
        OSStatus status = StreamWrite(st, request.text, size_t(request.textLength));
        if (status == noErr && request.hasBody) {
            while (ChannelStatus(channel) == noErr) {
                if (inHand == nullptr) {
                    if (!bodyEnded) {
                        SInt32 kind;
                        ChannelGetFullBuffer(channel, kind, inHand);
                        if (kind != kChannelBuffer && kind != kChannelEnd) {
                            ChannelReleaseBuffer(channel, inHand);
                            status = kChannelUnexpectedMessageErr;
                            break;
                        }
                        bodyEnded = kind == kChannelEnd;
                    }
                    if (bodyEnded) {
                        if (request.chunked)
                            status = WriteLastChunk(st);
                        break;
                    }
                }
                const UInt32 length = inHand->length;
                status = WriteChunk(st, inHand, request.chunked);
                if (status != noErr) {
                    // Kept for a retry while nothing has gone; past that the
                    // rest is given back unsent.
                    if (!firstAttempt) {
                        ChannelReleaseBuffer(channel, inHand);
                        DrainBody(channel);
                    }
                    break;
                }
                firstAttempt = false;
                remaining -= length;
                ChannelReleaseBuffer(channel, inHand);
            }
            // A body that is not the length its header declared would leave
            // the server reading our next request as its rest.
            if (!request.chunked && remaining != 0 && (status == noErr || inHand != nullptr))
                status = ioErr;
        }
        if (status == noErr && ChannelStatus(channel) == noErr) {
            UInt32 count = 0;
            BeginHeaderPhase(st);
            status = StreamRead(st, input, count, -1);
        }
        if (status == noErr)
            return ChannelStatus(channel);
        if (retried || !firstAttempt || status == ioErr || ChannelStatus(channel) != noErr) {
            ChannelReleaseBuffer(channel, inHand);
            return status;
        }
        // A kept-alive connection the server had closed: once more on a new one.
        retried = true;
        input->length = 0;
        StreamClose(st);
        if (StreamConnect(st) != noErr) {
            ChannelReleaseBuffer(channel, inHand);
            return status;
        }
    }
}

// Reads until the header's end: its length, or a failure.
OSStatus ReadHeader(StreamState& st, ChannelBuffer* input, UInt32& headerLength) {
    UInt32 position = 0;
    while (!FindHTTPHeaderEnd(input->data, input->length, position, headerLength)) {
        if (input->length > kHTTPHeaderLimit)
            return kHTTPHeaderTooLongErr;
        UInt32 count = 0;
        const OSStatus status = StreamRead(st, input, count, -1);
        if (status == eofErr)
            return kHTTPHeaderTooLongErr;
        if (status != noErr)
            return status;
    }
    return noErr;
}

// Hands the full buffer on and takes a free one in its place.
void PostAndRenew(StreamState& st, ChannelBuffer*& buffer) {
    st.position += buffer->length;
    buffer->endPosition = st.position;
    ChannelPostFullBuffer(st.channel, buffer);
    ChannelGetFreeBuffer(st.channel, buffer);
}

// Whether more of the stream can be read at once: bytes in the socket, or
// decrypted ones the TLS layer holds.
bool MoreQueued(const StreamState& st) {
    if (st.tls != nullptr && SSL_pending(st.tls) > 0)
        return true;
    SInt32 count = 0;
    return CountReadableBytes(st.endpoint->descriptor, count) == noErr && count > 0;
}

// A body of known length, or one that ends with the connection. A buffer
// goes on when full, or once it holds a header's worth and the socket has
// nothing more for now: a fast stream is written a whole buffer at a time,
// and a slow one still shows its progress.
void ReadIdentityBody(StreamState& st, ChannelBuffer*& input, SInt64 length) {
    TransferChannel* channel = st.channel;
    const bool known = length != kHTTPUnknownLength;
    SInt64 remaining = 0;
    if (known) {
        if (SInt64(input->length) > length) {
            // More than the body: what follows is no reply of ours.
            input->length = UInt32(length);
            st.reusable = false;
        }
        remaining = length - SInt64(input->length);
    }
    bool complete = known && remaining == 0;
    while (ChannelStatus(channel) == noErr) {
        while (ChannelStatus(channel) == noErr && !complete && input->length < kChannelBufferSize &&
               (input->length < kHTTPHeaderLimit || MoreQueued(st))) {
            UInt32 count = 0;
            const OSStatus status = StreamRead(st, input, count, known ? remaining : -1);
            if (status == eofErr) {
                // Under TLS only the server's close notify says the body is
                // whole; a bare end of the connection may be anyone's cut.
                if (!known && (st.tls == nullptr || st.closeNotified))
                    complete = true;
                else
                    TransferChannelAbort(channel, eofErr);
                break;
            }
            if (status != noErr) {
                TransferChannelAbort(channel, status);
                break;
            }
            if (known && (remaining -= count) == 0)
                complete = true;
        }
        if (ChannelStatus(channel) != noErr)
            return;
        if (input->length > 0) {
            PostAndRenew(st, input);
            if (input == nullptr)
                return;
        }
        if (complete)
            return;
    }
}

// Reads more after what is buffered; false (the channel aborted) on failure.
bool ReadMore(StreamState& st, ChannelBuffer* input, SInt64 limit, OSStatus atEnd) {
    if (input->length >= kChannelBufferSize) {
        TransferChannelAbort(st.channel, kHTTPBadChunkErr);
        return false;
    }
    UInt32 count = 0;
    OSStatus status = StreamRead(st, input, count, limit);
    if (status == eofErr)
        status = atEnd;
    if (status != noErr) {
        TransferChannelAbort(st.channel, status);
        return false;
    }
    return true;
}

bool HexDigit(UInt8 c, UInt32& value) {
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    else
        return false;
    return true;
}

SInt32 FindLF(const ChannelBuffer& buffer, UInt32 from) {
    const void* at = std::memchr(buffer.data + from, '\n', buffer.length - from);
    return at == nullptr ? -1 : SInt32(static_cast<const UInt8*>(at) - buffer.data);
}

// The size at the front of the input, its line dropped (extensions after
// ';' go with it); false on failure.
bool ReadChunkSize(StreamState& st, ChannelBuffer* input, SInt64& size) {
    for (;;) {
        UInt64 value = 0;
        UInt32 digits = 0, at = 0, digit = 0;
        while (at < input->length && HexDigit(input->data[at], digit)) {
            // A size beyond 63 bits is no size: it would turn negative.
            if (value > (UInt64(INT64_MAX) >> 4)) {
                TransferChannelAbort(st.channel, kHTTPBadChunkErr);
                return false;
            }
            value = value << 4 | digit;
            ++digits;
            ++at;
        }
        if (at < input->length) {
            const UInt8 next = input->data[at];
            if (digits == 0 || !(next == '\r' || next == '\n' || next == ' ' || next == ';')) {
                TransferChannelAbort(st.channel, kHTTPBadChunkErr);
                return false;
            }
            const SInt32 lf = FindLF(*input, at);
            if (lf >= 0) {
                ConsumeBufferBytes(*input, UInt32(lf) + 1);
                size = SInt64(value);
                return true;
            }
            // A long extension need not stay: the digits, the byte after
            // them and the last byte are all the next look needs.
            if (input->length > at + 2) {
                input->data[at + 1] = input->data[input->length - 1];
                input->length = at + 2;
            }
        }
        if (!ReadMore(st, input, -1, kHTTPBadChunkErr))
            return false;
    }
}

// Drops the trailer lines up to and including the empty one.
void SkipTrailer(StreamState& st, ChannelBuffer* input) {
    for (;;) {
        const SInt32 lf = FindLF(*input, 0);
        if (lf >= 0) {
            const bool empty = lf == 0 || (lf == 1 && input->data[0] == '\r');
            ConsumeBufferBytes(*input, UInt32(lf) + 1);
            if (empty)
                return;
            continue;
        }
        // Only the start of a line matters: whether it is empty.
        if (input->length > 2)
            input->length = 2;
        UInt32 count = 0;
        const OSStatus status = StreamRead(st, input, count, -1);
        // A server that closes after the last chunk has sent the whole body.
        if (status == eofErr)
            return;
        if (status != noErr) {
            TransferChannelAbort(st.channel, status);
            return;
        }
    }
}

// A chunked body, delivered in whole channel buffers whatever the chunks.
void ReadChunkedBody(StreamState& st, ChannelBuffer* input) {
    TransferChannel* channel = st.channel;
    ChannelBuffer* output = nullptr;
    ChannelGetFreeBuffer(channel, output);
    if (output == nullptr)
        return;
    for (;;) {
        SInt64 size = 0;
        if (!ReadChunkSize(st, input, size))
            break;
        if (size == 0) {
            if (output->length > 0)
                PostAndRenew(st, output);
            if (output != nullptr) {
                SkipTrailer(st, input);
                ChannelReleaseBuffer(channel, output);
            }
            return;
        }
        while (size > 0 && ChannelStatus(channel) == noErr) {
            if (input->length == 0 && !ReadMore(st, input, size, eofErr))
                break;
            const UInt32 n = UInt32(
                std::min<SInt64>({SInt64(kChannelBufferSize - output->length), SInt64(input->length), size}));
            std::memcpy(output->data + output->length, input->data, n);
            output->length += n;
            ConsumeBufferBytes(*input, n);
            size -= n;
            if (output->length == kChannelBufferSize) {
                PostAndRenew(st, output);
                if (output == nullptr)
                    return;
            }
        }
        if (ChannelStatus(channel) != noErr)
            break;
        while (input->length < 2)
            if (!ReadMore(st, input, 2 - SInt64(input->length), eofErr))
                break;
        if (ChannelStatus(channel) != noErr)
            break;
        if (input->data[0] != '\r' || input->data[1] != '\n') {
            TransferChannelAbort(channel, kHTTPBadChunkErr);
            break;
        }
        ConsumeBufferBytes(*input, 2);
    }
    ChannelReleaseBuffer(channel, output);
}

OSStatus WaitCommand(TransferChannel* channel, SInt32& code, void*& value) {
    void* words[3] = {};
    const OSStatus status =
        MPWaitOnQueue(channel->stream.commandQueue, &words[0], &words[1], &words[2], kDurationForever);
    code = status == noErr ? SInt32(intptr_t(words[0])) : kChannelQuit;
    value = words[1];
    return status;
}

void Reply(TransferChannel* channel, SInt32 code, intptr_t first, intptr_t second) {
    MPNotifyQueue(channel->stream.replyQueue, StreamWord(code), StreamWord(first), StreamWord(second));
}

constexpr int kMostInterimReplies = 32;

// A 1xx status line other than 101 (which switches protocols, and ends HTTP
// on the connection).
bool IsInterimReply(const ChannelBuffer& input, UInt32 headerLength) {
    const std::string_view head(reinterpret_cast<const char*>(input.data), headerLength);
    const size_t blank = head.find(' ');
    if (head.substr(0, 5) != "HTTP/" || blank == std::string_view::npos || blank + 4 > head.size())
        return false;
    const std::string_view code = head.substr(blank + 1, 3);
    return code[0] == '1' && code[1] >= '0' && code[1] <= '9' && code[2] >= '0' && code[2] <= '9' &&
           code != "101";
}

// Whether a kept-alive connection lying idle between requests has been
// closed by the server (or has bytes no request asked for): servers end
// idle connections after a limit of their own, often shorter than ours.
bool ClosedWhileIdle(const StreamState& st) {
    pollfd p{st.endpoint->descriptor, POLLIN | POLLRDHUP, 0};
    return st.endpoint->descriptor >= 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLRDHUP | POLLHUP)) != 0;
}

// One request and its response; false when the task must end.
bool ServeRequest(StreamState& st, const HTTPRequestMessage& request) {
    TransferChannel* channel = st.channel;
    ChannelBuffer* input = nullptr;
    if (ChannelTakeHeldBuffer(channel, input) != noErr || input == nullptr) {
        TransferChannelAbort(channel, kChannelUnexpectedMessageErr);
        return false;
    }
    // A connection the server closed while it lay idle is replaced before
    // anything goes: a request with a body, once its first bytes went, is
    // never sent again, and would fail on it.
    OSStatus status = noErr;
    if (st.served > 0 && ClosedWhileIdle(st)) {
        StreamClose(st);
        status = StreamConnect(st);
    }
    if (status == noErr)
        status = SendRequest(st, request, input);
    UInt32 headerLength = 0;
    if (status == noErr)
        status = ReadHeader(st, input, headerLength);
    // Interim replies (100 Continue, 102 Processing, 103 Early Hints) come
    // before the final one: each is passed over, a bounded number of them.
    for (int interim = 0; status == noErr && IsInterimReply(*input, headerLength); ++interim) {
        if (interim == kMostInterimReplies) {
            status = kHTTPHeaderTooLongErr;
            break;
        }
        ConsumeBufferBytes(*input, headerLength);
        status = ReadHeader(st, input, headerLength);
    }
    EndHeaderPhase(st);
    if (status != noErr) {
        TransferChannelAbort(channel, status);
        ChannelReleaseBuffer(channel, input);
        return false;
    }
    Reply(channel, kHTTPStreamHeader, intptr_t(input), intptr_t(headerLength));

    SInt32 code = 0;
    void* value = nullptr;
    status = WaitCommand(channel, code, value);
    if (status != noErr || ChannelStatus(channel) != noErr || code != kHTTPStreamBodyPlan ||
        value == nullptr) {
        TransferChannelAbort(channel, status != noErr ? status : kChannelUnexpectedMessageErr);
        ChannelReleaseBuffer(channel, input);
        return false;
    }
    const HTTPBodyPlan plan = *static_cast<const HTTPBodyPlan*>(value);
    {
        ChannelRegion hold(channel);
        st.position = channel->startPosition;
    }
    ConsumeBufferBytes(*input, headerLength);
    const bool noBody = (plan.flags & kHTTPBodyNone) != 0;
    if (!noBody) {
        if (plan.flags & kHTTPBodyChunked)
            ReadChunkedBody(st, input);
        else
            ReadIdentityBody(st, input, plan.expectedLength);
    }
    if (ChannelStatus(channel) == noErr && !noBody)
        ChannelPostEnd(channel);
    if (st.endOfStream || plan.expectedLength == kHTTPUnknownLength)
        st.reusable = false;
    const bool ok = ChannelStatus(channel) == noErr;
    if (ok) {
        ++st.served;
        Reply(channel, kHTTPStreamComplete, st.reusable ? 1 : 0, 0);
    }
    ChannelReleaseBuffer(channel, input);
    return ok;
}

void DisposeInfo(void* record) {
    auto* info = static_cast<HTTPStreamInfo*>(record);
    explicit_bzero(info->proxyPassword, sizeof info->proxyPassword);
    delete info;
}

void CopyCut(char (&to)[256], const SafeString& from) {
    const size_t n = std::min<size_t>(size_t(from.length), sizeof to - 1);
    std::memcpy(to, from.Chars(), n);
    to[n] = 0;
}

} // namespace

SInt32 HTTPStreamIdleLimit() {
    return gIdleLimit.load(std::memory_order_relaxed);
}

void SetHTTPStreamIdleLimitForTesting(SInt32 microseconds) {
    gIdleLimit.store(microseconds > 0 ? microseconds : kDefaultIdleLimit, std::memory_order_relaxed);
}

SInt32 FindCRLF(const ChannelBuffer& buffer) {
    for (UInt32 i = 0; i + 1 < buffer.length; ++i)
        if (buffer.data[i] == '\r' && buffer.data[i + 1] == '\n')
            return SInt32(i);
    return -1;
}

void ConsumeBufferBytes(ChannelBuffer& buffer, UInt32 count) {
    if (count >= buffer.length) {
        buffer.length = 0;
        return;
    }
    std::memmove(buffer.data, buffer.data + count, buffer.length - count);
    buffer.length -= count;
}

Boolean FindHTTPHeaderEnd(const UInt8* data, UInt32 length, UInt32& position, UInt32& end) {
    for (UInt32 i = position; i < length; ++i) {
        if (i + 4 <= length && data[i] == '\r' && data[i + 1] == '\n' && data[i + 2] == '\r' &&
            data[i + 3] == '\n') {
            end = i + 4;
            return true;
        }
        if (i + 2 <= length && data[i] == '\n' && data[i + 1] == '\n') {
            end = i + 2;
            return true;
        }
    }
    if (length > 4)
        position = length - 4;
    return false;
}

OSStatus HTTPStreamCreate(TransferChannel* channel, const SafeString& host, UInt16 port, Boolean useTLS,
                          Boolean verify) {
    return HTTPStreamCreateThroughProxy(channel, host, port, useTLS, verify, String255(), 0);
}

OSStatus HTTPStreamCreateThroughProxy(TransferChannel* channel, const SafeString& host, UInt16 port,
                                      Boolean useTLS, Boolean verify, const SafeString& proxyHost,
                                      UInt16 proxyPort, const SafeString& proxyUser,
                                      const SafeString& proxyPassword) {
    ChannelEndpoint& endpoint = channel->stream;
    if (endpoint.taskRecord == nullptr) {
        endpoint.taskRecord = new (std::nothrow) HTTPStreamInfo{};
        if (endpoint.taskRecord == nullptr)
            return memFullErr;
        endpoint.disposeTaskRecord = DisposeInfo;
    }
    OSStatus status = noErr;
    if (endpoint.commandQueue == nullptr)
        status = MyMPCreateQueue(endpoint.commandQueue, 0);
    if (status == noErr && endpoint.replyQueue == nullptr)
        status = MyMPCreateQueue(endpoint.replyQueue, 0);
    if (status != noErr)
        return status;
    auto* info = static_cast<HTTPStreamInfo*>(endpoint.taskRecord);
    CopyCut(info->host, host);
    info->port = port;
    info->useTLS = useTLS;
    info->verify = verify;
    CopyCut(info->proxyHost, proxyHost);
    info->proxyPort = proxyPort;
    CopyCut(info->proxyUser, proxyUser);
    CopyCut(info->proxyPassword, proxyPassword);
    return StartEndpointTask(channel, endpoint, HTTPStreamTask);
}

void HTTPStreamQuit(TransferChannel* channel) {
    if (channel != nullptr)
        ChannelPostQuit(channel->stream.commandQueue);
}

OSStatus HTTPStreamTask(void* parameter) {
    auto* channel = static_cast<TransferChannel*>(parameter);
    StreamState st{channel, &channel->stream, static_cast<HTTPStreamInfo*>(channel->stream.taskRecord)};
    const OSStatus connected = StreamConnect(st);
    if (connected != noErr)
        TransferChannelAbort(channel, connected);
    bool asked = false; // the session asked the task to end between requests
    while (ChannelStatus(channel) == noErr) {
        SInt32 code = 0;
        void* value = nullptr;
        const OSStatus waited = WaitCommand(channel, code, value);
        if (waited != noErr) {
            TransferChannelAbort(channel, waited);
            break;
        }
        if (code == kChannelQuit && ChannelStatus(channel) == noErr) {
            asked = true;
            break;
        }
        const auto* request = static_cast<const HTTPRequestMessage*>(value);
        if (ChannelStatus(channel) != noErr || code != kHTTPStreamSend || request == nullptr ||
            request->textLength <= 0 || request->textLength > SInt32(kHTTPRequestCapacity)) {
            TransferChannelAbort(channel, kChannelUnexpectedMessageErr);
            break;
        }
        if (!ServeRequest(st, *request))
            break;
    }
    if (asked && !st.endOfStream)
        StreamShutdownTLS(st);
    StreamClose(st);
    ClearEndpointTask(channel, channel->stream);
    return noErr;
}
