// The mirror reports pane: the reports of one mirror pairing (a remote
// folder URL with a local folder), one top-level line per run (its date,
// "(Dry Run)" after it, an icon of how it stands), opened into one line per
// change and a closing summary. The pane takes the reports recorded so far
// when it is made and then follows new runs live as a listener of the
// report store; a newly begun run opens at once, so its changes appear as
// they are made. It can run the pairing's mirror again (Reload) and stop
// the running one (Stop, and the toolbar's Stop/Reload segment); while a
// run goes on the running line's icon turns with the shared busy animation
// and the window's tab counts it among the pane's transfers.
//
// A content pane of the registered class "com.tamvoro.varnlode.mirrorreports"
// whose list is a data browser ("MirrorReport.browser", list style only)
// with a MirrorReportsDataBrowserDelegate. The browser's item ids stand for
// the lines (browser/MirrorReportItems.h), which the delegate owns: a
// closed run is one line however many changes it made, and the changes of
// an opened one are read back from the store's file. The browser keeps its
// columns' state under "MyDataBrowser com.tamvoro.varnlode.mirrorreports";
// the pane's own state is its pairing.
//
// Main thread only (the mirroring workers run as fibers on it, so the
// store's listener calls arrive here directly).
#pragma once

#include "browser/MirrorReportItems.h"
#include "browser/OpeningWindows.h"
#include "browser/VarnlodeView.h"
#include "browser/VarnlodeViewDelegate.h"

#include "transfers/MirrorReports.h"

#include <deque>
#include <map>
#include <memory>
#include <unordered_map>

class MyDataBrowser;
class MirrorReportsView;

// When the main window opens a report pane by itself: 1, for mirror runs
// but not for net-disk synchronisations (0 would be every run, anything
// else never).
inline SInt32 GetMirrorReportOpenMode() {
    return 1;
}

// The toolbar's two-state segment: Stop while a run goes on, else Reload.
enum : MenuCommand {
    kReloadCommand = 'Relo',
    kStopCommand = 'Stop',
    kStopOrReloadCommand = 'StRe',
};

// The browser's delegate: every question about a line goes to the line,
// with the pane's URL or local folder where the line needs them.
//
// Report and summary lines are held for as long as the browser shows
// them. The change lines of an opened report are not: each has an item id
// of a block the report's opening set aside, stands for the change at its
// index in the store's file, and is made from the file when the browser
// asks about it, among a few kept at hand; their order is their index.
class MirrorReportsDataBrowserDelegate : public VarnlodeViewDelegate {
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
    Boolean SupportsViewStyle(OSType style) override;
    void ItemRemoved(DataBrowserItemID item) override;
    void ContainerOpened(DataBrowserItemID container) override;
    void ContainerClosed(DataBrowserItemID container) override;
    CFStringRef CopyName() override;
    Boolean HasItemBookmark(DataBrowserItemID item) override;
    Boolean CopyItemBookmark(DataBrowserItemID item, BookmarkRecord& bookmark) override;
    Boolean CanRevealInFinder() override;
    void DoRevealInFinder() override;

    // A report or summary line, held here until the browser lets its item
    // go; its id, 0 when the ids ran out.
    DataBrowserItemID Adopt(MirrorReportItem* line);
    // The line of an item, made for a change line (valid until the next
    // call); nil for none.
    MirrorReportItem* LineOf(DataBrowserItemID item);
    // Items for the changes the opened report's file holds beyond those
    // listed already, added under it (the summary stays last).
    void ListNewChanges(DataBrowserItemID report);
    // The summary line of an opened report (0 for none).
    DataBrowserItemID SummaryOf(DataBrowserItemID report) const;

private:
    struct Opened {
        std::unique_ptr<MirrorReportActionReader> reader;
        DataBrowserItemID summary = 0;
        SInt32 listed = 0; // changes with an item
    };
    struct Block {
        UInt32 count;
        SInt32 firstIndex;
        DataBrowserItemID report;
    };
    MirrorReportsView* Pane() const;
    // The change an id stands for: its report line and index.
    Boolean FindChange(DataBrowserItemID item, DataBrowserItemID& report, SInt32& index) const;
    DataBrowserItemID IdOf(const MirrorReportItem* line) const;

