/*
 * Puts raw values into the application's preferences domain and checks what the typed, per-host
 * and scripting calls make of them. A stored value is either plain, and then holds for all hosts,
 * or a dictionary from host keys such as "ftp:h.example:*:*" to values, with "DEFAULT" as the
 * fallback. The fixture empties the test keys, starts the store and collects diagnostic lines in
 * gLines, so a test can check both the result and what was reported. The last tests restart the
 * store to watch its migrations, wait for the delayed save and read the shipped defaults file with
 * Python.
 */
#include "model/Preferences.h"

#include "CoreFoundation/CFData.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "core/MyAEHelpers.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/PythonOracle.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

using vltest::CFStr;

namespace {

// Shared by the tests and emptied at the end of SetUp, so whatever start-up reports does not count
// toward a test's expected lines.
std::vector<std::string> gLines;
void CaptureLine(const void* bytes, SInt32 length) {
    gLines.emplace_back(static_cast<const char*>(bytes), size_t(length));
}

// Returns a new reference, which Put and Dict take over when the number is handed to them.
CFNumberRef Num(SInt64 n) {
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &n);
}

// Clear removes these keys before and after each test. A test that stores under a further key
// should add it here, or its value stays in the domain for the next test.
const char* const kKeys[] = {"HTTPSVerifyCertificates",
                             "IgnoreInListings",
                             "IgnoreInMirrors",
                             "Speed",
                             "Name",
                             "Flag",
                             "Missing",
                             "List"};

// The keys are cleared before InitPreferences because start-up rewrites some stored values, such
// as the ignore lists. TearDown releases the defaults and restores the line output before it
// clears the domain and lets the base class finish.
class PreferencesTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        Clear();
        previous_ = DebugLineOutput.exchange(CaptureLine);
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        gLines.clear();
    }
    void TearDown() override {
        ReleasePrefDefaults();
        DebugLineOutput.store(previous_);
        Clear();
        BundleTablesTest::TearDown();
    }
    static void Clear() {
        for (const char* k : kKeys)
            Put(k, nullptr);
    }
    // Stores a value straight into the domain, as an outside edit would.
    static void Put(const char* key, CFTypeRef value) {
        // Takes over the caller's reference to value: the domain keeps its own and this one is
        // released below. Shared constants such as kCFBooleanTrue therefore need a CFRetain when
        // passed in. A null value removes the key.
        CFStringRef k = CFStr(key);
        CFPreferencesSetAppValue(k, value, kCFPreferencesCurrentApplication);
        CFRelease(k);
        if (value != nullptr)
            CFRelease(value);
    }
    // The caller owns the result and must release it; null means nothing is stored under the key.
    static CFPropertyListRef Stored(const char* key) {
        CFStringRef k = CFStr(key);
        CFPropertyListRef v = CFPreferencesCopyAppValue(k, kCFPreferencesCurrentApplication);
        CFRelease(k);
        return v;
    }
    // Takes over a reference to each value. The type callbacks make the dictionary retain its keys
    // and values, so the local references can be dropped at once. The dictionary returned belongs
    // to the caller, usually to be passed straight to Put.
    static CFDictionaryRef Dict(std::initializer_list<std::pair<const char*, CFTypeRef>> entries) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        for (auto& [k, v] : entries) {
            CFStringRef key = CFStr(k);
            CFDictionarySetValue(d, key, v);
            CFRelease(key);
            CFRelease(v);
        }
        return d;
    }
    // The result is filled with 77 and "stale" first, so a field that GetHostPref leaves untouched
    // shows up as a wrong value instead of passing as zero or empty.
    static PrefValue Read(const char* host, const char* key, const PrefValueType& type) {
        PrefValue v;
        v.value = 77;
        v.text.Assign("stale");
        v.host.Assign("stale");
        GetHostPref(String2502(host), String255(key), type, v);
        return v;
    }
    DebugLineProc previous_ = nullptr;
};

