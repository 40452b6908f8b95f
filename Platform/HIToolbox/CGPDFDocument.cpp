// PDF documents on QPdfDocument, pages rendered at the device's scale.
#include "HIToolbox/CGPDFDocument.h"

#include "HIToolbox/HIToolboxInternal.h"

#include <QBuffer>
#include <QFile>
#include <QPdfDocument>

#include <cmath>

// Loads a whole PDF into memory, hands out its pages and draws them. A page is a small record with
// an index and a plain pointer back to the document that owns it. It holds no reference, so a page
// may be used only while its document lives. Drawing has the document's QPdfDocument render the
// page to a bitmap, which is then painted through the context.
struct OpaqueCGPDFPageRef {
    CGPDFDocumentRef document;
    int index; // from 0
};

struct OpaqueCGPDFDocumentRef : CFObject {
    OpaqueCGPDFDocumentRef() : CFObject(kCFTypeIDCGPDFDocument) {}
    std::string Describe() const override { return "<CGPDFDocument>"; }
    // pdf reads through buffer, and buffer through bytes. Members are destroyed in reverse order,
    // so this order lets each go before the one it reads from.
    QByteArray bytes;
    QBuffer buffer;
    QPdfDocument pdf;
    // Held by pointer so that a page's address stays the same when the vector grows.
    std::vector<std::unique_ptr<OpaqueCGPDFPageRef>> pages;
};

namespace {

CGPDFDocumentRef Live(CGPDFDocumentRef d) {
    return d != nullptr && IsType(d, kCFTypeIDCGPDFDocument) ? d : nullptr;
}

} // namespace

CGPDFDocumentRef CGPDFDocumentCreateWithURL(CFURLRef url) {
    if (url == nullptr)
        return nullptr;
    UInt8 path[4096];
    if (!CFURLGetFileSystemRepresentation(url, true, path, sizeof path))
        return nullptr;
    QFile file(QString::fromUtf8(reinterpret_cast<const char*>(path)));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    if (!EnsureGuiApplication())
        return nullptr;
    auto* d = new OpaqueCGPDFDocumentRef;
    // The document reads from its own copy of the bytes: the file may change
    // or go away while the document lives.
    d->bytes = file.readAll();
    d->buffer.setBuffer(&d->bytes);
    d->buffer.open(QIODevice::ReadOnly);
    d->pdf.load(&d->buffer);
    if (d->pdf.status() != QPdfDocument::Status::Ready || d->pdf.pageCount() <= 0) {
        CFRelease(d);
        return nullptr;
    }
    for (int i = 0; i < d->pdf.pageCount(); ++i)
        d->pages.push_back(std::make_unique<OpaqueCGPDFPageRef>(OpaqueCGPDFPageRef{d, i}));
    return d;
}

CGPDFDocumentRef CGPDFDocumentRetain(CGPDFDocumentRef document) {
    if (document != nullptr)
        CFRetain(document);
    return document;
}

void CGPDFDocumentRelease(CGPDFDocumentRef document) {
    if (document != nullptr)
        CFRelease(document);
}

size_t CGPDFDocumentGetNumberOfPages(CGPDFDocumentRef document) {
    CGPDFDocumentRef d = Live(document);
    return d != nullptr ? d->pages.size() : 0;
}

CGPDFPageRef CGPDFDocumentGetPage(CGPDFDocumentRef document, size_t pageNumber) {
    CGPDFDocumentRef d = Live(document);
    // Callers count pages from 1, the index from 0: in a document of 3 pages, 1 to 3 are valid and
    // 3 gives index 2.
    if (d == nullptr || pageNumber == 0 || pageNumber > d->pages.size())
        return nullptr;
    return d->pages[pageNumber - 1].get();
}

CGRect CGPDFPageGetBoxRect(CGPDFPageRef page, CGPDFBox) {
    if (page == nullptr || Live(page->document) == nullptr)
        return CGRectNull;
    QSizeF size = page->document->pdf.pagePointSize(page->index);
    return CGRect{{0, 0}, {CGFloat(size.width()), CGFloat(size.height())}};
}

void CGContextDrawPDFPage(CGContextRef context, CGPDFPageRef page) {
    if (context == nullptr || page == nullptr || Live(page->document) == nullptr)
        return;
    QPainter* painter = context->Painter();
    if (!painter->isActive())
        return;
    QSizeF size = page->document->pdf.pagePointSize(page->index);
    if (size.isEmpty())
        return;
    // Rendered at the resolution the context draws it at (its device's
    // pixel ratio included), so it stays sharp.
    QTransform t = painter->worldTransform();
    double ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1.0;
    // The lengths of the two transformed axes, so rotation does not matter: a quarter turn at
    // scale 2 has m11 = 0 and m12 = 2 and still gives 2. With a pixel ratio of 2, a page 612
    // points wide then asks for 2448 pixels.
    double sx = std::hypot(t.m11(), t.m12()) * ratio, sy = std::hypot(t.m21(), t.m22()) * ratio;
    QSize pixels(std::max(1, int(std::ceil(size.width() * sx))),
                 std::max(1, int(std::ceil(size.height() * sy))));
    // Bounds the size of the bitmap: 10000 by 20000 becomes 4096 by 8192. drawImage stretches it
    // back over the page's size, so only sharpness is lost.
    if (pixels.width() > 8192 || pixels.height() > 8192)
        pixels.scale(8192, 8192, Qt::KeepAspectRatio);
    QImage picture = page->document->pdf.render(page->index, pixels);
    if (picture.isNull())
        return;
    CGFloat alpha = context->state.alpha;
    PaintOperation(context, [&](QPainter* p) {
        p->save();
        p->setOpacity(p->opacity() * std::clamp<CGFloat>(alpha, 0, 1));
        p->translate(0, size.height());
        // From the page's height y now runs downwards, which puts the bitmap's first row at the
        // top in y-up space.
        p->scale(1, -1);
        p->drawImage(QRectF(QPointF(0, 0), size), picture);
        p->restore();
    });
}
