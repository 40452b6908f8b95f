// What the window shows of a listing (titles, icon, path menu, URL text),
// the delegate's name and selection questions, and the item answers it
// gives its browser: order, find, in-place rename and the requests they send.
#include "browser/ListingDelegate.h"
#include "browser/ListingItemData.h"
#include "browser/ListingView.h"

#include "browser/ListingTestSupport.h"
#include "core/MyAEHelpers.h"
#include "core/MyStrings.h"
#include "protocols/listing/MyIcons.h"
#include "transfers/ActionEvents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using lttest::Entry;

std::string Text(CFStringRef text) {
    if (text == nullptr)
        return "(none)";
    String2502 bytes;
    CFStringToPascalString(text, bytes);
    CFRelease(text);
    return bytes.Str();
}

// The action requests sent: id and new name.
struct Request {
    std::string id, newName;
};
std::vector<Request> gRequests;

OSErr Capture(const AppleEvent* event, AppleEvent*, SRefCon) {
    OSType id = 0;
    AEGetAttributePtr(event, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr);
    String2502 name;
    GetTextParam(*event, keyActionNewName, name);
    gRequests.push_back({vltest::FourCharText(id), name.Str()});
    return noErr;
}

const AEEventID kCaptured[] = {'List', 'Rena', 'Frnm', 'Stor'};

class ListingTitles : public lttest::ListingFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        // The folder icons of titles and menus.
        static const bool icons = [] {
            SInt32 code = 0;
            return IconCacheStartup(code) == noErr && LoadIconRegistry(code) == noErr;
        }();
        ASSERT_TRUE(icons);
        for (AEEventID id : kCaptured)
            AEInstallEventHandler(kActionEventClass, id, Capture, nullptr, false);
        gRequests.clear();
        ListingFixture::SetUp();
    }
    void TearDown() override {
        ListingFixture::TearDown();
        for (AEEventID id : kCaptured)
            AERemoveEventHandler(kActionEventClass, id, Capture, false);
    }
    DataBrowserItemID Named(const char* name) {
        struct Lookup {
            std::string name;
            DataBrowserItemID found = 0;
        } lookup{name};
        browser_->ForEachChild(
            0,
            [](MyDataBrowser*, DataBrowserItemID item, void* data) {
                auto* l = static_cast<Lookup*>(data);
                String255 shown;
                GetListingItemName(item, shown);
                if (shown.Str() == l->name)
                    l->found = item;
            },
            &lookup);
        return lookup.found;
    }
};

TEST_F(ListingTitles, APaneThatListedNothingShowsNothing) {
    EXPECT_EQ(Text(delegate_->GetTitle()), "(none)");
    EXPECT_EQ(Text(delegate_->GetLongTitle()), "(none)");
    EXPECT_EQ(Text(delegate_->CopyURLString()), "(none)");
    EXPECT_EQ(delegate_->GetIcon(), nullptr);
    EXPECT_EQ(delegate_->CopyPathMenu(), nullptr);
}

TEST_F(ListingTitles, TheWindowShowsTheFolderItsServerAndItsURLWithoutPassword) {
    Show("fLI ftp://vltest:secret@127.0.0.1/pub/linux/", {});
    EXPECT_EQ(Text(delegate_->GetTitle()), "linux");
    EXPECT_EQ(Text(delegate_->GetLongTitle()), "linux - 127.0.0.1");
    EXPECT_EQ(Text(delegate_->CopyURLString()), "ftp://vltest@127.0.0.1/pub/linux/");
    IconRef icon = delegate_->GetIcon();
    EXPECT_NE(icon, nullptr);
    SafeReleaseIconRef(icon);

    // A local folder has no server: its name alone.
    Show("dLI file:///tmp/", {});
    EXPECT_EQ(Text(delegate_->GetLongTitle()), "tmp");
}

// The texts and 'Pmur' URLs of the path menu's items.
void ReadPathMenu(MenuRef menu, std::vector<std::string>& texts, std::vector<std::string>& urls) {
    for (MenuItemIndex i = 1; i <= CountMenuItems(menu); i++) {
        CFStringRef text = nullptr;
        CopyMenuItemTextAsCFString(menu, i, &text);
        texts.push_back(Text(text));
        MenuCommand command = 0;
        GetMenuItemCommandID(menu, i, &command);
        EXPECT_EQ(command, MenuCommand('Pmur'));
        char bytes[2502] = "";
        ByteCount size = 0;
        GetMenuItemProperty(menu, i, ApplicationIconCreator(), 'Pmur', sizeof bytes, &size, bytes);
        urls.emplace_back(bytes, size);
    }
    ReleaseMenu(menu);
}

