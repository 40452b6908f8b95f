// Upload-permission rules: the mode an uploaded item receives on a given
// server and folder, an octal mode or, for S3, a canned access-control name.
// A rule for a folder covers everything below it; the deepest rule wins.
//
// Rules are keyed "<code> <host>" for the root folder and
// "<code> <host> <path>" otherwise: the protocol's listing kind code (fLI,
// sLI, ...), the server name in lower case without ";ssh" and without the
// protocol's default port, and the path without a trailing "/". Only ftp,
// sftp, vftp, scp, s3, cf and gs have rules. The table lives in memory from
// start-up to quit and is kept in the preference "UploadPermissions".
//
// Callers run on the main OS thread; no lock is taken.
#pragma once

#include "model/ProtocolKinds.h"

// The rule key of the path itself (level 0) or of its level-th parent
// folder; false (and an empty key) when there is none.
Boolean BuildUploadPermKey(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                           SInt32 level, SafeString& key);
// Splits a rule key; protocol 0 and empty parts when its code is not valid.
void ParseUploadPermKey(const SafeString& key, ProtocolKind& protocol, SafeString& host, SafeString& path);
// The mode of the deepest rule for the item; true when one was found and is
// valid for the protocol. An invalid rule still ends the lookup.
Boolean FindUploadPermissions(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                              SafeString& mode);
// Sets the rule of exactly that path; an empty mode removes it.
void SetUploadPermission(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                         const SafeString& mode);
void RemoveUploadPermission(ProtocolKind protocol, const SafeString& host, const SafeString& path);
// A new string list of "host path" texts of that protocol's rules, in
// ascending byte order; the caller disposes of it.
void ListUploadPermissionPlaces(ProtocolKind protocol, Handle& list);
void RegisterUploadPermissionsStartup();

// The start-up registry's procedures, public for the tests.
OSStatus UploadPermissionsStartup(SInt32& moduleCode);
void UploadPermissionsShutdown();
