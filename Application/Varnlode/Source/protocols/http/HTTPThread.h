// The HTTP and HTTPS session: fetches one resource into the request's local
// item (GET, with a byte range when a partial download is resumed) or asks
// only for its headers (HEAD), follows 301 and 302 redirects and answers
// authentication challenges by queueing a follow-up request, and reports
// size, content type, progress and result.
//
// Redirects go only where ResolveHTTPRedirect allows (http, https, ftp; never
// from TLS into the clear; credentials only to the same origin), and a chain
// ends at the eleventh with minus its status. After a 401 the stored or given
// credentials are tried once silently (again when only the nonce went
// stale); when the same challenge comes back the user is asked, and a cancel
// ends the request with -128.
#pragma once

#include "protocols/http/HTTPSession.h"

// Composes the cycle's GET or HEAD into the context's request.
void BuildHTTPGetRequest(ProtocolSession& session, HTTPSessionContext& context);
// Reads the reply and decides: success, a follow-up, or failure.
void HandleHTTPResponse(ProtocolSession& session, HTTPSessionContext& context, const UInt8* bytes,
                        UInt32 count);
// Queues the follow-up for the context's redirect URL with the local item
// released and made again for it, and hands it the completion procedure.
void RequeueHTTPRequest(ProtocolSession& session, HTTPSessionContext& context);
// One request of the session.
OSStatus RunHTTPRequest(ProtocolSession& session);
void* HTTPThread(void* session);
