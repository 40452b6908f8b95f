// The Qt painter a context draws with (begun if need be), for libraries
// that paint with Qt into a context of ours as Cocoa views paint into a
// Quartz context; nil for nil or a context that cannot paint. Whoever
// paints restores the painter's state when done.
#pragma once

#include "HIToolbox/CGContext.h"

class QPainter;
QPainter* CGContextGetPainter(CGContextRef context);
