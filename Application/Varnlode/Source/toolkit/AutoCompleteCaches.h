// The completion caches: four dictionaries (URL, Host, Path, User) from a
// text the user worked with to the time it was last recorded, offered as
// completions by text fields. They are loaded from "Auto Complete.plist"
// in the user's support folder at start-up and written back at shutdown.
//
// A cache holds at most 200 entries: recording into a full cache first
// removes its oldest entry (also when the text being recorded is already
// there). A file holding more keeps only its 200 newest entries, and only
// entries of a text and a date: the file is outside input.
//
// Everything runs on the main thread or on cooperative threads; the caches
// take no lock.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"

enum : SInt32 { kAutoCompleteComponentCode = -46 };
inline constexpr CFIndex kAutoCompleteLimit = 200;

// True when the candidate begins with the typed text and is longer.
using AutoCompleteMatchProc = Boolean (*)(CFStringRef typed, CFStringRef candidate);
// Orders two entries for the list of completions.
using AutoCompleteOrderProc = CFComparisonResult (*)(CFStringRef a, CFStringRef b);

void AutoCompleteAddURL(CFStringRef text);
void AutoCompleteAddHost(CFStringRef text);
void AutoCompleteAddPath(CFStringRef text);
void AutoCompleteAddUser(CFStringRef text);

// The cache's dictionary (the module keeps it; a holder retains it), the
// match predicate and the order of completions. Nil before start-up.
void GetAutoCompleteURLCache(CFMutableDictionaryRef& cache, AutoCompleteMatchProc& match,
                             AutoCompleteOrderProc& order);
void GetAutoCompleteHostCache(CFMutableDictionaryRef& cache, AutoCompleteMatchProc& match,
                              AutoCompleteOrderProc& order);
void GetAutoCompletePathCache(CFMutableDictionaryRef& cache, AutoCompleteMatchProc& match,
                              AutoCompleteOrderProc& order);
void GetAutoCompleteUserCache(CFMutableDictionaryRef& cache, AutoCompleteMatchProc& match,
                              AutoCompleteOrderProc& order);

// Literal and case-sensitive; an empty typed text matches nothing.
Boolean AutoCompleteMatchPrefix(CFStringRef typed, CFStringRef candidate);
// Case-insensitive, localized, runs of digits by value ("host2" < "host10").
CFComparisonResult AutoCompleteCompareEntries(CFStringRef a, CFStringRef b);

void ClearAutoCompleteCaches();
// The start-up pair: loading never fails for the file's sake (a missing or
// malformed file or cache starts empty); only an empty cache that cannot be
// made fails it. Saving ignores every failure and releases the caches.
OSStatus LoadAutoCompleteCaches(SInt32& component);
void SaveAutoCompleteCaches();
void RegisterAutoCompleteCacheStartup();
