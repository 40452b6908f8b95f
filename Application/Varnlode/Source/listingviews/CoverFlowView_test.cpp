/*
 * Runs the cover-flow style in a real browser inside a test window, checking its layout, its
 * two-way selection, opening, dragging, removal and teardown. The fixture fills the browser with
 * six records through a delegate that logs the calls made to it. A test then acts on the browser,
 * on the strip or on the strip's procedures, and compares the covers, the front cover and the log.
 * Effects may travel as posted events, so the tests settle those before they check what a
 * selection, key or removal has done.
 */
#include "listingviews/CoverFlowView.h"

#include "HIToolbox/HICocoaView.h"
#include "listingviews/ListingViewsTestSupport.h"

#include <QApplication>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using lvtest::FileListDelegate;

// A listing pane's delegate in the cover-flow style: each item described
// as a bookmark of its URL on the server; "locked" items are not active.
class FlowDelegate : public FileListDelegate {
public:
    using FileListDelegate::FileListDelegate;
    // Hands the caller a dictionary it owns, or null for an item the delegate does not know. The
    // folder Music gets a URL ending in a slash and the code FLI; a file gets neither the slash
    // nor that code, but FDN.
    CFDictionaryRef CopyCoverFlowBookmark(DataBrowserItemID item) override {
        const Entry* e = At(item);
        if (e == nullptr)
            return nullptr;
        CFMutableDictionaryRef made = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
        auto put = [&](CFStringRef key, const std::string& text) {
            // The dictionary retains its values through the CF type callbacks, so the reference
            // made here is released once the value is set; without that, three strings would leak
            // for each bookmark.
            CFStringRef value = CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
            CFDictionarySetValue(made, key, value);
            CFRelease(value);
        };
        put(CFSTR("Title"), e->name);
        put(CFSTR("URL"), "ftp://example.com" + e->path + (e->folder ? "/" : ""));
        put(CFSTR("BookmarkCode"), e->folder ? "FLI" : "FDN");
        return made;
    }
    // An item the delegate cannot find counts as inactive too, and the null test must come first
    // because the name is read through the same pointer.
    Boolean IsActive(DataBrowserItemID item) override {
        return At(item) != nullptr && At(item)->name != "locked.txt";
    }
    Boolean SupportsViewStyle(OSType) override { return true; }
};

bool RegisterOnce() {
    // A function's static is initialized once per process, so the creator is registered before the
    // listing views start and neither step is repeated for later tests. A failed start is
    // remembered as well, and then stops each test in SetUp.
    static const bool registered = [] {
        RegisterCoverFlowViewCreator();
        return lvtest::StartListingViews();
    }();
    return registered;
}

std::string Utf8(CFStringRef text) {
    // The zeroed buffer makes a null text come back as an empty string.
    char buffer[512] = {};
    if (text != nullptr)
        CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

class CoverFlowViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(RegisterOnce());
        UseTestAppearance();
        // Removes what an earlier test or run saved under this key, so that each test starts from
        // the same columns and order.
        CFPreferencesSetAppValue(CFSTR("MyDataBrowser Test Listing"), nullptr,
                                 kCFPreferencesCurrentApplication);
        files = FileInfoCollection::New();
        // Sizes order the list the other way round from the titles.
        const char* names[] = {"alpha.txt", "Beta.pdf", "gamma10.jpg", "gamma9.jpg", "locked.txt", "Music"};
        // Sizes fall from 6000 for alpha.txt to 1000 for Music while the dates rise by one second
        // each; the last entry, i == 5, is the one folder.
        for (int i = 0; i < 6; i++)
            files->AddFileInfo(lvtest::MakeInfo(names[i], (6 - i) * 1000, 7e8 + i, i == 5));
        window = NewTestWindow(Rect{100, 100, 600, 820});
        SetWindowTitleWithCFString(window, CFSTR("pub on example.com"));
        delegate = new FlowDelegate(files);
        browser = lvtest::EmbedBrowser(window, delegate);
        ASSERT_NE(browser, nullptr);
        // The style is set before the cast, which gives null unless the implementation in place is
        // a CoverFlowView. The rows come after it, so their covers are made by the adding of rows.
        browser->SetViewStyle(kCoverFlowViewStyle);
        view = dynamic_cast<CoverFlowView*>(browser->GetImplementation());
        ASSERT_NE(view, nullptr);
        std::vector<DataBrowserItemID> top = delegate->ChildrenOf(0);
        ASSERT_EQ(browser->AddItems(0, UInt32(top.size()), top.data()), noErr);
        SettlePostedEvents();
        // Drops what the setup itself logged, so a test can compare the whole log with its own
        // actions.
        delegate->log.clear();
    }
    void TearDown() override {
        // The window goes first and its events are settled while the delegate still exists; the
        // delegate goes before the collection it reads from.
        DisposeWindow(window);
        SettlePostedEvents();
        delegate->Destroy();
        files->Destroy();
        UseTestAppearance();
    }
    VLCoverFlowView* Strip() { return view->GetCoverFlowView(); }
    // Titles in the order of the covers, which need not be the order of the rows.
    std::vector<std::string> Titles() {
        std::vector<std::string> out;
        for (const VLCoverFlowItemPtr& item : Strip()->Covers())
            out.push_back(Utf8(item->title));
        return out;
    }
    std::string FrontTitle() {
        // A negative index means that no cover is in front, which reads as an empty title.
        int i = Strip()->SelectedIndex();
        return i >= 0 ? Utf8(Strip()->Covers()[size_t(i)]->title) : "";
    }
    DataBrowserItemID Id(const char* name) { return delegate->Named(name); }
    // Counts whole log lines that are equal to the text, not lines that contain it.
    size_t Count(const std::string& line) {
        return size_t(std::count(delegate->log.begin(), delegate->log.end(), line));
    }

    WindowRef window = nullptr;
    FileInfoCollection* files = nullptr;
    FlowDelegate* delegate = nullptr;
    MyDataBrowser* browser = nullptr;
    CoverFlowView* view = nullptr;
};

