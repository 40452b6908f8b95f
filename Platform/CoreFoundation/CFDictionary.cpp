// Dictionaries: hash tables whose key hashing, key equality and retain and
// release of keys and values are given by callbacks.
#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "CoreFoundation/CFCollectionCallBacks.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFString.h"

using namespace cf_collections;

namespace {
using KeyHash = HashBy<CFDictionaryKeyCallBacks>;
using KeyEqual = EqualBy<CFDictionaryKeyCallBacks>;
} // namespace

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, RetainCFType, ReleaseCFType, CFCopyDescription, CFEqual, CFHash};
// Differs from the table above only in how a key is retained.
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, CopyStringOrRetain, ReleaseCFType, CFCopyDescription, CFEqual, CFHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, RetainCFType, ReleaseCFType,
                                                                    CFCopyDescription, CFEqual};

struct CFDictionaryObject : CFObject {
    // The callback tables are copied, so the caller's need not outlive the call. A null table
    // becomes one with no functions set. The map's hash and equality objects point at keyCallbacks
    // inside this object.
    CFDictionaryObject(const CFDictionaryKeyCallBacks* kcb, const CFDictionaryValueCallBacks* vcb)
        : CFObject(kCFTypeIDDictionary), keyCallbacks(kcb ? *kcb : CFDictionaryKeyCallBacks{}),
          valueCallbacks(vcb ? *vcb : CFDictionaryValueCallBacks{}),
          map(8, KeyHash{&keyCallbacks}, KeyEqual{&keyCallbacks}) {}
    ~CFDictionaryObject() override { Clear(); }

    const void* RetainKey(const void* k) const { return RetainWith(keyCallbacks.retain, k); }
    void ReleaseKey(const void* k) const { ReleaseWith(keyCallbacks.release, k); }
    const void* RetainValue(const void* v) const { return RetainWith(valueCallbacks.retain, v); }
    void ReleaseValue(const void* v) const { ReleaseWith(valueCallbacks.release, v); }
    bool ValuesEqual(const void* a, const void* b) const { return EqualWith(valueCallbacks.equal, a, b); }

    // Moves the entries to a local map before releasing them. A release callback can run other
    // code that comes back to this dictionary, and it then finds it empty instead of half torn
    // down.
    void Clear() {
        std::unordered_map<const void*, const void*, KeyHash, KeyEqual> old(8, KeyHash{&keyCallbacks},
                                                                            KeyEqual{&keyCallbacks});
        old.swap(map);
        for (auto& [k, v] : old) {
            ReleaseKey(k);
            ReleaseValue(v);
        }
    }

    Boolean Equal(const CFObject& other) const override {
        const auto& o = static_cast<const CFDictionaryObject&>(other);
        // With equal sizes and no repeated keys, finding each of our keys in the other dictionary
        // is enough; no second pass the other way is needed.
        if (map.size() != o.map.size())
            return false;
        for (const auto& [k, v] : map) {
            auto it = o.map.find(k);
            if (it == o.map.end() || !ValuesEqual(v, it->second))
                return false;
        }
        return true;
    }
    // Equal dictionaries have equal counts, which is all a hash must respect. The price is that
    // all dictionaries with three entries collide, and that the hash of a mutable one changes as
    // it grows.
    CFHashCode Hash() const override { return CFHashCode(map.size()); }
    std::string Describe() const override {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& [k, v] : map)
            entries.emplace_back(DescribeWith(keyCallbacks.copyDescription, k),
                                 DescribeWith(valueCallbacks.copyDescription, v));
        // The map has no fixed order, so the lines are sorted to give the same text for the same
        // contents.
        std::sort(entries.begin(), entries.end());
        std::string out = "{\n";
        for (const auto& [k, v] : entries)
            out += "    " + k + " = " + v + ";\n";
        return out + "}";
    }

    // Must stay declared before map: members are built in this order and destroyed in reverse, and
    // the map refers to these callbacks throughout its life.
    const CFDictionaryKeyCallBacks keyCallbacks;
    const CFDictionaryValueCallBacks valueCallbacks;
    std::unordered_map<const void*, const void*, KeyHash, KeyEqual> map;
    bool isMutable = false;
    CFIndex capacity = 0; // mutable dictionaries: 0 = no limit
};

namespace {

// Gate for the public functions that change a dictionary: for null or an immutable one it gives
// null, and they then do nothing.
CFDictionaryObject* Mutable(CFMutableDictionaryRef d) {
    return (d != nullptr && d->isMutable) ? d : nullptr;
}

// Stores a pair, replacing the value (and keeping the stored key) when the
// key is present.
void Put(CFDictionaryObject* d, const void* key, const void* value, bool add, bool replace) {
    auto it = d->map.find(key);
    if (it != d->map.end()) {
        if (!replace)
            return;
        // The new value is retained before the old one is released. When both are the same object
        // and this dictionary holds the last reference, the other order would destroy it before it
        // is stored again.
        const void* retained = d->RetainValue(value);
        d->ReleaseValue(it->second);
        it->second = retained;
        return;
    }
    if (!add)
        return;
    // A full dictionary silently refuses new keys. With capacity 2 and two entries a third key is
    // dropped, while replacing the value of a present key has already returned above.
    if (d->capacity > 0 && d->map.size() >= size_t(d->capacity))
        return;
    // What the retain callbacks return is stored, which need not be the pointer passed in.
    d->map.emplace(d->RetainKey(key), d->RetainValue(value));
}

} // namespace

