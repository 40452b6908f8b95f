// What the column view's input modules share: the column's click
// selection and find (ColumnViewSelection.cpp), its keys
// (ColumnViewKeyboard.cpp), its drags (ColumnViewDrag.cpp) and the preview
// pane (ColumnViewPreview.cpp). Each fills its members of
// gColumnViewBehaviours as the program loads. Main OS thread only.
#pragma once

#include "listingviews/ColumnView.h"

#include <functional>

// Runs one drag out of the column from the press at `point` on the row;
// returns when the drag has ended (dropped or cancelled).
void ColumnDoDrag(ColumnViewColumn* column, SInt32 index, ColumnRow* row, HIPoint point);

// Widens or narrows the view's frame to `to` over ln(|d| / 100 + 1) * 181 /
// 800 seconds for a change of d points, in whole points, calling `changed`
// after every step and once more after the exact last width.
void AnimateFrameWidth(MyHIView* view, float to, const std::function<void()>& changed);
// The view's frame width, and the frame with only its width changed.
float FrameWidth(MyHIView* view);
void SetFrameWidth(MyHIView* view, float width);