    std::unordered_map<DataBrowserItemID, std::unique_ptr<MirrorReportItem>> held_;
    std::unordered_map<const MirrorReportItem*, DataBrowserItemID> heldIDs_;
    std::unordered_map<DataBrowserItemID, Opened> opened_;
    std::map<DataBrowserItemID, Block> blocks_; // by first id
    std::unordered_map<DataBrowserItemID, std::unique_ptr<MirrorReportItem>> made_;
    std::deque<DataBrowserItemID> madeOrder_;
    DataBrowserItemID nextID_ = 1;
};

class MirrorReportsView : public VarnlodeView {
public:
    static OSStatus Construct(MyHIViewBase*& object);

    OSStatus Initialize(HIViewRef view, EventRef event) override;
    void Destroy() override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    CFStringRef GetTitle() override;
    CFStringRef GetStatusText() override { return nullptr; }
    UInt32 CountTransfers() override;
    void ShowTransfer() override;
    CFDictionaryRef CopyUserState() override;
    void RestoreUserState(CFDictionaryRef state) override;
    Boolean HasBookmark() override;
    BookmarkRecord CopyBookmark() override;

    // Reload: no run of the pane's is going and the pane has a pairing.
    virtual Boolean CanReload();
    // Sends the pairing's mirror again; the pane watches the request.
    virtual void DoReload();
    virtual Boolean CanStop() { return IsRunning(); }
    // Cancels the first running report's mirror in the list's order.
    virtual void DoStop();
    // The return id of the first running report, -1 for none.
    virtual SInt16 GetRunningReturnID();
    virtual void GetURL(SafeString& url) { url.Assign(url_); }
    virtual void GetLocal(FileSpec& local) { local = local_; }
    virtual Boolean IsRunning() { return CountTransfers() > 0; }
    // The store's news for the pairing.
    virtual void AddReport(CFDictionaryRef report);
    virtual void AddAction(CFDictionaryRef report, CFDictionaryRef action);
    virtual void ReportChanged(CFDictionaryRef report);
    // The top-level line of that very report dictionary (0 for none).
    virtual DataBrowserItemID FindContainer(CFDictionaryRef report);
    // The summary among a report line's children (0 for none).
    virtual DataBrowserItemID FindSummary(DataBrowserItemID reportLine);
    virtual void UpdateActivity();
    virtual void RefreshStatusColumn();
    virtual void StartListening();

    Boolean HasPairing() const { return !url_.Empty(); }
    Boolean HasLocal() const { return !IsFileSpecClear(local_); }
    MyDataBrowser* GetBrowser() const { return browser_; }

private:
    friend class MirrorReportsDataBrowserDelegate;
    void Fill();
    void StopListening();

    SInt32 arrowsClient_ = -1;
    MyDataBrowser* browser_ = nullptr;
    MirrorReportsDataBrowserDelegate* lines_ = nullptr;
    FileSpec local_{kFileSpecUnsetVolume, kFileSpecUnsetParent, {}};
    CFStringRef title_ = nullptr;
    String2502 url_;
    UInt32 listenerID_ = 0;
};

// A pane of the pairing (the caller's reference) through the registered
// class; a URL that is not valid gives a pane without a pairing. The title,
// when given, names the pane ("%@ Mirror Report"). The first failing status.
OSStatus CreateMirrorReportsView(const SafeString& url, const FileSpec& local, CFStringRef title,
                                 MirrorReportsView*& view);
// The pane of a view of the class, nil for any other.
MirrorReportsView* GetMirrorReportsView(VarnlodeView* pane);
Boolean IsMirrorReportsView(VarnlodeView* pane);
void MirrorReportsViewGetURL(VarnlodeView* pane, SafeString& url);

// Registers the report store's module, then the pane class's.
OSStatus MirrorReportsViewStartup(SInt32& step);
void RegisterMirrorReportsView();
