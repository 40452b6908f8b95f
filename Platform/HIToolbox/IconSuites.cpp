/*
 * Keeps handles in an unsorted vector searched linearly by type; adding looks for a match before
 * appending, so a type has at most one entry. Whether a handle gets disposed is decided from its
 * resource bit at the moment of replacement or disposal, not recorded when it is added. A suite
 * reference comes from NewIconSuite and dangles after DisposeIconSuite.
 */
#include "HIToolbox/IconSuites.h"

#include "CarbonCore/MemoryManager.h"

#include <new>
#include <vector>

namespace {
struct IconEntry {
    ResType type;
    Handle data;
};

// Reads the handle's current state, so the handle must still be valid here.
bool IsOwned(Handle h) {
    return (HGetState(h) & kHandleIsResourceMask) == 0;
}
} // namespace

// A suite's reference is the address of its `self` member, which always
// points at the suite.
struct OpaqueIconSuite {
    OpaqueIconSuite* self = this;
    std::vector<IconEntry> entries;
};

OSErr NewIconSuite(IconSuiteRef* suite) {
    if (!suite)
        return paramErr;
    OpaqueIconSuite* s = new (std::nothrow) OpaqueIconSuite;
    *suite = s ? &s->self : nullptr;
    return s ? OSErr(noErr) : OSErr(memFullErr);
}

OSErr AddIconToSuite(Handle theIconData, IconSuiteRef suite, ResType theType) {
    if (!suite || !theIconData)
        return paramErr;
    for (IconEntry& e : (*suite)->entries) {
        if (e.type == theType) {
            // Comparing first keeps a re-added handle from being disposed and then stored.
            if (e.data != theIconData && IsOwned(e.data))
                DisposeHandle(e.data);
            e.data = theIconData;
            return noErr;
        }
    }
    try {
        (*suite)->entries.push_back(IconEntry{theType, theIconData});
    } catch (const std::bad_alloc&) {
        return memFullErr;
    }
    return noErr;
}

OSErr GetIconFromSuite(Handle* theIconData, IconSuiteRef suite, ResType theType) {
    if (!theIconData)
        return paramErr;
    *theIconData = nullptr;
    if (!suite)
        return paramErr;
    for (const IconEntry& e : (*suite)->entries) {
        if (e.type == theType) {
            *theIconData = e.data;
            return noErr;
        }
    }
    return resNotFound;
}

OSErr DisposeIconSuite(IconSuiteRef suite, Boolean disposeData) {
    if (!suite)
        return paramErr;
    // The reference points into the object itself, so it must not be dereferenced after the
    // delete.
    OpaqueIconSuite* s = *suite;
    if (disposeData) {
        for (const IconEntry& e : s->entries) {
            if (IsOwned(e.data))
                DisposeHandle(e.data);
        }
    }
    delete s;
    return noErr;
}
