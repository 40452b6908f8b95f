// Small pure routines that turn FTP server replies into values and values into
// commands: the byte count of a transfer reply, the data address of PASV and
// EPSV, the PORT and EPRT commands, SIZE, MDTM and PWD, and the path form of
// VMS servers in both directions.
//
// Replies are what the control connection's reply reader returns: the last
// line of the reply, code included, as UTF-8. Every byte of a reply is the
// server's: the parsers read only within the line, never allocate by a count
// it claims and answer a failure status for anything malformed.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

enum : SInt16 {
    kPasvFieldTooLarge = -20, // a number above 255
    kPasvFieldNoDigits = -21, // no digits, or more than five
    kPasvMissingComma = -22,
    kPasvPortZero = -23, // all six numbers read, but the port is 0
};

// The "(N bytes)" a transfer reply announces (letter case ignored, at most 18
// digits); size is left as it is when there is none.
void ParseReplyByteCount(const SafeString& reply, SInt64& size);

// The six numbers of a 227 reply, from the first digit at or after its fifth
// character. All six are read whatever fails, address and port are stored in
// every case, and the last failure is the status (0 when none; port 0 alone
// is kPasvPortZero).
SInt16 ParsePasvReply(const SafeString& reply, UInt32& address, UInt16& port);

// The port of a 229 reply: "(", three printable delimiters other than digits
// (which need not be the same), then one to five digits. 0, or -1 with port unchanged; a port
// outside 1 to 65535 is refused rather than cut to 16 bits.
SInt16 ParseEpsvReply(const SafeString& reply, UInt16& port);

// "PORT h1,h2,h3,h4,p1,p2" and "EPRT |1|a.b.c.d|port|".
String255 BuildPortCommand(UInt32 address, UInt16 port);
String255 BuildEprtCommand(UInt32 address, UInt16 port);

// The size of a 213 reply: the one to fifty digits from the fifth character.
Boolean ParseSizeReply(const SafeString& reply, SInt64& size);

// "2xx YYYYMMDDhhmmss[.fraction]" as an absolute time in GMT (whole seconds);
// each field in range (years 1904 to 2999, seconds up to 60). False leaves
// time unchanged.
Boolean ParseMdtmReply(const SafeString& reply, double& time);

// The quoted path of a 257 reply ("" inside it stands for one quote),
// converted from VMS form when it is one, with every byte outside 33..126, "%"
// and the URL delimiters written as %XX so that the path can stand in a URL
// and come back unchanged when that URL is decoded. False when the reply has
// no quoted path; path then keeps what had been copied.
Boolean ParsePwdReply(const SafeString& reply, Boolean& vms, SafeString& path);

// A path "DEVICE:[DIR.SUB]" becomes "/DEVICE/DIR/SUB" and vms true; any other
// path is left alone and vms false.
void ConvertVMSPath(Boolean& vms, SafeString& path);

// The reverse for a VMS server: "/DEVICE/DIR/SUB" becomes "DEVICE:[DIR.SUB]",
// or, naming a file, "/DEVICE/DIR/name" becomes "DEVICE:[DIR]name". Nothing
// changes when vms is false, the path has no "/" or is "/".
void MakeVMSPath(Boolean vms, SafeString& path, Boolean namesFile);

// The server's path for a URL path: percent escapes decoded except %2F (a
// slash inside a name stays part of the name), then, for a VMS server, the
// VMS form (file or folder). A path that decodes to CR, LF or NUL is refused
// with paramErr and left as it was: sent in a command it would end the
// command early and make the rest a command of its own.
OSStatus ServerPathFromURLPath(Boolean vmsServer, SafeString& path, Boolean namesFile);

// Whether a failed transfer's reply speaks of the data connection, so that
// flipping between passive and active mode may help.
Boolean ReplyMentionsDataConnection(const SafeString& message);

// Whether a line of a listing's reply says that the server could not open or
// read the folder, although the reply's code calls the transfer done (vsftpd's
// "226 Transfer done (but failed to open directory).", pure-ftpd's
// "226-Sorry, we were unable to read [.]"): the empty listing that came is
// then no picture of the folder. Letter case is ignored.
Boolean ReplyLineSaysFolderUnread(const SafeString& line);
