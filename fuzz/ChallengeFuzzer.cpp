// WWW-Authenticate and Authentication-Info values, one a line: whatever a
// server sends, the sessions it leaves make Authorization lines, and a realm
// is always text (UTF-8) to show and to key the keychain by.
#include "FuzzSupport.h"

#include "CoreFoundation/CoreFoundation.h"
#include "protocols/http/MyHTTPAuth.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool IsUTF8(const SafeString& s) {
    CFStringRef cf = CFStringCreateWithBytes(nullptr, s.Chars(), s.length, kCFStringEncodingUTF8, false);
    if (cf == nullptr)
        return false;
    CFRelease(cf);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vlfuzz::LoadTables();
    SInt32 code = 0;
    StartAuthSessions(code);
    const String2502 url("http://u@h.example:8080/dav/a.txt");
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    SInt32 session = 0;
    bool first = true;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.substr(0, 5) == "info:")
            ParseAuthenticationInfo(session, String2502(line.substr(5)));
        else
            ParseAuthenticateHeader(url, String2502(line), first, session);
        first = false;
    }
    SInt32 found = 0;
    FindAuthSessionForURL(url, found);
    String255 realm;
    GetAuthSessionRealm(found, realm);
    VLFUZZ_CHECK(IsUTF8(realm));
    String2502 line;
    for (int i = 0; i < 3; ++i)
        BuildAuthorizationHeader(found, String255("user"), String255("p%41ss"), String255("GET"),
                                 String2502("/dav/a.txt"), line);
    StopAuthSessions();
    return 0;
}
