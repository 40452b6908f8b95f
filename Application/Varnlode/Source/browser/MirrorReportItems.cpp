/*
 * Turns the records of mirror runs, held as CFDictionaries, into what a report displays and hands
 * out: text and icon, reason, path, bookmark and local file. A container stands for a run and is
 * named by its date, a summary words the run's result, and a plain item describes one action.
 * GetItemData picks the getter for a column, and the three classes differ mainly in their own
 * versions of those getters. The run's URL and local folder are passed in by the caller, and
 * ItemURL joins them with an item's partial path. A missing or mistyped entry leads to empty text
 * or a fallback, not to an error.
 */
#include "browser/MirrorReportItems.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFDate.h"
#include "core/MyCFUtilities.h"
#include "core/MyDigests.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/listing/ListingParser.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/ChasingArrowsViews.h"

#include <algorithm>
#include <cctype>

namespace {

constexpr OSType kMirrorCompletedIcon = 'Mrgd';

// The localized format with its one "%@" or "%d" replaced.
std::string Format(const char* format, const std::string& argument) {
    // The argument is inserted by plain replacement and not by a printf-style call, so a file name
    // such as "50%d.txt" goes in unchanged. A translation with no placeholder is returned as it
    // is.
    std::string text = MirrorReportLocalizedText(format);
    size_t at = text.find("%@");
    if (at == std::string::npos)
        at = text.find("%d");
    if (at != std::string::npos)
        text.replace(at, 2, argument);
    return text;
}

Boolean GetNumber(CFDictionaryRef dictionary, const char* key, SInt32& value) {
    return MyCFDictionaryGetSInt32(dictionary, String255(key), value) == noErr;
}

Boolean GetText(CFDictionaryRef dictionary, const char* key, String2502& value) {
    CFTypeRef object = nullptr;
    // The type is checked before the value is converted, so a number or date under this key counts
    // as missing text.
    if (MyCFDictionaryGetValue(dictionary, String255(key), object) != noErr || object == nullptr ||
        CFGetTypeID(object) != CFStringGetTypeID())
        return false;
    return MyCFDictionaryGetPascalString(dictionary, String255(key), value) == noErr;
}

Boolean GetDate(CFDictionaryRef dictionary, CFAbsoluteTime& at) {
    CFTypeRef object = nullptr;
    if (MyCFDictionaryGetValue(dictionary, String255("date"), object) != noErr || object == nullptr ||
        CFGetTypeID(object) != CFDateGetTypeID())
        return false;
    at = CFDateGetAbsoluteTime(static_cast<CFDateRef>(object));
    return true;
}

// The URL of the item at the partial path under the base URL: a folder's
// ends with "/", a file's not, whatever the base ends with.
String2502 ItemURL(const SafeString& base, const SafeString& partial) {
    String2502 url(base);
    AppendURLPathComponent(url, partial, false);
    String2502 path;
    GetURLPath(url, path);
    // The slash is dropped only when the partial path names a file, and never from the root path
    // "/". With the partial path "docs/a.txt", "/site/docs/a.txt/" becomes "/site/docs/a.txt";
    // with "docs/" the slash stays.
    if (path.length > 1 && PathEndsWithSlash(path) && !partial.Empty() && !PathEndsWithSlash(partial)) {
        RemoveTrailingSlash(path);
        // One byte shorter than the path the URL holds: it always fits.
        static_cast<void>(SetURLPath(url, path));
    }
    return url;
}

std::string Lowered(std::string text) {
    // Works byte by byte. The unsigned parameter matters because tolower is undefined for the
    // negative values that bytes of UTF-8 text can have as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

std::string MirrorReportLocalizedText(const char* text) {
    CFStringRef key = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    // The key is also passed as the default value, so a phrase without a translation comes back in
    // its own words. The result starts as the same text in case no string is returned at all.
    CFStringRef value = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
    std::string result = text;
    if (value != nullptr) {
        String2502 utf8;
        CFStringToPascalString(value, utf8);
        result = utf8.Str();
        CFRelease(value);
    }
    CFRelease(key);
    return result;
}

// A result of 1 gives just the dots, 0 means the run completed, and other values are taken as
// error codes. For example, result 0 with 3 changes reads "Mirror complete - 3 changes made",
// while 1 change has a phrase of its own for the singular.
std::string MirrorReportSummaryText(SInt32 result, SInt32 changes) {
    if (result == 1)
        return MirrorReportLocalizedText("...");
    if (result == 0) {
        if (changes == 1)
            return MirrorReportLocalizedText("Mirror complete - 1 change made");
        if (changes > 1)
            return Format("Mirror complete - %d changes made", std::to_string(changes));
        return MirrorReportLocalizedText("Mirror complete - no changes made");
    }
    // Why, in the words every other window uses for the error.
    std::string reason;
    // This is the system's userCanceledErr, worded as a stop and not looked up as an error.
    if (result == -128)
        reason = MirrorReportLocalizedText("stopped");
    else
        reason = MacOSErrorString(result).Str();
    return Format("Mirror aborted - %@", reason);
}

MirrorReportItem::MirrorReportItem(MirrorReportItem* parent, CFDictionaryRef dictionary, SInt32 index)
    : parent_(parent), dictionary_(dictionary), index_(index) {
    // The item holds a reference to its dictionary until it is destroyed. A null dictionary is
    // allowed, and the getters check for it.
    if (dictionary_ != nullptr)
        CFRetain(dictionary_);
}

MirrorReportItem::~MirrorReportItem() {
    if (dictionary_ != nullptr)
        CFRelease(dictionary_);
}

void MirrorReportItem::GetItemData(UInt32 property, const SafeString& url, MirrorReportItemData& data) const {
    String2502 text;
    switch (property) {
    case kMirrorReportIconAndTextProperty: {
        IconRef icon = nullptr;
        GetIconAndText(icon, text);
        // GetIconAndText hands over a reference with the icon. It is passed on in the data and not
        // released here.
        data.icon = icon;
        break;
    }
    case kMirrorReportReasonProperty:
        GetReasonText(text);
        break;
    case kMirrorReportPathProperty:
        GetPathText(url, text);
        break;
    default:
        // An unknown property leaves the data as the caller had it.
        return;
    }
    data.text = text.Str();
}

Boolean MirrorReportItem::Compare(const MirrorReportItem& other, UInt32) const {
    // Items keep the order of their index whichever property is being sorted by.
    return index_ < other.index_;
}

void MirrorReportItem::GetIconAndText(IconRef& icon, SafeString& text) const {
    // Both results are cleared first, so a record without an action or partial path, or with an
    // unknown action, shows as an empty row.
    icon = nullptr;
    text.length = 0;
    SInt32 action = 0;
    String2502 partial;
    if (dictionary_ == nullptr || !GetNumber(dictionary_, "action", action) ||
        !GetText(dictionary_, "partialPath", partial))
        return;
    const char* format = nullptr;
    switch (action) {
    case 1:
        format = "Deleted local %@";
        break;
    case 2:
        format = "Deleted remote %@";
        break;
    case 3:
        format = "Uploaded %@";
        break;
    case 4:
        format = "Downloaded %@";
        break;
    // What a run left alone on purpose, its reason beside it.
    case 5:
        format = "Did not delete %@";
        break;
    case 6:
        format = "Left %@ alone";
        break;
    default:
        return;
    }
    // The run's own root has no name below the root: the server folder it
    // made first.
    if (partial.Empty() && action == 3) {
        text.Assign(MirrorReportLocalizedText("Made the server folder"));
        return;
    }
    // Only the last part of the path is named, as the path has a column of its own: action 3 with
    // "docs/a.txt" reads "Uploaded a.txt".
    text.Assign(Format(format, GetURLFileName(partial).Str()));
}

void MirrorReportItem::GetReasonText(SafeString& text) const {
    text.length = 0;
    String2502 reason;
    if (dictionary_ != nullptr && GetText(dictionary_, "reason", reason))
        text.Assign(reason);
}

void MirrorReportItem::GetPathText(const SafeString& url, SafeString& text) const {
    text.length = 0;
    String2502 partial;
    if (dictionary_ == nullptr || !GetText(dictionary_, "partialPath", partial))
        return;
    // The full URL is built and then taken apart again, so that only the path is shown, without
    // host, user or password.
    const String2502 joined = ItemURL(url, partial);
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(joined, protocol, action, host, path, user, password))
        return;
    // Decoded after parsing, because an escaped "?" or "#" in a name would otherwise be read as
    // part of the URL's syntax.
    DecodePercentEscapes(path, CharSet());
    text.Assign(path);
}

void MirrorReportItem::GetNameForTab(SafeString& name) const {
    IconRef icon = nullptr;
    // The getter returns text and icon together; the icon is not wanted here, so its reference is
    // released at once.
    GetIconAndText(icon, name);
    if (icon != nullptr)
        ReleaseIconRef(icon);
}

Boolean MirrorReportItem::MatchesText(const SafeString& url, const SafeString& text) const {
    // The case of letters is ignored on both sides. An empty search text is found at position 0 of
    // the name, so it matches every item.
    const std::string wanted = Lowered(text.Str());
    String2502 candidate;
    GetNameForTab(candidate);
    if (Lowered(candidate.Str()).find(wanted) != std::string::npos)
        return true;
    // The same buffer serves all three texts, which works because each getter empties it first.
    GetReasonText(candidate);
    if (Lowered(candidate.Str()).find(wanted) != std::string::npos)
        return true;
    GetPathText(url, candidate);
    return Lowered(candidate.Str()).find(wanted) != std::string::npos;
}

Boolean MirrorReportItem::CopyBookmark(const SafeString& url, const FileSpec& local,
                                       BookmarkRecord& bookmark) const {
    String2502 partial;
    BookmarkRecord made = nullptr;
    // Only a single action below a run gets a bookmark of its own item. The summary, an item with
    // no parent and a record without a partial path get one for the run's URL and local folder.
    if (dictionary_ != nullptr && parent_ != nullptr && index_ != kMirrorReportSummaryIndex &&
        GetText(dictionary_, "partialPath", partial)) {
        String2502 item = ItemURL(url, partial);
        // An empty partial path is the run's root and is treated as a folder, like one ending in
        // "/".
        SetURLCodeAction(item, partial.Empty() || PathEndsWithSlash(partial) ? kActionLI : kActionDN);
        made = NewBookmarkRecordWithURL(item);
    } else {
        made = NewBookmarkRecordWithURLAndFile(url, local);
    }
    if (made == nullptr)
        return false;
    // Set only on success, and from then on the caller has to release it, as MakeAEDesc does.
    bookmark = made;
    return true;
}

Boolean MirrorReportItem::MakeAEDesc(const SafeString& url, const FileSpec& local, AEDesc& descriptor) const {
    BookmarkRecord bookmark = nullptr;
    if (!CopyBookmark(url, local, bookmark))
        return false;
    const String255 title = BookmarkGetTitleString(bookmark);
    String2502 itemURL;
    Boolean made = false;
    if (BookmarkGetURL(bookmark, itemURL))
        made = MakeURLRecordDesc(title, itemURL, descriptor) == noErr;
    // Released whether or not a descriptor was made; the title and URL have been copied out by
    // then.
    CFRelease(bookmark);
    return made;
}

void MirrorReportItem::GetRevealTarget(const FileSpec& local, FileSpec& target) const {
    // The run's local folder is the answer from the start, so each early return below still leaves
    // something to reveal.
    target = local;
    String2502 partial, fileURL;
    if (dictionary_ == nullptr || parent_ == nullptr || index_ == kMirrorReportSummaryIndex ||
        !GetText(dictionary_, "partialPath", partial) || FileURLFromFileSpec(local, fileURL) != noErr)
        return;
    fileURL = ItemURL(fileURL, partial);
    FileSpec item;
    Boolean isFolder = false;
    // The partial path is the run's own; a component that would climb out
    // of the local folder is no counterpart of it.
    String2502 relative(partial);
    // The path is checked in decoded form, since "%2E%2E/x" shows itself as "../x" only after
    // decoding.
    DecodePercentEscapes(relative, CharSet());
    if (!ListingRelativePathIsClean(relative))
        return;
    const OSStatus err = FileURLToFileSpec(fileURL, item, isFolder);
    // An item that does not exist is accepted too, as after an action that deleted the local file:
    // the target still says where it was.
    if (err == noErr || err == fnfErr)
        target = item;
}

// Runs sort by date, the earlier first, and not by index as their items do. If either date is
// missing the answer is false in both directions, so the two count as equal.
Boolean MirrorReportContainer::Compare(const MirrorReportItem& other, UInt32) const {
    CFAbsoluteTime mine = 0, theirs = 0;
    if (dictionary_ == nullptr || other.GetDictionary() == nullptr || !GetDate(dictionary_, mine) ||
        !GetDate(other.GetDictionary(), theirs))
        return false;
    return mine < theirs;
}

void MirrorReportContainer::GetIconAndText(IconRef& icon, SafeString& text) const {
    icon = nullptr;
    text.length = 0;
    Boolean dryRun = false;
    CFAbsoluteTime at = 0;
    CFTypeRef flag = nullptr;
    // Both the dry run flag and the date must be there with the right types, or the row stays
    // empty.
    if (dictionary_ == nullptr || MyCFDictionaryGetValue(dictionary_, String255("dryRun"), flag) != noErr ||
        flag == nullptr || CFGetTypeID(flag) != CFBooleanGetTypeID() || !GetDate(dictionary_, at))
        return;
    dryRun = CFBooleanGetValue(static_cast<CFBooleanRef>(flag));
    CFStringRef date = CopyDateString(at, kCFDateFormatterLongStyle, kCFDateFormatterLongStyle);
    String255 dateText;
    CFStringToPascalString(date, dateText);
    CFRelease(date);
    text.Assign(dryRun ? Format("%@ (Dry Run)", dateText.Str()) : dateText.Str());
    SInt32 result = 0;
    // The date text is already set at this point, so a record without a result still shows when it
    // ran, only without an icon.
    if (!GetNumber(dictionary_, "result", result))
        return;
    // The same reading of the result as in MirrorReportSummaryText: 1 shows the moving arrows, 0
    // the completed icon, and anything else a caution sign.
    if (result == 1)
        icon = CopyChasingArrowsFrameIcon();
    else if (result == 0)
        icon = GetAppIconRef(kMirrorCompletedIcon);
    else
        icon = GetCachedIconRef(kSystemIconsCreator, kAlertCautionIcon);
}

void MirrorReportContainer::GetReasonText(SafeString& text) const {
    text.length = 0;
}

void MirrorReportSummary::GetIconAndText(IconRef& icon, SafeString& text) const {
    icon = nullptr;
    text.length = 0;
    SInt32 result = 0, changes = 0;
    if (dictionary_ == nullptr || !GetNumber(dictionary_, "result", result))
        return;
    // The count may be missing. It then stays 0, and a completed run reads as having made no
    // changes.
    GetNumber(dictionary_, "changeCount", changes);
    text.Assign(MirrorReportSummaryText(result, changes));
}

void MirrorReportSummary::GetReasonText(SafeString& text) const {
    text.length = 0;
    String2502 note;
    // A summary takes its reason column from the run's "note" entry, where a plain item uses
    // "reason".
    if (dictionary_ != nullptr && GetText(dictionary_, "note", note))
        text.Assign(note);
}
