// Tab drags and drops onto tabs. One assistant runs every tab drag of the
// process: the pressed tab leaves its bar, gaps open and close between the
// tabs of every bar the drag enters (the one under the mouse widening, all
// others narrowing, on a timer), and a drop into a gap puts the tab there,
// moving it and its content view to another window when the gap is in
// another window's bar; a drop anywhere else puts it back. Other drags
// (files, bookmarks, text) go to the tab under the mouse when its owner
// accepts them, and a tab held under such a drag for a second opens.
#include "core/MyDiagnostics.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyTheme.h"
#include "toolkit/MyWindow.h"
#include "toolkit/TabViewClasses.h"

#include <algorithm>
#include <cmath>

namespace {

// Null outside the span between StartTabViewDragAssistant and StopTabViewDragAssistant. The timer,
// drag and view hooks test it before use, since they can be called when no assistant exists.
TabViewDragAssistant* gAssistant = nullptr;

void AnimationTimerProc(EventLoopTimerRef, void*) {
    if (gAssistant != nullptr)
        gAssistant->AnimationTick();
}

// Handle array items count from 1, and HandleArrayItem gives the address of the slot, so the
// stored pointer is read out at once, before the array can change.
TabView* InvolvedView(HandleArray views, UInt32 i) {
    return *static_cast<TabView**>(HandleArrayItem(views, i));
}

// Closes the window once the event being handled is over: the tab view
// whose click started the drag is still on the stack. A window object
// closes as its Close does.
void CloseWindowLater(WindowRef window) {
    if (window == nullptr)
        return;
    OSStatus err = PostWindowCloseEvent(window);
    if (err != noErr)
        ReportFailure(std::string_view("TabViewDragAssistant.Drop"), err);
}

// The drag itself is not examined: while the assistant is dragging, whatever drag reaches a tab
// view counts as its tab drag.
bool IsTabDrag(DragRef) {
    return gAssistant != nullptr && gAssistant->IsDragging();
}

HIPoint DragPointIn(TabView* view, DragRef drag) {
    HIPoint point = GetDragMouseHIPoint(drag);
    GlobalToViewPoint(point, view->GetView());
    return point;
}

void HoverCheckTimerProc(EventLoopTimerRef, void* userData) {
    static_cast<TabView*>(userData)->CheckDragHoverLeft();
}

void SpringLoadTimerProc(EventLoopTimerRef, void* userData) {
    auto* view = static_cast<TabView*>(userData);
    // Stopped first so that one hover opens a tab once; DragWithin arms the timer again on the
    // next move.
    StopTimer(view->springLoadTimer);
    // Run before the cell is read, because it sets dragHoverCell to null when the mouse has left
    // the bar, and then no tab may open.
    view->CheckDragHoverLeft();
    TabViewCell* cell = view->dragHoverCell;
    if (cell != nullptr && !cell->IsSelected())
        view->SelectTab(view->IndexOfCell(cell));
}

} // namespace

TabViewDragAssistant* GetTabViewDragAssistant() {
    return gAssistant;
}

// ---- The assistant

void TabViewDragAssistant::Init() {
    sourceView = targetView = nullptr;
    draggedCell = dropSlot = nullptr;
    draggedIndex = -1;
    dragging = false;
    ClearTimerRecord(animationTimer);
    // A point outside the bar, so no gap opens until a real position arrives.
    mouse = CGPoint{-1, -1};
    tabImage = windowImage = nullptr;
    NewHandleArray(involvedViews, sizeof(TabView*));
    NewHandleArray(stepWidths, sizeof(SInt32));
}

void TabViewDragAssistant::Destroy() {
    // The timer goes before the arrays, since a tick walks involvedViews and reads stepWidths.
    RemoveTimer(animationTimer);
    DisposeHandleArray(involvedViews);
    DisposeHandleArray(stepWidths);
    SetDragImages(nullptr, nullptr);
    delete this;
}

UInt32 TabViewDragAssistant::CountInvolvedViews() {
    return involvedViews != nullptr ? HandleArrayCount(involvedViews) : 0;
}

// Steps count from 1. A step outside the table gives width 0, which also covers the time after
// EndDrag has emptied it.
SInt32 TabViewDragAssistant::StepWidth(SInt32 step) {
    if (stepWidths == nullptr || step < 1 || UInt32(step) > HandleArrayCount(stepWidths))
        return 0;
    return *static_cast<SInt32*>(HandleArrayItem(stepWidths, UInt32(step)));
}

