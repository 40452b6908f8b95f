// Saving a window's document in place or under a new name, and asking to
// save changes before it closes. Whoever asked always hears back: closed or
// not, also when saving fails or a sheet cannot be shown.
#include "toolkit/MyWindow.h"

#include "core/MyDiagnostics.h"

Boolean MyWindow::CanSave() {
    return false;
}

Boolean MyWindow::CanSaveAs() {
    return false;
}

OSStatus MyWindow::Save() {
    return -1;
}

void MyWindow::GetSaveFileInfo(UInt32&, SafeString&, OSType&, OSType&) {}

void MyWindow::SaveToFile(UInt32, OSStatus, const FileSpec&) {}

void MyWindow::SetAsksToSave(Boolean value) {
    asksToSave = value;
}

Boolean MyWindow::AsksToSave() {
    return asksToSave;
}

void MyWindow::SaveAs() {
    String255 defaultName;
    OSType creator = 0, type = 0;
    GetSaveFileInfo(saveInfo, defaultName, creator, type);
    OSStatus err =
        RunPutFileSheet(kFileSpecUnsetVolume, kFileSpecUnsetParent, defaultName, creator, type, kSaveAsCode);
    if (err != noErr)
        ReportFailure("MyWindow.SaveAs", err);
}

void MyWindow::AskToSave(Boolean quitting, AskToSaveDoneProc done, void* data) {
    // A question still pending is answered first (not closed): its asker
    // must not wait for ever.
    if (askToSaveDone != nullptr)
        KeepAfterAnswer();
    askToSaveDone = done;
    askToSaveData = data;
    Select();
    SafeStr<255> title;
    GetTitle(title);
    if (RunAskSaveChangesSheet(title, quitting, kAskSaveChangesCode) != noErr) {
        ReportFailureText("MyWindow.AskToSave");
        KeepAfterAnswer();
    }
}

void MyWindow::CloseAfterAnswer() {
    AskToSaveDoneProc done = askToSaveDone;
    void* data = askToSaveData;
    askToSaveDone = nullptr;
    askToSaveData = nullptr;
    Hide();
    if (done != nullptr)
        done(true, data);
    if (disposesOnClose)
        Destroy();
}

void MyWindow::KeepAfterAnswer() {
    AskToSaveDoneProc done = askToSaveDone;
    void* data = askToSaveData;
    askToSaveDone = nullptr;
    askToSaveData = nullptr;
    if (done != nullptr)
        done(false, data);
}

void MyWindow::NavSheetDidEnd(OSType code, OSStatus status, const FileSpec& file) {
    switch (code) {
    case kAskSaveChangesCode:
        if (status == kNavUserActionSaveChanges) {
            if (CanSave()) {
                // A save that fails keeps the window, and says so.
                if (Save() == noErr)
                    CloseAfterAnswer();
                else
                    KeepAfterAnswer();
                return;
            }
            String255 defaultName;
            OSType creator = 0, type = 0;
            GetSaveFileInfo(saveInfo, defaultName, creator, type);
            OSStatus err = RunPutFileSheet(kFileSpecUnsetVolume, kFileSpecUnsetParent, defaultName, creator,
                                           type, kAskSaveAsCode);
            if (err != noErr) {
                ReportFailure("MyWindow.NavSheetDidEnd", err);
                KeepAfterAnswer();
            }
        } else if (status == kNavUserActionDontSaveChanges) {
            CloseAfterAnswer();
        } else {
            KeepAfterAnswer();
        }
        return;
    case kAskSaveAsCode:
        SaveToFile(saveInfo, status, file);
        if (status == noErr)
            CloseAfterAnswer();
        else
            KeepAfterAnswer();
        return;
    case kSaveAsCode:
        SaveToFile(saveInfo, status, file);
        return;
    default:
        return;
    }
}
