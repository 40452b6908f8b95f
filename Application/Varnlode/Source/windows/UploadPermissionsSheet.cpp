/*
 * Moves one upload-permission rule into the sheet's controls and back out. Init fills the controls
 * from a template, the protocol command swaps the Unix and S3 editors, and edits to the text or
 * the permissions recompute whether OK is enabled. The OK command only sets a flag and dismisses
 * the sheet. GetResult later checks that flag and reads the controls themselves, so no separate
 * copy of the entered rule is kept.
 */
#include "windows/UploadPermissionsSheet.h"

#include "model/PermissionTexts.h"
#include "model/URLStrings.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/modelviews/PermissionsView.h"

#include <cstdio>
#include <iterator>

namespace {

constexpr MenuCommand kPermissionsOKCommand = 'ok  ';
constexpr MenuCommand kPermissionsCancelCommand = 'not!';
constexpr MenuCommand kProtocolCommand = 'Prot';

ControlID ID(SInt32 id) {
    return ControlID{kUploadPermissionsSignature, id};
}

} // namespace

UploadPermissionRule RuleFromDefaultURL(const SafeString& url) {
    UploadPermissionRule rule;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    // Parsing goes into locals, so a failed parse returns the rule with its defaults untouched.
    // User and password are split off here and do not enter the rule.
    if (url.length == 0 || !ParseURL(url, protocol, action, host, path, user, password))
        return rule;
    if (IsRemoteFileProtocol(protocol))
        rule.protocol = protocol;
    rule.host = host;
    rule.path = path;
    return rule;
}

OSStatus UploadPermissionsSheet::Init(const UploadPermissionRule* rule, Boolean isEditing) {
    editing = isEditing;
    confirmed = false;
    // Without a template the rest of Init fills the controls from original as it stands, which in
    // a fresh sheet is FTP with empty texts.
    if (rule != nullptr)
        original = *rule;
    const OSStatus err = CreateFromNib(String255("UploadPermissions"), String255("Sheet"), nullptr);
    if (err != noErr)
        return err;
    // The S3 editor's changes decide whether OK applies.
    AddEventType(kEventClassPermissions, kEventPermissionsValueChanged);
    // Pop-up items count from 1 and the table from 0: S3 at index 4 is item 5. A protocol missing
    // from the table leaves item 1, FTP.
    SInt16 item = 1;
    for (SInt16 i = 0; i < SInt16(std::size(kUploadPermissionProtocols)); i++)
        if (kUploadPermissionProtocols[i] == original.protocol)
            item = i + 1;
    SelectPopupItem(ID(kPermissionsProtocolPopup), item);
    InstallEditTextFilters(ID(kPermissionsHostField));
    InstallEditTextFilters(ID(kPermissionsPathField));
    SetControlTextString(ID(kPermissionsHostField), original.host);
    SetControlTextString(ID(kPermissionsPathField), original.path);
    // A rule with no octal mode (a new one, an S3 one, a damaged entry)
    // offers what uploads get when no rule applies. The editor holds the
    // nine permission bits only.
    UInt32 mode = 0;
    if (!ParseOctalPermissionText(original.mode, mode))
        mode = GetDefaultUploadPermissions();
    mode &= 0777;
    if (HIViewRef unix = GetControl(ID(kPermissionsUnixEditor)))
        PermissionsViewSetPermissions(unix, mode);
    // Index 0 stands for no access chosen, which UpdateOKButton refuses for S3.
    if (HIViewRef s3 = GetControl(ID(kPermissionsS3Editor)))
        S3PermissionsViewSetACL(s3, IsS3Protocol(original.protocol) ? S3ACLIndex(original.mode) : 0);
    // Comes after the pop-up, host and S3 access are set, because it reads them to pick the editor
    // and the state of OK.
    ShowPermissionControls();
    SetFocus(ID(kPermissionsHostField), kControlEditTextPart);
    return noErr;
}

// The reverse of Init's item numbering: item 5 gives index 4. An item outside the table falls back
// to FTP instead of indexing past its ends.
ProtocolKind UploadPermissionsSheet::SelectedProtocol() {
    const SInt32 item = GetControl32BitValue(ID(kPermissionsProtocolPopup));
    return item >= 1 && item <= SInt32(std::size(kUploadPermissionProtocols))
               ? kUploadPermissionProtocols[item - 1]
               : kProtocolFTP;
}

void UploadPermissionsSheet::ShowPermissionControls() {
    const Boolean canned = IsS3Protocol(SelectedProtocol());
    SetControlVisible(ID(kPermissionsUnixEditor), !canned);
    SetControlVisible(ID(kPermissionsS3Editor), canned);
    // A protocol change alone can flip OK: a host is enough for FTP, while S3 also needs an access
    // index above 0.
    UpdateOKButton();
}

void UploadPermissionsSheet::UpdateOKButton() {
    String255 host;
    GetControlTextString(ID(kPermissionsHostField), host);
    Boolean ok = host.length > 0;
    if (IsS3Protocol(SelectedProtocol())) {
        HIViewRef s3 = GetControl(ID(kPermissionsS3Editor));
        ok = ok && s3 != nullptr && S3PermissionsViewGetACL(s3) > 0;
    }
    SetControlEnabled(ID(kPermissionsOKButton), ok);
}

Boolean UploadPermissionsSheet::GetResult(UploadPermissionRule& rule) {
    // When the sheet was not confirmed, the caller's rule is left unchanged.
    if (!confirmed)
        return false;
    rule.protocol = SelectedProtocol();
    GetControlTextString(ID(kPermissionsHostField), rule.host);
    GetControlTextString(ID(kPermissionsPathField), rule.path);
    // Folders are absolute: none typed is the server's root.
    if (rule.path.Empty() || rule.path.Chars()[0] != '/') {
        // "pub" becomes "/pub", and an empty field becomes "/".
        String2502 absolute("/");
        absolute.Append(rule.path);
        rule.path = absolute;
    }
    if (IsS3Protocol(rule.protocol)) {
        HIViewRef s3 = GetControl(ID(kPermissionsS3Editor));
        rule.mode = GetS3ACLName(s3 != nullptr ? S3PermissionsViewGetACL(s3) : 0);
    } else {
        HIViewRef unix = GetControl(ID(kPermissionsUnixEditor));
        rule.mode = PermissionsToOctalText(unix != nullptr ? PermissionsViewGetPermissions(unix) : 0644);
    }
    return true;
}

OSStatus UploadPermissionsSheet::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) == kEventClassTextField && GetEventKind(event) == kEventTextDidChange) {
        UpdateOKButton();
        return noErr;
    }
    if (GetEventClass(event) == kEventClassPermissions &&
        GetEventKind(event) == kEventPermissionsValueChanged) {
        UpdateOKButton();
        return noErr;
    }
    return MyWindow::HandleEvent(call, event);
}

Boolean UploadPermissionsSheet::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                              UInt32 menuContext) {
    switch (command.commandID) {
    case kProtocolCommand:
        ShowPermissionControls();
        return true;
    case kPermissionsOKCommand: {
        String255 host;
        GetControlTextString(ID(kPermissionsHostField), host);
        // With no host the command counts as handled, but the sheet stays open and unconfirmed.
        if (host.length == 0)
            return true;
        // Set before Dismiss, so that GetResult already accepts if it is asked while the sheet
        // closes.
        confirmed = true;
        Dismiss();
        return true;
    }
    case kPermissionsCancelCommand:
        confirmed = false;
        Dismiss();
        return true;
    default:
        return MyWindow::HandleCommand(command, modifiers, menuContext);
    }
}
