// Line-ending conversion for text transfers. CR, LF and the pair CR LF each
// count as one line ending. Data comes in buffers, so a pair can be split
// between two of them: every routine carries a "pending CR" flag (the last
// byte seen was a CR) from one buffer to the next; it starts false for a new
// stream.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <cstddef>

enum : SInt32 { kLineEndingCR = 1, kLineEndingLF = 2, kLineEndingCRLF = 3 };

// Converts source into destination with `lineEnding` for every line ending.
// A destination that fills up while the next source byte is the LF of a
// pending CR consumes that LF too.
void ConvertLineEndings(const UInt8* source, size_t sourceLength, Boolean& pendingCR, UInt8* destination,
                        size_t room, UInt8 lineEnding, size_t& consumed, size_t& produced);
void ConvertLineEndingsTo(const UInt8* source, size_t sourceLength, Boolean& pendingCR, UInt8* destination,
                          size_t room, Boolean toLF, size_t& consumed, size_t& produced);
// In place, to LF or CR; the result is never longer than the input.
size_t ConvertLineEndingsInPlace(UInt8* buffer, size_t length, Boolean& pendingCR, Boolean toLF);
// Every line ending becomes CR LF in place. The buffer must have room for
// the result: up to twice the length.
size_t ConvertToCRLFInPlace(UInt8* buffer, size_t length, size_t room, Boolean& pendingCR);
// Mode 3 to CR LF, 2 to LF, anything else to CR.
size_t ConvertForLineEndingMode(UInt8* buffer, size_t length, size_t room, Boolean& pendingCR, SInt32 mode);
// To CR LF, each call standing alone.
size_t ConvertBufferToCRLF(UInt8* buffer, size_t length, size_t room);
