// The bookmark editor's commands: confirm and cancel, the schedule
// commands and the paste of a bookmark into the pane.
#include "editors/BookmarkInputView.h"

#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "editors/BIComponentView.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkNotifications.h"
#include "model/BookmarkSchedules.h"
#include "model/OpenBehaviour.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyWindow.h"
#include "toolkit/modelviews/BookmarkAddSheet.h"
#include "windows/BookmarkPasteboard.h"

namespace {

const String255 kDefaultHost("DEFAULT");

Boolean ScheduleCommand(MenuCommand id) {
    return id == kAddScheduleCommand || id == kEditScheduleCommand || id == kClearScheduleCommand;
}

} // namespace

Boolean BookmarkInputView::UpdateCommandStatus(HICommandExtended& command) {
    switch (command.commandID) {
    case kConfirmCommand:
        SetCommandSourceEnabled(command, valid);
        return true;
    case kCancelInputCommand:
        if (!CanCancel())
            break;
        SetCommandSourceEnabled(command, true);
        return true;
    case kSaveCommand:
        if (!CanSave())
            break;
        SetCommandSourceEnabled(command, true);
        return true;
    case kAddScheduleCommand:
    case kEditScheduleCommand:
    case kClearScheduleCommand: {
        Boolean can = command.commandID == kAddScheduleCommand    ? CanAddSchedule()
                      : command.commandID == kEditScheduleCommand ? CanEditSchedule()
                                                                  : CanClearSchedule();
        if (!can)
            break;
        SetCommandSourceEnabled(command, true);
        return true;
    }
    case kScheduleDescriptionCommand:
        // The item says what the schedule is; the editor of schedules has no
        // text for one here, so the item keeps its own.
        SetCommandSourceEnabled(command, false);
        return true;
    default:
        break;
    }
    return VarnlodeView::UpdateCommandStatus(command);
}

Boolean BookmarkInputView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case kConfirmCommand:
        Confirm();
        return true;
    case kCancelInputCommand:
        if (!CanCancel())
            break;
        DoCancel();
        return true;
    case kSaveCommand:
        if (!CanSave())
            break;
        DoSave();
        return true;
    default:
        if (!ScheduleCommand(command.commandID))
            break;
        if (command.commandID == kAddScheduleCommand && CanAddSchedule())
            DoAddSchedule();
        else if (command.commandID == kEditScheduleCommand && CanEditSchedule())
            DoEditSchedule();
        else if (command.commandID == kClearScheduleCommand && CanClearSchedule())
            DoClearSchedule();
        else
            break;
        return true;
    }
    return VarnlodeView::HandleCommand(command, modifiers, menuContext);
}

void BookmarkInputView::Confirm() {
    if (valid) {
        CommitComponents();
        Boolean dryRun = false;
        ComponentBaseViewResetIteration(container);
        for (HIViewRef c = nullptr; !dryRun && ComponentBaseViewNext(container, c);)
            dryRun = ComponentIsDryRun(c);
        if (IsEditing()) {
            BookmarkReplaceContents(workingBookmark, editedBookmark);
            PostBookmarkDidChange(GetBookmarkParent(editedBookmark), editedBookmark);
        } else if (BookmarkHasSchedule(workingBookmark)) {
            BookmarkRecord root = GetBookmarksCollection();
            BookmarkAppendChild(root, workingBookmark);
            PostBookmarkWasAdded(root, workingBookmark);
        } else {
            String2502 url;
            BookmarkGetURL(workingBookmark, url);
            ActionKind action = URLCodeAction(url);
            if (action >= kActionMU && action <= kActionMD &&
                !GetPrefBoolean(kDefaultHost, String255("DontAskAddMirrorBookmark"))) {
                SInt16 answer = ShowAlertNoParams(String255("Alerts"), String255("Add Mirror Bookmark"));
                if (answer == 1) {
                    BookmarkRecord root = GetBookmarksCollection();
                    BookmarkAppendChild(root, workingBookmark);
                    PostBookmarkWasAdded(root, workingBookmark);
                } else if (answer == 3) {
                    SetPrefBoolean(kDefaultHost, String255("DontAskAddMirrorBookmark"), true);
                }
            }
            if (MirrorDryRunHook != nullptr)
                MirrorDryRunHook(dryRun);
            if (OpenBookmarkHook != nullptr)
                OpenBookmarkHook(workingBookmark, false,
                                 GetPrefBoolean(kDefaultHost, String255("OpenFoldersInANewWindow")), true,
                                 nullptr);
            if (MirrorDryRunHook != nullptr)
                MirrorDryRunHook(false);
        }
    }
    SetModified(false);
    RequestClose();
}

void BookmarkInputView::CommitComponents() {
    ComponentBaseViewResetIteration(container);
    for (HIViewRef c = nullptr; ComponentBaseViewNext(container, c);)
        ComponentCommit(c, workingBookmark);
}

