// Test scaffolding of the listing pane and its delegate: the classes a pane
// needs started once (the browser, its list presentation, the path bar and
// the pane), the names of a container's items as the delegate keeps them,
// entries of an FTP folder, and a listing pane whose listed folder and items a
// test sets without any request going out.
#pragma once

#include "browser/BrowserTestSupport.h"
#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"
#include "core/StartupRegistry.h"
#include "listingviews/ListView.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/FileInfoCollection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lptest {

// Starts the pane's classes once for the test program; whether they run.
inline bool StartListingPaneClasses() {
    static const bool started = [] {
        ResetStartupRegistry();
        RegisterDataBrowserStartup();
        RegisterListViewCreator();
        RegisterListingViewStartup();
        SInt32 code = 0;
        return RunStartupProcedures(code) == noErr;
    }();
    return started;
}

// The container's children with their names, in the browser's order.
inline std::vector<std::pair<std::string, DataBrowserItemID>> Children(MyDataBrowser* browser,
                                                                       DataBrowserItemID container = 0) {
    std::vector<std::pair<std::string, DataBrowserItemID>> children;
    browser->ForEachChild(
        container,
        [](MyDataBrowser*, DataBrowserItemID item, void* data) {
            String255 name;
            GetListingItemName(item, name);
            static_cast<std::vector<std::pair<std::string, DataBrowserItemID>>*>(data)->emplace_back(
                name.Str(), item);
        },
        &children);
    return children;
}

// The children's names, sorted.
inline std::vector<std::string> Names(MyDataBrowser* browser, DataBrowserItemID container = 0) {
    std::vector<std::string> names;
    for (const auto& [name, item] : Children(browser, container))
        names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// The first child of that name; 0 for none.
inline DataBrowserItemID ChildNamed(MyDataBrowser* browser, const std::string& wanted,
                                    DataBrowserItemID container = 0) {
    for (const auto& [name, item] : Children(browser, container))
        if (name == wanted)
            return item;
    return 0;
}

} // namespace lptest

namespace lttest {

// The entry of vltest@127.0.0.1 at the (login-relative) path.
inline FileInfo Entry(const std::string& path, bool folder = false, SInt64 size = 10) {
    FileInfo info;
    InitFileInfo(info);
    info.protocol = kProtocolFTP;
    info.action = folder ? kActionLI : kActionDN;
    info.path = path + (folder ? "/" : "");
    info.name = path.substr(path.rfind('/') + 1);
    info.host = "127.0.0.1";
    info.user = "vltest";
    info.size = size;
    info.date = 1000;
    info.permissions = 0644;
    return info;
}

class ListingFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        ASSERT_EQ(CreateListingView(view_), noErr);
        delegate_ = view_->Listing();
        browser_ = view_->GetBrowser();
        ASSERT_NE(delegate_, nullptr);
        ASSERT_NE(browser_, nullptr);
        browser_->SetViewStyle(kListViewStyle);
    }
    void TearDown() override {
        if (view_ != nullptr)
            ReleaseMyHIView(view_);
    }
    // The folder is listed with these entries at its top level.
    void Show(const char* url, const std::vector<FileInfo>& entries) {
        ASSERT_EQ(delegate_->GoToLocation(String2502(url)), noErr);
        FileInfoCollection* files = FileInfoCollection::New();
        for (const FileInfo& e : entries)
            files->AddFileInfo(e);
        delegate_->AddFiles(0, files);
        files->Destroy();
    }
    DataBrowserItemID Find(const std::string& url) {
        DataBrowserItemID item = 0;
        delegate_->FindItemByURL(String2502(url), item);
        return item;
    }

    ListingView* view_ = nullptr;
    ListingDelegate* delegate_ = nullptr;
    MyDataBrowser* browser_ = nullptr;
};

} // namespace lttest
