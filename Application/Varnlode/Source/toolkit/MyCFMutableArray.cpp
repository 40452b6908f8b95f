/*
 * Wraps a CFMutableArrayRef in an object whose element calls do nothing, or pass on null, when the
 * array is nil or the index is out of range. An object comes from New, gets its array from an Init
 * call or SetRef, and ends with Destroy or DestroyKeep, which differ in whether the array is
 * released. Typed accessors convert through typedcf and then share the untyped paths. A file that
 * cannot be read leaves an empty array and a note in unreadableFile, which WriteToFile passes on
 * before it writes.
 */
#include "toolkit/MyCFMutableArray.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFPropertyList.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyMemory.h"
#include "toolkit/MyCFTypedValues.h"
#include "toolkit/MyPropertyLists.h"
#include "toolkit/UnreadableListFiles.h"

#include <new>

namespace {

// The bounds check behind the getters and RemoveAt: with 3 entries, 0 to 2 pass, while -1 and 3
// give null. The value is borrowed and stays valid only as long as something, such as the array,
// holds it.
CFTypeRef ElementAt(CFArrayRef array, CFIndex index) {
    if (!array || index < 0 || index >= CFArrayGetCount(array))
        return nullptr;
    return CFArrayGetValueAtIndex(array, index);
}

// A value made for one write, released after the array has taken its own
// reference.
struct Made {
    CFTypeRef value;
    explicit Made(CFTypeRef v) : value(v) {}
    ~Made() { SafeCFRelease(value); }
    // A copy would release the same reference twice.
    Made(const Made&) = delete;
    Made& operator=(const Made&) = delete;
};

// Turns the plain C callback back into a method call; `context` must be the object itself, as
// ApplyEntries passes it.
void CallApplyEntry(const void* value, void* context) {
    static_cast<MyCFMutableArray*>(context)->ApplyEntry(value);
}

} // namespace

// Gives nil when memory runs out instead of throwing. No array is made here, so an Init call or
// SetRef has to follow.
MyCFMutableArray* MyCFMutableArray::New() {
    auto* a = new (std::nothrow) MyCFMutableArray;
    if (a)
        NoteObjectCreated(a);
    return a;
}

void MyCFMutableArray::Init() {
    InitWithCapacity(0);
}

void MyCFMutableArray::InitWithCapacity(CFIndex capacity) {
    // An array that cannot be made leaves nil: every operation then behaves
    // as on an empty array that keeps nothing.
    CFMutableArrayRef made = nullptr;
    CreateMutableArrayWithCapacity(capacity, made);
    SetRef(made);
}

// Takes over the caller's reference without a retain; Destroy later releases it.
void MyCFMutableArray::SetRef(CFMutableArrayRef a) {
    array = a;
}

void MyCFMutableArray::InitMutableCopy(CFArrayRef a) {
    SetRef(CFArrayCreateMutableCopy(nullptr, 0, a));
}

void MyCFMutableArray::InitFromURL(CFURLRef url, Boolean& failed) {
    CFPropertyListRef list = nullptr;
    OSStatus err = ReadPropertyListFromURL(url, kCFPropertyListMutableContainers, list);
    if (err == noErr && list && CFGetTypeID(list) == CFArrayGetTypeID()) {
        // The cast is sound because mutable containers were asked for and the root was just
        // checked to be an array.
        SetRef(static_cast<CFMutableArrayRef>(const_cast<void*>(list)));
        failed = false;
        return;
    }
    SafeCFRelease(list);
    // A file that parses but has another root comes here with noErr, so coreFoundationUnknownErr
    // is recorded in its place.
    unreadableFile = UnreadableURLPath(url, err == noErr ? OSStatus(coreFoundationUnknownErr) : err);
    // The object stays usable after a failure: callers may ignore `failed` and work with an empty
    // array.
    Init();
    failed = true;
}

// Both outcomes of InitFromURL pass through unchanged, including its note of an unreadable file.
void MyCFMutableArray::InitFromBundleResource(const SafeString& name, Boolean& failed) {
    CFURLRef url = nullptr;
    if (CopyBundleResourceURL(CFBundleGetMainBundle(), name, url) == noErr && url) {
        InitFromURL(url, failed);
        SafeCFRelease(url);
        return;
    }
    // With no URL there is no file to note, so unreadableFile is left as it was.
    failed = true;
    Init();
}

