/*
 * Turns the state the synchroniser keeps for each net disk into what the pane shows and allows:
 * one table gives a row its text and icon, and a test over the selection decides the commands. No
 * state is cached here, so a notice, a new selection or a finished action recomputes animation,
 * buttons and toolbar from the live records. Actions work on a retained list of the selection. The
 * pane creates the list first and then adds the bar from the nib, placing both by hand from then
 * on; the delegate reaches the bar through its pane and does without it when there is none.
 */
#include "browser/NetDisksView.h"

#include "CoreFoundation/CFNotificationCenter.h"
#include "HIToolbox/Nibs.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/BookmarkNotifications.h"
#include "model/Keychain.h"
#include "model/URLStrings.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyMenus.h"
#include "transfers/NetDisks.h"
#include "windows/BookmarkPasteboard.h"

#include <cstring>
#include <vector>

namespace {

// ObserveFolder and StopObservingFolder both loop over this array, so a notice added here is
// registered and removed in the same pairs.
const CFStringRef kSyncNotices[] = {kVLNetDiskSyncDidBeginNotification, kVLNetDiskSyncDidEndNotification};

// The observer is the bare delegate pointer given at registration. The notification centre does
// not retain it, so the registration has to be gone before the delegate is.
void SyncNoticeCallback(CFNotificationCenterRef, void* observer, CFNotificationName name, const void*,
                        CFDictionaryRef) {
    static_cast<VLNetDisksViewDelegate*>(observer)->HandleSyncNotice(name);
}

// The client data is the delegate passed to AddChasingArrowsClient, which is why Destroy has to
// remove the client first.
void AnimationTick(void* delegate) {
    static_cast<VLNetDisksViewDelegate*>(delegate)->RedrawStatusColumn();
}

// The browser iterates with a plain function pointer and a context. The lambda in between captures
// nothing, so it converts to that pointer, and it casts the context back to the caller's visitor.
// A null browser means no visits, which leaves the caller's starting value as the result.
template <class F> void VisitItems(MyDataBrowser* browser, Boolean selectedOnly, F visit) {
    if (browser == nullptr)
        return;
    auto proc = [](MyDataBrowser*, DataBrowserItemID item, void* context) {
        (*static_cast<F*>(context))(item);
    };
    if (selectedOnly)
        browser->ForEachSelected(proc, &visit);
    else
        browser->ForEachItem(proc, &visit);
}

// The selected records, held: an action may change the collection (and so
// the rows) while the next one waits.
std::vector<CFDictionaryRef> HoldSelectedRecords(VLBookmarksViewDelegate* delegate, MyDataBrowser* browser) {
    std::vector<CFDictionaryRef> records;
    // A row without a record is skipped, so the list can be shorter than the selection. Each entry
    // carries one retain, which the caller gives back through ReleaseRecords.
    VisitItems(browser, true, [&](DataBrowserItemID item) {
        if (BookmarkRecord record = delegate->RecordOf(item)) {
            CFRetain(record);
            records.push_back(record);
        }
    });
    return records;
}

void ReleaseRecords(std::vector<CFDictionaryRef>& records) {
    for (CFDictionaryRef record : records)
        CFRelease(record);
    records.clear();
}

// A missing bar and a missing control give the same nil, so callers need just one test before they
// touch the button.
HIViewRef FindButton(HIViewRef bar, SInt32 id) {
    HIViewRef found = nullptr;
    if (bar == nullptr || HIViewFindByID(bar, HIViewID{kNetDiskButtonsSignature, id}, &found) != noErr)
        return nullptr;
    return found;
}

void SetLocalizedText(HIViewRef view, CFStringRef english) {
    CFStringRef text = CopyLocalizedText(english);
    HIViewSetText(view, text);
    CFRelease(text);
}

// An FTP login of a user (ssh logins may need no password: a key) whose
// password neither a keyring nor this run holds.
Boolean LacksUnkeptPassword(CFDictionaryRef record) {
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    // Each condition ends the question early: another protocol, no user, a password already in the
    // URL, or a running keychain. Only an FTP login with a user, no password and no keychain
    // service goes on to the lookup below.
    if (!BookmarkParseURL(record, protocol, action, host, path, user, password) || !IsFTPProtocol(protocol) ||
        user.Empty() || !password.Empty() || IsKeychainAvailable())
        return false;
    String255 found;
    const Boolean held =
        LookupKeychainInternetPassword(KeychainProtocolType(protocol), host, user, found) == noErr;
    // The password was fetched just to learn that it exists. explicit_bzero wipes it because a
    // plain memset on a buffer nobody reads again may be optimised away.
    explicit_bzero(found.Chars(), found.capacity);
    return !held;
}

} // namespace

