/*
 * Reads a setting by falling through layers: the stored plain value or best-matching host entry,
 * the stored DEFAULT entry, the factory dictionary, then zero and empty text. ParsePrefValue
 * converts whatever is found to the wanted kind and range, and a value that fails sends the read
 * on to the next layer. Typed setters hand a retained object to SetHostPref, which rewrites the
 * key and arms one shared save timer. InitPreferences must come first: until it has installed the
 * host operations and merged the defaults file, host entries match nothing. The scripting
 * functions at the end use exact entries instead of matching.
 */
#include "model/Preferences.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "core/MyAEHelpers.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyNumberTexts.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "toolkit/MyCFMutableDictionary.h"
#include "toolkit/MyPropertyLists.h"
#include "toolkit/MyTimers.h"

#include <climits>
#include <vector>

// Kind 0 is never range-checked, so the two zeros are not limits.
const PrefValueType kPrefTextType = {0, 0, 0};
const PrefValueType kPrefSInt64Type = {1, INT64_MIN, INT64_MAX};
const PrefValueType kPrefUInt32Type = {1, 0, 4294967295LL};
const PrefValueType kPrefSInt32Type = {1, INT32_MIN, INT32_MAX};
const PrefValueType kPrefBooleanType = {1, 0, 1};

const CFStringRef kHostInfoPrefKey = CFSTR("HostInfo");
const CFStringRef kUploadPermissionsPrefKey = CFSTR("UploadPermissions");
const CFStringRef kSidebarPlacesBookmarkPrefKey = CFSTR("SidebarPlacesBookmark");
const CFStringRef kSidebarClosedBookmarkTitlesPrefKey = CFSTR("SidebarClosedBookmarkTitles");

namespace {

enum : SInt32 { kBadPlainValueMessage = 59, kBadHostEntryMessage = 60, kRenamedKeysTable = 10000 };
// The first two go back to scripts for an unknown object and a read-only property; the third means
// a value of the wrong type or a failed save.
constexpr OSStatus kNoSuchObject = -1728, kNotWritable = -10003, kCannotConvert = -4960;

// Owned here and reached through Defaults(), which creates it on demand. After ReleasePrefDefaults
// a further read would build it again with the compiled-in entries only.
CFMutableDictionaryRef gDefaults = nullptr;
ValidateHostPrefKeyProc gValidate = nullptr;
MakeHostPrefKeyProc gMakeKey = nullptr;
MatchHostPrefKeyProc gMatch = nullptr;
TimerRecord gSaveTimer{};
// True from the arming of the timer until it fires, so a burst of writes shares one save. Writes
// at 0, 1 and 2 seconds give a single save at 3 seconds, counted from the first.
bool gSaveDue = false;

const SafeStr<7> kDefaultHost("DEFAULT");

// Settings whose absence from the defaults file must never weaken security.
void AddCompiledInDefaults(CFMutableDictionaryRef defaults) {
    // InitPreferences merges the defaults file over this, so an entry in the file with the same
    // key replaces it.
    CFDictionarySetValue(defaults, CFSTR("HTTPSVerifyCertificates"), kCFBooleanTrue);
}

CFMutableDictionaryRef Defaults() {
    if (gDefaults == nullptr) {
        gDefaults = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                              &kCFTypeDictionaryValueCallBacks);
        AddCompiledInDefaults(gDefaults);
    }
    return gDefaults;
}

// The caller releases the key. Callers treat null as a key that could not be made and skip the
// lookup or the write.
CFStringRef CreateKey(const SafeString& key) {
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(key, cf);
    return cf;
}

CFPropertyListRef CopyStored(const SafeString& key) {
    CFStringRef k = CreateKey(key);
    if (k == nullptr)
        return nullptr;
    // A copied reference: each caller must release it, and anything taken out of a stored
    // dictionary is valid only until then.
    CFPropertyListRef v = CFPreferencesCopyAppValue(k, kCFPreferencesCurrentApplication);
    CFRelease(k);
    return v;
}

