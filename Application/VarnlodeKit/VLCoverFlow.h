// The cover-flow strip: one picture per listing item in a flowing row above
// a listing, the selected one in front and the others turned away on either
// side, with its title and subtitle under it and a scroll bar to travel
// through many. The main program hosts the strip (a QWidget) in a view of
// its own, feeds it items described as bookmark dictionaries (VLBookmark.h),
// and hears of selection, double-click and drags through three procedures
// given at creation.
//
// The delegate owns the items in display order: sorted by title ascending
// as a file manager sorts names (case ignored, digit runs by value) after
// every addition. Additions and removals schedule one reload of the strip
// on the next pass of the event loop, however many come in one pass.
//
// A cover's picture: for a file URL a thumbnail of the file, decoded off
// the main thread (at most 256 points a side; a picture that cannot be
// decoded, or whose decoding would need more than the image reader's
// allocation limit, shows the file's icon); for a listing bookmark (code
// ending in "LI" or "LD") the folder icon; otherwise the desktop's icon for
// the extension of the URL's path.
//
// Keys: Left and Right move the selection, Home and End go to the ends,
// Return opens the front cover. A click selects a cover, a double click on
// the front one opens it, dragging it writes it to the drag's pasteboard.
//
// Main thread only.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "HIToolbox/Pasteboard.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

class QScrollBar;
class QTimer;

// What the main program hears; each gets the user data given at creation
// first and the item's identifier second.
struct CoverFlowItemCallbacks {
    void (*itemSelected)(void* userData, UInt32 identifier);
    void (*itemDoubleClicked)(void* userData, UInt32 identifier);
    // Once per dragged cover, to write that item to the drag's pasteboard.
    void (*addItemToPasteboard)(void* userData, UInt32 identifier, PasteboardRef pasteboard);
};

// One cover: the identifier, a copy of the bookmark, and the picture made
// on first request and kept.
struct VLCoverFlowItem {
    UInt32 identifier = 0;
    CFDictionaryRef bookmark = nullptr;
    CFStringRef title = nullptr;
    CFStringRef subtitle = nullptr;
    QImage image;
    bool imageRequested = false;
    // The picture upside down and fading out, made from `image` as drawn.
    QImage reflection;
    qint64 reflectionOf = 0;
    ~VLCoverFlowItem();
};
using VLCoverFlowItemPtr = std::shared_ptr<VLCoverFlowItem>;

class VLCoverFlowDelegate;

class VLCoverFlowView : public QWidget {
public:
    explicit VLCoverFlowView(VLCoverFlowDelegate* delegate);
    ~VLCoverFlowView() override;

    // The covers as the delegate holds them now; the selection stays on
    // its cover where it can.
    void ReloadData();
    int Count() const { return int(covers.size()); }
    int SelectedIndex() const { return selected; }
    // Moves the front to the cover (animated); quiet: the main program is
    // not told.
    void SetSelectedIndex(int index);
    // The cover of that identifier to the front, quietly; one the strip
    // does not show yet goes to the front when it reloads.
    void SelectIdentifier(UInt32 identifier);
    // How many reloads have run, and whether the strip is still moving.
    int ReloadCount() const { return reloads; }
    bool IsAnimating() const;
    // The front cover's rectangle, where a click or drag starts.
    QRectF FrontCoverRect() const;
    const std::vector<VLCoverFlowItemPtr>& Covers() const { return covers; }
    // Ends the link to the delegate: nothing reaches the main program any
    // more (the strip may outlive its owner inside its host).
    void Detach() { delegate = nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Placement {
        int index;
        QRectF rect; // the cover's square before turning
        double turn; // degrees about the vertical axis
        double depth;
    };
    std::vector<Placement> Layout() const;
    int CoverAt(QPointF point) const;
    // The user picked the cover: the front goes there and the owner hears.
    void UserSelect(int index);
    void Step();
    const QImage& PictureOf(const VLCoverFlowItemPtr& item);

    VLCoverFlowDelegate* delegate;
    std::vector<VLCoverFlowItemPtr> covers;
    int selected = -1;
    UInt32 wanted = 0;
    bool wantedPending = false;
    double position = 0; // the index at the front, between covers while moving
    int reloads = 0;
    QTimer* motion = nullptr;
    QScrollBar* bar = nullptr;
    QPointF pressPoint;
    bool pressOnFront = false;
};

class VLCoverFlowDelegate {
public:
    VLCoverFlowDelegate(const CoverFlowItemCallbacks& callbacks, void* userData, VLCoverFlowView* view);
    ~VLCoverFlowDelegate();

