/*
 * Wraps a Carbon data browser control, in its list view form, as the only content of a custom
 * HIView. CreateListView passes a delegate and a description dictionary through the construction
 * event; Initialize reads them back, builds the control, tags it with a pointer to its view and
 * lets ConfigureColumns apply the description. The control's callbacks are given just the control,
 * so ListViewFromControl leads them back to the view. Rows, selection, scrolling and widths are
 * asked of the control, while parents and container status come from the delegate. The callback
 * table is one global shared by the views, and InitListViewCallbacks must have filled it and
 * registered the class before a view is created.
 */
#include "listingviews/ListView.h"

#include "CarbonCore/MemoryManager.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFNumber.h"
#include "core/StartupRegistry.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "toolkit/MyTheme.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

// One table serves the list views: Initialize hands its address to each control. It holds nothing
// about a single view, which is why a callback has to find its view from the control.
DataBrowserCallbacks listViewCallbacks{};

namespace {

HIObjectClassRef gListViewClass = nullptr;
// Creator and tag together name the control property holding the view pointer. Writing it in
// Initialize and reading it in ListViewFromControl must agree on both, or the view is not found.
constexpr OSType kListPropertyCreator = 'Varn';
constexpr OSType kListPropertyTag = 'List';

// The one-entry lookup cache of ListViewFromControl.
ControlRef gCachedControl = nullptr;
// Both halves of the pair change together. A hit is decided by the control, while the destructor
// clears the pair by view.
ListView* gCachedView = nullptr;

// The nothrow form turns a failed allocation into an error code for the caller, where a plain new
// would throw through the toolkit's C code.
OSStatus NewListViewInstance(MyHIViewBase*& object) {
    object = new (std::nothrow) ListView;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// Values of the description; a value of another type counts as absent.
Boolean ReadBoolean(CFDictionaryRef dict, CFStringRef key, Boolean otherwise) {
    // A missing dictionary and a missing key both end as null here, so one test covers them. The
    // null test must come before CFGetTypeID, which needs a real object.
    CFTypeRef v = dict != nullptr ? CFDictionaryGetValue(dict, key) : nullptr;
    return v != nullptr && CFGetTypeID(v) == CFBooleanGetTypeID()
               ? CFBooleanGetValue(static_cast<CFBooleanRef>(v))
               : otherwise;
}

SInt32 ReadNumber(CFDictionaryRef dict, CFStringRef key, SInt32 otherwise) {
    CFTypeRef v = dict != nullptr ? CFDictionaryGetValue(dict, key) : nullptr;
    SInt32 n = 0;
    // CFNumberGetValue reports failure when the conversion loses something, so 3000000000 or 2.5
    // gives the default, not a truncated number.
    return v != nullptr && CFGetTypeID(v) == CFNumberGetTypeID() &&
                   CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt32Type, &n)
               ? n
               : otherwise;
}

// Unsigned values are read wide and pinned to 32 bits.
UInt32 ReadUnsigned(CFDictionaryRef dict, CFStringRef key, UInt32 otherwise) {
    CFTypeRef v = dict != nullptr ? CFDictionaryGetValue(dict, key) : nullptr;
    // Read as 64 bits so that values above the signed 32-bit range survive: 3000000000 comes
    // through unchanged, where ReadNumber would fall back to its default.
    SInt64 n = 0;
    if (v == nullptr || CFGetTypeID(v) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(v), kCFNumberSInt64Type, &n))
        return otherwise;
    // The limits replace wrapping: -1 becomes 0 and 5000000000 becomes 4294967295.
    return UInt32(std::clamp<SInt64>(n, 0, 0xFFFFFFFFll));
}

OSType ReadCode(CFDictionaryRef dict, CFStringRef key, OSType otherwise) {
    CFTypeRef v = dict != nullptr ? CFDictionaryGetValue(dict, key) : nullptr;
    // Room for seven characters and the terminator. A longer string makes CFStringGetCString fail
    // and gives the default, as does one shorter than four; characters five to seven are ignored.
    char text[8] = {};
    if (v == nullptr || CFGetTypeID(v) != CFStringGetTypeID() ||
        !CFStringGetCString(static_cast<CFStringRef>(v), text, sizeof text, kCFStringEncodingMacRoman) ||
        std::strlen(text) < 4)
        return otherwise;
    // Packs the first character into the highest byte, so "text" gives 0x74657874. The UInt8 casts
    // keep MacRoman characters above 0x7F from being sign-extended over the other bytes.
    return OSType(UInt8(text[0])) << 24 | OSType(UInt8(text[1])) << 16 | OSType(UInt8(text[2])) << 8 |
           OSType(UInt8(text[3]));
}

// A request of the browser's: the command event sent on to a view.
Boolean SendCommandToView(EventKind kind, const HICommandExtended& command, HIViewRef view) {
    // This function owns the event it creates and releases it after sending, whether or not the
    // view handled it.
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassCommand, kind, GetCurrentEventTime(), 0, &event) != noErr)
        return false;
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    OSStatus err = SendEventToEventTarget(event, GetControlEventTarget(view));
    ReleaseEvent(event);
    // An unhandled event comes back as an error too, so true means that a handler of the target
    // view really took the command.
    return err == noErr;
}

// Bundles what the control's iterator cannot carry by itself: it passes on a single pointer, but
// the caller's procedure wants the browser and its own refcon.
struct ForEachContext {
    BrowserItemProc proc;
    ListView* view;
    void* refcon;
};

void ListViewItemIterator(DataBrowserItemID item, DataBrowserItemState, void* data) {
    auto* context = static_cast<ForEachContext*>(data);
    // The procedure receives the delegate's browser, not this view, and the item's state is
    // dropped.
    context->proc(context->view->Browser(), item, context->refcon);
}

void ListViewForEach(ListView* view, DataBrowserItemID container, Boolean recursive, BrowserItemProc proc,
                     void* refcon, DataBrowserItemState state) {
    // Can live on the stack because ForEachDataBrowserItem makes its calls before it returns.
    ForEachContext context{proc, view, refcon};
    ForEachDataBrowserItem(view->GetDataBrowser(), container, recursive, state, ListViewItemIterator,
                           &context);
}

