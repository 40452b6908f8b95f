// The preview of one listing item, as the column view shows it beside the
// last column: the item's 128-point picture at the top and nine rows of
// label and value under it (name, date, size, kind, permissions, owner,
// group, server, path: the list view's columns). One layout routine both
// measures (no context) and draws (a context), so a height measured for a
// width is exactly the height drawn at that width.
//
// Layout in a rectangle (x, y, w, h), y growing downwards: the picture
// 12 below the top, centred; the rows from 12 below the picture, each a
// label box at x + 8 as wide as the widest label and a value box 8 further
// right that reaches 8 before the right edge; a row is as high as its value
// wrapped into its box, rows are 2 apart and 12 follow the last one.
//
// The picture is the item's icon (with the link badge for a link). For a
// file on this computer it is the file itself where that can be shown: an
// image scaled down, or the first lines of a text. Files are outside bytes:
// no more than kPreviewTextBytes are read for a text, an image is decoded
// only under a file-size and a pixel bound with Qt's allocation limit on,
// and a picture that cannot be shown within them (too large, corrupt) is the
// icon with a line saying the preview is not available. Nothing is read
// while measuring.
//
// Main thread only.
#pragma once

#include "HIToolbox/CGContext.h"
#include "HIToolbox/CGImage.h"
#include "HIToolbox/Icons.h"
#include "model/FileInfo.h"

enum : SInt32 {
    kPreviewLabelsTable = 400, // entries 1 to 9: the row labels
    kPreviewRowCount = 9,
    kPreviewNameRow = 1,
    kPreviewDateRow = 2, // rows 3 to 9: size, kind, permissions, owner, group, server, path
};

// The bounds a local file is read under for its picture.
inline constexpr SInt64 kPreviewTextBytes = 4096;
inline constexpr SInt64 kPreviewImageFileBytes = 64LL << 20;
inline constexpr SInt64 kPreviewImagePixels = 40LL << 20;

// What the picture of an item shows.
enum class PreviewPicture {
    kIcon,        // the item's icon
    kImage,       // the local image, scaled down
    kText,        // the local text's first lines on a page
    kUnavailable, // the icon and "Preview Not Available": the file could not be shown
};

// The two text styles: labels in the small emphasized font, grey, no
// truncation; values in the small font, cut at the end after 100 lines.
void GetPreviewLabelTextInfo(HIThemeTextInfo& info);
void GetPreviewValueTextInfo(HIThemeTextInfo& info);
// The value of a row (1 to 9), a new string: the name, the date, the size
// (or the placeholder when unknown), the kind, the permissions, the owner
// and group (or the placeholder), the host and the path; texts from the
// server with control and bidirectional characters escaped.
CFStringRef CopyListingPreviewValue(const FileInfo& info, SInt32 row);
// The 128 by 128 picture square of a panel laid out in the rectangle.
CGRect GetPreviewIconRect(const CGRect& rect);
// The widest of the nine labels, measured on one line.
CGFloat GetPreviewLabelWidth();

// Lays the panel out in the rectangle and draws it when the context is not
// nil. The answer has the rectangle's x, y and width, and as its height the
// y coordinate just below the panel.
CGRect RenderListingPreview(const FileInfo& info, const CGRect& rect, CGContextRef context);
// The panel's height for the width.
CGFloat GetListingPreviewHeight(const FileInfo& info, CGFloat width);
// The natural size: every value on one line beside the labels, and the
// height of the picture area alone (152).
CGSize GetListingPreviewSize(const FileInfo& info);

// The picture of the item (a reference of the caller's own, nil only when
// not even an icon could be had); `kind` says what it shows.
IconRef CopyListingPreviewPicture(const FileInfo& info, PreviewPicture* kind = nullptr);
// Whether the point lies on the opaque part of the picture drawn in the
// panel of the rectangle, not merely in its square.
Boolean ListingPreviewHitTest(const FileInfo& info, const CGRect& rect, const CGPoint& point);
// The picture as a drag image at the size of its square in whole pixels,
// with its offset from the point; the image is the caller's. The status of
// making the image (memFullErr without a picture).
OSStatus CreateListingPreviewDragImage(const FileInfo& info, const CGRect& rect, const CGPoint& point,
                                       HIPoint& offset, CGImageRef& image);
