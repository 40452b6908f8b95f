#include "toolkit/MyScrapHelpers.h"

#include "CarbonCore/BigEndian.h"
#include "CarbonCore/MemoryManager.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "core/MyMemory.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

std::string FlavorBytes(ScrapRef scrap, ScrapFlavorType type) {
    Handle h = nullptr;
    if (GetScrapFlavorAsHandle(scrap, type, h) != noErr)
        return "<none>";
    std::string s(*h, size_t(GetHandleSize(h)));
    MyDisposeHandle(h);
    return s;
}

class ScrapHelpersTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        ASSERT_EQ(GetCurrentScrap(&clipboard), noErr);
        ASSERT_EQ(ClearScrap(&clipboard), noErr);
        ASSERT_EQ(GetScrapByName(CFSTR("test.private"), kScrapClearNamedScrap, &named), noErr);
    }
    ScrapRef clipboard = nullptr;
    ScrapRef named = nullptr; // a scrap holding only what we put, nothing translated
};

TEST_F(ScrapHelpersTest, UnicodeTextAlsoGoesOnInTheSystemEncoding) {
    // é is two bytes in the system encoding here (UTF-8), and a lone
    // surrogate, which no encoding holds, becomes '?'.
    struct Case {
        std::u16string unicode;
        std::string text;
    } cases[] = {
        {u"caf\u00e9", "caf\xc3\xa9"},
        {u"a\xD800z", "a?z"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(PutScrapData(named, 'utxt', Size(c.unicode.size() * 2), c.unicode.data()), noErr);
        EXPECT_EQ(FlavorBytes(named, 'TEXT'), c.text);
        EXPECT_EQ(FlavorBytes(named, 'utxt').size(), c.unicode.size() * 2);
    }
    // A decomposed é goes on composed, as the one character the encoding has.
    std::u16string decomposed = u"e\u0301";
    ASSERT_EQ(PutScrapData(named, 'utxt', 4, decomposed.data()), noErr);
    EXPECT_EQ(FlavorBytes(named, 'TEXT'), "\xc3\xa9");
    // Any other flavor goes on alone, after the scrap was cleared.
    ASSERT_EQ(PutScrapData(named, 'Bkmk', 3, "abc"), noErr);
    EXPECT_EQ(FlavorBytes(named, 'TEXT'), "<none>");
    EXPECT_FALSE(ScrapHasText(named));
}

TEST_F(ScrapHelpersTest, StringsRoundTripThroughTheClipboardAndAreCutBetweenCharacters) {
    String255 put;
    put.Assign("na\xc3\xafve caf\xc3\xa9");
    PutClipboardString(put);
    EXPECT_TRUE(ClipboardHasText());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("na\xc3\xafve caf\xc3\xa9"));
    String255 got;
    ASSERT_EQ(GetScrapString(clipboard, got), noErr);
    EXPECT_EQ(got.Str(), put.Str());
    // Too long for the string: whole characters only.
    String10 shortText;
    ASSERT_EQ(GetScrapString(clipboard, shortText), noErr);
    EXPECT_EQ(shortText.Str(), "na\xc3\xafve caf"); // ten bytes
    String15 fits3;
    std::u16string units(u"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9");
    PutScrapData(named, 'utxt', Size(units.size() * 2), units.data());
    ASSERT_EQ(GetScrapString(named, fits3), noErr);
    EXPECT_EQ(fits3.length, 14); // seven two-byte characters; the eighth does not fit

    // A scrap with only 'TEXT' is read from the system encoding.
    ClearScrap(&named);
    PutScrapFlavor(named, 'TEXT', 0, 6, "\xc3\xa9t\xc3\xa9!");
    ASSERT_EQ(GetScrapString(named, got), noErr);
    EXPECT_EQ(got.Str(), "\xc3\xa9t\xc3\xa9!");
    Handle unicode = nullptr;
    ASSERT_EQ(MyNewHandle(0, unicode), noErr);
    ASSERT_EQ(GetScrapUnicodeText(named, unicode), noErr);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(*unicode), size_t(GetHandleSize(unicode)) / 2),
              u"\u00e9t\u00e9!");
    MyDisposeHandle(unicode);

    // No text at all: empty and the error.
    ClearScrap(&named);
    got.Assign("old");
    EXPECT_EQ(GetScrapString(named, got), noTypeErr);
    EXPECT_TRUE(got.Empty());
    Handle h = reinterpret_cast<Handle>(1);
    EXPECT_EQ(GetScrapFlavorHandle(named, 'TEXT', h), noTypeErr);
    EXPECT_EQ(h, nullptr);
}

