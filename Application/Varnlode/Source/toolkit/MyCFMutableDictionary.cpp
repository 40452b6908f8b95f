/*
 * Wraps one mutable CF dictionary and gives typed access to it by key. Calls ending in P turn a
 * SafeString key into a temporary CFString and pass it to the CFString form. Typed writers make a
 * CF value and hand it to StoreNew, while typed readers look the value up and let the typedcf
 * functions convert it. Everything works on the single `dictionary` reference, which may be nil
 * and is released by Destroy. A failed read can also leave a path in `unreadableFile`, which
 * WriteToFile deals with before it writes.
 */
#include "toolkit/MyCFMutableDictionary.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFPropertyList.h"
#include "CarbonCore/Folders.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"
#include "core/SupportFolders.h"
#include "toolkit/MyCFTypedValues.h"
#include "toolkit/MyPropertyLists.h"
#include "toolkit/UnreadableListFiles.h"

#include <new>

namespace {

// The result is borrowed from the dictionary, so callers must not release it. A nil key is
// accepted on purpose: the P readers pass one to get the same result as for a missing entry.
CFTypeRef Lookup(CFDictionaryRef dictionary, CFStringRef key) {
    if (!dictionary || !key)
        return nullptr;
    return CFDictionaryGetValue(dictionary, key);
}

// Stores a value made for the purpose and gives up the maker's reference. A
// value that could not be made (out of memory) leaves the old one in place.
void StoreNew(CFMutableDictionaryRef dictionary, CFStringRef key, CFTypeRef value) {
    // All three are checked together, so a nil dictionary or key also ends in nothing stored.
    if (dictionary && key && value)
        CFDictionarySetValue(dictionary, key, value);
    // Runs whether or not the value was stored; otherwise a value made for a nil key or nil
    // dictionary would leak.
    SafeCFRelease(value);
}

// Runs `f` with the string key as a temporary CFString; `none` when no
// CFString can be made of it.
template <class F, class G> void WithKey(const SafeString& key, F f, G none) {
    // Exactly one of `f` and `none` runs, before this function returns, so the callers' lambdas
    // may capture locals by reference. The key lives only until the release at the end, so `f`
    // must not keep the bare pointer.
    CFStringRef k = nullptr;
    MyCFStringCreateWithPascalString(key, k);
    if (k)
        f(k);
    else
        none();
    SafeCFRelease(k);
}

// For writers and queries that need no fallback: when the key cannot be made, nothing happens and
// the caller's default stands.
template <class F> void WithKey(const SafeString& key, F f) {
    WithKey(key, f, [] {});
}

// CF takes a plain function and a context pointer, so this turns the context back into the object
// and calls the hook on it. The context must be the MyCFMutableDictionary pointer itself, as
// ApplyEntries passes it.
void CallApplyEntry(const void* key, const void* value, void* context) {
    static_cast<MyCFMutableDictionary*>(context)->ApplyEntry(key, value);
}

} // namespace

// Returns nil when memory runs out, so the caller must check before calling an Init form. The
// object is noted here, and Destroy or DestroyKeep makes the matching disposal note.
MyCFMutableDictionary* MyCFMutableDictionary::New() {
    auto* d = new (std::nothrow) MyCFMutableDictionary;
    if (d)
        NoteObjectCreated(d);
    return d;
}

void MyCFMutableDictionary::Init() {
    // A dictionary that cannot be made leaves nil: every operation then
    // behaves as on an empty dictionary that keeps nothing.
    CFMutableDictionaryRef made = nullptr;
    CreateMutableDictionary(made);
    SetRef(made);
}

// Takes over the caller's reference without retaining it, and does not release the one held
// before. To swap dictionaries on an object already in use, SetRefRelease can release the old one.
void MyCFMutableDictionary::SetRef(CFMutableDictionaryRef d) {
    dictionary = d;
}

// Capacity 0 means no limit. The copy is shallow: entries are independent of `d`, but the values
// are the same objects. The caller keeps its own reference to `d`, which is handed to CF unchecked
// and so must not be nil.
void MyCFMutableDictionary::InitMutableCopy(CFDictionaryRef d) {
    SetRef(CFDictionaryCreateMutableCopy(nullptr, 0, d));
}

