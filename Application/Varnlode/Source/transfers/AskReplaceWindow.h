// The replace-or-resume question of a download whose local item already
// exists: skip it, replace it, download alongside it or resume the partial
// download that is there, optionally for every remaining item of the same
// download.
//
// The window is one of six of the nib "Resume": "ReplaceFile", "ResumeFile"
// (a resumable partial download is there) or "ReplaceFolder", each also with
// "ApplyToAll" appended when the question offers the apply-to-all box. While
// Ctrl is held the buttons show their keys, and Ctrl with a key answers.
// RunAskReplace may be called on the main thread or on a worker's
// cooperative thread: the modal run hands the window to the main fiber.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"
#include "toolkit/MyWindow.h"

struct ButtonShortcutState;

// What a download does when its local item exists; also the values of the
// host preferences "OverwriteDownloadFile" and "OverwriteDownloadFolder".
using DownloadOverwriteMode = SInt32;
enum : DownloadOverwriteMode {
    kDownloadAsk = 1,
    kDownloadSkip = 2,      // not downloaded: the item ends as cancelled
    kDownloadReplace = 3,   // the existing item goes to the trash first
    kDownloadAlongside = 4, // the existing item stays; a free variant of the name
    kDownloadResume = 5,    // a resumable partial file is resumed, anything else replaced
};

enum : OSType { kAskReplaceControlSignature = 'Resu' };

// Commands of the answer buttons.
enum : MenuCommand {
    kSkipDownloadCommand = 'not!',
    kReplaceDownloadCommand = 'Repl',
    kDownloadAlongsideCommand = 'Uniq',
    kResumeDownloadCommand = 'Resu',
};

class AskReplaceWindow : public MyWindow {
public:
    void Destroy() override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    // Closing from the desktop ends the question without an answer (skip).
    void Close() override;

    // Chooses and creates the window, installs the Ctrl keys of controls 1
    // to 5 and fills the message. On a failure of creation the object is
    // gone; on a failure of the keys the window is destroyed.
    virtual OSStatus Setup(const SafeString& name, const SafeString& folderName, Boolean resumable,
                           Boolean isFolder, Boolean applyToAllOffered);
    // The answer (skip until a button was chosen) and whether the box was
    // ticked (false when it was not offered).
    virtual void GetResult(DownloadOverwriteMode& mode, Boolean& applyToAll);
    virtual Boolean ProcessCommand(MenuCommand command);

protected:
    DownloadOverwriteMode result = kDownloadSkip;
    ButtonShortcutState* keysHandler = nullptr;
    Boolean applyToAllOffered = false;
};

// The nib window a question shows.
void AskReplaceWindowName(Boolean resumable, Boolean isFolder, Boolean applyToAllOffered, SafeString& name);

// Shows the question modally: 0 with the answer in mode and applyToAll, or
// the status of a window that could not be made (the outputs untouched).
OSStatus RunAskReplace(const SafeString& name, const SafeString& folderName, Boolean resumable,
                       Boolean isFolder, Boolean applyToAllOffered, DownloadOverwriteMode& mode,
                       Boolean& applyToAll);
