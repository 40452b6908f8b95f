/*
 * Turns transfer, file and web requests into Apple events that the application sends to itself, so
 * the work starts in its event handlers rather than here. URL-level functions parse a URL, choose
 * a local file where one is needed and pass the pieces to a sender for that action. The sender
 * builds the event through CreateActionEvent, adds its parameters, sends it and hands back the
 * event's return ID, or -1 when no event went out. Many senders also feed host, user, path and URL
 * into the completion caches. Most events go through SendActionEventToSelf, which raises
 * SelfSendFlag during the send; file commands use SendToSelf, which leaves the flag alone.
 */
#include "transfers/ActionRequests.h"

#include "app/AppActionSenders.h"

#include "core/MyAEHelpers.h"
#include "app/TemporaryFiles.h"
#include "core/MyNumerics.h"
#include "core/MyStrings.h"
#include "core/MyStringUtils.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "model/PermissionTexts.h"
#include "core/MyFileInfo.h"
#include "core/MyHostHelpers.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/TransferPreferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/AutoCompleteCaches.h"
#include "transfers/ActionEvents.h"

// True only while SendActionEventToSelf is inside AESend, so code running during that call can
// tell such a send from one made by SendToSelf.
Boolean SelfSendFlag = false;

namespace {

const String255 kEmpty;

// A partial-download record whose URL does not parse.
constexpr OSStatus kResumeRecordBadURLErr = -302;

// Sends without SelfSendFlag, for the file commands.
OSStatus SendToSelf(const AppleEvent& event) {
    // No reply is requested, but AESend still takes a reply descriptor, so an initialised one is
    // passed and disposed whatever the result.
    AppleEvent reply;
    MyAEInitializeDesc(reply);
    OSStatus err = AESend(&event, &reply, kAENoReply | kAEAlwaysInteract, kAENormalPriority,
                          kAEDefaultTimeout, nullptr, nullptr);
    MyAEDisposeDesc(reply);
    // A timeout is reported as success: the event has been dispatched by then, and treating it as
    // a failure would make the caller return -1 for a request that may be running.
    return err == errAETimeout ? OSStatus(noErr) : err;
}

// Converts the text to a CFString and passes it to one of the AutoCompleteAdd functions. The
// string is released right after the call, so an add function that wants to keep it has to retain
// or copy it. Text that cannot be converted is dropped silently.
void AddText(void (*add)(CFStringRef), const SafeString& text) {
    CFStringRef s = nullptr;
    MyCFStringCreateWithPascalString(text, s);
    if (s == nullptr)
        return;
    add(s);
    CFRelease(s);
}

// Kinds without a case of their own, kActionLI among them, fall through to the listing event. A
// new transfer kind therefore needs a case here, or it is sent as 'List'.
AEEventID TransferEventID(ActionKind kind) {
    switch (kind) {
    case kActionDN:
        return 'Ftch';
    case kActionUP:
        return 'Stor';
    case kActionEW:
        return 'BBEd';
    case kActionMU:
        return 'MPut';
    case kActionMB:
        return 'FMir';
    case kActionMD:
        return 'MGet';
    case kActionDU:
        return 'MDkP';
    case kActionDB:
        return 'MDsk';
    case kActionDD:
        return 'MDkG';
    default:
        return 'List';
    }
}

// The HTTP counterpart of TransferEventID, with event IDs of its own. Here too an unlisted kind
// becomes the listing event, 'HLst'.
AEEventID HTTPEventID(ActionKind kind) {
    switch (kind) {
    case kActionDN:
        return 'HFch';
    case kActionLD:
        return 'HLoF';
    case kActionHD:
        return 'HHed';
    case kActionDW:
        return 'GWeb';
    default:
        return 'HLst';
    }
}

// Maps an overwrite mode from 1 to 4 to its enumerator. Any other value, including 0, gives 0,
// which SendStoreRequest takes as the cue to leave the overwrite parameter out.
OSType OverwriteEnumerator(SInt32 mode) {
    switch (mode) {
    case 1:
        return 'FoAk';
    case 2:
        return 'FoOv';
    case 3:
        return 'FoRe';
    case 4:
        return 'FoAb';
    default:
        return 0;
    }
}

// Records the request, then sends its event with the addressing set and,
// when given, one text parameter.
SInt16 SendAddressedRequest(AEEventID id, ActionKind kind, ProtocolKind protocol, const SafeString& host,
                            const SafeString& path, const SafeString& user, const SafeString& password,
                            AEKeyword key = 0, const SafeString* text = nullptr) {
    // Recording comes before the event is built, so the host and user reach the caches even if
    // creating or sending the event then fails.
    AddRequestToAutoComplete(protocol, kind, host, path, user, password);
    AppleEvent event;
    MyAEInitializeDesc(event);
    OSStatus err = CreateProtocolActionEvent(event, id, protocol, host, path, user, password);
    // A null text means the parameter is absent from the event, which a handler can tell from one
    // that is present but empty. The key is used only together with a text.
    if (err == noErr && text != nullptr)
        KeepFirstError(err, PutTextParam(event, key, *text));
    // An earlier error is passed on rather than returned here: SendActionEventAndDispose then
    // skips the send, disposes the event and returns -1.
    return SendActionEventAndDispose(err, event);
}

// A file command recorded in the completion caches under the file protocol.
SInt16 SendRecordedFileCommand(AEEventID id, ActionKind kind, const SafeString& path, const SafeString& extra,
                               const SafeString& intoFolder = kEmpty) {
    // Host and user are passed empty because a local path has neither. AddRequestToAutoComplete
    // skips empty hosts and users and stores URL and path just for kActionLI, so of the file
    // commands only a folder listing adds anything to the caches.
    AddRequestToAutoComplete(kProtocolFile, kind, kEmpty, path, kEmpty, kEmpty);
    return SendFileCommandEvent(id, path, extra, intoFolder);
}

} // namespace

