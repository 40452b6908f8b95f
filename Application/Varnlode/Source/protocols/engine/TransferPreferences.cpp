#include "protocols/engine/TransferPreferences.h"

#include "core/MyCFBasics.h"
#include "core/MyStrings.h"

#include <string_view>

namespace {

std::string_view RawExtension(const SafeString& name) {
    std::string_view text = name.View();
    if (!text.empty() && text.back() == '~')
        text.remove_suffix(1);
    size_t dot = text.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return {};
    return text.substr(dot + 1);
}

// Lower-cases through Unicode case mapping, so "ÄBC" becomes "äbc" as the
// names on disk are UTF-8; plain ASCII, the usual case, takes a short cut.
CFStringRef CreateLowerCased(std::string_view text) {
    String255 bytes(text);
    CFMutableStringRef lower = nullptr;
    CFStringCreateMutableFromString(bytes, lower);
    if (lower)
        CFStringLowercase(lower, nullptr);
    return lower;
}

bool IsASCII(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

} // namespace

void FileNameExtension(const SafeString& name, SafeString& extension) {
    std::string_view raw = RawExtension(name);
    if (IsASCII(raw)) {
        extension.Assign(raw);
        for (SInt32 i = 0; i < extension.length; ++i) {
            unsigned char& c = extension.Chars()[i];
            if (c >= 'A' && c <= 'Z')
                c = static_cast<unsigned char>(c - 'A' + 'a');
        }
        return;
    }
    CFStringRef lower = CreateLowerCased(raw);
    CFStringToPascalString(lower, extension);
    SafeCFRelease(lower);
}

CFStringRef CopyFileNameExtension(const SafeString& name) {
    String255 extension;
    FileNameExtension(name, extension);
    CFStringRef result = nullptr;
    MyCFStringCreateWithPascalString(extension, result);
    return result;
}
