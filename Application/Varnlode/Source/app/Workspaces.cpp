/*
 * Turns the visible windows into a property-list record, and such a record back into windows.
 * Start-up loads the last session and the named list from the preferences into two globals,
 * SaveWorkspace replaces the session with a new record, and shutdown writes both back and drops
 * them. A restore stops if a visible window shows a sheet, then settles unsaved changes, if need
 * be through a chain of save questions where one answer starts the next. After that it closes the
 * visible windows and opens the record's entries.
 */
#include "app/Workspaces.h"

#include "CarbonCore/AlertSound.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFPreferences.h"
#include "CoreFoundation/CFUUID.h"
#include "app/AboutWindow.h"
#include "browser/OpeningWindows.h"
#include "browser/VarnlodeWindow.h"
#include "core/MyCFBasics.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyWindow.h"
#include "windows/PreferencesWindow.h"
#include "windows/TransfersWindow.h"

#include <cstdio>
#include <vector>

namespace {

#define kLastSessionKey CFSTR("LastSession")
#define kWorkspacesKey CFSTR("Workspaces")
#define kWindowsKey CFSTR("Windows")

// Each global owns one reference. Both are null until LoadWorkspaces has run and again after
// SaveWorkspaces.
CFMutableDictionaryRef gLastSession = nullptr;
CFMutableArrayRef gWorkspaces = nullptr;

// The count goes into the alert as text. The result is the number RestoreWorkspace compares with 1
// and 3.
SInt16 AskReview(UInt32 modified) {
    char count[32];
    std::snprintf(count, sizeof count, "%u", unsigned(modified));
    return ShowAlert(String255("Alerts"), String255("Workspace Review Changes"), String255(count),
                     String255(), String255());
}
// Never null: SetWorkspaceReviewQuestion puts AskReview back when given null, so RestoreWorkspace
// calls through it without a check.
SInt16 (*gReviewQuestion)(UInt32) = AskReview;

// Collects the windows front to back before anything is done to them, so a caller can close
// windows while looping without disturbing the walk. The pointers are not owned and hold only as
// long as the windows do.
std::vector<MyWindow*> VisibleWindows() {
    std::vector<MyWindow*> windows;
    MyWindow* w = nullptr;
    for (Boolean more = GetFrontMyWindow(w); more && w != nullptr; more = GetNextMyWindow(w, w))
        if (w->IsVisible())
            windows.push_back(w);
    return windows;
}

// Searches afresh from the front on each call, so the chain of questions moves on only if an
// answered window no longer reports changes or is no longer visible.
MyWindow* FirstModified() {
    for (MyWindow* w : VisibleWindows())
        if (w->IsModified())
            return w;
    return nullptr;
}

// Declared ahead because Ask passes it as the callback and it calls Ask in turn.
void QuestionDone(Boolean goOn, void* data);

void Ask(MyWindow* window, CFDictionaryRef workspace) {
    window->AskToSave(false, QuestionDone, const_cast<void*>(static_cast<const void*>(workspace)));
}

// One window's save question answered: the next modified window is asked,
// and after the last one the workspace comes back. The record was retained
// for the questions.
void QuestionDone(Boolean goOn, void* data) {
    auto workspace = static_cast<CFDictionaryRef>(data);
    if (goOn) {
        if (MyWindow* next = FirstModified()) {
            Ask(next, workspace);
            return;
        }
        // Reached only when no visible window is modified any more. A refused question skips this,
        // and every window not yet dealt with stays open.
        RestoreWorkspaceNow(workspace);
    }
    // Balances the retain in RestoreWorkspace. The early return above leaves that reference to the
    // next question, so it is released once however many windows are asked.
    CFRelease(workspace);
}

// Opens the window of one entry; false when the entry ends the restore.
Boolean OpenEntry(CFTypeRef value) {
    if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID())
        return false;
    auto entry = static_cast<CFDictionaryRef>(value);
    CFTypeRef identifier = CFDictionaryGetValue(entry, CFSTR("Identifier"));
    if (identifier == nullptr || CFGetTypeID(identifier) != CFStringGetTypeID())
        return false;
    auto id = static_cast<CFStringRef>(identifier);
    // Borrowed from the record, which RestoreWorkspaceNow keeps retained while entries are opened.
    // The About and transfers windows ignore it.
    CFTypeRef state = CFDictionaryGetValue(entry, CFSTR("UserState"));
    MyWindow* window = nullptr;
    if (CFEqual(id, kAboutWindowIdentifier)) {
        ShowAboutWindow();
    } else if (CFEqual(id, kTransfersWindowName)) {
        ShowTransfersWindow();
    } else if (CFEqual(id, kPreferencesWindowIdentifier)) {
        window = GetPreferencesWindow();
    } else if (CFEqual(id, kMainWindowIdentifier)) {
        window = NewVarnlodeWindowForState();
        // A main window always gets its tabs: from the state, or the pane
        // a new window starts with.
        if (window != nullptr && state == nullptr)
            window->RestoreState(nullptr);
    }
    if (window != nullptr) {
        if (state != nullptr)
            window->RestoreState(state);
        window->Show();
    }
    // An unknown identifier also ends here, with no window opened, so the restore goes on to the
    // next entry.
    return true;
}

} // namespace

