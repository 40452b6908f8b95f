// The About window: the program's name, its version and build, and a line
// saying what it is. There is at most one; asking for it again brings the
// open one to the front. Nib "About", window "About"; controls ('ABOU', 1)
// the title, 2 the version text, 6 the second line. Main OS thread only.
#pragma once

#include "toolkit/MyWindow.h"

#define kAboutWindowIdentifier CFSTR("com.tamvoro.varnlode.about")
inline constexpr SInt32 kAboutWindowModule = -24;

class AboutWindow : public MyWindow {
public:
    // Clears the one reference, then the window goes.
    void Destroy() override;
    // The window, its fonts, the version text "Version <short> (<build>)"
    // and its place on the main screen; on failure the object is gone.
    OSStatus CreateFromNib(const SafeString& nibName, const SafeString& windowName,
                           CFStringRef name) override;
};

// Shows the About window (made on first use); failures are silent.
void ShowAboutWindow();
// The open About window, nil when none.
AboutWindow* GetAboutWindow();
// The version text of the main bundle's facts, new for the caller.
CFStringRef CopyAboutVersionText();

OSStatus AboutWindowStartup(SInt32& component);
void AboutWindowShutdown();
// Registers the link text view's module, then this one.
void RegisterAboutWindowStartup();
