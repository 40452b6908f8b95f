// TransferProgressControl: the list of the transfers window, one view that
// draws every TransferEntry as a row 68 points high, one under the other,
// with a vertical scroll bar of its own.
//
// The control holds one reference to each listed entry (an entry is listed
// at most once, rows in the order they were added, numbered from 1).
// Selection, the progress bar's animation phase and the change flags live
// in the entries; the control maintains them. Workers change entries many
// times a second, but the control never redraws on a change: two main-loop
// timers, armed only while some row runs, redraw the flagged parts of the
// rows once a second and move the running rows' bars every 5 ticks.
//
// A row is divided into eight parts, numbered as the change flags (bit k-1
// belongs to part k): 1 icon, 2 title, 3 status line, 4 progress bar, 5
// progress line, 6 stop, 7 retry and 8 reveal button (the three buttons
// share one place; which of them apply follows from the entry's result).
//
// The user selects with the mouse (plain, Shift and Ctrl clicks, drags) and
// the keys (arrows, Tab, Page Up/Down, Home, End), stops a transfer with
// Escape or its stop button, and reaches the seven list commands (Copy,
// Clear, Select All, Edit, Retry, Reveal, Remove) through the window's
// menus, the contextual menu and the keys Delete and Backspace.
//
// Screen readers hear the control as a list ("Transfers") whose rows are
// its elements: each named by its title and described by its progress and
// status lines, kept up to date on the redraw timer.
//
// Main OS thread: the main thread or a cooperative worker thread (which never
// runs beside the main thread, so nothing is locked).
#pragma once

#include "HIToolbox/CGPDFDocument.h"
#include "toolkit/MyHIView.h"
#include "toolkit/MyTimers.h"
#include "windows/TransferEntry.h"

#include <functional>
#include <vector>

#define kTransferProgressClassID CFSTR("com.tamvoro.varnlode.transferprogress")

// Row parts.
enum : SInt32 {
    kTransferIconPart = 1,
    kTransferTitlePart = 2,
    kTransferStatusPart = 3,
    kTransferProgressBarPart = 4,
    kTransferProgressLinePart = 5,
    kTransferStopPart = 6,
    kTransferRetryPart = 7,
    kTransferRevealPart = 8,
};
inline constexpr float kTransferRowHeight = 68.0f;
// What screen readers hear as elements of their own, by part code of the
// view: row n is part n, the button of row n (stop, retry or show) part
// kTransferRowButtonAccessBase + n. Rows past the part codes' range have no
// button of their own for them.
enum : SInt32 { kTransferRowButtonAccessBase = 20000, kTransferLastAccessibleButtonRow = 32767 - 20000 };
// Scrolling by an arrow of the scroll bar and to the list's end.
enum : ControlPartCode { kTransferScrollToEnd = 1001 };

// The list commands.
enum : MenuCommand {
    kTransferStopCommand = 'Stop',
    kTransferCopyCommand = 'copy',
    kTransferClearCommand = 'clea',
    kTransferSelectAllCommand = 'sall',
    kTransferEditCommand = 'Edit',
    kTransferRetryCommand = 'Relo',
    kTransferRevealCommand = 'Fndr',
    kTransferRemoveCommand = 'Remo',
};

using TransferListProc = void (*)(void* refcon);
struct TransferListCallbacks {
    TransferListProc listChanged;      // rows were added or removed
    TransferListProc selectionChanged; // the selection changed
    TransferListProc entryChanged;     // an entry's result or stop request changed
};

class TransferProgressControl : public MyHIView {
public:
    static OSStatus Construct(MyHIViewBase*& object);

    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus Activate() override;
    OSStatus Click(HIPoint point, UInt32 modifiers, UInt16 button, UInt32 clickCount) override;
    OSStatus ContextualMenuClick(HIPoint point) override;
    OSStatus Deactivate() override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    OSStatus GetClickActivation(HIPoint point, UInt32 modifiers, ClickActivationResult& result) override;
    OSStatus GetOptimalBounds(HISize& size) override;
    OSStatus GetSizeConstraints(HISize& minimum, HISize& maximum) override;
    OSStatus MouseWheelMoved(HIPoint point, SInt32 deltaX, SInt32 deltaY) override;
    OSStatus SetFocusPart(Boolean focusEverything, ControlPartCode currentPart, ControlPartCode requestedPart,
                          ControlPartCode& newPart) override;

