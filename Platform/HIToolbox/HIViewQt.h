// For libraries that show a Qt widget of their own inside a view (the web
// display of VarnlodeKit): the widget that stands for the view. A view gets
// it when it is made; the widget follows the view into each window it is
// placed in, and takes the view's frame and visibility.
#pragma once

#include "HIToolbox/HIView.h"

class QWidget;

// The view's widget; nil for a view that is gone.
QWidget* HIViewGetWidget(HIViewRef view);
