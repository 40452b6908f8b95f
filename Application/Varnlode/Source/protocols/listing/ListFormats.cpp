/*
 * Turns a property list of listing layouts into the process-wide table of compiled patterns, and
 * frees it again. Both load functions end in LoadFrom, which unloads the old table, reads the
 * dictionary and has BuildListFormats fill the months first and then the formats, since the month
 * names go into the patterns. The SFTP suffix pattern is compiled last, even after a failed load.
 * A build that stops halfway leaves its pieces in the globals, where the next UnloadListFormats
 * finds them.
 */
#include "protocols/listing/ListFormats.h"

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "core/MyCFUtilities.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyPropertyLists.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

SInt32 ListFormatsCount = 0;
ListFormat* ListFormats = nullptr;
MyCFMutableDictionary* ListMonths = nullptr;
RegexMatch SFTPSuffixPattern = {};

namespace {

const char kSFTPSuffixText[] = " \\[SFTP\\[(\\d*),(\\d*),(\\d*),(\\d*),(\\d*)\\]\\]\\Z";
// The group is non-capturing, so expanding "OPTSFTP" adds no capture group and the letters of
// "Outputs" keep their positions.
const char kOptionalSFTPSuffix[] = "(?: \\[SFTP\\[[0-9,]+\\]\\])?";

// The result is borrowed from the dictionary: callers do not release it and must not keep it past
// the dictionary's life. A null dictionary, a missing key and a value of another type all give
// null.
CFTypeRef ValueOfType(CFDictionaryRef dictionary, const char* key, CFTypeID type) {
    if (dictionary == nullptr)
        return nullptr;
    CFStringRef cfKey = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFTypeRef value = CFDictionaryGetValue(dictionary, cfKey);
    CFRelease(cfKey);
    return value != nullptr && CFGetTypeID(value) == type ? value : nullptr;
}

// Only the key counts, so a value of <false/> still sets the flag. Unlike ValueOfType, this does
// not check for a null dictionary.
Boolean HasKey(CFDictionaryRef dictionary, const char* key) {
    CFStringRef cfKey = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    Boolean present = CFDictionaryContainsKey(dictionary, cfKey);
    CFRelease(cfKey);
    return present;
}

void ReadText(CFDictionaryRef element, const char* key, SafeString& text) {
    // Emptied first, so a missing key or a value that is no string gives an empty text.
    text.length = 0;
    auto value = static_cast<CFStringRef>(ValueOfType(element, key, CFStringGetTypeID()));
    if (value != nullptr)
        CFStringToPascalString(value, text);
}

// Replaces the first occurrence of the macro, once.
void ExpandMacro(SafeString& pattern, std::string_view macro, const SafeString& replacement) {
    // Positions count from 1, and 0 means not found. In "^(MONTH)" the macro is at 3: five
    // characters are deleted there and the replacement goes in at 3, giving "^(JAN|FEB)".
    SInt32 at = StringPos(macro, pattern);
    if (at == 0)
        return;
    StringDelete(pattern, at, SInt32(macro.size()));
    StringInsert(replacement, pattern, at);
}

void MonthAlternation(CFDictionaryRef months, SafeString& alternation) {
    alternation.length = 0;
    if (months == nullptr)
        return;
    CFIndex count = CFDictionaryGetCount(months);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(months, keys.data(), values.data());
    std::vector<std::string> names;
    for (const void* key : keys) {
        if (CFGetTypeID(key) != CFStringGetTypeID())
            continue;
        String255 name;
        CFStringToPascalString(static_cast<CFStringRef>(key), name);
        names.push_back(name.Str());
    }
    // The alternation is tried name by name on every line: the short ASCII
    // names most listings use come first, the rest after them, each part in
    // a fixed order (a dictionary enumerates its keys in no useful one).
    auto common = [](const std::string& n) {
        return n.size() == 3 && std::all_of(n.begin(), n.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    };
    // For example, MAI, JUIL and DEC come out as DEC, MAI, JUIL: JUIL has four letters, so it
    // sorts after both short names.
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return common(a) != common(b) ? common(a) : a < b;
    });
    for (const std::string& name : names) {
        // The bar goes only between names; one at either end would add an empty alternative that
        // matches without any month.
        if (alternation.length > 0)
            alternation.Append('|');
        alternation.Append(name);
    }
}

