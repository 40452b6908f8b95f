/*
 * Makes browser views and converts what goes into their cells. Creation packs a delegate and a
 * description name into an initialize event and hands it to HIObjectCreate, so the class has to be
 * registered through the start-up pair first. Cell text, and the name in that event, pass through
 * CreateDisplayString, which turns bytes into a CFString. The other routines convert dates, item
 * positions and view-style identifiers without keeping anything; the only shared state is the
 * class reference that registration fills and shutdown hands back.
 */
#include "listingviews/MyDataBrowserRoutines.h"

#include "core/StartupRegistry.h"
#include "listingviews/MyDataBrowser.h"
#include "model/FileInfo.h"
#include "toolkit/MyWindow.h"

#include <cstring>
#include <new>
#include <string>

namespace {

HIObjectClassRef gDataBrowserClass = nullptr;

// The non-throwing new turns a failed allocation into memFullErr, so no exception crosses the
// toolbox's call.
OSStatus ConstructDataBrowser(MyHIViewBase*& object) {
    object = new (std::nothrow) MyDataBrowser;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// The length of the well-formed UTF-8 character at `p` (at most `left`
// bytes), 0 when it is not one: overlong forms, surrogates and code points
// past U+10FFFF are not.
size_t CharacterLength(const UInt8* p, size_t left) {
    // Reads p[0] unconditionally, so `left` must be at least 1.
    UInt8 b = p[0];
    if (b < 0x80)
        return 1;
    // 0x80 to 0xBF are continuation bytes, 0xC0 and 0xC1 could only begin overlong forms, and 0xF5
    // upwards would pass U+10FFFF; all of these give 0.
    size_t n = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (n == 0 || n > left)
        return 0;
    for (size_t i = 1; i < n; i++)
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    // The lead byte alone cannot rule out these cases; the second byte does. E0 80 to E0 9F and F0
    // 80 to F0 8F are overlong, ED A0 upwards are surrogates, F4 90 upwards pass U+10FFFF.
    if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] >= 0xA0) || (b == 0xF0 && p[1] < 0x90) ||
        (b == 0xF4 && p[1] >= 0x90))
        return 0;
    return n;
}

} // namespace

// Copies whole characters and escapes the rest, so the bytes given to CFStringCreateWithBytes are
// valid UTF-8 whatever came in. The caller releases the result, which is nil if the string cannot
// be made.
CFStringRef CreateDisplayString(const SafeString& text) {
    const auto* bytes = reinterpret_cast<const UInt8*>(text.Chars());
    size_t length = size_t(text.length);
    std::string shown;
    shown.reserve(length);
    for (size_t i = 0; i < length;) {
        size_t n = CharacterLength(bytes + i, length - i);
        if (n == 0) {
            // Backslash, x, two hex digits and the terminating zero make five.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", unsigned(bytes[i]));
            shown += escape;
            // Only one byte is consumed, so reading resumes at the next one: E2 82 41 gives \xE2,
            // \x82 and then A.
            i++;
        } else {
            shown.append(reinterpret_cast<const char*>(bytes + i), n);
            i += n;
        }
    }
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(shown.data()),
                                   CFIndex(shown.size()), kCFStringEncodingUTF8, false);
}

// On success the caller owns the event; on failure `event` is left as it was and the half-made
// event is released here.
OSStatus NewDataBrowserInitEvent(MyDataBrowserDelegate* delegate, const SafeString& name, EventRef& event) {
    EventRef made = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassHIObject, kEventHIObjectInitialize, GetCurrentEventTime(),
                               kEventAttributeUserEvent, &made);
    if (err != noErr)
        return err;
    void* pointer = delegate;
    err = SetEventParameter(made, kDataBrowserDelegateParam, typeVoidPtr, sizeof pointer, &pointer);
    if (err == noErr) {
        CFStringRef text = CreateDisplayString(name);
        err = text != nullptr
                  ? SetEventParameter(made, kDataBrowserNameParam, typeCFStringRef, sizeof text, &text)
                  : OSStatus(memFullErr);
        // The reference made above is dropped whether or not the parameter could be set.
        if (text != nullptr)
            CFRelease(text);
    }
    if (err != noErr) {
        ReleaseEvent(made);
        return err;
    }
    event = made;
    return noErr;
}

