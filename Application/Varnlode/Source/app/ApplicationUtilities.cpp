/*
 * Turns modifier keys, dates, desktop entries and bundle names into the texts, answers and paths
 * that the user interface needs. The functions mostly stand alone: the event tests read the
 * modifiers and pass them to the plain tests, the date text is the date string converted, and the
 * check of a desktop entry first finds its file and then reads its command. Functions with Copy in
 * their name, and the transcript header, hand over a string that the caller must release. The
 * others release what they make before they return.
 */
#include "app/ApplicationUtilities.h"

#include "CarbonCore/Folders.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFDateFormatter.h"
#include "HIToolbox/HIView.h"
#include "LaunchServices/LSLaunch.h"
#include "core/MyDiagnostics.h"
#include "core/MyDigests.h"
#include "core/MyFileInfo.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "model/OpenBehaviour.h"
#include "model/Preferences.h"

#include <climits>
#include <cfloat>
#include <string>
#include <vector>

namespace {

// The order of the tests decides when several flags are set: a new tab wins over a new window, and
// closing the current window wins over selecting. A window that both closes and selects is
// therefore described as closing.
const char* DescriptionOf(const OpenBehaviour& b) {
    if (b.newTab)
        return b.select ? "Opens a folder in a new tab and selects it." : "Opens a folder in a new tab.";
    if (b.newWindow) {
        if (b.closeCurrent)
            return "Opens a folder in a new window and closes the current one.";
        return b.select ? "Opens a folder in a new window and selects it."
                        : "Opens a folder in a new window behind the current one.";
    }
    return "Opens a folder in the current tab.";
}

// The English text is both the key and the default value, so a text without a translation comes
// back in English. The caller owns the result on both paths: when the lookup gives nothing, the
// key itself is handed over instead of being released.
CFStringRef CopyLocalized(const char* english) {
    CFStringRef key = CFStringCreateWithCString(nullptr, english, kCFStringEncodingUTF8);
    CFStringRef localized = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
    if (localized == nullptr)
        return key;
    CFRelease(key);
    return localized;
}

// False means that the event carries no readable modifiers; both callers then answer false without
// testing any key.
Boolean KeyModifiersOf(EventRef event, UInt32& modifiers) {
    return GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                             &modifiers) == noErr;
}

} // namespace

void CopyOpenBehaviourHelpTexts(CFStringRef texts[10]) {
    struct Gesture {
        const char* label;
        UInt32 modifiers;
    };
    const Boolean inWindow = GetPrefBoolean(String255("DEFAULT"), String255("OpenFoldersInANewWindow"));
    // The table of gestures follows what the preferences make of them: the
    // descriptions are the answers of the very procedure that opens. The
    // labels name the keys as the keyboard has them: the command key is
    // Ctrl and the option key Alt.
    const Gesture common[] = {{"Double-click:", 0},
                              {"Ctrl+double-click:", cmdKey},
                              {"Ctrl+Shift+double-click:", cmdKey | shiftKey}};
    const Gesture withWindows[] = {{"Alt+double-click:", optionKey}, {"Shift+double-click:", shiftKey}};
    const Gesture withTabs[] = {{"Ctrl+Alt+double-click:", cmdKey | optionKey},
                                {"Ctrl+Alt+Shift+double-click:", cmdKey | optionKey | shiftKey}};
    const Gesture* more = inWindow ? withWindows : withTabs;
    // The first three gestures apply under both settings, the last two come from the table chosen
    // above. For i = 3 the gesture is more[0], its label goes to texts[6] and its description to
    // texts[7].
    for (int i = 0; i < 5; ++i) {
        const Gesture& g = i < 3 ? common[i] : more[i - 3];
        texts[2 * i] = CopyLocalized(g.label);
        texts[2 * i + 1] = CopyLocalized(DescriptionOf(OpenBehaviourFromModifiers(g.modifiers)));
    }
}

Boolean IsCommandOption(UInt32 modifiers) {
    return (modifiers & cmdKey) != 0 && (modifiers & optionKey) != 0;
}

Boolean IsOptionOnly(UInt32 modifiers) {
    // Shift is left out of the test on purpose of the mask, so Option with Shift still counts as
    // Option only, while Option with Control does not.
    return (modifiers & optionKey) != 0 && (modifiers & (cmdKey | controlKey)) == 0;
}

Boolean IsCommandOptionEvent(EventRef event) {
    UInt32 modifiers = 0;
    return KeyModifiersOf(event, modifiers) && IsCommandOption(modifiers);
}

Boolean IsOptionOnlyEvent(EventRef event) {
    UInt32 modifiers = 0;
    return KeyModifiersOf(event, modifiers) && IsOptionOnly(modifiers);
}

CFStringRef CopyDateCFString(CFAbsoluteTime time) {
    // The unknown date is a marker that is stored and compared as it is, so the exact comparison
    // of doubles works here. DBL_MIN is a tiny positive number, not the most negative one.
    if (time == DBL_MIN) {
        CFStringRef unknown = nullptr;
        MyCFStringCreateWithPascalString(GetTable128String(52), unknown);
        return unknown;
    }
    return CopyDateString(time, kCFDateFormatterFullStyle, kCFDateFormatterShortStyle);
}

void GetDateText(CFAbsoluteTime time, SafeString& text) {
    CFStringRef date = CopyDateCFString(time);
    // The length is cleared before the test for nil, so a date that cannot be made leaves an empty
    // text and not what the caller had in it.
    text.length = 0;
    if (date == nullptr)
        return;
    CFStringToPascalString(date, text);
    CFRelease(date);
}

