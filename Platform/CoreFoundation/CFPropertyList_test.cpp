/*
 * Exercises reading, writing, copying and validating property lists through the public calls, with
 * Python's plistlib as an independent second opinion on the XML and binary forms. Strings become
 * CFData, Parse reads them and hands back a value the caller releases, and RunPython runs scripts
 * that exchange lists with the tests through temporary files. The tests build or damage a list,
 * pass it through the calls and compare values, messages or error codes. They cover round trips,
 * mutability, refused input, values XML cannot carry, and shared references whose expansion would
 * be huge. The exchanges with plistlib need a python3 on the path.
 */
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "CoreFoundation/CFPropertyList.h"
#include "CoreFoundation/CoreFoundation.h"

namespace {

// An unset or empty TMPDIR falls back to /tmp, giving names like /tmp/cfplist-123-script.py. The
// process id keeps test processes running side by side apart; within one process the same name
// gives the same path, so a file has to be finished with before its name is used again.
std::string TempPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/cfplist-" + std::to_string(getpid()) + "-" + name;
}

// Runs a python3 script and returns its standard output; the exit status
// must be 0.
std::string RunPython(const std::string& script) {
    std::string path = TempPath("script.py");
    vltest::WriteWholeFile(path, script);
    std::string out;
    // Standard error is merged into the output, so that a Python traceback shows up in the failure
    // message. It also means that a mere warning would break a test comparing the output exactly.
    FILE* p = popen(("python3 " + vltest::ShellQuoted(path) + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return "popen failed";
    char buf[4096];
    size_t n;
    // Appending by count rather than as a C string keeps zero bytes in the output; fread gives 0
    // at the end of the stream and ends the loop.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose waits for the script to finish, so the script file is removed only after Python is
    // done with it. A bad status is a non-fatal failure, and the output is still returned.
    int status = pclose(p);
    std::remove(path.c_str());
    EXPECT_EQ(status, 0) << out;
    return out;
}

// The length travels with the bytes, so binary lists with zero bytes pass through unharmed. The
// caller releases the result.
CFDataRef DataOf(const std::string& s) {
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), CFIndex(s.size()));
}

// Copies the bytes, so the string stays good after the data is released.
std::string BytesOf(CFDataRef d) {
    return std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(d)), size_t(CFDataGetLength(d)));
}

// Reads the binary form as well as XML, despite the name of the call inside, and several tests
// rely on that. The caller releases the result. error is written only when the call gives a
// message, so an empty string stays empty after a clean read.
CFPropertyListRef Parse(const std::string& xml, CFOptionFlags mutability, std::string* error = nullptr) {
    CFDataRef data = DataOf(xml);
    CFStringRef message = nullptr;
    CFPropertyListRef plist = CFPropertyListCreateFromXMLData(nullptr, data, mutability, &message);
    CFRelease(data);
    // The message belongs to this function whether or not the caller asked for its text, so it is
    // released on both paths.
    if (message) {
        char buf[512];
        CFStringGetCString(message, buf, sizeof buf, kCFStringEncodingUTF8);
        if (error)
            *error = buf;
        CFRelease(message);
    }
    return plist;
}

// A tree with every type, text that needs escaping and non-ASCII text.
CFDictionaryRef MakeSample() {
    // The dictionary has retaining callbacks, which is why the values made below can be released
    // as soon as they are set. The caller releases the dictionary itself.
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    // This is -(2^53 + 1), which a double cannot hold: an integer passed through floating point on
    // the way would come back as -9007199254740992.
    const SInt64 big = -9007199254740993LL;
    // 0.1 has no exact binary form, so the text written has to carry enough digits to lead back to
    // the very same double.
    const double real = 0.1;
    CFNumberRef n1 = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
    CFNumberRef n2 = CFNumberCreate(nullptr, kCFNumberFloat64Type, &real);
    CFDateRef date = CFDateCreate(nullptr, 1e9); // 2032-09-09T01:46:40Z
    // Five bytes are no multiple of three, so their base64 form needs padding.
    const UInt8 bytes[] = {0, 1, 2, 0xFF, 0xFE};
    CFDataRef data = CFDataCreate(nullptr, bytes, 5);
    // Holds the characters XML must escape, a two-byte UTF-8 letter, and a character outside the
    // basic plane that takes a surrogate pair in UTF-16.
    CFStringRef text =
        CFStringCreateWithCString(nullptr, "a < b & c > d \xC3\xA9\xF0\x9F\x98\x80", kCFStringEncodingUTF8);
    const void* items[] = {n1, kCFBooleanTrue, kCFBooleanFalse, CFSTR("")};
    CFArrayRef array = CFArrayCreate(nullptr, items, 4, &kCFTypeArrayCallBacks);
    CFArrayRef empty = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    CFDictionarySetValue(d, CFSTR("zeta"), text);
    CFDictionarySetValue(d, CFSTR("alpha"), array);
    CFDictionarySetValue(d, CFSTR("real"), n2);
    CFDictionarySetValue(d, CFSTR("when"), date);
    CFDictionarySetValue(d, CFSTR("blob"), data);
    CFDictionarySetValue(d, CFSTR("empty"), empty);
    CFDictionarySetValue(d, CFSTR("k&y"), CFSTR("v"));
    // An XML parser turns a raw carriage return into a line feed, so these line ends survive only
    // if the writer puts them down as character references.
    CFDictionarySetValue(d, CFSTR("lines"), CFSTR("one\r\ntwo\rthree\n"));
    for (CFTypeRef o : {CFTypeRef(n1), CFTypeRef(n2), CFTypeRef(date), CFTypeRef(data), CFTypeRef(text),
                        CFTypeRef(array), CFTypeRef(empty)})
        CFRelease(o);
    return d;
}