TEST_F(ScrapHelpersTest, TheFindScrapIsSharedByEveryCaller) {
    ScrapRef a = nullptr, b = nullptr;
    ASSERT_EQ(GetFindScrap(a), noErr);
    String255 needle;
    needle.Assign("needle");
    ASSERT_EQ(PutScrapString(a, needle), noErr);
    ASSERT_EQ(GetFindScrap(b), noErr);
    String255 got;
    ASSERT_EQ(GetScrapString(b, got), noErr);
    EXPECT_EQ(got.Str(), "needle");
    EXPECT_FALSE(ClipboardHasText());
}

// An 'hfs ' flavor of 80 bytes naming a file by folder id and name.
std::string HFSFlavor(SInt16 volume, UInt32 parent, const std::string& name, UInt8 lengthByte) {
    std::string b(80, '\0');
    auto* p = reinterpret_cast<UInt8*>(b.data());
    PutBE32(p, 'TEXT');
    PutBE32(p + 4, 'ttxt');
    PutBE16(p + 8, 0x0100);
    PutBE16(p + 10, UInt16(volume));
    PutBE32(p + 12, parent);
    p[16] = lengthByte;
    std::memcpy(p + 17, name.data(), std::min<size_t>(name.size(), 63));
    return b;
}

TEST_F(ScrapHelpersTest, FilesComeFromAURLAFileFlavorOrAPastedPath) {
    char folder[] = "/tmp/scrapfileXXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string path = std::string(folder) + "/a b.txt";
    std::ofstream(path) << "x";
    FSRef ref;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr), noErr);
    FileSpec expected;
    ASSERT_EQ(FSRefToFileSpec(ref, expected), noErr);

    // Another program's file URL.
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QGuiApplication::clipboard()->setMimeData(data);
    FileSpec spec;
    ASSERT_EQ(GetScrapFileSpec(clipboard, spec), noErr);
    EXPECT_TRUE(FileSpecsEqual(spec, expected));

    // A pasted path.
    String255 text;
    text.Assign(path);
    PutScrapString(named, text);
    ClearFileSpec(spec);
    ASSERT_EQ(GetScrapFileSpec(named, spec), noErr);
    EXPECT_TRUE(FileSpecsEqual(spec, expected));

    // 'hfs ' bytes are read big-endian with their name length checked; a
    // malformed one is refused instead of being copied as it stands.
    struct Case {
        const char* name;
        std::string bytes;
        OSStatus status;
    } cases[] = {
        {"well formed", HFSFlavor(expected.volume, expected.parent, "a b.txt", 7), noErr},
        {"short", HFSFlavor(expected.volume, expected.parent, "a b.txt", 7).substr(0, 79),
         kBadFlavorFormatErr},
        {"name longer than its field", HFSFlavor(expected.volume, expected.parent, "a b.txt", 200),
         kBadFlavorFormatErr},
    };
    for (const Case& c : cases) {
        ClearScrap(&named);
        PutScrapFlavor(named, 'hfs ', 0, Size(c.bytes.size()), c.bytes.data());
        ClearFileSpec(spec);
        EXPECT_EQ(GetScrapFileSpec(named, spec), c.status) << c.name;
        if (c.status == noErr) {
            EXPECT_TRUE(FileSpecsEqual(spec, expected)) << c.name;
        }
    }
    std::remove(path.c_str());
    rmdir(folder);
}

} // namespace
