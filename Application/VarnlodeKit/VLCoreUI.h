// The segmented control of VarnlodeKit: an off-screen model and painter of a
// row of segments that the main program's segmented view keeps, configures,
// sizes, asks where a segment lies and has draw into its Quartz context.
// It is never placed in a window. Segments count from 0; rectangles and
// sizes are single-precision points. The segments are the desktop style's
// push-button bevels joined into one row (square where two segments meet),
// a selected segment pressed in; segment images are template images, drawn
// in the style's button-text colour of the segment's state.
//
// Images are looked up by name among the main bundle's resources (the name
// as it is, else with ".pdf", ".svg" or ".png" added) and kept for the life
// of the process. Main thread only.
#pragma once

#include "CoreFoundation/CFString.h"
#include "HIToolbox/CGContext.h"

extern "C" {

struct VLRect {
    float x, y, width, height;
};
struct VLSize {
    float width, height;
};

using VLSegmentedControlRef = struct VLSegmentedControl*;
using VLImageRef = const struct VLImage*;

// A control of that frame, owned by the caller (VLCoreUIDestroySegmentedView).
VLSegmentedControlRef VLCoreUICreateSegmentedView(VLRect frame);
void VLCoreUIDestroySegmentedView(VLSegmentedControlRef control);
// A negative count is 0. Dropped segments take their settings with them;
// new ones are enabled, without image, of their natural width.
void VLCoreUISetSegmentCount(VLSegmentedControlRef control, SInt32 count);
// The named image as the segment's template image; a name that finds no
// image (or nil) clears it. Segments outside the count are ignored here and
// in the calls below.
void VLCoreUISetSegmentContent(VLSegmentedControlRef control, SInt32 segment, CFStringRef imageName);
void VLCoreUISetSegmentEnabled(VLSegmentedControlRef control, SInt32 segment, Boolean enabled);
// The same width for every segment (0: each its natural width).
void VLCoreUISetSegmentWidth(VLSegmentedControlRef control, float width);
void VLCoreUISelectSegment(VLSegmentedControlRef control, SInt32 segment);
// The size that fits the segments; the control's frame takes that size.
VLSize VLCoreUIGetIdealSize(VLSegmentedControlRef control);
// Where the segment lies when the control is laid out in `frame`.
VLRect VLCoreUIRectForSegment(VLSegmentedControlRef control, SInt32 segment, VLRect frame);
// Draws the control into `frame` of a context whose y grows downwards,
// leaving the context's state as it found it.
void VLCoreUIDrawSegmentedView(VLSegmentedControlRef control, VLRect frame, CGContextRef context);

// The named image (kept by the library, not the caller's); nil for a nil
// name or a name that finds nothing.
VLImageRef VLCoreUIImageNamed(CFStringRef imageName);
// Only the named template image, centred in `frame` in the colour of a
// textured button's state (on, pressed, enabled); no bezel.
void VLCoreUIDrawRoundedTexturedButtonImageNamed(CGContextRef context, VLRect frame, CFStringRef imageName,
                                                 Boolean on, Boolean highlighted, Boolean enabled);
}
