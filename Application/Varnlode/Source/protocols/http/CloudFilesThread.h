// The Cloud Files and Google Storage sessions. Of these two services only
// Cloud Files' sign-in is carried out: the session signs in at the service's
// authentication endpoint with the URL's user (the account) and password
// (the API key, sent only in X-Auth-Key and never shown in the transcript),
// takes the storage URL the service answers with into the session's URL, and
// the request then ends with -123, as every other operation these services
// do not carry out: a request never reports success for work it did not do.
// A Google Storage request ends with -123 at once. Both serve one request
// and end.
#pragma once

#include "protocols/http/HTTPSession.h"

// The authentication endpoint: a fixed host, port 443, TLS, path "/v1.0".
inline constexpr const char* kCloudFilesAuthHost = "auth.api.rackspacecloud.com";
inline constexpr UInt16 kCloudFilesAuthPort = 443;
// Where the sign-in goes instead, for tests; an empty host puts the
// service's back.
void SetCloudFilesAuthServerForTesting(const SafeString& host, UInt16 port);

void BuildCloudFilesAuthRequest(ProtocolSession& session, HTTPSessionContext& context);
void HandleCloudFilesAuthResponse(ProtocolSession& session, HTTPSessionContext& context, const UInt8* bytes,
                                  UInt32 count);
void* CloudFilesThread(void* session);
void* GoogleStorageThread(void* session);
