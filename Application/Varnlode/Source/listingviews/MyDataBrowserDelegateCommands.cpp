// The commands every browser offers without help from its pane: copy the
// selection as text, find in the view, switch the view style, Quick Look,
// and the scripting lists of the items.
#include "listingviews/MyDataBrowserDelegate.h"

#include "CarbonCore/AlertSound.h"
#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/Menus.h"
#include "core/MyDiagnostics.h"
#include "core/MyStrings.h"
#include "listingviews/MyDataBrowser.h"
#include "toolkit/FindSheet.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyScrapHelpers.h"
#include "toolkit/MySegmentedView.h"
#include "toolkit/MyWindow.h"

namespace {

// Gives 0, which is none of the four styles, for any other command. UpdateCommandStatus calls this
// only from the four view cases.
OSType StyleOfCommand(MenuCommand command) {
    switch (command) {
    case kShowAsIconsCommand:
        return kIconViewStyle;
    case kShowAsListCommand:
        return kListViewStyle;
    case kShowAsColumnsCommand:
        return kColumnViewStyle;
    case kShowAsCoverFlowCommand:
        return kCoverFlowViewStyle;
    default:
        return 0;
    }
}

// A style can be chosen when the delegate supports it and at least one
// other, so a delegate of one style offers none of the four.
Boolean CanShowAs(MyDataBrowserDelegate* delegate, OSType style) {
    // A delegate with list and icons gets true for those two, since each finds the other in the
    // loop, and false for columns and cover flow. With the list alone, the loop skips the list
    // itself, finds nothing else and gives false.
    if (!delegate->SupportsViewStyle(style))
        return false;
    for (OSType other : {kIconViewStyle, kListViewStyle, kColumnViewStyle, kCoverFlowViewStyle})
        if (other != style && delegate->SupportsViewStyle(other))
            return true;
    return false;
}

// The text serves as both key and fallback, so a missing translation shows the English words and
// not an empty title. The caller releases the result.
CFStringRef CopyLocalized(CFStringRef text) {
    return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), text, text, nullptr);
}

// The context is the mutable string DoCopy is building. Each call appends to what earlier rows
// left there, so the text follows the order of the walk; any separators must come from
// AppendItemText.
void AppendCommandItemTextProc(MyDataBrowser* browser, DataBrowserItemID item, void* text) {
    if (MyDataBrowserDelegate* delegate = MyDataBrowserImplementation::GetDelegate(browser))
        delegate->AppendItemText(item, static_cast<CFMutableStringRef>(text));
}

void AddCommandItemFlavorsProc(MyDataBrowser* browser, DataBrowserItemID item, void* pasteboard) {
    if (MyDataBrowserDelegate* delegate = MyDataBrowserImplementation::GetDelegate(browser))
        delegate->AddItemFlavors(item, static_cast<PasteboardRef>(pasteboard));
}

// The shared find text; false when there is none.
Boolean ReadFindText(SafeString& text) {
    // The order of the tests matters: the scrap is read only once GetFindScrap has delivered it,
    // and the length counts only after a successful read. An empty string counts as no find text.
    ScrapRef scrap = nullptr;
    return GetFindScrap(scrap) == noErr && GetScrapString(scrap, text) == noErr && text.length > 0;
}

} // namespace

// The procedure cannot stop the walk, so once an item has said yes it returns at once for the
// rest. That keeps the true answer from being overwritten by a later item that says no.
void CanCopyItemProc(MyDataBrowser* browser, DataBrowserItemID item, void* context) {
    auto* found = static_cast<Boolean*>(context);
    if (*found)
        return;
    if (MyDataBrowserDelegate* delegate = MyDataBrowserImplementation::GetDelegate(browser))
        *found = delegate->CanCopyItem(item);
}

