// How the user works with the transfers list: selecting rows with the
// mouse and the keys, the row buttons, the contextual menu, the seven list
// commands, and the selection as text (clipboard, services) and as an
// Apple Event list.
#include "windows/TransferProgressControl.h"

#include "AppleEvents/AppleEvents.h"
#include "HIToolbox/Events.h"
#include "HIToolbox/Scrap.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyMemory.h"
#include "model/OpenBehaviour.h"
#include "model/URLTextServices.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyEventRecords.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MyScrapHelpers.h"
#include "toolkit/MyWindow.h"

#include <algorithm>
#include <functional>
#include <string>

namespace {

// The selected entries in row order, each retained: a command that reaches
// out (a retry sends a request, an edit opens a window) may see the list
// change under it, and acts only on the entries still listed.
std::vector<TransferEntry*> RetainSelected(const std::vector<TransferEntry*>& entries) {
    // The caller holds one reference on each entry returned and must give it back through
    // ReleaseAll. The reference keeps the pointer valid even after the list has dropped the entry.
    std::vector<TransferEntry*> selected;
    for (TransferEntry* entry : entries)
        if (IsTransferEntrySelected(entry)) {
            RetainTransferEntry(entry);
            selected.push_back(entry);
        }
    return selected;
}

// May destroy entries that left the list in the meantime, so the vector is emptied as well and no
// stale pointer stays in it.
void ReleaseAll(std::vector<TransferEntry*>& list) {
    for (TransferEntry* entry : list)
        ReleaseTransferEntry(entry);
    list.clear();
}

// A key that a menu item answers to: one typed with the command key (Ctrl).
Boolean IsMenuKeyEvent(EventRef raw) {
    // Text that came without a keyboard event isn't a menu key, and HandleKey goes on to read its
    // character.
    return raw != nullptr && (GetEventParamUInt32(raw, kEventParamKeyModifiers) & cmdKey) != 0;
}

} // namespace

// ---- Events and commands

OSStatus TransferProgressControl::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // eventNotHandledErr doubles as "not ours": a handler that returns it lets the event go on to
    // MyHIView, while any other value, an error included, ends the handling here.
    OSStatus result = eventNotHandledErr;
    const EventClass eventClass = GetEventClass(event);
    const EventKind kind = GetEventKind(event);
    if (eventClass == kEventClassService && kind == kEventServiceCopy)
        result = HandleServiceCopy(event);
    else if (eventClass == kEventClassService && kind == kEventServiceGetTypes)
        result = HandleServiceGetTypes(event);
    else if (eventClass == kEventClassTextInput && kind == kEventTextInputUnicodeForKeyEvent)
        result = HandleKey(event);
    if (result != eventNotHandledErr)
        return result;
    return MyHIView::HandleEvent(call, event);
}

// For the list's own commands the answer is true whether they are enabled or not, since their
// state has been set either way. Each state is worked out afresh from the entries by the matching
// Can method.
Boolean TransferProgressControl::UpdateCommandStatus(HICommandExtended& command) {
    Boolean enabled;
    switch (command.commandID) {
    case kTransferCopyCommand:
        enabled = CanCopy();
        break;
    case kTransferClearCommand:
        enabled = CanClear();
        break;
    case kTransferSelectAllCommand:
        enabled = CanSelectAll();
        break;
    case kTransferEditCommand:
        enabled = CanEdit();
        break;
    case kTransferRetryCommand:
        enabled = CanRetry();
        break;
    case kTransferRevealCommand:
        enabled = CanReveal();
        break;
    case kTransferRemoveCommand:
        enabled = CanRemove();
        break;
    case kTransferStopCommand:
        enabled = CanStop();
        break;
    default:
        return MyHIView::UpdateCommandStatus(command);
    }
    SetCommandSourceEnabled(command, enabled);
    return true;
}

