/*
 * Moves bookmarks between the collections and pasteboards, for both the clipboard and drags. A
 * bookmark travels either by value, as a property list with URL text beside it, or by reference,
 * as two identity numbers that lead back to the live parent and child records through a table kept
 * in this process. The drag and clipboard functions obtain a pasteboard and hand it to the
 * pasteboard-level functions, which do the work item by item. During a drag, the accept test looks
 * at flavors, tracking decides and sets the cursor, and receiving reads the same item again and
 * changes the collections. Records rebuilt from pasteboard data belong to the caller, while
 * records found through references are borrowed.
 */
#include "windows/BookmarkPasteboard.h"

#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFPropertyList.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyEventRecords.h"
#include "toolkit/MyTheme.h"

#include <cstring>
#include <deque>
#include <random>
#include <utility>

namespace {

// Registered when the library loads, so that a drop from another program
// finds the bookmark type before any call here was made.
bool RegisterMIMETypes() {
    PasteboardSetFlavorMIMEType(kBookmarkFlavor, kBookmarkMIMEType);
    return true;
}
// The constant exists for its initialiser, whose side effect does the registration at load time.
[[maybe_unused]] const bool kMIMETypesRegistered = RegisterMIMETypes();

// "????": no type or creator of its own.
constexpr OSType kUnknownFileCode = 0x3F3F3F3F;

// The null test matters: PasteboardPutItemFlavor takes null data as a promise to deliver later, so
// a failed conversion passed on would announce a flavor that has nothing behind it.
void PutData(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef flavor, CFDataRef data,
             PasteboardFlavorFlags flags) {
    if (data != nullptr)
        PasteboardPutItemFlavor(pasteboard, item, flavor, data, flags);
}

// The loss byte of 0 allows no substitutes, so text that cannot be converted gives null and not
// altered text. The caller releases the result.
CFDataRef CopyUTF8Data(CFStringRef text) {
    return CFStringCreateExternalRepresentation(nullptr, text, kCFStringEncodingUTF8, 0);
}

// Asking for the flags tests for the flavor without fetching its data, so a promised flavor is not
// made to deliver just because a drag passes over.
Boolean ItemHasFlavor(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef flavor) {
    PasteboardFlavorFlags flags = 0;
    return PasteboardGetItemFlavorFlags(pasteboard, item, flavor, &flags) == noErr;
}

// The flavor's data as UTF-8 text in a URL-sized string: false when it is
// missing, longer than a URL can be (cut, it would name another place) or
// not UTF-8.
Boolean CopyFlavorText(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef flavor,
                       String2502& text) {
    CFDataRef data = nullptr;
    if (PasteboardCopyItemFlavorData(pasteboard, item, flavor, &data) != noErr || data == nullptr)
        return false;
    Boolean ok = false;
    const CFIndex length = CFDataGetLength(data);
    // The length is checked before anything is copied, and a text of exactly the capacity still
    // fits. The CFString serves only as a UTF-8 check: the original bytes are assigned, and text
    // stays untouched on failure.
    if (length <= CFIndex(text.capacity)) {
        CFStringRef s =
            CFStringCreateWithBytes(nullptr, CFDataGetBytePtr(data), length, kCFStringEncodingUTF8, false);
        if (s != nullptr) {
            text.Assign(CFDataGetBytePtr(data), size_t(length));
            ok = true;
            CFRelease(s);
        }
    }
    CFRelease(data);
    return ok;
}

// A bookmark for copied URL text; nil when it names no protocol's scheme
// (the default protocol would make a place of any word) or is no URL.
BookmarkRecord BookmarkFromURLText(String2502& text, ProtocolKind defaultProtocol) {
    // The text is completed first and parsed afterwards, so ParseURL judges the completed URL. The
    // parts it yields are discarded; what counts is that it succeeds. The caller owns the returned
    // record.
    if (!URLFromUserText(text, defaultProtocol))
        return nullptr;
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(text, protocol, action, host, path, user, password))
        return nullptr;
    return NewBookmarkRecordWithURL(text);
}

