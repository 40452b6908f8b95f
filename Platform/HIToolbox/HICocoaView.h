// Hosts of library views: a view of ours that shows a widget a library made
// (the views VarnlodeKit draws with Qt, as Cocoa views are hosted in Carbon
// windows), filling the host's bounds as the host moves and resizes. The
// widget takes its own mouse, wheel and drags; the host draws nothing of its
// own. The host owns the widget it shows: a widget replaced by another, or
// the host's end, ends it (deferred, so a widget may end its host from its
// own event handling).
//
// Main OS thread only.
#pragma once

#include "HIToolbox/HIView.h"

class QWidget;

// A new host (retain count 1) showing the widget (nil: none yet). unimpErr
// without a display, paramErr for a nil out-pointer.
OSStatus HICocoaViewCreate(QWidget* widget, OptionBits options, HIViewRef* outHIView);
// The host shows this widget in place of the one it showed. paramErr for a
// view that is no host.
OSStatus HICocoaViewSetView(HIViewRef host, QWidget* widget);
// The widget the host shows; nil for none or a view that is no host.
QWidget* HICocoaViewGetView(HIViewRef host);
