/*
 * Remembers texts the user entered, by kind, with the time of last use, and hands them to text
 * fields as completions. The four public add functions share Record and the four getters share
 * GetCache, each picking its cache by index. All state lies in two parallel arrays:
 * LoadAutoCompleteCaches must fill them before anything is recorded, and SaveAutoCompleteCaches
 * writes the caches out and empties the array of caches again. Between those two calls the
 * dictionaries change only in memory.
 */
#include "toolkit/AutoCompleteCaches.h"

#include "CarbonCore/Folders.h"
#include "CoreFoundation/CFDate.h"
#include "core/ItemReferences.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/StartupRegistry.h"
#include "core/SupportFolders.h"
#include "toolkit/MyPropertyLists.h"

#include <algorithm>
#include <vector>

namespace {

// These values index the arrays below, so the order here and in the tables must match, and
// kCacheCount must stay last.
enum { kURL, kHost, kPath, kUser, kCacheCount };

// These are the keys in the saved file too; a changed one would no longer find the entries stored
// under the old name.
const char* const kCacheKeys[kCacheCount] = {"URL Cache", "Host Cache", "Path Cache", "User Cache"};
const char* const kAddNames[kCacheCount] = {"AutoCompleteAddURL", "AutoCompleteAddHost",
                                            "AutoCompleteAddPath", "AutoCompleteAddUser"};

// Null before loading and after saving; in both states recording does nothing.
CFMutableDictionaryRef gCaches[kCacheCount] = {};
CFIndex gLimits[kCacheCount] = {};

const String255 kFilePath("VarnAuto Complete.plist");

// Stores the text with the current time, first dropping the oldest entry if the cache is full.
// With 200 entries and a new text the count goes to 199 and back to 200; if the text is already
// there and is not the oldest, only its date is replaced and 199 remain.
void Record(int which, CFStringRef text) {
    CFMutableDictionaryRef cache = gCaches[which];
    if (cache == nullptr || text == nullptr)
        return;
    const CFIndex count = CFDictionaryGetCount(cache);
    // The test for count > 0 matters when the limit is still 0: an empty cache would otherwise
    // reach keys[oldest] with no keys.
    if (count >= gLimits[which] && count > 0) {
        std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
        CFDictionaryGetKeysAndValues(cache, keys.data(), values.data());
        size_t oldest = 0;
        // A linear search, as the dictionary has no order. The comparison is strict, so among
        // equal dates the first one found goes. The unchecked casts rely on the values being
        // dates, which CopyCache's filter and the store below ensure.
        for (size_t i = 1; i < keys.size(); ++i)
            if (CFDateCompare(CFDateRef(values[i]), CFDateRef(values[oldest]), nullptr) == kCFCompareLessThan)
                oldest = i;
        CFDictionaryRemoveValue(cache, keys[oldest]);
    }
    CFDateRef now = CFDateCreate(nullptr, CFAbsoluteTimeGetCurrent());
    if (now == nullptr) {
        ReportFailureText(kAddNames[which]);
        return;
    }
    CFDictionarySetValue(cache, text, now);
    // The dictionary retains its values through its callbacks, so the reference made here must be
    // given up.
    CFRelease(now);
}

// Borrowed pointers into the dictionary read from the file, good only while that dictionary lives;
// the new cache retains what is put into it.
struct Dated {
    CFStringRef text;
    CFDateRef date;
};

// The cache read from the file: its text-to-date entries, the newest 200
// when it holds more (recording prunes only a cache of exactly its limit,
// so a larger one would never shrink). Nil when no cache can be made.
CFMutableDictionaryRef CopyCache(CFDictionaryRef stored) {
    const CFIndex count = CFDictionaryGetCount(stored);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(stored, keys.data(), values.data());
    std::vector<Dated> entries;
    entries.reserve(keys.size());
    // Both types are tested before the casts, because the sort here and the search in Record call
    // date functions on the values without looking again.
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] != nullptr && CFGetTypeID(keys[i]) == CFStringGetTypeID() && values[i] != nullptr &&
            CFGetTypeID(values[i]) == CFDateGetTypeID())
            entries.push_back({CFStringRef(keys[i]), CFDateRef(values[i])});
    if (CFIndex(entries.size()) > kAutoCompleteLimit) {
        // Newest first, so that cutting the tail drops the oldest: of 250 usable entries the 50
        // oldest go. Entries of equal date keep their order.
        std::stable_sort(entries.begin(), entries.end(), [](const Dated& a, const Dated& b) {
            return CFDateCompare(a.date, b.date, nullptr) == kCFCompareGreaterThan;
        });
        entries.resize(size_t(kAutoCompleteLimit));
    }
    CFMutableDictionaryRef cache = CFDictionaryCreateMutable(
        nullptr, kAutoCompleteLimit, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    if (cache != nullptr)
        for (const Dated& e : entries)
            CFDictionarySetValue(cache, e.text, e.date);
    return cache;
}

// All four caches use the same match and order functions. The dictionary is handed out without a
// retain, and is null before loading and after saving.
void GetCache(int which, CFMutableDictionaryRef& cache, AutoCompleteMatchProc& match,
              AutoCompleteOrderProc& order) {
    cache = gCaches[which];
    match = AutoCompleteMatchPrefix;
    order = AutoCompleteCompareEntries;
}

} // namespace

void AutoCompleteAddURL(CFStringRef text) {
    Record(kURL, text);
}

