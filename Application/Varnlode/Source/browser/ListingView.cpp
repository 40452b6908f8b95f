/*
 * Builds and runs a pane that lists one folder: a data browser in the middle, a status band above
 * it and a path bar below. Initialize creates these parts and the delegate, then takes an optional
 * title, icon, location and entries from the creation event, which CreateListingViewWithListing
 * fills through MakeListingView. Commands, path bar callbacks and closing sheets reach the view
 * and are handed on to the delegate; news comes back through ListingViewOutcomeChanged, which
 * leads to ShowOutcome and from there to Layout. ListingViewStartup has to register the class
 * before a pane can be created by name, and it also connects the pane to the shared pane services.
 */
#include "browser/ListingView.h"
#include "VarnlodeKit/VLQuickLook.h"

#include "browser/ListingDelegate.h"
#include "browser/OpeningWindows.h"
#include "browser/PaneServices.h"
#include "browser/PaneUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/FileInfoCollection.h"
#include "model/ItemChangeNotices.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyWindow.h"
#include "toolkit/modelviews/PathBar.h"
#include "HIToolbox/MacWindows.h"

namespace {

// Filled in when ListingViewStartup registers the class, and needed again by ListingViewShutdown
// to unregister it.
HIObjectClassRef gListingViewClass = nullptr;

// Initialize reads the path bar preference under this pair of keys and TogglePathBar writes it
// there, so one choice serves all listing panes, whatever folder they show.
const String255 kDefaultHostKey("DEFAULT");
const String255 kShowPathBarKey("VarnlodeWindowShowPathBar");

// The least height of the band. Layout makes it taller when the text needs more than one line.
constexpr CGFloat kBandHeight = 34;
constexpr CGFloat kBandMargin = 8;
constexpr CGFloat kButtonWidth = 110;

// Gives null for null and for another kind of pane, which is why the module routines below can be
// called with whatever pane a window holds.
ListingView* ListingOf(VarnlodeView* view) {
    return dynamic_cast<ListingView*>(view);
}

// The left and right edges are always tied to the other view, so the width follows it. Top alone
// keeps the height and stays at the top, bottom alone does the same at the bottom, and both
// together make the view stretch.
void Bind(HIViewRef view, HIViewRef to, Boolean top, Boolean bottom) {
    HILayoutInfo layout{};
    layout.version = kHILayoutInfoVersionZero;
    if (top)
        layout.binding.top = {to, kHILayoutBindMin, 0};
    if (bottom)
        layout.binding.bottom = {to, kHILayoutBindMax, 0};
    layout.binding.left = {to, kHILayoutBindMin, 0};
    layout.binding.right = {to, kHILayoutBindMax, 0};
    HIViewSetLayoutInfo(view, &layout);
}

// ---- The path bar's questions

Boolean PathBarDragEntered(HIViewRef, DragRef drag, void* argument) {
    // The argument is the ListingView that Initialize handed to PathBarSetCallbacks as this, so
    // the cast gets back the same type that went in.
    return static_cast<ListingView*>(argument)->IsPathBarDragAcceptable(drag);
}

Boolean PathBarEntryAccepts(HIViewRef, const SafeString& url, DragRef drag, void* argument) {
    return static_cast<ListingView*>(argument)->TrackPathBarDrag(url, drag);
}

OSStatus PathBarEntryReceives(HIViewRef, const SafeString& url, DragRef drag, void* argument) {
    // ReceivePathBarDrag gives no status, so the path bar is told noErr however the drop ends.
    static_cast<ListingView*>(argument)->ReceivePathBarDrag(url, drag);
    return noErr;
}

void PathBarOpenURL(HIViewRef, const SafeString& url, void* argument) {
    static_cast<ListingView*>(argument)->OpenPathBarURL(url);
}

void PathBarShow(HIViewRef, void* argument) {
    // Shows the bar without touching the preference; TogglePathBar is the call that also records
    // the choice.
    static_cast<ListingView*>(argument)->SetPathBarVisible(true, true);
}

// Installed as gPaneServices.setListingURL at start-up. Shutdown compares the hook with this
// function's address before clearing it.
void SetListingURL(VarnlodeView* pane, const SafeString& url) {
    ListingViewListURL(pane, url);
}

// The result belongs to the caller, who must release it. The key is read as UTF-8 because some of
// the English texts hold characters such as the ellipsis.
CFStringRef Localized(const char* english) {
    CFStringRef key = CFStringCreateWithCString(nullptr, english, kCFStringEncodingUTF8);
    CFStringRef text = CopyLocalizedText(key);
    CFRelease(key);
    return text;
}

} // namespace

