/*
 * Checks the plain browser routines: creation without a registered class, style identifiers, item
 * arrays, display strings and date cells. The first groups call the routines directly and compare
 * the results. The date tests need a real list control, because a cell's data reference exists
 * only inside the item-data callback; they set the cell there and read its text back through the
 * Qt model behind the control. The first test depends on running before anything starts the
 * listing views.
 */
#include "listingviews/MyDataBrowserRoutines.h"

#include "listingviews/ListingViewsTestSupport.h"
#include "model/FileInfo.h"

#include <QDateTime>
#include <QLocale>
#include <QTreeView>

#include <gtest/gtest.h>

namespace {

// Copies into a fixed buffer, so the text compared must fit in 255 bytes of UTF-8. The string is
// still the caller's to release.
std::string Text(CFStringRef s) {
    char buffer[256] = {};
    CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

TEST(BrowserRoutines, ABrowserOfAClassNotRegisteredIsNotMade) {
    // The browser's class is registered by the first test that starts the
    // listing views, after this one.
    MyDataBrowser* browser = nullptr;
    // The nil delegate does no harm here: the event only carries the pointer, and creation stops
    // at the unknown class.
    EXPECT_EQ(CreateDataBrowser(nullptr, String255("Listing.browser"), browser), hiObjectClassNotFoundErr);
    EXPECT_EQ(browser, nullptr);
    UpdateBrowserWindowToolbar(nullptr); // nothing to update, nothing done
}

// `back` differs from `style` only for 'zzzz', which falls to the list's identifier and so returns
// as 'lstv'.
TEST(BrowserRoutines, EveryViewStyleHasOneIdentifierThatLeadsBackToIt) {
    struct Case {
        OSType style;
        const char* identifier;
        OSType back;
    } cases[] = {
        {'Icon', "com.tamvoro.varnlode.iconview", 'Icon'},
        {'lstv', "com.tamvoro.varnlode.listview", 'lstv'},
        {'clmv', "com.tamvoro.varnlode.columnview", 'clmv'},
        // Spelt as the others are: a cover-flow view named by its
        // identifier is a cover-flow view again.
        {'Flow', "com.tamvoro.varnlode.coverflowview", 'Flow'},
        {'zzzz', "com.tamvoro.varnlode.listview", 'lstv'},
    };
    for (const Case& c : cases) {
        CFStringRef identifier = ViewStyleIdentifier(c.style);
        EXPECT_EQ(Text(identifier), c.identifier);
        EXPECT_EQ(ViewStyleForIdentifier(identifier), c.back) << c.identifier;
        CFRelease(identifier);
    }
    // The doubled d makes this a different string, and a near match counts as unknown.
    EXPECT_EQ(ViewStyleForIdentifier(CFSTR("com.tamvoro.varnlodde.coverflowview")), OSType('lstv'));
    EXPECT_EQ(ViewStyleForIdentifier(nullptr), OSType('lstv'));
}

TEST(BrowserRoutines, ItemArraysAreAddressedFromOne) {
    // The spare first byte lets the array start one byte off the buffer's own start, so an access
    // that relied on alignment would not go unnoticed.
    UInt8 bytes[1 + 4 * sizeof(DataBrowserItemID)] = {};
    void* unaligned = bytes + 1;
    SetItemIDAt(11, unaligned, 1);
    SetItemIDAt(33, unaligned, 3);
    EXPECT_EQ(GetItemIDAt(unaligned, 1), 11u);
    // Element 2 was never written; its 0 shows that the writes to 1 and 3 stayed within their own
    // four bytes.
    EXPECT_EQ(GetItemIDAt(unaligned, 2), 0u);
    EXPECT_EQ(GetItemIDAt(unaligned, 3), 33u);
}

TEST(BrowserRoutines, CellTextShowsBytesThatAreNotUTF8AsEscapes) {
    // The overlong case is written as two literals because a hex escape takes every hex digit that
    // follows, and the b would become part of \xAF. In the surrogate case ED is refused for its
    // second byte, then A0 and 80 are refused as lone continuation bytes, which gives three
    // escapes. In the cut-short case E2 asks for three bytes when two are left.
    struct Case {
        const char* name;
        std::string bytes;
        const char* shown;
    } cases[] = {
        {"plain", "README", "README"},
        {"UTF-8", "caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},
        {"a Latin-1 byte", "caf\xE9", "caf\\xE9"},
        {"an overlong slash",
         "a\xC0\xAF"
         "b",
         "a\\xC0\\xAFb"},
        {"a surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"cut short", "ok\xE2\x82", "ok\\xE2\\x82"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
    };
    for (const Case& c : cases) {
        CFStringRef shown = CreateDisplayString(String255(c.bytes.c_str()));
        ASSERT_NE(shown, nullptr) << c.name;
        EXPECT_EQ(Text(shown), c.shown) << c.name;
        CFRelease(shown);
    }
}

TEST(BrowserRoutines, ADayShowsWithoutATimeOfDay) {
    ASSERT_TRUE(lvtest::StartListingViews());
    WindowRef window = NewTestWindow(Rect{100, 100, 300, 500});
    Rect bounds{0, 0, 200, 400};
    ControlRef browser = nullptr;
    ASSERT_EQ(CreateDataBrowserControl(window, &bounds, kDataBrowserListView, &browser), noErr);
    DataBrowserCallbacks callbacks;
    InitDataBrowserCallbacks(&callbacks);
    // 18 December 2019 at midnight, once a day and once a date and time.
    static const double kDay = 598320000.0 - QDateTime::currentDateTime().offsetFromUtc();
    // The callback is a plain function pointer, so the lambda cannot capture; it can use kDay only
    // because that is static.
    callbacks.itemDataCallback = [](ControlRef, DataBrowserItemID item, DataBrowserPropertyID,
                                    DataBrowserItemDataRef data, Boolean) -> OSStatus {
        if (item == 1)
            SetItemDataDay(data, kDay);
        else
            SetItemDataDate(data, kDay);
        return noErr;
    };
    SetDataBrowserCallbacks(browser, &callbacks);
    DataBrowserListViewColumnDesc column{};
    column.propertyID = 1025;
    column.propertyType = kDataBrowserDateTimeType;
    AddDataBrowserListViewColumn(browser, &column, kDataBrowserListViewAppendColumn);
    // With no id array the control numbers the items itself, 1 and 2, which are the ids the
    // callback tells apart.
    AddDataBrowserItems(browser, 0, 2, nullptr, 0);
    QAbstractItemModel* model = static_cast<QTreeView*>(ControlWidgetOf(browser))->model();
    const QString day = model->index(0, 0).data().toString(), dated = model->index(1, 0).data().toString();
    // 598320000 seconds are 6925 whole days, which lead from 1 January 2001 to 18 December 2019.
    EXPECT_EQ(day, QLocale::system().toString(QDate(2019, 12, 18), QLocale::ShortFormat));
    // The dated cell must begin with the same day and go on, so the missing time in the first cell
    // is due to SetItemDataDay and not to the column's format.
    EXPECT_TRUE(dated.startsWith(day) && dated.size() > day.size()) << dated.toStdString();
    DisposeWindow(window);
}

TEST(BrowserRoutines, AMissingDateLeavesTheCellEmpty) {
    ASSERT_TRUE(lvtest::StartListingViews());
    // A browser's cells as a delegate sets them, read back from the view.
    WindowRef window = NewTestWindow(Rect{100, 100, 300, 500});
    Rect bounds{0, 0, 200, 400};
    ControlRef browser = nullptr;
    ASSERT_EQ(CreateDataBrowserControl(window, &bounds, kDataBrowserListView, &browser), noErr);
    DataBrowserCallbacks callbacks;
    InitDataBrowserCallbacks(&callbacks);
    callbacks.itemDataCallback = [](ControlRef, DataBrowserItemID item, DataBrowserPropertyID,
                                    DataBrowserItemDataRef data, Boolean) -> OSStatus {
        // 7e8 is 8 March 2023, 20:26:40 UTC, an ordinary date that shows the column does display
        // what is set.
        SetItemDataDate(data, item == 1 ? kFileInfoNoDate : 7e8);
        return noErr;
    };
    SetDataBrowserCallbacks(browser, &callbacks);
    DataBrowserListViewColumnDesc column{};
    column.propertyID = 1025;
    column.propertyType = kDataBrowserDateTimeType;
    AddDataBrowserListViewColumn(browser, &column, kDataBrowserListViewAppendColumn);
    AddDataBrowserItems(browser, 0, 2, nullptr, 0);
    QAbstractItemModel* model = static_cast<QTreeView*>(ControlWidgetOf(browser))->model();
    EXPECT_TRUE(model->index(0, 0).data().toString().isEmpty());
    EXPECT_FALSE(model->index(1, 0).data().toString().isEmpty());
    DisposeWindow(window);
}

} // namespace
