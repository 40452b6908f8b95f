/*
 * Builds the title, status and progress texts of a transfer row from the fields of its entry. Most
 * of them start as an English format that is localized first and filled in afterwards. The title
 * depends on the action in the entry's URL; the status looks at the result first and at the
 * current step only when the transfer has neither failed nor been stopped. The progress line joins
 * the amount moved with the rate and the time remaining, where those can be told. Helpers hand
 * over strings the caller must release, so each join releases the pieces it has used.
 */
#include "windows/TransferRowTexts.h"

#include "CoreFoundation/CFBundle.h"
#include "core/MyCFBasics.h"
#include "core/MyNumberTexts.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "model/ProtocolKinds.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"

#include <cmath>
#include <cstdlib>

namespace {

// The localized form of an English text (the text itself when there is none).
CFStringRef CopyRowLocalized(CFStringRef english) {
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), english, english, nullptr);
    // The retain gives the fallback the same ownership as the copy above, so a caller releases the
    // answer without knowing which one it got.
    return text != nullptr ? text : static_cast<CFStringRef>(CFRetain(english));
}

// The localized format filled with the arguments.
template <class... Args> CFStringRef Format(CFStringRef english, Args... args) {
    // The arguments travel as C varargs, so nothing checks them against the format: "%@" needs a
    // CF object and "%d" an int, in the localized text as well as in the English one.
    CFStringRef format = CopyRowLocalized(english);
    CFStringRef text = CFStringCreateWithFormat(nullptr, nullptr, format, args...);
    CFRelease(format);
    return text;
}

// The display name of a URL as a string; empty (never nil) when it has none.
CFStringRef CopyDisplayName(const SafeString& url) {
    CFStringRef name = nullptr;
    MyCFStringCreateWithPascalString(GetURLDisplayName(url), name);
    return name != nullptr ? name : CFSTR("");
}

// Nil means the action has no wording of its own. The answers are unlocalized constants that serve
// as lookup keys, so FormatTransferTitle doesn't release them. A format without "%@", such as
// "Send Command", ignores the name passed along with it.
CFStringRef TitleFormat(ActionKind action) {
    switch (action) {
    case kActionDN:
    case kActionDW:
        return CFSTR("Download %@");
    case kActionLI:
        return CFSTR("List %@");
    case kActionUP:
    case kActionAU:
        return CFSTR("Upload %@");
    case kActionCS:
        return CFSTR("Calculate %@'s Size");
    case kActionCF:
        return CFSTR("New File %@");
    case kActionCD:
        return CFSTR("New Folder %@");
    case kActionRF:
        return CFSTR("Delete %@");
    case kActionRN:
        return CFSTR("Rename %@");
    case kActionSC:
        return CFSTR("Send Command");
    case kActionSP:
        return CFSTR("Set %@'s Permissions");
    case kActionEW:
        return CFSTR("Edit %@");
    case kActionDP:
        return CFSTR("Duplicate %@");
    case kActionPC:
        return CFSTR("Perform Command");
    default:
        // Mirrors and net-disk synchronisations alike.
        return IsMirrorAction(action) ? CFSTR("Mirror %@") : nullptr;
    }
}

// Halves away from zero.
SInt64 RoundHalfAway(double value) {
    // The cast cuts toward zero, so the half is added first: 59.5 becomes 60.0 and then 60, while
    // 1.4 becomes 1.9 and then 1.
    return SInt64(value < 0 ? value - 0.5 : value + 0.5);
}

} // namespace

// The name leaves in one of two ways: as the answer itself when there is no title, or released
// once the title has been made from it.
CFStringRef FormatTransferTitle(TransferEntry* entry) {
    CFStringRef name = CopyDisplayName(entry->url);
    CFStringRef format = TitleFormat(URLCodeAction(entry->url));
    CFStringRef title = format != nullptr ? Format(format, name) : nullptr;
    if (title == nullptr)
        return name;
    CFRelease(name);
    return title;
}

