// Errors reported by the newer calls: a domain, a code and a description.
#pragma once

#include "CoreFoundation/CFBase.h"

struct CFErrorObject;
using CFErrorRef = const CFErrorObject*;
using CFErrorDomain = CFStringRef;

// Codes are OSStatus values.
extern const CFErrorDomain kCFErrorDomainOSStatus;
// Codes are errno values.
extern const CFErrorDomain kCFErrorDomainPOSIX;
// Codes are the kCFPropertyList*Error values.
extern const CFErrorDomain kCFErrorDomainPropertyList;

// The user-information key of the description text.
extern const CFStringRef kCFErrorDescriptionKey;

CFTypeID CFErrorGetTypeID();
CFErrorRef CFErrorCreate(CFAllocatorRef allocator, CFErrorDomain domain, CFIndex code,
                         CFDictionaryRef userInfo);
CFErrorDomain CFErrorGetDomain(CFErrorRef err);
CFIndex CFErrorGetCode(CFErrorRef err);
// Never NULL for a live error: an empty dictionary when none was given.
CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err);
// The description from the user information, else one made of domain and
// code.
CFStringRef CFErrorCopyDescription(CFErrorRef err);
