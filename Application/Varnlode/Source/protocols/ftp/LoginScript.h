// The login-script language that drives every FTP login, and the small text
// buffer through which the script (and other line-based texts) is read.
//
// A script is a list of lines ended by CR, LF or CR LF; each line is trimmed
// of tabs, line ends and blanks and read into 255 bytes (a longer line is
// cut). Keywords and variable names ignore letter case. A line is one of:
//   if VARIABLE / else / endif        conditional lines
//   send N TEXT                       a command; N (1-3 digits) is the
//                                     progress phase, %NAME% in TEXT a
//                                     variable reference
//   DEBUG, TLSCONNECT, TLSDISCONNECT, TLSTRANSFERS, GETNEWPASSWORD
//   requirecodeDIGITS                 the last reply's class must be a digit
// Anything else, an empty line included, is an error. The script is checked
// once at start-up; a malformed script stops the start-up with -206 and one
// debug-log line per error.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

enum : OSStatus { kLoginScriptInvalidErr = -206 };

// How appended lines end.
enum : UInt32 {
    kTextBufferCRLF = 0,
    kTextBufferCR = 1,
    kTextBufferLF = 2,
};

struct TextBuffer {
    Handle text;     // not owned unless TextBufferInitEmpty made it
    SInt32 position; // next line to read, or where the next line goes
    UInt32 lineEnding;
    SInt16 error; // the first memory error of an append, 0 while none
};

// Reads or appends to the caller's handle, which the buffer does not own.
void TextBufferInit(TextBuffer& buffer, Handle text, UInt32 lineEnding);
// A new empty handle that TextBufferDispose frees; a failed allocation is the
// buffer's error.
void TextBufferInitEmpty(TextBuffer& buffer, UInt32 lineEnding);
void TextBufferDispose(TextBuffer& buffer);
// Inserts the line and the buffer's line ending at the position, which moves
// past them. A failed insertion leaves text and position as they were and is
// kept as the error when it is the first.
void TextBufferAppendLine(TextBuffer& buffer, const SafeString& line);
// The next line as an offset into the text and a length, without its line
// end; false when the position was at the end. The position then passes the
// line, one CR if one follows, and one LF if one follows, so CR LF is one line
// end but LF CR is two.
Boolean TextBufferReadLine(TextBuffer& buffer, SInt32& start, SInt32& length);
// The same, the line copied into the string and cut to its capacity.
Boolean TextBufferReadLineString(TextBuffer& buffer, SafeString& line);

// What a trimmed script line is; the first form that fits decides.
enum LoginScriptStatement : SInt32 {
    kLoginScriptUnknown = 0,
    kLoginScriptIf,
    kLoginScriptElse,
    kLoginScriptEndif,
    kLoginScriptSend,
    kLoginScriptDebug,
    kLoginScriptTLSConnect,
    kLoginScriptTLSDisconnect,
    kLoginScriptTLSTransfers,
    kLoginScriptGetNewPassword,
    kLoginScriptRequireCode,
};

LoginScriptStatement ClassifyLoginScriptLine(const SafeString& line);
// The condition of an "if" line: the text after "if ", trimmed.
String255 LoginScriptIfCondition(const SafeString& line);
// The phase digits and the command text of a "send" line (the text after the
// blanks that follow the digits, trimmed).
void LoginScriptSendParts(const SafeString& line, SInt32& phase, SafeString& text);
// The digits after "requirecode".
String255 LoginScriptRequiredClasses(const SafeString& line);

// VIAPROXY, ANONYMOUS, PROXYHOST, PROXYUSER, PROXYPASS, PROXYACCT, HOST,
// RAWUSER, USER, PASS, ACCT, USETLS, MUSTTLS, USETLSTRANSFERS,
// MUSTTLSTRANSFERS, DROPTLS, and CODE followed by digits 1 to 5.
Boolean IsLoginScriptVariable(const SafeString& name);
// Whether the text between two "%" is a reference: a letter, then letters,
// digits or underscores.
Boolean IsLoginScriptReferenceName(const SafeString& name);

// The script text that every login reads from its start; filled once by the
// protocol engine's start-up and kept for the life of the program.
extern Handle gLoginScriptText;

// Checks the whole of gLoginScriptText: 0, or kLoginScriptInvalidErr after
// writing every error as one debug-log line that begins with its line number.
OSStatus ParseLoginScript();