    // Appends the item and sorts the covers again.
    void AddItem(VLCoverFlowItemPtr item);
    // Inserts without sorting (index clamped to the covers).
    void InsertItem(VLCoverFlowItemPtr item, int index);
    void RemoveItemWithIdentifier(UInt32 identifier);
    void SelectItemWithIdentifier(UInt32 identifier);
    // Stored and re-sorted in that direction; the key is always the title.
    void SetSortProperty(UInt32 property, bool ascending);
    // One reload on the next pass of the event loop unless one is pending.
    void ReloadData();
    // A pending reload is called off, and none is scheduled any more.
    void Invalidate();
    // The view's requests.
    void DidSelect(int index);
    void DoubleClicked(int index);
    void RemoveItemsAtIndexes(const std::vector<int>& indexes);
    // Writes the covers at the indexes, in ascending order, to the
    // pasteboard through addItemToPasteboard once it is cleared; nothing
    // when it cannot be cleared or another client changed it. The count of
    // indexes.
    int WriteItems(std::vector<int> indexes, PasteboardRef pasteboard);

    const std::vector<VLCoverFlowItemPtr>& Items() const { return items; }
    VLCoverFlowView* View() const { return view; }
    void SetView(VLCoverFlowView* strip) { view = strip; }

private:
    void Sort();

    UInt32 sortProperty = 1024;
    bool sortAscending = true;
    CoverFlowItemCallbacks callbacks;
    QPointer<VLCoverFlowView> view;
    std::vector<VLCoverFlowItemPtr> items;
    QTimer* reloadTimer = nullptr;
    bool reloadPending = false;
    void* userData;
};

// The comparator of covers: the titles in a file manager's order, first
// against second when the context is 1, else second against first.
int CompareCoverFlowItems(const VLCoverFlowItem& a, const VLCoverFlowItem& b, int context);

extern "C" {

// A new strip and its delegate holding the callbacks and user data; the
// caller owns both (the strip as a widget until a host takes it).
void VLCoverFlowCreateView(const CoverFlowItemCallbacks* callbacks, void* userData, VLCoverFlowView** outView,
                           VLCoverFlowDelegate** outDelegate);
// Gives up both: the delegate ends, the strip is told nothing more and
// ends with its host (at once when it has none).
void VLCoverFlowDestroyView(VLCoverFlowView* view, VLCoverFlowDelegate* delegate);
void VLCoverFlowInvalidate(VLCoverFlowView* view, VLCoverFlowDelegate* delegate);
void VLCoverFlowReloadData(VLCoverFlowView* view, VLCoverFlowDelegate* delegate);
// A cover of a copy of the bookmark (which stays the caller's; nil: a cover
// without title).
void VLCoverFlowAddItem(VLCoverFlowView* view, VLCoverFlowDelegate* delegate, UInt32 identifier,
                        CFDictionaryRef bookmark);
// The first cover (in display order) of that identifier; none: nothing.
void VLCoverFlowRemoveItem(VLCoverFlowView* view, VLCoverFlowDelegate* delegate, UInt32 identifier);
void VLCoverFlowSelectItemWithIdentifier(VLCoverFlowView* view, VLCoverFlowDelegate* delegate,
                                         UInt32 identifier);
// The order is always ascending titles: this changes nothing.
void VLCoverFlowSetSortProperty(VLCoverFlowView* view, VLCoverFlowDelegate* delegate, UInt32 property,
                                Boolean ascending);
}
