/*
 * Asks what to do with a download whose local item exists, and hands the answer back to the
 * caller. RunAskReplace drives one window through Setup, DoModal, GetResult and Destroy, in that
 * order. During the modal run a button's command reaches ProcessCommand, which stores the mode in
 * result and ends the run. Until then result holds skip, so a question closed without a button
 * reads as skip.
 */
#include "transfers/AskReplaceWindow.h"

#include "app/UsersAttention.h"
#include "core/MyStringUtils.h"
#include "toolkit/MyButtonShortcuts.h"

namespace {

const ControlID kApplyToAllBox = {kAskReplaceControlSignature, 5};
const ControlID kMessageText = {kAskReplaceControlSignature, 6};

} // namespace

void AskReplaceWindowName(Boolean resumable, Boolean isFolder, Boolean applyToAllOffered, SafeString& name) {
    // isFolder outranks resumable: a resumable folder with the box offered gives
    // "ReplaceFolderApplyToAll".
    name = String255(isFolder ? "ReplaceFolder" : resumable ? "ResumeFile" : "ReplaceFile");
    if (applyToAllOffered)
        name.Append("ApplyToAll");
}

OSStatus AskReplaceWindow::Setup(const SafeString& name, const SafeString& folderName, Boolean resumable,
                                 Boolean isFolder, Boolean offered) {
    result = kDownloadSkip;
    keysHandler = nullptr;
    applyToAllOffered = offered;
    String255 windowName;
    AskReplaceWindowName(resumable, isFolder, offered, windowName);
    if (OSStatus err = CreateFromNib(String255("Resume"), windowName, nullptr); err != noErr)
        return err;
    // The range 1 to 5 is the same for all six windows, though some lack the Resume button or the
    // box.
    if (OSStatus err =
            InstallButtonShortcuts(GetWindow(), 1, 5, kAskReplaceControlSignature, kReplaceButtonTitlesTable,
                                   kReplaceButtonKeysTable, keysHandler);
        err != noErr) {
        Destroy();
        return err;
    }
    String2502 text, message;
    // The nib's own text is the template: it is read from the control, filled with both names and
    // written back.
    GetControlTextString(kMessageText, text);
    ReplaceParameters2(message, text, name, folderName);
    SetControlTextString(kMessageText, message);
    Reposition(kWindowAlertPositionOnMainScreen);
    WantUsersAttention(true);
    return noErr;
}

Boolean AskReplaceWindow::ProcessCommand(MenuCommand command) {
    switch (command) {
    case kSkipDownloadCommand:
        result = kDownloadSkip;
        break;
    case kReplaceDownloadCommand:
        result = kDownloadReplace;
        break;
    case kDownloadAlongsideCommand:
        result = kDownloadAlongside;
        break;
    case kResumeDownloadCommand:
        result = kDownloadResume;
        break;
    default:
        // Returning false leaves the question open and lets HandleCommand pass the command to
        // MyWindow.
        return false;
    }
    EndModal();
    return true;
}

Boolean AskReplaceWindow::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    return ProcessCommand(command.commandID) || MyWindow::HandleCommand(command, modifiers, menuContext);
}

void AskReplaceWindow::Close() {
    if (IsModal())
        EndModal();
}

void AskReplaceWindow::GetResult(DownloadOverwriteMode& mode, Boolean& applyToAll) {
    mode = result;
    // The box is looked up only when offered, as the other windows have no such control.
    applyToAll = applyToAllOffered && GetControlBoolValue(kApplyToAllBox);
}

void AskReplaceWindow::Destroy() {
    RemoveButtonShortcuts(keysHandler);
    MyWindow::Destroy();
}

OSStatus RunAskReplace(const SafeString& name, const SafeString& folderName, Boolean resumable,
                       Boolean isFolder, Boolean applyToAllOffered, DownloadOverwriteMode& mode,
                       Boolean& applyToAll) {
    auto* window = new AskReplaceWindow;
    if (OSStatus err = window->Setup(name, folderName, resumable, isFolder, applyToAllOffered); err != noErr)
        return err;
    window->DoModal();
    // Must precede Destroy, because the box is read from the live window.
    window->GetResult(mode, applyToAll);
    window->Destroy();
    return noErr;
}