// An item without a descriptor is left out, so the finished list can be shorter than the number of
// items walked.
void AddItemAEDescProc(MyDataBrowser* browser, DataBrowserItemID item, void* context) {
    MyDataBrowserDelegate* delegate = MyDataBrowserImplementation::GetDelegate(browser);
    AEDesc desc{};
    if (delegate == nullptr || !delegate->MakeItemAEDesc(item, desc))
        return;
    // Index 0 appends at the end, which keeps the descriptors in walking order. The list takes its
    // own copy, so the item's descriptor is disposed of here.
    AEPutDesc(static_cast<AEDescList*>(context), 0, &desc);
    AEDisposeDesc(&desc);
}

// The result says whether the command was dealt with here, not whether it is enabled. False leaves
// the command to the next handler.
Boolean MyDataBrowserDelegate::UpdateCommandStatus(HICommandExtended& command) {
    switch (command.commandID) {
    case kHICommandCopy:
    case kFindCommand:
    case kFindNextCommand:
    case kFindPreviousCommand: {
        Boolean enabled = command.commandID == kHICommandCopy     ? CanCopy()
                          : command.commandID == kFindCommand     ? CanFind()
                          : command.commandID == kFindNextCommand ? CanFindNext()
                                                                  : CanFindPrevious();
        // Refuses without disabling the command, so that a handler further on can still enable it
        // for something of its own.
        if (!enabled)
            return false;
        SetCommandSourceEnabled(command, true);
        return true;
    }
    case kShowAsIconsCommand:
    case kShowAsListCommand:
    case kShowAsColumnsCommand:
    case kShowAsCoverFlowCommand: {
        OSType style = StyleOfCommand(command.commandID);
        Boolean enabled = style == kIconViewStyle     ? CanShowAsIcons()
                          : style == kListViewStyle   ? CanShowAsList()
                          : style == kColumnViewStyle ? CanShowAsColumns()
                                                      : CanShowAsCoverFlow();
        // Tells which of the four is in use now. With no browser none is, and a menu item loses
        // its check mark.
        Boolean current = browser != nullptr && browser->GetViewStyle() == style;
        // Unlike copy and find, a view command is claimed even when it cannot be chosen, so its
        // disabled state and check mark are settled here.
        SetCommandSourceEnabled(command, enabled);
        // The menu fields of the source hold valid data only when the command came from a menu, so
        // the attribute is tested before they are read. A menu item's mark is both set and
        // cleared, while a segment is touched only when its style is the current one.
        if (command.attributes & kHICommandFromMenu)
            CheckMenuItem(command.source.menu.menuRef, command.source.menu.menuItemIndex, current);
        else if ((command.attributes & kCommandFromSegment) && current)
            SegmentedViewSelectSegment(SegmentViewOf(command), SegmentIndexOf(command));
        return true;
    }
    case kQuickLookCommand: {
        Boolean handled = CanQuickLook();
        if (handled)
            SetCommandSourceEnabled(command, true);
        // The title is set even when Quick Look is unavailable, so a disabled item still shows the
        // right words. If the hook reports the panel as shown, the item reads "Close Quick Look";
        // with no hook or a hidden panel it reads "Quick Look".
        if (command.attributes & kHICommandFromMenu) {
            Boolean shown = QuickLookPanelVisibleHook != nullptr && QuickLookPanelVisibleHook();
            CFStringRef text = CopyLocalized(shown ? CFSTR("Close Quick Look") : CFSTR("Quick Look"));
            SetMenuItemTextWithCFString(command.source.menu.menuRef, command.source.menu.menuItemIndex, text);
            CFRelease(text);
        }
        return handled;
    }
    default:
        return false;
    }
}