void SetWorkspaceReviewQuestion(SInt16 (*question)(UInt32)) {
    gReviewQuestion = question != nullptr ? question : AskReview;
}

OSStatus LoadWorkspaces(SInt32& component) {
    component = -142;
    SafeCFRelease(gLastSession);
    SafeCFRelease(gWorkspaces);
    CFPropertyListRef last = CFPreferencesCopyAppValue(kLastSessionKey, kCFPreferencesCurrentApplication);
    // A missing value or one of another type gives an empty dictionary instead of an error. The
    // copy is needed because values read from the preferences are not mutable.
    gLastSession = last != nullptr && CFGetTypeID(last) == CFDictionaryGetTypeID()
                       ? CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(last))
                       : CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                   &kCFTypeDictionaryValueCallBacks);
    SafeCFRelease(last);
    CFPropertyListRef named = CFPreferencesCopyAppValue(kWorkspacesKey, kCFPreferencesCurrentApplication);
    gWorkspaces = named != nullptr && CFGetTypeID(named) == CFArrayGetTypeID()
                      ? CFArrayCreateMutableCopy(nullptr, 0, static_cast<CFArrayRef>(named))
                      : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    SafeCFRelease(named);
    return noErr;
}

void SaveWorkspaces() {
    if (gLastSession != nullptr)
        CFPreferencesSetAppValue(kLastSessionKey, gLastSession, kCFPreferencesCurrentApplication);
    if (gWorkspaces != nullptr)
        CFPreferencesSetAppValue(kWorkspacesKey, gWorkspaces, kCFPreferencesCurrentApplication);
    SafeCFRelease(gLastSession);
    SafeCFRelease(gWorkspaces);
    // Cleared because LoadWorkspaces releases whatever the globals hold; a later load would
    // otherwise release the same objects again.
    gLastSession = nullptr;
    gWorkspaces = nullptr;
}

void RegisterWorkspacesStartup() {
    RegisterStartupShutdown(LoadWorkspaces, SaveWorkspaces);
}

// SaveWorkspace and SaveWorkspaces release this object, so a caller that needs it beyond either
// call must retain it.
CFDictionaryRef GetLastSession() {
    return gLastSession;
}

CFMutableDictionaryRef CopyWindowStateEntry(MyWindow* window) {
    if (window == nullptr || !window->IsVisible())
        return nullptr;
    CFStringRef identifier = window->CopyName();
    if (identifier == nullptr)
        return nullptr;
    CFMutableDictionaryRef entry = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    // The dictionary retains what is put in it, so the references from CopyName and CopyState are
    // given up here. A window without a state gives an entry without "UserState".
    if (entry != nullptr) {
        CFDictionarySetValue(entry, CFSTR("Identifier"), identifier);
        if (CFMutableDictionaryRef state = window->CopyState()) {
            CFDictionarySetValue(entry, CFSTR("UserState"), state);
            CFRelease(state);
        }
    }
    CFRelease(identifier);
    return entry;
}

