/*
 * Drives the bookmark editor pane the way a user would and checks its components, messages,
 * titles, working bookmark and what a confirm would open. Each test runs on one fixture, which
 * puts panes into main windows of their own, finds their controls by component name and control
 * id, and types into them. Change notices and form rebuilds go through the event queue, so a
 * result is read only after the posted events have been settled. Two global hooks take the place
 * of the real open and write what they receive into one shared record, which is cleared before
 * each test.
 */
#include "editors/BookmarkInputView.h"

#include "browser/BrowserTestSupport.h"
#include "core/MyStrings.h"
#include "editors/BIAuthenticationView.h"
#include "editors/BIModeViews.h"
#include "browser/MyFilePlacard.h"
#include "core/MyFileInfo.h"
#include "editors/BIPathView.h"
#include "editors/BIPlacardViews.h"
#include "editors/BIProtocolView.h"
#include "editors/BIServerView.h"
#include "model/BookmarkNotifications.h"
#include "model/BookmarkSchedules.h"
#include "model/OpenBehaviour.h"
#include "protocols/engine/TransferPreferences.h"
#include "toolkit/MyEditText.h"

#include <QAccessible>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bwtest::CloseAllMainWindows;
using bwtest::SendCommand;

bool StartEditor() {
    return bwtest::StartMainWindows(RegisterBookmarkInputStartup);
}

// What the open hook was given.
struct Opened {
    std::vector<std::string> urls;
    std::vector<bool> dryRuns;
    // The flag as last set by RecordDryRun. RecordOpen copies it into dryRuns at each open, so
    // urls[i] and dryRuns[i] describe the same open, while this field still shows what was set
    // afterwards.
    bool dryRun = false;
};
Opened gOpened;

// Opens nothing: it notes the URL and the dry-run flag in force at this moment. The flag must
// therefore be set before the open runs, or the entry in dryRuns says false.
SInt16 RecordOpen(BookmarkRecord bookmark, Boolean, Boolean, Boolean, void*) {
    String2502 url;
    BookmarkGetURL(bookmark, url);
    gOpened.urls.push_back(url.Str());
    gOpened.dryRuns.push_back(gOpened.dryRun);
    return -1;
}
void RecordDryRun(Boolean dryRun) {
    gOpened.dryRun = dryRun;
}

// Uses up one reference to the string, so the caller must own the one it passes and must not
// release it again. Nil turns into "(nil)", which makes a failed comparison readable.
std::string CF(CFStringRef s) {
    std::string text = s != nullptr ? PascalStringFromCFString(s).Str() : std::string("(nil)");
    SafeCFRelease(s);
    return text;
}

// The result is a copy, so it can still be compared after a rebuild has replaced the control.
std::string Text(HIViewRef control) {
    SafeStr<2502> text;
    GetControlTextString(control, text);
    return text.Str();
}

// A bookmark without a URL gives an empty string. Two such bookmarks would compare equal, so a
// comparison proves something only when one side is known to have a URL.
std::string URLOf(CFDictionaryRef bookmark) {
    String2502 url;
    return BookmarkGetURL(bookmark, url) ? url.Str() : std::string();
}