// The items of a pasteboard, from 1.
template <typename Visit> Boolean AnyItem(PasteboardRef pasteboard, Visit visit) {
    // Stops at the first item for which visit returns true, so a visitor can both search and loop:
    // returning false throughout reaches the remaining items. Items whose identifier cannot be had
    // are skipped, and an unreadable count gives false.
    ItemCount count = 0;
    if (PasteboardGetItemCount(pasteboard, &count) != noErr)
        return false;
    for (CFIndex i = 1; i <= CFIndex(count); ++i) {
        PasteboardItemID item = nullptr;
        if (PasteboardGetItemIdentifier(pasteboard, i, &item) == noErr && visit(item))
            return true;
    }
    return false;
}

// --- References ---------------------------------------------------------------------

// Identities handed out in this run. The records are held, so that an
// identity never comes to name another record at the same address; the
// oldest are let go when many were made. The table itself lives until the
// process ends, holding the records it still names to the end.
struct Reference {
    UInt32 identity;
    CFDictionaryRef record;
};
std::deque<Reference>& References() {
    // Allocated with new and not deleted, so no destructor runs at exit while other code may still
    // use the table.
    static auto* references = new std::deque<Reference>;
    return *references;
}
constexpr size_t kMaxReferences = 256;

// A record already in the table keeps its number, so repeated drags of one record add no entries.
// The comparison is by address, which is sound because the table retains what it lists.
UInt32 IdentityOf(CFDictionaryRef record) {
    for (const Reference& r : References())
        if (r.record == record)
            return r.identity;
    // Identities of another run of the program (which may have put some on
    // the clipboard) are unlikely to meet ours.
    static UInt32 next = std::random_device{}() | 1u;
    Reference r{next++, record};
    CFRetain(record);
    References().push_back(r);
    // The new entry is added before the oldest is dropped: with 256 entries held, a new one makes
    // 257 and the front one is released. Pasteboard data that still carries the dropped number no
    // longer resolves, and that record gets a new number if it is asked for again.
    if (References().size() > kMaxReferences) {
        CFRelease(References().front().record);
        References().pop_front();
    }
    return r.identity;
}

// The record of an identity when it is still in the collections.
BookmarkRecord RecordOfIdentity(CFDataRef data) {
    // Pasteboard data can come from elsewhere, so a wrong length is refused before four bytes are
    // read.
    if (data == nullptr || CFDataGetLength(data) != 4)
        return nullptr;
    UInt32 identity = 0;
    // Copied bytewise because the data's pointer need not be aligned for a UInt32. The bytes are
    // in host order, as PutBookmarkReferences wrote them.
    std::memcpy(&identity, CFDataGetBytePtr(data), 4);
    for (const Reference& r : References()) {
        if (r.identity != identity)
            continue;
        BookmarkRecord record = const_cast<BookmarkRecord>(r.record);
        BookmarkRecord root = GetCollectionsRoot();
        // A record taken out of its folder is still alive through the table, so being listed is
        // not enough: it must have a parent. The root has none and is therefore compared directly.
        // The result is borrowed, and callers must not release it.
        if (root != nullptr && (record == root || GetBookmarkParent(record) != nullptr))
            return record;
        return nullptr;
    }
    return nullptr;
}

// The outputs mean something only when this returns true; url may be filled even if parsing then
// fails.
Boolean ParsedURL(CFDictionaryRef record, ProtocolKind& protocol, ActionKind& action, String2502& url) {
    String255 host, user, password;
    String2502 path;
    return BookmarkGetURL(record, url) && ParseURL(url, protocol, action, host, path, user, password);
}

