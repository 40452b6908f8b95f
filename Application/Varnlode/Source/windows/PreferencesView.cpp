/*
 * Gives the preference panes their shared way between controls and stored values. Initialize has
 * to come first: it fills the view with the controls of its nib window, and the load and store
 * methods then find a control by id, read or write it, and skip one the nib does not have. The
 * stored values all belong to one host entry. The hooks start out nil, and whoever calls one must
 * test it first.
 */
#include "windows/PreferencesView.h"

#include "model/Preferences.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyWindow.h"

namespace {

const String255 kViewDefaultHost("DEFAULT");
constexpr SInt32 kContentID = 1;

} // namespace

RefreshBookmarksBarsProc RefreshBookmarksBarsHook = nullptr;
UpdateHelperProc UpdateHelperHook = nullptr;
EditorPopupProcs EditorPopupHooks = {nullptr, nullptr};

OSStatus PreferencesView::Initialize(HIViewRef theView, EventRef event) {
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    // Set before the nib's content is adopted, since the controls become subviews of this view.
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    // The pane's window in the nib bears the pane's class id.
    CFStringRef classID = HIObjectCopyClassID(reinterpret_cast<HIObjectRef>(view));
    if (classID == nullptr)
        return paramErr;
    err = AdoptNibContent(view, CFSTR("Preferences"), classID, HIViewID{kPreferencesSignature, kContentID});
    // The id came from a Copy function and is owned here; releasing it ahead of the error check
    // covers both outcomes.
    CFRelease(classID);
    if (err != noErr)
        return err;
    HIRect frame{};
    GetFrame(frame);
    // The size stays as adopting the content left it; only the position is reset.
    frame.origin = HIPoint{0, 0};
    return SetFrame(frame);
}

Boolean PreferencesView::SheetClosed(MyWindow*, OSType) {
    return false;
}

void PreferencesView::NavSheetDidEnd(OSType, OSStatus, const FileSpec&) {}

void PreferencesView::StoreCheckBox(const HICommandExtended& command, const char* key) {
    // The attribute is tested first because the source is a union: its control member means
    // something only when a control sent the command.
    if (!(command.attributes & kHICommandFromControl) || command.source.control == nullptr)
        return;
    SetPrefBoolean(kViewDefaultHost, String255(key), GetControlBoolValue(command.source.control));
}

OSStatus PreferencesView::SetFocusPart(Boolean, ControlPartCode, ControlPartCode, ControlPartCode& newPart) {
    newPart = kControlFocusNoPart;
    return noErr;
}

HIViewRef PreferencesView::Control(SInt32 id) {
    return FindByID(kPreferencesSignature, id);
}

void PreferencesView::LoadCheckBox(SInt32 id, const char* key) {
    if (HIViewRef box = Control(id))
        SetControlBoolValue(box, GetPrefBoolean(kViewDefaultHost, String255(key)));
}

Boolean PreferencesView::StoreCheckBoxControl(SInt32 id, const char* key) {
    HIViewRef box = Control(id);
    // A missing box answers false and leaves the stored value alone.
    const Boolean value = box != nullptr && GetControlBoolValue(box);
    if (box != nullptr)
        SetPrefBoolean(kViewDefaultHost, String255(key), value);
    return value;
}

void PreferencesView::LoadBooleanPopup(SInt32 id, const char* key) {
    if (HIViewRef popup = Control(id))
        SelectPopupItem(popup, GetPrefBoolean(kViewDefaultHost, String255(key)) ? 2 : 1);
}

void PreferencesView::StoreBooleanPopup(SInt32 id, const char* key) {
    if (HIViewRef popup = Control(id))
        SetPrefBoolean(kViewDefaultHost, String255(key), GetControl32BitValue(popup) == 2);
}

void PreferencesView::LoadNumberPopup(SInt32 id, const char* key, SInt32 first, SInt32 last,
                                      SInt32 otherwise) {
    HIViewRef popup = Control(id);
    if (popup == nullptr)
        return;
    const SInt32 value = GetPrefInteger(kViewDefaultHost, String255(key));
    // The range is checked before the value is narrowed to 16 bits. With 1 to 3 allowed and 1 as
    // the fallback, a stored 7 selects item 1 and stays stored as 7.
    SelectPopupItem(popup, SInt16(value >= first && value <= last ? value : otherwise));
}

void PreferencesView::StoreIntegerPopup(SInt32 id, const char* key) {
    if (HIViewRef popup = Control(id))
        SetPrefInteger(kViewDefaultHost, String255(key), GetControl32BitValue(popup));
}

void PreferencesView::StoreUInt32Popup(SInt32 id, const char* key) {
    if (HIViewRef popup = Control(id))
        SetPrefUInt32(kViewDefaultHost, String255(key), UInt32(GetControl32BitValue(popup)));
}

MyWindow* PreferencesView::PreferencesWindowObject() {
    MyWindow* object = nullptr;
    WindowRef window = GetWindow();
    if (window == nullptr || !GetMyWindowFromWindowRef(window, object))
        return nullptr;
    return object;
}