    // Redrawing.
    virtual void InvalidateChangedParts();
    virtual void InvalidateEntryParts(TransferEntry* entry, UInt32 flags);
    virtual void AnimateProgress();

    // Scrolling.
    virtual void ScrollBarAction(ControlPartCode part);
    virtual void UpdateScrollBar();
    virtual void SetScrollBarFrozen(Boolean frozen);
    virtual Boolean IsScrolledToEnd();
    virtual void UpdateTimers();

    // The list.
    virtual void CountTransfers(SInt32& total, SInt32& running, SInt32& failed);
    virtual void AddTransferEntry(TransferEntry* entry);
    virtual void RemoveTransferEntry(TransferEntry* entry);
    virtual void TransferEntryChanged(TransferEntry* entry);
    virtual void RemoveTransferEntryByID(SInt16 id);
    virtual void ShowTransferEntryByID(SInt16 id);
    virtual void StopAllTransfers();
    virtual OSStatus CopySelectedBookmark(BookmarkRecord& bookmark);

    // Geometry, in the view's coordinates.
    virtual HIRect GetContentRect();
    virtual HIRect GetScrolledContentRect();
    virtual HIRect GetRowRect(SInt32 row);
    virtual float GetRowHeight(SInt32 row);
    virtual float GetTotalHeight();
    virtual HIRect GetPartRect(SInt32 part, SInt32 row);
    virtual Boolean PartContainsPoint(const HIPoint& point, SInt32 part, SInt32 row);
    virtual Boolean RowAtPoint(const HIPoint& point, SInt32& row);
    virtual Boolean IsPartShown(SInt32 part, SInt32 row);
    virtual void SetCallbacks(const TransferListCallbacks& procedures, void* refcon);

    // Selection and commands.
    virtual Boolean GetFirstSelectedRow(SInt32& row);
    virtual Boolean GetLastSelectedRow(SInt32& row);
    virtual Boolean CanCopy();
    virtual Boolean CanClear();
    virtual Boolean CanSelectAll();
    virtual Boolean CanEdit();
    virtual Boolean CanRetry();
    virtual Boolean CanReveal();
    virtual Boolean CanRemove();
    // A selected row still running whose stop was not asked for yet.
    virtual Boolean CanStop();
    virtual void DoCopy();
    virtual void DoClear();
    virtual void DoSelectAll();
    virtual void DoEdit();
    virtual void DoRetry();
    virtual void DoReveal();
    virtual void DoRemove();
    // Asks every selected running row to stop; true when one was asked.
    virtual Boolean DoStop();
    virtual SInt32 CountSelected();
    virtual void DeselectAllAndNotify();
    virtual Boolean DeselectAll();
    // An Apple Event list of the selected rows' URL records; the null
    // descriptor when nothing is selected. The caller disposes of it.
    virtual AEDescList CopySelectionAEList();
    // The selected rows' URLs without code or permissions suffix, one a
    // line (carriage returns between them); the caller disposes the handle.
    virtual OSStatus CopySelectedURLText(Handle& text);
    virtual Boolean RemoveFinished();
    virtual Boolean RemoveSelectedFinished();

