// The address field of the main browser window: a completing text field
// (control ('Atxt', 1)) that keeps Return to itself, hosted by the toolbar
// item "com.tamvoro.varnlode.toolbar.autocompleteedittext" in a plain
// container 50 points wide at least and 24 high, the field 7 points in from
// each side, 16 high and centred. Screen readers hear the field by the item's
// label; the container is an unnamed group they pass over.
//
// The window reaches its field through the functions below, each of which
// does nothing (or answers false, an empty text or the lookup's failure)
// for a window without one. Main OS thread only.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/HIToolbar.h"
#include "HIToolbox/MacWindows.h"
#include "toolkit/AutoCompleteCaches.h"

inline constexpr char kAddressToolbarItemIdentifier[] = "com.tamvoro.varnlode.toolbar.autocompleteedittext";
inline constexpr ControlID kAddressFieldID = {'Atxt', 1};

// The item from the window's item descriptions; the caller's on success.
OSStatus CreateAddressToolbarItem(CFDictionaryRef descriptions, HIToolbarItemRef& item);

OSStatus GetAddressField(WindowRef window, ControlRef& field);
// A new string the caller releases; empty without a field.
CFStringRef CopyAddressFieldText(WindowRef window);
// Sets the text; a text-changed event follows.
void SetAddressFieldText(WindowRef window, CFStringRef text);
Boolean HasAddressField(WindowRef window);
// Focuses the field (unless it has the focus) and selects all its text.
void FocusAddressField(WindowRef window);
void SetAddressFieldCache(WindowRef window, CFDictionaryRef cache, AutoCompleteMatchProc match,
                          AutoCompleteOrderProc order);
void SetAddressFieldFontID(WindowRef window, ThemeFontID id);
Boolean IsAddressField(WindowRef window, ControlRef control);