TEST_F(PreferencesTest, StoredValuesConvertToTheTypeAsked) {
    // A null text means the text form is not checked. The Boolean constants are retained so that
    // the CFRelease at the end of the loop balances for them too. The limits sit right at the
    // edge: 4294967295 is the largest UInt32 and is accepted, 4294967296 is refused. " -12 " gives
    // the number -12 while its text keeps the spaces.
    struct Case {
        CFTypeRef stored;
        const PrefValueType* type;
        bool ok;
        SInt64 value;
        const char* text;
    } cases[] = {
        {CFStr("yes"), &kPrefBooleanType, true, 1, "yes"},
        {CFStr("TRUE"), &kPrefBooleanType, true, 1, "TRUE"},
        {CFStr("No"), &kPrefBooleanType, true, 0, "No"},
        {CFStr("fAlSe"), &kPrefBooleanType, true, 0, "fAlSe"},
        {CFStr("maybe"), &kPrefBooleanType, false, 0, ""},
        {CFStr(" -12 "), &kPrefSInt32Type, true, -12, " -12 "},
        {CFStr("-12"), &kPrefUInt32Type, false, 0, ""},
        {CFStr("4294967296"), &kPrefUInt32Type, false, 0, ""},
        {CFStr("4294967295"), &kPrefUInt32Type, true, 4294967295LL, "4294967295"},
        {Num(5), &kPrefBooleanType, false, 0, ""},
        {Num(42), &kPrefTextType, true, 42, "42"},
        {Num(-7), &kPrefTextType, true, -7, "-7"},
        {Num(INT64_MIN), &kPrefTextType, true, INT64_MIN, "-9223372036854775808"},
        {CFRetain(kCFBooleanTrue), &kPrefTextType, true, 1, "1"},
        {CFRetain(kCFBooleanFalse), &kPrefTextType, true, 0, "0"},
        {CFRetain(kCFBooleanTrue), &kPrefSInt32Type, true, 1, nullptr},
        {CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("x"), 1), &kPrefTextType, false, 0, ""},
    };
    for (const Case& c : cases) {
        PrefValue v;
        v.host.Assign("before");
        bool ok = ParsePrefValue(String255("ftp:h:*:*"), c.stored, *c.type, v);
        EXPECT_EQ(ok, c.ok) << vltest::TextOf(CFCopyDescription(c.stored));
        if (c.ok) {
            EXPECT_EQ(v.value, c.value);
            if (c.text != nullptr) {
                EXPECT_EQ(v.text.Str(), c.text);
            }
            EXPECT_EQ(v.host.Str(), "ftp:h:*:*");
        } else {
            EXPECT_EQ(v.host.Str(), "before"); // the source is named only on success
        }
        CFRelease(c.stored);
    }
    // A null stored value counts as an ordinary failed conversion.
    PrefValue v;
    EXPECT_FALSE(ParsePrefValue(String255("DEFAULT"), nullptr, kPrefTextType, v));
}

TEST_F(PreferencesTest, PlainValuesFallBackToTheFactoryDefaultWithMessage59) {
    // "maybe" is no Boolean, so the read falls back to the factory default, which is true and
    // gives 1. The source is still named as DEFAULT, and the bad value is reported in a single
    // line.
    Put("HTTPSVerifyCertificates", CFStr("maybe"));
    PrefValue v = Read("DEFAULT", "HTTPSVerifyCertificates", kPrefBooleanType);
    EXPECT_EQ(v.value, 1);
    EXPECT_EQ(v.host.Str(), "DEFAULT");
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_NE(gLines[0].find("HTTPSVerifyCertificates"), std::string::npos);
    EXPECT_NE(gLines[0].find("wrong kind"), std::string::npos);

    Put("HTTPSVerifyCertificates", Num(5)); // out of Boolean range
    EXPECT_TRUE(GetPrefBoolean(String255("DEFAULT"), String255("HTTPSVerifyCertificates")));

    // A plain value holds for any host, so the ftp URL reads false. The host name
    // "VARNLODE-DEFAULT" passes over the stored value and reads the factory default, still true.
    Put("HTTPSVerifyCertificates", CFRetain(kCFBooleanFalse));
    EXPECT_FALSE(GetPrefBoolean(String255("fLI ftp://h.example/"), String255("HTTPSVerifyCertificates")));
    EXPECT_TRUE(GetPrefBoolean(String255("VARNLODE-DEFAULT"), String255("HTTPSVerifyCertificates")));

    // With nothing stored and no factory default the result is zero and empty text, yet the source
    // reads DEFAULT. Read's 77 and "stale" must all have been overwritten.
    v = Read("fLI ftp://h.example/", "Missing", kPrefTextType);
    EXPECT_EQ(v.value, 0);
    EXPECT_EQ(v.text.Str(), "");
    EXPECT_EQ(v.host.Str(), "DEFAULT");
}

