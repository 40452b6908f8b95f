// Quartz functions and axial shadings: a shading runs a function of one
// input from 0 at its start point to 1 at its end point and paints the
// colours it answers, drawn through a Qt linear gradient sampled from the
// function.
#pragma once

#include "HIToolbox/CGContext.h"

using CGFunctionRef = struct OpaqueCGFunctionRef*;
using CGShadingRef = struct OpaqueCGShadingRef*;

using CGFunctionEvaluateCallback = void (*)(void* info, const CGFloat* in, CGFloat* out);
using CGFunctionReleaseInfoCallback = void (*)(void* info);
struct CGFunctionCallbacks {
    unsigned int version;
    CGFunctionEvaluateCallback evaluate;
    CGFunctionReleaseInfoCallback releaseInfo;
};

// One input (domain: two numbers) and up to four outputs (range: two numbers
// each); the release callback runs with the info when the function ends.
// Nil for other dimensions or without an evaluation callback.
CGFunctionRef CGFunctionCreate(void* info, size_t domainDimension, const CGFloat* domain,
                               size_t rangeDimension, const CGFloat* range,
                               const CGFunctionCallbacks* callbacks);
void CGFunctionRelease(CGFunctionRef function);
// Colours of the space's components and an alpha; `extendStart` and
// `extendEnd` paint the end colours beyond the two points.
CGShadingRef CGShadingCreateAxial(CGColorSpaceRef space, CGPoint start, CGPoint end, CGFunctionRef function,
                                  bool extendStart, bool extendEnd);
void CGShadingRelease(CGShadingRef shading);
// Paints the shading over the context's clip (and shadow).
void CGContextDrawShading(CGContextRef context, CGShadingRef shading);