OSStatus CreateDataBrowser(MyDataBrowserDelegate* delegate, const SafeString& name, MyDataBrowser*& browser) {
    EventRef event = nullptr;
    OSStatus err = NewDataBrowserInitEvent(delegate, name, event);
    if (err != noErr)
        return err;
    HIObjectRef object = nullptr;
    err = HIObjectCreate(kDataBrowserClassID, event, &object);
    // Released before the status is looked at, so both outcomes give the event back.
    ReleaseEvent(event);
    if (err != noErr)
        return err;
    // The dynamic cast yields an untyped pointer to what ConstructDataBrowser handed over as a
    // MyHIViewBase, so it must go back to that type before the step down to MyDataBrowser.
    browser = static_cast<MyDataBrowser*>(
        static_cast<MyHIViewBase*>(HIObjectDynamicCast(object, kDataBrowserClassID)));
    return noErr;
}

void DisposeDataBrowser(MyDataBrowser* browser) {
    if (browser != nullptr)
        ReleaseMyHIView(browser);
}

OSStatus RegisterDataBrowserClass(SInt32& component) {
    // Set before registering, so the module code is there when registration fails too.
    component = kDataBrowserModuleCode;
    return RegisterHIViewSubclass(kDataBrowserClassID, CFSTR("com.apple.hiview"), ConstructDataBrowser,
                                  gDataBrowserClass);
}

void UnregisterDataBrowserClass() {
    UnregisterHIObjectClass(gDataBrowserClass);
}

void RegisterDataBrowserStartup() {
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(RegisterDataBrowserClass, UnregisterDataBrowserClass);
}

// If the string cannot be made the cell is simply left without text; nothing is reported.
void MySetDataBrowserItemDataText(DataBrowserItemDataRef data, const SafeString& text) {
    CFStringRef s = CreateDisplayString(text);
    if (s == nullptr)
        return;
    SetDataBrowserItemDataText(data, s);
    CFRelease(s);
}

void SetDataBrowserItemIconAndText(DataBrowserItemDataRef data, IconRef icon, const SafeString& text) {
    SetDataBrowserItemDataIcon(data, icon);
    MySetDataBrowserItemDataText(data, text);
}

void SetItemDataDate(DataBrowserItemDataRef data, double date) {
    if (date == kFileInfoNoDate)
        return;
    LongDateTime when = 0;
    if (UCConvertCFAbsoluteTimeToLongDateTime(date, &when) == noErr)
        SetDataBrowserItemDataLongDateTime(data, &when);
}

// Takes the same path as SetItemDataDate and passes the full date-time on; only the setter at the
// end differs.
void SetItemDataDay(DataBrowserItemDataRef data, double date) {
    if (date == kFileInfoNoDate)
        return;
    LongDateTime when = 0;
    if (UCConvertCFAbsoluteTimeToLongDateTime(date, &when) == noErr)
        SetDataBrowserItemDataDay(data, &when);
}

// Copies bytes instead of dereferencing an item pointer, so the array need not be aligned. The
// index must be 1 or more and within the array, as nothing checks it: with four-byte ids, index 3
// reads bytes 8 to 11.
DataBrowserItemID GetItemIDAt(const void* items, UInt32 index) {
    DataBrowserItemID item = 0;
    std::memcpy(&item, static_cast<const UInt8*>(items) + (index - 1) * sizeof item, sizeof item);
    return item;
}

void SetItemIDAt(DataBrowserItemID item, void* items, UInt32 index) {
    std::memcpy(static_cast<UInt8*>(items) + (index - 1) * sizeof item, &item, sizeof item);
}

// A missing delegate, browser, window or MyWindow ends the chain quietly, so this may be called
// before the browser is in a window.
void UpdateBrowserWindowToolbar(MyDataBrowserDelegate* delegate) {
    MyDataBrowser* browser = delegate != nullptr ? delegate->GetBrowser() : nullptr;
    WindowRef window = browser != nullptr ? browser->GetWindow() : nullptr;
    MyWindow* object = nullptr;
    if (window != nullptr && GetMyWindowFromWindowRef(window, object))
        object->UpdateToolbarItems();
}

CFStringRef ViewStyleIdentifier(OSType style) {
    CFStringRef identifier = style == 'Icon'   ? kIconViewIdentifier
                             : style == 'clmv' ? kColumnViewIdentifier
                             : style == 'Flow' ? kCoverFlowViewIdentifier
                                               : kListViewIdentifier;
    // A copy even of a constant, so the caller releases the result in every case.
    return CFStringCreateCopy(nullptr, identifier);
}

OSType ViewStyleForIdentifier(CFStringRef identifier) {
    if (identifier == nullptr)
        return 'lstv';
    if (CFEqual(identifier, kIconViewIdentifier))
        return 'Icon';
    if (CFEqual(identifier, kColumnViewIdentifier))
        return 'clmv';
    if (CFEqual(identifier, kCoverFlowViewIdentifier))
        return 'Flow';
    return 'lstv';
}
