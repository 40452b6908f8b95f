/*
 * Keeps bookmarks as plain property-list dictionaries and gives the rest of the program typed
 * access to them; a folder is just a record with a "Children" array. A URL is split on storing
 * into a three-character code and the remaining text, and joined again on reading. Titles, URLs
 * and imported lists pass through filters that remove characters XML can't hold. Records to be
 * edited must have mutable containers all the way down, as NewBookmarkRecord and CopyBookmark
 * provide, because several functions cast const away and change nested arrays in place.
 */
#include "model/BookmarkRecord.h"

#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFURL.h"
#include "core/MyAEHelpers.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/MyPropertyLists.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

// These strings are the keys inside stored records, so changing one makes existing data under the
// old key unreachable. "URL" and "BookmarkCode" form a pair: BookmarkGetURL needs both.
const CFStringRef kVersionKey = CFSTR("Version");
const CFStringRef kTitleKey = CFSTR("Title");
const CFStringRef kHintKey = CFSTR("Hint");
const CFStringRef kAliasKey = CFSTR("Alias");
const CFStringRef kPathKey = CFSTR("Path");
const CFStringRef kURLKey = CFSTR("URL");
const CFStringRef kCodeKey = CFSTR("BookmarkCode");
const CFStringRef kChildrenKey = CFSTR("Children");
const CFStringRef kScheduleKey = CFSTR("Schedule");
const CFStringRef kUUIDKey = CFSTR("UUID");
const CFStringRef kDomainKey = CFSTR("Domain");
const CFStringRef kServiceTypeKey = CFSTR("ServiceType");

// The null test must come first, since CFGetTypeID can't take a null reference.
Boolean IsOfType(CFTypeRef value, CFTypeID type) {
    return value != nullptr && CFGetTypeID(value) == type;
}

// The result is borrowed from the record. A null or non-dictionary record reads like a missing
// key, which lets the getters built on this take unchecked input.
CFTypeRef ValueOf(CFDictionaryRef record, CFStringRef key) {
    return IsBookmarkRecord(record) ? CFDictionaryGetValue(record, key) : nullptr;
}

// A value of another type counts as missing, so a malformed imported record can't pass a number or
// array off as text.
CFStringRef StringOf(CFDictionaryRef record, CFStringRef key) {
    CFTypeRef value = ValueOf(record, key);
    return IsOfType(value, CFStringGetTypeID()) ? static_cast<CFStringRef>(value) : nullptr;
}

// Characters the collection files (XML) cannot carry: controls other than
// tab, line feed and carriage return, U+FFFE and U+FFFF, and surrogates that
// are not part of a pair.
bool XMLForbidden(UniChar c) {
    // Surrogates are not judged here, because whether one is allowed depends on its neighbour;
    // CopyStorableString decides that.
    return (c < 0x20 && c != 0x9 && c != 0xA && c != 0xD) || c == 0xFFFE || c == 0xFFFF;
}

// A copy of the text with every character the files cannot carry replaced
// by U+FFFD, so that one title from a foreign file or a pasteboard can never
// stop its collection from being saved. Nil when no copy can be made.
CFStringRef CopyStorableString(CFStringRef text) {
    // The text must not be null; callers check first. Work is done in UTF-16 units and each bad
    // unit is replaced by exactly one other, so the length read here still fits the result.
    const CFIndex length = CFStringGetLength(text);
    std::u16string chars(size_t(length), u'\0');
    CFStringGetCharacters(text, CFRangeMake(0, length), reinterpret_cast<UniChar*>(chars.data()));
    bool changed = false;
    for (size_t i = 0; i < chars.size(); ++i) {
        const char16_t c = chars[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 &&
            chars[i + 1] <= 0xDFFF) {
            // A high surrogate followed by a low one is a valid character; both units are stepped
            // over so that the low one isn't then taken for a stray. D83D DE00 stays as it is,
            // while D83D followed by "A" becomes U+FFFD and "A".
            ++i;
            continue;
        }
        if (XMLForbidden(c) || (c >= 0xD800 && c <= 0xDFFF)) {
            chars[i] = u'\uFFFD';
            changed = true;
        }
    }
    if (!changed)
        return CFStringCreateCopy(nullptr, text);
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(chars.data()), length);
}