OSStatus BuildListFormats(CFDictionaryRef file) {
    // "Months" or "Patterns" of the wrong type read as empty.
    auto months = static_cast<CFDictionaryRef>(ValueOfType(file, "Months", CFDictionaryGetTypeID()));
    // The months are needed after loading, but LoadFrom releases the file's dictionary as soon as
    // the build is done, so they get an object of their own.
    ListMonths = MyCFMutableDictionary::New();
    if (ListMonths == nullptr)
        return memFullErr;
    if (months != nullptr)
        ListMonths->InitMutableCopy(months);
    else
        ListMonths->Init();
    String2502 alternation;
    MonthAlternation(months, alternation);

    auto patterns = static_cast<CFArrayRef>(ValueOfType(file, "Patterns", CFArrayGetTypeID()));
    // A missing, wrongly typed or empty "Patterns" all count as 0 and fail the load.
    CFIndex count = patterns == nullptr ? 0 : CFArrayGetCount(patterns);
    if (count == 0)
        return kListFormatsNoPatternsErr;
    ListFormats = new (std::nothrow) ListFormat[size_t(count)];
    if (ListFormats == nullptr)
        return memFullErr;
    // Set only once the array exists, so UnloadListFormats never walks a null table. Elements
    // skipped below are counted too, which keeps format numbers equal to file positions.
    ListFormatsCount = SInt32(count);
    const String255 optionalSuffix(kOptionalSFTPSuffix);
    for (CFIndex i = 0; i < count; ++i) {
        ListFormat& format = ListFormats[i];
        // These defaults come before the element is checked, because UnloadListFormats also frees
        // the pattern of a skipped element.
        format.pattern = nullptr;
        format.vms = format.noLeadingSpaces = format.ambiguousDates = format.defaultsToFile = false;
        auto element = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(patterns, i));
        if (element == nullptr || CFGetTypeID(element) != CFDictionaryGetTypeID())
            continue; // an element that is no dictionary is an empty format
        String2502 pattern;
        ReadText(element, "Name", format.name);
        ReadText(element, "Pattern", pattern);
        ReadText(element, "Outputs", format.outputs);
        format.vms = HasKey(element, "VMS");
        format.noLeadingSpaces = HasKey(element, "NoLeadingSpaces");
        format.ambiguousDates = HasKey(element, "AmbiguousDates");
        format.defaultsToFile = HasKey(element, "DefaultsToFile");
        ExpandMacro(pattern, "MONTH", alternation);
        ExpandMacro(pattern, "OPTSFTP", optionalSuffix);
        // Caseless lets the upper-case month names match "Jan". Dot-all lets a dot match
        // line-break characters, and dollar-end-only keeps "$" from matching before a final
        // newline.
        format.pattern = CompileRegex(pattern, kRegexCaseless | kRegexDotAll | kRegexDollarEndOnly);
        // Each pattern runs once a line of every listing.
        RegexStudy(format.pattern);
    }
    return noErr;
}

// Hands back the load's own status unless the suffix pattern fails to compile, which overrides it:
// -43 stays -43 on success and becomes -206 on failure.
OSStatus CompileSuffixPattern(OSStatus status) {
    if (RegexMatchCompile(SFTPSuffixPattern, String255(kSFTPSuffixText), 0) != noErr)
        return kListFormatsNoPatternsErr;
    RegexStudy(SFTPSuffixPattern.pattern);
    return status;
}

OSStatus LoadFrom(const FileSpec* file) {
    // Unloading comes before anything can fail, so a failed load leaves no formats of the earlier
    // table behind.
    UnloadListFormats();
    OSStatus status = noErr;
    CFDictionaryRef dictionary = nullptr;
    FileSpec spec;
    if (file == nullptr) {
        if (GetBundleResourceFileSpec(CFBundleGetMainBundle(), String255("FTPListFormats.plist"), spec) !=
            noErr)
            status = kListFormatsNoFileErr;
        // Points at the local spec even if the lookup failed; the status check below then keeps it
        // from being read.
        file = &spec;
    }
    if (status == noErr && ReadDictionaryFile(*file, kCFPropertyListMutableContainers, dictionary) != noErr)
        status = kListFormatsNoFileErr;
    if (status == noErr)
        status = BuildListFormats(dictionary);
    // Released whether or not the build succeeded, so nothing in the table may point into it.
    if (dictionary != nullptr)
        CFRelease(dictionary);
    return CompileSuffixPattern(status);
}

} // namespace

// The lookup is exact, so "JAN" is found and "Jan" is not: callers upper-case the name first.
SInt32 ListMonthNumber(const SafeString& upperCaseName) {
    if (ListMonths == nullptr)
        return 0;
    SInt64 month = 0;
    ListMonths->GetSInt64P(upperCaseName, month);
    return SInt32(month);
}

OSStatus LoadListFormats(SInt32& moduleCode) {
    // Written before loading, so the caller has the code even when the load fails.
    moduleCode = kListFormatsComponent;
    return LoadFrom(nullptr);
}

OSStatus LoadListFormatsFromFile(const FileSpec& file) {
    return LoadFrom(&file);
}

// Patterns are freed while the array still holds them, then the array goes. Resetting the pointers
// and the count makes it harmless to call this again or before the first load, as LoadFrom does.
void UnloadListFormats() {
    for (SInt32 i = 0; i < ListFormatsCount; ++i)
        SafeFreeRegex(ListFormats[i].pattern);
    DisposeRegexMatch(SFTPSuffixPattern);
    InitRegexMatch(SFTPSuffixPattern);
    delete[] ListFormats;
    ListFormats = nullptr;
    ListFormatsCount = 0;
    if (ListMonths != nullptr)
        ListMonths->Destroy();
    ListMonths = nullptr;
}

void RegisterListFormats() {
    RegisterStartupShutdown(LoadListFormats, UnloadListFormats);
}
