/*
 * Keeps one window that lists transfers, and offers plain functions through which other code
 * reaches it. GetTransfersWindow makes the window on first use and stores it in gWindow; while
 * Create reads the saved rows in, gMaking stands for the unfinished window. StartTransferEntry
 * resets an entry, then hands it to the window, which passes it to the list control. The list
 * calls back to TransfersWindowListChanged, which refreshes the status line and arms gSaveTimer
 * for a delayed save. TransfersWindowStartup registers the list's view class, so it runs before a
 * window is made; shutdown destroys the window before that class goes.
 */
#include "windows/TransfersWindow.h"

#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/Screens.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/MySuspendedEvents.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "model/Preferences.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyTimers.h"
#include "toolkit/StatusBar.h"
#include "transfers/ProgressRate.h"
#include "windows/SavedTransfers.h"

#include <algorithm>
#include <new>

namespace {

// Set only after Create has succeeded and cleared in Destroy, so a non-null value means a finished
// window.
TransferProgressWindow* gWindow = nullptr;
// Why the window could not be made (no display, a damaged nib), kept: neither
// changes while the program runs, and every transfer asks for the window as
// it starts and ends, which would otherwise read and parse the nib each time.
OSStatus gMakeFailure = noErr;
// The window while it is being made: its saved rows go into it.
TransferProgressWindow* gMaking = nullptr;
HIObjectClassRef gListClass = nullptr;
TimerRecord gSaveTimer{};

// Indexed by button kind: start-up passes the same index to SetTransferButtonImage, so the order
// here decides which button gets which image.
const char* const kButtonImages[3] = {"TransferProgressStop.pdf", "TransferProgressRetry.pdf",
                                      "TransferProgressReveal.pdf"};

Boolean AutoShowHide() {
    return GetPrefBoolean(String255("DEFAULT"), String255("AutoShowHideTransfers"));
}

// A change is written a little later, with whatever else changed meanwhile:
// a burst of changes (a folder of failures, a Clear) costs one write.
void SaveTransfersSoon() {
    // The timer is installed dormant once and then reused; a null timer field means it is not
    // installed yet.
    if (gSaveTimer.timer == nullptr)
        InstallDormantEventLoopTimer(
            -1, [](EventLoopTimerRef, void*) { SaveTransfers(); }, nullptr, gSaveTimer);
    // Each call sets the firing time anew, so a later change pushes the write back. With 180 ticks
    // (3 seconds), changes at 0 and 2 seconds give one write at about 5 seconds.
    SetTimerNextFireTicks(gSaveTimer, kSaveTransfersDelayTicks);
}

// The window when it exists and is not being made or unmade.
TransferProgressControl* ListOf(TransferProgressWindow* window) {
    return window != nullptr ? window->GetListControl() : nullptr;
}

} // namespace

// ---- The window

OSStatus TransferProgressWindow::Create() {
    OSStatus err = CreateFromNib(String255("Transfers"), String255("Window"), kTransfersWindowName);
    if (err != noErr)
        return err; // the object is gone with the failure
    listControl = TransferProgressControlOf(GetControl(kTransferListID));
    // A nib without the list control counts as a failure. GetTransfersWindow keeps this paramErr,
    // so later calls fail at once without loading the nib again.
    if (listControl == nullptr) {
        Discard();
        return paramErr;
    }
    SetFocus(kTransferListID, kControlFocusNextPart);
    // One function serves all three callbacks, with this window as the refcon. They are set before
    // the saved rows are read, so the rows added below already report through them.
    TransferListCallbacks callbacks{TransfersWindowListChanged, TransfersWindowListChanged,
                                    TransfersWindowListChanged};
    listControl->SetCallbacks(callbacks, this);
    SetGrowBoxTransparent(true);
    // gWindow is still null here, so RestoreTransfers finds the window through gMaking. It must be
    // cleared right after: RestoreTransfers prefers it to gWindow, and TransfersWindowListChanged
    // saves nothing for the window it names.
    gMaking = this;
    RestoreTransfers();
    gMaking = nullptr;
    // Needed even after the callbacks: with no saved rows nothing is added, and the line would
    // have no text and Clear no proper state.
    UpdateStatus();
    // Without a saved frame (the first use) the window goes to the corner
    // when it first shows: only then does its frame have the desktop's
    // borders, which the corner must leave room for.
    madeSize = GetContentSize();
    // The call answers whether a saved frame was found; without one, the first Show does the
    // placing.
    placeInCorner = !SetFrameAutosaveName(kTransfersWindowName);
    // Made when a transfer starts: shown beside the window the user is in,
    // which keeps the keys (a menu choice selects it besides).
    if (!AutoShowHide())
        ShowInBackground();
    return noErr;
}

