/*
 * Exercises the keyed dictionary through its public methods: number ranges, values of the wrong
 * type, string truncation, reference ownership, and property-list files that are missing or
 * unreadable. Helper functions put raw CF values in and read them back untyped, so a test can
 * check the stored form apart from what a typed getter reports. In the file tests the order of
 * loads and writes matters, because an object remembers the file it failed to read until it writes
 * over it.
 */
#include "toolkit/MyCFMutableDictionary.h"

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFString.h"
#include "core/ItemReferencesTestFolder.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyStrings.h"
#include "toolkit/MyPropertyLists.h"

#include "TestSupport/FileManagerSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// The destructor is protected, so a plain delete would not compile here; Destroy releases the
// dictionary and frees the object.
struct DictDeleter {
    void operator()(MyCFMutableDictionary* d) const { d->Destroy(); }
};
using DictPtr = std::unique_ptr<MyCFMutableDictionary, DictDeleter>;

DictPtr MakeEmpty() {
    DictPtr d(MyCFMutableDictionary::New());
    d->Init();
    return d;
}

// The caller owns the new string and must release it.
CFStringRef Key(const char* text) {
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

// Stores a raw value under a key, as a file written elsewhere might hold it.
void Put(MyCFMutableDictionary& d, const char* key, CFTypeRef value) {
    d.SetValueP(String255(key), value);
    // Put uses up the caller's reference, which lets a test pass a freshly created value inline
    // without leaking it.
    SafeCFRelease(value);
}

CFNumberRef Number(SInt64 v) {
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &v);
}

// Reads through the untyped getter, past the clamping in GetUInt32, so a maximum wrongly stored as
// -1 would show up as -1.
SInt64 StoredSInt64(MyCFMutableDictionary& d, const char* key) {
    CFTypeRef v = nullptr;
    d.GetValueP(String255(key), v);
    SInt64 n = 0;
    // ASSERT_TRUE cannot be used in a function that returns a value, so the test goes on after a
    // failure and the nil check below is needed.
    EXPECT_TRUE(v && CFGetTypeID(v) == CFNumberGetTypeID());
    if (v)
        CFNumberGetValue(CFNumberRef(v), kCFNumberSInt64Type, &n);
    return n;
}

// Records the keys that ApplyEntries passes to the per-pair hook, which does nothing in the base
// class.
class HookedDictionary : public MyCFMutableDictionary {
public:
    std::vector<std::string> seen;
    void ApplyEntry(CFTypeRef key, CFTypeRef) override {
        seen.push_back(PascalStringFromCFString(CFStringRef(key)).Str());
    }
};

class DictionaryFilesTest : public FileSpecFolderTest {
protected:
    DictionaryFilesTest() : FileSpecFolderTest("vl-dict") {}
};

} // namespace

TEST(MyCFMutableDictionary, NumbersClampAndKeepTheirWidth) {
    DictPtr d = MakeEmpty();
    d->SetUInt32P(String255("max"), 4294967295u);
    EXPECT_EQ(StoredSInt64(*d, "max"), 4294967295LL) << "zero-extended, not -1";
    struct Case {
        SInt64 stored;
        UInt32 expected;
    } cases[] = {{-5, 0}, {(1LL << 32) + 7, 4294967295u}, {12, 12}};
    // -5 clamps to 0, and 4294967303 (2^32 + 7) clamps to 4294967295 instead of wrapping to 7.
    // Each round replaces the value under the same key.
    for (const Case& c : cases) {
        Put(*d, "n", Number(c.stored));
        // 99 is none of the expected results, so a getter that left its output alone would fail.
        UInt32 v = 99;
        d->GetUInt32P(String255("n"), v);
        EXPECT_EQ(v, c.expected) << c.stored;
    }
    // This magnitude needs more than 32 bits, so a narrower number would lose it.
    d->SetSInt64P(String255("big"), -(1LL << 40));
    SInt64 big = 0;
    d->FetchSInt64P(String255("big"), big);
    EXPECT_EQ(big, -(1LL << 40));
    // 2.5 is exact in binary, which makes the exact comparison below valid.
    d->SetFloat64P(String255("f"), 2.5);
    double f = 0;
    d->GetFloat64P(String255("f"), f);
    EXPECT_EQ(f, 2.5);
}

