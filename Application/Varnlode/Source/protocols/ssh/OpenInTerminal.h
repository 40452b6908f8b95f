// Opening a server reached over ssh in a terminal program, in the folder
// being browsed: an interactive shell on the server, started by ssh inside
// the terminal the user chose.
//
// The terminals are the bundle's "Terminals.plist": per terminal its name, a
// creator code, an identifier (its desktop entry's id), the program, the
// arguments around the ssh command ("%command%" stands for the command's
// words) and a theme icon name. Only terminals whose program is on PATH are
// offered. The user's choice is the preference "TerminalHelper" ("Name",
// "Creator", "BundleID"); without a usable one it is the desktop's default
// terminal, "Terminal" (x-terminal-emulator).
//
// The terminal is started directly, each argument one argument, never
// through a local shell: ssh from the preference "SSHPath", "-t", "-p" and
// the port when there is one, the destination ("user@host", or the host),
// and one remote command: a "cd" into the folder (percent escapes decoded,
// then quoted as one word for the remote shell) followed by the host's
// preference "OpenInTerminalShellCommand", "$SHELL -i" when that is empty.
// A host or user that ssh would take for an option is refused.
//
// Everything runs on the main thread. Failures of opening are reported with
// ReportFailure ("TerminalOpenInTerminal"), never in a dialog.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/HIView.h"
#include "macbinary/SafeString.h"

#include <string>
#include <vector>

// Menu items of the pop-up carry these properties under the program's own
// creator: the name as text, the creator's four bytes, the identifier as
// text.
enum : OSType {
    kTerminalNameProperty = 'NAME',
    kTerminalCreatorProperty = 'CREA',
    kTerminalBundleProperty = 'BUND'
};

// String table 405: item 4 the menu command's title, 5 its alternate (^1 the
// terminal's name), 6 the pop-up's item when no terminal is installed.
enum : SInt32 {
    kTerminalStringsTable = 405,
    kOpenInTerminalTitleItem = 4,
    kOpenInTerminalAlternateItem = 5,
    kNoTerminalInstalledItem = 6,
};

void GetChosenTerminal(SafeString& name, OSType& creator, SafeString& bundleID);
void SetChosenTerminal(const SafeString& name, OSType creator, const SafeString& bundleID);

// Fills the pop-up with the installed terminals and selects the chosen one
// (else the first; one disabled item saying so when none is installed).
void BuildTerminalPopupMenu(ControlRef popup);
// Makes the selected item the chosen terminal.
void StoreTerminalPopupChoice(ControlRef popup);

void GetOpenInTerminalMenuTitle(SafeString& title);
void GetOpenInTerminalAlternateTitle(SafeString& title);

// The table's entry for the identifier: its program and argument template.
// -4960 when the table has none, kLSApplicationNotFoundErr when its program
// is not installed, the read error when the table cannot be read.
OSStatus FindTerminalProgram(const SafeString& bundleID, std::string& program,
                             std::vector<std::string>& arguments);
// The whole command line for the chosen terminal; paramErr for a host or
// user ssh would take for an option.
OSStatus BuildOpenInTerminalCommand(const SafeString& user, const SafeString& host, UInt16 port,
                                    const SafeString& path, std::vector<std::string>& command);
// Opens the shell: the user and host of the item's URL, the port (0 for
// none) and the remote folder.
void TerminalOpenInTerminal(const SafeString& user, const SafeString& host, UInt16 port,
                            const SafeString& path);
