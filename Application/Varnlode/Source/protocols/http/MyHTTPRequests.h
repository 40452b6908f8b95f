// Composing HTTP requests for the HTTP, WebDAV, S3 and Cloud Files sessions,
// the HTTP date of now, and reading a response's status line.
//
// A request is composed from the numbered templates of string table 1145
// (the method, the request line and each header line) in a fixed order, with
// lines ended by a single CR; the header block ends with an empty line and the
// body, if any, follows. Before sending, ExpandRequestLineEnds turns every CR
// into CR LF. A path's fragment ("#..." on) is never sent. Nothing is ever cut: a request whose parts do not
// fit, or whose host, path, content type or access-control name holds CR, LF or NUL (which would start
// another header line or request), is refused with paramErr and no text, so a request never goes out changed.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFDate.h"
#include "macbinary/SafeString.h"

#include <functional>

enum : SInt32 {
    // What composition and header insertion may fill, and what the request
    // may grow to once its line ends are CR LF.
    kHTTPRequestLimit = 8191,
    kHTTPRequestCapacity = 8193,
    kHTTPRequestTemplates = 1145,
    kHTTPProductNameTable = 1146,
    kWebDAVPropfindBodyTable = 303,
};

// Base64 of an HMAC-SHA1.
constexpr size_t kS3SignatureLength = 28;

enum : SInt32 {
    kHTTPGet = 0,
    kHTTPGetWithQuery = 1,
    kHTTPPostBody = 2,
    kHTTPHead = 3,
    kHTTPPropfind = 4,
    kHTTPMkcol = 5,
    kHTTPDelete = 6,
    kHTTPMove = 7,
    kHTTPPut = 8,
};

enum : SInt32 { kHTTPDepthNone = 0, kHTTPDepth0 = 1, kHTTPDepth1 = 2, kHTTPDepthInfinity = 3 };

// Gives the Authorization line (without line end) for a request, or empty.
using AuthorizationHeaderProc = void (*)(SInt32 authSession, const SafeString& user,
                                         const SafeString& password, const SafeString& method,
                                         const SafeString& target, SafeString& line);

struct HTTPRequestParams {
    const SafeString* host = nullptr;
    const SafeString* path = nullptr;
    // The query of kHTTPGetWithQuery, the body of kHTTPPostBody and kHTTPPropfind.
    const SafeString* body = nullptr;
    const SafeString* user = nullptr;
    const SafeString* password = nullptr;
    SInt32 authSession = 0;
    AuthorizationHeaderProc authorization = nullptr;
    const SafeString* contentType = nullptr;
    const SafeString* cannedACL = nullptr;
    SInt64 offset = 0;
    SInt32 method = kHTTPGet;
    SInt32 depth = kHTTPDepthNone;
    Boolean viaProxy = false;
    // Through a proxy: its account and its session's Proxy-Authorization line
    // (the proc is called with the proxy session, user and password).
    const SafeString* proxyUser = nullptr;
    const SafeString* proxyPassword = nullptr;
    SInt32 proxyAuthSession = 0;
    AuthorizationHeaderProc proxyAuthorization = nullptr;
    Boolean secondUserAgent = false;
    Boolean omitItems19And20 = true;
    Boolean connectionCloseLine = false; // item 21
    Boolean item12 = true;
    Boolean signForS3 = false;
};

// Writes the request into buffer (kHTTPRequestCapacity bytes) and its length.
// noErr, or paramErr with length 0 when the request cannot be composed whole
// or a part holds CR, LF or NUL.
OSStatus BuildHTTPRequest(UInt8* buffer, SInt32& length, const HTTPRequestParams& params);

// Signs a composed S3 request, which holds its "Authorization: AWS key:..."
// line, in the request-signing scheme of S3 (the one botocore's HmacV1Auth
// writes): the string to sign is read from the text itself (method,
// Content-MD5, Content-Type, Date, the x-amz- headers, and the path with its
// sub-resources such as ?acl, ?versionId=, ?uploads or ?response-*), and the
// signature is written in place (kS3SignatureLength characters). A request
// that carries x-amz-date signs an empty Date line, as S3 reads it. A session
// that inserts a signed header after composition (x-amz-*, Content-MD5)
// signs again. paramErr when the text has no such line.
OSStatus SignS3Request(UInt8* buffer, SInt32 length, const SafeString& secretKey);

// Inserts one header line before the empty line that ends the headers, or,
// with newLine false, appends the text to the last header line. paramErr,
// leaving the text unchanged, when the result would pass kHTTPRequestLimit
// or the text has no empty line; the line must hold no CR, LF or NUL.
OSStatus InsertHTTPHeaderLine(UInt8* buffer, SInt32& length, const SafeString& line, Boolean newLine);

// Every CR line end becomes CR LF; the new length, or -1 (text unchanged)
// when that would pass capacity.
SInt32 ExpandRequestLineEnds(UInt8* text, SInt32 length, SInt32 capacity);

// Now as an HTTP date: "Mon, 01 Jan 2001 00:00:00 GMT".
void GetCurrentHTTPDate(SafeString& text);
// The HTTP date of an absolute time.
void HTTPDateText(CFAbsoluteTime at, SafeString& text);

// Splits "HTTP/1.1 200 OK": version 110, status 200, reason "OK".
Boolean ParseHTTPStatusLine(const SafeString& line, SInt32& version, SInt32& status, SafeString& reason);

// Test seams: the clock of GetCurrentHTTPDate, and a fixed date text for the
// Date line and the string to sign (signatures published with other date
// forms can then be checked). An empty function restores the real one.
void SetHTTPDateClockForTesting(std::function<CFAbsoluteTime()> clock);
void SetHTTPSigningDateForTesting(std::function<void(SafeString&)> dateText);
