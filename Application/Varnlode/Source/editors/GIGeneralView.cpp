/*
 * Shows the kind, size, server and path of one item, or a summary of several, and has unknown
 * sizes calculated on request. SetItems fills the texts and then lets UpdateSizeControls choose
 * between the calculate button and the busy indicator. CalculateSizes sends one request for each
 * item without a size and counts it in pendingSizeRequests; SizeCalculated counts down again and
 * refreshes the controls. The callbacks carry only the end of a request, while the size arrives as
 * a separate change of the item. They hold the pane's address, so they must be dropped before the
 * pane goes.
 */
#include "editors/GetInfoPanes.h"

#include "core/MyNumberTexts.h"
#include "core/MyStringUtils.h"
#include "core/MySuspendedEvents.h"
#include "core/StartupRegistry.h"
#include "model/FileInfoCollection.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/ChasingArrowsViews.h"
#include "toolkit/MyEditText.h"
#include "transfers/ActionRequests.h"
#include "windows/TransfersWindow.h"

namespace {

constexpr OSType kSignature = 'GIge';
enum : SInt32 {
    kKindText = 3,
    kSizeText = 4,
    kServerText = 5,
    kWhereText = 6,
    kCalculate = 8,
    kProgress = 9
};
constexpr MenuCommand kCalculateCommand = 'GIcs';
constexpr MenuCommand kShowCalculationCommand = 'GIca';
HIObjectClassRef gGeneralClass = nullptr;

String255 Decimal(SInt64 value) {
    return String255(std::to_string(value));
}

// The kind of several items by their numbers of files and folders.
String255 KindOfSeveral(SInt32 files, SInt32 folders) {
    // Called only for two items or more, which the last two branches rely on: there one of the
    // counts is 0. Three files and one folder take the second branch, whose text needs only the 3,
    // as the single folder is part of the wording.
    String255 text;
    if (files > 1 && folders > 1)
        ReplaceParameters2(text, GetInfoString(5), Decimal(files), Decimal(folders));
    else if (files > 1 && folders == 1)
        ReplaceParameter1(text, GetInfoString(6), Decimal(files));
    else if (files == 1 && folders > 1)
        ReplaceParameter1(text, GetInfoString(7), Decimal(folders));
    else if (files == 1 && folders == 1)
        text = GetInfoString(8);
    else if (files > 1)
        ReplaceParameter1(text, GetInfoString(9), Decimal(files));
    else
        ReplaceParameter1(text, GetInfoString(10), Decimal(folders));
    return text;
}

} // namespace

void GIGeneralView::Destroy() {
    // Requests may still be running, and their callbacks would be called with this pane's address,
    // so they are removed before the base class takes the pane down.
    UnregisterCallbacksOfOwner(this);
    GIView::Destroy();
}

OSStatus GIGeneralView::Initialize(HIViewRef theView, EventRef event) {
    // -1 stands for no request sent yet. Both fields are set before the base class starts its own
    // work.
    lastSizeRequestID = -1;
    pendingSizeRequests = 0;
    const OSStatus err = GIView::Initialize(theView, event);
    if (err == noErr) {
        // The pane has to ask for the indicator's clicks, while it spins and when it shows an
        // error, for HandleEvent to receive them.
        AddEventType(kEventClassChasingArrows, kEventChasingArrowsClickedWhileSpinning);
        AddEventType(kEventClassChasingArrows, kEventChasingArrowsClickedOnError);
    }
    return err;
}

OSStatus GIGeneralView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // A click on the busy indicator shows the calculation's transfer.
    if (GetEventClass(event) == kEventClassChasingArrows) {
        // With several requests running, this shows the one sent last, as only its id is kept.
        ShowTransferEntry(lastSizeRequestID);
        return noErr;
    }
    return GIView::HandleEvent(call, event);
}

Boolean GIGeneralView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case kCalculateCommand:
        CalculateSizes();
        return true;
    case kShowCalculationCommand:
        ShowTransferEntry(lastSizeRequestID);
        return true;
    default:
        return GIView::HandleCommand(command, modifiers, menuContext);
    }
}

CFStringRef GIGeneralView::CopyNibWindowName() {
    return CFStringRef(CFRetain(CFSTR("com.tamvoro.varnlode.getinfo.general")));
}