TEST(MyCFMutableDictionary, ValuesOfAnotherTypeGiveTheAbsentResult) {
    DictPtr d = MakeEmpty();
    Put(*d, "number", Number(7));
    d->SetStringP(String255("text"), String255("1"));
    d->SetBooleanP(String255("flag"), true);

    // Each output starts with something other than its absent result, so the checks prove that the
    // getter wrote it.
    OSType code = 'xxxx';
    d->GetOSTypeP(String255("number"), code);
    EXPECT_EQ(code, 0u);
    Boolean b = true;
    d->GetBooleanP(String255("number"), b);
    EXPECT_FALSE(b);
    UInt32 u = 5;
    // The string "1" looks like a number, yet the answer must be 0: getters do not parse text.
    d->GetUInt32P(String255("text"), u);
    EXPECT_EQ(u, 0u);
    SInt64 s = 5;
    // A CFBoolean has its own type ID and does not count as a number, so true gives 0 and not 1.
    d->GetSInt64P(String255("flag"), s);
    EXPECT_EQ(s, 0);
    double f = 5;
    d->GetFloat64P(String255("text"), f);
    EXPECT_EQ(f, 0.0);
    String255 str("old");
    d->GetStringP(String255("number"), str);
    EXPECT_EQ(str.length, 0);
    EXPECT_EQ(str.capacity, 255u);

    // Absent keys: the same results, the output always written.
    b = true;
    d->GetBooleanP(String255("absent"), b);
    EXPECT_FALSE(b);
    CFTypeRef v = CFSTR("x");
    d->GetValueP(String255("absent"), v);
    EXPECT_EQ(v, nullptr);
    EXPECT_FALSE(d->GetBooleanResultP(String255("absent")));
}

TEST(MyCFMutableDictionary, CodesStringsAndAdds) {
    DictPtr d = MakeEmpty();
    // Code 0 is kept as an empty string, so the key exists even though its text has no length.
    d->SetOSTypeP(String255("zero"), 0);
    EXPECT_EQ(d->GetStringResultP(String255("zero")).length, 0);
    EXPECT_TRUE(d->ContainsKeyP(String255("zero")));
    d->SetOSTypeP(String255("code"), 'TEXT');
    OSType code = 0;
    d->FetchOSTypeP(String255("code"), code);
    EXPECT_EQ(code, OSType('TEXT'));

    // 300 bytes of two-byte characters: cut at 255 bytes between characters.
    std::string twoByte;
    for (int i = 0; i < 150; ++i)
        twoByte += "\xC3\xA9";
    CFStringRef key = Key("long");
    // The 300 bytes do not fit a String255, so the value goes in and comes back through the larger
    // string type.
    d->SetLongString(key, String2502(twoByte));
    String255 cut = d->GetStringResult(key);
    // 255 bytes hold 127 whole two-byte characters, which is 254 bytes; the odd byte left over
    // must not receive half a character.
    EXPECT_EQ(cut.length, 254);
    String2502 whole;
    d->GetLongString(key, whole);
    EXPECT_EQ(whole.Str(), twoByte);
    SafeCFRelease(key);

    d->SetBooleanP(String255("flag"), false);
    // Add leaves an existing key alone, so the stored false survives; the AddUInt32P further down
    // finds no such key and does store.
    d->AddBooleanP(String255("flag"), true);
    EXPECT_FALSE(d->FetchBooleanResultP(String255("flag")));
    d->SetBooleanP(String255("flag"), true);
    EXPECT_TRUE(d->GetBooleanResultP(String255("flag")));
    d->AddUInt32P(String255("new"), 3);
    EXPECT_EQ(StoredSInt64(*d, "new"), 3);

    CFIndex count = d->Count();
    d->RemoveP(String255("absent"));
    EXPECT_EQ(d->Count(), count);
    d->RemoveP(String255("new"));
    EXPECT_EQ(d->Count(), count - 1);
}

TEST(MyCFMutableDictionary, OwnershipAndHooks) {
    DictPtr d = MakeEmpty();
    d->SetBooleanP(String255("a"), true);
    CFMutableDictionaryRef taken = d->GetRef();
    // The count is taken before the object goes away, to show that DestroyKeep passes its
    // reference on without releasing it.
    CFIndex retained = CFGetRetainCount(taken);
    // The smart pointer must let go first, or its deleter would call Destroy on an object already
    // freed.
    d.release()->DestroyKeep();
    EXPECT_EQ(CFGetRetainCount(taken), retained);
    EXPECT_EQ(CFDictionaryGetCount(taken), 1);

    auto* copy = MyCFMutableDictionary::New();
    copy->InitMutableCopy(taken);
    // The test now holds the reference left by DestroyKeep. Dropping it here also shows that the
    // copy does not depend on its source.
    SafeCFRelease(taken);
    CFDictionaryRef frozen = copy->Copy();
    // Emptying the object must not reach the dictionary returned by Copy, which still counts one
    // entry.
    copy->RemoveAll();
    EXPECT_EQ(CFDictionaryGetCount(frozen), 1);
    SafeCFRelease(frozen);
    copy->Destroy();

    // New would make a base object, so the subclass is allocated directly.
    auto* hooked = new HookedDictionary;
    hooked->Init();
    hooked->SetBooleanP(String255("one"), true);
    hooked->SetBooleanP(String255("two"), false);
    hooked->ApplyEntries();
    // A CF dictionary promises no order of its pairs, so the keys are sorted before comparing.
    std::sort(hooked->seen.begin(), hooked->seen.end());
    EXPECT_EQ(hooked->seen, (std::vector<std::string>{"one", "two"}));
    hooked->Destroy();
}

