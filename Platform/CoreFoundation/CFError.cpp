/*
 * Builds error objects and answers queries about them. CFErrorCreate gives each object its own
 * domain string, code and user-information dictionary, which the accessors read and the destructor
 * releases. The accessors accept a NULL error and return NULL or 0 for it. Comparison looks at all
 * three parts, and the text shown for an error comes from the same routine that callers use to get
 * its description.
 */
#include "CoreFoundation/CFError.h"

#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFString.h"

struct CFErrorObject : CFObject {
    CFErrorObject() : CFObject(kCFTypeIDError) {}
    ~CFErrorObject() override {
        CFRelease(domain);
        CFRelease(userInfo);
    }
    Boolean Equal(const CFObject& other) const override {
        const auto& o = static_cast<const CFErrorObject&>(other);
        return code == o.code && CFEqual(domain, o.domain) && CFEqual(userInfo, o.userInfo);
    }
    // Equal errors have equal codes, so hashing the code alone agrees with Equal; code 2 in two
    // different domains merely collides.
    CFHashCode Hash() const override { return CFHashCode(code); }
    std::string Describe() const override {
        CFStringRef d = CFErrorCopyDescription(this);
        std::string out = StringToUTF8(d);
        CFRelease(d);
        return out;
    }

    CFStringRef domain = nullptr;
    CFIndex code = 0;
    CFDictionaryRef userInfo = nullptr;
};

const CFErrorDomain kCFErrorDomainOSStatus = CFSTR("OSStatus");
const CFErrorDomain kCFErrorDomainPOSIX = CFSTR("POSIX");
const CFErrorDomain kCFErrorDomainPropertyList = CFSTR("PropertyList");
const CFStringRef kCFErrorDescriptionKey = CFSTR("Description");

CFTypeID CFErrorGetTypeID() {
    return kCFTypeIDError;
}

CFErrorRef CFErrorCreate(CFAllocatorRef, CFErrorDomain domain, CFIndex code, CFDictionaryRef userInfo) {
    if (domain == nullptr)
        return nullptr;
    auto* e = new CFErrorObject;
    e->domain = CFStringCreateCopy(nullptr, domain);
    e->code = code;
    // A missing dictionary becomes an empty one, so that Equal, CFErrorCopyUserInfo and
    // CFErrorCopyDescription can use userInfo without a NULL check.
    e->userInfo = userInfo ? CFDictionaryCreateCopy(nullptr, userInfo)
                           : CFDictionaryCreate(nullptr, nullptr, nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks);
    return e;
}

CFErrorDomain CFErrorGetDomain(CFErrorRef err) {
    return err == nullptr ? nullptr : err->domain;
}

CFIndex CFErrorGetCode(CFErrorRef err) {
    return err == nullptr ? 0 : err->code;
}

CFDictionaryRef CFErrorCopyUserInfo(CFErrorRef err) {
    if (err == nullptr)
        return nullptr;
    return static_cast<CFDictionaryRef>(CFRetain(err->userInfo));
}

CFStringRef CFErrorCopyDescription(CFErrorRef err) {
    if (err == nullptr)
        return nullptr;
    CFTypeRef d = CFDictionaryGetValue(err->userInfo, kCFErrorDescriptionKey);
    // IsType is false both for an absent key (NULL) and for a value that is not a string; either
    // way the generated text below is used.
    if (IsType(d, kCFTypeIDString))
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(d));
    return CFStringCreateWithFormat(nullptr, nullptr,
                                    CFSTR("The operation couldn't be completed. (%@ error %ld.)"),
                                    err->domain, long(err->code));
}