// The flag makes the virtual Show take its ShowHide branch, which makes the window visible without
// activating it. It holds for this one call, so a later plain Show activates as usual.
void TransferProgressWindow::ShowInBackground() {
    inBackground = true;
    Show();
    inBackground = false;
}

void TransferProgressWindow::Show() {
    if (inBackground)
        ShowHide(window, true);
    else
        MyWindow::Show();
    // Both ways of showing come through here, so the corner is applied at the first showing,
    // whether or not it is in the background.
    if (!placeInCorner)
        return;
    // Cleared before the bounds are asked for: if that fails the window stays where it is, and
    // later showings do not move a window the user has placed.
    placeInCorner = false;
    // The bottom-right corner of the main screen's free area, at the size
    // the window was made with: the content goes there less the frame's
    // right and bottom borders, which a window manager may tell only later
    // (the title bar, on top, plays no part).
    Rect available{};
    if (GetAvailableWindowPositioningBounds(GetMainDevice(), &available) == noErr) {
        // The borders from the frame as it is now, before the window takes
        // its size.
        HIRect content = GetContentBounds();
        const HIRect frame = GetStructureBounds();
        // The border is the distance from the content's right edge to the frame's. The lower limit
        // of 0 keeps a frame reported smaller than its content from pushing the window past the
        // free area.
        const CGFloat right =
            std::max<CGFloat>(0, frame.origin.x + frame.size.width - (content.origin.x + content.size.width));
        const CGFloat bottom = std::max<CGFloat>(0, frame.origin.y + frame.size.height -
                                                        (content.origin.y + content.size.height));
        content.size = madeSize;
        // For example, with a free area ending at 1440, a border of 1 and a width of 480, the
        // content starts at 959 and the frame ends exactly at 1440.
        content.origin.x = available.right - right - content.size.width;
        content.origin.y = available.bottom - bottom - content.size.height;
        SetContentBounds(content);
    }
}

void TransferProgressWindow::Discard() {
    listControl = nullptr;
    MyWindow::Destroy();
}

void TransferProgressWindow::Destroy() {
    // The save comes first because SaveTransfers reaches the rows through gWindow and listControl.
    // A window that is not gWindow is destroyed without writing anything.
    if (gWindow == this) {
        SaveTransfers();
        gWindow = nullptr;
    }
    // Cleared before the base class tears the controls down, so methods called meanwhile find no
    // list and fall back to their defaults.
    listControl = nullptr;
    MyWindow::Destroy();
}

void TransferProgressWindow::UpdateStatus() {
    if (listControl == nullptr)
        return;
    SInt32 total = 0, running = 0, failed = 0;
    listControl->CountTransfers(total, running, failed);
    // The table holds pairs of texts, singular then plural, for no failure, one failure and
    // several. Zero rows take the plural: 0 rows give entry 2, 2 rows with 1 failed give entry 4,
    // and 4 rows with 2 failed give entry 6.
    SInt32 entry;
    if (failed == 0)
        entry = total == 1 ? 1 : 2;
    else if (failed == 1)
        entry = total == 1 ? 3 : 4;
    else
        entry = total == 1 ? 5 : 6;
    String255 line;
    ReplaceParameters2(line, GetTableString(kTransferStatusTable, entry), String31(std::to_string(total)),
                       String31(std::to_string(failed)));
    CFStringRef text = nullptr;
    MyCFStringCreateWithPascalString(line, text);
    StatusBarSetText(GetControl(kTransferStatusBarID), text);
    SafeCFRelease(text);
    // Clear needs at least one row that is not running: one running row gives 1 > 1 and leaves it
    // off, while a second, ended row gives 2 > 1 and turns it on.
    SetControlEnabled(kTransferClearButtonID, total > running);
}