TEST_F(PreferencesTest, TheMostSpecificHostEntryWins) {
    Put("Speed", Dict({{"DEFAULT", Num(1)},
                       {"ftp:*:*:*", Num(2)},
                       {"ftp:h.example:*:*", Num(3)},
                       {"*:h.example:*:/pub", Num(4)},
                       {"sftp:h.example:*:*", Num(5)}}));
    struct Case {
        const char* host;
        SInt64 value;
        const char* source;
    } cases[] = {
        {"fLI ftp://h.example/", 3, "ftp:h.example:*:*"},
        {"fLI ftp://other.example/", 2, "ftp:*:*:*"},
        {"fLI ftp://h.example//pub/x", 3, "ftp:h.example:*:*"}, // 0x60000 beats 0x20000 + 4
        {"wLI webdav://h.example/pub/x", 4, "*:h.example:*:/pub"},
        {"hLI http://nowhere.example/", 1, "DEFAULT"},
        {"not a url", 1, "DEFAULT"}, // never a per-host entry
        {"DEFAULT", 1, "DEFAULT"},
    };
    for (const Case& c : cases) {
        PrefValue v = Read(c.host, "Speed", kPrefSInt64Type);
        EXPECT_EQ(v.value, c.value) << c.host;
        EXPECT_EQ(v.host.Str(), c.source) << c.host;
    }
}

TEST_F(PreferencesTest, EqualScoresKeepTheEntryEnumeratedFirst) {
    // Both entries score 0x20000: one names the host, the other the user.
    Put("Speed", Dict({{"*:h.example:*:*", Num(2)}, {"*:*:x:*", Num(3)}}));
    // Core Foundation promises no order for dictionary keys, so the test asks the stored
    // dictionary which key comes first rather than relying on the order in the literal above.
    auto d = static_cast<CFDictionaryRef>(Stored("Speed"));
    ASSERT_NE(d, nullptr);
    CFIndex n = CFDictionaryGetCount(d);
    std::vector<const void*> keys(static_cast<size_t>(n)), values(static_cast<size_t>(n));
    CFDictionaryGetKeysAndValues(d, keys.data(), values.data());
    std::string first = vltest::TextOf(static_cast<CFStringRef>(keys[0]));
    CFRelease(d);
    // The URL names both the host h.example and the user x, so the two entries both match and tie.
    PrefValue v = Read("fLI ftp://x@h.example/", "Speed", kPrefSInt64Type);
    EXPECT_EQ(v.host.Str(), first);
}

