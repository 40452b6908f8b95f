// The bookmark-collection pane: one bookmark folder shown as a tree in a
// browser that fills the pane. The pane's delegate turns the folder's
// children into browser items, answers their three columns (name with its
// icon, the kind of action, the URL without its code), and turns what the
// user does (rename, drag, drop, paste, new folder, delete, open, edit) into
// changes of the bookmark records followed by the bookmark notifications.
// The pane never writes a collection file: the collections save themselves
// when they hear those notifications, and every change made elsewhere (the
// sidebar, the bar, the editor, another pane) reaches the pane only through
// them. Notices arrive inside the posting call, so a row leaves the browser
// before its record leaves its folder.
//
// Items are the records themselves; as browser ids are 32 bits wide, the
// delegate numbers each record it shows and holds a reference to it while
// its row lives. A folder's notices are observed from the moment its rows
// are shown (the root and the root's parent from rooting on, any other
// folder while it is open) until they go.
//
// Three questions decide what the user may change; this abstract delegate
// answers no to all of them, its subclasses (BookmarkCollectionViews.h)
// say which collection they show and what they allow. Deleting a folder,
// or a selection holding one, asks first: the bookmarks inside go with it.
//
// Main OS thread only.
#pragma once

#include "browser/VarnlodeView.h"
#include "browser/VarnlodeViewDelegate.h"

#include <unordered_map>

class MyDataBrowser;

// The delegate's columns.
enum : DataBrowserPropertyID {
    kBookmarkNameProperty = 1024,
    kBookmarkActionProperty = 1025,
    kBookmarkURLProperty = 1026,
};

// The delegate's commands beside the inherited ones.
enum : MenuCommand {
    kBookmarkNewFolderCommand = 'Mkdr',
    kBookmarkNewFolderAltCommand = 'Bfol',
    kBookmarkPasteCommand = 'past',
};

class VLBookmarksViewDelegate : public VarnlodeViewDelegate {
public:
    void Init() override;
    void Destroy() override;
    Boolean AddDragItem(DragRef drag, DataBrowserItemID item) override;
    Boolean AreDragFlavorsAcceptable(DragRef drag) override;
    Boolean AcceptDrag(DragRef drag, DataBrowserItemID target) override;
    Boolean ReceiveDrag(DragRef drag, DataBrowserItemID target) override;
    void GetItemData(DataBrowserItemID item, DataBrowserPropertyID property,
                     DataBrowserItemDataRef data) override;
    void GetItemIdentity(DataBrowserItemID item, IconRef& icon, SafeString& name) override;
    Boolean RenameItem(DataBrowserItemID item, DataBrowserPropertyID property,
                       const SafeString& text) override;
    Boolean CompareItems(DataBrowserItemID a, DataBrowserItemID b, DataBrowserPropertyID property) override;
    Boolean IsEditable(DataBrowserItemID item) override;
    Boolean IsContainer(DataBrowserItemID item) override;
    DataBrowserItemID GetParent(DataBrowserItemID item) override;
    void ItemRemoved(DataBrowserItemID item) override;
    void ContainerOpened(DataBrowserItemID container) override;
    void ContainerClosed(DataBrowserItemID container) override;
    // A new presentation starts empty: the top level is shown again.
    void ViewStyleChanged(OSType oldStyle, OSType newStyle) override;
    void OpenItem(DataBrowserItemID item, UInt32 modifiers) override;
    CFStringRef CopyName() override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean ProcessCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    Boolean HasItemBookmark(DataBrowserItemID item) override;
    Boolean CopyItemBookmark(DataBrowserItemID item, BookmarkRecord& bookmark) override;
    Boolean CanEdit() override;
    void DoEdit(UInt32 modifiers, UInt32 menuContext) override;
    Boolean CanDeleteItem(DataBrowserItemID item) override;
    void DoDelete() override;
    void DeleteItem(DataBrowserItemID item) override;

