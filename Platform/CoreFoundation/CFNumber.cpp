// Numbers: an integer or a floating value, with the type it was made as.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFNumber.h"

namespace {

// Wide enough for every integer a number holds: all of SInt64 and, for
// integers read from property lists, all of UInt64.
using Wide = __int128;
// Both powers of two are exact as doubles, while 2^63 - 1 and 2^64 - 1 are not and would round up
// to them; upper limits are therefore tested with < against the power itself.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;

// A double with no fraction inside the integer range, as that integer.
bool WholeInRange(double d, Wide& value) {
    // The range test is written negated so that NaN, for which both comparisons are false, is
    // refused as well. The cast below is then within the range of Wide.
    if (!(d >= -kTwoTo63 && d < kTwoTo64) || std::trunc(d) != d)
        return false;
    value = Wide(d);
    return true;
}

// The order of an integer and a double (not NaN), exactly: converting
// either side to the other's type would round near +-2^63.
int CompareIntegerToDouble(Wide i, double d) {
    // These two tests also settle the infinities and leave a d that fits in Wide. They rely on i
    // lying in -2^63 .. 2^64 - 1, as every stored integer does.
    if (d >= kTwoTo64)
        return -1;
    if (d < -kTwoTo63)
        return 1;
    const double whole = std::trunc(d);
    const Wide w = Wide(whole);
    // Differing whole parts decide the order. For i = 2^53 + 1 and d = 2^53 this gives 1, where
    // converting i to double would have made them equal.
    if (i != w)
        return i < w ? -1 : 1;
    // With equal whole parts the fraction decides, and it carries the sign of d: for i = -1 and d
    // = -1.5 it is -0.5, so the result is 1, the integer being greater.
    const double fraction = d - whole; // exact
    return fraction > 0 ? -1 : fraction < 0 ? 1 : 0;
}

std::string WideToString(Wide v) {
    if (v == 0)
        return "0";
    const bool negative = v < 0;
    // Negating in the unsigned type is defined for every value, even the lowest one, whose
    // magnitude the signed type cannot hold.
    unsigned __int128 u = negative ? -(unsigned __int128)v : (unsigned __int128)v;
    std::string digits;
    for (; u > 0; u /= 10)
        digits.insert(digits.begin(), char('0' + int(u % 10)));
    return negative ? "-" + digits : digits;
}

} // namespace

// The type tells which of the two value fields counts: real for the two float types, integer for
// the others. The unused one keeps its zero.
struct CFNumberObject : CFObject {
    CFNumberObject() : CFObject(kCFTypeIDNumber) {}

    bool IsFloat() const { return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type; }

    Boolean Equal(const CFObject& other) const override;
    // Equal numbers hash alike: a float with an integral value hashes as
    // that integer, over the whole integer range.
    CFHashCode Hash() const override {
        if (!IsFloat())
            return CFHashCode(integer);
        Wide whole;
        // So 3.0 hashes as 3, and -0.0 and 0.0 both hash as 0, as Equal requires.
        if (WholeInRange(real, whole))
            return CFHashCode(whole);
        if (std::isnan(real))
            return 0x7FF8; // every NaN equals every other
        // What is left are fractions, infinities and values beyond the integer range; two of these
        // are equal only when their bytes are, so hashing the bytes agrees with Equal.
        return HashBytes(&real, sizeof real);
    }
    std::string Describe() const override {
        if (IsFloat())
            return FormatDouble(real);
        return WideToString(integer);
    }

    CFNumberType type = kCFNumberSInt64Type; // one of the fixed-width types
    Wide integer = 0;
    double real = 0.0;
};

namespace {

// Maps the C-named types to the fixed-width type of the same size on this platform. The result 0
// marks an unknown type, which CFNumberCreate and CFNumberGetValue use to refuse it.
CFNumberType FixedWidthType(CFNumberType t) {
    switch (t) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return kCFNumberSInt8Type;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return kCFNumberSInt16Type;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return sizeof(int) == 4 ? kCFNumberSInt32Type : kCFNumberSInt64Type;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return kCFNumberSInt64Type;
    case kCFNumberLongType:
        return sizeof(long) == 4 ? kCFNumberSInt32Type : kCFNumberSInt64Type;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return kCFNumberFloat32Type;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        return kCFNumberFloat64Type;
    default:
        return 0;
    }
}

