#include "core/StringTables.h"

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFPropertyList.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyMPServices.h"
#include "core/MyStrings.h"

#include <cstring>
#include <string>

namespace {

CFMutableArrayRef gTables = nullptr;

// The dictionary of the bundle resource `name` (this layer sits below the
// toolkit's resource readers, so it reads the resource itself): the read's
// status, -4960 when it is missing, does not parse or is no dictionary.
OSStatus ReadTableResource(const SafeString& name, CFDictionaryRef& table) {
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleResourceURL(CFBundleGetMainBundle(), name, url);
    if (err != noErr)
        return err;
    CFDataRef data = nullptr;
    SInt32 errorCode = 0;
    if (!CFURLCreateDataAndPropertiesFromResource(kCFAllocatorDefault, url, &data, nullptr, nullptr,
                                                  &errorCode) &&
        errorCode == 0)
        errorCode = kCFURLUnknownError;
    SafeCFRelease(url);
    if (errorCode != 0) {
        SafeCFRelease(data);
        return errorCode;
    }
    CFPropertyListRef list =
        CFPropertyListCreateFromXMLData(kCFAllocatorDefault, data, kCFPropertyListImmutable, nullptr);
    SafeCFRelease(data);
    if (!list || CFGetTypeID(list) != CFDictionaryGetTypeID()) {
        SafeCFRelease(list);
        return coreFoundationUnknownErr;
    }
    table = static_cast<CFDictionaryRef>(list);
    return noErr;
}

// The value of table id `table` in the first loaded table that holds it as
// the given type; nil when none does.
CFTypeRef FindTable(SInt32 table, CFTypeID type) {
    if (!gTables)
        return nullptr;
    std::string id = std::to_string(table);
    CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, id.c_str(), kCFStringEncodingUTF8);
    CFTypeRef found = nullptr;
    for (CFIndex i = 0, n = CFArrayGetCount(gTables); key && i < n && !found; ++i) {
        auto dict = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(gTables, i));
        CFTypeRef value = CFDictionaryGetValue(dict, key);
        if (value && CFGetTypeID(value) == type)
            found = value;
    }
    SafeCFRelease(key);
    return found;
}

} // namespace

OSStatus InitStringTables() {
    DisposeStringTables();
    gTables = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    return OSStatusFromPointer(gTables);
}

OSStatus LoadStringTable(const SafeString& name) {
    String255 resource(name);
    resource += ".plist";
    CFDictionaryRef table = nullptr;
    OSStatus err = ReadTableResource(resource, table);
    if (err != noErr)
        return err;
    err = MyCFArrayAppendValue(gTables, table);
    SafeCFRelease(table);
    return err;
}

void DisposeStringTables() {
    SafeCFRelease(gTables);
    gTables = nullptr;
}

CFStringRef GetTableCFString(SInt32 table, SInt32 index) {
    auto items = static_cast<CFArrayRef>(FindTable(table, CFArrayGetTypeID()));
    CFStringRef text = nullptr;
    if (items && MyCFArrayGetCFString(items, CFIndex(index) - 1, text) == noErr)
        return text;
    return CFSTR("");
}

CFStringRef CopyTableCFString(SInt32 table, SInt32 index, CFStringRef fallback) {
    CFStringRef text = GetTableCFString(table, index);
    return CFStringCreateCopy(nullptr, text != nullptr && CFStringGetLength(text) > 0 ? text : fallback);
}

void GetTableString(SafeString& text, SInt32 table, SInt32 index) {
    CFStringToPascalString(GetTableCFString(table, index), text);
}

String255 GetTableString(SInt32 table, SInt32 index) {
    String255 text;
    GetTableString(text, table, index);
    return text;
}

String255 GetTable128String(SInt32 index) {
    return GetTableString(kGeneralStringsTable, index);
}

String255 GetTable129String(SInt32 index) {
    return GetTableString(kGeneralStrings2Table, index);
}

void GetTable129String(SafeString& text, SInt32 index) {
    GetTableString(text, kGeneralStrings2Table, index);
}

CFStringRef GetKeyedTableCFString(SInt32 table, const SafeString& key) {
    auto entries = static_cast<CFDictionaryRef>(FindTable(table, CFDictionaryGetTypeID()));
    CFStringRef text = nullptr;
    if (entries && MyCFDictionaryGetCFString(entries, key, text) == noErr)
        return text;
    return nullptr;
}

void GetKeyedTableString(SInt32 table, const SafeString& key, SafeString& text) {
    text.length = 0;
    CFStringRef found = GetKeyedTableCFString(table, key);
    if (found)
        CFStringToPascalString(found, text);
}

