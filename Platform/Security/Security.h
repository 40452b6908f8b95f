// Keychain Services on the desktop's Secret Service: internet and generic
// password items in the user's default keychain (the Secret Service's
// "default" collection), their attributes, searches over them, and the lock
// state of the keychain. Items written here are found by every other
// Secret Service client (secret-tool, seahorse) and the other way round:
// an item's attributes are plain text attributes named below, its data the
// item's secret. Passwords never touch a file of ours.
//
// Nothing here ever asks the user: a locked keychain answers
// errSecInteractionNotAllowed to every call that needs its secrets, and
// SecKeychainUnlock is the one call that lets the Secret Service show its
// unlock prompt. Without a session bus or a Secret Service every call
// answers errSecNotAvailable.
//
// Item and search references are CF objects, released with CFRelease. The
// keychain argument is nil (the default keychain) everywhere; any other value
// answers errSecNoSuchKeychain.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFBase.h"

using SecKeychainRef = const struct OpaqueSecKeychainRef*;
using SecKeychainItemRef = const struct OpaqueSecKeychainItemRef*;
using SecKeychainSearchRef = const struct OpaqueSecKeychainSearchRef*;
using SecProtocolType = FourCharCode;
using SecAuthenticationType = FourCharCode;
using SecKeychainAttrType = FourCharCode;
using SecItemClass = FourCharCode;
using SecKeychainStatus = UInt32;

enum : OSStatus {
    errSecParam = -50,
    errSecAllocate = -108,
    errSecUserCanceled = -128,
    errSecNotAvailable = -25291,
    errSecNoSuchKeychain = -25294,
    errSecDuplicateItem = -25299,
    errSecItemNotFound = -25300,
    errSecDataTooLarge = -25302,
    errSecNoSuchAttr = -25303,
    errSecInvalidItemRef = -25304,
    errSecNoDefaultKeychain = -25307,
    errSecInteractionNotAllowed = -25308,
    // The same codes under their older names.
    errKCDuplicateItem = errSecDuplicateItem,
    errKCItemNotFound = errSecItemNotFound,
    errKCInvalidItemRef = errSecInvalidItemRef,
};

enum : SecItemClass {
    kSecInternetPasswordItemClass = 'inet',
    kSecGenericPasswordItemClass = 'genp',
};

// Attribute tags. Texts are bytes (UTF-8); the port is a UInt32 in native
// order; protocol and authentication type are four-character codes stored as
// UInt32.
enum : SecKeychainAttrType {
    kSecLabelItemAttr = 'labl',
    kSecDescriptionItemAttr = 'desc',
    kSecAccountItemAttr = 'acct',
    kSecServiceItemAttr = 'svce',
    kSecServerItemAttr = 'srvr',
    kSecSecurityDomainItemAttr = 'sdmn',
    kSecPathItemAttr = 'path',
    kSecPortItemAttr = 'port',
    kSecProtocolItemAttr = 'ptcl',
    kSecAuthenticationTypeItemAttr = 'atyp',
};

enum : SecAuthenticationType {
    kSecAuthenticationTypeDefault = 'dflt',
    kSecAuthenticationTypeAny = 0,
};

enum : SecKeychainStatus {
    kSecUnlockStateStatus = 1,
    kSecReadPermStatus = 2,
    kSecWritePermStatus = 4,
};

struct SecKeychainAttribute {
    SecKeychainAttrType tag;
    UInt32 length;
    void* data;
};

struct SecKeychainAttributeList {
    UInt32 count;
    SecKeychainAttribute* attr;
};

// How the attributes are kept on the Secret Service: the names of the item
// attributes that carry each tag. The label is the item's own label.
//   internet: "server", "domain", "account", "path", "port" (decimal),
//             "protocol" and "authtype" (the four characters), "description"
//   generic:  "service", "account", "description"
// An item with a "protocol" and a "server" is an internet password; one with
// a "service" a generic password.