// Owns the panes a test creates and the global state around them: the windows, the appearance, the
// two hooks and gOpened.
class Editor : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // the main windows and the editor's startup routine. TearDown still runs.
        ASSERT_TRUE(StartEditor());
        UseTestAppearance();
        // The record is global and would otherwise carry the opens of an earlier test into this
        // one, where some tests expect it to be empty.
        gOpened = Opened{};
        OpenBookmarkHook = RecordOpen;
        MirrorDryRunHook = RecordDryRun;
    }
    // Gives back the test's own references first, then closes the windows. The hooks come off
    // last, so they are still in place while the windows close.
    void TearDown() override {
        for (BookmarkInputView* pane : panes)
            ReleaseMyHIView(pane);
        panes.clear();
        CloseAllMainWindows();
        OpenBookmarkHook = nullptr;
        MirrorDryRunHook = nullptr;
    }
    // A pane shown in a window of its own, as the File menu opens one.
    BookmarkInputView* Show(BookmarkInputView* pane) {
        // Passes a failed creation on as nil, so that New and Edit can be followed by a check for
        // nil in the test itself.
        if (pane == nullptr)
            return nullptr;
        auto* window = new VarnlodeWindow;
        if (window->Create() != noErr)
            return nullptr;
        window->AddPane(pane, true);
        window->Show();
        // Showing the window can leave events in the queue. They run here, so the caller gets a
        // pane that has settled.
        SettlePostedEvents();
        panes.push_back(pane);
        return pane;
    }
    // With no start bookmark the pane may take its starting place from the window in front, which
    // the front-window test relies on. Windows opened earlier in the same test stay open, so the
    // order in which panes are shown matters.
    BookmarkInputView* New(ProtocolKind p, ActionKind a, CFDictionaryRef start = nullptr) {
        BookmarkInputView* pane = nullptr;
        EXPECT_EQ(NewBookmarkInputView(start, p, a, pane), noErr);
        return Show(pane);
    }
    // The pane is given the caller's own record, not a copy, which lets a test look at that record
    // after a confirm or a cancel.
    BookmarkInputView* Edit(CFDictionaryRef bookmark) {
        BookmarkInputView* pane = nullptr;
        EXPECT_EQ(NewBookmarkInputViewForEdit(bookmark, pane), noErr);
        return Show(pane);
    }
    static std::vector<std::string> Components(BookmarkInputView* pane) {
        std::vector<std::string> ids;
        HIViewRef container = pane->GetContainer();
        // The position of the walk is kept behind the container, not in a local variable, so each
        // walk has to start with a reset.
        ComponentBaseViewResetIteration(container);
        for (HIViewRef c = nullptr; ComponentBaseViewNext(container, c);) {
            std::string id = CF(HIObjectCopyClassID(reinterpret_cast<HIObjectRef>(c)));
            // Cuts the common prefix by its length without comparing it, so each component's class
            // id must begin with it. What remains is the short name used in the tests, such as
            // "server.s3".
            ids.push_back(id.substr(std::string("com.tamvoro.varnlode.").size()));
        }
        return ids;
    }
    // The component's control of the id.
    static HIViewRef Field(BookmarkInputView* pane, const char* component, SInt32 id) {
        HIViewRef container = pane->GetContainer();
        ComponentBaseViewResetIteration(container);
        for (HIViewRef c = nullptr; ComponentBaseViewNext(container, c);) {
            std::string name = CF(HIObjectCopyClassID(reinterpret_cast<HIObjectRef>(c)));
            if (name == std::string("com.tamvoro.varnlode.") + component) {
                HIViewRef found = nullptr;
                HIViewFindByID(c, HIViewID{kComponentSignature, id}, &found);
                return found;
            }
        }
        return nullptr;
    }
    // Sets the text, posts the change notice that typing would cause, and runs the queue, so the
    // pane's validity and working bookmark are up to date on return. It also runs whatever was
    // already waiting, so it can't be used where a rebuild must stay pending.
    static void Type(HIViewRef field, const std::string& text) {
        SetControlTextString(field, String2502(text));
        PostTextDidChange(field);
        SettlePostedEvents();
    }
    // The buttons have a signature of their own, so they are found from the pane's root view
    // without naming a component.
    static HIViewRef Button(BookmarkInputView* pane, SInt32 id) {
        HIViewRef found = nullptr;
        HIViewFindByID(pane->GetView(), HIViewID{kBookmarkInputButtonSignature, id}, &found);
        return found;
    }
    // One creation reference for each pane shown, given back in TearDown.
    std::vector<BookmarkInputView*> panes;
};

