// The Permissions pane: the upload-permission rules in a list (the place as
// a plain URL, the permissions), added, changed and removed through the
// rule sheet; every change goes to the rule store at once. The list's
// columns come from the bundle's "UploadPermissions.browser"; the widths,
// order and sort the user gives them are kept as a listing browser keeps
// its own, under the list's name.
#include "windows/PreferencesView.h"

#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/DataBrowser.h"
#include "app/WindowHooks.h"
#include "core/MyStringLists.h"
#include "core/MyStrings.h"
#include "core/MyTextHelpers.h"
#include "model/UploadPermissions.h"
#include "toolkit/MyBundleResources.h"
#include "toolkit/MyWindow.h"
#include "windows/UploadPermissionsSheet.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

// Keeps the upload rules in a vector beside a data browser whose item numbers are positions in
// that vector, counted from 1. The browser's callbacks are plain functions, so they reach the rows
// through gPane, which is set late in Initialize and cleared first in Destroy. Adding and editing
// go through a sheet that reports back to SheetClosed, while removing acts directly. Each of them
// changes the rule store first and then calls LoadItems, which rebuilds vector and list together
// so that numbers and rows keep matching.
struct PreferencesPermissionsView::Rules {
    // Row i is list item i + 1. LoadItems clears and refills the vector, so no pointer or
    // reference into it may be kept across a reload.
    std::vector<UploadPermissionRule> rows;
    // Where a new rule starts when none is selected: the listing that was
    // in front when the pane was made.
    String2502 defaultURL;
};

namespace {

// These must match the control numbers in the pane's layout. Initialize fails without the
// container, while a missing Edit or Remove button is merely skipped.
enum : SInt32 { kAddButton = 101, kEditButton = 102, kRemoveButton = 103, kListContainer = 104 };
// 'clea' is also Carbon's standard Clear command, so a Clear that reaches this pane removes rules
// just as the button does.
enum : MenuCommand { kAddCommand = 'Add ', kEditCommand = 'Edit', kRemoveCommand = 'clea' };
// Given to ShowSheet and handed back to SheetClosed, where the code alone tells an added rule from
// an edited one.
enum : OSType { kAddSheetCode = 'Aprm', kEditSheetCode = 'Eprm' };
// The Data Browser reserves property numbers below 1024 for itself. AddColumns counts up from
// kURLProperty, so the two must stay consecutive and in column order.
enum : DataBrowserPropertyID { kURLProperty = 1024, kModeProperty = 1025 };

// The list's state is stored as the listing browsers store theirs: the
// list style's state, under the key made of the list's name.
#define kUserStateKey CFSTR("MyDataBrowser com.tamvoro.varnlode.permissions")
// The stored dictionary holds the style number under "ViewStyle" and a second dictionary under
// "ListViewUserState". The browser's own state lies inside that one, under "DataBrowserUserState".
#define kViewStyleKey CFSTR("ViewStyle")
#define kListStateKey CFSTR("ListViewUserState")
#define kBrowserStateKey CFSTR("DataBrowserUserState")
constexpr CFIndex kListStyleNumber = 2;

// The list's callbacks reach the one pane there is.
PreferencesPermissionsView* gPane = nullptr;

// The caller owns the result and must release it. It is null when the bytes are not valid UTF-8,
// as well as when memory runs out.
CFStringRef NewPermissionsCFString(const std::string& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                   kCFStringEncodingUTF8, false);
}

// Gives the text shown and sorted in the first column. A path without a leading slash gets one:
// host "example.com" with path "pub" ends in "example.com/pub", and an empty path ends in
// "example.com/". Nothing is percent-encoded.
std::string PlainURL(const UploadPermissionRule& rule) {
    std::string path = rule.path.Str();
    if (path.empty() || path[0] != '/')
        path.insert(path.begin(), '/');
    return ProtocolSchemeName(rule.protocol).Str() + "://" + rule.host.Str() + path;
}

// The URL can be longer than any fixed string holds: compared whole.
SInt32 TextOrder(const std::string& a, const std::string& b) {
    return CompareUTF8TextUnicode(a.data(), UInt32(a.size()), b.data(), UInt32(b.size()));
}

