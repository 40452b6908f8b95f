// Locales and date formatters on ICU.
#include "CoreFoundation/CFDateFormatter.h"

#include <unicode/udat.h>
#include <unicode/uloc.h>

#include <mutex>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFTimeZone.h"

// Keeps the same ID in two forms: icuID for calls into ICU and identifier for callers and for
// equality and hashing. The object owns identifier.
struct CFLocaleObject : CFObject {
    CFLocaleObject() : CFObject(kCFTypeIDLocale) {}
    ~CFLocaleObject() override { CFRelease(identifier); }
    Boolean Equal(const CFObject& other) const override {
        return CFEqual(identifier, static_cast<const CFLocaleObject&>(other).identifier);
    }
    CFHashCode Hash() const override { return CFHash(identifier); }
    std::string Describe() const override { return "<CFLocale " + icuID + ">"; }

    std::string icuID;
    CFStringRef identifier = nullptr;
};

struct CFDateFormatterObject : CFObject {
    CFDateFormatterObject() : CFObject(kCFTypeIDDateFormatter) {}
    ~CFDateFormatterObject() override {
        if (format)
            udat_close(format);
        // Released without a check because CFDateFormatterCreate sets the locale on each formatter
        // it makes.
        CFRelease(locale);
        if (pattern)
            CFRelease(pattern);
    }
    std::string Describe() const override { return "<CFDateFormatter " + locale->icuID + ">"; }

    std::mutex mutex; // an ICU formatter may not be used by two threads at once
    UDateFormat* format = nullptr;
    CFLocaleRef locale = nullptr;
    // Mirrors the pattern held by format. An empty string means that formatting gives empty text
    // without asking ICU.
    CFStringRef pattern = nullptr;
};

namespace {

CFLocaleRef NewLocale(const char* icuID) {
    auto* l = new CFLocaleObject;
    l->icuID = icuID;
    l->identifier = StringFromUTF8(l->icuID);
    return l;
}

UDateFormatStyle ICUStyle(CFDateFormatterStyle style) {
    switch (style) {
    case kCFDateFormatterShortStyle:
        return UDAT_SHORT;
    case kCFDateFormatterMediumStyle:
        return UDAT_MEDIUM;
    case kCFDateFormatterLongStyle:
        return UDAT_LONG;
    case kCFDateFormatterFullStyle:
        return UDAT_FULL;
    // Reached for the none style; CFDateFormatterCreate has already turned away values outside the
    // enum.
    default:
        return UDAT_NONE;
    }
}

std::u16string Pattern(UDateFormat* f) {
    UErrorCode err = U_ZERO_ERROR;
    // The call without a buffer only measures: ICU returns the length and reports an overflow. The
    // error must be reset before the second call, since ICU functions do nothing when handed a
    // failure code.
    int32_t n = udat_toPattern(f, false, nullptr, 0, &err);
    std::u16string out(size_t(n), u'\0');
    err = U_ZERO_ERROR;
    udat_toPattern(f, false, reinterpret_cast<UChar*>(out.data()), n, &err);
    return out;
}

} // namespace

CFTypeID CFLocaleGetTypeID() {
    return kCFTypeIDLocale;
}

CFLocaleRef CFLocaleCopyCurrent() {
    return NewLocale(uloc_getDefault());
}

CFLocaleRef CFLocaleGetSystem() {
    // Built once, on first use, and shared by all callers. It is marked immortal because callers
    // get it without a reference of their own.
    static CFLocaleRef system = [] {
        CFLocaleRef l = NewLocale("");
        const_cast<CFLocaleObject*>(l)->immortal = true;
        return l;
    }();
    return system;
}

CFLocaleRef CFLocaleCreate(CFAllocatorRef, CFStringRef localeIdentifier) {
    if (localeIdentifier == nullptr)
        return nullptr;
    std::string id = StringToUTF8(localeIdentifier);
    char canonical[ULOC_FULLNAME_CAPACITY];
    UErrorCode err = U_ZERO_ERROR;
    // Brings spellings to one form, so "en-US" becomes "en_US" and locales made from either
    // compare equal. An ID too long for the buffer counts as a failure and gives null.
    uloc_canonicalize(id.c_str(), canonical, sizeof canonical, &err);
    if (U_FAILURE(err))
        return nullptr;
    return NewLocale(canonical);
}

CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale) {
    return locale == nullptr ? nullptr : locale->identifier;
}

CFTypeID CFDateFormatterGetTypeID() {
    return kCFTypeIDDateFormatter;
}

