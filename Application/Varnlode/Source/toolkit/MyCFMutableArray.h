// MyCFMutableArray: the array counterpart of MyCFMutableDictionary. An
// object owning one mutable CF array, with typed access by 0-based index,
// loading from property-list files and bundle resources, writing back,
// sorting and applying a function to every element.
//
// Elements are kept as MyCFMutableDictionary keeps values (Booleans as
// CFBooleans, UInt32 and SInt64 as 64-bit CFNumbers, four-character codes and
// strings as CFStrings); there is no Float64 family. Readers give their
// family's empty result (false, 0, an empty string) for nil, for an element
// of another CF type and for an index outside 0..count-1; writers handed an
// index outside their range (0..count) or a value that cannot be made
// change nothing.
//
// The reading Init forms never fail: anything that goes wrong leaves an
// empty array and `failed` true; a file that exists but cannot be read is
// kept aside as "<name>.corrupt" before the first WriteToFile over it.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFURL.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

#include <string>

class MyCFMutableArray {
public:
    // Allocates and notes an object; the caller calls one Init form next.
    static MyCFMutableArray* New();

    MyCFMutableArray() = default;
    MyCFMutableArray(const MyCFMutableArray&) = delete;
    MyCFMutableArray& operator=(const MyCFMutableArray&) = delete;

    virtual void Init();
    // 0 means no limit.
    virtual void InitWithCapacity(CFIndex capacity);
    // Takes over the caller's reference; the array held before is neither
    // released nor kept (for the Init forms only).
    virtual void SetRef(CFMutableArrayRef array);
    virtual void InitMutableCopy(CFArrayRef array);
    virtual void InitFromURL(CFURLRef url, Boolean& failed);
    virtual void InitFromBundleResource(const SafeString& name, Boolean& failed);
    virtual void InitFromFile(const FileSpec& file, Boolean& failed);
    virtual OSStatus WriteToFile(const FileSpec& file);
    virtual void Destroy();
    virtual void DestroyKeep();
    virtual CFMutableArrayRef GetRef();
    virtual CFMutableArrayRef CopyMutable();
    virtual CFArrayRef Copy();
    virtual void RemoveAll();
    virtual CFIndex Count();
    virtual CFRange GetFullRange();
    virtual void RemoveAt(CFIndex index);
    virtual void Sort(CFComparatorFunction comparator, void* context);
    virtual void Apply(CFArrayApplierFunction applier, void* context);
    // The per-element hook of ApplyEntries; does nothing here.
    virtual void ApplyEntry(CFTypeRef element);
    virtual void ApplyEntries();
    virtual void AppendValue(CFTypeRef value);
    virtual void InsertValue(CFIndex index, CFTypeRef value);
    // Replaces the element; an index equal to the count appends.
    virtual void SetValue(CFIndex index, CFTypeRef value);
    virtual void GetValue(CFIndex index, CFTypeRef& value);

    virtual void AppendBoolean(Boolean value);
    virtual void InsertBoolean(CFIndex index, Boolean value);
    virtual void SetBoolean(CFIndex index, Boolean value);
    virtual void GetBoolean(CFIndex index, Boolean& value);
    virtual void AppendUInt32(UInt32 value);
    virtual void InsertUInt32(CFIndex index, UInt32 value);
    virtual void SetUInt32(CFIndex index, UInt32 value);
    virtual void GetUInt32(CFIndex index, UInt32& value);
    virtual void AppendSInt64(SInt64 value);
    virtual void InsertSInt64(CFIndex index, SInt64 value);
    virtual void SetSInt64(CFIndex index, SInt64 value);
    virtual void GetSInt64(CFIndex index, SInt64& value);
    virtual void AppendOSType(OSType value);
    virtual void InsertOSType(CFIndex index, OSType value);
    virtual void SetOSType(CFIndex index, OSType value);
    virtual void GetOSType(CFIndex index, OSType& value);
    virtual void AppendString(const SafeString& value);
    virtual void InsertString(CFIndex index, const SafeString& value);
    virtual void SetString(CFIndex index, const SafeString& value);
    virtual void GetString(CFIndex index, SafeString& value);
    virtual void AppendLongString(const SafeString& value);
    virtual void InsertLongString(CFIndex index, const SafeString& value);
    virtual void SetLongString(CFIndex index, const SafeString& value);
    virtual void GetLongString(CFIndex index, SafeString& value);

    virtual String255 GetStringResult(CFIndex index);
    virtual Boolean GetBooleanResult(CFIndex index);

    CFMutableArrayRef array = nullptr;
    // The file an Init form could not read although it exists; kept aside
    // before the first write over it.
    std::string unreadableFile;

protected:
    virtual ~MyCFMutableArray() = default;
};