// Creates an event with no parameters yet, addressed to this application. On success the caller
// owns the event and must dispose it; on failure there is nothing to dispose, which is why some
// callers return -1 at once.
OSStatus CreateActionEvent(AppleEvent& event, AEEventID id) {
    AEAddressDesc self;
    OSStatus err = MakeSelfAddressDesc(self);
    if (err != noErr)
        return err;
    // The return ID is generated by the Apple Event Manager, and it is the number the senders
    // later read back with GetEventReturnID and return.
    err = AECreateAppleEvent(kActionEventClass, id, &self, kAutoGenerateReturnID, kAnyTransactionID, &event);
    // AECreateAppleEvent copies the target address into the event, so this descriptor is disposed
    // whether or not the creation worked.
    MyAEDisposeDesc(self);
    return err;
}

// Adds host, user and password only when they are not empty, but adds the path even when it is
// empty, so a handler can count on finding a path parameter.
OSStatus CreateAddressedActionEvent(AppleEvent& event, AEEventID id, const SafeString& host,
                                    const SafeString& path, const SafeString& user,
                                    const SafeString& password) {
    OSStatus err = CreateActionEvent(event, id);
    if (err != noErr)
        return err;
    if (!host.Empty())
        KeepFirstError(err, PutTextParam(event, keyActionHost, host));
    KeepFirstError(err, PutTextParam(event, keyActionPath, path));
    if (!user.Empty())
        KeepFirstError(err, PutTextParam(event, keyActionUser, user));
    if (!password.Empty())
        KeepFirstError(err, PutTextParam(event, keyActionPassword, password));
    // A half-filled event is disposed here. Callers may still pass it to
    // SendActionEventAndDispose, which disposes it again, so MyAEDisposeDesc has to accept a
    // descriptor that was already disposed.
    if (err != noErr)
        MyAEDisposeDesc(event);
    return err;
}

// Adds the protocol enumerator on top of the addressed event. The ownership rule is the same: the
// caller receives a complete event on success and a disposed one on failure.
OSStatus CreateProtocolActionEvent(AppleEvent& event, AEEventID id, ProtocolKind protocol,
                                   const SafeString& host, const SafeString& path, const SafeString& user,
                                   const SafeString& password) {
    OSStatus err = CreateAddressedActionEvent(event, id, host, path, user, password);
    if (err != noErr)
        return err;
    err = PutEnumParam(event, keyActionProtocol, ProtocolToEventEnum(protocol));
    if (err != noErr)
        MyAEDisposeDesc(event);
    return err;
}

OSStatus SendActionEventToSelf(const AppleEvent& event) {
    // The previous value is saved instead of assuming false. If a handler sends another event
    // during an outer send, the inner call puts back true, and the flag stays raised until the
    // outer call ends.
    const Boolean outer = SelfSendFlag;
    SelfSendFlag = true;
    AppleEvent reply;
    MyAEInitializeDesc(reply);
    OSStatus err = AESend(&event, &reply, kAENoReply | kAEAlwaysInteract, kAENormalPriority,
                          kAEDefaultTimeout, nullptr, nullptr);
    // Restored before the result is examined, so a failed send cannot leave the flag raised.
    SelfSendFlag = outer;
    MyAEDisposeDesc(reply);
    return err == errAETimeout ? OSStatus(noErr) : err;
}

// Takes over the event: it is disposed on success, on a failed send and when error already held a
// failure on entry, in which case nothing is sent. Callers must not touch the event afterwards.
// The outcome of the send is written back to error.
SInt16 SendActionEventAndDispose(OSStatus& error, AppleEvent& event) {
    SInt16 returnID = -1;
    if (error == noErr) {
        error = SendActionEventToSelf(event);
        // The return ID lives in the event, so it has to be read before the disposal below.
        if (error == noErr)
            returnID = GetEventReturnID(event);
    }
    MyAEDisposeDesc(event);
    return returnID;
}

