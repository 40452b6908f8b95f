#include "CoreFoundation/CFUUID.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFString.h"

struct CFUUIDObject : CFObject {
    CFUUIDObject() : CFObject(kCFTypeIDUUID) {}
    Boolean Equal(const CFObject& other) const override {
        return std::memcmp(bytes, static_cast<const CFUUIDObject&>(other).bytes, 16) == 0;
    }
    CFHashCode Hash() const override { return HashBytes(bytes, 16); }
    std::string Describe() const override {
        char text[37];
        std::snprintf(text, sizeof text,
                      "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                      bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                      bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
        return text;
    }
    UInt8 bytes[16] = {};
};

CFTypeID CFUUIDGetTypeID() {
    return kCFTypeIDUUID;
}

CFUUIDRef CFUUIDCreate(CFAllocatorRef) {
    UInt8 bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return nullptr;
        got += size_t(n);
    }
    bytes[6] = UInt8((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = UInt8((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    auto* u = new CFUUIDObject;
    std::memcpy(u->bytes, bytes, 16);
    return u;
}

CFStringRef CFUUIDCreateString(CFAllocatorRef, CFUUIDRef uuid) {
    return uuid == nullptr ? nullptr : StringFromUTF8(uuid->Describe());
}

CFUUIDRef CFUUIDCreateFromString(CFAllocatorRef, CFStringRef uuidStr) {
    if (uuidStr == nullptr)
        return nullptr;
    const std::string text = StringToUTF8(uuidStr);
    if (text.size() != 36)
        return nullptr;
    UInt8 bytes[16];
    size_t k = 0;
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return nullptr;
            ++i;
            continue;
        }
        int value = 0;
        for (int j = 0; j < 2; ++j) {
            char c = text[i + size_t(j)];
            int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
            if (d < 0)
                return nullptr;
            value = value * 16 + d;
        }
        bytes[k++] = UInt8(value);
        i += 2;
    }
    auto* u = new CFUUIDObject;
    std::memcpy(u->bytes, bytes, 16);
    return u;
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) {
    auto* u = new CFUUIDObject;
    std::memcpy(u->bytes, &bytes, 16);
    return u;
}

CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid) {
    CFUUIDBytes out;
    std::memset(&out, 0, sizeof out);
    if (uuid != nullptr)
        std::memcpy(&out, uuid->bytes, 16);
    return out;
}
