// MyCFMutableDictionary: an object owning one mutable CF dictionary, with
// typed access to its values by key, loading from property-list files and
// bundle resources, and writing back.
//
// Every keyed operation comes twice: with a CFString key, and (name ending in
// P) with a fixed-capacity string key read as UTF-8, else ISO Latin 1, else
// Mac Roman. How values are kept:
//   Boolean           kCFBooleanTrue / kCFBooleanFalse
//   UInt32, SInt64    a 64-bit CFNumber (UInt32 zero-extended; read back
//                     clamped to 0..4294967295)
//   Float64           a Float64 CFNumber
//   OSType            the CFString of its four characters (0 as "")
//   String, LongString a CFString
// Getters always write their output: the family's absent result (false, 0,
// 0.0, nil, an empty string keeping its capacity) for a key that is missing
// or holds a value of another CF type.
//
// The reading Init forms never fail: anything that goes wrong leaves an empty
// dictionary and `failed` true. A missing file is the normal first run; a
// file that exists but cannot be read (a parse error, another root type, an
// I/O error) is remembered, and before the first WriteToFile over it is kept
// aside as "<name>.corrupt", so the user's data is never replaced by an
// almost empty list.
//
// Objects are made by allocating them, NoteObjectCreated and one Init form
// (the static New does the first two); Destroy releases the dictionary and
// frees the object, DestroyKeep leaves the dictionary to whoever took it
// through GetRef.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

#include <string>

class MyCFMutableDictionary {
public:
    // Allocates and notes an object; the caller calls one Init form next.
    static MyCFMutableDictionary* New();

    MyCFMutableDictionary() = default;
    MyCFMutableDictionary(const MyCFMutableDictionary&) = delete;
    MyCFMutableDictionary& operator=(const MyCFMutableDictionary&) = delete;

    virtual void Init();
    // Takes over the caller's reference; the dictionary held before is
    // neither released nor kept (for the Init forms only).
    virtual void SetRef(CFMutableDictionaryRef dictionary);
    virtual void InitMutableCopy(CFDictionaryRef dictionary);
    virtual void InitFromURL(CFURLRef url, Boolean& failed);
    virtual void InitFromBundleResource(const SafeString& name, Boolean& failed);
    virtual void InitFromFile(const FileSpec& file, Boolean& failed);
    // A folder path text ("VarnBookmarks.plist") in the user domain, missing
    // folders made. When only the file is missing, `file` names it for a
    // later WriteToFile; on any other failure it is cleared.
    virtual void InitFromUserFile(const SafeString& path, FileSpec& file, Boolean& failed);
    virtual void SetRefRelease(Boolean release, CFMutableDictionaryRef dictionary);
    virtual OSStatus WriteToFile(const FileSpec& file);
    virtual void Destroy();
    virtual void DestroyKeep();
    virtual CFMutableDictionaryRef GetRef();
    virtual CFMutableDictionaryRef CopyMutable();
    virtual CFDictionaryRef Copy();
    virtual void RemoveAll();
    virtual CFIndex Count();
    virtual Boolean ContainsKeyP(const SafeString& key);
    virtual Boolean ContainsKey(CFStringRef key);
    virtual void RemoveP(const SafeString& key);
    virtual void Remove(CFStringRef key);
    virtual void Apply(CFDictionaryApplierFunction applier, void* context);
    // The per-pair hook of ApplyEntries; does nothing here.
    virtual void ApplyEntry(CFTypeRef key, CFTypeRef value);
    virtual void ApplyEntries();

    virtual void SetValue(CFStringRef key, CFTypeRef value);
    virtual void SetValueP(const SafeString& key, CFTypeRef value);
    virtual void AddValue(CFStringRef key, CFTypeRef value);
    virtual void AddValueP(const SafeString& key, CFTypeRef value);
    virtual void GetValue(CFStringRef key, CFTypeRef& value);
    virtual void GetValueP(const SafeString& key, CFTypeRef& value);
    virtual void FetchValue(CFStringRef key, CFTypeRef& value);
    virtual void FetchValueP(const SafeString& key, CFTypeRef& value);

