// The S3 session: the URL's host is the S3 endpoint, its user the access key
// and its password the secret key; the first path component is the bucket,
// the rest the object key. It lists buckets and objects (the XML reply is
// stored for the listing parser), downloads and uploads objects, tells
// whether an object exists and is a file or a folder, makes empty objects,
// folder objects and buckets (with the canned access control of the
// upload-permission rules), and removes objects; every request is signed and
// travels over TLS. A failed download or listing shows the server's error
// document in the transcript before it fails with minus its status.
#pragma once

#include "protocols/http/HTTPSession.h"

enum : OSStatus {
    kS3RenameUnsupportedErr = -976022, // rename and set permissions
    kS3BucketLevelObjectErr = -976023, // an empty object in place of a bucket
};

void BuildS3Request(ProtocolSession& session, HTTPSessionContext& context);
void HandleS3Response(ProtocolSession& session, HTTPSessionContext& context, const UInt8* bytes,
                      UInt32 count);
OSStatus RunS3Request(ProtocolSession& session);
void* S3Thread(void* session);
