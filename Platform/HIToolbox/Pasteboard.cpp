// Pasteboards over QClipboard (the clipboard) and process-wide tables.
#include "HIToolbox/Pasteboard.h"

#include "CoreFoundation/CFInternal.h"
#include "HIToolbox/HIToolboxInternal.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QThread>
#include <QUrl>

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

struct Flavor {
    std::string type;
    PasteboardFlavorFlags flags = 0;
    std::string data;
};

struct Item {
    UInt64 id = 0;
    std::vector<Flavor> flavors;
};

struct Board {
    bool clipboard = false;
    bool owned = false;
    const QMimeData* published = nullptr; // what we last gave the clipboard
    UInt64 changes = 0;
    std::vector<Item> items;
};

std::map<std::string, std::shared_ptr<Board>>& NamedBoards() {
    static std::map<std::string, std::shared_ptr<Board>> boards;
    return boards;
}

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

std::string Serialize(const std::vector<Item>& items) {
    std::string out;
    PutU32(out, UInt32(items.size()));
    for (const Item& item : items) {
        PutU64(out, item.id);
        PutU32(out, UInt32(item.flavors.size()));
        for (const Flavor& f : item.flavors) {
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
        if (size - at < 4)
            return false;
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
    return items;
}

// Brings the clipboard's items up to date with the desktop's clipboard.
void Refresh(Board& board) {
    if (!board.clipboard || !ClipboardUsable())
        return;
    // Whoever wrote the clipboard after us replaced the data object we gave it.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (board.owned && data == board.published)
        return;
    board.owned = false;
    board.published = nullptr;
    std::vector<Item> items;
    if (!(data && data->hasFormat(kPrivateFormat) && Deserialize(data->data(kPrivateFormat), items)))
        items = ForeignItems(data);
    board.items = std::move(items);
}

void Publish(Board& board) {
    if (!board.clipboard || !ClipboardUsable())
        return;
    auto* data = new QMimeData;
    data->setData(kPrivateFormat, QByteArray::fromStdString(Serialize(board.items)));
    QList<QUrl> urls;
    bool text = false;
    for (const Item& item : board.items)
        for (const Flavor& f : item.flavors) {
            if (f.flags & kPasteboardFlavorSenderOnly)
                continue;
            if (f.type == kTextFlavor && !text) {
                data->setText(QString::fromUtf8(f.data.data(), qsizetype(f.data.size())));
                text = true;
            } else if (f.type == kFileURLFlavor || f.type == kURLFlavor) {
                urls.append(QUrl::fromEncoded(QByteArray::fromStdString(f.data)));
            }
        }
    if (!urls.isEmpty())
        data->setUrls(urls);
    QGuiApplication::clipboard()->setMimeData(data);
    board.published = QGuiApplication::clipboard()->mimeData();
}

} // namespace

struct OpaquePasteboardRef : CFObject {
    OpaquePasteboardRef() : CFObject(kCFTypeIDPasteboard) {}
    std::string Describe() const override { return "<Pasteboard>"; }
    std::shared_ptr<Board> board;
    UInt64 seenChanges = 0;
};

namespace {

Board* BoardOf(PasteboardRef pasteboard) {
    if (!pasteboard || pasteboard->typeID != kCFTypeIDPasteboard)
        return nullptr;
    Refresh(*pasteboard->board);
    return pasteboard->board.get();
}

Item* FindItem(Board& board, PasteboardItemID id) {
    for (Item& item : board.items)
        if (item.id == UInt64(reinterpret_cast<uintptr_t>(id)))
            return &item;
    return nullptr;
}

const Flavor* FindFlavor(const Item& item, const std::string& type) {
    for (const Flavor& f : item.flavors)
        if (f.type == type)
            return &f;
    return nullptr;
}

} // namespace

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
            slot->clipboard = key == "com.apple.pasteboard.clipboard";
        }
        pasteboard->board = slot;
    }
    pasteboard->seenChanges = pasteboard->board->changes;
    *outPasteboard = pasteboard;
    return noErr;
}

OSStatus PasteboardClear(PasteboardRef pasteboard) {
    Board* board = BoardOf(pasteboard);
    if (!board)
        return paramErr;
    board->items.clear();
    board->owned = true;
    ++board->changes;
    pasteboard->seenChanges = board->changes;
    Publish(*board);
    return noErr;
}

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
        if (type) {
            CFArrayAppendValue(types, type);
            CFRelease(type);
        }
    }
    *outFlavorTypes = types;
    return noErr;
}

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

OSStatus PasteboardCopyItemFlavorData(PasteboardRef pasteboard, PasteboardItemID id, CFStringRef flavorType,
                                      CFDataRef* outData) {
    Board* board = BoardOf(pasteboard);
    if (!board || !outData)
        return paramErr;
    Item* item = FindItem(*board, id);
    if (!item)
        return badPasteboardItemErr;
    const Flavor* f = FindFlavor(*item, StringToUTF8(flavorType));
    if (!f)
        return badPasteboardFlavorErr;
    *outData = CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(f->data.data()),
                            CFIndex(f->data.size()));
    return *outData ? noErr : OSStatus(memFullErr);
}

OSStatus PasteboardPutItemFlavor(PasteboardRef pasteboard, PasteboardItemID id, CFStringRef flavorType,
                                 CFDataRef data, PasteboardFlavorFlags flags) {
    Board* board = BoardOf(pasteboard);
    if (!board || !flavorType || !id || !data)
        return paramErr;
    if (!board->owned)
        return notPasteboardOwnerErr;
    std::string type = StringToUTF8(flavorType);
    if (type.empty())
        return badPasteboardFlavorErr;
    Item* item = FindItem(*board, id);
    if (!item) {
        board->items.push_back(Item{UInt64(reinterpret_cast<uintptr_t>(id)), {}});
        item = &board->items.back();
    }
    if (FindFlavor(*item, type))
        return duplicatePasteboardFlavorErr;
    item->flavors.push_back(
        {type, flags,
         std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)))});
    ++board->changes;
    pasteboard->seenChanges = board->changes;
    Publish(*board);
    return noErr;
}
