// Assertion and debug lines of the converter, stamped with the program's name
// and version. Assertions never stop the program: after the line is written
// the caller goes on.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

#include <string_view>

extern String255 Gappname;
extern String255 Gappversion;

// Stores the program's name and version (each cut to 255 bytes).
void Initassertionscode(std::string_view name, std::string_view version);

// Writes the text and a line end to the standard output stream and flushes it.
void Debugstring(std::string_view text);

// Nothing when `condition` holds; otherwise the line
// "Assert: <name> <version> - <place>:<line>".
void Assertcode(Boolean condition, std::string_view place, SInt64 line);

// Nothing when `status` is 0; otherwise the line
// "Assert: Error=<status> <name> <version> - <place>:<line>".
void Assertnoerrcode(OSStatus status, std::string_view place, SInt64 line);

// A place to stop in a debugger; does nothing.
void Stopnow();