// Sends just the addressing and the protocol, for any event ID, and leaves the completion caches
// untouched, unlike SendAddressedRequest.
SInt16 SendSimpleActionRequest(AEEventID id, ProtocolKind protocol, const SafeString& host,
                               const SafeString& path, const SafeString& user, const SafeString& password) {
    AppleEvent event;
    MyAEInitializeDesc(event);
    OSStatus err = CreateProtocolActionEvent(event, id, protocol, host, path, user, password);
    return SendActionEventAndDispose(err, event);
}

// Shared body of SendTransferRequest and SendEditedFileUpload. The local file goes in as the
// direct object, and the remaining flags are added only for the kinds they apply to: dryRun
// matters just for mirror actions, and transferMode and deleteSource just for kActionUP.
SInt16 SendTransferEvent(ProtocolKind protocol, ActionKind kind, const SafeString& host,
                         const SafeString& path, const SafeString& user, const SafeString& password,
                         const FileSpec& file, SInt32 transferMode, Boolean dryRun, Boolean deleteSource) {
    AppleEvent event;
    MyAEInitializeDesc(event);
    OSStatus err =
        CreateProtocolActionEvent(event, TransferEventID(kind), protocol, host, path, user, password);
    if (err == noErr)
        KeepFirstError(err, PutFileSpecParam(event, keyDirectObject, file));
    // Mode 0 leaves the choice to the handler by omitting the parameter. Mode 1 sends binary as
    // false, and any other mode sends it as true, so mode 2 gives binary = true.
    if (err == noErr && kind == kActionUP && transferMode != 0)
        KeepFirstError(err, PutBooleanParam(event, keyActionBinary, transferMode != 1));
    if (err == noErr && IsMirrorAction(kind))
        KeepFirstError(err, PutBooleanParam(event, keyActionDryRun, dryRun));
    if (err == noErr && kind == kActionLI)
        KeepFirstError(err, PutBooleanParam(event, keyActionDisplay, true));
    // Deleting the source is paired with an explicit 'FoOv' overwrite enumerator, so an upload
    // that removes its local file also states how an existing remote file is to be treated.
    if (err == noErr && kind == kActionUP && deleteSource) {
        KeepFirstError(err, PutBooleanParam(event, keyActionDeleteSource, true));
        KeepFirstError(err, PutEnumParam(event, keyActionOverwrite, 'FoOv'));
    }
    // The event is gone after this call; from here on only the return ID tells whether the request
    // went out.
    const SInt16 returnID = SendActionEventAndDispose(err, event);
    // No partial file is left behind for a request that never went; a file
    // that is no partial download (a complete one of the same name) is not
    // the request's to delete.
    if (returnID == -1 && (kind == kActionDN || kind == kActionLI || kind == kActionEW))
        GiveUpUnstartedDownloadTarget(file);
    // Recorded after the send and regardless of its result, whereas SendAddressedRequest records
    // first.
    AddRequestToAutoComplete(protocol, kind, host, path, user, password);
    return returnID;
}

SInt16 SendTransferRequest(ProtocolKind protocol, ActionKind kind, const SafeString& host,
                           const SafeString& path, const SafeString& user, const SafeString& password,
                           const FileSpec& file, SInt32 transferMode, Boolean dryRun) {
    return SendTransferEvent(protocol, kind, host, path, user, password, file, transferMode, dryRun, false);
}

// Uploads with a choice of overwrite mode. Unlike an upload through SendTransferEvent it sends no
// binary parameter, so the transfer mode is left to the handler.
SInt16 SendStoreRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                        const SafeString& user, const SafeString& password, const FileSpec& file,
                        SInt32 overwriteMode) {
    AddRequestToAutoComplete(protocol, kActionUP, host, path, user, password);
    AppleEvent event;
    MyAEInitializeDesc(event);
    OSStatus err = CreateProtocolActionEvent(event, 'Stor', protocol, host, path, user, password);
    if (err == noErr)
        KeepFirstError(err, PutFileSpecParam(event, keyDirectObject, file));
    const OSType overwrite = OverwriteEnumerator(overwriteMode);
    if (err == noErr && overwrite != 0)
        KeepFirstError(err, PutEnumParam(event, keyActionOverwrite, overwrite));
    return SendActionEventAndDispose(err, event);
}

// Uploads with transfer mode 0, so no binary parameter is sent, and with deleteSource set, so the
// event asks for the local file to be deleted and for 'FoOv' overwriting.
SInt16 SendEditedFileUpload(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                            const SafeString& user, const SafeString& password, const FileSpec& file) {
    return SendTransferEvent(protocol, kActionUP, host, path, user, password, file, 0, false, true);
}

SInt16 SendEditRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                       const SafeString& user, const SafeString& password, const SafeString& editor) {
    // kHandlerDefault is a marker, not an editor name. It must not travel in the event, so the
    // editor parameter is left out and the handler picks the editor.
    const Boolean named = !(editor == std::string_view(kHandlerDefault));
    return SendAddressedRequest('BBEd', kActionEW, protocol, host, path, user, password, keyActionEditor,
                                named ? &editor : nullptr);
}