// The three flags are busy, mountable and unmountable, in that order, and at most one is true for
// a state. CanMount, CanUnmount and CanSync compare the state itself instead of reading the flags,
// so a change to what a state offers has to be made in both places.
NetDiskStateLook LookOfNetDiskState(SInt32 state) {
    switch (state) {
    // Reads like an unmounted disk in the list but is not mountable; DeleteItem also treats this
    // state as a plain bookmark.
    case kNetDiskNoEntry:
        return {CFSTR("Unmounted"), 'NDum', false, false, false};
    case kNetDiskUnmounted:
        return {CFSTR("Unmounted"), 'NDum', false, true, false};
    case kNetDiskMounting:
        return {CFSTR("Mounting"), 0, true, false, false};
    case kNetDiskMounted:
        return {CFSTR("Mounted"), 'NDmt', false, false, true};
    // Unmounted with a last check for changes still to come.
    case kNetDiskChecking:
        return {CFSTR("Unmounting"), 0, true, false, false};
    case kNetDiskSynchronising:
        return {CFSTR("Syncing"), 0, true, false, false};
    // Mounted, with changes the synchroniser is about to send: it acts on
    // its own, so neither Unmount nor Sync is offered meanwhile.
    case kNetDiskChangesWaiting:
        return {CFSTR("Mounted"), 'NDmt', false, false, false};
    // The nil text tells CopyItemActionText to leave the cell blank, and busy is false so that an
    // unknown state cannot keep the animation running.
    default:
        return {nullptr, 0, false, false, false};
    }
}

// ---- Delegate: life cycle and rooting

void VLNetDisksViewDelegate::Init() {
    // -1 means no animation client. It is set before the base class initialises, so an override
    // reached from there would already read a valid value.
    animationClient = -1;
    CollectionPaneDelegate<kNetDisksPaneKind>::Init();
}

void VLNetDisksViewDelegate::Destroy() {
    // The animation holds a bare pointer to this delegate, so its client goes before the base
    // class tears anything down. Resetting the number keeps a second call from removing it twice.
    if (animationClient != -1) {
        RemoveChasingArrowsClient(animationClient);
        animationClient = -1;
    }
    CollectionPaneDelegate<kNetDisksPaneKind>::Destroy();
}

void VLNetDisksViewDelegate::SetCollection(CFDictionaryRef folder) {
    CollectionPaneDelegate<kNetDisksPaneKind>::SetCollection(BookmarkIsFolder(folder) ? folder : nullptr);
}

void VLNetDisksViewDelegate::SetRootFolder(CFDictionaryRef folder) {
    // The base class switches folders first, because the animation counts the browser's rows and
    // the buttons test its selection as they stand afterwards.
    CollectionPaneDelegate<kNetDisksPaneKind>::SetRootFolder(folder);
    UpdateBusyAnimation();
    UpdateButtons();
}

void VLNetDisksViewDelegate::ObserveFolder(CFDictionaryRef folder) {
    CollectionPaneDelegate<kNetDisksPaneKind>::ObserveFolder(folder);
    CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter();
    // The folder serves as the sender filter. A null sender would match the notices of every
    // sender, so only a bookmark record is registered.
    if (center == nullptr || !IsBookmarkRecord(folder))
        return;
    for (CFStringRef name : kSyncNotices)
        CFNotificationCenterAddObserver(center, this, SyncNoticeCallback, name, folder,
                                        CFNotificationSuspensionBehaviorDeliverImmediately);
}

void VLNetDisksViewDelegate::StopObservingFolder(CFDictionaryRef folder) {
    CollectionPaneDelegate<kNetDisksPaneKind>::StopObservingFolder(folder);
    CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter();
    // Removing with a null sender would drop these registrations for all folders instead of the
    // one being left.
    if (center == nullptr || folder == nullptr)
        return;
    for (CFStringRef name : kSyncNotices)
        CFNotificationCenterRemoveObserver(center, this, name, folder);
}