// Turns an item number into its row: item 1 is rows[0], and with three rows item 4 gives null.
// Item 0, which FirstSelected returns for no selection, gives null too, so callers can pass its
// result straight in. The pointer holds until the next LoadItems.
const UploadPermissionRule* RuleOf(DataBrowserItemID item) {
    if (gPane == nullptr || gPane->rules == nullptr || item < 1 || item > gPane->rules->rows.size())
        return nullptr;
    return &gPane->rules->rows[item - 1];
}

// Called by the browser whenever it needs a cell's text. Cells are read-only, so a request to set
// a value is refused, as is a property other than the two columns.
OSStatus ItemData(ControlRef, DataBrowserItemID item, DataBrowserPropertyID property,
                  DataBrowserItemDataRef data, Boolean setValue) {
    const UploadPermissionRule* rule = RuleOf(item);
    if (setValue || rule == nullptr)
        return errDataBrowserPropertyNotSupported;
    std::string text;
    if (property == kURLProperty)
        text = PlainURL(*rule);
    else if (property == kModeProperty)
        text = rule->mode.Str();
    else
        return errDataBrowserPropertyNotSupported;
    CFStringRef value = NewPermissionsCFString(text);
    if (value == nullptr)
        return memFullErr;
    SetDataBrowserItemDataText(data, value);
    CFRelease(value);
    return noErr;
}

// Must answer true only when the first item sorts strictly before the second. Equal texts
// therefore give false both ways, which a consistent sort relies on, and so does an item that has
// no row.
Boolean Compare(ControlRef, DataBrowserItemID one, DataBrowserItemID two, DataBrowserPropertyID property) {
    const UploadPermissionRule* a = RuleOf(one);
    const UploadPermissionRule* b = RuleOf(two);
    if (a == nullptr || b == nullptr)
        return false;
    // Both columns sort as names are shown elsewhere: case ignored, digit
    // runs by value, accented letters beside their plain ones.
    if (property == kURLProperty)
        return TextOrder(PlainURL(*a), PlainURL(*b)) < 0;
    if (property == kModeProperty)
        return CompareStringsUnicode(a->mode, b->mode) < 0;
    return false;
}

// Column widths, order and sort as the user left them; other keys a
// browser keeps there stay.
void StoreUserState(HIViewRef list) {
    CFDictionaryRef own = nullptr;
    if (GetDataBrowserUserState(list, &own) != noErr || own == nullptr)
        return;
    // The stored value is read back first so that its other top-level keys survive. A value that
    // is not a dictionary is dropped and a new one started.
    CFPropertyListRef stored = CFPreferencesCopyAppValue(kUserStateKey, kCFPreferencesCurrentApplication);
    CFMutableDictionaryRef state =
        stored != nullptr && CFGetTypeID(stored) == CFDictionaryGetTypeID()
            ? CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(stored))
            : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks);
    // The inner dictionary is made anew each time, so it holds the browser's state and nothing
    // else.
    CFMutableDictionaryRef listState = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks);
    CFNumberRef style = CFNumberCreate(nullptr, kCFNumberCFIndexType, &kListStyleNumber);
    // All three objects must exist before anything is written. If one could not be made, the
    // earlier preference stays whole.
    if (state != nullptr && listState != nullptr && style != nullptr) {
        CFDictionarySetValue(listState, kBrowserStateKey, own);
        CFDictionarySetValue(state, kViewStyleKey, style);
        CFDictionarySetValue(state, kListStateKey, listState);
        CFPreferencesSetAppValue(kUserStateKey, state, kCFPreferencesCurrentApplication);
    }
    // The five objects are owned here, and the dictionaries hold their own references to what was
    // put in them. CFRelease must not be given null, hence the test.
    for (CFTypeRef made : {static_cast<CFTypeRef>(own), stored, static_cast<CFTypeRef>(state),
                           static_cast<CFTypeRef>(listState), static_cast<CFTypeRef>(style)})
        if (made != nullptr)
            CFRelease(made);
}

