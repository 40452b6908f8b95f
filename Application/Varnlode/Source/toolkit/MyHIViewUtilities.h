// Plain procedures on views and controls that windows and views share:
// content view, optimal size, theme state, view IDs, pop-up and check-box
// values, icon content, a nib window's content taken into a view, point
// conversions between global, window,
// content-view and view coordinates, PDF pages drawn upright in a view, and
// the window background behind a view. Main OS thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/CGPDFDocument.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/MacWindows.h"

// "com.apple.HICocoaView".
extern const CFStringRef kHICocoaViewClassID;

HIViewRef GetWindowContentView(WindowRef window);
// Asks the view alone (no propagation) for ('cntl', 1003) and answers the
// size of its 'cobn'; a failure leaves the size alone.
OSStatus GetViewOptimalSize(HIViewRef view, HISize& size);
ThemeDrawState GetControlThemeState(ControlRef control);
OSStatus CreatePlainHIView(HIViewRef& view);
void ClearHIViewID(HIViewID& id);
Boolean IsHIViewIDEmpty(const HIViewID& id);
Boolean HIViewIDsEqual(const HIViewID& a, const HIViewID& b);
// Unchecks the item of the current value, then makes the item the value.
void SelectPopupItem(ControlRef popup, SInt16 item);
void SetControlIconRef(ControlRef control, IconRef icon);
// Moves the content view `contentID` of the nib's window into `view`: the
// view keeps its origin and takes the content's size, the content sits at
// (0, 0) in it, and the emptied window goes. The first failing status of
// the nib, window, lookup, subview and frame calls.
OSStatus AdoptNibContent(HIViewRef view, CFStringRef nibName, CFStringRef windowName, HIViewID contentID);
void SetControlBoolValue(ControlRef control, Boolean value);
// The low 16 bits of the value are not 0.
Boolean GetControlBoolValue(ControlRef control);
// Conversions rounding through whole points (halves away from zero); a view
// without a window leaves the point alone.
void GlobalToViewPoint(HIPoint& point, HIViewRef view);
void GlobalToWindowPoint(HIPoint& point, WindowRef window);
void ContentToViewPoint(HIPoint& point, HIViewRef view);
void WindowToViewPoint(HIPoint& point, HIViewRef view);
void ViewToContentPoint(HIPoint& point, HIViewRef view);
void ViewToGlobalPoint(HIPoint& point, HIViewRef view);
void ClearLayoutInfo(HILayoutInfo& layout);

// Draws the page upright in a view's flipped context at its own size, its
// lower-left corner on the rectangle's bottom-left corner (it is neither
// scaled to the rectangle nor clipped by it).
void DrawPDFPageInRect(CGContextRef context, const CGRect& rect, CGPDFPageRef page);
// The window background laid out over the whole window (the view's part of
// it inside the clip rectangle), so neighbouring views show one background.
// There are no textured windows here: the metal kind is the window's normal
// background.
void DrawMetalBackground(HIViewRef view, const CGRect& clip, ThemeDrawState state, CGContextRef context,
                         HIThemeOrientation orientation);