// Run for each open container that UpdateAll meets. The property arrives as a pointer to a local
// of UpdateAll, which stays alive for the whole walk.
void UpdateOpenContainerProc(MyDataBrowser* browser, DataBrowserItemID item, void* property) {
    DataBrowserItemID all = 0;
    browser->UpdateItems(item, *static_cast<DataBrowserPropertyID*>(property), 1, &all);
}

} // namespace

// Returns null when the control carries neither tag, so callers must check. A failed lookup leaves
// the cached pair as it was.
ListView* ListViewFromControl(ControlRef control) {
    if (control == nullptr)
        return nullptr;
    if (control == gCachedControl && gCachedView != nullptr)
        return gCachedView;
    // The property's content is the pointer itself, hence the check that exactly a pointer's size
    // came back. Under either tag the value is read as a ListView*, so whoever stores it must
    // store that type and not a pointer to another base.
    ListView* view = nullptr;
    UInt32 size = 0;
    // The list view's own tag, else the cover-flow view's.
    if ((GetControlProperty(control, kListPropertyCreator, kListPropertyTag, sizeof view, &size, &view) !=
             noErr ||
         size != sizeof view) &&
        (GetControlProperty(control, kListPropertyCreator, 'Flow', sizeof view, &size, &view) != noErr ||
         size != sizeof view))
        return nullptr;
    // Kept for the next callback: a sort asks it for every comparison.
    gCachedControl = control;
    gCachedView = view;
    return view;
}

ListView::~ListView() {
    // Without this, a later control created at the same address would match the cache and be given
    // a destroyed view.
    if (gCachedView == this) {
        gCachedControl = nullptr;
        gCachedView = nullptr;
    }
}

MyDataBrowser* ListView::Browser() {
    // A view created without a delegate has no browser, so the result can be null.
    return delegate != nullptr ? delegate->GetBrowser() : nullptr;
}

// Asks for a view of the registered class. Delegate and description cannot be constructor
// arguments, since the toolkit makes the object, so Fill puts them into the construction event.
OSStatus CreateListView(MyDataBrowser* browser, CFDictionaryRef description,
                        MyDataBrowserImplementation*& view) {
    struct Params {
        MyDataBrowserDelegate* delegate;
        CFDictionaryRef description;
        // Writes the two parameters that ListView::Initialize reads. Names and types must match on
        // both sides, otherwise Initialize finds no delegate and configures the list from
        // defaults.
        static void Fill(EventRef event, void* data) {
            auto* p = static_cast<Params*>(data);
            void* pointer = p->delegate;
            SetEventParameter(event, kBrowserDelegateParam, typeVoidPtr, sizeof pointer, &pointer);
            SetEventParameter(event, kBrowserDescriptionParam, typeCFTypeRef, sizeof p->description,
                              &p->description);
        }
    } params{MyDataBrowserImplementation::GetDelegate(browser), description};
    return CreateBrowserView(kListViewClassID, Params::Fill, &params, view);
}

OSStatus InitListViewCallbacks(SInt32& component) {
    component = kListViewModuleCode;
    // Must come before the assignments, because it resets the table; running it later would wipe
    // the callbacks set below.
    InitDataBrowserCallbacks(&listViewCallbacks);
    listViewCallbacks.itemDataCallback = ListViewItemDataCallback;
    listViewCallbacks.itemCompareCallback = ListViewItemCompareCallback;
    listViewCallbacks.itemNotificationCallback = ListViewItemNotificationCallback;
    listViewCallbacks.addDragItemCallback = ListViewAddDragItemCallback;
    listViewCallbacks.acceptDragCallback = ListViewAcceptDragCallback;
    listViewCallbacks.receiveDragCallback = ListViewReceiveDragCallback;
    listViewCallbacks.postProcessDragCallback = ListViewPostProcessDragCallback;
    listViewCallbacks.getContextualMenuCallback = ListViewContextualMenuCallback;
    // A view can be created by class ID only after this registration has succeeded, so its error
    // is the result of the whole startup step.
    return RegisterHIViewSubclass(kListViewClassID, CFSTR("com.apple.hiview"), NewListViewInstance,
                                  gListViewClass);
}

void RegisterListViewCreator() {
    // The creator is in place at once, whereas the callbacks and the class wait until the startup
    // registry runs InitListViewCallbacks.
    ListViewCreator = CreateListView;
    RegisterHIViewClassHandlerStartup();
    // The null argument means that nothing has to be undone at shutdown.
    RegisterStartupShutdown(InitListViewCallbacks, nullptr);
}

