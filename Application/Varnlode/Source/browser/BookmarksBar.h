// The bookmarks bar: the strip of buttons under a main window's toolbar,
// one per bookmark at the top of the Bookmarks Bar collection in title
// order, a Bonjour button first when the preference
// "IncludeRendezvousInBookmarksBar" is on, and a chevron at the right end
// that lists the buttons that did not fit. Folder buttons and the Bonjour
// button pop up menus; a button opens its bookmark, can be dragged out, and
// offers open, copy, delete and edit in its contextual menu; bookmarks and
// URLs dropped on the bar (or on a folder button that takes them) join the
// collection. Every bar follows its collection through the bookmark
// notifications. Main thread only.
#pragma once

#include "HIToolbox/HICommand.h"
#include "HIToolbox/HIView.h"
#include "model/BookmarkRecord.h"
#include "toolkit/MyHIView.h"

#include <vector>

#define kBookmarksBarClassID CFSTR("com.tamvoro.varnlode.bookmarkbar")
inline constexpr SInt32 kBookmarksBarComponent = -140;

// One button: its bookmark (retained), its title on one line shortened in
// the middle to fit kBookmarksBarMaxTitleWidth, and that title's width.
struct BookmarksBarItem {
    BookmarkRecord bookmark = nullptr;
    CFMutableStringRef title = nullptr;
    SInt16 titleWidth = 0;
};

enum : SInt16 { kBookmarksBarMaxTitleWidth = 180 };
// Parts: the chevron, the Bonjour button, item button n as 100 + n.
enum : ControlPartCode {
    kBookmarksBarNoPart = 0,
    kBookmarksBarOverflowPart = 1,
    kBookmarksBarBonjourPart = 2,
    kBookmarksBarFirstItemPart = 101,
};
// The bar's commands: those of the contextual menu, and 'BBit' of the items
// of its pop-up menus.
enum : MenuCommand {
    kBarOpenCommand = 'BBop',
    kBarOpenInTabCommand = 'BBnt',
    kBarOpenInWindowCommand = 'BBnw',
    kBarCopyCommand = 'BBcp',
    kBarDeleteCommand = 'BBdl',
    kBarEditCommand = 'BBed',
    kBarShowCollectionCommand = 'BBcl',
    kBarMenuItemCommand = 'BBit',
    kBarPlaceholderCommand = 'Disa',
};
enum : OSType { kBarMenuItemBookmarkTag = 'BBib' };

OSStatus NewBookmarksBarItem(CFDictionaryRef bookmark, BookmarksBarItem*& item);
void DisposeBookmarksBarItem(BookmarksBarItem* item);
CFStringRef CopyBookmarksBarItemTitle(const BookmarksBarItem* item);
SInt16 GetBookmarksBarItemWidth(const BookmarksBarItem* item);
BookmarkRecord GetBookmarksBarItemBookmark(const BookmarksBarItem* item);

class MyWindow;

class BookmarksBarControl : public MyHIView {
public:
    void Destroy() override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus Activate() override;
    OSStatus Click(HIPoint point, UInt32 modifiers, UInt16 button, UInt32 clickCount) override;
    OSStatus ContextualMenuClick(HIPoint point) override;
    OSStatus Deactivate() override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    OSStatus GetClickActivation(HIPoint point, UInt32 modifiers, ClickActivationResult& result) override;
    OSStatus GetPartRegion(ControlPartCode part, RgnHandle region) override;
    OSStatus HiliteChanged(ControlPartCode previous, ControlPartCode current) override;
    OSStatus SetFocusPart(Boolean focusEverything, ControlPartCode currentPart, ControlPartCode requestedPart,
                          ControlPartCode& newPart) override;
    OSStatus Hit(ControlPartCode part, UInt32 modifiers) override;
    OSStatus HitTest(HIPoint point, ControlPartCode& part) override;
    OSStatus Track(HIPoint point, UInt32 modifiers, ControlActionUPP action, ControlPartCode& part) override;
    OSStatus TrackingAreaEntered(void* area, HIPoint point) override;
    OSStatus TrackingAreaExited(void* area, HIPoint point) override;
    Boolean DragEnter(DragRef drag) override;
    void DragWithin(DragRef drag) override;
    void DragLeave(DragRef drag) override;
    void DragReceive(DragRef drag) override;