// Allocates and nothing more, so it cannot report a failure of the parts; that is left to
// Initialize.
OSStatus ListingView::Construct(MyHIViewBase*& object) {
    object = new ListingView;
    return noErr;
}

// Null until Initialize has set the delegate, so callers check the result before using it.
ListingDelegate* ListingView::Listing() {
    return dynamic_cast<ListingDelegate*>(delegate);
}

// The order matters: the delegate is made before the browser, which is created with it, and the
// event is read last, when there is something to show its listing in. A failing step returns its
// status at once.
OSStatus ListingView::Initialize(HIViewRef theView, EventRef event) {
    icon = nullptr;
    pathBar = nullptr;
    title = nullptr;
    OSStatus err = ListingBaseView::Initialize(theView, event);
    if (err != noErr)
        return err;
    HIRect bounds{};
    GetBounds(bounds);

    err = CreatePathBar(pathBar);
    if (err != noErr)
        return err;
    PathBarSetCallbacks(pathBar,
                        PathBarCallbacks{PathBarDragEntered, PathBarEntryAccepts, PathBarEntryReceives,
                                         PathBarOpenURL, PathBarShow},
                        this);
    err = HIViewAddSubview(theView, pathBar);
    if (err != noErr)
        return err;
    // The bar starts out shown. The call to SetPathBarVisible at the end therefore does nothing
    // when the preference is on, and hides the bar and gives back its height when it is off.
    HIViewSetVisible(pathBar, true);

    auto* made = new ListingDelegate;
    made->Init();
    // The view does not hold the delegate yet, so a delegate that failed to initialize has to be
    // destroyed here.
    if (made->InitStatus() != noErr) {
        err = made->InitStatus();
        made->Destroy();
        return err;
    }
    // From here on the view owns the delegate, and the early returns below leave it alone.
    SetDelegate(made);
    err = CreateDataBrowser(made, String255("Listing.browser"), browser);
    if (err != noErr)
        return err;
    err = HIViewAddSubview(theView, browser->GetView());
    if (err != noErr)
        return err;
    HIViewSetVisible(browser->GetView(), true);

    // The band that says how the listing stands: its text and Try Again.
    err = CreateSystemControl(nullptr, kSystemPlainView, HIRect{{0, 0}, {bounds.size.width, kBandHeight}},
                              nullptr, &band);
    // Made before the status is looked at, so that the single release after the controls is right
    // whether or not they could be created.
    CFStringRef retry = Localized("Try Again");
    if (err == noErr)
        err = CreateSystemControl(nullptr, kSystemStaticText, HIRect{{kBandMargin, 9}, {100, 17}}, CFSTR(""),
                                  &bandText);
    if (err == noErr)
        err = CreateSystemControl(nullptr, kSystemPushButton, HIRect{{0, 5}, {kButtonWidth, 24}}, retry,
                                  &retryButton);
    CFRelease(retry);
    if (err != noErr)
        return err;
    // A press of the button arrives as this command in HandleCommand, the same way a menu command
    // would.
    SetControlCommandID(retryButton, kRetryListingCommand);
    HIViewAddSubview(band, bandText);
    HIViewAddSubview(band, retryButton);
    HIViewAddSubview(theView, band);
    // Has to agree with bandVisible, which starts false: ShowOutcome compares with that flag to
    // decide whether the band must be shown or hidden.
    HIViewSetVisible(band, false);
    // Comes after all the controls are made, since Layout places the button whenever there is a
    // band.
    Layout();

    // The delegate is given its view and browser before the event is read, because the event's
    // listing is put into the delegate straight away.
    made->SetView(this);
    made->SetBrowser(browser);
    browser->LoadUserState();

    if (event != nullptr) {
        // The string is borrowed from the event. The copy is the view's own and is released in
        // Destroy.
        CFStringRef given = nullptr;
        if (GetEventParameter(event, kListingTitleParam, typeCFStringRef, nullptr, sizeof given, nullptr,
                              &given) == noErr &&
            given != nullptr)
            title = CFStringCreateCopy(nullptr, given);
        IconRef givenIcon = nullptr;
        if (GetEventParameter(event, kListingIconParam, typeVoidPtr, nullptr, sizeof givenIcon, nullptr,
                              &givenIcon) == noErr &&
            givenIcon != nullptr) {
            // The icon travels as a bare pointer, which the event does not count as a reference,
            // so the view acquires one of its own to outlive the caller's.
            icon = givenIcon;
            AcquireIconRef(icon);
        }
        CFStringRef url = nullptr;
        if (GetEventParameter(event, kListingURLParam, typeCFStringRef, nullptr, sizeof url, nullptr, &url) ==
                noErr &&
            url != nullptr) {
            FileInfoCollection* entries = nullptr;
            OSStatus failure = noErr;
            // True only when a failure code was given and is not noErr. With -43, for example, the
            // pane opens on the failure and needs no entries; with no code, or with noErr, a
            // location without entries ends in paramErr.
            const Boolean failed = GetEventParameter(event, kListingFailureParam, typeSInt32, nullptr,
                                                     sizeof failure, nullptr, &failure) == noErr &&
                                   failure != noErr;
            if (!failed && (GetEventParameter(event, kListingEntriesParam, typeVoidPtr, nullptr,
                                              sizeof entries, nullptr, &entries) != noErr ||
                            entries == nullptr))
                return paramErr;
            String2502 location;
            CFStringToPascalString(url, location);
            // The location is set first in both cases, since the failure or the entries that
            // follow are about that folder.
            err = made->GoToLocation(location);
            if (err != noErr)
                return err;
            if (failed) {
                String255 reply;
                CFStringRef said = nullptr;
                // The server's reply is optional; without one the failure is shown with the status
                // alone.
                if (GetEventParameter(event, kListingReplyParam, typeCFStringRef, nullptr, sizeof said,
                                      nullptr, &said) == noErr &&
                    said != nullptr)
                    CFStringToPascalString(said, reply);
                made->ShowListingFailure(failure, reply);
            } else {
                made->AddFiles(0, entries);
                // Listed whole: a folder of this disk follows its changes
                // from here on, as one listed in the pane does.
                made->ShowListingDone();
            }
        }
    }
    SetPathBarVisible(GetPrefBoolean(kDefaultHostKey, kShowPathBarKey), true);
    // Last, so that the band reflects whatever the event brought. A pane that was given no
    // location gets the text on how to begin.
    ShowOutcome();
    return noErr;
}

