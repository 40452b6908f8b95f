/*
 * Puts flavors on pasteboards and checks what reads back, both on the desktop's clipboard and on
 * boards kept in the process. Contents flattens a board into one string per item, so a single
 * expectation covers items, flavors, data and their order. Tests play the part of another program
 * by writing to QClipboard directly. The clipboard outlives each fixture's reference, so a test
 * that uses it first clears or replaces what is there.
 */
#include "HIToolbox/Pasteboard.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/CFTestSupport.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vltest::CFStr;
using vltest::TextOf;

// Takes the length from the string, so no terminator is stored and zero bytes would survive. The
// caller releases the result.
CFDataRef Data(const std::string& s) {
    return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(s.data()), CFIndex(s.size()));
}

// Identifiers are pointer-sized values picked by whoever puts the item, so small numbers will do
// and point at nothing.
PasteboardItemID Id(uintptr_t n) {
    return reinterpret_cast<PasteboardItemID>(n);
}

// Every item as "flavor=data" lines, in order.
std::vector<std::string> Contents(PasteboardRef board) {
    std::vector<std::string> out;
    ItemCount count = 0;
    EXPECT_EQ(PasteboardGetItemCount(board, &count), noErr);
    // Items count from 1, while the flavor array inside the loop counts from 0.
    for (CFIndex i = 1; i <= CFIndex(count); ++i) {
        PasteboardItemID item = nullptr;
        EXPECT_EQ(PasteboardGetItemIdentifier(board, i, &item), noErr);
        CFArrayRef flavors = nullptr;
        EXPECT_EQ(PasteboardCopyItemFlavors(board, item, &flavors), noErr);
        std::string line;
        // A failed copy leaves flavors null, which skips the loop and yields an empty line beside
        // the failed expectation.
        for (CFIndex j = 0; flavors && j < CFArrayGetCount(flavors); ++j) {
            auto type = static_cast<CFStringRef>(CFArrayGetValueAtIndex(flavors, j));
            CFDataRef data = nullptr;
            EXPECT_EQ(PasteboardCopyItemFlavorData(board, item, type, &data), noErr);
            // The separator goes before the second flavor and later ones, giving "a=1 b=2". The
            // data has no terminator, so its length must be passed.
            line += (j ? " " : "") + TextOf(type) + "=" +
                    std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                size_t(CFDataGetLength(data)));
            CFRelease(data);
        }
        // Released only after the loop, because each type is borrowed from the array.
        if (flavors)
            CFRelease(flavors);
        out.push_back(line);
    }
    return out;
}

class PasteboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        ASSERT_EQ(PasteboardCreate(kPasteboardClipboard, &clipboard_), noErr);
    }
    void TearDown() override { CFRelease(clipboard_); }
    PasteboardRef clipboard_ = nullptr;
};

TEST_F(PasteboardTest, OurItemsTravelWholeAndOtherProgramsSeeTextAndURLs) {
    ASSERT_EQ(PasteboardClear(clipboard_), noErr);
    // Masked, since the modified bit may be set as well right after the clear.
    EXPECT_EQ(PasteboardSynchronize(clipboard_) & kPasteboardClientIsOwner, kPasteboardClientIsOwner);
    CFDataRef text = Data("caf\xC3\xA9"), url = Data("file:///srv/a%20b.txt"), bookmark = Data("<plist/>");
    EXPECT_EQ(PasteboardPutItemFlavor(clipboard_, Id(1), CFSTR("public.utf8-plain-text"), text, 0), noErr);
    EXPECT_EQ(PasteboardPutItemFlavor(clipboard_, Id(1), CFSTR("com.tamvoro.varnlode.bookmark"), bookmark, 0),
              noErr);
    // A new identifier starts a second item; the two puts above share identifier 1 and so form one
    // item with two flavors.
    EXPECT_EQ(PasteboardPutItemFlavor(clipboard_, Id(2), CFSTR("public.file-url"), url, 0), noErr);
    EXPECT_EQ(PasteboardPutItemFlavor(clipboard_, Id(2), CFSTR("public.file-url"), url, 0),
              duplicatePasteboardFlavorErr);

    // A second reference opened by name must see the same items, as the contents belong to the
    // pasteboard and not to the reference.
    PasteboardRef again = nullptr;
    ASSERT_EQ(PasteboardCreate(kPasteboardClipboard, &again), noErr);
    EXPECT_EQ(
        Contents(again),
        (std::vector<std::string>{"public.utf8-plain-text=caf\xC3\xA9 com.tamvoro.varnlode.bookmark=<plist/>",
                                  "public.file-url=file:///srv/a%20b.txt"}));
    CFRelease(again);

    // The view through Qt is what other programs get. The clipboard owns this object, so it isn't
    // deleted here.
    const QMimeData* seen = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(seen->text().toStdString(), "caf\xC3\xA9");
    ASSERT_EQ(seen->urls().size(), 1);
    // The URL travels percent-escaped; turning it into a local path makes "%20" a space.
    EXPECT_EQ(seen->urls().front().toLocalFile().toStdString(), "/srv/a b.txt");
    for (CFDataRef d : {text, url, bookmark})
        CFRelease(d);
}

