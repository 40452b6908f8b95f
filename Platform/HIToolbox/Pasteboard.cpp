// Pasteboards over QClipboard (the clipboard) and process-wide tables.
#include "HIToolbox/Pasteboard.h"

#include "CoreFoundation/CFInternal.h"
#include "HIToolbox/HIToolboxInternal.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr CFTypeID kCFTypeIDPasteboard = 0x1A0;
constexpr const char* kPrivateFormat = "application/x-varnlode-pasteboard";
constexpr const char* kTextFlavor = "public.utf8-plain-text";
constexpr const char* kFileURLFlavor = "public.file-url";
constexpr const char* kURLFlavor = "public.url";
// What another program's clipboard may make us read: more is cut.
constexpr size_t kMaxForeignItems = 10000;

// While promised is true, data is empty and the bytes come later from the board's keeper. flags
// carries kPasteboardFlavorPromised in parallel, so the two must be set and cleared together.
struct Flavor {
    std::string type;
    PasteboardFlavorFlags flags = 0;
    std::string data;
    bool promised = false;
};

// The id is chosen by whoever puts the item, a PasteboardItemID taken as an integer and never zero
// there; items built from another program's contents are numbered from 1.
struct Item {
    UInt64 id = 0;
    std::vector<Flavor> flavors;
};

// The state shared by each reference to one name. Clearing makes the board owned, which putting
// flavors and setting a keeper require. Only a board with clipboard set is matched against the
// desktop's clipboard, and losing that match ends ownership; other boards live purely in this
// process.
struct Board {
    bool clipboard = false;
    bool owned = false;
    // Held only to compare addresses and never dereferenced, since the clipboard may already have
    // deleted the object. The same holds for read.
    const QMimeData* published = nullptr; // what we last gave the clipboard
    const QMimeData* read = nullptr;      // another program's contents read last
    UInt64 readGeneration = 0;
    // Grows with each change; a reference learns of changes by comparing this with its own
    // seenChanges.
    UInt64 changes = 0;
    std::vector<Item> items;
    PasteboardPromiseKeeperProcPtr keeper = nullptr;
    void* keeperContext = nullptr;
    std::string pasteLocation; // a folder URL, empty when none was set
};

// Flavors that go to other programs under a MIME type of their own.
std::vector<std::pair<std::string, std::string>>& FlavorMIMETypes() {
    // A vector, not a map, so forms and flavors come out in the order the types were registered.
    static std::vector<std::pair<std::string, std::string>> types;
    return types;
}

// Entries are never erased, so a named board keeps its contents after the last reference to it is
// released.
std::map<std::string, std::shared_ptr<Board>>& NamedBoards() {
    static std::map<std::string, std::shared_ptr<Board>> boards;
    return boards;
}

// Counts the desktop clipboard's changes, so that what another program
// copied is read once per change, not on every call (a list of thousands of
// URLs would otherwise be parsed again for each flavor of each item).
UInt64& ClipboardGeneration() {
    static UInt64 generation = 0;
    static bool connected = false;
    // The clipboard may not exist on an early call, so connecting is tried again until it does. It
    // must happen just once: a second connection would count each change twice.
    if (!connected && QGuiApplication::clipboard() != nullptr) {
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, [] { ++generation; });
        connected = true;
    }
    return generation;
}

// QClipboard belongs to the GUI thread. On another thread this returns false, and Refresh and
// Publish then do nothing, leaving the board with the items it already had. The application check
// comes first because qApp is dereferenced right after it.
bool ClipboardUsable() {
    return EnsureGuiApplication() && QThread::currentThread() == qApp->thread() &&
           QGuiApplication::clipboard() != nullptr;
}

// Serialized items: count, then per item its id, flavor count and per flavor
// the type, flags and data, each length-prefixed (32-bit, host order).
void PutU32(std::string& out, UInt32 v) {
    out.append(reinterpret_cast<const char*>(&v), 4);
}
void PutU64(std::string& out, UInt64 v) {
    out.append(reinterpret_cast<const char*>(&v), 8);
}
void PutText(std::string& out, const std::string& text) {
    PutU32(out, UInt32(text.size()));
    out += text;
}