void MyCFMutableDictionary::InitFromURL(CFURLRef url, Boolean& failed) {
    CFPropertyListRef list = nullptr;
    // Asking for mutable containers is what makes the cast to a mutable dictionary below valid;
    // with an immutable list, later writes would fail.
    OSStatus err = ReadPropertyListFromURL(url, kCFPropertyListMutableContainers, list);
    // The type check matters because a file can parse well and still have, say, an array at its
    // root. On success the reference in `list` passes to the object, so it is not released on this
    // path.
    if (err == noErr && list && CFGetTypeID(list) == CFDictionaryGetTypeID()) {
        SetRef(static_cast<CFMutableDictionaryRef>(const_cast<void*>(list)));
        failed = false;
        return;
    }
    SafeCFRelease(list);
    // Reaching this point with noErr means the list was missing or of the wrong type, so a general
    // error stands in; passing noErr on would report a failure as a success.
    unreadableFile = UnreadableURLPath(url, err == noErr ? OSStatus(coreFoundationUnknownErr) : err);
    Init();
    failed = true;
}

void MyCFMutableDictionary::InitFromBundleResource(const SafeString& name, Boolean& failed) {
    CFURLRef url = nullptr;
    // The URL arrives with a reference of its own, released below once InitFromURL has finished
    // with it. When the resource is not found there is no file to preserve, so `unreadableFile` is
    // left alone.
    if (CopyBundleResourceURL(CFBundleGetMainBundle(), name, url) == noErr && url) {
        InitFromURL(url, failed);
        SafeCFRelease(url);
        return;
    }
    failed = true;
    Init();
}

// Unlike InitFromURL there is no type check here: noErr from ReadDictionaryFile is the only test,
// and its result is taken over as it is. Mutable containers are requested so that the const_cast
// yields a dictionary that can be changed.
void MyCFMutableDictionary::InitFromFile(const FileSpec& file, Boolean& failed) {
    CFDictionaryRef read = nullptr;
    OSStatus err = ReadDictionaryFile(file, kCFPropertyListMutableContainers, read);
    if (err == noErr) {
        SetRef(const_cast<CFMutableDictionaryRef>(read));
        failed = false;
        return;
    }
    // Recorded so that a later WriteToFile can move the old file aside. Init does not touch this
    // field, so the order of the two calls does not matter.
    unreadableFile = UnreadableFilePath(file, err);
    Init();
    failed = true;
}

// `file` tells the caller more than `failed` does. It stays filled in when the file was found,
// even if reading it failed, and when only the file itself is absent, so the caller can write
// there later. After any other error it is cleared.
void MyCFMutableDictionary::InitFromUserFile(const SafeString& path, FileSpec& file, Boolean& failed) {
    ClearFileSpec(file);
    OSStatus err = FindFolderPathSpec(kUserDomain, path, true, file);
    if (err == noErr) {
        // `failed` is set by InitFromFile, so finding the file does not yet mean that it could be
        // read.
        InitFromFile(file, failed);
        return;
    }
    // -43: the folders are there and the file is not; the FileSpec names it.
    if (err != fnfErr)
        ClearFileSpec(file);
    Init();
    failed = true;
}

// Takes over the caller's reference to `d` without a retain. With `release` true the old
// dictionary is released first, so passing the one already held needs an extra reference. With
// `release` false the old reference becomes the caller's to release.
void MyCFMutableDictionary::SetRefRelease(Boolean release, CFMutableDictionaryRef d) {
    if (release)
        SafeCFRelease(dictionary);
    dictionary = d;
}

OSStatus MyCFMutableDictionary::WriteToFile(const FileSpec& file) {
    // Has to come before the write, which would otherwise replace the only copy of a file that
    // could not be read. If setting it aside fails, nothing is written and that error is returned.
    if (OSStatus err = KeepUnreadableFileAside(unreadableFile, file))
        return err;
    // With no dictionary there is nothing to save, and the caller gets an error instead of noErr.
    if (!dictionary)
        return coreFoundationUnknownErr;
    return WritePropertyListToFile(file, dictionary);
}

// Ends the object along with its reference to the dictionary. The object deletes itself, so it
// must come from new, and no pointer to it may be used afterwards.
void MyCFMutableDictionary::Destroy() {
    SafeCFRelease(dictionary);
    dictionary = nullptr;
    NoteObjectDisposed(this);
    delete this;
}