TEST_F(ListingTitles, ThePathMenuLeadsFromTheFolderToTheRoot) {
    Show("fLI ftp://vltest@127.0.0.1/pub/linux/", {});
    MenuRef menu = delegate_->CopyPathMenu();
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> texts, urls;
    ReadPathMenu(menu, texts, urls);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0], "linux");
    EXPECT_EQ(texts[1], "pub");
    EXPECT_EQ(urls[0], "fLI ftp://vltest@127.0.0.1/pub/linux/");
    EXPECT_EQ(urls[1], "fLI ftp://vltest@127.0.0.1/pub/");
    EXPECT_EQ(texts[2], "/");

    // The login folder alone is one item, the root.
    Show("fLI ftp://vltest@127.0.0.1/", {});
    menu = delegate_->CopyPathMenu();
    ASSERT_NE(menu, nullptr);
    texts.clear();
    urls.clear();
    ReadPathMenu(menu, texts, urls);
    EXPECT_EQ(texts, std::vector<std::string>{"/"});

    // The web has no folders to climb.
    Show("hLI http://127.0.0.1/pub/", {});
    EXPECT_EQ(delegate_->CopyPathMenu(), nullptr);
}

TEST_F(ListingTitles, NameQueriesAreExactAndTheSelectionDescribesItsItemsOrTheFolder) {
    Show("fLI ftp://vltest@127.0.0.1/pub/docs/", {Entry("pub/docs/Read.me"), Entry("pub/docs/b.txt")});
    EXPECT_TRUE(delegate_->ChildNameExists(String255("Read.me"), 0));
    EXPECT_FALSE(delegate_->ChildNameExists(String255("read.me"), 0));
    EXPECT_FALSE(delegate_->OtherChildNameExists(String255("Read.me"), 0, Named("Read.me")));

    FileInfoCollection* folder = delegate_->CopySelectionFileInfos();
    ASSERT_EQ(folder->Count(), 1);
    FileInfo info;
    folder->GetFileInfo(1, info);
    EXPECT_EQ(info.name.Str(), "docs");
    EXPECT_EQ(info.path.Str(), "pub/docs/");
    folder->Destroy();

    browser_->SelectOnly(Named("b.txt"));
    FileInfoCollection* selected = delegate_->CopySelectionFileInfos();
    ASSERT_EQ(selected->Count(), 1);
    selected->GetFileInfo(1, info);
    EXPECT_EQ(info.name.Str(), "b.txt");
    selected->Destroy();
}

TEST_F(ListingTitles, AnEditedNameSendsOneRenameInItsFolderAndNothingForAClash) {
    Show("fLI ftp://vltest@127.0.0.1/pub/", {Entry("pub/a.txt"), Entry("pub/b.txt")});
    const DataBrowserItemID a = Named("a.txt");
    delegate_->RenameItem(a, kListingNameColumn, String255("a.txt"));
    delegate_->RenameItem(a, kListingNameColumn, String255("b.txt"));
    EXPECT_TRUE(gRequests.empty());
    // Dot segments go; a "/" left in the name would name an item of another
    // folder: refused, nothing is sent, the item keeps its folder and name.
    delegate_->RenameItem(a, kListingNameColumn, String255("new/../x y.txt"));
    delegate_->RenameItem(a, kListingNameColumn, String255("c/d"));
    ASSERT_EQ(gRequests.size(), 1u);
    EXPECT_EQ(gRequests[0].id, "Rena");
    EXPECT_EQ(gRequests[0].newName, "pub/x%20y.txt");
}

TEST_F(ListingTitles, TheBrowserAsksTheItemsData) {
    FileInfo big = Entry("pub/big.bin"), small = Entry("pub/small.bin");
    big.size = 5000;
    small.size = 5;
    Show("fLI ftp://vltest@127.0.0.1/pub/", {big, small});
    const DataBrowserItemID b = Named("big.bin"), s = Named("small.bin");
    EXPECT_TRUE(delegate_->CompareItems(s, b, kListingSizeColumn));
    EXPECT_FALSE(delegate_->CompareItems(b, s, kListingSizeColumn));
    EXPECT_TRUE(delegate_->CompareItems(b, s, kListingNameColumn));
    EXPECT_TRUE(delegate_->IsEditable(b));
    // The list view also finds the server.
    EXPECT_TRUE(delegate_->MatchesFindText(b, String255("127.0")));
    EXPECT_FALSE(delegate_->MatchesFindText(b, String255("small")));
    SInt64 size = 0;
    delegate_->GetSortSize(s, size);
    EXPECT_EQ(size, 5);
    AEDesc record;
    ASSERT_TRUE(delegate_->MakeItemAEDesc(b, record));
    String2502 path;
    EXPECT_EQ(GetTextParam(record, keyActionPath, path), noErr);
    EXPECT_EQ(path.Str(), "pub/big.bin");
    MyAEDisposeDesc(record);
}

} // namespace