// The base class is torn down last, because removing the items still needs both the browser and
// the delegate.
void ListingView::Destroy() {
    if (icon != nullptr)
        ReleaseIconRef(icon);
    SafeCFRelease(title);
    // Cleared after the release so that GetIcon and GetTitle, which test for null, do not hand out
    // a released reference if they are called during the rest of the teardown.
    icon = nullptr;
    title = nullptr;
    // The items go before the browser does, each through ItemRemoved, so
    // that every item's block is freed.
    if (browser != nullptr && delegate != nullptr)
        browser->RemoveAll();
    ListingBaseView::Destroy();
}

// Stacks the three parts from top to bottom, and the browser gets what the others leave. In a pane
// 600 by 400 with a path bar 20 high and no band, the browser starts at 0 and is 380 high; with a
// one-line band of 34 it starts at 34 and is 346 high.
void ListingView::Layout() {
    HIRect bounds{};
    GetBounds(bounds);
    const CGFloat barHeight = IsPathBarVisible() ? GetPathBarHeight() : 0;
    const CGFloat width = bounds.size.width;
    // A failure's sentence may take more than one line: the band grows to
    // show it whole.
    CGFloat textHeight = 17;
    if (bandText != nullptr) {
        // Three margins are taken off: left of the text, between text and button, and right of the
        // button. A pane 600 wide leaves 600 - 110 - 24 = 466 for the text.
        HIRect text{{kBandMargin, 9},
                    {std::max<CGFloat>(0, width - kButtonWidth - 3 * kBandMargin), textHeight}};
        // The width has to be set before the best size is asked for, since the number of lines
        // depends on it. The frame is set again below with the height that came back.
        HIViewSetFrame(bandText, &text);
        HIRect wanted{};
        if (HIViewGetOptimalBounds(bandText, &wanted, nullptr) == noErr)
            textHeight = std::max<CGFloat>(textHeight, wanted.size.height);
        text.size.height = textHeight;
        HIViewSetFrame(bandText, &text);
    }
    // The 17 is the 9 above the text and 8 below it. One line of 17 gives exactly kBandHeight, 34;
    // a text 34 high gives a band of 51.
    const CGFloat fullBand = std::max<CGFloat>(kBandHeight, textHeight + 17);
    const CGFloat bandHeight = bandVisible ? fullBand : 0;
    if (band != nullptr) {
        // The band gets its full size even while hidden, so it is ready to be shown; only
        // bandHeight, which moves the browser, drops to 0.
        HIRect frame{{0, 0}, {width, fullBand}};
        HIViewSetFrame(band, &frame);
        Bind(band, GetView(), true, false);
        HIRect button{{std::max<CGFloat>(0, width - kButtonWidth - kBandMargin), 5}, {kButtonWidth, 24}};
        HIViewSetFrame(retryButton, &button);
    }
    if (browser != nullptr) {
        HIRect frame{{0, bandHeight},
                     {width, std::max<CGFloat>(0, bounds.size.height - bandHeight - barHeight)}};
        HIViewSetFrame(browser->GetView(), &frame);
        // Tied at top and bottom, so the browser takes up changes of height while the band and the
        // path bar keep theirs.
        Bind(browser->GetView(), GetView(), true, true);
    }
    if (pathBar != nullptr) {
        // Placed at the bottom edge even while hidden, so it is already in position when it is
        // made visible.
        HIRect frame{{0, bounds.size.height - GetPathBarHeight()}, {width, GetPathBarHeight()}};
        HIViewSetFrame(pathBar, &frame);
        Bind(pathBar, GetView(), false, true);
    }
}

