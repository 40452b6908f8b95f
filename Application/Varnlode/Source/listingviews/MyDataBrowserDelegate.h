// MyDataBrowserDelegate: everything a browser view (MyDataBrowser) and its
// presentation ask about the items they show, and everything they report of
// what the user does to them. The browser owns no data: it shows item ids
// the delegate chose (0 is the root container and means no item) and asks
// the delegate for each cell, icon, name, structure, order, drag flavor and
// menu. The pane that made the browser owns the delegate and destroys it
// after the browser; the browser never frees it.
//
// Every operation has a neutral default, so a browser works with any
// subclass: with no override it shows an empty list in which only the root
// is a container and nothing can be dragged, edited, copied or found. The
// base class also carries the commands every browser offers (copy, find,
// view styles, Quick Look) and the scripting lists of its items.
//
// Selection notices (ItemSelected, ItemDeselected, SelectionChanged) reach
// the Handle operations only until Destroy begins, so a pane being torn down
// hears nothing from its browser; subclasses replace the Handle operations,
// never the three public ones. Main OS thread only.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/DataBrowser.h"
#include "HIToolbox/Drag.h"
#include "HIToolbox/HICommand.h"
#include "HIToolbox/Pasteboard.h"
#include "macbinary/SafeString.h"

class MyDataBrowser;
class MyWindow;

// View styles: icons, list, columns, cover flow.
enum : OSType {
    kIconViewStyle = 'Icon',
    kListViewStyle = 'lstv',
    kColumnViewStyle = 'clmv',
    kCoverFlowViewStyle = 'Flow',
};

// The browser's own commands.
enum : MenuCommand {
    kFindCommand = 'Find',
    kFindNextCommand = 'Fnda',
    kFindPreviousCommand = 'Fdab',
    kShowAsIconsCommand = 'Icnv',
    kShowAsListCommand = 'Lstv',
    kShowAsColumnsCommand = 'Clmv',
    kShowAsCoverFlowCommand = 'Flwv',
    kQuickLookCommand = 'Quik',
};

// Whether the Quick Look panel is shown now; filled by the panel's module
// when it is there. Without it the panel counts as hidden.
using QuickLookPanelVisibleProc = Boolean (*)();
extern QuickLookPanelVisibleProc QuickLookPanelVisibleHook;

class MyDataBrowserDelegate {
public:
    MyDataBrowserDelegate() = default;
    MyDataBrowserDelegate(const MyDataBrowserDelegate&) = delete;
    MyDataBrowserDelegate& operator=(const MyDataBrowserDelegate&) = delete;

    // Lifecycle and browser link.
    virtual void Init();
    // Marks the delegate as going (selection notices stop), then frees it.
    virtual void Destroy();
    virtual void SetBrowser(MyDataBrowser* browser);
    virtual MyDataBrowser* GetBrowser();

    // Drag and drop.
    virtual Boolean AddDragItem(DragRef drag, DataBrowserItemID item);
    virtual void PrepareDragSend(DragRef drag);
    virtual void EndDragSend();
    virtual OSErr SendDragData(DragRef drag, FlavorType type, DragItemRef item);
    // A drag out of the browser accepted by the trash; the ids in drag
    // order, read from 1 to count. The default tells each to
    // ItemDroppedOnTrash.
    virtual void DroppedOnTrash(UInt32 count, const DataBrowserItemID* items);
    virtual void ItemDroppedOnTrash(DataBrowserItemID item);
    virtual Boolean AreDragFlavorsAcceptable(DragRef drag);
    virtual Boolean AcceptDrag(DragRef drag, DataBrowserItemID target);
    virtual Boolean ReceiveDrag(DragRef drag, DataBrowserItemID target);
    virtual void DragFinished(DragRef drag, OSStatus trackResult);

    // Menu and item data.
    virtual Boolean ContextualMenu(MenuRef& menu);
    virtual void GetItemData(DataBrowserItemID item, DataBrowserPropertyID property,
                             DataBrowserItemDataRef data);
    // The icon (a reference of the caller's own) and display name.
    virtual void GetItemIdentity(DataBrowserItemID item, IconRef& icon, SafeString& name);
    virtual Boolean RenameItem(DataBrowserItemID item, DataBrowserPropertyID property,
                               const SafeString& text);
    // True when a sorts before b.
    virtual Boolean CompareItems(DataBrowserItemID a, DataBrowserItemID b, DataBrowserPropertyID property);
    virtual Boolean IsEditable(DataBrowserItemID item);
    virtual Boolean IsContainer(DataBrowserItemID item);
    virtual Boolean IsOpenable(DataBrowserItemID container);
    virtual Boolean IsClosable(DataBrowserItemID container);
    virtual Boolean IsActive(DataBrowserItemID item);
    virtual Boolean IsSelectable(DataBrowserItemID item);
    virtual DataBrowserItemID GetParent(DataBrowserItemID item);
    virtual Boolean MakeItemAEDesc(DataBrowserItemID item, AEDesc& desc);
    virtual Boolean IncludeColumn(DataBrowserPropertyID column);

    // Icon arrangement, keyboard navigation and find matching.
    virtual void GetSortName(DataBrowserItemID item, SafeString& name);
    virtual void GetSortDate(DataBrowserItemID item, double& date);
    virtual void GetSortSize(DataBrowserItemID item, SInt64& size);
    virtual void GetSortKind(DataBrowserItemID item, SafeString& kind);
    virtual void IconPositionsChanged();
    // Whether Tab and Shift+Tab select the next and previous item by name.
    // The program's panes leave it off: on this desktop Tab moves between a
    // window's parts and never stays in a list.
    virtual Boolean IsTabNavigationEnabled();
    virtual void GetNavigationName(DataBrowserItemID item, SafeString& name);
    virtual Boolean ReservedQuery();
    virtual Boolean MatchesFindText(DataBrowserItemID item, const SafeString& text);