// The list's own commands count as handled even when there was nothing to do. The modifiers passed
// in aren't used for them: DoEdit and DoRetry end in CloseRule, which reads the keys held at that
// moment.
Boolean TransferProgressControl::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                               UInt32 menuContext) {
    switch (command.commandID) {
    case kTransferCopyCommand:
        DoCopy();
        return true;
    case kTransferClearCommand:
        DoClear();
        return true;
    case kTransferSelectAllCommand:
        DoSelectAll();
        return true;
    case kTransferEditCommand:
        DoEdit();
        return true;
    case kTransferRetryCommand:
        DoRetry();
        return true;
    case kTransferRevealCommand:
        DoReveal();
        return true;
    case kTransferRemoveCommand:
        DoRemove();
        return true;
    case kTransferStopCommand:
        DoStop();
        return true;
    default:
        return MyHIView::HandleCommand(command, modifiers, menuContext);
    }
}

// ---- The mouse

OSStatus TransferProgressControl::Click(HIPoint point, UInt32 modifiers, UInt16, UInt32) {
    // The loop relies on the part codes from stop to reveal being consecutive, and stops at the
    // first shown part under the point.
    SInt32 row = 0;
    Boolean onButton = false;
    if (RowAtPoint(point, row))
        for (SInt32 part = kTransferStopPart; part <= kTransferRevealPart && !onButton; ++part)
            onButton = IsPartShown(part, row) && PartContainsPoint(point, part, row);
    // A drag selects from the row the button went down on.
    const HIPoint pressed = point;
    // The button test comes first so that a press on a button isn't tracked here: TrackRowButton
    // runs its own tracking loop from the start of the press.
    if (!onButton && TrackMouseLocation(point) == kMouseTrackingMouseDragged) {
        DragSelection(pressed, point);
        return noErr;
    }
    // Shift wins when both keys are held. Only PlainClick looks for buttons, so a Shift or Command
    // click on one changes the selection instead of pressing it.
    if (IsShiftKey(UInt16(modifiers)))
        ExtendClick(point);
    else if (IsCommandKey(UInt16(modifiers)))
        ToggleClick(point);
    else
        PlainClick(point);
    return noErr;
}

// A press on a row button leaves the selection as it is. Anywhere else the clicked row becomes the
// only one selected, and a click outside the rows selects nothing, since the test then fails for
// every row.
void TransferProgressControl::PlainClick(HIPoint point) {
    SInt32 row = 0;
    const Boolean hit = RowAtPoint(point, row);
    if (hit)
        for (SInt32 part = kTransferStopPart; part <= kTransferRevealPart; ++part)
            if (IsPartShown(part, row) && PartContainsPoint(point, part, row)) {
                TrackRowButton(part, row, point);
                // Leave at once: the press may have removed the row, and its number would now mean
                // another entry.
                return;
            }
    SetSelection([&](SInt32 r, Boolean) { return hit && r == row; });
}

// Changes the flag of one row and leaves the rest alone. A toggle is a change in every case, so
// the notification needs no comparison as in SetSelection.
void TransferProgressControl::ToggleClick(HIPoint point) {
    SInt32 row = 0;
    if (!RowAtPoint(point, row)) {
        DeselectAllAndNotify();
        return;
    }
    TransferEntry* entry = EntryAt(row);
    SetTransferEntrySelected(entry, !IsTransferEntrySelected(entry));
    NotifySelectionChanged();
    SetNeedsDisplay(true);
}

void TransferProgressControl::ExtendClick(HIPoint point) {
    SInt32 row = 0;
    if (!RowAtPoint(point, row)) {
        DeselectAllAndNotify();
        return;
    }
    SInt32 first = row, last = row;
    // With nothing selected the range shrinks to the clicked row, and the call acts like a plain
    // selection of it.
    if (!GetFirstSelectedRow(first) || !GetLastSelectedRow(last))
        first = last = row;
    // With rows 3 and 5 selected, a click on 4 gives low 3 and high 5: row 3 keeps its flag, 4 and
    // 5 are selected. A click on 2 gives low 2 and high 5, and rows 2 to 5 are all selected.
    const SInt32 low = std::min(row, first), high = std::max(row, last);
    // Rows above both the click and the selection go; from the click to
    // the end of the selection all are selected; rows between the
    // selection's top and the click keep their flags.
    SetSelection([&](SInt32 r, Boolean now) { return r >= row ? r <= high : (r >= low && now); });
}

