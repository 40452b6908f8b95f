// The segmented view: a row of segments (the view-style switcher of a
// toolbar, for one) whose clicks become commands. It draws nothing itself:
// each view owns an off-screen segmented control of VarnlodeKit that draws
// into the view's context, lays the segments out and reports its ideal
// size. The view keeps each segment's command and whether it may be
// clicked; the control keeps the images, the drawn selection and the drawn
// enabled state.
//
// Segment indexes are 1-based here (0: none) and converted to the control's
// 0-based ones. The view's value is the selected segment, its maximum the
// segment count. A click on an enabled segment sets the value when the view
// tracks selection, then sends the segment's command (if any) to the user
// focus; the drawn selection follows only the next
// SegmentedViewSelectSegment. Tab reaches the view on its first segment
// (Shift+Tab on its last), the arrows walk the segments one by one (a
// disabled segment is not skipped) and Space or Return clicks the focused
// one. Screen readers hear each segment as a button.
//
// Each procedure does nothing (answers 0, or a zero size) for a view of
// another class; indexes outside 1..count are ignored. Main thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/HIView.h"

inline constexpr SInt32 kSegmentedViewModule = -25;

// A new view without superview and with empty bounds (the caller's).
OSStatus SegmentedViewCreate(HIViewRef& view);
void SegmentedViewSetSegmentCount(HIViewRef view, UInt32 count);
UInt32 SegmentedViewCountSegments(HIViewRef view);
void SegmentedViewSetTracksSelection(HIViewRef view, Boolean tracks);
void SegmentedViewSetSegmentEnabled(HIViewRef view, UInt32 segment, Boolean enabled);
void SegmentedViewSetSegmentCommand(HIViewRef view, UInt32 segment, UInt32 command);
UInt32 SegmentedViewGetSegmentCommand(HIViewRef view, UInt32 segment);
// The bundle image of that name (a template image) on the segment.
void SegmentedViewSetSegmentContent(HIViewRef view, UInt32 segment, CFStringRef imageName);
// Gives every segment the width (the index does not matter).
void SegmentedViewSetSegmentWidth(HIViewRef view, UInt32 segment, float width);
void SegmentedViewSelectSegment(HIViewRef view, UInt32 segment);
void SegmentedViewGetIdealSize(HIViewRef view, HISize& size);
void SegmentedViewGetSizeConstraints(HIViewRef view, HISize& minimum, HISize& maximum);

// The start-up (component -25: registers the class) and shutdown.
OSStatus SegmentedViewStartup(SInt32& component);
void SegmentedViewShutdown();
// Stores SegmentedViewSetSegmentEnabled as the command-source hook of
// segments, then registers the start-up after the event targets'.
void RegisterSegmentedViewStartup();
