/*
 * Wraps a list presentation in a view that owns no list logic of its own. Initialize reads the
 * delegate and a resource name from the creation event, has ListViewCreator build the presentation
 * from that resource, and embeds it as a subview covering the browser. From then on, list
 * operations are forwarded to that implementation, while commands, size changes and content
 * changes are reported to the delegate, which may be null. Service events are answered here by
 * walking the selected rows with small callbacks that let the delegate supply text and flavors.
 */
#include "listingviews/MyDataBrowser.h"

#include "core/MyNumerics.h"
#include "core/MyStrings.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "toolkit/MyBundleResources.h"

namespace {

// The presentation's view fills the browser and follows its size.
OSStatus BindToAllSides(HIViewRef view) {
    // Each side is bound to the same side of the superview, named by the null view. A binding
    // keeps the distance the two edges have, so the frame must already match the browser: if that
    // grows from 300 by 200 to 400 by 250, the right edge moves by 100 and the bottom by 50.
    HILayoutInfo layout{};
    layout.version = kHILayoutInfoVersionZero;
    layout.binding.top = {nullptr, kHILayoutBindMin, 0};
    layout.binding.left = {nullptr, kHILayoutBindMin, 0};
    layout.binding.bottom = {nullptr, kHILayoutBindMax, 0};
    layout.binding.right = {nullptr, kHILayoutBindMax, 0};
    return HIViewSetLayoutInfo(view, &layout);
}

// Row callback for ForEachSelectedRow. The context arrives untyped and is cast unchecked, so the
// caller must pass a CFMutableStringRef. The delegate is looked up anew for each row; without one
// the string stays as it was.
void AppendItemTextProc(MyDataBrowser* browser, DataBrowserItemID item, void* text) {
    if (MyDataBrowserDelegate* delegate = MyDataBrowserImplementation::GetDelegate(browser))
        delegate->AppendItemText(item, static_cast<CFMutableStringRef>(text));
}

// Same pattern as AppendItemTextProc, but the context must be a PasteboardRef. What goes on the
// pasteboard for a row is left entirely to the delegate.
void AddItemFlavorsProc(MyDataBrowser* browser, DataBrowserItemID item, void* pasteboard) {
    if (MyDataBrowserDelegate* delegate = MyDataBrowserImplementation::GetDelegate(browser))
        delegate->AddItemFlavors(item, static_cast<PasteboardRef>(pasteboard));
}

} // namespace

// Sets the browser up in a fixed order: base view, creation parameters, event types, resource,
// presentation. A failing step returns its error at once and leaves implementation null, which the
// focus and sizing methods test for.
OSStatus MyDataBrowser::Initialize(HIViewRef theView, EventRef event) {
    // The members get their values before the first step that can fail, so that Destroy and the
    // null tests find defined pointers even after an early return.
    viewStyle = kListViewStyle;
    implementation = nullptr;
    info = nullptr;
    delegate = nullptr;
    OSStatus err = MyHIViewBase::Initialize(theView, event);
    if (err != noErr)
        return err;
    // The delegate parameter must be present in the event, but the pointer it holds may be null,
    // since each use of delegate in this class tests it first.
    void* given = nullptr;
    CFStringRef name = nullptr;
    OSStatus status = GetEventParameter(event, kDataBrowserDelegateParam, typeVoidPtr, nullptr, sizeof given,
                                        nullptr, &given);
    KeepFirstError(status, GetEventParameter(event, kDataBrowserNameParam, typeCFStringRef, nullptr,
                                             sizeof name, nullptr, &name));
    if (status != noErr)
        return status;
    delegate = static_cast<MyDataBrowserDelegate*>(given);
    // Of these, HandleEvent deals with the two service kinds itself and passes the control kinds
    // on to MyHIViewBase.
    static const EventTypeSpec kEvents[] = {
        {kEventClassControl, kEventControlGetOptimalBounds},
        {kEventClassService, kEventServiceCopy},
        {kEventClassService, kEventServiceGetTypes},
        // The delegate hears of every size change.
        {kEventClassControl, kEventControlBoundsChanged},
    };
    AddEventTypes(std::size(kEvents), kEvents);
    // Has to come before EmbedImplementation, which gives this view a subview.
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    // The resource is looked up by a Pascal string, so the CFString name is converted first. The
    // name belongs to the event and is not released here.
    String255 resource = PascalStringFromCFString(name);
    // The dictionary read here is held in info for the life of the browser; Destroy releases it.
    err = ReadDictionaryResource(resource, info);
    if (err != noErr)
        return err;
    // ListViewCreator must be installed before the first browser is initialized; without it there
    // is nothing to build the presentation, and creation ends with paramErr.
    if (ListViewCreator == nullptr)
        return paramErr;
    MyDataBrowserImplementation* made = nullptr;
    err = ListViewCreator(this, info, made);
    if (err != noErr)
        return err;
    // When embedding fails, the presentation is no longer a subview, so releasing it here is all
    // the cleanup it needs. The local pointer keeps the member null until embedding has succeeded.
    err = EmbedImplementation(made);
    if (err != noErr) {
        ReleaseMyHIView(made);
        return err;
    }
    implementation = made;
    // Shown last, once its frame and bindings are in place.
    implementation->SetVisible(true);
    return noErr;
}