// Adds an internet password. An item with the same server, security domain,
// account, path, port, protocol and authentication type answers
// errSecDuplicateItem. Its label is "server (account)" until changed. When
// itemRef is not nil it receives the new item (release it).
OSStatus SecKeychainAddInternetPassword(SecKeychainRef keychain, UInt32 serverNameLength,
                                        const char* serverName, UInt32 securityDomainLength,
                                        const char* securityDomain, UInt32 accountNameLength,
                                        const char* accountName, UInt32 pathLength, const char* path,
                                        UInt16 port, SecProtocolType protocol,
                                        SecAuthenticationType authenticationType, UInt32 passwordLength,
                                        const void* passwordData, SecKeychainItemRef* itemRef);

// The first internet password that matches; an empty text, port 0, protocol 0
// and authentication type 0 match anything. passwordLength and passwordData
// may be nil together; the data is freed with SecKeychainItemFreeContent.
OSStatus SecKeychainFindInternetPassword(CFTypeRef keychainOrArray, UInt32 serverNameLength,
                                         const char* serverName, UInt32 securityDomainLength,
                                         const char* securityDomain, UInt32 accountNameLength,
                                         const char* accountName, UInt32 pathLength, const char* path,
                                         UInt16 port, SecProtocolType protocol,
                                         SecAuthenticationType authenticationType, UInt32* passwordLength,
                                         void** passwordData, SecKeychainItemRef* itemRef);

// Adds a generic password; the same service and account answer
// errSecDuplicateItem. Its label is the service.
OSStatus SecKeychainAddGenericPassword(SecKeychainRef keychain, UInt32 serviceNameLength,
                                       const char* serviceName, UInt32 accountNameLength,
                                       const char* accountName, UInt32 passwordLength,
                                       const void* passwordData, SecKeychainItemRef* itemRef);

// The generic password of exactly this service and account.
OSStatus SecKeychainFindGenericPassword(CFTypeRef keychainOrArray, UInt32 serviceNameLength,
                                        const char* serviceName, UInt32 accountNameLength,
                                        const char* accountName, UInt32* passwordLength, void** passwordData,
                                        SecKeychainItemRef* itemRef);

// Changes the item in place: the attributes listed (label and description
// only; others answer errSecNoSuchAttr), then, when data is not nil, its
// password. Nothing of it is deleted and added again.
OSStatus SecKeychainItemModifyAttributesAndData(SecKeychainItemRef itemRef,
                                                const SecKeychainAttributeList* attrList, UInt32 length,
                                                const void* data);

// Reads the item: its class, the attributes whose tags attrList lists (each
// attribute's data and length are filled in; a missing one gets length 0 and
// nil data), and when outData is not nil its password. Free both with
// SecKeychainItemFreeContent.
OSStatus SecKeychainItemCopyContent(SecKeychainItemRef itemRef, SecItemClass* itemClass,
                                    SecKeychainAttributeList* attrList, UInt32* length, void** outData);
// Frees what SecKeychainItemCopyContent or a find filled in; the password
// bytes are overwritten first.
OSStatus SecKeychainItemFreeContent(SecKeychainAttributeList* attrList, void* data);

OSStatus SecKeychainItemDelete(SecKeychainItemRef itemRef);

// A search for items of the class whose attributes equal those listed (text
// attributes, port, protocol and authentication type); every item of the
// class when attrList is nil or empty.
OSStatus SecKeychainSearchCreateFromAttributes(CFTypeRef keychainOrArray, SecItemClass itemClass,
                                               const SecKeychainAttributeList* attrList,
                                               SecKeychainSearchRef* searchRef);
// The next item found, or errSecItemNotFound at the end.
OSStatus SecKeychainSearchCopyNext(SecKeychainSearchRef searchRef, SecKeychainItemRef* itemRef);

// kSecUnlockStateStatus when the default keychain is unlocked, together with
// read and write permission.
OSStatus SecKeychainGetStatus(SecKeychainRef keychain, SecKeychainStatus* keychainStatus);
OSStatus SecKeychainLock(SecKeychainRef keychain);
// Unlocks the default keychain. Without a password (usePassword false) the
// Secret Service asks the user, and the call waits for the answer: 0, or
// errSecUserCanceled when the user dismissed the prompt. A given password is
// not supported by the Secret Service interface (errSecParam).
OSStatus SecKeychainUnlock(SecKeychainRef keychain, UInt32 passwordLength, const void* password,
                           Boolean usePassword);