template <typename T> T Load(const void* p) {
    T v;
    // Copying bytes puts no alignment demand on the caller's pointer.
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void Store(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Integer to a narrower integer type: cut to the range, exact when in range.
template <typename T> bool StoreInteger(void* p, Wide v) {
    // The comparison is done in Wide, so a value above 2^63 - 1 is caught before it is narrowed.
    // For SInt8, 300 stores 127 and -200 stores -128, both returning false.
    bool exact = v >= Wide(std::numeric_limits<T>::min()) && v <= Wide(std::numeric_limits<T>::max());
    T out = exact ? T(v) : (v < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max());
    Store(p, out);
    return exact;
}

// Floating value to an integer type: truncated toward zero and cut to the
// range; exact only when it had no fraction and fitted.
template <typename T> bool StoreIntegerFromDouble(void* p, double v) {
    // NaN has no integer counterpart and casting it would be undefined, so 0 is stored and
    // reported as inexact.
    if (std::isnan(v)) {
        Store(p, T(0));
        return false;
    }
    const double lo = double(std::numeric_limits<T>::min());
    const double hi = double(std::numeric_limits<T>::max());
    double t = std::trunc(v);
    T out;
    // The limit is hi + 1.0, exclusive. For SInt8 that is 128. For a 64-bit type hi has already
    // rounded up to 2^63 and adding 1.0 leaves it there, which is the right exclusive limit.
    bool inRange = t >= lo && t < hi + 1.0;
    if (inRange)
        out = T(t);
    else
        out = t < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    Store(p, out);
    // 3.7 stores 3 and returns false because of the fraction; 300.0 into SInt8 stores 127 and
    // returns false because of the range.
    return inRange && t == v;
}

} // namespace

Boolean CFNumberObject::Equal(const CFObject& other) const {
    // Equality goes by value and not by type: an SInt32 of 3 equals a Float64 of 3.0. Hash has to
    // follow any change to CFNumberCompare.
    return CFNumberCompare(this, static_cast<const CFNumberObject*>(&other), nullptr) == kCFCompareEqualTo;
}

CFTypeID CFNumberGetTypeID() {
    return kCFTypeIDNumber;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
    CFNumberType fixed = FixedWidthType(theType);
    if (fixed == 0 || valuePtr == nullptr)
        return nullptr;
    auto* n = new CFNumberObject;
    n->type = fixed;
    // Switches on the caller's type, not the fixed one, since it says how many bytes valuePtr
    // points to. A type added to FixedWidthType needs a case here too, or the number would
    // silently be zero.
    switch (theType) {
    case kCFNumberSInt8Type:
        n->integer = Load<SInt8>(valuePtr);
        break;
    case kCFNumberCharType:
        n->integer = Load<signed char>(valuePtr);
        break;
    case kCFNumberSInt16Type:
        n->integer = Load<SInt16>(valuePtr);
        break;
    case kCFNumberShortType:
        n->integer = Load<short>(valuePtr);
        break;
    case kCFNumberSInt32Type:
        n->integer = Load<SInt32>(valuePtr);
        break;
    case kCFNumberIntType:
        n->integer = Load<int>(valuePtr);
        break;
    case kCFNumberSInt64Type:
        n->integer = Load<SInt64>(valuePtr);
        break;
    case kCFNumberLongType:
        n->integer = Load<long>(valuePtr);
        break;
    case kCFNumberLongLongType:
        n->integer = Load<long long>(valuePtr);
        break;
    case kCFNumberCFIndexType:
        n->integer = Load<CFIndex>(valuePtr);
        break;
    case kCFNumberNSIntegerType:
        n->integer = Load<long>(valuePtr);
        break;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        // Widening a float is exact, but it keeps the float's rounding: a number made from 0.1f
        // does not equal one made from the double 0.1.
        n->real = Load<float>(valuePtr);
        break;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType:
        n->real = Load<double>(valuePtr);
        break;
    }
    return n;
}

namespace {
CFNumberObject* MakeConstant(double value) {
    auto* n = new CFNumberObject;
    n->type = kCFNumberFloat64Type;
    n->real = value;
    // Retain and release leave the shared constants alone, so an unbalanced release cannot destroy
    // them.
    n->immortal = true;
    return n;
}
} // namespace

const CFNumberRef kCFNumberPositiveInfinity = MakeConstant(std::numeric_limits<double>::infinity());
const CFNumberRef kCFNumberNegativeInfinity = MakeConstant(-std::numeric_limits<double>::infinity());
const CFNumberRef kCFNumberNaN = MakeConstant(std::numeric_limits<double>::quiet_NaN());

CFNumberType CFNumberGetType(CFNumberRef number) {
    return number == nullptr ? 0 : number->type;
}

CFIndex CFNumberGetByteSize(CFNumberRef number) {
    // A NULL number has type 0 and so ends in the default case with size 0.
    switch (CFNumberGetType(number)) {
    case kCFNumberSInt8Type:
        return 1;
    case kCFNumberSInt16Type:
        return 2;
    case kCFNumberSInt32Type:
    case kCFNumberFloat32Type:
        return 4;
    case kCFNumberSInt64Type:
    case kCFNumberFloat64Type:
        return 8;
    default:
        return 0;
    }
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    return number != nullptr && number->IsFloat();
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    // Nothing is written when one of these checks fails. Past them a value is always stored, and a
    // false result then means that it was cut, truncated or rounded.
    if (number == nullptr || valuePtr == nullptr || FixedWidthType(theType) == 0)
        return false;
    const bool isFloat = number->IsFloat();
    const Wide i = number->integer;
    const double d = number->real;
    switch (theType) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return isFloat ? StoreIntegerFromDouble<SInt8>(valuePtr, d) : StoreInteger<SInt8>(valuePtr, i);
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return isFloat ? StoreIntegerFromDouble<SInt16>(valuePtr, d) : StoreInteger<SInt16>(valuePtr, i);
    case kCFNumberSInt32Type:
        return isFloat ? StoreIntegerFromDouble<SInt32>(valuePtr, d) : StoreInteger<SInt32>(valuePtr, i);
    case kCFNumberIntType:
        return isFloat ? StoreIntegerFromDouble<int>(valuePtr, d) : StoreInteger<int>(valuePtr, i);
    case kCFNumberLongType:
    case kCFNumberNSIntegerType:
    case kCFNumberCFIndexType:
        return isFloat ? StoreIntegerFromDouble<long>(valuePtr, d) : StoreInteger<long>(valuePtr, i);
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
        return isFloat ? StoreIntegerFromDouble<SInt64>(valuePtr, d) : StoreInteger<SInt64>(valuePtr, i);
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: {
        double v = isFloat ? d : double(i);
        float f = float(v);
        Store(valuePtr, f);
        // NaN would fail the equality test below although it converts to a float NaN.
        if (std::isnan(v))
            return true;
        // An integer is rounded twice, to double and then to float, and each step is checked. 2^24
        // + 1 fails the first test; 2^53 + 1 becomes 2^53 in the first step, passes that test and
        // is caught by the exact comparison.
        return double(f) == v && (isFloat || CompareIntegerToDouble(i, v) == 0);
    }
    // Only the double types get here, because unknown types were refused above.
    default: {
        double v = isFloat ? d : double(i);
        Store(valuePtr, v);
        // Integers beyond 2^53 may not survive as a double.
        return isFloat || CompareIntegerToDouble(i, v) == 0;
    }
    }
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void*) {
    if (number == nullptr || otherNumber == nullptr) {
        // NULL sorts before any number, and two NULLs are equal.
        if (number == otherNumber)
            return kCFCompareEqualTo;
        return number == nullptr ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    if (!number->IsFloat() && !otherNumber->IsFloat()) {
        if (number->integer == otherNumber->integer)
            return kCFCompareEqualTo;
        return number->integer < otherNumber->integer ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    // NaN sorts below every other value and equals itself, so that sorting
    // stays consistent.
    const bool aNaN = number->IsFloat() && std::isnan(number->real);
    const bool bNaN = otherNumber->IsFloat() && std::isnan(otherNumber->real);
    // NaN has to be dealt with before the comparisons below, since CompareIntegerToDouble does not
    // accept it.
    if (aNaN || bNaN) {
        if (aNaN && bNaN)
            return kCFCompareEqualTo;
        return aNaN ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    int order;
    // Mixed pairs go through the exact helper, which takes the integer first; when the float is
    // the left operand the sign is turned round. For 2.5 against 2 the helper gives -1, and the
    // negation makes it greater.
    if (number->IsFloat() && otherNumber->IsFloat())
        order = number->real < otherNumber->real ? -1 : number->real > otherNumber->real ? 1 : 0;
    else if (number->IsFloat())
        order = -CompareIntegerToDouble(otherNumber->integer, number->real);
    else
        order = CompareIntegerToDouble(number->integer, otherNumber->real);
    return order < 0 ? kCFCompareLessThan : order > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

CFNumberRef NumberCreateWithInteger(__int128 value) {
    // This range is what CompareIntegerToDouble and WholeInRange assume, so widening it means
    // changing them as well.
    if (value < Wide(INT64_MIN) || value > Wide(UINT64_MAX))
        return nullptr;
    auto* n = new CFNumberObject;
    // The type stays SInt64 even for 2^64 - 1; reading that number as SInt64 stores 2^63 - 1 and
    // returns false.
    n->type = kCFNumberSInt64Type;
    n->integer = value;
    return n;
}

bool NumberGetInteger(CFNumberRef number, __int128& value) {
    // A float is refused even when it is whole, such as 3.0, and value is then left unchanged.
    if (number == nullptr || number->IsFloat())
        return false;
    value = number->integer;
    return true;
}