// Declared ahead because this and MakeDictionaryStorable call each other. Every dictionary and
// array reached must be mutable: the casts drop const without a check.
void MakeStorable(CFTypeRef value);

// Stores every text of the dictionary, keys too, in storable form.
void MakeDictionaryStorable(CFMutableDictionaryRef dictionary) {
    // Keys and values are listed up front because the loop removes and adds entries, which must
    // not happen while a dictionary is being enumerated.
    const CFIndex n = CFDictionaryGetCount(dictionary);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
    for (size_t i = 0; i < keys.size(); ++i) {
        CFTypeRef key = keys[i], value = values[i];
        // The dictionary may hold the last reference to this pair, and removing the entry below
        // would then free objects that are still in use.
        CFRetain(key);
        CFRetain(value);
        CFTypeRef storedKey = IsOfType(key, CFStringGetTypeID())
                                  ? CopyStorableString(static_cast<CFStringRef>(key))
                                  : CFRetain(key);
        CFTypeRef storedValue = IsOfType(value, CFStringGetTypeID())
                                    ? CopyStorableString(static_cast<CFStringRef>(value))
                                    : CFRetain(value);
        // The pointer test is a cheap way out for values that were only retained; CFEqual then
        // catches copies with the same text. The entry is rewritten only when a character really
        // was replaced.
        if (storedKey != nullptr && storedValue != nullptr && (storedKey != key || storedValue != value) &&
            !(CFEqual(storedKey, key) && CFEqual(storedValue, value))) {
            CFDictionaryRemoveValue(dictionary, key);
            CFDictionarySetValue(dictionary, storedKey, storedValue);
        }
        // For a container, storedValue is the same object as value, so the descent changes the one
        // that sits in the dictionary.
        MakeStorable(storedValue != nullptr ? storedValue : value);
        SafeCFRelease(storedKey);
        SafeCFRelease(storedValue);
        CFRelease(key);
        CFRelease(value);
    }
}

// Makes the texts inside mutable containers storable, all the way down.
void MakeStorable(CFTypeRef value) {
    if (IsOfType(value, CFDictionaryGetTypeID())) {
        MakeDictionaryStorable(static_cast<CFMutableDictionaryRef>(const_cast<void*>(value)));
    } else if (IsOfType(value, CFArrayGetTypeID())) {
        auto array = static_cast<CFMutableArrayRef>(const_cast<void*>(value));
        // The count can be read once, since items are replaced in their place and none are added
        // or removed.
        for (CFIndex i = 0, n = CFArrayGetCount(array); i < n; ++i) {
            CFTypeRef item = CFArrayGetValueAtIndex(array, i);
            if (IsOfType(item, CFStringGetTypeID())) {
                CFStringRef stored = CopyStorableString(static_cast<CFStringRef>(item));
                if (stored != nullptr && !CFEqual(stored, item))
                    CFArraySetValueAtIndex(array, i, stored);
                SafeCFRelease(stored);
            } else {
                MakeStorable(item);
            }
        }
    }
}

// A copy of the string stored under the key; nil removes the key.
void SetStringCopy(BookmarkRecord record, CFStringRef key, CFStringRef value) {
    if (!IsBookmarkRecord(record))
        return;
    if (value == nullptr) {
        CFDictionaryRemoveValue(record, key);
        return;
    }
    CFStringRef copy = CopyStorableString(value);
    // When the copy fails the old value stays, rather than being lost.
    if (copy == nullptr)
        return;
    CFDictionarySetValue(record, key, copy);
    CFRelease(copy);
}

CFStringRef CopyStringOf(CFDictionaryRef record, CFStringRef key) {
    CFStringRef value = StringOf(record, key);
    return value ? CFStringCreateCopy(nullptr, value) : nullptr;
}