// One item with a flavor "a" holding "xy" takes 31 bytes: item count 4, id 8, flavor count 4, type
// 4+1, flags 4, data 4+2. Promised flavors are left out because they have no bytes yet, but their
// item is still written, if need be with a flavor count of 0.
std::string Serialize(const std::vector<Item>& items) {
    std::string out;
    PutU32(out, UInt32(items.size()));
    for (const Item& item : items) {
        PutU64(out, item.id);
        // The count precedes the flavors in the output, so it takes a pass of its own. It must
        // skip exactly what the loop below skips, or the reader would lose its place.
        UInt32 kept = 0;
        for (const Flavor& f : item.flavors)
            kept += f.promised ? 0 : 1;
        PutU32(out, kept);
        for (const Flavor& f : item.flavors) {
            if (f.promised)
                continue;
            PutText(out, f.type);
            PutU32(out, f.flags);
            PutText(out, f.data);
        }
    }
    return out;
}

// Reads what another of our processes wrote, refusing anything that runs
// past the bytes read: the clipboard is anybody's to write.
bool Deserialize(const QByteArray& bytes, std::vector<Item>& items) {
    size_t at = 0, size = size_t(bytes.size());
    const char* p = bytes.constData();
    auto u32 = [&](UInt32& v) {
        // at never exceeds size, so the subtraction cannot wrap, whereas at + n might for a large
        // n. With size 10 and at 8, 2 bytes are left and the read is refused.
        if (size - at < 4)
            return false;
        // Copied rather than cast, as texts of any length before it leave the number unaligned.
        std::memcpy(&v, p + at, 4);
        at += 4;
        return true;
    };
    auto u64 = [&](UInt64& v) {
        if (size - at < 8)
            return false;
        std::memcpy(&v, p + at, 8);
        at += 8;
        return true;
    };
    auto text = [&](std::string& s) {
        UInt32 n = 0;
        if (!u32(n) || size - at < n)
            return false;
        s.assign(p + at, n);
        at += n;
        return true;
    };
    UInt32 count = 0;
    if (!u32(count))
        return false;
    items.clear();
    // No memory is reserved from count, which is only a claim: each item needs at least 12 bytes,
    // so an inflated count fails as soon as the bytes run out. On failure items may hold the part
    // read so far, and the caller must replace it.
    for (UInt32 i = 0; i < count; ++i) {
        Item item;
        UInt32 flavors = 0;
        if (!u64(item.id) || !u32(flavors))
            return false;
        for (UInt32 j = 0; j < flavors; ++j) {
            Flavor f;
            if (!text(f.type) || !u32(f.flags) || !text(f.data))
                return false;
            item.flavors.push_back(std::move(f));
        }
        items.push_back(std::move(item));
    }
    // Bytes left over mean this is not our format, so they are refused too.
    return at == size;
}

// Items of what another program copied.
std::vector<Item> ForeignItems(const QMimeData* data) {
    std::vector<Item> items;
    if (!data)
        return items;
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (items.size() >= kMaxForeignItems)
                break;
            Item item;
            item.id = items.size() + 1;
            item.flavors.push_back({url.isLocalFile() ? kFileURLFlavor : kURLFlavor,
                                    kPasteboardFlavorSystemTranslated, url.toEncoded().toStdString()});
            items.push_back(std::move(item));
        }
    } else if (data->hasText()) {
        Item item;
        item.id = 1;
        item.flavors.push_back({kTextFlavor, kPasteboardFlavorSystemTranslated, data->text().toStdString()});
        items.push_back(std::move(item));
    }
    // Flavors of ours that came under their own type belong to the first item.
    for (const auto& [flavor, mime] : FlavorMIMETypes()) {
        const QString format = QString::fromStdString(mime);
        if (!data->hasFormat(format))
            continue;
        // Data with neither URLs nor text still needs an item to carry the registered flavors.
        if (items.empty())
            items.push_back(Item{1, {}});
        items.front().flavors.push_back(
            {flavor, kPasteboardFlavorSystemTranslated, data->data(format).toStdString()});
    }
    return items;
}