// Leaves the presentation either fully embedded or not embedded at all: if the layout can't be
// set, the subview is taken out again before the error is returned. The caller keeps the duty to
// release it on failure.
OSStatus MyDataBrowser::EmbedImplementation(MyDataBrowserImplementation* made) {
    OSStatus err = HIViewAddSubview(GetView(), made->GetView());
    if (err != noErr)
        return err;
    // The frame is set to the browser's own bounds before the sides are bound, because binding
    // preserves whatever gaps exist at that moment. With equal rectangles those gaps are zero.
    HIRect bounds{};
    GetBounds(bounds);
    made->SetFrame(bounds);
    err = BindToAllSides(made->GetView());
    if (err != noErr)
        HIViewRemoveFromSuperview(made->GetView());
    return err;
}

// Also works after an Initialize that stopped before info was read; the test is needed because
// CFRelease must not be given null. No member is touched after the base call.
void MyDataBrowser::Destroy() {
    if (info != nullptr)
        CFRelease(info);
    info = nullptr;
    MyHIViewBase::Destroy();
}

OSStatus MyDataBrowser::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) == kEventClassService) {
        // With nothing selected there is nothing to offer, so the base class decides the result
        // for service events.
        if (!HasSelection())
            return MyHIViewBase::HandleEvent(call, event);
        if (GetEventKind(event) == kEventServiceCopy)
            return ServicesCopy(event);
        if (GetEventKind(event) == kEventServiceGetTypes) {
            // The array belongs to the event and the delegate adds its types to it in place. The
            // event counts as handled even if the array can't be read or there is no delegate.
            CFMutableArrayRef types = nullptr;
            if (GetEventParameter(event, kEventParamServiceCopyTypes, typeCFMutableArrayRef, nullptr,
                                  sizeof types, nullptr, &types) == noErr &&
                types != nullptr && delegate != nullptr)
                delegate->AddItemTypes(types);
            return noErr;
        }
    }
    return MyHIViewBase::HandleEvent(call, event);
}

// The selection's text on the Services pasteboard, then each item's own
// flavors; noErr once taken, whatever fails.
OSStatus MyDataBrowser::ServicesCopy(EventRef event) {
    PasteboardRef pasteboard = nullptr;
    if (GetEventParameter(event, kEventParamPasteboardRef, typePasteboardRef, nullptr, sizeof pasteboard,
                          nullptr, &pasteboard) != noErr ||
        pasteboard == nullptr)
        return noErr;
    // Clearing makes this application the pasteboard's owner, which adding flavors requires. The
    // modified flag from the synchronize call means the contents changed elsewhere in the
    // meantime, so the copy is dropped.
    if (PasteboardClear(pasteboard) != noErr || (PasteboardSynchronize(pasteboard) & kPasteboardModified))
        return noErr;
    CFMutableStringRef text = CFStringCreateMutable(nullptr, 0);
    // The rows are gathered into one string, each callback appending to what earlier rows left
    // there.
    ForEachSelectedRow(AppendItemTextProc, text);
    CFDataRef data = nullptr;
    OSStatus err = CFStringToCFData(text, kCFStringEncodingUTF8, 0, data);
    if (err == noErr) {
        // The joined text is filed under the first selected item's id. With items 7 and 9
        // selected, the text of both goes under id 7. PasteboardItemID is a pointer type, so the
        // number is widened through uintptr_t before the cast.
        DataBrowserItemID first = 0;
        GetFirstSelected(first);
        err = PasteboardPutItemFlavor(pasteboard, PasteboardItemID(uintptr_t(first)),
                                      CFSTR("public.utf8-plain-text"), data, kPasteboardFlavorNoFlags);
        // Released whether or not the flavor was accepted; data exists only if the conversion
        // succeeded, whereas text is released on both paths.
        CFRelease(data);
    }
    CFRelease(text);
    // The items' own flavors follow only once the plain text is on the pasteboard.
    if (err == noErr)
        ForEachSelectedRow(AddItemFlavorsProc, pasteboard);
    return noErr;
}

