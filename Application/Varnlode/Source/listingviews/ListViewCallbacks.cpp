// The list view's data-browser callbacks, its drag handshake and its keys:
// each data-browser question becomes a question to the delegate, each
// notification a delegate notification.
#include "listingviews/ListView.h"

#include "CarbonCore/MemoryManager.h"
#include "HIToolbox/Events.h"
#include "core/MyStrings.h"
#include "core/MyTextHelpers.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "toolkit/MyDragHelpers.h"
#include "toolkit/MyHIViewUtilities.h"

#include <vector>

namespace {

// Accepts a null view, so a callback whose control belongs to no list view gets a null delegate
// and needs just the one test before it touches either.
MyDataBrowserDelegate* DelegateOf(ListView* view) {
    return view != nullptr ? MyDataBrowserImplementation::GetDelegate(view) : nullptr;
}

// The first character of a text-input event, and the modifiers of the key
// that typed it; a raw key down of a tab gives the tab.
UniChar FirstCharacter(EventRef event, UInt32& modifiers) {
    // Cleared first because either read below can fail; a key whose modifiers cannot be read then
    // counts as pressed without modifiers.
    modifiers = 0;
    if (GetEventClass(event) == kEventClassKeyboard) {
        GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                          &modifiers);
        return '\t';
    }
    // A text-input event keeps the modifiers in the keyboard event nested inside it, so that one
    // is fetched before its modifiers can be read.
    EventRef raw = nullptr;
    if (GetEventParameter(event, kEventParamTextInputSendKeyboardEvent, typeEventRef, nullptr, sizeof raw,
                          nullptr, &raw) == noErr &&
        raw != nullptr)
        GetEventParameter(raw, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                          &modifiers);
    // Room for one UniChar only, since the keys handled here are told apart by their first
    // character. An empty or unreadable text gives 0, which matches no case in ListViewKeyText and
    // so leaves the event to the data browser.
    UniChar first = 0;
    ByteCount size = 0;
    if (GetEventParameter(event, kEventParamTextInputSendText, 'utxt', nullptr, sizeof first, &size,
                          &first) != noErr ||
        size < sizeof first)
        return 0;
    return first;
}

// The current event is a text input whose first character is `c`.
Boolean CurrentTextIs(UniChar c) {
    // The data browser's callback is not handed the key that caused it, so the key is looked up in
    // the event being dispatched. With no such event the answer is false.
    EventRef event = GetCurrentEvent();
    if (event == nullptr || GetEventClass(event) != kEventClassTextInput ||
        GetEventKind(event) != kEventTextInputUnicodeForKeyEvent)
        return false;
    UInt32 modifiers = 0;
    return FirstCharacter(event, modifiers) == c;
}

// The view must have a delegate; both callers test that first. BeginOpen gets the number of
// selected items, but OpenItemProc skips inactive ones: with three selected and one inactive, the
// delegate sees BeginOpen(3), two OpenItem calls and EndOpen. The modifiers travel as the address
// of the parameter, valid only during this call.
void OpenSelection(ListView* view, UInt32 modifiers) {
    MyDataBrowserDelegate* delegate = DelegateOf(view);
    delegate->BeginOpen(view->CountSelected());
    view->ForEachSelected(OpenItemProc, &modifiers);
    delegate->EndOpen();
}

// Whether the item may be renamed by what is happening now: the program
// asked (SetEditItem), the data browser's rename key, or a click on the
// name's text in the disclosure column while Return renames (the user who
// chose Return to rename also renames by a click on a selected name; the
// desktop's habit, Return to open, renames by F2 alone).
Boolean EditableByThisEvent(ListView* view, DataBrowserItemID item) {
    if (view->editRequested)
        return true;
    ControlRef browser = view->GetDataBrowser();
    // Asked before the delegate's Return preference, so the rename key works whichever habit the
    // user has chosen.
    if (IsDataBrowserRenameKeyEvent(browser, GetCurrentEvent()))
        return true;
    MyDataBrowserDelegate* delegate = DelegateOf(view);
    if (delegate == nullptr || delegate->ReturnKeyOpens())
        return false;
    DataBrowserPropertyID disclosure = 0;
    Boolean expandable = false;
    GetDataBrowserListViewDisclosureColumn(browser, &disclosure, &expandable);
    // An item whose name has no bounds to report cannot have been clicked on, so a failure here
    // means not editable.
    Rect text{};
    if (GetDataBrowserItemPartBounds(browser, item, disclosure, kDataBrowserPropertyTextPart, &text) != noErr)
        return false;
    // The mouse is read in global coordinates and must be converted to the browser's own before it
    // is compared with the text's bounds. Left and top edges count as inside, right and bottom as
    // outside: for a text from 20 to 80, x = 20 hits and x = 80 misses.
    Point global{};
    GetGlobalMouse(&global);
    HIPoint mouse{CGFloat(global.h), CGFloat(global.v)};
    GlobalToViewPoint(mouse, browser);
    return mouse.x >= text.left && mouse.x < text.right && mouse.y >= text.top && mouse.y < text.bottom;
}