// A stored state of another shape, or none, leaves the list as the
// description made it.
void LoadUserState(HIViewRef list) {
    CFPropertyListRef stored = CFPreferencesCopyAppValue(kUserStateKey, kCFPreferencesCurrentApplication);
    if (stored == nullptr)
        return;
    if (CFGetTypeID(stored) == CFDictionaryGetTypeID()) {
        // Values got from a dictionary are borrowed from it, so they are used before the stored
        // dictionary is released and are not released themselves. The type is tested at each level
        // before the cast.
        CFTypeRef listState = CFDictionaryGetValue(static_cast<CFDictionaryRef>(stored), kListStateKey);
        CFTypeRef own = listState != nullptr && CFGetTypeID(listState) == CFDictionaryGetTypeID()
                            ? CFDictionaryGetValue(static_cast<CFDictionaryRef>(listState), kBrowserStateKey)
                            : nullptr;
        if (own != nullptr && CFGetTypeID(own) == CFDictionaryGetTypeID())
            SetDataBrowserUserState(list, static_cast<CFDictionaryRef>(own));
    }
    CFRelease(stored);
}

void Notification(ControlRef, DataBrowserItemID, DataBrowserItemNotification message) {
    // While Initialize builds the list gPane is not yet set, so notifications sent by adding
    // columns or restoring the state are dropped here. Otherwise the half-made layout could
    // overwrite the user's stored one.
    if (gPane == nullptr)
        return;
    if (message == kDataBrowserUserStateChanged) {
        StoreUserState(gPane->list);
        return;
    }
    if (message == kDataBrowserSelectionSetChanged || message == kDataBrowserItemSelected ||
        message == kDataBrowserItemDeselected)
        gPane->UpdateButtons();
    else if (message == kDataBrowserItemDoubleClicked)
        gPane->DoEdit();
}

// Gives the fallback for a missing key, for a value that is no number and for one that does not
// convert exactly: a width of 80.5 yields the fallback, not 80.
SInt64 ReadNumber(CFDictionaryRef dictionary, CFStringRef key, SInt64 otherwise) {
    CFTypeRef value = CFDictionaryGetValue(dictionary, key);
    SInt64 number = otherwise;
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &number))
        return otherwise;
    return number;
}

// Only a real boolean counts. A number 1 in the description gives the fallback.
Boolean ReadFlag(CFDictionaryRef dictionary, CFStringRef key, Boolean otherwise) {
    CFTypeRef value = CFDictionaryGetValue(dictionary, key);
    return value != nullptr && CFGetTypeID(value) == CFBooleanGetTypeID()
               ? Boolean(CFBooleanGetValue(static_cast<CFBooleanRef>(value)))
               : otherwise;
}

