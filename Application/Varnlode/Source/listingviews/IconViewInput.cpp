// How the icon view answers the mouse (clicks, rubber band, contextual
// menu, wheel), the keyboard focus and the keys.
#include "listingviews/IconView.h"

#include "CarbonCore/Timing.h"
#include "core/MyDiagnostics.h"
#include "core/MyMemory.h"
#include "core/MyNumerics.h"
#include "core/MyStrings.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyMenus.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// --- Mouse ------------------------------------------------------------------------

void IconView::BringItemToFront(UInt32& index, IconViewItem* record) {
    // Array order is also drawing order, so the last record lies on top. The record is appended
    // before its old slot is deleted: a failed append leaves the array as it was. With four items
    // and index 2, the copy goes to position 5, slot 2 is removed, and the record ends at position
    // 4.
    if (HandleArrayAppend(items, &record) != noErr)
        return;
    HandleArrayDelete(items, index);
    // Positions after the deleted slot move down by one, so a drop target at 3 becomes 2 when slot
    // 2 goes.
    if (dropTargetIndex > SInt32(index))
        dropTargetIndex--;
    // The caller's index follows the record to its new place at the end.
    index = CountItems();
}

void IconView::OpenSelectedItems(UInt32 modifiers) {
    MyDataBrowserDelegate* delegate = Delegate();
    if (delegate == nullptr)
        return;
    // The count is taken before anything is opened, so it need not match the number of OpenItem
    // calls if the items change on the way. The loop has no early exit, which keeps BeginOpen and
    // EndOpen paired.
    delegate->BeginOpen(CountSelected());
    // The delegate may change the items while it opens them: each is
    // looked up again by position, and a walk of the delegate's own ends
    // this one.
    for (UInt32 i = 1; i <= CountItems(); i++) {
        // The record pointer is fetched afresh on each turn and not used after OpenItem returns,
        // since that call may remove the record.
        IconViewItem* record = RecordAt(i);
        if (IconViewItemIsSelected(record))
            delegate->OpenItem(record->itemID, modifiers);
    }
    delegate->EndOpen();
}

// The selection is settled on the press, before the mouse is followed; what the mouse then does
// decides between opening, dragging and nothing more.
OSStatus IconView::Click(HIPoint point, UInt32 modifiers, UInt16, UInt32 clickCount) {
    if (!HasFocus())
        SetFocus(kControlFocusNextPart);
    UInt32 index = 0;
    IconViewItem* record = nullptr;
    // A press on empty space clears the selection whatever keys are held, and starts a rubber band
    // only if the mouse is dragged.
    if (!ItemAtPoint(ViewToContentPoint(point), index, record)) {
        DeselectAll();
        HIPoint now = point;
        if (TrackMouseLocation(now) == kMouseTrackingMouseDragged && items != nullptr)
            TrackRubberBand(point, now);
        return noErr;
    }
    // Shift or cmdKey toggles the one item and leaves the others alone. Only an item that becomes
    // selected is brought to the front.
    if (modifiers & (shiftKey | cmdKey)) {
        if (IconViewItemIsSelected(record)) {
            Deselect(record->itemID);
        } else {
            AddToSelection(record->itemID);
            BringItemToFront(index, record);
        }
    } else if (!IconViewItemIsSelected(record)) {
        // Reached only for an unselected item: a plain press on a selected one keeps the whole
        // selection, so that several items can be dragged or opened together.
        SelectOnlyRecord(record);
        BringItemToFront(index, record);
    }
    // Later arrow keys with Shift go on from here. The anchor is set even when the press
    // deselected the item; ArrowKey checks that it is still selected before using it.
    keyboardAnchor = record;
    // An item just toggled off must not be opened or dragged.
    if (!IconViewItemIsSelected(record))
        return noErr;
    HIPoint now = point;
    MouseTrackingResult result = TrackMouseLocation(now);
    // The view may have gone while the mouse was followed.
    if (items == nullptr)
        return noErr;
    // A double click opens every selected item, not just the one under the mouse.
    if (result == kMouseTrackingMouseUp && clickCount == 2)
        OpenSelectedItems(modifiers);
    else if (result == kMouseTrackingMouseDragged)
        StartItemDrag(now);
    return noErr;
}

