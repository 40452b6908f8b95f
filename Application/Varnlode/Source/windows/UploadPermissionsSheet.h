// The sheet in which one upload-permission rule is entered or changed: the
// protocol, the server, the folder, and the permissions: a Unix mode in
// nine boxes and octal for the POSIX-style protocols, a canned access for
// S3. OK is enabled once a server is named and, for S3, an access chosen.
// Main thread.
#pragma once

#include "model/ProtocolKinds.h"
#include "toolkit/MyWindow.h"

inline constexpr OSType kUploadPermissionsSignature = 'PERM';
enum : SInt32 {
    kPermissionsProtocolPopup = 1,
    kPermissionsHostField = 2,
    kPermissionsPathField = 3,
    kPermissionsUnixEditor = 4,
    kPermissionsS3Editor = 5,
    kPermissionsOKButton = 6,
};

// One rule as the list and the sheet hold it; texts cut to 255 (host),
// 2502 (path) and 255 (mode) bytes.
struct UploadPermissionRule {
    ProtocolKind protocol = kProtocolFTP;
    String255 host;
    String2502 path;
    String255 mode;
};

// The protocols rules are kept for, in the pop-up's order.
inline constexpr ProtocolKind kUploadPermissionProtocols[] = {
    kProtocolFTP, kProtocolSFTP,          kProtocolVFTP,      kProtocolSCP,
    kProtocolS3,  kProtocolGoogleStorage, kProtocolCloudFiles};

// The rule a new one starts from when none is chosen as its template: the
// protocol, server and folder of the default URL (the listing in front)
// when it names a remote place; any other URL, a local folder's, gives FTP
// with the server and folder it names; no URL, or one that does not parse,
// FTP with nothing filled in. The mode is left empty.
UploadPermissionRule RuleFromDefaultURL(const SafeString& url);

class UploadPermissionsSheet : public MyWindow {
public:
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;

    // Fills the sheet from the template (nil: empty, the protocol of the
    // default URL when it has one). On failure the object is gone.
    virtual OSStatus Init(const UploadPermissionRule* rule, Boolean editing);
    // The rule as entered; false when the sheet was cancelled.
    virtual Boolean GetResult(UploadPermissionRule& rule);
    virtual void ShowPermissionControls();
    virtual void UpdateOKButton();

    Boolean IsEditing() const { return editing; }
    const UploadPermissionRule& Original() const { return original; }

private:
    // The event target's own set-up stays the toolkit's.
    using MyWindow::Init;
    ProtocolKind SelectedProtocol();
    UploadPermissionRule original;
    Boolean editing = false;
    Boolean confirmed = false;
};