SInt16 SendRenameRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                         const SafeString& user, const SafeString& password, const SafeString& newName) {
    // The name is sent even when it is empty, unlike in SendDuplicateRequest, so callers have to
    // supply a real one.
    return SendAddressedRequest('Rena', kActionRN, protocol, host, path, user, password, keyActionNewName,
                                &newName);
}

SInt16 SendDuplicateRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                            const SafeString& user, const SafeString& password, const SafeString& newName) {
    // An empty name means the caller has no preference: the parameter is left out and the handler
    // has to settle the name of the copy.
    return SendAddressedRequest('Dupl', kActionDP, protocol, host, path, user, password, keyActionNewName,
                                newName.Empty() ? nullptr : &newName);
}

SInt16 SendCalculateSizeRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                                const SafeString& user, const SafeString& password) {
    return SendAddressedRequest('CalS', kActionCS, protocol, host, path, user, password);
}

SInt16 SendCreateFileRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                             const SafeString& user, const SafeString& password) {
    return SendAddressedRequest('Crte', kActionCF, protocol, host, path, user, password);
}

SInt16 SendMakeFolderRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                             const SafeString& user, const SafeString& password, const SafeString& location) {
    // An empty location leaves the parameter out, which is what SendRemoteURLCommand relies on
    // when a URL asks for a new folder.
    return SendAddressedRequest('MkDr', kActionCD, protocol, host, path, user, password, keyActionLocation,
                                location.Empty() ? nullptr : &location);
}

SInt16 SendRemoveRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                         const SafeString& user, const SafeString& password, Boolean folder) {
    AddRequestToAutoComplete(protocol, kActionRF, host, path, user, password);
    AppleEvent event;
    MyAEInitializeDesc(event);
    OSStatus err = CreateProtocolActionEvent(event, 'Rmve', protocol, host, path, user, password);
    // The recursive flag is sent for files too, as false, so the handler never has to infer it
    // from the path.
    if (err == noErr)
        KeepFirstError(err, PutBooleanParam(event, keyActionRecursive, folder));
    return SendActionEventAndDispose(err, event);
}

SInt16 SendServerCommandRequest(const SafeString& host, const SafeString& command, const SafeString& user,
                                const SafeString& password) {
    // The command text travels in the path parameter, and the protocol is fixed to FTP, so the
    // handler for 'SCmd' must read the path as a command.
    return SendAddressedRequest('SCmd', kActionSC, kProtocolFTP, host, command, user, password);
}

// Sends the permission text under a caller-chosen event ID without recording anything.
// SendSetPermissionsRequest adds the recording and uses 'SFPm'.
SInt16 SendPermissionsEvent(AEEventID id, ProtocolKind protocol, const SafeString& host,
                            const SafeString& path, const SafeString& user, const SafeString& password,
                            const SafeString& permissions) {
    AppleEvent event;
    MyAEInitializeDesc(event);
    OSStatus err = CreateProtocolActionEvent(event, id, protocol, host, path, user, password);
    if (err == noErr)
        KeepFirstError(err, PutTextParam(event, keyActionPermissions, permissions));
    return SendActionEventAndDispose(err, event);
}

SInt16 SendSetPermissionsRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                                 const SafeString& user, const SafeString& password,
                                 const SafeString& permissions) {
    AddRequestToAutoComplete(protocol, kActionSP, host, path, user, password);
    return SendPermissionsEvent('SFPm', protocol, host, path, user, password, permissions);
}

SInt16 SendAutoUploadRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                             const SafeString& user, const SafeString& password, const FileSpec& changedItem,
                             const FileSpec& watchedFolder) {
    AddRequestToAutoComplete(protocol, kActionNA, host, path, user, password);
    AppleEvent event;
    MyAEInitializeDesc(event);
    OSStatus err = CreateProtocolActionEvent(event, 'Auto', protocol, host, path, user, password);
    if (err == noErr) {
        // The direct object is the item that changed; the watched folder goes in a parameter of
        // its own, so the handler gets both.
        KeepFirstError(err, PutFileSpecParam(event, keyDirectObject, changedItem));
        KeepFirstError(err, PutFileSpecParam(event, keyActionWatchedFolder, watchedFolder));
    }
    return SendActionEventAndDispose(err, event);
}

namespace {

// The application layer sends plug-in commands and template uploads through
// these, installed when this library is loaded.
const bool gAppSendersInstalled = [] {
    // The constant exists so that this lambda runs during static initialisation. The order
    // relative to statics in other source files is not defined, so InstallAppActionSenders must
    // not depend on objects constructed there. The initialiser is positional: the plug-in sender
    // comes first, then the store sender.
    InstallAppActionSenders({SendPluginCommandRequest, SendStoreRequest});
    return true;
}();

} // namespace