// A bookmark added from the form keeps its password as a confirmed one does:
// the user may close the editor without connecting. The sheet's Cancel adds
// nothing, so it stores nothing.
void BookmarkInputView::DoAddBookmark(Boolean direct) {
    VarnlodeView::DoAddBookmark(direct);
    if (direct && valid)
        CommitComponents();
}

Boolean BookmarkInputView::CanCancel() {
    return IsEditing();
}

void BookmarkInputView::DoCancel() {
    SetModified(false);
    RequestClose();
}

Boolean BookmarkInputView::CanSave() {
    return false;
}

void BookmarkInputView::DoSave() {}

// A schedule belongs to a bookmark: none is offered while the form does not
// describe a valid one, nor while there is no editor to make one in.
Boolean BookmarkInputView::CanAddSchedule() {
    return valid && AllowsSchedule() && !BookmarkHasSchedule(workingBookmark) && HasScheduleEditor();
}

Boolean BookmarkInputView::CanEditSchedule() {
    return valid && BookmarkHasSchedule(workingBookmark) && HasScheduleEditor();
}

Boolean BookmarkInputView::CanClearSchedule() {
    return valid && BookmarkHasSchedule(workingBookmark);
}

void BookmarkInputView::DoAddSchedule() {
    OSStatus err = EditSchedule();
    if (err != noErr) {
        ReportFailure("BookmarkInputView.DoAddSchedule", err);
        return;
    }
}

void BookmarkInputView::DoEditSchedule() {
    OSStatus err = EditSchedule();
    if (err != noErr) {
        ReportFailure("BookmarkInputView.DoEditSchedule", err);
        return;
    }
}

Boolean BookmarkInputView::ChildSheetClosed(MyWindow* sheet, OSType code) {
    if (code == kAddBookmarkSheetCode) {
        auto* add = dynamic_cast<BookmarkAddSheet*>(sheet);
        if (add != nullptr && add->Added() && valid)
            CommitComponents();
        return VarnlodeView::ChildSheetClosed(sheet, code);
    }
    if (code != kScheduleSheetCode)
        return VarnlodeView::ChildSheetClosed(sheet, code);
    CFMutableDictionaryRef schedule = nullptr;
    WindowRef window = sheet != nullptr ? sheet->GetWindowRef() : nullptr;
    if (window != nullptr && CopyScheduleFromEditor(HIViewGetRoot(window), schedule) && schedule != nullptr) {
        BookmarkSetSchedule(workingBookmark, schedule);
        CFRelease(schedule);
        Validate();
    }
    return true;
}

void BookmarkInputView::DoClearSchedule() {
    BookmarkSetSchedule(workingBookmark, nullptr);
    Validate();
    SetModified(true);
}

// ---- Paste ----

OSStatus BookmarkInputView::Activate() {
    static const EventTypeSpec kCommands[] = {{kEventClassCommand, kEventCommandProcess},
                                              {kEventClassCommand, kEventCommandUpdateStatus}};
    if (pasteHandler == nullptr && InstallEventHandler(GetUserFocusEventTarget(), EditorPasteHandler, 2,
                                                       kCommands, this, &pasteHandler) != noErr)
        pasteHandler = nullptr;
    return VarnlodeView::Activate();
}

OSStatus BookmarkInputView::Deactivate() {
    if (pasteHandler != nullptr)
        RemoveEventHandler(pasteHandler);
    pasteHandler = nullptr;
    return VarnlodeView::Deactivate();
}

OSStatus EditorPasteHandler(EventHandlerCallRef, EventRef event, void* data) {
    auto* pane = static_cast<BookmarkInputView*>(data);
    HICommandExtended command{};
    if (GetEventParameter(event, kEventParamDirectObject, typeHICommand, nullptr, sizeof command, nullptr,
                          &command) != noErr ||
        command.commandID != kHICommandPaste)
        return eventNotHandledErr;
    if (GetEventKind(event) == kEventCommandUpdateStatus) {
        if (!ClipboardHasBookmarkOrURL())
            return eventNotHandledErr;
        SetCommandSourceEnabled(command, true);
        return noErr;
    }
    BookmarkRecord pasted = CopyBookmarkFromClipboard();
    if (pasted == nullptr)
        return eventNotHandledErr;
    Boolean replaced = pane->ReplaceBookmark(pasted);
    CFRelease(pasted);
    return replaced ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
}

Boolean BookmarkInputView::ReplaceBookmark(CFDictionaryRef bookmark) {
    String2502 url;
    if (!BookmarkGetURL(bookmark, url))
        return false;
    BookmarkReplaceContents(bookmark, workingBookmark);
    BuildComponents(URLCodeProtocol(url), GetActionKind());
    Validate();
    SetModified(true);
    return true;
}