// Both points are in view coordinates. Each turn of the loop scrolls if the mouse is at an edge,
// makes the selection match the band, repaints, and then waits for the mouse.
void IconView::TrackRubberBand(HIPoint start, HIPoint current) {
    if (CreateBandOverlay() != noErr) {
        ReportFailureText("IconView.Click");
        return;
    }
    MyDataBrowserDelegate* delegate = Delegate();
    UInt32 startTick = 0;
    MouseTrackingResult result = kMouseTrackingMouseDragged;
    // A timeout counts as dragging, so auto-scroll goes on while the mouse is held still at an
    // edge.
    while (result == kMouseTrackingMouseDragged || result == kMouseTrackingTimedOut) {
        float dx = 0, dy = 0;
        if (GetAutoScrollDelta(current, true, startTick, dx, dy)) {
            float oldX = scrollX, oldY = scrollY;
            scrollX = PinFloat(float(GetControl32BitMinimum(horizontalScrollBar)), scrollX + dx,
                               float(GetControl32BitMaximum(horizontalScrollBar)));
            scrollY = PinFloat(float(GetControl32BitMinimum(verticalScrollBar)), scrollY + dy,
                               float(GetControl32BitMaximum(verticalScrollBar)));
            SetControl32BitValue(horizontalScrollBar, SInt32(std::trunc(scrollX)));
            SetControl32BitValue(verticalScrollBar, SInt32(std::trunc(scrollY)));
            CGRect visible = GetVisibleRect();
            // The picture moves against the offset: scrolling 15 further down shifts what is on
            // screen up by 15.
            ScrollRect(&visible, -(scrollX - oldX), -(scrollY - oldY));
            // The band stays anchored to the content point it started on.
            start.x -= scrollX - oldX;
            start.y -= scrollY - oldY;
        }
        CGRect band = RectFromPoints(start, current);
        // Records keep their places in content coordinates, while the band is drawn in view
        // coordinates, so both rectangles are needed.
        CGRect inContent = ViewToContentRect(band);
        Boolean changed = false;
        IconViewItem* r = nullptr;
        StartIteration();
        while (NextItem(r)) {
            Boolean meets = ItemShapeIntersectsRect(r, inContent);
            if (meets == IconViewItemIsSelected(r))
                continue;
            // Only items whose state differs from the band's verdict get here, so the delegate
            // hears of each change once and not on every mouse move. Items the band leaves again
            // are deselected.
            IconViewItemSetSelected(r, meets);
            changed = true;
            if (delegate == nullptr)
                continue;
            if (meets)
                delegate->ItemSelected(r->itemID);
            else
                delegate->ItemDeselected(r->itemID);
        }
        // Sent once per pass, after the notices for the single items.
        if (changed && delegate != nullptr)
            delegate->SelectionChanged();
        bandRect = band;
        Redraw();
        result = TrackMouseLocationWithOptions(7, current);
        // The view went away during tracking, so the band is not taken down: DisposeBandOverlay
        // would write to the view and redraw it.
        if (items == nullptr)
            return;
    }
    DisposeBandOverlay();
}

OSStatus IconView::ContextualMenuClick(HIPoint point) {
    UInt32 index = 0;
    IconViewItem* record = nullptr;
    if (ItemAtPoint(ViewToContentPoint(point), index, record)) {
        // A selected item keeps the whole selection, so the menu can apply to all of it; an
        // unselected one becomes the only selection first.
        if (!IconViewItemIsSelected(record)) {
            SelectOnlyRecord(record);
            BringItemToFront(index, record);
        }
    } else {
        DeselectAll();
    }
    MyDataBrowserDelegate* delegate = Delegate();
    MenuRef menu = nullptr;
    if (delegate != nullptr && delegate->ContextualMenu(menu) && menu != nullptr) {
        // The conversion changes its argument, so it works on a copy of the point.
        HIPoint global = point;
        ViewToGlobalPoint(global, view);
        ShowContextualMenu(menu, global);
        // A menu handed over by the delegate is ours to release once it has been shown.
        MyReleaseMenu(menu);
    }
    return noErr;
}

