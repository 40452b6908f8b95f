// The main window's toolbar items from its toolbar description: each item
// described in the "ToolbarItems" dictionary under its identifier gets its
// "Label", its "HelpText" and the command 'Vwti', and, when the toolbar asks
// for its view, a segmented view whose segments carry their own commands
// and images. The segmented view's id is ('Vwts', "ViewID"), by which the
// window finds it to ask for each segment's enabling.
//
// An item's description: "Label" (string, required), "HelpText" (string),
// "Segments" (array of dictionaries: "CommandID", its first four characters
// the segment's command, "Contents" the image's name, and "Label", the
// segment's name for screen readers and its tooltip, localized), "ViewID"
// (number), "BehaviorRadio" (the segments keep the last one clicked
// selected) and "SelectedSegment" (from 1). Optional keys of the wrong type
// count as absent.
//
// Main OS thread only.
#pragma once

#include "CoreFoundation/CFDictionary.h"
#include "HIToolbox/HIToolbar.h"
#include "HIToolbox/MacWindows.h"
#include "macbinary/SafeString.h"

inline constexpr SInt32 kToolbarItemsModule = -96;
inline constexpr OSType kSegmentedToolbarViewSignature = 'Vwts';

// The item of the identifier (the caller's on success). eventNotHandledErr
// for an identifier the dictionary does not describe (the toolkit's own
// items), -4960 for a description that is no dictionary or has no "Label".
OSStatus CreateWindowToolbarItem(const SafeString& identifier, CFDictionaryRef items, HIToolbarItemRef& item);
// The segmented view of the identifier's item in the window; nil when the
// description has no "ViewID" number or the window no such view.
HIViewRef FindSegmentedToolbarView(WindowRef window, CFDictionaryRef items, const SafeString& identifier);

OSStatus ToolbarItemsStartup(SInt32& component);
void ToolbarItemsShutdown();
// Registers the segmented view's module, then this one.
void RegisterToolbarItemsStartup();
