// The transfers window: the one window that lists the transfers, a row per
// TransferEntry in its list control, with a status line and a Clear button
// under the list. It is made once (at start-up, or when a transfer first
// needs it) with the list saved at the last quit, hidden rather than
// destroyed when closed, and destroyed, saving the list, at quit. The list
// is also saved a few seconds after it changes (a row added, removed, or
// ended), so a crash keeps it.
//
// The transfer workers reach the window through the entry operations here,
// beside the entry interface of TransferEntry.h. With the preference
// "AutoShowHideTransfers" (host "DEFAULT") on, the window stays hidden at
// start-up, shows itself when a transfer starts and hides when a worker ends
// with nothing running and nothing failed; off, it shows at start-up and for
// a transfer that no window is watching. A failed transfer brings it
// forward.
//
// Without a display no window can be made: the entry operations then do
// nothing to a list, and nothing is saved.
//
// Main OS thread: the main thread or a cooperative worker thread.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "protocols/engine/ProtocolSession.h"
#include "toolkit/MyWindow.h"
#include "windows/TransferEntry.h"
#include "windows/TransferProgressControl.h"

// The window's identifier and frame name.
#define kTransfersWindowName CFSTR("com.tamvoro.varnlode.transfers")
// Its controls: the list, the status bar and the Clear button.
inline constexpr ControlID kTransferListID = {'Trpr', 1};
inline constexpr ControlID kTransferStatusBarID = {'Trpr', 2};
inline constexpr ControlID kTransferClearButtonID = {'Trpr', 3};
// The status line's texts.
inline constexpr SInt32 kTransferStatusTable = 315;
// The start-up's component number.
inline constexpr SInt32 kTransfersWindowComponent = -22;
// The menu command that shows the window, and the count event.
enum : MenuCommand { kShowTransfersCommand = 'Trfr' };
enum : AEEventClass { kTransferCountEventClass = 'Varn' };
enum : AEEventID { kTransferCountEventID = 'TrCt' };
// A change is on disk this long after it happened (ticks).
inline constexpr SInt32 kSaveTransfersDelayTicks = 3 * 60;

class TransferProgressWindow : public MyWindow {
public:
    void Destroy() override;
    void Show() override;
    // Shows the window as a transfer's start does: the keys stay in the
    // window the user is in.
    void ShowInBackground();
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    HISize IdealSize() override;
    // The default size: the ideal width, 204 points of list.
    HISize AlternateIdealSize() override;
    HISize MinimumSize() override;
    HISize MaximumSize() override;

    virtual OSStatus Create();
    virtual void UpdateStatus();
    virtual void AddTransferEntry(TransferEntry* entry);
    virtual void RemoveTransferEntry(TransferEntry* entry);
    virtual OSStatus TransferEntryChanged(TransferEntry* entry);
    virtual void RemoveTransferEntryByID(SInt16 id);
    virtual void ShowTransferEntryByID(SInt16 id);
    virtual OSStatus CopySelectedBookmark(BookmarkRecord& bookmark);

    TransferProgressControl* GetListControl() const { return listControl; }

protected:
    // Destroys the window without saving: a window that never finished being
    // made has no list to save.
    void Discard();
    // The list's own limits (the defaults given stay without a list).
    void ListSizeConstraints(HISize& minimum, HISize& maximum);

    TransferProgressControl* listControl = nullptr;
    // Without a saved frame: placed at its first showing, at this size.
    Boolean placeInCorner = false;
    Boolean inBackground = false;
    HISize madeSize{0, 0};
};

// The window, made on first use; its error and nil without one. A window
// that could not be made is not tried again until ReleaseTransfersWindow.
OSStatus GetTransfersWindow(TransferProgressWindow*& window);
// The window as it is now: nil when none was made.
TransferProgressWindow* ExistingTransfersWindow();
void CreateTransfersWindow();
void ShowTransfersWindow();
Boolean CanShowTransfersWindow();
// Destroys the window, saving the list, and forgets why it could not be
// made (at quit and in tests).
void ReleaseTransfersWindow();
// Rows listed; running: result 1; failed: result neither 0, 1 nor -128.
// Zeros without a window.
void GetTransferCounts(SInt32& total, SInt32& running, SInt32& failed);
// The bookmark of the first selected row while the window is in front;
// errAENoUserSelection otherwise.
OSStatus CopyTransfersSelectionBookmark(BookmarkRecord& bookmark);
// The list's three callbacks: the refcon is the window.
void TransfersWindowListChanged(void* refcon);

// The 'Trfr' command through the application's command chain: enabled while
// the window is not the front window; shows it.
Boolean UpdateShowTransfersCommand(HICommandExtended& command);
Boolean ProcessShowTransfersCommand(HICommandExtended& command);
// 'Varn' 'TrCt': the number of running transfers as the reply's direct
// object (a signed 32-bit integer).
OSErr HandleTransferCountEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);

// Entry operations that reach the window (each does nothing without one,
// unless it makes it).
//
// Resets a row for a new item (URL, running, nothing moved yet, the
// can-retry flag), lists it (making the window) and shows the window as
// above.
void StartTransferEntry(TransferEntry* entry, const SafeString& url, Boolean canRetry);
// The report's step and URL as the row's state; the estimate recomputed.
void SetTransferEntryProgressState(TransferEntry* entry, const ProtocolReport& report);
// A status step of the worker's own; the state URL is emptied.
void SetTransferEntryState(TransferEntry* entry, SInt32 state);
// Unlists the row (making the window); with "AutoShowHideTransfers" on,
// hides the window when nothing listed runs or failed.
void RemoveTransferEntryFromWindow(TransferEntry* entry);
void NotifyTransferEntryChanged(TransferEntry* entry);
// Unlists the first row with that id (making the window).
void RemoveTransferEntryByID(SInt16 id);
// Shows the window with the first row of that id as the only selected row.
void ShowTransferEntry(SInt16 id);
// The saved list, written now from the window's rows / read into it.
void SaveTransfers();
void RestoreTransfers();

// Rows of the window: none without one. Row n counts from 1 (nil outside).
SInt32 CountTransferRows();
TransferEntry* GetTransferRow(SInt32 n);
Boolean IsTransfersWindowVisible();

// Start-up (component -22: the list's view class, the button images, the
// count event) and shutdown (the window destroyed, saving the list). The
// registration registers what the window stands on first.
OSStatus TransfersWindowStartup(SInt32& component);
void TransfersWindowShutdown();
void RegisterTransfersStartup();