OSStatus ListView::Initialize(HIViewRef theView, EventRef event) {
    // These fields are set ahead of the first step that can fail, so even a view whose
    // initialization breaks off has defined values.
    autoResizeProperty = 0;
    autoResizeMinWidth = 200.0f;
    dragSendProcInstalled = dragDataPrepared = endingEdit = removingItems = editRequested = false;
    rowCount = 0;
    OSStatus err = MyHIViewBase::Initialize(theView, event);
    if (err != noErr)
        return err;
    static const EventTypeSpec kOwn[] = {
        {kEventClassControl, kEventControlBoundsChanged},
        {kEventClassControl, kEventControlGetClickActivation},
        {kEventClassControl, kEventControlGetOptimalBounds},
    };
    AddEventTypes(std::size(kOwn), kOwn);
    // The data browser is embedded as a subview further down, which this feature permits.
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    void* given = nullptr;
    CFDictionaryRef description = nullptr;
    // Both parameters are optional. The description is looked for only when a delegate was given;
    // without it ConfigureColumns works from its defaults. The dictionary is borrowed from the
    // event and not kept.
    if (GetEventParameter(event, kBrowserDelegateParam, typeVoidPtr, nullptr, sizeof given, nullptr,
                          &given) == noErr) {
        delegate = static_cast<MyDataBrowserDelegate*>(given);
        GetEventParameter(event, kBrowserDescriptionParam, typeCFTypeRef, nullptr, sizeof description,
                          nullptr, &description);
    }
    HIRect bounds{};
    GetBounds(bounds);
    // A QuickDraw rectangle has 16-bit coordinates in the order top, left, bottom, right. A view
    // 40000 high is pinned to 32767, since a plain cast would turn it negative.
    Rect qd{0, 0, SInt16(std::min<CGFloat>(bounds.size.height, 32767)),
            SInt16(std::min<CGFloat>(bounds.size.width, 32767))};
    err = CreateDataBrowserControl(nullptr, &qd, kDataBrowserListView, &dataBrowser);
    if (err != noErr)
        return err;
    ListView* self = this;
    // Stored before the callbacks are installed, because they find their view through this
    // property.
    err = SetControlProperty(dataBrowser, kListPropertyCreator, ListPropertyTag(), sizeof self, &self);
    if (err == noErr)
        err = HIViewAddSubview(GetView(), dataBrowser);
    if (err != noErr) {
        // The control is of no use without its tag or its place in the view. Clearing the field
        // matters as HasFocus and GetCurrentFocusPart test it for null.
        CFRelease(dataBrowser);
        dataBrowser = nullptr;
        return err;
    }
    static const EventTypeSpec kControlEvents[] = {
        {kEventClassTextInput, kEventTextInputUnicodeForKeyEvent},
        {kEventClassControl, kEventControlDragEnter},
        {kEventClassControl, kEventControlDragLeave},
        {kEventClassCommand, kEventCommandUpdateStatus},
        {kEventClassControl, kEventControlGetClickActivation},
        {kEventClassCommand, kEventCommandProcess},
        // Tab reaches the focused view as a raw key down of a tab.
        {kEventClassKeyboard, kEventRawKeyDown},
        // Last: a list placed by its view is not told of its own bounds.
        {kEventClassControl, kEventControlBoundsChanged},
    };
    // Decides two things that belong together: whether the control's own bounds changes are
    // listened to, and whether its edges are bound to the view below.
    Boolean fills = ListFillsView();
    // The table has eight entries. A list that fills its view gets all eight, otherwise seven,
    // which drops the last one. A new event type therefore has to go in before the bounds entry.
    err = InstallEventHandler(GetControlEventTarget(dataBrowser), ListViewEventHandler,
                              std::size(kControlEvents) - (fills ? 0 : 1), kControlEvents, this, nullptr);
    if (err != noErr)
        return err;
    if (fills) {
        HILayoutInfo layout{};
        // Each edge is bound to the same edge of the parent, which a null view stands for, so the
        // control follows the view when it is resized.
        layout.binding.top = {nullptr, kHILayoutBindMin, 0};
        layout.binding.left = {nullptr, kHILayoutBindMin, 0};
        layout.binding.bottom = {nullptr, kHILayoutBindMax, 0};
        layout.binding.right = {nullptr, kHILayoutBindMax, 0};
        err = HIViewSetLayoutInfo(dataBrowser, &layout);
    }
    if (err == noErr)
        err = HIViewSetVisible(dataBrowser, true);
    if (err == noErr)
        err = SetDataBrowserCallbacks(dataBrowser, &listViewCallbacks);
    // Columns may differ in width but rows may not differ in height. ClampScrollPosition and
    // GetOptimalBounds depend on that when they multiply the row count by one row height.
    if (err == noErr)
        err = SetDataBrowserTableViewGeometry(dataBrowser, true, false);
    if (err != noErr)
        return err;
    // Comes last, as it needs the finished control. It returns nothing, so a poor description
    // gives a plainer list and does not make the creation fail.
    ConfigureColumns(description);
    return noErr;
}