// The delegate is asked first and a true answer ends the search; otherwise the base class gets the
// command. HandleCommand uses the same order, so whoever enables a command is also the first
// offered it.
Boolean MyDataBrowser::UpdateCommandStatus(HICommandExtended& command) {
    if (delegate != nullptr && delegate->UpdateCommandStatus(command))
        return true;
    return MyHIViewBase::UpdateCommandStatus(command);
}

Boolean MyDataBrowser::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (delegate != nullptr && delegate->ProcessCommand(command, modifiers, menuContext))
        return true;
    return MyHIViewBase::HandleCommand(command, modifiers, menuContext);
}

OSStatus MyDataBrowser::BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) {
    if (delegate != nullptr)
        delegate->BrowserBoundsChanged(attributes, previous, current);
    return noErr;
}

// Leaves size as the caller set it while there is no implementation, and still reports noErr.
OSStatus MyDataBrowser::GetOptimalBounds(HISize& size) {
    if (implementation != nullptr)
        implementation->GetOptimalBounds(size);
    return noErr;
}

// This and the two focus methods below can be called before the presentation exists: they then
// answer false, part 0 and paramErr.
Boolean MyDataBrowser::HasFocus() {
    return implementation != nullptr && implementation->HasFocus();
}

ControlPartCode MyDataBrowser::GetCurrentFocusPart() {
    return implementation != nullptr ? implementation->GetCurrentFocusPart() : ControlPartCode(0);
}

OSStatus MyDataBrowser::SetFocus(ControlPartCode part) {
    return implementation != nullptr ? implementation->SetFocus(part) : OSStatus(paramErr);
}

// --- Forwarded operations ---------------------------------------------------------

