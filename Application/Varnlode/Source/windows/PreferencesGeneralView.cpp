// The General pane: which URL schemes the desktop opens with this program,
// what a new window opens with, how long history entries stay, whether the
// last session comes back, and whether the tray helper runs.
//
// The desktop's handler of a scheme changes only when the user ticks or
// unticks that scheme's box: showing the pane reads the handlers and writes
// none. Unticking hands the scheme to the first other program the desktop
// lists for it; with none the box stays ticked, as nothing changed.
#include "windows/PreferencesView.h"

#include "CoreFoundation/CFArray.h"
#include "LaunchServices/LaunchServices.h"
#include "app/ApplicationUtilities.h"
#include "core/MyDiagnostics.h"
#include "model/Preferences.h"
#include "toolkit/MyHIViewUtilities.h"

#include <cstring>
#include <iterator>
#include <string>

namespace {

enum : SInt32 {
    kNewWindowsOpenWith = 3,
    kHistoryAge = 4,
    kRestoreLastSession = 6,
    kShowHelper = 7,
    kFirstSchemeBox = 20,
};

const String255 kGeneralDefaultHost("DEFAULT");

// NewWindowsOpenWith: the string each item stores.
const char* const kOpenWith[] = {"com.tamvoro.varnlode.listing", "com.tamvoro.varnlode.bookmarks",
                                 "com.tamvoro.varnlode.newlisting"};

// A year is 365 days; the 356 days once written for it still read as a year.
const SInt32 kHistoryAges[] = {86400, 604800, 1209600, 2678400, 31536000, -1, 0};
constexpr SInt32 kOldYear = 30758400;

CFStringRef NewGeneralCFString(const std::string& text) {
    return CFStringCreateWithCString(nullptr, text.c_str(), kCFStringEncodingUTF8);
}

bool Equals(CFStringRef s, const char* text) {
    CFStringRef other = NewGeneralCFString(text);
    const bool same = s != nullptr && CFStringCompare(s, other, 0) == kCFCompareEqualTo;
    CFRelease(other);
    return same;
}

} // namespace

SInt32 HistoryAgeToMenuItem(SInt32 seconds) {
    if (seconds == kOldYear)
        seconds = 31536000;
    for (SInt32 i = 0; i < SInt32(std::size(kHistoryAges)); i++)
        if (kHistoryAges[i] == seconds && seconds >= 0)
            return i + 1;
    return 0;
}

SInt32 MenuItemToHistoryAge(SInt32 item) {
    if (item < 1 || item > SInt32(std::size(kHistoryAges)) || kHistoryAges[item - 1] < 0)
        return 2678400;
    return kHistoryAges[item - 1];
}

OSStatus PreferencesGeneralView::Initialize(HIViewRef theView, EventRef event) {
    const OSStatus err = PreferencesView::Initialize(theView, event);
    if (err != noErr)
        return err;
    ShowURLHandlers();
    if (HIViewRef popup = Control(kNewWindowsOpenWith)) {
        String255 place;
        GetPrefString(kGeneralDefaultHost, String255("NewWindowsOpenWith"), place);
        SInt16 item = 1;
        if (place == "com.tamvoro.varnlode.newlisting" || place == "com.tamvoro.varnlode.newconnection")
            item = 3;
        else if (place == "com.tamvoro.varnlode.bookmarks")
            item = 2;
        SelectPopupItem(popup, item);
    }
    // An age the pop-up does not offer shows no item.
    if (HIViewRef popup = Control(kHistoryAge)) {
        SetControl32BitMinimum(popup, 0);
        SetControl32BitValue(
            popup, HistoryAgeToMenuItem(GetPrefInteger(kGeneralDefaultHost, String255("RemoveHistoryItemsAfter"))));
    }
    LoadCheckBox(kRestoreLastSession, "RestoreLastSession");
    LoadCheckBox(kShowHelper, "ShowVarnlodeMenu");
    return noErr;
}