// Applies the description to the control, with a default for each absent or mistyped value. A null
// description is allowed and gives a list without columns.
void ListView::ConfigureColumns(CFDictionaryRef description) {
    SetDataBrowserTableViewHiliteStyle(dataBrowser, ReadBoolean(description, CFSTR("FillHilite"), false)
                                                        ? kDataBrowserTableViewFillHilite
                                                        : kDataBrowserTableViewMinimalHilite);
    if (ReadBoolean(description, CFSTR("AlternatingRowColours"), false))
        DataBrowserChangeAttributes(dataBrowser, kDataBrowserAttributeListViewAlternatingRowColors, 0);
    if (ReadBoolean(description, CFSTR("AutoHideScrollBars"), false))
        DataBrowserChangeAttributes(dataBrowser, kDataBrowserAttributeAutoHideScrollBars, 0);
    Boolean horizontal = ReadBoolean(description, CFSTR("HorizontalScrollbar"), true);
    Boolean vertical = ReadBoolean(description, CFSTR("VerticalScrollbar"), true);
    SetDataBrowserHasScrollBars(dataBrowser, horizontal, vertical);
    autoResizeProperty = 0;
    // Has to be known before the column loop, which compares each column with it. Zero means that
    // no column follows the width of the view.
    autoResizeProperty = UInt32(ReadNumber(description, CFSTR("AutoResizeProperty"), 0));
    if (ReadBoolean(description, CFSTR("HideHeaderButton"), false))
        SetDataBrowserListViewHeaderBtnHeight(dataBrowser, 0);

    CFTypeRef columns =
        description != nullptr ? CFDictionaryGetValue(description, CFSTR("Columns")) : nullptr;
    // A description without columns (or with an element that is not a
    // dictionary) shows what it has: no column for such an element.
    if (columns != nullptr && CFGetTypeID(columns) == CFArrayGetTypeID()) {
        auto list = static_cast<CFArrayRef>(columns);
        for (CFIndex i = 0; i < CFArrayGetCount(list); i++) {
            CFTypeRef item = CFArrayGetValueAtIndex(list, i);
            if (item == nullptr || CFGetTypeID(item) != CFDictionaryGetTypeID())
                continue;
            auto column = static_cast<CFDictionaryRef>(item);
            // The ID comes from the place in the array, not from the number of columns added. If
            // the second of three elements is unusable, the others still get kFirstColumnProperty
            // and kFirstColumnProperty + 2, so IDs keep their meaning.
            DataBrowserPropertyID property = kFirstColumnProperty + DataBrowserPropertyID(i);
            DataBrowserListViewColumnDesc desc{};
            desc.propertyID = property;
            desc.propertyType = ReadCode(column, CFSTR("PropertyType"), kDataBrowserTextType);
            if (ReadBoolean(column, CFSTR("MovableColumn"), true))
                desc.propertyFlags |= kDataBrowserListViewMovableColumn;
            if (ReadBoolean(column, CFSTR("SortableColumn"), true))
                desc.propertyFlags |= kDataBrowserListViewSortableColumn;
            if (ReadBoolean(column, CFSTR("SelectionColumn"), false))
                desc.propertyFlags |= kDataBrowserListViewSelectionColumn;
            if (ReadBoolean(column, CFSTR("TypeSelectColumn"), false))
                desc.propertyFlags |= kDataBrowserListViewTypeSelectColumn;
            if (ReadBoolean(column, CFSTR("Mutable"), false))
                desc.propertyFlags |= kDataBrowserPropertyIsMutable;
            SInt16 minimum = SInt16(ReadNumber(column, CFSTR("MinimumWidth"), 100));
            SInt16 maximum = SInt16(ReadNumber(column, CFSTR("MaximumWidth"), 600));
            SInt16 initial = SInt16(ReadNumber(column, CFSTR("InitialWidth"), 200));
            // Only a width really present in the description replaces the 200 set by Initialize as
            // the threshold for automatic resizing.
            CFTypeRef hasInitial = CFDictionaryGetValue(column, CFSTR("InitialWidth"));
            if (hasInitial != nullptr && CFGetTypeID(hasInitial) == CFNumberGetTypeID() &&
                property == autoResizeProperty)
                autoResizeMinWidth = float(initial);
            // The delegate can veto a column. Its number stays used up, so the IDs of later
            // columns do not shift.
            if (delegate != nullptr && !delegate->IncludeColumn(property))
                continue;
            desc.headerBtnDesc.version = 0;
            // A negative width becomes 0 here; converted directly to unsigned, -1 would turn into
            // 65535.
            desc.headerBtnDesc.minimumWidth = UInt16(std::max<SInt16>(minimum, 0));
            desc.headerBtnDesc.maximumWidth = UInt16(std::max<SInt16>(maximum, 0));
            desc.headerBtnDesc.titleOffset = SInt16(ReadNumber(column, CFSTR("TitleOffset"), -2));
            CFTypeRef title = CFDictionaryGetValue(column, CFSTR("TitleString"));
            desc.headerBtnDesc.titleString = title != nullptr && CFGetTypeID(title) == CFStringGetTypeID()
                                                 ? static_cast<CFStringRef>(title)
                                                 : nullptr;
            desc.headerBtnDesc.initialOrder =
                DataBrowserSortOrder(ReadNumber(column, CFSTR("InitialOrder"), 1));
            // The flags tell the control which style fields to heed. Only font and justification
            // are filled in, so only their bits are set.
            desc.headerBtnDesc.btnFontStyle.flags = SInt16(SInt16(kControlUseFontMask) | kControlUseJustMask);
            desc.headerBtnDesc.btnFontStyle.font = kControlFontViewSystemFont;
            desc.headerBtnDesc.btnFontStyle.just = SInt16(ReadNumber(column, CFSTR("Justification"), -2));
            desc.headerBtnDesc.btnContentInfo = 0; // text only
            // The width is set by property ID, which works only once the column exists. A column
            // that cannot be added is left out and the loop goes on.
            if (AddDataBrowserListViewColumn(dataBrowser, &desc, kDataBrowserListViewAppendColumn) == noErr)
                SetDataBrowserTableViewNamedColumnWidth(dataBrowser, property,
                                                        UInt16(std::max<SInt16>(initial, 0)));
        }
    }
    // Property 0 means no disclosure column. GetColumnWidth later asks for this column to decide
    // which width gets the extra space.
    SetDataBrowserListViewDisclosureColumn(
        dataBrowser,
        ShowsDisclosure() ? ReadUnsigned(description, CFSTR("DisclosureProperty"), kFirstColumnProperty) : 0,
        false);
    // Follows the column loop because it names one of the columns. With kSortKeepOrder only the
    // property changes, and the direction stays as the control has it.
    SetSort(ReadUnsigned(description, CFSTR("SortProperty"), kFirstColumnProperty), kSortKeepOrder);
    UInt8 frame = ReadBoolean(description, CFSTR("FrameAndFocus"), false) ? 1 : 0;
    SetControlData(dataBrowser, 0, kControlDataBrowserIncludesFrameAndFocusTag, 1, &frame);
    // Built up from zero and then set as a whole, so the control's earlier flags do not survive.
    // With an empty description, drag selection and command-click toggling are on.
    DataBrowserSelectionFlags selection = 0;
    if (ReadBoolean(description, CFSTR("DragSelect"), true))
        selection |= kDataBrowserDragSelect;
    if (ReadBoolean(description, CFSTR("CmdTogglesSelection"), true))
        selection |= kDataBrowserCmdTogglesSelection;
    if (ReadBoolean(description, CFSTR("SelectOnlyOne"), false))
        selection |= kDataBrowserSelectOnlyOne;
    if (ReadBoolean(description, CFSTR("NeverEmptySelectionSet"), false))
        selection |= kDataBrowserNeverEmptySelectionSet;
    SetDataBrowserSelectionFlags(dataBrowser, selection);
}

// Handles drags, text and Tab for the list. An event still unhandled after its branch goes on to
// the base class, except for a raw key down, which returns from its own branch.
OSStatus ListView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
    OSStatus status = eventNotHandledErr;
    if (cls == kEventClassControl && kind == kEventControlDragEnter) {
        // The next handler runs first, because it may write its own answer into the event; the
        // acceptance set afterwards is the one that stands.
        status = CallNextEventHandler(call, event);
        Boolean likes = true;
        SetEventParameter(event, kEventParamControlWouldAcceptDrop, typeBoolean, sizeof likes, &likes);
    } else if (cls == kEventClassControl && kind == kEventControlDragLeave) {
        status = CallNextEventHandler(call, event);
        SetArrowCursor();
    } else if (cls == kEventClassTextInput && kind == kEventTextInputUnicodeForKeyEvent) {
        status = ListViewKeyText(this, event);
    } else if (cls == kEventClassKeyboard && kind == kEventRawKeyDown) {
        char typed[2] = {};
        ByteCount size = 0;
        // Only Tab: every other key arrives as text input.
        if (GetEventParameter(event, kEventParamKeyMacCharCodes, 'TEXT', nullptr, 1, &size, typed) != noErr ||
            size != 1 || typed[0] != '\t')
            return eventNotHandledErr;
        // Tab takes the same path as typed text. The result is returned as it is, without a turn
        // for the base class even if it was not handled.
        status = ListViewKeyText(this, event);
        return status;
    }
    if (status != eventNotHandledErr)
        return status;
    return MyHIViewBase::HandleEvent(call, event);
}

