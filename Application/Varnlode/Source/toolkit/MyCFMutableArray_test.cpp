/*
 * Exercises the typed, index-based array through its public calls, from element access to sorting,
 * applying and property-list files. Arrays made with New go into a smart pointer whose deleter
 * calls Destroy, and an Init form has to run before any other use. Output variables start with
 * values that differ from the expected result, so a reader that leaves its argument untouched is
 * caught. The file test works in a folder supplied by its fixture and follows one list from a
 * failed read through a write to a successful read.
 */
#include "toolkit/MyCFMutableArray.h"

#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFString.h"
#include "core/ItemReferencesTestFolder.h"
#include "core/MyCFBasics.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The array's destructor is protected, so unique_ptr's default delete would not compile; Destroy
// has to end the object instead.
struct ArrayDeleter {
    void operator()(MyCFMutableArray* a) const { a->Destroy(); }
};
using ArrayPtr = std::unique_ptr<MyCFMutableArray, ArrayDeleter>;

ArrayPtr MakeEmpty() {
    ArrayPtr a(MyCFMutableArray::New());
    a->Init();
    return a;
}

// Bypasses the typed writers so a test can store a number AppendUInt32 could not take, such as -1.
// The local reference is released after the append, so the array must hold its own.
void AppendNumber(MyCFMutableArray& a, SInt64 v) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
    a.AppendValue(n);
    SafeCFRelease(n);
}

// Compares instead of subtracting, because the difference of two SInt64 values can overflow.
CFComparisonResult ByNumber(const void* a, const void* b, void*) {
    SInt64 x = 0, y = 0;
    CFNumberGetValue(CFNumberRef(a), kCFNumberSInt64Type, &x);
    CFNumberGetValue(CFNumberRef(b), kCFNumberSInt64Type, &y);
    return x < y ? kCFCompareLessThan : x > y ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

// Counts the calls that reach the overridden hook, which shows that ApplyEntries dispatches
// virtually. The count is not reset between runs.
class CountingArray : public MyCFMutableArray {
public:
    int entries = 0;
    void ApplyEntry(CFTypeRef) override { ++entries; }
};

class ArrayFilesTest : public FileSpecFolderTest {
protected:
    ArrayFilesTest() : FileSpecFolderTest("vl-array") {}
};

} // namespace

TEST(MyCFMutableArray, TypedElementsByIndex) {
    ArrayPtr a = MakeEmpty();
    a->AppendString(String255("a"));
    a->AppendString(String255("b"));
    a->InsertUInt32(0, 4294967295u);
    ASSERT_EQ(a->Count(), 3);
    CFTypeRef first = nullptr;
    a->GetValue(0, first);
    SInt64 stored = 0;
    ASSERT_TRUE(first && CFGetTypeID(first) == CFNumberGetTypeID());
    CFNumberGetValue(CFNumberRef(first), kCFNumberSInt64Type, &stored);
    EXPECT_EQ(stored, 4294967295LL);
    EXPECT_EQ(a->GetStringResult(1).Str(), "a");

    // The cases tell pinning from truncation: keeping only the low 32 bits would turn 1<<33 into 0
    // and -1 into 4294967295, the reverse of what is expected.
    struct Case {
        SInt64 stored;
        UInt32 expected;
    } cases[] = {{1LL << 33, 4294967295u}, {-1, 0}, {77, 77}};
    for (const Case& c : cases) {
        AppendNumber(*a, c.stored);
        UInt32 v = 5;
        a->GetUInt32(a->Count() - 1, v);
        EXPECT_EQ(v, c.expected) << c.stored;
    }

    // Another type, or an index outside the array: the empty result.
    String255 s("old");
    a->GetString(0, s);
    EXPECT_EQ(s.length, 0);
    Boolean b = true;
    a->GetBoolean(1, b);
    EXPECT_FALSE(b);
    OSType code = 1;
    a->GetOSType(0, code);
    EXPECT_EQ(code, 0u);
    SInt64 n = 5;
    // The count is a valid index for writers, which append there, but already out of range for
    // readers.
    a->GetSInt64(a->Count(), n);
    EXPECT_EQ(n, 0);
    a->GetString(-1, s);
    EXPECT_EQ(s.length, 0);

    a->SetOSType(1, 'TEXT');
    a->GetOSType(1, code);
    EXPECT_EQ(code, OSType('TEXT'));
    a->SetBoolean(a->Count(), true); // the count appends
    EXPECT_TRUE(a->GetBooleanResult(a->Count() - 1));
    CFIndex count = a->Count();
    a->InsertBoolean(count + 5, true);
    a->SetSInt64(count + 5, 1);
    EXPECT_EQ(a->Count(), count);

    // 150 two-byte characters make 300 bytes. A String255 could take 255, but that would split the
    // 128th character, so the read stops after 127 whole ones, at 254 bytes.
    std::string twoByte;
    for (int i = 0; i < 150; ++i)
        twoByte += "\xC3\xA9";
    a->AppendLongString(String2502(twoByte));
    EXPECT_EQ(a->GetStringResult(a->Count() - 1).length, 254);
    String2502 whole;
    a->GetLongString(a->Count() - 1, whole);
    EXPECT_EQ(whole.Str(), twoByte);
}

TEST(MyCFMutableArray, SortApplyAndEmptyArrays) {
    CountingArray* a = new CountingArray;
    a->Init();
    EXPECT_EQ(a->GetFullRange().location, 0);
    EXPECT_EQ(a->GetFullRange().length, 0);
    a->Sort(ByNumber, nullptr);
    a->ApplyEntries();
    EXPECT_EQ(a->entries, 0);
    for (SInt64 v : {3, 1, 2})
        AppendNumber(*a, v);
    a->Sort(ByNumber, nullptr);
    std::vector<SInt64> order;
    for (CFIndex i = 0; i < a->Count(); ++i) {
        SInt64 v = 0;
        a->GetSInt64(i, v);
        order.push_back(v);
    }
    EXPECT_EQ(order, (std::vector<SInt64>{1, 2, 3}));
    a->ApplyEntries();
    EXPECT_EQ(a->entries, 3);
    a->RemoveAt(0);
    // Only two elements are left here, so index 7 must change nothing.
    a->RemoveAt(7);
    EXPECT_EQ(a->Count(), 2);
    a->Destroy();
}

TEST_F(ArrayFilesTest, FilesReadBackAndUnreadableOnesAreKept) {
    ArrayPtr missing(MyCFMutableArray::New());
    Boolean failed = false;
    missing->InitFromBundleResource(String255("NoSuchList.plist"), failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(missing->Count(), 0);

    // A well-formed property list whose root is a dictionary: parsing succeeds, yet the array must
    // still treat the file as unreadable and preserve it.
    std::string dictionary = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
    std::string path = Make("Formats.plist", dictionary);
    ArrayPtr a(MyCFMutableArray::New());
    a->InitFromFile(Spec("Formats.plist"), failed);
    EXPECT_TRUE(failed);
    a->AppendString(String255("x"));
    ASSERT_EQ(a->WriteToFile(Spec("Formats.plist")), noErr);
    EXPECT_EQ(vltest::ReadWholeFile(path + ".corrupt"), dictionary);

    ArrayPtr back(MyCFMutableArray::New());
    // `failed` is still true from the earlier read, so the check below also proves that a
    // successful read clears it.
    back->InitFromFile(Spec("Formats.plist"), failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(back->GetStringResult(0).Str(), "x");
}
