// The panes of the Get Info window. Each pane is a view of a class of its
// own, registered at start-up so that the window's nib ("GetInfo") makes it
// by class id; it takes its controls from the nib window named by its class
// id (content 'GInf' 100, with the disclosure triangle 'GIvi' 1, command
// 'GIdt'), can be folded to its 22-point disclosure row, keeps that state in
// a Boolean preference of host "DEFAULT" written only when the user clicks
// the triangle, and refills its controls each time the window hands it the
// items shown (the window's collection, which the pane only reads).
//
// The panes change nothing themselves: a rename, a change of permissions
// and a size calculation are action requests whose completion comes back
// through the callback registry (owner: the pane, so a pane that is gone
// hears nothing); the items' new values reach the window as item-change
// notices. The Open Action and Edit With panes change local settings.
//
// Texts come from string table 6000 (GetInfoString). Main OS thread only.
#pragma once

#include "model/FileInfo.h"
#include "toolkit/MyHIView.h"

#include <new>

class FileInfoCollection;
class QWidget;

// The window's and the panes' texts: entry `index` of table 6000, cut to
// 255 characters.
String255 GetInfoString(SInt32 index);
inline constexpr SInt32 kGetInfoStringTable = 6000;

enum : EventClass { kEventClassGetInfo = 'GIvi' };
enum : EventKind { kEventGetInfoUpdate = 1 };
inline constexpr CGFloat kGIViewCollapsedHeight = 22.0;

class GIView : public MyHIView {
public:
    void Destroy() override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    // The pane itself never holds the focus: Tab goes to its controls.
    OSStatus SetFocusPart(Boolean focusEverything, ControlPartCode currentPart, ControlPartCode requestedPart,
                          ControlPartCode& newPart) override;

    // The pane's window in the nib (a new string); nil for the base.
    virtual CFStringRef CopyNibWindowName();
    virtual void SetItems(FileInfoCollection* items);
    // Takes the key and applies the state stored under it (folded panes
    // fold at once; nothing is written).
    virtual void SetExpansionKey(const SafeString& key);
    virtual Boolean IsExpanded();
    virtual void RequestWindowUpdate();
    // Opens a folded pane, folds an open one: the panes below move with it
    // and the window's content grows or shrinks by as much, its top-left
    // corner kept; animated, in steps drawn over about a quarter second.
    virtual void ToggleExpanded(Boolean animate);
    // The first item whose URL names the same item as `url` (password and
    // the host's case ignored).
    virtual Boolean FindItemByURL(const SafeString& url, SInt32& index, FileInfo& info);

    FileInfoCollection* Items() const { return items; }
    CGFloat ExpandedHeight() const { return expandedHeight; }
    const SafeString& ExpansionKey() const { return expansionKey; }

protected:
    // The control of the pane's content ('sign', id), nil when absent.
    HIViewRef Control(OSType signature, SInt32 id);
    // Item `index` (from 1) of the items; false when there is none.
    Boolean GetItem(SInt32 index, FileInfo& info);
    SInt32 ItemCount();

    FileInfoCollection* items = nullptr;
    SafeStr<255> expansionKey;
    CGFloat expandedHeight = 0;
    // The content while the pane is folded (the pane's reference).
    HIViewRef foldedContent = nullptr;
};

class GIGeneralView : public GIView {
public:
    void Destroy() override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    CFStringRef CopyNibWindowName() override;
    void SetItems(FileInfoCollection* items) override;
    virtual void UpdateSizeControls();

    SInt32 PendingSizeRequests() const { return pendingSizeRequests; }
    SInt16 LastSizeRequestID() const { return lastSizeRequestID; }

private:
    static void SizeCalculated(void* owner, SInt16 id, OSStatus result, void* refcon, void* extra);
    void CalculateSizes();

    SInt32 pendingSizeRequests = 0;
    SInt16 lastSizeRequestID = -1;
};

class GINameView : public GIView {
public:
    void Destroy() override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    CFStringRef CopyNibWindowName() override;
    void SetItems(FileInfoCollection* items) override;
    virtual void UpdateNameControls();

    SInt16 LastRenameRequestID() const { return lastRenameRequestID; }

private:
    static void RenameCompleted(void* owner, SInt16 id, OSStatus result, void* refcon, void* extra);
    void Rename();

    SInt16 lastRenameRequestID = -1;
};

class GIOpenActionView : public GIView {
public:
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    CFStringRef CopyNibWindowName() override;
    void SetItems(FileInfoCollection* items) override;
    virtual void UpdateOpenActionMenu();
};

class GIEditWithView : public GIView {
public:
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    CFStringRef CopyNibWindowName() override;
    void SetItems(FileInfoCollection* items) override;
    virtual void UpdateEditorMenu();

private:
    void SelectEditor(const HICommandExtended& command);
    void ChooseOtherEditor();
};

// What the Permissions pane shows for its items: the nine bits shared by
// every item whose mode is known, the bits in which they differ (or that no
// item tells) as mixed, and whether the editor may be used at all.
struct SharedPermissions {
    UInt32 mode = 0;
    UInt32 mixed = 0;
    Boolean editable = false;
};
// An item's mode as the pane reads it: false for an item whose protocol has
// no permissions; kFileInfoNoPermissions when the listing told none.
Boolean GetItemPermissions(const FileInfo& item, UInt32& mode);
SharedPermissions ComputeSharedPermissions(FileInfoCollection* items);
// The mode to send for an item: the chosen bits where the user set them,
// the item's own where they are mixed, and its special bits. False (send
// nothing) for an item whose mode is not known unless the user set every
// one of the nine bits.
Boolean ModeToApply(UInt32 current, UInt32 chosen, UInt32 mixed, UInt32& result);

class GIPermissionsView : public GIView {
public:
    void Destroy() override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    CFStringRef CopyNibWindowName() override;
    void SetItems(FileInfoCollection* items) override;
    virtual void UpdatePermissionControls();

    Boolean IsS3() const { return isS3; }
    SInt32 PendingRequests() const { return pendingRequests; }
    SInt16 LastRequestID() const { return lastRequestID; }

private:
    static void PermissionsChangeCompleted(void* owner, SInt16 id, OSStatus result, void* refcon,
                                           void* extra);
    void ApplyUnixPermissions();
    void ApplyS3Permissions();
    void Sent(SInt16 id);
    void SetBusy();

    Boolean isS3 = false;
    SInt32 pendingRequests = 0;
    SInt16 lastRequestID = -1;
};

class GIPreviewView : public GIView {
public:
    void Destroy() override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    CFStringRef CopyNibWindowName() override;
    void SetItems(FileInfoCollection* items) override;
    // The preview shown for one local file (nil while the icon shows).
    QWidget* PreviewWidget();

private:
    HIViewRef previewHost = nullptr;
    HIViewRef iconControl = nullptr;
    bool previewShown = false;
};

// The construct procedure of a pane class.
template <class Pane> OSStatus ConstructGIView(MyHIViewBase*& object) {
    object = new (std::nothrow) Pane;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// Registration of the pane classes (each its own start-up; the Permissions
// pane registers the permission editors first).
void RegisterGIGeneralViewStartup();
void RegisterGINameViewStartup();
void RegisterGIPreviewViewStartup();
void RegisterGIPermissionsViewStartup();
void RegisterGIOpenActionViewStartup();
void RegisterGIEditWithViewStartup();
