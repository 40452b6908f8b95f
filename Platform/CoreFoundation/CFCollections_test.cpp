/*
 * Checks the CoreFoundation value and container types through their public functions: reference
 * counts, numbers, data, arrays, dictionaries, sets and descriptions. Many tests read
 * CFGetRetainCount after each step, so the numbers depend on the exact order of the calls before
 * them. They start from strings made by CFStr, which begin with a count of 1, while CFSTR
 * constants serve as equal but separate values. Containers are tried with the CF-type callbacks,
 * which retain and compare by value, and without callbacks, where only the pointer counts. Each
 * test releases what it created.
 */
#include "TestSupport/CFTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "CoreFoundation/CoreFoundation.h"

namespace {

using vltest::CFStr;

// A new object starts at 1 and CFRetain returns its argument, so it can be used inside an
// expression. Null passes through CFRetain, and comparing an object with null is simply false.
TEST(CFRuntime, RetainReleaseCountsAndNil) {
    CFStringRef s = CFStr("x");
    EXPECT_EQ(CFGetRetainCount(s), 1);
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);
    EXPECT_EQ(CFRetain(nullptr), nullptr);
    CFRelease(nullptr); // a caller error, but no crash
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_FALSE(CFEqual(kCFNull, nullptr));
}

// Eight threads do 20000 balanced pairs each on one string. The reference held here keeps the
// string alive throughout, so the count never reaches zero in a thread. A single lost update would
// leave a final count other than 1.
TEST(CFRuntime, ConcurrentRetainReleaseKeepsCountExact) {
    CFStringRef shared = CFStr("shared between threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([shared] {
            for (int i = 0; i < 20000; ++i) {
                CFRetain(shared);
                EXPECT_EQ(CFStringGetLength(shared), 22);
                CFRelease(shared);
            }
        });
    // The count may be checked only after all threads have ended, since they change it until then.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(CFGetRetainCount(shared), 1);
    CFRelease(shared);
}

TEST(CFNumber, ConversionsReportExactness) {
    const SInt64 big = 300;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
    SInt8 small = 0;
    // 300 does not fit in a signed byte, so the call returns false but still stores the nearest
    // value, 127. The return value reports exactness, not whether something was written.
    EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt8Type, &small));
    EXPECT_EQ(small, 127);
    SInt32 i32 = 0;
    EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt32Type, &i32));
    EXPECT_EQ(i32, 300);
    float f = 0;
    EXPECT_TRUE(CFNumberGetValue(n, kCFNumberFloat32Type, &f));
    EXPECT_EQ(f, 300.0f);
    EXPECT_EQ(CFNumberGetType(n), kCFNumberSInt64Type);

    const double tenth = 0.1;
    CFNumberRef d = CFNumberCreate(nullptr, kCFNumberDoubleType, &tenth);
    // The number reports the sized type, not the C type it was created with; likewise int comes
    // back as SInt32 below.
    EXPECT_EQ(CFNumberGetType(d), kCFNumberFloat64Type);
    EXPECT_TRUE(CFNumberIsFloatType(d));
    EXPECT_FALSE(CFNumberGetValue(d, kCFNumberFloat32Type, &f)); // 0.1 is not a float
    // The fraction is cut off, leaving 0, and the loss is reported as false. The variable held 300
    // before, so the 0 below shows that it was written.
    EXPECT_FALSE(CFNumberGetValue(d, kCFNumberSInt32Type, &i32));
    EXPECT_EQ(i32, 0);

    const int three = 3;
    const float threeF = 3.0f;
    CFNumberRef a = CFNumberCreate(nullptr, kCFNumberIntType, &three);
    CFNumberRef b = CFNumberCreate(nullptr, kCFNumberFloatType, &threeF);
    EXPECT_EQ(CFNumberGetType(a), kCFNumberSInt32Type);
    // An integer 3 and a float 3.0 are equal by value, whatever their stored types. They must then
    // hash alike, or a dictionary keyed by one would miss the other.
    EXPECT_TRUE(CFEqual(a, b));
    EXPECT_EQ(CFHash(a), CFHash(b));
    EXPECT_EQ(CFNumberCompare(a, d, nullptr), kCFCompareGreaterThan);
    // An unknown type gives null, not a number with a guessed type.
    EXPECT_EQ(CFNumberCreate(nullptr, 99, &three), nullptr);
    for (CFTypeRef o : {CFTypeRef(n), CFTypeRef(d), CFTypeRef(a), CFTypeRef(b)})
        CFRelease(o);
}

