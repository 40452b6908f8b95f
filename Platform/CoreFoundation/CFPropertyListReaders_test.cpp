// The plain XML reader beside libxml2: whatever document it takes reads as
// libxml2 reads it, and it leaves to libxml2 every document it cannot read
// exactly so (where the caller then gets libxml2's value or its error).
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFPropertyList.h"
#include "CoreFoundation/CoreFoundation.h"

namespace {

// A view of the string's own storage, with no copy, so the result is good only while text lives.
// Passed together with text.size(), it lets documents with zero bytes inside reach the readers
// whole.
const UInt8* Bytes(const std::string& text) {
    return reinterpret_cast<const UInt8*>(text.data());
}

// A reader that refuses a document gives null, and the failure messages in ExpectAgree have to
// print in that case too, so null gets a fixed text.
std::string Described(CFTypeRef value) {
    return value ? DescribeUTF8(value) : std::string("(none)");
}

// Both readers over `text`: whether the plain one took it, and (when it did)
// that its value equals libxml2's; when it did not, CFPropertyListCreate-
// FromXMLData answers as libxml2 does.
void ExpectAgree(const std::string& text, bool plain, const std::string& label) {
    std::string error;
    // libxml2 is the yardstick: its value, or the text it leaves in error, is what the other two
    // readings are held to. All three readings ask for the immutable form, so no difference can
    // come from the option.
    CFPropertyListRef general =
        PropertyListFromXMLByLibxml(Bytes(text), text.size(), kCFPropertyListImmutable, error);
    // The plain reader gives no reason with its null, since refusing a document only passes it on.
    // A change in either direction fails the check below: reading too much as well as reading too
    // little.
    CFPropertyListRef quick = PropertyListFromPlainXML(Bytes(text), text.size(), kCFPropertyListImmutable);
    EXPECT_EQ(quick != nullptr, plain) << label << "\n"
                                       << text << "\nlibxml2: " << Described(general) << " " << error;
    // Runs even where plain is false, so a document taken by mistake is still compared. The ASSERT
    // returns from this helper alone, and the caller's loop goes on with its next case.
    if (quick != nullptr) {
        ASSERT_NE(general, nullptr) << label << ": only the plain reader took it; libxml2 says " << error;
        EXPECT_TRUE(CFEqual(quick, general))
            << label << "\nplain:   " << Described(quick) << "\nlibxml2: " << Described(general);
    }
    // The third reading goes through the public call. Its outcome must match libxml2's, so that a
    // caller cannot tell from the answer which reader did the work.
    CFDataRef data = CFDataCreate(nullptr, Bytes(text), CFIndex(text.size()));
    CFStringRef said = nullptr;
    CFPropertyListRef answer =
        CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, &said);
    EXPECT_EQ(answer != nullptr, general != nullptr) << label;
    if (answer != nullptr && general != nullptr) {
        EXPECT_TRUE(CFEqual(answer, general)) << label;
    }
    // For a document libxml2 refuses, the public call has to hand out libxml2's own wording,
    // compared byte for byte, not a message of its own.
    if (general == nullptr) {
        ASSERT_NE(said, nullptr) << label;
        EXPECT_EQ(StringToUTF8(said), error) << label;
    }
    // Which of these are null depends on the case: a refused document leaves no values, a good one
    // no message. The casts give the list a single element type.
    for (CFTypeRef v :
         {CFTypeRef(general), CFTypeRef(quick), CFTypeRef(answer), CFTypeRef(data), CFTypeRef(said)})
        if (v != nullptr)
            CFRelease(v);
}

// The text is a std::string with its own length because the UTF-16 case has zero bytes in it,
// where a plain char pointer would seem to end.
struct Case {
    const char* label;
    std::string text;
};

// Cases built with this also pass through a declaration, a doctype and line ends on both sides of
// the value. Cases that need another prologue spell out their whole document.
std::string Plist(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}

// Nested(2) gives <array><array></array></array>: the innermost array is empty, and depth counts
// arrays alone, with no plist element around them.
std::string Nested(int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += "<array>";
    for (int i = 0; i < depth; ++i)
        s += "</array>";
    return s;
}

TEST(PropertyListReaders, AgreeOnDocumentsThePlainReaderTakes) {
    // Several of these are odd documents that libxml2's route reads leniently, such as stray text
    // in a dict or a second value after the first. The plain reader has to be lenient in the same
    // way, which the value comparison in ExpectAgree shows.
    const Case cases[] = {
        {"every type", Plist("<dict><key>s</key><string>a b</string><key>i</key><integer>-42</integer>"
                             "<key>r</key><real>2.5</real><key>t</key><true/><key>f</key><false/>"
                             "<key>d</key><date>2001-01-01T00:00:00Z</date><key>b</key><data>AAEC/w==</data>"
                             "<key>a</key><array><string>x</string><array/><dict/></array></dict>")},
        {"no declaration, no doctype, no plist element", "<array><string>one</string></array>"},
        {"a key as the value", "<plist><key>k</key></plist>"},
        {"references", Plist("<string>&lt;&gt;&amp;&quot;&apos; &#65;&#x42;&#xe9;&#x1F600;&#13;</string>")},
        {"line ends", Plist("<string>a\r\nb\rc\n\r\rd</string>")},
        {"CDATA with line ends and markup", Plist("<string>x<![CDATA[<a>&amp;\r\n]]]>y</string>")},
        {"comments everywhere",
         "<!-- a -->\n<plist><!--b--><string>p<!-- - -->q</string><!---->\n</plist>\n<!-- c -->"},
        {"text in a dict and element children of a string",
         Plist("<dict>junk<key>k</key> more <string>a<b>hidden</b>c</string></dict>")},
        {"UTF-8 text and a byte-order mark",
         "\xEF\xBB\xBF" + Plist("<string>\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xC2\x85</string>")},
        {"attributes and blanks in tags",
         "<plist version = '1.0' a=\"x > y\" >\n<string b='1' >v</string ></plist >"},
        {"declaration variants",
         "<?xml version='1.0' encoding='utf-8' standalone='yes' ?><string>v</string>"},
        {"doctype with SYSTEM only", "<!DOCTYPE plist SYSTEM \"x.dtd\"><string>v</string>"},
        {"doctype without an identifier", "<!DOCTYPE plist><string>v</string>"},
        {"repeated keys: the later wins",
         Plist("<dict><key>k</key><string>1</string><key>k</key><string>2</string></dict>")},
        {"blanks kept in strings", Plist("<string>  \t padded \n </string>")},
        {"empty and self-closed strings", Plist("<array><string></string><string/><key/></array>")},
        {"a second value is ignored", Plist("<string>first</string><string>second</string>")},
    };
    for (const Case& c : cases)
        ExpectAgree(c.text, true, c.label);
}

