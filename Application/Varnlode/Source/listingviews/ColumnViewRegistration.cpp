// The column style's module: its three classes (the column view, its
// columns and its preview pane), the images they draw, the creator in the
// browser's hook for 'clmv', its start-up and shut-down, and the send-data
// procedure of a drag out of a column.
#include "listingviews/ColumnView.h"

#include "CoreFoundation/CFBundle.h"
#include "core/MyNumerics.h"
#include "core/StartupRegistry.h"
#include "listingviews/IconView.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyDrawing.h"

#include <new>

namespace {

// Raised before InitIconViewUnit runs, so a second call, or one made from inside that set-up,
// returns at once.
bool gUnitInitialized = false;
// The three class references are filled by ColumnViewStartup and handed back in
// ColumnViewShutdown.
HIObjectClassRef gColumnViewClass = nullptr;
HIObjectClassRef gColumnClass = nullptr;
HIObjectClassRef gPreviewClass = nullptr;
CGImageRef gImages[kColumnViewImageCount] = {};

// The order must match the ColumnViewImage values: start-up loads name i into gImages[i], and
// GetColumnViewImage picks the slot by that same number.
const char* const kImageNames[kColumnViewImageCount] = {
    "ColumnViewTriangle.png",     "ColumnViewSelectedTriangle.png",
    "ColumnViewOpenTriangle.png", "ColumnViewResizeThumb.png",
    "PreviewRightCap.png",        "PreviewFill.png",
    "PreviewLeftCap.png",         "PreviewLeftCapMouseDown.png",
    "PreviewFillMouseDown.png",   "PreviewRightCapMouseDown.png",
};

// The nothrow form turns a failed allocation into memFullErr instead of an exception, and leaves
// object untouched.
template <class T> OSStatus Construct(MyHIViewBase*& object) {
    auto* made = new (std::nothrow) T;
    if (made == nullptr)
        return memFullErr;
    object = made;
    return noErr;
}

// The downcast holds because Construct has just made exactly this type; on an error object is not
// looked at.
OSStatus ConstructColumn(MyHIViewBase*& object) {
    OSStatus err = Construct<ColumnViewColumn>(object);
    if (err == noErr)
        static_cast<ColumnViewColumn*>(object)->typeString.length = 0;
    return err;
}

// The hook is looked up each time a pane is made, not at registration, so one installed after
// start-up still takes effect.
OSStatus ConstructRegisteredPreview(MyHIViewBase*& object) {
    if (gColumnViewBehaviours.constructPreview != nullptr)
        return gColumnViewBehaviours.constructPreview(object);
    return Construct<ColumnViewPreviewPane>(object);
}

} // namespace

// Null stands both for a number out of range and for an image that is not loaded, so callers have
// to test the result.
CGImageRef GetColumnViewImage(ColumnViewImage which) {
    return which < kColumnViewImageCount ? gImages[which] : nullptr;
}

// Sizes are the image's pixels taken as points. A missing image measures 0 by 0, which makes
// rectangles built from it empty.
CGSize GetColumnViewImageSize(ColumnViewImage which) {
    CGImageRef image = GetColumnViewImage(which);
    if (image == nullptr)
        return CGSize{0, 0};
    return CGSize{CGFloat(CGImageGetWidth(image)), CGFloat(CGImageGetHeight(image))};
}

void InitColumnViewUnit() {
    if (gUnitInitialized)
        return;
    gUnitInitialized = true;
    InitIconViewUnit();
}

void RegisterColumnViewCreator() {
    InitColumnViewUnit();
    ColumnViewCreator = CreateColumnView;
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(ColumnViewStartup, ColumnViewShutdown);
}