// Dropping a URL onto such a place asks for a transfer into it, so both the track and the receive
// step also examine the dragged URL when the target passes this test.
Boolean IsListingPlace(ProtocolKind protocol, ActionKind action) {
    return IsFileSystemProtocol(protocol) && (action == kActionLI || action == kActionLD);
}

} // namespace

// --- Pasteboard level -------------------------------------------------------------------

void PutBookmarksOnPasteboard(PasteboardRef pasteboard, PasteboardItemID item, CFDictionaryRef bookmark,
                              Boolean promise) {
    if (!IsBookmarkRecord(bookmark))
        return;
    // What gets serialised is an immutable copy and not the live record. If the copy or the XML
    // fails, the URL flavors below are still offered.
    CFDictionaryRef immutable = CopyBookmarkImmutable(bookmark);
    if (immutable != nullptr) {
        CFDataRef data =
            CFPropertyListCreateData(nullptr, immutable, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
        PutData(pasteboard, item, kBookmarkFlavor, data, kPasteboardFlavorNoFlags);
        if (data != nullptr)
            CFRelease(data);
        CFRelease(immutable);
    }
    if (CFStringRef url = BookmarkCopyPlainURLString(bookmark)) {
        if (CFDataRef data = CopyUTF8Data(url)) {
            PutData(pasteboard, item, kURLFlavor, data, kPasteboardFlavorNoFlags);
            String2502 coded;
            // The file flavor is added only for file URLs, so a receiver looking for files is not
            // offered a network address. One data object serves the three text flavors.
            if (BookmarkGetURL(bookmark, coded) && URLCodeProtocol(coded) == kProtocolFile)
                PutData(pasteboard, item, kFileURLFlavor, data, kPasteboardFlavorNoFlags);
            PutData(pasteboard, item, kUTF8PlainTextFlavor, data, kPasteboardFlavorNoFlags);
            CFRelease(data);
        }
        CFRelease(url);
    }
    // The promise keeper has to be set before the null data is put, since null data marks the
    // flavor as promised. BookmarkPromiseKeeper later rebuilds the bookmark from this same item,
    // so it depends on the flavors written above.
    if (promise && PasteboardSetPromiseKeeper(pasteboard, BookmarkPromiseKeeper, nullptr) == noErr &&
        PasteboardPutItemFlavor(pasteboard, item, kPromisedFileURLFlavor, nullptr,
                                kPasteboardFlavorNoFlags) == noErr) {
        // Tells receivers what type of file the promise will produce. PasteboardAcceptsBookmarks
        // also looks for this flavor.
        if (CFDataRef type = CopyUTF8Data(kBookmarkFlavor)) {
            PutData(pasteboard, item, kPromisedFileContentTypeFlavor, type, kPasteboardFlavorNoFlags);
            CFRelease(type);
        }
    }
}

// Tries the flavors from the richest to the poorest: the property list can hold a whole record,
// the others just a URL. A flavor that is missing or cannot be decoded falls through to the next
// one. The caller releases the record.
BookmarkRecord BookmarkFromPasteboardItem(PasteboardRef pasteboard, PasteboardItemID item) {
    CFDataRef data = nullptr;
    if (PasteboardCopyItemFlavorData(pasteboard, item, kBookmarkFlavor, &data) == noErr && data != nullptr) {
        CFPropertyListRef list = CFPropertyListCreateWithData(nullptr, data, 0, nullptr, nullptr);
        CFRelease(data);
        BookmarkRecord record = list != nullptr ? BookmarkFromPropertyList(list) : nullptr;
        if (list != nullptr)
            CFRelease(list);
        if (record != nullptr)
            return record;
    }
    String2502 text;
    if (CopyFlavorText(pasteboard, item, kURLFlavor, text))
        if (BookmarkRecord record = BookmarkFromURLText(text, GetDefaultProtocol()))
            return record;
    // A file URL flavor is completed with the file protocol, whatever default protocol is set.
    if (CopyFlavorText(pasteboard, item, kFileURLFlavor, text))
        if (BookmarkRecord record = BookmarkFromURLText(text, kProtocolFile))
            return record;
    // The URL flavors declare their content to be a URL, but plain text can be any words. It must
    // therefore bring a known scheme of its own before the default protocol has a chance to turn
    // it into a place.
    if (CopyFlavorText(pasteboard, item, kUTF8PlainTextFlavor, text) && !GetURLScheme(text).Empty() &&
        IsKnownSchemeName(GetURLScheme(text)))
        if (BookmarkRecord record = BookmarkFromURLText(text, GetDefaultProtocol()))
            return record;
    return nullptr;
}

// For the bookmark and URL flavors their presence is enough, and nothing is decoded. True is thus
// a quick hint for enabling a command or a drop; BookmarkFromPasteboardItem can still return null
// for the item.
Boolean PasteboardHasBookmarkOrURL(PasteboardRef pasteboard) {
    return AnyItem(pasteboard, [&](PasteboardItemID item) {
        if (ItemHasFlavor(pasteboard, item, kBookmarkFlavor) || ItemHasFlavor(pasteboard, item, kURLFlavor) ||
            ItemHasFlavor(pasteboard, item, kFileURLFlavor))
            return true;
        String2502 text;
        if (!CopyFlavorText(pasteboard, item, kUTF8PlainTextFlavor, text))
            return false;
        URLFromUserText(text, GetDefaultProtocol());
        ProtocolKind protocol;
        ActionKind action;
        String255 host, user, password;
        String2502 path;
        return ParseURL(text, protocol, action, host, path, user, password);
    });
}

void PutBookmarkReferences(PasteboardRef pasteboard, PasteboardItemID item, CFDictionaryRef parent,
                           CFDictionaryRef child) {
    if (!IsBookmarkRecord(parent) || !IsBookmarkRecord(child))
        return;
    // The numbers mean something only to the table of this process, hence the flag that marks
    // these flavors as not to be saved.
    const UInt32 identities[2] = {IdentityOf(parent), IdentityOf(child)};
    CFStringRef flavors[2] = {kBookmarkParentReferenceFlavor, kBookmarkChildReferenceFlavor};
    for (int i = 0; i < 2; ++i) {
        CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(&identities[i]), 4);
        PutData(pasteboard, item, flavors[i], data, kPasteboardFlavorNotSaved);
        if (data != nullptr)
            CFRelease(data);
    }
}