void Store(const SafeString& key, CFPropertyListRef value) {
    CFStringRef k = CreateKey(key);
    if (k == nullptr)
        return;
    // Does not consume the caller's reference to the value; callers release their own afterwards.
    CFPreferencesSetAppValue(k, value, kCFPreferencesCurrentApplication);
    CFRelease(k);
    SchedulePreferencesSave();
}

// The null test has to come first, since CFGetTypeID needs a real object and callers pass the
// result of a lookup that may have found nothing.
bool IsPreferenceDictionary(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFDictionaryGetTypeID();
}

// Settings the Preferences window shows that have no factory default: a
// script reads and sets them too, typed as their controls are (a check box
// or a two-item pop-up a Boolean, a numbered pop-up a number, a choice of
// names a text). Never set, each reads as what the program takes for it:
// false, 0 or empty.
struct ShownPreference {
    const char* key;
    OSType type;
};
// Consulted only when the factory dictionary lacks the key, so a default added to the file takes
// over both the value and the type given here.
constexpr ShownPreference kShownPreferences[] = {
    {"AlwaysShowTabs", kPrefTypeBoolean},
    {"AutoShowHideTransfers", kPrefTypeBoolean},
    {"CommandOpensInANewTab", kPrefTypeBoolean},
    {"DataBrowserEnterKeyOpens", kPrefTypeBoolean},
    {"EditWithBinary", kPrefTypeBoolean},
    {"IncludeAddressBookInBookmarksBar", kPrefTypeBoolean},
    {"IncludeRendezvousInBookmarksBar", kPrefTypeBoolean},
    {"MirrorDeleteFiles", kPrefTypeBoolean},
    {"OpenFoldersInANewWindow", kPrefTypeBoolean},
    {"PostProcessDownloads", kPrefTypeBoolean},
    {"RestoreLastSession", kPrefTypeBoolean},
    {"SelectFoldersAsCreated", kPrefTypeBoolean},
    {"OverwriteDownloadFile", kPrefTypeNumber},
    {"OverwriteDownloadFolder", kPrefTypeNumber},
    {"OverwriteUploadFile", kPrefTypeNumber},
    {"OverwriteUploadFolder", kPrefTypeNumber},
    {"RemoteSFTPLineEndings", kPrefTypeNumber},
    {"RemoveHistoryItemsAfter", kPrefTypeNumber},
    {"TransferMode", kPrefTypeNumber},
    {"FileConverter", kPrefTypeString},
    {"NewWindowsOpenWith", kPrefTypeString},
};

// The type of a shown setting without a factory default; 0 for any other key.
OSType ShownPreferenceType(const SafeString& key) {
    for (const ShownPreference& p : kShownPreferences)
        if (key == p.key)
            return p.type;
    return 0;
}

// Fails when the key is in neither the factory dictionary nor the shown list, or when the factory
// value does not fit the type. Callers that must have an answer supply their own zero.
bool ConvertFactory(const SafeString& key, const PrefValueType& type, PrefValue& result) {
    CFStringRef k = CreateKey(key);
    if (k == nullptr)
        return false;
    CFTypeRef v = CFDictionaryGetValue(Defaults(), k);
    // The value is borrowed from the factory dictionary, which keeps it alive, so only the key is
    // released.
    CFRelease(k);
    if (v == nullptr && ShownPreferenceType(key) != 0) {
        result.value = 0;
        result.text.Assign("");
        result.host.Assign(kDefaultHost);
        return true;
    }
    return ParsePrefValue(kDefaultHost, v, type, result);
}

void SaveTimerFired(EventLoopTimerRef, void*) {
    // Cleared before the save, so that a later write can arm the timer again even if this save
    // fails. A failed save is reported but not retried here.
    gSaveDue = false;
    if (SynchronizePreferences() != noErr)
        ReportFailure("SynchronizePreferences", kCannotConvert);
}

// Any code other than Boolean or number is sent as text, so the value must have been read with the
// type TypeOfCode gives for the same code; otherwise the text may not be filled in.
void MakeValueDesc(OSType typeCode, const PrefValue& value, AEDesc& result, OSStatus& err) {
    if (typeCode == kPrefTypeBoolean)
        err = MakeBooleanDesc(value.value != 0, result);
    else if (typeCode == kPrefTypeNumber)
        err = MakeCompDesc(value.value, result);
    else
        err = MakeTextDesc(value.text, result);
}