// The component code is set before anything can fail, so the caller has it beside an error too.
// The classes come first: if a registration fails, no image is loaded.
OSStatus ColumnViewStartup(SInt32& component) {
    component = kColumnViewModuleCode;
    OSStatus err = RegisterHIViewSubclass(kColumnViewClassID, CFSTR("com.apple.hiview"),
                                          Construct<ColumnView>, gColumnViewClass);
    KeepFirstError(err, RegisterHIViewSubclass(kColumnViewColumnClassID, CFSTR("com.apple.hiview"),
                                               ConstructColumn, gColumnClass));
    KeepFirstError(err, RegisterHIViewSubclass(kColumnViewPreviewClassID, CFSTR("com.apple.hiview"),
                                               ConstructRegisteredPreview, gPreviewClass));
    if (err != noErr)
        return err;
    CFBundleRef bundle = CFBundleGetMainBundle();
    for (UInt32 i = 0; i < kColumnViewImageCount; i++) {
        // Dropping the earlier image first lets start-up run again without leaking, and clearing
        // the slot keeps a released reference from staying there. A failed image does not end the
        // loop, so the rest still get their turn.
        if (gImages[i] != nullptr)
            CGImageRelease(gImages[i]);
        gImages[i] = nullptr;
        KeepFirstError(err, CreateImageFromPNGResource(bundle, String255(kImageNames[i]), gImages[i]));
    }
    return err;
}

void ColumnViewShutdown() {
    UnregisterHIObjectClass(gColumnViewClass);
    UnregisterHIObjectClass(gColumnClass);
    UnregisterHIObjectClass(gPreviewClass);
    for (CGImageRef& image : gImages) {
        if (image != nullptr)
            CGImageRelease(image);
        image = nullptr;
    }
}

// The browser reaches the new view as a parameter of its initialization event. The event is
// released whether or not creation worked, and view is written only on success.
OSStatus CreateColumnView(MyDataBrowser* browser, MyDataBrowserImplementation*& view) {
    EventRef event = nullptr;
    OSStatus err = CreateViewInitEvent(kBrowserParam, browser, event);
    if (err != noErr)
        return err;
    HIObjectRef object = nullptr;
    err = HIObjectCreate(kColumnViewClassID, event, &object);
    ReleaseEvent(event);
    if (err != noErr)
        return err;
    ColumnView* made = ColumnViewFromView(reinterpret_cast<HIViewRef>(object));
    // The object exists but is not a column view; the reference from HIObjectCreate is still held
    // here, so it must be given up before returning.
    if (made == nullptr) {
        CFRelease(object);
        return paramErr;
    }
    view = made;
    return noErr;
}

OSErr ColumnDragSendDataProc(FlavorType flavor, void* refCon, DragItemRef item, DragRef drag) {
    // The column is found again by its view: data asked for after it went
    // gets no answer from it.
    ColumnViewColumn* column = ColumnViewColumnFromView(static_cast<HIViewRef>(refCon));
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(column);
    if (delegate == nullptr)
        return badDragItemErr;
    // The delegate prepares at the first request only; later requests for other flavors or items
    // find the flag set and go straight to SendDragData.
    if (!column->dragDataPrepared) {
        delegate->PrepareDragSend(drag);
        column->dragDataPrepared = true;
    }
    return delegate->SendDragData(drag, flavor, item);
}

// --- The plain preview pane ---------------------------------------------------------------

OSStatus ColumnViewPreviewPane::Initialize(HIViewRef theView, EventRef event) {
    // Set first so that item has a defined value if the base class fails or the event lacks the
    // parameter, as GetColumnItemParam writes only on success.
    item = 0;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    return GetColumnItemParam(event, item);
}

// The strip scrolls sideways wherever the pointer is.
OSStatus ColumnViewPreviewPane::MouseWheelMoved(HIPoint point, SInt32 deltaX, SInt32 deltaY) {
    // The wheel event counts as handled even when the pane has no column view around it.
    if (ColumnView* columnView = PreviewGetColumnView(this))
        columnView->MouseWheelMoved(point, deltaX, deltaY);
    return noErr;
}

// Showing the same item again costs no redraw.
void ColumnViewPreviewPane::SetItem(DataBrowserItemID shown) {
    if (shown == item)
        return;
    item = shown;
    SetNeedsDisplay(true);
}

DataBrowserItemID ColumnViewPreviewPane::GetItem() {
    return item;
}