void PreferencesGeneralView::ShowURLHandlers() {
    // Read from the desktop's lists of defaults, as xdg-mime reads them; the
    // desktop's entries are read once for all the schemes.
    CFMutableArrayRef types = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (const char* scheme : kVarnlodeURLSchemes) {
        CFStringRef type = NewGeneralCFString(std::string("x-scheme-handler/") + scheme);
        CFArrayAppendValue(types, type);
        CFRelease(type);
    }
    CFArrayRef handlers = LSCopyDefaultRoleHandlersForContentTypes(types, kLSRolesViewer);
    CFRelease(types);
    for (SInt32 i = 0; i < SInt32(std::size(kVarnlodeURLSchemes)); i++) {
        HIViewRef box = Control(kFirstSchemeBox + i);
        if (box == nullptr)
            continue;
        const auto handler = handlers != nullptr && i < CFArrayGetCount(handlers)
                                 ? static_cast<CFStringRef>(CFArrayGetValueAtIndex(handlers, i))
                                 : nullptr;
        SetControlBoolValue(box, Equals(handler, kVarnlodeDesktopEntryID));
    }
    if (handlers != nullptr)
        CFRelease(handlers);
}

void PreferencesGeneralView::ChangeURLHandler(ControlRef box) {
    ControlID id{};
    if (box == nullptr || GetControlID(box, &id) != noErr || id.id < kFirstSchemeBox ||
        id.id >= kFirstSchemeBox + SInt32(std::size(kVarnlodeURLSchemes)))
        return;
    const std::string scheme = kVarnlodeURLSchemes[id.id - kFirstSchemeBox];
    CFStringRef schemeName = NewGeneralCFString(scheme);
    CFStringRef handler = nullptr;
    if (GetControlBoolValue(box)) {
        handler = NewGeneralCFString(kVarnlodeDesktopEntryID);
    } else {
        // The first other program the desktop has for the scheme.
        CFStringRef type = NewGeneralCFString("x-scheme-handler/" + scheme);
        if (CFArrayRef all = LSCopyAllRoleHandlersForContentType(type, kLSRolesViewer)) {
            for (CFIndex i = 0; i < CFArrayGetCount(all) && handler == nullptr; i++) {
                auto candidate = static_cast<CFStringRef>(CFArrayGetValueAtIndex(all, i));
                if (!Equals(candidate, kVarnlodeDesktopEntryID))
                    handler = CFStringCreateCopy(nullptr, candidate);
            }
            CFRelease(all);
        }
        CFRelease(type);
    }
    if (handler != nullptr) {
        const OSStatus err = LSSetDefaultHandlerForURLScheme(schemeName, handler);
        if (err != noErr)
            ReportFailure("ChangeURLHandler", err);
        CFRelease(handler);
    }
    CFRelease(schemeName);
    // The boxes say what the desktop now has.
    ShowURLHandlers();
}

Boolean PreferencesGeneralView::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                              UInt32 menuContext) {
    auto item = [&](SInt32 id) {
        HIViewRef popup = Control(id);
        return popup != nullptr ? GetControl32BitValue(popup) : 0;
    };
    switch (command.commandID) {
    case 'NWOW': {
        const SInt32 chosen = item(kNewWindowsOpenWith);
        SetPrefString(kGeneralDefaultHost, String255("NewWindowsOpenWith"),
                      String255(kOpenWith[chosen >= 1 && chosen <= 3 ? chosen - 1 : 0]));
        return true;
    }
    case 'Rhit':
        SetPrefInteger(kGeneralDefaultHost, String255("RemoveHistoryItemsAfter"),
                       MenuItemToHistoryAge(item(kHistoryAge)));
        return true;
    case 'Ropn':
        StoreCheckBoxControl(kRestoreLastSession, "RestoreLastSession");
        return true;
    case 'Siam':
        if (HIViewRef box = Control(kShowHelper)) {
            SetPrefBoolean(kGeneralDefaultHost, String255("ShowVarnlodeMenu"), GetControl32BitValue(box) == 1);
            if (UpdateHelperHook != nullptr)
                UpdateHelperHook();
        }
        return true;
    case 'Pdfa':
        if (command.attributes & kHICommandFromControl)
            ChangeURLHandler(command.source.control);
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    default:
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    }
}
