// The table of listing formats: how the lines of FTP, SFTP, SCP and
// remote-helper folder listings are laid out. Layouts are not built in; they
// come from the bundle's "FTPListFormats.plist", read once at start-up:
// "Months" maps upper-case month names to 1..12, "Patterns" is the ordered
// list of formats, each a regular expression whose capture groups are named
// by one output letter each ("Outputs"), plus four flags set by the mere
// presence of their key ("VMS", "NoLeadingSpaces", "AmbiguousDates",
// "DefaultsToFile").
//
// The output letters: "N" name, "x" the name's type written apart from it
// (appended after a "."), "/" folder, "L" kind from the ls type character,
// "d" "<DIR>" or a size, "n" numeric mode, "P" symbolic mode, "S" size
// (digits grouped in thousands allowed; 512-byte blocks in a VMS format),
// "U" owner, "G" group, "e" EPLF facts, "t" and "T" Unix time in decimal and
// hexadecimal, "Y" year (two digits widened), "y" year or a time, "M" month
// (number or name), "D" day, "h" hour, "m" minute, "s" second, "a" AM or PM.
// Any other letter leaves its group unread ("_" by custom).
//
// A pattern may hold two macros, each expanded once: "MONTH" becomes the
// bare alternation of the month names, "OPTSFTP" an optional SFTP attribute
// suffix after the last field. A pattern that does not compile stays in the
// table and never matches.
//
// The table is built on the main thread before any listing is parsed and only
// read afterwards, so readers take no lock.
#pragma once

#include "core/MyRegex.h"
#include "macbinary/SafeString.h"
#include "toolkit/MyCFMutableDictionary.h"

struct FileSpec;

struct ListFormat {
    String255 name;
    String255 outputs;
    CompiledRegex pattern; // nil: the pattern did not compile
    Boolean vms;
    Boolean noLeadingSpaces;
    Boolean ambiguousDates;
    Boolean defaultsToFile;
};

enum : OSStatus {
    kListFormatsComponent = -34, // the start-up registry's code for this module
    kListFormatsNoFileErr = -43, // "FTPListFormats.plist" missing or unreadable
    kListFormatsNoPatternsErr = -206,
};

// The process-wide table, formats numbered from 1 in file order.
extern SInt32 ListFormatsCount;
extern ListFormat* ListFormats; // ListFormats[i - 1] is format i
// The "Months" dictionary; a name that is no key gives month 0.
extern MyCFMutableDictionary* ListMonths;
// " [SFTP[size,uid,gid,mode,mtime]]" at the very end of a text.
extern RegexMatch SFTPSuffixPattern;

// The month number of an upper-case name, 0 when there is none.
SInt32 ListMonthNumber(const SafeString& upperCaseName);

// Start-up procedure: builds the table from the bundle's formats file.
// -43 when the file cannot be read, -206 when it holds no patterns (or the
// suffix pattern does not compile); the component code becomes -34.
OSStatus LoadListFormats(SInt32& moduleCode);
// The same from another formats file (the tests' own layouts); a table
// loaded before is unloaded first.
OSStatus LoadListFormatsFromFile(const FileSpec& file);
// Shutdown procedure: frees the table, the suffix pattern and the months.
void UnloadListFormats();
// Registers the pair with the start-up registry.
void RegisterListFormats();