TEST_F(PasteboardTest, WhatOtherProgramsCopiedReadsAsItemsAndIsNotOurs) {
    // Writing around the pasteboard calls ends any ownership an earlier clear gave us, which is
    // why the put below is refused.
    QGuiApplication::clipboard()->setText(QStringLiteral("hello"));
    EXPECT_EQ(Contents(clipboard_), (std::vector<std::string>{"public.utf8-plain-text=hello"}));
    CFDataRef data = Data("x");
    EXPECT_EQ(PasteboardPutItemFlavor(clipboard_, Id(1), CFSTR("public.utf8-plain-text"), data, 0),
              notPasteboardOwnerErr);
    CFRelease(data);

    // The clipboard takes ownership in setMimeData, so there is no delete.
    auto* urls = new QMimeData;
    urls->setUrls({QUrl("file:///home/u/notes.txt"), QUrl("https://example.org/x")});
    QGuiApplication::clipboard()->setMimeData(urls);
    EXPECT_EQ(Contents(clipboard_), (std::vector<std::string>{"public.file-url=file:///home/u/notes.txt",
                                                              "public.url=https://example.org/x"}));

    // Our private format written by someone else with lengths past its bytes:
    // refused whole, the text read instead.
    for (const std::string& junk : {std::string("\xFF\xFF\xFF\xFF", 4), std::string("\x01\x00\x00\x00"
                                                                                    "12345678"
                                                                                    "\x01\x00\x00\x00"
                                                                                    "\xF0\xFF\xFF\x7F",
                                                                                    20)}) {
        // Made anew each round because the clipboard owns the one before. The samples carry
        // explicit sizes since the second holds zero bytes: 4 + 8 + 4 + 4 = 20, where a plain
        // literal would end after its first byte.
        auto* hostile = new QMimeData;
        hostile->setData("application/x-varnlode-pasteboard", QByteArray::fromStdString(junk));
        hostile->setText(QStringLiteral("plain"));
        QGuiApplication::clipboard()->setMimeData(hostile);
        EXPECT_EQ(Contents(clipboard_), (std::vector<std::string>{"public.utf8-plain-text=plain"}));
    }
}

TEST_F(PasteboardTest, PrivateBoardsAndErrors) {
    PasteboardRef unique1 = nullptr, unique2 = nullptr, find1 = nullptr, find2 = nullptr;
    ASSERT_EQ(PasteboardCreate(kPasteboardUniqueName, &unique1), noErr);
    ASSERT_EQ(PasteboardCreate(kPasteboardUniqueName, &unique2), noErr);
    ASSERT_EQ(PasteboardCreate(kPasteboardFind, &find1), noErr);
    ASSERT_EQ(PasteboardCreate(kPasteboardFind, &find2), noErr);
    CFDataRef data = Data("needle");
    // A put needs ownership, so each board written to is cleared first.
    ASSERT_EQ(PasteboardClear(unique1), noErr);
    ASSERT_EQ(PasteboardClear(find1), noErr);
    EXPECT_EQ(PasteboardPutItemFlavor(unique1, Id(7), CFSTR("public.utf8-plain-text"), data, 0), noErr);
    EXPECT_EQ(PasteboardPutItemFlavor(find1, Id(7), CFSTR("public.utf8-plain-text"), data, 0), noErr);
    // Null data would be a promise, and no keeper was set.
    EXPECT_EQ(PasteboardPutItemFlavor(find1, Id(8), CFSTR("public.utf8-plain-text"), nullptr, 0), paramErr);
    EXPECT_EQ(Contents(unique2), std::vector<std::string>{});
    // Shows two things: both find references share one board, and the refused put of item 8 left
    // no empty item behind.
    EXPECT_EQ(Contents(find2), (std::vector<std::string>{"public.utf8-plain-text=needle"}));

    PasteboardItemID item = nullptr;
    // The board holds one item, so 0 and 2 are the nearest indexes outside the range.
    EXPECT_EQ(PasteboardGetItemIdentifier(find2, 0, &item), badPasteboardIndexErr);
    EXPECT_EQ(PasteboardGetItemIdentifier(find2, 2, &item), badPasteboardIndexErr);
    CFArrayRef flavors = nullptr;
    EXPECT_EQ(PasteboardCopyItemFlavors(find2, Id(99), &flavors), badPasteboardItemErr);
    CFDataRef out = nullptr;
    EXPECT_EQ(PasteboardCopyItemFlavorData(find2, Id(7), CFSTR("public.png"), &out), badPasteboardFlavorErr);
    // Starts at a nonzero value so that reading 0 below proves the call wrote it.
    PasteboardFlavorFlags flags = 1;
    EXPECT_EQ(PasteboardGetItemFlavorFlags(find2, Id(7), CFSTR("public.utf8-plain-text"), &flags), noErr);
    EXPECT_EQ(flags, 0u);
    // The first look through this reference reports the change made through find1 and uses it up.
    // The second must then equal the owner bit alone; ownership shows here although the clear went
    // through the other reference.
    EXPECT_EQ(PasteboardSynchronize(find2) & kPasteboardModified, kPasteboardModified);
    EXPECT_EQ(PasteboardSynchronize(find2), kPasteboardClientIsOwner) << "nothing new since the last look";
    CFRelease(data);
    for (PasteboardRef p : {unique1, unique2, find1, find2})
        CFRelease(p);
}

} // namespace