// Which components each kind of new item shows, its title and its OK
// button's text.
TEST_F(Editor, EachKindShowsTheComponentsOfItsLayout) {
    struct Case {
        ProtocolKind protocol;
        ActionKind action;
        std::vector<std::string> components;
        const char* title;
        const char* ok;
    } cases[] = {
        {kProtocolSFTP,
         kActionLI,
         {"protocol", "server", "authentication", "path", "buttons"},
         "New Connection",
         "Connect"},
        {kProtocolFTP,
         kActionDN,
         {"protocol", "server", "authentication", "path", "destination", "buttons"},
         "New Download",
         "Download"},
        {kProtocolSFTP,
         kActionUP,
         {"protocol", "server", "authentication", "path", "source.object", "buttons"},
         "New Upload",
         "Upload"},
        {kProtocolS3,
         kActionLI,
         {"protocol", "server.s3", "authentication.s3", "path", "buttons"},
         "New Connection",
         "Connect"},
        {kProtocolSFTP,
         kActionMB,
         {"protocol", "mirrormode", "server", "authentication", "path", "source.folder", "dryrun", "buttons"},
         "New Mirror",
         "Mirror"},
        {kProtocolFTP,
         kActionNB,
         {"protocol", "netdiskmode", "server", "authentication", "path", "source.netdisk", "buttons"},
         "New Net Disk",
         "Create"},
        {kProtocolS3,
         kActionNA,
         {"protocol", "server.s3", "authentication.s3", "path", "source.folder", "buttons"},
         "New Auto Upload",
         "Save"},
        {kProtocolHTTPS,
         kActionDW,
         {"protocol", "url", "destination", "buttons"},
         "New Web Download",
         "Download"},
        {kProtocolFile, kActionLI, {"protocol", "local.folder", "buttons"}, "New Folder Window", "Open"},
        {kProtocolVFTP,
         kActionTM,
         {"protocol", "server", "authentication", "path", "buttons"},
         "New Remote Terminal",
         "Open Terminal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.title));
        BookmarkInputView* pane = New(c.protocol, c.action);
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(Components(pane), c.components);
        EXPECT_EQ(CF(pane->GetTitle()), c.title);
        EXPECT_EQ(CF(HIViewCopyText(Button(pane, kOKButtonID))), c.ok);
        // Asks for the button's own visible flag, whatever its parent views are set to, so the
        // check doesn't depend on the window being shown.
        EXPECT_FALSE(HIViewIsLatentlyVisible(Button(pane, kCancelButtonID)));
        EXPECT_EQ(pane->GetProtocol(), c.protocol);
        EXPECT_EQ(pane->GetActionKind(), c.action);
    }
}

TEST_F(Editor, APairWithoutAnEntryFallsBackToTheDefaultProtocolsListing) {
    // The letters before the URL name the pair: one for the protocol and two for the action, as in
    // "sMB" for SFTP with kActionMB. Here "fEW" is FTP with an action that the layout table
    // doesn't list for it.
    BookmarkRecord odd = NewBookmarkRecordWithURL(String2502("fEW ftp://ftp.example.org/a.txt"));
    BookmarkInputView* pane = Edit(odd);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->GetActionKind(), kActionLI);
    // The fallback replaces the protocol as well as the action: the FTP of the bookmark is not
    // kept, so the expected value is asked for rather than written down.
    EXPECT_EQ(pane->GetProtocol(), GetDefaultProtocol());
    CFRelease(odd);
}