// Builds the serialized list for our own processes plus the standard forms others read. A MIME
// type holds one value, so the first text flavor and the first flavor for each registered type
// win, while URLs are gathered from all items. Two items with texts "a" and "b" and a file URL
// each give text/plain "a" and a text/uri-list of both URLs.
std::vector<std::pair<QString, QByteArray>> MIMEForms(const std::vector<Item>& items) {
    std::vector<std::pair<QString, QByteArray>> forms;
    forms.emplace_back(QString::fromLatin1(kPrivateFormat), QByteArray::fromStdString(Serialize(items)));
    QList<QUrl> urls;
    bool text = false;
    std::vector<std::string> typed;
    for (const Item& item : items)
        for (const Flavor& f : item.flavors) {
            if ((f.flags & kPasteboardFlavorSenderOnly) || f.promised)
                continue;
            if (f.type == kTextFlavor && !text) {
                forms.emplace_back(QStringLiteral("text/plain"), QByteArray::fromStdString(f.data));
                text = true;
            } else if (f.type == kFileURLFlavor || f.type == kURLFlavor) {
                urls.append(QUrl::fromEncoded(QByteArray::fromStdString(f.data)));
            }
            // Not an else branch: a text or URL flavor may also have a registered MIME type and
            // then goes out under both.
            for (const auto& [flavor, mime] : FlavorMIMETypes())
                if (flavor == f.type && std::find(typed.begin(), typed.end(), mime) == typed.end()) {
                    forms.emplace_back(QString::fromStdString(mime), QByteArray::fromStdString(f.data));
                    typed.push_back(mime);
                }
        }
    if (!urls.isEmpty()) {
        QByteArray list;
        for (const QUrl& url : urls)
            list += url.toEncoded() + "\r\n";
        forms.emplace_back(QStringLiteral("text/uri-list"), list);
    }
    return forms;
}

// The private format is tried first because it keeps ids, flags and the division into items, which
// the standard forms lose. If it is absent or malformed, the foreign reading replaces whatever a
// failed Deserialize left in items.
std::vector<Item> ItemsFromMIMEData(const QMimeData* data) {
    std::vector<Item> items;
    if (!(data && data->hasFormat(kPrivateFormat) && Deserialize(data->data(kPrivateFormat), items)))
        items = ForeignItems(data);
    return items;
}

// Brings the clipboard's items up to date with the desktop's clipboard.
void Refresh(Board& board) {
    if (!board.clipboard || !ClipboardUsable())
        return;
    // Whoever wrote the clipboard after us replaced the data object we gave it.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // Our own items must not be read back from the clipboard: the serialized form lacks promised
    // flavors, so they would vanish from the board.
    if (board.owned && data == board.published)
        return;
    const UInt64 generation = ClipboardGeneration();
    // The address alone proves nothing, as a new data object may be allocated where the old one
    // was; the generation tells them apart.
    if (!board.owned && data == board.read && generation == board.readGeneration)
        return;
    // From here on putting flavors fails with notPasteboardOwnerErr until the pasteboard is
    // cleared again. The keeper goes too, since its promises concerned the items now replaced.
    board.owned = false;
    board.published = nullptr;
    board.keeper = nullptr;
    board.items = ItemsFromMIMEData(data);
    board.read = data;
    board.readGeneration = generation;
}

// Gives the clipboard a complete new data object after each change to the items. The clipboard
// takes ownership of it, so it is not deleted here.
void Publish(Board& board) {
    if (!board.clipboard || !ClipboardUsable())
        return;
    auto* data = new QMimeData;
    for (auto& [mime, bytes] : MIMEForms(board.items))
        data->setData(mime, bytes);
    QGuiApplication::clipboard()->setMimeData(data);
    // Asked back from the clipboard instead of remembering data, because Refresh compares with
    // what mimeData() returns.
    board.published = QGuiApplication::clipboard()->mimeData();
}

} // namespace

// One reference as the caller holds it. Several may share a board, but each has its own
// seenChanges, so each is told of a change separately.
struct OpaquePasteboardRef : CFObject {
    OpaquePasteboardRef() : CFObject(kCFTypeIDPasteboard) {}
    std::string Describe() const override { return "<Pasteboard>"; }
    std::shared_ptr<Board> board;
    UInt64 seenChanges = 0;
};

