// How the program's own values travel in Apple Event descriptors: null
// descriptors, files (read from 'fsrf' first, then 'fss '; written as 'fss '
// in parameters and as 'furl' in lists), process addresses, return ids,
// reply results, enumerated and Boolean parameters, and the check that a
// handler read every parameter its sender passed.
//
// Whoever receives a descriptor from these operations owns it; a failing
// operation leaves its output as it was.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "core/ItemReferences.h"

enum : OSStatus { kAEValueSizeErr = -14 }; // a stored value of the wrong size

// The null descriptor (type 'null', no data).
void MyAEInitializeDesc(AEDesc& desc);
// Disposes and resets to the null descriptor, so disposing twice is harmless.
void MyAEDisposeDesc(AEDesc& desc);

// An 'fss ' descriptor of the item (which may be missing).
OSStatus MakeFSSpecDesc(const FileSpec& spec, AEDesc& desc);
// A 'psn ' address descriptor of the 8-byte process serial number.
OSStatus MakePSNAddressDesc(const ProcessSerialNumber& psn, AEDesc& desc);
// Appends a 'furl' item with the item's file URL (a missing item allowed);
// nothing is appended when no URL can be made.
void AppendFileURLToList(AEDescList& list, const FileSpec& spec);
// The n-th item (from 1) of the list as a FileSpec; the list's error when
// there is no such item.
OSStatus GetNthFileSpec(const AEDescList& list, long index, FileSpec& spec);
// A descriptor as a FileSpec: read as 'fsrf', else as 'fss ' (an item that
// does not exist yet is accepted).
OSStatus GetDescFileSpec(const AEDesc& desc, FileSpec& spec);

// A file parameter of an event: a 'furl' file URL (the whole name, also of
// a missing item), else read as 'fsrf', else as 'fss ', else a text that
// begins with "file://"; the read's error when the parameter is missing.
OSStatus GetFileParam(const AppleEvent& event, AEKeyword keyword, FileSpec& spec);
// Puts the item (which may be missing) as a 'furl' file URL: an 'fss '
// holds 63 bytes of a name, and a longer name cut short would name another
// item.
OSStatus PutFileSpecParam(AppleEvent& event, AEKeyword keyword, const FileSpec& spec);
OSStatus PutEnumParam(AppleEvent& event, AEKeyword keyword, OSType value);
OSStatus PutBooleanParam(AppleEvent& event, AEKeyword keyword, Boolean value);
// The address of this program itself: process serial number {0, kCurrentProcess}.
OSStatus MakeSelfAddressDesc(AEAddressDesc& desc);

// The event's 'rtid' attribute cut to 16 bits; -1 when it has none.
SInt16 GetEventReturnID(const AppleEvent& event);
// Puts the value as a 'long' into the reply: as '----' when asDirectObject,
// else as 'errn' (also when the value is 0). Nothing when it cannot be made.
void PutReplyResult(AppleEvent& reply, SInt32 value, Boolean asDirectObject);

// A four-byte 'enum' / one-byte 'bool' parameter; the read's error when it
// is absent (the value untouched), kAEValueSizeErr when the size is wrong.
OSStatus GetEnumParam(const AppleEvent& event, AEKeyword keyword, OSType& value);
OSStatus GetBooleanParam(const AppleEvent& event, AEKeyword keyword, Boolean& value);

// Text travels as 'utf8'. A text read into a string is cut at its capacity
// (also inside a UTF-8 sequence).
OSStatus MakeTextDesc(const SafeString& text, AEDesc& desc);
OSStatus GetDescText(const AEDesc& desc, SafeString& text);
// The text of the n-th item (from 1) of the list; the list's error when there
// is no such item, the coercion's when it has no text.
OSStatus GetNthText(const AEDescList& list, long index, SafeString& text);
// The descriptor coerced to the type, its bytes copied into the buffer;
// kAEValueSizeErr when they are not exactly `size` bytes, the coercion's
// error when it cannot be coerced.
OSStatus GetDescDataOfSize(const AEDesc& desc, DescType type, void* buffer, Size size);
// The parameter of an event or a record read as 'utf8' (coerced where the
// manager can); a missing
// parameter gives errAEDescNotFound (-1701) and leaves the text alone.
OSStatus GetTextParam(const AppleEvent& event, AEKeyword keyword, SafeString& text);
// Puts a 'utf8' parameter into an event or a record.
OSStatus PutTextParam(AppleEvent& event, AEKeyword keyword, const SafeString& text);
OSStatus PutCFStringParam(AppleEvent& event, AEKeyword keyword, CFStringRef text);

// After the handler read its parameters: 0 when it read them all,
// errAEEventNotHandled (-1708) when the sender passed one it did not read,
// else the error of the check.
OSStatus CheckRequiredParams(const AppleEvent& event);

// Fixed-size values: 'comp' (eight bytes, signed), 'enum' (four bytes) and
// 'bool' (one byte). A read coerces to the type first and answers
// kAEValueSizeErr, leaving the value alone, when the data has another size.
OSStatus MakeCompDesc(SInt64 value, AEDesc& desc);
OSStatus MakeEnumDesc(OSType value, AEDesc& desc);
OSStatus MakeBooleanDesc(Boolean value, AEDesc& desc);
OSStatus GetDescComp(const AEDesc& desc, SInt64& value);
OSStatus GetDescBoolean(const AEDesc& desc, Boolean& value);
