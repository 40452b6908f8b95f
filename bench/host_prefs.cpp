// A per-host preference read over 200 host entries: every entry is converted
// and matched on each read.
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "core/StringTables.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"

#include <benchmark/benchmark.h>

#include <string>

// Stores a dictionary of 200 numeric host entries plus a DEFAULT entry as one application
// preference, then times GetHostPref alone; table loading, preference set-up and clean-up stay
// outside the timed loop.
static void BM_GetHostPrefOver200Entries(benchmark::State& state) {
    InitStringTables();
    LoadStringTable(String255("RezStrings"));
    InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey);
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    for (SInt64 i = 0; i < 200; ++i) {
        // Each pass makes a distinct key, so nothing is overwritten: i = 150 gives
        // "ftp:host150.example:*:/pub", the entry naming the host in the URL read below.
        std::string name = "ftp:host" + std::to_string(i) + ".example:*:/pub";
        CFStringRef k = CFStringCreateWithCString(nullptr, name.c_str(), kCFStringEncodingUTF8);
        CFNumberRef v = CFNumberCreate(nullptr, kCFNumberSInt64Type, &i);
        CFDictionarySetValue(d, k, v);
        // The dictionary's type callbacks retain key and value, so the references created here
        // must be dropped or each pass leaks two objects.
        CFRelease(k);
        CFRelease(v);
    }
    CFDictionarySetValue(d, CFSTR("DEFAULT"), kCFBooleanFalse);
    CFPreferencesSetAppValue(CFSTR("BenchSpeed"), d, kCFPreferencesCurrentApplication);
    CFRelease(d);
    const String2502 url("fLI ftp://host150.example//pub/files/");
    const String255 key("BenchSpeed");
    for (auto _ : state) {
        PrefValue v;
        GetHostPref(url, key, kPrefSInt64Type, v);
        benchmark::DoNotOptimize(v.value);
    }
    // A null value removes the key, so the 201 entries don't outlast the benchmark in the
    // application's preferences.
    CFPreferencesSetAppValue(CFSTR("BenchSpeed"), nullptr, kCFPreferencesCurrentApplication);
    ReleasePrefDefaults();
}
BENCHMARK(BM_GetHostPrefOver200Entries);