// The state of one search by name, carried through ForEachItem as its context. Until a candidate
// turns up, bestName is empty and best is 0, which is no item.
struct ByName {
    SafeStr<255> text;
    SafeStr<255> bestName;
    DataBrowserItemID best = 0;
    SInt32 mode = 0;
    ListView* view = nullptr;
};

// Finds the neighbouring name in a single pass without sorting, by keeping the nearest name
// strictly beyond the text. With the text "Beta" and the items Delta, Alpha and Gamma, mode 0
// takes Delta, rejects Alpha and keeps Delta against Gamma; mode 2 ends with Alpha. Items named
// exactly like the text are passed over, and of several equal best names the first visited stays.
void SelectItemByNameProc(MyDataBrowser*, DataBrowserItemID item, void* data) {
    auto* record = static_cast<ByName*>(data);
    SafeStr<255> name;
    DelegateOf(record->view)->GetNavigationName(item, name);
    // An empty text stands before every name going forwards and after
    // every name going backwards.
    Boolean candidate = record->mode == 0
                            ? CompareStringsUnicode(record->text, name) < 0
                            : record->text.length == 0 || CompareStringsUnicode(name, record->text) < 0;
    if (!candidate)
        return;
    Boolean better = record->bestName.length == 0 ||
                     (record->mode == 0 ? CompareStringsUnicode(name, record->bestName) < 0
                                        : CompareStringsUnicode(name, record->bestName) > 0);
    if (better) {
        record->bestName = name;
        record->best = item;
    }
}

// Shared by Return and Enter, each bringing its own preference in `opens`. While a name is being
// edited the key is left unhandled, so that it reaches the edit field instead of opening the
// selection.
OSStatus HandleOpenKey(ListView* view, UInt32 modifiers, Boolean opens) {
    DataBrowserItemID item = 0;
    DataBrowserPropertyID property = 0;
    if (view->GetEditItem(item, property) || !opens)
        return eventNotHandledErr;
    OpenSelection(view, modifiers);
    return noErr;
}

// Moves by name, not by row: forwards from the last selected item, backwards from the first. When
// nothing is selected or no name lies beyond, a second search with an empty text wraps round to
// the lowest or highest name. Once navigation is enabled the key counts as handled even if nothing
// could be selected.
OSStatus HandleTabKey(ListView* view, UInt32 modifiers) {
    MyDataBrowserDelegate* delegate = DelegateOf(view);
    if (!delegate->IsTabNavigationEnabled())
        return eventNotHandledErr;
    DataBrowserItemID editing = 0;
    DataBrowserPropertyID property = 0;
    // The two zeros stand for no item and no property, which closes the open edit field before the
    // selection moves away from it.
    if (view->GetEditItem(editing, property))
        SetDataBrowserEditItem(view->GetDataBrowser(), 0, 0);
    SafeStr<255> name;
    DataBrowserItemID item = 0;
    if (!(modifiers & shiftKey)) {
        if (view->GetLastSelected(item)) {
            delegate->GetNavigationName(item, name);
            if (SelectItemByName(view, name, 0))
                return noErr;
        }
        SelectItemByName(view, SafeStr<255>(), 0);
    } else {
        if (view->GetFirstSelected(item)) {
            delegate->GetNavigationName(item, name);
            if (SelectItemByName(view, name, 2))
                return noErr;
        }
        SelectItemByName(view, SafeStr<255>(), 2);
    }
    return noErr;
}

} // namespace

// A BrowserItemProc for OpenSelection; the context must point to a UInt32 of modifiers. An
// inactive item is skipped silently and the walk goes on to the next.
void OpenItemProc(MyDataBrowser* browser, DataBrowserItemID item, void* modifiers) {
    MyDataBrowserDelegate* delegate = MyDataBrowserImplementation::GetDelegate(browser);
    if (delegate != nullptr && delegate->IsActive(item))
        delegate->OpenItem(item, *static_cast<UInt32*>(modifiers));
}