OSStatus IconView::GetClickActivation(HIPoint point, UInt32, ClickActivationResult& result) {
    // Set before any test, so that empty space, and a press on an item without a drag, both
    // activate the window. The click is handled in either case.
    result = kActivateAndHandleClick;
    UInt32 index = 0;
    IconViewItem* record = nullptr;
    if (!ItemAtPoint(ViewToContentPoint(point), index, record))
        return noErr;
    // Dragging an item out of an inactive window leaves the window behind.
    HIPoint now = point;
    if (TrackMouseLocationWithOptions(-1, now) == kMouseTrackingMouseDragged)
        result = kDoNotActivateAndHandleClick;
    return noErr;
}

OSStatus IconView::MouseWheelMoved(HIPoint, SInt32 deltaX, SInt32 deltaY) {
    float oldX = scrollX, oldY = scrollY;
    // A positive delta lowers the offset: scrollX 100 with deltaX 30 gives 70, unless the bar's
    // minimum is higher. The same holds for Y.
    scrollX = PinFloat(float(GetControl32BitMinimum(horizontalScrollBar)), scrollX - float(deltaX),
                       float(GetControl32BitMaximum(horizontalScrollBar)));
    scrollY = PinFloat(float(GetControl32BitMinimum(verticalScrollBar)), scrollY - float(deltaY),
                       float(GetControl32BitMaximum(verticalScrollBar)));
    if (scrollX != oldX) {
        SetControl32BitValue(horizontalScrollBar, SInt32(std::trunc(scrollX)));
        HIViewSetNeedsDisplay(horizontalScrollBar, true);
    }
    if (scrollY != oldY) {
        SetControl32BitValue(verticalScrollBar, SInt32(std::trunc(scrollY)));
        HIViewSetNeedsDisplay(verticalScrollBar, true);
    }
    CGRect visible = GetVisibleRect();
    // The shift is old minus new, so going from 100 to 70 moves the picture by +30.
    ScrollRect(&visible, oldX - scrollX, oldY - scrollY);
    return noErr;
}

OSStatus IconView::SetFocusPart(Boolean, ControlPartCode current, ControlPartCode requested,
                                ControlPartCode& newPart) {
    // The view has a single focus part. Stepping in either direction enters it when the focus is
    // elsewhere and gives no part when it is already there, which lets the focus leave the view.
    if (requested == kControlFocusNextPart || requested == kControlFocusPrevPart)
        newPart = current == kIconViewFocusPart ? ControlPartCode(kControlFocusNoPart) : kIconViewFocusPart;
    else
        newPart = requested == kIconViewFocusPart ? kIconViewFocusPart : ControlPartCode(kControlFocusNoPart);
    return noErr;
}

// --- Keys -------------------------------------------------------------------------------

