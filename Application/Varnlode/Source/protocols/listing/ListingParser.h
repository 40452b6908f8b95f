// The one listing parse every remote folder listing goes through: the
// protocol engine writes the server's answer into a local file, and the parse
// turns that file into a FileInfoCollection.
//
// - FTP, SFTP, SCP and remote-helper listings are text, read whole (in the
//   host's "FTPCharset" for FTP, else UTF-8; text that does not decode is read
//   as ISO Latin 1 and the host is remembered as such) and matched line by
//   line against the listing formats (ListFormats.h), tried in table order: a
//   format that produces nothing in its first 20 lines, or that meets a line
//   it cannot fit, gives way to the next one from the first line again.
//   Recursive listings carry section headers ("sub/dir:") naming the folder
//   of the lines after them. Lines end at CR, LF or CR LF, except in a
//   listing whose lines all end with CR LF (as servers send them): there only
//   CR LF ends a line and a CR in a name stays in it ("Icon\r"), so the
//   listing file must hold the server's bytes unconverted.
// - WebDAV listings are multistatus XML (ParseWebDAVObject).
// - S3 listings are files of S3ListingLine records; folders are made from the
//   key prefixes below the listed folder, each once.
//
// A text listing is read honestly: a line that looks like an entry (not
// blank, not "total N", not a section header) but that the chosen format
// cannot read, or whose name or path the entry cannot hold whole, gives no
// entry and is counted; the count comes back with the entries and the first
// few such lines go to the transcript. A caller that removes or mirrors acts
// on nothing when the count is not 0: the folder holds items it does not
// know of.
//
// Whatever the server sends, every entry's path lies below the listed folder
// and every name is a single component: names that are empty, "." or "..",
// or that hold "/" or NUL once decoded are never listed, and the lines under
// a section header naming a folder outside the listed one give nothing.
//
// A parse is begun, stepped and ended by one caller on one cooperative thread;
// each step works for about two ticks so that the caller can yield.
#pragma once

#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFTimeZone.h"
#include "core/AssocStringsObject.h"
#include "core/MyFileInfo.h"
#include "core/MyRegex.h"
#include "core/MyStringLists.h"
#include "model/FileInfoCollection.h"

class ParseWebDAVObject;
struct WebDAVListItem;

using ListingLinkMode = SInt32;
enum : ListingLinkMode {
    kLinkKindByName = 0, // a link is a file or a folder as its target's name suggests
    kSkipLinks = 1,      // links are left out
    kLinksAsFiles = 2,   // every link is a file
};

enum : OSStatus {
    kListingNoStateErr = -108,
    kListingStoppedErr = -128,
    kListingXMLErrBase = -960000, // minus the XML parser's result
};

// Lines of one format try that gave no entry, with the first few kept for the
// transcript (shortened, control characters shown as \xNN).
inline constexpr SInt32 kListingUnreadLinesShown = 8;
struct ListingUnreadLines {
    SInt32 count;
    SInt32 shown;
    String255 lines[kListingUnreadLinesShown];
};