// The view must have a delegate, because SelectItemByNameProc asks it for names without a test.
// The selection changes only after the walk is over, and stays as it was when nothing is found.
Boolean SelectItemByName(ListView* view, const SafeString& text, SInt32 mode) {
    ByName record;
    record.text = text;
    record.mode = mode;
    record.view = view;
    view->ForEachItem(SelectItemByNameProc, &record);
    if (record.best != 0)
        view->RevealItem(record.best, true);
    return record.best != 0;
}

// Serves both directions: with setValue the data browser hands in an edited name to store,
// otherwise it asks for a value to show or a fact about the item. The error for item 0 or a
// missing delegate means there is no such item.
OSStatus ListViewItemDataCallback(ControlRef browser, DataBrowserItemID item, DataBrowserPropertyID property,
                                  DataBrowserItemDataRef data, Boolean setValue) {
    if (item == 0)
        return errDataBrowserItemNotFound;
    ListView* view = ListViewFromControl(browser);
    MyDataBrowserDelegate* delegate = DelegateOf(view);
    if (delegate == nullptr)
        return errDataBrowserItemNotFound;
    if (setValue) {
        // Escape and a rename the program is ending keep the old name.
        if (CurrentTextIs(27) || view->endingEdit)
            return errDataBrowserInvalidPropertyData;
        CFStringRef text = nullptr;
        // The text obtained here must be released by this function, which it does as soon as the
        // name is copied and before the delegate can refuse it.
        OSStatus err = GetDataBrowserItemDataText(data, &text);
        if (err != noErr)
            return err;
        SafeStr<255> name;
        CFStringToPascalString(text, name);
        CFRelease(text);
        // The error on a refused rename tells the data browser that the new text was not accepted.
        return delegate->RenameItem(item, property, name) ? OSStatus(noErr)
                                                          : OSStatus(errDataBrowserInvalidPropertyData);
    }
    switch (property) {
    case kDataBrowserItemIsActiveProperty:
        return SetDataBrowserItemDataBooleanValue(data, delegate->IsActive(item));
    case kDataBrowserItemIsSelectableProperty:
        return SetDataBrowserItemDataBooleanValue(data, delegate->IsSelectable(item));
    case kDataBrowserItemIsEditableProperty: {
        // Returning without setting a value leaves the data browser's own default for this
        // property, not editable, in place.
        if (!EditableByThisEvent(view, item))
            return noErr;
        // One request permits one edit: the flag is used up here, so the next question has to be
        // justified again by a key or a click.
        view->editRequested = false;
        return SetDataBrowserItemDataBooleanValue(data, delegate->IsEditable(item));
    }
    case kDataBrowserItemIsContainerProperty:
        return SetDataBrowserItemDataBooleanValue(data, delegate->IsContainer(item));
    case kDataBrowserContainerIsOpenableProperty:
        return SetDataBrowserItemDataBooleanValue(data, delegate->IsOpenable(item));
    case kDataBrowserContainerIsClosableProperty:
        return SetDataBrowserItemDataBooleanValue(data, delegate->IsClosable(item));
    case kDataBrowserItemSelfIdentityProperty: {
        IconRef icon = nullptr;
        SafeStr<255> name;
        // The delegate hands over a reference to the icon, or leaves it null. It is released only
        // after the item data has received it.
        delegate->GetItemIdentity(item, icon, name);
        SetDataBrowserItemIconAndText(data, icon, name);
        if (icon != nullptr)
            ReleaseIconRef(icon);
        return noErr;
    }
    case kDataBrowserItemParentContainerProperty:
        return SetDataBrowserItemDataItemID(data, delegate->GetParent(item));
    // Whatever is not one of the data browser's own properties is a column's, and the delegate
    // fills in the cell itself.
    default:
        delegate->GetItemData(item, property, data);
        return noErr;
    }
}

// True means that a sorts before b. Without a delegate no item comes before another.
Boolean ListViewItemCompareCallback(ControlRef browser, DataBrowserItemID a, DataBrowserItemID b,
                                    DataBrowserPropertyID property) {
    MyDataBrowserDelegate* delegate = DelegateOf(ListViewFromControl(browser));
    return delegate != nullptr && delegate->CompareItems(a, b, property);
}

