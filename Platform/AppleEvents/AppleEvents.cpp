/*
 * Builds typed values, lists, records and events on one heap-allocated storage node per non-empty
 * descriptor, whose kind decides which operations accept it. Put calls copy the given descriptor
 * deeply into the container, so nested storage forms a tree with one owner per node, and disposing
 * the root releases the whole tree. The calls that take raw bytes wrap them in a temporary
 * descriptor and then follow the descriptor path, while keyed, positional and attribute reads find
 * an item first and pass it through AECoerceDesc. Parameters live in the items list of an event
 * and attributes in a separate list. Keyed reads also record the key in the event's storage, which
 * the missed-keyword attribute is later worked out from.
 */
#include "AppleEvents/AppleEvents.h"

#include "AppleEvents/AEInternal.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <unistd.h>

using namespace aeinternal;

// ---------------------------------------------------------------------------
// Storage

namespace aeinternal {

// Allocation failure gives null instead of an exception, which the callers turn into memFullErr or
// a null of their own.
AEDataStorage NewStorage(AEKind kind) {
    auto* s = new (std::nothrow) OpaqueAEDataStorageType;
    if (s)
        s->kind = kind;
    return s;
}

// Frees the node and, recursively, the storage of nested items and attributes. A node must hang
// from one owner only: were two items to share one, it would be deleted twice. Null is accepted,
// so descriptors without storage need no check by the caller.
void FreeStorage(AEDataStorage s) {
    if (!s)
        return;
    for (auto& item : s->items)
        FreeStorage(item.desc.dataHandle);
    for (auto& item : s->attributes)
        FreeStorage(item.desc.dataHandle);
    delete s;
}

// Copies the items with their nested storage. A nested copy that fails leaves a null handle in its
// item and clears ok, and the loop carries on, so the returned list can always be released by the
// normal path. The flag is never set to true here, so the caller must do that first.
static std::vector<AEItem> CopyItems(const std::vector<AEItem>& from, bool& ok) {
    std::vector<AEItem> to;
    // Reserving up front means push_back below cannot reallocate and throw while a fresh nested
    // copy is held only by the local item, where nobody would free it.
    to.reserve(from.size());
    for (const auto& item : from) {
        // The handle starts as null and is filled in only from a copy, so the new item never
        // points at the source's storage.
        AEItem copy{item.key, {item.desc.descriptorType, nullptr}};
        if (item.desc.dataHandle) {
            copy.desc.dataHandle = CopyStorage(item.desc.dataHandle);
            if (!copy.desc.dataHandle)
                ok = false;
        }
        to.push_back(copy);
    }
    return to;
}

// Copies a whole storage tree, or returns null with nothing left allocated. Null also comes back
// for null input, so a caller that must tell the two apart checks the source first, as
// DuplicateDesc and CopyItems do.
AEDataStorage CopyStorage(const OpaqueAEDataStorageType* s) {
    if (!s)
        return nullptr;
    AEDataStorage copy = NewStorage(s->kind);
    if (!copy)
        return nullptr;
    try {
        copy->bytes = s->bytes;
        bool ok = true;
        copy->items = CopyItems(s->items, ok);
        copy->attributes = CopyItems(s->attributes, ok);
        // The record of parameters already read travels with the copy, so a duplicated event
        // reports the same missed keyword as its source did at that moment.
        copy->readParams = s->readParams;
        // Checked only after both lists are attached to the copy, so one FreeStorage releases the
        // parts that did succeed.
        if (!ok) {
            FreeStorage(copy);
            return nullptr;
        }
    } catch (const std::bad_alloc&) {
        FreeStorage(copy);
        return nullptr;
    }
    return copy;
}

// A null type without data gets no storage at all; another type of size 0 still gets a node with
// empty bytes. On failure the result is left untouched, so callers that promise a null descriptor
// must set it beforehand.
OSErr MakePlainDesc(DescType type, const void* data, size_t size, AEDesc* result) {
    if (type == typeNull && size == 0) {
        *result = {typeNull, nullptr};
        return noErr;
    }
    AEDataStorage s = NewStorage(AEKind::Plain);
    if (!s)
        return memFullErr;
    try {
        // With size 0 the data pointer may be null, so it is not used.
        if (size > 0)
            s->bytes.assign(static_cast<const UInt8*>(data), static_cast<const UInt8*>(data) + size);
    } catch (const std::bad_alloc&) {
        FreeStorage(s);
        return memFullErr;
    }
    *result = {type, s};
    return noErr;
}

// A descriptor without storage keeps its type in the copy and cannot fail. On memFullErr the
// result is not written.
OSErr DuplicateDesc(const AEDesc& desc, AEDesc* result) {
    if (!desc.dataHandle) {
        *result = {desc.descriptorType, nullptr};
        return noErr;
    }
    AEDataStorage copy = CopyStorage(desc.dataHandle);
    if (!copy)
        return memFullErr;
    *result = {desc.descriptorType, copy};
    return noErr;
}

// Goes by the kind of the storage and not by descriptorType, so a descriptor without storage is
// not structured whatever its type says.
bool IsStructured(const AEDesc& desc) {
    return desc.dataHandle && desc.dataHandle->kind != AEKind::Plain;
}

bool IsAppleEvent(const AEDesc& desc) {
    return desc.dataHandle && desc.dataHandle->kind == AEKind::Event;
}

// The returned pointer is borrowed from the descriptor's storage and is good only until that
// storage is changed or freed. It can be null when size is 0.
const UInt8* PlainBytes(const AEDesc& desc, size_t& size) {
    if (!desc.dataHandle) {
        size = 0;
        return nullptr;
    }
    size = desc.dataHandle->bytes.size();
    return desc.dataHandle->bytes.data();
}

// A linear search that returns the first match. The pointer goes stale as soon as an item is added
// to or removed from the list.
AEItem* FindKey(std::vector<AEItem>& items, AEKeyword key) {
    for (auto& item : items)
        if (item.key == key)
            return &item;
    return nullptr;
}

// Puts a copy of `desc` under `key`, replacing what was there.
OSErr PutKeyed(std::vector<AEItem>& items, AEKeyword key, const AEDesc& desc) {
    AEDesc copy;
    // Copying comes before the old value is freed: a failure then leaves the list as it was, and
    // desc may even be the very item being replaced.
    OSErr err = DuplicateDesc(desc, &copy);
    if (err != noErr)
        return err;
    // Replacing in place keeps each key unique and keeps its position, so the order of the items
    // is the order in which their keys were first put.
    if (AEItem* existing = FindKey(items, key)) {
        FreeStorage(existing->desc.dataHandle);
        existing->desc = copy;
        return noErr;
    }
    try {
        items.push_back({key, copy});
    } catch (const std::bad_alloc&) {
        // The list did not take the copy, so it still has to be released here.
        FreeStorage(copy.dataHandle);
        return memFullErr;
    }
    return noErr;
}

} // namespace aeinternal