// A drag that starts outside the rows clears the selection and isn't followed further. Otherwise
// the anchor row stays fixed, and the range between it and the row under the mouse replaces the
// selection on each movement.
void TransferProgressControl::DragSelection(HIPoint pressed, HIPoint point) {
    SInt32 anchor = 0;
    if (!RowAtPoint(pressed, anchor)) {
        if (DeselectAll()) {
            NotifySelectionChanged();
            SetNeedsDisplay(true);
        }
        return;
    }
    for (;;) {
        // Preset to the last row, which is what a point outside the rows falls back on.
        SInt32 current = CountRows();
        RowAtPoint(point, current);
        // Rows may have gone while the mouse was tracked.
        anchor = std::min(anchor, CountRows());
        // With anchor 6 and only 4 rows left, both ends are held to 4, so the range still names a
        // listed row.
        current = std::min(current, CountRows());
        // Works in both directions: anchor 5 and current 2 select rows 2 to 5. The earlier flags
        // are ignored, so rows drop out again when the mouse moves back.
        SetSelection([&](SInt32 r, Boolean) {
            return r >= std::min(anchor, current) && r <= std::max(anchor, current);
        });
        // The release or any other end of the drag keeps the range that was set last.
        if (TrackMouseLocation(point) != kMouseTrackingMouseDragged)
            return;
    }
}

void TransferProgressControl::TrackRowButton(SInt32 part, SInt32 row, HIPoint point) {
    // The entry, not its row number, is what the press is about: while the
    // mouse is held, transfers go on and rows may come and go.
    TransferEntry* entry = EntryAt(row);
    // Held until the end of the method, so the pointer stays valid if the list drops the entry
    // during tracking or in the action below.
    RetainTransferEntry(entry);
    // Starting as "down" makes the loop body run at least once, so the button is shown pressed
    // before the first wait.
    MouseTrackingResult tracking = kMouseTrackingMouseDown;
    while (tracking != kMouseTrackingMouseUp && tracking != kMouseTrackingUserCancelled) {
        // Looked up on every pass. Row 0 means that the entry is no longer listed, and then no
        // button is shown pressed.
        row = RowOfEntry(entry);
        trackedRow = row;
        pressedPart = row != 0 && PartContainsPoint(point, part, row) ? ControlPartCode(part) : 0;
        SetNeedsDisplay(true);
        tracking = TrackMouseLocation(point);
    }
    // The row may have moved or gone during the last wait, so it is looked up once more before
    // deciding. A cancelled press or a release outside the button does nothing.
    row = RowOfEntry(entry);
    const Boolean hit = tracking == kMouseTrackingMouseUp && row != 0 && PartContainsPoint(point, part, row);
    // Reset before the action runs, so that a redraw during it doesn't show the button as still
    // held down.
    trackedRow = 0;
    pressedPart = 0;
    SetNeedsDisplay(true);
    if (hit) {
        switch (part) {
        case kTransferStopPart:
            // An entry already asked to stop isn't asked again, and the callback isn't told a
            // second time.
            if (GetTransferEntryStopRequest(entry) == kTransferNoStopRequest) {
                SetTransferEntryStopRequest(entry, kTransferStopRequested);
                NotifyEntryChanged();
            }
            break;
        case kTransferRetryPart:
            // The new attempt is started first, then the old row leaves the list. CloseRule comes
            // last because it may close the window this view is in.
            RetryTransferEntry(entry);
            RemoveTransferEntry(entry);
            CloseRule();
            break;
        case kTransferRevealPart:
            RevealTransferEntry(entry);
            break;
        default:
            break;
        }
    }
    ReleaseTransferEntry(entry);
}

// Closes the view's window when the keys held at this moment ask for it, as
// OpenBehaviourFromModifiers reads them. Called after the action, never before it.
void TransferProgressControl::CloseRule() {
    if (!OpenBehaviourFromModifiers(GetCurrentKeyModifiers()).closeCurrent)
        return;
    MyWindow* window = nullptr;
    if (GetMyWindowFromWindowRef(GetWindow(), window))
        window->DoClose();
}