// Which of the two notices came does not matter: the states are read again rather than derived
// from the name.
void VLNetDisksViewDelegate::HandleSyncNotice(CFStringRef) {
    StatesChanged();
}

// The synchroniser stores every change of an entry's state with a change
// notice of its bookmark (mounted, unmounted, a check that ended): the
// buttons follow these too, not only the synchronisations.
void VLNetDisksViewDelegate::HandleBookmarkNotice(CFStringRef name, CFDictionaryRef folder,
                                                  CFDictionaryRef userInfo) {
    CollectionPaneDelegate<kNetDisksPaneKind>::HandleBookmarkNotice(name, folder, userInfo);
    // Notices for other folders stop here. The null test is needed because rootFolder may be null
    // as well, and two nulls would compare equal.
    if (folder != nullptr && folder == rootFolder)
        StatesChanged();
}

// Runs after notices and also directly after the delegate's own actions, so a click shows its
// effect without waiting for a notice.
void VLNetDisksViewDelegate::StatesChanged() {
    UpdateBusyAnimation();
    UpdateButtons();
    UpdateBrowserWindowToolbar(this);
}

// ---- Status column and animation

void VLNetDisksViewDelegate::CopyItemActionText(DataBrowserItemID item, IconRef& icon, CFStringRef& text) {
    // Both results start as null, so a folder, a row without a record and an unknown state all
    // yield an empty cell. Text and icon that are returned belong to the caller, who releases
    // them.
    icon = nullptr;
    text = nullptr;
    BookmarkRecord record = RecordOf(item);
    if (record == nullptr || BookmarkIsFolder(record))
        return;
    const NetDiskStateLook look = LookOfNetDiskState(GetNetDiskState(record));
    if (look.text == nullptr)
        return;
    text = CopyLocalizedText(look.text);
    icon = look.busy ? CopyChasingArrowsFrameIcon() : GetAppIconRef(look.icon);
    // A login whose password is nowhere to be had fails on every
    // synchronisation; the row says why rather than leaving it unsaid.
    if (text != nullptr && LacksUnkeptPassword(record)) {
        CFStringRef why = CopyLocalizedText(
            CFSTR("Needs its password, which could not be kept: no keyring service is running."));
        // "Unmounted" becomes "Unmounted. Needs its password, ...". The short text is released
        // only once the joined one exists; if the formatting fails, the row keeps the plain state.
        CFStringRef both = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%@. %@"), text, why);
        CFRelease(why);
        if (both != nullptr) {
            CFRelease(text);
            text = both;
        }
    }
}

void VLNetDisksViewDelegate::UpdateBusyAnimation() {
    // Counts the busy disks among all rows, not just the selected ones. Going from 0 to 2 adds one
    // client, from 2 to 1 changes nothing, and from 1 to 0 removes it, so the pane never holds
    // more than one client however many disks are busy.
    UInt32 busy = 0;
    VisitItems(browser, false, [&](DataBrowserItemID item) {
        if (BookmarkRecord record = RecordOf(item); record != nullptr && !BookmarkIsFolder(record))
            busy += LookOfNetDiskState(GetNetDiskState(record)).busy ? 1 : 0;
    });
    if (busy > 0 && animationClient == -1) {
        animationClient = AddChasingArrowsClient(this, AnimationTick);
    } else if (busy == 0 && animationClient != -1) {
        RemoveChasingArrowsClient(animationClient);
        animationClient = -1;
        // No tick follows the removal, so this last redraw replaces the animation frame still
        // standing in the rows.
        RedrawStatusColumn();
    }
}

// Runs on each animation tick, hence the update is limited to the status property and leaves the
// other columns alone.
void VLNetDisksViewDelegate::RedrawStatusColumn() {
    if (browser != nullptr)
        browser->UpdateAll(0, kNetDiskStatusProperty);
}

// ---- Buttons and commands

Boolean VLNetDisksViewDelegate::AllSelectedInState(SInt32 state) {
    // Starting from HasSelection makes an empty selection answer false; a loop over nothing would
    // otherwise leave true. Asked for kNetDiskMounted with rows mounted, unmounted, mounted, the
    // value goes true, false and stays false, the third state not being read at all.
    Boolean all = browser != nullptr && browser->HasSelection();
    VisitItems(browser, true, [&](DataBrowserItemID item) {
        if (all)
            all = GetNetDiskState(RecordOf(item)) == state;
    });
    return all;
}