TEST(CFPropertyList, XMLWrittenHereIsReadByPlistlib) {
    CFDictionaryRef sample = MakeSample();
    CFDataRef xml = CFPropertyListCreateXMLData(nullptr, sample);
    ASSERT_NE(xml, nullptr);
    const std::string text = BytesOf(xml);
    EXPECT_NE(text.find("<!DOCTYPE plist"), std::string::npos);
    // Checks layout and value at once: a key inside the root dict stands behind one tab, an item
    // of the array under it behind two, and the integer keeps all its digits.
    EXPECT_NE(text.find("\n\t<key>alpha</key>\n\t<array>\n\t\t<integer>-9007199254740993</integer>"),
              std::string::npos);
    EXPECT_LT(text.find("<key>alpha</key>"), text.find("<key>zeta</key>")); // sorted keys
    const std::string path = TempPath("written.plist");
    vltest::WriteWholeFile(path, text);
    // Each value has an assert of its own, so a mismatch ends the script with a traceback and a
    // non-zero status, and "ok" is printed only when all of them hold. The doubled backslashes let
    // Python, not C++, read the escapes.
    std::string out = RunPython("import plistlib, datetime\n"
                                "d = plistlib.load(open('" +
                                path +
                                "', 'rb'))\n"
                                "assert d['alpha'] == [-9007199254740993, True, False, ''], d['alpha']\n"
                                "assert d['real'] == 0.1\n"
                                "assert d['when'] == datetime.datetime(2032, 9, 9, 1, 46, 40), d['when']\n"
                                "assert d['blob'] == bytes([0, 1, 2, 255, 254])\n"
                                "assert d['zeta'] == 'a < b & c > d \\u00e9\\U0001F600'\n"
                                "assert d['empty'] == [] and d['k&y'] == 'v'\n"
                                "assert d['lines'] == 'one\\r\\ntwo\\rthree\\n', repr(d['lines'])\n"
                                "print('ok')\n");
    EXPECT_EQ(out, "ok\n");

    // And the same text reads back here to an equal tree.
    CFPropertyListRef back = Parse(text, kCFPropertyListImmutable);
    EXPECT_TRUE(CFEqual(back, sample));
    if (back)
        CFRelease(back);
    std::remove(path.c_str());
    CFRelease(xml);
    CFRelease(sample);
}

TEST(CFPropertyList, PlistlibOutputIsReadHereInBothForms) {
    // The same values go through both forms, so the checks below hold the XML and binary readers
    // to a single result. The fmt added to most messages tells which form failed.
    for (const char* fmt : {"FMT_XML", "FMT_BINARY"}) {
        const std::string path = TempPath("python.plist");
        RunPython("import plistlib, datetime\n"
                  "d = {'name': 'caf\\u00e9 & <tag>', 'count': 42, 'neg': -7, 'big': 2**62, 'pi': 3.5,\n"
                  "     'on': True, 'off': False, 'raw': b'\\x00\\xffabc', 'list': [1, 'two', [], {}],\n"
                  "     'when': datetime.datetime(2020, 2, 29, 12, 0, 1), 'nested': {'deeper': {'x': 'y'}}}\n"
                  "plistlib.dump(d, open('" +
                  path + "', 'wb'), fmt=plistlib." + fmt + ")\n");
        // The call is not told which form it gets; the binary list has to be recognised from the
        // bytes alone.
        CFPropertyListRef plist = Parse(vltest::ReadWholeFile(path), kCFPropertyListImmutable);
        std::remove(path.c_str());
        ASSERT_NE(plist, nullptr) << fmt;
        ASSERT_EQ(CFGetTypeID(plist), CFDictionaryGetTypeID());
        CFDictionaryRef d = static_cast<CFDictionaryRef>(plist);
        CFStringRef expectedName =
            CFStringCreateWithCString(nullptr, "caf\xC3\xA9 & <tag>", kCFStringEncodingUTF8);
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, CFSTR("name")), expectedName)) << fmt;
        CFRelease(expectedName);
        SInt64 v = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("count"))),
                         kCFNumberSInt64Type, &v);
        EXPECT_EQ(v, 42);
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("neg"))), kCFNumberSInt64Type,
                         &v);
        EXPECT_EQ(v, -7) << fmt;
        // 2^62 is far beyond the 32-bit range, so this fails if the number is narrowed on the way.
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("big"))), kCFNumberSInt64Type,
                         &v);
        EXPECT_EQ(v, 1LL << 62);
        double pi = 0;
        CFNumberGetValue(static_cast<CFNumberRef>(CFDictionaryGetValue(d, CFSTR("pi"))), kCFNumberFloat64Type,
                         &pi);
        EXPECT_EQ(pi, 3.5);
        // Compared as pointers: Core Foundation has one object for true and one for false, and the
        // reader has to hand out those, not numbers equal to them.
        EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("on")), kCFBooleanTrue);
        EXPECT_EQ(CFDictionaryGetValue(d, CFSTR("off")), kCFBooleanFalse);
        CFDataRef raw = static_cast<CFDataRef>(CFDictionaryGetValue(d, CFSTR("raw")));
        // The literal is split because \xff followed directly by abc would be read as one long hex
        // escape. The length 5 is given because the first byte is zero and would otherwise end the
        // string at once.
        EXPECT_EQ(BytesOf(raw), std::string("\0\xff"
                                            "abc",
                                            5))
            << fmt;
        CFArrayRef list = static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("list")));
        EXPECT_EQ(CFArrayGetCount(list), 4);
        CFDateRef when = static_cast<CFDateRef>(CFDictionaryGetValue(d, CFSTR("when")));
        // 1582977601 is 2020-02-29T12:00:01Z in seconds since 1970. Core Foundation counts from
        // 2001, so the expected value is 1582977601 - 978307200 = 604670401.
        EXPECT_EQ(CFDateGetAbsoluteTime(when), 1582977601.0 - kCFAbsoluteTimeIntervalSince1970) << fmt;
        CFDictionaryRef nested = static_cast<CFDictionaryRef>(CFDictionaryGetValue(d, CFSTR("nested")));
        CFDictionaryRef deeper = static_cast<CFDictionaryRef>(CFDictionaryGetValue(nested, CFSTR("deeper")));
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(deeper, CFSTR("x")), CFSTR("y")));
        CFRelease(plist);
    }
}

