// Numbers: an integer or a floating value, with the type it was made as.
#include <cmath>
#include <cstring>
#include <limits>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFNumber.h"

struct CFNumberObject : CFObject {
    CFNumberObject() : CFObject(kCFTypeIDNumber) {}

    bool IsFloat() const { return type == kCFNumberFloat32Type || type == kCFNumberFloat64Type; }
    double AsDouble() const { return IsFloat() ? real : double(integer); }

    Boolean Equal(const CFObject& other) const override;
    CFHashCode Hash() const override {
        if (!IsFloat())
            return CFHashCode(integer);
        double whole;
        if (std::modf(real, &whole) == 0.0 && std::fabs(real) < 9.2e18)
            return CFHashCode(SInt64(real));
        return HashBytes(&real, sizeof real);
    }
    std::string Describe() const override {
        if (IsFloat())
            return FormatDouble(real);
        return std::to_string(integer);
    }

    CFNumberType type = kCFNumberSInt64Type; // one of the fixed-width types
    SInt64 integer = 0;
    double real = 0.0;
};

namespace {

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
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T> void Store(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Integer to a narrower integer type: cut to the range, exact when in range.
template <typename T> bool StoreInteger(void* p, SInt64 v) {
    bool exact = v >= SInt64(std::numeric_limits<T>::min()) && v <= SInt64(std::numeric_limits<T>::max());
    T out = exact ? T(v) : (v < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max());
    Store(p, out);
    return exact;
}

// Floating value to an integer type: truncated toward zero and cut to the
// range; exact only when it had no fraction and fitted.
template <typename T> bool StoreIntegerFromDouble(void* p, double v) {
    if (std::isnan(v)) {
        Store(p, T(0));
        return false;
    }
    const double lo = double(std::numeric_limits<T>::min());
    const double hi = double(std::numeric_limits<T>::max());
    double t = std::trunc(v);
    T out;
    bool inRange = t >= lo && t < hi + 1.0;
    if (inRange)
        out = T(t);
    else
        out = t < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
    Store(p, out);
    return inRange && t == v;
}

} // namespace

Boolean CFNumberObject::Equal(const CFObject& other) const {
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
    if (number == nullptr || valuePtr == nullptr || FixedWidthType(theType) == 0)
        return false;
    const bool isFloat = number->IsFloat();
    const SInt64 i = number->integer;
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
        if (std::isnan(v))
            return true;
        return double(f) == v && (isFloat || (std::fabs(v) < 9.2e18 && SInt64(v) == i));
    }
    default: {
        double v = isFloat ? d : double(i);
        Store(valuePtr, v);
        if (isFloat)
            return true;
        // Integers beyond 2^53 may not survive as a double.
        return std::fabs(v) < 9.2e18 && SInt64(v) == i;
    }
    }
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void*) {
    if (number == nullptr || otherNumber == nullptr) {
        if (number == otherNumber)
            return kCFCompareEqualTo;
        return number == nullptr ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    if (!number->IsFloat() && !otherNumber->IsFloat()) {
        if (number->integer == otherNumber->integer)
            return kCFCompareEqualTo;
        return number->integer < otherNumber->integer ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    double a = number->AsDouble();
    double b = otherNumber->AsDouble();
    // NaN sorts below every other value and equals itself, so that sorting
    // stays consistent.
    if (std::isnan(a) || std::isnan(b)) {
        if (std::isnan(a) && std::isnan(b))
            return kCFCompareEqualTo;
        return std::isnan(a) ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    if (a == b) {
        // A float equal as a double to a large integer may still differ from
        // it; compare the integer side exactly.
        const CFNumberObject* intSide = number->IsFloat() ? otherNumber : number;
        if (!intSide->IsFloat() && std::fabs(a) < 9.2e18) {
            SInt64 fi = SInt64(a);
            if (fi != intSide->integer) {
                bool intIsLeft = intSide == number;
                bool intSmaller = intSide->integer < fi;
                return (intIsLeft == intSmaller) ? kCFCompareLessThan : kCFCompareGreaterThan;
            }
        }
        return kCFCompareEqualTo;
    }
    return a < b ? kCFCompareLessThan : kCFCompareGreaterThan;
}