TEST_F(CoverFlowViewTest, StripAndListShareTheViewHalfAndHalf) {
    struct Case {
        CGFloat width, height;
        HIRect strip, list;
    } cases[] = {
        {400, 301, {{0, 0}, {400, 151}}, {{0, 151}, {400, 150}}},
        {400, 300, {{0, 0}, {400, 150}}, {{0, 150}, {400, 150}}},
        {400, 0, {{0, 0}, {400, 0}}, {{0, 0}, {400, 0}}},
    };
    // An odd height gives the strip the extra unit: 301 becomes 151 for the strip and 150 for the
    // list, which starts at 151. A height of 0 must give two empty rectangles and no negative
    // size.
    for (const Case& c : cases) {
        for (CGFloat x : {0.0, 30.0}) { // a move lays out again alike
            HIRect frame{{x, 10}, {c.width, c.height}};
            HIViewSetFrame(browser->GetView(), &frame);
            HIRect strip{}, list{};
            HIViewGetFrame(view->GetCocoaHostView(), &strip);
            HIViewGetFrame(view->GetDataBrowser(), &list);
            EXPECT_TRUE(CGRectEqualToRect(strip, c.strip)) << c.height << " strip " << strip.size.height;
            EXPECT_TRUE(CGRectEqualToRect(list, c.list)) << c.height << " list " << list.origin.y;
        }
    }
    // The strip's widget fills its host.
    EXPECT_EQ(HICocoaViewGetView(view->GetCocoaHostView()), Strip());
    // No disclosure column, and no item is a container.
    DataBrowserPropertyID disclosure = 1;
    Boolean expandable = true;
    // The variable starts as 1, so the check for 0 holds only if this call really writes to it.
    GetDataBrowserListViewDisclosureColumn(view->GetDataBrowser(), &disclosure, &expandable);
    EXPECT_EQ(disclosure, 0u);
    EXPECT_FALSE(view->IsContainer(Id("Music")));
    browser->SelectOnly(Id("alpha.txt"));
    EXPECT_EQ(view->GetTargetContainer(), 0u) << "the selected item's parent, never the item";
}