OSStatus FindPreferencePane(SInt16 domain, const SafeString& fileName, FSRef& pane) {
    FSRef folder;
    // The false asks that the folder is not created when it is missing; a lookup must not leave
    // new folders behind.
    OSStatus err = FSFindFolder(domain, kPreferencePanesFolderType, false, &folder);
    if (err != noErr)
        return err;
    UInt8 path[4096];
    err = FSRefMakePath(&folder, path, sizeof path);
    if (err != noErr)
        return err;
    const std::string item = reinterpret_cast<const char*>(path) + ("/" + fileName.Str());
    return FSPathMakeRef(reinterpret_cast<const UInt8*>(item.c_str()), &pane, nullptr);
}

OSStatus OpenPreferencePane(const SafeString& fileName) {
    OSStatus err = fnfErr;
    for (SInt16 domain : {kSystemDomain, kLocalDomain, kUserDomain}) {
        FSRef pane;
        err = FindPreferencePane(domain, fileName, pane);
        if (err != noErr)
            continue;
        LSLaunchFSRefSpec spec{nullptr, 1, &pane, nullptr, 0, nullptr};
        // The first pane found ends the search. If launching it fails, that error is the answer
        // and the remaining domains are not tried.
        return LSOpenFromRefSpec(&spec, nullptr);
    }
    return err;
}

void SetVarnlodeAsDefaultHandler() {
    CFStringRef handler = CFStringCreateWithCString(nullptr, kVarnlodeDesktopEntryID, kCFStringEncodingUTF8);
    OSStatus first = noErr;
    for (const char* scheme : {"ftp", "sftp", "vftp", "scp", "webdav", "webdavs", "s3", "gs", "cf"}) {
        CFStringRef name = CFStringCreateWithCString(nullptr, scheme, kCFStringEncodingUTF8);
        const OSStatus err = LSSetDefaultHandlerForURLScheme(name, handler);
        CFRelease(name);
        // Only the first error is kept and the loop goes on. If sftp and s3 both fail, the schemes
        // between them are still set and the error of sftp is reported.
        if (first == noErr)
            first = err;
    }
    CFRelease(handler);
    if (first != noErr)
        ReportFailure("SetVarnlodeAsDefaultHandler", first);
}

OSStatus WriteTranscriptHeader(CFStringRef& header) {
    const CFAbsoluteTime now = CFAbsoluteTimeGetCurrent();
    CFDateFormatterRef dateFormatter =
        CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterLongStyle, kCFDateFormatterNoStyle);
    CFDateFormatterRef timeFormatter =
        CFDateFormatterCreate(nullptr, nullptr, kCFDateFormatterNoStyle, kCFDateFormatterLongStyle);
    CFStringRef date =
        dateFormatter ? CFDateFormatterCreateStringWithAbsoluteTime(nullptr, dateFormatter, now) : nullptr;
    CFStringRef time =
        timeFormatter ? CFDateFormatterCreateStringWithAbsoluteTime(nullptr, timeFormatter, now) : nullptr;
    CFStringRef made =
        date != nullptr && time != nullptr
            ? CFStringCreateWithFormat(nullptr, nullptr, CFSTR("===== %@ ===== %@ =====\r"), date, time)
            : nullptr;
    // Whatever was made is released here, also when one of the others failed, so this must stay
    // ahead of the early return below.
    for (CFTypeRef owned :
         {CFTypeRef(dateFormatter), CFTypeRef(timeFormatter), CFTypeRef(date), CFTypeRef(time)})
        if (owned != nullptr)
            CFRelease(owned);
    if (made == nullptr)
        return coreFoundationUnknownErr;
    header = made;
    return noErr;
}

Boolean StripPrefixAndColon(SafeString& text, const SafeString& prefix) {
    if (!BeginsWith(text, prefix, false))
        return false;
    // The prefix goes before the colon is looked for, so a false answer can still mean a changed
    // text: "ftpx" with the prefix "ftp" answers false and leaves "x".
    RemovePrefix(text, prefix, false);
    if (text.length > 0 && text.Chars()[0] == ':') {
        RemovePrefix(text, String15(":"), true);
        return true;
    }
    return false;
}

std::string BundleProgramPath(CFStringRef name) {
    CFURLRef url = CFBundleCopyAuxiliaryExecutableURL(CFBundleGetMainBundle(), name);
    if (url == nullptr)
        return {};
    UInt8 path[PATH_MAX];
    const Boolean ok = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
    CFRelease(url);
    return ok ? std::string(reinterpret_cast<char*>(path)) : std::string();
}

// The file text is assigned only on success; after a false answer it still holds what the caller
// put there.
Boolean GetDesktopEntryFile(CFStringRef entryID, std::string& file) {
    CFURLRef entry = nullptr;
    if (entryID == nullptr || LSFindApplicationForInfo(0, entryID, nullptr, nullptr, &entry) != noErr ||
        entry == nullptr)
        return false;
    UInt8 path[PATH_MAX];
    const Boolean found = CFURLGetFileSystemRepresentation(entry, true, path, sizeof path);
    CFRelease(entry);
    if (found)
        file.assign(reinterpret_cast<char*>(path));
    return found;
}

Boolean DesktopEntryRunsVarnlode(CFStringRef entryID) {
    std::string file;
    std::vector<std::string> command;
    if (!GetDesktopEntryFile(entryID, file) || LSCommandForDesktopEntry(file, {}, command) != noErr ||
        command.empty())
        return false;
    // Only the part after the last slash is compared, with case respected. In "/usr/bin/Varnlode"
    // the last slash is at 8, so the comparison starts at 9; a command without a slash is compared
    // from 0.
    const std::string& program = command.front();
    const size_t slash = program.rfind('/');
    return program.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos,
                           kVarnlodeProgramName) == 0;
}