// What the form keeps through a save into a bookmark file and an edit of
// what was read back.
TEST_F(Editor, ARoundTripThroughTheBookmarkFileKeepsEveryField) {
    struct Case {
        ProtocolKind protocol;
        ActionKind action;
        const char* host;
        const char* port;
        const char* user;
        const char* path;
        // Set only for the web download, whose form has one URL field in place of the server,
        // authentication and path components. Nil selects the other four values.
        const char* url;
    } cases[] = {
        {kProtocolSFTP, kActionLI, "files.example.org", "2222", "alice", "/srv/data/", nullptr},
        {kProtocolFTP, kActionDN, "ftp.example.org", "", "", "pub/file.tar.gz", nullptr},
        {kProtocolSFTP, kActionMD, "m.example.org", "", "bob", "site/", nullptr},
        {kProtocolWebDAVS, kActionNU, "dav.example.org", "8443", "carol", "/dav/disk/", nullptr},
        {kProtocolHTTPS, kActionDW, nullptr, nullptr, nullptr, nullptr, "https://www.example.org/a/b.iso"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.protocol) + "/" + std::to_string(c.action));
        BookmarkInputView* pane = New(c.protocol, c.action);
        ASSERT_NE(pane, nullptr);
        // The branch also keeps the nil host, port, user and path of the web download away from
        // Type, which builds a std::string from its argument.
        if (c.url != nullptr) {
            Type(Field(pane, "url", kURLFieldID), c.url);
        } else {
            Type(Field(pane, "server", kServerHostFieldID), c.host);
            Type(Field(pane, "server", kServerPortFieldID), c.port);
            Type(Field(pane, "authentication", kUserFieldID), c.user);
            Type(Field(pane, "path", kPathFieldID), c.path);
        }
        ASSERT_TRUE(pane->IsValid());
        BookmarkRecord copy = pane->CopyBookmark();
        ASSERT_NE(copy, nullptr);
        // Goes through the XML property list form in memory, so values that can't be written as a
        // property list or don't survive reading would show up here.
        CFDataRef file = CFPropertyListCreateData(nullptr, copy, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
        CFRelease(copy);
        ASSERT_NE(file, nullptr);
        CFPropertyListRef read = CFPropertyListCreateWithData(nullptr, file, 0, nullptr, nullptr);
        CFRelease(file);
        // The record is built from the parsed list, which is released before the result is
        // checked. The release accepts nil, so a failed parse ends at the check below.
        BookmarkRecord back = BookmarkFromPropertyList(read);
        SafeCFRelease(read);
        ASSERT_NE(back, nullptr);

        BookmarkInputView* again = Edit(back);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(again->GetProtocol(), c.protocol);
        EXPECT_EQ(again->GetActionKind(), c.action);
        if (c.url != nullptr) {
            EXPECT_EQ(Text(Field(again, "url", kURLFieldID)), c.url);
        } else {
            EXPECT_EQ(Text(Field(again, "server", kServerHostFieldID)), c.host);
            // An empty port or user must come back empty, as in the FTP download case, and not as
            // a default filled in on reading.
            EXPECT_EQ(Text(Field(again, "server", kServerPortFieldID)), c.port);
            EXPECT_EQ(Text(Field(again, "authentication", kUserFieldID)), c.user);
            EXPECT_EQ(Text(Field(again, "path", kPathFieldID)), c.path);
        }
        EXPECT_TRUE(again->IsValid());
        // Opening a bookmark for editing must not change it: the working bookmark gives the same
        // URL as the record it came from before anything is typed.
        EXPECT_EQ(URLOf(again->GetWorkingBookmark()), URLOf(back));
        CFRelease(back);
    }
}

TEST_F(Editor, BadInputIsRefusedAtItsFieldAndNothingIsOpened) {
    struct Case {
        const char* component;
        SInt32 field;
        // A std::string because the last case is built at run time: a slash and 4095 letters, 4096
        // characters in all.
        std::string text;
        const char* message;
    } cases[] = {
        {"server", kServerPortFieldID, "0", "The port must be a number from 1 to 65535."},
        {"server", kServerPortFieldID, "70000", "The port must be a number from 1 to 65535."},
        {"server", kServerHostFieldID, "bad host",
         "The server name must not contain blanks or control characters."},
        {"server", kServerHostFieldID, "bad\x01host",
         "The server name must not contain blanks or control characters."},
        {"path", kPathFieldID, "/" + std::string(4095, 'p'), "The path is too long for a URL."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.component) + " " + c.text.substr(0, 20));
        // The double slash marks a path from the server's root, here /srv/. With a single slash
        // the path would be below the login folder.
        BookmarkRecord edited = NewBookmarkRecordWithURL(String2502("sLI sftp://good.example.org//srv/"));
        BookmarkInputView* pane = Edit(edited);
        // The form starts out valid, so the refusal that follows can only come from the text typed
        // into this one field.
        ASSERT_TRUE(pane->IsValid());
        Type(Field(pane, c.component, c.field), c.text);
        EXPECT_FALSE(pane->IsValid());
        HIViewRef message = Field(pane, c.component, kComponentMessageID);
        EXPECT_EQ(Text(message), c.message);
        EXPECT_TRUE(HIViewIsVisible(message));
        // OK is off, Return finds no default button, and a forced confirm
        // neither changes the bookmark nor opens anything.
        EXPECT_FALSE(IsControlEnabled(Button(pane, kOKButtonID)));
        EXPECT_EQ(pane->GetDefaultButton(), nullptr);
        EXPECT_FALSE(pane->HasBookmark());
        // Calls the method directly, past the disabled button and command, so Confirm has to check
        // the validity itself.
        pane->Confirm();
        EXPECT_EQ(URLOf(edited), "sLI sftp://good.example.org//srv/");
        EXPECT_TRUE(gOpened.urls.empty());
        CFRelease(edited);
    }
}