TEST(CFPropertyList, MutabilityOptions) {
    const std::string xml =
        "<plist version=\"1.0\"><dict><key>a</key><array><string>s</string></array></dict></plist>";
    CFPropertyListRef fixed = Parse(xml, kCFPropertyListImmutable);
    // The cast gets past the type system only; the object itself is immutable, so the call has to
    // leave it as it was, with the count still 1.
    CFDictionarySetValue((CFMutableDictionaryRef)fixed, CFSTR("b"), CFSTR("c"));
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(fixed)), 1);

    // With mutable containers, both the outer dict and the array nested in it have to accept
    // changes, not just the root.
    CFPropertyListRef containers = Parse(xml, kCFPropertyListMutableContainers);
    CFMutableDictionaryRef d = (CFMutableDictionaryRef)containers;
    CFDictionarySetValue(d, CFSTR("b"), CFSTR("c"));
    EXPECT_EQ(CFDictionaryGetCount(d), 2);
    CFMutableArrayRef a = (CFMutableArrayRef)CFDictionaryGetValue(d, CFSTR("a"));
    CFArrayAppendValue(a, CFSTR("t"));
    EXPECT_EQ(CFArrayGetCount(a), 2);
    CFMutableStringRef leaf = (CFMutableStringRef)CFArrayGetValueAtIndex(a, 0);
    CFStringAppend(leaf, CFSTR("!"));
    EXPECT_EQ(CFStringGetLength(leaf), 1); // leaves stay immutable

    // Copying from the immutable tree shows that the option governs the copy whatever the source
    // was. This time the string at the bottom has to accept the append, growing from 1 to 2
    // characters.
    CFPropertyListRef all =
        CFPropertyListCreateDeepCopy(nullptr, fixed, kCFPropertyListMutableContainersAndLeaves);
    CFArrayRef a2 =
        static_cast<CFArrayRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(all), CFSTR("a")));
    CFMutableStringRef leaf2 = (CFMutableStringRef)CFArrayGetValueAtIndex(a2, 0);
    CFStringAppend(leaf2, CFSTR("!"));
    EXPECT_EQ(CFStringGetLength(leaf2), 2);
    EXPECT_EQ(
        CFStringGetLength(static_cast<CFStringRef>(CFArrayGetValueAtIndex(
            static_cast<CFArrayRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(fixed), CFSTR("a"))),
            0))),
        1); // the original is untouched
    for (CFTypeRef o : {fixed, containers, all})
        CFRelease(o);
}