// Hands `put` a descriptor made for the occasion from the given bytes.
template <class Put> static OSErr PutAsDesc(DescType typeCode, const void* dataPtr, Size dataSize, Put put) {
    AEDesc desc;
    OSErr err = AECreateDesc(typeCode, dataPtr, dataSize, &desc);
    if (err != noErr)
        return err;
    err = put(&desc);
    // The receiver makes its own copy, so the temporary is disposed whether or not put succeeded.
    AEDisposeDesc(&desc);
    return err;
}

// Copies the (coerced) data of `desc` into a caller's buffer, the way every
// Get...Ptr call hands data out.
static OSErr HandOutData(const AEDesc& desc, DescType desiredType, DescType* typeCode, void* dataPtr,
                         Size maximumSize, Size* actualSize) {
    AEDesc coerced;
    OSErr err = AECoerceDesc(&desc, desiredType, &coerced);
    if (err != noErr)
        return err;
    // Lists, records and events have no flat bytes to hand out.
    if (IsStructured(coerced)) {
        AEDisposeDesc(&coerced);
        return errAEWrongDataType;
    }
    size_t size = 0;
    const UInt8* bytes = PlainBytes(coerced, size);
    if (typeCode)
        *typeCode = coerced.descriptorType;
    // Reports the full size even when the buffer is smaller. With 10 bytes of data and maximumSize
    // 4, 4 bytes are copied, actualSize becomes 10 and the result is still noErr, so a caller
    // detects truncation by comparing the two sizes. A null dataPtr asks for type and size only.
    if (actualSize)
        *actualSize = static_cast<Size>(size);
    if (dataPtr && maximumSize > 0 && size > 0)
        std::memcpy(dataPtr, bytes, std::min(size, static_cast<size_t>(maximumSize)));
    AEDisposeDesc(&coerced);
    return noErr;
}

// ---------------------------------------------------------------------------
// Descriptors

void AEInitializeDesc(AEDesc* desc) {
    if (desc)
        *desc = {typeNull, nullptr};
}

