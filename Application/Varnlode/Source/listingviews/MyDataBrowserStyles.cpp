// The browser's view styles and its user state: switching the presentation,
// and the state dictionary kept in the preferences under a key made from
// the delegate's name.
#include "listingviews/MyDataBrowser.h"

#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "toolkit/MyWindow.h"

// These numbers are what the saved state holds, so changing one would misread existing
// preferences. Unknown styles count as the list, 2.
SInt32 ViewStyleNumber(OSType style) {
    switch (style) {
    case kIconViewStyle:
        return 1;
    case kColumnViewStyle:
        return 3;
    case kCoverFlowViewStyle:
        return 4;
    default:
        return 2;
    }
}

// The inverse of ViewStyleNumber; a number outside 1 to 4 gives the list, so callers that must
// tell bad input apart check the range first.
OSType ViewStyleFromNumber(SInt32 number) {
    switch (number) {
    case 1:
        return kIconViewStyle;
    case 3:
        return kColumnViewStyle;
    case 4:
        return kCoverFlowViewStyle;
    default:
        return kListViewStyle;
    }
}

// Returns a constant the caller must not release. Each style has its own key, so their states lie
// side by side in one dictionary.
CFStringRef StateKeyForViewStyle(OSType style) {
    switch (style) {
    case kIconViewStyle:
        return kIconViewUserStateKey;
    case kColumnViewStyle:
        return kColumnViewUserStateKey;
    case kCoverFlowViewStyle:
        return kCoverFlowUserStateKey;
    default:
        return kListViewUserStateKey;
    }
}

// Builds and embeds the new presentation before touching the old one, so a failure up to that
// point leaves the browser as it was. The new one starts empty; refilling it is left to others.
void MyDataBrowser::SetViewStyle(OSType style) {
    if (style == viewStyle)
        return;
    MyDataBrowserImplementation* made = nullptr;
    // Stays an error when the style has no creator installed, which ends the switch below.
    OSStatus err = paramErr;
    switch (style) {
    case kIconViewStyle:
        if (IconViewCreator != nullptr)
            err = IconViewCreator(this, made);
        break;
    case kListViewStyle:
        if (ListViewCreator != nullptr)
            err = ListViewCreator(this, info, made);
        break;
    case kColumnViewStyle:
        if (ColumnViewCreator != nullptr)
            err = ColumnViewCreator(this, made);
        break;
    case kCoverFlowViewStyle:
        if (CoverFlowViewCreator != nullptr)
            err = CoverFlowViewCreator(this, info, made);
        break;
    default:
        return;
    }
    if (err != noErr || made == nullptr)
        return;
    if (EmbedImplementation(made) != noErr) {
        ReleaseMyHIView(made);
        return;
    }
    // The delegate hears of the change while the old presentation and its items are still in
    // place.
    if (delegate != nullptr)
        delegate->ViewStyleWillChange(style);
    // Must come before the swap, because the items to remove belong to the old presentation.
    RemoveAll();
    MyDataBrowserImplementation* old = implementation;
    // Asked before the view leaves its superview and is released; afterwards there is nothing left
    // to ask.
    Boolean focused = old->HasFocus();
    old->RemoveFromSuperview();
    ReleaseMyHIView(old);
    OSType oldStyle = viewStyle;
    viewStyle = style;
    implementation = made;
    implementation->SetVisible(true);
    if (focused)
        implementation->SetFocus(kControlFocusNextPart);
    if (delegate != nullptr)
        delegate->ViewStyleChanged(oldStyle, style);
    // Runs after the swap, so it records the new style and the new presentation's state. The
    // outgoing presentation's state is not saved here.
    StoreUserState();
    MyWindow* window = nullptr;
    if (GetMyWindowFromWindowRef(GetWindow(), window))
        window->UpdateToolbarItems();
}