namespace {

// The way in for the public calls that take a reference: rejects null and other CF types, then
// refreshes, so callers see current items. The refresh can end ownership, so owned must be tested
// after this call, not before. The pointer is good only while the reference keeps its board.
Board* BoardOf(PasteboardRef pasteboard) {
    if (!pasteboard || pasteboard->typeID != kCFTypeIDPasteboard)
        return nullptr;
    Refresh(*pasteboard->board);
    return pasteboard->board.get();
}

// The result points into the items vector, so adding an item or refreshing the board can
// invalidate it.
Item* FindItem(Board& board, PasteboardItemID id) {
    for (Item& item : board.items)
        if (item.id == UInt64(reinterpret_cast<uintptr_t>(id)))
            return &item;
    return nullptr;
}

Flavor* FindFlavor(Item& item, const std::string& type) {
    for (Flavor& f : item.flavors)
        if (f.type == type)
            return &f;
    return nullptr;
}

} // namespace

// Equal names share one board. A null name gets a board outside the table, which no later call can
// find by name and which goes away with its reference.
OSStatus PasteboardCreate(CFStringRef name, PasteboardRef* outPasteboard) {
    if (!outPasteboard)
        return paramErr;
    auto* pasteboard = new OpaquePasteboardRef;
    if (!name) {
        pasteboard->board = std::make_shared<Board>();
    } else {
        std::string key = StringToUTF8(name);
        auto& slot = NamedBoards()[key];
        if (!slot) {
            slot = std::make_shared<Board>();
            // Just this one name is tied to the desktop's clipboard; any other is visible within
            // this process only.
            slot->clipboard = key == "com.apple.pasteboard.clipboard";
        }
        pasteboard->board = slot;
    }
    // A new reference starts level with the board, so changes made before it existed are not
    // reported to it.
    pasteboard->seenChanges = pasteboard->board->changes;
    *outPasteboard = pasteboard;
    return noErr;
}

// Takes ownership, and so comes before putting flavors or setting a keeper. A keeper set earlier
// is dropped and must be set again afterwards.
OSStatus PasteboardClear(PasteboardRef pasteboard) {
    Board* board = BoardOf(pasteboard);
    if (!board)
        return paramErr;
    board->items.clear();
    board->keeper = nullptr;
    board->keeperContext = nullptr;
    board->pasteLocation.clear();
    // Set before Publish, and after BoardOf has refreshed; from then on Refresh recognizes the
    // published object as ours.
    board->owned = true;
    ++board->changes;
    pasteboard->seenChanges = board->changes;
    Publish(*board);
    return noErr;
}

// Reports a change once per reference. If this one has seen 4 and another reference's put makes it
// 5, the next call returns kPasteboardModified and the one after does not. A clipboard we don't
// own is reported as modified on each call.
PasteboardSyncFlags PasteboardSynchronize(PasteboardRef pasteboard) {
    Board* board = BoardOf(pasteboard);
    if (!board)
        return 0;
    PasteboardSyncFlags flags = 0;
    if (board->clipboard && !board->owned)
        ++board->changes; // another program's contents: assume new ones
    if (board->changes != pasteboard->seenChanges)
        flags |= kPasteboardModified;
    pasteboard->seenChanges = board->changes;
    if (board->owned)
        flags |= kPasteboardClientIsOwner;
    return flags;
}

OSStatus PasteboardGetItemCount(PasteboardRef pasteboard, ItemCount* outItemCount) {
    Board* board = BoardOf(pasteboard);
    if (!board || !outItemCount)
        return paramErr;
    *outItemCount = ItemCount(board->items.size());
    return noErr;
}

// Indexes count from 1: with three items, 1 gives items[0], 3 gives items[2], and 0 or 4 is an
// error.
OSStatus PasteboardGetItemIdentifier(PasteboardRef pasteboard, CFIndex index, PasteboardItemID* outItem) {
    Board* board = BoardOf(pasteboard);
    if (!board || !outItem)
        return paramErr;
    if (index < 1 || size_t(index) > board->items.size())
        return badPasteboardIndexErr;
    *outItem = reinterpret_cast<PasteboardItemID>(uintptr_t(board->items[size_t(index - 1)].id));
    return noErr;
}