// "Children" as a mutable array, made when it is missing or of another
// type; nil when none can be made.
CFMutableArrayRef ChildrenForChange(BookmarkRecord folder) {
    // The folder isn't checked here, so callers must have passed it through IsBookmarkRecord.
    CFTypeRef value = CFDictionaryGetValue(folder, kChildrenKey);
    if (IsOfType(value, CFArrayGetTypeID()))
        return static_cast<CFMutableArrayRef>(const_cast<void*>(value));
    CFMutableArrayRef children = nullptr;
    if (CreateMutableArray(children) != noErr)
        return nullptr;
    CFDictionarySetValue(folder, kChildrenKey, children);
    // The folder's own reference keeps the array alive; callers get a borrowed pointer and must
    // not release it.
    CFRelease(children);
    return children;
}

// Each record of the tree stores its URL again, which drops a password a
// foreign record carried in clear. A record that holds only one half of
// the URL pair has no usable URL; its half is removed, so that no text it
// carried is written back unchecked.
void RestoreURLs(BookmarkRecord record) {
    String2502 url;
    // The URL is copied out into a local string before BookmarkSetURL rewrites or removes the two
    // keys it came from.
    if (BookmarkGetURL(record, url)) {
        BookmarkSetURL(record, url);
    } else {
        CFDictionaryRemoveValue(record, kURLKey);
        CFDictionaryRemoveValue(record, kCodeKey);
    }
    // The whole subtree is handled, so one call on the root of an imported list is enough.
    CFArrayRef children = BookmarkGetChildren(record);
    for (CFIndex i = 0, n = children ? CFArrayGetCount(children) : 0; i < n; ++i) {
        CFTypeRef child = CFArrayGetValueAtIndex(children, i);
        if (IsBookmarkRecord(child))
            RestoreURLs(static_cast<BookmarkRecord>(const_cast<void*>(child)));
    }
}

// The URL text with every character the files cannot carry written as
// percent escapes of its UTF-8 bytes (a URL keeps its meaning that way,
// where a replacement character would change it): controls other than tab,
// line feed and carriage return, U+FFFE and U+FFFF, and encoded surrogates.
std::string StorableURLText(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    auto escape = [&](size_t from, size_t count) {
        // Each byte becomes three characters, high half first: 0x1F gives '1' from b >> 4 and 'F'
        // from b & 15, so "%1F".
        for (size_t k = from; k < from + count; ++k) {
            const auto b = static_cast<unsigned char>(text[k]);
            out += '%';
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    };
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 && b != 0x9 && b != 0xA && b != 0xD) {
            escape(i, 1);
            ++i;
            continue;
        }
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF in UTF-8. The i + 2 test keeps the
        // look-ahead inside the text; a sequence cut off at the end is copied unchanged.
        if (b == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBF &&
            (static_cast<unsigned char>(text[i + 2]) == 0xBE ||
             static_cast<unsigned char>(text[i + 2]) == 0xBF)) {
            escape(i, 3);
            i += 3;
            continue;
        }
        // After ED, a second byte of A0 or more encodes D800 to DFFF, the surrogates. Lower ones
        // are ordinary characters, such as ED 9F BF for U+D7FF, and pass through.
        if (b == 0xED && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0xA0) {
            escape(i, 3);
            i += 3;
            continue;
        }
        out += text[i++];
    }
    return out;
}

// CFDictionaryApplyFunction hands its callback a single untyped pointer; this carries the target
// through it.
struct ReplaceContext {
    BookmarkRecord target;
};

// Copies one entry into the target but leaves out "Children" in any letter case, so a source with
// "children" can't add a second list beside the target's own.
void SetUnlessChildren(const void* key, const void* value, void* context) {
    auto* c = static_cast<ReplaceContext*>(context);
    if (IsOfType(key, CFStringGetTypeID()) && CFStringCompare(static_cast<CFStringRef>(key), kChildrenKey,
                                                              kCFCompareCaseInsensitive) == kCFCompareEqualTo)
        return;
    CFDictionarySetValue(c->target, key, value);
}

} // namespace

