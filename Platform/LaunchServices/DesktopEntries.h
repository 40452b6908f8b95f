// The desktop-entry files the launching and the programs-for-a-type lookups
// both read: the applications folders and the keys of a file's groups.
#pragma once

#include <string>
#include <vector>

// The absolute folders of a ":"-separated list (the fallback when the value
// is missing or empty).
std::vector<std::string> SplitFolderList(const char* value, const char* fallback);
// The data folders, the user's first: $XDG_DATA_HOME (else ~/.local/share),
// then $XDG_DATA_DIRS (else /usr/local/share and /usr/share).
std::vector<std::string> XDGDataFolders();
// $XDG_DATA_HOME/applications (else ~/.local/share/applications), then the
// applications folder of each of $XDG_DATA_DIRS (else /usr/local/share and
// /usr/share); only absolute folders.
std::vector<std::string> DesktopApplicationFolders();
// What the desktop's answers about its programs (the default program of a
// type or scheme, an entry's name) depend on that can change while a
// program runs: each applications folder (a new or removed entry changes
// its time) and each list of default programs, with its modification time
// or its absence. Equal texts mean no such change was seen; a cache of an
// answer compares them, which costs a few stat calls where asking again
// reads every entry or runs xdg-mime. `recent` tells that one of them
// changed within the last two seconds: a file system keeps times of a clock
// tick, so a change in the same tick would not show, and an answer found
// now is not to be kept.
std::string DesktopProgramsState(bool& recent);

// The value of the key in the group ("Desktop Entry"): blanks around "=" and
// a carriage return at the end left out, the last line of the key winning.
// False when the file cannot be read or has no such key.
bool ReadDesktopFileValue(const std::string& file, const std::string& group, const std::string& key,
                          std::string& value);
// The ";"-separated items of every line of the key in the group, in order,
// empty items left out.
std::vector<std::string> ReadDesktopFileList(const std::string& file, const std::string& group,
                                             const std::string& key);