// Host, path, user and password are sent even when empty, and no protocol is added, because the
// event is built on CreateActionEvent rather than on the addressed variants. Nothing is recorded
// in the completion caches.
SInt16 SendPluginCommandRequest(const SafeString& host, const SafeString& path, const SafeString& user,
                                const SafeString& password, CFStringRef commandID,
                                const AEDescList& parameters, CFStringRef plugin) {
    AppleEvent event;
    MyAEInitializeDesc(event);
    OSStatus err = CreateActionEvent(event, 'PCmd');
    if (err != noErr)
        return -1;
    KeepFirstError(err, PutTextParam(event, keyActionHost, host));
    KeepFirstError(err, PutTextParam(event, keyActionPath, path));
    KeepFirstError(err, PutTextParam(event, keyActionUser, user));
    KeepFirstError(err, PutTextParam(event, keyActionPassword, password));
    KeepFirstError(err, PutCFStringParam(event, keyActionCommandID, commandID));
    // AEPutParamDesc copies the list into the event, so the caller still owns parameters and
    // disposes it.
    KeepFirstError(err, AEPutParamDesc(&event, keyActionCommandParameters, &parameters));
    // A null plug-in leaves the parameter out, so the handler has to find the plug-in from the
    // command ID.
    if (plugin != nullptr)
        KeepFirstError(err, PutCFStringParam(event, keyActionPlugin, plugin));
    return SendActionEventAndDispose(err, event);
}

SInt16 SendHTTPRequest(ProtocolKind protocol, ActionKind kind, const SafeString& host, const SafeString& path,
                       const SafeString& user, const SafeString& password, const FileSpec& file) {
    AddRequestToAutoComplete(protocol, kind, host, path, user, password);
    AppleEvent event;
    MyAEInitializeDesc(event);
    OSStatus err = CreateProtocolActionEvent(event, HTTPEventID(kind), protocol, host, path, user, password);
    // A cleared file spec means there is no local file, and the direct object is left out.
    // SendHTTPRequestWithoutFile depends on this.
    if (err == noErr && !IsFileSpecClear(file))
        KeepFirstError(err, PutFileSpecParam(event, keyDirectObject, file));
    return SendActionEventAndDispose(err, event);
}

SInt16 SendHTTPRequestToFile(ProtocolKind protocol, ActionKind kind, const SafeString& host,
                             const SafeString& path, const SafeString& user, const SafeString& password,
                             const FileSpec& file) {
    return SendHTTPRequest(protocol, kind, host, path, user, password, file);
}

SInt16 SendHTTPRequestWithoutFile(ProtocolKind protocol, ActionKind kind, const SafeString& host,
                                  const SafeString& path, const SafeString& user,
                                  const SafeString& password) {
    FileSpec none;
    // The spec is cleared explicitly because SendHTTPRequest tests it to decide whether to add a
    // direct object.
    ClearFileSpec(none);
    return SendHTTPRequest(protocol, kind, host, path, user, password, none);
}

SInt16 SendCopyObjectEvent(const SafeString& sourceURL, const SafeString& destinationURL) {
    AppleEvent event;
    MyAEInitializeDesc(event);
    OSStatus err = CreateActionEvent(event, 'Cobj');
    if (err != noErr)
        return -1;
    KeepFirstError(err, PutTextParam(event, keyActionCopySource, sourceURL));
    KeepFirstError(err, PutTextParam(event, keyActionCopyDestination, destinationURL));
    return SendActionEventAndDispose(err, event);
}

// Builds full source and destination URLs for one listed item. The destination takes its server
// and credentials from the folder URL, but its last path component and its action from the entry.
// Returns -1 if the folder URL does not parse.
SInt16 SendCopyRequest(const FileInfo& entry, const SafeString& destinationFolderURL) {
    String2502 source, destination, path;
    // The 'Cobj' event has no user or password parameters, so any credentials can only travel
    // inside the two URLs; hence the password mode for both.
    BuildURL(source, entry.protocol, entry.action, entry.host, entry.path, entry.user, entry.password,
             kURLPasswordMode);
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    if (!ParseURL(destinationFolderURL, protocol, action, host, path, user, password))
        return -1;
    String2502 joined;
    JoinEncodedPathComponent(path, entry.name, joined);
    BuildURL(destination, protocol, entry.action, host, joined, user, password, kURLPasswordMode);
    // The action codes were needed to build the URLs but are removed from both before sending, so
    // the handler receives plain addresses.
    StripURLCode(source);
    StripURLCode(destination);
    return SendCopyObjectEvent(source, destination);
}

