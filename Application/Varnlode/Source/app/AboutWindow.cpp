/*
 * Builds the About window from its nib and keeps at most one of it, with gAbout as the shared
 * reference. ShowAboutWindow brings the window in gAbout forward or makes a new one, and
 * CreateFromNib styles the three texts and fills in the version. Destroy empties gAbout, so the
 * request after a close builds a fresh window.
 */
#include "app/AboutWindow.h"

#include "CoreFoundation/CFBundle.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyURLTextView.h"

namespace {

AboutWindow* gAbout = nullptr;

constexpr ControlID kTitleID = {'ABOU', 1};
constexpr ControlID kVersionID = {'ABOU', 2};
constexpr ControlID kSecondLineID = {'ABOU', 6};
// The window is no document a window list would name.
constexpr WindowAttributes kInWindowMenuAttribute = 1u << 27;
constexpr SInt16 kFaceSizeJustification = kControlUseFaceMask | kControlUseSizeMask | kControlUseJustMask;

// Returns a borrowed reference the caller must not release. A missing bundle, a missing key or a
// value that is no string gives an empty string, so the result can go straight into a format.
CFStringRef InfoString(CFStringRef key) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFTypeRef value = bundle != nullptr ? CFBundleGetValueForInfoDictionaryKey(bundle, key) : nullptr;
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value)
                                                                         : CFSTR("");
}

} // namespace

CFStringRef CopyAboutVersionText() {
    CFStringRef format = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("Version %@ (%@)"),
                                                     CFSTR("Version %@ (%@)"), nullptr);
    // A copy, not the constant itself, so the release below balances on both paths. With a short
    // version 1.2 and build 34 the unlocalized format gives "Version 1.2 (34)".
    if (format == nullptr)
        format = CFStringCreateCopy(nullptr, CFSTR("Version %@ (%@)"));
    CFStringRef text =
        CFStringCreateWithFormat(nullptr, nullptr, format, InfoString(CFSTR("CFBundleShortVersionString")),
                                 InfoString(CFSTR("CFBundleVersion")));
    CFRelease(format);
    return text;
}

OSStatus AboutWindow::CreateFromNib(const SafeString& nibName, const SafeString& windowName,
                                    CFStringRef name) {
    OSStatus err = MyWindow::CreateFromNib(nibName, windowName, name);
    if (err != noErr)
        return err;
    // The second argument sets nothing; the third names the attribute to clear.
    err = ChangeWindowAttributes(window, 0, kInWindowMenuAttribute);
    if (err == noErr) {
        ControlFontStyleRec title{};
        title.flags = kFaceSizeJustification;
        title.size = 14;
        title.style = kFaceBold;
        title.just = teCenter;
        SetControlFontStyle(kTitleID, title);
        ControlFontStyleRec line{};
        line.flags = kFaceSizeJustification;
        line.size = 10;
        line.style = kFaceItalic;
        line.just = teCenter;
        SetControlFontStyle(kSecondLineID, line);
        ControlFontStyleRec version{};
        // Only the justification is flagged, so the version text keeps its own face and size.
        version.flags = kControlUseJustMask;
        version.just = teCenter;
        SetControlFontStyle(kVersionID, version);
        CFStringRef text = CopyAboutVersionText();
        err = text != nullptr
                  ? SetControlData(kVersionID, 0, kControlStaticTextCFStringTag, sizeof text, &text)
                  : OSStatus(memFullErr);
        if (text != nullptr)
            CFRelease(text);
    }
    if (err == noErr)
        Reposition(kWindowPositionProgramOwn);
    // Covers the steps after the base class has succeeded. The object is gone afterwards, so a
    // caller may use only the returned error.
    if (err != noErr)
        Destroy();
    return err;
}

void AboutWindow::Destroy() {
    // Cleared before the base class runs, because the object may not exist after that call.
    if (gAbout == this)
        gAbout = nullptr;
    MyWindow::Destroy();
}

void ShowAboutWindow() {
    if (gAbout != nullptr) {
        gAbout->Select();
        return;
    }
    gAbout = new AboutWindow;
    // A window that cannot be made has freed itself.
    if (gAbout->CreateFromNib(String255("About"), String255("About"), kAboutWindowIdentifier) != noErr) {
        gAbout = nullptr;
        return;
    }
    gAbout->Show();
}

AboutWindow* GetAboutWindow() {
    return gAbout;
}

OSStatus AboutWindowStartup(SInt32& component) {
    component = kAboutWindowModule;
    gAbout = nullptr;
    return noErr;
}

void AboutWindowShutdown() {
    if (gAbout != nullptr)
        gAbout->Close();
}

void RegisterAboutWindowStartup() {
    RegisterURLTextViewStartup();
    RegisterStartupShutdown(AboutWindowStartup, AboutWindowShutdown);
}