OSStatus TransferProgressControl::ContextualMenuClick(HIPoint point) {
    // The menu's commands work on the selection, so it is settled before the menu opens: a click
    // on an unselected row selects that row alone, a click on a selected one keeps the whole
    // selection, and a click outside the rows clears it.
    SInt32 row = 0;
    Boolean changed = false;
    if (!RowAtPoint(point, row)) {
        changed = DeselectAll();
    } else if (!IsTransferEntrySelected(EntryAt(row))) {
        // DeselectAll doesn't notify, so clearing the old rows and selecting the new one reach the
        // callback as a single change.
        DeselectAll();
        SetTransferEntrySelected(EntryAt(row), true);
        changed = true;
    }
    if (changed) {
        NotifySelectionChanged();
        SetNeedsDisplay(true);
    }
    // Converted only now, as the row test above works in the view's own coordinates and the menu
    // needs global ones.
    ViewToGlobalPoint(point, view);
    const OSStatus err = ShowNibContextualMenu(String255("Transfers"), String255("ContextualMenu"), point);
    // Closing the menu without a choice comes back as userCanceledErr and isn't reported as a
    // failure.
    if (err != noErr && err != userCanceledErr)
        ReportFailureText("TransferProgressControl.ContextualMenuClick");
    return noErr;
}

// ---- The keys

OSStatus TransferProgressControl::HandleKey(EventRef event) {
    EventRef raw = GetEventParamEventRef(event, kEventParamTextInputSendKeyboardEvent);
    OSStatus answer = eventNotHandledErr;
    if (!IsMenuKeyEvent(raw)) {
        const UniChar c = GetEventParamUniChar(event, kEventParamTextInputSendText);
        const Boolean shift =
            raw != nullptr && (GetEventParamUInt32(raw, kEventParamKeyModifiers) & shiftKey) != 0;
        // Without a scroll bar both values are 0: the scrolling keys still count as handled, but
        // their target is held to 0.
        const float view = scrollBar != nullptr ? float(GetControlViewSize(scrollBar)) : 0;
        const float maximum = scrollBar != nullptr ? float(GetControl32BitMaximum(scrollBar)) : 0;
        // Holds the target between 0 and the maximum, then moves the bar and the drawn content
        // together. At offset 30 with a view of 200, page up asks for -170, gets 0, and the
        // content moves down by 30.
        auto scrollBy = [&](float target) {
            const float old = scrollOffset;
            const float now = std::clamp<float>(target, 0, maximum);
            if (now == old)
                return;
            scrollOffset = now;
            if (scrollBar != nullptr)
                SetControl32BitValue(scrollBar, SInt32(now));
            const HIRect content = GetContentRect();
            ScrollRect(&content, 0, old - now);
        };
        switch (c) {
        case 11: // page up
            scrollBy(scrollOffset - view);
            answer = noErr;
            break;
        case 12: // page down
            scrollBy(scrollOffset + view);
            answer = noErr;
            break;
        case 1: // home
            scrollBy(0);
            answer = noErr;
            break;
        case 4: // end
            scrollBy(maximum);
            answer = noErr;
            break;
        case 30: // up arrow
            // No wrapping from the keys: at the first or last row the arrow stays there.
            SelectPreviousRow(shift, false);
            answer = noErr;
            break;
        case 31: // down arrow
            SelectNextRow(shift, false);
            answer = noErr;
            break;
        case 8:   // backspace
        case 127: // delete
            // When nothing was removed the key is passed on as not handled.
            answer = RemoveSelectedFinished() ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
            break;
        default:
            // Tab and Shift-Tab move the keyboard focus on to the window's
            // other controls, as everywhere on the desktop.
            break;
        }
    }
    // Stands outside the branch above, so a cancel key typed with the command key is also seen
    // here.
    if (answer == eventNotHandledErr && raw != nullptr && IsUserCancelEventRef(raw)) {
        // Nothing to stop (a failed or finished row): the key goes on to the
        // window, whose Escape closes it.
        answer = DoStop() ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
    }
    return answer;
}