// The columns of the description, in its order: the place (1024), then the
// permissions (1025), each with its translated title and its widths.
OSStatus AddColumns(HIViewRef list) {
    CFDictionaryRef description = nullptr;
    OSStatus err = ReadDictionaryResource(String255("UploadPermissions.browser"), description);
    if (err != noErr)
        return err;
    CFTypeRef columns = CFDictionaryGetValue(description, CFSTR("Columns"));
    // A missing "Columns" entry, or one that is not an array, counts as no columns. The list then
    // has none, and no error is returned.
    const CFIndex count = columns != nullptr && CFGetTypeID(columns) == CFArrayGetTypeID()
                              ? CFArrayGetCount(static_cast<CFArrayRef>(columns))
                              : 0;
    // There are only two properties to show, so further entries are ignored. A malformed entry is
    // skipped but keeps its place: if the first is bad, the second still becomes 1025.
    for (CFIndex i = 0; i < count && i < 2 && err == noErr; i++) {
        CFTypeRef item = CFArrayGetValueAtIndex(static_cast<CFArrayRef>(columns), i);
        if (item == nullptr || CFGetTypeID(item) != CFDictionaryGetTypeID())
            continue;
        auto entry = static_cast<CFDictionaryRef>(item);
        DataBrowserListViewColumnDesc column{};
        column.propertyID = kURLProperty + DataBrowserPropertyID(i);
        column.propertyType = kDataBrowserTextType;
        // A description that says nothing gives columns that can be sorted and show the selection
        // but cannot be moved.
        if (ReadFlag(entry, CFSTR("SelectionColumn"), true))
            column.propertyFlags |= kDataBrowserListViewSelectionColumn;
        if (ReadFlag(entry, CFSTR("SortableColumn"), true))
            column.propertyFlags |= kDataBrowserListViewSortableColumn;
        if (ReadFlag(entry, CFSTR("MovableColumn"), false))
            column.propertyFlags |= kDataBrowserListViewMovableColumn;
        // The order matters, since each width bounds the next and std::clamp needs its low bound
        // not above its high one. A minimum of 300 with a maximum of 200 raises the maximum to
        // 300, and a missing initial width, 200 by default, becomes 300 as well. The limit of 4000
        // keeps the casts to UInt16 exact.
        const SInt64 minimum = std::clamp<SInt64>(ReadNumber(entry, CFSTR("MinimumWidth"), 80), 0, 4000);
        const SInt64 maximum =
            std::clamp<SInt64>(ReadNumber(entry, CFSTR("MaximumWidth"), 2000), minimum, 4000);
        const SInt64 initial =
            std::clamp<SInt64>(ReadNumber(entry, CFSTR("InitialWidth"), 200), minimum, maximum);
        column.headerBtnDesc.minimumWidth = UInt16(minimum);
        column.headerBtnDesc.maximumWidth = UInt16(maximum);
        // The title is borrowed from the description, which is why that is released only after the
        // columns have been added.
        CFTypeRef title = CFDictionaryGetValue(entry, CFSTR("TitleString"));
        column.headerBtnDesc.titleString = title != nullptr && CFGetTypeID(title) == CFStringGetTypeID()
                                               ? static_cast<CFStringRef>(title)
                                               : nullptr;
        column.headerBtnDesc.initialOrder = kDataBrowserOrderIncreasing;
        // The width is set by property number, so the column must be in the list first. An error
        // ends the loop and is returned.
        err = AddDataBrowserListViewColumn(list, &column, kDataBrowserListViewAppendColumn);
        if (err == noErr)
            SetDataBrowserTableViewNamedColumnWidth(list, column.propertyID, UInt16(initial));
    }
    CFRelease(description);
    return err;
}

// Delete or Backspace in the list removes the selected rules.
OSStatus ListKeyHandler(EventHandlerCallRef, EventRef event, void*) {
    UniChar first = 0;
    ByteCount size = 0;
    if (gPane == nullptr ||
        GetEventParameter(event, kEventParamTextInputSendText, 'utxt', nullptr, sizeof first, &size,
                          &first) != noErr ||
        size < sizeof first || (first != 127 && first != 8))
        return eventNotHandledErr;
    // The key is turned into the Remove command, so the selection test in HandleCommand applies
    // here too. That method answers true even with nothing selected, so these two keys are used up
    // either way, while other keys go on to the list.
    HICommandExtended remove{};
    remove.commandID = kRemoveCommand;
    return gPane->HandleCommand(remove, 0, 0) ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
}

// The first selected row, 0 when none.
DataBrowserItemID FirstSelected(HIViewRef list) {
    DataBrowserItemID first = 0, last = 0;
    if (list == nullptr || GetDataBrowserSelectionAnchor(list, &first, &last) != noErr)
        return 0;
    return first;
}

} // namespace

