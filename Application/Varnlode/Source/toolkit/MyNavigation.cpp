/*
 * Puts up the dialogs for choosing a folder, object or file, naming a file to save and asking
 * about unsaved changes, and turns their replies into file specs. The modal calls store a start
 * folder in two globals, run the dialog to its end and return the chosen spec. The sheets only
 * start their dialog, and the caller's event procedure receives the outcome. Both kinds build
 * their options in one place and release the strings as soon as the dialog has been created.
 * Start-up makes the event procedure pointer that the modal dialogs share.
 */
#include "toolkit/MyNavigation.h"

#include "CoreFoundation/CFBundle.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyAlerts.h"

#include <cstdio>

namespace {

constexpr SInt32 kNavigationModule = -85;

// Where the next modal dialog opens: RunModal sets both before creating the dialog and
// SharedEventProc reads them when it starts. They keep their values afterwards, so each modal run
// must set them again.
SInt16 gStartVolume = kNoNavStartVolume;
UInt32 gStartFolder = 0;
NavEventUPP gSharedEventUPP = nullptr;

void SharedEventProc(NavEventCallbackMessage message, NavCBRecPtr params, void*) {
    // The location is set once, at the start message; doing it on later messages would pull the
    // user back from wherever they had gone.
    if (message != kNavCBStart || gStartVolume == kNoNavStartVolume)
        return;
    AEDesc location;
    if (MakeFolderLocationDesc(gStartVolume, gStartFolder, location) != noErr)
        return; // the desktop's own choice stands
    NavCustomControl(params->context, kNavCtlSetLocation, &location);
    AEDisposeDesc(&location);
}

OSStatus NavigationStartup(SInt32& module) {
    module = kNavigationModule;
    gSharedEventUPP = NewNavEventUPP(SharedEventProc);
    return noErr;
}

void NavigationShutdown() {
    DisposeNavEventUPP(gSharedEventUPP);
    // With the pointer nil, RunModal falls back to the plain function instead of using a disposed
    // one.
    gSharedEventUPP = nullptr;
}

// The options every dialog shares; the caller releases the two strings.
void MakeOptions(const SafeString& saveName, WindowModality modality, WindowRef parent,
                 NavDialogCreationOptions& options) {
    // The defaults fill the whole record, so they must come before the changes below.
    NavGetDefaultDialogCreationOptions(&options);
    options.optionFlags |= kNavSupportPackages | kNavPreserveSaveFileExtension;
    // One item at most, because ReplyFileSpec reads only the first entry of the selection.
    options.optionFlags &= ~UInt32(kNavAllowMultipleFiles);
    SafeStr<255> name;
    if (GetBundleName(CFBundleGetMainBundle(), name) == noErr)
        MyCFStringCreateWithPascalString(name, options.clientName);
    // An empty name leaves the default in place; the folder, object and file dialogs pass one
    // because they have nothing to save.
    if (!saveName.Empty())
        MyCFStringCreateWithPascalString(saveName, options.saveFileName);
    options.modality = modality;
    options.parentWindow = parent;
}

// Runs after each attempt to create a dialog, before the error is looked at, so a failed creation
// does not leak the strings. CFRelease must not be given nil, hence the tests for names that were
// never made.
void ReleaseOptions(NavDialogCreationOptions& options) {
    if (options.clientName != nullptr)
        CFRelease(options.clientName);
    if (options.saveFileName != nullptr)
        CFRelease(options.saveFileName);
    options.clientName = options.saveFileName = nullptr;
}

// Selects the creation call; Put also tells RunModal that the reply holds a folder and a typed
// name rather than the chosen item itself.
enum class Which { Folder, Object, File, Put };

// Only the file dialog uses the type list, and only the put dialog uses creator and type. This
// function takes creator before type, but the Navigation call wants type first, so the two swap
// places there.
OSStatus Create(Which which, const NavDialogCreationOptions& options, NavTypeListHandle types, OSType creator,
                OSType type, NavEventUPP proc, void* data, NavDialogRef& dialog) {
    switch (which) {
    case Which::Folder:
        return NavCreateChooseFolderDialog(&options, proc, nullptr, data, &dialog);
    case Which::Object:
        return NavCreateChooseObjectDialog(&options, proc, nullptr, nullptr, data, &dialog);
    case Which::File:
        return NavCreateChooseFileDialog(&options, types, proc, nullptr, nullptr, data, &dialog);
    default:
        return NavCreatePutFileDialog(&options, type, creator, proc, data, &dialog);
    }
}

OSStatus RunModal(Which which, SInt16 volume, UInt32 folder, const SafeString& saveName,
                  NavTypeListHandle types, OSType creator, OSType type, FileSpec& spec) {
    // Must be set before the dialog runs, since the event procedure reads them while NavDialogRun
    // is still working.
    gStartVolume = volume;
    gStartFolder = folder;
    NavDialogCreationOptions options;
    MakeOptions(saveName, kWindowModalityAppModal, nullptr, options);
    NavDialogRef dialog = nullptr;
    NavEventUPP proc = gSharedEventUPP != nullptr ? gSharedEventUPP : SharedEventProc;
    OSStatus err = Create(which, options, types, creator, type, proc, nullptr, dialog);
    ReleaseOptions(options);
    if (err != noErr)
        return err;
    err = NavDialogRun(dialog);
    NavReplyRecord reply{};
    // The reply is fetched even if the run failed, and its error is kept apart. The run's error
    // takes precedence in the result, while replyErr alone decides whether there is a reply to
    // dispose.
    OSStatus replyErr = NavDialogGetReply(dialog, &reply);
    if (err == noErr)
        err = replyErr;
    FileSpec found;
    if (err == noErr)
        err = ReplyFileSpec(reply, which == Which::Put, found);
    if (replyErr == noErr)
        NavDisposeReply(&reply);
    NavDialogDispose(dialog);
    // The caller's spec changes only when every step has worked.
    if (err == noErr)
        spec = found;
    return err;
}

OSStatus RunSheet(Which which, const SafeString& saveName, NavTypeListHandle types, OSType creator,
                  OSType type, NavEventUPP proc, WindowRef parent, void* data) {
    NavDialogCreationOptions options;
    MakeOptions(saveName, kWindowModalityWindowModal, parent, options);
    NavDialogRef dialog = nullptr;
    OSStatus err = Create(which, options, types, creator, type, proc, data, dialog);
    ReleaseOptions(options);
    if (err != noErr)
        return err;
    // For a window-modal dialog this returns while the sheet is still open. On success the dialog
    // therefore stays alive, and disposing it falls to the caller's event procedure; only a sheet
    // that failed to start is disposed here.
    err = NavDialogRun(dialog);
    if (err != noErr)
        NavDialogDispose(dialog);
    return err;
}

} // namespace

