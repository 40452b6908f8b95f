// Toolbars over QToolBar: a toolbar is an ordered set of items shown at the
// top of its window's content, above the views; its delegate (usually the
// window) tells which items it has and makes them.
//
// Making the items: when a toolbar is put into a window it asks its
// delegate's target for ('tbar', 1) the default identifiers (appended to the
// 'marr' mutable array) and makes each with ('tbar', 3) ('tbii' identifier,
// 'tbid' configuration data): the delegate answers noErr with the new item in
// 'tbit', whose creation reference passes to the toolbar. An autosaving
// toolbar that the user configured before makes the saved items instead (the
// application preference "HIToolbar Config <identifier>"). Separators, spaces
// and flexible spaces are the toolbar's own. ('tbar', 2) and ('tbar', 10)
// ask for the allowed and selectable identifiers, ('tbar', 4) for an item
// made from a drag ('drag'). The toolbar's own target hears ('tbar', 5) item
// added and 6 removed ('tbit', 'indx'), 7 display mode changed, 8 display
// size changed and 9 layout changed.
//
// An item is an HIObject of the system class "com.apple.hitoolbaritem", which
// a registered class may build on (its initialise event carries 'tbii' and
// 'attr'). Items hear ('tbit', 5) get persistent data (answer 'tbid'), 6
// create custom view (answer 'ctrl': the view, which then belongs to the item
// and sits in the window's view tree, so GetControlByID finds it) and 8
// perform action; an item whose perform action nobody handles sends its
// command (attributes 0x10000, the item as source) to its window, or to the
// user focus with kHIToolbarItemSendCmdToUserFocus.
//
// Display modes are Qt tool-button styles; the customisation sheet is a
// small dialog of the allowed items (shown with 'tcfg' reaching a window's
// standard handler); the toolbar button of a title bar is the toolbar's
// context menu here, which hides the toolbar through ('wind', 150).
//
// Main OS thread only. Dead toolbars and items are refused, never followed.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HIObject.h"
#include "HIToolbox/HIView.h"

using HIToolbarRef = struct OpaqueHIToolbarRef*;
using HIToolbarItemRef = struct OpaqueHIToolbarItemRef*;
using CGImageRef = struct OpaqueCGImageRef*;
using HIToolbarDisplayMode = UInt32;
using HIToolbarDisplaySize = UInt32;

enum : OptionBits {
    kHIToolbarNoAttributes = 0,
    kHIToolbarAutoSavesConfig = 1,
    kHIToolbarIsConfigurable = 2,
};

enum : OptionBits {
    kHIToolbarItemNoAttributes = 0,
    kHIToolbarItemAllowDuplicates = 1,
    kHIToolbarItemCantBeRemoved = 2,
    kHIToolbarItemAnchoredLeft = 4,
    kHIToolbarItemIsSeparator = 8,
    kHIToolbarItemSendCmdToUserFocus = 16,
    kHIToolbarItemLabelDisabled = 32,
    kHIToolbarItemDisabled = 64,
    kHIToolbarItemSelected = 128,
};

enum : HIToolbarDisplayMode {
    kHIToolbarDisplayModeDefault = 0,
    kHIToolbarDisplayModeIconAndLabel = 1,
    kHIToolbarDisplayModeIconOnly = 2,
    kHIToolbarDisplayModeLabelOnly = 3,
};
enum : HIToolbarDisplaySize {
    kHIToolbarDisplaySizeDefault = 0,
    kHIToolbarDisplaySizeNormal = 1,
    kHIToolbarDisplaySizeSmall = 2,
};

enum : EventClass { kEventClassToolbar = 'tbar', kEventClassToolbarItem = 'tbit' };
enum : EventKind {
    kEventToolbarGetDefaultIdentifiers = 1,
    kEventToolbarGetAllowedIdentifiers = 2,
    kEventToolbarCreateItemWithIdentifier = 3,
    kEventToolbarCreateItemFromDrag = 4,
    kEventToolbarItemAdded = 5,
    kEventToolbarItemRemoved = 6,
    kEventToolbarDisplayModeChanged = 7,
    kEventToolbarDisplaySizeChanged = 8,
    kEventToolbarLayoutChanged = 9,
    kEventToolbarGetSelectableIdentifiers = 10,

    kEventToolbarItemGetPersistentData = 5,
    kEventToolbarItemCreateCustomView = 6,
    kEventToolbarItemPerformAction = 8,

    kEventWindowToolbarSwitchMode = 150,
};
enum : EventParamName {
    kEventParamToolbar = 'tbar',
    kEventParamToolbarItem = 'tbit',
    kEventParamToolbarItemIdentifier = 'tbii',
    kEventParamToolbarItemConfigData = 'tbid',
    kEventParamMutableArray = 'marr',
    kEventParamIndex = 'indx',
    kEventParamControlRef = 'ctrl',
};
enum : UInt32 { kHICommandFromToolbarItem = 0x10000 };
enum : MenuCommand { kHICommandCustomizeToolbar = 'tcfg' };

// The toolbar's own items.
extern const CFStringRef kHIToolbarSeparatorIdentifier;
extern const CFStringRef kHIToolbarSpaceIdentifier;
extern const CFStringRef kHIToolbarFlexibleSpaceIdentifier;
extern const CFStringRef kHIToolbarCustomizeIdentifier;