void TransferProgressWindow::AddTransferEntry(TransferEntry* entry) {
    if (listControl == nullptr)
        return;
    // Asked before the row goes in, since the added height would change the answer. The list
    // follows new rows only if the user was already at the end; someone reading further up is left
    // there.
    const Boolean atEnd = listControl->IsScrolledToEnd();
    listControl->SetScrollBarFrozen(true);
    listControl->AddTransferEntry(entry);
    if (atEnd)
        listControl->ScrollBarAction(kTransferScrollToEnd);
    listControl->SetScrollBarFrozen(false);
}

void TransferProgressWindow::RemoveTransferEntry(TransferEntry* entry) {
    if (listControl == nullptr)
        return;
    // As in AddTransferEntry, the position is read before the list changes, and the scroll bar is
    // released only after the scroll to the new end.
    const Boolean atEnd = listControl->IsScrolledToEnd();
    listControl->SetScrollBarFrozen(true);
    listControl->RemoveTransferEntry(entry);
    if (atEnd)
        listControl->ScrollBarAction(kTransferScrollToEnd);
    listControl->SetScrollBarFrozen(false);
}

OSStatus TransferProgressWindow::TransferEntryChanged(TransferEntry* entry) {
    if (listControl != nullptr)
        listControl->TransferEntryChanged(entry);
    // The result comes from the entry itself, so the caller gets it with or without a list.
    return GetTransferEntryResult(entry);
}

void TransferProgressWindow::RemoveTransferEntryByID(SInt16 id) {
    if (listControl != nullptr)
        listControl->RemoveTransferEntryByID(id);
}

void TransferProgressWindow::ShowTransferEntryByID(SInt16 id) {
    if (listControl != nullptr)
        listControl->ShowTransferEntryByID(id);
}

OSStatus TransferProgressWindow::CopySelectedBookmark(BookmarkRecord& bookmark) {
    return listControl != nullptr ? listControl->CopySelectedBookmark(bookmark) : errAENoUserSelection;
}

Boolean TransferProgressWindow::UpdateCommandStatus(HICommandExtended& command) {
    // The list gets the first say, and the base window sees only the commands it turns down.
    // HandleCommand uses the same order, so the part that enables a command is also the one asked
    // first to carry it out.
    if (listControl != nullptr && listControl->UpdateCommandStatus(command))
        return true;
    return MyWindow::UpdateCommandStatus(command);
}

Boolean TransferProgressWindow::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                              UInt32 menuContext) {
    if (listControl != nullptr && listControl->HandleCommand(command, modifiers, menuContext))
        return true;
    return MyWindow::HandleCommand(command, modifiers, menuContext);
}

HISize TransferProgressWindow::IdealSize() {
    // These figures stand if there is no list; otherwise the list replaces them. The status bar is
    // added afterwards because it lies outside the list.
    HISize size{360, 68};
    if (listControl != nullptr)
        listControl->GetOptimalBounds(size);
    size.height += GetStatusBarHeight();
    return size;
}

HISize TransferProgressWindow::AlternateIdealSize() {
    HISize size = IdealSize();
    size.height = 204 + GetStatusBarHeight();
    return size;
}

