// Drags: items of flavored data the user drags between views, windows and
// programs.
//
// TrackDrag runs our own drag loop in a nested event loop on the main fiber
// (refused elsewhere, errAlreadyInModalLoop): views of ours under the pointer
// whose drag tracking is enabled get ('cntl', 18) enter, and when their
// handler sets 'cldg' (would accept) true, ('cntl', 19) within, ('cntl', 20)
// leave and ('cntl', 21) receive, each with 'drag'. Escape cancels. When the
// pointer leaves every window of ours the drag goes on as a QDrag to other
// programs: our flavors travel under private MIME types, text as text/plain,
// file URLs as text/uri-list, promised data fetched from the send procedure
// only when the receiver asks. A receiver asks after the drop: TrackDrag
// returns once it has asked and gone quiet (or never asked, or a minute
// passed), so that a promise kept at the drop is kept by a live drag.
//
// Drops from other programs arrive as QDropEvents on a view whose drag
// tracking is enabled and are handed to it as a drag of their own: local
// files as items with 'hfs ' (big-endian, as the Drag Manager defines it)
// and 'furl', text as one item with 'utxt' (UTF-16 with a byte-order mark)
// and 'TEXT' (UTF-8).
//
// Each drag also has a pasteboard (GetDragPasteboard) for flavors named by
// type identifiers; it travels beside the Drag Manager's flavors, to other
// programs with the clipboard's MIME forms (a promise stays in this
// process), and a drop from another program fills it as pasting fills the
// clipboard's items.
//
// What this desktop cannot do: other programs take no promised files
// ('phfs'), and no drop location is known outside our windows, so the
// standard drop location is never the trash.
//
// Main OS thread only. Stale drag references are refused (badDragRefErr).
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "HIToolbox/Events.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/Pasteboard.h"
#include "HIToolbox/QuickDraw.h"

#include <vector>

using DragItemRef = UInt32;
using FlavorType = OSType;
using FlavorFlags = UInt32;
using DragAttributes = UInt32;
using StandardDropLocation = OSType;

enum : OSErr {
    badDragRefErr = -1850,
    badDragItemErr = -1851,
    badDragFlavorErr = -1852,
    duplicateFlavorErr = -1853,
    cantGetFlavorErr = -1854,
    dragNotAcceptedErr = -1857,
    unsupportedForPlatformErr = -1858,
};

enum : FlavorFlags {
    flavorSenderOnly = 0x0001,
    flavorSenderTranslated = 0x0002,
    flavorNotSaved = 0x0004,
    flavorSystemTranslated = 0x0100,
    flavorDataPromised = 0x0200,
};

enum : DragAttributes {
    kDragHasLeftSenderWindow = 1u << 0,
    kDragInsideSenderApplication = 1u << 1,
    kDragInsideSenderWindow = 1u << 2,
};

enum : StandardDropLocation {
    kDragStandardDropLocationTrash = 'trsh',
    kDragStandardDropLocationUnknown = 'unkn',
};

// Flavors with a fixed form.
enum : FlavorType {
    kDragFlavorTypeHFS = 'hfs ',
    kDragFlavorTypePromiseHFS = 'phfs',
    kFlavorTypeUnicode = 'utxt',
    kFlavorTypeText = 'TEXT',
    kFlavorTypeFileURL = 'furl',
};
enum : Size {
    kHFSFlavorSize = 80,        // type, creator, Finder flags, FSSpec
    kPromiseHFSFlavorSize = 14, // type, creator, Finder flags, promised flavor
};

// Asked for the data of a promised flavor; it answers by
// SetDragItemFlavorData.
using DragSendDataProcPtr = OSErr (*)(FlavorType theType, void* dragSendRefCon, DragItemRef theItemRef,
                                      DragRef theDrag);
using DragSendDataUPP = DragSendDataProcPtr;

// Called as the pointer moves while the drag is tracked, before the views
// under it hear of the move, with the pointer in global coordinates.
using DragInputProcPtr = OSErr (*)(Point* mouse, SInt16* modifiers, void* dragInputRefCon, DragRef theDrag);
using DragInputUPP = DragInputProcPtr;
using DragImageFlags = UInt32;
enum : DragImageFlags { kDragStandardTranslucency = 0 };
using CGImageRef = struct OpaqueCGImageRef*;