// Both flavors must be on the same item; a parent on one item and a child on another do not count.
Boolean PasteboardHasBookmarkReferences(PasteboardRef pasteboard) {
    return AnyItem(pasteboard, [&](PasteboardItemID item) {
        return ItemHasFlavor(pasteboard, item, kBookmarkParentReferenceFlavor) &&
               ItemHasFlavor(pasteboard, item, kBookmarkChildReferenceFlavor);
    });
}

// Gives either both records or neither: the outputs stay null unless both identities resolve. The
// records are borrowed, so a caller that removes one from its folder must retain it first.
Boolean ReadBookmarkReferences(PasteboardRef pasteboard, PasteboardItemID item, BookmarkRecord& parent,
                               BookmarkRecord& child) {
    parent = child = nullptr;
    CFDataRef parentData = nullptr, childData = nullptr;
    // The results need no check, because data left null by a failed copy makes RecordOfIdentity
    // return null.
    PasteboardCopyItemFlavorData(pasteboard, item, kBookmarkParentReferenceFlavor, &parentData);
    PasteboardCopyItemFlavorData(pasteboard, item, kBookmarkChildReferenceFlavor, &childData);
    BookmarkRecord p = RecordOfIdentity(parentData), c = RecordOfIdentity(childData);
    if (parentData != nullptr)
        CFRelease(parentData);
    if (childData != nullptr)
        CFRelease(childData);
    if (p == nullptr || c == nullptr)
        return false;
    parent = p;
    child = c;
    return true;
}