HISize TransferProgressWindow::MinimumSize() {
    // The list sets both limits in one call, so a maximum has to be passed although only the
    // minimum is used here.
    HISize minimum{360, 68}, maximum{10000, 10000};
    ListSizeConstraints(minimum, maximum);
    minimum.height += GetStatusBarHeight();
    return minimum;
}

HISize TransferProgressWindow::MaximumSize() {
    HISize minimum{360, 68}, maximum{10000, 10000};
    ListSizeConstraints(minimum, maximum);
    return maximum;
}

void TransferProgressWindow::ListSizeConstraints(HISize& minimum, HISize& maximum) {
    if (listControl != nullptr)
        listControl->GetSizeConstraints(minimum, maximum);
}

// ---- Module functions

OSStatus GetTransfersWindow(TransferProgressWindow*& window) {
    // Also sets the caller's pointer to null when there is no window, so it is defined on each
    // failing return below.
    window = gWindow;
    if (gWindow != nullptr)
        return noErr;
    if (gMakeFailure != noErr)
        return gMakeFailure;
    auto* made = new (std::nothrow) TransferProgressWindow;
    if (made == nullptr)
        return memFullErr;
    OSStatus err = made->Create();
    if (err != noErr) {
        // Lack of memory may pass, so it is not remembered and the next call tries again. Other
        // errors are kept and returned until ReleaseTransfersWindow clears them.
        if (err != memFullErr)
            gMakeFailure = err;
        return err;
    }
    // Close then only hides the window, and gWindow stays valid with its rows until Destroy.
    made->SetDisposesOnClose(false);
    gWindow = made;
    window = made;
    return noErr;
}

TransferProgressWindow* ExistingTransfersWindow() {
    return gWindow;
}

void CreateTransfersWindow() {
    TransferProgressWindow* window = nullptr;
    GetTransfersWindow(window);
}

void ShowTransfersWindow() {
    TransferProgressWindow* window = nullptr;
    if (GetTransfersWindow(window) != noErr)
        return;
    window->Select();
    window->Show();
}

Boolean CanShowTransfersWindow() {
    // Also true with no window, since carrying out the command makes one.
    return gWindow == nullptr || !gWindow->IsFrontNonFloating();
}

void ReleaseTransfersWindow() {
    // Cleared before the early return, because after a failed making gWindow is null and the code
    // below is not reached.
    gMakeFailure = noErr;
    if (gWindow == nullptr)
        return;
    gWindow->Destroy();
    gWindow = nullptr;
    // Removed after Destroy, whose save still looks at the timer to stop it.
    RemoveTimer(gSaveTimer);
}

void GetTransferCounts(SInt32& total, SInt32& running, SInt32& failed) {
    // Zeroed first, so callers may read the counts when there is no list.
    total = running = failed = 0;
    if (TransferProgressControl* list = ListOf(gWindow))
        list->CountTransfers(total, running, failed);
}

OSStatus CopyTransfersSelectionBookmark(BookmarkRecord& bookmark) {
    if (gWindow == nullptr || !gWindow->IsFrontNonFloating())
        return errAENoUserSelection;
    return gWindow->CopySelectedBookmark(bookmark);
}

void TransfersWindowListChanged(void* refcon) {
    auto* window = static_cast<TransferProgressWindow*>(refcon);
    window->UpdateStatus();
    // Rows restored while the window is being made are what the file holds.
    if (window == gWindow && window != gMaking)
        SaveTransfersSoon();
}

Boolean UpdateShowTransfersCommand(HICommandExtended& command) {
    if (command.commandID != kShowTransfersCommand)
        return false;
    SetCommandSourceEnabled(command, CanShowTransfersWindow());
    return true;
}

Boolean ProcessShowTransfersCommand(HICommandExtended& command) {
    if (command.commandID != kShowTransfersCommand)
        return false;
    ShowTransfersWindow();
    return true;
}

OSErr HandleTransferCountEvent(const AppleEvent*, AppleEvent* reply, SRefCon) {
    // The number comes from the count of running transfers, not from the list's rows, so it is
    // right without a window too.
    const SInt32 count = RunningTransferCount();
    if (reply != nullptr)
        AEPutParamPtr(reply, keyDirectObject, typeSInt32, &count, sizeof count);
    return noErr;
}