Boolean ListView::UpdateCommandStatus(HICommandExtended& command) {
    switch (command.commandID) {
    case kHICommandCopy:
    case kHICommandClear:
    case kHICommandPaste: {
        DataBrowserItemID item = 0;
        DataBrowserPropertyID property = 0;
        // The item and property are not needed, only whether a rename is under way. False then
        // leaves the command to the text field.
        if (GetEditItem(item, property))
            return false; // the rename field's own editing
        return SendCommandToView(kEventCommandUpdateStatus, command, GetSuperview());
    }
    case kHICommandSelectAll:
        // With nothing left to select, as when five of five rows are selected, the superview
        // decides about the command's state. The first test also covers an empty list.
        if (CountItems() == 0 || CountSelected() == CountItems())
            return SendCommandToView(kEventCommandUpdateStatus, command, GetSuperview());
        return false; // the data browser enables its own select-all
    default:
        return false;
    }
}

// Routes copy, clear and paste just as UpdateCommandStatus does. The two must stay in step, or a
// command enabled by the superview would not reach it when chosen.
Boolean ListView::HandleCommand(HICommandExtended& command, UInt32, UInt32) {
    switch (command.commandID) {
    case kHICommandCopy:
    case kHICommandClear:
    case kHICommandPaste: {
        DataBrowserItemID item = 0;
        DataBrowserPropertyID property = 0;
        if (GetEditItem(item, property))
            return false;
        return SendCommandToView(kEventCommandProcess, command, GetSuperview());
    }
    default:
        return false;
    }
}

// Gives the automatic column whatever width the others leave. With a view 700 wide, a scroll bar
// of 15 and other columns of 300, it gets 385.
OSStatus ListView::BoundsChanged(UInt32, HIRect&, HIRect& current) {
    if (autoResizeProperty == 0)
        return noErr;
    Boolean horizontal = false, vertical = false;
    GetDataBrowserHasScrollBars(dataBrowser, &horizontal, &vertical);
    float available =
        float(current.size.width) - (vertical ? MyGetThemeMetric(kThemeMetricScrollBarWidth) : 0);
    float others = 0;
    // Positions count from 1 here, as GetColumnProperty expects.
    for (UInt32 p = 1; p <= GetColumnCount(); p++) {
        DataBrowserPropertyID property = GetColumnProperty(p);
        if (property != autoResizeProperty)
            others += GetColumnWidth(property);
    }
    // If the rest is no more than the threshold, the column keeps its present width and is not
    // shrunk to it. Truncating avoids a total slightly wider than the view.
    if (available - others > autoResizeMinWidth)
        SetColumnWidth(autoResizeProperty, SInt32(std::trunc(available - others)));
    return noErr;
}

OSStatus ListView::GetClickActivation(HIPoint, UInt32, ClickActivationResult& result) {
    // A click in a background window both activates the window and acts on the row, so no second
    // click is needed.
    result = kActivateAndHandleClick;
    return noErr;
}

OSStatus ListView::GetOptimalBounds(HISize& size) {
    Boolean horizontal = false, vertical = false;
    GetDataBrowserHasScrollBars(dataBrowser, &horizontal, &vertical);
    float bar = MyGetThemeMetric(kThemeMetricScrollBarWidth);
    float width = float(GetTotalColumnWidth()) + (vertical ? bar : 0);
    // Room for at least six rows, so a short list does not collapse. Three items with rows of 18,
    // a header of 17 and a bar of 15 give 17 + 108 + 15 = 140.
    float height = float(GetHeaderHeight()) + float(std::max<UInt32>(6, CountItems())) * GetRowHeight() +
                   (horizontal ? bar : 0);
    size.width = width;
    size.height = std::min(height, 10000.0f);
    return noErr;
}

Boolean ListView::HasFocus() {
    ControlPartCode part = 0;
    // Part 0 stands for no focus. The null test comes first because a failed initialization leaves
    // no control to ask.
    return dataBrowser != nullptr && HIViewGetFocusPart(dataBrowser, &part) == noErr && part != 0;
}

ControlPartCode ListView::GetCurrentFocusPart() {
    ControlPartCode part = 0;
    if (dataBrowser != nullptr)
        HIViewGetFocusPart(dataBrowser, &part);
    return part;
}

OSStatus ListView::SetFocus(ControlPartCode part) {
    WindowRef window = GetWindow();
    // Focus belongs to a window, so a view not yet placed in one reports an error.
    return window != nullptr ? SetKeyboardFocus(window, dataBrowser, part) : OSStatus(errInvalidWindowRef);
}

// Pulls the list back when removed rows leave it scrolled past its end. With 100 rows of 18 and
// 268 visible, the limit is 1532, so a top of 2000 moves to 1532. The horizontal position is kept.
void ListView::ClampScrollPosition() {
    HIRect frame{};
    GetFrame(frame);
    Boolean horizontal = false, vertical = false;
    GetDataBrowserHasScrollBars(dataBrowser, &horizontal, &vertical);
    float visible = float(frame.size.height) - GetHeaderHeight() -
                    (horizontal ? MyGetThemeMetric(kThemeMetricScrollBarWidth) : 0);
    // The lower bound of zero is applied before the conversion, as converting a negative float to
    // unsigned is undefined. It is also the result when the rows all fit.
    UInt32 maxTop = UInt32(std::trunc(std::max(0.0f, float(CountItems()) * GetRowHeight() - visible)));
    UInt32 top = 0, left = 0;
    GetDataBrowserScrollPosition(dataBrowser, &top, &left);
    if (top > maxTop)
        SetDataBrowserScrollPosition(dataBrowser, maxTop, left);
}

// --- Counting and selection ------------------------------------------------------

UInt32 ListView::CountItems() {
    // Answers from a counter and does not ask the control. Scroll clamping, the optimal height and
    // the row walks are right only while it matches the rows shown.
    return rowCount;
}