const PrefValueType& TypeOfCode(OSType typeCode) {
    if (typeCode == kPrefTypeBoolean)
        return kPrefBooleanType;
    if (typeCode == kPrefTypeNumber)
        return kPrefSInt64Type;
    return kPrefTextType;
}

// Copies the value stored under each old key to its new key, once.
void RenamePrefKeys() {
    const SafeStr<31> flag("RenameVarnlode7PrefKeys");
    // Only the presence of the flag counts, not its value.
    if (CFPropertyListRef done = CopyStored(flag)) {
        CFRelease(done);
        return;
    }
    // Items are numbered from 1 and the first empty one ends the list. An item "A:B" copies what
    // is stored under A, host entries included, to B, replacing what B held; A itself stays.
    for (SInt32 i = 1;; ++i) {
        String255 item, oldKey, newKey;
        GetTableString(item, kRenamedKeysTable, i);
        if (item.Empty())
            break;
        SplitAtFirstChar(item, ':', oldKey, newKey);
        if (CFPropertyListRef v = CopyStored(oldKey)) {
            Store(newKey, v);
            CFRelease(v);
        }
    }
    // Set last, so a run that was cut short is repeated from the start at the next launch.
    Store(flag, kCFBooleanTrue);
}

} // namespace

void SchedulePreferencesSave() {
    if (gSaveDue)
        return;
    // The timer is installed dormant at the first write and used again for later saves.
    if (gSaveTimer.timer == nullptr)
        InstallDormantEventLoopTimer(-1, SaveTimerFired, nullptr, gSaveTimer);
    // Without a timer gSaveDue stays false, so the next write tries to install it again.
    if (gSaveTimer.timer == nullptr)
        return;
    gSaveDue = true;
    SetTimerNextFireSeconds(gSaveTimer, kPreferencesSaveDelay);
}

OSStatus InitPreferences(ValidateHostPrefKeyProc validate, MakeHostPrefKeyProc makeKey,
                         MatchHostPrefKeyProc match) {
    gValidate = validate;
    gMakeKey = makeKey;
    gMatch = match;
    // Creates the dictionary before the file is read: the merge below writes to gDefaults
    // directly, and the compiled-in entries must exist even if the read fails.
    Defaults();

    const SafeStr<31> name("PrefDefaults.plist");
    // Starts as the bare file name, so the debug line still names the file when no path was found.
    String2502 where(name);
    FileSpec spec;
    CFDictionaryRef loaded = nullptr;
    OSStatus err = GetBundleResourceFileSpec(CFBundleGetMainBundle(), name, spec);
    if (err == noErr) {
        FileSpecToPath(spec, where);
        err = ReadDictionaryFile(spec, kCFPropertyListImmutable, loaded);
    }
    String2502 line("Preferences: factory defaults from ");
    line += where;
    line += ": status ";
    if (err < 0)
        line += "-";
    // The conversion takes unsigned numbers, so the sign is added separately: -43 is written as
    // "-" and "43". Widening to 64 bits before negating keeps the lowest 32-bit status from
    // overflowing.
    line += UInt64ToString(UInt64(err < 0 ? -SInt64(err) : err));
    DebugLogLine(line);
    if (err != noErr)
        return err;

    CFIndex count = CFDictionaryGetCount(loaded);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(loaded, keys.data(), values.data());
    // The factory dictionary retains each key and value, so they outlive the release of the loaded
    // one.
    for (CFIndex i = 0; i < count; ++i)
        CFDictionarySetValue(gDefaults, keys[size_t(i)], values[size_t(i)]);
    CFRelease(loaded);

    // Runs after the merge because the read may fall back to a factory text. Only the text for
    // DEFAULT is converted. No flag is needed: once rewritten, the text has no carriage return
    // left and later launches leave it alone.
    for (const char* list : {"IgnoreInListings", "IgnoreInMirrors", "IgnoreInTransfers"}) {
        String255 key(list);
        String2502 text;
        GetPrefString(kDefaultHost, key, text);
        if (ContainsChar('\r', text)) {
            ReplaceCRWithLF(text);
            SetPrefString(kDefaultHost, key, text);
        }
    }
    RenamePrefKeys();
    return noErr;
}