OSErr AECreateDesc(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* result) {
    if (!result || dataSize < 0 || (dataSize > 0 && !dataPtr))
        return paramErr;
    // MakePlainDesc does not write the result when it fails, so this is what leaves the caller a
    // null descriptor that can be disposed on the error paths below.
    AEInitializeDesc(result);
    // Lists and records start empty here; events are made by AECreateAppleEvent.
    if (typeCode == typeAppleEvent)
        return errAEWrongDataType;
    if (typeCode == typeAEList || typeCode == typeAERecord) {
        if (dataSize != 0)
            return errAEWrongDataType;
        return AECreateList(nullptr, 0, typeCode == typeAERecord, result);
    }
    return MakePlainDesc(typeCode, dataPtr, static_cast<size_t>(dataSize), result);
}

OSErr AEDisposeDesc(AEDesc* desc) {
    if (!desc)
        return paramErr;
    // Only this variable is reset afterwards. Disposing it again does nothing, but other copies of
    // the same descriptor value still hold the freed pointer and must not be used.
    FreeStorage(desc->dataHandle);
    *desc = {typeNull, nullptr};
    return noErr;
}

// The result is overwritten without releasing what it held, so it should own nothing on entry. A
// failed copy leaves it a null descriptor.
OSErr AEDuplicateDesc(const AEDesc* desc, AEDesc* result) {
    if (!desc || !result)
        return paramErr;
    AEDesc copy;
    OSErr err = DuplicateDesc(*desc, &copy);
    if (err != noErr) {
        AEInitializeDesc(result);
        return err;
    }
    *result = copy;
    return noErr;
}

// Gives 0 for null, for structured descriptors and for empty data alike, so 0 alone does not tell
// them apart.
Size AEGetDescDataSize(const AEDesc* desc) {
    if (!desc || IsStructured(*desc))
        return 0;
    size_t size = 0;
    PlainBytes(*desc, size);
    return static_cast<Size>(size);
}

// Copies the raw bytes without coercion and cuts them silently at maximumSize; the length comes
// from AEGetDescDataSize.
OSErr AEGetDescData(const AEDesc* desc, void* dataPtr, Size maximumSize) {
    if (!desc || maximumSize < 0 || (maximumSize > 0 && !dataPtr))
        return paramErr;
    if (IsStructured(*desc))
        return errAEWrongDataType;
    size_t size = 0;
    const UInt8* bytes = PlainBytes(*desc, size);
    if (size > 0 && maximumSize > 0)
        std::memcpy(dataPtr, bytes, std::min(size, static_cast<size_t>(maximumSize)));
    return noErr;
}

OSErr AEReplaceDescData(DescType typeCode, const void* dataPtr, Size dataSize, AEDesc* desc) {
    if (!desc || dataSize < 0 || (dataSize > 0 && !dataPtr))
        return paramErr;
    AEDesc fresh;
    // The new storage is built before the old is freed, so dataPtr may point into the descriptor's
    // own bytes, and a failure leaves the descriptor unchanged.
    OSErr err = MakePlainDesc(typeCode, dataPtr, static_cast<size_t>(dataSize), &fresh);
    if (err != noErr)
        return err;
    FreeStorage(desc->dataHandle);
    *desc = fresh;
    return noErr;
}

// ---------------------------------------------------------------------------
// Lists and records

OSErr AECreateList(const void*, Size, Boolean isRecord, AEDescList* result) {
    if (!result)
        return paramErr;
    AEInitializeDesc(result);
    AEDataStorage s = NewStorage(isRecord ? AEKind::Record : AEKind::List);
    if (!s)
        return memFullErr;
    *result = {isRecord ? DescType(typeAERecord) : DescType(typeAEList), s};
    return noErr;
}

// Accepts an event too, where it counts the parameters and not the attributes.
OSErr AECountItems(const AEDescList* list, long* count) {
    if (!list || !count)
        return paramErr;
    if (!IsStructured(*list))
        return errAEWrongDataType;
    *count = static_cast<long>(list->dataHandle->items.size());
    return noErr;
}

