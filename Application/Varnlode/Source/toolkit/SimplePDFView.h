// The PDF page view: draws page 1 of the document it was given at the
// page's natural size, its lower-left corner on the view's, so nibs can show
// vector artwork (the About window's picture). Without a document it draws
// nothing at all. Nibs place it by its class id. Main OS thread only.
#pragma once

#include "HIToolbox/CGPDFDocument.h"
#include "toolkit/MyHIView.h"

#define kSimplePDFViewClassID CFSTR("com.tamvoro.simplepdfview")
inline constexpr SInt32 kSimplePDFViewComponent = -35;

class SimplePDFView : public MyHIView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    void Destroy() override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;

    // Keeps the new document, lets the old one go; does not redraw.
    virtual void SetDocument(CGPDFDocumentRef document);

protected:
    CGPDFDocumentRef document = nullptr;
};

// Nothing for a view of another class.
void SimplePDFViewSetDocument(HIViewRef view, CGPDFDocumentRef document);
void RegisterSimplePDFViewStartup();
