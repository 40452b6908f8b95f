// The Net Disks pane: the collection pane of the Net Disks collection with
// what a net disk needs beyond a bookmark. Its second column shows each net
// disk's state as the synchroniser reports it (a text and an icon, the
// shared busy animation while it mounts, unmounts or synchronises); a bar
// under the list holds a Mount/Unmount button and a Sync button, taken from
// the nib "NetDisks" (window "Buttons", bar 'Ndik' 1, buttons 'Ndik' 2 and
// 3); the commands 'Moun', 'Unmo', 'MnUm' and 'Sync' act on the selection;
// the contextual menu is the nib's "ContextualMenu".
//
// Each action needs every selected net disk in the one state it starts
// from: a mixed selection offers neither. The state belongs to the
// synchroniser and is read afresh each time; the pane follows it through
// the synchronisation notices and the collection's change notices, which
// refresh the rows, the buttons, the animation and the window's toolbar.
//
// Nothing can be dropped on the pane. A net disk dragged out is a listing
// bookmark of its server folder, so a drop elsewhere lists that folder
// instead of making a second net disk. Like every bookmark record it holds
// at most the keychain placeholder, never a password. Deleting a net disk
// goes through the synchroniser, which stops it and puts its folder away.
//
// Main OS thread, and the net-disk thread, which runs only while the main
// thread yields (its notices arrive inside the posting call).
#pragma once

#include "browser/BookmarkCollectionViews.h"

// The controls of the button bar.
inline constexpr OSType kNetDiskButtonsSignature = 'Ndik';
enum : SInt32 { kNetDiskButtonBarID = 1, kNetDiskMountButtonID = 2, kNetDiskSyncButtonID = 3 };

enum : MenuCommand {
    kNetDiskMountCommand = 'Moun',
    kNetDiskUnmountCommand = 'Unmo',
    kNetDiskMountOrUnmountCommand = 'MnUm',
    kNetDiskSyncCommand = 'Sync',
};

// The status column.
enum : DataBrowserPropertyID { kNetDiskStatusProperty = kBookmarkActionProperty };

// What the pane shows and offers for one state of GetNetDiskState.
struct NetDiskStateLook {
    CFStringRef text; // the localized text's key; nil for a state outside 0 to 6
    OSType icon;      // the program's icon type; 0 for the busy animation
    Boolean busy;
    Boolean mountable;   // Mount offered
    Boolean unmountable; // Unmount and Sync offered
};
NetDiskStateLook LookOfNetDiskState(SInt32 state);

class VLNetDisksViewDelegate : public CollectionPaneDelegate<kNetDisksPaneKind> {
public:
    void Init() override;
    void Destroy() override;
    Boolean AddDragItem(DragRef drag, DataBrowserItemID item) override;
    Boolean AreDragFlavorsAcceptable(DragRef drag) override;
    Boolean AcceptDrag(DragRef drag, DataBrowserItemID target) override;
    Boolean ReceiveDrag(DragRef drag, DataBrowserItemID target) override;
    Boolean ContextualMenu(MenuRef& menu) override;
    void EditStartedStopped(DataBrowserItemID item, Boolean started) override;
    void HandleSelectionChanged() override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean ProcessCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    void DeleteItem(DataBrowserItemID item) override;
    void ObserveFolder(CFDictionaryRef folder) override;
    void StopObservingFolder(CFDictionaryRef folder) override;
    void HandleBookmarkNotice(CFStringRef name, CFDictionaryRef folder, CFDictionaryRef userInfo) override;
    // A net disk's own bookmark (opening one shows this pane) is no folder
    // to show: the pane shows the collection that holds it.
    void SetCollection(CFDictionaryRef folder) override;
    void SetRootFolder(CFDictionaryRef folder) override;
    void CopyItemActionText(DataBrowserItemID item, IconRef& icon, CFStringRef& text) override;

    // A synchronisation began or ended for a net disk of the shown folder.
    virtual void HandleSyncNotice(CFStringRef name);
    virtual void UpdateBusyAnimation();
    virtual void RedrawStatusColumn();
    virtual void UpdateButtons();
    virtual Boolean CanMount();
    virtual void DoMount();
    virtual Boolean CanUnmount();
    virtual void DoUnmount();
    virtual Boolean CanSync();
    virtual void DoSync();

    Boolean IsAnimating() const { return animationClient != -1; }

protected:
    // Whether something is selected and every selected item is in the state.
    Boolean AllSelectedInState(SInt32 state);
    // Refreshes what follows the states: animation, buttons, toolbar.
    void StatesChanged();

    SInt32 animationClient = -1;
};

class VLNetDisksView : public CollectionPane<kNetDisksPaneKind> {
public:
    OSStatus CreateDelegate() override;
    // The browser, then the button bar under it.
    OSStatus CreateBrowser() override;
    virtual void AddButtons();
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    // The bar (the pane's subview), nil when the nib could not give it.
    HIViewRef GetButtonBar() const { return buttonBar; }

    static OSStatus Construct(MyHIViewBase*& object);

protected:
    void LayoutButtons();

    HIViewRef buttonBar = nullptr;
    CGFloat barHeight = 0;
};
