// Arrays of values, with retain, release and equality given by callbacks.
#include <algorithm>
#include <vector>

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFCollectionCallBacks.h"
#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFString.h"

using namespace cf_collections;

// The entries are positional: version, retain, release, copyDescription, equal.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, RetainCFType, ReleaseCFType, CFCopyDescription, CFEqual};

// The array object behind both the immutable and the mutable references; `isMutable` tells them
// apart. It holds one reference, taken through its own callbacks, for each entry of `values`, and
// whatever adds or removes an entry has to keep that balance.
struct CFArrayObject : CFObject {
    CFArrayObject() : CFObject(kCFTypeIDArray) {}
    // The body runs before the members are destroyed, so `callbacks` can still be used to give
    // back the references.
    ~CFArrayObject() override {
        for (const void* v : values)
            Release(v);
    }

    // What gets stored is the value this returns, not the argument, because a retain callback may
    // hand back a different pointer. The callbacks may be null and are passed on as they are.
    const void* Retain(const void* v) const { return RetainWith(callbacks.retain, v); }
    void Release(const void* v) const { ReleaseWith(callbacks.release, v); }
    bool ValuesEqual(const void* a, const void* b) const { return EqualWith(callbacks.equal, a, b); }

    // The cast is unchecked, so `other` must already be known to be an array. Values are compared
    // position by position with this array's equal callback; the other array's is not consulted.
    Boolean Equal(const CFObject& other) const override {
        const auto& o = static_cast<const CFArrayObject&>(other);
        if (values.size() != o.values.size())
            return false;
        for (size_t i = 0; i < values.size(); ++i)
            if (!ValuesEqual(values[i], o.values[i]))
                return false;
        return true;
    }
    // Equal arrays have equal counts, so the count is a valid hash. The callbacks offer equality
    // but no hash, and hashing the pointers could give different results for arrays that compare
    // equal. Changing the length of a mutable array changes its hash.
    CFHashCode Hash() const override { return CFHashCode(values.size()); }
    // Values go one to a line, with a comma after each but the last; an empty array gives "(" and
    // ")" on two lines.
    std::string Describe() const override {
        std::string out = "(\n";
        for (size_t i = 0; i < values.size(); ++i) {
            out += "    " + DescribeWith(callbacks.copyDescription, values[i]);
            out += i + 1 < values.size() ? ",\n" : "\n";
        }
        return out + ")";
    }

    std::vector<const void*> values;
    // Zeroed, so all callbacks are null unless NewArray copies a set in.
    CFArrayCallBacks callbacks{};
    bool isMutable = false;
    CFIndex capacity = 0; // mutable arrays: 0 = no limit
};

namespace {

// Gives nullptr for an immutable array as well as for a null one; the functions that change an
// array then return without doing anything.
CFArrayObject* Mutable(CFMutableArrayRef a) {
    return (a != nullptr && a->isMutable) ? a : nullptr;
}

// `a` must not be null. With three values, location 3 and length 0 is a valid empty range, while
// location 2 and length 2 is not, since it would end at 4.
bool RangeValid(CFArrayRef a, CFRange r) {
    return r.location >= 0 && r.length >= 0 && size_t(r.location + r.length) <= a->values.size();
}

// Takes the count after the change, so callers ask before they touch the array; a change that does
// not fit is dropped whole.
bool Fits(const CFArrayObject* a, size_t newCount) {
    return a->capacity == 0 || newCount <= size_t(a->capacity);
}

// The callbacks are copied, so the caller's struct need not outlive the array.
CFArrayObject* NewArray(const CFArrayCallBacks* callBacks) {
    auto* a = new CFArrayObject;
    if (callBacks != nullptr)
        a->callbacks = *callBacks;
    return a;
}

} // namespace

CFTypeID CFArrayGetTypeID() {
    return kCFTypeIDArray;
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
    // A null `values` is accepted with a count of zero, which makes an empty array.
    if (numValues < 0 || (numValues > 0 && values == nullptr))
        return nullptr;
    CFArrayObject* a = NewArray(callBacks);
    a->values.reserve(size_t(numValues));
    for (CFIndex i = 0; i < numValues; ++i)
        a->values.push_back(a->Retain(values[i]));
    return a;
}

CFArrayRef CFArrayCreateCopy(CFAllocatorRef allocator, CFArrayRef theArray) {
    if (theArray == nullptr)
        return nullptr;
    // An immutable array can be shared, so its copy is the same object with one more reference.
    // Either way the caller owns a reference to release.
    if (!theArray->isMutable)
        return static_cast<CFArrayRef>(CFRetain(theArray));
    // A mutable array needs a new object, or later changes would show in the copy. The const_cast
    // just suits the parameter type; CFArrayCreate reads the values without changing them.
    return CFArrayCreate(allocator, const_cast<const void**>(theArray->values.data()),
                         CFIndex(theArray->values.size()), &theArray->callbacks);
}

CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity, const CFArrayCallBacks* callBacks) {
    if (capacity < 0)
        return nullptr;
    CFArrayObject* a = NewArray(callBacks);
    a->isMutable = true;
    a->capacity = capacity;
    return a;
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity, CFArrayRef theArray) {
    if (theArray == nullptr)
        return nullptr;
    // Checked before anything is created, so the loop below can add values without asking Fits. A
    // capacity of 2 for an array of 3 gives nullptr; a capacity of 0 takes any count.
    if (capacity < 0 || (capacity > 0 && theArray->values.size() > size_t(capacity)))
        return nullptr;
    CFMutableArrayRef a = CFArrayCreateMutable(allocator, capacity, &theArray->callbacks);
    for (const void* v : theArray->values)
        a->values.push_back(a->Retain(v));
    return a;
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
    return theArray == nullptr ? 0 : CFIndex(theArray->values.size());
}

// The value is returned without a retain, so it is good only while something holds it. nullptr can
// mean a bad index or a stored null value.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    if (theArray == nullptr || idx < 0 || size_t(idx) >= theArray->values.size())
        return nullptr;
    return theArray->values[size_t(idx)];
}

// `values` needs room for range.length pointers. They are copied without being retained, and an
// invalid range leaves the buffer untouched.
void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values) {
    if (theArray == nullptr || values == nullptr || !RangeValid(theArray, range))
        return;
    std::copy_n(theArray->values.begin() + range.location, range.length, values);
}

CFIndex CFArrayGetCountOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    if (theArray == nullptr || !RangeValid(theArray, range))
        return 0;
    CFIndex n = 0;
    // The stored value is passed as the first argument of the equal callback and the one sought as
    // the second.
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        if (theArray->ValuesEqual(theArray->values[size_t(i)], value))
            ++n;
    return n;
}

// An invalid range or a null array gives false, through the kCFNotFound of the search.
Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value) {
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    if (theArray == nullptr || !RangeValid(theArray, range))
        return kCFNotFound;
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        if (theArray->ValuesEqual(theArray->values[size_t(i)], value))
            return i;
    return kCFNotFound;
}

CFIndex CFArrayGetLastIndexOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    if (theArray == nullptr || !RangeValid(theArray, range))
        return kCFNotFound;
    // The decrement happens after the test, so the body sees the index already lowered: for
    // location 1 and length 3, i starts at 4 and visits 3, 2 and 1. An empty range ends at the
    // first test.
    for (CFIndex i = range.location + range.length; i-- > range.location;)
        if (theArray->ValuesEqual(theArray->values[size_t(i)], value))
            return i;
    return kCFNotFound;
}

void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier, void* context) {
    if (theArray == nullptr || applier == nullptr || !RangeValid(theArray, range))
        return;
    // The range is checked once, before the loop, so the applier must not remove values from the
    // array while it runs.
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        applier(theArray->values[size_t(i)], context);
}