UInt32 ListView::CountSelected() {
    ItemCount count = 0;
    // Starts at the root, item 0, and goes into containers, unlike the two child counts below,
    // which look at one level.
    GetDataBrowserItemCount(dataBrowser, 0, true, kDataBrowserItemIsSelected, &count);
    return UInt32(count);
}

Boolean ListView::IsSelected(DataBrowserItemID item) {
    DataBrowserItemState state = 0;
    // An item unknown to the control makes the query fail and counts as not selected.
    return GetDataBrowserItemState(dataBrowser, item, &state) == noErr &&
           (state & kDataBrowserItemIsSelected);
}

UInt32 ListView::CountChildren(DataBrowserItemID container) {
    ItemCount count = 0;
    GetDataBrowserItemCount(dataBrowser, container, false, kDataBrowserItemAnyState, &count);
    return UInt32(count);
}

UInt32 ListView::CountSelectedChildren(DataBrowserItemID container) {
    ItemCount count = 0;
    GetDataBrowserItemCount(dataBrowser, container, false, kDataBrowserItemIsSelected, &count);
    return UInt32(count);
}

void ListView::SelectAll() {
    ExecuteDataBrowserEditCommand(dataBrowser, kDataBrowserEditMsgSelectAll);
}

void ListView::SelectOnly(DataBrowserItemID item) {
    SetDataBrowserSelectedItems(dataBrowser, 1, &item, kDataBrowserItemsAssign);
}

void ListView::SetSelection(UInt32 count, const DataBrowserItemID* items) {
    SetDataBrowserSelectedItems(dataBrowser, count, items, kDataBrowserItemsAssign);
}

void ListView::AddToSelection(DataBrowserItemID item) {
    SetDataBrowserSelectedItems(dataBrowser, 1, &item, kDataBrowserItemsAdd);
}

void ListView::Deselect(DataBrowserItemID item) {
    SetDataBrowserSelectedItems(dataBrowser, 1, &item, kDataBrowserItemsRemove);
}

void ListView::DeselectAll() {
    SetDataBrowserSelectedItems(dataBrowser, 0, nullptr, kDataBrowserItemsRemove);
}

// The caller owns the handle; the control resizes it to fit the IDs, and the count follows from
// its size. After a failure the count is 0, whatever the handle holds.
void ListView::GetSelectedItems(Handle items, UInt32& count) {
    count = 0;
    if (GetDataBrowserItems(dataBrowser, 0, true, kDataBrowserItemIsSelected, items) == noErr)
        count = UInt32(GetHandleSize(items) / sizeof(DataBrowserItemID));
}

Boolean ListView::GetFirstSelected(DataBrowserItemID& item) {
    DataBrowserItemID first = 0, last = 0;
    GetDataBrowserSelectionAnchor(dataBrowser, &first, &last);
    // The output is written only when there is a selection, so a caller's initial value survives a
    // false result.
    if (first != 0)
        item = first;
    return first != 0;
}

Boolean ListView::GetLastSelected(DataBrowserItemID& item) {
    DataBrowserItemID first = 0, last = 0;
    GetDataBrowserSelectionAnchor(dataBrowser, &first, &last);
    if (last != 0)
        item = last;
    return last != 0;
}

// Takes a fresh copy of the selection and looks for the entry after the given item. With 4, 7 and
// 9 selected, 7 leads to 9, while 9 or an unselected item gives false.
Boolean ListView::GetNextSelected(DataBrowserItemID item, DataBrowserItemID& next) {
    Handle items = NewHandle(0);
    if (items == nullptr)
        return false;
    UInt32 count = 0;
    GetSelectedItems(items, count);
    Boolean found = false;
    // GetItemIDAt counts from 1. Stopping before the last entry keeps i + 1 inside the list.
    for (UInt32 i = 1; i < count && !found; i++)
        if (GetItemIDAt(*items, i) == item) {
            next = GetItemIDAt(*items, i + 1);
            found = true;
        }
    DisposeHandle(items);
    return found;
}

// --- Containers and revealing --------------------------------------------------------

void ListView::RevealItem(DataBrowserItemID item, Boolean select) {
    DataBrowserPropertyID property = 0;
    DataBrowserSortOrder order = 0;
    // The row is revealed in the sort column, so GetSort is called for the property; the order is
    // not used.
    GetSort(property, order);
    // Despite its name, kDataBrowserRevealOnly is the choice that lets the item become selected;
    // the other one suppresses that.
    RevealDataBrowserItem(dataBrowser, item, property,
                          select ? kDataBrowserRevealOnly : kDataBrowserRevealWithoutSelecting);
}

void ListView::OpenContainer(DataBrowserItemID container) {
    OpenDataBrowserContainer(dataBrowser, container);
}

void ListView::CloseContainer(DataBrowserItemID container) {
    CloseDataBrowserContainer(dataBrowser, container);
}

Boolean ListView::IsContainerOpen(DataBrowserItemID container) {
    DataBrowserItemState state = 0;
    return GetDataBrowserItemState(dataBrowser, container, &state) == noErr &&
           (state & kDataBrowserContainerIsOpen);
}

// Finds the container that the selection points to: an open selected container itself, the parent
// for a closed one or a plain item, and the root, 0, when nothing is selected.
DataBrowserItemID ListView::GetTargetContainer() {
    DataBrowserItemID item = 0;
    if (!GetFirstSelected(item))
        return 0;
    if (IsContainer(item) && IsContainerOpen(item))
        return item;
    return delegate != nullptr ? delegate->GetParent(item) : 0;
}

Boolean ListView::IsContainer(DataBrowserItemID item) {
    // The delegate knows the hierarchy, so this works for items the control has not been given.
    // Without a delegate nothing is a container.
    return delegate != nullptr && delegate->IsContainer(item);
}

DataBrowserItemID ListView::GetParent(DataBrowserItemID item) {
    return delegate != nullptr ? delegate->GetParent(item) : 0;
}

// --- Adding, removing and updating ----------------------------------------------------

OSStatus ListView::AddItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items) {
    // Fills the lookup cache ahead of the call, because adding can set off a sort whose
    // comparisons each look up the view.
    gCachedControl = dataBrowser;
    gCachedView = this;
    return AddDataBrowserItems(dataBrowser, container, count, items, 0);
}

