/*
 * Keeps the user's choice of terminal program, offers the installed ones in a popup menu and
 * starts the chosen one with an ssh command for a remote folder. A terminal is a name, a creator
 * and a bundle ID, and these three pass between the Terminals.plist table, the properties of the
 * menu items and the preferences; the bundle ID is what finds the table entry again.
 * GetChosenTerminal supplies the choice, or a default, to the popup, the menu titles and the
 * command. To open a terminal, the command is first built as a list of words from the table
 * entry's arguments and then spawned.
 */
#include "protocols/ssh/OpenInTerminal.h"

#include "HIToolbox/Menus.h"
#include "LaunchServices/LSLaunch.h"
#include "core/MyCFUtilities.h"
#include "core/MyChildProcesses.h"
#include "core/MyDiagnostics.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"
#include "protocols/listing/MyIcons.h"
#include "protocols/ssh/SSHLauncher.h"
#include "toolkit/MyBundleResources.h"
#include "toolkit/MyCFTypedValues.h"
#include "toolkit/MyHIViewUtilities.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

using typedcf::CreateOSType;
using typedcf::CreateString;
using typedcf::ReadOSType;
using typedcf::ReadString;

namespace {

constexpr OSStatus kNoTerminalEntryErr = -4960;
const String255 kTerminalsTable("Terminals.plist");
const String255 kTerminalHelperKey("TerminalHelper");
// An argument must equal this text as a whole to be replaced by the ssh words; one that merely
// contains it is passed on unchanged.
const char kCommandPlaceholder[] = "%command%";

// The desktop's own default terminal.
const char kDefaultTerminalName[] = "Terminal";
constexpr OSType kDefaultTerminalCreator = 'trmx';
const char kDefaultTerminalBundleID[] = "x-terminal-emulator";

// The value is borrowed from the dictionary, so callers must not release it.
CFTypeRef Value(CFDictionaryRef entry, CFStringRef key) {
    return entry != nullptr ? CFDictionaryGetValue(entry, key) : nullptr;
}

bool IsText(CFTypeRef value) {
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID();
}

// An entry of the table whose three keys read as texts.
bool ReadEntry(CFTypeRef element, SafeString& name, OSType& creator, SafeString& bundleID) {
    // Takes any element, null included. All the types are checked before the first output is
    // written, so a refused entry leaves the caller's values as they were.
    if (element == nullptr || CFGetTypeID(element) != CFDictionaryGetTypeID())
        return false;
    auto entry = static_cast<CFDictionaryRef>(element);
    CFTypeRef n = Value(entry, CFSTR("Name")), c = Value(entry, CFSTR("Creator")),
              b = Value(entry, CFSTR("BundleID"));
    if (!IsText(n) || !IsText(c) || !IsText(b))
        return false;
    ReadString(n, name);
    creator = ReadOSType(c);
    ReadString(b, bundleID);
    return true;
}

// Whether the program is an executable file on PATH (or at its own absolute
// path).
bool IsInstalled(const std::string& program) {
    if (program.empty())
        return false;
    // The test for a regular file is needed because a folder normally passes the X_OK check as
    // well.
    auto executable = [](const std::string& path) {
        struct stat info {};
        return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
    };
    // A name with a slash is not searched for on PATH, and a relative path such as "bin/term"
    // counts as not installed.
    if (program.find('/') != std::string::npos)
        return program[0] == '/' && executable(program);
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // With "/a:/b" the start goes 0, 3, 6 and the loop ends, as 6 is past the length of 5. Empty
    // parts of PATH are skipped and do not stand for the current folder.
    while (start <= folders.size()) {
        size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (!folder.empty() && executable(folder + "/" + program))
            return true;
        start = end + 1;
    }
    return false;
}

// A missing or non-text Program gives an empty string, which IsInstalled turns down.
std::string ProgramOf(CFDictionaryRef entry) {
    String255 program;
    if (IsText(Value(entry, CFSTR("Program"))))
        ReadString(Value(entry, CFSTR("Program")), program);
    return program.Str();
}

void AddTerminalMenuItem(MenuRef menu, CFDictionaryRef entry, const SafeString& name, OSType creator,
                         const SafeString& bundleID) {
    CFStringRef text = nullptr;
    MyCFStringCreateWithPascalString(name, text);
    MenuItemIndex item = 0;
    if (text == nullptr || AppendMenuItemTextWithCFString(menu, text, 0, 'Igno', &item) != noErr) {
        if (text != nullptr)
            CFRelease(text);
        return;
    }
    CFRelease(text);
    IconRef icon = nullptr;
    if (IsText(Value(entry, CFSTR("Icon")))) {
        String255 iconName;
        ReadString(Value(entry, CFSTR("Icon")), iconName);
        if (GetIconRefFromThemeName(iconName.Str().c_str(), &icon) != noErr)
            icon = nullptr;
    }
    // An entry without an icon and an icon name that cannot be found both end up here.
    if (icon == nullptr)
        icon = GetGenericApplicationIconRef();
    SetMenuItemIconHandle(menu, item, kMenuIconRefType, reinterpret_cast<Handle>(icon));
    SafeReleaseIconRef(icon);
    // The properties are filed under the application's own creator, and ReadItemText must ask with
    // the same one. They let the choice be stored from the menu alone, as item numbers do not
    // match table rows once entries are skipped.
    const OSType own = ApplicationIconCreator();
    // Only the characters are stored; the size of the property serves as the length of the text
    // when it is read back.
    SetMenuItemProperty(menu, item, own, kTerminalNameProperty, ByteCount(name.length), name.Chars());
    SetMenuItemProperty(menu, item, own, kTerminalCreatorProperty, sizeof creator, &creator);
    SetMenuItemProperty(menu, item, own, kTerminalBundleProperty, ByteCount(bundleID.length),
                        bundleID.Chars());
}

// The size is checked against the capacity first because the property is read straight into the
// text's storage. On false the text may have a new length without its characters, so it must not
// be used.
bool ReadItemText(MenuRef menu, MenuItemIndex item, OSType tag, SafeString& text) {
    ByteCount size = 0;
    if (GetMenuItemPropertySize(menu, item, ApplicationIconCreator(), tag, &size) != noErr ||
        size > text.capacity)
        return false;
    text.length = SInt32(size);
    return GetMenuItemProperty(menu, item, ApplicationIconCreator(), tag, size, nullptr, text.Chars()) ==
           noErr;
}

} // namespace