// Only the type is tested. A dictionary with no bookmark keys passes, and so does an immutable
// one, so true doesn't mean that the record may be edited.
Boolean IsBookmarkRecord(CFTypeRef value) {
    return IsOfType(value, CFDictionaryGetTypeID());
}

// --- Creation and copying ----------------------------------------------------

BookmarkRecord NewBookmarkRecord() {
    CFMutableDictionaryRef record = nullptr;
    if (CreateMutableDictionary(record) != noErr)
        return nullptr;
    CFNumberRef version = nullptr;
    CreateCFNumberFromSInt64(1, version);
    // A failure to make the version or the UUID doesn't stop creation; the record just lacks that
    // key. The caller owns the result.
    if (version != nullptr) {
        CFDictionarySetValue(record, kVersionKey, version);
        CFRelease(version);
    }
    BookmarkAssignUUID(record);
    return record;
}

// If no record could be made, the null goes through BookmarkSetURL harmlessly and is returned. A
// URL that can't be stored still gives a record, one without a URL.
BookmarkRecord NewBookmarkRecordWithURL(const SafeString& url) {
    BookmarkRecord record = NewBookmarkRecord();
    BookmarkSetURL(record, url);
    return record;
}

BookmarkRecord NewBookmarkRecordWithURLAndFile(const SafeString& url, const FileSpec& file) {
    BookmarkRecord record = NewBookmarkRecordWithURL(url);
    BookmarkSetFile(record, file);
    return record;
}

// Turns a list from outside into an owned, editable record, or null if it isn't a dictionary. The
// list itself is left unchanged.
BookmarkRecord BookmarkFromPropertyList(CFPropertyListRef list) {
    if (!IsBookmarkRecord(list))
        return nullptr;
    BookmarkRecord record = CopyBookmark(static_cast<CFDictionaryRef>(list));
    if (record != nullptr) {
        // URLs must come first: BookmarkSetURL writes forbidden characters as percent escapes,
        // whereas MakeStorable would put U+FFFD in their place and so alter the address.
        RestoreURLs(record);
        MakeStorable(record);
    }
    return record;
}

BookmarkRecord CopyBookmark(CFDictionaryRef record) {
    if (!IsBookmarkRecord(record))
        return nullptr;
    // Mutable containers at every level are what the in-place edits of children and MakeStorable
    // rely on. The UUID is copied too, so a copy that needs its own identity must be given a new
    // one with BookmarkAssignUUID.
    CFPropertyListRef copy = CFPropertyListCreateDeepCopy(nullptr, record, kCFPropertyListMutableContainers);
    if (copy != nullptr && !IsBookmarkRecord(copy)) {
        CFRelease(copy);
        return nullptr;
    }
    return static_cast<BookmarkRecord>(const_cast<void*>(copy));
}