OSStatus PasteboardCopyItemFlavors(PasteboardRef pasteboard, PasteboardItemID id,
                                   CFArrayRef* outFlavorTypes) {
    Board* board = BoardOf(pasteboard);
    if (!board || !outFlavorTypes)
        return paramErr;
    Item* item = FindItem(*board, id);
    if (!item)
        return badPasteboardItemErr;
    CFMutableArrayRef types = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (const Flavor& f : item->flavors) {
        CFStringRef type =
            CFStringCreateWithCString(kCFAllocatorDefault, f.type.c_str(), kCFStringEncodingUTF8);
        // A type read from the clipboard need not be valid UTF-8; one that makes no string is
        // skipped. The array retains what it is given, so our own reference is released.
        if (type) {
            CFArrayAppendValue(types, type);
            CFRelease(type);
        }
    }
    *outFlavorTypes = types;
    return noErr;
}

// Only looks: a promised flavor shows kPasteboardFlavorPromised among its flags, and its keeper is
// not called.
OSStatus PasteboardGetItemFlavorFlags(PasteboardRef pasteboard, PasteboardItemID id, CFStringRef flavorType,
                                      PasteboardFlavorFlags* outFlags) {
    Board* board = BoardOf(pasteboard);
    if (!board || !outFlags)
        return paramErr;
    Item* item = FindItem(*board, id);
    if (!item)
        return badPasteboardItemErr;
    const Flavor* f = FindFlavor(*item, StringToUTF8(flavorType));
    if (!f)
        return badPasteboardFlavorErr;
    *outFlags = f->flags;
    return noErr;
}

// Promised data is fetched on first request. The keeper is expected to call
// PasteboardPutItemFlavor for the same id and type, which stores the bytes and ends the promise,
// so later requests are answered from the board. The caller releases the data.
OSStatus PasteboardCopyItemFlavorData(PasteboardRef pasteboard, PasteboardItemID id, CFStringRef flavorType,
                                      CFDataRef* outData) {
    Board* board = BoardOf(pasteboard);
    if (!board || !outData)
        return paramErr;
    Item* item = FindItem(*board, id);
    if (!item)
        return badPasteboardItemErr;
    std::string type = StringToUTF8(flavorType);
    Flavor* f = FindFlavor(*item, type);
    if (!f)
        return badPasteboardFlavorErr;
    if (f->promised) {
        // The keeper puts the data, which may change the item list: look again.
        if (!board->keeper)
            return badPasteboardFlavorErr;
        OSStatus err = board->keeper(pasteboard, id, flavorType, board->keeperContext);
        if (err != noErr)
            return err;
        item = FindItem(*board, id);
        f = item ? FindFlavor(*item, type) : nullptr;
        // The keeper may return noErr without having put anything.
        if (!f || f->promised)
            return badPasteboardFlavorErr;
    }
    *outData = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(f->data.data()),
                            CFIndex(f->data.size()));
    return *outData ? noErr : OSStatus(memFullErr);
}