OSStatus ListView::AddNumberedItems(DataBrowserItemID container, UInt32 count) {
    if (count == 0)
        return noErr;
    // With no ID list the control numbers the new items itself, from 1 to count.
    return AddDataBrowserItems(dataBrowser, container, count, nullptr, 0);
}

void ListView::RemoveItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items) {
    // Stays raised through the removal and the scroll correction, so code called back in between
    // can tell that items are being removed.
    removingItems = true;
    RemoveDataBrowserItems(dataBrowser, container, count, items, 0);
    // Follows the removal, since the rows that are left decide how far the list may be scrolled.
    ClampScrollPosition();
    removingItems = false;
}

void ListView::RemoveAll() {
    RemoveChildren(0);
}

void ListView::RemoveChildren(DataBrowserItemID container) {
    removingItems = true;
    // A count of 0 with no list means everything in the container; for container 0 that is the
    // whole list.
    RemoveDataBrowserItems(dataBrowser, container, 0, nullptr, 0);
    ClampScrollPosition();
    removingItems = false;
}

Boolean ListView::ItemExists(DataBrowserItemID item) {
    DataBrowserItemState state = 0;
    return GetDataBrowserItemState(dataBrowser, item, &state) == noErr;
}

void ListView::UpdateItems(DataBrowserItemID container, DataBrowserPropertyID property, UInt32 count,
                           const DataBrowserItemID* items) {
    UpdateDataBrowserItems(dataBrowser, container, count, items, 0, property);
}

// One update reaches the direct children of one container, so the open containers below are
// visited as well. Closed ones are skipped, as their children are not on show.
void ListView::UpdateAll(DataBrowserItemID container, DataBrowserPropertyID property) {
    DataBrowserItemID all = 0;
    UpdateItems(container, property, 1, &all);
    ListViewForEach(this, container, true, UpdateOpenContainerProc, &property, kDataBrowserContainerIsOpen);
}

// --- Iteration -------------------------------------------------------------------------

void ListView::ForEachItem(BrowserItemProc proc, void* context) {
    ListViewForEach(this, 0, true, proc, context, kDataBrowserItemAnyState);
}

void ListView::ForEachSelected(BrowserItemProc proc, void* context) {
    ListViewForEach(this, 0, true, proc, context, kDataBrowserItemIsSelected);
}

void ListView::ForEachDescendant(DataBrowserItemID container, BrowserItemProc proc, void* context) {
    ListViewForEach(this, container, true, proc, context, kDataBrowserItemAnyState);
}

void ListView::ForEachChild(DataBrowserItemID container, BrowserItemProc proc, void* context) {
    ListViewForEach(this, container, false, proc, context, kDataBrowserItemAnyState);
}

void ListView::ForEachOpenContainer(BrowserItemProc proc, void* context) {
    ListViewForEach(this, 0, true, proc, context, kDataBrowserContainerIsOpen);
}

void ListView::ForEachRow(BrowserItemProc proc, void* context) {
    // Goes by rows, in display order, unlike the walks above, which follow the item tree. The
    // count is taken once, so a procedure that adds or removes rows would shift the rest under the
    // loop.
    for (UInt32 row = 0, count = CountItems(); row < count; row++)
        proc(Browser(), GetItemAtRow(row), context);
}

void ListView::ForEachSelectedRow(BrowserItemProc proc, void* context) {
    for (UInt32 row = 0, count = CountItems(); row < count; row++) {
        DataBrowserItemID item = GetItemAtRow(row);
        // The state is read when the row is reached, so a procedure that changes the selection
        // affects which later rows are visited.
        if (IsSelected(item))
            proc(Browser(), item, context);
    }
}

// --- Scrolling, renaming and state -------------------------------------------------------

void ListView::SetScrollPosition(SInt32 left, SInt32 top) {
    // The control takes the top first, the reverse of this method's parameters. Negative values
    // become 0, as a cast would make them huge offsets.
    SetDataBrowserScrollPosition(dataBrowser, UInt32(std::max(0, top)), UInt32(std::max(0, left)));
}

void ListView::GetScrollPosition(SInt32& left, SInt32& top) {
    UInt32 t = 0, l = 0;
    GetDataBrowserScrollPosition(dataBrowser, &t, &l);
    left = SInt32(l);
    top = SInt32(t);
}

void ListView::SetEditItem(DataBrowserItemID item, DataBrowserPropertyID property) {
    // Raised before the call so that anything the control calls back while opening the field
    // already sees it.
    editRequested = true;
    SetDataBrowserEditItem(dataBrowser, item, property);
}

Boolean ListView::GetEditItem(DataBrowserItemID& item, DataBrowserPropertyID& property) {
    DataBrowserItemID i = 0;
    DataBrowserPropertyID p = 0;
    GetDataBrowserEditItem(dataBrowser, &i, &p);
    // Item 0 means that no field is open, and the caller's variables are then left alone.
    if (i == 0)
        return false;
    item = i;
    property = p;
    return true;
}

// Closes an open rename field by setting the edit item to none; without one it changes nothing.
void ListView::EndEditing() {
    DataBrowserItemID item = 0;
    DataBrowserPropertyID property = 0;
    if (!GetEditItem(item, property))
        return;
    endingEdit = true;
    SetEditItem(0, 0);
    endingEdit = false;
    // SetEditItem has just raised this flag, though here it closed a field and did not ask for
    // one, so it must be lowered afterwards.
    editRequested = false;
}

// The caller must release the result. It is an empty dictionary when the control has no state to
// give, and null only if it could not be created.
CFDictionaryRef ListView::CopyUserState() {
    CFMutableDictionaryRef state = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    if (state == nullptr)
        return nullptr;
    CFDictionaryRef own = nullptr;
    if (GetDataBrowserUserState(dataBrowser, &own) == noErr && own != nullptr) {
        CFDictionarySetValue(state, kDataBrowserUserStateKey, own);
        // The dictionary retains its values, so the reference received from the control is given
        // up here to avoid a leak.
        CFRelease(own);
    }
    return state;
}