TEST_F(PreferencesTest, WrongHostEntriesAreSkippedWithMessage60) {
    // For the ftp URL the matching entry is a 9 and DEFAULT is "sometimes", neither of them a
    // Boolean. The good sftp entry does not match that host and must not be borrowed; the sftp URL
    // at the end does find it.
    Put("Flag",
        Dict({{"DEFAULT", CFStr("sometimes")}, {"ftp:h.example:*:*", Num(9)}, {"sftp:*:*:*", CFStr("yes")}}));
    EXPECT_FALSE(GetPrefBoolean(String255("fLI ftp://h.example/"), String255("Flag")));
    // both bad entries are reported (the DEFAULT one in the walk and when it is used)
    ASSERT_GE(gLines.size(), 4u);
    // A report spans several lines: the first names the preference, and the host key stands alone
    // on a line ending in a carriage return. Comparing whole lines keeps a mention elsewhere from
    // counting.
    bool sawEntry = false;
    for (const std::string& line : gLines)
        sawEntry = sawEntry || line == "ftp:h.example:*:*\r";
    EXPECT_TRUE(sawEntry);
    EXPECT_NE(gLines[0].find("Flag"), std::string::npos);
    EXPECT_TRUE(GetPrefBoolean(String255("sLI sftp://h.example/"), String255("Flag")));
}

TEST_F(PreferencesTest, TypedSettersWriteTheEntryThatGovernsTheHost) {
    // Only a plain value: the URL's write replaces it.
    Put("HTTPSVerifyCertificates", CFRetain(kCFBooleanTrue));
    SetPrefBoolean(String255("fLI ftp://h.example/"), String255("HTTPSVerifyCertificates"), false);
    CFPropertyListRef s = Stored("HTTPSVerifyCertificates");
    // Comparing pointers is enough, as kCFBooleanFalse is a single shared object. It also shows
    // that the plain value was replaced and not turned into a dictionary.
    EXPECT_EQ(s, kCFBooleanFalse);
    SafeCFRelease(s);

    // A matching entry takes the write; other hosts keep DEFAULT.
    Put("Speed", Dict({{"DEFAULT", Num(1)}, {"ftp:h.example:*:*", Num(3)}}));
    // The first URL matches the ftp:h.example entry, so 3 becomes -5 there. The second matches
    // only DEFAULT, so 1 becomes 8. The count of 2 below proves that a write through a URL adds no
    // entry.
    SetPrefInteger(String255("fLI ftp://h.example/x"), String255("Speed"), -5);
    SetPrefInteger(String255("fLI ftp://other.example/"), String255("Speed"), 8);
    EXPECT_EQ(GetPrefInteger(String255("fLI ftp://h.example/"), String255("Speed")), -5);
    EXPECT_EQ(GetPrefInteger(String255("DEFAULT"), String255("Speed")), 8);
    s = Stored("Speed");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(s)), 2);
    SafeCFRelease(s);

    // 4000000000 fits UInt32 but lies above 2147483647, so the same stored value reads back whole
    // as unsigned and as 0 through GetPrefInteger.
    SetPrefUInt32(String255("DEFAULT"), String255("Name"), 4000000000u);
    EXPECT_EQ(GetPrefUInt32(String255("DEFAULT"), String255("Name")), 4000000000u);
    EXPECT_EQ(GetPrefInteger(String255("DEFAULT"), String255("Name")), 0); // out of SInt32 range

    // Two of the five letters take two bytes each in UTF-8, so confusing characters with bytes, or
    // a wrong encoding, would show in either way of reading the text back.
    SetPrefString(String255("DEFAULT"), String255("Name"), String255("grüße"));
    String255 text;
    GetPrefString(String255("DEFAULT"), String255("Name"), text);
    EXPECT_EQ(text.Str(), "grüße");
    CFStringRef cf = CopyPrefCFString(String255("DEFAULT"), String255("Name"));
    EXPECT_EQ(vltest::TextOf(cf), "grüße");
    SafeCFRelease(cf);
}

