// The preferences window: at most one, a toolbar with one item per pane and
// exactly one pane shown below it (PreferencesView.h). The window builds a
// pane afresh each time it is chosen, so a pane never shows values from an
// earlier visit, sizes itself to the pane (top-left corner and width kept),
// marks the pane's toolbar item and puts its label into the title. It opens
// on the first pane of its list and does not remember the last one shown;
// closing it stores nothing (the panes store as the user changes them).
//
// Main OS thread only.
#pragma once

#include "toolkit/MyWindow.h"

class PreferencesView;

inline constexpr SInt32 kPreferencesWindowModule = -147;

class PreferencesWindow : public MyWindow {
public:
    void Destroy() override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    Boolean ChildSheetClosed(MyWindow* sheet, OSType code) override;
    void NavSheetDidEnd(OSType code, OSStatus status, const FileSpec& file) override;
    // Shown first, the window may grow to fit its texts: the pane is
    // centred across it again.
    void Show() override;

    // Makes the window (not shown) on the first pane; on failure the object
    // has freed itself.
    virtual OSStatus CreateWindow();
    // Shows the pane of the class; the pane shown already stays as it is.
    virtual void SelectPane(CFStringRef classID);

    // The pane shown (nil when none could be made).
    PreferencesView* CurrentPane();

private:
    HIViewRef currentPane = nullptr;
};

// The window, made when there is none (nil when it cannot be).
PreferencesWindow* GetPreferencesWindow();
// Brings the window forward, making it first when needed.
void ShowPreferencesWindow();
// The window, when one exists (nil otherwise); it is not made.
PreferencesWindow* FindPreferencesWindow();

// The application's Preferences command ('pref'): status and action.
Boolean UpdatePreferencesCommandStatus(HICommandExtended& command);
Boolean ProcessPreferencesCommand(HICommandExtended& command);

// Registers the window's module and every pane class.
void RegisterPreferencesWindowStartup();