// For snapshots that are only read. IsBookmarkRecord accepts the result, but it must not go to any
// function that changes records.
CFDictionaryRef CopyBookmarkImmutable(CFDictionaryRef record) {
    if (!IsBookmarkRecord(record))
        return nullptr;
    CFPropertyListRef copy = CFPropertyListCreateDeepCopy(nullptr, record, kCFPropertyListImmutable);
    if (copy != nullptr && !IsBookmarkRecord(copy)) {
        CFRelease(copy);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(copy);
}

void BookmarkReplaceContents(CFDictionaryRef source, BookmarkRecord target) {
    // Copying before the target is touched lets source and target be the same record, and keeps
    // nested containers from being shared between the two. An empty source changes nothing.
    BookmarkRecord copy = CopyBookmark(source);
    if (copy == nullptr)
        return;
    if (!IsBookmarkRecord(target) || CFDictionaryGetCount(copy) == 0) {
        CFRelease(copy);
        return;
    }
    CFTypeRef children = CFDictionaryGetValue(target, kChildrenKey);
    if (children != nullptr) {
        // Clearing the dictionary drops its reference to the children, perhaps the last one. The
        // same array object is put back, so the folder keeps its contents.
        CFRetain(children);
        CFDictionaryRemoveAllValues(target);
        CFDictionarySetValue(target, kChildrenKey, children);
        CFRelease(children);
    }
    MakeStorable(copy);
    ReplaceContext context{target};
    CFDictionaryApplyFunction(copy, SetUnlessChildren, &context);
    CFRelease(copy);
}

// Replaces any UUID already present. If a new one can't be made, the old one stays.
void BookmarkAssignUUID(BookmarkRecord record) {
    if (!IsBookmarkRecord(record))
        return;
    CFUUIDRef uuid = CFUUIDCreate(nullptr);
    if (uuid == nullptr)
        return;
    CFStringRef text = CFUUIDCreateString(nullptr, uuid);
    CFRelease(uuid);
    if (text == nullptr)
        return;
    CFDictionarySetValue(record, kUUIDKey, text);
    CFRelease(text);
}

// --- Title -------------------------------------------------------------------

void BookmarkSetTitle(BookmarkRecord record, CFStringRef title) {
    SetStringCopy(record, kTitleKey, title);
}

// Despite its name this returns a string the caller must release. It tries the stored title, then
// a name derived from the URL, then a localized word. An empty stored title is still a title and
// is returned as such.
CFStringRef BookmarkGetTitle(CFDictionaryRef record) {
    if (!IsBookmarkRecord(record))
        return nullptr;
    if (CFStringRef title = StringOf(record, kTitleKey))
        return CFStringCreateCopy(nullptr, title);
    String2502 url;
    if (BookmarkGetURL(record, url)) {
        CFStringRef name = nullptr;
        MyCFStringCreateWithPascalString(GetURLDisplayName(url), name);
        if (name != nullptr)
            return name;
    }
    // The second "Bookmark" is the text returned when the bundle has no translation for the key.
    return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("Bookmark"), CFSTR("Bookmark"),
                                       nullptr);
}

String255 BookmarkGetTitleString(CFDictionaryRef record) {
    String255 text;
    CFStringRef title = BookmarkGetTitle(record);
    if (title != nullptr) {
        CFStringToPascalString(title, text);
        CFRelease(title);
    }
    return text;
}

// --- Local item --------------------------------------------------------------

Boolean BookmarkHasHint(CFDictionaryRef record) {
    // Tests only that something is stored. BookmarkGetFile can still fail, for instance when the
    // file is gone or the hint isn't a dictionary.
    return ValueOf(record, kHintKey) != nullptr;
}

// Stores an alias and a path for the file, so that BookmarkGetFile has a second way to find it. A
// clear spec removes the hint; on any failure the previous hint stays, since the record is written
// last.
void BookmarkSetFile(BookmarkRecord record, const FileSpec& file) {
    if (!IsBookmarkRecord(record))
        return;
    if (IsFileSpecClear(file)) {
        CFDictionaryRemoveValue(record, kHintKey);
        return;
    }
    AliasHandle alias = nullptr;
    if (NewAliasRecord(nullptr, file, alias) != noErr || alias == nullptr)
        return;
    CFDataRef aliasData = nullptr;
    OSStatus err = CreateCFDataFromHandle(reinterpret_cast<Handle>(alias), aliasData);
    // The CFData has its own bytes, so the handle can go whether or not the conversion worked.
    DisposeHandle(reinterpret_cast<Handle>(alias));
    if (err != noErr)
        return;
    CFStringRef path = nullptr;
    CFMutableDictionaryRef hint = nullptr;
    if (CopyFileSpecPath(file, path) == noErr && path != nullptr && CreateMutableDictionary(hint) == noErr) {
        CFDictionarySetValue(hint, kAliasKey, aliasData);
        CFDictionarySetValue(hint, kPathKey, path);
        // A name with a control character keeps its alias; its path text
        // only has to be storable.
        MakeStorable(hint);
        CFDictionarySetValue(record, kHintKey, hint);
    }
    // Either may still be null here, because the condition above stops at its first failure.
    SafeCFRelease(hint);
    SafeCFRelease(path);
    CFRelease(aliasData);
}

