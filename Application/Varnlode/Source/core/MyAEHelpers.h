// How the program's own values travel in Apple Event descriptors: null
// descriptors, text (always 'utf8'), files (read from a file URL, 'fsrf',
// then 'fss '; written as file URLs), the fixed-size values, process
// addresses, return ids, reply results, descriptor lists, sending events to
// the program itself, and the check that a handler read every parameter its
// sender passed.
//
// Whoever receives a descriptor or a handle from these operations owns it; a
// failing operation disposes of what it made on the way and leaves its
// output as it was (a handle output is nil). The module keeps no state.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFString.h"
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
// Tells the sender of a failed request why, in words ('errs', UTF-8): the
// failure text of the status and the server's reply (GetFailureText). The
// first text given stays; nothing for noErr.
void PutReplyErrorText(AppleEvent& reply, OSStatus status, const SafeString& serverReply);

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
// The descriptor coerced to the type: at most bufferSize of its bytes are
// copied and fullSize gets their whole count (0 when the coercion fails).
OSStatus CoerceDescData(const AEDesc& desc, DescType type, void* buffer, Size bufferSize, Size& fullSize);
// The same for a value of exactly `size` bytes: kAEValueSizeErr, the buffer
// untouched, when the coerced data has another size.
OSStatus CoerceDescDataExact(const AEDesc& desc, DescType type, void* buffer, Size size);
// A new handle of the coerced bytes; nil on failure.
OSStatus CoerceDescToHandle(const AEDesc& desc, DescType type, Handle& handle);
// The type every text descriptor of the program has: 'utf8'.
DescType GetTextDescType();
// A new handle of the descriptor's text as UTF-8; nil on failure.
OSStatus GetDescTextHandle(const AEDesc& desc, Handle& handle);
// A new CFString of the text (the caller releases it): its bytes read as
// UTF-8, else ISO Latin 1, else Mac Roman.
OSStatus GetDescCFString(const AEDesc& desc, CFStringRef& text);

// Fixed-size values of the descriptor, coerced to their types.
OSStatus GetDescShort(const AEDesc& desc, SInt16& value);
OSStatus GetDescLong(const AEDesc& desc, SInt32& value);
OSStatus GetDescMagnitude(const AEDesc& desc, UInt32& value);
OSStatus GetDescType(const AEDesc& desc, OSType& value);
OSStatus GetDescEnum(const AEDesc& desc, OSType& value);
OSStatus GetDescSignature(const AEDesc& desc, OSType& value);

// Descriptors of values.
OSStatus MakeTextDescFromHandle(Handle bytes, AEDesc& desc);
OSStatus MakeCFStringDesc(CFStringRef text, AEDesc& desc);
OSStatus MakeShortDesc(SInt16 value, AEDesc& desc);
OSStatus MakeLongDesc(SInt32 value, AEDesc& desc);
OSStatus MakeMagnitudeDesc(UInt32 value, AEDesc& desc);
OSStatus MakeTypeDesc(OSType value, AEDesc& desc);
OSStatus MakeSignatureDesc(OSType value, AEDesc& desc);
// An 'alis' of a new alias record of the item.
OSStatus MakeAliasDesc(const FileSpec& spec, AEDesc& desc);

// Parameters of an event (or a record) read as the type asks, coerced where
// the manager can. GetParamValue copies at most `size` bytes and answers
// kAEValueSizeErr when the stored value has another size (the buffer may then
// hold part of it); GetParamValueExact (sizes up to 8) leaves the variable
// as it was on any failure.
OSStatus GetParamValue(const AppleEvent& event, AEKeyword keyword, DescType type, void* buffer, Size size);
OSStatus GetParamValueExact(const AppleEvent& event, AEKeyword keyword, DescType type, void* value,
                            Size size);
OSStatus GetShortParam(const AppleEvent& event, AEKeyword keyword, SInt16& value);
OSStatus GetLongParam(const AppleEvent& event, AEKeyword keyword, SInt32& value);
OSStatus GetMagnitudeParam(const AppleEvent& event, AEKeyword keyword, UInt32& value);
OSStatus GetCompParam(const AppleEvent& event, AEKeyword keyword, SInt64& value);
OSStatus GetTypeParam(const AppleEvent& event, AEKeyword keyword, OSType& value);
OSStatus GetSignatureParam(const AppleEvent& event, AEKeyword keyword, OSType& value);
OSStatus GetCFStringParam(const AppleEvent& event, AEKeyword keyword, CFStringRef& text);
// The parameter as a descriptor of the type; 'reco' and 'obj ' (an object
// specifier) by their own names.
OSStatus GetParamDesc(const AppleEvent& event, AEKeyword keyword, DescType type, AEDesc& desc);
OSStatus GetRecordParam(const AppleEvent& event, AEKeyword keyword, AEDesc& desc);
OSStatus GetObjectParam(const AppleEvent& event, AEKeyword keyword, AEDesc& desc);

OSStatus PutTextHandleParam(AppleEvent& event, AEKeyword keyword, Handle bytes);
OSStatus PutShortParam(AppleEvent& event, AEKeyword keyword, SInt16 value);
OSStatus PutLongParam(AppleEvent& event, AEKeyword keyword, SInt32 value);
OSStatus PutMagnitudeParam(AppleEvent& event, AEKeyword keyword, UInt32 value);
OSStatus PutCompParam(AppleEvent& event, AEKeyword keyword, SInt64 value);
OSStatus PutTypeParam(AppleEvent& event, AEKeyword keyword, OSType value);
OSStatus PutSignatureParam(AppleEvent& event, AEKeyword keyword, OSType value);
// An 'ldt ' (seconds since 1904) of the absolute time; the conversion's
// error, and nothing put, when the time has no such form.
OSStatus PutDateParam(AppleEvent& event, AEKeyword keyword, CFAbsoluteTime time);

// Items appended at the end of a list; nothing is appended when the value
// cannot be made.
void AppendTextToList(AEDescList& list, const SafeString& text);
void AppendCFStringToList(AEDescList& list, CFStringRef text);
void AppendLongToList(AEDescList& list, SInt32 value);
// The descriptor becomes the one item of a new list that takes its place.
OSStatus WrapDescInList(AEDesc& desc);

// Sending. SendEventToSelf: an event of no parameters to this program, no
// reply awaited. SendEventNoReply: the same to the address; the status of
// making or sending it. SendOpenDocumentsToSelf: 'aevt' 'odoc' with the list
// as its direct object, high priority, no reply awaited.
void SendEventToSelf(AEEventClass eventClass, AEEventID eventID);
OSStatus SendEventNoReply(const AEAddressDesc& address, AEEventClass eventClass, AEEventID eventID);
void SendOpenDocumentsToSelf(const AEDescList& documents);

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