TEST_F(Editor, ConfirmingOpensTheDescriptionAndAMirrorDryRunOnlyOnce) {
    // Set before the confirm so that no question about adding the mirror as a bookmark gets in its
    // way. Preferences outlive the pane, so the last line of the test sets it to false.
    SetPrefBoolean(String255("DEFAULT"), String255("DontAskAddMirrorBookmark"), true);
    BookmarkInputView* mirror = New(kProtocolSFTP, kActionMB);
    Type(Field(mirror, "server", kServerHostFieldID), "m.example.org");
    Type(Field(mirror, "path", kPathFieldID), "site/");
    // TMPDIR must be set where the tests run: getenv returns nil otherwise, and Type needs a real
    // string.
    Type(Field(mirror, "source.folder", kSourceFolderFieldID), std::getenv("TMPDIR"));
    SetControlBoolValue(Field(mirror, "dryrun", kDryRunBoxID), true);
    ASSERT_TRUE(mirror->IsValid());
    EXPECT_TRUE(SendCommand(mirror->GetEventTarget(), kConfirmCommand, true));
    ASSERT_EQ(gOpened.urls.size(), 1u);
    // The path "site/" was typed without a leading slash, so only the single separating slash
    // stands after the host.
    EXPECT_EQ(gOpened.urls[0], "sMB sftp://m.example.org/site/");
    EXPECT_TRUE(gOpened.dryRuns[0]);
    EXPECT_FALSE(gOpened.dryRun); // the next mirror is a real one
    SetPrefBoolean(String255("DEFAULT"), String255("DontAskAddMirrorBookmark"), false);
}

TEST_F(Editor, EditingChangesTheBookmarkInPlaceAndCancelLeavesIt) {
    BookmarkRecord edited = NewBookmarkRecordWithURL(String2502("fLI ftp://old.example.org/pub/"));
    BookmarkAppendChild(edited, nullptr); // keeps its children through the edit
    BookmarkInputView* pane = Edit(edited);
    EXPECT_EQ(CF(HIViewCopyText(Button(pane, kOKButtonID))), "Save");
    EXPECT_TRUE(HIViewIsLatentlyVisible(Button(pane, kCancelButtonID)));
    EXPECT_EQ(pane->GetCancelButton(), Button(pane, kCancelButtonID));
    Type(Field(pane, "server", kServerHostFieldID), "new.example.org");
    EXPECT_TRUE(SendCommand(pane->GetEventTarget(), kCancelInputCommand, true));
    // The typed server went into the pane's working bookmark only, so the record still holds the
    // old one after Cancel.
    EXPECT_EQ(URLOf(edited), "fLI ftp://old.example.org/pub/");

    BookmarkInputView* again = Edit(edited);
    Type(Field(again, "server", kServerHostFieldID), "new.example.org");
    EXPECT_TRUE(SendCommand(again->GetEventTarget(), kConfirmCommand, true));
    EXPECT_EQ(URLOf(edited), "fLI ftp://new.example.org/pub/");
    // The form doesn't show children, so they survive only because confirming puts the new values
    // into the existing record and leaves its other entries alone.
    EXPECT_TRUE(BookmarkIsFolder(edited));
    // Confirming an edit saves and opens nothing, unlike confirming a new description.
    EXPECT_TRUE(gOpened.urls.empty());
    CFRelease(edited);

    // A new description has no Cancel to answer.
    BookmarkInputView* fresh = New(kProtocolFTP, kActionLI);
    EXPECT_FALSE(SendCommand(fresh->GetEventTarget(), kCancelInputCommand, false));
}