// Null data makes a promise, which needs a keeper set beforehand. The working order is therefore
// clear, set the keeper, put promises. An unknown id starts a new item at the end, so item indexes
// follow the order of first puts.
OSStatus PasteboardPutItemFlavor(PasteboardRef pasteboard, PasteboardItemID id, CFStringRef flavorType,
                                 CFDataRef data, PasteboardFlavorFlags flags) {
    Board* board = BoardOf(pasteboard);
    if (!board || !flavorType || !id)
        return paramErr;
    if (!board->owned)
        return notPasteboardOwnerErr;
    if (!data && !board->keeper)
        return paramErr;
    std::string type = StringToUTF8(flavorType);
    if (type.empty())
        return badPasteboardFlavorErr;
    Item* item = FindItem(*board, id);
    if (!item) {
        board->items.push_back(Item{UInt64(reinterpret_cast<uintptr_t>(id)), {}});
        item = &board->items.back();
    }
    std::string bytes;
    if (data)
        bytes.assign(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
    if (Flavor* f = FindFlavor(*item, type)) {
        // The one put allowed on an existing flavor is real data for a promise; a second promise
        // or second data is a duplicate. The flags argument is then ignored and the stored flags
        // stay, less the promised bit.
        if (!f->promised || !data)
            return duplicatePasteboardFlavorErr;
        f->data = std::move(bytes);
        f->promised = false;
        f->flags &= ~PasteboardFlavorFlags(kPasteboardFlavorPromised);
    } else {
        item->flavors.push_back(
            {type, data ? flags : (flags | kPasteboardFlavorPromised), std::move(bytes), !data});
    }
    ++board->changes;
    // The reference that made the change is not told of it by its next synchronize; others on the
    // same board are.
    pasteboard->seenChanges = board->changes;
    Publish(*board);
    return noErr;
}

// A null keeper is accepted, but then new promises are refused and outstanding ones cannot be
// fetched.
OSStatus PasteboardSetPromiseKeeper(PasteboardRef pasteboard, PasteboardPromiseKeeperProcPtr promiseKeeper,
                                    void* context) {
    Board* board = BoardOf(pasteboard);
    if (!board)
        return paramErr;
    if (!board->owned)
        return notPasteboardOwnerErr;
    board->keeper = promiseKeeper;
    board->keeperContext = context;
    return noErr;
}

// Needs no ownership, since it is the receiver who tells the owner where the files should go. The
// location stays on the board in this process and is not published.
OSStatus PasteboardSetPasteLocation(PasteboardRef pasteboard, CFURLRef pasteLocation) {
    Board* board = BoardOf(pasteboard);
    if (!board || !pasteLocation)
        return paramErr;
    CFStringRef text = CFURLGetString(pasteLocation);
    // Stored even when empty, so a failing call also forgets the earlier location.
    board->pasteLocation = text ? StringToUTF8(text) : std::string();
    return board->pasteLocation.empty() ? OSStatus(paramErr) : OSStatus(noErr);
}

// Returns badPasteboardSyncErr when no location is set, which is also the case after a clear. The
// caller releases the URL.
OSStatus PasteboardCopyPasteLocation(PasteboardRef pasteboard, CFURLRef* outPasteLocation) {
    Board* board = BoardOf(pasteboard);
    if (!board || !outPasteLocation)
        return paramErr;
    *outPasteLocation = nullptr;
    if (board->pasteLocation.empty())
        return badPasteboardSyncErr;
    *outPasteLocation =
        CFURLCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(board->pasteLocation.data()),
                             CFIndex(board->pasteLocation.size()), kCFStringEncodingUTF8, nullptr);
    return *outPasteLocation ? OSStatus(noErr) : OSStatus(memFullErr);
}

// Each flavor has one MIME type, and a later call replaces it. Nothing already published is sent
// again, so a type should be registered before flavors of that kind are put.
void PasteboardSetFlavorMIMEType(CFStringRef flavorType, CFStringRef mimeType) {
    if (!flavorType || !mimeType)
        return;
    std::string flavor = StringToUTF8(flavorType), mime = StringToUTF8(mimeType);
    for (auto& entry : FlavorMIMETypes())
        if (entry.first == flavor) {
            entry.second = mime;
            return;
        }
    FlavorMIMETypes().emplace_back(flavor, mime);
}

std::vector<std::pair<QString, QByteArray>> PasteboardMIMEForms(PasteboardRef pasteboard) {
    Board* board = BoardOf(pasteboard);
    // An empty board gives no forms at all; MIMEForms would still return the private one with a
    // count of 0.
    if (!board || board->items.empty())
        return {};
    return MIMEForms(board->items);
}

// Reads the data just as Refresh reads the clipboard. The new board is not owned, so it can be
// read but not added to until it is cleared. Null data gives an empty board, and the caller
// releases the result.
PasteboardRef PasteboardCreateFromMIMEData(const QMimeData* data) {
    PasteboardRef pasteboard = nullptr;
    if (PasteboardCreate(kPasteboardUniqueName, &pasteboard) != noErr)
        return nullptr;
    pasteboard->board->items = ItemsFromMIMEData(data);
    return pasteboard;
}

// Owned from the start, so flavors can be put without clearing first.
PasteboardRef PasteboardCreateOwned() {
    PasteboardRef pasteboard = nullptr;
    if (PasteboardCreate(kPasteboardUniqueName, &pasteboard) != noErr)
        return nullptr;
    pasteboard->board->owned = true;
    return pasteboard;
}
