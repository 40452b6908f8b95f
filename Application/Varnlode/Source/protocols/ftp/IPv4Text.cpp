/*
 * Converts IPv4 addresses between text and a 32-bit number, reading exactly four parts and
 * accepting them only if they use up the whole text.
 */
#include "protocols/ftp/IPv4Text.h"

#include <cstdio>

Boolean ParseIPv4Address(const SafeString& text, UInt32& address) {
    const unsigned char* p = text.Chars();
    const unsigned char* end = p + text.length;
    UInt32 value = 0;
    bool ok = true;
    for (int part = 0; part < 4; ++part) {
        UInt32 n = 0;
        if (p == end || *p < '0' || *p > '9') {
            ok = false;
        } else {
            // Three digits end a part even without a dot: 1234.1.1.1 splits into 123, 4, 1, 1 and
            // fails on the leftover 1.
            for (int digits = 0; digits < 3 && p != end && *p >= '0' && *p <= '9'; ++digits)
                n = n * 10 + UInt32(*p++ - '0');
            if (p != end && *p == '.')
                ++p;
            if (n > 255) {
                ok = false;
                n = 0;
            }
        }
        value = (value << 8) | n;
    }
    ok = ok && p == end;
    address = ok ? value : 0;
    return ok;
}

String255 IPv4ToString(UInt32 address) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 255,
                  (address >> 8) & 255, address & 255);
    return String255(text);
}
