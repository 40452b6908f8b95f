// Icons (IconRef, declared with the views that show them): made from the
// desktop's icon theme, an image file, image bytes (PNG, SVG, ...) or a
// QIcon; reference counted (AcquireIconRef/ReleaseIconRef, or CFRetain and
// CFRelease); drawn into a CGContext at any size. A released icon is a dead
// reference that every call here refuses (paramErr).
//
// Icon services: icons by (creator, type) code, by file type and of files on
// disk, all from the user's icon theme. A file type is a MIME type of the
// shared MIME database (from a file-name extension or given as such); its
// icon is the theme's icon of the type's icon name, else of its generic icon
// name. Every call that hands out an icon hands out a reference the caller
// releases.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/FileManager.h"
#include "CarbonCore/FileManagerNames.h"
#include "CarbonCore/Folders.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/QuickDraw.h"

class QIcon;

using IconAlignmentType = SInt16;
using IconTransformType = SInt16;
using PlotIconRefFlags = UInt32;

enum : IconAlignmentType {
    kAlignNone = 0x00, // scaled to fill the rectangle
    kAlignAbsoluteCenter = 0x05,
};
enum : IconTransformType {
    kTransformNone = 0x00,
    kTransformDisabled = 0x01,
    kTransformSelected = 0x4000,
};
enum : PlotIconRefFlags { kPlotIconRefNormalFlags = 0 };
using IconServicesUsageFlags = UInt32;
enum : IconServicesUsageFlags { kIconServicesNormalUsageFlag = 0 };

enum : OSErr {
    invalidIconRefErr = -2580,
    noSuchIconErr = -2582, // no icon of that (creator, type) or file type
};

// The volume of the system's own icons is kOnSystemDisk (CarbonCore/Folders.h).
// The creator and types of the system's generic icons.
enum : OSType {
    kSystemIconsCreator = 'macs',
    kGenericDocumentIcon = 'docu',
    kGenericApplicationIcon = 'APPL',
    kGenericFolderIcon = 'fldr',
    kAlertCautionIcon = 'caut',
    kAliasBadgeIcon = 'abdg', // the badge over the icon of a link
};

// The icon of (creator, type): one registered with RegisterIconRefFromFSRef,
// else one of the generic icons of the system's creator, which are the
// theme's "folder", "text-x-generic", "application-x-executable",
// "dialog-warning" (the caution icon, else the style's warning icon) and
// "emblem-symbolic-link" (the alias badge: a square clear but for that
// emblem in its bottom-right corner, so that a composite shows the icon
// under it);
// noSuchIconErr for any other pair or when the theme lacks the icon. The
// volume is not used.
OSErr GetIconRef(SInt16 vRefNum, OSType creator, OSType iconType, IconRef* theIconRef);
// Registers the image file (PNG, SVG or another format Qt reads) as the icon
// of (creator, type), replacing an earlier registration; the registration
// keeps a reference until it is unregistered. fnfErr when the file does not
// decode, paramErr for a nil or unresolvable reference. *theIconRef (when
// given) receives a reference of the caller's own.
OSErr RegisterIconRefFromFSRef(OSType creator, OSType iconType, const FSRef* iconFile, IconRef* theIconRef);
// Ends a registration; noSuchIconErr when there is none.
OSErr UnregisterIconRef(OSType creator, OSType iconType);

// The icon of a file type: of the MIME type when one is given, else of the
// extension's type in the MIME database, else of (creator, type) as
// GetIconRef gives it. noSuchIconErr when none of them names an icon the
// theme has.
OSErr GetIconRefFromTypeInfo(OSType inCreator, OSType inType, CFStringRef inExtension, CFStringRef inMIMEType,
                             IconServicesUsageFlags inUsageFlags, IconRef* outIconRef);
// The icon the desktop shows for a local item: a plain folder the generic
// folder icon, a file or a bundle the icon of its type (LSCopyItemAttribute:
// from the name). The catalog information, when it holds the node flags,
// saves looking the item up again; the name is not needed here. fnfErr when
// the item cannot be reached. Items have no labels here: *outLabel is 0.
OSErr GetIconRefFromFileInfo(const FSRef* inRef, UniCharCount inFileNameLength, const UniChar* inFileName,
                             FSCatalogInfoBitmap inWhichInfo, const FSCatalogInfo* inCatalogInfo,
                             IconServicesUsageFlags inUsageFlags, IconRef* outIconRef, SInt16* outLabel);
OSErr GetIconRefFromFile(const FSSpec* theFile, IconRef* theIconRef, SInt16* theLabel);

// A new icon that paints the foreground over the background at every size
// (both scaled to the same square); it keeps what it needs of both.
OSErr CompositeIconRef(IconRef backgroundIconRef, IconRef foregroundIconRef, IconRef* compositeIconRef);

// Drawing into the current QuickDraw port: there is no current port on this
// system (views and windows draw through CGContexts), so this answers
// unimpErr after checking its arguments; use PlotIconRefInContext.
OSErr PlotIconRef(const Rect* theRect, IconAlignmentType align, IconTransformType transform,
                  IconServicesUsageFlags theIconServicesUsageFlags, IconRef theIconRef);

// A new icon of the image bytes; -43 (fnfErr) when they do not decode.
OSStatus CreateIconRefWithImageData(const void* data, Size size, IconRef* outIcon);
// A new icon of the QIcon; paramErr for a null one.
OSStatus CreateIconRefWithQIcon(const QIcon& icon, IconRef* outIcon);
// The icon's images (a null QIcon for a dead reference).
QIcon IconRefQIcon(IconRef icon);
Boolean IsValidIconRef(IconRef icon);

// Draws the icon into the rectangle (the context's coordinates), scaled to
// fit it and centred, dimmed when disabled, tinted as selected, and upright
// whichever way the context's y axis runs. The colour (a label colour) is
// not used here.
OSStatus PlotIconRefInContext(CGContextRef context, const CGRect* rect, IconAlignmentType align,
                              IconTransformType transform, const RGBColor* labelColor, PlotIconRefFlags flags,
                              IconRef icon);

// The icon's outline in the rectangle: the pixels at least half opaque of
// its picture drawn there as PlotIconRefInContext draws it (scaled to fit,
// centred). The region's old area is replaced; a rectangle too small to draw
// in gives an empty one. paramErr for a nil region or rectangle or a nil or
// dead icon, memFullErr when the picture cannot be drawn; the region keeps
// its old area on either. The alignment and usage flags change nothing here.
OSErr IconRefToRgn(RgnHandle theRgn, const Rect* iconRect, IconAlignmentType align,
                   IconServicesUsageFlags iconServicesUsageFlags, IconRef theIconRef);