// Takes true lists only, since records and events need a key. For a list of 3 items, index 0 or 4
// appends, 1 to 3 replace, and 5 or a negative index gives errAEIllegalIndex.
OSErr AEPutDesc(AEDescList* list, long index, const AEDesc* desc) {
    if (!list || !desc)
        return paramErr;
    if (!list->dataHandle || list->dataHandle->kind != AEKind::List)
        return errAEWrongDataType;
    auto& items = list->dataHandle->items;
    long count = static_cast<long>(items.size());
    if (index < 0 || index > count + 1)
        return errAEIllegalIndex;
    // As in PutKeyed, the copy is made first so that a failure changes nothing and desc may be an
    // item of this same list.
    AEDesc copy;
    OSErr err = DuplicateDesc(*desc, &copy);
    if (err != noErr)
        return err;
    if (index == 0 || index == count + 1) {
        try {
            // List items carry key 0, which is the keyword AEGetNthDesc and AEGetNthPtr report for
            // them.
            items.push_back({0, copy});
        } catch (const std::bad_alloc&) {
            FreeStorage(copy.dataHandle);
            return memFullErr;
        }
    } else {
        FreeStorage(items[index - 1].desc.dataHandle);
        items[index - 1].desc = copy;
    }
    return noErr;
}

OSErr AEPutPtr(AEDescList* list, long index, DescType typeCode, const void* dataPtr, Size dataSize) {
    return PutAsDesc(typeCode, dataPtr, dataSize,
                     [&](const AEDesc* desc) { return AEPutDesc(list, index, desc); });
}

// The item at a 1-based index of a list or record.
static OSErr NthItem(const AEDescList& list, long index, const AEItem*& item) {
    if (!IsStructured(list))
        return errAEWrongDataType;
    const auto& items = list.dataHandle->items;
    if (index < 1 || index > static_cast<long>(items.size()))
        return errAEIllegalIndex;
    item = &items[size_t(index - 1)];
    return noErr;
}

// Reading by position does not go through NoteParamRead, so an event parameter fetched only this
// way still counts as missed. The keyword is written only when the coercion succeeded.
OSErr AEGetNthDesc(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                   AEDesc* result) {
    if (!list || !result)
        return paramErr;
    AEInitializeDesc(result);
    const AEItem* item = nullptr;
    if (OSErr err = NthItem(*list, index, item); err != noErr)
        return err;
    OSErr err = AECoerceDesc(&item->desc, desiredType, result);
    if (err == noErr && keyword)
        *keyword = item->key;
    return err;
}

OSErr AEGetNthPtr(const AEDescList* list, long index, DescType desiredType, AEKeyword* keyword,
                  DescType* typeCode, void* dataPtr, Size maximumSize, Size* actualSize) {
    if (!list)
        return paramErr;
    const AEItem* item = nullptr;
    if (OSErr err = NthItem(*list, index, item); err != noErr)
        return err;
    OSErr err = HandOutData(item->desc, desiredType, typeCode, dataPtr, maximumSize, actualSize);
    if (err == noErr && keyword)
        *keyword = item->key;
    return err;
}

// Works on records and events as well as lists. Later items move down by one, so a loop that
// deletes several should run from the highest index to the lowest.
OSErr AEDeleteItem(AEDescList* list, long index) {
    if (!list)
        return paramErr;
    if (!IsStructured(*list))
        return errAEWrongDataType;
    auto& items = list->dataHandle->items;
    if (index < 1 || index > static_cast<long>(items.size()))
        return errAEIllegalIndex;
    // An AEDesc is a plain value without a destructor, so its storage must be freed before erase
    // drops the only handle to it.
    FreeStorage(items[index - 1].desc.dataHandle);
    items.erase(items.begin() + (index - 1));
    return noErr;
}

static bool IsKeyed(const AEDesc& desc) {
    return desc.dataHandle &&
           (desc.dataHandle->kind == AEKind::Record || desc.dataHandle->kind == AEKind::Event);
}

// Reading a parameter of an event counts as reading it for the 'miss' check.
static void NoteParamRead(const AEDesc& record, AEKeyword key) {
    if (!IsAppleEvent(record))
        return;
    // The event is const, but its storage is shared through the handle, so the note is visible
    // through each plain copy of the descriptor. A key is entered once however often it is read.
    auto& read = record.dataHandle->readParams;
    if (std::find(read.begin(), read.end(), key) == read.end())
        read.push_back(key);
}

// Serves records and events alike; on an event the items are its parameters.
OSErr AEPutKeyDesc(AERecord* record, AEKeyword key, const AEDesc* desc) {
    if (!record || !desc)
        return paramErr;
    if (!IsKeyed(*record))
        return errAEWrongDataType;
    return PutKeyed(record->dataHandle->items, key, *desc);
}