void ListViewItemNotificationCallback(ControlRef browser, DataBrowserItemID item,
                                      DataBrowserItemNotification message) {
    ListView* view = ListViewFromControl(browser);
    MyDataBrowserDelegate* delegate = DelegateOf(view);
    if (delegate == nullptr)
        return;
    switch (message) {
    case kDataBrowserItemAdded:
        // The delegate is not told of additions; only the style's hook and the row count take
        // part.
        view->ListItemAdded(item);
        view->rowCount++;
        break;
    case kDataBrowserItemRemoved:
        // The hook and the count come before the delegate, so a delegate that reads rowCount in
        // ItemRemoved finds the item already gone from it.
        view->ListItemRemoved(item);
        view->rowCount--;
        delegate->ItemRemoved(item);
        break;
    case kDataBrowserEditStarted:
        delegate->EditStartedStopped(item, true);
        break;
    case kDataBrowserEditStopped:
        delegate->EditStartedStopped(item, false);
        break;
    case kDataBrowserItemSelected:
        view->ListItemSelected(item);
        delegate->ItemSelected(item);
        break;
    case kDataBrowserItemDeselected:
        delegate->ItemDeselected(item);
        break;
    case kDataBrowserItemDoubleClicked:
        // Every selected item opens, not only the one clicked.
        OpenSelection(view, GetCurrentKeyModifiers());
        break;
    case kDataBrowserContainerOpened:
        delegate->ContainerOpened(item);
        break;
    case kDataBrowserContainerClosed:
        delegate->ContainerClosed(item);
        // A close normally changes what is listed, so the delegate hears ItemsChanged too; while
        // removingItems is set, that second message is held back.
        if (!view->removingItems)
            delegate->ItemsChanged();
        break;
    case kDataBrowserContainerSorting:
        delegate->Sorting(item);
        break;
    case kDataBrowserContainerSorted:
        delegate->Sorted(item);
        break;
    case kDataBrowserUserStateChanged:
        if (MyDataBrowser* owner = delegate->GetBrowser())
            owner->StoreUserState();
        break;
    case kDataBrowserSelectionSetChanged:
        delegate->SelectionChanged();
        break;
    case kDataBrowserUserToggledContainer:
        delegate->UserToggledContainer(item);
        break;
    default:
        break;
    }
}

Boolean ListViewAddDragItemCallback(ControlRef browser, DragRef drag, DataBrowserItemID item,
                                    DragItemRef* ref) {
    ListView* view = ListViewFromControl(browser);
    MyDataBrowserDelegate* delegate = DelegateOf(view);
    if (delegate == nullptr)
        return false;
    // This callback runs for each dragged item, but the send procedure belongs to the whole drag,
    // so only the first item installs it. ListViewPostProcessDragCallback clears the flag for the
    // next drag.
    if (!view->dragSendProcInstalled) {
        SetDragSendProc(drag, ListViewDragSendDataProc, view);
        view->dragSendProcInstalled = true;
    }
    // The item's ID doubles as its drag reference, so ListViewDragSendDataProc can pass the
    // reference straight to the delegate and the trash handling can turn references back into
    // items.
    if (ref != nullptr)
        *ref = item;
    return delegate->AddDragItem(drag, item);
}

OSErr ListViewDragSendDataProc(FlavorType type, void* refcon, DragItemRef item, DragRef drag) {
    auto* view = static_cast<ListView*>(refcon);
    MyDataBrowserDelegate* delegate = DelegateOf(view);
    if (delegate == nullptr || IsDropOnTrash(drag))
        return -18; // nothing is promised to the trash
    // Data is requested per item and flavour, but the preparation is done once per drag, at the
    // first request. Three items asked for two flavours each make six calls here and one
    // PrepareDragSend.
    if (!view->dragDataPrepared) {
        delegate->PrepareDragSend(drag);
        view->dragDataPrepared = true;
    }
    return delegate->SendDragData(drag, type, item);
}

// Ends the drag in a fixed order: flags reset, EndDragSend if PrepareDragSend ran, DroppedOnTrash
// if the drag succeeded there, and DragFinished last, whatever the result was.
void ListViewPostProcessDragCallback(ControlRef browser, DragRef drag, OSStatus result) {
    ListView* view = ListViewFromControl(browser);
    MyDataBrowserDelegate* delegate = DelegateOf(view);
    if (delegate == nullptr)
        return;
    view->dragSendProcInstalled = false;
    if (view->dragDataPrepared) {
        delegate->EndDragSend();
        view->dragDataPrepared = false;
    }
    if (result == noErr && IsDropOnTrash(drag)) {
        UInt16 count = 0;
        CountDragItems(drag, &count);
        std::vector<DataBrowserItemID> items(count, 0);
        // Drag items are numbered from 1. One whose reference cannot be read leaves a 0 among the
        // items, and the count still includes it.
        for (UInt16 i = 1; i <= count; i++) {
            DragItemRef ref = 0;
            if (GetDragItemReferenceNumber(drag, i, &ref) == noErr)
                SetItemIDAt(ref, items.data(), i);
        }
        delegate->DroppedOnTrash(count, items.data());
    }
    delegate->DragFinished(drag, result);
}

