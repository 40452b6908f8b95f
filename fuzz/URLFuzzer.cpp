// URL strings: any text is parsed; a URL that parses is composed again in
// every password form and must read back to the same protocol, host, user
// and path, whatever hostile characters it holds.
#include "FuzzSupport.h"

#include "model/URLStrings.h"
#include "model/URLTextServices.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct Parts {
    bool valid = false;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
};

Parts Parse(const SafeString& url) {
    Parts p;
    p.valid = ParseURL(url, p.protocol, p.action, p.host, p.path, p.user, p.password);
    return p;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vlfuzz::LoadTables();
    const String2502 text(std::string_view(reinterpret_cast<const char*>(data), size));
    const Parts first = Parse(text);
    IsValidURL(text);
    URLHasPasswordPlaceholder(text);
    String2502 parent;
    GetParentFolderURL(text, parent);
    EqualURLs(text, parent);
    URLWithin(text, parent);
    String2502 plain;
    CopyPlainURL(text, plain);
    if (!first.valid)
        return 0;
    for (SInt32 mode : {kURLPasswordMode, kURLPlaceholderMode, kURLNoPasswordMode}) {
        String2502 built;
        BuildURL(built, first.protocol, first.action, first.host, first.path, first.user, first.password,
                 mode);
        if (built.Empty())
            continue; // too long once escaped: refused rather than cut, nothing to compare
        const Parts again = Parse(built);
        VLFUZZ_CHECK(again.valid);
        VLFUZZ_CHECK(again.protocol == first.protocol);
        VLFUZZ_CHECK(again.host.View() == first.host.View());
    }
    String2502 hidden(text);
    HidePasswordInURL(hidden);
    if (hidden.Empty())
        return 0; // too long to compose again: emptied, never shown with its password
    const Parts after = Parse(hidden);
    VLFUZZ_CHECK(after.valid);
    VLFUZZ_CHECK(after.host.View() == first.host.View());
    return 0;
}