Boolean VLNetDisksViewDelegate::CanMount() {
    return AllSelectedInState(kNetDiskUnmounted);
}

Boolean VLNetDisksViewDelegate::CanUnmount() {
    return AllSelectedInState(kNetDiskMounted);
}

Boolean VLNetDisksViewDelegate::CanSync() {
    // The same condition as CanUnmount: during a synchronisation the disk is in
    // kNetDiskSynchronising, so both are refused until it is mounted again.
    return AllSelectedInState(kNetDiskMounted);
}

void VLNetDisksViewDelegate::DoMount() {
    std::vector<CFDictionaryRef> records = HoldSelectedRecords(this, browser);
    // The pane is read once before the loop, so all transfers started by this action are reported
    // to the same one, whatever the actions change meanwhile.
    VarnlodeView* origin = pane;
    for (CFDictionaryRef record : records) {
        const SInt16 id = MountNetDisk(record);
        if (origin != nullptr)
            origin->WatchTransfer(id);
    }
    // The records are let go only after the last action; StatesChanged then reads the browser's
    // current rows and needs none of them.
    ReleaseRecords(records);
    StatesChanged();
}

// The last check after unmounting sends the changes made before it, so an
// unmount loses nothing the user saved into the folder.
void VLNetDisksViewDelegate::DoUnmount() {
    std::vector<CFDictionaryRef> records = HoldSelectedRecords(this, browser);
    // Unlike DoMount and DoSync, this gives the pane no transfer to watch; the progress shows
    // through the state alone.
    for (CFDictionaryRef record : records)
        UnmountNetDiskAndCheck(record);
    ReleaseRecords(records);
    StatesChanged();
}

void VLNetDisksViewDelegate::DoSync() {
    std::vector<CFDictionaryRef> records = HoldSelectedRecords(this, browser);
    VarnlodeView* origin = pane;
    for (CFDictionaryRef record : records) {
        const SInt16 id = SyncNetDiskNow(record);
        if (origin != nullptr)
            origin->WatchTransfer(id);
    }
    ReleaseRecords(records);
    StatesChanged();
}

void VLNetDisksViewDelegate::UpdateButtons() {
    // The cast gives null without a pane or with one of another class. Then both buttons come out
    // nil and nothing below is touched.
    auto* view = dynamic_cast<VLNetDisksView*>(pane);
    HIViewRef bar = view != nullptr ? view->GetButtonBar() : nullptr;
    HIViewRef sync = FindButton(bar, kNetDiskSyncButtonID);
    HIViewRef mount = FindButton(bar, kNetDiskMountButtonID);
    // One button serves two commands. The two conditions demand different states of the same
    // selection, so they are never both true. Two mounted disks give an enabled Unmount; one
    // mounted and one unmounted give a disabled Mount.
    const Boolean canMount = CanMount(), canUnmount = CanUnmount(), canSync = CanSync();
    if (mount != nullptr) {
        SetLocalizedText(mount, canUnmount ? CFSTR("Unmount") : CFSTR("Mount"));
        // The command changes together with the title, so a click sends what the button says.
        SetControlCommandID(mount, canUnmount ? kNetDiskUnmountCommand : kNetDiskMountCommand);
        HIViewSetEnabled(mount, canMount || canUnmount);
    }
    if (sync != nullptr) {
        SetLocalizedText(sync, CFSTR("Sync"));
        HIViewSetEnabled(sync, canSync);
    }
}

void VLNetDisksViewDelegate::EditStartedStopped(DataBrowserItemID item, Boolean started) {
    UpdateButtons();
    CollectionPaneDelegate<kNetDisksPaneKind>::EditStartedStopped(item, started);
}

void VLNetDisksViewDelegate::HandleSelectionChanged() {
    UpdateButtons();
    CollectionPaneDelegate<kNetDisksPaneKind>::HandleSelectionChanged();
}

