// Toolbar items: the state a command source needs (enabled, label); the
// toolbar views that show them come with the window toolbars.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "HIToolbox/CarbonEvents.h"

using HIToolbarRef = struct OpaqueHIToolbarRef*;
using HIToolbarItemRef = struct OpaqueHIToolbarItemRef*;

// A new item (retain count 1; CFRelease ends it) with the identifier.
OSStatus HIToolbarItemCreate(CFStringRef identifier, OptionBits options, HIToolbarItemRef* outItem);
OSStatus HIToolbarItemSetEnabled(HIToolbarItemRef item, Boolean enabled);
Boolean HIToolbarItemIsEnabled(HIToolbarItemRef item);
OSStatus HIToolbarItemSetLabel(HIToolbarItemRef item, CFStringRef label);
OSStatus HIToolbarItemCopyLabel(HIToolbarItemRef item, CFStringRef* outLabel);
OSStatus HIToolbarItemCopyIdentifier(HIToolbarItemRef item, CFStringRef* outIdentifier);
