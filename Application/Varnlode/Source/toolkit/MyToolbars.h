// Toolbars from property lists: each window's toolbar is described by a
// bundle resource named after the window with the extension ".toolbar", an
// XML property list whose root is a dictionary:
//   "ToolbarIdentifier" (string, required), "AutoSavesConfig" and
//   "IsConfigurable" (Booleans), "AllowedToolbarItemIdentifiers" and
//   "DefaultToolbarItemIdentifiers" (arrays, required),
//   "SelectableToolbarItemIdentifiers" (array, optional: empty),
//   "ToolbarItems" (dictionary, required): identifier -> item description
//   with the Booleans "AllowDuplicates" (1), "CantBeRemoved" (2),
//   "AnchoredLeft" (4), "IsSeparator" (8), "SendCmdToUserFocus" (16),
//   "LabelDisabled" (32) and "Selected" (128), and the strings "CommandID"
//   (its first four characters), "Label", "ToolTip", "IconCreator" and
//   "IconType".
// A description that is missing or malformed makes no toolbar at all
// (-4960 or the reading status); an identifier without a description makes
// no item (-4960). Lookups on a window's toolbar come with it.
//
// Main thread only.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "HIToolbox/HIToolbar.h"
#include "HIToolbox/MacWindows.h"
#include "macbinary/SafeString.h"

// Reads "<name>.toolbar" and makes its toolbar. On success the four
// collections and the toolbar are the caller's to release, and `neverConfigured`
// tells that the preferences hold no saved configuration of the toolbar
// ("HIToolbar Config <identifier>"); on failure the collections are nil.
OSStatus CreateToolbarFromPlist(const SafeString& name, CFArrayRef& allowed, CFArrayRef& defaults,
                                CFArrayRef& selectable, CFDictionaryRef& items, HIToolbarRef& toolbar,
                                Boolean& neverConfigured);
// One item from its description (the caller releases it).
OSStatus CreateToolbarItem(const SafeString& identifier, CFDictionaryRef items, HIToolbarItemRef& item);
// True and the toolbar when the window has one; the variable is untouched
// otherwise.
Boolean MyGetWindowToolbar(WindowRef window, HIToolbarRef& toolbar);
// The first item (in toolbar order) whose identifier is exactly the one
// given; it stays the toolbar's.
Boolean FindToolbarItemByIdentifier(HIToolbarRef toolbar, const SafeString& identifier,
                                    HIToolbarItemRef& item);
// The item's identifier; empty when it cannot be had.
void GetToolbarItemIdentifier(HIToolbarItemRef item, SafeString& identifier);
void SafeReleaseToolbar(HIToolbarRef toolbar);