TEST_F(CoverFlowViewTest, TheStripMirrorsTheListAndTheListTheStrip) {
    // By title, whatever the list's order.
    browser->SetSort(1026, kDataBrowserOrderDecreasing);
    // The expected order ignores case and reads digits as numbers: Beta comes after alpha, and
    // gamma9 before gamma10.
    EXPECT_EQ(Titles(), (std::vector<std::string>{"alpha.txt", "Beta.pdf", "gamma9.jpg", "gamma10.jpg",
                                                  "locked.txt", "Music"}));

    // Selecting in the list moves the strip to the last reported.
    DataBrowserItemID three[] = {Id("Beta.pdf"), Id("gamma9.jpg"), Id("Music")};
    browser->SetSelection(3, three);
    SettlePostedEvents();
    EXPECT_EQ(FrontTitle(), "Music");

    // A cover picked in the strip selects its row; the delegate hears of it
    // once and the strip is not told back.
    delegate->log.clear();
    // Music is in front at this point, at the far end of the strip, so Home has to move the front
    // cover to reach alpha.txt.
    Strip()->setFocus();
    QTest::keyClick(Strip(), Qt::Key_Home);
    SettlePostedEvents();
    EXPECT_EQ(FrontTitle(), "alpha.txt");
    EXPECT_TRUE(browser->IsSelected(Id("alpha.txt")));
    EXPECT_EQ(browser->CountSelected(), 1u);
    // If the list's selection were passed back to the strip and returned as a new pick, this line
    // could appear more than once.
    EXPECT_EQ(Count("selected " + std::to_string(Id("alpha.txt"))), 1u);

    // Opening a cover opens it alone; an inactive one is not opened.
    browser->DeselectAll();
    delegate->log.clear();
    // The procedures are called directly with item IDs while nothing is selected, so what is
    // opened must come from the argument. For locked.txt the log still shows the begin and end
    // lines, but no open line between them.
    CoverFlowOpenCallback(view, Id("gamma10.jpg"));
    CoverFlowOpenCallback(view, Id("locked.txt"));
    EXPECT_EQ(delegate->log,
              (std::vector<std::string>{"begin open 1", "open " + std::to_string(Id("gamma10.jpg")),
                                        "end open", "begin open 1", "end open"}));

    // Dragging two covers writes two bookmark items.
    PasteboardRef pasteboard = nullptr;
    ASSERT_EQ(PasteboardCreate(kPasteboardUniqueName, &pasteboard), noErr);
    // The numbers are positions in the strip, not item IDs: 0 and 1 are alpha.txt and Beta.pdf in
    // title order.
    EXPECT_EQ(view->GetCoverFlowDelegate()->WriteItems({0, 1}, pasteboard), 2);
    ItemCount items = 0;
    PasteboardGetItemCount(pasteboard, &items);
    EXPECT_EQ(items, 2u);
    PasteboardItemID first = nullptr;
    PasteboardGetItemIdentifier(pasteboard, 1, &first);
    // The pasteboard's identifier for an item is the browser's item ID carried as a pointer value;
    // it is not an address to read from.
    EXPECT_EQ(first, reinterpret_cast<PasteboardItemID>(uintptr_t(Id("alpha.txt"))));
    CFRelease(pasteboard);

    // Removing rows removes their covers, all of them in one reload.
    int reloads = Strip()->ReloadCount();
    // Six rows go at once. A reload for each of them would raise the count by six, where one is
    // expected.
    browser->RemoveAll();
    SettlePostedEvents();
    EXPECT_EQ(Strip()->Count(), 0);
    EXPECT_EQ(Strip()->ReloadCount(), reloads + 1);
}

TEST_F(CoverFlowViewTest, CreationNeedsTheDescriptionAndTheStripOutlivesTheView) {
    MyDataBrowserImplementation* made = nullptr;
    // Without the creation parameters the call must report the missing parameter and leave the
    // output null.
    EXPECT_EQ(CreateCoverFlowView(browser, nullptr, made), OSStatus(eventParameterNotFoundErr));
    EXPECT_EQ(made, nullptr);

    // Back to the list: the strip, told nothing more, goes with its host.
    QPointer<VLCoverFlowView> strip(Strip());
    browser->SetViewStyle(kListViewStyle);
    delegate->log.clear();
    // The QPointer turns null when the widget is deleted, so this holds whether the strip goes
    // during the switch or with the events settled below. While it lives, its keys must not reach
    // the delegate.
    if (strip != nullptr) {
        QTest::keyClick(strip, Qt::Key_Right);
        QTest::keyClick(strip, Qt::Key_Return);
    }
    SettlePostedEvents();
    EXPECT_TRUE(delegate->log.empty());
    EXPECT_EQ(strip, nullptr);
}

// Pictures for a person to look at: the strip above the list, light, dark
// and at a pixel ratio of 2.
TEST_F(CoverFlowViewTest, Screenshots) {
    browser->SelectOnly(Id("Beta.pdf"));
    SettlePostedEvents();
    // Keeps the event loop running for 600 ms, so that timed repaints after the selection can take
    // place before the picture is saved.
    QTest::qWait(600);
    std::string light = SaveWindowPicture(window, "cover-flow-view-light");
    ASSERT_FALSE(light.empty());
    QApplication::setPalette(lvtest::DarkTestPalette());
    SettlePostedEvents();
    std::string darkPath = SaveWindowPicture(window, "cover-flow-view-dark");
    ASSERT_FALSE(darkPath.empty());
    QImage a(QString::fromStdString(light)), b(QString::fromStdString(darkPath));
    // One pixel near the top left corner tells whether the palette took effect: lightness above
    // 0.7 in the light picture, below 0.3 in the dark one.
    EXPECT_GT(a.pixelColor(4, 4).lightnessF(), 0.7);
    EXPECT_LT(b.pixelColor(4, 4).lightnessF(), 0.3);

    std::string path = lvtest::SaveRatioTwoPicture(WindowWidgetOf(window), "cover-flow-view-ratio-2");
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(QImage(QString::fromStdString(path)).width(), WindowWidgetOf(window)->width() * 2);
}

} // namespace
