// Passwords in the user's keychain. The program keeps no password in its own
// files: bookmarks and URLs carry at most a user with an explicitly empty
// password, and the password is stored in and read from the keychain here.
//
// Internet items carry server, optional security domain (the realm of the
// HTTP kinds), account, port, the keychain protocol code and authentication
// type 'dflt'; their label is "server[:port] (account)" and their description
// item 65 of string table 128 with ^1 replaced by the code's label. Generic
// items carry a service and an account (the ssh prompt answering uses the
// private key's path and an empty account). Texts are cut at 255 bytes.
//
// Without a keyring (no Secret Service in the session) the store functions
// keep the password in this process's memory instead, and the lookups find
// it there: a password the user gave is asked for once per run, never
// written to a file, and forgotten when the program quits.
//
// The module keeps no other state between calls. Lookups never ask the user; only
// the three entry points at the end unlock a locked keychain first, which
// asks the user through the desktop's prompt.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "model/ProtocolKinds.h"

enum : OSType {
    kKeychainFTP = 'ftp ',
    kKeychainFTPS = 'ftps',
    kKeychainFTPProxy = 'ftpx',
    kKeychainSSH = 'ssh ',
    kKeychainHTTP = 'http',
    kKeychainHTTPS = 'htps',
    kKeychainHTTPProxy = 'htpx',
    kKeychainHTTPSProxy = 'htsx',
    kKeychainS3 = 'azS3',
    kKeychainOldS3 = 's3  ', // found too when an 'azS3' lookup finds nothing
    kKeychainCloudFiles = 'rsCF',
    kKeychainGoogleStorage = 'ggST',
};

enum : SInt32 { kKeychainDescriptionItem = 65 }; // in string table 128

// The label shown for a code ("FTP", "SSH/SFTP", ...; empty for a code
// outside the table), its default port (0 outside the table), and whether it
// is one of the HTTP kinds, whose default port is stored as 0.
String255 KeychainCodeLabel(OSType code);
UInt16 KeychainDefaultPort(OSType code);
Boolean IsKeychainHTTPCode(OSType code);

// The host text (a server that may carry ":" and a port), cut at 255, split
// into host and port; no port gives the code's default. For the HTTP kinds
// the default port becomes 0, for the others port 0 becomes the default.
void SplitKeychainServer(OSType code, const SafeString& text, SafeString& host, UInt16& port);

// Stores the password of the server and account: a new item with label and
// description, or else the existing item with the same server, domain,
// account, port and code gets the new password (its label and description
// stay). Keychain errors are answered as they are.
OSStatus StoreKeychainInternetPassword(OSType code, const SafeString& hostText, const SafeString& account,
                                       const SafeString& password);
OSStatus StoreKeychainInternetPasswordWithDomain(OSType code, const SafeString& hostText,
                                                 const SafeString& domain, const SafeString& account,
                                                 const SafeString& password);
// The password of exactly this server, port and account, any security
// domain; for 'azS3' a failure is retried with 's3  '. On failure the
// password is emptied.
OSStatus LookupKeychainInternetPassword(OSType code, const SafeString& hostText, const SafeString& account,
                                        SafeString& password);

// A new array (the caller releases it) of CFStrings in threes: server (with
// ":" and the port when the item's port is not the code's default), account,
// password, one three per item of the code. Empty host, domain or account
// match anything; port 0 matches the items on the default port. Items that
// cannot be read are left out. For 'azS3' an empty result is looked up again
// with 's3  '. nil only when no array can be made.
void FindKeychainItems(OSType code, const SafeString& host, const SafeString& domain,
                       const SafeString& account, UInt16 port, CFMutableArrayRef& array);
void FindKeychainItemsByServerAndAccount(OSType code, const SafeString& hostText, const SafeString& account,
                                         CFMutableArrayRef& array);
void FindKeychainItemsByServerAndDomain(OSType code, const SafeString& hostText, const SafeString& domain,
                                        CFMutableArrayRef& array);

// The password for a web server and realm. With an account given, the first
// item with exactly that account (else -25300, the password left as it was);
// with the account empty, the first item gives both (a debug-log warning when
// there are several). No item: -25300 and an empty password.
OSStatus FindKeychainPassword(OSType code, const SafeString& hostText, const SafeString& realm,
                              SafeString& account, SafeString& password);

// Stores a generic password: a new item, or the existing item of the service
// and account changed in place, so that the old password stays until the new
// one has replaced it.
OSStatus StoreKeychainGenericPassword(const SafeString& service, const SafeString& account,
                                      const SafeString& password);
// On failure the password is emptied.
OSStatus FindKeychainGenericPassword(const SafeString& service, const SafeString& account,
                                     SafeString& password);

// False as well when the state cannot be read.
Boolean IsKeychainUnlocked();
// Whether there is a keychain at all: false when the session has no Secret
// Service (no session bus, or no service on it), so nothing can be stored.
Boolean IsKeychainAvailable();
// Locks the default keychain, or unlocks it by letting the desktop ask the
// user for its password (the call waits for the answer).
OSStatus SetKeychainLocked(Boolean lock);

// Fills the keychain's password into a URL whose user has an explicitly empty
// password ("ftp://user:@host/"), when the preference "AddToKeychain" of
// "DEFAULT" is on and the protocol is not HTTP-based. The URL with the
// password lives only in memory.
void FillPasswordFromKeychain(SafeString& url);
// A password the user gave in an address or a form, for a server and
// account: kept in memory for the program's life when no keyring can store
// it (with a keyring nothing is done here).
void KeepGivenPassword(ProtocolKind kind, const SafeString& hostText, const SafeString& account,
                       const SafeString& password);
// KeepGivenPassword for the server, account and password of a URL.
void KeepURLPassword(const SafeString& url);
// For a kind other than http, https, webdav and webdavs, an empty password and
// a given account: unlocks the keychain when locked, then looks the password
// up. True when one was found.
Boolean FindMissingInternetPassword(ProtocolKind kind, const SafeString& hostText, const SafeString& account,
                                    SafeString& password);
// For the HTTP-based kinds: unlocks the keychain when locked, then
// FindKeychainPassword. True when it answers 0.
Boolean FindInternetPassword(ProtocolKind kind, const SafeString& hostText, const SafeString& realm,
                             SafeString& account, SafeString& password);
