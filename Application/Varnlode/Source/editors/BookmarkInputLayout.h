// The bookmark editor's layout table, the bundle resource
// "BookmarkInput.plist": which components a form shows for a pair of
// protocol and action kinds, its title and its OK button's text. The root's
// "Protocols" array holds protocol groups (dictionaries of "Title", "Codes"
// of one-letter protocol codes and "Actions") and separator strings; each
// action entry holds "Codes" of two-letter action codes, "Components" (the
// class ids shown between the protocol and the buttons components),
// "WindowTitle" and an optional "OKButtonTitle".
//
// The lookup walks groups, their protocol codes, their entries and the
// entries' action codes in order, and the first match wins. A malformed
// group or entry on the way, or a code the kind splitter refuses, ends the
// lookup with false: the table must hold only valid codes.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "model/ProtocolKinds.h"

#define kBookmarkInputActionsKey CFSTR("Actions")
#define kBookmarkInputProtocolsKey CFSTR("Protocols")
#define kBookmarkInputCodesKey CFSTR("Codes")
#define kBookmarkInputTitleKey CFSTR("Title")
#define kBookmarkInputComponentsKey CFSTR("Components")
#define kBookmarkInputWindowTitleKey CFSTR("WindowTitle")
#define kBookmarkInputOKButtonTitleKey CFSTR("OKButtonTitle")

// The group and entry (the table's own, not retained) that serve the pair.
Boolean FindBookmarkInputLayout(CFDictionaryRef table, ProtocolKind protocol, ActionKind action,
                                CFDictionaryRef& group, CFDictionaryRef& entry);
// The value of the key when it is of the type, else nil.
CFArrayRef LayoutArray(CFDictionaryRef dictionary, CFStringRef key);
CFStringRef LayoutString(CFDictionaryRef dictionary, CFStringRef key);
