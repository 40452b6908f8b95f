/*
 * Keeps at most one preferences window and swaps panes in it. One table ties each pane's command,
 * view class and constructor together; start-up registers the classes from it, and commands are
 * matched against it. The Preferences command finds or makes the window, and a pane command goes
 * through HandleCommand to SelectPane, which builds the new view, fits the window to it, then
 * updates toolbar and title. Pane classes must be registered before a window is made, since panes
 * are created by class ID.
 */
#include "windows/PreferencesWindow.h"

#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/HIToolbar.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIView.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyToolbars.h"
#include "windows/PreferencesView.h"
#include "model/UploadPermissions.h"
#include "toolkit/modelviews/PermissionsView.h"

#include <iterator>
#include <new>

namespace {

constexpr MenuCommand kPreferencesCommand = 'pref';
// Names the window when it is made and is also the key of its saved frame, so restoring and
// autosaving must both use it.
const CFStringRef kWindowIdentifier = CFSTR("com.tamvoro.varnlode.preferences");

// Non-throwing allocation turns a lack of memory into an error code, so a failed allocation raises
// no exception into the toolkit.
template <class Pane> OSStatus ConstructPane(MyHIViewBase*& object) {
    object = new (std::nothrow) Pane;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// The panes in toolbar order, each chosen by its item's command, its class
// registered at start-up (the component number names it in a start-up
// failure); the window opens on the first.
struct PaneEntry {
    MenuCommand command;
    // Serves twice: for creating the view, and as the identifier of the pane's toolbar item. The
    // two must agree, or the pane shows without its mark and title.
    CFStringRef classID;
    SInt32 component;
    MyHIViewConstructProc construct;
};
// clang-format off
const PaneEntry kPanes[] = {
    {'Pgnl', CFSTR("com.tamvoro.varnlode.general"), -148, ConstructPane<PreferencesGeneralView>},
    {'Plis', CFSTR("com.tamvoro.varnlode.listings"), -144, ConstructPane<PreferencesListingsView>},
    {'Pbok', CFSTR("com.tamvoro.varnlode.tabs"), -18, ConstructPane<PreferencesTabsView>},
    {'PTsf', CFSTR("com.tamvoro.varnlode.transfers"), -104, ConstructPane<PreferencesTransfersView>},
    {'PMir', CFSTR("com.tamvoro.varnlode.mirroring"), -147, ConstructPane<PreferencesMirroringView>},
    {'PTra', CFSTR("com.tamvoro.varnlode.translation"), -143, ConstructPane<PreferencesTranslationView>},
    {'Ptls', CFSTR("com.tamvoro.varnlode.security"), -1, ConstructPane<PreferencesSecurityView>},
    {'PHlp', CFSTR("com.tamvoro.varnlode.helpers"), -149, ConstructPane<PreferencesHelpersView>},
    {'Pprm', CFSTR("com.tamvoro.varnlode.permissions"), -151, ConstructPane<PreferencesPermissionsView>},
    {'PAdv', CFSTR("com.tamvoro.varnlode.advanced"), -150, ConstructPane<PreferencesAdvancedView>},
};
// clang-format on
HIObjectClassRef gPaneClasses[std::size(kPanes)] = {};

// Set by CreateWindow once nib and toolbar are loaded and cleared by Destroy, so a window that
// failed to load is not found through it.
PreferencesWindow* gPreferencesWindow = nullptr;

std::string WindowUtf8(CFStringRef text) {
    String2502 s;
    CFStringToPascalString(text, s);
    return std::string(s.View());
}

} // namespace

// A failed toolbar is cleaned up through Destroy; after any error the caller must not touch the
// object. A pane that cannot be made is no error: the window then exists without one.
OSStatus PreferencesWindow::CreateWindow() {
    currentPane = nullptr;
    OSStatus err = CreateFromNib(String255("Preferences"), String255("Window"), kWindowIdentifier);
    if (err != noErr)
        return err;
    Boolean neverConfigured = false;
    err = InstallToolbar(String255("Preferences"), String255(""), neverConfigured);
    if (err != noErr) {
        Destroy();
        return err;
    }
    gPreferencesWindow = this;
    // The saved frame gives the place and the width; the pane the height.
    const Boolean restored = RestoreFrame(kWindowIdentifier);
    SetFrameAutosaveName(kWindowIdentifier);
    // Runs while the window is still hidden, so the height is set without animation, and before
    // the centring below, which needs the final height.
    SelectPane(kPanes[0].classID);
    if (!restored) {
        // Centred across, a third of the way down the screen.
        Reposition(kWindowAlertPositionOnMainScreen);
    }
    return noErr;
}

void PreferencesWindow::Destroy() {
    if (gPreferencesWindow == this)
        gPreferencesWindow = nullptr;
    if (currentPane != nullptr)
        CFRelease(currentPane);
    currentPane = nullptr;
    // Comes last, because the object may be gone afterwards.
    MyWindow::Destroy();
}

void PreferencesWindow::Show() {
    MyWindow::Show();
    if (currentPane == nullptr)
        return;
    // The base class has shown the window by now, so these bounds already have the width it ended
    // up with.
    HIRect bounds{}, frame{};
    HIViewGetBounds(GetWindowContentView(window), &bounds);
    HIViewGetFrame(currentPane, &frame);
    frame = CenterRectHorizontally(bounds, frame);
    HIViewSetFrame(currentPane, &frame);
}

// The result is borrowed and holds only until SelectPane replaces the pane or the window is
// destroyed. The cast asks for the object's own class, whichever pane that is, and then relies on
// each class in kPanes being a PreferencesView.
PreferencesView* PreferencesWindow::CurrentPane() {
    if (currentPane == nullptr)
        return nullptr;
    CFStringRef classID = HIObjectCopyClassID(reinterpret_cast<HIObjectRef>(currentPane));
    if (classID == nullptr)
        return nullptr;
    auto* pane = static_cast<PreferencesView*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(currentPane), classID));
    CFRelease(classID);
    return pane;
}