struct ListingParseState {
    OSStatus status;
    Boolean done;
    ProtocolKind kind;
    SInt32 lineCount; // entry lines handled with the current format
    String2502 folderPath;
    String2502 folderPathSlash;
    String2502 homePath;
    String2502 currentFolder; // percent-encoded folder of the lines being read
    Boolean headerSeen;
    Boolean recursive;
    Boolean previousLineBlank;
    Boolean allNamesLeadBlank;
    Boolean sectionOutside; // the current section header names a folder outside the listed one
    Boolean sectionUnread;  // the current section header was too long to name its folder whole
    String255 host;
    String255 user;
    String255 password;
    ListingLinkMode linkMode;
    CompiledRegex ignorePattern;
    FileInfoCollection* entries;
    Boolean formatMismatch;
    SInt32 entriesProduced;
    ListingUnreadLines unread;     // of the current format try
    ListingUnreadLines bestUnread; // of the try that read the whole text with the fewest
    Boolean anyTryRead;            // some try read the whole text
    LineReader reader;
    Boolean asciiText; // every byte of the text is ASCII, so every line is valid UTF-8
    // SFTP and SCP: the text is the server's bytes, undecoded; each line
    // that is no UTF-8 is read through ISO Latin 1 alone, its name's bytes
    // kept for the entry's path.
    Boolean serverBytes;
    // The text's last line has no line end: a listing cut short (its
    // transfer broken, then ended with a success reply) whose last name may
    // be cut too.
    Boolean lastLineCut;
    CFAbsoluteTime now;
    SInt32 currentYear; // the year of Now in the zone dates are composed in
    CFTimeZoneRef serverTimeZone;
    Boolean monthMayBeDay;
    Boolean dayMayBeMonth;
    Boolean swapDayMonth;
    Boolean hostReverseDates;
    SInt32 currentFormat;
    ParseWebDAVObject* webDAVParser;
    WebDAVListItem* nextWebDAVItem;
    FSIORefNum s3Fork;
    ForkLineReader s3Reader;
    AssocStringsObject* s3KeyMap;
    // Work done once per listing rather than once per line: the month names
    // met so far with their numbers, and the folder of the last entry with
    // its joined path up to the entry's name.
    SInt32 monthNameCount;
    String15 monthNames[16];
    UInt64 monthKeys[16]; // short names as numbers; 0 for longer ones
    SInt32 monthNumbers[16];
    String2502 joinFolder;
    String2502 joinPrefix;
    Boolean joinPrefixKnown;
};

// A new parse; the state stays nil when memory runs out. FolderPath may carry
// the recursive-listing flag, which then overrides `recursive`.
void BeginParseListing(ListingParseState*& state, const FileSpec& listingFile, ProtocolKind kind,
                       const SafeString& host, const SafeString& folderPath, const SafeString& user,
                       const SafeString& password, const SafeString& homePath, ListingLinkMode linkMode,
                       const SafeString& ignorePatternText, Boolean recursive);
// Works for about two ticks; true while more work remains.
Boolean ParseListingLine(ListingParseState* state);
// Ends the parse and frees the state (nil afterwards). The entries pass to
// the caller (nil unless the status is 0). `unparsedListing`: for text kinds,
// no format could read the listing (no entry, and lines that look like
// entries); for WebDAV, no item of the folder, not even the folder itself;
// for S3 left as the caller set it. `unreadLines`: for text kinds, the lines
// that look like entries and gave none (see above); for WebDAV and S3, the
// items whose names are longer than a name (never cut); when it is not 0 the
// transcript says so. -128 when the parse was stopped before its end.
OSStatus EndParseListing(ListingParseState*& state, FileInfoCollection*& entries, Boolean& unparsedListing,
                         SInt32& unreadLines, Boolean& wasRecursive);
// Begin, every step without yielding, end. `recursive` goes in as the default
// and comes back as whether the listing was recursive with sections.
OSStatus ParseListing(const FileSpec& listingFile, ProtocolKind kind, FileInfoCollection*& entries,
                      Boolean& unparsedListing, SInt32& unreadLines, const SafeString& host,
                      const SafeString& folderPath, const SafeString& user, const SafeString& password,
                      const SafeString& homePath, ListingLinkMode linkMode,
                      const SafeString& ignorePatternText, Boolean& recursive);

// One text line of the current format into an entry (or nothing).
void MatchListingPattern(ListingParseState& state, const SafeString& line);

// An ignore list (regular expressions, one a line) as one pattern: nil when
// it has none. A line that does not compile is left out and the transcript
// says so; it hides nothing.
CompiledRegex CompileIgnoreList(const SafeString& text);

// The clock a parse takes its Now from; nil restores the real one.
using ListingClockProc = CFAbsoluteTime (*)();
void SetListingParseClock(ListingClockProc clock);

// Whether every "/"-separated component of a percent-encoded relative path
// is a listable name once decoded (one trailing "/" allowed).
Boolean ListingRelativePathIsClean(const SafeString& relativePath);
// A decoded name that may be listed: not empty, ".", "..", no "/" or NUL.
Boolean IsListableName(const SafeString& name);