CFMutableDictionaryRef CopyCurrentWorkspace(CFStringRef name) {
    CFMutableDictionaryRef workspace = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks);
    CFMutableArrayRef windows = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Either creation may fail alone, so both are released before giving up.
    if (workspace == nullptr || windows == nullptr) {
        SafeCFRelease(workspace);
        SafeCFRelease(windows);
        return nullptr;
    }
    // Appending in front-to-back order puts the front window at index 0. Windows that give no
    // entry are left out and do not fail the record.
    for (MyWindow* w : VisibleWindows())
        if (CFMutableDictionaryRef entry = CopyWindowStateEntry(w)) {
            CFArrayAppendValue(windows, entry);
            CFRelease(entry);
        }
    CFDictionarySetValue(workspace, kWindowsKey, windows);
    CFRelease(windows);
    if (CFUUIDRef uuid = CFUUIDCreate(nullptr)) {
        if (CFStringRef text = CFUUIDCreateString(nullptr, uuid)) {
            CFDictionarySetValue(workspace, CFSTR("UUID"), text);
            CFRelease(text);
        }
        CFRelease(uuid);
    }
    if (name != nullptr)
        CFDictionarySetValue(workspace, CFSTR("Name"), name);
    return workspace;
}

void SaveWorkspace(const SafeString&) {
    // The new record is built before the old one is released, so if it cannot be made the previous
    // session stays.
    CFMutableDictionaryRef current = CopyCurrentWorkspace(nullptr);
    if (current == nullptr)
        return;
    SafeCFRelease(gLastSession);
    gLastSession = current;
}

void RestoreLastSession() {
    if (gLastSession != nullptr)
        RestoreWorkspace(gLastSession);
}

void RestoreWorkspace(CFDictionaryRef workspace) {
    if (workspace == nullptr)
        return;
    std::vector<MyWindow*> windows = VisibleWindows();
    // Checked before any question is put, so a restore stopped here has changed and closed
    // nothing.
    for (MyWindow* w : windows)
        if (w->HasSheet()) {
            w->Select();
            AlertSoundPlay();
            return;
        }
    UInt32 modified = 0;
    MyWindow* first = nullptr;
    // The increment happens only for modified windows, and its old value marks the first. With
    // three modified, the first sees 0 and is kept, the others see 1 and 2, and the count ends at
    // 3.
    for (MyWindow* w : windows)
        if (w->IsModified() && modified++ == 0)
            first = w;
    if (modified == 0) {
        RestoreWorkspaceNow(workspace);
        return;
    }
    // A single modified window skips the alert, as its own save question already offers the
    // choice.
    if (modified > 1) {
        const SInt16 answer = gReviewQuestion(modified);
        if (answer == 3) {
            RestoreWorkspaceNow(workspace);
            return;
        }
        if (answer != 1)
            return;
    }
    // The answer may come after this method has returned, or inside Ask itself, so the record is
    // retained before asking. QuestionDone releases it.
    CFRetain(workspace);
    Ask(first, workspace);
}

void RestoreWorkspaceNow(CFDictionaryRef workspace) {
    // The record may be the one a window's state is about to replace.
    CFRetain(workspace);
    for (MyWindow* w : VisibleWindows()) {
        // Must precede Close, or a window with discarded changes would ask about them again.
        w->SetAsksToSave(false);
        w->Close();
    }
    // The windows are already closed here, so a record without a list leaves none of them open.
    // With the entries window, number, window, index 2 opens, index 1 ends the loop and index 0 is
    // not reached.
    CFTypeRef windows = CFDictionaryGetValue(workspace, kWindowsKey);
    if (windows != nullptr && CFGetTypeID(windows) == CFArrayGetTypeID()) {
        auto list = static_cast<CFArrayRef>(windows);
        // Last to first, so that the first entry's window ends in front.
        for (CFIndex i = CFArrayGetCount(list) - 1; i >= 0; --i)
            if (!OpenEntry(CFArrayGetValueAtIndex(list, i)))
                break;
    }
    CFRelease(workspace);
}