// ---- How the listing stands

CFStringRef ListingView::CopyOutcomeText() {
    // A null result means that there is nothing to say and the band can be hidden. Other results
    // are new strings that the caller releases.
    ListingDelegate* d = Listing();
    if (d == nullptr)
        return nullptr;
    switch (d->GetOutcome()) {
    case kListingLoading:
        return Localized("Listing the folder…");
    case kListingFailed: {
        // Stopping a listing is the user's own doing, so it gets its own sentence instead of the
        // one for errors.
        if (d->GetOutcomeStatus() == userCanceledErr)
            return Localized("The listing was stopped before it was complete; nothing of it is shown.");
        String2502 text;
        GetFailureText(d->GetOutcomeStatus(), d->GetOutcomeReply(), text);
        CFStringRef reason = nullptr;
        MyCFStringCreateWithPascalString(text, reason);
        CFStringRef format = Localized("The folder could not be listed: %@");
        CFStringRef whole =
            CFStringCreateWithFormat(nullptr, nullptr, format, reason != nullptr ? reason : CFSTR(""));
        SafeCFRelease(reason);
        CFRelease(format);
        return whole;
    }
    case kListingGone:
        return Localized("This folder was deleted or moved away: the items shown are those it had.");
    case kListingPartial: {
        CFStringRef format = Localized("The listing is incomplete: %d entries could not be shown.");
        // The cast makes the argument match the %d of the format, as a variable argument list is
        // not converted.
        CFStringRef whole = CFStringCreateWithFormat(nullptr, nullptr, format, int(d->GetEntriesLeftOut()));
        CFRelease(format);
        return whole;
    }
    default: {
        // A window that lists nothing yet (a first start) says how to begin.
        String2502 url;
        // A folder that is simply listed has a location and needs no text. Without a location this
        // pane has not been used yet.
        if (d->GetListedURL(url))
            return nullptr;
        return Localized("Nothing is open yet. To connect to a server, press Ctrl+L and type its address "
                         "(such as ftp://ftp.example.com/), or choose File > New Connection… To open a "
                         "folder on this computer, choose Go > Go to Folder… (Shift+Ctrl+G).");
    }
    }
}