// Asks about the pasteboard as a whole, before a target is known. An item that merely promises a
// file is accepted too, although TrackBookmarkDropItem may refuse it later.
Boolean PasteboardAcceptsBookmarks(PasteboardRef pasteboard, UInt16, Boolean referencesAllowed) {
    if (referencesAllowed && PasteboardHasBookmarkReferences(pasteboard))
        return true;
    if (PasteboardHasBookmarkOrURL(pasteboard))
        return true;
    return AnyItem(pasteboard, [&](PasteboardItemID item) {
        return ItemHasFlavor(pasteboard, item, kPromisedFileContentTypeFlavor);
    });
}

// Decides whether a drop would be taken and sets the cursor to match; the collections stay as they
// are. ReceiveBookmarkDropItem makes its own decision at the drop, so a changed rule must be
// considered in both.
Boolean TrackBookmarkDropItem(PasteboardRef pasteboard, PasteboardItemID item, UInt16 modifiers,
                              BookmarkRecord target, Boolean referencesAllowed) {
    Boolean copy = IsOptionKey(modifiers);
    Boolean accepted = false;
    BookmarkRecord parent = nullptr, child = nullptr;
    const Boolean toFolder = BookmarkIsFolder(target);
    if (referencesAllowed && toFolder && ReadBookmarkReferences(pasteboard, item, parent, child)) {
        // Moving a record into the folder it is already in is refused. For a child of folder A
        // dragged over A, parent equals target, so the drop is accepted only with the Option key,
        // as a duplicate.
        accepted = parent != target || copy;
    } else if (BookmarkRecord dragged = BookmarkFromPasteboardItem(pasteboard, item)) {
        if (referencesAllowed && toFolder) {
            // A record rebuilt from pasteboard data is added and not moved from anywhere, so the
            // cursor shows a copy even without the Option key.
            accepted = copy = true;
        } else {
            ProtocolKind targetProtocol, draggedProtocol;
            ActionKind targetAction, draggedAction;
            String2502 targetURL, draggedURL;
            if (ParsedURL(target, targetProtocol, targetAction, targetURL) &&
                IsListingPlace(targetProtocol, targetAction) &&
                ParsedURL(dragged, draggedProtocol, draggedAction, draggedURL) &&
                (draggedAction == kActionDN || draggedAction == kActionLI || draggedAction == kActionLD ||
                 draggedAction == kActionEW)) {
                // A folder never goes into itself, unless as a copy.
                accepted = !URLWithin(targetURL, draggedURL) || copy;
                // An accepted transfer shows the copy arrow; a refused one shows the plain arrow
                // whatever key is held.
                copy = accepted;
            }
        }
        CFRelease(dragged);
    }
    // Set on refusal as well, so that a copy arrow from an earlier target does not linger.
    if (accepted && copy)
        SetCopyArrowCursor();
    else
        SetArrowCursor();
    return accepted;
}

