// The permission editors. PermissionsView edits a Unix mode with nine check
// boxes (read, write, execute of owner, group and others), an octal text the
// user types (digits only, three at most) and the symbolic text, always in
// agreement; several items at once show mixed boxes and no texts.
// S3PermissionsView chooses one of S3's canned access controls from a popup,
// with a box that says whether one is chosen. Both take their controls from
// the nib "Permissions" (windows "Permissions" and "S3Permissions", content
// ('PERM', 1000)) and tell their superview of each change by the user with
// ('PERM', 1) sent to it. Main OS thread only.
#pragma once

#include "toolkit/MyHIView.h"

#define kPermissionsViewClassID CFSTR("com.tamvoro.varnlode.permissionsview")
#define kS3PermissionsViewClassID CFSTR("com.tamvoro.varnlode.s3permissionsview")
inline constexpr SInt32 kPermissionsViewsComponent = -113;

enum : EventClass { kEventClassPermissions = 'PERM' };
enum : EventKind { kEventPermissionsValueChanged = 1, kEventPermissionsTextChanged = 2 };
inline constexpr MenuCommand kPermissionToggleCommand = 'Ptog';

class PermissionsView : public MyHIView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;

    virtual void PostValueChangedEvent();
    virtual void SetPermissions(UInt32 mode);
    virtual UInt32 GetPermissions();
    virtual void SetMixedPermissions(UInt32 mask);
    virtual UInt32 GetMixedPermissions();
};

class S3PermissionsView : public MyHIView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;

    virtual void SetACL(SInt32 index);
    virtual SInt32 GetACL();
};

// Mode bits 0 to 8 of the boxes; 0 for a view of another class.
UInt32 PermissionsViewGetPermissions(HIViewRef view);
void PermissionsViewSetPermissions(HIViewRef view, UInt32 mode);
UInt32 PermissionsViewGetMixed(HIViewRef view);
void PermissionsViewSetMixed(HIViewRef view, UInt32 mask);
// The canned index the popup shows (0 none); 1 for a view of another class.
SInt32 S3PermissionsViewGetACL(HIViewRef view);
void S3PermissionsViewSetACL(HIViewRef view, SInt32 index);
void RegisterPermissionsViewsStartup();
