// Two small services of the browser windows and their panes.
//
// The deferred-release list lets a window let go of an object (the pane it
// has just replaced) while that object's own event handling may still be on
// the stack: the list holds one reference to each object handed to it until
// the next pass of the main loop, when a dormant timer, armed by every
// deferral, empties it in one go.
//
// The item-count text is what listing-like panes show in the window's status
// bar ("12 items", "1 item", "2 of 12 selected"), localized through the
// bundle's default string table with the English text as key and fallback.
//
// Main OS thread only.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFString.h"
#include "core/MyCFBasics.h"
#include "HIToolbox/Pasteboard.h"

// The start-up's component code.
inline constexpr SInt32 kPaneUtilitiesModule = -74;

// Takes over the caller's reference to a CF-type object (a view or any
// CFType) and releases it at the next pass of the main loop. Before the
// module has started (or after it stopped) the reference is released at
// once.
void DeferRelease(CFTypeRef object);
// Empties the list now (the timer's work).
void FlushDeferredReleases();
// How many objects wait in the list.
CFIndex CountDeferredReleases();

// "%d of %d selected" (selected, count) when some are selected, else
// "%d item" for one item and "%d items" otherwise; new for the caller.
CFStringRef FormatItemCount(SInt32 count, SInt32 selected);

// The text for the key of the bundle's default string table, the key itself
// when the table has none; new for the caller.
CFStringRef CopyLocalizedText(CFStringRef english);

// The clipboard cleared and synchronized for a copy (the caller releases
// it); nil when it cannot be had or cleared, or when another program changed
// it meanwhile, and then nothing is to be put on it.
PasteboardRef CopyClearedClipboard();
// The text as UTF-8 under the plain-text flavor of the pasteboard item.
OSStatus PutPlainText(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef text);

OSStatus PaneUtilitiesStartup(SInt32& component);
void PaneUtilitiesShutdown();
void RegisterPaneUtilitiesStartup();