// Each case asks its Can operation again, because a command may arrive without a status update
// just before it, and the selection or find text may have changed since. False passes the command
// on, so a refused copy can still be handled elsewhere.
Boolean MyDataBrowserDelegate::ProcessCommand(HICommandExtended& command, UInt32, UInt32) {
    switch (command.commandID) {
    case kHICommandCopy:
        if (!CanCopy())
            return false;
        DoCopy();
        return true;
    case kFindCommand:
        if (!CanFind())
            return false;
        DoFind();
        return true;
    case kFindNextCommand:
        if (!CanFindNext())
            return false;
        FindNext();
        return true;
    case kFindPreviousCommand:
        if (!CanFindPrevious())
            return false;
        FindPrevious();
        return true;
    case kShowAsIconsCommand:
        if (!CanShowAsIcons())
            return false;
        ShowAsIcons();
        return true;
    case kShowAsListCommand:
        if (!CanShowAsList())
            return false;
        ShowAsList();
        return true;
    case kShowAsColumnsCommand:
        if (!CanShowAsColumns())
            return false;
        ShowAsColumns();
        return true;
    case kShowAsCoverFlowCommand:
        if (!CanShowAsCoverFlow())
            return false;
        ShowAsCoverFlow();
        return true;
    case kQuickLookCommand:
        if (!CanQuickLook())
            return false;
        ToggleQuickLook();
        return true;
    default:
        return false;
    }
}

Boolean MyDataBrowserDelegate::CanShowAsIcons() {
    return CanShowAs(this, kIconViewStyle);
}

// Does not test whether the style is supported; ProcessCommand does that through CanShowAsIcons
// first, and other callers must do the same. This holds for the other three Show operations too.
void MyDataBrowserDelegate::ShowAsIcons() {
    if (browser != nullptr)
        browser->SetViewStyle(kIconViewStyle);
}

Boolean MyDataBrowserDelegate::CanShowAsList() {
    return CanShowAs(this, kListViewStyle);
}

void MyDataBrowserDelegate::ShowAsList() {
    if (browser != nullptr)
        browser->SetViewStyle(kListViewStyle);
}

Boolean MyDataBrowserDelegate::CanShowAsColumns() {
    return CanShowAs(this, kColumnViewStyle);
}

void MyDataBrowserDelegate::ShowAsColumns() {
    if (browser != nullptr)
        browser->SetViewStyle(kColumnViewStyle);
}

Boolean MyDataBrowserDelegate::CanShowAsCoverFlow() {
    return CanShowAs(this, kCoverFlowViewStyle);
}

void MyDataBrowserDelegate::ShowAsCoverFlow() {
    if (browser != nullptr)
        browser->SetViewStyle(kCoverFlowViewStyle);
}

// One copyable item is enough. With three items selected of which only the second can be copied,
// the first leaves the answer false, the second makes it true and the third is not asked. No
// browser or no selection gives false.
Boolean MyDataBrowserDelegate::CanCopy() {
    Boolean found = false;
    if (browser != nullptr)
        browser->ForEachSelected(CanCopyItemProc, &found);
    return found;
}

// Puts the text of all selected rows on the clipboard as one item, then lets each row add flavors
// of its own. Failures end the copy silently, and each path out releases what it has created.
void MyDataBrowserDelegate::DoCopy() {
    if (browser == nullptr)
        return;
    PasteboardRef pasteboard = nullptr;
    if (PasteboardCreate(kPasteboardClipboard, &pasteboard) != noErr)
        return;
    // A client that changed the clipboard meanwhile wins; nothing is put.
    if (PasteboardClear(pasteboard) != noErr || (PasteboardSynchronize(pasteboard) & kPasteboardModified)) {
        CFRelease(pasteboard);
        return;
    }
    // A maximum length of 0 means no limit, so the string grows with the selection.
    CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
    browser->ForEachSelectedRow(AppendCommandItemTextProc, text);
    CFDataRef data = nullptr;
    OSStatus err = CFStringToCFData(text, kCFStringEncodingUTF8, 0, data);
    if (err == noErr) {
        // The joined text needs a single pasteboard item id, and the first selected item lends its
        // own. If that is item 5 and item 9 is selected too, both texts lie under id 5, and
        // AddItemFlavors is then called for 5 and for 9.
        DataBrowserItemID first = 0;
        browser->GetFirstSelected(first);
        err = PasteboardPutItemFlavor(pasteboard, PasteboardItemID(uintptr_t(first)),
                                      CFSTR("public.utf8-plain-text"), data, 0);
        CFRelease(data);
    }
    CFRelease(text);
    // The rows' own flavors follow only after the text has been put, so a failed text leaves none
    // of them behind either.
    if (err == noErr && browser != nullptr)
        browser->ForEachSelectedRow(AddCommandItemFlavorsProc, pasteboard);
    CFRelease(pasteboard);
}