// The steps depend on each other: the list needs its container, the sort and the stored state need
// the columns, and the rows are loaded only once gPane is set.
OSStatus PreferencesPermissionsView::Initialize(HIViewRef theView, EventRef event) {
    OSStatus err = PreferencesView::Initialize(theView, event);
    if (err != noErr)
        return err;
    // Made before the first step that can fail, and left in place on the error returns below,
    // since Destroy is what frees it.
    rules = new (std::nothrow) Rules;
    if (rules == nullptr)
        return memFullErr;
    HIViewRef container = Control(kListContainer);
    if (container == nullptr)
        return errUnknownControl;
    HIRect frame{};
    HIViewGetFrame(container, &frame);
    // A Rect is top, left, bottom, right, so the height comes before the width.
    const Rect bounds{0, 0, SInt16(frame.size.height), SInt16(frame.size.width)};
    err = CreateDataBrowserControl(nullptr, &bounds, kDataBrowserListView, &list);
    if (err != noErr)
        return err;
    DataBrowserCallbacks callbacks;
    InitDataBrowserCallbacks(&callbacks);
    callbacks.itemDataCallback = ItemData;
    callbacks.itemCompareCallback = Compare;
    callbacks.itemNotificationCallback = Notification;
    SetDataBrowserCallbacks(list, &callbacks);
    static const EventTypeSpec kKeys[] = {{kEventClassTextInput, kEventTextInputUnicodeForKeyEvent}};
    // The handler gets no user data: like the callbacks it finds the pane through gPane, and it
    // passes keys on while that is null.
    InstallEventHandler(GetControlEventTarget(list), ListKeyHandler, 1, kKeys, nullptr, nullptr);
    // The container takes the list's reference: the view tree frees it.
    if (HIViewAddSubview(container, list) != noErr) {
        // The container did not take the list, so the reference is still held here. Clearing the
        // field keeps later calls from using the freed list.
        CFRelease(list);
        list = nullptr;
        return errUnknownControl;
    }
    err = AddColumns(list);
    if (err != noErr)
        return err;
    // Sorting by place is only the starting point. The user's state is loaded after it, so that a
    // stored sort wins.
    SetDataBrowserSortProperty(list, kURLProperty);
    LoadUserState(list);
    HIRect inside{{0, 0}, {frame.size.width, frame.size.height}};
    HIViewSetFrame(list, &inside);
    HIViewSetVisible(list, true);
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(list), 0, CFSTR("AXTitle"),
                                               CFSTR("Upload permission rules"));
    GetFrontListingURL(rules->defaultURL);
    // Set before the rows are loaded, because the browser asks ItemData and Compare for them
    // through this pointer.
    gPane = this;
    LoadItems();
    UpdateButtons();
    return noErr;
}

// gPane goes first, so a callback that still arrives finds no pane rather than freed rules. It is
// cleared only if it is this pane, which may have failed before setting it. The list is not
// released, as the view tree owns it.
void PreferencesPermissionsView::Destroy() {
    if (gPane == this)
        gPane = nullptr;
    list = nullptr;
    delete rules;
    rules = nullptr;
    PreferencesView::Destroy();
}

// Rebuilds everything from the store and does not merge, so the selection is lost and the buttons
// are set again at the end.
void PreferencesPermissionsView::LoadItems() {
    if (list == nullptr || rules == nullptr)
        return;
    // No item numbers and a count of 0 mean every item. The items go before the rows do, so that
    // none is left without its row.
    RemoveDataBrowserItems(list, kDataBrowserNoItem, 0, nullptr, 0);
    rules->rows.clear();
    for (ProtocolKind protocol : kUploadPermissionProtocols) {
        Handle places = nullptr;
        // The store is asked once per protocol, and a null list means there is nothing to show for
        // that one. A list that was returned must be disposed of here.
        ListUploadPermissionPlaces(protocol, places);
        if (places == nullptr)
            continue;
        const UInt32 count = StringListCount(places);
        // String lists count from 1, hence the loop up to and including the count.
        for (UInt32 i = 1; i <= count; i++) {
            String2502 place;
            StringListGet(places, i, place);
            // "host path": the host is everything before the first blank.
            const std::string text = place.Str();
            // "example.com /pub/my files" gives the host "example.com" and the path "/pub/my
            // files", later blanks staying in the path. Without a blank the whole text is the host
            // and the path stays empty.
            const size_t blank = text.find(' ');
            UploadPermissionRule rule;
            rule.protocol = protocol;
            rule.host.Assign(std::string_view(text).substr(0, blank));
            if (blank != std::string::npos)
                rule.path.Assign(std::string_view(text).substr(blank + 1));
            // The list names only places, so the permissions are looked up for each one.
            FindUploadPermissions(protocol, rule.host, rule.path, rule.mode);
            rules->rows.push_back(rule);
        }
        DisposeStringList(places);
    }
    // With no array of numbers the browser numbers the items itself from 1 to the count, which is
    // exactly what RuleOf expects.
    AddDataBrowserItems(list, kDataBrowserNoItem, ItemCount(rules->rows.size()), nullptr, kURLProperty);
    UpdateButtons();
}

// Edit and Remove need a selected row. This runs after each reload and on selection changes, and
// it copes with a missing list because FirstSelected answers 0 for one.
void PreferencesPermissionsView::UpdateButtons() {
    const Boolean selected = FirstSelected(list) != 0;
    if (HIViewRef edit = Control(kEditButton))
        HIViewSetEnabled(edit, selected);
    if (HIViewRef remove = Control(kRemoveButton))
        HIViewSetEnabled(remove, selected);
}