// Leaves the dictionary unreleased, so its reference passes to whoever fetched it with GetRef.
// Fetch it before this call, since the object is gone afterwards.
void MyCFMutableDictionary::DestroyKeep() {
    NoteObjectDisposed(this);
    delete this;
}

// Lends the reference without a retain: the caller must not release it, and after Destroy it may
// no longer be valid.
CFMutableDictionaryRef MyCFMutableDictionary::GetRef() {
    return dictionary;
}

// The caller owns the copy and must release it. Adding or removing entries in it does not affect
// this object, though the values themselves are shared. Nil in gives nil out.
CFMutableDictionaryRef MyCFMutableDictionary::CopyMutable() {
    return dictionary ? CFDictionaryCreateMutableCopy(nullptr, 0, dictionary) : nullptr;
}

// An immutable snapshot owned by the caller; later changes to this object's entries do not show in
// it.
CFDictionaryRef MyCFMutableDictionary::Copy() {
    return dictionary ? CFDictionaryCreateCopy(nullptr, dictionary) : nullptr;
}

void MyCFMutableDictionary::RemoveAll() {
    if (dictionary)
        CFDictionaryRemoveAllValues(dictionary);
}

CFIndex MyCFMutableDictionary::Count() {
    return dictionary ? CFDictionaryGetCount(dictionary) : 0;
}

// A key that cannot be turned into a CFString counts as absent, because `present` keeps its
// initial false.
Boolean MyCFMutableDictionary::ContainsKeyP(const SafeString& key) {
    Boolean present = false;
    WithKey(key, [&](CFStringRef k) { present = ContainsKey(k); });
    return present;
}

Boolean MyCFMutableDictionary::ContainsKey(CFStringRef key) {
    return dictionary && key && CFDictionaryContainsKey(dictionary, key);
}

void MyCFMutableDictionary::RemoveP(const SafeString& key) {
    WithKey(key, [&](CFStringRef k) { Remove(k); });
}

// Removing a key that is not there is harmless: CF leaves the dictionary unchanged.
void MyCFMutableDictionary::Remove(CFStringRef key) {
    if (dictionary && key)
        CFDictionaryRemoveValue(dictionary, key);
}

// The applier runs once for each entry before this returns, in no order to rely on. It must not
// add or remove entries meanwhile, as CF does not allow changes during the walk.
void MyCFMutableDictionary::Apply(CFDictionaryApplierFunction applier, void* context) {
    if (dictionary)
        CFDictionaryApplyFunction(dictionary, applier, context);
}

void MyCFMutableDictionary::ApplyEntry(CFTypeRef, CFTypeRef) {}

// Passes the object as the context so that CallApplyEntry can find its way back to ApplyEntry. An
// override of ApplyEntry is bound by the same ban on adding or removing entries.
void MyCFMutableDictionary::ApplyEntries() {
    Apply(CallApplyEntry, this);
}

// A nil value is ignored and does not remove the key: the old value stays. Use Remove to delete an
// entry.
void MyCFMutableDictionary::SetValue(CFStringRef key, CFTypeRef value) {
    if (dictionary && key && value)
        CFDictionarySetValue(dictionary, key, value);
}
void MyCFMutableDictionary::SetValueP(const SafeString& key, CFTypeRef value) {
    WithKey(key, [&](CFStringRef k) { SetValue(k, value); });
}
// Stores only when the key is absent, so an existing value wins over the new one. A nil key passes
// the ContainsKey test as absent but is then refused by SetValue.
void MyCFMutableDictionary::AddValue(CFStringRef key, CFTypeRef value) {
    if (!ContainsKey(key))
        SetValue(key, value);
}
void MyCFMutableDictionary::AddValueP(const SafeString& key, CFTypeRef value) {
    WithKey(key, [&](CFStringRef k) { AddValue(k, value); });
}
// The value is borrowed from the dictionary and is nil when the key is missing. Retain it if it
// must outlive the entry.
void MyCFMutableDictionary::GetValue(CFStringRef key, CFTypeRef& value) {
    value = Lookup(dictionary, key);
}
void MyCFMutableDictionary::GetValueP(const SafeString& key, CFTypeRef& value) {
    // Unlike the writers, readers supply a fallback, so `value` is set even when the key cannot be
    // made and never keeps the caller's old contents.
    WithKey(
        key, [&](CFStringRef k) { GetValue(k, value); }, [&] { value = nullptr; });
}
// Gives the same result as GetValue. The other Fetch calls likewise forward to their Get
// counterparts and add no default or check of their own.
void MyCFMutableDictionary::FetchValue(CFStringRef key, CFTypeRef& value) {
    GetValue(key, value);
}
void MyCFMutableDictionary::FetchValueP(const SafeString& key, CFTypeRef& value) {
    GetValueP(key, value);
}