// Nothing is written out here, so a change still waiting for the timer needs
// SynchronizePreferences first.
void ReleasePrefDefaults() {
    SafeCFRelease(gDefaults);
    gDefaults = nullptr;
    RemoveTimer(gSaveTimer);
    gSaveDue = false;
}

OSStatus SynchronizePreferences() {
    return CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication) ? noErr : kCannotConvert;
}

// Converts a string, number or Boolean object to the wanted kind; null and other object types
// fail. The host is set only on success, but value and text may already have changed when it
// fails, so use the result only after true.
Boolean ParsePrefValue(const SafeString& source, CFTypeRef value, const PrefValueType& type,
                       PrefValue& result) {
    if (value == nullptr)
        return false;
    CFTypeID id = CFGetTypeID(value);
    if (id == CFStringGetTypeID()) {
        CFStringToPascalString(static_cast<CFStringRef>(value), result.text);
        // A text can stand for an integer: "12" gives 12, "Yes" gives 1 and "FALSE" gives 0, while
        // "maybe" fails.
        if (type.kind == 1) {
            SInt64 n = 0;
            if (TryStringToInt64(result.text, n))
                result.value = n;
            else if (EqualStringsIgnoringCase(result.text, SafeStr<3>("yes")) ||
                     EqualStringsIgnoringCase(result.text, SafeStr<4>("true")))
                result.value = 1;
            else if (EqualStringsIgnoringCase(result.text, SafeStr<2>("no")) ||
                     EqualStringsIgnoringCase(result.text, SafeStr<5>("false")))
                result.value = 0;
            else
                return false;
        }
    } else if (id == CFNumberGetTypeID()) {
        SInt64 n = 0;
        MyCFNumberGetSInt64(static_cast<CFNumberRef>(value), n);
        result.value = n;
        if (type.kind == 0) {
            result.text.Assign(n < 0 ? "-" : "");
            // The magnitude is taken in unsigned arithmetic because negating INT64_MIN would
            // overflow. For -5 the text is "-" followed by "5".
            result.text.Append(UInt64ToString(n < 0 ? UInt64(0) - UInt64(n) : UInt64(n)));
        }
    } else if (id == CFBooleanGetTypeID()) {
        result.value = CFBooleanGetValue(static_cast<CFBooleanRef>(value)) ? 1 : 0;
        // Read as text, a Boolean becomes "1" or "0", not a word.
        if (type.kind == 0)
            result.text.Assign(result.value != 0 ? "1" : "0");
    } else {
        return false;
    }
    // Values out of range are refused, not clamped: a stored 2 read as a Boolean fails, and the
    // caller falls back to the next layer.
    if (type.kind == 1 && (result.value < type.minimum || result.value > type.maximum))
        return false;
    result.host.Assign(source);
    return true;
}