// Tries the alias first, as it can follow a file that was moved or renamed, and falls back to the
// stored path. The caller's file is assigned only on success.
Boolean BookmarkGetFile(CFDictionaryRef record, FileSpec& file) {
    CFTypeRef hint = ValueOf(record, kHintKey);
    if (!IsOfType(hint, CFDictionaryGetTypeID()))
        return false;
    CFDictionaryRef h = static_cast<CFDictionaryRef>(hint);
    CFTypeRef aliasData = CFDictionaryGetValue(h, kAliasKey);
    if (IsOfType(aliasData, CFDataGetTypeID())) {
        Handle alias = nullptr;
        if (CreateHandleFromCFData(static_cast<CFDataRef>(aliasData), alias) == noErr && alias != nullptr) {
            FileSpec target;
            Boolean changed = false;
            // The changed flag is not acted on: reading never updates the alias in the record.
            OSStatus err = ResolveAliasRecord(nullptr, reinterpret_cast<AliasHandle>(alias), target, changed);
            DisposeHandle(alias);
            if (err == noErr) {
                file = target;
                return true;
            }
        }
    }
    CFTypeRef path = CFDictionaryGetValue(h, kPathKey);
    if (!IsOfType(path, CFStringGetTypeID()))
        return false;
    CFURLRef url =
        CFURLCreateWithFileSystemPath(nullptr, static_cast<CFStringRef>(path), kCFURLPOSIXPathStyle, false);
    if (url == nullptr)
        return false;
    FileSpec target;
    FSRef ref;
    // Making an FSRef requires an existing item, so a stale path gives false instead of a spec
    // that leads nowhere.
    Boolean found = CFURLToFileSpec(url, target) == noErr && FileSpecToFSRef(target, ref) == noErr;
    CFRelease(url);
    if (found)
        file = target;
    return found;
}

void BookmarkClearFile(BookmarkRecord record) {
    if (IsBookmarkRecord(record))
        CFDictionaryRemoveValue(record, kHintKey);
}

// --- URL ---------------------------------------------------------------------

void BookmarkSetURL(BookmarkRecord record, const SafeString& url) {
    if (!IsBookmarkRecord(record))
        return;
    String2502 text(url);
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    String2502 composed;
    if (ParseURL(text, protocol, action, host, path, user, password)) {
        // What gets stored is the text rebuilt from the parsed parts, not the caller's own
        // spelling.
        BuildURL(composed, protocol, action, host, path, user, password, kURLPlaceholderMode);
        // A URL without an action comes back without a code; the record
        // keeps one all the same, as it always has.
        if (action == kActionXX) {
            String2502 coded(MakeKindCode(protocol, action));
            coded.Append(' ');
            coded.Append(composed);
            composed.Assign(coded);
        }
    }
    // The coded form is three code characters, a space and the rest. This test also ensures that
    // length - 4 below can't go negative. With a length of 20, indexes 0 to 2 are the code, 3 is
    // the space and 16 characters remain.
    if (composed.length <= 3 || composed.Chars()[3] != ' ') {
        CFDictionaryRemoveValue(record, kCodeKey);
        CFDictionaryRemoveValue(record, kURLKey);
        return;
    }
    CFStringRef code = CFStringCreateWithBytes(nullptr, composed.Chars(), 3, kCFStringEncodingUTF8, false);
    String2502 rest;
    rest.Assign(StorableURLText(
        std::string_view(reinterpret_cast<const char*>(composed.Chars()) + 4, size_t(composed.length - 4))));
    CFStringRef rested = nullptr;
    MyCFStringCreateWithPascalString(rest, rested);
    // Both are written or neither, so that a code is never paired with the text of a different
    // URL.
    if (code != nullptr && rested != nullptr) {
        CFDictionarySetValue(record, kCodeKey, code);
        CFDictionarySetValue(record, kURLKey, rested);
    }
    SafeCFRelease(code);
    SafeCFRelease(rested);
}

