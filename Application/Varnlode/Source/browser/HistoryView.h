// The history pane: the history as a two-level list, one group per calendar
// day ("Today", else the date in the full style) holding the entries last
// visited that day, newest first. A pane of the registered class
// "com.tamvoro.varnlode.history" on the listing pane base, whose data
// browser ("History.browser": property 1024 the icon and title, 1025 the
// URL) has a HistoryDelegate. Every live pane follows the history as its
// observer: a visit moves its place's line under its day (a new group,
// opened, for a new day), groups left without entries go, Clear History
// empties the pane, a clock change rebuilds it.
//
// A group that was never opened lists nothing in the browser, yet holds the
// history's entries of its day: a group goes only when the history holds no
// entry of its day any more, whether it was opened or not.
//
// Lines open like a listing's items (a folder or place in a pane, a file
// downloaded); nothing can be deleted. Main thread only.
#pragma once

#include "browser/HistoryStore.h"
#include "browser/ListingBaseDelegate.h"
#include "browser/ListingBaseView.h"

#include <memory>
#include <unordered_map>

enum : DataBrowserPropertyID {
    kHistoryTitleProperty = 1024,
    kHistoryURLProperty = 1025,
};

// One line: an entry (with its group as parent) or a day group (no parent).
// A group made while the pane fills holds a record of only its day's time;
// one made for a live visit holds that visit's entry record.
class HistoryItem {
public:
    HistoryItem(HistoryItem* parent, CFDictionaryRef record, Boolean container);
    ~HistoryItem();
    HistoryItem(const HistoryItem&) = delete;
    HistoryItem& operator=(const HistoryItem&) = delete;

    Boolean IsContainer() const { return container_; }
    HistoryItem* GetParent() const { return parent_; }
    CFDictionaryRef GetRecord() const { return record_; }
    // Both the caller's; a group's title is its day.
    void CopyTitleAndIcon(CFStringRef& title, IconRef& icon) const;
    CFStringRef CopyTitle() const;
    // The URL as plain text (no code, no ";setpermissions="), nil without.
    CFStringRef CopyURLString() const;
    Boolean HasURL() const;
    Boolean GetURLAndName(SafeString& url, SafeString& name) const;
    Boolean CopyBookmark(BookmarkRecord& bookmark) const;
    Boolean IsOlderThan(const HistoryItem& other) const;
    // The line stands for that very entry: same time and same URL bytes.
    Boolean IsEntry(CFDictionaryRef record) const;
    Boolean MakeAERecord(AEDesc& desc) const;
    void GetName(SafeString& name) const;
    Boolean MatchesText(const SafeString& text) const;
    CFAbsoluteTime GetLastAccess() const;
    Boolean ResolveHintFile(FileSpec& file) const;

private:
    HistoryItem* parent_;
    CFDictionaryRef record_;
    Boolean container_;
};

class HistoryView;

class HistoryDelegate : public ListingBaseDelegate {
public:
    void Destroy() override;
    void GetItemData(DataBrowserItemID item, DataBrowserPropertyID property,
                     DataBrowserItemDataRef data) override;
    Boolean CompareItems(DataBrowserItemID a, DataBrowserItemID b, DataBrowserPropertyID property) override;
    Boolean IsContainer(DataBrowserItemID item) override;
    DataBrowserItemID GetParent(DataBrowserItemID item) override;
    Boolean MakeItemAEDesc(DataBrowserItemID item, AEDesc& desc) override;
    void GetNavigationName(DataBrowserItemID item, SafeString& name) override;
    Boolean MatchesFindText(DataBrowserItemID item, const SafeString& text) override;
    void ItemRemoved(DataBrowserItemID item) override;
    void ContainerOpened(DataBrowserItemID container) override;
    CFStringRef CopyName() override;
    Boolean HasItemBookmark(DataBrowserItemID item) override;
    Boolean CopyItemBookmark(DataBrowserItemID item, BookmarkRecord& bookmark) override;
    Boolean GetLocationURL(SafeString& url) override;
    CFStringRef GetTitle() override;
    IconRef GetIcon() override;

    // A line held here until the browser lets it go; its id (0: none left).
    DataBrowserItemID Adopt(HistoryItem* item);
    HistoryItem* ItemOf(DataBrowserItemID id) const;
    DataBrowserItemID IdOf(const HistoryItem* item) const;

private:
    std::unordered_map<DataBrowserItemID, std::unique_ptr<HistoryItem>> items_;
    std::unordered_map<const HistoryItem*, DataBrowserItemID> ids_;
    DataBrowserItemID nextID_ = 1;
};

class HistoryView : public ListingBaseView, public HistoryObserver {
public:
    static OSStatus Construct(MyHIViewBase*& object);

    OSStatus Initialize(HIViewRef view, EventRef event) override;
    void Destroy() override;
    BookmarkRecord CopyPaneBookmark() override;

    // The store's news.
    void HistoryEntryRemoved(CFDictionaryRef record) override;
    void HistoryEntryAdded(CFDictionaryRef record) override;
    void HistoryRemoveEmptyGroups() override;
    void HistoryCleared() override;
    void HistoryReload() override;

    // The first top-level group of the time's day, 0 for none.
    DataBrowserItemID FindGroup(CFAbsoluteTime time);
    HistoryDelegate* GetHistoryDelegate() const { return lines_; }

private:
    HistoryDelegate* lines_ = nullptr;
    Boolean observing_ = false;
};

// The pane of a view of the class, nil for any other.
HistoryView* GetHistoryView(VarnlodeView* pane);
// Registers the pane's class (a class registered before stays).
OSStatus RegisterHistoryViewClass();
