// Reference counting, identity and description of every CF object, and the
// small constant objects (allocators, null, booleans).
#include <cmath>
#include <cstdio>
#include <limits>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFString.h"

// Carries out the operations shared by all objects, working through the header fields and virtual
// functions of CFObject. CFRetain and CFRelease move the count, and the release that takes it to
// zero deletes the object unless it is marked immortal. CFEqual, CFHash and DescribeUTF8 deal with
// null themselves and then call the object's own virtual function. Containers come back through
// CFEqual and DescribeUTF8 for their elements, so per-thread counters limit the work of one
// outermost call. The small constant objects are static and immortal, so their addresses can be
// handed out freely.
struct CFAllocatorObject : CFObject {
    explicit CFAllocatorObject(const char* n) : CFObject(kCFTypeIDAllocator), name(n) { immortal = true; }
    std::string Describe() const override { return std::string("<CFAllocator ") + name + ">"; }
    // Only the pointer is kept, so the text must outlive the object; the literals passed below do.
    const char* name;
};

struct CFNullObject : CFObject {
    CFNullObject() : CFObject(kCFTypeIDNull) { immortal = true; }
    std::string Describe() const override { return "<null>"; }
};

struct CFBooleanObject : CFObject {
    explicit CFBooleanObject(bool v) : CFObject(kCFTypeIDBoolean), value(v) { immortal = true; }
    std::string Describe() const override { return value ? "true" : "false"; }
    CFHashCode Hash() const override { return value ? 1 : 0; }
    const bool value;
};

namespace {
// These have static storage, so delete must never reach them. The immortal flag set by each
// constructor makes CFRelease return before it touches the count.
CFAllocatorObject gSystemDefault("system default");
CFAllocatorObject gMalloc("malloc");
CFAllocatorObject gNullAllocator("null");
CFNullObject gNull;
CFBooleanObject gTrue(true);
CFBooleanObject gFalse(false);
} // namespace

const CFAllocatorRef kCFAllocatorSystemDefault = &gSystemDefault;
const CFAllocatorRef kCFAllocatorMalloc = &gMalloc;
const CFAllocatorRef kCFAllocatorNull = &gNullAllocator;
const CFNullRef kCFNull = &gNull;
const CFBooleanRef kCFBooleanTrue = &gTrue;
const CFBooleanRef kCFBooleanFalse = &gFalse;

CFTypeRef CFRetain(CFTypeRef cf) {
    if (cf == nullptr)
        return nullptr;
    const CFObject* obj = AsObject(cf);
    // Relaxed order is enough because the caller already holds a reference, so the object cannot
    // vanish during the increment.
    if (!obj->immortal)
        const_cast<CFObject*>(obj)->retainCount.fetch_add(1, std::memory_order_relaxed);
    return cf;
}

void CFRelease(CFTypeRef cf) {
    if (cf == nullptr)
        return;
    CFObject* obj = const_cast<CFObject*>(AsObject(cf));
    if (obj->immortal)
        return;
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // With a count of 2, two releases see 2 and 1, and only the second deletes. The
    // acquire-release order makes other threads' earlier writes visible to the destructor.
    if (obj->retainCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete obj;
}

// Immortal objects report the largest CFIndex, as their count is not maintained. For others the
// number is a snapshot that another thread may change at once.
CFIndex CFGetRetainCount(CFTypeRef cf) {
    if (cf == nullptr)
        return 0;
    const CFObject* obj = AsObject(cf);
    if (obj->immortal)
        return std::numeric_limits<CFIndex>::max();
    return obj->retainCount.load(std::memory_order_relaxed);
}

CFTypeID CFGetTypeID(CFTypeRef cf) {
    return cf == nullptr ? kCFTypeIDNotAType : AsObject(cf)->typeID;
}

// Null equals nothing, not even null. Objects of different types are unequal before Equal runs,
// which lets an override cast its argument to its own type.
Boolean CFEqual(CFTypeRef cf1, CFTypeRef cf2) {
    if (cf1 == cf2)
        return cf1 != nullptr;
    if (cf1 == nullptr || cf2 == nullptr)
        return false;
    const CFObject* a = AsObject(cf1);
    const CFObject* b = AsObject(cf2);
    if (a->typeID != b->typeID)
        return false;
    // Containers compare their elements through here: count the nodes of
    // the outermost comparison and answer "not equal" past the bound, so
    // two DAG-shaped structures compare in bounded time.
    thread_local size_t visited = 0;
    // Nonzero while an Equal call is running on this thread, which tells an element comparison
    // from an outermost one. Only the latter resets visited.
    thread_local unsigned nesting = 0;
    if (nesting == 0)
        visited = 0;
    // visited is not lowered on return, so it measures total work and not depth. This exit comes
    // before the increment of nesting, which keeps that counter balanced.
    if (++visited > kMaxNodesVisited)
        return false;
    ++nesting;
    const Boolean equal = a->Equal(*b);
    --nesting;
    return equal;
}

// Objects that CFEqual calls equal must hash alike, or hash tables using both functions will miss
// stored values.
CFHashCode CFHash(CFTypeRef cf) {
    return cf == nullptr ? 0 : AsObject(cf)->Hash();
}

std::string DescribeUTF8(CFTypeRef cf) {
    if (cf == nullptr)
        return "(null)";
    // Containers describe their elements through here. A description is
    // for people, and one of a DAG-shaped structure would repeat shared
    // parts along every path: past this many nodes the rest is left out.
    constexpr size_t kMaxNodesDescribed = 65536;
    thread_local size_t described = 0;
    thread_local unsigned nesting = 0;
    if (nesting == 0)
        described = 0;
    // Only the element past the limit turns into dots; the containers around it still finish their
    // own text.
    if (++described > kMaxNodesDescribed)
        return "...";
    ++nesting;
    std::string text = AsObject(cf)->Describe();
    --nesting;
    return text;
}

// The caller owns the result. A string yields its own text, without the decoration a Describe
// override may add.
CFStringRef CFCopyDescription(CFTypeRef cf) {
    if (cf == nullptr)
        return nullptr;
    if (IsType(cf, kCFTypeIDString))
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(cf));
    return StringFromUTF8(DescribeUTF8(cf));
}

void CFShow(CFTypeRef obj) {
    std::string text = DescribeUTF8(obj);
    std::fprintf(stderr, "%s\n", text.c_str());
}

CFTypeID CFNullGetTypeID() {
    return kCFTypeIDNull;
}

CFTypeID CFBooleanGetTypeID() {
    return kCFTypeIDBoolean;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    return boolean != nullptr && boolean->value;
}

// Each byte is mixed in by XOR before the multiplication, so byte order affects the result. The
// product wraps modulo 2 to the 64th. A length of zero reads no memory and returns the starting
// value.
CFHashCode HashBytes(const void* bytes, size_t length) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    UInt64 h = 1469598103934665603ULL;
    for (size_t i = 0; i < length; ++i) {
        h ^= p[i];
        h *= 1099511628211ULL;
    }
    return CFHashCode(h);
}

// Tries growing precision until the text reads back as the same double, giving the shortest such
// form: 0.1 stops at one digit, and 100000 becomes 1e+05. Seventeen significant digits suffice for
// an IEEE double.
std::string FormatDouble(double value) {
    // NaN differs even from itself, so the read-back test below could never succeed for it.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "+inf";
    char buf[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, value);
        if (std::strtod(buf, nullptr) == value)
            break;
    }
    return buf;
}