void GetChosenTerminal(SafeString& name, OSType& creator, SafeString& bundleID) {
    // The defaults go in first, so each early way out leaves a complete terminal.
    name.Assign(std::string_view(kDefaultTerminalName));
    creator = kDefaultTerminalCreator;
    bundleID.Assign(std::string_view(kDefaultTerminalBundleID));
    CFDictionaryRef stored = nullptr;
    if (CopyAppPrefDictionary(kTerminalHelperKey, kCFPreferencesCurrentApplication, stored) != noErr)
        return;
    String255 n, b;
    OSType c = 0;
    // The stored choice is read into locals and taken over as a whole or not at all. It needs a
    // name and at least one of creator and bundle ID.
    if (ReadEntry(stored, n, c, b) && !n.Empty() && (c != 0 || !b.Empty())) {
        name.Assign(n);
        creator = c;
        bundleID.Assign(b);
    }
    CFRelease(stored);
}

void SetChosenTerminal(const SafeString& name, OSType creator, const SafeString& bundleID) {
    CFMutableDictionaryRef choice = CFDictionaryCreateMutable(nullptr, 3, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    if (choice == nullptr)
        return;
    CFTypeRef values[] = {CreateString(name), CreateOSType(creator), CreateString(bundleID)};
    CFStringRef keys[] = {CFSTR("Name"), CFSTR("Creator"), CFSTR("BundleID")};
    for (int i = 0; i < 3; ++i) {
        // A value that could not be made is left out. ReadEntry later refuses the incomplete
        // dictionary, and GetChosenTerminal falls back to the default.
        if (values[i] != nullptr) {
            CFDictionarySetValue(choice, keys[i], values[i]);
            // The dictionary has retained the value, so the reference from its creation is given
            // up here.
            CFRelease(values[i]);
        }
    }
    SetAppPrefDictionary(kTerminalHelperKey, kCFPreferencesCurrentApplication, choice);
    CFRelease(choice);
    SchedulePreferencesSave();
}

void BuildTerminalPopupMenu(ControlRef popup) {
    MenuRef menu = GetControlPopupMenuHandle(popup);
    if (menu == nullptr)
        return;
    const SInt32 oldValue = GetControl32BitValue(popup);
    DeleteMenuItems(menu, 1, CountMenuItems(menu));
    String255 chosenName, chosenID;
    OSType chosenCreator = 0;
    GetChosenTerminal(chosenName, chosenCreator, chosenID);
    SInt32 selected = 0;
    CFArrayRef table = nullptr;
    if (ReadArrayResource(kTerminalsTable, table) == noErr) {
        for (CFIndex i = 0; i < CFArrayGetCount(table); ++i) {
            String255 name, bundleID;
            OSType creator = 0;
            // The cast proves nothing about the type. ReadEntry checks it, so it must stay ahead
            // of ProgramOf in the condition below.
            auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(table, i));
            // A terminal that is not installed could not be opened: it is
            // not offered.
            if (!ReadEntry(entry, name, creator, bundleID) || !IsInstalled(ProgramOf(entry)))
                continue;
            AddTerminalMenuItem(menu, entry, name, creator, bundleID);
            // The item just added is the last, so the count is its number: if the second of three
            // terminals is not installed, the third becomes item 2.
            if (bundleID == chosenID)
                selected = CountMenuItems(menu);
        }
        CFRelease(table);
    }
    // A disabled line takes the place of an empty menu. It carries no terminal properties.
    if (CountMenuItems(menu) == 0) {
        CFStringRef none = GetTableCFString(kTerminalStringsTable, kNoTerminalInstalledItem);
        MenuItemIndex item = 0;
        if (none != nullptr && AppendMenuItemTextWithCFString(menu, none, 0, 'Igno', &item) == noErr)
            DisableMenuItem(menu, item);
    }
    // The chosen terminal is gone: the first one shows, and stays unchosen
    // until the user picks one.
    if (selected == 0)
        selected = 1;
    // The maximum goes first because a control keeps its value within its limits.
    SetControl32BitMaximum(popup, CountMenuItems(menu));
    // The value dates from before the rebuild, and the new menu may have fewer items.
    if (oldValue > 0 && oldValue <= CountMenuItems(menu))
        CheckMenuItem(menu, MenuItemIndex(oldValue), false);
    SetControl32BitValue(popup, selected);
}

