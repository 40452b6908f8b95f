// The two components every bookmark editor form has: the protocol pop-up
// first and the buttons last. The protocol component lists the protocol
// groups of the layout table that serve the form's action (separators
// between groups, never leading or doubled) and, when the user chooses a
// group for another protocol, asks the editor to re-target the form to the
// group's first protocol. The buttons component carries the editor's OK,
// Cancel and schedule buttons, whose commands the editor handles; it stores
// and loads nothing. Main OS thread only.
#pragma once

#include "editors/BIComponentView.h"
#include "HIToolbox/Menus.h"

#define kProtocolComponentClassID CFSTR("com.tamvoro.varnlode.protocol")
#define kButtonsComponentClassID CFSTR("com.tamvoro.varnlode.buttons")

enum : SInt32 { kProtocolPopupID = 2001, kProtocolStartupCode = -122, kButtonsStartupCode = -13 };
enum : MenuCommand { kProtocolCommand = 'Prot', kProtocolItemCommand = 'Igno' };
// The property of a pop-up item that refers to its protocol group.
enum : OSType { kProtocolItemProperty = 'Prot' };

class BIProtocolView : public BIComponentView {
public:
    void Destroy() override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
    Boolean TakeFocus() override;

    virtual OSStatus FillProtocolPopup(ProtocolKind protocol, ActionKind action);

protected:
    CFDictionaryRef info = nullptr;
};

class BIButtonsView : public BIComponentView {
public:
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
};

// Appends the group's item when one of its entries serves the action.
Boolean AddProtocolMenuItem(CFTypeRef group, MenuRef menu, ActionKind action);
// The first item whose group lists a code of the protocol.
Boolean FindProtocolMenuItem(ProtocolKind protocol, MenuRef menu, MenuItemIndex& item);

void RegisterProtocolViewStartup();
void RegisterButtonsViewStartup();