// Another protocol rebuilds the form: what the user typed stays (server,
// port, user, password), a storage service's default server stays a
// placeholder and never becomes the next form's server, and the pop-up
// keeps the keyboard focus so that the next key acts on the form.
TEST_F(Editor, AProtocolSwitchKeepsWhatTheUserTypedAndTheFocus) {
    struct Case {
        const char* name;
        ProtocolKind start;
        const char* host; // typed into the first form; nil: left empty
        // The protocols chosen one after another. Those before the last are passed through, to
        // show that typed values survive a form that displays them differently or not at all.
        std::vector<ProtocolKind> through;
        const char* shownHost; // in the last form's server field
        const char* shownPort;
    } cases[] = {
        {"ftp, s3, sftp", kProtocolFTP, "127.0.0.1", {kProtocolS3, kProtocolSFTP}, "127.0.0.1", "2121"},
        {"ftp, s3, gs, sftp",
         kProtocolFTP,
         "127.0.0.1",
         {kProtocolS3, kProtocolGoogleStorage, kProtocolSFTP},
         "127.0.0.1",
         "2121"},
        {"ftp, sftp", kProtocolFTP, "files.example.org", {kProtocolSFTP}, "files.example.org", "2121"},
        {"s3 left to its default, webdav", kProtocolS3, nullptr, {kProtocolWebDAV}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BookmarkInputView* pane = New(c.start, kActionLI);
        ASSERT_NE(pane, nullptr);
        // The case without a host starts with S3, whose form has "server.s3" instead of "server",
        // so these two lookups would find nothing there.
        if (c.host != nullptr) {
            Type(Field(pane, "server", kServerHostFieldID), c.host);
            Type(Field(pane, "server", kServerPortFieldID), "2121");
        }
        const char* auth = c.start == kProtocolS3 ? "authentication.s3" : "authentication";
        Type(Field(pane, auth, kUserFieldID), "bob");
        // Type sets plain text, so the password is set by its own call, and the notice and the
        // settling that Type would do follow by hand.
        SetControlPasswordString(Field(pane, auth, kPasswordFieldID), String255("secret"));
        PostTextDidChange(Field(pane, auth, kPasswordFieldID));
        SettlePostedEvents();
        for (ProtocolKind next : c.through) {
            HIViewRef popup = Field(pane, "protocol", kProtocolPopupID);
            // Each rebuild replaces the controls, so the focus is put on the current pop-up before
            // every switch.
            ASSERT_EQ(SetKeyboardFocus(pane->GetWindow(), popup, kControlFocusNextPart), noErr);
            HIViewRef first = nullptr;
            ComponentBaseViewFirst(pane->GetContainer(), first);
            // Asks for the new protocol through the first component, which is the protocol
            // component in these layouts. The request is only posted; the form is rebuilt when the
            // queue runs.
            GetComponentView(first)->PostProtocolChangedEvent(next, kActionLI);
            SettlePostedEvents();
            ASSERT_EQ(pane->GetProtocol(), next);
            ControlRef focus = nullptr;
            GetKeyboardFocus(pane->GetWindow(), &focus);
            // Looks the pop-up up again, because the variable above still points at the control of
            // the form that was replaced.
            EXPECT_EQ(focus, Field(pane, "protocol", kProtocolPopupID)) << "after " << next;
        }
        EXPECT_EQ(Text(Field(pane, "server", kServerHostFieldID)), c.shownHost);
        EXPECT_EQ(Text(Field(pane, "server", kServerPortFieldID)), c.shownPort);
        EXPECT_EQ(Text(Field(pane, "authentication", kUserFieldID)), "bob");
        SafeStr<255> password;
        GetControlPasswordString(Field(pane, "authentication", kPasswordFieldID), password);
        EXPECT_EQ(password.Str(), "secret");
        // What the last form shows is what its bookmark says.
        BookmarkURLParts parts;
        // Without a server there may be no URL to split, so a failure is accepted only in the case
        // that ends with an empty server field.
        ASSERT_TRUE(SplitBookmarkURL(pane->GetWorkingBookmark(), parts) || *c.shownHost == 0);
        if (*c.shownHost != 0) {
            EXPECT_EQ(parts.host.Str(), std::string(c.shownHost) + (*c.shownPort != 0 ? ":2121" : ""));
        }
        // The WebDAV form reached from an untouched S3 form must be invalid. Had the S3 default
        // server been carried over, it would count as valid here.
        EXPECT_EQ(pane->IsValid(), *c.shownHost != 0);
    }
}

// A change of direction rebuilds the form through the queue; text put into
// the fields before the rebuild runs, whose change notices wait behind it,
// is what the new form shows and its bookmark says.
TEST_F(Editor, TextSetBeforeAPendingRebuildIsKeptByTheNewForm) {
    BookmarkInputView* pane = New(kProtocolFTP, kActionMB);
    ASSERT_NE(pane, nullptr);
    HIViewRef first = nullptr;
    ComponentBaseViewFirst(pane->GetContainer(), first);
    // Only posted, so the mirror form for kActionMB is still in place while the loop below fills
    // its fields.
    GetComponentView(first)->PostProtocolChangedEvent(kProtocolFTP, kActionMD);
    for (const auto& [id, text] :
         {std::pair{kServerHostFieldID, "127.0.0.1"}, std::pair{kServerPortFieldID, "2121"}}) {
        // Doesn't use Type, which would run the queue and so the rebuild first. The queue now
        // holds the rebuild, then the server notice, then the port notice, so the rebuild has to
        // take the text from the controls themselves.
        HIViewRef field = Field(pane, "server", id);
        SetControlTextString(field, String2502(text));
        PostTextDidChange(field);
    }
    SettlePostedEvents();
    ASSERT_EQ(pane->GetActionKind(), kActionMD);
    EXPECT_EQ(Text(Field(pane, "server", kServerHostFieldID)), "127.0.0.1");
    EXPECT_EQ(Text(Field(pane, "server", kServerPortFieldID)), "2121");
    BookmarkURLParts parts;
    ASSERT_TRUE(SplitBookmarkURL(pane->GetWorkingBookmark(), parts));
    EXPECT_EQ(parts.host.Str(), "127.0.0.1:2121");
}

// A new form starts from the place the front window shows, not from the
// name of what it shows: the item is named as the form describes it (a net
// disk's folder as its path, the placard saying so before it is made, a
// mirror by its folder). A form of another service takes the server alone,
// not the place's port and login.
TEST_F(Editor, ANewFormTakesTheFrontWindowsPlaceButNotItsNameOrItsServicesLogin) {
    // Has a user, a port, a folder and, below, a title, so each check can tell which of them the
    // new form took over.
    BookmarkRecord front = NewBookmarkRecordWithURL(String2502("fLI ftp://bob@127.0.0.1:2121/docs/"));
    BookmarkSetTitle(front, CFSTR("FTP docs"));
    // A window in front whose pane names the place, before each new form.
    const auto FromFront = [&](ProtocolKind protocol, ActionKind action) {
        // Opens another window on the place each time, because the form made by the previous call
        // would otherwise be the one in front.
        EXPECT_NE(Edit(front), nullptr);
        return New(protocol, action);
    };

    BookmarkInputView* web = FromFront(kProtocolHTTP, kActionDW);
    EXPECT_EQ(Text(Field(web, "url", kURLFieldID)), "http://127.0.0.1/docs/");

    BookmarkInputView* disk = FromFront(kProtocolFTP, kActionNB);
    EXPECT_EQ(Text(Field(disk, "server", kServerPortFieldID)), "2121") << "the same service keeps the port";
    EXPECT_EQ(Text(Field(disk, "authentication", kUserFieldID)), "bob");
    Type(Field(disk, "path", kPathFieldID), "nd");
    ASSERT_TRUE(disk->IsValid());
    // The name follows the path typed just before. It is neither the front bookmark's title nor
    // its folder.
    EXPECT_EQ(BookmarkGetTitleString(disk->GetWorkingBookmark()).Str(), "nd");
    EXPECT_EQ(CF(HIViewCopyText(Field(disk, "source.netdisk", kSourcePlacardID))), "nd")
        << "the placard names the folder that will be made";

    BookmarkInputView* mirror = FromFront(kProtocolFTP, kActionMB);
    // Taken from the last folder of the path /docs/, not from the title "FTP docs".
    EXPECT_EQ(BookmarkGetTitleString(mirror->GetWorkingBookmark()).Str(), "docs");
    CFRelease(front);
}

TEST_F(Editor, ScheduleCommandsWaitForAValidBookmarkThatMayHaveOne) {
    BookmarkInputView* pane = New(kProtocolFTP, kActionDN);
    // Empty: there is no bookmark to schedule.
    EXPECT_FALSE(pane->IsValid());
    EXPECT_FALSE(SendCommand(pane->GetEventTarget(), kAddScheduleCommand, false));
    Type(Field(pane, "server", kServerHostFieldID), "ftp.example.org");
    Type(Field(pane, "path", kPathFieldID), "pub/a.txt");
    ASSERT_TRUE(pane->IsValid());
    // Valid, but there is no editor to make a schedule in: Add Schedule is
    // not offered rather than failing when chosen.
    EXPECT_FALSE(SendCommand(pane->GetEventTarget(), kAddScheduleCommand, false));
    EXPECT_FALSE(SendCommand(pane->GetEventTarget(), kClearScheduleCommand, false));

    CFMutableDictionaryRef schedule = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
    // Puts the schedule straight into the working bookmark. The dictionary is empty, so its
    // presence alone is what counts as having a schedule.
    BookmarkSetSchedule(pane->GetWorkingBookmark(), schedule);
    CFRelease(schedule);
    // A direct change to the working bookmark posts no notice, so the pane has to be told to look
    // again before the button's title can change.
    pane->Validate();
    EXPECT_EQ(CF(HIViewCopyText(Button(pane, kOKButtonID))), "Save");
    EXPECT_FALSE(SendCommand(pane->GetEventTarget(), kAddScheduleCommand, false));
    EXPECT_TRUE(SendCommand(pane->GetEventTarget(), kClearScheduleCommand, true));
    EXPECT_FALSE(BookmarkHasSchedule(pane->GetWorkingBookmark()));
    // Clearing the schedule brings back the title of the action without any further call from the
    // test.
    EXPECT_EQ(CF(HIViewCopyText(Button(pane, kOKButtonID))), "Download");

    // Net disks take no schedule, valid or not.
    BookmarkInputView* disk = New(kProtocolFTP, kActionNB);
    Type(Field(disk, "server", kServerHostFieldID), "ftp.example.org");
    EXPECT_FALSE(SendCommand(disk->GetEventTarget(), kAddScheduleCommand, false));
}

TEST_F(Editor, PastingAURLReplacesTheWholeForm) {
    BookmarkInputView* pane = New(kProtocolFTP, kActionLI);
    bwtest::SetClipboardText("sftp://dan@paste.example.org/home/dan/");
    pane->Activate();
    HICommandExtended command{};
    command.commandID = kHICommandPaste;
    EventRef event = nullptr;
    CreateEvent(nullptr, kEventClassCommand, kEventCommandProcess, GetCurrentEventTime(), 0, &event);
    // The event carries its own copy of the command, laid out as a menu choice would send it, so
    // the local variable isn't needed by the event afterwards.
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof command, &command);
    // The handler is called directly, and noErr means that it took the paste itself and didn't
    // leave the command to others.
    EXPECT_EQ(EditorPasteHandler(nullptr, event, pane), noErr);
    ReleaseEvent(event);
    SettlePostedEvents();
    EXPECT_EQ(pane->GetProtocol(), kProtocolSFTP);
    EXPECT_EQ(Text(Field(pane, "server", kServerHostFieldID)), "paste.example.org");
    EXPECT_EQ(Text(Field(pane, "authentication", kUserFieldID)), "dan");
    EXPECT_EQ(Text(Field(pane, "path", kPathFieldID)), "home/dan/"); // below the login folder
    // Pairs with Activate above, so the pane is no longer active when TearDown releases it.
    pane->Deactivate();
}