OSStatus IconView::HandleKey(EventRef event) {
    // The modifiers are not in the text event itself but in the keyboard event it carries; without
    // one, no modifiers are assumed.
    EventRef raw = GetEventParamEventRef(event, kEventParamTextInputSendKeyboardEvent);
    UInt32 modifiers = raw != nullptr ? GetEventParamUInt32(raw, kEventParamKeyModifiers) : 0;
    UniChar* text = nullptr;
    UInt32 count = 0;
    // On success the text buffer belongs to this method, and each way out below has to dispose of
    // it.
    if (GetEventParamUnicodeText(event, kEventParamTextInputSendText, text, count) != noErr)
        return eventNotHandledErr;
    // The first character alone picks the key operation; empty text gives 0.
    UniChar c = count > 0 ? text[0] : 0;
    // Keys with Ctrl held are the menus' (Ctrl+arrows are ours).
    if ((modifiers & cmdKey) && !(c >= 28 && c <= 31)) {
        MyDisposePtr(text);
        return eventNotHandledErr;
    }
    OSStatus result = eventNotHandledErr;
    if (count > 0 && c <= 127) {
        switch (c) {
        case 1:
            SetScrollPosition(GetControl32BitMinimum(horizontalScrollBar),
                              GetControl32BitMinimum(verticalScrollBar));
            result = noErr;
            break;
        case 3:
            result = OpenKey(modifiers, Delegate() != nullptr && Delegate()->EnterKeyOpens());
            break;
        case 4:
            SetScrollPosition(GetControl32BitMaximum(horizontalScrollBar),
                              GetControl32BitMaximum(verticalScrollBar));
            result = noErr;
            break;
        case 8:
        case 127:
            if (Delegate() != nullptr && Delegate()->CanDeleteKey()) {
                Delegate()->DoDeleteKey();
                result = noErr;
            }
            break;
        case 9:
            result = TabKey(modifiers);
            break;
        case 10:
        case 13:
            result = OpenKey(modifiers, Delegate() != nullptr && Delegate()->ReturnKeyOpens());
            break;
        case 11:
        case 12: {
            // The bar's view size is the height of the visible area, as UpdateScrollBars sets it,
            // so a page is one visible height. From scrollY 50 with a page of 200 and a minimum of
            // 0, paging up stops at 0.
            float page = float(GetControlViewSize(verticalScrollBar));
            scrollY = c == 11 ? std::max(float(GetControl32BitMinimum(verticalScrollBar)), scrollY - page)
                              : std::min(float(GetControl32BitMaximum(verticalScrollBar)), scrollY + page);
            SetControl32BitValue(verticalScrollBar, SInt32(std::trunc(scrollY)));
            Redraw();
            result = noErr;
            break;
        }
        case 28:
            result = ArrowKey(kIconDirectionLeft, modifiers);
            break;
        case 29:
            result = ArrowKey(kIconDirectionRight, modifiers);
            break;
        case 30:
            result = ArrowKey(kIconDirectionUp, modifiers);
            break;
        case 31:
            result = ArrowKey(kIconDirectionDown, modifiers);
            break;
        case 32:
            // A blank typed while a name is being typed is part of the name.
            if (!TypeSelecting() && Delegate() != nullptr && Delegate()->CanQuickLook()) {
                Delegate()->ToggleQuickLook();
                result = noErr;
            }
            break;
        default:
            break;
        }
    }
    // What no key operation took types a name.
    if (result == eventNotHandledErr) {
        // The whole text is passed on, not just the first character, so input of several
        // characters stays together.
        CFStringRef typed = CFStringCreateWithCharacters(nullptr, text, CFIndex(count));
        if (typed != nullptr) {
            TypeSelect(typed);
            CFRelease(typed);
        }
        result = noErr;
    }
    MyDisposePtr(text);
    return result;
}

// The delegate decides for each key whether it opens the selection. If it does not, the first
// selected item in array order goes to DoReturnKey, and with nothing selected the key is reported
// as not handled.
OSStatus IconView::OpenKey(UInt32 modifiers, Boolean opens) {
    if (opens) {
        OpenSelectedItems(modifiers);
        return noErr;
    }
    IconViewItem* first = nullptr;
    MyDataBrowserDelegate* delegate = Delegate();
    if (delegate == nullptr || !GetFirstSelectedRecord(first))
        return eventNotHandledErr;
    delegate->DoReturnKey(first->itemID, modifiers);
    return noErr;
}