    // Notices of the observed folders.
    virtual void ObserveFolder(CFDictionaryRef folder);
    virtual void StopObservingFolder(CFDictionaryRef folder);
    virtual void HandleBookmarkNotice(CFStringRef name, CFDictionaryRef folder, CFDictionaryRef userInfo);
    virtual Boolean CanNewFolder();
    virtual void DoNewFolder();
    virtual Boolean CanPaste();
    virtual void DoPaste();
    // Roots the pane at the folder, or (nil) at the subclass's collection.
    virtual void SetCollection(CFDictionaryRef folder);
    // Empties the browser and shows the folder's children at the top level.
    virtual void SetRootFolder(CFDictionaryRef folder);
    virtual BookmarkRecord GetRootFolder();
    // New for the caller; nil for an item that is no record (and for the
    // last two, one without a URL).
    virtual void CopyItemTitleAndIcon(DataBrowserItemID item, IconRef& icon, CFStringRef& text);
    virtual void CopyItemActionText(DataBrowserItemID item, IconRef& icon, CFStringRef& text);
    virtual void CopyItemURLText(DataBrowserItemID item, CFStringRef& text);
    // Stores the title and posts the change with the item's folder.
    virtual void SetItemTitle(DataBrowserItemID item, CFStringRef title);
    virtual Boolean AllowsRename();
    virtual Boolean AllowsChanges();
    virtual Boolean AllowsDelete();

    // The record an item shows (nil for none), and the item showing a record
    // (0 for the root folder and for a record without a row).
    BookmarkRecord RecordOf(DataBrowserItemID item) const;
    DataBrowserItemID ItemOf(CFDictionaryRef record) const;

protected:
    // The record's item, numbered now when it has none; the container's item
    // is remembered as its parent.
    DataBrowserItemID NumberRecord(CFDictionaryRef record, DataBrowserItemID container);
    void ForgetItems();
    // Adds the folder's children under the container in one call.
    void AddChildren(CFDictionaryRef folder, DataBrowserItemID container);
    // The browser's container of a folder: 0 for the root, else its item
    // when its row is shown and open; false when its rows are not shown.
    Boolean ContainerOf(CFDictionaryRef folder, DataBrowserItemID& container);
    // The folder an item's record lies in (the root folder for a top-level
    // row); nil when not found.
    BookmarkRecord ParentFolderOf(DataBrowserItemID item);
    // Asks before a selection holding a folder goes; true to go on.
    Boolean ConfirmDelete(const std::vector<DataBrowserItemID>& items);

    BookmarkRecord rootFolder = nullptr;
    BookmarkRecord rootParent = nullptr;

private:
    struct Row {
        CFDictionaryRef record; // retained while the row lives
        DataBrowserItemID parent;
    };
    std::unordered_map<DataBrowserItemID, Row> rows;
    std::unordered_map<CFDictionaryRef, DataBrowserItemID> items;
    DataBrowserItemID nextItem = 1;
};

class VLBookmarksView : public VarnlodeView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    void Destroy() override;
    CFStringRef GetTitle() override;
    CFDictionaryRef CopyUserState() override;
    void RestoreUserState(CFDictionaryRef state) override;

    virtual OSStatus CreateDelegate();
    virtual OSStatus CreateBrowser();
    virtual OSStatus BuildBrowser();
    // The browser's description resource ("Bookmarks.browser"); empty here.
    virtual String255 GetBrowserName();
    // The pane's class id (a constant, not the caller's); nil here.
    virtual CFStringRef GetClassID();
    virtual MyDataBrowser* GetBrowser();
    virtual void SetBrowser(MyDataBrowser* value);

    VLBookmarksViewDelegate* GetBookmarksDelegate();

protected:
    MyDataBrowser* browser = nullptr;
};

// The collection pane behind a view (nil for any other view).
VLBookmarksView* GetBookmarksView(HIViewRef view);