// ---- Entry operations

void StartTransferEntry(TransferEntry* entry, const SafeString& url, Boolean canRetry) {
    // The whole reset comes before the window is asked for, so a transfer that gets no window
    // still starts from clean values.
    entry->url = url;
    entry->stopRequest = kTransferNoStopRequest;
    ClearFileSpec(entry->localFile);
    SetTransferEntryResult(entry, kTransferRunning);
    entry->startTime = kTransferUnsetTime;
    entry->elapsed = 0.0;
    entry->bytesTransferred = 0;
    // -1 stands for a size not yet known; 0 would be a real, empty size.
    entry->totalBytes = -1;
    entry->resumedBytes = 0;
    entry->estimatedDuration = 1.0;
    // Reset to no time and no bytes before the entry's rate is updated, so an earlier item's speed
    // does not carry over into a reused row.
    entry->rate->Reset(0.0, 0);
    UpdateTransferEntryRate(entry);
    entry->state = 0;
    entry->stateURL.length = 0;
    entry->serverReply.length = 0;
    entry->canRetry = canRetry;
    entry->phase = 1;
    // Every flag is set, so the row counts as changed in all its parts.
    entry->changeFlags = 0xFFFFFFFFu;
    entry->selected = false;
    TransferProgressWindow* window = nullptr;
    if (GetTransfersWindow(window) != noErr)
        return;
    window->AddTransferEntry(entry);
    // With the preference off, a callback registered under the entry's id means another window
    // watches it, and this one stays hidden. An already visible window is left as it is.
    if ((AutoShowHide() || !IsCallbackRegistered(entry->id)) && !window->IsVisible())
        window->ShowInBackground();
}

void SetTransferEntryProgressState(TransferEntry* entry, const ProtocolReport& report) {
    // Reports can repeat the same step, so the row is invalidated only when phase or URL differs.
    // The estimate and the change flags below are renewed at every report.
    if (report.phase != entry->state || !(report.url == entry->stateURL)) {
        entry->state = report.phase;
        entry->stateURL = report.url;
        if (TransferProgressControl* list = ListOf(gWindow))
            list->InvalidateEntryParts(entry, kTransferResultChanged | kTransferFiguresChanged);
    }
    UpdateTransferEntryEstimate(entry);
    MarkTransferEntryProgressChanged(entry);
    entry->changeFlags |= kTransferFiguresChanged | kTransferResultChanged;
}

void SetTransferEntryState(TransferEntry* entry, SInt32 state) {
    // A matching state is not enough to stop here: a URL left by a report must still be emptied.
    if (state == entry->state && entry->stateURL.Empty())
        return;
    entry->state = state;
    entry->stateURL.length = 0;
    if (TransferProgressControl* list = ListOf(gWindow))
        list->InvalidateEntryParts(entry, kTransferFiguresChanged);
}

void RemoveTransferEntryFromWindow(TransferEntry* entry) {
    TransferProgressWindow* window = nullptr;
    if (GetTransfersWindow(window) != noErr)
        return;
    // The row goes before the counting, so it cannot itself keep the window open.
    window->RemoveTransferEntry(entry);
    if (AutoShowHide()) {
        SInt32 total, running, failed;
        GetTransferCounts(total, running, failed);
        // Stopped and finished rows count as neither, so a window listing only those closes, which
        // hides it.
        if (running == 0 && failed == 0)
            window->Close();
    }
}

void NotifyTransferEntryChanged(TransferEntry* entry) {
    // Unlike the removals, this does not make a window: without one there is no row to redraw.
    if (gWindow != nullptr)
        gWindow->TransferEntryChanged(entry);
}

void RemoveTransferEntryByID(SInt16 id) {
    TransferProgressWindow* window = nullptr;
    if (GetTransfersWindow(window) == noErr)
        window->RemoveTransferEntryByID(id);
}