CFStringRef GetTransferStateFormat(SInt32 state) {
    if (state == 0)
        return CFSTR("");
    CFStringRef text = GetTableCFString(kTransferStateTable, state);
    // The retain is for the caller, which releases the format after use as FormatTransferStatus
    // does; the table's own reference stays untouched.
    return text != nullptr ? static_cast<CFStringRef>(CFRetain(text)) : CFSTR("");
}

CFStringRef FormatTransferStatus(TransferEntry* entry) {
    const OSStatus result = entry->result;
    // A row that ended says how, not the step it was at: a failure says
    // why (the server's own reply where there is one), a stopped row that
    // it was stopped.
    if (result == userCanceledErr)
        return CopyRowLocalized(CFSTR("Stopped"));
    // kTransferRunning is a marker and not an error, so it is excluded beside noErr; running and
    // finished rows both go on to the text of their step.
    if (result != noErr && result != kTransferRunning) {
        String2502 why;
        GetFailureText(result, entry->serverReply, why);
        CFStringRef reason = nullptr;
        MyCFStringCreateWithPascalString(why, reason);
        CFStringRef status = Format(CFSTR("Failed: %@"), reason != nullptr ? reason : CFSTR(""));
        SafeCFRelease(reason);
        return status;
    }
    CFStringRef stateFormat = GetTransferStateFormat(entry->state);
    // Without an item the format still gets an empty string, since a "%@" in it would otherwise
    // read an argument that isn't there.
    CFStringRef about = entry->stateURL.Empty() ? CFSTR("") : CopyDisplayName(entry->stateURL);
    // The state texts are the bundle's own and carry at most one "%@".
    CFStringRef head = CFStringCreateWithFormat(nullptr, nullptr, stateFormat, about);
    CFRelease(about);
    CFRelease(stateFormat);
    return head != nullptr ? head : CFSTR("");
}

CFStringRef FormatTransferProgress(TransferEntry* entry) {
    SInt64 doneBytes = 0, totalBytes = -1;
    GetTransferEntryShownProgress(entry, doneBytes, totalBytes);
    CFStringRef done = FormatByteSize(doneBytes);
    CFStringRef progress;
    // A total of 0 counts as known; only a negative one gives the question mark.
    if (totalBytes >= 0) {
        CFStringRef total = FormatByteSize(totalBytes);
        progress = Format(CFSTR("%@ of %@"), done, total);
        SafeCFRelease(total);
    } else {
        progress = Format(CFSTR("%@ of ?"), done);
    }
    SafeCFRelease(done);
    return progress;
}

CFStringRef FormatTransferRate(TransferEntry* entry) {
    // Both limits are exclusive: 1.0 second or 2048 bytes give nil. The negated comparison also
    // turns away an elapsed time that is not a number.
    if (!(entry->elapsed > 1.0) || entry->bytesTransferred <= 2048)
        return nullptr;
    return FormatByteSize(GetTransferEntryRate(entry));
}