// Looks for the value in the order stored entry, stored DEFAULT, factory default, zero. Whoever
// supplies the value is named in result.host, which SetHostPrefValue relies on to pick the entry
// to change.
void GetHostPref(const SafeString& host, const SafeString& key, const PrefValueType& type,
                 PrefValue& result) {
    if (!(host == "VARNLODE-DEFAULT")) {
        if (CFPropertyListRef stored = CopyStored(key)) {
            bool found = false;
            // A plain value serves every host, so no matching is done.
            if (!IsPreferenceDictionary(stored)) {
                found = ParsePrefValue(kDefaultHost, stored, type, result);
                if (!found) {
                    String255 line;
                    ReplaceParameter1(line, GetTable128String(kBadPlainValueMessage), key);
                    DebugLogLine(line);
                }
            } else {
                auto dict = static_cast<CFDictionaryRef>(stored);
                // A copy, because gMakeKey rewrites it in place. It may become DEFAULT on the way,
                // which is why that is tested again before matching.
                String2502 target(host);
                if (!(target == kDefaultHost) && gMakeKey != nullptr)
                    gMakeKey(key, target);
                if (!(target == kDefaultHost) && gMatch != nullptr) {
                    CFIndex count = CFDictionaryGetCount(dict);
                    std::vector<const void*> names(static_cast<size_t>(count)),
                        values(static_cast<size_t>(count));
                    CFDictionaryGetKeysAndValues(dict, names.data(), values.data());
                    UInt32 bestScore = 0;
                    for (CFIndex i = 0; i < count; ++i) {
                        String2502 entry;
                        if (CFGetTypeID(names[size_t(i)]) != CFStringGetTypeID())
                            continue;
                        CFStringToPascalString(static_cast<CFStringRef>(names[size_t(i)]), entry);
                        // Parsed into a candidate so that a bad or lower-scoring entry cannot
                        // disturb the best result so far.
                        PrefValue candidate;
                        // Conversion comes before matching, so an unusable entry is logged even
                        // when it belongs to another host.
                        if (!ParsePrefValue(entry, values[size_t(i)], type, candidate)) {
                            LogBadPrefValue(key, entry);
                            continue;
                        }
                        // DEFAULT never competes on score; it is tried below, only after no other
                        // entry matched.
                        if (entry == kDefaultHost)
                            continue;
                        UInt32 score = 0;
                        if (!gMatch(key, target, entry, score))
                            continue;
                        // The first match is taken even with score 0. After that only a higher
                        // score wins: scores 3, 5, 5 keep the second entry. A CFDictionary has no
                        // fixed order, so which of two equal entries comes first is not defined.
                        if (!found || score > bestScore) {
                            found = true;
                            bestScore = score;
                            result = candidate;
                        }
                    }
                }
                if (!found) {
                    if (CFTypeRef d = CFDictionaryGetValue(dict, CFSTR("DEFAULT"))) {
                        found = ParsePrefValue(kDefaultHost, d, type, result);
                        if (!found)
                            LogBadPrefValue(key, kDefaultHost);
                    }
                }
            }
            // The names and values above are borrowed from this object, so it is released only
            // once the result has been filled.
            CFRelease(stored);
            if (found)
                return;
        }
    }
    if (ConvertFactory(key, type, result))
        return;
    // Reached for a key with no usable value anywhere; callers do not check for failure, so they
    // must get a defined zero.
    result.value = 0;
    result.text.Assign("");
    result.host.Assign(kDefaultHost);
}

// Every path past the null test releases the value, so callers pass an object they own and must
// not touch it afterwards.
void SetHostPref(const SafeString& host, const SafeString& key, CFTypeRef value) {
    if (value == nullptr)
        return;
    CFStringRef hostKey = CreateKey(host);
    if (hostKey == nullptr) {
        CFRelease(value);
        return;
    }
    CFPropertyListRef stored = CopyStored(key);
    bool isDefault = host == kDefaultHost;
    if (IsPreferenceDictionary(stored)) {
        // Objects read from the preferences are immutable, so the entry is changed in a copy that
        // then replaces the whole dictionary; the other hosts' entries are kept.
        CFMutableDictionaryRef copy =
            CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(stored));
        CFDictionarySetValue(copy, isDefault ? CFSTR("DEFAULT") : hostKey, value);
        Store(key, copy);
        CFRelease(copy);
    } else if (isDefault) {
        Store(key, value);
    } else {
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
        // The first host entry turns a plain value into a dictionary, and the old value must stay
        // in force for everyone else: a stored 5 with 7 set for host H becomes DEFAULT 5 and H 7.
        // With nothing stored, other hosts go on using the factory default.
        if (stored != nullptr)
            CFDictionarySetValue(dict, CFSTR("DEFAULT"), stored);
        CFDictionarySetValue(dict, hostKey, value);
        Store(key, dict);
        CFRelease(dict);
    }
    SafeCFRelease(stored);
    CFRelease(hostKey);
    CFRelease(value);
}

void SetHostPrefValue(const SafeString& host, const SafeString& key, const PrefValueType& type,
                      CFTypeRef value) {
    if (host == kDefaultHost) {
        SetHostPref(kDefaultHost, key, value);
        return;
    }
    PrefValue governing;
    // The read is done only to learn which entry applies. If a broader entry matches the host,
    // that entry is changed and every host it covers sees the new value; if none matches, DEFAULT
    // is changed.
    GetHostPref(host, key, type, governing);
    SetHostPref(governing.host, key, value);
}

