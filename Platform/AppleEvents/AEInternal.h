// What the Apple Event Manager's own files share: the data behind a
// descriptor and the small routines that build and copy it.
#pragma once

#include "AppleEvents/AppleEvents.h"

#include <functional>
#include <vector>

namespace aeinternal {

enum class AEKind : UInt8 { Plain, List, Record, Event };

struct AEItem {
    AEKeyword key; // 0 for list items
    AEDesc desc;   // owned by the item
};

} // namespace aeinternal

struct OpaqueAEDataStorageType {
    aeinternal::AEKind kind = aeinternal::AEKind::Plain;
    std::vector<UInt8> bytes;                   // plain descriptors
    std::vector<aeinternal::AEItem> items;      // list items, record fields, event parameters
    std::vector<aeinternal::AEItem> attributes; // Apple Events only
    std::vector<AEKeyword> readParams;          // parameters the handler has read
};

namespace aeinternal {

AEDataStorage NewStorage(AEKind kind);
void FreeStorage(AEDataStorage s);
AEDataStorage CopyStorage(const OpaqueAEDataStorageType* s);
OSErr MakePlainDesc(DescType type, const void* data, size_t size, AEDesc* result);
OSErr DuplicateDesc(const AEDesc& desc, AEDesc* result);
bool IsStructured(const AEDesc& desc);
bool IsAppleEvent(const AEDesc& desc);
const UInt8* PlainBytes(const AEDesc& desc, size_t& size);
AEItem* FindKey(std::vector<AEItem>& items, AEKeyword key);
OSErr PutKeyed(std::vector<AEItem>& items, AEKeyword key, const AEDesc& desc);

// The next automatic return id (1 to 32767, wrapping), skipping ids in use.
AEReturnID NextReturnID();

// An event that arrived from another process, handed to the installed
// handlers as AESend hands this process's own events; `event` is taken over
// (and left a null descriptor). `done` is called once with the finished reply
// (nil when none is wanted) and the handler's status: at once, or when the
// handler suspended the event, on its resumption. The reply is disposed after
// `done` returns.
using AEIncomingDoneProc = std::function<void(const AppleEvent* reply, OSErr result)>;
void DispatchIncomingEvent(AppleEvent& event, bool wantsReply, AEIncomingDoneProc done);

// Coercions of file descriptors ('furl', 'fsrf', 'fss '); false when either
// type is none of them.
bool CoerceFileDesc(DescType fromType, const UInt8* data, size_t size, DescType toType, AEDesc* result,
                    OSErr* err);

} // namespace aeinternal