Boolean ReceiveBookmarkDropItem(PasteboardRef pasteboard, PasteboardItemID item, UInt16 modifiers,
                                BookmarkRecord target, Boolean referencesAllowed) {
    const Boolean copy = IsOptionKey(modifiers);
    const Boolean toFolder = BookmarkIsFolder(target);
    BookmarkRecord parent = nullptr, child = nullptr;
    if (referencesAllowed && toFolder && ReadBookmarkReferences(pasteboard, item, parent, child)) {
        if (copy) {
            // The duplicate gets a UUID of its own before it joins the folder, so that it and the
            // original can be told apart, and the notification is posted once it is in place. The
            // release gives up the reference that CopyBookmark returned.
            BookmarkRecord duplicate = CopyBookmark(child);
            if (duplicate == nullptr)
                return false;
            BookmarkAssignUUID(duplicate);
            BookmarkAppendChild(target, duplicate);
            PostBookmarkWasAdded(target, duplicate);
            CFRelease(duplicate);
            return true;
        }
        // Same rule as in tracking, and checked before any notification is posted, so that
        // observers do not hear of a move that does not happen.
        if (parent == target)
            return false;
        // ReadBookmarkReferences lent the record without a reference. This one keeps it alive
        // between leaving the old folder and entering the new one.
        CFRetain(child);
        // Posted while the child is still in its folder, so observers can still find it there. The
        // order is: announce, remove, report the removal, append, report the addition.
        PostBookmarkWillBeDeleted(parent, child);
        // This very record leaves its folder, not the first child that merely
        // equals it (which would leave the record in two folders).
        CFArrayRef siblings = BookmarkGetChildren(parent);
        for (CFIndex i = 0, n = siblings != nullptr ? CFArrayGetCount(siblings) : 0; i < n; ++i)
            if (CFArrayGetValueAtIndex(siblings, i) == child) {
                BookmarkRemoveChildAtIndex(parent, i);
                // The loop has to end here, since the removal changes the children and the count n
                // no longer holds.
                break;
            }
        PostBookmarkWasDeleted(parent, child);
        BookmarkAppendChild(target, child);
        PostBookmarkWasAdded(target, child);
        CFRelease(child);
        return true;
    }
    BookmarkRecord dragged = BookmarkFromPasteboardItem(pasteboard, item);
    if (dragged == nullptr)
        return false;
    Boolean accepted = false;
    // A record built from pasteboard data joins the folder as an addition. There is no source
    // folder to take it from, so the Option key makes no difference.
    if (referencesAllowed && toFolder) {
        BookmarkAppendChild(target, dragged);
        PostBookmarkWasAdded(target, dragged);
        accepted = true;
    } else {
        // The caller acts on the place itself (a transfer); nothing changes here.
        ProtocolKind protocol;
        ActionKind action;
        String2502 url;
        if (ParsedURL(target, protocol, action, url)) {
            accepted = true;
            // The variables are reused: once the target is known to be a listing place, protocol,
            // action and url are overwritten with those of the dragged record, whose URL must
            // parse too.
            if (IsListingPlace(protocol, action))
                accepted = ParsedURL(dragged, protocol, action, url);
        }
    }
    CFRelease(dragged);
    return accepted;
}

// Called by the pasteboard when a receiver asks for the promised file. It answers for that one
// flavor, creates the file in the folder the receiver chose, and then replaces the promise with
// the file's URL.
OSStatus BookmarkPromiseKeeper(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef flavorType,
                               void*) {
    if (flavorType == nullptr || CFStringCompare(flavorType, kPromisedFileURLFlavor, 0) != kCFCompareEqualTo)
        return badPasteboardFlavorErr;
    BookmarkRecord bookmark = BookmarkFromPasteboardItem(pasteboard, item);
    if (bookmark == nullptr)
        return badPasteboardFlavorErr;
    CFURLRef location = nullptr;
    // The receiver sets the paste location before it asks for the promised data. From here on a
    // step runs only if err is still noErr, and the paths meet at the release of the bookmark
    // below.
    OSStatus err = PasteboardCopyPasteLocation(pasteboard, &location);
    FileSpec folder, file;
    UInt32 dirID = 0;
    if (err == noErr) {
        err = CFURLToFileSpec(location, folder);
        CFRelease(location);
    }
    if (err == noErr)
        err = GetFolderDirID(folder, dirID);
    if (err == noErr) {
        CFStringRef name = BookmarkFileName(bookmark);
        HFSUniStr255 fileName;
        CFStringToHFSUniStr(name, fileName); // ":" becomes "-", at most 255 units
        if (name != nullptr)
            CFRelease(name);
        MakeFileSpecWithUniName(folder.volume, dirID, fileName, file);
        // The file must exist before WriteBookmarkFile fills it, and the URL reported below is
        // made from the same file specification.
        err = CreateUniqueFile(file, kUnknownFileCode, kUnknownFileCode);
    }
    if (err == noErr && WriteBookmarkFile(bookmark, file)) {
        // The receiver learns which file was written from the promised flavor.
        CFURLRef url = nullptr;
        if (FileSpecToCFURL(file, url) == noErr && url != nullptr) {
            if (CFDataRef data = CopyUTF8Data(CFURLGetString(url))) {
                PasteboardPutItemFlavor(pasteboard, item, kPromisedFileURLFlavor, data,
                                        kPasteboardFlavorNoFlags);
                CFRelease(data);
            }
            CFRelease(url);
        }
    }
    CFRelease(bookmark);
    return err;
}

