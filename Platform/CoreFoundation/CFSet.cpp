// Sets: hash tables of distinct values, with callbacks like dictionaries.
#include <algorithm>
#include <cstdio>
#include <unordered_set>
#include <vector>

#include "CoreFoundation/CFCollectionCallBacks.h"
#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFSet.h"
#include "CoreFoundation/CFString.h"

using namespace cf_collections;

namespace {
using ValueHash = HashBy<CFSetCallBacks>;
using ValueEqual = EqualBy<CFSetCallBacks>;
using Table = std::unordered_set<const void*, ValueHash, ValueEqual>;
} // namespace

// Membership follows CFEqual and CFHash, so a stored object must not change in a way that alters
// its hash; lookups would then search the wrong bucket.
const CFSetCallBacks kCFTypeSetCallBacks = {0,       RetainCFType, ReleaseCFType, CFCopyDescription,
                                            CFEqual, CFHash};
// Differs from the set above only in the retain callback. What that callback returns is what the
// table holds, so the stored pointer need not be the one passed in.
const CFSetCallBacks kCFCopyStringSetCallBacks = {
    0, CopyStringOrRetain, ReleaseCFType, CFCopyDescription, CFEqual, CFHash};

// A table of pointers whose hashing and equality go through the object's own copy of the
// callbacks. The caller's callback structure can therefore go away after creation.
struct CFSetObject : CFObject {
    explicit CFSetObject(const CFSetCallBacks* cb)
        : CFObject(kCFTypeIDSet), callbacks(cb ? *cb : CFSetCallBacks{}),
          table(8, ValueHash{&callbacks}, ValueEqual{&callbacks}) {}
    ~CFSetObject() override { Clear(); }

    const void* Retain(const void* v) const { return RetainWith(callbacks.retain, v); }
    void Release(const void* v) const { ReleaseWith(callbacks.release, v); }
    // Empties the table before releasing anything, so a release callback that looks at this set
    // finds it empty and not half torn down. The temporary table gets the same functors because
    // swap exchanges those too.
    void Clear() {
        Table old(8, ValueHash{&callbacks}, ValueEqual{&callbacks});
        old.swap(table);
        for (const void* v : old)
            Release(v);
    }

    // Equal sizes plus every value of one found in the other is enough, since neither table holds
    // duplicates. Comparing {a, b} with {a, c} fails at b. The lookup uses the other set's
    // callbacks.
    Boolean Equal(const CFObject& other) const override {
        const auto& o = static_cast<const CFSetObject&>(other);
        if (table.size() != o.table.size())
            return false;
        for (const void* v : table)
            if (o.table.find(v) == o.table.end())
                return false;
        return true;
    }
    // The count alone satisfies the rule that equal sets hash alike, whatever the table order.
    // Different sets of the same size share a hash and are told apart by Equal.
    CFHashCode Hash() const override { return CFHashCode(table.size()); }
    std::string Describe() const override {
        std::vector<std::string> items;
        for (const void* v : table)
            items.push_back(DescribeWith(callbacks.copyDescription, v));
        // Table order is unspecified, so the texts are sorted to make the description independent
        // of it.
        std::sort(items.begin(), items.end());
        std::string out = "{(\n";
        for (size_t i = 0; i < items.size(); ++i)
            out += "    " + items[i] + (i + 1 < items.size() ? ",\n" : "\n");
        return out + ")}";
    }

    // Must be declared before table: members are built in declaration order, and the table's
    // functors keep pointers to this field.
    const CFSetCallBacks callbacks;
    Table table;
    bool isMutable = false;
    // Largest number of values a mutable set accepts; 0 means no limit.
    CFIndex capacity = 0;
};

namespace {
// Gate for the public editing functions: a null or immutable set gives null, and the edit is
// skipped.
CFSetObject* Mutable(CFMutableSetRef s) {
    return (s != nullptr && s->isMutable) ? s : nullptr;
}

// Shared by creation and editing; add permits a new value, replace permits swapping an equal one.
// It does not check isMutable, which lets the create functions fill immutable sets.
void Put(CFSetObject* s, const void* value, bool add, bool replace) {
    auto it = s->table.find(value);
    if (it != s->table.end()) {
        if (!replace)
            return;
        // Read the stored pointer before erase invalidates the iterator. It may be a different
        // object from value, merely equal to it.
        const void* old = *it;
        s->table.erase(it);
        s->table.insert(s->Retain(value));
        // Released last, so setting a value to itself does not drop its final reference before the
        // new one is taken.
        s->Release(old);
        return;
    }
    // A full set silently ignores a new value: with capacity 2 and two values, a third is dropped.
    // Replacement has returned above, so it still works when full.
    if (!add || (s->capacity > 0 && s->table.size() >= size_t(s->capacity)))
        return;
    s->table.insert(s->Retain(value));
}
} // namespace