    // The rows, for the window and its saved list.
    SInt32 CountRows() const { return SInt32(entries.size()); }
    // Row n (from 1); nil outside the list. The list keeps its reference.
    TransferEntry* EntryAt(SInt32 row) const;
    const std::vector<TransferEntry*>& Entries() const { return entries; }
    // The row of an entry; 0 when it is not listed.
    SInt32 RowOfEntry(TransferEntry* entry) const;
    float GetScrollOffset() const { return scrollOffset; }
    HIViewRef GetScrollBar() const { return scrollBar; }

protected:
    // Keyboard (Unicode text for a key event), and the services.
    OSStatus HandleKey(EventRef event);
    OSStatus HandleServiceCopy(EventRef event);
    OSStatus HandleServiceGetTypes(EventRef event);
    // Selection steps of the mouse and keys.
    void PlainClick(HIPoint point);
    void ToggleClick(HIPoint point);
    void ExtendClick(HIPoint point);
    void DragSelection(HIPoint pressed, HIPoint point);
    void TrackRowButton(SInt32 part, SInt32 row, HIPoint point);
    void SelectPreviousRow(Boolean extend, Boolean wrap);
    void SelectNextRow(Boolean extend, Boolean wrap);
    void SelectAndReveal(SInt32 row, Boolean top, Boolean extend);
    // Each row's selected flag as `wanted` says (given the row and its flag
    // now); the procedure hears of it and the view is drawn again when any
    // changed.
    void SetSelection(const std::function<Boolean(SInt32 row, Boolean now)>& wanted);
    void ScrollTo(float offset, Boolean pin);
    // Whether a selected entry passes the test; the test (or the action)
    // applied to each selected entry still listed, which unlists it when
    // asked.
    Boolean AnySelected(Boolean (*test)(TransferEntry*));
    // Releases the rows that do not run (only the selected ones, when
    // asked); whether any went, and whether a selected one did.
    Boolean TakeOutNotRunning(Boolean selectedOnly, Boolean& selectionChanged);
    void ActOnSelected(Boolean (*can)(TransferEntry*), void (*act)(TransferEntry*), Boolean unlist);
    void CloseRule();
    void NotifySelectionChanged();
    void NotifyListChanged();
    void NotifyEntryChanged();
    // The icon of a row (the caller releases it).
    IconRef CopyRowIcon(TransferEntry* entry);
    void DrawProgressBar(CGContextRef context, const HIRect& rect, TransferEntry* entry,
                         ThemeDrawState state);
    void DrawButton(CGContextRef context, SInt32 part, SInt32 row);
    // Screen readers' view of the rows: brought up to date soon after a
    // change of the list, and row by row as rows change.
    void AccessibilityNeedsUpdate();
    void UpdateRowAccessibility(SInt32 row);
    // Where a row, or its button, is drawn, for screen readers.
    OSStatus GetPartRegion(ControlPartCode part, RgnHandle region) override;
    // The button a row shows (0 none).
    SInt32 ShownRowButton(SInt32 row);
    void UpdateAccessibility();

    ControlPartCode pressedPart = 0;
    SInt32 trackedRow = 0;
    float scrollOffset = 0;
    std::vector<TransferEntry*> entries;
    HIViewRef scrollBar = nullptr;
    Boolean scrollBarFrozen = false;
    TimerRecord refreshTimer{};
    TimerRecord animationTimer{};
    TransferListCallbacks callbacks{};
    void* callbackRefCon = nullptr;
    TimerRecord accessibilityTimer{};
    SInt32 accessibleRows = 0; // rows screen readers know of

    friend void TransferScrollBarAction(ControlRef scrollBar, ControlPartCode part);
};

// The control of a view of its class; nil for any other view.
TransferProgressControl* TransferProgressControlOf(HIViewRef view);
// The two timers' procedures and the scroll bar's action procedure, shared
// by every list.
void TransferListRedrawTimer(EventLoopTimerRef timer, void* control);
void TransferListAnimationTimer(EventLoopTimerRef timer, void* control);
void TransferScrollBarAction(ControlRef scrollBar, ControlPartCode part);

// The button images (kinds 0 stop, 1 retry, 2 reveal), loaded by the
// transfers module's start-up; nil before.
CGPDFDocumentRef GetTransferButtonImage(SInt32 kind);
void SetTransferButtonImage(SInt32 kind, CGPDFDocumentRef image);