OSErr AEPutKeyPtr(AERecord* record, AEKeyword key, DescType typeCode, const void* dataPtr, Size dataSize) {
    if (!record)
        return paramErr;
    // Checked before PutAsDesc so that a wrong container is refused without first copying the
    // data.
    if (!IsKeyed(*record))
        return errAEWrongDataType;
    return PutAsDesc(typeCode, dataPtr, dataSize,
                     [&](const AEDesc* desc) { return AEPutKeyDesc(record, key, desc); });
}

OSErr AEGetKeyDesc(const AERecord* record, AEKeyword key, DescType desiredType, AEDesc* result) {
    if (!record || !result)
        return paramErr;
    AEInitializeDesc(result);
    if (!IsKeyed(*record))
        return errAEWrongDataType;
    AEItem* item = FindKey(record->dataHandle->items, key);
    if (!item)
        return errAEDescNotFound;
    // Noted before the coercion, so a parameter that was found but could not be converted to the
    // desired type still counts as read.
    NoteParamRead(*record, key);
    return AECoerceDesc(&item->desc, desiredType, result);
}

OSErr AEGetKeyPtr(const AERecord* record, AEKeyword key, DescType desiredType, DescType* typeCode,
                  void* dataPtr, Size maximumSize, Size* actualSize) {
    if (!record)
        return paramErr;
    if (!IsKeyed(*record))
        return errAEWrongDataType;
    AEItem* item = FindKey(record->dataHandle->items, key);
    if (!item)
        return errAEDescNotFound;
    NoteParamRead(*record, key);
    return HandOutData(item->desc, desiredType, typeCode, dataPtr, maximumSize, actualSize);
}

// ---------------------------------------------------------------------------
// Apple Events

OSErr AECreateAppleEvent(AEEventClass eventClass, AEEventID eventID, const AEAddressDesc* target,
                         AEReturnID returnID, AETransactionID transactionID, AppleEvent* result) {
    if (!result)
        return paramErr;
    AEInitializeDesc(result);
    AEDataStorage s = NewStorage(AEKind::Event);
    if (!s)
        return memFullErr;
    AppleEvent event{typeAppleEvent, s};
    // The 16-bit return id is widened to 32 bits because the attribute is stored as a 4-byte
    // typeSInt32. Only kAutoGenerateReturnID draws a new id; for example 5 is stored as 5 without
    // asking the generator.
    SInt32 rtid = returnID == kAutoGenerateReturnID ? NextReturnID() : returnID;
    SInt32 tran = transactionID;
    AEDesc address{typeNull, nullptr};
    OSErr err = AEPutAttributePtr(&event, keyEventClassAttr, typeType, &eventClass, 4);
    if (err == noErr)
        err = AEPutAttributePtr(&event, keyEventIDAttr, typeType, &eventID, 4);
    // Without a target, a null descriptor is stored, so the address attribute exists on each event
    // created here.
    if (err == noErr)
        err = AEPutAttributeDesc(&event, keyAddressAttr, target ? target : &address);
    if (err == noErr)
        err = AEPutAttributePtr(&event, keyReturnIDAttr, typeSInt32, &rtid, 4);
    if (err == noErr)
        err = AEPutAttributePtr(&event, keyTransactionIDAttr, typeSInt32, &tran, 4);
    // The steps above stop at the first error, and disposing the event also frees the attributes
    // already attached.
    if (err != noErr) {
        AEDisposeDesc(&event);
        return err;
    }
    *result = event;
    return noErr;
}

// Null gives paramErr and a descriptor whose storage is not an event gives errAENotAppleEvent. The
// parameter calls add this test because the key calls they forward to would accept a plain record
// as well.
static OSErr CheckEvent(const AppleEvent* event) {
    if (!event)
        return paramErr;
    return IsAppleEvent(*event) ? OSErr(noErr) : OSErr(errAENotAppleEvent);
}

OSErr AEPutParamDesc(AppleEvent* event, AEKeyword key, const AEDesc* desc) {
    if (OSErr err = CheckEvent(event); err != noErr)
        return err;
    return AEPutKeyDesc(event, key, desc);
}

OSErr AEPutParamPtr(AppleEvent* event, AEKeyword key, DescType typeCode, const void* dataPtr, Size dataSize) {
    if (OSErr err = CheckEvent(event); err != noErr)
        return err;
    return AEPutKeyPtr(event, key, typeCode, dataPtr, dataSize);
}

OSErr AEGetParamDesc(const AppleEvent* event, AEKeyword key, DescType desiredType, AEDesc* result) {
    // Done before the event is checked, so the result can be disposed even after
    // errAENotAppleEvent. A null result is turned down later by AEGetKeyDesc.
    if (result)
        AEInitializeDesc(result);
    if (OSErr err = CheckEvent(event); err != noErr)
        return err;
    return AEGetKeyDesc(event, key, desiredType, result);
}