// Brings the text, the button and the height of the band in line with the delegate. It is safe to
// repeat when nothing has changed.
void ListingView::ShowOutcome() {
    CFStringRef text = CopyOutcomeText();
    const Boolean show = text != nullptr;
    if (show) {
        // Set before Layout runs, because Layout measures this text to find the height.
        HIViewSetText(bandText, text);
        CFRelease(text);
    }
    ListingDelegate* d = Listing();
    String2502 listed;
    // Try Again needs a location to list and makes no sense during a listing, so it is missing
    // while loading and beside the text on how to begin. It does show for failed, partial and
    // deleted folders.
    const Boolean canRetry = d != nullptr && d->GetOutcome() != kListingLoading && d->GetListedURL(listed);
    HIViewSetVisible(retryButton, canRetry);
    // This is about visibility only. A band that stays visible is laid out again as well, since
    // its new sentence may take more or fewer lines.
    const Boolean changed = show != bandVisible;
    if (changed) {
        bandVisible = show;
        HIViewSetVisible(band, show);
    }
    // The band's height follows its text.
    if (changed || show)
        Layout();
    // Sent even when the band did not change, as the outcome may have moved on without a text of
    // its own.
    NotifyStatusChanged();
}

// ---- Commands

Boolean ListingView::UpdateCommandStatus(HICommandExtended& command) {
    if (command.commandID == kShowHidePathBarCommand && CanShowHidePathBar()) {
        SetCommandSourceEnabled(command, true);
        // The menu part of the command source is valid only when the command comes from a menu;
        // for a button there is no item to rename.
        if ((command.attributes & kHICommandFromMenu) != 0) {
            CFStringRef text = Localized(IsPathBarVisible() ? "Hide Path Bar" : "Show Path Bar");
            SetMenuItemTextWithCFString(command.source.menu.menuRef, command.source.menu.menuItemIndex, text);
            CFRelease(text);
        }
        return true;
    }
    if (command.commandID == kRetryListingCommand) {
        // Enabled by the same test that HandleCommand makes before it lists again.
        String2502 url;
        ListingDelegate* d = Listing();
        SetCommandSourceEnabled(command, d != nullptr && d->GetListedURL(url));
        return true;
    }
    return ListingBaseView::UpdateCommandStatus(command);
}

Boolean ListingView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (command.commandID == kShowHidePathBarCommand && CanShowHidePathBar()) {
        TogglePathBar();
        return true;
    }
    // The command counts as handled even when no location is there to list, so it does not travel
    // on to the base class.
    if (command.commandID == kRetryListingCommand) {
        String2502 url;
        ListingDelegate* d = Listing();
        if (d != nullptr && d->GetListedURL(url))
            d->ListURL(url);
        return true;
    }
    return ListingBaseView::HandleCommand(command, modifiers, menuContext);
}

// The delegate is asked first, and a sheet that it recognizes as its own goes no further. The two
// routines below differ: they tell the delegate and then the base class in every case.
Boolean ListingView::ChildSheetClosed(MyWindow* sheet, OSType code) {
    ListingDelegate* d = Listing();
    if (d != nullptr && d->EntrySheetDidEnd(sheet, code))
        return true;
    return ListingBaseView::ChildSheetClosed(sheet, code);
}

void ListingView::AlertSheetDidEnd(SInt16 item, OSType code) {
    if (ListingDelegate* d = Listing())
        d->AlertSheetDidEnd(item, code);
    ListingBaseView::AlertSheetDidEnd(item, code);
}

void ListingView::NavSheetDidEnd(OSType code, OSStatus result, const FileSpec& file) {
    if (ListingDelegate* d = Listing())
        d->NavSheetDidEnd(code, result, file);
    ListingBaseView::NavSheetDidEnd(code, result, file);
}

// ---- What the window asks

OSStatus ListingView::BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) {
    // The base class goes first and its answer is what the caller gets; Layout has no status to
    // add.
    OSStatus answer = ListingBaseView::BoundsChanged(attributes, previous, current);
    Layout();
    return answer;
}

OSStatus ListingView::GetOptimalBounds(HISize& size) {
    ListingBaseView::GetOptimalBounds(size);
    // The path bar counts only while it is shown. The band is not included.
    if (IsPathBarVisible())
        size.height += GetPathBarHeight();
    return noErr;
}

// Derives the name from the listed location without its scheme, so a window's frame is kept by
// folder. With no location the base class's name is used.
CFStringRef ListingView::CopyFrameAutosaveName() {
    String2502 url;
    ListingDelegate* d = Listing();
    if (d == nullptr || !d->GetListedURL(url))
        return ListingBaseView::CopyFrameAutosaveName();
    String2502 plain;
    CopyPlainURL(url, plain);
    RemoveURLScheme(plain, true);
    CFStringRef name = nullptr;
    MyCFStringCreateWithPascalString(plain, name);
    return name;
}