// Moves up from the topmost selected row, or starts at the last row when none is selected. With
// rows 3 to 5 selected, extending gives 2 to 5, and without extending only 2 stays selected.
void TransferProgressControl::SelectPreviousRow(Boolean extend, Boolean wrap) {
    if (entries.empty())
        return;
    SInt32 row = 0;
    if (!GetFirstSelectedRow(row))
        row = CountRows();
    else if (row > 1)
        row = row - 1;
    else if (wrap)
        row = CountRows();
    // Called even when the row number didn't change: at row 1 a larger selection still shrinks to
    // that row, and the row is scrolled into view.
    SelectAndReveal(row, true, extend);
}

// The mirror of SelectPreviousRow: moves down from the lowest selected row, or starts at row 1
// when none is selected.
void TransferProgressControl::SelectNextRow(Boolean extend, Boolean wrap) {
    if (entries.empty())
        return;
    SInt32 row = 0;
    if (!GetLastSelectedRow(row))
        row = 1;
    else if (row < CountRows())
        row = row + 1;
    else if (wrap)
        row = 1;
    SelectAndReveal(row, false, extend);
}

// The top argument chooses which edge of the view the row is lined up with when it isn't fully
// visible. A row that already fits causes no scrolling.
void TransferProgressControl::SelectAndReveal(SInt32 row, Boolean top, Boolean extend) {
    SetSelection([&](SInt32 r, Boolean now) { return r == row || (extend && now); });
    const HIRect content = GetContentRect(), r = GetRowRect(row);
    if (r.origin.y >= content.origin.y &&
        r.origin.y + r.size.height <= content.origin.y + content.size.height)
        return;
    const float old = scrollOffset;
    // The row's rectangle already includes the present scrolling, so its distance from the edge is
    // added to the old offset. With content at 0 and 200 high, a row at 180 that is 40 high moves
    // the offset by 180 + 40 - 200 = 20.
    const float now = top ? float(old + r.origin.y - content.origin.y)
                          : float(old + r.origin.y + r.size.height - content.origin.y - content.size.height);
    if (now == old)
        return;
    scrollOffset = now; // as the row asks, unpinned
    if (scrollBar != nullptr)
        SetControl32BitValue(scrollBar, SInt32(now));
    ScrollRect(&content, 0, old - now);
}

// ---- Selection

void TransferProgressControl::SetSelection(const std::function<Boolean(SInt32 row, Boolean now)>& wanted) {
    // Calls the test once for each row, numbered from 1, with its present flag, and writes only
    // the flags that differ. The callback comes once, after the loop, so it sees the finished
    // selection and hears nothing when no flag changed.
    Boolean changed = false;
    for (SInt32 r = 1; r <= CountRows(); ++r) {
        TransferEntry* entry = EntryAt(r);
        const Boolean now = IsTransferEntrySelected(entry), select = wanted(r, now);
        if (now != select) {
            SetTransferEntrySelected(entry, select);
            changed = true;
        }
    }
    if (changed) {
        NotifySelectionChanged();
        SetNeedsDisplay(true);
    }
}

// Leaves the argument untouched when no row is selected, so the caller has to look at the answer
// before using it.
Boolean TransferProgressControl::GetFirstSelectedRow(SInt32& row) {
    for (SInt32 r = 1; r <= CountRows(); ++r)
        if (IsTransferEntrySelected(EntryAt(r))) {
            row = r;
            return true;
        }
    return false;
}

// Searches from the bottom, and like GetFirstSelectedRow writes the row only on success.
Boolean TransferProgressControl::GetLastSelectedRow(SInt32& row) {
    for (SInt32 r = CountRows(); r >= 1; --r)
        if (IsTransferEntrySelected(EntryAt(r))) {
            row = r;
            return true;
        }
    return false;
}

// The selection lives in the entries' own flags and no separate list is kept, so it is counted
// anew each time.
SInt32 TransferProgressControl::CountSelected() {
    return SInt32(std::count_if(entries.begin(), entries.end(), IsTransferEntrySelected));
}

// Neither notifies nor redraws. It reports whether a flag changed, so a caller can join this with
// further changes before it notifies.
Boolean TransferProgressControl::DeselectAll() {
    Boolean changed = false;
    for (TransferEntry* entry : entries)
        if (IsTransferEntrySelected(entry)) {
            SetTransferEntrySelected(entry, false);
            changed = true;
        }
    return changed;
}