// Opens the find sheet on the browser's window. Without a browser or a window object it does
// nothing.
void MyDataBrowserDelegate::DoFind() {
    if (browser == nullptr)
        return;
    MyWindow* window = nullptr;
    if (!GetMyWindowFromWindowRef(browser->GetWindow(), window))
        return;
    auto* sheet = new FindSheet;
    OSStatus err = sheet->Create();
    if (err == noErr)
        err = sheet->ShowSheet(window, kFindCommand);
    else
        sheet = nullptr; // a failed Create is gone already
    // Who frees the sheet depends on the step that failed. After a failed Create the pointer is
    // already nil and the failure is only reported; after a failed ShowSheet the sheet still
    // exists and is destroyed here. Once shown, it is no longer held by this code.
    if (err != noErr) {
        ReportFailure("MyDataBrowserImplementation.DoFind", err);
        if (sheet != nullptr)
            sheet->Destroy();
    }
}

// Depends only on the shared find text, not on the browser or on a match existing, so an enabled
// command can still end in the alert sound.
Boolean MyDataBrowserDelegate::CanFindNext() {
    SafeStr<255> text;
    return ReadFindText(text);
}

// Searching back needs the same text as searching on, so an override of CanFindNext governs both
// commands.
Boolean MyDataBrowserDelegate::CanFindPrevious() {
    return CanFindNext();
}

void MyDataBrowserDelegate::FindNext() {
    SafeStr<255> text;
    // Reads the find text afresh, since it is shared and may have changed after the command was
    // enabled. A missing text, browser or presentation sounds the alert, just as a search without
    // a match does.
    if (!ReadFindText(text) || browser == nullptr || browser->GetImplementation() == nullptr) {
        AlertSoundPlay();
        return;
    }
    if (!browser->GetImplementation()->Find(text, GetFindWrapAround(), false, false))
        AlertSoundPlay();
}

void MyDataBrowserDelegate::FindPrevious() {
    SafeStr<255> text;
    if (!ReadFindText(text) || browser == nullptr || browser->GetImplementation() == nullptr) {
        AlertSoundPlay();
        return;
    }
    // Differs from FindNext only in the last argument, which turns the search backward.
    if (!browser->GetImplementation()->Find(text, GetFindWrapAround(), false, true))
        AlertSoundPlay();
}

// An empty selection is an error here, not an empty list, so a script can tell the two apart. The
// caller's list is written only on success.
OSErr MyDataBrowserDelegate::CopySelectionAEList(AEDescList& list) {
    if (browser == nullptr || !browser->HasSelection())
        return errAENoUserSelection;
    AEDescList made{};
    OSErr err = AECreateList(nullptr, 0, false, &made);
    if (err != noErr)
        return err;
    browser->ForEachSelectedRow(AddItemAEDescProc, &made);
    // Hands the list over by copying its record, so it must not be disposed of here; the caller
    // does that.
    list = made;
    return noErr;
}

// Lists the rows whether selected or not. Without a browser the result is an empty list and noErr,
// unlike CopySelectionAEList, and the caller still has to dispose of it.
OSErr MyDataBrowserDelegate::CopyItemsAEList(AEDescList& list) {
    AEDescList made{};
    OSErr err = AECreateList(nullptr, 0, false, &made);
    if (err != noErr)
        return err;
    if (browser != nullptr)
        browser->ForEachRow(AddItemAEDescProc, &made);
    list = made;
    return noErr;
}
