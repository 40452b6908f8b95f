// The panes of the preferences window. Each pane is a view of a class of its
// own, registered at start-up; it takes its controls from the window of the
// nib "Preferences" named by its class id (content 'Pref' 1, the pane then
// exactly that size), loads every control once from the preference store
// when it is built, and writes a control's value the moment the user
// changes it: no Apply, nothing written when the pane goes. Values are read
// and written for host "DEFAULT" only; host-specific entries of a key stay
// as they are. A value of the wrong type or out of range in the store shows
// as the default and is left in the store until the user changes the
// control.
//
// Main OS thread only.
#pragma once

#include "HIToolbox/MacWindows.h"
#include "core/ItemReferences.h"
#include "toolkit/MyHIView.h"

class MyWindow;

inline constexpr OSType kPreferencesSignature = 'Pref';

class PreferencesView : public MyHIView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    // A sheet of the preferences window closed; true when the pane took it.
    virtual Boolean SheetClosed(MyWindow* sheet, OSType code);
    virtual void NavSheetDidEnd(OSType code, OSStatus status, const FileSpec& file);
    // A command a control sent stores that control's on/off state under the
    // key; one from a menu or a window stores nothing.
    virtual void StoreCheckBox(const HICommandExtended& command, const char* key);
    // The pane itself never holds the focus: Tab goes to its controls.
    OSStatus SetFocusPart(Boolean focusEverything, ControlPartCode currentPart, ControlPartCode requestedPart,
                          ControlPartCode& newPart) override;

protected:
    // The control 'Pref' id, nil when the nib has none.
    HIViewRef Control(SInt32 id);
    // A check box shows the key's Boolean.
    void LoadCheckBox(SInt32 id, const char* key);
    // Stores check box `id` under the key; answers the value stored.
    Boolean StoreCheckBoxControl(SInt32 id, const char* key);
    // A two-item pop-up: item 2 when the key is true, item 1 otherwise.
    void LoadBooleanPopup(SInt32 id, const char* key);
    void StoreBooleanPopup(SInt32 id, const char* key);
    // A numbered pop-up: the item of the key's number when it lies in
    // first..last, else item `otherwise`; storing writes the item number.
    void LoadNumberPopup(SInt32 id, const char* key, SInt32 first, SInt32 last, SInt32 otherwise);
    void StoreIntegerPopup(SInt32 id, const char* key);
    void StoreUInt32Popup(SInt32 id, const char* key);
    // The window the pane is shown in (nil while it is in none).
    MyWindow* PreferencesWindowObject();
};

class PreferencesListingsView : public PreferencesView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
};

class PreferencesTabsView : public PreferencesView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    // The five gesture labels and what each gesture does under the stored
    // folder-opening choices.
    virtual void UpdateClickDescriptions();
};

class PreferencesTransfersView : public PreferencesView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    void NavSheetDidEnd(OSType code, OSStatus status, const FileSpec& file) override;

private:
    // Item 1 of the downloads pop-up names the folder, with its icon.
    void ShowDownloadsFolder(const FileSpec* folder);
    void ShowProxies();
};

class PreferencesMirroringView : public PreferencesView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
};

class PreferencesSecurityView : public PreferencesView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
};

class PreferencesTranslationView : public PreferencesView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
};

class PreferencesHelpersView : public PreferencesView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
};

class PreferencesAdvancedView : public PreferencesView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;

private:
    // The status line and which buttons apply.
    void ShowToolState();
};

// The upload-permission rules: a list of the rules (the place as a URL, the
// permissions) with Add, Edit and Remove; a rule is entered or changed in a
// sheet and stored at once. At most one such pane exists at a time.
class PreferencesPermissionsView : public PreferencesView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    void Destroy() override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    Boolean SheetClosed(MyWindow* sheet, OSType code) override;

    // The list shows the stored rules again.
    virtual void LoadItems();
    virtual void UpdateButtons();
    virtual void DoAdd();
    virtual void DoEdit();
    virtual void DoRemove();

    // For the list's callbacks.
    struct Rules;
    Rules* rules = nullptr;
    HIViewRef list = nullptr;

private:
    void OpenSheet(Boolean editing, OSType code);
};

// The schemes the program can open, each offered to the desktop on its own.
inline constexpr const char* kVarnlodeURLSchemes[] = {"ftp",     "sftp", "vftp", "scp", "webdav",
                                                      "webdavs", "s3",   "gs",   "cf"};

class PreferencesGeneralView : public PreferencesView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    // Ticks the box of each scheme whose desktop handler is the program.
    virtual void ShowURLHandlers();

private:
    void ChangeURLHandler(ControlRef box);
};

// The history pop-up's items and the ages they stand for: no item (0) for
// an age not in the table; item 6 or one outside the table stores 31 days.
SInt32 HistoryAgeToMenuItem(SInt32 seconds);
SInt32 MenuItemToHistoryAge(SInt32 item);

// The download overwrite pop-ups' items and the modes they stand for (the
// folder pop-up has four items, the file pop-up five); a mode no item
// stands for shows item 1, an item outside the table stores mode 1.
SInt32 DownloadFolderModeItem(UInt32 mode);
UInt32 DownloadFolderItemMode(SInt32 item);
SInt32 DownloadFileModeItem(UInt32 mode);
UInt32 DownloadFileItemMode(SInt32 item);

// The bookmarks bars rebuild from the preferences; filled by the bars'
// module, nothing while nil.
using RefreshBookmarksBarsProc = void (*)();
extern RefreshBookmarksBarsProc RefreshBookmarksBarsHook;

// The tray helper starts or quits as "ShowVarnlodeMenu" now says; filled
// by the helper's module, nothing while nil.
using UpdateHelperProc = void (*)();
extern UpdateHelperProc UpdateHelperHook;

// The external-editor pop-up of the Helpers pane: filled, and its choice
// stored, by the editors' module; the pop-up stays empty while nil.
struct EditorPopupProcs {
    void (*build)(ControlRef popup);
    void (*choose)(ControlRef popup);
};
extern EditorPopupProcs EditorPopupHooks;
