// The 128-byte MacBinary header (versions I, II and III) and the description
// of a file with two forks that it carries.
//
// A MacBinary file is the header, the data fork, zero bytes up to the next
// multiple of 128, the resource fork and its padding, then the Finder comment
// and its padding. A MacBinary II or III file may carry a secondary header
// between the header and the data fork (its length at bytes 120-121, padded
// to a multiple of 128); this system writes none. Every multi-byte header
// field is big-endian.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "macbinary/SafeString.h"

enum : UInt32 {
    kMacBinaryHeaderSize = 128,
    kMacBinaryMaxNameLength = 63,
    kMacBinaryMaxCommentLength = 200,
};

struct Macbinarydata {
    String255 name;
    UInt32 dataForkLength;
    UInt32 resourceForkLength;
    UInt32 commentLength;
    OSType fileType;
    OSType fileCreator;
    UInt16 finderFlags;
    SInt16 iconVertical;
    SInt16 iconHorizontal;
    UInt32 creationDate; // seconds since 1904
    UInt32 modificationDate;
    UInt8 extendedFinderFlags;    // non-zero makes the header MacBinary III
    UInt16 secondaryHeaderLength; // read from II and III headers, never written
    // Derived by Updatemacbinarydatainformation:
    Boolean isVersion3;
    UInt32 secondaryHeaderPadding;
    UInt32 dataPadding;
    UInt32 resourcePadding;
    UInt32 commentPadding;
    UInt64 totalLength;
};

void Initmymacbinary();

// Name "Unknown", lengths 0, type and creator '????', flags and icon position
// 0, both dates 1.
void Initmacbinarydata(Macbinarydata& data);
void Updatemacbinarydatainformation(Macbinarydata& data);

// The zero bytes that bring a part of `length` bytes to a multiple of 128.
UInt32 Macbinarypadding(UInt64 length);

// True when the 128 bytes are a MacBinary I, II or III header; fills `data`.
// After a false answer `data` holds defaults or a partial reading.
Boolean Validatemacbinaryheader(const UInt8* header, Macbinarydata& data);

// Writes the 128-byte header. A name longer than 63 bytes is cut between
// whole UTF-8 characters; an empty name is written as "Unknown", since a
// header without a name is not MacBinary.
void Packmacbinarydata(const Macbinarydata& data, UInt8* header);

// CRC-16 of header bytes 0 to 123, from 0.
UInt16 Calccrcformacbinaryheader(const UInt8* header);

// Shortens `s` to at most `maximum` bytes around the first `marker` (or a
// marker put in the middle): the head and the tail survive, joined by the
// marker. Whole UTF-8 characters are removed, never parts of one. `marker`
// must be a one-byte character.
void Limitstringlength(SafeString& s, SInt32 maximum, char marker);

// Describes the file at `ref` with the given name: Finder information, dates
// and fork lengths. -43 for a folder; -900030 when a fork is 4 GB or more.
OSStatus Fsxtomacbinarydata(const FSRef& ref, const SafeString& name, Macbinarydata& data);