// Keeps each view in the list once. A view listed twice would have its gaps stepped twice per
// tick, and they would open at double speed.
void TabViewDragAssistant::AddInvolvedView(TabView* view) {
    for (UInt32 i = 1; i <= CountInvolvedViews(); i++)
        if (InvolvedView(involvedViews, i) == view)
            return;
    HandleArrayAppend(involvedViews, &view);
}

void TabViewDragAssistant::RemoveInvolvedView(TabView* view) {
    for (UInt32 i = 1; i <= CountInvolvedViews(); i++)
        if (InvolvedView(involvedViews, i) == view) {
            HandleArrayDelete(involvedViews, i);
            break;
        }
    // A tab view that goes away in the middle of a drag takes no more part.
    if (targetView == view)
        targetView = nullptr;
}

// Takes its own references, so the caller still releases the ones it holds. The new images are
// retained before the old ones are released, which keeps an image alive when it is passed in
// again. Null for either is allowed and drops the old one.
void TabViewDragAssistant::SetDragImages(CGImageRef tab, CGImageRef window) {
    if (tab != nullptr)
        CGImageRetain(tab);
    if (window != nullptr)
        CGImageRetain(window);
    if (tabImage != nullptr)
        CGImageRelease(tabImage);
    if (windowImage != nullptr)
        CGImageRelease(windowImage);
    tabImage = tab;
    windowImage = window;
}

// Shows the tab's picture while the mouse is over the target's bar and the window thumbnail
// elsewhere. Without a picture for the current place, the drag keeps the one it has.
void TabViewDragAssistant::UpdateDragImage(DragRef drag) {
    CGImageRef image = windowImage;
    if (targetView != nullptr && MyCGRectContainsPoint(targetView->GetTabBarRect(), mouse))
        image = tabImage;
    if (image == nullptr)
        return;
    // Centres the picture on the mouse: an image of 120 by 22 gets the offset (-60, -11).
    HIPoint offset{-CGFloat(CGImageGetWidth(image)) / 2, -CGFloat(CGImageGetHeight(image)) / 2};
    SetDragImageWithCGImage(drag, image, &offset, kDragStandardTranslucency);
}

