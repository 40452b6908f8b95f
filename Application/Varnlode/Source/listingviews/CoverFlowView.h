// CoverFlowView: the cover-flow style of the browser view ('Flow'). The
// upper half shows VarnlodeKit's cover-flow strip, hosted in a view of its
// own; the lower half the same list as the list style, on which it is
// built: everything the list does, its columns, keys, commands, user state
// and callbacks, is the list view's, less the disclosure triangles (no item
// is a container here). The strip mirrors the list: a row added or removed
// adds or removes its cover (the delegate describes it as a bookmark), the
// row last selected is the front cover; the user's pick of a cover selects
// its row, a double click opens it, and dragging covers puts them on the
// drag's pasteboard as bookmarks.
//
// Main OS thread only.
#pragma once

#include "VarnlodeKit/VLCoverFlow.h"
#include "listingviews/ListView.h"

#define kCoverFlowViewClassID CFSTR("com.tamvoro.coverflowview")

inline constexpr SInt32 kCoverFlowViewModuleCode = -118;

class CoverFlowView : public ListView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    void Destroy() override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    Boolean IsContainer(DataBrowserItemID item) override;

    OSType ListPropertyTag() override { return 'Flow'; }
    Boolean ListFillsView() override { return false; }
    Boolean ShowsDisclosure() override { return false; }
    void ListItemAdded(DataBrowserItemID item) override;
    void ListItemRemoved(DataBrowserItemID item) override;
    void ListItemSelected(DataBrowserItemID item) override;

    HIViewRef GetCocoaHostView() { return cocoaHostView; }
    VLCoverFlowView* GetCoverFlowView() { return coverFlowView; }
    VLCoverFlowDelegate* GetCoverFlowDelegate() { return coverFlowDelegate; }

    // The strip's procedures.
    friend void CoverFlowSelectCallback(void* view, UInt32 item);
    friend void CoverFlowOpenCallback(void* view, UInt32 item);
    friend void CoverFlowPasteboardCallback(void* view, UInt32 item, PasteboardRef pasteboard);

private:
    HIViewRef cocoaHostView = nullptr;
    VLCoverFlowView* coverFlowView = nullptr;
    VLCoverFlowDelegate* coverFlowDelegate = nullptr;
    Boolean selectingFromCoverFlow = false;
};

void CoverFlowSelectCallback(void* view, UInt32 item);
void CoverFlowOpenCallback(void* view, UInt32 item);
void CoverFlowPasteboardCallback(void* view, UInt32 item, PasteboardRef pasteboard);

// Creator of the cover-flow style, its registration, and its start-up.
OSStatus CreateCoverFlowView(MyDataBrowser* browser, CFDictionaryRef description,
                             MyDataBrowserImplementation*& view);
void RegisterCoverFlowViewCreator();
OSStatus InitCoverFlowViewCallbacks(SInt32& component);