// Works in two passes over the action: the first prepares or checks what the action needs, such as
// a local file or a permission text, and the second sends. Any failure in the first pass returns
// -1 before an event is created or the caches are touched.
SInt16 SendRemoteURLCommand(const SafeString& url, const FileSpec* file) {
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    String2502 resolved(url);
    // Must come before ParseURL, since the parsed action selects the branches below.
    ResolveURLAction(resolved);
    if (!ParseURL(resolved, protocol, action, host, path, user, password))
        return -1;
    FileSpec local;
    ClearFileSpec(local);
    String255 permissions;
    switch (action) {
    case kActionLI:
        // A listing is written to a fresh temporary file; the file argument is ignored for it.
        if (CreateTemporaryFile(local) != noErr)
            return -1;
        break;
    case kActionDN:
        if (MakeDownloadFileSpec(local, file, GetURLDisplayName(resolved)) != noErr)
            return -1;
        break;
    case kActionUP:
        // An upload has no fallback for its source, so a missing or cleared file spec ends the
        // request here.
        if (file == nullptr || IsFileSpecClear(*file))
            return -1;
        local = *file;
        break;
    case kActionSP:
        if (!GetURLSetPermissions(path, permissions) || !IsValidPermissionText(protocol, permissions))
            return -1;
        // The suffix is removed only after the permissions have been read out of the path. Left in
        // place, it would be sent as part of the remote item's name.
        RemoveSetPermissionsSuffix(path);
        break;
    }
    switch (action) {
    case kActionDN:
    case kActionLI:
        return SendTransferRequest(protocol, action, host, path, user, password, local, 0, false);
    case kActionUP:
        return SendStoreRequest(protocol, host, path, user, password, local, 0);
    case kActionCS:
        return SendCalculateSizeRequest(protocol, host, path, user, password);
    case kActionCF:
        return SendCreateFileRequest(protocol, host, path, user, password);
    case kActionCD:
        return SendMakeFolderRequest(protocol, host, path, user, password, kEmpty);
    case kActionRF:
        // A trailing slash is what marks a folder: "pub/old/" is removed with recursive set to
        // true, "pub/old" with false.
        return SendRemoveRequest(protocol, host, path, user, password, PathEndsWithSlash(path));
    case kActionSC:
        return SendServerCommandRequest(host, path, user, password);
    case kActionSP:
        return SendSetPermissionsRequest(protocol, host, path, user, password, permissions);
    case kActionEW:
        return SendEditRequest(protocol, host, path, user, password, String255(kHandlerDefault));
    case kActionDP:
        return SendDuplicateRequest(protocol, host, path, user, password, kEmpty);
    default:
        // Renames need a name: they go through SendRenameRequest.
        return -1;
    }
}

// Accepts downloads, listings, header requests and links; other actions return -1. Unlike
// SendRemoteURLCommand it parses the URL as given, without ResolveURLAction.
SInt16 SendWebURLCommand(const SafeString& url, const FileSpec* file) {
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, protocol, action, host, path, user, password))
        return -1;
    FileSpec local;
    switch (action) {
    case kActionDN:
    case kActionLD:
        if (MakeDownloadFileSpec(local, file, GetURLDisplayName(url)) != noErr)
            return -1;
        return SendHTTPRequestToFile(protocol, action, host, path, user, password, local);
    case kActionLI:
        if (CreateTemporaryFile(local) != noErr)
            return -1;
        return SendHTTPRequestToFile(protocol, action, host, path, user, password, local);
    case kActionHD:
        return SendHTTPRequestWithoutFile(protocol, action, host, path, user, password);
    case kActionLK:
        // The link is handed to OpenURLString and no event is sent, so -1 here means that there is
        // no return ID, not that opening failed.
        OpenURLString(CopyWithoutURLCode(url));
        return -1;
    default:
        return -1;
    }
}

SInt16 SendGetWebSiteRequest(const SafeString& url, const FileSpec* file) {
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password, name;
    String2502 path;
    if (!ParseURL(url, protocol, action, host, path, user, password))
        return -1;
    // The file is named after the page or its host instead of the plain URL display name. The
    // action in the URL is ignored, as the request below is sent as kActionDW in any case.
    WebPageFileName(path, host, name);
    FileSpec local;
    if (MakeDownloadFileSpec(local, file, name) != noErr)
        return -1;
    return SendHTTPRequestToFile(protocol, kActionDW, host, path, user, password, local);
}

// Chooses where a download goes. If given is a folder, the file is placed inside it; if given is
// another item, its parent folder is used; with nothing given, the Downloads folder is used. In
// all three cases the file name comes from name, not from given.
OSStatus MakeDownloadFileSpec(FileSpec& spec, const FileSpec* given, const SafeString& name) {
    HFSUniStr255 unicode;
    OSStatus err;
    UInt32 chosenFolder = 0;
    if (given != nullptr && !IsFileSpecClear(*given) && GetFolderDirID(*given, chosenFolder) == noErr) {
        StringToHFSUniStr(name, unicode);
        err = MakeFileSpecWithUniName(given->volume, chosenFolder, unicode, spec);
    } else if (given != nullptr && !IsFileSpecClear(*given)) {
        StringToHFSUniStr(name, unicode);
        err = MakeFileSpecWithUniName(given->volume, given->parent, unicode, spec);
    } else {
        String255 safe(name);
        // A colon separates path components in classic Mac file names, so it may not stay in a
        // name taken from a URL.
        ReplaceColonsInString(safe);
        StringToHFSUniStr(safe, unicode);
        FileSpec folder;
        UInt32 folderID = 0;
        err = GetDownloadsFolder(folder);
        if (err == noErr)
            err = GetFolderDirID(folder, folderID);
        if (err == noErr)
            err = MakeFileSpecWithUniName(folder.volume, folderID, unicode, spec);
    }
    // fnfErr is the normal answer for a file that does not exist yet, and the spec is still usable
    // for creating it, so it counts as success.
    return err == fnfErr ? OSStatus(noErr) : err;
}