void TransferProgressControl::DeselectAllAndNotify() {
    if (DeselectAll() && callbacks.selectionChanged != nullptr) {
        NotifySelectionChanged();
        SetNeedsDisplay(true);
    }
}

// ---- Commands

Boolean TransferProgressControl::CanCopy() {
    return CountSelected() > 0;
}

// Looks at the whole list, not at the selection, and needs an entry that ended with an error.
// Running and successful entries alone leave the command disabled.
Boolean TransferProgressControl::CanClear() {
    return std::any_of(entries.begin(), entries.end(), [](TransferEntry* e) {
        const OSStatus result = GetTransferEntryResult(e);
        return result != noErr && result != kTransferRunning;
    });
}

Boolean TransferProgressControl::CanSelectAll() {
    return !entries.empty() && CountSelected() < CountRows();
}

// One suitable entry among the selected ones is enough. ActOnSelected later skips those that don't
// qualify.
Boolean TransferProgressControl::CanEdit() {
    return AnySelected(CanEditTransferEntry);
}

Boolean TransferProgressControl::CanRetry() {
    return AnySelected(CanRetryTransferEntry);
}

Boolean TransferProgressControl::CanReveal() {
    return AnySelected(CanRevealTransferEntry);
}

Boolean TransferProgressControl::CanRemove() {
    return AnySelected(
        [](TransferEntry* e) { return Boolean(GetTransferEntryResult(e) != kTransferRunning); });
}

// An entry that has been asked to stop may still be running for a while. Checking the request as
// well disables the command during that time.
Boolean TransferProgressControl::CanStop() {
    return AnySelected([](TransferEntry* e) {
        return Boolean(GetTransferEntryResult(e) == kTransferRunning &&
                       GetTransferEntryStopRequest(e) == kTransferNoStopRequest);
    });
}

// One notification covers all the entries marked here. The answer tells HandleKey whether the
// cancel key was used up or should go on to the window.
Boolean TransferProgressControl::DoStop() {
    Boolean stopped = false;
    for (TransferEntry* entry : entries)
        if (IsTransferEntrySelected(entry) && GetTransferEntryStopRequest(entry) == kTransferNoStopRequest) {
            SetTransferEntryStopRequest(entry, kTransferStopRequested);
            stopped = true;
        }
    if (stopped)
        NotifyEntryChanged();
    return stopped;
}

// The test is a plain function pointer, so only functions and lambdas without captures can be
// passed. It is called for selected entries alone.
Boolean TransferProgressControl::AnySelected(Boolean (*test)(TransferEntry*)) {
    return std::any_of(entries.begin(), entries.end(),
                       [test](TransferEntry* e) { return IsTransferEntrySelected(e) && test(e); });
}

void TransferProgressControl::DoCopy() {
    if (!CanCopy())
        return;
    Handle text = nullptr;
    ScrapRef scrap = nullptr;
    // The steps run in this order and stop at the first failure, so the scrap isn't fetched when
    // there is no text for it. The handle is disposed of on both paths.
    if (CopySelectedURLText(text) != noErr || GetCurrentScrap(&scrap) != noErr ||
        PutScrapUTF8Handle(scrap, text) != noErr)
        ReportFailureText("TransferProgressControl.DoCopy");
    MyDisposeHandle(text);
}

void TransferProgressControl::DoClear() {
    if (CanClear())
        RemoveFinished();
}

void TransferProgressControl::DoSelectAll() {
    if (!CanSelectAll())
        return;
    for (TransferEntry* entry : entries)
        SetTransferEntrySelected(entry, true);
    // One notification for the whole list. CanSelectAll has made sure that at least one row was
    // unselected, so there is a change to tell of.
    NotifySelectionChanged();
    SetNeedsDisplay(true);
}

void TransferProgressControl::DoEdit() {
    // The last argument takes each edited entry off the list, as a retry does. Revealing an entry
    // changes nothing about it, so DoReveal passes false and its row stays.
    ActOnSelected(CanEditTransferEntry, EditTransferEntry, true);
    CloseRule();
}

void TransferProgressControl::DoRetry() {
    ActOnSelected(CanRetryTransferEntry, RetryTransferEntry, true);
    CloseRule();
}