void ListView::SetUserState(CFDictionaryRef state) {
    // Expects the form made by CopyUserState. Anything else, including a missing or mistyped inner
    // entry, leaves the control unchanged.
    if (state == nullptr || CFGetTypeID(state) != CFDictionaryGetTypeID())
        return;
    CFTypeRef own = CFDictionaryGetValue(state, kDataBrowserUserStateKey);
    if (own != nullptr && CFGetTypeID(own) == CFDictionaryGetTypeID())
        SetDataBrowserUserState(dataBrowser, static_cast<CFDictionaryRef>(own));
}

// --- Geometry, columns and sorting ----------------------------------------------------------

UInt16 ListView::GetHeaderHeight() {
    UInt16 height = 0;
    GetDataBrowserListViewHeaderBtnHeight(dataBrowser, &height);
    return height;
}

SInt32 ListView::GetTotalColumnWidth() {
    SInt32 total = 0;
    for (UInt32 p = 1; p <= GetColumnCount(); p++)
        total += GetColumnWidth(GetColumnProperty(p));
    return total;
}

UInt16 ListView::GetRowHeight() {
    UInt16 height = 0;
    GetDataBrowserTableViewRowHeight(dataBrowser, &height);
    return height;
}

UInt32 ListView::GetItemRow(DataBrowserItemID item) {
    DataBrowserTableViewRowIndex row = 0;
    // Rows count from 0, so 0 is also the answer for an item without a row; ItemExists can tell
    // whether the control knows the item.
    return GetDataBrowserTableViewItemRow(dataBrowser, item, &row) == noErr ? row : 0;
}

DataBrowserItemID ListView::GetItemAtRow(UInt32 row) {
    DataBrowserItemID item = 0;
    GetDataBrowserTableViewItemID(dataBrowser, row, &item);
    return item;
}

void ListView::UseSmallSize() {
    UInt16 size = kControlSizeSmall;
    SetControlData(dataBrowser, 0, kControlSizeTag, sizeof size, &size);
}

void ListView::GetHeaderDescription(DataBrowserPropertyID column,
                                    DataBrowserListViewHeaderDesc& description) {
    // The version tells the control which layout to fill in, so it is set before the call. A title
    // string received here has to be released, as SetColumnWidth does.
    description.version = 0;
    GetDataBrowserListViewHeaderDesc(dataBrowser, column, &description);
}

UInt32 ListView::GetColumnCount() {
    UInt32 count = 0;
    GetDataBrowserTableViewColumnCount(dataBrowser, &count);
    return count;
}

DataBrowserPropertyID ListView::GetColumnProperty(UInt32 position) {
    DataBrowserPropertyID property = 0;
    // Turns the position counted from 1 into the control's index from 0. Position 0 is refused,
    // since subtracting 1 would wrap to the largest index.
    if (position >= 1)
        GetDataBrowserTableViewColumnProperty(dataBrowser, position - 1, &property);
    return property;
}

UInt16 ListView::GetColumnWidthSum() {
    return UInt16(GetTotalColumnWidth());
}

// The widths are worked out signed: a total narrower than the other columns
// gives the column its minimum, not a width wrapped around to the maximum.
void ListView::FitColumnToWidth(DataBrowserPropertyID column, SInt32 width) {
    // Subtracts the other columns from the wanted total. For a total of 500 where the columns add
    // up to 600 and this one has 200, it asks for 100, which SetColumnWidth then pins to the
    // column's limits.
    SetColumnWidth(column, width - (SInt32(GetColumnWidthSum()) - SInt32(GetColumnWidth(column))));
}

void ListView::SetColumnWidth(DataBrowserPropertyID column, SInt32 width) {
    DataBrowserListViewHeaderDesc header{};
    if (GetDataBrowserListViewHeaderDesc(dataBrowser, column, &header) != noErr)
        return;
    // Only the width limits are wanted, but the header comes with a reference to its title, which
    // would leak without this.
    if (header.titleString != nullptr)
        CFRelease(header.titleString);
    // The upper limit is raised to the minimum if it lies below it, because std::clamp needs
    // ordered bounds. With a minimum of 100 and a maximum of 0, each request ends at 100.
    SInt32 pinned =
        std::clamp<SInt32>(width, header.minimumWidth, std::max(header.minimumWidth, header.maximumWidth));
    SetDataBrowserTableViewNamedColumnWidth(dataBrowser, column, UInt16(pinned));
}

UInt16 ListView::GetColumnWidth(DataBrowserPropertyID column) {
    UInt16 width = 0;
    GetDataBrowserTableViewNamedColumnWidth(dataBrowser, column, &width);
    DataBrowserPropertyID disclosure = 0;
    Boolean expandable = false;
    GetDataBrowserListViewDisclosureColumn(dataBrowser, &disclosure, &expandable);
    // Read back, the disclosure column is wider by kDisclosureColumnExtra than the width that was
    // set for it.
    return UInt16(width + (column == disclosure ? kDisclosureColumnExtra : 0));
}

void ListView::GetSort(DataBrowserPropertyID& property, DataBrowserSortOrder& order) {
    GetDataBrowserSortProperty(dataBrowser, &property);
    DataBrowserSortOrder current = 0;
    GetDataBrowserSortOrder(dataBrowser, &current);
    // The caller gets one of two directions: anything but increasing, even an order the control
    // leaves undefined, is reported as decreasing.
    order =
        current == kDataBrowserOrderIncreasing ? kDataBrowserOrderIncreasing : kDataBrowserOrderDecreasing;
}

// Sets the property and then treats the order as a request: a real direction is applied,
// kSortReverseOrder flips the present one, and any other value, such as kSortKeepOrder, leaves it
// alone.
void ListView::SetSort(DataBrowserPropertyID property, DataBrowserSortOrder order) {
    SetDataBrowserSortProperty(dataBrowser, property);
    if (order == kDataBrowserOrderIncreasing || order == kDataBrowserOrderDecreasing) {
        SetDataBrowserSortOrder(dataBrowser, order);
    } else if (order == kSortReverseOrder) {
        DataBrowserSortOrder current = 0;
        GetDataBrowserSortOrder(dataBrowser, &current);
        // An undefined order counts as not increasing, so the first reversal makes it increasing.
        SetDataBrowserSortOrder(dataBrowser, current == kDataBrowserOrderIncreasing
                                                 ? kDataBrowserOrderDecreasing
                                                 : kDataBrowserOrderIncreasing);
    }
}