// A new toolbar (retain count 1; CFRelease ends it).
OSStatus HIToolbarCreate(CFStringRef identifier, OptionBits attributes, HIToolbarRef* outToolbar);
OSStatus HIToolbarGetAttributes(HIToolbarRef toolbar, OptionBits* outAttributes);
OSStatus HIToolbarCopyIdentifier(HIToolbarRef toolbar, CFStringRef* outIdentifier);
// The object whose target hears the toolbar's requests (not retained).
OSStatus HIToolbarSetDelegate(HIToolbarRef toolbar, HIObjectRef delegate);
HIObjectRef HIToolbarGetDelegate(HIToolbarRef toolbar);
// Icon and label, icon only or label only; ('tbar', 7) when it changes.
OSStatus HIToolbarSetDisplayMode(HIToolbarRef toolbar, HIToolbarDisplayMode mode);
OSStatus HIToolbarGetDisplayMode(HIToolbarRef toolbar, HIToolbarDisplayMode* mode);
OSStatus HIToolbarSetDisplaySize(HIToolbarRef toolbar, HIToolbarDisplaySize size);
OSStatus HIToolbarGetDisplaySize(HIToolbarRef toolbar, HIToolbarDisplaySize* size);
// A new array of the items in order (the caller releases it).
OSStatus HIToolbarCopyItems(HIToolbarRef toolbar, CFArrayRef* outItems);
// An item made by the toolbar (its own identifiers) or its delegate; the
// caller releases it. eventNotHandledErr when nobody makes one.
OSStatus HIToolbarCreateItemWithIdentifier(HIToolbarRef toolbar, CFStringRef identifier, CFTypeRef configData,
                                           HIToolbarItemRef* outItem);
// The toolbar retains the item; paramErr for an item in a toolbar already.
OSStatus HIToolbarInsertItemAtIndex(HIToolbarRef toolbar, HIToolbarItemRef item, CFIndex index);
OSStatus HIToolbarAppendItem(HIToolbarRef toolbar, HIToolbarItemRef item);
OSStatus HIToolbarRemoveItemAtIndex(HIToolbarRef toolbar, CFIndex index);
// The customisation sheet on the toolbar's window: the allowed items to show
// or hide and order, the display mode, the default set, and scripts or other
// files to add as items made from a drag. paramErr when the toolbar is not
// configurable or in no window.
OSStatus HIToolbarShowCustomizationSheet(HIToolbarRef toolbar);

// A new plain item (retain count 1; CFRelease ends it).
OSStatus HIToolbarItemCreate(CFStringRef identifier, OptionBits options, HIToolbarItemRef* outItem);
OSStatus HIToolbarItemCopyIdentifier(HIToolbarItemRef item, CFStringRef* outIdentifier);
OSStatus HIToolbarItemGetAttributes(HIToolbarItemRef item, OptionBits* outAttributes);
OSStatus HIToolbarItemChangeAttributes(HIToolbarItemRef item, OptionBits setThese, OptionBits clearThese);
OSStatus HIToolbarItemSetLabel(HIToolbarItemRef item, CFStringRef label);
OSStatus HIToolbarItemCopyLabel(HIToolbarItemRef item, CFStringRef* outLabel);
// The short text is the tool tip and the accessible description.
OSStatus HIToolbarItemSetHelpText(HIToolbarItemRef item, CFStringRef shortText, CFStringRef longText);
OSStatus HIToolbarItemCopyHelpText(HIToolbarItemRef item, CFStringRef* outShort, CFStringRef* outLong);
OSStatus HIToolbarItemSetCommandID(HIToolbarItemRef item, MenuCommand command);
OSStatus HIToolbarItemGetCommandID(HIToolbarItemRef item, MenuCommand* outCommand);
// The item keeps its own reference to the icon or image.
OSStatus HIToolbarItemSetIconRef(HIToolbarItemRef item, IconRef icon);
OSStatus HIToolbarItemSetImage(HIToolbarItemRef item, CGImageRef image);
OSStatus HIToolbarItemSetEnabled(HIToolbarItemRef item, Boolean enabled);
Boolean HIToolbarItemIsEnabled(HIToolbarItemRef item);
// The toolbar the item is in (nil when none).
HIToolbarRef HIToolbarItemGetToolbar(HIToolbarItemRef item);
// The item's custom view once its toolbar made it (nil for a plain item).
HIViewRef HIToolbarItemGetView(HIToolbarItemRef item);
// What a click on the item does: perform action, else its command.
OSStatus HIToolbarItemPerformAction(HIToolbarItemRef item);

// The window's toolbar (retained by the window; nil takes it away), shown
// at the top of the content; the window grows by the toolbar's height so the
// content keeps its size, and shrinks when it is hidden.
OSStatus SetWindowToolbar(WindowRef window, HIToolbarRef toolbar);
// noErr and nil for a window without one.
OSStatus GetWindowToolbar(WindowRef window, HIToolbarRef* outToolbar);
OSStatus ShowHideWindowToolbar(WindowRef window, Boolean show, Boolean animate);
Boolean IsWindowToolbarVisible(WindowRef window);
