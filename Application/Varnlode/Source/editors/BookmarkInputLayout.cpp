/*
 * Finds, in a layout table, the two dictionaries that describe the form for one protocol and
 * action. Typed getters turn an absent key or a value of another type into null, and the lookup
 * builds on them with nested loops over groups, protocol codes, entries and action codes. Each
 * protocol code is joined to an action code, parsed into a pair of kinds and compared with the
 * wanted pair. Nothing is retained on the way, so a result is good only while the table lives.
 */
#include "editors/BookmarkInputLayout.h"

#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "model/URLStrings.h"

// The type is checked before the cast because a property list can hold a value of another type
// under the key. A null dictionary gives null as well, so the result of a failed lookup can be
// passed straight in.
CFArrayRef LayoutArray(CFDictionaryRef dictionary, CFStringRef key) {
    CFTypeRef value = dictionary != nullptr ? CFDictionaryGetValue(dictionary, key) : nullptr;
    return value != nullptr && CFGetTypeID(value) == CFArrayGetTypeID() ? static_cast<CFArrayRef>(value)
                                                                        : nullptr;
}

CFStringRef LayoutString(CFDictionaryRef dictionary, CFStringRef key) {
    CFTypeRef value = dictionary != nullptr ? CFDictionaryGetValue(dictionary, key) : nullptr;
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value)
                                                                         : nullptr;
}

namespace {

bool IsDictionary(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID();
}

bool IsString(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID();
}

} // namespace

Boolean FindBookmarkInputLayout(CFDictionaryRef table, ProtocolKind protocol, ActionKind action,
                                CFDictionaryRef& group, CFDictionaryRef& entry) {
    CFArrayRef groups = LayoutArray(table, kBookmarkInputProtocolsKey);
    if (groups == nullptr)
        return false;
    for (CFIndex g = 0; g < CFArrayGetCount(groups); ++g) {
        CFTypeRef element = CFArrayGetValueAtIndex(groups, g);
        if (!IsDictionary(element))
            continue; // a separator
        auto candidate = static_cast<CFDictionaryRef>(element);
        CFArrayRef codes = LayoutArray(candidate, kBookmarkInputCodesKey);
        if (codes == nullptr)
            return false;
        for (CFIndex c = 0; c < CFArrayGetCount(codes); ++c) {
            CFTypeRef protocolCode = CFArrayGetValueAtIndex(codes, c);
            if (!IsString(protocolCode))
                return false;
            CFArrayRef actions = LayoutArray(candidate, kBookmarkInputActionsKey);
            if (actions == nullptr)
                return false;
            for (CFIndex e = 0; e < CFArrayGetCount(actions); ++e) {
                CFTypeRef actionEntry = CFArrayGetValueAtIndex(actions, e);
                if (!IsDictionary(actionEntry))
                    return false;
                CFArrayRef actionCodes =
                    LayoutArray(static_cast<CFDictionaryRef>(actionEntry), kBookmarkInputCodesKey);
                if (actionCodes == nullptr)
                    return false;
                for (CFIndex a = 0; a < CFArrayGetCount(actionCodes); ++a) {
                    CFTypeRef actionCode = CFArrayGetValueAtIndex(actionCodes, a);
                    if (!IsString(actionCode))
                        return false;
                    String255 letter = PascalStringFromCFString(static_cast<CFStringRef>(protocolCode));
                    String255 pair = PascalStringFromCFString(static_cast<CFStringRef>(actionCode));
                    // The joined text is what the kind splitter reads: "x" and "LI" give "xLI". At
                    // most three characters of the protocol code are taken.
                    std::string code = letter.Str().substr(0, 3) + pair.Str();
                    ProtocolKind p = 0;
                    ActionKind k = 0;
                    if (!ParseKindCode(String255(code), p, k))
                        return false;
                    if (p == protocol && k == action) {
                        // The outputs are written on a match alone. After false they hold what the
                        // caller put there, so callers start them as null.
                        group = candidate;
                        entry = static_cast<CFDictionaryRef>(actionEntry);
                        return true;
                    }
                }
            }
        }
    }
    return false;
}