// Restarts a download from the URL stored in its partial file. Errors cover reading the record and
// parsing its URL; the result of the send itself is not passed back, so noErr does not prove that
// the event went out.
OSStatus ResumePartialDownloadFile(const FileSpec& file) {
    FileSpec located;
    String2502 url;
    UInt8 transferMode = 0, operation = 0;
    OSStatus err = ReadPartialDownloadInfo(file, located, url, transferMode, operation);
    if (err != noErr)
        return err;
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, protocol, action, host, path, user, password))
        return kResumeRecordBadURLErr;
    // The request targets the located file found by ReadPartialDownloadInfo, which need not be the
    // file the caller passed. HTTP and the other protocols use different event families, hence the
    // split.
    if (IsHTTPProtocol(protocol))
        SendHTTPRequestToFile(protocol, action, host, path, user, password, located);
    else
        SendTransferRequest(protocol, action, host, path, user, password, located, transferMode, false);
    return noErr;
}

// Runs the action of a URL on a local path, using only the path and the action; the other parsed
// parts are ignored. Actions without a file command, uploads for example, return -1.
SInt16 SendLocalURLCommand(const SafeString& url) {
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, protocol, action, host, path, user, password))
        return -1;
    UInt32 mode = 0;
    if (action == kActionSP) {
        String255 text;
        // The text is converted to a number here, so text that cannot be converted is rejected
        // before anything is sent. SendSetPermissionsFileCommand turns the number back into octal
        // text for the event.
        if (!GetURLSetPermissions(path, text) || !ConvertTextToPermissions(text, mode))
            return -1;
        RemoveSetPermissionsSuffix(path);
    }
    switch (action) {
    case kActionDN:
        return SendOpenFileCommand(path);
    case kActionLI:
    case kActionLD:
        return SendListFolderFileCommand(path);
    case kActionCF:
        return SendCreateFileFileCommand(path);
    case kActionCD:
        return SendMakeFolderFileCommand(path);
    case kActionRF:
        return SendRemoveFileCommand(path);
    case kActionSP:
        return SendSetPermissionsFileCommand(path, mode);
    case kActionEW:
        return SendEditWithFileCommand(path, String255(kHandlerDefault));
    default:
        return -1;
    }
}

// Takes the mirror direction from the action in the URL. dryRun reaches the event only if
// IsMirrorAction accepts that action, so callers should pass mirror URLs.
SInt16 SendMirrorURLRequest(const SafeString& url, const FileSpec& localFolder, Boolean dryRun) {
    ProtocolKind protocol;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, protocol, action, host, path, user, password))
        return -1;
    return SendTransferRequest(protocol, action, host, path, user, password, localFolder, 0, dryRun);
}

// The meaning of extra depends on the event ID: a new name for 'Frnm' and 'Fdup', a permission
// text for 'Fspm', an editor for 'Fedw'. For other IDs it is ignored, and intoFolder is used only
// with 'Frnm'. A new command that needs an extra text must be added to this chain.
SInt16 SendFileCommandEvent(AEEventID id, const SafeString& path, const SafeString& extra,
                            const SafeString& intoFolder) {
    AppleEvent event;
    MyAEInitializeDesc(event);
    OSStatus err = CreateActionEvent(event, id);
    if (err != noErr)
        return -1;
    KeepFirstError(err, PutTextParam(event, keyActionPath, path));
    if (id == 'Frnm' && !intoFolder.Empty())
        KeepFirstError(err, PutTextParam(event, keyActionMoveInto, intoFolder));
    if (!extra.Empty()) {
        if (id == 'Frnm' || id == 'Fdup')
            KeepFirstError(err, PutTextParam(event, keyActionNewName, extra));
        else if (id == 'Fspm')
            KeepFirstError(err, PutTextParam(event, keyActionPermissions, extra));
        else if (id == 'Fedw' && !(extra == std::string_view(kHandlerDefault)))
            KeepFirstError(err, PutTextParam(event, keyActionEditor, extra));
    }
    if (err == noErr)
        err = SendToSelf(event);
    // Read before the disposal below, as the ID is stored in the event.
    const SInt16 returnID = err == noErr ? GetEventReturnID(event) : SInt16(-1);
    MyAEDisposeDesc(event);
    return returnID;
}

