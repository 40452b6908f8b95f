// The WebDAV session (webdav, and webdavs over TLS): downloads and uploads
// files (uploads chunked in text mode, with their length in binary mode),
// lists folders with PROPFIND (Depth 1, or infinity for a recursive
// listing), tells whether an item exists and is a file or a folder, makes
// empty files and folders, removes and renames items, and answers
// authentication challenges with a follow-up request as HTTP does.
// Redirects are not followed (-900052).
//
// A rename is a MOVE whose Destination names the session's own scheme, host
// and port, with "Overwrite: F": an existing item of the new name is never
// replaced (412 gives -412), and a webdavs session never names an http URL
// (which servers refuse or, worse, answer). Operations outside the table
// below fail with -123 before anything is sent.
#pragma once

#include "protocols/http/HTTPSession.h"

// Composes the cycle's request into the context's request; `forceBinary`
// tells whether the host's uploads go binary.
void BuildWebDAVRequest(ProtocolSession& session, HTTPSessionContext& context);
void HandleWebDAVResponse(ProtocolSession& session, HTTPSessionContext& context, const UInt8* bytes,
                          UInt32 count);
void RequeueWebDAVRequest(ProtocolSession& session, HTTPSessionContext& context);
OSStatus RunWebDAVRequest(ProtocolSession& session);
void* WebDAVThread(void* session);
// Whether the host preference "HTTPUploadForceBinaryPattern" (a regular
// expression; empty matches every host) matches the URL's host.
Boolean HostForcesBinaryUploads(const SafeString& url);