// Saves pictures for a person to look at. The only thing it checks is that the pane's window has a
// widget.
TEST_F(Editor, PanesOfThreeKindsAsTheUserSeesThem) {
    struct Shot {
        ProtocolKind protocol;
        ActionKind action;
        const char* name;
    } shots[] = {{kProtocolSFTP, kActionLI, "bookmark-editor-connection"},
                 {kProtocolSFTP, kActionMB, "bookmark-editor-mirror"},
                 {kProtocolHTTPS, kActionDW, "bookmark-editor-web-download"}};
    for (const Shot& s : shots) {
        BookmarkInputView* pane = New(s.protocol, s.action);
        if (s.action == kActionLI) {
            Type(Field(pane, "server", kServerHostFieldID), "files.example.org");
            // A port above 65535, so the picture of the connection form also shows an error
            // message in place.
            Type(Field(pane, "server", kServerPortFieldID), "70000");
        }
        QWidget* window = WindowWidgetOf(HIViewGetWindow(pane->GetView()));
        ASSERT_NE(window, nullptr);
        // One fixed size for all kinds, so the pictures can be compared with each other and
        // between runs. The layout settles before the first one is taken.
        window->resize(760, 620);
        SettlePostedEvents();
        SaveWidgetPictures(window, s.name);
        UseTestDarkPalette();
        SaveWidgetPicture(window, (std::string(s.name) + "-dark").c_str());
        // Goes back to the normal test appearance, or the next kind's first pictures would be
        // taken with the dark palette.
        UseTestAppearance();
    }
}

} // namespace