Boolean ListViewAcceptDragCallback(ControlRef browser, DragRef drag, DataBrowserItemID item) {
    MyDataBrowserDelegate* delegate = DelegateOf(ListViewFromControl(browser));
    return delegate != nullptr && delegate->AcceptDrag(drag, item);
}

Boolean ListViewReceiveDragCallback(ControlRef browser, DragRef drag, DataBrowserItemID item) {
    MyDataBrowserDelegate* delegate = DelegateOf(ListViewFromControl(browser));
    return delegate != nullptr && delegate->ReceiveDrag(drag, item);
}

// The caller's menu is left untouched when the delegate offers none. Otherwise the help type asks
// for the menu's help item to be removed.
void ListViewContextualMenuCallback(ControlRef browser, MenuRef* menu, UInt32* helpType, CFStringRef*,
                                    AEDesc*) {
    MyDataBrowserDelegate* delegate = DelegateOf(ListViewFromControl(browser));
    MenuRef made = nullptr;
    if (delegate == nullptr || !delegate->ContextualMenu(made))
        return;
    *menu = made;
    if (helpType != nullptr)
        *helpType = kCMHelpItemRemoveHelp;
}

OSStatus ListViewEventHandler(EventHandlerCallRef call, EventRef event, void* view) {
    return static_cast<ListView*>(view)->HandleEvent(call, event);
}

// Gives the list's own keys precedence over the data browser's: noErr swallows the key,
// eventNotHandledErr passes it on. A Return that does not open is therefore passed on and can
// start a rename there.
OSStatus ListViewKeyText(ListView* view, EventRef event) {
    MyDataBrowserDelegate* delegate = DelegateOf(view);
    if (delegate == nullptr)
        return eventNotHandledErr;
    UInt32 modifiers = 0;
    switch (FirstCharacter(event, modifiers)) {
    case 13:
    case 10:
        return HandleOpenKey(view, modifiers, delegate->ReturnKeyOpens());
    case 3:
        return HandleOpenKey(view, modifiers, delegate->EnterKeyOpens());
    case 127:
    case 8: {
        DataBrowserItemID item = 0;
        DataBrowserPropertyID property = 0;
        // During an edit these keys delete characters of the name, so they must not reach the
        // delegate's delete.
        if (view->GetEditItem(item, property) || !delegate->CanDeleteKey())
            return eventNotHandledErr;
        delegate->DoDeleteKey();
        return noErr;
    }
    case 9:
        return HandleTabKey(view, modifiers);
    case 31:
        if (!(modifiers & cmdKey))
            return eventNotHandledErr;
        // The command modifier only selects this shortcut, so it is taken out before the items
        // open; command with option opens them with option alone.
        OpenSelection(view, modifiers & ~UInt32(cmdKey));
        return noErr;
    case 16: {
        // F2 names one item in place; several, or one whose name cannot be
        // edited there, are renamed through the delegate's own sheets.
        DataBrowserItemID item = 0;
        DataBrowserPropertyID property = 0;
        // Function keys share character 16, so the event itself has to show that this is the
        // rename key. A single editable item is passed on for the data browser to edit in place,
        // as is the key during an edit or with nothing selected. Two selected items, or one that
        // is not editable, go on to the command below.
        if (!IsDataBrowserRenameKeyEvent(view->GetDataBrowser(), GetCurrentEvent()) ||
            view->GetEditItem(item, property) || view->CountSelected() == 0 ||
            (view->CountSelected() == 1 && view->GetFirstSelected(item) && delegate->IsEditable(item)))
            return eventNotHandledErr;
        HICommandExtended rename{};
        rename.commandID = 'Rena';
        return delegate->ProcessCommand(rename, modifiers, 0) ? OSStatus(noErr)
                                                              : OSStatus(eventNotHandledErr);
    }
    case 32:
        // A blank typed while a name is being typed is part of the name.
        if (IsDataBrowserTypeSelecting(view->GetDataBrowser()) || !delegate->CanQuickLook())
            return eventNotHandledErr;
        delegate->ToggleQuickLook();
        return noErr;
    default:
        return eventNotHandledErr;
    }
}
