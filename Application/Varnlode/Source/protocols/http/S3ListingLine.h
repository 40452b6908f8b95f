// The one-line record an S3 listing writes for every key, prefix or bucket,
// so that S3 listings reach the listing parser as a file like every other
// protocol's: five ":"-separated fields ended by CR:
//   1  "1" for an object (a file), "0" for a common prefix or a bucket
//   2  size in bytes (signed decimal)
//   3  modification date in whole seconds since 2001 (empty: none known)
//   4  the owner's display name, percent-encoded
//   5  the key as a path ("/bucket/key"), percent-encoded
// Percent-encoding covers ":" too, so owners and keys holding ":" come back
// whole. An object's key keeps its trailing "/" (a folder marker is an object
// and stays recognisable as one); prefixes and buckets are written without it.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "model/FileInfo.h"

struct S3ListItem;

// Writes the item's line at the fork's mark.
OSStatus WriteS3ListingLine(FSIORefNum fork, const S3ListItem& item);
// The line WriteS3ListingLine writes, without writing it.
void MakeS3ListingLine(const S3ListItem& item, SafeString& line);
// Fills a cleared entry from one line (without its CR): action DN and the size
// (when not negative) for an object, else LI; the date; the decoded owner;
// the key, still percent-encoded, as the path. Missing fields read as empty.
void ParseS3ListingLine(const SafeString& line, FileInfo& entry);