CFStringRef ListingView::GetTitle() {
    // The base class's answer wins, and the title from the creation event is the fallback. It goes
    // out as a copy, so the caller's release leaves the view's own reference alone.
    CFStringRef answered = ListingBaseView::GetTitle();
    if (answered != nullptr)
        return answered;
    return title != nullptr ? CFStringCreateCopy(nullptr, title) : nullptr;
}

IconRef ListingView::GetIcon() {
    IconRef answered = ListingBaseView::GetIcon();
    if (answered == nullptr && icon != nullptr) {
        // One more reference for the caller, so that releasing the answer does not use up the one
        // Destroy will release.
        AcquireIconRef(icon);
        answered = icon;
    }
    return answered;
}

OSType ListingView::GetViewStyle() {
    return browser != nullptr ? browser->GetViewStyle() : 0;
}

// ---- The path bar

Boolean ListingView::CanShowHidePathBar() {
    // Both the menu update and the command handling ask this first, so a subclass that answers
    // false has the command passed on to the base class.
    return true;
}

Boolean ListingView::IsPathBarVisible() {
    // Latent visibility is the bar's own setting, whether or not the views around it are visible.
    // That makes the answer usable during Initialize, before the pane is on screen.
    return pathBar != nullptr && HIViewIsLatentlyVisible(pathBar);
}

void ListingView::TogglePathBar() {
    const Boolean show = !IsPathBarVisible();
    // Saved here and not in SetPathBarVisible, so only the command changes what new panes start
    // with.
    SetPrefBoolean(kDefaultHostKey, kShowPathBarKey, show);
    SetPathBarVisible(show, true);
}

void ListingView::OpenPathBarURL(const SafeString& url) {
    if (ListingDelegate* d = Listing())
        d->NavigateToFolder(String2502(url));
}

void ListingView::SetPathBarVisible(Boolean show, Boolean) {
    // Nothing may happen when the bar already stands as asked: the height is changed by a
    // difference, and a second call would add or take it twice.
    if (pathBar == nullptr || IsPathBarVisible() == show)
        return;
    const CGFloat delta = show ? GetPathBarHeight() : -GetPathBarHeight();
    // Shown before the resize and hidden only after it. The resize can run Layout through
    // BoundsChanged, and Layout counts the bar by its visibility, so the bar's space is accounted
    // for while the size changes.
    if (show)
        HIViewSetVisible(pathBar, true);
    WindowRef window = GetView() != nullptr ? HIViewGetWindow(GetView()) : nullptr;
    if (window != nullptr && GetMyWindow() != nullptr) {
        // The window grows or shrinks so that the browser keeps its size.
        Rect frame{};
        if (GetWindowBounds(window, kWindowStructureRgn, &frame) == noErr) {
            // Only the bottom edge moves, so the window stays where it is. With a bar 20 high,
            // hiding it takes a bottom of 500 to 480. The casts are there because a Rect holds
            // 16-bit coordinates.
            frame.bottom = SInt16(frame.bottom + SInt16(delta));
            SetWindowBounds(window, kWindowStructureRgn, &frame);
        }
    } else {
        // Without a window of its own to resize, as can be the case during Initialize, the pane
        // changes its own frame by the same difference.
        HIRect frame{};
        GetFrame(frame);
        frame.size.height = std::max<CGFloat>(0, frame.size.height + delta);
        SetFrame(frame);
    }
    if (!show)
        HIViewSetVisible(pathBar, false);
    Layout();
}

// ---- Module routines

namespace {

// Carries a fill routine of any type through a callback that takes only a plain function and a
// pointer. The context lives in this stack frame, so the callback may run only while
// CreateVarnlodeViewWith is running.
template <class F> OSStatus MakeListingView(F fill, ListingView*& view) {
    struct Context {
        F* fill;
    } context{&fill};
    VarnlodeView* pane = nullptr;
    OSStatus err = CreateVarnlodeViewWith(
        kListingDelegateName,
        [](EventRef event, void* data) { return (*static_cast<Context*>(data)->fill)(event); }, &context,
        pane);
    // Null after a failure, so the caller never gets a half-made pane.
    view = err == noErr ? ListingOf(pane) : nullptr;
    return err;
}

} // namespace