OSErr NewDrag(DragRef* theDrag);
OSErr DisposeDrag(DragRef theDrag);

// Adds the flavor to the item (made when new); nil data promises it, to be
// asked of the send procedure. duplicateFlavorErr when the item has it.
OSErr AddDragItemFlavor(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, const void* dataPtr,
                        Size dataSize, FlavorFlags theFlags);
// Replaces the flavor's data from `dataOffset` on (the data grows to fit).
OSErr SetDragItemFlavorData(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, const void* dataPtr,
                            Size dataSize, UInt32 dataOffset);
OSErr SetDragSendProc(DragRef theDrag, DragSendDataUPP sendProc, void* dragSendRefCon);
OSErr SetDragInputProc(DragRef theDrag, DragInputUPP inputProc, void* dragInputRefCon);
// The picture that follows the pointer over our windows, translucent, its
// top-left corner `offset` points from the pointer (its pixels are points);
// it may change while the drag runs, and nil removes it. paramErr for a nil
// offset.
OSStatus SetDragImageWithCGImage(DragRef theDrag, CGImageRef image, const HIPoint* offset, DragImageFlags flags);
// The drag's pasteboard, which lives as long as the drag (not retained). A
// drag made here is owned by this process: put flavors without clearing it.
OSStatus GetDragPasteboard(DragRef theDrag, PasteboardRef* thePasteboard);

OSErr CountDragItems(DragRef theDrag, UInt16* numItems);
// Index from 1; badDragItemErr outside.
OSErr GetDragItemReferenceNumber(DragRef theDrag, UInt16 index, DragItemRef* theItemRef);
OSErr CountDragItemFlavors(DragRef theDrag, DragItemRef theItemRef, UInt16* numFlavors);
OSErr GetFlavorType(DragRef theDrag, DragItemRef theItemRef, UInt16 index, FlavorType* theType);
// cantGetFlavorErr when the item has no such flavor.
OSErr GetFlavorFlags(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, FlavorFlags* theFlags);
// A promised flavor is asked of the send procedure first.
OSErr GetFlavorDataSize(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, Size* dataSize);
// Copies at most *dataSize bytes from `dataOffset` and answers how many.
OSErr GetFlavorData(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, void* dataPtr,
                    Size* dataSize, UInt32 dataOffset);

// Current, mouse-down and mouse-up modifiers (any may be nil).
OSErr GetDragModifiers(DragRef theDrag, SInt16* modifiers, SInt16* mouseDownModifiers,
                       SInt16* mouseUpModifiers);
OSErr GetDragMouse(DragRef theDrag, Point* mouse, Point* globalPinnedMouse);
OSErr GetDragOrigin(DragRef theDrag, Point* globalInitialMouse);
OSErr GetDragAttributes(DragRef theDrag, DragAttributes* flags);
OSErr GetStandardDropLocation(DragRef theDrag, StandardDropLocation* outDropLocation);
OSErr SetStandardDropLocation(DragRef theDrag, StandardDropLocation dropLocation);
// The drop location as descriptor type and bytes ('null' and none when no
// receiver named one); the Apple Event library offers it as a descriptor.
OSErr GetDragDropLocationData(DragRef theDrag, OSType* descType, std::vector<unsigned char>* data);
OSErr SetDragDropLocationData(DragRef theDrag, OSType descType, const void* data, Size size);

// Runs the drag from the event's mouse position (its modifiers are the
// mouse-down ones) until the button is released: noErr when a view received
// it, dragNotAcceptedErr when the view under the pointer refused it,
// userCanceledErr when dropped on nothing or cancelled with Escape,
// unsupportedForPlatformErr when it left our windows holding nothing but
// promised files. The region is the drag's outline; none is drawn here.
OSErr TrackDrag(DragRef theDrag, const EventRecord* theEvent, RgnHandle theRegion);