SInt32 GetPrefInteger(const SafeString& host, const SafeString& key) {
    PrefValue v;
    GetHostPref(host, key, kPrefSInt32Type, v);
    // The range of the type makes this narrowing lossless; a larger stored number was already
    // refused, and the final fallback is 0.
    return SInt32(v.value);
}

void SetPrefInteger(const SafeString& host, const SafeString& key, SInt32 value) {
    SInt64 n = value;
    SetHostPrefValue(host, key, kPrefSInt32Type, CFNumberCreate(nullptr, kCFNumberSInt64Type, &n));
}

UInt32 GetPrefUInt32(const SafeString& host, const SafeString& key) {
    PrefValue v;
    GetHostPref(host, key, kPrefUInt32Type, v);
    return UInt32(v.value);
}

void SetPrefUInt32(const SafeString& host, const SafeString& key, UInt32 value) {
    // The signed 64-bit form holds every UInt32, up to 4294967295, which a signed 32-bit number
    // could not.
    SInt64 n = value;
    SetHostPrefValue(host, key, kPrefUInt32Type, CFNumberCreate(nullptr, kCFNumberSInt64Type, &n));
}

Boolean GetPrefBoolean(const SafeString& host, const SafeString& key) {
    PrefValue v;
    GetHostPref(host, key, kPrefBooleanType, v);
    return v.value != 0;
}

void SetPrefBoolean(const SafeString& host, const SafeString& key, Boolean value) {
    // The constants are shared objects, so they are retained to balance the release in
    // SetHostPref.
    SetHostPrefValue(host, key, kPrefBooleanType, CFRetain(value ? kCFBooleanTrue : kCFBooleanFalse));
}

// A setting stored as a number or Boolean also reads here, as its digits.
void GetPrefString(const SafeString& host, const SafeString& key, SafeString& text) {
    PrefValue v;
    GetHostPref(host, key, kPrefTextType, v);
    text.Assign(v.text);
}

// The caller releases the string.
CFStringRef CopyPrefCFString(const SafeString& host, const SafeString& key) {
    PrefValue v;
    GetHostPref(host, key, kPrefTextType, v);
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(v.text, cf);
    return cf;
}

void SetPrefString(const SafeString& host, const SafeString& key, const SafeString& text) {
    CFStringRef cf = nullptr;
    MyCFStringCreateWithPascalString(text, cf);
    // A text that cannot be converted leaves the stored setting as it was.
    if (cf != nullptr)
        SetHostPrefValue(host, key, kPrefTextType, cf);
}

MyCFMutableDictionary* LoadPrefTable(CFStringRef key) {
    MyCFMutableDictionary* table = MyCFMutableDictionary::New();
    if (table == nullptr)
        return nullptr;
    // Only the stored value is read; the factory defaults are not consulted.
    CFPropertyListRef stored = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
    if (IsPreferenceDictionary(stored))
        table->InitMutableCopy(static_cast<CFDictionaryRef>(stored));
    else
        table->Init();
    SafeCFRelease(stored);
    return table;
}

void StorePrefTable(CFStringRef key, MyCFMutableDictionary* table) {
    CFDictionaryRef copy = table != nullptr ? table->Copy() : nullptr;
    // With no table or no copy the stored dictionary is left alone, not cleared.
    if (copy == nullptr)
        return;
    CFPreferencesSetAppValue(key, copy, kCFPreferencesCurrentApplication);
    CFRelease(copy);
    // This write bypasses Store because the key is already a CFString, so it has to arm the save
    // itself.
    SchedulePreferencesSave();
}

CFArrayRef GetPrefArray(const SafeString& key) {
    CFPropertyListRef stored = CopyStored(key);
    // A stored value that is not an array, a per-host dictionary included, is passed over in
    // favour of the factory array.
    if (stored != nullptr && CFGetTypeID(stored) == CFArrayGetTypeID())
        return static_cast<CFArrayRef>(stored);
    SafeCFRelease(stored);
    CFStringRef k = CreateKey(key);
    if (k == nullptr)
        return nullptr;
    CFTypeRef v = CFDictionaryGetValue(Defaults(), k);
    CFRelease(k);
    // Retained because the factory dictionary owns it, while the stored array above is already the
    // caller's; either way the caller releases once.
    if (v != nullptr && CFGetTypeID(v) == CFArrayGetTypeID())
        return static_cast<CFArrayRef>(CFRetain(v));
    return nullptr;
}