// Reverses the split made by BookmarkSetURL: code, space, text. The result is the coded form; use
// BookmarkCopyPlainURLString for one without the code. When either half is missing or not a
// string, url is left untouched.
Boolean BookmarkGetURL(CFDictionaryRef record, SafeString& url) {
    CFStringRef code = StringOf(record, kCodeKey);
    CFStringRef text = StringOf(record, kURLKey);
    if (code == nullptr || text == nullptr)
        return false;
    SafeStr<3> codeText;
    CFStringToPascalString(code, codeText);
    String2502 whole(codeText);
    whole.Append(' ');
    String2502 rest;
    CFStringToPascalString(text, rest);
    whole.Append(rest);
    url.Assign(whole);
    return true;
}

// Without a stored URL, ParseURL isn't called and none of the output arguments are changed.
Boolean BookmarkParseURL(CFDictionaryRef record, ProtocolKind& protocol, ActionKind& action, SafeString& host,
                         SafeString& path, SafeString& user, SafeString& password) {
    String2502 url;
    return BookmarkGetURL(record, url) && ParseURL(url, protocol, action, host, path, user, password);
}

// The caller releases the result, which is null when the record has no URL.
CFStringRef BookmarkCopyPlainURLString(CFDictionaryRef record) {
    String2502 url;
    if (!BookmarkGetURL(record, url))
        return nullptr;
    String2502 plain;
    CopyPlainURL(url, plain);
    CFStringRef text = nullptr;
    MyCFStringCreateWithPascalString(plain, text);
    return text;
}

// --- Folder ------------------------------------------------------------------

CFArrayRef BookmarkGetChildren(CFDictionaryRef record) {
    // Borrowed from the record. Null means that this is no folder, while an empty array means a
    // folder with nothing in it.
    CFTypeRef value = ValueOf(record, kChildrenKey);
    return IsOfType(value, CFArrayGetTypeID()) ? static_cast<CFArrayRef>(value) : nullptr;
}

Boolean BookmarkIsFolder(CFDictionaryRef record) {
    return BookmarkGetChildren(record) != nullptr;
}

// The child itself goes into the array, not a copy, so later changes to it show in the folder.
void BookmarkAppendChild(BookmarkRecord folder, CFDictionaryRef child) {
    if (!IsBookmarkRecord(folder))
        return;
    // The array is made before the child is checked, so a null child turns a plain record into an
    // empty folder.
    CFMutableArrayRef children = ChildrenForChange(folder);
    if (children != nullptr && IsBookmarkRecord(child))
        CFArrayAppendValue(children, child);
}

void BookmarkInsertChild(BookmarkRecord folder, CFIndex index, CFDictionaryRef child) {
    if (!IsBookmarkRecord(folder))
        return;
    CFMutableArrayRef children = ChildrenForChange(folder);
    // An index equal to the count appends: with three children, 0 to 3 are accepted and 4 is
    // ignored.
    if (children != nullptr && IsBookmarkRecord(child) && index >= 0 && index <= CFArrayGetCount(children))
        CFArrayInsertValueAtIndex(children, index, child);
}

void BookmarkRemoveChild(BookmarkRecord folder, CFDictionaryRef child) {
    if (!IsBookmarkRecord(folder) || !IsBookmarkRecord(child))
        return;
    CFArrayRef children = BookmarkGetChildren(folder);
    if (children == nullptr)
        return;
    // The search compares by content, so among children with equal contents the first is removed,
    // even if another object was passed. Distinct UUIDs normally keep records apart.
    CFIndex at = CFArrayGetFirstIndexOfValue(children, CFRangeMake(0, CFArrayGetCount(children)), child);
    if (at < 0)
        return;
    // The folder gets a new array instead of having the old one edited. An array obtained earlier
    // from BookmarkGetChildren still lists the child and may be freed by the replacement, so
    // retain it if it's needed afterwards.
    CFMutableArrayRef changed = CFArrayCreateMutableCopy(nullptr, 0, children);
    if (changed == nullptr)
        return;
    CFArrayRemoveValueAtIndex(changed, at);
    CFDictionarySetValue(folder, kChildrenKey, changed);
    CFRelease(changed);
}