// The CF value is made before the key is checked; StoreNew then stores it if it can and releases
// the maker's reference either way.
void MyCFMutableDictionary::SetBoolean(CFStringRef key, Boolean value) {
    StoreNew(dictionary, key, typedcf::CreateBoolean(value));
}
void MyCFMutableDictionary::SetBooleanP(const SafeString& key, Boolean value) {
    WithKey(key, [&](CFStringRef k) { SetBoolean(k, value); });
}
// Suits filling in defaults after a load: a stored false counts as present, so adding true leaves
// it false.
void MyCFMutableDictionary::AddBoolean(CFStringRef key, Boolean value) {
    if (!ContainsKey(key))
        SetBoolean(key, value);
}
void MyCFMutableDictionary::AddBooleanP(const SafeString& key, Boolean value) {
    WithKey(key, [&](CFStringRef k) { AddBoolean(k, value); });
}
// A missing key and a stored false both give false; ContainsKey tells them apart.
void MyCFMutableDictionary::GetBoolean(CFStringRef key, Boolean& value) {
    CFTypeRef v = Lookup(dictionary, key);
    value = typedcf::ReadBoolean(v);
}
void MyCFMutableDictionary::GetBooleanP(const SafeString& key, Boolean& value) {
    // The fallback calls the CFString form with a nil key, so Lookup finds nothing and the empty
    // result is decided in one place, as for a missing key.
    WithKey(
        key, [&](CFStringRef k) { GetBoolean(k, value); }, [&] { GetBoolean(nullptr, value); });
}
void MyCFMutableDictionary::FetchBoolean(CFStringRef key, Boolean& value) {
    GetBoolean(key, value);
}
void MyCFMutableDictionary::FetchBooleanP(const SafeString& key, Boolean& value) {
    GetBooleanP(key, value);
}
// Kept as a signed 64-bit number, so 4294967295 stays positive in the dictionary and does not turn
// into -1.
void MyCFMutableDictionary::SetUInt32(CFStringRef key, UInt32 value) {
    StoreNew(dictionary, key, typedcf::CreateUInt32(value));
}
void MyCFMutableDictionary::SetUInt32P(const SafeString& key, UInt32 value) {
    WithKey(key, [&](CFStringRef k) { SetUInt32(k, value); });
}
void MyCFMutableDictionary::AddUInt32(CFStringRef key, UInt32 value) {
    if (!ContainsKey(key))
        SetUInt32(key, value);
}
void MyCFMutableDictionary::AddUInt32P(const SafeString& key, UInt32 value) {
    WithKey(key, [&](CFStringRef k) { AddUInt32(k, value); });
}
// Zero can mean a missing key as well as a stored 0, so callers that care must ask ContainsKey.
void MyCFMutableDictionary::GetUInt32(CFStringRef key, UInt32& value) {
    CFTypeRef v = Lookup(dictionary, key);
    value = typedcf::ReadUInt32(v);
}
void MyCFMutableDictionary::GetUInt32P(const SafeString& key, UInt32& value) {
    WithKey(
        key, [&](CFStringRef k) { GetUInt32(k, value); }, [&] { GetUInt32(nullptr, value); });
}
void MyCFMutableDictionary::FetchUInt32(CFStringRef key, UInt32& value) {
    GetUInt32(key, value);
}
void MyCFMutableDictionary::FetchUInt32P(const SafeString& key, UInt32& value) {
    GetUInt32P(key, value);
}
// The one numeric family that the array class lacks; storing and ownership work as in the other
// typed writers.
void MyCFMutableDictionary::SetFloat64(CFStringRef key, double value) {
    StoreNew(dictionary, key, typedcf::CreateFloat64(value));
}
void MyCFMutableDictionary::SetFloat64P(const SafeString& key, double value) {
    WithKey(key, [&](CFStringRef k) { SetFloat64(k, value); });
}
void MyCFMutableDictionary::AddFloat64(CFStringRef key, double value) {
    if (!ContainsKey(key))
        SetFloat64(key, value);
}
void MyCFMutableDictionary::AddFloat64P(const SafeString& key, double value) {
    WithKey(key, [&](CFStringRef k) { AddFloat64(k, value); });
}
void MyCFMutableDictionary::GetFloat64(CFStringRef key, double& value) {
    CFTypeRef v = Lookup(dictionary, key);
    value = typedcf::ReadFloat64(v);
}
void MyCFMutableDictionary::GetFloat64P(const SafeString& key, double& value) {
    WithKey(
        key, [&](CFStringRef k) { GetFloat64(k, value); }, [&] { GetFloat64(nullptr, value); });
}
void MyCFMutableDictionary::FetchFloat64(CFStringRef key, double& value) {
    GetFloat64(key, value);
}
void MyCFMutableDictionary::FetchFloat64P(const SafeString& key, double& value) {
    GetFloat64P(key, value);
}
void MyCFMutableDictionary::SetSInt64(CFStringRef key, SInt64 value) {
    StoreNew(dictionary, key, typedcf::CreateSInt64(value));
}
void MyCFMutableDictionary::SetSInt64P(const SafeString& key, SInt64 value) {
    WithKey(key, [&](CFStringRef k) { SetSInt64(k, value); });
}
// Only the presence of the key counts, not its type: a string already stored under it also blocks
// the number.
void MyCFMutableDictionary::AddSInt64(CFStringRef key, SInt64 value) {
    if (!ContainsKey(key))
        SetSInt64(key, value);
}
void MyCFMutableDictionary::AddSInt64P(const SafeString& key, SInt64 value) {
    WithKey(key, [&](CFStringRef k) { AddSInt64(k, value); });
}
void MyCFMutableDictionary::GetSInt64(CFStringRef key, SInt64& value) {
    CFTypeRef v = Lookup(dictionary, key);
    value = typedcf::ReadSInt64(v);
}
void MyCFMutableDictionary::GetSInt64P(const SafeString& key, SInt64& value) {
    WithKey(
        key, [&](CFStringRef k) { GetSInt64(k, value); }, [&] { GetSInt64(nullptr, value); });
}
void MyCFMutableDictionary::FetchSInt64(CFStringRef key, SInt64& value) {
    GetSInt64(key, value);
}
void MyCFMutableDictionary::FetchSInt64P(const SafeString& key, SInt64& value) {
    GetSInt64P(key, value);
}
// The code is stored as a string, so 'TEXT' becomes the text TEXT and not a number.
void MyCFMutableDictionary::SetOSType(CFStringRef key, OSType value) {
    StoreNew(dictionary, key, typedcf::CreateOSType(value));
}
void MyCFMutableDictionary::SetOSTypeP(const SafeString& key, OSType value) {
    WithKey(key, [&](CFStringRef k) { SetOSType(k, value); });
}
void MyCFMutableDictionary::AddOSType(CFStringRef key, OSType value) {
    if (!ContainsKey(key))
        SetOSType(key, value);
}
void MyCFMutableDictionary::AddOSTypeP(const SafeString& key, OSType value) {
    WithKey(key, [&](CFStringRef k) { AddOSType(k, value); });
}
void MyCFMutableDictionary::GetOSType(CFStringRef key, OSType& value) {
    CFTypeRef v = Lookup(dictionary, key);
    value = typedcf::ReadOSType(v);
}
void MyCFMutableDictionary::GetOSTypeP(const SafeString& key, OSType& value) {
    WithKey(
        key, [&](CFStringRef k) { GetOSType(k, value); }, [&] { GetOSType(nullptr, value); });
}
void MyCFMutableDictionary::FetchOSType(CFStringRef key, OSType& value) {
    GetOSType(key, value);
}
void MyCFMutableDictionary::FetchOSTypeP(const SafeString& key, OSType& value) {
    GetOSTypeP(key, value);
}
void MyCFMutableDictionary::SetString(CFStringRef key, const SafeString& value) {
    StoreNew(dictionary, key, typedcf::CreateString(value));
}
void MyCFMutableDictionary::SetStringP(const SafeString& key, const SafeString& value) {
    WithKey(key, [&](CFStringRef k) { SetString(k, value); });
}
void MyCFMutableDictionary::AddString(CFStringRef key, const SafeString& value) {
    if (!ContainsKey(key))
        SetString(key, value);
}
void MyCFMutableDictionary::AddStringP(const SafeString& key, const SafeString& value) {
    WithKey(key, [&](CFStringRef k) { AddString(k, value); });
}
// Lookup may yield nil, which is still passed to ReadString so that `value` is emptied and does
// not keep its old text.
void MyCFMutableDictionary::GetString(CFStringRef key, SafeString& value) {
    CFTypeRef v = Lookup(dictionary, key);
    typedcf::ReadString(v, value);
}
void MyCFMutableDictionary::GetStringP(const SafeString& key, SafeString& value) {
    WithKey(
        key, [&](CFStringRef k) { GetString(k, value); }, [&] { GetString(nullptr, value); });
}
void MyCFMutableDictionary::FetchString(CFStringRef key, SafeString& value) {
    GetString(key, value);
}
void MyCFMutableDictionary::FetchStringP(const SafeString& key, SafeString& value) {
    GetStringP(key, value);
}
// Stores exactly as SetString does, so text written by either call can be read by either reader.
void MyCFMutableDictionary::SetLongString(CFStringRef key, const SafeString& value) {
    StoreNew(dictionary, key, typedcf::CreateString(value));
}
void MyCFMutableDictionary::SetLongStringP(const SafeString& key, const SafeString& value) {
    WithKey(key, [&](CFStringRef k) { SetLongString(k, value); });
}
void MyCFMutableDictionary::AddLongString(CFStringRef key, const SafeString& value) {
    if (!ContainsKey(key))
        SetLongString(key, value);
}
void MyCFMutableDictionary::AddLongStringP(const SafeString& key, const SafeString& value) {
    WithKey(key, [&](CFStringRef k) { AddLongString(k, value); });
}
// Takes the same steps as GetString; the caller picks the room available by the SafeString it
// passes.
void MyCFMutableDictionary::GetLongString(CFStringRef key, SafeString& value) {
    CFTypeRef v = Lookup(dictionary, key);
    typedcf::ReadString(v, value);
}
void MyCFMutableDictionary::GetLongStringP(const SafeString& key, SafeString& value) {
    WithKey(
        key, [&](CFStringRef k) { GetLongString(k, value); }, [&] { GetLongString(nullptr, value); });
}
void MyCFMutableDictionary::FetchLongString(CFStringRef key, SafeString& value) {
    GetLongString(key, value);
}
void MyCFMutableDictionary::FetchLongStringP(const SafeString& key, SafeString& value) {
    GetLongStringP(key, value);
}
// The result has room for 255 bytes at most. For longer text, pass a larger string to
// GetLongString.
String255 MyCFMutableDictionary::GetStringResult(CFStringRef key) {
    String255 s;
    GetString(key, s);
    return s;
}
String255 MyCFMutableDictionary::GetStringResultP(const SafeString& key) {
    String255 s;
    GetStringP(key, s);
    return s;
}
String255 MyCFMutableDictionary::FetchStringResult(CFStringRef key) {
    String255 s;
    FetchString(key, s);
    return s;
}
String255 MyCFMutableDictionary::FetchStringResultP(const SafeString& key) {
    String255 s;
    FetchStringP(key, s);
    return s;
}
// Returns the value directly for use in conditions; a missing key reads as false.
Boolean MyCFMutableDictionary::GetBooleanResult(CFStringRef key) {
    Boolean b = false;
    GetBoolean(key, b);
    return b;
}
Boolean MyCFMutableDictionary::GetBooleanResultP(const SafeString& key) {
    Boolean b = false;
    GetBooleanP(key, b);
    return b;
}
Boolean MyCFMutableDictionary::FetchBooleanResult(CFStringRef key) {
    Boolean b = false;
    FetchBoolean(key, b);
    return b;
}
// The longest chain in the class: FetchBooleanP calls GetBooleanP, which makes the temporary key
// and calls GetBoolean, which looks the value up and converts it. A change to GetBoolean therefore
// reaches all the Boolean readers.
Boolean MyCFMutableDictionary::FetchBooleanResultP(const SafeString& key) {
    Boolean b = false;
    FetchBooleanP(key, b);
    return b;
}