// Runs the whole drag and returns when it is over. Drop, when it happens, runs inside MyTrackDrag
// by way of TabView::DragReceive and ends with EndDrag, so the code after the tracking learns from
// dragging whether the tab has already landed.
void TabViewDragAssistant::StartDrag(TabView* view, TabViewCell* cell, HIPoint) {
    dragging = true;
    sourceView = targetView = view;
    AddInvolvedView(view);
    draggedCell = cell;
    // Taken while the cell is still in the bar; Drop and the way back both need the old place
    // after the cell has left it.
    draggedIndex = view->IndexOfCell(cell);

    CGImageRef tab = cell->CreateDragImage(draggedIndex);
    CGImageRef window = nullptr;
    view->CreateWindowThumbnail(window);
    SetDragImages(tab, window);
    if (tab != nullptr)
        CGImageRelease(tab);
    if (window != nullptr)
        CGImageRelease(window);

    // The 16 gap widths, easing in and out from 0 to almost the tab's width.
    const double w = cell->GetFrame().size.width;
    // The table belongs to one drag, as the dragged tab's width sets it.
    SetHandleArrayCount(stepWidths, 0);
    for (int j = 1; j <= 16; j++) {
        // The sine shifted by a quarter turn is a cosine, so the width is w/2 * (1 - cos((j-1) *
        // pi/16)), cut to whole points. For a tab 114 wide, step 1 gives 0 and step 16 gives 112.
        SInt32 width = SInt32(w - (w * 0.5 + w * 0.5 * std::sin((j - 1) * 0.0625 * M_PI + M_PI / 2)));
        HandleArrayAppend(stepWidths, &width);
    }

    view->SetChevronHidden(true);
    // The first gap takes over the tab's exact place and width and starts fully open at step 16,
    // so the other tabs do not jump when the tab leaves the bar.
    auto* gap = new TabViewPlaceholderCell;
    gap->InitPlaceholder(view);
    gap->SetX(float(cell->GetFrame().origin.x));
    gap->SetWidth(float(cell->GetFrame().size.width));
    gap->SetAnimationStep(16);
    // Swapped in before InsertPlaceholders runs, which then finds this gap beside its neighbours
    // and adds no second one there.
    view->ReplaceCell(cell, gap);
    InsertPlaceholders(view);
    // A release before the first tick finds this gap as the slot and puts the tab back where it
    // was.
    dropSlot = gap;

    // The drag itself.
    DragRef drag = nullptr;
    OSStatus err = NewDrag(&drag);
    if (err == noErr) {
        PutTabDragFlavor(drag, cell);
        HIPoint offset{0, 0};
        if (tabImage == nullptr) {
            err = paramErr; // no picture of the tab: the drag is not tracked
        } else {
            offset =
                HIPoint{-CGFloat(CGImageGetWidth(tabImage)) / 2, -CGFloat(CGImageGetHeight(tabImage)) / 2};
            err = SetDragImageWithCGImage(drag, tabImage, &offset, kDragStandardTranslucency);
        }
    }
    if (err == noErr)
        err = SetDragInputProc(drag, TabDragInputProc, nullptr);
    if (err == noErr) {
        // Installed just before the tracking, so the gaps move only while the drag runs; EndDrag
        // removes it. On an error above neither happens, and the tab goes back below.
        InstallEventLoopTimerTicks(0, 2, AnimationTimerProc, nullptr, animationTimer);
        MyTrackDrag(drag);
    }

    // No view took the drop: the tab goes back where it was. When its gap
    // went with tabs removed during the drag, it goes back as near its old
    // place as the bar now allows.
    if (dragging && sourceView != nullptr) {
        if (sourceView->IndexOfCell(gap) != 0) {
            sourceView->ReplaceCell(gap, cell);
            gap->Destroy();
        } else {
            // CountTabs() + 1 is the place after the last cell. A tab that was second in a bar now
            // empty gets min(2, 0 + 1) = 1.
            UInt32 position = UInt32(std::min<SInt32>(draggedIndex, sourceView->CountTabs() + 1));
            // With no bar to hold it, the cell has no owner left and is destroyed here.
            if (sourceView->InsertCell(position < 1 ? 1 : position, cell) != noErr)
                cell->Destroy();
        }
    }
    // After a Drop this is a second call; sourceView is null and the view list empty by then, so
    // it only resets the fields again.
    EndDrag();
    MyDisposeDrag(drag);
}

// Also runs when the drag returns to a bar it has left. The view is then listed already and its
// gaps are still in place, so neither is added twice.
void TabViewDragAssistant::DragEntered(TabView* view, HIPoint point) {
    targetView = view;
    mouse = point;
    view->SetChevronHidden(true);
    AddInvolvedView(view);
    InsertPlaceholders(view);
}

void TabViewDragAssistant::DragMoved(TabView*, HIPoint point) {
    mouse = point;
}

// The view stays in involvedViews, so the ticks go on narrowing its gaps after the mouse has gone.
void TabViewDragAssistant::DragExited(TabView*, HIPoint) {
    targetView = nullptr;
    mouse = CGPoint{-1, -1};
}

// Follows the mouse between the view's own drag events. The point comes in global coordinates and
// is stored in the target view's, which AnimateView compares with the cell frames.
OSErr TabDragInputProc(Point* where, SInt16*, void*, DragRef drag) {
    if (gAssistant == nullptr || gAssistant->GetTargetView() == nullptr || where == nullptr)
        return noErr;
    HIPoint point = QDPointToCGPoint(*where);
    GlobalToViewPoint(point, gAssistant->GetTargetView()->GetView());
    gAssistant->SetMouse(point);
    gAssistant->UpdateDragImage(drag);
    return noErr;
}