OSStatus CreateListingView(ListingView*& view) {
    // Adds nothing to the event, so the pane opens without a location.
    return MakeListingView([](EventRef) { return OSStatus(noErr); }, view);
}

OSStatus CreateListingViewWithListing(const SafeString& titleText, IconRef iconRef, const SafeString& url,
                                      FileInfoCollection* items, ListingView*& view) {
    return MakeListingView(
        [&](EventRef event) {
            // The parameters are set one after another, and the first failure skips the rest and
            // becomes the status of the whole creation. An empty title or a null icon is simply
            // left out.
            OSStatus err = noErr;
            CFStringRef text = nullptr;
            if (!titleText.Empty()) {
                MyCFStringCreateWithPascalString(titleText, text);
                err = text != nullptr
                          ? SetEventParameter(event, kListingTitleParam, typeCFStringRef, sizeof text, &text)
                          : OSStatus(coreFoundationUnknownErr);
                // The event keeps its own reference to a string parameter, so this one can go at
                // once.
                SafeCFRelease(text);
            }
            if (err == noErr && iconRef != nullptr)
                err = SetEventParameter(event, kListingIconParam, typeVoidPtr, sizeof iconRef, &iconRef);
            text = nullptr;
            if (err == noErr) {
                MyCFStringCreateWithPascalString(url, text);
                err = text != nullptr
                          ? SetEventParameter(event, kListingURLParam, typeCFStringRef, sizeof text, &text)
                          : OSStatus(coreFoundationUnknownErr);
                SafeCFRelease(text);
            }
            // Only the pointer travels, so the collection has to stay valid until the pane is
            // made. The location is always given here, and null items therefore make Initialize
            // answer paramErr.
            if (err == noErr)
                err = SetEventParameter(event, kListingEntriesParam, typeVoidPtr, sizeof items, &items);
            return err;
        },
        view);
}

void ListingViewListURL(VarnlodeView* view, const SafeString& url) {
    if (ListingView* listing = ListingOf(view))
        if (ListingDelegate* d = listing->Listing())
            d->ListURL(String2502(url));
}

Boolean ListingViewGetURL(VarnlodeView* view, SafeString& url) {
    ListingView* listing = ListingOf(view);
    ListingDelegate* d = listing != nullptr ? listing->Listing() : nullptr;
    // False for another kind of pane as well as for a listing pane without a location.
    return d != nullptr && d->GetListedURL(url);
}

Boolean IsListingView(VarnlodeView* view) {
    return ListingOf(view) != nullptr;
}

void ListingViewSetPathBarURL(VarnlodeView* view, const SafeString& url) {
    if (ListingView* listing = ListingOf(view))
        if (HIViewRef bar = listing->GetPathBarView())
            PathBarSetURL(bar, url);
}

void ListingViewOutcomeChanged(VarnlodeView* view) {
    if (ListingView* listing = ListingOf(view))
        listing->ShowOutcome();
}

OSStatus ListingViewStartup(SInt32& component) {
    component = -42;
    gPaneServices.setListingURL = SetListingURL;
    // The Quick Look menu item names what it will do.
    QuickLookPanelVisibleHook = VLIsQuickLookPanelVisible;
    // The last step, since its status is the answer of the whole start-up.
    return RegisterHIViewSubclass(kListingDelegateName, CFSTR("com.apple.hiview"), ListingView::Construct,
                                  gListingViewClass);
}

void ListingViewShutdown() {
    // The hooks are cleared only while they still point to what start-up put there, so a
    // replacement installed by someone else survives.
    if (gPaneServices.setListingURL == SetListingURL)
        gPaneServices.setListingURL = nullptr;
    if (QuickLookPanelVisibleHook == VLIsQuickLookPanelVisible)
        QuickLookPanelVisibleHook = nullptr;
    UnregisterHIObjectClass(gListingViewClass);
}

void RegisterListingViewStartup() {
    // Initialize fails without a path bar, so that module's start-up is registered along with this
    // one.
    RegisterPathBarStartup();
    // Every listing delegate listens to the item-change notices.
    RegisterItemChangeNotices();
    RegisterStartupShutdown(ListingViewStartup, ListingViewShutdown);
}