void MyCFMutableArray::InitFromFile(const FileSpec& file, Boolean& failed) {
    CFArrayRef read = nullptr;
    OSStatus err = ReadArrayFile(file, kCFPropertyListMutableContainers, read);
    if (err == noErr) {
        // No type check is needed here, for ReadArrayFile already yields an array.
        SetRef(const_cast<CFMutableArrayRef>(read));
        failed = false;
        return;
    }
    unreadableFile = UnreadableFilePath(file, err);
    Init();
    failed = true;
}

OSStatus MyCFMutableArray::WriteToFile(const FileSpec& file) {
    // Comes before the write, and an error from it ends the call with the target file not yet
    // written by this method.
    if (OSStatus err = KeepUnreadableFileAside(unreadableFile, file))
        return err;
    // A nil array is reported as an error and not written as an empty list.
    if (!array)
        return coreFoundationUnknownErr;
    return WritePropertyListToFile(file, array);
}

void MyCFMutableArray::Destroy() {
    SafeCFRelease(array);
    array = nullptr;
    // Reported while the pointer is still valid; it pairs with NoteObjectCreated in New.
    NoteObjectDisposed(this);
    delete this;
}

// Deletes the object but not the array, whose reference passes to whoever fetched it with GetRef
// beforehand.
void MyCFMutableArray::DestroyKeep() {
    NoteObjectDisposed(this);
    delete this;
}

CFMutableArrayRef MyCFMutableArray::GetRef() {
    return array;
}

// The caller owns the new array. The copy is shallow: its entries are the same objects, so
// changing a mutable entry shows in both.
CFMutableArrayRef MyCFMutableArray::CopyMutable() {
    return array ? CFArrayCreateMutableCopy(nullptr, 0, array) : nullptr;
}

CFArrayRef MyCFMutableArray::Copy() {
    return array ? CFArrayCreateCopy(nullptr, array) : nullptr;
}

void MyCFMutableArray::RemoveAll() {
    if (array)
        CFArrayRemoveAllValues(array);
}

CFIndex MyCFMutableArray::Count() {
    return array ? CFArrayGetCount(array) : 0;
}

CFRange MyCFMutableArray::GetFullRange() {
    return CFRangeMake(0, Count());
}

void MyCFMutableArray::RemoveAt(CFIndex index) {
    // The null test serves as the range check, so a bad index removes nothing.
    if (ElementAt(array, index))
        CFArrayRemoveValueAtIndex(array, index);
}

void MyCFMutableArray::Sort(CFComparatorFunction comparator, void* context) {
    if (array && Count() > 1)
        CFArraySortValues(array, GetFullRange(), comparator, context);
}

void MyCFMutableArray::Apply(CFArrayApplierFunction applier, void* context) {
    if (array && Count() > 0)
        CFArrayApplyFunction(array, GetFullRange(), applier, context);
}

// With this body, ApplyEntries visits the entries and changes nothing.
void MyCFMutableArray::ApplyEntry(CFTypeRef) {}

void MyCFMutableArray::ApplyEntries() {
    Apply(CallApplyEntry, this);
}

void MyCFMutableArray::AppendValue(CFTypeRef value) {
    if (array && value)
        CFArrayAppendValue(array, value);
}

void MyCFMutableArray::InsertValue(CFIndex index, CFTypeRef value) {
    // Count() itself is allowed and appends: with 3 entries, index 3 adds a fourth and index 4 is
    // ignored.
    if (array && value && index >= 0 && index <= Count())
        CFArrayInsertValueAtIndex(array, index, value);
}

void MyCFMutableArray::SetValue(CFIndex index, CFTypeRef value) {
    // The same range as for inserting: 0 to 2 replace one of 3 entries, and 3 appends.
    if (array && value && index >= 0 && index <= Count())
        CFArraySetValueAtIndex(array, index, value);
}

// Hands out a borrowed reference, or null for a bad index; a caller who keeps it must retain it.
void MyCFMutableArray::GetValue(CFIndex index, CFTypeRef& value) {
    value = ElementAt(array, index);
}