TEST_F(DictionaryFilesTest, ReadingInitFormsStartEmptyOnFailure) {
    Make("array.plist",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
    Make("junk.plist", "not a list");
    // Three ways to fail: a well-formed list with an array as root, text that does not parse, and
    // no file at all.
    for (const char* name : {"array.plist", "junk.plist", "missing.plist"}) {
        SCOPED_TRACE(name);
        DictPtr d(MyCFMutableDictionary::New());
        Boolean failed = false;
        d->InitFromFile(Spec(name), failed);
        EXPECT_TRUE(failed);
        EXPECT_EQ(d->Count(), 0);
        d.reset(MyCFMutableDictionary::New());
        CFURLRef url = nullptr;
        ASSERT_EQ(FileSpecToCFURLAllowMissing(Spec(name), url), noErr);
        // Cleared again because the load from the file left it true, which would hide an
        // InitFromURL that never set it.
        failed = false;
        d->InitFromURL(url, failed);
        SafeCFRelease(url);
        EXPECT_TRUE(failed);
        EXPECT_EQ(d->Count(), 0);
    }
    DictPtr bundle(MyCFMutableDictionary::New());
    Boolean failed = false;
    bundle->InitFromBundleResource(String255("NoSuchResource.plist"), failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(bundle->Count(), 0);
}

TEST_F(DictionaryFilesTest, UnreadableFilesAreKeptAsideBeforeTheFirstWrite) {
    struct Case {
        const char* what;
        std::string contents;
    } cases[] = {
        {"a parse error", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
        {"another root type", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array/></plist>"},
    };
    const char* keptNames[] = {".corrupt", ".corrupt.2"};
    // Both rounds use the same path, so the second meets the kept file of the first and has to
    // choose the next name.
    for (int i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        std::string path = Make("Settings.plist", c.contents);
        std::string kept = path + keptNames[i];
        // A resource fork is added before loading, to check that the whole file is moved aside and
        // not just its data.
        vltest::WriteWholeFork(vltest::RefOf(path), true, "fork");
        DictPtr d(MyCFMutableDictionary::New());
        Boolean failed = false;
        d->InitFromFile(Spec("Settings.plist"), failed);
        ASSERT_TRUE(failed);
        d->SetBooleanP(String255("fresh"), true);
        // Writing elsewhere touches nothing.
        ASSERT_EQ(d->WriteToFile(Spec("Other.plist")), noErr);
        EXPECT_EQ(vltest::ReadWholeFile(path), c.contents);
        ASSERT_EQ(d->WriteToFile(Spec("Settings.plist")), noErr);
        EXPECT_EQ(vltest::ReadWholeFile(kept), c.contents);
        EXPECT_EQ(vltest::ReadWholeFork(vltest::RefOf(kept), true), "fork")
            << "its resource fork went with it";
        // The file written is a new one, so it must not inherit the old resource fork.
        EXPECT_EQ(vltest::ReadWholeFork(vltest::RefOf(path), true), "");
        // The next write replaces the file written, not the kept one.
        ASSERT_EQ(d->WriteToFile(Spec("Settings.plist")), noErr);
        EXPECT_EQ(vltest::ReadWholeFile(kept), c.contents);
        // In the second round both kept names are taken, so another needless copy would appear
        // under this one.
        EXPECT_FALSE(vltest::PathExists(path + ".corrupt.3"));
        DictPtr back(MyCFMutableDictionary::New());
        // `failed` is still true from the first load, so the check below proves that a good load
        // clears it.
        back->InitFromFile(Spec("Settings.plist"), failed);
        EXPECT_FALSE(failed);
        EXPECT_TRUE(back->GetBooleanResultP(String255("fresh")));
    }
    // The second case found ".corrupt" taken by the first and kept its file
    // under a fresh name.
    EXPECT_EQ(vltest::ReadWholeFile(dir_ + "/Settings.plist.corrupt"), cases[0].contents);

    // A missing file starts empty quietly and is simply written.
    DictPtr d(MyCFMutableDictionary::New());
    Boolean failed = false;
    d->InitFromFile(Spec("New.plist"), failed);
    EXPECT_TRUE(failed);
    ASSERT_EQ(d->WriteToFile(Spec("New.plist")), noErr);
    // There was nothing to keep, so the first write must not leave a file aside.
    EXPECT_FALSE(vltest::PathExists(dir_ + "/New.plist.corrupt"));
}

TEST(MyCFMutableDictionaryUserFile, MissingFileIsNamedForTheFirstWrite) {
    // The preferences folder is made under the test's private home.
    std::remove((std::string(std::getenv("XDG_CONFIG_HOME")) + "/Fresh.plist").c_str());
    DictPtr d(MyCFMutableDictionary::New());
    FileSpec spec;
    Boolean failed = false;
    // This path text names the Fresh.plist removed above, so the load has to fail as on a first
    // run.
    d->InitFromUserFile(String2502("prefFresh.plist"), spec, failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(d->Count(), 0);
    d->SetStringP(String255("k"), String255("v"));
    // The write relies on `spec` having been filled in although the load failed.
    ASSERT_EQ(d->WriteToFile(spec), noErr);

    DictPtr back(MyCFMutableDictionary::New());
    FileSpec again;
    back->InitFromUserFile(String2502("prefFresh.plist"), again, failed);
    EXPECT_FALSE(failed);
    EXPECT_EQ(back->GetStringResultP(String255("k")).Str(), "v");
}