// --- Clipboard ----------------------------------------------------------------------------

namespace {

// The clipboard, synchronised; nil when it cannot be had or changed under us.
PasteboardRef OpenClipboard(Boolean clear) {
    PasteboardRef clipboard = nullptr;
    if (PasteboardCreate(kPasteboardClipboard, &clipboard) != noErr)
        return nullptr;
    // Clearing makes this program the clipboard's owner, which is needed before flavors can be put
    // on it.
    if (clear && PasteboardClear(clipboard) != noErr) {
        CFRelease(clipboard);
        return nullptr;
    }
    // After clearing, a modified flag means that another program has taken the clipboard since, so
    // writing is given up. When reading, the flag is harmless: synchronising has just brought the
    // reference up to date. The caller releases the result.
    if (PasteboardSynchronize(clipboard) & kPasteboardModified) {
        if (clear) {
            CFRelease(clipboard);
            return nullptr;
        }
    }
    return clipboard;
}

} // namespace

Boolean ClipboardHasBookmarkOrURL() {
    PasteboardRef clipboard = OpenClipboard(false);
    if (clipboard == nullptr)
        return false;
    Boolean has = PasteboardHasBookmarkOrURL(clipboard);
    CFRelease(clipboard);
    return has;
}

// Takes the first item that yields a record and stops there, so no second record is made and lost.
// The caller owns the result.
BookmarkRecord CopyBookmarkFromClipboard() {
    PasteboardRef clipboard = OpenClipboard(false);
    if (clipboard == nullptr)
        return nullptr;
    BookmarkRecord record = nullptr;
    AnyItem(clipboard, [&](PasteboardItemID item) {
        record = BookmarkFromPasteboardItem(clipboard, item);
        return record != nullptr;
    });
    CFRelease(clipboard);
    return record;
}

void CopyBookmarkToClipboard(CFDictionaryRef bookmark) {
    PasteboardRef clipboard = OpenClipboard(true);
    if (clipboard == nullptr)
        return;
    // Item identifiers are opaque values chosen by the writer. With a single item on the
    // clipboard, the constant 1 cannot clash with another. No file is promised here, unlike in a
    // drag.
    PutBookmarksOnPasteboard(clipboard, reinterpret_cast<PasteboardItemID>(uintptr_t(1)), bookmark, false);
    CFRelease(clipboard);
}

// --- Drag level ------------------------------------------------------------------------------

namespace {

// The pasteboard belongs to the drag, so the callers here do not release it, in contrast to the
// one from OpenClipboard.
PasteboardRef DragPasteboard(DragRef drag) {
    PasteboardRef pasteboard = nullptr;
    return GetDragPasteboard(drag, &pasteboard) == noErr ? pasteboard : nullptr;
}

UInt16 DragModifiers(DragRef drag) {
    return UInt16(MyGetDragModifiers(drag));
}

} // namespace

Boolean DragHasBookmarksOrURLs(DragRef drag, Boolean referencesAllowed) {
    PasteboardRef pasteboard = DragPasteboard(drag);
    return pasteboard != nullptr &&
           PasteboardAcceptsBookmarks(pasteboard, DragModifiers(drag), referencesAllowed);
}

