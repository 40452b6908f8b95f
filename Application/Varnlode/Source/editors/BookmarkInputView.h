// BookmarkInputView: the bookmark editor pane, in which the user describes
// what to connect to or transfer (a listing, a download, an upload, a web
// download, a mirror, a net disk, an auto-upload folder, a remote terminal)
// or edits an existing bookmark. It shows the components the layout table
// gives the pair of protocol and action kinds, between the protocol
// component and the buttons, keeps the one working bookmark they all write
// into, and counts the form valid while every component accepts what it
// holds. A component that asks for another protocol or action makes the
// pane build the form again for the new pair.
//
// Confirming (OK, Return) opens the description as the user's open command
// would, or, for an edited bookmark, puts the new values into it; a new
// description with a schedule joins the Bookmarks collection. Confirming and
// adding the description as a bookmark (directly, or by the add sheet's Add)
// both commit the components, so the typed password reaches the keyring. Cancel (only
// while editing, Escape) leaves the edited bookmark as it was. Pasting a
// bookmark or a URL while the pane is active replaces the whole form.
// The schedule commands are enabled only while the form describes a valid
// bookmark. Main OS thread only.
#pragma once

#include "browser/VarnlodeView.h"

// The pane's controls, brought by the buttons component.
enum : OSType { kBookmarkInputButtonSignature = 'Bkip' };
enum : SInt32 { kOKButtonID = 1, kCancelButtonID = 2, kScheduleButtonID = 3 };
enum : MenuCommand {
    kConfirmCommand = 'ok  ',
    kCancelInputCommand = 'not!',
    kAddScheduleCommand = 'Asch',
    kEditScheduleCommand = 'Esch',
    kClearScheduleCommand = 'Csch',
    kScheduleDescriptionCommand = 'Sdsc',
};
enum : OSType { kScheduleSheetCode = 'Sche' };
enum : SInt32 { kBookmarkInputStartupCode = -99 };

class BookmarkInputView : public VarnlodeView {
public:
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus Activate() override;
    OSStatus Deactivate() override;
    OSStatus GetOptimalBounds(HISize& size) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    CFStringRef GetTitle() override;
    IconRef GetIcon() override;
    ControlRef GetDefaultButton() override;
    ControlRef GetCancelButton() override;
    Boolean HasBookmark() override;
    BookmarkRecord CopyBookmark() override;
    BookmarkRecord CopyPaneBookmark() override;
    Boolean ChildSheetClosed(MyWindow* sheet, OSType code) override;
    void SetModified(Boolean value) override;
    void DoAddBookmark(Boolean direct) override;

    virtual Boolean CanCancel();
    virtual void DoCancel();
    virtual Boolean CanSave();
    virtual void DoSave();
    virtual void Validate();
    virtual void UpdateButtons();
    virtual void BuildComponents(ProtocolKind protocol, ActionKind action);
    virtual Boolean FindLayout(ProtocolKind protocol, ActionKind action, CFDictionaryRef& group,
                               CFDictionaryRef& entry);
    virtual void Confirm();
    virtual Boolean ReplaceBookmark(CFDictionaryRef bookmark);
    virtual ProtocolKind GetProtocol();
    virtual ActionKind GetActionKind();
    virtual Boolean AllowsSchedule();
    virtual Boolean IsEditing();
    virtual Boolean CanAddSchedule();
    virtual void DoAddSchedule();
    virtual Boolean CanEditSchedule();
    virtual void DoEditSchedule();
    virtual Boolean CanClearSchedule();
    virtual void DoClearSchedule();

    CFStringRef CopyOKButtonTitle();
    Boolean IsValid() const { return valid; }
    BookmarkRecord GetWorkingBookmark() const { return workingBookmark; }
    HIViewRef GetContainer() const { return container; }

    static OSStatus Construct(MyHIViewBase*& object);

protected:
    HIViewRef FindButton(SInt32 id);
    void SizeContainer();
    // Every component keeps what it holds outside the bookmark (the
    // password in the keyring).
    void CommitComponents();
    // Rebuilds the form for another protocol or action as a component asked,
    // keeping what the user typed: the keyboard focus stays on the control
    // that had it (the pop-up the user changed), the password goes to the
    // new form's password field, and a server shown only as a storage
    // service's placeholder gives way again to the server the user typed.
    void ChangeProtocolAndAction(ProtocolKind protocol, ActionKind action);

    BookmarkRecord workingBookmark = nullptr;
    BookmarkRecord editedBookmark = nullptr;
    Boolean valid = false;
    Boolean initialized = false;
    HIViewRef container = nullptr;
    CFDictionaryRef layoutTable = nullptr;
    HIViewRef scrollView = nullptr;
    CFStringRef title = nullptr;
    EventHandlerRef pasteHandler = nullptr;
    // The server and port the user last typed into a server field, the
    // form's password while it is rebuilt.
    String255 typedHost;
    String31 typedPort;
    String255 carriedPassword;

    friend OSStatus EditorPasteHandler(EventHandlerCallRef, EventRef, void*);
};

// The pane behind a view of the editor's class; nil for another view.
BookmarkInputView* GetBookmarkInputView(HIViewRef view);

// The creation routines; on success the caller holds the pane's reference.
OSStatus NewBookmarkInputView(CFDictionaryRef bookmark, ProtocolKind protocol, ActionKind action,
                              BookmarkInputView*& pane);
OSStatus NewBookmarkInputViewForEdit(CFDictionaryRef bookmark, BookmarkInputView*& pane);
OSStatus NewBookmarkInputViewForFile(const FileSpec& file, ProtocolKind protocol, ActionKind action,
                                     BookmarkInputView*& pane);

// The bookmark a new description starts from: the front main window's
// target, nil when there is none. The caller releases it.
BookmarkRecord CopyStartingBookmark();

OSStatus EditorPasteHandler(EventHandlerCallRef call, EventRef event, void* pane);

void RegisterBookmarkInputStartup();