void StoreTerminalPopupChoice(ControlRef popup) {
    MenuRef menu = GetControlPopupMenuHandle(popup);
    const SInt32 value = GetControl32BitValue(popup);
    if (menu == nullptr || value < 1 || value > CountMenuItems(menu))
        return;
    String255 name, bundleID;
    OSType creator = 0;
    ByteCount size = 0;
    // All three properties must read back before anything is stored. The line that says no
    // terminal is installed has none, so picking it leaves the earlier choice alone.
    if (ReadItemText(menu, MenuItemIndex(value), kTerminalNameProperty, name) &&
        ReadItemText(menu, MenuItemIndex(value), kTerminalBundleProperty, bundleID) &&
        GetMenuItemProperty(menu, MenuItemIndex(value), ApplicationIconCreator(), kTerminalCreatorProperty,
                            sizeof creator, &size, &creator) == noErr &&
        size == sizeof creator)
        SetChosenTerminal(name, creator, bundleID);
}

// Built from the current choice at each call, so a title already shown must be fetched again after
// the choice changes.
void GetOpenInTerminalMenuTitle(SafeString& title) {
    String255 name, bundleID;
    OSType creator = 0;
    GetChosenTerminal(name, creator, bundleID);
    ReplaceParameter1(title, GetTableString(kTerminalStringsTable, kOpenInTerminalTitleItem), name);
}

void GetOpenInTerminalAlternateTitle(SafeString& title) {
    String255 name, bundleID;
    OSType creator = 0;
    GetChosenTerminal(name, creator, bundleID);
    ReplaceParameter1(title, GetTableString(kTerminalStringsTable, kOpenInTerminalAlternateItem), name);
}

OSStatus FindTerminalProgram(const SafeString& bundleID, std::string& program,
                             std::vector<std::string>& arguments) {
    CFArrayRef table = nullptr;
    if (OSStatus err = ReadArrayResource(kTerminalsTable, table); err != noErr)
        return err;
    // This value also keeps the loop going: the first usable entry with the bundle ID changes it
    // and ends the search.
    OSStatus err = kNoTerminalEntryErr;
    for (CFIndex i = 0; i < CFArrayGetCount(table) && err == kNoTerminalEntryErr; ++i) {
        auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(table, i));
        String255 name, id;
        OSType creator = 0;
        CFTypeRef list = Value(entry, CFSTR("Arguments"));
        if (!ReadEntry(entry, name, creator, id) || !(id == bundleID) || list == nullptr ||
            CFGetTypeID(list) != CFArrayGetTypeID())
            continue;
        program = ProgramOf(entry);
        arguments.clear();
        auto words = static_cast<CFArrayRef>(list);
        for (CFIndex w = 0; w < CFArrayGetCount(words); ++w) {
            String2502 word;
            ReadString(CFArrayGetValueAtIndex(words, w), word);
            arguments.push_back(word.Str());
        }
        // A program that is not installed still ends the search, with its name and arguments
        // already filled in, so callers must go by the result.
        err = IsInstalled(program) ? OSStatus(noErr) : OSStatus(kLSApplicationNotFoundErr);
    }
    CFRelease(table);
    return err;
}