// Without Shift the item found becomes the only one selected; with Shift it
// joins the selection, going on from the item the keyboard last reached.
OSStatus IconView::ArrowKey(SInt32 direction, UInt32 modifiers) {
    if (direction == kIconDirectionDown && (modifiers & cmdKey)) {
        // The cmdKey bit only chose this operation, so it is removed before the delegate sees the
        // modifiers.
        OpenSelectedItems(modifiers & ~UInt32(cmdKey));
        return noErr;
    }
    UInt32 n = CountSelected();
    IconViewItem* found = nullptr;
    Boolean backwards = direction == kIconDirectionLeft || direction == kIconDirectionUp;
    if ((modifiers & shiftKey) && n > 0) {
        IconViewItem* from = keyboardAnchor;
        // An anchor deselected since then no longer serves. The walk starts from the end of the
        // selection that lies in the direction of travel: the first record for left and up, the
        // last for right and down.
        if (from == nullptr || !IconViewItemIsSelected(from)) {
            from = nullptr;
            if (backwards)
                GetFirstSelectedRecord(from);
            else
                GetLastSelectedRecord(from);
        }
        if (from != nullptr && FindNeighbour(from, direction, found)) {
            // Revealed without selecting, as RevealRecord would otherwise drop the rest of the
            // selection.
            RevealRecord(found, false);
            AddToSelection(found->itemID);
            keyboardAnchor = found;
        }
        // The key counts as handled even when there is no neighbour to go to.
        return noErr;
    }
    Boolean ok = false;
    if (n == 0) {
        // Indexed by the direction itself, so the direction constants have to be 0 to 3 and the
        // entries have to stay in the order of those constants.
        static const SInt32 kEdge[4] = {kIconDirectionDown, kIconDirectionUp, kIconDirectionRight,
                                        kIconDirectionLeft};
        ok = FindEdgeItem(kEdge[direction], found);
    } else if (n == 1) {
        IconViewItem* selected = nullptr;
        ok = GetFirstSelectedRecord(selected) && FindNeighbour(selected, direction, found);
    } else {
        // With several items selected and no Shift, the arrow moves nowhere: it reduces the
        // selection to its first or last record.
        ok = backwards ? GetFirstSelectedRecord(found) : GetLastSelectedRecord(found);
    }
    if (ok) {
        RevealRecord(found, true);
        keyboardAnchor = found;
    }
    return noErr;
}

OSStatus IconView::TabKey(UInt32 modifiers) {
    MyDataBrowserDelegate* delegate = Delegate();
    // Tab moves the keyboard focus on unless the delegate moves by name.
    if (delegate == nullptr || !delegate->IsTabNavigationEnabled())
        return eventNotHandledErr;
    Boolean shift = modifiers & shiftKey;
    IconViewItem* record = nullptr;
    // Going back starts from the first selected record and going on from the last, so a selection
    // of several items is left behind as a whole.
    if (shift ? GetFirstSelectedRecord(record) : GetLastSelectedRecord(record)) {
        SafeStr<255> name;
        delegate->GetNavigationName(record->itemID, name);
        if (SelectItemByName(name, shift ? kSelectNameBefore : kSelectNameAfter))
            return noErr;
    }
    // Round again: the first name, or going back the last (an empty text
    // stands after every name going backwards).
    SelectItemByName(SafeStr<255>(), shift ? kSelectNameBefore : kSelectNameAfter);
    return noErr;
}

Boolean IconView::TypeSelecting() const {
    // A tick count below the stored time means the counter wrapped, and typing is taken to go on.
    // The limit must agree with TypeSelect: a gap of exactly kTypeSelectPause still continues the
    // name.
    const UInt32 now = TickCount();
    return typeSelectText.length > 0 && (now < typeSelectTime || now - typeSelectTime <= kTypeSelectPause);
}

// Adds to the name typed so far and selects the first name at or after it. If there is none, the
// last name before it is taken: with names ending at "m", typing "z" selects "m".
void IconView::TypeSelect(CFStringRef text) {
    UInt32 now = TickCount();
    // A pause of more than a second starts a new name; a counter that
    // wrapped keeps the text.
    if (now >= typeSelectTime && now - typeSelectTime > kTypeSelectPause)
        typeSelectText.length = 0;
    // Renewed at every key, so the pause is measured between keys and not from the start of the
    // name.
    typeSelectTime = now;
    String255 typed = PascalStringFromCFString(text);
    // The length has to stay within 255. With 250 characters held and 10 typed, room is 5 and only
    // the first 5 are added; a full text takes none.
    SInt32 room = 255 - typeSelectText.length;
    SInt32 take = std::min<SInt32>(room, typed.length);
    std::memcpy(typeSelectText.Chars() + typeSelectText.length, typed.Chars(), size_t(std::max(0, take)));
    typeSelectText.length += std::max(0, take);
    if (!SelectItemByName(typeSelectText, kSelectNameAtOrAfter))
        SelectItemByName(typeSelectText, kSelectNameBefore);
}