void TransferProgressControl::DoReveal() {
    ActOnSelected(CanRevealTransferEntry, RevealTransferEntry, false);
}

void TransferProgressControl::ActOnSelected(Boolean (*can)(TransferEntry*), void (*act)(TransferEntry*),
                                            Boolean unlist) {
    // Works on a retained copy, because the action and the removal below may both change the list,
    // which would upset a loop running over it directly.
    std::vector<TransferEntry*> selected = RetainSelected(entries);
    for (TransferEntry* entry : selected)
        if (RowOfEntry(entry) != 0 && can(entry)) {
            // The conditions were tested just before this call and not all in advance, since
            // acting on one entry may change or unlist the next. The copy's reference keeps the
            // entry valid through its removal.
            act(entry);
            if (unlist)
                RemoveTransferEntry(entry);
        }
    ReleaseAll(selected);
}

void TransferProgressControl::DoRemove() {
    // The procedures hear of it and the view is drawn again even when
    // nothing was removed.
    if (RemoveSelectedFinished())
        return;
    NotifySelectionChanged();
    NotifyListChanged();
    UpdateScrollBar();
    SetNeedsDisplay(true);
}

// ---- The selection as text and as an Apple Event list

OSStatus TransferProgressControl::CopySelectedURLText(Handle& text) {
    // Joins the plain URLs in row order with a carriage return between them and none at the end.
    // The handle made from them belongs to the caller, and both DoCopy and HandleServiceCopy
    // dispose of it.
    std::string lines;
    for (TransferEntry* entry : entries) {
        if (!IsTransferEntrySelected(entry))
            continue;
        String2502 url, plain;
        GetTransferEntryURL(entry, url);
        CopyPlainURL(url, plain);
        if (!lines.empty())
            lines += '\r';
        lines += plain.View();
    }
    return MyPtrToHand(lines.data(), Size(lines.size()), text);
}

OSStatus TransferProgressControl::HandleServiceCopy(EventRef event) {
    // With nothing selected the event counts as not handled, and HandleEvent passes it on to the
    // base view.
    if (CountSelected() == 0)
        return eventNotHandledErr;
    ScrapRef scrap = nullptr;
    OSStatus err =
        GetEventParameter(event, kEventParamScrapRef, typeScrapRef, nullptr, sizeof scrap, nullptr, &scrap);
    Handle text = nullptr;
    if (err == noErr)
        err = CopySelectedURLText(text);
    if (err == noErr)
        PutScrapUTF8Handle(scrap, text);
    MyDisposeHandle(text);
    return err;
}

OSStatus TransferProgressControl::HandleServiceGetTypes(EventRef event) {
    // The same condition as in HandleServiceCopy, so a type is offered only while there is a
    // selection to copy.
    if (CountSelected() == 0)
        return eventNotHandledErr;
    CFMutableArrayRef types = nullptr;
    OSStatus err = GetEventParameter(event, kEventParamServiceCopyTypes, typeCFMutableArrayRef, nullptr,
                                     sizeof types, nullptr, &types);
    if (err == noErr && types != nullptr)
        CFArrayAppendValue(types, CFSTR("NSStringPboardType"));
    return err;
}

// All or nothing: the result is either a list with one record for each selected entry or an empty
// descriptor, when nothing is selected or a step fails. The caller disposes of it.
AEDescList TransferProgressControl::CopySelectionAEList() {
    AEDescList list;
    AEInitializeDesc(&list);
    if (CountSelected() == 0 || AECreateList(nullptr, 0, false, &list) != noErr)
        return list;
    for (TransferEntry* entry : entries) {
        if (!IsTransferEntrySelected(entry))
            continue;
        AERecord record;
        // Initialized first, so that the disposal below is valid even if the record was never
        // filled.
        AEInitializeDesc(&record);
        OSStatus err = MakeTransferEntryURLDesc(entry, record);
        if (err == noErr)
            err = AEPutDesc(&list, 0, &record);
        AEDisposeDesc(&record);
        if (err != noErr) {
            // Drops the records gathered so far and leaves a null descriptor, so a caller doesn't
            // get half a selection.
            AEDisposeDesc(&list);
            return list;
        }
    }
    return list;
}