// View and window size change first, toolbar and title last. Without a matching toolbar item the
// pane is still shown, but the old mark and title stay.
void PreferencesWindow::SelectPane(CFStringRef classID) {
    if (currentPane != nullptr) {
        CFStringRef shown = HIObjectCopyClassID(reinterpret_cast<HIObjectRef>(currentPane));
        const bool same = shown != nullptr && CFStringCompare(shown, classID, 0) == kCFCompareEqualTo;
        if (shown != nullptr)
            CFRelease(shown);
        if (same)
            return;
    }
    HIViewRef pane = nullptr;
    // A pane that cannot be made leaves the shown one and the size as they
    // are.
    if (CreateMyHIView(classID, pane) != noErr || pane == nullptr)
        return;
    if (currentPane != nullptr) {
        HIViewRemoveFromSuperview(currentPane);
        CFRelease(currentPane);
    }
    currentPane = pane;
    HIViewRef content = GetWindowContentView(window);
    HIViewAddSubview(content, pane);
    // A reference for currentPane itself, given back by the CFRelease above when the pane is
    // replaced, or by Destroy.
    CFRetain(pane);
    HIRect bounds{}, frame{};
    HIViewGetBounds(content, &bounds);
    HIViewGetFrame(pane, &frame);
    frame = CenterRectHorizontally(bounds, frame);
    frame.origin.y = 0;
    HIViewSetFrame(pane, &frame);
    // The content becomes exactly as tall as the pane; the top-left corner
    // and the width stay.
    if (IsVisible()) {
        // The structure includes title bar and toolbar, so only the difference is added. With a
        // structure 420 high, content 300 and a pane of 380, the height becomes 420 + (380 - 300)
        // = 500.
        HIRect structure = GetStructureBounds();
        structure.size.height += frame.size.height - GetContentBounds().size.height;
        Transition(kWindowSlideTransitionEffect, kWindowResizeTransitionAction, &structure);
    } else {
        HIRect contentBounds = GetContentBounds();
        contentBounds.size.height = frame.size.height;
        SetContentBounds(contentBounds);
    }
    HIViewSetVisible(pane, true);
    HIToolbarRef toolbar = nullptr;
    HIToolbarItemRef item = nullptr;
    if (!MyGetWindowToolbar(window, toolbar) ||
        !FindToolbarItemByIdentifier(toolbar, String255(WindowUtf8(classID)), item))
        return;
    // The second argument sets bits, the third clears them. Going through the whole table unmarks
    // the previous item without having to remember it; an entry without an item is skipped.
    for (const PaneEntry& entry : kPanes) {
        HIToolbarItemRef other = nullptr;
        if (FindToolbarItemByIdentifier(toolbar, String255(WindowUtf8(entry.classID)), other))
            HIToolbarItemChangeAttributes(other, other == item ? OptionBits(kHIToolbarItemSelected) : 0,
                                          other == item ? 0 : OptionBits(kHIToolbarItemSelected));
    }
    CFStringRef label = nullptr;
    if (HIToolbarItemCopyLabel(item, &label) == noErr && label != nullptr) {
        // The pane is named as its item for screen readers.
        HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(pane), 0, CFSTR("AXTitle"),
                                                   label);
        // The English text is both key and fallback, so a missing translation still gives a title:
        // the label Listings becomes "Preferences - Listings". A translation must keep the %@.
        CFStringRef format = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("Preferences - %@"),
                                                         CFSTR("Preferences - %@"), nullptr);
        CFStringRef title = CFStringCreateWithFormat(nullptr, nullptr, format, label);
        SetTitle(String255(WindowUtf8(title)));
        CFRelease(title);
        CFRelease(format);
        CFRelease(label);
    }
}