void ShowTransferEntry(SInt16 id) {
    TransferProgressWindow* window = nullptr;
    if (GetTransfersWindow(window) != noErr)
        return;
    window->Select();
    window->Show();
    window->ShowTransferEntryByID(id);
}

void SaveTransfers() {
    // A direct save replaces the pending one, so the same list is not written twice. The timer
    // stays installed for the next change.
    if (gSaveTimer.timer != nullptr)
        StopTimer(gSaveTimer);
    TransferProgressControl* list = ListOf(gWindow);
    if (list == nullptr)
        return;
    const OSStatus err = WriteSavedTransfers(list->Entries());
    if (err != noErr)
        DebugLogLine("The transfers list could not be saved (" + std::to_string(err) + ")");
}

void RestoreTransfers() {
    TransferProgressWindow* window = gMaking != nullptr ? gMaking : gWindow;
    if (window == nullptr)
        return;
    for (TransferEntry* entry : ReadSavedTransfers()) {
        window->AddTransferEntry(entry);
        // The list holds a reference of its own, so the one that came from reading is given up
        // here; otherwise the entry would outlive its row.
        ReleaseTransferEntry(entry);
    }
}

SInt32 CountTransferRows() {
    TransferProgressControl* list = ListOf(gWindow);
    return list != nullptr ? list->CountRows() : 0;
}

TransferEntry* GetTransferRow(SInt32 n) {
    TransferProgressControl* list = ListOf(gWindow);
    return list != nullptr ? list->EntryAt(n) : nullptr;
}

Boolean IsTransfersWindowVisible() {
    return gWindow != nullptr && gWindow->IsVisible();
}

// ---- Start-up and shutdown

OSStatus TransfersWindowStartup(SInt32& component) {
    component = kTransfersWindowComponent;
    gWindow = nullptr;
    ResetRunningTransferCount();
    OSStatus err = RegisterHIViewSubclass(kTransferProgressClassID, CFSTR("com.apple.hiview"),
                                          TransferProgressControl::Construct, gListClass);
    // Without a display no window is made and the images are never drawn;
    // the transfers themselves run all the same.
    if (err == noErr && WindowsAvailable()) {
        CFBundleRef bundle = CFBundleGetMainBundle();
        for (SInt32 kind = 0; kind < 3; ++kind) {
            CGPDFDocumentRef image = nullptr;
            // A missing image does not stop the loop: the others still load, and the first error
            // is the one returned.
            OSStatus loaded = CreatePDFDocumentFromResource(bundle, String255(kButtonImages[kind]), image);
            if (loaded == noErr)
                SetTransferButtonImage(kind, image);
            else if (err == noErr)
                err = loaded;
        }
    }
    // Installed whatever the result above, and without a display too, since its answer needs no
    // window.
    AEInstallEventHandler(kTransferCountEventClass, kTransferCountEventID, HandleTransferCountEvent, 0,
                          false);
    return err;
}

void TransfersWindowShutdown() {
    // Comes first because it destroys the list control, an instance of the view class unregistered
    // below, and saves the rows while they still exist.
    ReleaseTransfersWindow();
    // ReleaseTransfersWindow returns early when there is no window and then leaves the timer
    // alone, so it is removed here as well.
    RemoveTimer(gSaveTimer);
    UnregisterHIObjectClass(gListClass);
    for (SInt32 kind = 0; kind < 3; ++kind)
        SetTransferButtonImage(kind, nullptr);
    AERemoveEventHandler(kTransferCountEventClass, kTransferCountEventID, HandleTransferCountEvent, false);
}

void RegisterTransfersStartup() {
    RegisterMyWindowStartup();
    RegisterHIViewClassHandlerStartup();
    RegisterStatusBarStartup();
    RegisterStartupShutdown(TransfersWindowStartup, TransfersWindowShutdown);
}