TEST(CFNumber, IntegersAndDoublesCompareAndHashExactlyNearTwoToThe63) {
    // Near +-2^63 a double's neighbours are 1024 apart and INT64_MAX is no
    // double at all: converting either side to the other's type rounds.
    struct Case {
        // Converting INT64_MAX to double would round it up to 2^63 and make the first case look
        // equal, though the integer is one less. In the same way 9200000000000000001 would round
        // to 9.2e18. The expected orders hold only for a comparison without rounding.
        SInt64 integer;
        double real;
        CFComparisonResult order; // of the integer against the double
    } cases[] = {
        {INT64_MAX, 9223372036854775808.0, kCFCompareLessThan},
        {INT64_MIN, -9223372036854775808.0, kCFCompareEqualTo},
        {INT64_MIN + 1, -9223372036854775808.0, kCFCompareGreaterThan},
        {9200000000000000000, 9.2e18, kCFCompareEqualTo},
        {9200000000000000001, 9.2e18, kCFCompareGreaterThan},
        {9199999999999999999, 9.2e18, kCFCompareLessThan},
        {-9200000000000000000, -9.2e18, kCFCompareEqualTo},
        {INT64_MAX, 9223372036854774784.0, kCFCompareGreaterThan}, // the largest double below 2^63
        {1, 1.5, kCFCompareLessThan},
        {-1, -1.5, kCFCompareGreaterThan},
        {0, -0.0, kCFCompareEqualTo},
    };
    for (const Case& c : cases) {
        CFNumberRef i = CFNumberCreate(nullptr, kCFNumberSInt64Type, &c.integer);
        CFNumberRef d = CFNumberCreate(nullptr, kCFNumberFloat64Type, &c.real);
        EXPECT_EQ(CFNumberCompare(i, d, nullptr), c.order) << c.integer << " vs " << c.real;
        // Swapping the sides must reverse the order. The negation works because less, equal and
        // greater are -1, 0 and 1.
        EXPECT_EQ(CFNumberCompare(d, i, nullptr), -c.order) << c.integer << " vs " << c.real;
        EXPECT_EQ(bool(CFEqual(i, d)), c.order == kCFCompareEqualTo) << c.integer << " vs " << c.real;
        // A dictionary keyed by one finds the other exactly when they are equal.
        CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(dict, i, kCFBooleanTrue);
        EXPECT_EQ(CFDictionaryContainsKey(dict, d), c.order == kCFCompareEqualTo)
            << c.integer << " vs " << c.real;
        // Equal hashes are required only of equal numbers; unequal ones may collide.
        if (c.order == kCFCompareEqualTo) {
            EXPECT_EQ(CFHash(i), CFHash(d)) << c.integer;
        }
        for (CFTypeRef o : {CFTypeRef(i), CFTypeRef(d), CFTypeRef(dict)})
            CFRelease(o);
    }
}

TEST(CFData, EditingAndCapacity) {
    CFMutableDataRef m = CFDataCreateMutable(nullptr, 8);
    CFDataAppendBytes(m, reinterpret_cast<const UInt8*>("abcdef"), 6);
    // Two bytes, "bc", give way to three, so the length goes from 6 to 7 and stays within the
    // capacity of 8.
    CFDataReplaceBytes(m, CFRangeMake(1, 2), reinterpret_cast<const UInt8*>("XYZ"), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(m)), size_t(CFDataGetLength(m))),
              "aXYZdef");
    CFDataAppendBytes(m, reinterpret_cast<const UInt8*>("12"), 2); // 9 > capacity 8: refused
    EXPECT_EQ(CFDataGetLength(m), 7);
    // Removing "aXYZ" leaves "def", and the two bytes added by the next call must be zero.
    CFDataDeleteBytes(m, CFRangeMake(0, 4));
    CFDataIncreaseLength(m, 2);
    const UInt8 expected[] = {'d', 'e', 'f', 0, 0};
    ASSERT_EQ(CFDataGetLength(m), 5);
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(m), expected, 5), 0);
    CFDataRef copy = CFDataCreateCopy(nullptr, m);
    // Emptying the original must not reach the copy, which has bytes of its own.
    CFDataSetLength(m, 0);
    EXPECT_EQ(CFDataGetLength(copy), 5);
    CFRelease(copy);
    CFRelease(m);
}