void GIGeneralView::SetItems(FileInfoCollection* newItems) {
    // The base class takes the items first; everything below reads them through ItemCount and
    // GetItem. With no items all four texts stay empty, which clears the controls.
    GIView::SetItems(newItems);
    const SInt32 n = ItemCount();
    String255 kind, size, server, where;
    if (n == 1) {
        FileInfo item;
        GetItem(1, item);
        IconRef icon = nullptr;
        GetListingItemIconAndKind(item.protocol, icon, kind, item.path,
                                  IsListAction(item.action) ? kListingItemFolder : 0);
        // The icon comes along with the kind and isn't used here, but its reference must still be
        // released.
        SafeReleaseIconRef(icon);
        server = item.host;
        // The path as people read it (listings keep it percent-encoded),
        // cut to the text's 255 characters.
        String2502 readable(item.path);
        DecodePercentEscapes(readable, CharSet());
        where = readable;
    }
    SInt64 total = 0;
    if (n >= 1) {
        SInt32 files = 0, folders = 0;
        bool sameHost = true;
        FileInfo first;
        GetItem(1, first);
        for (SInt32 i = 1; i <= n; i++) {
            FileInfo item;
            GetItem(i, item);
            (IsListAction(item.action) ? folders : files)++;
            // One unknown size makes the total unknown for good: sizes of 100, unknown and 50 give
            // 100, then kFileInfoNoSize twice. Without the outer test the 50 would be added to the
            // marker value.
            if (total != kFileInfoNoSize)
                total = item.size < 0 ? kFileInfoNoSize : total + item.size;
            if (item.host.View() != first.host.View())
                sameHost = false;
        }
        if (n > 1) {
            kind = KindOfSeveral(files, folders);
            server = sameHost ? String255(first.host) : String255("--");
            where = String255("--");
        }
        // The unknown marker is tested before the sum is used as a number. Zero has its own text,
        // and a total of 150 is given both formatted and as the plain digits 150.
        if (total == kFileInfoNoSize)
            size = GetInfoString(16);
        else if (total == 0)
            size = GetInfoString(17);
        else
            ReplaceParameters2(size, GetInfoString(18), FormatSizeText(total), Decimal(total));
    }
    const std::pair<SInt32, const String255*> texts[] = {
        {kKindText, &kind}, {kSizeText, &size}, {kServerText, &server}, {kWhereText, &where}};
    for (const auto& [id, text] : texts)
        if (HIViewRef control = Control(kSignature, id))
            SetControlTextString(control, *text);
    // Comes after the items are set, because whether the button is offered depends on their sizes.
    UpdateSizeControls();
    SetNeedsDisplay(true);
}

void GIGeneralView::UpdateSizeControls() {
    HIViewRef button = Control(kSignature, kCalculate);
    HIViewRef progress = Control(kSignature, kProgress);
    // As long as one request is open the button stays hidden, so a change of items in the meantime
    // doesn't offer a second calculation.
    if (pendingSizeRequests > 0) {
        if (button != nullptr)
            HIViewSetVisible(button, false);
        ChasingArrowsSetSpinning(progress, true);
    } else {
        ChasingArrowsSetSpinning(progress, false);
        bool offered = false;
        for (SInt32 i = 1; i <= ItemCount(); i++) {
            FileInfo item;
            GetItem(i, item);
            if (item.size == kFileInfoNoSize) {
                // The first item without a size decides for all: the button shows only if that
                // item's protocol is a file system one. If every size is known, offered stays
                // false.
                offered = IsFileSystemProtocol(item.protocol);
                break;
            }
        }
        if (button != nullptr)
            HIViewSetVisible(button, offered);
    }
    SetNeedsDisplay(true);
}

void GIGeneralView::CalculateSizes() {
    if (HIViewRef button = Control(kSignature, kCalculate))
        HIViewSetVisible(button, false);
    ChasingArrowsSetSpinning(Control(kSignature, kProgress), true);
    for (SInt32 i = 1; i <= ItemCount(); i++) {
        FileInfo item;
        GetItem(i, item);
        // Items whose size is known are left out. Of three items with one size known, two requests
        // go out, and the indicator stops when the second has ended.
        if (item.size != kFileInfoNoSize)
            continue;
        const SInt16 id =
            SendCalculateSizeRequest(item.protocol, item.host, item.path, item.user, item.password);
        lastSizeRequestID = id;
        // Must come before RegisterCallback, which may call SizeCalculated at once. From 0 the
        // count then goes to 1 and back to 0; raised afterwards, it would be -1 when the controls
        // are updated.
        pendingSizeRequests++;
        // An id of -1 (or a registry that cannot grow) completes at once.
        RegisterCallback(this, id, 0, SizeCalculated, nullptr);
    }
}

void GIGeneralView::SizeCalculated(void* owner, SInt16, OSStatus, void*, void*) {
    // The size itself comes as an item-changed notice.
    auto* pane = static_cast<GIGeneralView*>(owner);
    // The status isn't looked at, so a failed request counts down too. Its item still has no size,
    // so UpdateSizeControls can offer the button again.
    pane->pendingSizeRequests--;
    pane->UpdateSizeControls();
}

namespace {

OSStatus GIGeneralViewStartup(SInt32& component) {
    component = -73;
    return RegisterHIViewSubclass(CFSTR("com.tamvoro.varnlode.getinfo.general"), CFSTR("com.apple.hiview"),
                                  ConstructGIView<GIGeneralView>, gGeneralClass);
}

} // namespace

void RegisterGIGeneralViewStartup() {
    RegisterHIViewClassHandlerStartup();
    // The pane's progress control belongs to the chasing arrows views, so their startup is
    // registered along with the pane's own.
    RegisterChasingArrowsStartup();
    RegisterStartupShutdown(GIGeneralViewStartup, nullptr);
}