TEST(CFPropertyList, BadInputGivesNilAndAMessage) {
    // messagePart is searched for anywhere in the message, so wording around it may change freely.
    // The integer 18446744073709551616 is 2^64, one more than the largest value the reader keeps,
    // and it has to be refused rather than wrapped or clamped.
    struct Case {
        const char* xml;
        const char* messagePart;
    } cases[] = {
        {"<plist><dict><key>a</key></dict></plist>", "Missing value"},
        {"<plist><dict><string>a</string><string>b</string></dict></plist>", "Expected <key>"},
        {"<plist><integer>12x</integer></plist>", "Bad <integer>"},
        {"<plist><integer>18446744073709551616</integer></plist>", "Bad <integer>"},
        {"<plist><date>yesterday</date></plist>", "Bad <date>"},
        // Dates that do not exist are refused, not rolled over into the next.
        {"<plist><date>2020-12-31T23:59:60Z</date></plist>", "Bad <date>"},
        {"<plist><date>2021-02-29T00:00:00Z</date></plist>", "Bad <date>"},
        {"<plist><date>2020-04-31T12:00:00Z</date></plist>", "Bad <date>"},
        {"<plist><date>2020-01-01T24:00:00Z</date></plist>", "Bad <date>"},
        {"<plist><date>0000-12-31T00:00:00Z</date></plist>", "Bad <date>"},
        {"<plist><data>@@@</data></plist>", "Bad base64"},
        {"<plist><thing/></plist>", "Unknown element"},
        {"<plist><array><string>open</array></plist>", "Malformed XML"},
        {"bplist00 but too short", "Corrupt binary"},
    };
    for (const Case& c : cases) {
        std::string error;
        CFPropertyListRef p = Parse(c.xml, kCFPropertyListImmutable, &error);
        // Both halves matter: no value may come back, and the message has to name the right cause,
        // so a list refused for some other reason fails too.
        EXPECT_EQ(p, nullptr) << c.xml;
        EXPECT_NE(error.find(c.messagePart), std::string::npos) << c.xml << " gave: " << error;
        if (p)
            CFRelease(p);
    }

    // The newer call reports through a CFError with a code instead of a string. Options 0 asks for
    // an immutable tree, and null for format means the caller does not want to know which form it
    // was.
    CFErrorRef err = nullptr;
    CFDataRef junk = DataOf("not a plist");
    EXPECT_EQ(CFPropertyListCreateWithData(nullptr, junk, 0, nullptr, &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(CFErrorGetCode(err), kCFPropertyListReadCorruptError);
    CFRelease(err);
    CFRelease(junk);
}

TEST(CFPropertyList, ExternalEntitiesAreNotExpanded) {
    // The entity in the document points at this file, whose text is a marker easy to look for in
    // the result.
    const std::string secret = TempPath("secret.txt");
    vltest::WriteWholeFile(secret, "SECRET-CONTENT");
    const std::string xml = "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY x SYSTEM \"file://" + secret +
                            "\">]>\n<plist><string>a&x;b</string></plist>";
    CFPropertyListRef p = Parse(xml, kCFPropertyListImmutable);
    // Both outcomes are accepted, a refused document or a string without the entity's text; only
    // the marker must not appear. The string is the plist's single value, so the result can be
    // cast to a string directly.
    if (p != nullptr) {
        char buf[256] = {};
        CFStringGetCString(static_cast<CFStringRef>(p), buf, sizeof buf, kCFStringEncodingUTF8);
        EXPECT_EQ(std::string(buf).find("SECRET"), std::string::npos);
        CFRelease(p);
    }
    std::remove(secret.c_str());
}

TEST(CFPropertyList, WritingRefusesWhatCannotBeReadBack) {
    // One array serves the whole test and is emptied between cases, so each refusal can come only
    // from the single value just added.
    CFMutableArrayRef a = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // kCFNull is a Core Foundation object but not one of the property-list types. Writing and the
    // validity check have to agree on that.
    CFArrayAppendValue(a, kCFNull);
    EXPECT_EQ(CFPropertyListCreateXMLData(nullptr, a), nullptr);
    EXPECT_FALSE(CFPropertyListIsValid(a, kCFPropertyListXMLFormat_v1_0));

    CFArrayRemoveAllValues(a);
    // U+0001 is forbidden in XML 1.0 even as a character reference, so no escaping could save this
    // string.
    const UniChar control[] = {'a', 0x01};
    CFStringRef bad = CFStringCreateWithCharacters(nullptr, control, 2);
    CFArrayAppendValue(a, bad);
    EXPECT_EQ(CFPropertyListCreateXMLData(nullptr, a), nullptr);
    CFRelease(bad);

    CFArrayRemoveAllValues(a);
    // NaN is no moment in time and has no year, month or day to write.
    CFDateRef never = CFDateCreate(nullptr, NAN);
    CFArrayAppendValue(a, never);
    EXPECT_EQ(CFPropertyListCreateXMLData(nullptr, a), nullptr);
    CFRelease(never);

    CFArrayRemoveAllValues(a);
    CFMutableArrayRef inner = CFArrayCreateMutable(nullptr, 0, nullptr); // raw pointers: no retain cycle
    CFArrayAppendValue(inner, inner);
    CFArrayAppendValue(a, inner);
    EXPECT_EQ(CFPropertyListCreateXMLData(nullptr, a), nullptr); // circular: refused, no crash
    // Only this test's own reference goes here; the outer array retained inner and keeps it alive
    // until it is emptied below.
    CFRelease(inner);

    // Nesting the XML reader could not read back is not written.
    for (int levels : {255, 256}) {
        // Starting from a retained reference lets the loop treat v alike on each round: the new
        // array retains v, the old reference is dropped, and v becomes the array. At the end v
        // alone owns the whole chain, and one release frees it.
        CFTypeRef v = CFRetain(CFSTR("leaf"));
        for (int i = 0; i < levels; ++i) {
            const void* items[] = {v};
            CFArrayRef wrap = CFArrayCreate(nullptr, items, 1, &kCFTypeArrayCallBacks);
            CFRelease(v);
            v = wrap;
        }
        CFDataRef xml = CFPropertyListCreateXMLData(nullptr, v);
        // The two counts sit on either side of the limit: 255 arrays around the leaf are written,
        // 256 are refused.
        if (levels == 256) {
            EXPECT_EQ(xml, nullptr);
        } else {
            ASSERT_NE(xml, nullptr);
            // Whatever the writer lets through at its limit, the reader has to accept too, so the
            // deepest tree written is read back and compared.
            CFPropertyListRef back = Parse(BytesOf(xml), kCFPropertyListImmutable);
            EXPECT_TRUE(CFEqual(back, v));
            if (back)
                CFRelease(back);
            CFRelease(xml);
        }
        CFRelease(v);
    }

    CFArrayRemoveAllValues(a);
    CFArrayAppendValue(a, CFSTR("fine"));
    CFErrorRef err = nullptr;
    // The array is valid here, so the refusal comes from the binary format alone, and the error
    // code has to say so.
    EXPECT_EQ(CFPropertyListCreateData(nullptr, a, kCFPropertyListBinaryFormat_v1_0, 0, &err), nullptr);
    ASSERT_NE(err, nullptr);
    EXPECT_EQ(CFErrorGetCode(err), kCFPropertyListWriteStreamError);
    CFRelease(err);
    // The same array in the XML format succeeds, and a null error pointer is accepted.
    CFDataRef ok = CFPropertyListCreateData(nullptr, a, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    EXPECT_NE(ok, nullptr);
    if (ok)
        CFRelease(ok);
    CFRelease(a);
}

TEST(CFPropertyList, AValueXMLCannotCarryIsLeftOutAloneAndSaid) {
    // Text from a binary list or a peer: each poison keeps the rest of the
    // tree writable, and the error names where it was.
    struct Case {
        // The text is kept as UTF-16 units because lone surrogates have no valid UTF-8 form and
        // could not be given as an ordinary string literal.
        const char* name;
        std::vector<UniChar> text;
    } cases[] = {
        {"a control character", {'T', 0x01}},
        {"unit separator", {0x1F}},
        {"U+FFFE", {'a', 0xFFFE}},
        {"U+FFFF", {0xFFFF}},
        {"a lone high surrogate", {'x', 0xD800}},
        {"a lone low surrogate", {0xDC00, 'y'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFStringRef poison = CFStringCreateWithCharacters(nullptr, c.text.data(), CFIndex(c.text.size()));
        CFMutableDictionaryRef inner = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks);
        // The bad text goes into three places: as a dictionary value here, as a key further down,
        // and as an array element in items. The good entries beside it show that only the bad ones
        // are dropped.
        CFDictionarySetValue(inner, CFSTR("Title"), poison);
        CFDictionarySetValue(inner, CFSTR("URL"), CFSTR("ftp://example.org/"));
        // The value is fine, but an entry cannot be written without its key, so the whole pair has
        // to go.
        CFDictionarySetValue(inner, poison, CFSTR("under a poisoned key"));
        // Positions matter for the paths checked below: inner is element 1 and the bad string
        // element 2.
        const void* items[] = {CFSTR("first"), inner, poison, CFSTR("last")};
        CFArrayRef children = CFArrayCreate(nullptr, items, 4, &kCFTypeArrayCallBacks);
        CFMutableDictionaryRef root = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(root, CFSTR("Children"), children);
        CFDictionarySetValue(root, CFSTR("Version"), CFSTR("1"));

        CFErrorRef error = nullptr;
        CFDataRef data = CFPropertyListCreateData(nullptr, root, kCFPropertyListXMLFormat_v1_0, 0, &error);
        // Both results are set at once: the data holds what could be written, and the error tells
        // what was not. A caller must therefore not take an error to mean that there is no data.
        ASSERT_NE(data, nullptr);
        ASSERT_NE(error, nullptr) << "the values left out are said";
        CFStringRef description = CFErrorCopyDescription(error);
        char text[512];
        CFStringGetCString(description, text, sizeof text, kCFStringEncodingUTF8);
        // A path joins dictionary keys and array indexes from the root down, so /Children/1/Title
        // is the Title of the second child. The indexes are those of the array as it was passed
        // in.
        EXPECT_NE(std::string(text).find("/Children/1/Title"), std::string::npos) << text;
        EXPECT_NE(std::string(text).find("/Children/2"), std::string::npos) << text;
        CFRelease(description);
        CFRelease(error);

        // Everything else comes back as it was.
        CFPropertyListRef back = Parse(BytesOf(data), kCFPropertyListImmutable);
        ASSERT_NE(back, nullptr);
        auto backRoot = static_cast<CFDictionaryRef>(back);
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(backRoot, CFSTR("Version")), CFSTR("1")));
        auto backChildren = static_cast<CFArrayRef>(CFDictionaryGetValue(backRoot, CFSTR("Children")));
        // Four elements went in and one was dropped, so the gap closes: "last" moves from index 3
        // to index 2, with no empty element left in between.
        ASSERT_EQ(CFArrayGetCount(backChildren), 3);
        EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(backChildren, 0), CFSTR("first")));
        EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(backChildren, 2), CFSTR("last")));
        auto backInner = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(backChildren, 1));
        // Of three entries only URL is left: Title had a bad value and the third a bad key.
        EXPECT_EQ(CFDictionaryGetCount(backInner), 1);
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(backInner, CFSTR("URL")), CFSTR("ftp://example.org/")));
        CFRelease(back);
        CFRelease(data);

        // The calls that cannot say what they left out write nothing.
        EXPECT_EQ(CFPropertyListCreateXMLData(nullptr, root), nullptr);
        EXPECT_FALSE(CFPropertyListIsValid(root, kCFPropertyListXMLFormat_v1_0));
        CFRelease(root);
        CFRelease(children);
        CFRelease(inner);
        CFRelease(poison);
    }
}

} // namespace