Boolean PreferencesWindow::UpdateCommandStatus(HICommandExtended& command) {
    for (const PaneEntry& entry : kPanes)
        if (entry.command == command.commandID) {
            SetCommandSourceEnabled(command, true);
            return true;
        }
    return MyWindow::UpdateCommandStatus(command);
}

// A matching command counts as handled even when its pane could not be made.
Boolean PreferencesWindow::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    for (const PaneEntry& entry : kPanes)
        if (entry.command == command.commandID) {
            SelectPane(entry.classID);
            return true;
        }
    return MyWindow::HandleCommand(command, modifiers, menuContext);
}

Boolean PreferencesWindow::ChildSheetClosed(MyWindow* sheet, OSType code) {
    if (PreferencesView* pane = CurrentPane())
        if (pane->SheetClosed(sheet, code))
            return true;
    return MyWindow::ChildSheetClosed(sheet, code);
}

// Unlike a closed sheet, which a pane can claim for itself, this result goes to the pane and the
// base class alike.
void PreferencesWindow::NavSheetDidEnd(OSType code, OSStatus status, const FileSpec& file) {
    if (PreferencesView* pane = CurrentPane())
        pane->NavSheetDidEnd(code, status, file);
    MyWindow::NavSheetDidEnd(code, status, file);
}

PreferencesWindow* FindPreferencesWindow() {
    return gPreferencesWindow;
}

PreferencesWindow* GetPreferencesWindow() {
    if (gPreferencesWindow != nullptr)
        return gPreferencesWindow;
    auto* window = new PreferencesWindow;
    // A window that cannot be made has freed itself.
    if (window->CreateWindow() != noErr)
        return nullptr;
    return window;
}

// When no window can be made this does nothing, and the command that led here still counts as
// handled.
void ShowPreferencesWindow() {
    PreferencesWindow* window = GetPreferencesWindow();
    if (window == nullptr)
        return;
    window->Show();
    window->Select();
}

Boolean UpdatePreferencesCommandStatus(HICommandExtended& command) {
    if (command.commandID != kPreferencesCommand)
        return false;
    SetCommandSourceEnabled(command, true);
    return true;
}

Boolean ProcessPreferencesCommand(HICommandExtended& command) {
    if (command.commandID != kPreferencesCommand)
        return false;
    ShowPreferencesWindow();
    return true;
}

namespace {

OSStatus PaneClassesStartup(SInt32& component) {
    for (size_t i = 0; i < std::size(kPanes); i++) {
        // Set before registering, so that after a failure the caller holds the number of the class
        // that failed.
        component = kPanes[i].component;
        const OSStatus err = RegisterHIViewSubclass(kPanes[i].classID, CFSTR("com.apple.hiview"),
                                                    kPanes[i].construct, gPaneClasses[i]);
        if (err != noErr)
            return err;
    }
    return noErr;
}

OSStatus PreferencesWindowStartup(SInt32& component) {
    component = kPreferencesWindowModule;
    gPreferencesWindow = nullptr;
    return noErr;
}

void PreferencesWindowShutdown() {
    if (gPreferencesWindow != nullptr)
        gPreferencesWindow->Close();
}

} // namespace

// Only registers the procedures; the pane classes exist once the start-up procedures have run.
// They have no shutdown step.
void RegisterPreferencesWindowStartup() {
    RegisterHIViewClassHandlerStartup();
    // The Permissions pane's sheet edits the rule store with the permission
    // editors.
    RegisterUploadPermissionsStartup();
    RegisterPermissionsViewsStartup();
    RegisterStartupShutdown(PaneClassesStartup, nullptr);
    RegisterStartupShutdown(PreferencesWindowStartup, PreferencesWindowShutdown);
}