// Writes only the current style's entries and leaves those of other styles in `state` alone. A
// part that has no state loses its old entry, so nothing stale is restored later.
void MyDataBrowser::SaveUserState(CFMutableDictionaryRef state, Boolean includeDelegate) {
    CFIndex number = ViewStyleNumber(viewStyle);
    CFNumberRef value = CFNumberCreate(nullptr, kCFNumberCFIndexType, &number);
    CFDictionarySetValue(state, kViewStyleKey, value);
    CFRelease(value);
    CFStringRef key = StateKeyForViewStyle(viewStyle);
    if (CFDictionaryRef own = implementation->CopyUserState()) {
        CFDictionarySetValue(state, key, own);
        CFRelease(own);
    } else {
        CFDictionaryRemoveValue(state, key);
    }
    if (!includeDelegate || delegate == nullptr)
        return;
    if (CFDictionaryRef theirs = delegate->CopyUserState()) {
        CFDictionarySetValue(state, kDelegateUserStateKey, theirs);
        CFRelease(theirs);
    } else {
        CFDictionaryRemoveValue(state, kDelegateUserStateKey);
    }
}

// The caller owns the result, which unlike the preferences entry includes the delegate's state.
CFMutableDictionaryRef MyDataBrowser::CreateUserState() {
    CFMutableDictionaryRef state = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    if (state != nullptr)
        SaveUserState(state, true);
    return state;
}

// Each value is checked for its type before use, since the dictionary may come from preferences; a
// bad one is skipped and the others still apply.
void MyDataBrowser::RestoreUserState(CFDictionaryRef state) {
    if (state == nullptr)
        return;
    CFTypeRef style = CFDictionaryGetValue(state, kViewStyleKey);
    CFIndex number = 0;
    // The range is tested here because ViewStyleFromNumber would turn a 5 into the list and switch
    // an icon browser away.
    if (style != nullptr && CFGetTypeID(style) == CFNumberGetTypeID() &&
        CFNumberGetValue(static_cast<CFNumberRef>(style), kCFNumberCFIndexType, &number) && number >= 1 &&
        number <= 4)
        SetViewStyle(ViewStyleFromNumber(SInt32(number)));
    // Looked up after the switch, under the style now in force. If the switch failed, the style
    // that stayed gets its own state.
    CFTypeRef own = CFDictionaryGetValue(state, StateKeyForViewStyle(viewStyle));
    if (own != nullptr && CFGetTypeID(own) == CFDictionaryGetTypeID())
        implementation->SetUserState(static_cast<CFDictionaryRef>(own));
    CFTypeRef theirs = CFDictionaryGetValue(state, kDelegateUserStateKey);
    if (theirs != nullptr && CFGetTypeID(theirs) == CFDictionaryGetTypeID() && delegate != nullptr)
        delegate->RestoreUserState(static_cast<CFDictionaryRef>(theirs));
}

// A delegate named "Test Listing" gives "MyDataBrowser Test Listing", so browsers whose delegates
// share a name share an entry. Nil without a delegate or a name, in which case nothing is loaded
// or stored; otherwise the caller releases it.
CFStringRef MyDataBrowser::UserStateKey() {
    CFStringRef name = delegate != nullptr ? delegate->CopyName() : nullptr;
    if (name == nullptr)
        return nullptr;
    CFStringRef key = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("MyDataBrowser %@"), name);
    CFRelease(name);
    return key;
}

void MyDataBrowser::LoadUserState() {
    CFStringRef key = UserStateKey();
    if (key == nullptr)
        return;
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
    if (value != nullptr && CFGetTypeID(value) != CFDictionaryGetTypeID()) {
        CFRelease(value);
        value = nullptr;
    }
    // A switch in here stores over the same preferences entry, but `value` is a separate
    // dictionary and still holds the earlier state to apply. Nil is accepted and does nothing.
    RestoreUserState(static_cast<CFDictionaryRef>(value));
    if (value != nullptr)
        CFRelease(value);
    CFRelease(key);
}

void MyDataBrowser::StoreUserState() {
    CFStringRef key = UserStateKey();
    if (key == nullptr)
        return;
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
    // Starting from a copy keeps the states of the other styles. An entry of another type is
    // dropped for a new dictionary.
    CFMutableDictionaryRef state =
        value != nullptr && CFGetTypeID(value) == CFDictionaryGetTypeID()
            ? CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(value))
            : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks);
    if (state != nullptr) {
        // Without the delegate's state, which goes only into CreateUserState's result.
        SaveUserState(state, false);
        CFPreferencesSetAppValue(key, state, kCFPreferencesCurrentApplication);
        CFRelease(state);
    }
    if (value != nullptr)
        CFRelease(value);
    CFRelease(key);
}