OSErr AEGetParamPtr(const AppleEvent* event, AEKeyword key, DescType desiredType, DescType* typeCode,
                    void* dataPtr, Size maximumSize, Size* actualSize) {
    if (OSErr err = CheckEvent(event); err != noErr)
        return err;
    return AEGetKeyPtr(event, key, desiredType, typeCode, dataPtr, maximumSize, actualSize);
}

OSErr AEDeleteParam(AppleEvent* event, AEKeyword key) {
    if (OSErr err = CheckEvent(event); err != noErr)
        return err;
    auto& items = event->dataHandle->items;
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->key == key) {
            FreeStorage(it->desc.dataHandle);
            // Erasing invalidates the iterator, so the loop must end here; PutKeyed keeps keys
            // unique, so there is no second match to look for.
            items.erase(it);
            return noErr;
        }
    }
    return errAEDescNotFound;
}

OSErr AEPutAttributeDesc(AppleEvent* event, AEKeyword key, const AEDesc* desc) {
    if (OSErr err = CheckEvent(event); err != noErr)
        return err;
    if (!desc)
        return paramErr;
    // Attributes have their own list, so the same keyword can name a parameter and an attribute
    // without one replacing the other.
    return PutKeyed(event->dataHandle->attributes, key, *desc);
}

OSErr AEPutAttributePtr(AppleEvent* event, AEKeyword key, DescType typeCode, const void* dataPtr,
                        Size dataSize) {
    if (OSErr err = CheckEvent(event); err != noErr)
        return err;
    return PutAsDesc(typeCode, dataPtr, dataSize,
                     [&](const AEDesc* desc) { return AEPutAttributeDesc(event, key, desc); });
}

// The attribute under `key`, or for 'miss' a keyword descriptor made for the
// occasion (owned by `scratch`).
static OSErr LookUpAttribute(const AppleEvent& event, AEKeyword key, const AEDesc** found, AEDesc* scratch) {
    // Computed afresh on each request and not looked up among the attributes. If an event holds
    // '----' and then 'errn', and only '----' has been read, the answer is 'errn'; once both are
    // read it is errAEDescNotFound.
    if (key == keyMissedKeywordAttr) {
        const auto& read = event.dataHandle->readParams;
        for (const auto& item : event.dataHandle->items) {
            if (std::find(read.begin(), read.end(), item.key) == read.end()) {
                AEKeyword missed = item.key;
                OSErr err = MakePlainDesc(typeKeyword, &missed, 4, scratch);
                if (err != noErr)
                    return err;
                *found = scratch;
                return noErr;
            }
        }
        return errAEDescNotFound;
    }
    // Here found points into the event itself and scratch stays as the caller set it, so callers
    // dispose scratch and never found.
    AEItem* item = FindKey(event.dataHandle->attributes, key);
    if (!item)
        return errAEDescNotFound;
    *found = &item->desc;
    return noErr;
}

OSErr AEGetAttributeDesc(const AppleEvent* event, AEKeyword key, DescType desiredType, AEDesc* result) {
    if (!result)
        return paramErr;
    AEInitializeDesc(result);
    if (OSErr err = CheckEvent(event); err != noErr)
        return err;
    AEDesc scratch{typeNull, nullptr};
    const AEDesc* found = nullptr;
    OSErr err = LookUpAttribute(*event, key, &found, &scratch);
    // The scratch descriptor may be what found points at, so it is disposed only after the
    // coercion has used it.
    if (err == noErr)
        err = AECoerceDesc(found, desiredType, result);
    AEDisposeDesc(&scratch);
    return err;
}

OSErr AEGetAttributePtr(const AppleEvent* event, AEKeyword key, DescType desiredType, DescType* typeCode,
                        void* dataPtr, Size maximumSize, Size* actualSize) {
    if (OSErr err = CheckEvent(event); err != noErr)
        return err;
    // Starts as a null descriptor because it is disposed below on each path, including those where
    // the lookup did not fill it.
    AEDesc scratch{typeNull, nullptr};
    const AEDesc* found = nullptr;
    OSErr err = LookUpAttribute(*event, key, &found, &scratch);
    if (err == noErr)
        err = HandOutData(*found, desiredType, typeCode, dataPtr, maximumSize, actualSize);
    AEDisposeDesc(&scratch);
    return err;
}
