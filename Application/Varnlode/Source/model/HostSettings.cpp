#include "model/HostSettings.h"

#include "CoreFoundation/CFDate.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyHostHelpers.h"
#include "core/MyStringUtils.h"
#include "core/StartupRegistry.h"
#include "model/Preferences.h"
#include "toolkit/MyCFTypedValues.h"

const CFStringRef kHostSettingsHostKey = CFSTR("Host");
const CFStringRef kHostSettingsAccessKey = CFSTR("Access");
const CFStringRef kHostSettingsFTPCharsetKey = CFSTR("FTPCharset");
const CFStringRef kHostSettingsReverseDatesKey = CFSTR("ReverseDates");

namespace {

MyCFMutableDictionary* gTable = nullptr;

// Host names are ASCII (anything else fails the name check before it is
// used as a key), so ASCII folding is all the lower case a key needs.
String255 LowerHostKey(const SafeString& host) {
    String2048 lower(host);
    for (SInt32 i = 0; i < lower.length; ++i)
        if (IsUpperCaseChar(char(lower.Chars()[i])))
            lower.Chars()[i] = UInt8(lower.Chars()[i] - 'A' + 'a');
    return String255(lower.View().substr(0, 255));
}

MyCFMutableDictionary* NewSettings() {
    MyCFMutableDictionary* settings = MyCFMutableDictionary::New();
    if (settings != nullptr)
        settings->Init();
    return settings;
}

bool IsDictionary(CFTypeRef v) {
    return v != nullptr && CFGetTypeID(v) == CFDictionaryGetTypeID();
}

} // namespace

MyCFMutableDictionary* GetHostSettings(const SafeString& host) {
    String255 key = LowerHostKey(host);
    RemoveSuffix(key, String15(";ssh"), false);
    RemoveSuffix(key, String15(":21"), false);

    CFTypeRef found = nullptr;
    if (gTable != nullptr && IsValidHostName(key))
        gTable->GetValueP(key, found);
    // An entry edited by hand into something other than a dictionary is
    // passed over; the next store for the host replaces it.
    if (IsDictionary(found)) {
        // Entries loaded from the preference are immutable: the stamped entry
        // replaces them in the table.
        CFMutableDictionaryRef entry =
            CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(found));
        if (entry != nullptr) {
            CFDictionaryRemoveValue(entry, CFSTR("DateOrder"));
            CFDictionaryRemoveValue(entry, CFSTR("ListPattern"));
            if (CFTypeRef now = typedcf::CreateFloat64(CFAbsoluteTimeGetCurrent())) {
                CFDictionarySetValue(entry, kHostSettingsAccessKey, now);
                CFRelease(now);
            }
            gTable->SetValueP(key, entry);
            MyCFMutableDictionary* result = MyCFMutableDictionary::New();
            if (result != nullptr)
                result->InitMutableCopy(entry);
            CFRelease(entry);
            return result;
        }
    }

    MyCFMutableDictionary* result = NewSettings();
    if (result != nullptr) {
        result->SetString(kHostSettingsHostKey, host);
        result->SetFloat64(kHostSettingsAccessKey, CFAbsoluteTimeGetCurrent());
    }
    return result;
}

void StoreHostSettings(MyCFMutableDictionary* settings) {
    if (settings == nullptr)
        return;
    settings->SetFloat64(kHostSettingsAccessKey, CFAbsoluteTimeGetCurrent());
    String2048 host;
    settings->GetLongString(kHostSettingsHostKey, host);
    String255 key = LowerHostKey(host);
    // A name with a port or ";ssh" is never a table key: those forms are
    // folded into the bare name on lookup.
    if (gTable == nullptr || !IsValidHostChars(key))
        return;
    if (settings->Count() <= 2) {
        gTable->RemoveP(key);
    } else if (CFMutableDictionaryRef copy = settings->CopyMutable()) {
        gTable->SetValueP(key, copy);
        CFRelease(copy);
    }
    SaveHostSettings();
}

void SetHostCharsetToLatin1(const SafeString& host) {
    String255 line("Encoding for host ");
    line += host;
    line += " changed to ";
    line += kHostSettingsLatin1Charset;
    DebugLogLine(line);
    MyCFMutableDictionary* settings = GetHostSettings(host);
    if (settings == nullptr)
        return;
    settings->SetString(kHostSettingsFTPCharsetKey, String15(kHostSettingsLatin1Charset));
    StoreHostSettings(settings);
    settings->Destroy();
}

void SaveHostSettings() {
    if (gTable != nullptr)
        StorePrefTable(kHostInfoPrefKey, gTable);
}

OSStatus HostSettingsStartup(SInt32&) {
    if (gTable != nullptr)
        gTable->Destroy();
    gTable = LoadPrefTable(kHostInfoPrefKey);
    return noErr;
}

void HostSettingsShutdown() {
    SaveHostSettings();
    if (gTable != nullptr)
        gTable->Destroy();
    gTable = nullptr;
}

void RegisterHostSettingsStartup() {
    RegisterStartupShutdown(HostSettingsStartup, HostSettingsShutdown);
}