namespace {

// The system's text for a status made from an errno (-999900 - the BSD
// number), or nil for any other status.
const char* SystemErrorReason(OSStatus code) {
    if (code > -999901 || code < -999900 - 200)
        return nullptr;
    const SInt32 bsd = -999900 - code;
    // Errors only Linux has keep their own number, which BSD may give to
    // another error (Linux's 54 is BSD's reset connection): an error both
    // systems have reads first, so a reset is not shown as "Exchange full".
    const char* linuxOnly = nullptr;
    for (SInt32 error = 1; error < 200; ++error) {
        if (ErrnoToOSStatus(error) != code || ErrnoToBSDNumber(error) != bsd)
            continue;
        if (error <= 34 || ErrnoToBSDNumber(error) != error)
            return std::strerror(error);
        if (!linuxOnly)
            linuxOnly = std::strerror(error);
    }
    return linuxOnly;
}

} // namespace

namespace {

// The localized form of an English format, filled with the arguments.
template <class... Args> void FormatLocalized(CFStringRef english, SafeString& text, Args... args) {
    CFStringRef format = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), english, english, nullptr);
    CFStringRef formatted = CFStringCreateWithFormat(kCFAllocatorDefault, nullptr, format, args...);
    CFStringToPascalString(formatted, text);
    SafeCFRelease(formatted);
    SafeCFRelease(format);
}

} // namespace

Boolean MacOSErrorText(SInt32 table, OSStatus code, SafeString& text) {
    String31 key(std::to_string(code));
    CFStringRef message = GetKeyedTableCFString(table, key);
    if (message) {
        CFStringToPascalString(message, text);
        return true;
    }
    // Without words of its own an error still reads as a sentence: the
    // system's reason for a system call's failure, the server's refusal for
    // a reply code, and the number only as the last resort (for a report).
    if (const char* reason = SystemErrorReason(code)) {
        CFStringRef said = CFStringCreateWithCString(kCFAllocatorDefault, reason, kCFStringEncodingUTF8);
        FormatLocalized(CFSTR("%@ (error %d)."), text, said != nullptr ? said : CFSTR(""), int(code));
        SafeCFRelease(said);
    } else if (IsServerReplyStatus(code)) {
        FormatLocalized(CFSTR("The server refused the request (reply %d)."), text, int(-code));
    } else {
        FormatLocalized(CFSTR("An unexpected error occurred (error %d)."), text, int(code));
    }
    return false;
}

Boolean GetErrorText(OSStatus code, SafeString& text) {
    return MacOSErrorText(kErrorMessagesTable, code, text);
}

String255 MacOSErrorString(OSStatus code) {
    String255 text;
    GetErrorText(code, text);
    return text;
}

Boolean IsServerReplyStatus(OSStatus code) {
    return code >= -599 && code <= -400;
}

void GetFailureText(OSStatus code, const SafeString& serverReply, SafeString& text) {
    // The reply's own line (its code and words) without its line end; a
    // reply is quoted only for the refusal it made.
    std::string_view said = serverReply.View();
    while (!said.empty() && static_cast<unsigned char>(said.back()) <= ' ')
        said.remove_suffix(1);
    while (!said.empty() && static_cast<unsigned char>(said.front()) <= ' ')
        said.remove_prefix(1);
    // Only the reply that made this refusal: one that starts with its code
    // (a later reply of the session says nothing about it).
    const std::string number = std::to_string(-SInt64(code));
    const Boolean ownReply = said.size() > number.size() && said.substr(0, number.size()) == number &&
                             (said[number.size()] == ' ' || said[number.size()] == '-');
    if (!IsServerReplyStatus(code) || !ownReply) {
        GetErrorText(code, text);
        return;
    }
    String2502 why;
    GetErrorText(code, why);
    CFStringRef whyText = nullptr;
    MyCFStringCreateWithPascalString(why, whyText);
    const auto* bytes = reinterpret_cast<const UInt8*>(said.data());
    CFStringRef reply = CFStringCreateWithBytes(kCFAllocatorDefault, bytes, CFIndex(said.size()),
                                                kCFStringEncodingUTF8, false);
    if (reply == nullptr) // not UTF-8: as Latin 1, which takes every byte
        reply = CFStringCreateWithBytes(kCFAllocatorDefault, bytes, CFIndex(said.size()),
                                        kCFStringEncodingISOLatin1, false);
    FormatLocalized(CFSTR("%@ The server said: “%@”"), text, whyText != nullptr ? whyText : CFSTR(""),
                    reply != nullptr ? reply : CFSTR(""));
    SafeCFRelease(whyText);
    SafeCFRelease(reply);
}