// Goes from volume and folder ID to a file spec, then to an FSRef, which the descriptor holds. On
// success the caller must dispose the descriptor; the early error returns leave it untouched.
OSStatus MakeFolderLocationDesc(SInt16 volume, UInt32 folder, AEDesc& desc) {
    FileSpec spec;
    OSStatus err = MakeFolderFileSpec(volume, folder, spec);
    if (err != noErr)
        return err;
    FSRef ref;
    err = FileSpecToFSRef(spec, ref);
    if (err != noErr)
        return err;
    return AECreateDesc(typeFSRef, &ref, sizeof ref, &desc);
}

OSStatus NavDescToFileSpec(const AEDesc& desc, FileSpec& spec) {
    AEDesc coerced;
    OSStatus err = AECoerceDesc(&desc, typeFSRef, &coerced);
    if (err != noErr)
        return err;
    FSRef ref;
    // Checked before copying, because a shorter descriptor would fill only part of the FSRef.
    if (AEGetDescDataSize(&coerced) != Size(sizeof ref)) {
        AEDisposeDesc(&coerced);
        return paramErr;
    }
    AEGetDescData(&coerced, &ref, sizeof ref);
    AEDisposeDesc(&coerced);
    return FSRefToFileSpec(ref, spec);
}

// Gives the chosen item itself or, when saving, the typed name inside the chosen folder. The spec
// is left alone on error.
OSStatus ReplyFileSpec(const NavReplyRecord& reply, Boolean saving, FileSpec& spec) {
    AEDesc item;
    AEKeyword keyword;
    FileSpec found;
    // Descriptor lists count from 1. The wildcard takes the entry in whatever type it has, and
    // NavDescToFileSpec does the coercion.
    OSStatus err = AEGetNthDesc(&reply.selection, 1, typeWildCard, &keyword, &item);
    if (err != noErr)
        return err;
    err = NavDescToFileSpec(item, found);
    AEDisposeDesc(&item);
    if (err == noErr && saving) {
        // The selection is the destination folder; the name is typed.
        UInt32 dirID = 0;
        // The selection's spec names the folder within its parent, but the new file needs the
        // folder's own ID as its parent. Choosing Documents and typing Notes thus gives the ID of
        // Documents with the name Notes.
        err = GetFolderDirID(found, dirID);
        if (err == noErr) {
            HFSUniStr255 name;
            CFStringToHFSUniStr(reply.saveFileName, name);
            err = MakeFileSpecWithUniName(found.volume, dirID, name, found);
            if (err == fnfErr)
                err = noErr; // a file to be made
        }
    }
    if (err == noErr)
        spec = found;
    return err;
}

