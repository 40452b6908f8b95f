// The preview panel: one floating window per process that shows the items
// of a listing selection one at a time, each described by a bookmark
// dictionary (VLBookmark.h). A local file is shown as what it holds: a
// picture, plain text, the first page of a PDF, or an HTML page as rich
// text that loads nothing (no picture, style sheet or frame, local or
// remote, and no link is followed). Anything else, a file too damaged to
// show, and an item with no local file (a remote item until the caller
// hands over a downloaded copy) show the item's icon, name, size and dates
// with a line saying there is no preview.
//
// Every read is bounded by what the panel shows, never by what the file
// claims: pictures are decoded at most 2048 pixels a side within the
// image reader's allocation limit, text and HTML read their first 512 KiB,
// PDF pages are drawn at most 1600 pixels a side.
//
// Left and Right (or Up and Down) step through the items, Space and Escape
// close the panel. Main thread only.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFURL.h"

#include <QString>
#include <QWidget>

class QLabel;
class QStackedWidget;
class QTextBrowser;
class QPlainTextEdit;

extern "C" {

// The items the panel previews, in the order given; the array and its
// dictionaries stay the caller's (the panel keeps its own references). An
// open panel shows the new items at once; a panel never opened is not made.
void VLQuickLookPanelSetBookmarks(CFArrayRef bookmarks);
// Opens the panel on the first item, or closes it when it is open. The
// rectangle (screen points) is the selection the panel was asked from.
void VLToggleQuickLookPanel(float x, float y, float width, float height);
Boolean VLIsQuickLookPanelVisible();
// Closes an open panel; nothing for a closed one.
void VLCloseQuickLookPanel();
// The local copy the item at the index (from 0) previews in place of its
// bookmark's own URL (the download of a remote item); nil forgets it.
// Indexes outside the items are ignored.
void VLQuickLookPanelSetPreviewItemURL(CFIndex index, CFURLRef fileURL);
}

// What a preview shows.
enum class VLPreviewKind { Nothing, Image, Text, PDF, HTML };

// The preview of one local file, the panel's content; the Get Info window
// shows one too. Its children carry accessible names.
class VLPreviewView : public QWidget {
public:
    explicit VLPreviewView(QWidget* parent = nullptr);

    // Shows the file at the path (empty: no local file) under the title.
    void ShowFile(const QString& path, const QString& title);
    VLPreviewKind ShownKind() const { return kind; }
    // The line under a preview that is not there ("No preview", "Cannot
    // show this file"), empty while something is shown.
    QString Explanation() const;

private:
    void ShowNothing(const QString& path, const QString& title, const QString& why);

    VLPreviewKind kind = VLPreviewKind::Nothing;
    QStackedWidget* pages = nullptr;
    QWidget* picture = nullptr;
    QPlainTextEdit* text = nullptr;
    QTextBrowser* html = nullptr;
    QWidget* nothing = nullptr;
    QLabel* nothingIcon = nullptr;
    QLabel* nothingName = nullptr;
    QLabel* nothingDetails = nullptr;
    QLabel* nothingWhy = nullptr;
};

// The panel's window while it exists (for tests and screenshots); nil
// before it was first opened.
QWidget* VLQuickLookPanelWindow();
VLPreviewView* VLQuickLookPanelPreview();
