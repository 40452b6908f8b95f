// The sidebar list: the view that draws the rows of the sidebar model (the
// "New Listing..." row, then COLLECTIONS, SHARED and PLACES with their
// disclosure triangles), opens a row when it is clicked, opens and closes
// groups, lets the user reorder PLACES by dragging its rows, takes drops of
// files, URLs and bookmarks onto PLACES (and onto the Bookmarks and
// Bookmarks Bar rows, which file them into those collections), highlights
// the row of the pane the window shows, and follows the bookmark notices of
// PLACES and SHARED.
//
// The rows belong to the model, shared by every window; a list keeps only
// its closed groups, its selected row, its keyboard row and its drop
// feedback. Rows are laid out afresh for every question: 20 points a row, 4
// more above a group, 10 + depth x (triangle + 4) from the left.
//
// Opening: "New Listing..." opens the editor of a new listing, a local
// folder a listing of it, any other row goes to OpenBookmarkHook (nothing
// while the hook is empty), always into the front window's selected tab.
//
// Keyboard (a Linux list's keys; the list takes the focus by Tab): Up and
// Down move the keyboard row over the rows shown, Home and End to the
// first and last, Left closes the group (or goes to the row's group),
// Right opens it, Return, Enter and Space open the row or toggle the
// group, Delete and Backspace remove a PLACES row (drags onto the trash,
// the Mac's way to remove one, cannot happen on this desktop). Screen
// readers hear the list as a tree whose rows carry their titles and
// whether they are selected.
//
// A dragged PLACES row carries the in-process flavor
// "com.tamvoro.varnlode.bookmarkreference.sidebar": 4 bytes that name the
// row, honoured only while they name a current PLACES row. Main thread only.
#pragma once

#include "CoreFoundation/CFNotificationCenter.h"
#include "HIToolbox/Drag.h"
#include "HIToolbox/Pasteboard.h"
#include "model/BookmarkRecord.h"
#include "toolkit/MyHIView.h"

#include <vector>

class VarnlodeView;

class VLSidebarBookmarksView : public MyHIView {
public:
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus Click(HIPoint point, UInt32 modifiers, UInt16 button, UInt32 clickCount) override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    OSStatus GetOptimalBounds(HISize& size) override;
    // Part i is the i-th row shown: where a screen reader finds that row.
    OSStatus GetPartRegion(ControlPartCode part, RgnHandle region) override;
    OSStatus SetFocusPart(Boolean focusEverything, ControlPartCode currentPart, ControlPartCode requestedPart,
                          ControlPartCode& newPart) override;
    Boolean DragEnter(DragRef drag) override;
    void DragWithin(DragRef drag) override;
    void DragLeave(DragRef drag) override;
    void DragReceive(DragRef drag) override;

    virtual void BookmarksChanged(CFStringRef name, const void* object, CFDictionaryRef userInfo);
    virtual void ShowPaneBookmark(VarnlodeView* pane);
    virtual void UpdateScrollInfo();
    virtual Boolean IsGroupOpen(CFDictionaryRef group);
    virtual void SetGroupOpen(CFDictionaryRef group, Boolean open);
    virtual BookmarkRecord GetSelectedBookmark();
    virtual void SetSelectedBookmark(BookmarkRecord record);
    virtual void GetRowRects(CFDictionaryRef row, CGRect& rowRect, CGRect& iconRect, CGRect& textRect,
                             CGRect& dropBand);
    virtual float GetRowWidth(CFDictionaryRef row);

    // The drop target and index that a drag at the point (view
    // coordinates) would go to, recorded as DragWithin records them.
    void TrackDropAt(DragRef drag, HIPoint point);
    CFDictionaryRef GetDropTarget() const { return dropTarget; }
    SInt32 GetDropIndex() const { return dropIndex; }
    // The rows shown (closed groups' rows left out), in order.
    std::vector<CFDictionaryRef> ShownRows();
    CFDictionaryRef GetKeyboardRow() const { return keyboardRow; }
    // A key as the list takes it (the character the key types); true when
    // taken.
    Boolean HandleKey(UInt8 key, UInt32 modifiers);
    // Opens a leaf row as a click does.
    void OpenRow(CFDictionaryRef row);
    // Takes a row out of PLACES, posting the notices; false for any other row.
    Boolean RemovePlacesRow(CFDictionaryRef row);

protected:
    SInt32 ClickRow(CFDictionaryRef parent, CFDictionaryRef row, HIPoint point, UInt32 clickCount);
    void DragPlacesRow(CFDictionaryRef row, HIPoint mouse);
    void DrawRow(CGContextRef context, CFDictionaryRef parent, CFDictionaryRef row, CFIndex index);
    void SetKeyboardRow(CFDictionaryRef row);
    void UpdateAccessibleRows();

    CFDictionaryRef dropTarget = nullptr; // not retained
    SInt32 dropIndex = -1;
    BookmarkRecord selected = nullptr; // retained
    CFMutableArrayRef closedGroups = nullptr;
    CFDictionaryRef keyboardRow = nullptr; // retained
    UInt64 accessibleRowCount = 0;
};

// The notification callback of every list: BookmarksChanged on the view.
void SidebarBookmarkNoticeCallback(CFNotificationCenterRef center, void* observer, CFStringRef name,
                                   const void* object, CFDictionaryRef userInfo);

// The reference flavor of a PLACES row on a pasteboard item, and back.
void PutSidebarReference(PasteboardRef pasteboard, PasteboardItemID item, CFDictionaryRef row);
Boolean PasteboardHasSidebarReference(PasteboardRef pasteboard);
// True when the item names a current PLACES row, which is answered.
Boolean GetSidebarReference(PasteboardRef pasteboard, PasteboardItemID item, BookmarkRecord& row);
void PutSidebarDragReference(DragRef drag, PasteboardItemID item, CFDictionaryRef row);
Boolean DragHasSidebarReference(DragRef drag);
Boolean GetSidebarDragReference(DragRef drag, PasteboardItemID item, BookmarkRecord& row);

// Allocates a list object (the class's construct procedure).
OSStatus ConstructSidebarBookmarksView(MyHIViewBase*& object);