namespace {

TEST(CFPropertyList, DamagedBinaryListsFailCleanly) {
    const std::string path = TempPath("damaged.plist");
    RunPython("import plistlib\n"
              "d = {'a': [1, 2.5, 'x' * 20, '\\u00e9', b'\\x00' * 20], 'b': {'c': True}, 'n': -3}\n"
              "plistlib.dump(d, open('" +
              path + "', 'wb'), fmt=plistlib.FMT_BINARY)\n");
    // The undamaged bytes stay in memory as the pattern each damaged copy starts from, so Python
    // runs only once.
    const std::string good = vltest::ReadWholeFile(path);
    std::remove(path.c_str());
    // A binary list has an 8-byte header and a 32-byte trailer, so one that holds anything at all
    // is longer than 40 bytes.
    ASSERT_GT(good.size(), 40u);
    // The untouched list has to parse first, or the failures counted below would say nothing about
    // the damage.
    CFPropertyListRef whole = Parse(good, kCFPropertyListImmutable);
    ASSERT_NE(whole, nullptr);
    CFRelease(whole);
    // Every byte changed to a few telling values, and every length cut: each
    // either parses or fails with a message, reading nothing outside the data.
    int parsed = 0, failed = 0;
    // Starts after the 8 bytes of "bplist00": damage there would stop the data from being taken
    // for a binary list, and the binary reader would go untested.
    for (size_t i = 8; i < good.size(); ++i) {
        for (unsigned char v : {0x00, 0x01, 0x0F, 0x7F, 0x80, 0xFF}) {
            std::string bad = good;
            bad[i] = char(v);
            std::string error;
            // The fully mutable option makes the reader build mutable containers and leaves from
            // the damaged objects.
            CFPropertyListRef p = Parse(bad, kCFPropertyListMutableContainersAndLeaves, &error);
            if (p) {
                ++parsed;
                CFRelease(p);
            } else {
                ++failed;
                // A refusal must say why, whatever byte was hit.
                EXPECT_FALSE(error.empty());
            }
        }
    }
    // Each true prefix is tried, from no bytes up to one short of the whole. The reader finds its
    // way from the trailer at the end of the data, so none of the cuts may yield a value.
    for (size_t n = 0; n < good.size(); ++n) {
        CFPropertyListRef p = Parse(good.substr(0, n), kCFPropertyListImmutable);
        EXPECT_EQ(p, nullptr) << "cut at " << n;
        if (p)
            CFRelease(p);
    }
    // Both counts must be above zero to show that the loop reached both outcomes. Some changes are
    // harmless, such as one ASCII character in a string turned into another.
    EXPECT_GT(failed, 0);
    EXPECT_GT(parsed, 0);
}

} // namespace