// Puts a gap on both sides of each shown tab, so tabs A, B, C become _A_B_C_. Gaps already there
// are kept, which makes a repeated call harmless. Tabs hidden by overflow stay behind the last
// gap.
void TabViewDragAssistant::InsertPlaceholders(TabView* view) {
    auto gapAt = [&](UInt32 position, float x) {
        auto* gap = new TabViewPlaceholderCell;
        gap->InitPlaceholder(view);
        gap->SetX(x);
        gap->SetWidth(0);
        // Step 1 has width 0, so a new gap moves nothing until it is chosen as the slot.
        gap->SetAnimationStep(1);
        if (view->InsertCell(position, gap) != noErr) {
            gap->Destroy();
            return false;
        }
        return true;
    };
    SInt32 visible = view->CountVisibleTabs();
    for (SInt32 i = 1; i <= visible; i++) {
        TabViewCell* cell = view->CellAt(i);
        if (cell->IsPlaceholder())
            continue;
        TabViewCell* before = view->CellAt(i - 1);
        if (before != nullptr && before->IsPlaceholder())
            continue;
        if (gapAt(UInt32(i), float(cell->GetFrame().origin.x))) {
            // The insertion pushed the tab one place on: i steps over it, and the visible count
            // takes in the new gap. Without both, the loop would meet the same tab again or stop
            // short of the last one.
            i++;
            visible++;
        }
    }
    TabViewCell* last = view->GetLastVisibleCell();
    if (last == nullptr || !last->IsPlaceholder()) {
        float x = last != nullptr ? float(last->GetFrame().origin.x + last->GetFrame().size.width) : 0;
        gapAt(UInt32(view->CountVisibleTabs() + 1), x);
    }
}

void TabViewDragAssistant::RemovePlaceholders(TabView* view) {
    // Backwards, because each deletion moves the later cells down by one.
    for (SInt32 i = view->CountTabs(); i >= 1; i--) {
        TabViewCell* cell = view->CellAt(i);
        if (cell->IsPlaceholder()) {
            view->DeleteCell(i);
            if (dropSlot == cell)
                dropSlot = nullptr;
            cell->Destroy();
        }
    }
    view->SetChevronHidden(false);
    view->LayoutTabs();
    view->SetNeedsDisplay(true);
}

// Gives null and 0 when the point lies in no cell, as in the empty bar right of the last tab.
void FindCellAtPoint(TabView* view, CGPoint point, TabViewCell*& cell, SInt32& index) {
    cell = nullptr;
    index = 0;
    for (SInt32 i = 1; i <= view->CountTabs(); i++)
        if (MyCGRectContainsPoint(view->CellAt(i)->GetFrame(), point)) {
            cell = view->CellAt(i);
            index = i;
            return;
        }
}

// Moves each gap one step and sets the shown cells side by side from the bar's left margin of 12.
// The first hidden cell ends the row.
void LayoutDuringDrag(TabView* view) {
    TabViewDragAssistant* assistant = gAssistant;
    float x = 12.0f;
    for (SInt32 i = 1; i <= view->CountTabs(); i++) {
        TabViewCell* cell = view->CellAt(i);
        if (cell->IsHidden())
            break;
        if (cell->IsPlaceholder()) {
            bool open = view == assistant->GetTargetView() && cell == assistant->GetDropSlot();
            // Needs no limit here, as SetAnimationStep keeps the step within 1 to 16: a closed gap
            // stays at 1 and an open one at 16.
            cell->SetAnimationStep(cell->GetAnimationStep() + (open ? 1 : -1));
            cell->SetWidth(float(assistant->StepWidth(cell->GetAnimationStep())));
        }
        cell->SetX(x);
        x += float(cell->GetFrame().size.width);
    }
}

void TabViewDragAssistant::AnimateView(TabView* view) {
    if (view == targetView) {
        if (MyCGRectContainsPoint(view->GetTabBarRect(), mouse)) {
            TabViewCell* cell = nullptr;
            SInt32 index = 0;
            FindCellAtPoint(view, mouse, cell, index);
            if (cell == nullptr) {
                // Past the last tab: the trailing gap that InsertPlaceholders added.
                dropSlot = view->GetLastVisibleCell();
            } else if (cell->IsPlaceholder()) {
                dropSlot = cell;
            } else {
                CGRect frame = cell->GetFrame();
                // Gaps lie on both sides of a tab, so the nearer half picks the neighbour. In
                // _A_C_D_, with D at 6, a mouse on D's left half gives cell 5, between C and D.
                dropSlot =
                    view->CellAt(mouse.x < frame.origin.x + frame.size.width / 2 ? index - 1 : index + 1);
            }
        } else {
            // Off the bar there is no slot: all gaps narrow and DragReceive makes no drop.
            dropSlot = nullptr;
        }
    }
    LayoutDuringDrag(view);
}

void TabViewDragAssistant::AnimationTick() {
    for (UInt32 i = 1; i <= CountInvolvedViews(); i++) {
        TabView* view = InvolvedView(involvedViews, i);
        AnimateView(view);
        view->SetNeedsDisplayInRect(view->GetTabBarRect(), true);
    }
}