CFDateFormatterRef CFDateFormatterCreate(CFAllocatorRef, CFLocaleRef locale, CFDateFormatterStyle dateStyle,
                                         CFDateFormatterStyle timeStyle) {
    if (dateStyle < kCFDateFormatterNoStyle || dateStyle > kCFDateFormatterFullStyle ||
        timeStyle < kCFDateFormatterNoStyle || timeStyle > kCFDateFormatterFullStyle)
        return nullptr;
    // The formatter releases its locale when it dies, so a caller's locale is retained here; the
    // immortal system locale needs no retain.
    CFLocaleRef loc = locale ? static_cast<CFLocaleRef>(CFRetain(locale)) : CFLocaleGetSystem();
    CFTimeZoneRef tz = CFTimeZoneCopyDefault();
    // The name is copied into zoneID, so the zone can be released before ICU reads it. The zone is
    // settled here: a later change of the default does not reach this formatter.
    const std::u16string zoneID = tz ? StringChars(CFTimeZoneGetName(tz)) : u"GMT";
    if (tz)
        CFRelease(tz);
    UErrorCode err = U_ZERO_ERROR;
    UDateFormat* f;
    const bool none = dateStyle == kCFDateFormatterNoStyle && timeStyle == kCFDateFormatterNoStyle;
    // Even with nothing to show an ICU formatter is opened, so that CFDateFormatterSetFormat can
    // later give it a real pattern in the same locale and zone.
    if (none) {
        static const UChar kEmpty[] = {0};
        f = udat_open(UDAT_PATTERN, UDAT_PATTERN, loc->icuID.c_str(),
                      reinterpret_cast<const UChar*>(zoneID.data()), int32_t(zoneID.size()), kEmpty, 0, &err);
    } else {
        // ICU takes the time style first, the reverse of this function's parameters.
        f = udat_open(ICUStyle(timeStyle), ICUStyle(dateStyle), loc->icuID.c_str(),
                      reinterpret_cast<const UChar*>(zoneID.data()), int32_t(zoneID.size()), nullptr, -1,
                      &err);
    }
    if (U_FAILURE(err) || f == nullptr) {
        if (f)
            udat_close(f);
        // No formatter owns the locale yet, so the reference taken above is given back here.
        CFRelease(loc);
        return nullptr;
    }
    auto* formatter = new CFDateFormatterObject;
    formatter->format = f;
    formatter->locale = loc;
    formatter->pattern = StringFromUTF16(none ? std::u16string() : Pattern(f));
    return formatter;
}

CFStringRef CFDateFormatterCreateStringWithAbsoluteTime(CFAllocatorRef, CFDateFormatterRef formatter,
                                                        CFAbsoluteTime at) {
    if (formatter == nullptr)
        return nullptr;
    // Held over both ICU calls, so the pattern cannot change between measuring and filling.
    std::lock_guard<std::mutex> lock(formatter->mutex);
    if (CFStringGetLength(formatter->pattern) == 0)
        return StringFromUTF16({});
    // ICU counts milliseconds from 1970: an absolute time of 0 becomes 978307200000.
    const UDate when = (at + kCFAbsoluteTimeIntervalSince1970) * 1000.0;
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = udat_format(formatter->format, when, nullptr, 0, nullptr, &err);
    // Overflow is the expected answer to the measuring call; other failures end here.
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err))
        return nullptr;
    std::u16string out(size_t(n), u'\0');
    err = U_ZERO_ERROR;
    udat_format(formatter->format, when, reinterpret_cast<UChar*>(out.data()), n, nullptr, &err);
    // The buffer has exactly n units and no room for a terminator, which ICU reports as a warning
    // and which does no harm, as the string knows its length.
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING)
        return nullptr;
    return StringFromUTF16(std::move(out));
}

CFStringRef CFDateFormatterCreateStringWithDate(CFAllocatorRef allocator, CFDateFormatterRef formatter,
                                                CFDateRef date) {
    if (date == nullptr)
        return nullptr;
    return CFDateFormatterCreateStringWithAbsoluteTime(allocator, formatter, CFDateGetAbsoluteTime(date));
}

void CFDateFormatterSetFormat(CFDateFormatterRef formatter, CFStringRef formatString) {
    if (formatter == nullptr || formatString == nullptr)
        return;
    // The ICU formatter and the stored pattern change under the lock that formatting takes, so no
    // formatting call sees one without the other.
    std::lock_guard<std::mutex> lock(formatter->mutex);
    const std::u16string& p = StringChars(formatString);
    udat_applyPattern(formatter->format, false, reinterpret_cast<const UChar*>(p.data()), int32_t(p.size()));
    CFRelease(formatter->pattern);
    formatter->pattern = CFStringCreateCopy(nullptr, formatString);
}

CFStringRef CFDateFormatterGetFormat(CFDateFormatterRef formatter) {
    // The caller gets no reference; the formatter gives up its own when the next format is set.
    return formatter == nullptr ? nullptr : formatter->pattern;
}

CFLocaleRef CFDateFormatterGetLocale(CFDateFormatterRef formatter) {
    return formatter == nullptr ? nullptr : formatter->locale;
}