namespace {

// The file Python writes of `value`, which the code sets.
std::string PythonPlist(const std::string& code, const char* fmt) {
    // The code must assign to value and end with a line break, since the dump line is appended
    // straight after it.
    const std::string path = TempPath("made-by-python.plist");
    RunPython("import plistlib, datetime\n" + code + "plistlib.dump(value, open('" + path +
              "', 'wb'), fmt=plistlib." + fmt + ")\n");
    // The file is read and removed before returning, so the fixed name can be used again by the
    // next call.
    const std::string bytes = vltest::ReadWholeFile(path);
    std::remove(path.c_str());
    return bytes;
}

TEST(CFPropertyList, IntegersUpToTwoToThe64AndEdgeDatesRoundTrip) {
    // One Python expression serves twice: as the value Python writes, and as want in the script
    // that later judges what was written here.
    const std::string value = "{'top': 2**64 - 1, 'half': 2**63, 'max': 2**63 - 1, 'min': -2**63,"
                              " 'first': datetime.datetime(1, 1, 1, 0, 0, 0),"
                              " 'last': datetime.datetime(9999, 12, 31, 23, 59, 59),"
                              " 'leap': datetime.datetime(2000, 2, 29, 23, 59, 59)}";
    const std::string xmlPath = TempPath("ours.plist");
    // The script grows by one check for each format and runs only once, after the loop, so the
    // files it loads have to stay until then.
    std::string check = "import plistlib, datetime\nwant = " + value + "\n";
    for (const char* fmt : {"FMT_XML", "FMT_BINARY"}) {
        std::string error;
        CFPropertyListRef plist = Parse(PythonPlist("value = " + value + "\n", fmt), 0, &error);
        ASSERT_NE(plist, nullptr) << fmt << ": " << error;
        CFDictionaryRef d = static_cast<CFDictionaryRef>(plist);
        // 2^64 - 1 is neither -1 nor the double 2^64; 2^63 is the double 2^63.
        const SInt64 minusOne = -1;
        const double twoTo64 = 18446744073709551616.0, twoTo63 = 9223372036854775808.0;
        // The unsigned 64-bit pattern of 2^64 - 1 is the signed pattern of -1, so a reader that
        // stored it in a signed integer would make these two equal.
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &minusOne);
        CFNumberRef big = CFNumberCreate(nullptr, kCFNumberFloat64Type, &twoTo64);
        CFNumberRef half = CFNumberCreate(nullptr, kCFNumberFloat64Type, &twoTo63);
        CFTypeRef top = CFDictionaryGetValue(d, CFSTR("top"));
        EXPECT_FALSE(CFEqual(top, n)) << fmt;
        // Turned into a double, 2^64 - 1 rounds up to 2^64 and would compare as equal, so the
        // comparison has to keep the integer exact.
        EXPECT_EQ(CFNumberCompare(static_cast<CFNumberRef>(top), big, nullptr), kCFCompareLessThan) << fmt;
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, CFSTR("half")), half)) << fmt;
        // Asking for a signed 64-bit value that cannot hold the number reports false, yet still
        // stores the nearest one, INT64_MAX.
        SInt64 cut = 0;
        EXPECT_FALSE(CFNumberGetValue(static_cast<CFNumberRef>(top), kCFNumberSInt64Type, &cut)) << fmt;
        EXPECT_EQ(cut, INT64_MAX) << fmt;
        for (CFTypeRef o : {CFTypeRef(n), CFTypeRef(big), CFTypeRef(half)})
            CFRelease(o);
        // Written back here, Python reads the values it wrote.
        CFDataRef xml = CFPropertyListCreateXMLData(nullptr, plist);
        ASSERT_NE(xml, nullptr) << fmt;
        const std::string path = xmlPath + "." + fmt;
        vltest::WriteWholeFile(path, BytesOf(xml));
        check +=
            "got = plistlib.load(open('" + path + "', 'rb'))\nprint('ok' if got == want else repr(got))\n";
        CFRelease(xml);
        CFRelease(plist);
    }
    // One "ok" for each format; a mismatch prints the whole list read instead.
    EXPECT_EQ(RunPython(check), "ok\nok\n");
    std::remove((xmlPath + ".FMT_XML").c_str());
    std::remove((xmlPath + ".FMT_BINARY").c_str());

    // Sixteen-byte integers beyond 64 bits cannot be kept: refused, not cut.
    std::string wide = PythonPlist("value = [2**64 - 1]\n", "FMT_BINARY");
    // In the binary form 0x14 marks an integer of 2^4 = 16 bytes, stored with the highest byte
    // first.
    const size_t marker = wide.find('\x14');
    ASSERT_NE(marker, std::string::npos);
    // The sixteen bytes run from marker + 1 to marker + 16, and the lower eight begin at marker +
    // 9. The byte at marker + 8 is thus the lowest of the upper half, and setting it to 1 adds
    // 2^64.
    wide[marker + 8] = 1; // now 2^64 + 2^64 - 1
    std::string error;
    EXPECT_EQ(Parse(wide, kCFPropertyListImmutable, &error), nullptr);
    EXPECT_NE(error.find("Corrupt"), std::string::npos) << error;
}