UInt16 MyDataBrowser::GetHeaderHeight() {
    // From here on, methods that forward use implementation without a null test, so they may be
    // called only after Initialize has returned noErr.
    return implementation->GetHeaderHeight();
}
SInt32 MyDataBrowser::GetTotalColumnWidth() {
    return implementation->GetTotalColumnWidth();
}
UInt16 MyDataBrowser::GetRowHeight() {
    return implementation->GetRowHeight();
}
void MyDataBrowser::SetScrollPosition(SInt32 left, SInt32 top) {
    implementation->SetScrollPosition(left, top);
}
void MyDataBrowser::GetScrollPosition(SInt32& left, SInt32& top) {
    implementation->GetScrollPosition(left, top);
}
void MyDataBrowser::SetTextSize(SInt16 size) {
    implementation->SetTextSize(size);
}
SInt16 MyDataBrowser::GetTextSize() {
    return implementation->GetTextSize();
}
void MyDataBrowser::SetIconSize(SInt16 size) {
    implementation->SetIconSize(size);
}
SInt16 MyDataBrowser::GetIconSize() {
    return implementation->GetIconSize();
}
void MyDataBrowser::SetIconOptionA(Boolean value) {
    implementation->SetIconOptionA(value);
}
Boolean MyDataBrowser::GetIconOptionA() {
    return implementation->GetIconOptionA();
}
void MyDataBrowser::SetIconOptionB(Boolean value) {
    implementation->SetIconOptionB(value);
}
Boolean MyDataBrowser::GetIconOptionB() {
    return implementation->GetIconOptionB();
}
void MyDataBrowser::SetIconColor(const RGBColor& color) {
    implementation->SetIconColor(color);
}
void MyDataBrowser::GetIconColor(RGBColor& color) {
    implementation->GetIconColor(color);
}
Boolean MyDataBrowser::CopyIconPositions(CFDictionaryRef& positions) {
    return implementation->CopyIconPositions(positions);
}
void MyDataBrowser::SetReservedA() {
    implementation->SetReservedA();
}
UInt32 MyDataBrowser::GetReservedA() {
    return implementation->GetReservedA();
}
void MyDataBrowser::SetReservedB() {
    implementation->SetReservedB();
}
UInt32 MyDataBrowser::GetReservedB() {
    return implementation->GetReservedB();
}
void MyDataBrowser::GetHeaderDescription(DataBrowserPropertyID column,
                                         DataBrowserListViewHeaderDesc& description) {
    implementation->GetHeaderDescription(column, description);
}
void MyDataBrowser::FitColumnToWidth(DataBrowserPropertyID column, SInt32 width) {
    implementation->FitColumnToWidth(column, width);
}
void MyDataBrowser::SetColumnWidth(DataBrowserPropertyID column, SInt32 width) {
    implementation->SetColumnWidth(column, width);
}
UInt16 MyDataBrowser::GetColumnWidth(DataBrowserPropertyID column) {
    return implementation->GetColumnWidth(column);
}
DataBrowserItemID MyDataBrowser::GetItemAtRow(UInt32 row) {
    return implementation->GetItemAtRow(row);
}
void MyDataBrowser::UseSmallSize() {
    implementation->UseSmallSize();
}
UInt32 MyDataBrowser::GetColumnCount() {
    return implementation->GetColumnCount();
}
UInt32 MyDataBrowser::CountItems() {
    return implementation->CountItems();
}
UInt32 MyDataBrowser::CountSelected() {
    return implementation->CountSelected();
}
Boolean MyDataBrowser::HasSelection() {
    // Derived from the count, so it needs the presentation too. HandleEvent uses it to decide
    // whether service events are answered here.
    return CountSelected() != 0;
}
Boolean MyDataBrowser::IsSelected(DataBrowserItemID item) {
    return implementation->IsSelected(item);
}
UInt32 MyDataBrowser::CountChildren(DataBrowserItemID container) {
    return implementation->CountChildren(container);
}
UInt32 MyDataBrowser::CountSelectedChildren(DataBrowserItemID container) {
    return implementation->CountSelectedChildren(container);
}
void MyDataBrowser::RevealItem(DataBrowserItemID item, Boolean select) {
    implementation->RevealItem(item, select);
}
void MyDataBrowser::SelectAll() {
    implementation->SelectAll();
}
void MyDataBrowser::SelectOnly(DataBrowserItemID item) {
    implementation->SelectOnly(item);
}
void MyDataBrowser::SetSelection(UInt32 count, const DataBrowserItemID* items) {
    implementation->SetSelection(count, items);
}
void MyDataBrowser::AddToSelection(DataBrowserItemID item) {
    implementation->AddToSelection(item);
}
void MyDataBrowser::Deselect(DataBrowserItemID item) {
    implementation->Deselect(item);
}
void MyDataBrowser::DeselectAll() {
    implementation->DeselectAll();
}
void MyDataBrowser::GetSelectedItems(Handle items, UInt32& count) {
    implementation->GetSelectedItems(items, count);
}
Boolean MyDataBrowser::GetFirstSelected(DataBrowserItemID& item) {
    return implementation->GetFirstSelected(item);
}
Boolean MyDataBrowser::GetLastSelected(DataBrowserItemID& item) {
    return implementation->GetLastSelected(item);
}
Boolean MyDataBrowser::GetNextSelected(DataBrowserItemID item, DataBrowserItemID& next) {
    return implementation->GetNextSelected(item, next);
}
void MyDataBrowser::OpenContainer(DataBrowserItemID container) {
    implementation->OpenContainer(container);
}
void MyDataBrowser::CloseContainer(DataBrowserItemID container) {
    implementation->CloseContainer(container);
}
Boolean MyDataBrowser::IsContainerOpen(DataBrowserItemID container) {
    // Container 0 is the root of the list and counts as open without asking the presentation.
    return container == 0 || implementation->IsContainerOpen(container);
}
DataBrowserItemID MyDataBrowser::GetTargetContainer() {
    return implementation->GetTargetContainer();
}
OSStatus MyDataBrowser::GetColumnPath(Handle& containers, UInt32& count) {
    return implementation->GetColumnPath(containers, count);
}
UInt32 MyDataBrowser::GetColumnPathLength() {
    return implementation->GetColumnPathLength();
}
OSType MyDataBrowser::GetViewStyle() {
    // Answered from the field set in Initialize, not by the presentation.
    return viewStyle;
}
OSStatus MyDataBrowser::AddItem(DataBrowserItemID container, DataBrowserItemID item) {
    // A single item is passed as an array of one, using the address of the parameter, so the
    // delegate is notified just as for a batch.
    return AddItems(container, 1, &item);
}
OSStatus MyDataBrowser::AddItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items) {
    // The delegate is told after the presentation has been changed, once per call and not per
    // item: adding 50 items gives one ItemsChanged. It is told even when err reports a failure,
    // and the error still goes back to the caller.
    OSStatus err = implementation->AddItems(container, count, items);
    if (delegate != nullptr)
        delegate->ItemsChanged();
    return err;
}
OSStatus MyDataBrowser::AddNumberedItems(DataBrowserItemID container, UInt32 count) {
    OSStatus err = implementation->AddNumberedItems(container, count);
    if (delegate != nullptr)
        delegate->ItemsChanged();
    return err;
}
void MyDataBrowser::RemoveItem(DataBrowserItemID container, DataBrowserItemID item) {
    // Goes through RemoveItems so that the delegate's notification happens there.
    RemoveItems(container, 1, &item);
}
void MyDataBrowser::RemoveItems(DataBrowserItemID container, UInt32 count, const DataBrowserItemID* items) {
    // The items are removed before the delegate hears of it, so a delegate that queries the
    // browser from ItemsChanged sees the list after the removal.
    implementation->RemoveItems(container, count, items);
    if (delegate != nullptr)
        delegate->ItemsChanged();
}
void MyDataBrowser::RemoveAll() {
    implementation->RemoveAll();
}
void MyDataBrowser::RemoveChildren(DataBrowserItemID container) {
    implementation->RemoveChildren(container);
}
Boolean MyDataBrowser::ItemExists(DataBrowserItemID item) {
    return implementation->ItemExists(item);
}
void MyDataBrowser::UpdateItem(DataBrowserItemID container, DataBrowserPropertyID property,
                               DataBrowserItemID item) {
    UpdateItems(container, property, 1, &item);
}
void MyDataBrowser::UpdateItems(DataBrowserItemID container, DataBrowserPropertyID property, UInt32 count,
                                const DataBrowserItemID* items) {
    implementation->UpdateItems(container, property, count, items);
}
void MyDataBrowser::UpdateAll(DataBrowserItemID container, DataBrowserPropertyID property) {
    implementation->UpdateAll(container, property);
}
void MyDataBrowser::GetSort(DataBrowserPropertyID& property, DataBrowserSortOrder& order) {
    implementation->GetSort(property, order);
}
void MyDataBrowser::SetSort(DataBrowserPropertyID property, DataBrowserSortOrder order) {
    implementation->SetSort(property, order);
}
void MyDataBrowser::ForEachItem(BrowserItemProc proc, void* context) {
    // In this family of walks the context pointer is handed on untouched; proc and its caller must
    // agree on the type behind it.
    implementation->ForEachItem(proc, context);
}
void MyDataBrowser::ForEachSelected(BrowserItemProc proc, void* context) {
    implementation->ForEachSelected(proc, context);
}
void MyDataBrowser::ForEachDescendant(DataBrowserItemID container, BrowserItemProc proc, void* context) {
    implementation->ForEachDescendant(container, proc, context);
}
void MyDataBrowser::ForEachChild(DataBrowserItemID container, BrowserItemProc proc, void* context) {
    implementation->ForEachChild(container, proc, context);
}
void MyDataBrowser::ForEachOpenContainer(BrowserItemProc proc, void* context) {
    implementation->ForEachOpenContainer(proc, context);
}
void MyDataBrowser::ForEachRow(BrowserItemProc proc, void* context) {
    implementation->ForEachRow(proc, context);
}
void MyDataBrowser::ForEachSelectedRow(BrowserItemProc proc, void* context) {
    // ServicesCopy counts on the walk being finished on return, since it converts the collected
    // text right afterwards.
    implementation->ForEachSelectedRow(proc, context);
}
void MyDataBrowser::SetEditItem(DataBrowserItemID item, DataBrowserPropertyID property) {
    implementation->SetEditItem(item, property);
}
Boolean MyDataBrowser::GetEditItem(DataBrowserItemID& item, DataBrowserPropertyID& property) {
    return implementation->GetEditItem(item, property);
}
void MyDataBrowser::EndEditing() {
    implementation->EndEditing();
}
Boolean MyDataBrowser::HandleSheetCommand(MyWindow* sheet, OSType command) {
    return implementation->HandleSheetCommand(sheet, command);
}
HISize MyDataBrowser::GetMinimumSize() {
    // A fixed size that doesn't depend on the presentation, so it can be asked for at any stage of
    // setup.
    return HISize{200.0, 90.0};
}
