#pragma once
// CoreFoundation scaffolding for tests: strings in and out.

#include "CoreFoundation/CFString.h"

#include <string>

namespace vltest {

// A new string from UTF-8 text; the caller releases it.
inline CFStringRef CFStr(const char* utf8) {
    return CFStringCreateWithCString(nullptr, utf8, kCFStringEncodingUTF8);
}

// The string as UTF-8 for comparisons and messages: "(nil)" for none.
inline std::string TextOf(CFStringRef s) {
    if (s == nullptr)
        return "(nil)";
    char buffer[1024];
    if (!CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8))
        return "(unconvertible)";
    return buffer;
}

} // namespace vltest