Boolean VLNetDisksViewDelegate::UpdateCommandStatus(HICommandExtended& command) {
    Boolean can = false;
    switch (command.commandID) {
    case kNetDiskMountCommand:
        can = CanMount();
        break;
    case kNetDiskUnmountCommand:
        can = CanUnmount();
        break;
    case kNetDiskMountOrUnmountCommand: {
        const Boolean unmount = CanUnmount();
        // The item says what it would do, even while it cannot.
        if (command.attributes & kHICommandFromMenu) {
            // The command's source is a union whose menu part is filled only for a command from a
            // menu, so the attribute has to be tested before the menu is used.
            CFStringRef text = CopyLocalizedText(unmount ? CFSTR("Unmount") : CFSTR("Mount"));
            SetMenuItemTextWithCFString(command.source.menu.menuRef, command.source.menu.menuItemIndex, text);
            CFRelease(text);
        }
        can = unmount || CanMount();
        break;
    }
    case kNetDiskSyncCommand:
        can = CanSync();
        break;
    default:
        return CollectionPaneDelegate<kNetDisksPaneKind>::UpdateCommandStatus(command);
    }
    // A command that cannot run now is not answered here but left to the base class, as unknown
    // commands are.
    if (!can)
        return CollectionPaneDelegate<kNetDisksPaneKind>::UpdateCommandStatus(command);
    SetCommandSourceEnabled(command, true);
    return true;
}

Boolean VLNetDisksViewDelegate::ProcessCommand(HICommandExtended& command, UInt32 modifiers,
                                               UInt32 menuContext) {
    // Each action tests its condition again, since the states may have changed after the command
    // was last enabled. A refused command breaks out of the switch and goes on to the base class.
    switch (command.commandID) {
    case kNetDiskMountCommand:
        if (!CanMount())
            break;
        DoMount();
        return true;
    case kNetDiskUnmountCommand:
        if (!CanUnmount())
            break;
        DoUnmount();
        return true;
    case kNetDiskMountOrUnmountCommand:
        if (CanMount())
            DoMount();
        else if (CanUnmount())
            DoUnmount();
        else
            break;
        return true;
    case kNetDiskSyncCommand:
        if (!CanSync())
            break;
        DoSync();
        return true;
    default:
        break;
    }
    return CollectionPaneDelegate<kNetDisksPaneKind>::ProcessCommand(command, modifiers, menuContext);
}

Boolean VLNetDisksViewDelegate::ContextualMenu(MenuRef& menu) {
    // The caller's menu is assigned only on success, so a failed nib leaves it as it was.
    MenuRef made = nullptr;
    if (CreateMenuFromNibFile(String255("NetDisks"), String255("ContextualMenu"), made) != noErr ||
        made == nullptr)
        return false;
    menu = made;
    return true;
}

// ---- Drags and deletion

Boolean VLNetDisksViewDelegate::AddDragItem(DragRef drag, DataBrowserItemID item) {
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    // The parsed action is dropped: the new URL is built with the listing action instead. A row
    // whose record gives no URL puts nothing on the pasteboard.
    if (!BookmarkParseURL(RecordOf(item), protocol, action, host, path, user, password))
        return false;
    // A record keeps no password, at most the mark that the keychain holds
    // one; the mark goes with the listing so that it finds it there.
    String2502 url;
    BuildURL(url, protocol, kActionLI, host, path, user, password, kURLPlaceholderMode);
    BookmarkRecord listing = NewBookmarkRecordWithURL(url);
    if (listing == nullptr)
        return false;
    // The row's number becomes the pasteboard item's identifier, which keeps several dragged disks
    // apart. It is widened to pointer size before the cast to a pointer type.
    PutBookmarksOnDragPasteboard(drag, reinterpret_cast<PasteboardItemID>(uintptr_t(item)), listing);
    CFRelease(listing);
    return true;
}

Boolean VLNetDisksViewDelegate::AreDragFlavorsAcceptable(DragRef) {
    return false;
}

Boolean VLNetDisksViewDelegate::AcceptDrag(DragRef, DataBrowserItemID) {
    return false;
}

Boolean VLNetDisksViewDelegate::ReceiveDrag(DragRef, DataBrowserItemID) {
    return false;
}

void VLNetDisksViewDelegate::DeleteItem(DataBrowserItemID item) {
    BookmarkRecord record = RecordOf(item);
    if (!CanDeleteItem(item) || record == nullptr)
        return;
    // A folder the user made in the collection is no net disk: it goes as
    // in any collection.
    if (BookmarkIsFolder(record) || GetNetDiskState(record) == kNetDiskNoEntry) {
        CollectionPaneDelegate<kNetDisksPaneKind>::DeleteItem(item);
        return;
    }
    // Deleting may take the record out of its collection, and with it the collection's reference;
    // this retain keeps it valid until the call has returned.
    CFRetain(record);
    DeleteNetDisk(record);
    CFRelease(record);
    StatesChanged();
}