TEST(CFPropertyList, DatesOutsideTheYearsOneTo9999AreNotWritten) {
    // Seconds from the reference date (2001) to 0001-01-01 and to 10000-01-01.
    const double firstSecond = -63113904000.0, pastTheLast = 252423993600.0;
    // The half seconds show that fractions round down, not towards zero. Half a second before year
    // 10000 is still 23:59:59, while half a second before year 1 falls in the year before and is
    // refused; cutting towards zero would have let it pass as the first second.
    struct Case {
        CFAbsoluteTime at;
        const char* written; // nullptr: refused
    } cases[] = {
        {firstSecond, "0001-01-01T00:00:00Z"},
        {firstSecond - 0.5, nullptr},
        {pastTheLast - 0.5, "9999-12-31T23:59:59Z"},
        {pastTheLast, nullptr},
        {1e15, nullptr},
        {-1e15, nullptr},
    };
    for (const Case& c : cases) {
        CFDateRef date = CFDateCreate(nullptr, c.at);
        const void* items[] = {date};
        CFArrayRef a = CFArrayCreate(nullptr, items, 1, &kCFTypeArrayCallBacks);
        CFDataRef xml = CFPropertyListCreateXMLData(nullptr, a);
        // The validity check has to give the same verdict as the writer for each date, or a list
        // called valid could not be written.
        EXPECT_EQ(bool(CFPropertyListIsValid(a, kCFPropertyListXMLFormat_v1_0)), c.written != nullptr)
            << c.at;
        if (c.written == nullptr) {
            EXPECT_EQ(xml, nullptr) << c.at;
        } else if (xml == nullptr) {
            // Recorded without leaving the function, so the releases at the end of the loop still
            // run.
            ADD_FAILURE() << "not written: " << c.written;
        } else {
            const std::string text = BytesOf(xml);
            EXPECT_NE(text.find(std::string("<date>") + c.written + "</date>"), std::string::npos) << text;
            // The edge dates also have to be accepted by the reader, so that it and the writer
            // share the same range.
            CFPropertyListRef back = Parse(text, kCFPropertyListImmutable);
            EXPECT_NE(back, nullptr) << c.written;
            if (back)
                CFRelease(back);
        }
        if (xml)
            CFRelease(xml);
        CFRelease(a);
        CFRelease(date);
    }
}