// Accepts the drag when at least one item can be dropped. The search stops at that item, so a
// later unsuitable item cannot reset the cursor it set.
Boolean TrackBookmarkDrag(DragRef drag, BookmarkRecord target, Boolean referencesAllowed) {
    PasteboardRef pasteboard = DragPasteboard(drag);
    if (pasteboard == nullptr)
        return false;
    const UInt16 modifiers = DragModifiers(drag);
    return AnyItem(pasteboard, [&](PasteboardItemID item) {
        return TrackBookmarkDropItem(pasteboard, item, modifiers, target, referencesAllowed);
    });
}

Boolean ReceiveBookmarkDrag(DragRef drag, BookmarkRecord target, Boolean referencesAllowed) {
    PasteboardRef pasteboard = DragPasteboard(drag);
    if (pasteboard == nullptr)
        return false;
    const UInt16 modifiers = DragModifiers(drag);
    Boolean any = false;
    AnyItem(pasteboard, [&](PasteboardItemID item) {
        // The call stands before "|| any" on purpose: in the reverse order, the first success
        // would short-circuit the remaining items and they would not be received. Returning false
        // keeps AnyItem going.
        any = ReceiveBookmarkDropItem(pasteboard, item, modifiers, target, referencesAllowed) || any;
        return false;
    });
    return any;
}

// The error returned covers only getting the drag's pasteboard; failures to put single flavors are
// not reported. The same holds for the two functions below.
OSStatus PutBookmarksOnDragPasteboard(DragRef drag, PasteboardItemID item, CFDictionaryRef bookmark) {
    PasteboardRef pasteboard = nullptr;
    OSStatus err = GetDragPasteboard(drag, &pasteboard);
    if (err == noErr)
        PutBookmarksOnPasteboard(pasteboard, item, bookmark, true);
    return err;
}

OSStatus PutBookmarkOnDragPasteboardWithoutPromise(DragRef drag, PasteboardItemID item,
                                                   CFDictionaryRef bookmark) {
    PasteboardRef pasteboard = nullptr;
    OSStatus err = GetDragPasteboard(drag, &pasteboard);
    if (err == noErr)
        PutBookmarksOnPasteboard(pasteboard, item, bookmark, false);
    return err;
}

// Adds the references under the given item identifier, so using the identifier of an item that
// already carries the bookmark's content lets one item offer both ways.
OSStatus PutBookmarkReferencesOnDragPasteboard(DragRef drag, PasteboardItemID item, CFDictionaryRef parent,
                                               CFDictionaryRef child) {
    PasteboardRef pasteboard = nullptr;
    OSStatus err = GetDragPasteboard(drag, &pasteboard);
    if (err == noErr)
        PutBookmarkReferences(pasteboard, item, parent, child);
    return err;
}

// The caller releases the record, which is a new one even if the drag began in this program.
BookmarkRecord BookmarkFromDragItem(DragRef drag, PasteboardItemID item) {
    PasteboardRef pasteboard = DragPasteboard(drag);
    return pasteboard != nullptr ? BookmarkFromPasteboardItem(pasteboard, item) : nullptr;
}

Boolean DragHasBookmarkOrURL(DragRef drag) {
    PasteboardRef pasteboard = DragPasteboard(drag);
    return pasteboard != nullptr && PasteboardHasBookmarkOrURL(pasteboard);
}

Boolean DragHasBookmarkReferences(DragRef drag) {
    PasteboardRef pasteboard = DragPasteboard(drag);
    return pasteboard != nullptr && PasteboardHasBookmarkReferences(pasteboard);
}

Boolean ReadDragBookmarkReferences(DragRef drag, PasteboardItemID item, BookmarkRecord& parent,
                                   BookmarkRecord& child) {
    // Cleared here as well, because without a pasteboard ReadBookmarkReferences does not run and
    // the outputs would keep their old values.
    parent = child = nullptr;
    PasteboardRef pasteboard = DragPasteboard(drag);
    return pasteboard != nullptr && ReadBookmarkReferences(pasteboard, item, parent, child);
}
