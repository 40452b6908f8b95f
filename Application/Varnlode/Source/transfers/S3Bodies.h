// The request bodies the worker builds for S3 from templates in the bundle:
// the create-bucket configuration that names a bucket's region, and the
// access-control policy of a canned name for an object's owner.
#pragma once

#include "core/ItemReferences.h"

enum : OSStatus {
    kS3DeleteAccountErr = -976026, // the account itself ("/") cannot be deleted
    kS3NotCannedACLErr = -976027,  // no canned access-control name to set
    kS3NoOwnerErr = -976028,       // the current policy names no owner
};

// A new temporary file holding "s3createbucketconfiguration.xml" with every
// "%LOCATION%" replaced by the location (escaped for XML); the body file is
// left unset on failure.
OSStatus S3CreateBucketBody(const SafeString& location, FileSpec& body);
// The body file's data fork becomes "s3acl-<canned>.xml" with every
// "%OWNERID%" replaced by the owner's ID (escaped for XML).
OSStatus MakeS3ACLBody(const FileSpec& body, const SafeString& canned, const SafeString& ownerID);
// The S3 rule for bucket names: 3 to 255 characters, letters, digits, "-",
// "." and "_", the first a letter or digit.
Boolean IsValidBucketName(const SafeString& name);