void BookmarkRemoveChildAtIndex(BookmarkRecord folder, CFIndex index) {
    CFArrayRef children = BookmarkGetChildren(folder);
    if (children == nullptr || index < 0 || index >= CFArrayGetCount(children))
        return;
    // Unlike BookmarkRemoveChild this edits the array in place, so later children move down by
    // one. When removing several, go from the highest index to the lowest.
    CFArrayRemoveValueAtIndex(const_cast<CFMutableArrayRef>(children), index);
}

void BookmarkRemoveAllChildren(BookmarkRecord folder) {
    CFArrayRef children = BookmarkGetChildren(folder);
    // The empty array stays in the record, which therefore remains a folder.
    if (children != nullptr)
        CFArrayRemoveAllValues(const_cast<CFMutableArrayRef>(children));
}

// --- Schedule ----------------------------------------------------------------

CFDictionaryRef BookmarkGetSchedule(CFDictionaryRef record) {
    CFTypeRef value = ValueOf(record, kScheduleKey);
    return IsOfType(value, CFDictionaryGetTypeID()) ? static_cast<CFDictionaryRef>(value) : nullptr;
}

Boolean BookmarkHasSchedule(CFDictionaryRef record) {
    // True for any stored value, while BookmarkGetSchedule returns only a dictionary; the two can
    // disagree for an imported record.
    return ValueOf(record, kScheduleKey) != nullptr;
}

void BookmarkSetSchedule(BookmarkRecord record, CFTypeRef schedule) {
    if (!IsBookmarkRecord(record))
        return;
    // Null, or anything else that isn't a dictionary, clears the schedule. The dictionary is
    // stored as passed, without a copy.
    if (IsOfType(schedule, CFDictionaryGetTypeID()))
        CFDictionarySetValue(record, kScheduleKey, schedule);
    else
        CFDictionaryRemoveValue(record, kScheduleKey);
}

// --- Bonjour server entry ----------------------------------------------------

Boolean BookmarkIsBonjourService(CFDictionaryRef record) {
    // A service entry is known by its domain and type and the absence of a URL, so storing a URL
    // with BookmarkSetURL ends its being one.
    return IsBookmarkRecord(record) && ValueOf(record, kURLKey) == nullptr &&
           ValueOf(record, kDomainKey) != nullptr && ValueOf(record, kServiceTypeKey) != nullptr;
}

void BookmarkSetDomain(BookmarkRecord record, CFStringRef domain) {
    SetStringCopy(record, kDomainKey, domain);
}

void BookmarkSetServiceType(BookmarkRecord record, CFStringRef type) {
    SetStringCopy(record, kServiceTypeKey, type);
}

CFStringRef BookmarkCopyDomain(CFDictionaryRef record) {
    return CopyStringOf(record, kDomainKey);
}

CFStringRef BookmarkCopyServiceType(CFDictionaryRef record) {
    return CopyStringOf(record, kServiceTypeKey);
}

// --- Other -------------------------------------------------------------------

CFUUIDRef BookmarkCopyUUID(CFDictionaryRef record) {
    // The caller releases the UUID. Copies made by CopyBookmark share it with their original.
    CFStringRef text = StringOf(record, kUUIDKey);
    return text ? CFUUIDCreateFromString(nullptr, text) : nullptr;
}

Boolean BookmarkCreateAERecord(CFDictionaryRef record, AEDesc& descriptor) {
    if (!IsBookmarkRecord(record))
        return false;
    AEDesc made;
    MyAEInitializeDesc(made);
    // The true asks for a record with keyed fields instead of a plain list.
    if (AECreateList(nullptr, 0, true, &made) != noErr)
        return false;
    // Only a stored title is sent; the substitutes BookmarkGetTitle would make up are not, so an
    // untitled bookmark gives a record without a name.
    if (CFStringRef title = StringOf(record, kTitleKey))
        PutCFStringParam(made, keyURLRecordName, title);
    if (CFStringRef url = BookmarkCopyPlainURLString(record)) {
        PutCFStringParam(made, keyURLRecordURL, url);
        CFRelease(url);
    }
    // The descriptor is handed over only at the end, so a false return leaves the caller's
    // untouched. After true the caller owns it and must dispose of it.
    descriptor = made;
    return true;
}