TEST(PropertyListReaders, LeaveOtherDocumentsToLibxml) {
    // The false passed below speaks only of the plain reader; whether a value comes back at all is
    // taken from libxml2. The UTF-16 text is given its length, 8 bytes for the four characters
    // <s/>, because a bare literal would end at its first zero byte.
    const Case cases[] = {
        // Well formed, but beyond the plain reader.
        {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><string>\xE9</string>"},
        {"entities of the document", "<!DOCTYPE plist [<!ENTITY e \"x\">]><string>&e;</string>"},
        {"processing instruction", "<plist><?pi data?><string>v</string></plist>"},
        {"namespaced element", "<p:plist xmlns:p=\"urn:x\"><string>v</string></p:plist>"},
        {"default namespace", "<plist xmlns=\"urn:x\"><string>v</string></plist>"},
        {"non-ASCII name", "<plist><str\xC3\xA9>v</str\xC3\xA9></plist>"},
        {"UTF-16", std::string("<\0s\0/\0>\0", 8)},
        {"deep nesting", Nested(210)},
        // Not well formed: libxml2 says why.
        {"unclosed element", Plist("<string>v")},
        {"mismatched end tag", Plist("<string>v</key>")},
        {"undefined entity", Plist("<string>&nbsp;</string>")},
        {"reference to a forbidden character", Plist("<string>&#1;</string>")},
        {"control character", Plist("<string>a\x01</string>")},
        {"invalid UTF-8", Plist("<string>\xC3(</string>")},
        {"overlong UTF-8", Plist("<string>\xC0\xAF</string>")},
        {"surrogate in UTF-8", Plist("<string>\xED\xA0\x80</string>")},
        {"]]> in text", Plist("<string>a]]>b</string>")},
        {"double hyphen in a comment", Plist("<!-- a -- b --><string>v</string>")},
        {"comment ending in a hyphen", Plist("<!-- a ---><string>v</string>")},
        {"duplicate attribute", "<plist a=\"1\" a=\"2\"><string>v</string></plist>"},
        {"attributes without a blank between", "<plist a=\"1\"b=\"2\"><string>v</string></plist>"},
        {"< in an attribute", "<plist a=\"<\"><string>v</string></plist>"},
        {"unquoted attribute", "<plist a=1><string>v</string></plist>"},
        {"text after the document", Plist("<string>v</string>") + "tail"},
        {"two documents", "<string>a</string><string>b</string>"},
        {"declaration not first", " <?xml version=\"1.0\"?><string>v</string>"},
        {"bad public identifier", "<!DOCTYPE plist PUBLIC \"a{b}\" \"x.dtd\"><string>v</string>"},
        {"empty document", ""},
        {"blanks only", " \n "},
        // Well formed, but no property list: the error is libxml2's, line included.
        {"unknown element", Plist("<dict>\n<key>k</key>\n<thing/></dict>")},
        {"bad integer", Plist("<integer>12x</integer>")},
        {"dict without a value", Plist("<dict><key>k</key></dict>")},
        {"empty plist", "<plist>\n</plist>"},
    };
    for (const Case& c : cases)
        ExpectAgree(c.text, false, c.label);
}

// The program's own tables, as shipped, all read by the plain reader.
TEST(PropertyListReaders, TakeTheShippedResources) {
    // The environment must name the source tree; when it does not, the test fails rather than
    // being skipped.
    const char* source = std::getenv("VARNLODE_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::string folder = std::string(source) + "/Resources";
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    int files = 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // ".plist" is six characters, so seven is the shortest name with something before it:
        // "a.plist" is read and a bare ".plist" is passed over. The length test has to come first,
        // since size() - 6 would wrap round for shorter names.
        if (name.size() < 7 || name.compare(name.size() - 6, 6, ".plist") != 0)
            continue;
        // Binary mode keeps the bytes as they lie on disk, line ends included, which the readers
        // have to handle themselves.
        std::ifstream in(folder + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        ExpectAgree(text.str(), true, name);
        ++files;
    }
    closedir(dir);
    // An empty or wrong folder would otherwise pass without a single comparison.
    EXPECT_GT(files, 10);
}

} // namespace
