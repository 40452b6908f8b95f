/*
 * Registers a view class that shows the first page of a PDF document. The startup routine
 * registers ConstructPDFView as the maker of new objects, SetDocument supplies the document, and
 * Draw takes the page from it at each redraw. The view holds its own reference from SetDocument
 * until the next SetDocument or Destroy.
 */
#include "toolkit/SimplePDFView.h"

#include "core/StartupRegistry.h"
#include "toolkit/MyHIViewUtilities.h"

#include <new>

namespace {

HIObjectClassRef gPDFViewClass = nullptr;

OSStatus ConstructPDFView(MyHIViewBase*& object) {
    object = new (std::nothrow) SimplePDFView;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

OSStatus SimplePDFViewStartup(SInt32& component) {
    component = kSimplePDFViewComponent;
    return RegisterHIViewSubclass(kSimplePDFViewClassID, CFSTR("com.apple.hiview"), ConstructPDFView, gPDFViewClass);
}

void SimplePDFViewShutdown() {
    UnregisterHIObjectClass(gPDFViewClass);
}

} // namespace

OSStatus SimplePDFView::Initialize(HIViewRef theView, EventRef event) {
    document = nullptr;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err == noErr)
        HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(theView), 0, CFSTR("AXRole"),
                                                   CFSTR("AXImage"));
    return err;
}

void SimplePDFView::Destroy() {
    // CGPDFDocumentRelease accepts null, so a view that never got a document needs no test here.
    CGPDFDocumentRelease(document);
    document = nullptr;
    MyHIView::Destroy();
}

OSStatus SimplePDFView::Draw(HIShapeRef, CGContextRef context) {
    // PDF pages are numbered from 1, not 0.
    CGPDFPageRef page = document != nullptr ? CGPDFDocumentGetPage(document, 1) : nullptr;
    if (page == nullptr)
        return noErr;
    HIRect bounds{};
    GetBounds(bounds);
    DrawPDFPageInRect(context, bounds, page);
    return noErr;
}

void SimplePDFView::SetDocument(CGPDFDocumentRef newDocument) {
    CGPDFDocumentRef old = document;
    // The new document is retained before the old one is released, so setting the same document
    // again cannot free it in between.
    document = newDocument != nullptr ? CGPDFDocumentRetain(newDocument) : nullptr;
    CGPDFDocumentRelease(old);
}

void SimplePDFViewSetDocument(HIViewRef view, CGPDFDocumentRef document) {
    if (view == nullptr)
        return;
    // The cast yields null for a view of another class, which is then left alone.
    void* object = HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kSimplePDFViewClassID);
    if (object != nullptr)
        static_cast<SimplePDFView*>(object)->SetDocument(document);
}

void RegisterSimplePDFViewStartup() {
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(SimplePDFViewStartup, SimplePDFViewShutdown);
}