// The expected counts add up the owners: one for the test itself and one for each array slot that
// holds the string. Two slots make 3, and a copy of both slots makes 5.
TEST(CFArray, TypeCallbacksRetainAndRelease) {
    CFStringRef s = CFStr("item");
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(a, s);
    CFArrayAppendValue(a, s);
    EXPECT_EQ(CFGetRetainCount(s), 3);
    // The new value has to be retained before the old one is released. In the other order a string
    // held only by this slot would be destroyed before being stored again.
    CFArraySetValueAtIndex(a, 0, s); // same value: must survive the swap
    EXPECT_EQ(CFGetRetainCount(s), 3);
    CFArrayRef copy = CFArrayCreateCopy(nullptr, a);
    EXPECT_EQ(CFGetRetainCount(s), 5);
    CFArrayRemoveValueAtIndex(a, 0);
    EXPECT_EQ(CFGetRetainCount(s), 4);
    // The array still holds one reference and the copy two, so releasing both brings 4 down to 1.
    CFRelease(a);
    CFRelease(copy);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);
}

// Without callbacks the array stores bare addresses and neither retains nor releases, which is why
// pointers to local ints will do. An index past the end gives null.
TEST(CFArray, RawPointersWithoutCallbacks) {
    int x = 1, y = 2;
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 2, nullptr);
    CFArrayAppendValue(a, &x);
    CFArrayAppendValue(a, &y);
    CFArrayAppendValue(a, &x); // capacity 2: refused
    EXPECT_EQ(CFArrayGetCount(a), 2);
    EXPECT_EQ(CFArrayGetFirstIndexOfValue(a, CFRangeMake(0, 2), &y), 1);
    EXPECT_EQ(CFArrayGetValueAtIndex(a, 5), nullptr);
    CFRelease(a);
}

// Adapts CFStringCompare to the comparator signature of the array functions. Sorting and binary
// search must use the same order, so both calls below pass this function.
CFComparisonResult CompareStrings(const void* a, const void* b, void*) {
    return CFStringCompare(static_cast<CFStringRef>(a), static_cast<CFStringRef>(b), 0);
}

TEST(CFArray, SearchSortAndReplace) {
    const void* init[] = {CFSTR("d"), CFSTR("b"), CFSTR("a"), CFSTR("c"), CFSTR("b")};
    CFArrayRef fixed = CFArrayCreate(nullptr, init, 5, &kCFTypeArrayCallBacks);
    CFMutableArrayRef a = CFArrayCreateMutableCopy(nullptr, 0, fixed);
    EXPECT_EQ(CFArrayGetCountOfValue(a, CFRangeMake(0, 5), CFSTR("b")), 2);
    EXPECT_EQ(CFArrayGetLastIndexOfValue(a, CFRangeMake(0, 5), CFSTR("b")), 4);
    EXPECT_TRUE(CFArrayContainsValue(a, CFRangeMake(0, 1), CFSTR("d")));
    // Turns d b a c b into a b b c d. The binary searches after it rely on this order.
    CFArraySortValues(a, CFRangeMake(0, 5), CompareStrings, nullptr);
    CFStringRef joined = CFStringCreateByCombiningStrings(nullptr, a, CFSTR(""));
    EXPECT_TRUE(CFEqual(joined, CFSTR("abbcd")));
    CFRelease(joined);
    EXPECT_EQ(CFArrayBSearchValues(a, CFRangeMake(0, 5), CFSTR("c"), CompareStrings, nullptr), 3);
    // "bb" is absent, so the result is where it would be inserted: index 3, in front of "c". A
    // result inside the range therefore does not prove a match.
    EXPECT_EQ(CFArrayBSearchValues(a, CFRangeMake(0, 5), CFSTR("bb"), CompareStrings, nullptr), 3);
    const void* repl[] = {CFSTR("x")};
    // Replacing b b c by x leaves a x d, and exchanging the ends gives d x a.
    CFArrayReplaceValues(a, CFRangeMake(1, 3), repl, 1);
    CFArrayExchangeValuesAtIndices(a, 0, 2);
    // Source and target are the same array, so the values must be read correctly even though the
    // array grows during the append.
    CFArrayAppendArray(a, a, CFRangeMake(0, 3));
    joined = CFStringCreateByCombiningStrings(nullptr, a, CFSTR(""));
    EXPECT_TRUE(CFEqual(joined, CFSTR("dxadxa")));
    // The fixed array still has its five values: the mutable copy was edited independently.
    EXPECT_FALSE(CFEqual(a, fixed));
    CFRelease(joined);
    CFRelease(a);
    CFRelease(fixed);
}

