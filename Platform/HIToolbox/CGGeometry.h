// Quartz geometry: points, sizes and rectangles of 32-bit floats.
#pragma once

using CGFloat = float;

struct CGPoint {
    CGFloat x;
    CGFloat y;
};

struct CGSize {
    CGFloat width;
    CGFloat height;
};

struct CGRect {
    CGPoint origin;
    CGSize size;
};

using HIPoint = CGPoint;
using HISize = CGSize;
using HIRect = CGRect;