    // Column-view preview and cover flow.
    // The column view's preview of an item, drawn in the bounds; its height
    // for the width in size.width (into size.height); its natural size; whether
    // the point lies on its draggable picture; the picture to drag with its
    // offset from the point (the image is the caller's; paramErr by
    // default); and the preview button's answer.
    virtual void DrawPreview(DataBrowserItemID item, CGContextRef context, const CGRect& bounds);
    virtual void GetPreviewSize(DataBrowserItemID item, CGSize& size);
    virtual void GetPreviewOptimalSize(DataBrowserItemID item, CGSize& size);
    virtual Boolean PreviewHitTest(DataBrowserItemID item, const HIPoint& point, const CGRect& bounds);
    virtual OSStatus CopyPreviewDragImage(DataBrowserItemID item, CGImageRef& image, const CGRect& bounds,
                                          const HIPoint& point, HIPoint& offset);
    virtual void OpenPreviewInfo(DataBrowserItemID item);
    virtual CFDictionaryRef CopyCoverFlowBookmark(DataBrowserItemID item);
    // The bookmark whose title and path the cover flow shows under the
    // item: the item's own unless the delegate writes its address for
    // reading.
    virtual CFDictionaryRef CopyCoverFlowDisplayBookmark(DataBrowserItemID item);

    // Keys and view styles.
    virtual Boolean CanDeleteKey();
    virtual void DoDeleteKey();
    // The preferences "DataBrowserReturnKeyOpens" and
    // "DataBrowserEnterKeyOpens", read at each key press as the preferences
    // read a Boolean, with the program's defaults: on this desktop Return
    // opens (renaming is F2's), Enter does not.
    virtual Boolean ReturnKeyOpens();
    virtual Boolean EnterKeyOpens();
    virtual void DoReturnKey(DataBrowserItemID item, UInt32 modifiers);
    virtual Boolean SupportsViewStyle(OSType style);

    // Copy.
    virtual Boolean CanCopy();
    virtual void DoCopy();
    virtual Boolean CanCopyItem(DataBrowserItemID item);
    virtual void AddItemFlavors(DataBrowserItemID item, PasteboardRef pasteboard);
    virtual void AppendItemText(DataBrowserItemID item, CFMutableStringRef text);
    // Appends "public.utf8-plain-text" and "NSStringPboardType".
    virtual void AddItemTypes(CFMutableArrayRef types);

    // Notifications.
    virtual void Sorting(DataBrowserItemID container);
    virtual void Sorted(DataBrowserItemID container);
    virtual void HandleItemSelected(DataBrowserItemID item);
    virtual void HandleItemDeselected(DataBrowserItemID item);
    virtual void EditStartedStopped(DataBrowserItemID item, Boolean started);
    virtual void HandleSelectionChanged();
    virtual void ItemRemoved(DataBrowserItemID item);
    virtual void ContainerOpened(DataBrowserItemID container);
    virtual void ContainerClosed(DataBrowserItemID container);
    virtual void BeginOpen(UInt32 count);
    virtual void OpenItem(DataBrowserItemID item, UInt32 modifiers);
    virtual void EndOpen();
    virtual void ItemsChanged();
    virtual void UserToggledContainer(DataBrowserItemID container);
    virtual void ViewStyleWillChange(OSType newStyle);
    virtual void ViewStyleChanged(OSType oldStyle, OSType newStyle);
    virtual void BrowserBoundsChanged(UInt32 attributes, const HIRect& previous, const HIRect& current);

    // State and naming.
    virtual CFDictionaryRef CopyUserState();
    virtual void RestoreUserState(CFDictionaryRef state);
    // The name the browser keeps its state under ("MyDataBrowser %@"); nil
    // keeps none. A new reference.
    virtual CFStringRef CopyName();
    virtual Boolean CopyIconPositions(CFDictionaryRef& positions);

    // Commands (see MyDataBrowserDelegateCommands.cpp).
    virtual Boolean UpdateCommandStatus(HICommandExtended& command);
    virtual Boolean ProcessCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext);
    virtual Boolean CanFind();
    virtual void DoFind();
    virtual Boolean CanFindNext();
    virtual void FindNext();
    virtual Boolean CanFindPrevious();
    virtual void FindPrevious();
    virtual Boolean CanShowAsIcons();
    virtual void ShowAsIcons();
    virtual Boolean CanShowAsList();
    virtual void ShowAsList();
    virtual Boolean CanShowAsColumns();
    virtual void ShowAsColumns();
    virtual Boolean CanShowAsCoverFlow();
    virtual void ShowAsCoverFlow();
    virtual Boolean CanQuickLook();
    virtual void ToggleQuickLook();

    // Scripting, window and selection.
    virtual OSErr CopySelectionAEList(AEDescList& list);
    virtual OSErr CopyItemsAEList(AEDescList& list);
    // The window object of the browser's window; nil when none.
    virtual MyWindow* GetMyWindow();
    virtual void ItemSelected(DataBrowserItemID item);
    virtual void ItemDeselected(DataBrowserItemID item);
    virtual void SelectionChanged();

protected:
    virtual ~MyDataBrowserDelegate() = default;

    Boolean flags = false; // Destroy has begun
    MyDataBrowser* browser = nullptr;
};

// Per-item procedures of the commands: the context is a Boolean that turns
// true once an item can be copied, and an AEDescList the descriptors go to.
void CanCopyItemProc(MyDataBrowser* browser, DataBrowserItemID item, void* context);
void AddItemAEDescProc(MyDataBrowser* browser, DataBrowserItemID item, void* context);