OSStatus ChooseFolder(SInt16 volume, UInt32 folder, FileSpec& spec) {
    return RunModal(Which::Folder, volume, folder, String255(""), nullptr, 0, 0, spec);
}

OSStatus ChooseObject(SInt16 volume, UInt32 folder, FileSpec& spec) {
    return RunModal(Which::Object, volume, folder, String255(""), nullptr, 0, 0, spec);
}

OSStatus ChooseFile(SInt16 volume, UInt32 folder, NavTypeListHandle types, FileSpec& spec) {
    return RunModal(Which::File, volume, folder, String255(""), types, 0, 0, spec);
}

OSStatus PutFile(SInt16 volume, UInt32 folder, const SafeString& saveName, OSType creator, OSType type,
                 FileSpec& spec) {
    return RunModal(Which::Put, volume, folder, saveName, nullptr, creator, type, spec);
}

// As with the other sheets, noErr means only that the sheet is up. The choice arrives later at
// proc, together with data, and ReplyFileSpec can turn that reply into a spec.
OSStatus ChooseFolderSheet(NavEventUPP proc, WindowRef parent, void* data) {
    return RunSheet(Which::Folder, String255(""), nullptr, 0, 0, proc, parent, data);
}

OSStatus ChooseObjectSheet(NavEventUPP proc, WindowRef parent, void* data) {
    return RunSheet(Which::Object, String255(""), nullptr, 0, 0, proc, parent, data);
}

OSStatus ChooseFileSheet(NavTypeListHandle types, NavEventUPP proc, WindowRef parent, void* data) {
    return RunSheet(Which::File, String255(""), types, 0, 0, proc, parent, data);
}

OSStatus PutFileSheet(const SafeString& saveName, OSType creator, OSType type, NavEventUPP proc,
                      WindowRef parent, void* data) {
    return RunSheet(Which::Put, saveName, nullptr, creator, type, proc, parent, data);
}

OSStatus AskSaveChangesSheet(const SafeString& documentName, Boolean quitting, NavEventUPP proc,
                             WindowRef parent, void* data) {
    NavDialogCreationOptions options;
    // The document's name travels in the save-name field, which this dialog uses in its question.
    MakeOptions(documentName, kWindowModalityWindowModal, parent, options);
    NavDialogRef dialog = nullptr;
    OSStatus err = NavCreateAskSaveChangesDialog(
        &options, quitting ? kNavSaveChangesQuittingApplication : kNavSaveChangesClosingDocument, proc, data,
        &dialog);
    ReleaseOptions(options);
    if (err != noErr)
        return err;
    err = NavDialogRun(dialog);
    if (err != noErr)
        NavDialogDispose(dialog);
    return err;
}

