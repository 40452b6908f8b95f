// ListingBaseView: the pane base of the panes that list places in one
// browser view (the listing and the history). What the window asks of the
// pane (title, long title, icon, path menu, address text, status text) the
// delegate answers; the browser's user state travels in the pane's state
// under "DataBrowser"; the find sheet's end goes to the browser; the pane's
// own bookmark is that of its location (none for the history). The delegate
// is a ListingBaseDelegate. Main OS thread only.
#pragma once

#include "browser/VarnlodeView.h"

class ListingBaseDelegate;
class MyDataBrowser;

class ListingBaseView : public VarnlodeView {
public:
    OSStatus Activate() override;
    OSStatus Deactivate() override;
    CFStringRef GetTitle() override;
    CFStringRef GetLongTitle() override;
    IconRef GetIcon() override;
    MenuRef CopyPathMenu() override;
    CFStringRef CopyURLString() override;
    CFStringRef GetStatusText() override;
    Boolean AcceptDrag(DragRef drag) override;
    void ReceiveDrag(DragRef drag) override;
    CFDictionaryRef CopyUserState() override;
    void UpdateInWindow() override;
    void RestoreUserState(CFDictionaryRef state) override;
    Boolean HasBookmark() override;
    BookmarkRecord CopyBookmark() override;
    Boolean ChildSheetClosed(MyWindow* sheet, OSType code) override;

    ListingBaseDelegate* GetListingDelegate();
    MyDataBrowser* GetBrowser() { return browser; }

protected:
    MyDataBrowser* browser = nullptr;
};