CFStringRef FormatTimeRemaining(TransferEntry* entry) {
    const double estimate = entry->estimatedDuration;
    if (estimate < 0)
        return nullptr;
    double left = estimate - entry->elapsed;
    // A transfer that has outlasted its estimate shows zero seconds and no negative time; the
    // negated test catches a difference that is not a number too.
    if (!(left > 0))
        left = 0;
    // The cap keeps the conversion to SInt64 in range for enormous estimates. Days, hours and
    // minutes come from this rounded-down value.
    const SInt64 whole = SInt64(std::floor(std::min(left, 9.0e15)));
    const SInt64 days = whole / 86400, hours = whole % 86400 / 3600, minutes = whole % 3600 / 60;
    // Counts from the last full minute and is used only below one minute. With 59.5 left, whole is
    // 59, nothing is subtracted, and the answer is 60 seconds, not 1 minute.
    const SInt64 seconds = RoundHalfAway(left - double(whole - whole % 60));
    // Even the capped time is some 10^11 days, more than an int holds, hence the limit on the
    // days. The ints are what "%d" takes.
    const int d = int(std::min<SInt64>(days, 0x7FFFFFFF)), h = int(hours), m = int(minutes);

    if (d == 0 && h == 0 && m == 0)
        return seconds == 1 ? CopyRowLocalized(CFSTR("1 second remaining"))
                            : Format(CFSTR("%d seconds remaining"), int(seconds));
    // The table of the texts by days (2+, 1, 0), hours (2+, 1, 0) and
    // minutes (0, 1, 2+); the numbers go in in the order days, hours,
    // minutes, as many as the text has placeholders.
    static const CFStringRef kTexts[3][3][3] = {
        {{CFSTR("%d days, %d hours remaining"), CFSTR("%d days, %d hours, 1 minute remaining"),
          CFSTR("%d days, %d hours, %d minutes remaining")},
         {CFSTR("%d days, 1 hour remaining"), CFSTR("%d days, 1 hour, 1 minute remaining"),
          CFSTR("%d days, 1 hour, %d minutes remaining")},
         {CFSTR("%d days remaining"), CFSTR("%d days, 1 minute remaining"),
          CFSTR("%d days, %d minutes remaining")}},
        {{CFSTR("1 day, %d hours remaining"), CFSTR("1 day, %d hours, 1 minute remaining"),
          CFSTR("1 day, %d hours, %d minutes remaining")},
         {CFSTR("1 day, 1 hour remaining"), CFSTR("1 day, 1 hour, 1 minute remaining"),
          CFSTR("1 day, 1 hour, %d minutes remaining")},
         {CFSTR("1 day remaining"), CFSTR("1 day, 1 minute remaining"),
          CFSTR("1 day, %d minutes remaining")}},
        {{CFSTR("%d hours remaining"), CFSTR("%d hours, 1 minute remaining"),
          CFSTR("%d hours, %d minutes remaining")},
         {CFSTR("1 hour remaining"), CFSTR("1 hour, 1 minute remaining"),
          CFSTR("1 hour, %d minutes remaining")},
         {nullptr, CFSTR("1 minute remaining"), CFSTR("%d minutes remaining")}},
    };
    // Days and hours run downward in the table (2 or more first), minutes upward. For 2 days, 5
    // hours and 7 minutes the indexes are 0, 0, 2 and all three numbers go in; for 1 day and 2
    // minutes they are 1, 2, 2 and only the 2 does.
    const int dayRow = d >= 2 ? 0 : (d == 1 ? 1 : 2);
    const int hourRow = h >= 2 ? 0 : (h == 1 ? 1 : 2);
    const int minuteColumn = m >= 2 ? 2 : m;
    int numbers[3];
    int count = 0;
    if (dayRow == 0)
        numbers[count++] = d;
    if (hourRow == 0)
        numbers[count++] = h;
    if (minuteColumn == 2)
        numbers[count++] = m;
    // The one nil cell, no days, hours or minutes, cannot be reached here, because that case has
    // already returned with seconds.
    CFStringRef text = kTexts[dayRow][hourRow][minuteColumn];
    switch (count) {
    case 0:
        return CopyRowLocalized(text);
    case 1:
        return Format(text, numbers[0]);
    case 2:
        return Format(text, numbers[0], numbers[1]);
    default:
        return Format(text, numbers[0], numbers[1], numbers[2]);
    }
}

CFStringRef FormatProgressLine(TransferEntry* entry) {
    CFStringRef progress = FormatTransferProgress(entry);
    if (progress == nullptr)
        return nullptr;
    // Without a rate, line and progress are the same string, so progress is released only where a
    // new line replaces it.
    CFStringRef line = progress;
    if (CFStringRef rate = FormatTransferRate(entry)) {
        line = Format(CFSTR("%@ (%@/sec)"), progress, rate);
        CFRelease(rate);
        CFRelease(progress);
    }
    // Both conditions are needed: a stopped or failed entry can still carry the number of a moving
    // step.
    const Boolean showsTime =
        (entry->result == noErr || entry->result == kTransferRunning) &&
        (entry->state == kTransferStateMoving || entry->state == kTransferStateReceivingBody);
    if (!showsTime || line == nullptr)
        return line;
    CFStringRef remaining = FormatTimeRemaining(entry);
    if (remaining == nullptr)
        return line;
    CFStringRef whole = Format(CFSTR("%@ - %@"), line, remaining);
    CFRelease(remaining);
    CFRelease(line);
    return whole;
}