CFTypeID CFSetGetTypeID() {
    return kCFTypeIDSet;
}

// Among equal values the first one is kept, so the count can be less than numValues. A null array
// is accepted when numValues is 0.
CFSetRef CFSetCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                     const CFSetCallBacks* callBacks) {
    if (numValues < 0 || (numValues > 0 && values == nullptr))
        return nullptr;
    auto* s = new CFSetObject(callBacks);
    for (CFIndex i = 0; i < numValues; ++i)
        Put(s, values[i], true, false);
    return s;
}

// An immutable source is shared by retaining it; a mutable one is copied value by value, since it
// may change later. The caller releases the result either way.
CFSetRef CFSetCreateCopy(CFAllocatorRef, CFSetRef theSet) {
    if (theSet == nullptr)
        return nullptr;
    if (!theSet->isMutable)
        return static_cast<CFSetRef>(CFRetain(theSet));
    auto* s = new CFSetObject(&theSet->callbacks);
    for (const void* v : theSet->table)
        Put(s, v, true, false);
    return s;
}

CFMutableSetRef CFSetCreateMutable(CFAllocatorRef, CFIndex capacity, const CFSetCallBacks* callBacks) {
    if (capacity < 0)
        return nullptr;
    auto* s = new CFSetObject(callBacks);
    s->isMutable = true;
    s->capacity = capacity;
    return s;
}

CFMutableSetRef CFSetCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity, CFSetRef theSet) {
    if (theSet == nullptr)
        return nullptr;
    // Refused here because Put would otherwise drop the excess: three values do not fit a capacity
    // of 2.
    if (capacity < 0 || (capacity > 0 && theSet->table.size() > size_t(capacity)))
        return nullptr;
    CFMutableSetRef s = CFSetCreateMutable(allocator, capacity, &theSet->callbacks);
    for (const void* v : theSet->table)
        Put(s, v, true, false);
    return s;
}

CFIndex CFSetGetCount(CFSetRef theSet) {
    return theSet == nullptr ? 0 : CFIndex(theSet->table.size());
}

CFIndex CFSetGetCountOfValue(CFSetRef theSet, const void* value) {
    return CFSetContainsValue(theSet, value) ? 1 : 0;
}

Boolean CFSetContainsValue(CFSetRef theSet, const void* value) {
    return theSet != nullptr && theSet->table.find(value) != theSet->table.end();
}

// Null means either that nothing matched or that the stored value is itself null;
// CFSetGetValueIfPresent tells the two apart. The result is not retained for the caller.
const void* CFSetGetValue(CFSetRef theSet, const void* value) {
    const void* found = nullptr;
    CFSetGetValueIfPresent(theSet, value, &found);
    return found;
}

Boolean CFSetGetValueIfPresent(CFSetRef theSet, const void* candidate, const void** value) {
    if (theSet == nullptr)
        return false;
    auto it = theSet->table.find(candidate);
    if (it == theSet->table.end())
        return false;
    if (value)
        *value = *it;
    return true;
}

void CFSetGetValues(CFSetRef theSet, const void** values) {
    if (theSet == nullptr || values == nullptr)
        return;
    size_t i = 0;
    for (const void* v : theSet->table)
        values[i++] = v;
}

// Walks the live table, so the applier must not add or remove values: a rehash or erasure can
// invalidate the iterator.
void CFSetApplyFunction(CFSetRef theSet, CFSetApplierFunction applier, void* context) {
    if (theSet == nullptr || applier == nullptr)
        return;
    for (const void* v : theSet->table)
        applier(v, context);
}

void CFSetAddValue(CFMutableSetRef theSet, const void* value) {
    if (CFSetObject* s = Mutable(theSet))
        Put(s, value, true, false);
}

void CFSetReplaceValue(CFMutableSetRef theSet, const void* value) {
    if (CFSetObject* s = Mutable(theSet))
        Put(s, value, false, true);
}

void CFSetSetValue(CFMutableSetRef theSet, const void* value) {
    if (CFSetObject* s = Mutable(theSet))
        Put(s, value, true, true);
}

void CFSetRemoveValue(CFMutableSetRef theSet, const void* value) {
    CFSetObject* s = Mutable(theSet);
    if (s == nullptr)
        return;
    auto it = s->table.find(value);
    if (it == s->table.end())
        return;
    const void* old = *it;
    // Erase before releasing, while the stored object is still alive for the hash functor, and
    // release the stored pointer rather than the one passed in.
    s->table.erase(it);
    s->Release(old);
}

void CFSetRemoveAllValues(CFMutableSetRef theSet) {
    if (CFSetObject* s = Mutable(theSet))
        s->Clear();
}
