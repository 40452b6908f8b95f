// Test support for the windows: a fixed appearance, answers for whatever
// next waits for the user, and pictures of windows.
//
// Every modal loop, sheet, alert, pop-up menu and file dialog, when it
// starts to wait, takes the oldest queued answer and runs it once the wait
// has begun (from the event loop, so the wait is really running). An answer
// gets the waiting Qt widget and, for windows of this toolbox, the window.
#pragma once

#include "HIToolbox/MacWindows.h"
#include "HIToolbox/QuickDraw.h"

#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QWidget;

using UserAnswer = std::function<void(QWidget* waiting, WindowRef window)>;

// Runs the event loop until every posted event has arrived, then three short
// turns for what those handlers post or start in turn.
void SettlePostedEvents();
// A fixed style (Fusion), font (DejaVu Sans 10) and palette, so pictures and
// sizes do not depend on the desktop of whoever runs the tests.
void UseTestAppearance();
// The test appearance with dialogs ordering their buttons by the given
// QDialogButtonBox::ButtonLayout (GNOME, KDE, ...); UseTestAppearance ends it.
void UseTestButtonLayout(int layout);
// Screens of the offscreen platform, in global coordinates, the first one
// primary (the platform's default is a single 800 x 800 screen). Only before
// the Qt application is made; false afterwards or when the configuration
// cannot be written.
bool UseTestScreens(const std::vector<Rect>& screens);
// A shown, resizable document window whose structure is the rectangle.
WindowRef NewTestWindow(const Rect& structure);
// The region drawn on a grid from (0, 0), a line a row: '#' for a pixel
// inside, '.' outside.
std::string RegionPicture(RgnHandle rgn, int width, int height);

// Steps run one after another from the event loop, `delay` milliseconds
// apart, each inside whatever wait (mouse tracking, a drag, a menu) runs
// then; the flag turns true after the last.
std::shared_ptr<bool> RunLater(std::vector<std::function<void()>> steps, int delay = 5,
                               std::shared_ptr<bool> done = std::make_shared<bool>(false));
// Runs the event loop until the steps have all run, ten seconds at most;
// whether they did.
bool FinishRunLater(const std::shared_ptr<bool>& done);

void AnswerNextWait(UserAnswer answer);
// Answers not yet used; a test checks it is 0 at its end.
size_t PendingAnswers();
void ClearAnswers();
// Called by the dialogs of every facility as they begin to wait for the
// user: runs the oldest queued answer.
void NoteWaitingForUser(QWidget* waiting, WindowRef window);
// How many waits began since the program started.
UInt32 WaitsBegun();

// What `paint` draws into the context of a view of that size (y downwards,
// as every view's context runs), shown in a window and grabbed.
using CGContextRef = struct OpaqueCGContextRef*;
QImage PictureOfViewDrawing(int width, int height, const std::function<void(CGContextRef)>& paint);
// The view PictureOfViewDrawing draws in, while its paint runs.
ControlRef DrawingView();

// Saves the window's picture as <build dir>/screenshots/<name>.png and
// answers the path ("" when it could not be saved).
std::string SaveWindowPicture(WindowRef window, const char* name);
std::string SaveWidgetPicture(QWidget* widget, const char* name);
// The widget as it is (<name>.png), at device pixel ratio 2 (<name>-2x.png)
// and in a dark palette (<name>-dark.png); false when one was not saved.
bool SaveWidgetPictures(QWidget* widget, const char* name);
// The Qt widget of a window or control (nil for a dead one).
QWidget* WindowWidgetOf(WindowRef window);
QWidget* ControlWidgetOf(ControlRef control);