OSStatus GetExactHostPref(const SafeString& host, const SafeString& key, const PrefValueType& type,
                          PrefValue& result) {
    CFPropertyListRef stored = CopyStored(key);
    CFTypeRef value = stored;
    if (stored != nullptr && IsPreferenceDictionary(stored)) {
        CFStringRef h = CreateKey(host);
        // The host key is looked up literally, without gMakeKey or gMatch, so a script sees the
        // entry it named and not one that merely covers it. The value is borrowed from the stored
        // dictionary, which is therefore released last.
        value = h != nullptr ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(stored), h) : nullptr;
        SafeCFRelease(h);
    }
    if (value == nullptr) {
        SafeCFRelease(stored);
        // Nothing was ever set for the default host: what governs it is the
        // factory default, which a script reads as the value. Another host
        // has only what was set for it.
        if (host == kDefaultHost)
            return ConvertFactory(key, type, result) ? OSStatus(noErr) : OSStatus(kCannotConvert);
        return kNoSuchObject;
    }
    OSStatus err = noErr;
    if (!ParsePrefValue(host, value, type, result)) {
        LogBadPrefValue(key, host);
        err = kCannotConvert;
        // An unusable value for DEFAULT is logged and the factory default answers instead; for
        // another host the conversion error stands.
        if (host == kDefaultHost)
            err = ConvertFactory(key, type, result) ? noErr : kCannotConvert;
    }
    CFRelease(stored);
    return err;
}

OSStatus GetFactoryPref(const SafeString& key, const PrefValueType& type, PrefValue& result) {
    CFStringRef k = CreateKey(key);
    CFTypeRef v = k != nullptr ? CFDictionaryGetValue(Defaults(), k) : nullptr;
    SafeCFRelease(k);
    // A shown setting has no factory entry but still reads as zero or empty here. This keeps an
    // unknown key (-1728) apart from a default of the wrong type (-4960).
    if (v == nullptr)
        return ConvertFactory(key, type, result) ? OSStatus(noErr) : OSStatus(kNoSuchObject);
    return ParsePrefValue(kDefaultHost, v, type, result) ? noErr : kCannotConvert;
}

Boolean IsValidHostPrefName(const SafeString& key, const SafeString& host) {
    if (host == kDefaultHost)
        return true;
    // Without an installed validator only DEFAULT is a valid host.
    return gValidate != nullptr && gValidate(key, host);
}

// Splits a script's name and finds its type from the factory default, not from what is stored. The
// outputs are written only on success; defaultValue is borrowed, and null for a shown setting.
Boolean ResolvePrefProperty(const SafeString& name, SafeString& key, SafeString& host,
                            CFTypeRef& defaultValue, OSType& typeCode) {
    String2502 k, h;
    // Split at the first colon only, since host keys contain colons themselves. "TransferMode"
    // alone means the DEFAULT host; in "TransferMode:a:b" the host key is "a:b".
    SplitAtFirstChar(name, ':', k, h);
    if (h.Empty())
        h.Assign(kDefaultHost);
    if (!IsValidHostPrefName(k, h))
        return false;
    CFStringRef cf = CreateKey(k);
    CFTypeRef v = cf != nullptr ? CFDictionaryGetValue(Defaults(), cf) : nullptr;
    SafeCFRelease(cf);
    const OSType shown = v == nullptr ? ShownPreferenceType(k) : 0;
    if (v == nullptr && shown == 0)
        return false;
    // The 0 is never compared: without a factory value the type comes from the shown list. Factory
    // arrays and dictionaries match no branch, so scripts cannot reach them.
    CFTypeID id = v != nullptr ? CFGetTypeID(v) : 0;
    OSType code;
    if (shown != 0)
        code = shown;
    else if (id == CFBooleanGetTypeID())
        code = kPrefTypeBoolean;
    else if (id == CFNumberGetTypeID())
        code = kPrefTypeNumber;
    else if (id == CFStringGetTypeID())
        code = kPrefTypeString;
    else
        return false;
    key.Assign(k);
    host.Assign(h);
    defaultValue = v;
    typeCode = code;
    return true;
}

