// Test scaffolding of the bookmark editor's components (tests only): a
// private bundle with the program's string tables, the nib "BookmarkInput"
// and the layout table; the component classes started once; and a form: a
// container in a shown window holding components made for one working
// bookmark, which answers the components' events as the editor does
// (a value change stores every component, a protocol change gives every
// component the new kinds and makes them again).
#pragma once

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "core/MyCFBasics.h"
#include "core/StartupRegistry.h"
#include "editors/BIAuthenticationView.h"
#include "editors/BIComponentView.h"
#include "editors/BIModeViews.h"
#include "editors/BIPathView.h"
#include "editors/BIPlacardViews.h"
#include "editors/BIProtocolView.h"
#include "editors/BIServerView.h"
#include "toolkit/MyBundleResources.h"
#include "core/MyStrings.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/WindowTestBundle.h"

#include <QAccessible>
#include <algorithm>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace edtest {

// The work runs in a static initializer, so it happens once per process and later calls return the
// first result, even a failed one. VARNLODE_SOURCE_DIR must be set, because its value goes
// straight into a std::string.
inline bool StartComponents() {
    static const bool started = [] {
        std::string folder = vltest::WindowTestBundle();
        std::string source = std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/";
        // A file already there is left alone, since copy_file without options throws when the
        // target exists.
        for (const char* name : {"BookmarkInput.nib.xml", "BookmarkInput.plist"})
            if (!std::filesystem::exists(folder + "/" + name))
                std::filesystem::copy_file(source + name, folder + "/" + name);
        setenv("LANGUAGE", "en", 1);
        // Clearing the registry first keeps procedures registered earlier in the same process out
        // of the run below. The Register calls only queue work; RunStartupProcedures does it.
        ResetStartupRegistry();
        RegisterProtocolViewStartup();
        RegisterServerViewStartup();
        RegisterAuthenticationViewStartup();
        RegisterButtonsViewStartup();
        RegisterSourceViewStartup();
        RegisterBIDestinationViewStartup();
        RegisterLocalViewStartup();
        RegisterBIMirrorModeViewStartup();
        RegisterNetDiskModeViewStartup();
        RegisterBIURLViewStartup();
        RegisterDryRunViewStartup();
        RegisterPaddingViewStartup();
        RegisterBIPathViewStartup();
        SInt32 code = 0;
        return RunStartupProcedures(code) == noErr;
    }();
    return started;
}

// The table is read once and kept for the whole process, so callers must not release it.
// StartComponents has to run before the first call: it puts the plist in place, and a null from a
// read that came too early would be kept.
inline CFDictionaryRef LayoutTable() {
    static CFDictionaryRef table = [] {
        CFDictionaryRef read = nullptr;
        ReadDictionaryResource(String255("BookmarkInput.plist"), read);
        return read;
    }();
    return table;
}

inline std::string Text(HIViewRef control) {
    SafeStr<2502> text;
    GetControlTextString(control, text);
    return text.Str();
}

inline std::string PasswordText(HIViewRef control) {
    SafeStr<255> text;
    GetControlPasswordString(control, text);
    return text.Str();
}

// Gives an empty string when the bookmark yields no URL, so a test can't tell that from a stored
// empty one.
inline std::string StoredURL(CFDictionaryRef bookmark) {
    String2502 url;
    return BookmarkGetURL(bookmark, url) ? url.Str() : std::string();
}

inline std::string AccessibleName(HIViewRef view) {
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(ControlWidgetOf(view));
    return access != nullptr ? access->text(QAccessible::Name).toStdString() : std::string();
}

// What a screen reader says a field is: the label that labels it (a pop-up
// on Linux is named by its choice and labelled by its label), else its
// name.
inline std::string AccessibleLabel(HIViewRef view) {
    QAccessibleInterface* access = QAccessible::queryAccessibleInterface(ControlWidgetOf(view));
    if (access == nullptr)
        return std::string();
    // The first relation with a label wins. Only a view without one falls through to its own name.
    for (const auto& relation : access->relations(QAccessible::Label))
        if (relation.first != nullptr)
            return relation.first->text(QAccessible::Name).toStdString();
    return access->text(QAccessible::Name).toStdString();
}