// Needs a slot that is a gap of the target; DragReceive checks this. The fields are copied first
// because EndDrag resets them while the cell and its old index are still needed.
void TabViewDragAssistant::Drop(TabView* target, HIPoint) {
    TabView* source = sourceView;
    TabViewCell* cell = draggedCell;
    SInt32 oldIndex = draggedIndex;
    TabViewCell* slot = dropSlot;
    target->ReplaceCell(slot, cell);
    // Cleared before the gap is destroyed, so no later step can reach it through the field.
    dropSlot = nullptr;
    slot->Destroy();
    bool wasSelected = false;
    if (target != source) {
        wasSelected = cell->IsSelected();
        // The cell enters the target unselected, so the target does not hold two selected cells;
        // SelectTab below makes the change in the usual way.
        cell->SetSelected(false);
        cell->SetOwner(target);
        HIViewRef content = cell->GetContentView();
        if (content != nullptr)
            CFRetain(content);
        cell->SetContentView(content, target->GetContentRect());
        if (content != nullptr)
            CFRelease(content);
    }
    // The gaps must go before the selection, since SelectTab and IndexOfCell count them as cells.
    EndDrag();
    if (target != source && wasSelected) {
        // The left neighbour takes over, or the new first tab when the first one left: old index 3
        // selects 2, old index 1 selects 1.
        source->SelectTab(oldIndex > 1 ? oldIndex - 1 : oldIndex);
        target->SelectTab(target->IndexOfCell(cell));
    }
    if (target != source) {
        // The counts changed on both sides.
        source->UpdateMenuKeys();
        target->UpdateMenuKeys();
    }
    if (source->CountTabs() == 0)
        CloseWindowLater(source->GetWindow());
}

// Takes the gaps out of every bar the drag entered and returns the fields to their resting state.
// The source is cleaned first and again in the loop when it is still listed, where no gap is left
// to find.
void TabViewDragAssistant::EndDrag() {
    dragging = false;
    if (sourceView != nullptr) {
        RemovePlaceholders(sourceView);
        sourceView = nullptr;
    }
    targetView = nullptr;
    for (UInt32 i = 1; i <= CountInvolvedViews(); i++)
        RemovePlaceholders(InvolvedView(involvedViews, i));
    SetHandleArrayCount(involvedViews, 0);
    draggedCell = nullptr;
    draggedIndex = -1;
    RemoveTimer(animationTimer);
    SetHandleArrayCount(stepWidths, 0);
    dropSlot = nullptr;
}

OSStatus PutTabDragFlavor(DragRef drag, TabViewCell* cell) {
    // Only this process reads it (it never does): the cell's address, cut
    // to the flavor's 4 bytes.
    UInt32 data = UInt32(reinterpret_cast<uintptr_t>(cell));
    return AddDragItemFlavor(drag, DragItemRef(1), kTabDragFlavor, &data, sizeof data, flavorSenderOnly);
}

OSStatus StartTabViewDragAssistant() {
    if (gAssistant != nullptr)
        return noErr;
    gAssistant = new TabViewDragAssistant;
    gAssistant->Init();
    return noErr;
}

void StopTabViewDragAssistant() {
    if (gAssistant != nullptr)
        gAssistant->Destroy();
    // Destroy deletes the object, so the pointer is cleared for the hooks that test it.
    gAssistant = nullptr;
}

// ---- The tab view's drag hooks

Boolean TabView::DragEnter(DragRef drag) {
    // A tab drag is taken without asking the owner, whose acceptDrag is for other drags alone.
    if (IsTabDrag(drag)) {
        gAssistant->DragEntered(this, DragPointIn(this, drag));
        return true;
    }
    Boolean accepted = false;
    // One willing tab is enough for the view to take part; DragWithin asks again for the tab
    // actually under the mouse.
    if (callbacks.acceptDrag != nullptr)
        for (SInt32 i = 1; i <= CountTabs() && !accepted; i++)
            accepted = callbacks.acceptDrag(GetView(), i, drag, callbackRefCon);
    if (accepted) {
        dragHoverAccepts = false;
        dragHoverCell = nullptr;
        // Timers left from an earlier drag go first. The new ones are installed dormant and start
        // when DragWithin sets their next firing.
        RemoveTimer(hoverCheckTimer);
        RemoveTimer(springLoadTimer);
        InstallDormantEventLoopTimer(1, HoverCheckTimerProc, this, hoverCheckTimer);
        InstallDormantEventLoopTimer(-1, SpringLoadTimerProc, this, springLoadTimer);
    }
    return accepted;
}

