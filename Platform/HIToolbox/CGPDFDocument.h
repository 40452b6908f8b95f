// PDF documents and pages over Qt PDF: a document is read when it is made;
// its pages are drawn into a context at the context's resolution.
//
// A page is drawn as Quartz draws it: its media box with the origin at the
// user space's origin and y upwards, so in a view's flipped context it comes
// out upside down unless the caller flips the context first.
#pragma once

#include "CoreFoundation/CFURL.h"
#include "HIToolbox/CGContext.h"

using CGPDFDocumentRef = struct OpaqueCGPDFDocumentRef*;
using CGPDFPageRef = struct OpaqueCGPDFPageRef*;
using CGPDFBox = SInt32;
enum : CGPDFBox { kCGPDFMediaBox = 0, kCGPDFCropBox = 1 };

// Nil when the URL names no readable PDF.
CGPDFDocumentRef CGPDFDocumentCreateWithURL(CFURLRef url);
CGPDFDocumentRef CGPDFDocumentRetain(CGPDFDocumentRef document);
void CGPDFDocumentRelease(CGPDFDocumentRef document);
size_t CGPDFDocumentGetNumberOfPages(CGPDFDocumentRef document);
// Page numbers count from 1; the page belongs to its document (nil when
// there is no such page).
CGPDFPageRef CGPDFDocumentGetPage(CGPDFDocumentRef document, size_t pageNumber);
// The page's box with its origin at (0, 0), in points.
CGRect CGPDFPageGetBoxRect(CGPDFPageRef page, CGPDFBox box);
void CGContextDrawPDFPage(CGContextRef context, CGPDFPageRef page);
