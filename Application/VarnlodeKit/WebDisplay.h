// The web display of VarnlodeKit: a view that shows the program's own HTML
// pages (the bundle's help and server pages) and tells its pane the title
// of each page. The view is a plain HIView with a Qt text browser inside,
// filling it: local pages, their images and style sheets, and links between
// them; a link to anything but a local file opens with the desktop's
// program for it. Nothing of a page runs.
//
// The pane makes the view (HIWebViewCreate), attaches itself as its
// delegate, loads pages into it and detaches itself before it lets the view
// go. The title of every page shown (once per change) reaches the delegate
// as a Carbon event of class 'Duve', kind 1, posted to the main queue: the
// title as '----' (a CFString the event holds) and the delegate's event
// target as 'ptrg'. Main thread only.
#pragma once

#include "CoreFoundation/CFURL.h"
#include "HIToolbox/HIObject.h"
#include "HIToolbox/HIView.h"

enum : UInt32 { kEventClassWebDisplay = 'Duve', kEventWebDisplayTitle = 1 };

extern "C" {
// A new web view (the caller's, as any view made by a Create call).
OSStatus HIWebViewCreate(HIViewRef* outView);
// The delegate hears the titles of the view's pages from now on; a
// delegate given before is replaced. Not retained.
void WebDisplaySetDelegate(HIViewRef webView, HIObjectRef delegate);
// No more titles reach the view's delegate.
void WebDisplayClearDelegate(HIViewRef webView);
// Shows the page the URL names in the view (the URL stays the caller's). A
// URL of no local file shows nothing.
void WebDisplayLoadURL(HIViewRef webView, CFURLRef url);
}