void TabView::DragWithin(DragRef drag) {
    if (IsTabDrag(drag)) {
        gAssistant->DragMoved(this, DragPointIn(this, drag));
        return;
    }
    HIPoint point = DragPointIn(this, drag);
    TabViewCell* hit = nullptr;
    SInt32 index = 0;
    for (SInt32 i = 1; i <= CountVisibleTabs(); i++)
        if (MyCGRectContainsPoint(CellAt(i)->GetFrame(), point)) {
            hit = CellAt(i);
            index = i;
            break;
        }
    // Still on the same tab: both timers are put off again, so the tab opens 60 ticks, one second,
    // after the last move. The owner is not asked again.
    if (hit != nullptr && hit == dragHoverCell) {
        SetTimerNextFireTicks(hoverCheckTimer, 1);
        SetTimerNextFireTicks(springLoadTimer, 60);
        return;
    }
    if (hit != nullptr) {
        // The highlight and the owner's answer belong to one tab, so both change together when the
        // drag reaches another.
        if (dragHoverCell != nullptr)
            dragHoverCell->SetHighlighted(false);
        dragHoverCell = hit;
        hit->SetHighlighted(true);
        dragHoverAccepts =
            callbacks.acceptDrag != nullptr && callbacks.acceptDrag(GetView(), index, drag, callbackRefCon);
        SetTimerNextFireTicks(hoverCheckTimer, 1);
        SetTimerNextFireTicks(springLoadTimer, 60);
        SetNeedsDisplay(true);
        return;
    }
    if (dragHoverCell != nullptr) {
        dragHoverCell->SetHighlighted(false);
        dragHoverCell = nullptr;
        dragHoverAccepts = false;
        StopTimer(hoverCheckTimer);
        StopTimer(springLoadTimer);
        SetNeedsDisplay(true);
    }
}

// Asks for the real mouse position rather than the drag's, which notices a mouse that has left the
// bar without a further drag event.
void TabView::CheckDragHoverLeft() {
    if (dragHoverCell == nullptr)
        return;
    Point global{};
    GetGlobalMouse(&global);
    HIPoint point = QDPointToCGPoint(global);
    GlobalToViewPoint(point, GetView());
    if (!MyCGRectContainsPoint(GetTabBarRect(), point)) {
        dragHoverCell->SetHighlighted(false);
        dragHoverCell = nullptr;
        dragHoverAccepts = false;
        SetNeedsDisplay(true);
    }
}

// Ends a drag's stay in the view, whether it left or was received. Unlike DragWithin, which only
// stops the timers, this removes them; DragEnter installs new ones.
void TabView::ForgetDragHover() {
    if (dragHoverCell != nullptr)
        dragHoverCell->SetHighlighted(false);
    dragHoverCell = nullptr;
    dragHoverAccepts = false;
    RemoveTimer(hoverCheckTimer);
    RemoveTimer(springLoadTimer);
    SetNeedsDisplay(true);
    SetArrowCursor();
}

void TabView::DragLeave(DragRef drag) {
    if (IsTabDrag(drag)) {
        gAssistant->DragExited(this, DragPointIn(this, drag));
        return;
    }
    ForgetDragHover();
}

void TabView::DragReceive(DragRef drag) {
    if (IsTabDrag(drag)) {
        TabViewCell* slot = gAssistant->GetDropSlot();
        // The slot may be null or a gap in another view's bar. In both cases nothing is dropped
        // here, and StartDrag puts the tab back.
        if (slot != nullptr && IndexOfCell(slot) != 0)
            gAssistant->Drop(this, DragPointIn(this, drag));
        else
            DragLeave(drag);
        return;
    }
    // Called before ForgetDragHover, which clears the cell whose index the owner is given.
    if (dragHoverAccepts && dragHoverCell != nullptr && callbacks.receiveDrag != nullptr)
        callbacks.receiveDrag(GetView(), IndexOfCell(dragHoverCell), drag, callbackRefCon);
    ForgetDragHover();
}
