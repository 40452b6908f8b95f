/*
 * Checks the clipboard and the named scraps through the public scrap calls. The clipboard tests
 * also use QClipboard directly, playing the other program that reads our text or leaves text and
 * files for us. The fixture empties the clipboard before each test, and the Flavor helper reads a
 * flavor in the usual two steps, size and then data.
 */
#include "HIToolbox/Scrap.h"

#include "HIToolbox/HIToolboxTesting.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>

namespace {

// A missing flavor and an empty one both come back as an empty string; only status tells them
// apart.
std::string Flavor(ScrapRef scrap, ScrapFlavorType type, OSStatus* status = nullptr) {
    Size size = 0;
    OSStatus err = GetScrapFlavorSize(scrap, type, &size);
    std::string bytes(size_t(size), '\0');
    if (err == noErr)
        err = GetScrapFlavorData(scrap, type, &size, bytes.data());
    if (status != nullptr)
        *status = err;
    return err == noErr ? bytes : std::string();
}

class ScrapTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        ASSERT_EQ(GetCurrentScrap(&clipboard), noErr);
        // The clipboard outlives a single test, so flavors left by the one before would upset the
        // counts and the noTypeErr checks.
        ASSERT_EQ(ClearScrap(&clipboard), noErr);
    }
    ScrapRef clipboard = nullptr;
};

TEST_F(ScrapTest, OurFlavorsComeBackByteForByteAndOtherProgramsSeeTheText) {
    const char16_t unicode[] = u"h\u00e9";
    // A zero byte and one that is not valid UTF-8 would not survive being handled as text.
    const char binary[] = {'\0', '\xff', '\x01'};
    ASSERT_EQ(PutScrapFlavor(clipboard, 'utxt', 0, 4, unicode), noErr);
    ASSERT_EQ(PutScrapFlavor(clipboard, 'Bkmk', kScrapFlavorMaskSenderOnly, 3, binary), noErr);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("h\u00e9"));
    EXPECT_EQ(Flavor(clipboard, 'Bkmk'), std::string(binary, 3));
    // The second put rewrote the whole clipboard, and the first flavor must still be there.
    EXPECT_EQ(Flavor(clipboard, 'utxt'), std::string(reinterpret_cast<const char*>(unicode), 4));
    ScrapFlavorFlags flags = 0;
    ASSERT_EQ(GetScrapFlavorFlags(clipboard, 'Bkmk', &flags), noErr);
    EXPECT_EQ(flags, kScrapFlavorMaskSenderOnly);
    // 'TEXT' was not put, so it is the text read in the system encoding.
    EXPECT_EQ(Flavor(clipboard, 'TEXT'), "h\xc3\xa9");

    ASSERT_EQ(ClearScrap(&clipboard), noErr);
    UInt32 count = 99;
    ASSERT_EQ(GetScrapFlavorCount(clipboard, &count), noErr);
    EXPECT_EQ(count, 0u);
    OSStatus err = noErr;
    Flavor(clipboard, 'Bkmk', &err);
    EXPECT_EQ(err, noTypeErr);
}

TEST_F(ScrapTest, AnotherProgramsTextAndFilesReadAsFlavors) {
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8("caf\u00e9"));
    // Only the local file can become a 'furl'; its space shows that the URL comes back encoded.
    data->setUrls({QUrl::fromLocalFile("/tmp/a b.txt"), QUrl("https://example.com/")});
    QGuiApplication::clipboard()->setMimeData(data);

    std::string text = Flavor(clipboard, 'TEXT');
    EXPECT_EQ(text, "caf\xc3\xa9"); // é is two bytes in UTF-8
    // The temporary string lives until the end of this statement, by which time the 4 units, 8
    // bytes, have been copied.
    std::u16string unicode(reinterpret_cast<const char16_t*>(Flavor(clipboard, 'utxt').data()), 4);
    EXPECT_EQ(unicode, u"caf\u00e9");
    EXPECT_EQ(Flavor(clipboard, 'furl'), "file:///tmp/a%20b.txt");
    ScrapFlavorFlags flags = 0;
    ASSERT_EQ(GetScrapFlavorFlags(clipboard, 'TEXT', &flags), noErr);
    EXPECT_EQ(flags, kScrapFlavorMaskTranslated);

    // Partial reads answer what they copied.
    char two[2];
    Size size = 2;
    ASSERT_EQ(GetScrapFlavorData(clipboard, 'TEXT', &size, two), noErr);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(std::string(two, 2), "ca");
}

TEST_F(ScrapTest, TheFindScrapIsOneForTheProcessAndApartFromTheClipboard) {
    ScrapRef find = nullptr, again = nullptr;
    ASSERT_EQ(GetScrapByName(kScrapFindScrap, kScrapClearNamedScrap, &find), noErr);
    ASSERT_EQ(PutScrapFlavor(find, 'TEXT', 0, 5, "needl"), noErr);
    ASSERT_EQ(GetScrapByName(kScrapFindScrap, kScrapGetNamedScrap, &again), noErr);
    EXPECT_EQ(again, find);
    EXPECT_EQ(Flavor(again, 'TEXT'), "needl");
    OSStatus err = noErr;
    Flavor(clipboard, 'TEXT', &err);
    // The put into the find scrap has not reached the clipboard, which SetUp emptied.
    EXPECT_EQ(err, noTypeErr);

    ScrapRef clipboardByName = nullptr;
    ASSERT_EQ(GetScrapByName(kScrapClipboardScrap, kScrapGetNamedScrap, &clipboardByName), noErr);
    EXPECT_EQ(clipboardByName, clipboard);

    // Bad arguments are refused, not followed.
    int notAScrap = 0;
    Size size = 0;
    // A non-nil address that was never handed out as a scrap gets paramErr.
    EXPECT_EQ(GetScrapFlavorSize(reinterpret_cast<ScrapRef>(&notAScrap), 'TEXT', &size), paramErr);
    EXPECT_EQ(PutScrapFlavor(find, 'TEXT', 0, -1, "x"), paramErr);
    EXPECT_EQ(PutScrapFlavor(find, 'TEXT', 0, 3, nullptr), paramErr);
    ASSERT_EQ(GetScrapByName(kScrapFindScrap, kScrapClearNamedScrap, &again), noErr);
    // Cleared through one reference and read through the other, as both are the same scrap.
    Flavor(find, 'TEXT', &err);
    EXPECT_EQ(err, noTypeErr);
}

} // namespace
