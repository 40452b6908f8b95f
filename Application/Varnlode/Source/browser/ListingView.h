// ListingView: the content pane that shows one folder of a server or of the
// local disk. It holds the data browser (described by "Listing.browser") and
// the path bar along its bottom edge, owns the ListingDelegate that does the
// listing work, and shows above the browser how the folder's listing stands
// while it is not simply listed: loading, failed with the error's text and a
// Try Again button, or listed in part.
//
// Made through the class "com.tamvoro.varnlode.listing" with the optional
// parameters 'Ltit' (title), 'Licn' (icon), 'Lurl' (the location) and 'Lfil'
// (its entries, required with 'Lurl'). The path bar shows when the preference
// VarnlodeWindowShowPathBar is on; 'PBsh' shows or hides it (the window grows
// or shrinks by the bar's height, so the browser keeps its size).
//
// Main OS thread only.
#pragma once

#include "browser/ListingBaseView.h"
#include "model/FileInfo.h"

class FileInfoCollection;
class ListingDelegate;

// A listing item on a drag: its packed FileInfo (read back only inside the
// program, and checked as it is unpacked).
enum : FlavorType { kListingItemFlavor = 'Finf' };

enum : MenuCommand {
    kShowHidePathBarCommand = 'PBsh',
    kRetryListingCommand = 'LTry', // the Try Again button of a failed listing
};

class ListingView : public ListingBaseView {
public:
    void Destroy() override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus GetOptimalBounds(HISize& size) override;
    // The band, the browser and the path bar are laid out again.
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    CFStringRef CopyFrameAutosaveName() override;
    CFStringRef GetTitle() override;
    IconRef GetIcon() override;
    // The listing's sheets end in its delegate.
    Boolean ChildSheetClosed(MyWindow* sheet, OSType code) override;
    void AlertSheetDidEnd(SInt16 item, OSType code) override;
    void NavSheetDidEnd(OSType code, OSStatus result, const FileSpec& file) override;

    virtual OSType GetViewStyle();
    virtual Boolean CanShowHidePathBar();
    virtual void TogglePathBar();
    // Drops on the path bar's folders: listing items and local files.
    virtual Boolean IsPathBarDragAcceptable(DragRef drag);
    virtual Boolean TrackPathBarDrag(const SafeString& url, DragRef drag);
    virtual void ReceivePathBarDrag(const SafeString& url, DragRef drag);
    virtual void OpenPathBarURL(const SafeString& url);
    virtual void SetPathBarVisible(Boolean show, Boolean animate);
    Boolean IsPathBarVisible();

    ListingDelegate* Listing();
    HIViewRef GetPathBarView() { return pathBar; }
    // The band's text while it shows (new for the caller; nil while hidden).
    CFStringRef CopyOutcomeText();
    HIViewRef GetRetryButton() { return retryButton; }
    // Shows the band as the delegate's listing stands.
    void ShowOutcome();

    static OSStatus Construct(MyHIViewBase*& object);

private:
    void Layout();

    IconRef icon = nullptr;
    HIViewRef pathBar = nullptr;
    CFStringRef title = nullptr;
    HIViewRef band = nullptr;
    HIViewRef bandText = nullptr;
    HIViewRef retryButton = nullptr;
    Boolean bandVisible = false;
};

OSStatus CreateListingView(ListingView*& view);
OSStatus CreateListingViewWithListing(const SafeString& title, IconRef icon, const SafeString& url,
                                      FileInfoCollection* items, ListingView*& view);
void ListingViewListURL(VarnlodeView* view, const SafeString& url);
Boolean ListingViewGetURL(VarnlodeView* view, SafeString& url);
Boolean IsListingView(VarnlodeView* view);
// The listing item of a drag item; false when it carries none or one that
// does not unpack.
Boolean ReadDraggedFileInfo(DragRef drag, UInt16 index, FileInfo& info);

// What the delegate asks of its pane (nothing for another kind of pane).
void ListingViewSetPathBarURL(VarnlodeView* view, const SafeString& url);
void ListingViewOutcomeChanged(VarnlodeView* view);

// The class's start-up (component -42) and shutdown; the start-up also
// tells the windows how to start a listing pane's listing.
OSStatus ListingViewStartup(SInt32& component);
void ListingViewShutdown();
void RegisterListingViewStartup();