TEST(CFDictionary, KeysByValueAndRetainCounts) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFStringRef key = CFStr("Key");
    CFStringRef value = CFStr("Value");
    CFDictionarySetValue(d, key, value);
    // One reference belongs to the test and one to the dictionary.
    EXPECT_EQ(CFGetRetainCount(key), 2);
    EXPECT_EQ(CFGetRetainCount(value), 2);
    // An equal key made separately finds the entry.
    EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("Key")), value);
    CFDictionaryAddValue(d, CFSTR("Key"), CFSTR("ignored")); // present: Add does nothing
    EXPECT_EQ(CFDictionaryGetValue(d, key), value);
    CFDictionaryReplaceValue(d, CFSTR("Absent"), value); // absent: Replace does nothing
    EXPECT_EQ(CFDictionaryGetCount(d), 1);
    // Setting an existing key swaps only the value. The old value is released, back to 1, while
    // the key object stored first stays in place, so its count remains 2.
    CFDictionarySetValue(d, CFSTR("Key"), CFSTR("other"));
    EXPECT_EQ(CFGetRetainCount(value), 1);
    EXPECT_EQ(CFGetRetainCount(key), 2); // the stored key stays
    const void* found = nullptr;
    EXPECT_TRUE(CFDictionaryGetValueIfPresent(d, key, &found));
    EXPECT_TRUE(CFEqual(found, CFSTR("other")));
    EXPECT_TRUE(CFDictionaryContainsValue(d, CFSTR("other")));

    // The copy retains keys and values itself. The key then has three owners, and removing it from
    // the original leaves two.
    CFDictionaryRef copy = CFDictionaryCreateCopy(nullptr, d);
    EXPECT_TRUE(CFEqual(copy, d));
    CFDictionaryRemoveValue(d, key);
    EXPECT_EQ(CFGetRetainCount(key), 2); // still held by the copy
    EXPECT_FALSE(CFEqual(copy, d));
    CFRelease(copy);
    EXPECT_EQ(CFGetRetainCount(key), 1);
    CFRelease(d);
    CFRelease(key);
    CFRelease(value);
}

TEST(CFDictionary, CopyStringKeysAreNotChangedByTheCaller) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFCopyStringDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    CFMutableStringRef key = CFStringCreateMutableCopy(nullptr, 0, CFSTR("name"));
    CFDictionarySetValue(d, key, kCFBooleanTrue);
    // Had the dictionary kept the caller's string, its stored key would now read "name-changed"
    // while sitting under the hash of "name". With a private copy the old text still finds the
    // entry, the changed text does not, and the caller's count stays at 1.
    CFStringAppend(key, CFSTR("-changed"));
    EXPECT_TRUE(CFDictionaryContainsKey(d, CFSTR("name")));
    EXPECT_FALSE(CFDictionaryContainsKey(d, key));
    EXPECT_EQ(CFGetRetainCount(key), 1);
    CFRelease(key);
    CFRelease(d);
}