    // Button, title and arrow rectangles (the arrow's empty for a bookmark
    // that is no folder); n counts from 1 and may pass visibleCount.
    virtual void GetBonjourButtonRects(CGRect& button, CGRect& title, CGRect& arrow);
    virtual void GetItemRects(SInt32 n, CGRect& button, CGRect& title, CGRect& arrow);
    virtual CGRect GetOverflowButtonRect();
    virtual void UpdateVisibleCount();
    virtual SInt32 NewTrackingAreaID();
    virtual void UpdateTrackingAreas();
    virtual void DisposeTrackingAreas();
    virtual MyWindow* GetOwnerWindow();
    virtual void ReloadItems();
    virtual void BookmarkNotification(CFStringRef name, const void* object, CFDictionaryRef userInfo);

    // What the tests and the window read.
    SInt32 CountItems() const { return SInt32(items.size()); }
    SInt32 GetVisibleCount() const { return visibleCount; }
    BookmarksBarItem* GetItem(SInt32 n) const;
    ControlPartCode GetHotPart() const { return hotPart; }
    SInt32 GetDropTargetIndex() const { return dropTargetIndex; }
    SInt32 CountTrackingAreas() const { return SInt32(trackingAreas.size()); }
    Boolean HasBonjourTrackingArea() const { return bonjourTrackingArea != nullptr; }
    // The menus a click on the chevron or a folder button pops up (the
    // caller's); exposed so that what they list can be checked.
    MenuRef NewOverflowMenu();

    // Deletes the item's bookmark from its folder after asking the user;
    // whether it was deleted.
    Boolean DeleteItem(SInt32 n);

protected:
    void DrawButton(CGContextRef context, const CGRect& button, const CGRect& title, const CGRect& arrow,
                    CFStringRef text, Boolean pressed, Boolean hovered);
    void UpdateAccessibility();
    void Redraw() { SetNeedsDisplay(true); }
    void PopUpMenu(ControlPartCode part, MenuRef menu, HIPoint where);
    // Pops up the menu of a folder button, the chevron or the Bonjour
    // button; false for any other part.
    Boolean ShowPartMenu(ControlPartCode part);
    // The parts the keyboard moves through, in the order they are drawn.
    std::vector<ControlPartCode> FocusableParts();
    BookmarkRecord ContextBookmark();
    void OpenContextItem(Boolean newTab, Boolean newWindow, Boolean front);

    std::vector<BookmarksBarItem*> items;
    SInt32 contextItemIndex = 0;
    SInt32 dropTargetIndex = 0;
    ControlPartCode hotPart = 0;
    std::vector<HIViewTrackingAreaRef> trackingAreas;
    HIViewTrackingAreaRef bonjourTrackingArea = nullptr;
    float textHeight = 0;
    float textBaseline = 0;
    SInt32 visibleCount = 0;
    SInt32 namedParts = 0;
};

// The bar's height in a main window.
CGFloat BookmarksBarHeight();
// The bar of the view, nil for any other view.
BookmarksBarControl* GetBookmarksBar(HIViewRef view);
// The window forwards its command status and commands to its bar with these.
Boolean BookmarksBarUpdateCommandStatus(HIViewRef view, HICommandExtended& command);
Boolean BookmarksBarProcessCommand(HIViewRef view, HICommandExtended& command, UInt32 modifiers,
                                   UInt32 menuContext);
// Opens a bookmark as the bar does: a folder's children together, any other
// bookmark alone, through the application's open hooks.
void OpenBarBookmark(CFDictionaryRef bookmark, Boolean newTab, Boolean newWindow, Boolean front,
                     MyWindow* window);
void OpenBookmarksBarItem(const BookmarksBarItem* item, Boolean newTab, Boolean newWindow, Boolean front,
                          MyWindow* window);
// Removes the item's bookmark from the folder holding it and announces it.
void DeleteBookmarksBarItem(const BookmarksBarItem* item);
// Every live bar lays itself out and redraws (the Bonjour preference
// changed).
void RefreshBookmarksBars();
// Whether the bars show the Bonjour button.
Boolean BookmarksBarShowsBonjour();
// Read the Bonjour preference again and refresh every bar.
void BookmarksBarPreferencesChanged();
using BookmarksBarPrefsChangedProc = void (*)();
extern BookmarksBarPrefsChangedProc BookmarksBarPrefsChangedHook;
// Fills the hook and the window's bar services, and registers the bar's
// start-up (the class, the shared images and texts) and shutdown.
void RegisterBookmarksBarStartup();