CFTypeID CFDictionaryGetTypeID() {
    return kCFTypeIDDictionary;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    if (numValues < 0 || (numValues > 0 && (keys == nullptr || values == nullptr)))
        return nullptr;
    auto* d = new CFDictionaryObject(keyCallBacks, valueCallBacks);
    // Put works on the object directly, so the dictionary can be filled although it is never
    // marked mutable. When a key repeats, the first key and the last value stay: A=1 followed by
    // an equal A=2 leaves one entry with value 2.
    for (CFIndex i = 0; i < numValues; ++i)
        Put(d, keys[i], values[i], true, true);
    return d;
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
    if (theDict == nullptr)
        return nullptr;
    // An immutable dictionary cannot change, so another reference serves as the copy. A mutable
    // one is copied pair by pair below, and later changes to it do not show in the result.
    if (!theDict->isMutable)
        return static_cast<CFDictionaryRef>(CFRetain(theDict));
    auto* d = new CFDictionaryObject(&theDict->keyCallbacks, &theDict->valueCallbacks);
    for (const auto& [k, v] : theDict->map)
        Put(d, k, v, true, true);
    return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    if (capacity < 0)
        return nullptr;
    auto* d = new CFDictionaryObject(keyCallBacks, valueCallBacks);
    d->isMutable = true;
    d->capacity = capacity;
    return d;
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef allocator, CFIndex capacity,
                                                     CFDictionaryRef theDict) {
    if (theDict == nullptr)
        return nullptr;
    // A limit below the present count is refused up front, as Put would otherwise drop the pairs
    // that do not fit: three entries with capacity 2 give null.
    if (capacity < 0 || (capacity > 0 && theDict->map.size() > size_t(capacity)))
        return nullptr;
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(allocator, capacity, &theDict->keyCallbacks, &theDict->valueCallbacks);
    for (const auto& [k, v] : theDict->map)
        Put(d, k, v, true, true);
    return d;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    return theDict == nullptr ? 0 : CFIndex(theDict->map.size());
}

CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef theDict, const void* key) {
    return CFDictionaryContainsKey(theDict, key) ? 1 : 0;
}

CFIndex CFDictionaryGetCountOfValue(CFDictionaryRef theDict, const void* value) {
    if (theDict == nullptr)
        return 0;
    CFIndex n = 0;
    // Values have no index, so this compares each one, and CFDictionaryContainsValue costs the
    // same full pass.
    for (const auto& [k, v] : theDict->map)
        if (theDict->ValuesEqual(v, value))
            ++n;
    return n;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) {
    return theDict != nullptr && theDict->map.find(key) != theDict->map.end();
}

Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void* value) {
    return CFDictionaryGetCountOfValue(theDict, value) > 0;
}

const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    // Stays null when the key is missing, so a stored null looks the same here;
    // CFDictionaryGetValueIfPresent tells the two apart.
    const void* value = nullptr;
    CFDictionaryGetValueIfPresent(theDict, key, &value);
    return value;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key, const void** value) {
    if (theDict == nullptr)
        return false;
    auto it = theDict->map.find(key);
    if (it == theDict->map.end())
        return false;
    // A caller that only asks whether the key is there may pass null. The value is handed out
    // without a retain, and for a missing key the caller's variable is left as it was.
    if (value)
        *value = it->second;
    return true;
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
    if (theDict == nullptr)
        return;
    size_t i = 0;
    // The order is the map's own, but keys[i] and values[i] belong together. Each array passed
    // needs room for CFDictionaryGetCount entries, and either may be null.
    for (const auto& [k, v] : theDict->map) {
        if (keys)
            keys[i] = k;
        if (values)
            values[i] = v;
        ++i;
    }
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier, void* context) {
    if (theDict == nullptr || applier == nullptr)
        return;
    // The applier runs in the middle of the walk and must not add or remove entries, since that
    // can invalidate the map's iterators.
    for (const auto& [k, v] : theDict->map)
        applier(k, v, context);
}

// Add, set and replace differ only in the two flags. With A=1 stored, adding A=2 keeps 1, while
// setting or replacing gives 2; with A missing, replacing does nothing.
void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (CFDictionaryObject* d = Mutable(theDict))
        Put(d, key, value, true, false);
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (CFDictionaryObject* d = Mutable(theDict))
        Put(d, key, value, true, true);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    if (CFDictionaryObject* d = Mutable(theDict))
        Put(d, key, value, false, true);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) {
    CFDictionaryObject* d = Mutable(theDict);
    if (d == nullptr)
        return;
    auto it = d->map.find(key);
    if (it == d->map.end())
        return;
    // Both pointers are saved because erasing destroys the entry. The releases come last, so code
    // run by a callback already finds the key gone.
    const void* k = it->first;
    const void* v = it->second;
    d->map.erase(it);
    d->ReleaseKey(k);
    d->ReleaseValue(v);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
    if (CFDictionaryObject* d = Mutable(theDict))
        d->Clear();
}
