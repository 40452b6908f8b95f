// Nibs: windows and menus described in XML files "<name>.nib.xml" in the
// bundle's Resources folder.
//
// The format (every element and attribute is listed; anything else, an
// unknown kind or class id, or a malformed value is an error):
//
//   <nib>
//     <window name="Find" class="document" title="Find" frame="x y w h"
//             attributes="close collapse zoom resize toolbar compositing
//                         hide-on-suspend standard-handler"
//             default-button="SIGN 1" cancel-button="SIGN 2" visible="false">
//       <control .../> ...                  the content view's subviews
//     </window>
//     <menu name="MainMenu" title="File"> <item .../> ... </menu>
//   </nib>
//
// window class: document, modal, movable-modal, alert, movable-alert,
//   floating, utility, help, sheet, sheet-alert, toolbar, plain.
// <control> attributes:
//   kind      push, check, radio, popup, edit, static, image, scroll, tabs,
//             disclosure, progress, group, scroll-bar, separator, user-pane
//   class     a registered HIObject class id (instead of kind)
//   signature, id   the ControlID (four characters, a number)
//   command   a four-character command
//   title     the title or text
//   frame     "x y w h" in the superview
//   value, min, max   numbers
//   font      "small", "bold", "small bold" or a point size
//   password, multiline, hidden, disabled   "true" or "false" (password also for
//             a class built on the edit text)
//   icon      a theme icon name or an absolute image path
//   bindings  edges that follow the superview's: any of "left top right
//             bottom" (left+right stretches the width, right alone moves)
//   for       a static text only: the ControlID ("SIGN 1") of the field it
//             names; its Alt mnemonic then focuses the field and screen
//             readers announce the field by the label's text
//   A popup or tabs control holds one <menu> child: its items are the
//   pop-up's choices or the tabs' titles. Other children are <control>s.
// <item> attributes: title, command, key (one character), glyph (a key
//   without a character: "F1" to "F15", "up", "down", "left", "right",
//   "return", "enter", "tab", "space", "delete", "backspace", "escape",
//   "home", "end", "pageup", "pagedown", "help"), modifiers (any of
//   "shift option control no-command"), separator, disabled, checked,
//   hidden, dynamic; an <item> may hold one <menu> as its submenu.
// A menu bar is a <menu> whose items hold the bar's menus as submenus.
// Order in the file is the Tab order of the controls.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Menus.h"

using IBNibRef = struct OpaqueIBNibRef*;

enum : OSStatus {
    kIBCarbonRuntimeCantFindNibFile = -10960,
    // Also: a nib that is malformed, names an unknown element, kind or class
    // id, or holds a bad value.
    kIBCarbonRuntimeObjectNotOfRequestedType = -10961,
    kIBCarbonRuntimeCantFindObject = -10962,
};

// Reads and checks Resources/<name>.nib.xml of the main bundle.
OSStatus CreateNibReference(CFStringRef nibName, IBNibRef* outNibRef);
// The same from a file or from text in memory.
OSStatus CreateNibReferenceFromPath(const char* path, IBNibRef* outNibRef);
OSStatus CreateNibReferenceFromText(const char* xml, size_t length, IBNibRef* outNibRef);
void DisposeNibReference(IBNibRef nibRef);
// A new window, hidden unless the nib says visible; on any failure nothing
// is left made.
OSStatus CreateWindowFromNib(IBNibRef nibRef, CFStringRef name, WindowRef* outWindow);
OSStatus CreateMenuFromNib(IBNibRef nibRef, CFStringRef name, MenuRef* outMenu);
// The named menu becomes the root menu: the bar of every document window.
OSStatus SetMenuBarFromNib(IBNibRef nibRef, CFStringRef name);