void AutoCompleteAddHost(CFStringRef text) {
    Record(kHost, text);
}

void AutoCompleteAddPath(CFStringRef text) {
    Record(kPath, text);
}

void AutoCompleteAddUser(CFStringRef text) {
    Record(kUser, text);
}

void GetAutoCompleteURLCache(CFMutableDictionaryRef& cache, AutoCompleteMatchProc& match,
                             AutoCompleteOrderProc& order) {
    GetCache(kURL, cache, match, order);
}

void GetAutoCompleteHostCache(CFMutableDictionaryRef& cache, AutoCompleteMatchProc& match,
                              AutoCompleteOrderProc& order) {
    GetCache(kHost, cache, match, order);
}

void GetAutoCompletePathCache(CFMutableDictionaryRef& cache, AutoCompleteMatchProc& match,
                              AutoCompleteOrderProc& order) {
    GetCache(kPath, cache, match, order);
}

void GetAutoCompleteUserCache(CFMutableDictionaryRef& cache, AutoCompleteMatchProc& match,
                              AutoCompleteOrderProc& order) {
    GetCache(kUser, cache, match, order);
}

Boolean AutoCompleteMatchPrefix(CFStringRef typed, CFStringRef candidate) {
    if (typed == nullptr || candidate == nullptr || CFStringGetLength(typed) == 0)
        return false;
    // A candidate equal to the typed text is left out, as it would complete nothing: "ftp" matches
    // "ftp.example" but neither "ftp" nor "FTP.example".
    return CFStringGetLength(candidate) > CFStringGetLength(typed) && CFStringHasPrefix(candidate, typed);
}

CFComparisonResult AutoCompleteCompareEntries(CFStringRef a, CFStringRef b) {
    // The range spans the whole of the first text, so entries are compared in full and not by a
    // common start.
    return CFStringCompareWithOptions(a, b, CFRangeMake(0, CFStringGetLength(a)),
                                      kCFCompareCaseInsensitive | kCFCompareLocalized |
                                          kCFCompareNumerically);
}

// Empties the dictionaries in place without replacing them, so a field that retained one sees it
// empty too.
void ClearAutoCompleteCaches() {
    for (CFMutableDictionaryRef cache : gCaches)
        if (cache != nullptr)
            CFDictionaryRemoveAllValues(cache);
}

// Works in three passes: reset the arrays, take what the file offers, then make an empty cache for
// each slot still null. A missing file, a missing key and a failed copy thus all end in the last
// pass, and only that one can fail the load.
OSStatus LoadAutoCompleteCaches(SInt32& component) {
    component = kAutoCompleteComponentCode;
    for (int i = 0; i < kCacheCount; ++i) {
        // Makes a second load possible without leaking the caches of the first.
        SafeCFRelease(gCaches[i]);
        gCaches[i] = nullptr;
        gLimits[i] = kAutoCompleteLimit;
    }
    FileSpec file;
    if (FindFolderPathSpec(kUserDomain, kFilePath, true, file) == noErr) {
        CFDictionaryRef root = nullptr;
        if (ReadDictionaryFile(file, kCFPropertyListImmutable, root) == noErr) {
            for (int i = 0; i < kCacheCount; ++i) {
                CFDictionaryRef stored = nullptr;
                if (MyCFDictionaryGetDictionary(root, String255(kCacheKeys[i]), stored) == noErr &&
                    stored != nullptr)
                    gCaches[i] = CopyCache(stored);
            }
            CFRelease(root);
        }
    }
    for (int i = 0; i < kCacheCount; ++i) {
        // Caches filled from the file are left as they are.
        if (gCaches[i] != nullptr)
            continue;
        gCaches[i] = CFDictionaryCreateMutable(nullptr, kAutoCompleteLimit, &kCFTypeDictionaryKeyCallBacks,
                                               &kCFTypeDictionaryValueCallBacks);
        if (gCaches[i] == nullptr)
            return memFullErr;
    }
    return noErr;
}

// Collects the caches under their keys in one dictionary, writes it, and then releases the caches
// whether or not the writing worked. Recording after this is ignored until the next load.
void SaveAutoCompleteCaches() {
    CFMutableDictionaryRef root = nullptr;
    if (CreateMutableDictionary(root) == noErr) {
        for (int i = 0; i < kCacheCount; ++i)
            if (gCaches[i] != nullptr) {
                CFStringRef key = CFStringCreateWithCString(nullptr, kCacheKeys[i], kCFStringEncodingUTF8);
                CFDictionarySetValue(root, key, gCaches[i]);
                CFRelease(key);
            }
        FileSpec file;
        const OSStatus located = FindFolderPathSpec(kUserDomain, kFilePath, false, file);
        // fnfErr is accepted because the file does not exist before the first save.
        if (located == noErr || located == fnfErr)
            WritePropertyListToFile(file, root);
        CFRelease(root);
    }
    // Iterates by reference so that the null lands in gCaches itself; a copy would leave released
    // pointers there.
    for (CFMutableDictionaryRef& cache : gCaches) {
        SafeCFRelease(cache);
        cache = nullptr;
    }
}

// Only registers the pair; until the load has run, the add functions drop their text and the
// getters give null.
void RegisterAutoCompleteCacheStartup() {
    RegisterStartupShutdown(LoadAutoCompleteCaches, SaveAutoCompleteCaches);
}
