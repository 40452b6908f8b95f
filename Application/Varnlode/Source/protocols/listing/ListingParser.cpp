#include "protocols/listing/ListingParser.h"

#include "CarbonCore/MemoryManager.h"
#include "CarbonCore/Timing.h"
#include "core/MyCharsets.h"
#include "core/MyDiagnostics.h"
#include "core/MyNumberTexts.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/MyTextEncodings.h"
#include "model/HostSettings.h"
#include "model/PermissionTexts.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/listing/ListFormats.h"
#include "protocols/http/MyXMLParsers.h"
#include "protocols/http/S3ListingLine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

namespace {

ListingClockProc gClock = nullptr;

enum ItemType { kItemNone, kItemFile, kItemFolder, kItemLink };

// The file-type bits of a mode, and those of a folder.
constexpr UInt32 kModeTypeBits = 0170000;
constexpr UInt32 kModeFolderBits = 0040000;
constexpr UInt32 kModeLinkBits = 0120000;

// Text read in pieces of at most this many bytes; a longer line is no entry.
using ListingLine = String2502;

Boolean IsTextKind(ProtocolKind kind) {
    return kind >= kProtocolFTP && kind <= kProtocolSCP;
}

Boolean IsWebDAVKind(ProtocolKind kind) {
    return kind == kProtocolWebDAV || kind == kProtocolWebDAVS;
}

// Every byte below 33 or above 126 as %XX: the form paths of listing entries
// keep, in which a blank or a non-ASCII name is still one URL component.
// False when the encoded text did not fit whole.
Boolean EncodeOutsidePrintable(SafeString& s) {
    String2502 out;
    SInt32 needed = 0;
    for (SInt32 i = 0; i < s.length; ++i)
        needed += s.Chars()[i] < 33 || s.Chars()[i] > 126 ? 3 : 1;
    for (SInt32 i = 0; i < s.length; ++i) {
        const UInt8 b = s.Chars()[i];
        if (b < 33 || b > 126) {
            out.Append('%');
            out.Append(HexDigitChar(b >> 4));
            out.Append(HexDigitChar(b));
        } else {
            out.Append(char(b));
        }
    }
    s = out;
    return UInt32(needed) <= s.capacity;
}

void RemoveTrailingSlashUnlessRoot(SafeString& path) {
    if (path.length > 1 && path.Chars()[path.length - 1] == '/')
        path.length -= 1;
}

// Whether an encoded folder path lies at or below the listed folder.
Boolean FolderIsInside(const ListingParseState& state, const SafeString& folder) {
    if (state.folderPath.length == 0) {
        if (folder.length > 0 && folder.Chars()[0] == '/')
            return false;
        return ListingRelativePathIsClean(folder);
    }
    if (folder == state.folderPath)
        return true;
    if (state.folderPath == "/")
        return folder.length > 1 && folder.Chars()[0] == '/' &&
               ListingRelativePathIsClean(StringCopy(folder, 2, folder.length));
    return BeginsWith(folder, state.folderPathSlash, true) &&
           ListingRelativePathIsClean(StringCopy(folder, state.folderPathSlash.length + 1, folder.length));
}

// Blanks and tabs only, or "total N" (what ls writes above its entries).
Boolean IsBlankOrTotalLine(const SafeString& line) {
    const UInt8* p = line.Chars();
    SInt32 i = 0, n = line.length;
    auto skipBlanks = [&] {
        while (i < n && (p[i] == ' ' || p[i] == '\t'))
            ++i;
    };
    skipBlanks();
    if (i == n)
        return true;
    for (const char c : std::string_view("total")) {
        if (i == n || (p[i] | 0x20) != UInt8(c))
            return false;
        ++i;
    }
    const SInt32 gap = i;
    skipBlanks();
    if (i == gap || i == n || !IsDigitChar(char(p[i])))
        return false;
    while (i < n && IsDigitChar(char(p[i])))
        ++i;
    skipBlanks();
    return i == n;
}

// One line that looked like an entry and gave none; the first few are kept
// for the transcript, shortened to whole characters, control characters
// written as \xNN so that the transcript's own line ends stay its own.
void NoteUnreadLine(ListingUnreadLines& unread, const UInt8* bytes, SInt32 length) {
    unread.count += 1;
    if (unread.shown >= kListingUnreadLinesShown)
        return;
    String255& shown = unread.lines[unread.shown++];
    shown.length = 0;
    const SInt32 room = 160;
    SInt32 i = 0;
    for (; i < length && shown.length < room; ++i) {
        const UInt8 b = bytes[i];
        if (b < 32 || b == 127) {
            char escaped[5] = {'\\', 'x', HexDigitChar(b >> 4), HexDigitChar(b), 0};
            shown.Append(std::string_view(escaped, 4));
        } else {
            shown.Append(char(b));
        }
    }
    if (i < length) {
        while (shown.length > 0 && (shown.Chars()[shown.length - 1] & 0xC0) == 0x80)
            shown.length -= 1;
        if (shown.length > 0 && shown.Chars()[shown.length - 1] >= 0xC0)
            shown.length -= 1;
        shown.Append("...");
    }
}

void NoteUnreadLine(ListingParseState& state, const SafeString& line) {
    NoteUnreadLine(state.unread, line.Chars(), line.length);
}

// --- Dates ------------------------------------------------------------------

// The fields as the line wrote them, whole: a field no calendar date has
// (hour 25, day 31 of April) is caught before it could wrap or carry into
// another field.
struct ListingDate {
    SInt32 year = -1;
    SInt32 month = -1;
    SInt32 day = -1;
    SInt32 hour = 0;
    SInt32 minute = 0;
    double second = 0.0;
    // Whether the line gave a time of day at all (a line with a year
    // instead gives the day only).
    bool hasTime = false;
};

Boolean IsLeapYear(SInt32 year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

SInt32 DaysInMonth(SInt32 year, SInt32 month) {
    static const SInt8 days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

// A date the calendar has: the day exists in its month and year, the time of
// day exists. Anything else gives the entry no date rather than a shifted one.
Boolean IsCalendarDate(SInt32 year, const ListingDate& date) {
    return date.month >= 1 && date.month <= 12 && date.day >= 1 &&
           date.day <= DaysInMonth(year, date.month) && date.hour >= 0 && date.hour <= 23 &&
           date.minute >= 0 && date.minute <= 59 && date.second >= 0 && date.second < 60;
}

// A field's decimal number between blanks; 0 when it is none.
SInt32 ListGroupToInteger(std::string_view group) {
    SInt64 value = 0;
    if (!TryTextToInt64(group, value))
        return 0;
    return SInt32(UInt32(UInt64(value)));
}

void ExpandTwoDigitYear(SInt32& year) {
    if (year >= 0 && year < 70)
        year += 2000;
    else if (year >= 70 && year < 100)
        year += 1900;
}

CFAbsoluteTime FromUnixSeconds(double seconds) {
    return seconds - kCFAbsoluteTimeIntervalSince1970;
}

// Leading blanks, then digits of the base; false when there are none.
Boolean ReadUnixSeconds(std::string_view text, UInt32 base, double& seconds) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    double value = 0;
    SInt32 digits = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        SInt32 d = AlphanumericDigitValue(c);
        if (d < 0 || UInt32(d) >= base)
            break;
        value = value * base + d;
        ++digits;
    }
    seconds = value;
    return digits > 0;
}

void EnsureServerTimeZone(ListingParseState& state) {
    if (state.serverTimeZone != nullptr)
        return;
    String2502 url;
    BuildURL(url, state.kind, kActionLI, state.host, String2502(""), state.user, state.password,
             kURLNoPasswordMode);
    CFStringRef name = CopyPrefCFString(url, String255("FTPServerTimeZone"));
    if (name != nullptr) {
        state.serverTimeZone = CFTimeZoneCreateWithName(nullptr, name, true);
        CFRelease(name);
    }
    if (state.serverTimeZone == nullptr)
        state.serverTimeZone = CFTimeZoneCopyDefault();
    // The year a listing leaves out is the server's current year, so it is
    // taken in the zone its dates are read in.
    state.currentYear = CFAbsoluteTimeGetGregorianDate(state.now, state.serverTimeZone).year;
}

void ClearCollectedDates(ListingParseState& state) {
    FileInfo info;
    for (SInt32 i = 1; i <= state.entries->Count(); ++i) {
        state.entries->GetFileInfo(i, info);
        info.date = kFileInfoNoDate;
        state.entries->SetFileInfo(i, info);
    }
}

void SwapCollectedDayMonth(ListingParseState& state) {
    EnsureServerTimeZone(state);
    FileInfo info;
    for (SInt32 i = 1; i <= state.entries->Count(); ++i) {
        state.entries->GetFileInfo(i, info);
        if (info.date == kFileInfoNoDate)
            continue;
        // Split and recompose in the zone the date was composed in, so that
        // a late-evening date stays on its day.
        CFGregorianDate g = CFAbsoluteTimeGetGregorianDate(info.date, state.serverTimeZone);
        std::swap(g.day, g.month);
        info.date = CFGregorianDateGetAbsoluteTime(g, state.serverTimeZone);
        state.entries->SetFileInfo(i, info);
    }
}

void ComposeListingDate(ListingParseState& state, ListingDate date, FileInfo& entry) {
    if (date.day <= 0 || date.month <= 0)
        return;
    if (state.dayMayBeMonth && date.day > 12) {
        state.dayMayBeMonth = false;
        if (!state.monthMayBeDay) {
            ClearCollectedDates(state);
        } else if (state.swapDayMonth) {
            SwapCollectedDayMonth(state);
            state.swapDayMonth = false;
        }
    }
    if (state.monthMayBeDay && date.month > 12) {
        state.monthMayBeDay = false;
        if (!state.dayMayBeMonth) {
            ClearCollectedDates(state);
        } else if (!state.swapDayMonth) {
            SwapCollectedDayMonth(state);
            state.swapDayMonth = true;
        }
    }
    if (!state.dayMayBeMonth && !state.monthMayBeDay)
        return;
    if (state.swapDayMonth) {
        std::swap(date.day, date.month);
    }
    if (date.day < 1 || date.day > 31 || date.month < 1 || date.month > 12)
        return;
    EnsureServerTimeZone(state);
    // The year a listing leaves out is the latest that puts the date no more
    // than a day ahead; 29 February is only ever a leap year's.
    SInt32 year = date.year != -1 ? date.year : state.currentYear;
    auto compose = [&](SInt32 y) {
        const CFGregorianDate g{
            y, SInt8(date.month), SInt8(date.day), SInt8(date.hour), SInt8(date.minute), date.second};
        return CFGregorianDateGetAbsoluteTime(g, state.serverTimeZone);
    };
    if (date.year == -1 && (!IsCalendarDate(year, date) || compose(year) > state.now + 86400))
        year -= 1;
    if (!IsCalendarDate(year, date))
        return;
    entry.date = compose(year);
    if (!date.hasTime)
        entry.flags |= kFileInfoDayOnlyFlag;
}

// --- Output letters -----------------------------------------------------------

// What InitFileInfo gives, without clearing the bytes behind every string:
// an entry is made for each line, and only the numeric fields and the
// strings up to their lengths are ever read.
void ClearEntry(FileInfo& entry) {
    std::memset(static_cast<void*>(&entry), 0, kFileInfoNumericBytes);
    entry.name.length = entry.path.length = entry.host.length = entry.user.length = 0;
    entry.password.length = entry.owner.length = entry.group.length = 0;
    entry.size = kFileInfoNoSize;
    entry.date = kFileInfoNoDate;
    entry.permissions = kFileInfoNoPermissions;
}

// A listing names the same dozen months on every line; each name is looked
// up in the months table once.
// A name of up to seven bytes as one number (its bytes and its length), so
// that the names met so far are told apart without comparing texts; 0 for
// longer names.
UInt64 ShortNameKey(std::string_view name) {
    if (name.size() > 7)
        return 0;
    UInt64 key = UInt64(name.size()) << 56;
    for (size_t i = 0; i < name.size(); ++i)
        key |= UInt64(UInt8(name[i])) << (8 * i);
    return key;
}

SInt32 MonthNumber(ListingParseState& state, const SafeString& upperCaseName) {
    const std::string_view name = upperCaseName.View();
    const UInt64 key = ShortNameKey(name);
    for (SInt32 i = 0; i < state.monthNameCount; ++i)
        if (key != 0 ? state.monthKeys[i] == key : state.monthNames[i].View() == name)
            return state.monthNumbers[i];
    const SInt32 month = ListMonthNumber(upperCaseName);
    const SInt32 slots = SInt32(sizeof state.monthNames / sizeof state.monthNames[0]);
    if (state.monthNameCount < slots && UInt32(upperCaseName.length) <= state.monthNames[0].capacity) {
        state.monthNames[state.monthNameCount] = upperCaseName;
        state.monthKeys[state.monthNameCount] = key;
        state.monthNumbers[state.monthNameCount] = month;
        state.monthNameCount += 1;
    }
    return month;
}

// Decimal digits from the 1-based position, which moves past them; false when
// there is no digit there or the value overflows.
Boolean ParseDecimalDigits(const SafeString& text, SInt32& position, SInt64& value) {
    if (position < 1 || position > text.length || !IsDigitChar(char(text.Chars()[position - 1])))
        return false;
    Boolean ok = true;
    UInt64 v = 0;
    while (position <= text.length && IsDigitChar(char(text.Chars()[position - 1]))) {
        const UInt64 digit = UInt64(text.Chars()[position - 1] - '0');
        if (v > 922337203685477580 || v * 10 + digit > UInt64(INT64_MAX))
            ok = false;
        else
            v = v * 10 + digit;
        ++position;
    }
    value = SInt64(v);
    return ok;
}

void ParseEPLFFacts(const SafeString& facts, FileInfo& entry, ItemType& type) {
    type = kItemFile;
    SInt32 i = 1;
    while (i <= facts.length) {
        const char c = char(facts.Chars()[i - 1]);
        ++i;
        if (c == 'm') {
            SInt64 seconds = 0;
            if (ParseDecimalDigits(facts, i, seconds))
                entry.date = FromUnixSeconds(double(seconds));
        } else if (c == 's') {
            SInt64 size = 0;
            entry.size = ParseDecimalDigits(facts, i, size) ? size : kFileInfoNoSize;
        } else if (c == '/') {
            type = kItemFolder;
        } else if (c == 'r') {
            type = kItemFile;
        } else if (c == ',') {
            continue;
        } else {
            while (i <= facts.length && facts.Chars()[i - 1] != ',')
                ++i;
        }
        if (i <= facts.length && facts.Chars()[i - 1] == ',')
            ++i;
    }
}

// A field's signed decimal number; 0 when it is none. Sizes may be written
// with the digits grouped in threes by the locale's separator ("1,234,567",
// "1.234.567", "1'234'567", or a blank, a no-break space or a narrow
// no-break space as French writes them); the grouping must be regular, so
// that "1,5" or "12.34" are not taken for 15 or 1234.
SInt64 ListGroupToInt64(std::string_view group) {
    SInt64 value = 0;
    if (TryTextToInt64(group, value))
        return value;
    while (!group.empty() && group.front() == ' ')
        group.remove_prefix(1);
    char digits[32];
    size_t n = 0, run = 0, groups = 0;
    for (size_t i = 0; i < group.size(); ++i) {
        const char c = group[i];
        if (IsDigitChar(c)) {
            if (n == sizeof digits - 1 || (groups > 0 && run == 3))
                return 0;
            digits[n++] = c;
            ++run;
            continue;
        }
        // One separator between groups: ASCII, U+00A0 or U+202F.
        size_t width = 1;
        if (group.substr(i, 2) == "\xC2\xA0")
            width = 2;
        else if (group.substr(i, 3) == "\xE2\x80\xAF")
            width = 3;
        else if (c != ',' && c != '.' && c != '\'' && c != ' ')
            return 0;
        if (run == 0 || run > 3 || (groups > 0 && run != 3))
            return 0;
        run = 0;
        ++groups;
        i += width - 1;
    }
    if (groups == 0 || run != 3)
        return 0;
    TryTextToInt64(std::string_view(digits, n), value);
    return value;
}

// A text cut to at most `limit` bytes without splitting a UTF-8 character.
std::string_view WholeCharacters(std::string_view text, size_t limit) {
    if (text.size() <= limit)
        return text;
    size_t cut = limit;
    while (cut > 0 && (UInt8(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

// `group` is never empty; only names and EPLF facts are longer than 255 bytes.
void ApplyOutputLetter(ListingParseState& state, const ListFormat& format, char letter,
                       std::string_view group, FileInfo& entry, SafeString& name, ItemType& type,
                       ListingDate& date) {
    switch (letter) {
    case 'N':
        name.Assign(group);
        break;
    case '/':
        type = kItemFolder;
        break;
    case 'L':
        if (group[0] == 'd')
            type = kItemFolder;
        else if (group[0] == '-')
            type = kItemFile;
        else if (group[0] == 'l')
            type = kItemLink;
        break;
    case 'd':
        if (group == "<DIR>") {
            type = kItemFolder;
        } else {
            entry.size = ListGroupToInt64(group);
            type = kItemFile;
        }
        break;
    case 'n': {
        String255 text(group);
        if (text.length == 7)
            StringDelete(text, 1, 1);
        UInt32 mode = 0;
        if (ParseOctalPermissionText(StringCopy(text, 3, 4), mode))
            entry.permissions = mode;
        const String255 kindDigits(StringCopy(text, 1, 2));
        if (kindDigits == "04")
            type = kItemFolder;
        else if (kindDigits == "10")
            type = kItemFile;
        else if (kindDigits == "12")
            type = kItemLink;
        break;
    }
    case 'P': {
        UInt32 mode = kFileInfoNoPermissions;
        ParsePermissionText(String255(group), mode);
        entry.permissions = mode;
        break;
    }
    case 'S':
        entry.size = ListGroupToInt64(group);
        if (format.vms) // 512-byte blocks; a count no size can hold is no size
            entry.size =
                entry.size >= 0 && entry.size <= INT64_MAX / 512 ? entry.size * 512 : kFileInfoNoSize;
        break;
    case 'U':
        entry.owner.Assign(group);
        break;
    case 'G':
        entry.group.Assign(group);
        break;
    case 'x': // a name's type written apart from it (as CMS lists "PROFILE EXEC")
        if (name.length > 0) {
            name.Append('.');
            name.Append(group);
        }
        break;
    case 'e':
        ParseEPLFFacts(String2502(group), entry, type);
        break;
    case 't':
    case 'T': {
        double seconds = 0;
        if (ReadUnixSeconds(group, letter == 't' ? 10 : 16, seconds))
            entry.date = FromUnixSeconds(seconds);
        break;
    }
    case 'Y':
        date.year = ListGroupToInteger(group);
        ExpandTwoDigitYear(date.year);
        break;
    case 'y':
        if (group.size() == 5 && group[2] == ':') {
            date.hour = ListGroupToInteger(group.substr(0, 2));
            date.minute = ListGroupToInteger(group.substr(3, 2));
            date.hasTime = true;
        } else {
            date.year = ListGroupToInteger(group);
        }
        break;
    case 'M': {
        const char c = group[0];
        if (c == ' ' || IsDigitChar(c)) {
            date.month = ListGroupToInteger(group);
        } else {
            String255 upper(group);
            for (SInt32 i = 0; i < upper.length; ++i)
                if (IsLowerCaseChar(char(upper.Chars()[i])))
                    upper.Chars()[i] = UInt8(upper.Chars()[i] - 'a' + 'A');
            date.month = MonthNumber(state, upper);
        }
        break;
    }
    case 'D':
        date.day = ListGroupToInteger(group);
        break;
    case 'h':
        date.hour = ListGroupToInteger(group);
        date.hasTime = true;
        break;
    case 'm':
        date.minute = ListGroupToInteger(group);
        date.hasTime = true;
        break;
    case 's':
        date.second = double(ListGroupToInteger(group));
        date.hasTime = true;
        break;
    case 'a':
        if (date.hour == 12)
            date.hour = 0;
        if (group[0] == 'P' || group[0] == 'p')
            date.hour += 12;
        break;
    default:
        break;
    }
}

// The SFTP attribute suffix at the end of the name: its fields win over what
// the long name said, except that owner and group only fill empty fields.
// Names are read once a line, and few carry the suffix: one without its
// opening text is not tried. `options` may say the name is known to be valid.
void TakeSFTPSuffix(SafeString& name, FileInfo& entry, UInt32 options) {
    if (SFTPSuffixPattern.pattern == nullptr || name.View().find(" [SFTP[") == std::string_view::npos)
        return;
    SInt32 ovector[kRegexMatchVectorSize];
    const SInt32 result = RegexExec(SFTPSuffixPattern.pattern, options, name.Chars(), name.length, ovector,
                                    kRegexMatchVectorSize);
    if (result != 6)
        return;
    String255 field;
    SInt64 value = 0;
    CopyMatchGroup(name.Chars(), ovector, result, 1, field);
    if (field.length > 0 && TryStringToInt64(field, value))
        entry.size = value;
    CopyMatchGroup(name.Chars(), ovector, result, 2, field);
    if (field.length > 0 && entry.owner.length == 0)
        entry.owner = field;
    CopyMatchGroup(name.Chars(), ovector, result, 3, field);
    if (field.length > 0 && entry.group.length == 0)
        entry.group = field;
    CopyMatchGroup(name.Chars(), ovector, result, 4, field);
    if (field.length > 0 && TryStringToInt64(field, value))
        entry.permissions = UInt32(UInt64(value));
    CopyMatchGroup(name.Chars(), ovector, result, 5, field);
    double seconds = 0;
    if (field.length > 0 && ReadUnixSeconds(field.View(), 10, seconds))
        entry.date = FromUnixSeconds(seconds);
    name.length = ovector[0];
}

void RestoreLeadingSpaces(ListingParseState& state) {
    FileInfo info;
    for (SInt32 i = 1; i <= state.entries->Count(); ++i) {
        state.entries->GetFileInfo(i, info);
        String2502 name(" ");
        name.Append(info.name);
        // Each entry keeps the folder it was listed in (a recursive listing
        // has several).
        String2502 folder, path;
        GetParentPath(info.path, folder);
        JoinEncodedPathComponent(folder, name, path);
        // A name or path that the blank makes too long for the entry is not
        // cut: the entry goes, as a line the listing could not give whole.
        if (UInt32(name.length) > info.name.capacity || UInt32(path.length) == path.capacity) {
            NoteUnreadLine(state.unread, name.Chars(), name.length);
            state.entries->DeleteByIndex(i);
            --i;
            continue;
        }
        info.name = name;
        info.path = path;
        state.entries->SetFileInfo(i, info);
    }
}

// An entry's path: the folder of its section, then its name encoded as one
// component. A name is never read as a path of its own, whatever it looks
// like: "c:notes" is a file in the folder, not a drive. A name holds no "/"
// and is never "." or "..", so it takes no part in cleaning the folder's dot
// segments: the folder's part is worked out once per folder and each name is
// appended to it.
// False, and the path unchanged, when the joined path would not fit whole: a
// cut path names another item.
Boolean JoinEntryPath(ListingParseState& state, const SafeString& name, SafeString& path) {
    const SafeString& folder = state.currentFolder;
    if (!state.joinPrefixKnown || !(state.joinFolder == folder)) {
        state.joinFolder = folder;
        String2502 probe;
        JoinEncodedPathComponent(folder, String255("x"), probe);
        state.joinPrefixKnown = folder.length > 0 && probe.length > 0 &&
                                probe.Chars()[probe.length - 1] == 'x' &&
                                (probe.length == 1 || probe.Chars()[probe.length - 2] == '/');
        state.joinPrefix.Assign(probe.Chars(), size_t(state.joinPrefixKnown ? probe.length - 1 : 0));
    }
    String2502 encoded(name);
    CharSet escaped;
    escaped.Include(0);
    escaped.Include('/');
    EncodePercentEscapes(encoded, escaped);
    if (UInt32(encoded.length) == encoded.capacity ||
        UInt32(folder.length + 1 + encoded.length) > path.capacity)
        return false;
    if (state.joinPrefixKnown) {
        path.Assign(state.joinPrefix);
        path.Append(encoded);
        return true;
    }
    if (folder.length > 0 && IsAbsolutePath(encoded, false)) {
        String2502 inFolder("./");
        inFolder.Append(encoded);
        JoinPath(folder, inFolder, false, path);
        return true;
    }
    JoinPath(folder, encoded, false, path);
    return true;
}

// `options` may say the name is known to be valid UTF-8.
Boolean IgnoredName(const ListingParseState& state, const SafeString& name, UInt32 options = 0) {
    return state.ignorePattern != nullptr &&
           RegexExec(state.ignorePattern, options, name.Chars(), name.length, nullptr, 0) >= 0;
}

// --- Text listings --------------------------------------------------------------

// The next line whole; a line longer than a listing line is read to its end
// and reported as too long.
OSStatus ReadListingLine(LineReader& reader, SafeString& line, Boolean& tooLong, char* lastChar = nullptr) {
    tooLong = false;
    OSStatus err = LineReaderReadLine(reader, line);
    if (lastChar != nullptr)
        *lastChar = line.length > 0 ? char(line.Chars()[line.length - 1]) : 0;
    if (err != noErr || UInt32(line.length) < line.capacity)
        return err;
    ListingLine rest;
    do {
        if (LineReaderReadLine(reader, rest) != noErr)
            break;
        tooLong = tooLong || rest.length > 0;
        if (lastChar != nullptr && rest.length > 0)
            *lastChar = char(rest.Chars()[rest.length - 1]);
    } while (UInt32(rest.length) == rest.capacity);
    return noErr;
}

void RestartListingParse(ListingParseState& state) {
    const ListFormat& format = ListFormats[state.currentFormat - 1];
    state.done = false;
    state.monthMayBeDay = state.dayMayBeMonth = true;
    state.previousLineBlank = state.allNamesLeadBlank = true;
    state.lineCount = 0;
    state.swapDayMonth = state.hostReverseDates && format.ambiguousDates;
    state.headerSeen = false;
    state.sectionOutside = false;
    state.sectionUnread = false;
    state.entries->Clear();
    state.status = noErr;
    state.entriesProduced = 0;
    state.formatMismatch = false;
    state.currentFolder = state.folderPath;
    state.unread.count = state.unread.shown = 0;
    LineReaderSetPosition(state.reader, 0);
}

// Counts, from the reader's position to the end, the lines that look like
// entries (for a listing that no format read whole: every one is unread).
void NoteRemainingLinesUnread(ListingParseState& state) {
    ListingLine line;
    Boolean previousBlank = state.previousLineBlank;
    Boolean tooLong = false;
    while (ReadListingLine(state.reader, line, tooLong) == noErr) {
        const Boolean header = state.recursive && !tooLong && EndsWith(line, String255(":"), true) &&
                               (previousBlank || (!ContainsChar(' ', line) && !ContainsChar('\t', line)));
        previousBlank = line.length == 0;
        if (!header && (tooLong || !IsBlankOrTotalLine(line)))
            NoteUnreadLine(state, line);
    }
}

// `abandoned`: the current format was found not to fit before the end of
// the text. When it was the last one, what it listed stays and the lines it
// did not come to are unread.
void TryNextListFormat(ListingParseState& state, Boolean abandoned) {
    state.currentFormat += 1;
    if (state.currentFormat > ListFormatsCount) {
        state.done = true;
        if (abandoned && state.entries->Count() > 0)
            NoteRemainingLinesUnread(state);
    } else {
        RestartListingParse(state);
    }
}

void EndOfText(ListingParseState& state) {
    state.status = noErr;
    // A try that read every line; the one that left the fewest unread speaks
    // for a listing that no format lists anything of (an empty folder listed
    // with "." and "..", or one whose names are all ignored).
    if (!state.anyTryRead || state.unread.count < state.bestUnread.count) {
        state.bestUnread = state.unread;
        state.anyTryRead = true;
    }
    if (state.entries->Count() == 0)
        TryNextListFormat(state, false);
    else
        state.done = true;
}

// The custom-icon file "Icon\r" splits its listing line at the CR; the piece
// before it and the remainder after it are dropped together.
void SkipIconFileLine(ListingParseState& state, SafeString& line) {
    if (!EndsWith(line, String255(" Icon"), false))
        return;
    SInt32 mark = 0;
    LineReaderGetPosition(state.reader, mark);
    ListingLine next1, next2;
    Boolean tooLong = false;
    if (ReadListingLine(state.reader, next1, tooLong) != noErr ||
        (next1.length > 0 &&
         (SFTPSuffixPattern.pattern == nullptr ||
          RegexExec(SFTPSuffixPattern.pattern, 0, next1.Chars(), next1.length, nullptr, 0) < 0))) {
        LineReaderSetPosition(state.reader, mark);
        return;
    }
    if (ReadListingLine(state.reader, next2, tooLong) != noErr || EndsWith(next2, String255(":"), true)) {
        LineReaderSetPosition(state.reader, mark);
        return;
    }
    line = next2;
}

Boolean IsVMSEntryComplete(const SafeString& text) {
    SInt32 i = 0;
    while (i < text.length && text.Chars()[i] != ']')
        ++i;
    if (i == text.length)
        return false;
    SInt32 s = 1;
    for (++i; i < text.length; ++i) {
        const char c = char(text.Chars()[i]);
        if (c == ']')
            s = 1;
        else if (c == ' ')
            s = (s == 1 || s == 2) ? 2 : 0;
        else if (c == '(') {
            if (s == 2)
                return true;
            s = 0;
        }
    }
    return false;
}

void JoinVMSContinuationLines(ListingParseState& state, SafeString& line) {
    ListingLine joined(line);
    SInt32 mark = 0;
    LineReaderGetPosition(state.reader, mark);
    for (SInt32 k = 0; k < 2; ++k) {
        ListingLine next;
        Boolean tooLong = false;
        if (ReadListingLine(state.reader, next, tooLong) != noErr || next.length == 0)
            break;
        joined.Append(' ');
        joined.Append(next);
        if (IsVMSEntryComplete(joined))
            break;
    }
    if (IsVMSEntryComplete(joined))
        line = joined;
    else
        LineReaderSetPosition(state.reader, mark);
}

Boolean VMSLineNeedsJoin(const SafeString& line) {
    SInt32 semicolon = StringPos(";", line);
    return semicolon > 0 && semicolon < line.length && IsDigitChar(char(line.Chars()[semicolon])) &&
           !IsVMSEntryComplete(line);
}

void HandleEntryLine(ListingParseState& state, ListingLine& line, Boolean tooLong) {
    const ListFormat& format = ListFormats[state.currentFormat - 1];
    if (state.status == noErr && format.vms && VMSLineNeedsJoin(line))
        JoinVMSContinuationLines(state, line);
    if (state.status == noErr)
        state.lineCount += 1;
    state.previousLineBlank = line.length == 0;
    // The last line without its line end may hold a name cut short: read as
    // an entry it would name another item (a removal would act on it).
    const Boolean cut = state.lastLineCut && state.reader.position >= state.reader.length;
    if (tooLong || (cut && !IsBlankOrTotalLine(line)))
        NoteUnreadLine(state, line);
    else if (line.length > 0)
        MatchListingPattern(state, line);
}

// `whole`: the header line was read whole; a header too long for the folder
// path leaves the entries of its section unread (under a cut path they would
// be other items).
void HandleSectionHeader(ListingParseState& state, ListingLine& line, Boolean whole) {
    String2502 header(StringCopy(line, 1, line.length - 1));
    if (!ContainsChar('/', header) && ContainsChar('\\', header))
        for (SInt32 i = 0; i < header.length; ++i)
            if (header.Chars()[i] == '\\')
                header.Chars()[i] = '/';
    if (state.kind == kProtocolVFTP)
        DecodePercentEscapes(header, CharSet("/"));
    // A header that climbs with ".." leads out of the listed folder, wherever
    // it ends.
    const Boolean climbs = header == ".." || StringPos("../", header) == 1 || StringPos("/../", header) > 0 ||
                           EndsWith(header, String255("/.."), true);
    const Boolean absolute = header.length > 0 && header.Chars()[0] == '/';
    if (absolute && !(state.folderPath.length > 0 && state.folderPath.Chars()[0] == '/') &&
        state.homePath.length > 0 && state.homePath.Chars()[0] == '/') {
        RemoveTrailingSlashUnlessRoot(header);
        String2502 homeSlash(state.homePath);
        homeSlash.Append('/');
        if (BeginsWith(header, homeSlash, true))
            StringDelete(header, 1, homeSlash.length);
        else if (state.homePath == "/")
            StringDelete(header, 1, 1);
        else if (header == state.homePath)
            header.length = 0;
        whole = EncodeOutsidePrintable(header) && whole;
        state.currentFolder = header;
    } else {
        whole = EncodeOutsidePrintable(header) && whole &&
                UInt32(state.folderPath.length + 1 + header.length) < state.currentFolder.capacity;
        JoinPath(state.folderPath, header, false, state.currentFolder);
    }
    state.sectionUnread = !whole;
    if (!whole)
        NoteUnreadLine(state, line);
    // A header naming a folder elsewhere (absolute, or climbing with "..")
    // would put its entries outside the listed folder: they are not listed.
    state.sectionOutside = climbs || !FolderIsInside(state, state.currentFolder);
    state.headerSeen = true;

    Boolean tooLong = false;
    OSStatus err = ReadListingLine(state.reader, line, tooLong);
    if (err == eofErr) {
        EndOfText(state);
        return;
    }
    state.status = err;
    HandleEntryLine(state, line, tooLong);
}

void StepTextListing(ListingParseState& state) {
    ListingLine line;
    Boolean tooLong = false;
    char lastChar = 0;
    OSStatus err = ReadListingLine(state.reader, line, tooLong, &lastChar);
    if (err == eofErr) {
        EndOfText(state);
        return;
    }
    state.status = err;
    if (state.status == noErr)
        SkipIconFileLine(state, line);
    if (state.status == noErr && state.recursive && lastChar == ':' &&
        (state.previousLineBlank || (!ContainsChar(' ', line) && !ContainsChar('\t', line)))) {
        HandleSectionHeader(state, line, !tooLong);
    } else {
        HandleEntryLine(state, line, tooLong);
    }
    if (state.done || state.status != noErr)
        return;
    if (state.formatMismatch)
        TryNextListFormat(state, true);
    else if (state.lineCount > 19 && state.entriesProduced == 0)
        TryNextListFormat(state, true);
}

// --- WebDAV and S3 ----------------------------------------------------------

// The entry's name, the last component of its path: false, with an unread
// line in its place, for a name longer than a name, which a cut would make
// another item's.
Boolean TakeEntryName(ListingParseState& state, FileInfo& entry) {
    if (GetURLFileNameWhole(entry.path, entry.name))
        return true;
    NoteUnreadLine(state, entry.path);
    return false;
}

Boolean AddS3ListingEntry(ListingParseState& state, FileInfo& entry) {
    entry.protocol = state.kind;
    if (!TakeEntryName(state, entry))
        return false;
    entry.host = state.host;
    entry.user = state.user;
    entry.password = state.password;
    if (!IsListableName(entry.name) || IgnoredName(state, entry.name))
        return false;
    state.entries->AddFileInfo(entry);
    return true;
}

// Whether an encoded path lies strictly below the listed folder, every
// component of it a listable name.
Boolean PathIsBelowFolder(const ListingParseState& state, const SafeString& path) {
    if (state.folderPathSlash.length > 0) {
        if (path.length <= state.folderPathSlash.length || !BeginsWith(path, state.folderPathSlash, false))
            return false;
        return ListingRelativePathIsClean(StringCopy(path, state.folderPathSlash.length + 1, path.length));
    }
    if (state.folderPath == "/")
        return path.length > 1 && path.Chars()[0] == '/' &&
               ListingRelativePathIsClean(StringCopy(path, 2, path.length));
    return path.length > 0 && path.Chars()[0] != '/' && ListingRelativePathIsClean(path);
}

// A component of a path as the bytes it names.
std::string DecodedComponent(std::string_view component) {
    String2502 decoded(component);
    DecodePercentEscapes(decoded, CharSet());
    return decoded.Str();
}

// An href below the listed folder written in the folder's own form: servers
// escape the same name in their own ways (lighttpd writes "%3A" for ":"),
// so the folder's components are compared as the bytes they name, and the
// rest of the href is joined to the folder as the request named it. False
// for an href outside the folder; the folder itself gives the folder's path.
Boolean HrefInFolderForm(const ListingParseState& state, const SafeString& href, SafeString& path) {
    const std::string_view folder = state.folderPath.View();
    const std::string_view text = href.View();
    if (folder.empty() || folder[0] != '/' || text.empty() || text[0] != '/')
        return false;
    size_t f = 1, h = 1;
    while (f < folder.size()) {
        const size_t folderEnd = std::min(folder.find('/', f), folder.size());
        const size_t hrefEnd = std::min(text.find('/', h), text.size());
        if (h >= text.size() || DecodedComponent(folder.substr(f, folderEnd - f)) !=
                                    DecodedComponent(text.substr(h, hrefEnd - h)))
            return false;
        f = folderEnd + 1;
        h = hrefEnd + 1;
    }
    if (h >= text.size()) {
        path.Assign(state.folderPath);
        return true;
    }
    const std::string_view rest = text.substr(h);
    if (size_t(state.folderPathSlash.length) + rest.size() > path.capacity)
        return false;
    String2502 joined(state.folderPathSlash);
    joined.Append(rest);
    path.Assign(joined);
    return true;
}

void AddWebDAVListingItem(ListingParseState& state, const WebDAVListItem& item) {
    FileInfo entry;
    InitFileInfo(entry);
    entry.path.Assign(std::string_view(item.href != nullptr ? item.href : ""));
    if (IsHTTPURL(entry.path) || IsWebDAVURL(entry.path)) {
        RemoveURLScheme(entry.path, true);
        SInt32 slash = StringPos("/", entry.path);
        if (slash == 0)
            entry.path.length = 0;
        else
            StringDelete(entry.path, 1, slash - 1);
    }
    if (ContainsChar(' ', entry.path))
        EncodeOutsidePrintable(entry.path);
    // Only items below the folder itself: "/davx/f" is no child of "/dav".
    if (!HrefInFolderForm(state, entry.path, entry.path))
        return;
    // The folder itself counts: an empty folder's listing was read, where
    // one whose items all lie elsewhere was not.
    state.entriesProduced += 1;
    if (!PathIsBelowFolder(state, entry.path))
        return;
    if (item.size >= 0)
        entry.size = item.size;
    if (item.date != kFileInfoNoDate)
        entry.date = item.date;
    entry.protocol = state.kind;
    if (item.collection) {
        entry.action = kActionLI;
        entry.size = kFileInfoNoSize;
    } else {
        entry.action = kActionDN;
    }
    if (entry.path == state.folderPath || entry.path == state.folderPathSlash || !TakeEntryName(state, entry))
        return;
    entry.host = state.host;
    entry.user = state.user;
    entry.password = state.password;
    if (!IsListableName(entry.name) || IgnoredName(state, entry.name))
        return;
    state.entries->AddFileInfo(entry);
}

void ParseS3ListingRecord(ListingParseState& state, const SafeString& line) {
    FileInfo entry;
    ParseS3ListingLine(line, entry);
    if (entry.action == kActionLI) {
        if (PathIsBelowFolder(state, entry.path))
            AddS3ListingEntry(state, entry);
        return;
    }
    if (!PathIsBelowFolder(state, entry.path))
        return;
    String2502 base(state.folderPathSlash);
    if (base.length == 0 && state.folderPath == "/")
        base = "/";
    String2502 rel(StringCopy(entry.path, base.length + 1, entry.path.length));
    String255 value;
    state.s3KeyMap->Lookup(rel, value);
    if (value == "0")
        return;
    if (!state.recursive) {
        SInt32 slash = StringPos("/", rel);
        if (slash > 0)
            rel.length = slash;
    }
    for (SInt32 i = 0; i < rel.length; ++i) {
        if (rel.Chars()[i] != '/')
            continue;
        String2502 sub(StringCopy(rel, 1, i));
        state.s3KeyMap->Lookup(sub, value);
        if (value == "0")
            continue;
        SInt64 index = 0;
        if (TryStringToInt64(value, index) && index > 0) {
            FileInfo replaced;
            state.entries->GetFileInfo(SInt32(index), replaced);
            replaced.action = kActionRF;
            state.entries->SetFileInfo(SInt32(index), replaced);
        }
        state.s3KeyMap->Set(sub, String255("0"));
        FileInfo folder(entry);
        folder.path = base;
        folder.path.Append(sub);
        folder.size = kFileInfoNoSize;
        folder.action = kActionLI;
        if (!AddS3ListingEntry(state, folder))
            return;
    }
    if (rel.length > 0 && rel.Chars()[rel.length - 1] == '/')
        return; // a folder marker
    if (AddS3ListingEntry(state, entry))
        state.s3KeyMap->Set(rel, UInt64ToString(UInt64(state.entries->Count())));
    else
        state.s3KeyMap->Set(rel, String255("-1"));
}

void StepWebDAV(ListingParseState& state) {
    if (state.nextWebDAVItem == nullptr) {
        const SInt32 r = state.webDAVParser->ParseChunk();
        if (r == kXMLParseMore)
            return;
        if (r == kXMLParseDone) {
            state.nextWebDAVItem = static_cast<WebDAVListItem*>(state.webDAVParser->GetItems());
            state.done = state.nextWebDAVItem == nullptr;
        } else {
            state.status = kListingXMLErrBase - r;
        }
        return;
    }
    AddWebDAVListingItem(state, *state.nextWebDAVItem);
    state.nextWebDAVItem = static_cast<WebDAVListItem*>(state.nextWebDAVItem->next);
    state.done = state.nextWebDAVItem == nullptr;
}

void StepS3(ListingParseState& state) {
    ListingLine line;
    OSStatus err = ForkLineReaderReadLine(state.s3Reader, line);
    if (err == eofErr) {
        state.status = noErr;
        state.done = true;
        return;
    }
    state.status = err;
    if (err == noErr)
        ParseS3ListingRecord(state, line);
}

// Most listings are plain ASCII, which is the same text in UTF-8 and in
// every encoding a listing is read in here, and already normalized: its bytes
// go to the reader as they are, without a round trip through UTF-16 (the
// larger part of the time a long listing takes). False leaves the reader
// empty for the general path, unless `anyBytes` asks for the bytes
// whatever they are: then false only says they are not all ASCII.
Boolean OpenASCIIText(LineReader& reader, const FileSpec& file, CFStringEncoding encoding, Boolean anyBytes) {
    if (encoding != kCFStringEncodingUTF8 && encoding != kCFStringEncodingISOLatin1 && !anyBytes)
        return false;
    Handle bytes = nullptr;
    if (ReadForkToHandle(file, true, bytes) != noErr || bytes == nullptr)
        return false;
    const Size size = GetHandleSize(bytes);
    Boolean ascii = size <= Size(INT32_MAX);
    const UInt8* p = reinterpret_cast<const UInt8*>(*bytes);
    UInt64 high = 0;
    Size i = 0;
    for (; ascii && i + 8 <= size; i += 8) {
        UInt64 word;
        std::memcpy(&word, p + i, 8);
        high |= word;
        if ((i & 4095) == 0 && (high & 0x8080808080808080ULL) != 0)
            ascii = false;
    }
    for (; ascii && i < size; ++i)
        high |= p[i];
    ascii = ascii && (high & 0x8080808080808080ULL) == 0;
    if (!ascii && !(anyBytes && size <= Size(INT32_MAX))) {
        DisposeHandle(bytes);
        return false;
    }
    reader.text = bytes;
    reader.position = 0;
    reader.length = SInt32(size);
    return ascii;
}

// The listing's unread lines in the transcript: how many, then the first few.
void TranscribeUnreadLines(const ListingParseState& state) {
    if (state.unread.count == 0)
        return;
    String2502 text("Listing of ");
    text.Append(state.folderPath.length > 0 ? String2502(state.folderPath) : String2502("the login folder"));
    text.Append(" on ");
    text.Append(state.host);
    text.Append(": ");
    text.Append(UInt64ToString(UInt64(state.unread.count)));
    text.Append(state.unread.count == 1 ? " line looks like an entry but could not be read"
                                        : " lines look like entries but could not be read");
    DebugLogLine(text);
    for (SInt32 i = 0; i < state.unread.shown; ++i) {
        String2502 line("  not read: ");
        line.Append(state.unread.lines[i]);
        DebugLogLine(line);
    }
}

void FreeState(ListingParseState* state) {
    SafeFreeRegex(state->ignorePattern);
    LineReaderClose(state->reader);
    if (state->webDAVParser != nullptr)
        state->webDAVParser->Destroy();
    if (state->s3KeyMap != nullptr)
        state->s3KeyMap->Destroy();
    if (state->s3Fork != 0)
        MyFSCloseFork(state->s3Fork);
    if (state->serverTimeZone != nullptr)
        CFRelease(state->serverTimeZone);
    if (state->entries != nullptr)
        state->entries->Destroy();
    delete state;
}

} // namespace

Boolean IsListableName(const SafeString& name) {
    if (name.length == 0 || name == "." || name == "..")
        return false;
    return std::memchr(name.Chars(), '/', size_t(name.length)) == nullptr &&
           std::memchr(name.Chars(), 0, size_t(name.length)) == nullptr;
}

Boolean ListingRelativePathIsClean(const SafeString& relativePath) {
    // The folder itself, or components each a name; one trailing "/" (a
    // folder's own form) adds no component.
    SInt32 end = relativePath.length;
    if (end > 0 && relativePath.Chars()[end - 1] == '/')
        end -= 1;
    if (end == 0)
        return relativePath.length == 0;
    SInt32 start = 0;
    for (SInt32 i = 0; i <= end; ++i) {
        if (i < end && relativePath.Chars()[i] != '/')
            continue;
        String2502 component(StringCopy(relativePath, start + 1, i - start));
        DecodePercentEscapes(component, CharSet());
        if (!IsListableName(component))
            return false;
        start = i + 1;
    }
    return true;
}

CompiledRegex CompileIgnoreList(const SafeString& text) {
    const UInt32 options = kRegexDotAll | kRegexDollarEndOnly;
    // Each line in a group of its own, so that its options and alternatives
    // stay its own; the branch reset numbers each line's groups from 1, so
    // that a back reference means what it meant on its line.
    std::string alternation;
    SInt32 start = 0;
    for (SInt32 i = 0; i <= text.length; ++i) {
        if (i < text.length && text.Chars()[i] != '\n' && text.Chars()[i] != '\r')
            continue;
        const std::string_view line(text.CharsAsChar() + start, size_t(i - start));
        start = i + 1;
        if (line.empty())
            continue;
        const std::string wrapped = "(?:" + std::string(line) + ")";
        CompiledRegex alone = RegexCompile(wrapped.c_str(), options);
        if (alone == nullptr) {
            String2502 note("Ignore list: the pattern \"");
            note.Append(WholeCharacters(line, 200));
            note.Append("\" does not compile and hides nothing");
            DebugLogLine(note);
            continue;
        }
        SafeFreeRegex(alone);
        alternation += alternation.empty() ? "(?|" : "|";
        alternation += wrapped;
    }
    if (alternation.empty())
        return nullptr;
    alternation += ")";
    CompiledRegex all = RegexCompile(alternation.c_str(), options);
    if (all == nullptr)
        DebugLogLine(std::string_view("Ignore list: its patterns do not compile together and hide nothing"));
    return all;
}

void SetListingParseClock(ListingClockProc clock) {
    gClock = clock;
}

namespace {

// Whether the bytes are well-formed UTF-8: no stray continuation byte,
// overlong form, surrogate or code point past U+10FFFF.
Boolean IsWellFormedUTF8(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        const UInt8 b = UInt8(s[i]);
        size_t more = 0;
        if (b < 0x80)
            more = 0;
        else if (b >= 0xC2 && b <= 0xDF)
            more = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            more = 2;
        else if (b >= 0xF0 && b <= 0xF4)
            more = 3;
        else
            return false;
        if (more > s.size() - i - 1)
            return false;
        if (more > 0) {
            const UInt8 second = UInt8(s[i + 1]);
            if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) ||
                (b == 0xF0 && second < 0x90) || (b == 0xF4 && second > 0x8F))
                return false;
        }
        for (size_t k = 1; k <= more; ++k)
            if ((UInt8(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

// ISO Latin 1 into UTF-8, and back for text that came from it.
void Latin1ToUTF8(std::string_view bytes, SafeString& text) {
    text.length = 0;
    for (char c : bytes) {
        const UInt8 b = UInt8(c);
        if (b < 0x80) {
            text.Append(c);
        } else {
            text.Append(char(0xC0 | (b >> 6)));
            text.Append(char(0x80 | (b & 0x3F)));
        }
    }
}

void UTF8ToLatin1(std::string_view text, SafeString& bytes) {
    bytes.length = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const UInt8 b = UInt8(text[i]);
        if ((b == 0xC2 || b == 0xC3) && i + 1 < text.size()) {
            bytes.Append(char(((b & 0x03) << 6) | (UInt8(text[i + 1]) & 0x3F)));
            ++i;
        } else {
            bytes.Append(char(b));
        }
    }
}

} // namespace

void MatchListingPattern(ListingParseState& state, const SafeString& original) {
    const ListFormat& format = ListFormats[state.currentFormat - 1];
    // A line of an ssh server that is no UTF-8 (one file's name in another
    // encoding) is read through ISO Latin 1, where every byte is a
    // character; the other lines, and the host's charset, stay as they are.
    ListingLine throughLatin1;
    const Boolean latin1Line = state.serverBytes && !state.asciiText && !IsWellFormedUTF8(original.View());
    if (latin1Line) {
        Latin1ToUTF8(original.View(), throughLatin1);
        if (UInt32(throughLatin1.length) == throughLatin1.capacity) {
            NoteUnreadLine(state, original);
            return;
        }
    }
    const SafeString& line = latin1Line ? static_cast<const SafeString&>(throughLatin1) : original;
    // Text that is all ASCII needs no UTF-8 check on each line.
    const UInt32 options = state.asciiText ? UInt32(kRegexNoUTF8Check) : 0;
    SInt32 ovector[kRegexMatchVectorSize];
    const SInt32 result = format.pattern == nullptr ? kRegexNoMatch
                                                    : RegexExec(format.pattern, options, line.Chars(),
                                                                line.length, ovector, kRegexMatchVectorSize);
    if (result < 0) {
        if (!IsBlankOrTotalLine(line))
            NoteUnreadLine(state, line);
        return;
    }

    FileInfo entry;
    ClearEntry(entry);
    String2502 name;
    ItemType type = format.defaultsToFile ? kItemFile : kItemNone;
    ListingDate date;
    // Groups that took part in the match and are not empty, read in place.
    const SInt32 groups = std::min(result, format.outputs.length + 1);
    for (SInt32 i = 1; i < groups; ++i) {
        const SInt32 start = ovector[2 * i], end = ovector[2 * i + 1];
        if (start < 0 || end <= start)
            continue;
        const char letter = char(format.outputs.Chars()[i - 1]);
        std::string_view group(line.CharsAsChar() + start, size_t(end - start));
        if (letter != 'N' && letter != 'e')
            group = WholeCharacters(group, 255);
        ApplyOutputLetter(state, format, letter, group, entry, name, type, date);
    }
    if (format.vms)
        type = kItemFile;
    // A line the format reads as no entry (a heading of its own kind).
    if (name.length == 0 || type == kItemNone)
        return;
    // A link left out by choice still shows that the format fits.
    if (type == kItemLink && state.linkMode == kSkipLinks) {
        state.entriesProduced += 1;
        return;
    }
    TakeSFTPSuffix(name, entry, options);
    if (state.kind == kProtocolVFTP) {
        const CharSet slash("/");
        DecodePercentEscapes(entry.owner, slash);
        DecodePercentEscapes(entry.group, slash);
        DecodePercentEscapes(name, slash);
    }
    if (format.vms) {
        if (EndsWith(name, String255(".dir"), false)) {
            name.length -= 4;
            type = kItemFolder;
        } else {
            type = kItemFile;
        }
    }
    if (entry.date == kFileInfoNoDate)
        ComposeListingDate(state, date, entry);

    if (type == kItemLink) {
        entry.size = kFileInfoNoSize;
        entry.flags |= kFileInfoLinkFlag;
        const Boolean looksLikeFile = URLPathLooksLikeFile(name);
        const size_t arrow = name.View().find(" -> ");
        if (arrow != std::string_view::npos)
            name.length = SInt32(arrow);
        // A mode whose file-type bits are not a link's (an SFTP listing
        // asked the server) says what the link leads to: a folder lists,
        // anything else (a link whose target could not be read among them)
        // is an item of its own. Without them the name decides.
        const UInt32 leadsTo =
            entry.permissions != kFileInfoNoPermissions ? entry.permissions & kModeTypeBits : 0;
        if (state.linkMode == kLinksAsFiles)
            type = kItemFile;
        else if (leadsTo != 0 && leadsTo != kModeLinkBits)
            type = leadsTo == kModeFolderBits ? kItemFolder : kItemFile;
        else if (leadsTo == 0 && arrow == std::string_view::npos)
            type = kItemFile; // where it leads is unknown: no folder to open
        else
            type = looksLikeFile ? kItemFile : kItemFolder;
    }
    entry.protocol = state.kind;
    if (type == kItemFile) {
        entry.action = kActionDN;
    } else {
        entry.action = kActionLI;
        entry.size = kFileInfoNoSize;
    }
    // The markers ls -F appends: "/" only on folders, "*" only where the
    // mode shows an execute bit, so "notes*" keeps its star.
    if (type == kItemFolder && name.length > 0 && name.Chars()[name.length - 1] == '/')
        name.length -= 1;
    if (entry.permissions != kFileInfoNoPermissions && (entry.permissions & 0111) != 0 && name.length > 0 &&
        name.Chars()[name.length - 1] == '*')
        name.length -= 1;

    if (name.length > 0 && name.Chars()[0] == ' ' && format.noLeadingSpaces) {
        state.formatMismatch = true;
        return;
    }
    if (state.allNamesLeadBlank) {
        if (name.length > 0 && name.Chars()[0] == ' ') {
            StringDelete(name, 1, 1);
        } else {
            state.allNamesLeadBlank = false;
            RestoreLeadingSpaces(state);
        }
    }
    if (name == "." || name == "..") {
        state.entriesProduced += 1; // the folder itself and its parent: read, never listed
        return;
    }
    // A name the entry cannot hold whole, or that is no single name, is not
    // listed: a cut name would point at another item.
    if (!IsListableName(name) || UInt32(name.length) > entry.name.capacity) {
        NoteUnreadLine(state, line);
        return;
    }
    entry.name = name;
    entry.host = state.host;
    entry.user = state.user;
    entry.password = state.password;
    if (state.sectionUnread) {
        state.entriesProduced += 1;
        NoteUnreadLine(state, line);
        return;
    }
    // The path carries the name's bytes as the server sent them.
    String255 serverName;
    if (latin1Line)
        UTF8ToLatin1(entry.name.View(), serverName);
    if (!JoinEntryPath(state, latin1Line ? static_cast<const SafeString&>(serverName) : entry.name,
                       entry.path)) {
        NoteUnreadLine(state, line);
        return;
    }
    state.entriesProduced += 1;
    // The names of an all-ASCII text are ASCII unless percent escapes were
    // decoded into them: only the former skip the UTF-8 check.
    const UInt32 nameOptions = state.kind == kProtocolVFTP ? 0 : options;
    if (state.sectionOutside || IgnoredName(state, entry.name, nameOptions))
        return;
    state.entries->AddFileInfo(entry);
}

void BeginParseListing(ListingParseState*& state, const FileSpec& listingFile, ProtocolKind kind,
                       const SafeString& host, const SafeString& folderPath, const SafeString& user,
                       const SafeString& password, const SafeString& homePath, ListingLinkMode linkMode,
                       const SafeString& ignorePatternText, Boolean recursive) {
    state = new (std::nothrow) ListingParseState;
    if (state == nullptr)
        return;
    ListingParseState& s = *state;
    s.status = noErr;
    s.kind = kind;
    s.entries = FileInfoCollection::New();
    if (s.entries == nullptr)
        s.status = memFullErr;
    s.formatMismatch = false;
    s.entriesProduced = 0;
    s.s3Fork = 0;
    s.s3KeyMap = nullptr;
    s.webDAVParser = nullptr;
    s.nextWebDAVItem = nullptr;
    s.serverTimeZone = nullptr;
    s.unread.count = s.unread.shown = 0;
    s.bestUnread.count = s.bestUnread.shown = 0;
    s.anyTryRead = false;
    s.sectionOutside = false;
    s.sectionUnread = false;
    s.asciiText = false;
    s.serverBytes = false;
    s.lastLineCut = false;
    s.monthNameCount = 0;
    s.joinPrefixKnown = false;
    LineReaderInit(s.reader);
    s.ignorePattern = CompileIgnoreList(ignorePatternText);
    RegexStudy(s.ignorePattern); // tried on every entry's name

    MyCFMutableDictionary* settings = GetHostSettings(host);
    Boolean latin1 = false;
    if (IsTextKind(kind) && s.status == noErr) {
        CFStringEncoding encoding = kCFStringEncodingUTF8;
        if (kind == kProtocolFTP && settings != nullptr &&
            settings->ContainsKey(kHostSettingsFTPCharsetKey)) {
            String255 charset;
            settings->GetString(kHostSettingsFTPCharsetKey, charset);
            Boolean isText = false;
            CharsetToTextEncoding(charset, encoding, isText);
            if (encoding == kUnknownCharsetEncoding)
                encoding = kCFStringEncodingUTF8;
        }
        // An ssh server's names are bytes, each name in the encoding it was
        // made in: the text is read as it is, never normalized (an NFD name
        // made NFC names no item on the server) nor read as a whole in
        // another encoding for one name that is no UTF-8.
        s.serverBytes = kind == kProtocolSFTP || kind == kProtocolSCP;
        s.asciiText = OpenASCIIText(s.reader, listingFile, encoding, s.serverBytes);
        if (!s.asciiText && s.reader.text == nullptr) {
            CFStringRef text = nullptr;
            s.status = CreateCFStringFromFile(listingFile, encoding, latin1, text);
            if (s.status == noErr) {
                LineReaderOpen(s.reader, text);
                CFRelease(text);
            }
        }
        // Servers end listing lines with CR LF; where every line ends so, a
        // CR standing alone belongs to a name ("Icon\r") and ends nothing.
        s.reader.crLFOnly = LineReaderTextEndsLinesWithCRLF(s.reader);
        if (s.reader.text != nullptr && s.reader.length > 0) {
            const char last = (*s.reader.text)[s.reader.length - 1];
            s.lastLineCut = s.reader.crLFOnly ? last != '\n' : last != '\n' && last != '\r';
        }
    }

    s.folderPath = folderPath;
    s.homePath = homePath;
    RemoveTrailingSlashUnlessRoot(s.folderPath);
    RemoveTrailingSlashUnlessRoot(s.homePath);
    s.host = host;
    s.user = user;
    s.password = password;
    s.linkMode = linkMode;
    s.recursive = StripRecursiveListFlag(s.folderPath, false) ? true : recursive;
    RemoveTrailingSlashUnlessRoot(s.folderPath);
    s.currentFolder = s.folderPath;
    s.folderPathSlash = s.folderPath;
    if (s.folderPath.length > 0 && !(s.folderPath == "/"))
        s.folderPathSlash.Append('/');
    s.headerSeen = false;

    SInt64 reverse = 0;
    if (settings != nullptr) {
        settings->GetSInt64(kHostSettingsReverseDatesKey, reverse);
        settings->Destroy();
    }
    s.hostReverseDates = reverse != 0;
    s.currentFormat = 1;
    if (latin1)
        SetHostCharsetToLatin1(host);

    s.now = gClock != nullptr ? gClock() : CFAbsoluteTimeGetCurrent();
    s.currentYear = CFAbsoluteTimeGetGregorianDate(s.now, nullptr).year;
    s.done = false;
    s.lineCount = 0;
    s.monthMayBeDay = s.dayMayBeMonth = true;
    s.swapDayMonth = false;
    s.previousLineBlank = s.allNamesLeadBlank = true;

    if (s.status != noErr)
        return;
    if (IsWebDAVKind(kind)) {
        s.headerSeen = s.recursive;
        s.webDAVParser = new (std::nothrow) ParseWebDAVObject;
        if (s.webDAVParser == nullptr) {
            s.status = memFullErr;
            return;
        }
        s.webDAVParser->Init(listingFile);
    } else if (kind == kProtocolS3) {
        s.s3KeyMap = AssocStringsObject::New(true);
        if (s.s3KeyMap == nullptr) {
            s.status = memFullErr;
            return;
        }
        s.status = OpenDataFork(listingFile, fsRdPerm, s.s3Fork);
        if (s.status == noErr)
            s.status = InitForkLineReader(s.s3Reader, s.s3Fork);
        else
            s.s3Fork = 0;
    } else if (ListFormatsCount > 0) {
        RestartListingParse(s);
    } else {
        s.done = true;
    }
}

Boolean ParseListingLine(ListingParseState* state) {
    if (state == nullptr || state->status != noErr || state->done)
        return false;
    ListingParseState& s = *state;
    const UInt32 start = TickCount();
    while (!s.done && s.status == noErr && TickCount() <= start + 2) {
        if (IsWebDAVKind(s.kind))
            StepWebDAV(s);
        else if (s.kind == kProtocolS3)
            StepS3(s);
        else
            StepTextListing(s);
    }
    return s.status == noErr && !s.done;
}

OSStatus EndParseListing(ListingParseState*& state, FileInfoCollection*& entries, Boolean& unparsedListing,
                         SInt32& unreadLines, Boolean& wasRecursive) {
    unreadLines = 0;
    if (state == nullptr) {
        entries = nullptr;
        unparsedListing = true;
        wasRecursive = false;
        return kListingNoStateErr;
    }
    ListingParseState& s = *state;
    OSStatus status = s.status;
    if (status == noErr && !s.done)
        status = kListingStoppedErr;
    if (status == noErr && s.entries != nullptr && s.entries->error != noErr)
        status = s.entries->error;
    if (status == noErr && s.entries != nullptr && s.entries->Count() > 0) {
        MyCFMutableDictionary* settings = GetHostSettings(s.host);
        if (settings != nullptr) {
            settings->SetSInt64(kHostSettingsReverseDatesKey, s.swapDayMonth ? 1 : 0);
            StoreHostSettings(settings);
            settings->Destroy();
        }
    }
    wasRecursive = s.recursive && s.headerSeen;
    const SInt32 count = s.entries != nullptr ? s.entries->Count() : 0;
    if (IsWebDAVKind(s.kind) || s.kind == kProtocolS3) {
        if (IsWebDAVKind(s.kind))
            unparsedListing = count == 0 && s.entriesProduced == 0;
        if (s.kind == kProtocolS3 && s.entries != nullptr)
            for (SInt32 i = s.entries->Count(); i >= 1; --i) {
                FileInfo info;
                s.entries->GetFileInfo(i, info);
                if (info.action == kActionRF)
                    s.entries->DeleteByIndex(i);
            }
        // Items whose names could not be given whole.
        if (status == noErr) {
            unreadLines = s.unread.count;
            TranscribeUnreadLines(s);
        }
    } else if (status == noErr) {
        // The entries come from the last try; a listing of which nothing was
        // listed is as complete as the try that read it whole with the fewest
        // lines left over, or, when none read it whole, not read at all.
        if (count == 0 && s.anyTryRead) {
            s.unread = s.bestUnread;
        } else if (count == 0) {
            s.unread.count = s.unread.shown = 0;
            LineReaderSetPosition(s.reader, 0);
            s.previousLineBlank = true;
            NoteRemainingLinesUnread(s);
        }
        unreadLines = s.unread.count;
        unparsedListing = count == 0 && unreadLines > 0;
        TranscribeUnreadLines(s);
    } else {
        unparsedListing = count == 0;
    }
    if (status == noErr) {
        entries = s.entries;
        s.entries = nullptr;
    } else {
        entries = nullptr;
    }
    FreeState(state);
    state = nullptr;
    return status;
}

OSStatus ParseListing(const FileSpec& listingFile, ProtocolKind kind, FileInfoCollection*& entries,
                      Boolean& unparsedListing, SInt32& unreadLines, const SafeString& host,
                      const SafeString& folderPath, const SafeString& user, const SafeString& password,
                      const SafeString& homePath, ListingLinkMode linkMode,
                      const SafeString& ignorePatternText, Boolean& recursive) {
    ListingParseState* state = nullptr;
    BeginParseListing(state, listingFile, kind, host, folderPath, user, password, homePath, linkMode,
                      ignorePatternText, recursive);
    while (ParseListingLine(state)) {
    }
    return EndParseListing(state, entries, unparsedListing, unreadLines, recursive);
}