// A form of components in a shown window, as the editor keeps one.
class Form {
public:
    Form(ProtocolKind p, ActionKind a, std::vector<CFStringRef> classes, BookmarkRecord start = nullptr)
        : protocol(p), action(a), classIDs(std::move(classes)) {
        // The form takes over the caller's reference to start, because the destructor releases the
        // bookmark wherever it came from. A test that needs the record after the form is gone must
        // retain it.
        bookmark = start != nullptr ? start : NewBookmarkRecord();
        window = NewTestWindow(Rect{40, 40, 640, 740});
        HIViewRef content = nullptr;
        HIViewFindByID(HIViewGetRoot(window), kHIViewWindowContentID, &content);
        NewComponentBaseView(container);
        HIViewAddSubview(content, container);
        HIRect frame{{0, 0}, {700, 600}};
        HIViewSetFrame(container, &frame);
        HIViewSetVisible(container, true);
        static const EventTypeSpec kEvents[] = {{kEventClassBookmarkInput, kEventComponentValueChanged},
                                                {kEventClassBookmarkInput, kEventComponentProtocolChanged}};
        // The handler sits on the content view, above the container, so one handler hears every
        // component. It is given this form's address, so a Form must stay where it was made.
        // Installing it before Build lets events raised while building be heard too.
        InstallEventHandler(GetControlEventTarget(content), Handle, 2, kEvents, this, &handler);
        Build();
    }
    ~Form() {
        // The handler goes first so that no event can reach a form being taken down. Posted events
        // are settled while the bookmark still exists, and its release comes last.
        RemoveEventHandler(handler);
        DisposeWindow(window);
        SettlePostedEvents();
        SafeCFRelease(bookmark);
    }

    // Makes every component again from the current protocol and action. The bookmark is kept
    // across the rebuild, so the new components load what the old ones stored.
    void Build() {
        ComponentBaseViewRemoveAll(container);
        for (CFStringRef id : classIDs) {
            HIViewRef component = nullptr;
            // A class that can't be made is skipped, which moves those after it: if the second of
            // three fails, Component(1) returns the third.
            if (CreateComponentView(id, LayoutTable(), bookmark, protocol, action, component) != noErr)
                continue;
            ComponentLoad(component, bookmark);
            ComponentBaseViewAdd(container, component);
            HIViewSetVisible(component, true);
        }
        ComponentBaseViewLayout(container);
        Validate();
    }
    Boolean Validate() {
        valid = true;
        ComponentBaseViewResetIteration(container);
        // ComponentStore stands before "&& valid" so that it runs for every component. Results of
        // true, false, true give valid as true, false, false, and the third is still stored; with
        // the operands swapped it would be skipped.
        for (HIViewRef c = nullptr; ComponentBaseViewNext(container, c);)
            valid = ComponentStore(c, bookmark) && valid;
        return valid;
    }
    void Commit() {
        // The container keeps the position of the iteration, which Validate, Commit and Component
        // share. Each must reset it first, and none may run inside another's loop.
        ComponentBaseViewResetIteration(container);
        for (HIViewRef c = nullptr; ComponentBaseViewNext(container, c);)
            ComponentCommit(c, bookmark);
    }
    // The index counts from 0, so index 0 takes one step. Past the last component the result is
    // null.
    HIViewRef Component(size_t index) {
        ComponentBaseViewResetIteration(container);
        HIViewRef c = nullptr;
        for (size_t i = 0; i <= index; ++i)
            if (!ComponentBaseViewNext(container, c))
                return nullptr;
        return c;
    }
    HIViewRef Control(SInt32 id) {
        HIViewRef found = nullptr;
        HIViewFindByID(container, HIViewID{kComponentSignature, id}, &found);
        return found;
    }
    // Types the text into the field as the user would: the text, then the
    // change the field posts.
    void Type(SInt32 id, const std::string& text) {
        HIViewRef field = Control(id);
        SetControlTextString(field, String2502(text));
        PostTextDidChange(field);
        // The change is posted, not sent, so the queue is emptied here. On return the handler has
        // run, and the bookmark and counters can be checked.
        SettlePostedEvents();
    }

    static OSStatus Handle(EventHandlerCallRef, EventRef event, void* data) {
        auto* form = static_cast<Form*>(data);
        if (GetEventKind(event) == kEventComponentValueChanged) {
            form->valueChanges++;
            form->Validate();
        } else {
            // Only two kinds were registered, so this is the protocol change. Both fields must be
            // set before Build, which passes them to every new component.
            form->protocol = GetEventParamSInt32(event, kComponentProtocolParam);
            form->action = GetEventParamSInt32(event, kComponentActionParam);
            form->protocolChanges++;
            form->Build();
        }
        return noErr;
    }

    ProtocolKind protocol;
    ActionKind action;
    std::vector<CFStringRef> classIDs;
    BookmarkRecord bookmark = nullptr;
    WindowRef window = nullptr;
    HIViewRef container = nullptr;
    EventHandlerRef handler = nullptr;
    // The result of the last Validate, which runs after each build and each value change.
    Boolean valid = false;
    int valueChanges = 0;
    int protocolChanges = 0;
};

} // namespace edtest