TEST(CFPropertyList, SharedBinaryReferencesAreSharedOnlyWhenImmutable) {
    // Python writes one list and one string once, each referenced twice.
    const std::string file = PythonPlist(
        "one = ['x']\nvalue = {'one': one, 'two': one, 's1': 'shared text', 's2': 'shared text'}\n",
        "FMT_BINARY");
    // Confirms that the text lies in the file only once, so that both keys refer to one object.
    // Without this, the independence checked below would prove nothing.
    ASSERT_EQ(file.find("shared text"), file.rfind("shared text"));

    CFPropertyListRef containers = Parse(file, kCFPropertyListMutableContainers);
    ASSERT_NE(containers, nullptr);
    auto d = static_cast<CFDictionaryRef>(containers);
    // The array was one object in the file. With mutable containers each reference has to get its
    // own copy, or the append would show up under "two" as well.
    CFArrayAppendValue((CFMutableArrayRef)CFDictionaryGetValue(d, CFSTR("one")), CFSTR("y"));
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("one")))), 2);
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("two")))), 1);
    CFRelease(containers);

    // With mutable leaves the strings must be separate too, both those directly in the dict and
    // the "x" inside the two arrays.
    CFPropertyListRef leaves = Parse(file, kCFPropertyListMutableContainersAndLeaves);
    ASSERT_NE(leaves, nullptr);
    d = static_cast<CFDictionaryRef>(leaves);
    CFStringAppend((CFMutableStringRef)CFDictionaryGetValue(d, CFSTR("s1")), CFSTR("!"));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(d, CFSTR("s2")), CFSTR("shared text")));
    auto one = static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("one")));
    auto two = static_cast<CFArrayRef>(CFDictionaryGetValue(d, CFSTR("two")));
    CFStringAppend((CFMutableStringRef)CFArrayGetValueAtIndex(one, 0), CFSTR("!"));
    EXPECT_TRUE(CFEqual(CFArrayGetValueAtIndex(two, 0), CFSTR("x")));
    CFRelease(leaves);
}

TEST(CFPropertyList, ReferencesFormingADAGTakeBoundedWork) {
    // Each level holds the one below twice: n levels make 2^n paths through
    // a file of a few hundred bytes.
    struct Case {
        // Eight levels give 2^8 = 256 leaves, which is cheap to walk in full. Sixty-four would
        // give 2^64, which no walk along all paths could finish, so the operations have to give up
        // there instead.
        int levels;
        bool whole; // small enough to be written, copied and compared
    } cases[] = {{8, true}, {64, false}};
    for (const Case& c : cases) {
        const std::string file = PythonPlist("value = 'leaf'\nfor _ in range(" + std::to_string(c.levels) +
                                                 "):\n    value = [value, value]\n",
                                             "FMT_BINARY");
        // The size shows that Python stored each level once and not expanded; otherwise the file
        // would double with each level.
        EXPECT_LT(file.size(), 2000u);
        // Read twice, so that the comparison further down has two separate trees and cannot be
        // settled by their being the same pointer.
        CFPropertyListRef first = Parse(file, kCFPropertyListImmutable);
        CFPropertyListRef second = Parse(file, kCFPropertyListImmutable);
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        std::string error;
        // Mutable containers may not be shared, so this read has to build each path separately.
        // For 64 levels it must fail, while the immutable reads above succeed by sharing.
        CFPropertyListRef mutableCopy = Parse(file, kCFPropertyListMutableContainers, &error);
        CFDataRef xml = CFPropertyListCreateXMLData(nullptr, first);
        CFPropertyListRef deep = CFPropertyListCreateDeepCopy(nullptr, first, kCFPropertyListImmutable);
        EXPECT_EQ(xml != nullptr, c.whole) << c.levels;
        EXPECT_EQ(deep != nullptr, c.whole) << c.levels;
        EXPECT_EQ(mutableCopy != nullptr, c.whole) << c.levels << ": " << error;
        EXPECT_EQ(bool(CFPropertyListIsValid(first, kCFPropertyListXMLFormat_v1_0)), c.whole);
        // Two reads are equal as far as a bounded comparison can tell.
        EXPECT_EQ(bool(CFEqual(first, second)), c.whole) << c.levels;
        // A description names every leaf, or leaves the rest out.
        CFStringRef description = CFCopyDescription(first);
        CFIndex used = 0;
        const CFRange all = CFRangeMake(0, CFStringGetLength(description));
        // Called first without a buffer to learn the number of bytes, then again to fill a string
        // of just that size, since the length of the description is not known beforehand.
        CFStringGetBytes(description, all, kCFStringEncodingUTF8, 0, false, nullptr, 0, &used);
        std::string text(size_t(used), '\0');
        CFStringGetBytes(description, all, kCFStringEncodingUTF8, 0, false,
                         reinterpret_cast<UInt8*>(text.data()), used, &used);
        CFRelease(description);
        size_t leaves = 0;
        for (size_t at = text.find("leaf"); at != std::string::npos; at = text.find("leaf", at + 1))
            ++leaves;
        // For 8 levels the word has to appear 256 times. For 64 the description is cut short, and
        // the dots are the sign of it.
        if (c.whole)
            EXPECT_EQ(leaves, size_t(1) << c.levels);
        else
            EXPECT_NE(text.find("..."), std::string::npos);
        // The bound is 20 MiB: even a description that was cut short has to stay within reasonable
        // memory.
        EXPECT_LT(text.size(), 20u << 20);
        if (c.whole) {
            EXPECT_TRUE(CFEqual(deep, first));
            EXPECT_TRUE(CFEqual(mutableCopy, first));
            CFPropertyListRef back = xml ? Parse(BytesOf(xml), kCFPropertyListImmutable) : nullptr;
            EXPECT_TRUE(back && CFEqual(back, first));
            if (back)
                CFRelease(back);
        }
        // For 64 levels the XML, the deep copy and the mutable read are null, hence the test
        // before each release.
        for (CFTypeRef o : {CFTypeRef(xml), deep, mutableCopy, first, second})
            if (o)
                CFRelease(o);
    }
}

} // namespace
