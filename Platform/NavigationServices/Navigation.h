// Navigation Services on QFileDialog (the desktop's own chooser where its
// platform theme has one): choose a folder, an object or a file, save a
// file, ask to save changes. A dialog runs application-modally (NavDialogRun
// returns when the user has acted) or as a window-modal sheet of a parent
// window (NavDialogRun returns at once; the event procedure hears the rest).
//
// The event procedure gets kNavCBStart when the dialog is about to show (the
// place to set its location with NavCustomControl (kNavCtlSetLocation, an
// 'fsrf' or 'fss ' descriptor of a folder)), kNavCBUserAction with the
// action, and kNavCBTerminate when it has ended; the dialog is disposed of
// by its owner. The reply's selection is a list of 'fsrf' descriptors; a put
// file's selection is the chosen folder and its name the reply's
// saveFileName. File types of a choose-file dialog map to MIME types, so
// 'TEXT' offers text files. Main fiber only: elsewhere creating a dialog
// answers errAlreadyInModalLoop.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/MacWindows.h"

using NavDialogRef = struct OpaqueNavDialogRef*;
using NavUserAction = UInt32;
using NavEventCallbackMessage = SInt32;
using NavAskSaveChangesAction = UInt32;
using NavCustomControlMessage = SInt32;

enum : NavUserAction {
    kNavUserActionNone = 0,
    kNavUserActionCancel = 1,
    kNavUserActionOpen = 2,
    kNavUserActionSaveAs = 3,
    kNavUserActionChoose = 4,
    kNavUserActionNewFolder = 5,
    kNavUserActionSaveChanges = 6,
    kNavUserActionDontSaveChanges = 7,
    kNavUserActionDiscardChanges = 8,
    kNavUserActionReviewDocuments = 9,
    kNavUserActionDiscardDocuments = 10,
};

enum : NavEventCallbackMessage {
    kNavCBEvent = 0,
    kNavCBCustomize = 1,
    kNavCBStart = 2,
    kNavCBTerminate = 3,
    kNavCBUserAction = 12,
};

enum : NavAskSaveChangesAction {
    kNavSaveChangesClosingDocument = 1,
    kNavSaveChangesQuittingApplication = 2,
    kNavSaveChangesOther = 0,
};

enum : NavCustomControlMessage { kNavCtlSetLocation = 8 };

enum : UInt32 {
    kNavAllowMultipleFiles = 0x80,
    kNavSupportPackages = 0x1000,
    kNavPreserveSaveFileExtension = 0x20000,
};

enum : UInt16 { kNavDialogCreationOptionsVersion = 0, kNavReplyRecordVersion = 2 };

struct NavCBRec {
    UInt16 version;
    NavDialogRef context;
    WindowRef window;
    NavUserAction userAction;
};
using NavCBRecPtr = NavCBRec*;

using NavEventProcPtr = void (*)(NavEventCallbackMessage message, NavCBRecPtr params, void* callBackUD);
using NavEventUPP = NavEventProcPtr;
inline NavEventUPP NewNavEventUPP(NavEventProcPtr proc) {
    return proc;
}
inline void DisposeNavEventUPP(NavEventUPP) {}
using NavObjectFilterUPP = void*;
using NavPreviewUPP = void*;

struct NavDialogCreationOptions {
    UInt16 version;
    UInt32 optionFlags;
    Point location;
    CFStringRef clientName;
    CFStringRef windowTitle;
    CFStringRef actionButtonLabel;
    CFStringRef cancelButtonLabel;
    CFStringRef saveFileName;
    CFStringRef message;
    UInt32 preferenceKey;
    void* popupExtension;
    WindowModality modality;
    WindowRef parentWindow;
};

struct NavTypeList {
    OSType componentSignature;
    SInt16 reserved;
    SInt16 osTypeCount;
    OSType osType[1];
};
using NavTypeListPtr = NavTypeList*;
using NavTypeListHandle = NavTypeList**;

struct NavReplyRecord {
    UInt16 version;
    Boolean validRecord;
    Boolean replacing;
    AEDescList selection;
    CFStringRef saveFileName;
};

// Defaults: kNavSupportPackages, application-modal, no texts.
OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions* options);
OSStatus NavCreateChooseFolderDialog(const NavDialogCreationOptions* options, NavEventUPP eventProc,
                                     NavObjectFilterUPP filter, void* clientData, NavDialogRef* outDialog);
OSStatus NavCreateChooseObjectDialog(const NavDialogCreationOptions* options, NavEventUPP eventProc,
                                     NavPreviewUPP preview, NavObjectFilterUPP filter, void* clientData,
                                     NavDialogRef* outDialog);
// A nil type list offers every file.
OSStatus NavCreateChooseFileDialog(const NavDialogCreationOptions* options, NavTypeListHandle typeList,
                                   NavEventUPP eventProc, NavPreviewUPP preview, NavObjectFilterUPP filter,
                                   void* clientData, NavDialogRef* outDialog);
OSStatus NavCreatePutFileDialog(const NavDialogCreationOptions* options, OSType fileType, OSType fileCreator,
                                NavEventUPP eventProc, void* clientData, NavDialogRef* outDialog);
OSStatus NavCreateAskSaveChangesDialog(const NavDialogCreationOptions* options,
                                       NavAskSaveChangesAction action, NavEventUPP eventProc,
                                       void* clientData, NavDialogRef* outDialog);
OSStatus NavDialogRun(NavDialogRef dialog);
NavUserAction NavDialogGetUserAction(NavDialogRef dialog);
// -128 when the user cancelled (no valid reply).
OSStatus NavDialogGetReply(NavDialogRef dialog, NavReplyRecord* reply);
OSStatus NavDisposeReply(NavReplyRecord* reply);
OSStatus NavCustomControl(NavDialogRef dialog, NavCustomControlMessage selector, void* parameters);
WindowRef NavDialogGetWindow(NavDialogRef dialog);
void NavDialogDispose(NavDialogRef dialog);
// The Qt dialog, for tests.
class QWidget;
QWidget* NavDialogWidget(NavDialogRef dialog);
