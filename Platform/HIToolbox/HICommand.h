// The command record that command events carry: what was chosen and where it
// came from (a menu item, a control or a window).
#pragma once

#include "CarbonCore/CarbonBase.h"

using MenuRef = struct OpaqueMenuRef*;
using ControlRef = struct OpaqueControlRef*;
using WindowRef = struct OpaqueWindowPtr*;
using MenuItemIndex = UInt16;
using MenuCommand = UInt32;

// Which source member of a command record is set.
enum : UInt32 {
    kHICommandFromMenu = 0x1,
    kHICommandFromControl = 0x2,
    kHICommandFromWindow = 0x4,
};

struct HICommandExtended {
    UInt32 attributes;
    MenuCommand commandID;
    union {
        ControlRef control;
        WindowRef window;
        struct {
            MenuRef menuRef;
            MenuItemIndex menuItemIndex;
        } menu;
    } source;
};

// The standard edit commands; a focused edit-text view answers their status
// and carries them out itself.
enum : MenuCommand {
    kHICommandUndo = 'undo',
    kHICommandRedo = 'redo',
    kHICommandCut = 'cut ',
    kHICommandCopy = 'copy',
    kHICommandPaste = 'past',
    kHICommandClear = 'clea',
    kHICommandSelectAll = 'sall',
};

// Window commands of the standard set.
enum : MenuCommand {
    kHICommandClose = 'clos',
    kHICommandSave = 'save',
    kHICommandSaveAs = 'svas',
};

// The event parameter type of a command record.
enum : UInt32 { typeHICommand = 'hcmd' };
