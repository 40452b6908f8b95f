/*
 * Builds assertion lines around a stored program name and version and writes them to standard
 * output. Both checks share one formatter, which hands the finished line to Debugstring.
 * Initassertionscode has to run first, or the name and version come out as empty text.
 */
#include "macbinary/Myassertions.h"

#include "macbinary/Mytypes.h"

#include <cstdio>

String255 Gappname;
String255 Gappversion;

void Initassertionscode(std::string_view name, std::string_view version) {
    Initmytypes();
    Gappname.Assign(name);
    Gappversion.Assign(version);
}

void Debugstring(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    // Flushing each line keeps it from being lost in the buffer if the program dies soon after.
    std::fflush(stdout);
}

namespace {

void WriteAssertLine(std::string_view prefix, std::string_view place, SInt64 line) {
    std::string text(prefix);
    text += Gappname.View();
    text += ' ';
    text += Gappversion.View();
    text += " - ";
    text += place;
    text += ':';
    text += Numtostr(line).View();
    Debugstring(text);
}

} // namespace

void Assertcode(Boolean condition, std::string_view place, SInt64 line) {
    if (!condition)
        WriteAssertLine("Assert: ", place, line);
}

void Assertnoerrcode(OSStatus status, std::string_view place, SInt64 line) {
    if (status != noErr)
        WriteAssertLine(std::string("Assert: Error=") + Numtostr(status).Str() + " ", place, line);
}

void Stopnow() {}
