// VarnlodeViewDelegate: the browser delegate of a content pane. To the
// browser delegate it adds the link to its pane, and on that the item
// commands on the browser's selection: copy the selected items' URLs or
// paths, open them in a terminal, the web browser, new tabs or a new window,
// delete them, run or dry-run their mirrors, edit them and reveal them in the
// file manager. It also gives the browser its contextual menu (the nib
// "VarnlodeWindow", menu "ContextualMenu", with the plug-ins after it), the
// text and bookmark flavors of the browser's own copy, and tells the window
// when the selection, the items or an edit change.
//
// Each item stands for a bookmark record: subclasses say which items give
// one (HasItemBookmark) and make it (CopyItemBookmark); the base answers
// none, so its commands come alive in subclasses. A command is taken only
// when its test passes; otherwise it travels on unhandled to the pane (which
// acts on its own place) and the window. The tests that ask about every
// selected item answer false for an empty selection.
//
// Several items copied give one text of their URLs separated by single
// carriage returns. The clipboard changes only once there is something to
// put on it: a public-URL question cancelled for the first item leaves the
// clipboard as it was.
//
// The pane owns and destroys its delegate. Main OS thread only.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "core/MyStringLists.h"
#include "listingviews/MyDataBrowserDelegate.h"
#include "model/BookmarkRecord.h"

class VarnlodeView;

// The item commands of the delegate besides those of the pane.
enum : MenuCommand {
    kDeleteItemsCommand = 'Dele',
    kDeleteFolderCommand = 'DelD',
    kClearCommand = 'clea',
    kMirrorCommand = 'MRmr',
    kEditCommand = 'Edit',
    kEditWithCommand = 'Ewth',
    kEditWithAlternateCommand = 'Awth',
    kIgnoreCommand = 'Igno',
};

class VarnlodeViewDelegate : public MyDataBrowserDelegate {
public:
    void Init() override;
    Boolean ContextualMenu(MenuRef& menu) override;
    Boolean CanDeleteKey() override;
    void DoDeleteKey() override;
    Boolean CanCopyItem(DataBrowserItemID item) override;
    void AddItemFlavors(DataBrowserItemID item, PasteboardRef pasteboard) override;
    void AppendItemText(DataBrowserItemID item, CFMutableStringRef text) override;
    void AddItemTypes(CFMutableArrayRef types) override;
    void EditStartedStopped(DataBrowserItemID item, Boolean started) override;
    void HandleSelectionChanged() override;
    void ItemsChanged() override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean ProcessCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;

    virtual void SetView(VarnlodeView* pane);
    virtual VarnlodeView* GetView();
    virtual Boolean HasItemBookmark(DataBrowserItemID item);
    // True with a new record the caller releases.
    virtual Boolean CopyItemBookmark(DataBrowserItemID item, BookmarkRecord& bookmark);
    virtual Boolean AnySelectedHasBookmark();
    virtual Boolean AllSelectedHaveBookmarks();
    virtual Boolean CanCopyURLs();
    virtual void DoCopyURLs(Boolean editMappings);
    virtual Boolean CanCopyPaths();
    virtual void DoCopyPaths();
    virtual Boolean CanOpenInTerminal();
    virtual void DoOpenInTerminal();
    virtual Boolean CanOpenInBrowser();
    virtual void DoOpenInBrowser();
    virtual Boolean CanOpenInTab();
    virtual void DoOpenInTab(UInt32 modifiers, UInt32 menuContext);
    virtual Boolean CanOpenInWindow();
    virtual void DoOpenInWindow(UInt32 modifiers, UInt32 menuContext);
    virtual Boolean CanDelete();
    virtual void DoDelete();
    virtual Boolean CanMirrorDryRun();
    virtual void DoMirrorDryRun(UInt32 modifiers, UInt32 menuContext);
    virtual Boolean CanMirror();
    virtual void DoMirror(UInt32 modifiers, UInt32 menuContext);
    virtual Boolean CanEdit();
    virtual void DoEdit(UInt32 modifiers, UInt32 menuContext);
    virtual Boolean CanRevealInFinder();
    virtual void DoRevealInFinder();
    virtual Boolean CanDeleteItem(DataBrowserItemID item);
    virtual void DeleteItem(DataBrowserItemID item);
    // New for the caller: the selected items' URLs (code prefixes kept) in
    // display order.
    virtual StringList CopySelectedURLList();
    // New for the caller: the selected items' bookmarks in display order;
    // with nothing selected, the pane's own bookmark when it has one.
    virtual CFArrayRef CopySelectedBookmarks();

protected:
    VarnlodeView* pane = nullptr;
};

// A pane of the class, made with an initialization event carrying the
// bookmark as 'BOOK' when one is given; the pane (the caller's reference) is
// set only on success, and the first failing status is answered.
OSStatus CreateVarnlodeView(CFStringRef classID, CFDictionaryRef bookmark, VarnlodeView*& pane);
// The same with the parameters `fill` puts into the initialization event
// (its failure ends the creation).
using PaneInitFillProc = OSStatus (*)(EventRef event, void* data);
OSStatus CreateVarnlodeViewWith(CFStringRef classID, PaneInitFillProc fill, void* data, VarnlodeView*& pane);

// The desktop entry id of the user's web browser: the program for http, or,
// when the program itself takes http, the first program for web pages that
// is a web browser (of the category WebBrowser, or a handler of http); nil
// when there is none. The caller releases it.
CFStringRef CopyWebBrowserID();
// Starts finding the browser in the background, so that the first menu
// that names it finds the answer there.
void PrepareWebBrowserAnswer();
// Whether there is such a browser: without one nothing can preview, and
// the greyed item's help text says so. True while the desktop has not
// answered yet (previewing then asks it).
Boolean WebBrowserInstalled();
// The texts of the menu items the delegate names by state ("Preview In"
// names that browser, else a web browser).
CFStringRef CopyPreviewInMenuText();
CFStringRef CopyRevealInMenuText();
