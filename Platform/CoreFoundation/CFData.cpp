// Byte buffers.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFInternal.h"

struct CFDataObject : CFObject {
    CFDataObject() : CFObject(kCFTypeIDData) {}
    // For data that took over no buffer the pointer is null, and free ignores null.
    ~CFDataObject() override { std::free(handedOver); }
    // Only the bytes count: mutable and fixed data with the same content are equal. The cast needs
    // the other object to be data as well.
    Boolean Equal(const CFObject& other) const override {
        return bytes == static_cast<const CFDataObject&>(other).bytes;
    }
    // Built from the same bytes that Equal compares, so equal data has equal hashes.
    CFHashCode Hash() const override { return HashBytes(bytes.data(), bytes.size()); }
    std::string Describe() const override {
        std::string out = "<";
        char hex[4];
        // A space goes before every fourth byte except the first, so 1 to 5 gives <01020304 05>.
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (i > 0 && i % 4 == 0)
                out += ' ';
            std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
            out += hex;
        }
        return out + ">";
    }

    std::vector<UInt8> bytes;
    bool isMutable = false;
    CFIndex capacity = 0; // mutable data: 0 = no limit
    // Bytes handed over by CFDataCreateWithBytesNoCopy: kept until the data
    // goes away, because the caller may still read them until then.
    void* handedOver = nullptr;
};

namespace {

// Gate for the editing functions: null and fixed data both give null, and the caller then does
// nothing.
CFDataObject* Mutable(CFMutableDataRef d) {
    return (d != nullptr && d->isMutable) ? d : nullptr;
}

// Takes the length after the edit, not the number of bytes added.
bool Fits(const CFDataObject* d, size_t newLength) {
    return d->capacity == 0 || newLength <= size_t(d->capacity);
}

// An empty range right at the end is valid, for example location 7 and length 0 in 7 bytes, which
// allows inserting there.
bool RangeValid(CFDataRef d, CFRange r) {
    return r.location >= 0 && r.length >= 0 && size_t(r.location + r.length) <= d->bytes.size();
}

} // namespace

CFTypeID CFDataGetTypeID() {
    return kCFTypeIDData;
}

// Null bytes are accepted when the length is 0 and give empty data. Otherwise the bytes are
// copied, so the caller's buffer is not needed afterwards.
CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    if (length < 0 || (length > 0 && bytes == nullptr))
        return nullptr;
    auto* d = new CFDataObject;
    d->bytes.assign(bytes, bytes + length);
    return d;
}

// The content is copied all the same; only ownership of the buffer moves. With any deallocator but
// kCFAllocatorNull it ends in std::free, so it must come from malloc. When creation fails, null is
// returned and the buffer still belongs to the caller.
CFDataRef CFDataCreateWithBytesNoCopy(CFAllocatorRef allocator, const UInt8* bytes, CFIndex length,
                                      CFAllocatorRef bytesDeallocator) {
    CFDataRef d = CFDataCreate(allocator, bytes, length);
    if (d != nullptr && bytesDeallocator != kCFAllocatorNull)
        const_cast<CFDataObject*>(d)->handedOver = const_cast<UInt8*>(bytes);
    return d;
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData) {
    if (theData == nullptr)
        return nullptr;
    // Fixed data cannot change, so another reference serves as the copy. Mutable data needs a real
    // one, which later edits do not reach.
    if (!theData->isMutable)
        return static_cast<CFDataRef>(CFRetain(theData));
    auto* d = new CFDataObject;
    d->bytes = theData->bytes;
    return d;
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
    if (capacity < 0)
        return nullptr;
    auto* d = new CFDataObject;
    d->isMutable = true;
    d->capacity = capacity;
    return d;
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity, CFDataRef theData) {
    if (theData == nullptr)
        return nullptr;
    // Content larger than the requested capacity is refused before anything is allocated; it is
    // not cut short.
    if (capacity < 0 || (capacity > 0 && theData->bytes.size() > size_t(capacity)))
        return nullptr;
    CFMutableDataRef d = CFDataCreateMutable(allocator, capacity);
    d->bytes = theData->bytes;
    return d;
}

CFIndex CFDataGetLength(CFDataRef theData) {
    return theData == nullptr ? 0 : CFIndex(theData->bytes.size());
}

const UInt8* CFDataGetBytePtr(CFDataRef theData) {
    if (theData == nullptr)
        return nullptr;
    // Never NULL for a live object, even when empty.
    static const UInt8 kEmpty = 0;
    // An empty vector may return null from data(), so a static byte stands in. It must not be
    // read, as the length is 0.
    return theData->bytes.empty() ? &kEmpty : theData->bytes.data();
}

UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
    CFDataObject* d = Mutable(theData);
    if (d == nullptr)
        return nullptr;
    // Reserving one byte gives even empty data a real address. Any later edit that grows the
    // vector may make the returned pointer invalid.
    if (d->bytes.capacity() == 0)
        d->bytes.reserve(1);
    return d->bytes.data();
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer) {
    if (theData == nullptr || buffer == nullptr || !RangeValid(theData, range))
        return;
    // With nothing to copy, memcpy is skipped, because the vector's pointer may be null when it is
    // empty.
    if (range.length > 0)
        std::memcpy(buffer, theData->bytes.data() + range.location, size_t(range.length));
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
    CFDataObject* d = Mutable(theData);
    if (d == nullptr || length < 0 || !Fits(d, size_t(length)))
        return;
    // Shrinking cuts off the end, growing fills up with zeros.
    d->bytes.resize(size_t(length), 0);
}

void CFDataIncreaseLength(CFMutableDataRef theData, CFIndex extraLength) {
    if (theData == nullptr || extraLength < 0)
        return;
    // The checks for fixed data and for capacity happen in CFDataSetLength.
    CFDataSetLength(theData, CFIndex(theData->bytes.size()) + extraLength);
}

void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
    CFDataObject* d = Mutable(theData);
    if (d == nullptr || length <= 0 || bytes == nullptr || !Fits(d, d->bytes.size() + size_t(length)))
        return;
    std::vector<UInt8> add(bytes, bytes + length); // the bytes may lie inside the data itself
    d->bytes.insert(d->bytes.end(), add.begin(), add.end());
}

void CFDataReplaceBytes(CFMutableDataRef theData, CFRange range, const UInt8* newBytes, CFIndex newLength) {
    CFDataObject* d = Mutable(theData);
    if (d == nullptr || !RangeValid(d, range) || newLength < 0 || (newLength > 0 && newBytes == nullptr))
        return;
    // The range was checked first, so the subtraction cannot go below zero. Replacing 2 of 6 bytes
    // by 3 needs 7.
    if (!Fits(d, d->bytes.size() - size_t(range.length) + size_t(newLength)))
        return;
    // Copied before the erase, since the new bytes may point into this same data and would be
    // moved or overwritten.
    std::vector<UInt8> add(newBytes, newBytes + newLength);
    auto first = d->bytes.begin() + range.location;
    d->bytes.erase(first, first + range.length);
    // The position is computed afresh because erase invalidates the iterator used above.
    d->bytes.insert(d->bytes.begin() + range.location, add.begin(), add.end());
}

void CFDataDeleteBytes(CFMutableDataRef theData, CFRange range) {
    // A null pointer is accepted together with length 0, and removing bytes cannot exceed the
    // capacity.
    CFDataReplaceBytes(theData, range, nullptr, 0);
}