TEST(CFDictionary, RawPointerKeysCompareByAddress) {
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    // CFStr makes two objects with the same text, so a lookup by address must tell them apart.
    CFStringRef a = CFStr("same");
    CFStringRef b = CFStr("same");
    CFDictionarySetValue(d, a, a);
    EXPECT_FALSE(CFDictionaryContainsKey(d, b));
    // The dictionary holds no reference here, so the caller has to keep the string alive while it
    // is in use as a key.
    EXPECT_EQ(CFGetRetainCount(a), 1);
    const void* keys[1];
    const void* values[1];
    // The function fills as many slots as there are entries, so each array needs room for the full
    // count, here one.
    CFDictionaryGetKeysAndValues(d, keys, values);
    EXPECT_EQ(keys[0], a);
    CFRelease(d);
    CFRelease(a);
    CFRelease(b);
}

TEST(CFSet, DistinctValues) {
    CFMutableSetRef s = CFSetCreateMutable(nullptr, 0, &kCFTypeSetCallBacks);
    CFStringRef a = CFStr("a");
    CFSetAddValue(s, a);
    // An equal value already present wins: the set keeps the first object, which the lookup below
    // returns by identity.
    CFSetAddValue(s, CFSTR("a"));
    CFSetAddValue(s, CFSTR("b"));
    EXPECT_EQ(CFSetGetCount(s), 2);
    EXPECT_EQ(CFSetGetValue(s, CFSTR("a")), a);
    CFSetRemoveValue(s, CFSTR("a"));
    EXPECT_EQ(CFGetRetainCount(a), 1);
    EXPECT_FALSE(CFSetContainsValue(s, a));
    CFRelease(s);
    CFRelease(a);
}

TEST(CFDescription, ContainersDescribeTheirContents) {
    const SInt32 n = 5;
    CFNumberRef num = CFNumberCreate(nullptr, kCFNumberSInt32Type, &n);
    // The keys go in as b, a but are expected as a, b, so the description must not depend on
    // insertion order.
    const void* keys[] = {CFSTR("b"), CFSTR("a")};
    const void* values[] = {num, kCFBooleanFalse};
    CFDictionaryRef d = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
    CFStringRef desc = CFCopyDescription(d);
    EXPECT_TRUE(CFEqual(desc, CFSTR("{\n    a = false;\n    b = 5;\n}")));
    const UInt8 bytes[] = {1, 2, 0xAB};
    CFDataRef data = CFDataCreate(nullptr, bytes, 3);
    CFStringRef dataDesc = CFCopyDescription(data);
    // Bytes print as two lowercase hex digits each, without a prefix.
    EXPECT_TRUE(CFEqual(dataDesc, CFSTR("<0102ab>")));
    // CF dates count seconds from the start of 2001 in UTC, so 0 is that very moment.
    CFDateRef date = CFDateCreate(nullptr, 0);
    CFStringRef dateDesc = CFCopyDescription(date);
    EXPECT_TRUE(CFEqual(dateDesc, CFSTR("2001-01-01 00:00:00 +0000")));
    for (CFTypeRef o : {CFTypeRef(num), CFTypeRef(d), CFTypeRef(desc), CFTypeRef(data), CFTypeRef(dataDesc),
                        CFTypeRef(date), CFTypeRef(dateDesc)})
        CFRelease(o);
}

} // namespace

namespace {

TEST(CFData, BytesHandedOverLiveAsLongAsTheData) {
    // The buffer must come from malloc because the data object later gives it to free.
    auto* bytes = static_cast<UInt8*>(std::malloc(3));
    std::memcpy(bytes, "abc", 3);
    CFDataRef d = CFDataCreateWithBytesNoCopy(nullptr, bytes, 3, kCFAllocatorDefault);
    EXPECT_EQ(std::memcmp(bytes, "abc", 3), 0); // still the caller's to read
    EXPECT_EQ(std::memcmp(CFDataGetBytePtr(d), "abc", 3), 0);
    CFRelease(d); // frees them: the sanitizer build reports a leak otherwise

    const UInt8 fixed[] = {1, 2};
    // kCFAllocatorNull leaves ownership with the caller. It is required here, as a local array
    // must never be freed.
    CFDataRef kept = CFDataCreateWithBytesNoCopy(nullptr, fixed, 2, kCFAllocatorNull);
    EXPECT_EQ(CFDataGetLength(kept), 2);
    CFRelease(kept);
}

} // namespace