    virtual void SetBoolean(CFStringRef key, Boolean value);
    virtual void SetBooleanP(const SafeString& key, Boolean value);
    virtual void AddBoolean(CFStringRef key, Boolean value);
    virtual void AddBooleanP(const SafeString& key, Boolean value);
    virtual void GetBoolean(CFStringRef key, Boolean& value);
    virtual void GetBooleanP(const SafeString& key, Boolean& value);
    virtual void FetchBoolean(CFStringRef key, Boolean& value);
    virtual void FetchBooleanP(const SafeString& key, Boolean& value);

    virtual void SetUInt32(CFStringRef key, UInt32 value);
    virtual void SetUInt32P(const SafeString& key, UInt32 value);
    virtual void AddUInt32(CFStringRef key, UInt32 value);
    virtual void AddUInt32P(const SafeString& key, UInt32 value);
    virtual void GetUInt32(CFStringRef key, UInt32& value);
    virtual void GetUInt32P(const SafeString& key, UInt32& value);
    virtual void FetchUInt32(CFStringRef key, UInt32& value);
    virtual void FetchUInt32P(const SafeString& key, UInt32& value);

    virtual void SetFloat64(CFStringRef key, double value);
    virtual void SetFloat64P(const SafeString& key, double value);
    virtual void AddFloat64(CFStringRef key, double value);
    virtual void AddFloat64P(const SafeString& key, double value);
    virtual void GetFloat64(CFStringRef key, double& value);
    virtual void GetFloat64P(const SafeString& key, double& value);
    virtual void FetchFloat64(CFStringRef key, double& value);
    virtual void FetchFloat64P(const SafeString& key, double& value);

    virtual void SetSInt64(CFStringRef key, SInt64 value);
    virtual void SetSInt64P(const SafeString& key, SInt64 value);
    virtual void AddSInt64(CFStringRef key, SInt64 value);
    virtual void AddSInt64P(const SafeString& key, SInt64 value);
    virtual void GetSInt64(CFStringRef key, SInt64& value);
    virtual void GetSInt64P(const SafeString& key, SInt64& value);
    virtual void FetchSInt64(CFStringRef key, SInt64& value);
    virtual void FetchSInt64P(const SafeString& key, SInt64& value);

    virtual void SetOSType(CFStringRef key, OSType value);
    virtual void SetOSTypeP(const SafeString& key, OSType value);
    virtual void AddOSType(CFStringRef key, OSType value);
    virtual void AddOSTypeP(const SafeString& key, OSType value);
    virtual void GetOSType(CFStringRef key, OSType& value);
    virtual void GetOSTypeP(const SafeString& key, OSType& value);
    virtual void FetchOSType(CFStringRef key, OSType& value);
    virtual void FetchOSTypeP(const SafeString& key, OSType& value);

    virtual void SetString(CFStringRef key, const SafeString& value);
    virtual void SetStringP(const SafeString& key, const SafeString& value);
    virtual void AddString(CFStringRef key, const SafeString& value);
    virtual void AddStringP(const SafeString& key, const SafeString& value);
    virtual void GetString(CFStringRef key, SafeString& value);
    virtual void GetStringP(const SafeString& key, SafeString& value);
    virtual void FetchString(CFStringRef key, SafeString& value);
    virtual void FetchStringP(const SafeString& key, SafeString& value);

    virtual void SetLongString(CFStringRef key, const SafeString& value);
    virtual void SetLongStringP(const SafeString& key, const SafeString& value);
    virtual void AddLongString(CFStringRef key, const SafeString& value);
    virtual void AddLongStringP(const SafeString& key, const SafeString& value);
    virtual void GetLongString(CFStringRef key, SafeString& value);
    virtual void GetLongStringP(const SafeString& key, SafeString& value);
    virtual void FetchLongString(CFStringRef key, SafeString& value);
    virtual void FetchLongStringP(const SafeString& key, SafeString& value);

    virtual String255 GetStringResult(CFStringRef key);
    virtual String255 GetStringResultP(const SafeString& key);
    virtual String255 FetchStringResult(CFStringRef key);
    virtual String255 FetchStringResultP(const SafeString& key);
    virtual Boolean GetBooleanResult(CFStringRef key);
    virtual Boolean GetBooleanResultP(const SafeString& key);
    virtual Boolean FetchBooleanResult(CFStringRef key);
    virtual Boolean FetchBooleanResultP(const SafeString& key);

    CFMutableDictionaryRef dictionary = nullptr;
    // The file an Init form could not read although it exists; kept aside
    // before the first write over it.
    std::string unreadableFile;

protected:
    virtual ~MyCFMutableDictionary() = default;
};