TEST_F(PreferencesTest, AHostKeyWriteTurnsAPlainValueIntoADictionary) {
    Put("Speed", Num(4));
    // Unlike a URL, a host key names its entry exactly. The plain 4 moves to DEFAULT and the 6 is
    // added beside it, so both can be read. The later write to DEFAULT changes the 4 to 5 and
    // leaves the host's 6 alone.
    SetHostPref(String255("ftp:h.example:*:*"), String255("Speed"), Num(6));
    EXPECT_EQ(GetPrefInteger(String255("DEFAULT"), String255("Speed")), 4);
    EXPECT_EQ(GetPrefInteger(String255("fLI ftp://h.example/"), String255("Speed")), 6);
    SetHostPref(String255("DEFAULT"), String255("Speed"), Num(5));
    EXPECT_EQ(GetPrefInteger(String255("DEFAULT"), String255("Speed")), 5);
    EXPECT_EQ(GetPrefInteger(String255("fLI ftp://h.example/"), String255("Speed")), 6);

    Put("Missing", nullptr);
    // With nothing stored before, the new dictionary holds just the named host, and no DEFAULT
    // entry is made up for it.
    SetHostPref(String255("ftp:h.example:*:*"), String255("Missing"), Num(1));
    CFPropertyListRef s = Stored("Missing");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFGetTypeID(s), CFDictionaryGetTypeID());
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(s)), 1);
    SafeCFRelease(s);
}