SInt16 SendOpenFileCommand(const SafeString& path) {
    // Calls SendFileCommandEvent directly, so opening a file is the one file command here that
    // bypasses the completion caches.
    return SendFileCommandEvent('Fopn', path, kEmpty);
}

SInt16 SendListFolderFileCommand(const SafeString& path) {
    return SendRecordedFileCommand('Flst', kActionLI, path, kEmpty);
}

SInt16 SendMakeFolderFileCommand(const SafeString& path) {
    return SendRecordedFileCommand('Fmkd', kActionCD, path, kEmpty);
}

SInt16 SendCreateFileFileCommand(const SafeString& path) {
    return SendRecordedFileCommand('Fcre', kActionCF, path, kEmpty);
}

SInt16 SendRemoveFileCommand(const SafeString& path) {
    return SendRecordedFileCommand('Frmv', kActionRF, path, kEmpty);
}

SInt16 SendSetPermissionsFileCommand(const SafeString& path, UInt32 mode) {
    return SendRecordedFileCommand('Fspm', kActionSP, path, PermissionsToOctalText(mode));
}

SInt16 SendRenameFileCommand(const SafeString& path, const SafeString& newName) {
    return SendRecordedFileCommand('Frnm', kActionRN, path, newName);
}

SInt16 SendMoveFileCommand(const SafeString& path, const SafeString& name, const SafeString& intoFolder) {
    // A move shares the rename event. A folder makes it a move and a name makes it a rename, so
    // giving both does the two in one event; an empty one is left out.
    return SendRecordedFileCommand('Frnm', kActionRN, path, name, intoFolder);
}

SInt16 SendDuplicateFileCommand(const SafeString& path, const SafeString& newName) {
    return SendRecordedFileCommand('Fdup', kActionDP, path, newName);
}

SInt16 SendEditWithFileCommand(const SafeString& path, const SafeString& editor) {
    return SendRecordedFileCommand('Fedw', kActionEW, path, editor);
}

// Derives a file name for a saved page from the last part of its path, or from the host when the
// path yields no name. For "/docs/index.html", 16 characters, the 11 of "/index.html" are cut, and
// the name is taken from "/docs".
void WebPageFileName(const SafeString& path, const SafeString& host, SafeString& name) {
    String2502 trimmed(path);
    // Done before the index test, so that "/docs/index.html/" is matched as well. The check for an
    // empty path keeps the length from dropping below zero.
    if (PathEndsWithSlash(trimmed) && !trimmed.Empty())
        trimmed.length -= 1;
    constexpr std::string_view kIndex = "/index.html";
    // The length test has to come first: for a shorter path the unsigned subtraction would wrap
    // and substr would throw. A bare "index.html", 10 characters, is too short and stays as it is.
    if (trimmed.View().size() >= kIndex.size() &&
        trimmed.View().substr(trimmed.View().size() - kIndex.size()) == kIndex)
        trimmed.length -= SInt32(kIndex.size());
    String255 last = GetURLFileName(trimmed);
    if (last.Empty())
        last = host;
    String255 result;
    // The name is inserted into a template from the string table, and colons are replaced
    // afterwards, so one from a host such as "server:8080" is caught too.
    ReplaceParameter1(result, GetTableString(128, 15), last);
    ReplaceColonsInString(result);
    name.Assign(result);
}

// Feeds the completion caches. Host and user are added for any kind when not empty, but the URL
// and path only for listings, since paths of other kinds may be single files or, for kActionSC, a
// command. The password is never added on its own.
void AddRequestToAutoComplete(ProtocolKind protocol, ActionKind kind, const SafeString& host,
                              const SafeString& path, const SafeString& user, const SafeString& password) {
    if (kind == kActionLI) {
        String2502 url, plain;
        // Built in the no-password mode, so the stored URL does not carry the password, and then
        // reduced to its plain form before it is added.
        BuildURL(url, protocol, kActionLI, host, path, user, password, kURLNoPasswordMode);
        CopyPlainURL(url, plain);
        AddText(AutoCompleteAddURL, plain);
    }
    if (!host.Empty())
        AddText(AutoCompleteAddHost, host);
    if (kind == kActionLI && !path.Empty()) {
        String2502 decoded(path);
        CharSet keep;
        // NUL and slash are left escaped. With "a%2Fb%20c" the result is "a%2Fb c"; decoding the
        // slash would turn one component into two.
        keep.Include(0);
        keep.Include('/');
        DecodePercentEscapes(decoded, keep);
        AddText(AutoCompleteAddPath, decoded);
    }
    if (!user.Empty())
        AddText(AutoCompleteAddUser, user);
}

// Registers the two services the senders lean on: temporary files for listings and the completion
// caches. It has to run before the registered startup work is carried out.
void RegisterActionRequestsStartup() {
    RegisterTemporaryFilesStartup();
    RegisterAutoCompleteCacheStartup();
}
