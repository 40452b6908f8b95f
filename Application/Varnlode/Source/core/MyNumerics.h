// The first-error rule and small pure routines on numbers, rectangles and
// points that many modules share.
#pragma once

#include "CarbonCore/CarbonBase.h"

// Stores `err` only while `status` still holds 0, so that a multi-step routine
// returns its first failure while its later clean-up steps still run.
inline void KeepFirstError(OSStatus& status, OSStatus err) {
    if (status == noErr)
        status = err;
}
inline void KeepFirstError16(OSErr& status, OSErr err) {
    if (status == noErr)
        status = err;
}

// min when value < min; otherwise max when value > max; otherwise value.
SInt64 PinSInt64(SInt64 min, SInt64 value, SInt64 max);
inline SInt64 IfThenElseSInt64(Boolean condition, SInt64 a, SInt64 b) {
    return condition ? a : b;
}
// As PinSInt64; a value that is not a number gives min.
float PinFloat(float min, float value, float max);
// -1, 0 or 1.
SInt32 CompareSInt64(SInt64 a, SInt64 b);
// -1 when a < b, 1 when a > b, otherwise 0 (also when either is not a number).
SInt32 CompareDouble(double a, double b);

inline UInt32 Int64Low32(SInt64 v) {
    return UInt32(UInt64(v) & 0xFFFFFFFFu);
}
inline UInt16 LoWord(UInt32 v) {
    return UInt16(v & 0xFFFFu);
}
inline SInt32 SignExtend16(UInt32 v) {
    return SInt16(UInt16(v & 0xFFFFu));
}
// Shifts left by n when n > 0, right with sign fill by -n when n < 0. Shifts
// of 64 or more places give 0 (left) or the sign (right).
void ShiftInt64(SInt64& value, SInt32 n);

// range × done / total for a progress display, without overflow: range when
// done ≥ total, 0 when nothing is done or the range is 0.
UInt32 ScaleProgress(UInt32 range, SInt64 done, SInt64 total);

float DegreesToRadians(float degrees);

inline SInt16 RectWidth(const Rect& r) {
    return SInt16(r.right - r.left);
}
inline SInt16 RectHeight(const Rect& r) {
    return SInt16(r.bottom - r.top);
}
// Moves the rectangle so that its top-left corner is (left, top).
void MoveRectTo(Rect& r, SInt16 left, SInt16 top);
void CenterRectHorizontallyIn(Rect& r, const Rect& within);
void CenterRectVerticallyIn(Rect& r, const Rect& within);
void CenterRectIn(Rect& r, const Rect& within);

// A point as horizontal × 2^16 + vertical, and back.
UInt32 PackPoint(Point p);
Point UnpackPoint(UInt32 packed);
// A rectangle as top, left, bottom, right from the highest 16 bits down.
UInt64 PackRect(const Rect& r);
Rect UnpackRect(UInt64 packed);
// first × 2^32 + second × 2^16 + third.
inline UInt64 PackThreeWords(UInt16 first, UInt16 second, UInt16 third) {
    return (UInt64(first) << 32) | (UInt64(second) << 16) | UInt64(third);
}