OSStatus BuildOpenInTerminalCommand(const SafeString& user, const SafeString& host, UInt16 port,
                                    const SafeString& path, std::vector<std::string>& command) {
    // The words are added only after the last check that can fail, so on an error the list stays
    // empty.
    command.clear();
    // ssh reads a word beginning with "-" as an option: such a host or user
    // from a URL could make it run a command of the server's choosing.
    if (host.Empty() || host.Chars()[0] == '-' || (!user.Empty() && user.Chars()[0] == '-'))
        return paramErr;
    String255 name, bundleID;
    OSType creator = 0;
    GetChosenTerminal(name, creator, bundleID);
    std::string program;
    std::vector<std::string> arguments;
    if (OSStatus err = FindTerminalProgram(bundleID, program, arguments); err != noErr)
        return err;

    // The remote side: into the folder, then the user's shell command.
    std::string remote;
    String2502 folder(path);
    // Decoding has to come before the escaping below, which would otherwise miss the characters
    // that decoding brings in, such as the space in "my%20dir".
    DecodePercentEscapes(folder, CharSet());
    if (!folder.Empty()) {
        // A folder beginning with "-" is no option of cd.
        const std::string target = (folder.Chars()[0] == '-' ? "./" : "") + folder.Str();
        // A length that differs from the target's means the path did not fit. That is an error,
        // because a shortened path could name another folder.
        String2502 word(target);
        if (word.length != SInt32(target.size()) || EscapeWithBackslashes(word) != noErr)
            return kArgumentTooLongErr;
        // With ";" the shell starts even if the cd fails; "&&" would end the session instead.
        remote = "cd " + word.Str() + "; ";
    }
    String2502 url;
    // The URL is used only to look up the shell command preference for this user and host; it does
    // not go into the command.
    BuildURL(url, kProtocolSFTP, kActionLI, host, String2502(), user, String255(), kURLNoPasswordMode);
    String2502 shell;
    GetPrefString(url, String255("OpenInTerminalShellCommand"), shell);
    remote += shell.Empty() ? std::string("$SHELL -i") : shell.Str();

    String255 ssh;
    GetSSHPath(ssh);
    // Given a remote command, ssh allocates no terminal unless told to, and an interactive shell
    // needs one.
    std::vector<std::string> sshWords = {ssh.Str(), "-t"};
    // Port 0 means that none was given, which leaves the choice to ssh and its configuration.
    if (port != 0) {
        sshWords.push_back("-p");
        sshWords.push_back(std::to_string(port));
    }
    sshWords.push_back(user.Empty() ? host.Str() : user.Str() + "@" + host.Str());
    // The whole remote line is one word, such as "cd /srv; $SHELL -i", and must come after the
    // host, where ssh expects the command.
    sshWords.push_back(remote);

    command.push_back(program);
    // Arguments "-e" and "%command%" give the program, "-e", the path of ssh, "-t", the host and
    // the remote line. A table entry needs the placeholder, or the terminal starts without ssh.
    for (const std::string& word : arguments) {
        if (word == kCommandPlaceholder)
            command.insert(command.end(), sshWords.begin(), sshWords.end());
        else
            command.push_back(word);
    }
    return noErr;
}

void TerminalOpenInTerminal(const SafeString& user, const SafeString& host, UInt16 port,
                            const SafeString& path) {
    std::vector<std::string> command;
    // Nothing is spawned when building fails; both kinds of failure meet in the one report below.
    OSStatus err = BuildOpenInTerminalCommand(user, host, port, path, command);
    if (err == noErr)
        err = SpawnDetached(command, nullptr);
    if (err != noErr)
        ReportFailure("TerminalOpenInTerminal", err);
}
