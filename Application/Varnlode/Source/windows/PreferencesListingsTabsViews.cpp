// The Listings pane (how remote listings are asked for and which keys open
// an item, what the bookmarks bar offers) and the Tabs pane (how folders
// open, with what each double-click gesture does under those choices).
#include "windows/IgnoredSheetWindow.h"
#include "windows/PreferencesView.h"

#include "app/ApplicationUtilities.h"
#include "app/WindowHooks.h"
#include "model/Preferences.h"
#include "toolkit/MyWindow.h"

namespace {

// These numbers, like those of the Tabs pane below, must agree with the controls in each pane's
// layout.
enum : SInt32 {
    kListDashA = 3,
    kAddressBookInBar = 13,
    kBonjourInBar = 14,
    kReturnKeyOpens = 15,
    kEnterKeyOpens = 16,
};
enum : SInt32 {
    kOpenInNewWindow = 2,
    kCommandOpensTab = 3,
    kSelectAsCreated = 4,
    kAlwaysShowTabs = 5,
    // The gesture texts use ten numbers in a row from here, 100 to 109.
    kFirstGestureText = 100,
};

} // namespace

// Each control is paired with its preference key here and again in HandleCommand; the two pairings
// must stay the same, or a box would show one setting and store another.
OSStatus PreferencesListingsView::Initialize(HIViewRef theView, EventRef event) {
    const OSStatus err = PreferencesView::Initialize(theView, event);
    if (err != noErr)
        return err;
    LoadCheckBox(kListDashA, "SendLISTDashA");
    LoadCheckBox(kAddressBookInBar, "IncludeAddressBookInBookmarksBar");
    LoadCheckBox(kBonjourInBar, "IncludeRendezvousInBookmarksBar");
    LoadBooleanPopup(kReturnKeyOpens, "DataBrowserReturnKeyOpens");
    LoadBooleanPopup(kEnterKeyOpens, "DataBrowserEnterKeyOpens");
    return noErr;
}

Boolean PreferencesListingsView::HandleCommand(HICommandExtended& command, UInt32 modifiers,
                                               UInt32 menuContext) {
    switch (command.commandID) {
    // StoreCheckBoxControl returns the state it stored, so turning the option off brings no alert.
    // The window may be null, in which case the value is stored all the same.
    case 'PSlA':
        // Some servers answer "LIST -a" with an error or a file named "-a":
        // the user is told so each time the option is turned on.
        if (StoreCheckBoxControl(kListDashA, "SendLISTDashA"))
            if (MyWindow* window = PreferencesWindowObject())
                window->RunAlertSheetNoParams(String255("Alerts"), String255("LIST -a"), 'wind');
        return true;
    case 'Piab':
    case 'Pirz':
        // Both choices test the same command and must pick the box and the key of the same
        // setting.
        StoreCheckBoxControl(command.commandID == 'Piab' ? kAddressBookInBar : kBonjourInBar,
                             command.commandID == 'Piab' ? "IncludeAddressBookInBookmarksBar"
                                                         : "IncludeRendezvousInBookmarksBar");
        // Called after the value is stored, so that bars rebuilt by the hook can read the new
        // setting.
        if (RefreshBookmarksBarsHook != nullptr)
            RefreshBookmarksBarsHook();
        return true;
    case 'Wpre':
        StoreBooleanPopup(kReturnKeyOpens, "DataBrowserReturnKeyOpens");
        return true;
    case 'Wpen':
        StoreBooleanPopup(kEnterKeyOpens, "DataBrowserEnterKeyOpens");
        return true;
    case 'PIgL':
        // The key says which preference the sheet edits, the kind which outcome text it shows;
        // they have to name the same list. With no Preferences window the parent is null and the
        // call only beeps.
        NewIgnoredSheetWindow(String255("IgnoreInListings"), kIgnoreListings, PreferencesWindowObject());
        return true;
    default:
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    }
}

OSStatus PreferencesTabsView::Initialize(HIViewRef theView, EventRef event) {
    const OSStatus err = PreferencesView::Initialize(theView, event);
    if (err != noErr)
        return err;
    LoadCheckBox(kAlwaysShowTabs, "AlwaysShowTabs");
    LoadCheckBox(kOpenInNewWindow, "OpenFoldersInANewWindow");
    LoadCheckBox(kCommandOpensTab, "CommandOpensInANewTab");
    LoadCheckBox(kSelectAsCreated, "SelectFoldersAsCreated");
    // The boxes alone do not fill in the gesture texts, so they are written once here.
    UpdateClickDescriptions();
    return noErr;
}

Boolean PreferencesTabsView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    // A case that breaks out of the switch must set the key, since the shared ending stores under
    // it. A case with its own ending returns instead.
    const char* key = nullptr;
    switch (command.commandID) {
    case 'Pofw':
        key = "OpenFoldersInANewWindow";
        break;
    case 'Pont':
        key = "CommandOpensInANewTab";
        break;
    case 'Sfac':
        key = "SelectFoldersAsCreated";
        break;
    case 'Past': {
        // The hook is given the new state directly. This setting does not touch the gesture texts,
        // so it returns before they are rewritten.
        const Boolean show = StoreCheckBoxControl(kAlwaysShowTabs, "AlwaysShowTabs");
        if (AlwaysShowTabsChangedHook != nullptr)
            AlwaysShowTabsChangedHook(show);
        return true;
    }
    default:
        return PreferencesView::HandleCommand(command, modifiers, menuContext);
    }
    // Store first, then describe: the descriptions are asked for without passing the new choice
    // along, so it has to be in the preferences by then.
    StoreCheckBox(command, key);
    UpdateClickDescriptions();
    return true;
}

void PreferencesTabsView::UpdateClickDescriptions() {
    // Starts as all nulls, so an entry that is not filled in shows as an empty text and is not
    // released.
    CFStringRef texts[10] = {};
    CopyOpenBehaviourHelpTexts(texts);
    for (SInt32 i = 0; i < 10; i++) {
        // Entry 3 goes to control 103. An empty string is set for a null entry so that the text of
        // an earlier choice does not linger.
        if (HIViewRef text = Control(kFirstGestureText + i))
            HIViewSetText(text, texts[i] != nullptr ? texts[i] : CFSTR(""));
        // The texts are owned by this method and are released even when the pane has no control
        // for them.
        if (texts[i] != nullptr)
            CFRelease(texts[i]);
    }
}