TEST_F(PreferencesTest, ArraysComeFromTheDomainElseTheFactoryButNeverAnotherType) {
    // A string is not wrapped into an array of one item: the stored value has the wrong type, so
    // the answer is null.
    Put("List", CFStr("not an array"));
    EXPECT_EQ(GetPrefArray(String255("List")), nullptr);
    const void* items[] = {CFSTR("a")};
    Put("List", CFArrayCreate(nullptr, items, 1, &kCFTypeArrayCallBacks));
    CFArrayRef a = GetPrefArray(String255("List"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(CFArrayGetCount(a), 1);
    CFRelease(a);
}

// Ties a descriptor's lifetime to the scope. It is initialized at once so that the destructor can
// dispose of it even when the call meant to fill it fails. Don't copy one, since both copies would
// dispose of the same data.
struct Desc {
    AEDesc d;
    Desc() { MyAEInitializeDesc(d); }
    ~Desc() { MyAEDisposeDesc(d); }
};

TEST_F(PreferencesTest, ScriptsSeeEveryKeyWithAFactoryDefault) {
    // A name is a preference key, optionally followed by a colon and a host key. The factory
    // default belongs to the preference as a whole, so asking for it with a host is answered with
    // -1728, errAENoSuchObject. An unknown protocol such as gopher, an unknown property and a key
    // without a factory default get the same answer.
    struct Case {
        const char* name;
        OSType property;
        OSStatus err;
    } cases[] = {
        {"HTTPSVerifyCertificates", kPrefPropType, noErr},
        {"HTTPSVerifyCertificates", kPrefPropDefault, noErr},
        {"HTTPSVerifyCertificates", kPrefPropContents, noErr}, // nothing stored: the factory default
        {"HTTPSVerifyCertificates:ftp:h.example:*:*", kPrefPropDefault, -1728},
        {"HTTPSVerifyCertificates:gopher:h.example:*:*", kPrefPropType, -1728},
        {"HTTPSVerifyCertificates", 'xxxx', -1728},
        {"Speed", kPrefPropType, -1728}, // no factory default
        {"IgnoreInListings", kPrefPropType, noErr},
    };
    for (const Case& c : cases) {
        Desc r;
        EXPECT_EQ(GetPrefProperty(String2502(c.name), c.property, r.d), c.err) << c.name;
    }
    // An empty host after the colon means the preference itself. Existence hangs on the factory
    // default and not on a stored value, which is why Speed does not exist here.
    EXPECT_TRUE(PrefPropertyExists(String2502("HTTPSVerifyCertificates:")));
    EXPECT_FALSE(PrefPropertyExists(String2502("Speed")));

    Desc type;
    ASSERT_EQ(GetPrefProperty(String2502("HTTPSVerifyCertificates"), kPrefPropType, type.d), noErr);
    EXPECT_EQ(type.d.descriptorType, OSType(typeEnumerated));
    OSType code = 0;
    AEGetDescData(&type.d, &code, sizeof code);
    EXPECT_EQ(code, OSType(kPrefTypeBoolean));

    Desc def;
    ASSERT_EQ(GetPrefProperty(String2502("HTTPSVerifyCertificates"), kPrefPropDefault, def.d), noErr);
    // Starts as the opposite of the expected answer, so a call that reported success without
    // setting it would be caught.
    Boolean b = false;
    ASSERT_EQ(GetDescBoolean(def.d, b), noErr);
    EXPECT_TRUE(b);
}

TEST_F(PreferencesTest, ScriptsWriteExactlyTheHostTheyName) {
    // Begins with a plain true, so the write for a single host has to build a dictionary and carry
    // the old value over to DEFAULT.
    Put("HTTPSVerifyCertificates", CFRetain(kCFBooleanTrue));
    Desc no;
    ASSERT_EQ(MakeBooleanDesc(false, no.d), noErr);
    // Type and default can be read but not set: -10003 is errAENotModifiable. Speed has no factory
    // default, so to scripts it does not exist and the answer is -1728 instead.
    EXPECT_EQ(SetPrefProperty(String2502("HTTPSVerifyCertificates"), kPrefPropType, no.d), -10003);
    EXPECT_EQ(SetPrefProperty(String2502("HTTPSVerifyCertificates"), kPrefPropDefault, no.d), -10003);
    EXPECT_EQ(SetPrefProperty(String2502("Speed"), kPrefPropContents, no.d), -1728);
    EXPECT_EQ(
        SetPrefProperty(String2502("HTTPSVerifyCertificates:ftp:h.example:*:*"), kPrefPropContents, no.d),
        noErr);
    CFPropertyListRef s = Stored("HTTPSVerifyCertificates");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(CFGetTypeID(s), CFDictionaryGetTypeID());
    EXPECT_EQ(CFDictionaryGetValue(static_cast<CFDictionaryRef>(s), CFSTR("DEFAULT")), kCFBooleanTrue);
    SafeCFRelease(s);
    EXPECT_FALSE(GetPrefBoolean(String255("fLI ftp://h.example/"), String255("HTTPSVerifyCertificates")));
    EXPECT_TRUE(GetPrefBoolean(String255("fLI ftp://other.example/"), String255("HTTPSVerifyCertificates")));

    Desc got;
    ASSERT_EQ(
        GetPrefProperty(String2502("HTTPSVerifyCertificates:ftp:h.example:*:*"), kPrefPropContents, got.d),
        noErr);
    Boolean b = true;
    ASSERT_EQ(GetDescBoolean(got.d, b), noErr);
    EXPECT_FALSE(b);
    // Scripts get the named entry or nothing. x.example has no entry of its own, so the answer is
    // -1728, whereas GetPrefBoolean above falls back to DEFAULT for other.example.
    Desc none;
    EXPECT_EQ(
        GetPrefProperty(String2502("HTTPSVerifyCertificates:ftp:x.example:*:*"), kPrefPropContents, none.d),
        -1728);

    // Text that is no Boolean is a coercion error, answered as it is.
    Desc text;
    ASSERT_EQ(MakeTextDesc(String255("sometimes"), text.d), noErr);
    EXPECT_NE(SetPrefProperty(String2502("HTTPSVerifyCertificates"), kPrefPropContents, text.d), noErr);

    // A DEFAULT value that does not convert reads the factory default.
    Put("HTTPSVerifyCertificates", CFStr("sometimes"));
    Desc fallback;
    ASSERT_EQ(GetPrefProperty(String2502("HTTPSVerifyCertificates"), kPrefPropContents, fallback.d), noErr);
    ASSERT_EQ(GetDescBoolean(fallback.d, b), noErr);
    EXPECT_TRUE(b);

    // Checks the descriptor helpers by themselves: a negative 64-bit number must survive the round
    // trip, and reading it as a Boolean gives -1700, errAECoercionFail.
    Desc number;
    ASSERT_EQ(MakeCompDesc(-3, number.d), noErr);
    SInt64 n = 0;
    ASSERT_EQ(GetDescComp(number.d, n), noErr);
    EXPECT_EQ(n, -3);
    EXPECT_EQ(GetDescBoolean(number.d, b), -1700); // an 8-byte number is no Boolean
}

TEST_F(PreferencesTest, StartUpMigratesIgnoreListsAndRenamesOnce) {
    // SetUp has already started the store once. It is released so that the lists in their old form
    // are in the domain before the start that has to convert them.
    ReleasePrefDefaults();
    Put("IgnoreInListings", CFStr("a\rb\rc"));
    Put("IgnoreInMirrors", CFStr("x\ny"));
    ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    String2502 text;
    GetPrefString(String255("DEFAULT"), String255("IgnoreInListings"), text);
    // Carriage returns between the items become line feeds. The mirrors list already uses line
    // feeds and must come through unchanged.
    EXPECT_EQ(text.Str(), "a\nb\nc");
    GetPrefString(String255("DEFAULT"), String255("IgnoreInMirrors"), text);
    EXPECT_EQ(text.Str(), "x\ny");
    CFPropertyListRef flag = Stored("RenameVarnlode7PrefKeys");
    EXPECT_EQ(flag, kCFBooleanTrue);
    SafeCFRelease(flag);

    // ReplaceLFWithCR goes the other way. The mixed input shows that existing carriage returns are
    // kept while the line feed is changed.
    String255 s("a\rb\nc");
    ReplaceLFWithCR(s);
    EXPECT_EQ(s.Str(), "a\rb\rc");
}

TEST_F(PreferencesTest, ChangesReachTheFileWithinTheSaveDelay) {
    // Both environment variables used in these last tests must be set, as building a std::string
    // from a null pointer is undefined.
    const std::string file =
        std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode/com.tamvoro.varnlode.plist";
    // Writes out pending changes first, so the file on disk lacks Name, which SetUp cleared. The
    // first check then shows that SetPrefString alone does not write at once.
    ASSERT_EQ(SynchronizePreferences(), noErr);
    SetPrefString(String255("DEFAULT"), String255("Name"), String255("saved later"));
    // The file is read by Python's plistlib, so the check does not rest on the Core Foundation
    // code that wrote it. repr puts quotes round a string, which keeps a missing key, None, apart
    // from the text "None".
    const std::string script = "import plistlib,sys\n"
                               "d=plistlib.load(open(sys.stdin.readline().strip(),'rb'))\n"
                               "print(repr(d.get('Name')))\n";
    EXPECT_EQ(vltest::RunPythonLines(script, {file}), std::vector<std::string>{"None"});
    // Polls up to 100 times for 0.1 seconds, about ten seconds in all, and stops as soon as the
    // text is in the file. The wait is spent inside the event loop so that the delayed save gets a
    // chance to run.
    for (int i = 0; i < 100 && vltest::ReadWholeFile(file).find("saved later") == std::string::npos; ++i)
        RunCurrentEventLoop(0.1);
    EXPECT_EQ(vltest::RunPythonLines(script, {file}), std::vector<std::string>{"'saved later'"});
}

TEST_F(PreferencesTest, TheBundleDefaultsHoldEveryKeyReadInItsType) {
    // Prints a line such as "IgnoreInListings str" for each key. plistlib turns a plist Boolean
    // into bool and a string into str, so comparing whole lines checks the key and its type
    // together.
    const std::string script = "import plistlib,sys\n"
                               "d=plistlib.load(open(sys.stdin.readline().strip(),'rb'))\n"
                               "for k in sorted(d): print(k, type(d[k]).__name__)\n";
    std::string file = std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/PrefDefaults.plist";
    std::vector<std::string> lines = vltest::RunPythonLines(script, {file});
    // Only these keys are required; further ones in the file do no harm.
    for (const char* expected : {"HTTPSVerifyCertificates bool", "IgnoreInListings str",
                                 "IgnoreInMirrors str", "IgnoreInTransfers str", "DefaultFilePermission str",
                                 "DefaultDirectoryPermission str", "DefaultUploadPermission str"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
}

} // namespace