// ---- The pane

OSStatus VLNetDisksView::Construct(MyHIViewBase*& object) {
    object = new VLNetDisksView;
    return noErr;
}

OSStatus VLNetDisksView::CreateDelegate() {
    auto* made = new VLNetDisksViewDelegate;
    // Initialised before the pane gets it, so the pane never holds a delegate whose fields are
    // unset.
    made->Init();
    SetDelegate(made);
    return noErr;
}

OSStatus VLNetDisksView::CreateBrowser() {
    // The list has to exist first because AddButtons clears its layout and sizes it. The bar's
    // outcome is not part of the result, so a missing nib does not fail the pane.
    OSStatus err = CollectionPane<kNetDisksPaneKind>::CreateBrowser();
    if (err == noErr)
        AddButtons();
    return err;
}

// Without its bar the pane still works: the list fills it and the commands
// come from the menus.
void VLNetDisksView::AddButtons() {
    IBNibRef nib = nullptr;
    WindowRef window = nullptr;
    HIViewRef bar = nullptr;
    OSStatus err = CreateNibReference(CFSTR("NetDisks"), &nib);
    if (err == noErr)
        err = CreateWindowFromNib(nib, CFSTR("Buttons"), &window);
    if (err == noErr)
        err = HIViewFindByID(HIViewGetRoot(window), HIViewID{kNetDiskButtonsSignature, kNetDiskButtonBarID},
                             &bar);
    // The bar is taken out of the nib's window, which is disposed of below and would take its
    // subviews with it.
    if (err == noErr)
        err = HIViewRemoveFromSuperview(bar);
    if (err == noErr) {
        // A detached bar has no superview to hold it; if the pane refuses it, its reference is
        // given up here.
        err = HIViewAddSubview(GetView(), bar);
        if (err != noErr)
            CFRelease(bar);
    }
    if (err == noErr) {
        // Stored only once the bar is in the pane, so a bar that is not nil can be laid out and
        // searched for buttons.
        buttonBar = bar;
        HIRect frame{};
        HIViewGetFrame(bar, &frame);
        // The nib's height is kept before the first layout, which may make the bar lower in a
        // small pane.
        barHeight = frame.size.height;
        // The pane places both itself whenever its size changes: a pane is
        // made before its tab gives it a size, and edges that merely follow
        // the pane's would keep the list over the bar from then on.
        HILayoutInfo none;
        ClearLayoutInfo(none);
        HIViewSetLayoutInfo(bar, &none);
        if (browser != nullptr)
            HIViewSetLayoutInfo(browser->GetView(), &none);
        HIViewSetVisible(bar, true);
        if (CFStringRef name = CopyLocalizedText(CFSTR("Net disk actions"))) {
            HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(bar), 0,
                                                       CFSTR("AXDescription"), name);
            CFRelease(name);
        }
        LayoutButtons();
    }
    // Reached after success and failure alike; each object is disposed of only if it was made.
    if (window != nullptr)
        DisposeWindow(window);
    if (nib != nullptr)
        DisposeNibReference(nib);
}

// The bar along the bottom at its nib height, the list above it.
void VLNetDisksView::LayoutButtons() {
    if (buttonBar == nullptr)
        return;
    HIRect bounds{};
    GetBounds(bounds);
    // With a 40 point bar, bounds 300 high put it at 260 and leave the list 260. Bounds 25 high
    // give the bar all 25 and the list 0, so neither height goes negative.
    const CGFloat height = bounds.size.height > barHeight ? barHeight : bounds.size.height;
    HIRect bar{{bounds.origin.x, bounds.origin.y + bounds.size.height - height}, {bounds.size.width, height}};
    HIViewSetFrame(buttonBar, &bar);
    if (browser != nullptr) {
        HIRect rest{bounds.origin, {bounds.size.width, bounds.size.height - height}};
        HIViewSetFrame(browser->GetView(), &rest);
    }
}

OSStatus VLNetDisksView::BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) {
    // The base class handles the new bounds first, so the frames set by LayoutButtons are the ones
    // that stay; its answer is passed on unchanged.
    OSStatus answer = CollectionPane<kNetDisksPaneKind>::BoundsChanged(attributes, previous, current);
    LayoutButtons();
    return answer;
}
