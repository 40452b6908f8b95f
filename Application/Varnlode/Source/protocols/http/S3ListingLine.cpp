#include "protocols/http/S3ListingLine.h"

#include "core/MyFileInfo.h"
#include "core/MyNumberTexts.h"
#include "core/MyStringUtils.h"
#include "protocols/http/MyXMLParsers.h"

#include <cmath>

namespace {

void AppendEncoded(SafeString& line, const char* text) {
    String2502 field(std::string_view(text != nullptr ? text : ""));
    EncodePercentEscapes(field, CharSet(":"));
    line.Append(field);
}

// The field after position `at` (0-based index of the ":" before it, or -1 at
// the start), up to the next ":" or the end; `at` moves to that ":".
void NextColonField(const SafeString& line, SInt32& at, SafeString& field) {
    field.length = 0;
    SInt32 start = at + 1;
    if (start > line.length) {
        at = line.length;
        return;
    }
    SInt32 end = start;
    while (end < line.length && line.Chars()[end] != ':')
        ++end;
    field.Assign(line.Chars() + start, size_t(end - start));
    at = end;
}

} // namespace

void MakeS3ListingLine(const S3ListItem& item, SafeString& line) {
    line.length = 0;
    line.Append(item.folder ? "0:" : "1:");
    line.Append(item.size < 0 ? String31("-") + UInt64ToString(UInt64(-(item.size + 1)) + 1)
                              : UInt64ToString(UInt64(item.size)));
    line.Append(':');
    if (item.date != kUnreadableDate && std::isfinite(item.date)) {
        const double rounded = std::round(item.date); // halves away from zero
        if (rounded < 0)
            line.Append('-');
        line.Append(UInt64ToString(UInt64(std::fabs(rounded))));
    }
    line.Append(':');
    AppendEncoded(line, item.owner);
    line.Append(':');
    String2502 key(std::string_view(item.path != nullptr ? item.path : ""));
    if (item.folder && key.length > 1 && key.Chars()[key.length - 1] == '/')
        key.length -= 1;
    AppendEncoded(line, key.Str().c_str());
    line.Append('\r');
}

OSStatus WriteS3ListingLine(FSIORefNum fork, const S3ListItem& item) {
    SafeStr<5259> line;
    MakeS3ListingLine(item, line);
    return WriteStringToFork(fork, line);
}

void ParseS3ListingLine(const SafeString& line, FileInfo& entry) {
    InitFileInfo(entry);
    SInt32 at = -1;
    String2502 field;
    NextColonField(line, at, field);
    const Boolean object = field == "1";
    NextColonField(line, at, field);
    if (object) {
        entry.action = kActionDN;
        SInt64 size = 0;
        if (TryStringToInt64(field, size) && size >= 0)
            entry.size = size;
    } else {
        entry.action = kActionLI;
    }
    NextColonField(line, at, field);
    SInt64 seconds = 0;
    if (field.length > 0 && TryStringToInt64(field, seconds))
        entry.date = double(seconds);
    NextColonField(line, at, field);
    DecodePercentEscapes(field, CharSet());
    entry.owner = field;
    NextColonField(line, at, field);
    entry.path = field;
}