// For editing, the selected rule is required. For adding, it serves as a template if there is one.
void PreferencesPermissionsView::OpenSheet(Boolean editing, OSType code) {
    MyWindow* window = PreferencesWindowObject();
    const UploadPermissionRule* chosen = RuleOf(FirstSelected(list));
    if (window == nullptr || (editing && chosen == nullptr))
        return;
    // Without a rule chosen as its template a new one starts from the
    // listing that was in front.
    UploadPermissionRule start;
    // The local rule is declared outside this block because the pointer to it is used by Init
    // below.
    if (chosen == nullptr && rules != nullptr && rules->defaultURL.length > 0) {
        start = RuleFromDefaultURL(rules->defaultURL);
        chosen = &start;
    }
    auto* sheet = new (std::nothrow) UploadPermissionsSheet;
    if (sheet == nullptr)
        return;
    // A sheet that could not be made has freed itself.
    if (sheet->Init(chosen, editing) != noErr)
        return;
    // A sheet that was made but could not be shown must be destroyed here. One that is shown
    // answers later through SheetClosed with the same code.
    if (sheet->ShowSheet(window, code) != noErr)
        sheet->Destroy();
}

void PreferencesPermissionsView::DoAdd() {
    OpenSheet(false, kAddSheetCode);
}

void PreferencesPermissionsView::DoEdit() {
    OpenSheet(true, kEditSheetCode);
}

void PreferencesPermissionsView::DoRemove() {
    if (list == nullptr || rules == nullptr)
        return;
    // Removing from the store leaves the rows alone, so the numbers stay right throughout: with
    // items 2 and 4 selected, item 4 is still rows[3] after item 2 has been removed. Reloading
    // inside the loop would break that and the reference below.
    for (DataBrowserItemID item = 1; item <= rules->rows.size(); item++)
        if (IsDataBrowserItemSelected(list, item)) {
            const UploadPermissionRule& rule = rules->rows[item - 1];
            RemoveUploadPermission(rule.protocol, rule.host, rule.path);
        }
    LoadItems();
}

// Handles the two rule sheets and passes other codes to the base class. A sheet closed without a
// result is still answered with true, and nothing is stored.
Boolean PreferencesPermissionsView::SheetClosed(MyWindow* sheet, OSType code) {
    if (code != kAddSheetCode && code != kEditSheetCode)
        return PreferencesView::SheetClosed(sheet, code);
    auto* ruleSheet = dynamic_cast<UploadPermissionsSheet*>(sheet);
    UploadPermissionRule rule;
    if (ruleSheet == nullptr || !ruleSheet->GetResult(rule))
        return true;
    // A changed place moves the rule: the old one goes.
    if (code == kEditSheetCode) {
        // The old rule must go before the new one is set. When only the permissions were changed
        // both have the same place, and removing last would delete the rule just stored.
        const UploadPermissionRule& old = ruleSheet->Original();
        RemoveUploadPermission(old.protocol, old.host, old.path);
    }
    SetUploadPermission(rule.protocol, rule.host, rule.path, rule.mode);
    LoadItems();
    return true;
}

Boolean PreferencesPermissionsView::UpdateCommandStatus(HICommandExtended& command) {
    switch (command.commandID) {
    case kAddCommand:
        SetCommandSourceEnabled(command, true);
        return true;
    case kEditCommand:
    case kRemoveCommand:
        // The same test as for the buttons, so menu items and buttons agree.
        SetCommandSourceEnabled(command, FirstSelected(list) != 0);
        return true;
    default:
        return PreferencesView::UpdateCommandStatus(command);
    }
}

// Edit and Remove test the selection again, since ListKeyHandler calls this directly without
// asking for the command's status.
Boolean PreferencesPermissionsView::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                                  UInt32 menuContext) {
    switch (command.commandID) {
    case kAddCommand:
        DoAdd();
        return true;
    case kEditCommand:
        if (FirstSelected(list) != 0)
            DoEdit();
        return true;
    case kRemoveCommand:
        if (FirstSelected(list) != 0)
            DoRemove();
        return true;
    default:
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    }
}
