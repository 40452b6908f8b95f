// ListingBaseDelegate: the delegate base of the panes that list places (the
// listing and the history). Every item stands for a bookmark whose URL names
// a remote or local file or folder, and the pane has a location of its own
// (the URL it lists, none for the history).
//
// On top of the pane delegate it:
//  - lets copy act on the pane's location when nothing selected can;
//  - opens items: a folder or place opens through the application's open
//    procedure (this pane, a new tab or window by the modifier keys), a file
//    is downloaded into the downloads folder;
//  - downloads the selection ('Down') and the items of a drop, one batch per
//    user command, with the host's overwrite rules for what exists already.
//
// Batches: one overwrite answer can serve the whole batch (applyToAll);
// during a drop the requests are held so that they run one after another on
// one worker. Overwrite modes: 1 ask, 2 skip, 3 replace (the old item goes
// to the trash), 4 a new copy beside it, 5 resume a partial download (else
// as 3).
//
// A download's local name comes from the server: it goes through the
// download-target rules (LocalNameFromRemote), so "/", ":", NUL and control
// characters never make a path, and "", "." and ".." are refused
// (kUnsafeLocalNameErr); the item is made in its folder by the folder's id,
// never by a joined path.
//
// Main OS thread only.
#pragma once

#include "browser/VarnlodeViewDelegate.h"
#include "core/ItemReferences.h"

// The download command.
enum : MenuCommand { kDownloadCommand = 'Down' };

// Overwrite modes of a batch.
enum : SInt32 {
    kBatchAsk = 1,
    kBatchSkip = 2,
    kBatchReplace = 3,
    kBatchNewCopy = 4,
    kBatchResume = 5,
};

class ListingBaseDelegate : public VarnlodeViewDelegate {
public:
    void Init() override;
    void PrepareDragSend(DragRef drag) override;
    void EndDragSend() override;
    Boolean CanCopy() override;
    void DoCopy() override;
    void BeginOpen(UInt32 count) override;
    void OpenItem(DataBrowserItemID item, UInt32 modifiers) override;
    void EndOpen() override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean ProcessCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    Boolean CanEdit() override;
    void DoEdit(UInt32 modifiers, UInt32 menuContext) override;

    // The pane's location; false without one (the base has none).
    virtual Boolean GetLocationURL(SafeString& url);
    // The folder new items go to: the browser's target container when it
    // has one, else the location.
    virtual Boolean GetTargetURL(SafeString& url);
    // What the window shows of the pane; new for the caller, nil allowed.
    virtual CFStringRef GetTitle();
    virtual CFStringRef GetLongTitle();
    virtual IconRef GetIcon();
    virtual MenuRef CopyPathMenu();
    virtual CFStringRef CopyURLString();
    // "%d items", "%d item" or "%d of %d selected": in the column view of
    // the last column's folder.
    virtual CFStringRef GetStatusText();

    virtual Boolean CanDownload();
    virtual void DoDownload();
    // Downloads the item to the destination (a folder or an item's spec),
    // resolved there.
    virtual OSStatus DropItemAsFile(DataBrowserItemID item, FileSpec& destination);
    virtual void BeginBatch(SInt32 count);
    virtual OSStatus DownloadItem(DataBrowserItemID item, const FileSpec& destination, FileSpec& resolved);
    // Decides and starts one download (one item of the batch): the
    // destination is settled by the overwrite mode, the local item made, the
    // request sent. -128 for a skip or a Cancel.
    virtual OSStatus StartDownload(const SafeString& url, const FileSpec& destination, FileSpec& resolved,
                                   SInt16& transferID);
    virtual void EndBatch();

    SInt32 GetBatchMode() const { return batchMode; }
    Boolean GetApplyToAll() const { return applyToAll; }
    SInt32 GetBatchRemaining() const { return batchRemaining; }

protected:
    SInt32 batchMode = kBatchAsk;
    Boolean applyToAll = false;
    SInt32 batchRemaining = 0;
};

// The destination of a download of that name in the downloads folder: 0
// when an item of the name is there, -43 when not yet, another status when
// the folder or the name cannot be had (a name LocalNameFromRemote refuses:
// kUnsafeLocalNameErr).
OSStatus MakeDownloadSpec(const SafeString& name, FileSpec& spec);

// How the batch asks about an existing destination (RunAskReplace's form);
// tests replace it. Answers 0 or -128 for Cancel.
using AskReplaceProc = OSStatus (*)(const SafeString& name, const SafeString& folderName, Boolean resumable,
                                    Boolean folder, Boolean offerApplyToAll, SInt32& mode,
                                    Boolean& applyToAll);
extern AskReplaceProc ListingAskReplaceHook;