// This and the four functions after it only forward their arguments, so a change to the sheets
// above shows under both names.
OSStatus RunChooseFolderDialogSheet(NavEventUPP proc, WindowRef parent, void* data) {
    return ChooseFolderSheet(proc, parent, data);
}
OSStatus RunChooseObjectDialogSheet(NavEventUPP proc, WindowRef parent, void* data) {
    return ChooseObjectSheet(proc, parent, data);
}
OSStatus RunChooseFileDialogSheet(NavTypeListHandle types, NavEventUPP proc, WindowRef parent, void* data) {
    return ChooseFileSheet(types, proc, parent, data);
}
OSStatus RunPutFileDialogSheet(const SafeString& saveName, OSType creator, OSType type, NavEventUPP proc,
                               WindowRef parent, void* data) {
    return PutFileSheet(saveName, creator, type, proc, parent, data);
}
OSStatus RunAskSaveChangesDialogSheet(const SafeString& documentName, Boolean quitting, NavEventUPP proc,
                                      WindowRef parent, void* data) {
    return AskSaveChangesSheet(documentName, quitting, proc, parent, data);
}

// The result is noErr whatever the user does, so callers must look at the action. Button 1
// reviews, button 3 discards, and any other answer counts as cancel, so nothing is thrown away by
// default.
OSStatus AskReviewChanges(SInt32 count, NavUserAction& action) {
    char number[16];
    std::snprintf(number, sizeof number, "%d", int(count));
    SInt16 hit = ShowAlert(String255("Alerts"), String255("Review Changes"), String255(number), String255(""),
                           String255(""));
    action = hit == 1   ? kNavUserActionReviewDocuments
             : hit == 3 ? kNavUserActionDiscardDocuments
                        : kNavUserActionCancel;
    return noErr;
}

// Makes an empty list signed with the program's own creator code. The caller's variable is set
// only once the handle exists; release it with DisposeNavTypeList.
OSStatus NewNavTypeList(NavTypeListHandle& list) {
    Handle h = nullptr;
    OSStatus err = MyNewHandleClear(sizeof(NavTypeList), h);
    if (err != noErr)
        return err;
    list = reinterpret_cast<NavTypeListHandle>(h);
    UInt32 type = 0, creator = 0;
    CFBundleGetPackageInfo(CFBundleGetMainBundle(), &type, &creator);
    (*list)->componentSignature = creator;
    (*list)->osTypeCount = 0;
    return noErr;
}

OSStatus NavTypeListAddType(NavTypeListHandle& list, OSType type) {
    if (list == nullptr)
        return nilHandleErr;
    SInt16 count = (*list)->osTypeCount;
    // The header takes 8 bytes and each type 4, so adding a third type (count 2) asks for 8 + 4 *
    // 3 = 20 bytes. If that fails, the list keeps its old types and count. Resizing can move the
    // block, so the handle is dereferenced afresh afterwards.
    OSStatus err = MySetHandleSize(reinterpret_cast<Handle>(list), Size(8 + 4 * (count + 1)));
    if (err != noErr)
        return err;
    (*list)->osType[count] = type;
    (*list)->osTypeCount = SInt16(count + 1);
    return noErr;
}

// Accepts a nil list and leaves the variable nil, so a second call does nothing.
void DisposeNavTypeList(NavTypeListHandle& list) {
    if (list != nullptr) {
        Handle h = reinterpret_cast<Handle>(list);
        MyDisposeHandle(h);
    }
    list = nullptr;
}

void RegisterNavigationStartup() {
    // AskReviewChanges asks its question through ShowAlert, so the alerts' start-up is registered
    // along with this one, ahead of it.
    RegisterAlertStartup();
    RegisterStartupShutdown(NavigationStartup, NavigationShutdown);
}