// The pattern of the typed writers: `made` drops its reference on leaving, so the array's own is
// the one that remains, and nothing leaks when the value is refused for a nil array or a bad
// index.
void MyCFMutableArray::AppendBoolean(Boolean value) {
    Made made(typedcf::CreateBoolean(value));
    AppendValue(made.value);
}
void MyCFMutableArray::InsertBoolean(CFIndex index, Boolean value) {
    Made made(typedcf::CreateBoolean(value));
    InsertValue(index, made.value);
}
void MyCFMutableArray::SetBoolean(CFIndex index, Boolean value) {
    Made made(typedcf::CreateBoolean(value));
    SetValue(index, made.value);
}
void MyCFMutableArray::GetBoolean(CFIndex index, Boolean& value) {
    // A bad index reaches the typedcf reader as null, so the result in that case is the reader's
    // to decide; the other typed getters work the same way.
    value = typedcf::ReadBoolean(ElementAt(array, index));
}
void MyCFMutableArray::AppendUInt32(UInt32 value) {
    Made made(typedcf::CreateUInt32(value));
    AppendValue(made.value);
}
void MyCFMutableArray::InsertUInt32(CFIndex index, UInt32 value) {
    Made made(typedcf::CreateUInt32(value));
    InsertValue(index, made.value);
}
void MyCFMutableArray::SetUInt32(CFIndex index, UInt32 value) {
    Made made(typedcf::CreateUInt32(value));
    SetValue(index, made.value);
}
void MyCFMutableArray::GetUInt32(CFIndex index, UInt32& value) {
    value = typedcf::ReadUInt32(ElementAt(array, index));
}
void MyCFMutableArray::AppendSInt64(SInt64 value) {
    Made made(typedcf::CreateSInt64(value));
    AppendValue(made.value);
}
void MyCFMutableArray::InsertSInt64(CFIndex index, SInt64 value) {
    Made made(typedcf::CreateSInt64(value));
    InsertValue(index, made.value);
}
void MyCFMutableArray::SetSInt64(CFIndex index, SInt64 value) {
    Made made(typedcf::CreateSInt64(value));
    SetValue(index, made.value);
}
void MyCFMutableArray::GetSInt64(CFIndex index, SInt64& value) {
    value = typedcf::ReadSInt64(ElementAt(array, index));
}
// Stored through typedcf's own OSType conversion, so it should be read back with GetOSType and not
// with GetUInt32.
void MyCFMutableArray::AppendOSType(OSType value) {
    Made made(typedcf::CreateOSType(value));
    AppendValue(made.value);
}
void MyCFMutableArray::InsertOSType(CFIndex index, OSType value) {
    Made made(typedcf::CreateOSType(value));
    InsertValue(index, made.value);
}
void MyCFMutableArray::SetOSType(CFIndex index, OSType value) {
    Made made(typedcf::CreateOSType(value));
    SetValue(index, made.value);
}
void MyCFMutableArray::GetOSType(CFIndex index, OSType& value) {
    value = typedcf::ReadOSType(ElementAt(array, index));
}
void MyCFMutableArray::AppendString(const SafeString& value) {
    Made made(typedcf::CreateString(value));
    AppendValue(made.value);
}
void MyCFMutableArray::InsertString(CFIndex index, const SafeString& value) {
    Made made(typedcf::CreateString(value));
    InsertValue(index, made.value);
}
void MyCFMutableArray::SetString(CFIndex index, const SafeString& value) {
    Made made(typedcf::CreateString(value));
    SetValue(index, made.value);
}
void MyCFMutableArray::GetString(CFIndex index, SafeString& value) {
    typedcf::ReadString(ElementAt(array, index), value);
}
// The same steps as AppendString; the length is bounded by the string the caller passes, not by
// this method.
void MyCFMutableArray::AppendLongString(const SafeString& value) {
    Made made(typedcf::CreateString(value));
    AppendValue(made.value);
}
void MyCFMutableArray::InsertLongString(CFIndex index, const SafeString& value) {
    Made made(typedcf::CreateString(value));
    InsertValue(index, made.value);
}
void MyCFMutableArray::SetLongString(CFIndex index, const SafeString& value) {
    Made made(typedcf::CreateString(value));
    SetValue(index, made.value);
}
// The caller's buffer sets how much text fits, which is where this differs in use from
// GetStringResult and its fixed String255.
void MyCFMutableArray::GetLongString(CFIndex index, SafeString& value) {
    typedcf::ReadString(ElementAt(array, index), value);
}
String255 MyCFMutableArray::GetStringResult(CFIndex index) {
    String255 s;
    GetString(index, s);
    return s;
}

Boolean MyCFMutableArray::GetBooleanResult(CFIndex index) {
    Boolean b = false;
    GetBoolean(index, b);
    return b;
}