// The range must already be sorted in the comparator's order. The result is the first position
// whose value is not less than `value`, which is where it could be inserted to keep the order. It
// does not prove a match, and it may be the end of the range, so check the index and the value
// there.
CFIndex CFArrayBSearchValues(CFArrayRef theArray, CFRange range, const void* value,
                             CFComparatorFunction comparator, void* context) {
    if (theArray == nullptr || comparator == nullptr || !RangeValid(theArray, range))
        return 0;
    CFIndex lo = range.location, hi = range.location + range.length;
    while (lo < hi) {
        // Searching 10, 20, 20, 30 for 20: mid 2 is not less, so hi becomes 2; mid 1 is not less,
        // so hi becomes 1; mid 0 is less, so lo becomes 1, the first of the two equal values.
        // Searching for 40 ends at 4.
        CFIndex mid = lo + (hi - lo) / 2;
        if (comparator(theArray->values[size_t(mid)], value, context) == kCFCompareLessThan)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) {
    CFArrayObject* a = Mutable(theArray);
    // A full array ignores the value, and it is not retained.
    if (a == nullptr || !Fits(a, a->values.size() + 1))
        return;
    a->values.push_back(a->Retain(value));
}

void CFArrayAppendArray(CFMutableArrayRef theArray, CFArrayRef otherArray, CFRange otherRange) {
    CFArrayObject* a = Mutable(theArray);
    if (a == nullptr || otherArray == nullptr || !RangeValid(otherArray, otherRange))
        return;
    // The range is added whole or not at all.
    if (!Fits(a, a->values.size() + size_t(otherRange.length)))
        return;
    // Copy first: the other array may be this one.
    std::vector<const void*> add(otherArray->values.begin() + otherRange.location,
                                 otherArray->values.begin() + otherRange.location + otherRange.length);
    // The new references are taken with this array's callbacks, which need not be those of the
    // other array.
    for (const void* v : add)
        a->values.push_back(a->Retain(v));
}

void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    CFArrayObject* a = Mutable(theArray);
    // An index equal to the count is allowed and appends.
    if (a == nullptr || idx < 0 || size_t(idx) > a->values.size() || !Fits(a, a->values.size() + 1))
        return;
    a->values.insert(a->values.begin() + idx, a->Retain(value));
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    CFArrayObject* a = Mutable(theArray);
    if (a == nullptr || idx < 0 || size_t(idx) > a->values.size())
        return;
    // Setting one past the end appends, within the capacity; an index further out was refused
    // above, so no gap can arise.
    if (size_t(idx) == a->values.size()) {
        CFArrayAppendValue(theArray, value);
        return;
    }
    // Retain the new value before releasing the old, which may be the same.
    const void* retained = a->Retain(value);
    a->Release(a->values[size_t(idx)]);
    a->values[size_t(idx)] = retained;
}

void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
    CFArrayObject* a = Mutable(theArray);
    if (a == nullptr || idx < 0 || size_t(idx) >= a->values.size())
        return;
    // The value leaves the array before it is released, because the release may destroy it or run
    // code that looks at this array.
    const void* old = a->values[size_t(idx)];
    a->values.erase(a->values.begin() + idx);
    a->Release(old);
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray) {
    CFArrayObject* a = Mutable(theArray);
    if (a == nullptr)
        return;
    // The swap empties the array first, so a release callback that reaches it finds no values
    // already given up.
    std::vector<const void*> old;
    old.swap(a->values);
    for (const void* v : old)
        a->Release(v);
}

void CFArrayReplaceValues(CFMutableArrayRef theArray, CFRange range, const void** newValues,
                          CFIndex newCount) {
    CFArrayObject* a = Mutable(theArray);
    if (a == nullptr || !RangeValid(a, range) || newCount < 0 || (newCount > 0 && newValues == nullptr))
        return;
    // For 5 values with 2 replaced by 3, the count checked is 5 - 2 + 3 = 6. The subtraction
    // cannot go below zero because the range was found valid.
    if (!Fits(a, a->values.size() - size_t(range.length) + size_t(newCount)))
        return;
    // The new values are retained before the old ones are released, since the same value may be in
    // both sets and its last reference could be the array's.
    std::vector<const void*> added;
    for (CFIndex i = 0; i < newCount; ++i)
        added.push_back(a->Retain(newValues[i]));
    std::vector<const void*> removed(a->values.begin() + range.location,
                                     a->values.begin() + range.location + range.length);
    a->values.erase(a->values.begin() + range.location, a->values.begin() + range.location + range.length);
    a->values.insert(a->values.begin() + range.location, added.begin(), added.end());
    // Releasing comes last, when the array already has its final contents.
    for (const void* v : removed)
        a->Release(v);
}

void CFArrayExchangeValuesAtIndices(CFMutableArrayRef theArray, CFIndex idx1, CFIndex idx2) {
    CFArrayObject* a = Mutable(theArray);
    if (a == nullptr || idx1 < 0 || idx2 < 0 || size_t(idx1) >= a->values.size() ||
        size_t(idx2) >= a->values.size())
        return;
    // Both values stay in the array, so no reference changes hands; equal indices change nothing.
    std::swap(a->values[size_t(idx1)], a->values[size_t(idx2)]);
}

void CFArraySortValues(CFMutableArrayRef theArray, CFRange range, CFComparatorFunction comparator,
                       void* context) {
    CFArrayObject* a = Mutable(theArray);
    if (a == nullptr || comparator == nullptr || !RangeValid(a, range))
        return;
    // Values that compare equal keep their order. The comparator must order values consistently,
    // as std::stable_sort requires, and the references just move with their pointers, so nothing
    // is retained or released.
    std::stable_sort(
        a->values.begin() + range.location, a->values.begin() + range.location + range.length,
        [&](const void* x, const void* y) { return comparator(x, y, context) == kCFCompareLessThan; });
}
