// The Text Encoding Converter: converts text between two encodings named by
// their CF string-encoding numbers (the table of TextEncodingTable.h), on ICU
// converters that stop at the first fault (the Japanese encodings on the
// tables of JapaneseEncodings.h).
//
// TECConvertText converts as much of its input as its output can take and
// says how many input bytes it read:
// - a malformed or unmapped sequence ends the call with only the bytes before
//   it counted as read (kTextMalformedInputErr, kTextUndefinedElementErr), so
//   a caller that skips one byte and calls again loses no good byte;
// - a character cut off by the end of the input is not read
//   (kTECIncompleteElementErr): the caller passes its bytes again with what
//   follows, and the character comes out whole;
// - when the output is full the call answers kTECOutputBufferFullStatus.
// A character the output encoding cannot express ends the call the same way
// (kTECUnmappableElementErr). TECFlushText writes what ends the output
// (a stateful encoding's return to its initial state).
#pragma once

#include "CarbonCore/CarbonBase.h"

using TextEncoding = UInt32;
using TextPtr = UInt8*;
using ConstTextPtr = const UInt8*;

struct OpaqueTECObjectRef;
using TECObjectRef = OpaqueTECObjectRef*;

enum : OSStatus {
    kTextMalformedInputErr = -8739,
    kTextUndefinedElementErr = -8740,
    kTECBufferBelowMinimumSizeErr = -8750,
    kTECPartialCharErr = -8753,
    kTECUnmappableElementErr = -8754,
    kTECIncompleteElementErr = -8755,
    kTECUsedFallbacksStatus = -8783,
    kTECOutputBufferFullStatus = -8785,
    kTECNoConversionPathErr = -8738,
};

// kTECNoConversionPathErr (and nil) when either encoding has no converter.
OSStatus TECCreateConverter(TECObjectRef* newEncodingConverter, TextEncoding inputEncoding,
                            TextEncoding outputEncoding);
OSStatus TECConvertText(TECObjectRef converter, ConstTextPtr inputBuffer, ByteCount inputBufferLength,
                        ByteCount* actualInputLength, TextPtr outputBuffer, ByteCount outputBufferLength,
                        ByteCount* actualOutputLength);
OSStatus TECFlushText(TECObjectRef converter, TextPtr outputBuffer, ByteCount outputBufferLength,
                      ByteCount* actualOutputLength);
OSStatus TECDisposeConverter(TECObjectRef converter);

// The encoding of the application's text: UTF-8.
TextEncoding GetApplicationTextEncoding();