Boolean PrefPropertyExists(const SafeString& name) {
    String255 key;
    String2502 host;
    CFTypeRef value = nullptr;
    OSType code = 0;
    return ResolvePrefProperty(name, key, host, value, code);
}

OSStatus GetPrefProperty(const SafeString& name, OSType property, AEDesc& result) {
    String255 key;
    String2502 host;
    CFTypeRef defaultValue = nullptr;
    OSType code = 0;
    if (!ResolvePrefProperty(name, key, host, defaultValue, code))
        return kNoSuchObject;
    // Done only once the name is resolved; for an unknown name the descriptor is left untouched.
    MyAEInitializeDesc(result);
    PrefValue value;
    OSStatus err = noErr;
    switch (property) {
    case kPrefPropType:
        return MakeEnumDesc(code, result);
    case kPrefPropContents:
        err = GetExactHostPref(host, key, TypeOfCode(code), value);
        if (err == noErr)
            MakeValueDesc(code, value, result, err);
        return err;
    case kPrefPropDefault:
        // A factory default belongs to the key as a whole, so an object naming another host has no
        // such property.
        if (!(host == kDefaultHost))
            return kNoSuchObject;
        err = GetFactoryPref(key, TypeOfCode(code), value);
        if (err == noErr)
            MakeValueDesc(code, value, result, err);
        return err;
    default:
        return kNoSuchObject;
    }
}

OSStatus SetPrefProperty(const SafeString& name, OSType property, const AEDesc& data) {
    String255 key;
    String2502 host;
    CFTypeRef defaultValue = nullptr;
    OSType code = 0;
    if (!ResolvePrefProperty(name, key, host, defaultValue, code))
        return kNoSuchObject;
    // The name is checked first, so an unknown object is reported as missing even when the
    // property is read-only.
    if (property == kPrefPropType || property == kPrefPropDefault)
        return kNotWritable;
    if (property != kPrefPropContents)
        return kNoSuchObject;
    CFTypeRef value = nullptr;
    OSStatus err = noErr;
    // The script's data is coerced to the type of the setting, so a later read of this key finds
    // an object of the expected kind.
    if (code == kPrefTypeBoolean) {
        Boolean b = false;
        err = GetDescBoolean(data, b);
        if (err == noErr)
            value = CFRetain(b ? kCFBooleanTrue : kCFBooleanFalse);
    } else if (code == kPrefTypeNumber) {
        SInt64 n = 0;
        err = GetDescComp(data, n);
        if (err == noErr)
            value = CFNumberCreate(nullptr, kCFNumberSInt64Type, &n);
    } else {
        String2502 text;
        err = GetDescText(data, text);
        if (err == noErr) {
            CFStringRef cf = nullptr;
            MyCFStringCreateWithPascalString(text, cf);
            value = cf;
        }
    }
    if (err != noErr)
        return err;
    // Catches an object that could not be created although the data was read without error.
    if (value == nullptr)
        return kCannotConvert;
    // Writes the exact entry the script named, not the governing one, and hands over the reference
    // made above.
    SetHostPref(host, key, value);
    return noErr;
}

// Replaces one character by one, in place, so the length stays the same; a carriage return and
// line feed pair becomes two line feeds.
void ReplaceCRWithLF(SafeString& text) {
    for (SInt32 i = 0; i < text.length; ++i)
        if (text.Chars()[i] == '\r')
            text.Chars()[i] = '\n';
}

void ReplaceLFWithCR(SafeString& text) {
    for (SInt32 i = 0; i < text.length; ++i)
        if (text.Chars()[i] == '\n')
            text.Chars()[i] = '\r';
}

// Reads are not cached, so a bad entry is logged again by each read that meets it.
void LogBadPrefValue(const SafeString& key, const SafeString& source) {
    String255 line;
    ReplaceParameter1(line, GetTable128String(kBadHostEntryMessage), key);
    DebugLogLine(line);
    String255 name(source);
    DebugLogLine(name);
}
