// The program's string tables: property-list files of the main bundle, each a
// dictionary from a table id in decimal ("128", "925") to either an array of
// strings (a numbered table, items from 1) or a dictionary of strings (a
// keyed table). The tables are loaded into one list at start-up and only read
// afterwards; the first loaded table that holds an id in the asked form
// decides, later ones are not consulted.
//
// Error codes become sentences for the user through the keyed table 925;
// a code it has no words for still reads as one (the system's reason for a
// failed system call, a server's refusal for a reply code, else an
// unexpected error), with the number in parentheses.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "macbinary/SafeString.h"

enum : SInt32 {
    kGeneralStringsTable = 128,
    kGeneralStrings2Table = 129,
    kModuleNamesTable = 132,
    kStartupErrorTable = 134,
    kErrorMessagesTable = 925,
    kFolderPathsTable = 7700,
};

// Makes the empty list (dropping any list made before).
OSStatus InitStringTables();
// Adds the bundle resource <name>.plist to the end of the list; the read's
// status, or -4960 when it is no dictionary or cannot be added.
OSStatus LoadStringTable(const SafeString& name);
void DisposeStringTables();

// Item `index` of numbered table `table`, owned by the list; an empty string
// when there is none.
CFStringRef GetTableCFString(SInt32 table, SInt32 index);
// A copy of that item for a caller that keeps it (the tables go at
// shutdown): the caller releases it. The fallback's copy when the item is
// missing or empty; nil only when no memory is left.
CFStringRef CopyTableCFString(SInt32 table, SInt32 index, CFStringRef fallback);
String255 GetTableString(SInt32 table, SInt32 index);
void GetTableString(SafeString& text, SInt32 table, SInt32 index);
String255 GetTable128String(SInt32 index);
String255 GetTable129String(SInt32 index);
void GetTable129String(SafeString& text, SInt32 index);

// The text of `key` in keyed table `table`, owned by the list; nil (or an
// empty text) when there is none.
CFStringRef GetKeyedTableCFString(SInt32 table, const SafeString& key);
void GetKeyedTableString(SInt32 table, const SafeString& key, SafeString& text);

// The message for an error code from keyed table `table`; true when the table
// has one. Otherwise the text is the sentence of the fallback above.
Boolean MacOSErrorText(SInt32 table, OSStatus code, SafeString& text);
Boolean GetErrorText(OSStatus code, SafeString& text);
String255 MacOSErrorString(OSStatus code);

// A server's refusal travels as its reply code negated (FTP, HTTP): -599
// to -400.
Boolean IsServerReplyStatus(OSStatus code);
// Why something failed, for the user: the code's text and, for a server's
// refusal, what the server said (its reply line, quoted; a reply that does
// not start with the refusal's code is not the reason and is left out).
// Every window, report and message that tells of a failure takes its words
// from here.
void GetFailureText(OSStatus code, const SafeString& serverReply, SafeString& text);
