// The typed containers' files against an independent reader and writer:
// Python's plistlib.
#include "toolkit/MyCFMutableArray.h"
#include "toolkit/MyCFMutableDictionary.h"

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFDictionary.h"
#include "core/ItemReferencesTestFolder.h"
#include "core/MyCFBasics.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Each test lets one side write a property list into the scratch folder and the other side load it
// from there.
class PlistlibTest : public FileSpecFolderTest {
protected:
    PlistlibTest() : FileSpecFolderTest("vl-plistlib") {}

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(FileSpecFolderTest::SetUp());
        // std::system gives a nonzero result both when the shell finds no python3 and when the
        // import fails, so either case skips the test instead of failing it.
        if (std::system("python3 -c 'import plistlib' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3 with plistlib is not installed";
    }

    // Runs a Python script with the folder as its first argument; its exit status.
    int Python(const std::string& script) {
        // The two lines put in front give each script its imports and the folder as d. The single
        // quotes keep a path with spaces one shell word. An uncaught Python exception ends the
        // script with status 1, so a script that breaks off does not pass for success.
        std::string file = Make("script.py", "import plistlib, sys, datetime\nd = sys.argv[1]\n" + script);
        return std::system(("python3 '" + file + "' '" + dir_ + "'").c_str());
    }
};

} // namespace

TEST_F(PlistlibTest, OurFilesReadByPlistlib) {
    auto* d = MyCFMutableDictionary::New();
    d->Init();
    // 1 << 40 does not fit in 32 bits, so a narrowed integer would show up in the comparison.
    d->SetSInt64P(String255("big"), 1LL << 40);
    d->SetSInt64P(String255("negative"), -7);
    // The largest UInt32: written as a signed 32-bit number it would come back as -1.
    d->SetUInt32P(String255("max"), 4294967295u);
    d->SetFloat64P(String255("real"), 0.1);
    d->SetBooleanP(String255("yes"), true);
    d->SetBooleanP(String255("no"), false);
    d->SetOSTypeP(String255("code"), 'TEXT');
    // The two bytes C3 A9 are one UTF-8 character, and < & > must be escaped in XML, so this
    // covers encoding and escaping together.
    d->SetStringP(String255("text"), String255("caf\xC3\xA9 <&> \"x\""));
    auto* a = MyCFMutableArray::New();
    a->Init();
    a->AppendString(String255("one"));
    a->AppendUInt32(2);
    d->SetValueP(String255("list"), a->GetRef());
    // The array object goes before the file is written, so the list must live on through the
    // dictionary alone.
    a->Destroy();
    ASSERT_EQ(d->WriteToFile(Spec("ours.plist")), noErr);
    d->Destroy();

    // The type check on 'yes' is needed because True == 1 in Python: an integer 1 in the file
    // would satisfy the dictionary comparison.
    EXPECT_EQ(
        Python("p = plistlib.load(open(d + '/ours.plist', 'rb'))\n"
               "want = {'big': 2**40, 'negative': -7, 'max': 4294967295, 'real': 0.1, 'yes': True,\n"
               "        'no': False, 'code': 'TEXT', 'text': 'caf\\u00e9 <&> \"x\"', 'list': ['one', 2]}\n"
               "sys.exit(0 if p == want and type(p['yes']) is bool else 1)\n"),
        0);
}

TEST_F(PlistlibTest, PlistlibFilesReadByUs) {
    // The doubled backslashes leave the escapes for Python to interpret. The + 3 sets low bits
    // that a rounding to float would lose, and 1.5e300 is beyond the range of a 32-bit float.
    ASSERT_EQ(Python("p = {'big': 2**40 + 3, 'negative': -2**35, 'real': 1.5e300, 'yes': True,\n"
                     "     'blob': b'\\x00\\x01\\xff', 'when': datetime.datetime(2001, 1, 2, 0, 0, 0),\n"
                     "     'nested': {'inner': [1, 'two', {'three': 3.25}]}}\n"
                     "plistlib.dump(p, open(d + '/theirs.plist', 'wb'))\n"
                     "plistlib.dump([True, 5, 'x'], open(d + '/list.plist', 'wb'))\n"),
              0);
    auto* d = MyCFMutableDictionary::New();
    Boolean failed = true;
    d->InitFromFile(Spec("theirs.plist"), failed);
    ASSERT_FALSE(failed);
    // Starting from zero, a getter that finds nothing cannot meet the expectations below.
    SInt64 big = 0, negative = 0;
    d->GetSInt64P(String255("big"), big);
    d->GetSInt64P(String255("negative"), negative);
    EXPECT_EQ(big, (1LL << 40) + 3);
    EXPECT_EQ(negative, -(1LL << 35));
    double real = 0;
    d->GetFloat64P(String255("real"), real);
    EXPECT_EQ(real, 1.5e300);
    EXPECT_TRUE(d->GetBooleanResultP(String255("yes")));

    CFTypeRef blob = nullptr, when = nullptr, nested = nullptr;
    d->GetValueP(String255("blob"), blob);
    ASSERT_TRUE(blob && CFGetTypeID(blob) == CFDataGetTypeID());
    // The blob begins with a zero byte, so both strings are built with an explicit length; as a C
    // string it would be empty.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(CFDataRef(blob))),
                          size_t(CFDataGetLength(CFDataRef(blob)))),
              std::string("\x00\x01\xff", 3));
    d->GetValueP(String255("when"), when);
    ASSERT_TRUE(when && CFGetTypeID(when) == CFDateGetTypeID());
    // CFAbsoluteTime counts seconds from 1 January 2001 GMT, so midnight one day later is 86400.
    EXPECT_EQ(CFDateGetAbsoluteTime(CFDateRef(when)), 86400.0);
    d->GetValueP(String255("nested"), nested);
    ASSERT_TRUE(nested && CFGetTypeID(nested) == CFDictionaryGetTypeID());
    auto* inner = MyCFMutableArray::New();
    // CFDictionaryGetValue hands out no reference of its own, so only the mutable copy needs to be
    // destroyed.
    inner->InitMutableCopy(CFArrayRef(CFDictionaryGetValue(CFDictionaryRef(nested), CFSTR("inner"))));
    ASSERT_EQ(inner->Count(), 3);
    UInt32 one = 0;
    inner->GetUInt32(0, one);
    EXPECT_EQ(one, 1u);
    EXPECT_EQ(inner->GetStringResult(1).Str(), "two");
    inner->Destroy();
    d->Destroy();

    auto* list = MyCFMutableArray::New();
    // The root of this file is an array, not a dictionary.
    list->InitFromFile(Spec("list.plist"), failed);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(list->GetBooleanResult(0));
    EXPECT_EQ(list->GetStringResult(2).Str(), "x");
    list->Destroy();
}
