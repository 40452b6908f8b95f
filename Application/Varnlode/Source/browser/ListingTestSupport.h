// Test scaffolding of the listing delegate's own tests: entries of an FTP
// folder and a listing pane whose listed folder and items a test sets
// without any request going out.
#pragma once

#include "browser/BrowserTestSupport.h"
#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"
#include "model/FileInfoCollection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
