// The HTTP stream task: the one preemptive task of an HTTP-family session
// (HTTP and HTTPS, WebDAV, S3, Cloud Files) that owns its TCP connection,
// with TLS when asked, and talks to the session only through the session's
// transfer channel: the stream endpoint's two queues (session to task, task
// to session) and the channel's buffer queues.
//
// One task serves any number of requests on one connection until the
// channel is aborted (or the session asks it to quit while it waits for a
// request):
//   10 (session)  send this request, and its body from the full queue;
//   12 (task)     the response header is at the front of this buffer;
//   13 (session)  how to read the body (length, chunked, none);
//   14 (task)     the response is complete, and whether the connection may
//                 be used again.
// Response bodies go into channel buffers on the full queue, followed by the
// end message; request bodies come from the full queue until its end message.
//
// Interim 1xx replies (but 101) before the final one are passed over, 32
// at most. What a server sends is hostile: a header that does not end within 49,152
// bytes, a chunk size without digits or beyond 63 bits, chunk data not
// followed by CR LF, a body cut short, all fail the channel. A TLS stream
// that ends without the server's close notify never completes a body whose
// end is the end of the connection: anyone on the path can cut a stream.
// Every wait watches the socket and the channel's wake pipe and gives up
// after a minute of silence.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"
#include "protocols/engine/TransferChannel.h"
#include "protocols/http/MyHTTPRequests.h"

#include <cstdint>

enum : OSStatus {
    kHTTPHeaderTooLongErr =
        -976012,                // the header does not end within 49,152 bytes, or the connection ends first
    kHTTPBadChunkErr = -976021, // a malformed chunk-size line, or chunk data not followed by CR LF
};

// Messages on the stream endpoint's queues: (code, value, value).
enum : SInt32 {
    kHTTPStreamSend = 10,     // session to task: (10, HTTPRequestMessage*, 0)
    kHTTPStreamHeader = 12,   // task to session: (12, ChannelBuffer*, header length)
    kHTTPStreamBodyPlan = 13, // session to task: (13, HTTPBodyPlan*, 0)
    kHTTPStreamComplete = 14, // task to session: (14, 1 reusable or 0, 0)
};

// The bytes buffered in search of a header's end before it counts as too
// long; also where an identity body's buffer is handed on.
inline constexpr UInt32 kHTTPHeaderLimit = 49152;

// The request the session hands the task with message 10; it stays
// untouched until the task answers with 14 or the channel is aborted.
struct HTTPRequestMessage {
    Boolean hasBody;                  // the body comes from the channel's full queue
    Boolean chunked;                  // send it in chunked transfer coding
    SInt64 bodyLength;                // what Content-Length declares (-1 without one)
    SInt32 textLength;                // > 0
    UInt8 text[kHTTPRequestCapacity]; // request line, header lines, empty line; CR LF ends
};
using HTTPStreamRequest = HTTPRequestMessage;

// A content length the response does not give: only bit 63 set.
inline constexpr SInt64 kHTTPUnknownLength = INT64_MIN;

enum : UInt32 { kHTTPBodyChunked = 1, kHTTPBodyNone = 2 };

// How the task reads the body, message 13.
struct HTTPBodyPlan {
    SInt64 expectedLength; // kHTTPUnknownLength: until the connection ends
    UInt32 flags;          // kHTTPBodyChunked, kHTTPBodyNone
};
using HTTPResponseInfo = HTTPBodyPlan;

// The endpoint's task record.
struct HTTPStreamInfo {
    char host[256]; // the server, as its certificate must name it; a longer name is cut
    UInt16 port;
    Boolean useTLS;
    Boolean verify;
    // A proxy the connection goes through (empty: none). Under TLS the task
    // asks it with CONNECT for a tunnel to host:port and speaks TLS with the
    // server through it; otherwise it only connects there (the requests then
    // name whole URLs).
    char proxyHost[256];
    UInt16 proxyPort;
};

// Starts the task on the channel's stream endpoint; it connects at once.
OSStatus HTTPStreamCreate(TransferChannel* channel, const SafeString& host, UInt16 port, Boolean useTLS,
                          Boolean verify);
OSStatus HTTPStreamCreateThroughProxy(TransferChannel* channel, const SafeString& host, UInt16 port,
                                      Boolean useTLS, Boolean verify, const SafeString& proxyHost,
                                      UInt16 proxyPort);
OSStatus HTTPStreamTask(void* channel);

// Asks a task that waits for its next request to end: it sends its TLS close
// notify and closes the connection. A task in the middle of a request ends
// only when the channel is aborted.
void HTTPStreamQuit(TransferChannel* channel);

// The longest silence of the server, in microseconds: a minute, unless a
// test set another (0 puts the minute back).
SInt32 HTTPStreamIdleLimit();
void SetHTTPStreamIdleLimitForTesting(SInt32 microseconds);

// Buffer steps, exposed for their tests.
// The index of the CR of the first CR LF, -1 when there is none.
SInt32 FindCRLF(const ChannelBuffer& buffer);
// Drops `count` bytes from the front; a count at or beyond the length empties it.
void ConsumeBufferBytes(ChannelBuffer& buffer, UInt32 count);
// Scans from `position` for CR LF CR LF (then LF LF) at each offset: true
// with the header's length (its empty line included) in `end`. When neither
// is found the position moves to length - 4, so that the next scan looks
// only at the last four old bytes and what arrived since.
Boolean FindHTTPHeaderEnd(const UInt8* data, UInt32 length, UInt32& position, UInt32& end);
