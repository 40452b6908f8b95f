// The session's login items: the desktop entries of the user's autostart
// folder ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart), which the
// desktop runs when the user logs in. An item is named by its entry's file
// and stands for the program its Exec line runs.
//
// Also the quoting a desktop entry's lines need, for every writer of one.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <string>
#include <vector>

struct LoginItem {
    std::string entryPath;   // the desktop entry
    std::string programPath; // the first word of its Exec line, unquoted
};

// The user's autostart folder; empty when neither variable nor home is set.
std::string LoginItemsFolder();
// The application entries of the folder, by file name; entries that run
// nothing are left out.
std::vector<LoginItem> CopySessionLoginItems();
// Writes the entry "<entryName>.desktop" (replacing one of that name) that
// runs the program with no arguments, made whole through a temporary file.
// fnfErr when there is no folder, ioErr when it cannot be written.
OSStatus AddSessionLoginItem(const std::string& entryName, const std::string& displayName,
                             const std::string& programPath);
OSStatus RemoveSessionLoginItem(const LoginItem& item);

// An argument of an Exec line: quoted, with the characters the quoting
// reserves escaped and "%" doubled (a field code otherwise).
std::string DesktopEntryExecArgument(const std::string& text);
// A value on one line: line breaks and backslashes escaped.
std::string DesktopEntryValue(const std::string& text);
