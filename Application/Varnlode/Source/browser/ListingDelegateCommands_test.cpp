// The listing's own commands: which are enabled for each protocol, selection
// and target folder, what each sends once chosen, and that removal asks
// first and removes only what was asked about.
#include "browser/ListingDelegate.h"

#include "browser/ListingTestSupport.h"
#include "TestSupport/CFTestSupport.h"
#include "browser/VarnlodeWindow.h"
#include "browser/PaneServices.h"
#include "core/MyAEHelpers.h"
#include "model/OpenBehaviour.h"
#include "model/Preferences.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyMenus.h"
#include "core/MyFileInfo.h"
#include "core/ServerFlags.h"
#include "model/URLStrings.h"
#include "listingviews/ListingViewsTestSupport.h"
#include "toolkit/EntryWindow.h"
#include "toolkit/WindowTestBundle.h"
#include "transfers/NewS3BucketSheet.h"
#include "transfers/ActionEvents.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

using lttest::Entry;

// The action requests sent: id, path, new name and recursive flag.
struct Request {
    // location has no flag of its own: an absent parameter and an empty one both leave it "". For
    // newName the difference matters, so hasNewName records it.
    std::string id, path, newName, location;
    Boolean recursive = false;
    Boolean hasNewName = false;
};
// Requests stand here in the order they were sent. SetUp empties the list, and a test that checks
// several steps clears it between them so that index 0 is the first request of the current step.
std::vector<Request> gRequests;

// One handler serves each ID in kCaptured. It copies what the tests compare out of the event and
// returns noErr, so the sender sees the request as handled although nothing is done on a server.
OSErr Capture(const AppleEvent* event, AppleEvent*, SRefCon) {
    OSType id = 0;
    // The event's own ID tells the request kinds apart, since the same function is installed for
    // all of them.
    AEGetAttributePtr(event, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr);
    Request r;
    r.id = vltest::FourCharText(id);
    String2502 text;
    GetTextParam(*event, 'FTPc', text);
    r.path = text.Str();
    // text still holds the path at this point, so it is copied to newName only when the parameter
    // was really read. Without the test a request lacking a new name would appear to carry its own
    // path as one.
    r.hasNewName = GetTextParam(*event, keyActionNewName, text) == noErr;
    r.newName = r.hasNewName ? text.Str() : "";
    if (GetTextParam(*event, keyActionLocation, text) == noErr)
        r.location = text.Str();
    Boolean flag = false;
    // A request without this parameter, or with one that can't be read as a Boolean, counts as not
    // recursive.
    if (AEGetParamPtr(event, 'ArRc', typeBoolean, nullptr, &flag, sizeof(flag), nullptr) == noErr)
        r.recursive = flag;
    gRequests.push_back(r);
    return noErr;
}

// SetUp and TearDown both walk this list, so a handler put in is also taken out. A request kind
// that a test expects must be added here, or Capture never sees it.
const AEEventID kCaptured[] = {'List', 'Rmve', 'Dupl', 'MkDr', 'Crte', 'CalS',
                               'Rena', 'Frmv', 'Fmkd', 'SCmd', 'Stor'};

// The commands Enabled asks about. One that is not listed here, such as 'Info' or 'Plug', can't
// appear in an expected set; the tests for those ask for them directly.
const MenuCommand kCommands[] = {'Dupl', 'DupA', 'Mfil', 'Mkdr', 'Send', 'Uplo', 'Relo',
                                 'Stop', 'StRe', 'Pare', 'ParC', 'Rena', 'ClSz', 'GoTo'};

// Readable text instead of a number, so that a failed comparison of sets prints the command names.
std::string Text(MenuCommand id) {
    return vltest::FourCharText(id);
}

// Takes the entry by value and returns the changed copy, as the three helpers below do. They can
// therefore be nested, and one entry can serve several cases.
FileInfo OnProtocol(FileInfo info, ProtocolKind protocol) {
    info.protocol = protocol;
    return info;
}

// A folder's path as servers list it, without the closing slash.
FileInfo Bare(FileInfo info) {
    // Cuts the last character whatever it is, so the path must end in a slash: "pub/docs/" becomes
    // "pub/docs". The shortened text is copied into a string before Assign overwrites the buffer
    // that the view points into.
    info.path.Assign(std::string(info.path.View().substr(0, info.path.View().size() - 1)));
    return info;
}

// A link the listing shows as a folder.
FileInfo Linked(FileInfo info) {
    // Adds the bit and keeps the other flags, so an entry made as a folder is still one.
    info.flags |= kFileInfoLinkFlag;
    return info;
}

FileInfo SizeUnknown(FileInfo info) {
    // LLONG_MIN is the value that stands for a size not yet known. Zero would not do, as it is a
    // real size.
    info.size = LLONG_MIN;
    return info;
}

// Adds request capture and command helpers to the listing fixture. No request reaches a server: a
// test chooses a command and then reads gRequests.
class ListingCommands : public lttest::ListingFixture {
protected:
    void SetUp() override {
        // The handlers go in before the base fixture sets up its listing and come out after that
        // is torn down, so requests sent at either end are caught too.
        for (AEEventID id : kCaptured)
            AEInstallEventHandler(kActionEventClass, id, Capture, nullptr, false);
        gRequests.clear();
        ListingFixture::SetUp();
    }
    void TearDown() override {
        // Undoes AltHeld here rather than in the tests, because a failed ASSERT leaves a test
        // early and the next one would run with Alt held down.
        ListingDeleteModifiersHook = GetCurrentKeyModifiers;
        ListingFixture::TearDown();
        for (AEEventID id : kCaptured)
            AERemoveEventHandler(kActionEventClass, id, Capture, false);
    }
    // Collects the commands whose status question the listing answers with true. The command is
    // zeroed and names no menu, so there is no item whose state could change; MenuState covers
    // that side.
    std::set<std::string> Enabled() {
        std::set<std::string> enabled;
        for (MenuCommand id : kCommands) {
            HICommandExtended command{};
            command.commandID = id;
            if (delegate_->UpdateCommandStatus(command))
                enabled.insert(Text(id));
        }
        return enabled;
    }
    // An empty vector passes a count of 0, which the tests use to select nothing.
    void Select(const std::vector<DataBrowserItemID>& items) {
        browser_->SetSelection(UInt32(items.size()), items.data());
    }
    // Goes straight to ProcessCommand without asking for the status first, so a test can also
    // choose a command that is not enabled and see it refused. The result tells whether the
    // listing took the command.
    Boolean Process(MenuCommand id) {
        HICommandExtended command{};
        command.commandID = id;
        return delegate_->ProcessCommand(command, 0, 0);
    }
};

// Each case builds a fresh listing and compares the whole set, so a command enabled by mistake
// fails as surely as a missing one. Example: with a.txt of unknown size and b.txt of known size
// selected, 'ClSz' is absent; with both sizes unknown it is there. An S3 item among FTP items
// takes away 'Rena' but leaves 'Dupl'.
TEST_F(ListingCommands, EachCommandIsEnabledByProtocolSelectionAndTarget) {
    const FileInfo file = Entry("pub/a.txt"), other = Entry("pub/b.txt"), folder = Entry("pub/d", true);
    struct Case {
        const char* what;
        // Null differs from an empty listing: with null Show is not called at all, while an
        // address with no entries lists an empty folder.
        const char* listed; // nullptr: nothing listed
        std::vector<FileInfo> entries;
        // Kept as indices because item IDs exist only once the entries have been shown.
        std::vector<int> selected; // indices into entries
        int openTarget;            // the entry opened and selected as target container, -1 none
        std::set<std::string> enabled;
    } cases[] = {
        {"nothing listed", nullptr, {}, {}, -1, {}},
        {"ftp, no selection",
         "fLI ftp://vltest@127.0.0.1/pub/",
         {file},
         {},
         -1,
         {"Mfil", "Mkdr", "Send", "Uplo", "GoTo", "Relo", "StRe", "Pare", "ParC"}},
        {"ftp, files of known size",
         "fLI ftp://vltest@127.0.0.1/pub/",
         {file, other},
         {0, 1},
         -1,
         {"Dupl", "DupA", "Rena", "Mfil", "Mkdr", "Send", "Uplo", "GoTo", "Relo", "StRe", "Pare", "ParC"}},
        {"ftp, sizes not yet known",
         "fLI ftp://vltest@127.0.0.1/pub/",
         {SizeUnknown(file), SizeUnknown(folder)},
         {0, 1},
         -1,
         {"Dupl", "DupA", "Rena", "ClSz", "Mfil", "Mkdr", "Send", "Uplo", "GoTo", "Relo", "StRe", "Pare",
          "ParC"}},
        {"one size known among unknown",
         "fLI ftp://vltest@127.0.0.1/pub/",
         {SizeUnknown(file), other},
         {0, 1},
         -1,
         {"Dupl", "DupA", "Rena", "Mfil", "Mkdr", "Send", "Uplo", "GoTo", "Relo", "StRe", "Pare", "ParC"}},
        {"an s3 item among ftp items",
         "fLI ftp://vltest@127.0.0.1/pub/",
         {file, OnProtocol(other, kProtocolS3)},
         {0, 1},
         -1,
         {"Dupl", "DupA", "Mfil", "Mkdr", "Send", "Uplo", "GoTo", "Relo", "StRe", "Pare", "ParC"}},
        {"s3 top level",
         "aLI s3://key@s3.example/",
         {},
         {},
         -1,
         {"Mkdr", "Send", "Uplo", "GoTo", "Relo", "StRe"}},
        // Opening the bucket lists it: Stop too while that runs.
        {"s3 bucket as target",
         "aLI s3://key@s3.example/",
         {OnProtocol(folder, kProtocolS3)},
         {},
         0,
         {"Dupl", "DupA", "Mfil", "Mkdr", "Send", "Uplo", "GoTo", "Relo", "Stop", "StRe"}},
        {"local folder", "dLI file:///tmp/x/", {}, {}, -1, {"Mfil", "Mkdr", "Relo", "StRe", "Pare", "ParC"}},
        {"web page, an http item",
         "hLI http://www.example.org/pub/",
         {OnProtocol(file, kProtocolHTTP)},
         {0},
         -1,
         {"Relo", "StRe", "Pare", "ParC"}},
    };
    // The checks inside are mostly EXPECTs, so one failing case does not keep the others from
    // running; SCOPED_TRACE names the case in the message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new view for each case, so that no listing, selection or pending work is carried over
        // from the case before.
        ReleaseMyHIView(view_);
        // Cleared before the new view is made: if that fails, the ASSERT leaves the test and view_
        // must not still name the released one.
        view_ = nullptr;
        ASSERT_EQ(CreateListingView(view_), noErr);
        // Both pointers belonged to the old view and have to be fetched again before anything uses
        // them.
        delegate_ = view_->Listing();
        browser_ = view_->GetBrowser();
        browser_->SetViewStyle(kListViewStyle);
        if (c.listed != nullptr)
            Show(c.listed, c.entries);
        std::vector<DataBrowserItemID> shown;
        // Builds shown parallel to entries, so that shown[i] is the browser's ID for entries[i].
        // The URL comes from the entry itself because its form depends on the protocol.
        for (const FileInfo& e : c.entries) {
            String2502 url;
            FileInfoURL(e, url);
            shown.push_back(Find(url.Str()));
        }
        std::vector<DataBrowserItemID> selection;
        for (int i : c.selected)
            selection.push_back(shown[size_t(i)]);
        // A target container must be both open and selected. Opening it also starts a listing,
        // which is why the bucket case expects 'Stop'.
        if (c.openTarget >= 0) {
            browser_->OpenContainer(shown[size_t(c.openTarget)]);
            selection.push_back(shown[size_t(c.openTarget)]);
        }
        // Selected last, after the container was opened, so that the selection being judged is
        // exactly this one.
        Select(selection);
        EXPECT_EQ(Enabled(), c.enabled);
    }
}

// Follows one pending listing in a pane that has listed nothing yet: while it is pending two
// commands are enabled, and once it is removed neither of them is taken.
TEST_F(ListingCommands, StopIsEnabledWhileAListingIsPendingAndStopReloadStopsFirst) {
    ASSERT_EQ(delegate_->AddPendingListing(0, -1, String2502("fLI ftp://vltest@127.0.0.1/pub/")), noErr);
    std::set<std::string> enabled = Enabled();
    EXPECT_EQ(enabled, (std::set<std::string>{"Stop", "StRe"}));
    // Nothing listed yet: Stop/Reload stops.
    EXPECT_TRUE(Process('StRe'));
    // With nothing pending and nothing listed there is nothing to stop and nothing to reload, so
    // both commands are refused.
    delegate_->RemovePendingListing(0);
    EXPECT_FALSE(Process('StRe'));
    EXPECT_FALSE(Process('Stop'));
}

// One request goes out per selected item. The file has a known size and the folder does not, which
// makes the pair serve both the duplicate and the size checks.
TEST_F(ListingCommands, ChosenCommandsSendTheirRequestsForEverySelectedItem) {
    Show("fLI ftp://vltest@127.0.0.1/pub/", {Entry("pub/a.txt"), SizeUnknown(Entry("pub/docs", true))});
    const DataBrowserItemID a = Find("fDN ftp://vltest@127.0.0.1/pub/a.txt");
    const DataBrowserItemID docs = Find("fLI ftp://vltest@127.0.0.1/pub/docs/");
    // An ID of 0 means that the item was not found; selecting it would make the later checks fail
    // in a confusing way.
    ASSERT_NE(a, 0u);
    ASSERT_NE(docs, 0u);
    Select({a, docs});
    EXPECT_TRUE(Process('Dupl'));
    // An ASSERT, since the lines below index the vector and must not run when it is shorter.
    ASSERT_EQ(gRequests.size(), 2u);
    for (const Request& r : gRequests) {
        EXPECT_EQ(r.id, "Dupl");
        EXPECT_FALSE(r.hasNewName); // the request names the copy
    }
    // Joined into one string so that a single comparison checks both paths and their order. The
    // folder keeps its closing slash.
    EXPECT_EQ(gRequests[0].path + "|" + gRequests[1].path, "pub/a.txt|pub/docs/");
    // A size is asked for only while every selected size is unknown.
    gRequests.clear();
    // The selection is still a.txt and docs, and the known size of a.txt is enough to refuse the
    // command.
    EXPECT_FALSE(Process('ClSz'));
    Select({docs});
    EXPECT_TRUE(Process('ClSz'));
    ASSERT_EQ(gRequests.size(), 1u);
    EXPECT_EQ(gRequests[0].id, "CalS");
    // Reload lists the folder again.
    gRequests.clear();
    // docs is still selected, yet exactly one 'List' request is expected.
    EXPECT_TRUE(Process('Relo'));
    ASSERT_EQ(gRequests.size(), 1u);
    EXPECT_EQ(gRequests[0].id, "List");
    // A command the listing does not know goes on unhandled.
    EXPECT_FALSE(Process('Zzzz'));
}

// A menu item's state after the listing answered its status question, and
// whether the listing (or a service it asks) handled it.
std::pair<Boolean, Boolean> MenuState(ListingDelegate* delegate, MenuCommand id) {
    MenuRef menu = nullptr;
    CreateNewMenu(1, 0, &menu);
    MenuItemIndex index = 0;
    AppendMenuItemTextWithCFString(menu, CFSTR("Item"), 0, id, &index);
    // The item starts disabled, so finding it enabled afterwards shows that the status question
    // changed it. Without this a listing that did nothing would look like one that enabled the
    // command.
    DisableMenuItem(menu, index);
    HICommandExtended command{};
    // This flag says that the menu reference and index below are filled in.
    command.attributes = kHICommandFromMenu;
    command.commandID = id;
    command.source.menu.menuRef = menu;
    command.source.menu.menuItemIndex = index;
    const Boolean handled = delegate->UpdateCommandStatus(command);
    // Read before the menu is released, as the item is gone with it.
    const Boolean enabled = IsMenuItemEnabled(menu, index);
    ReleaseMenu(menu);
    return {handled, enabled};
}

// Handled and enabled are checked apart: a command may be claimed by the listing and still be left
// disabled, as 'Plug' is on a plain FTP item.
TEST_F(ListingCommands, PluginAndTemplateCommandsAreDecidedByTheirServices) {
    FileInfo onVFTP = OnProtocol(Entry("pub/a.txt"), kProtocolVFTP);
    Show("fLI ftp://vltest@127.0.0.1/pub/", {Entry("pub/b.txt"), onVFTP});
    String2502 url;
    // The vftp item's address is built from the entry, because the one for the FTP item beside it
    // would not match.
    FileInfoURL(onVFTP, url);
    // A plug-in runs on vftp items only; either way no other handler sees it.
    Select({Find("fDN ftp://vltest@127.0.0.1/pub/b.txt")});
    // Claimed but left disabled.
    EXPECT_EQ(MenuState(delegate_, 'Plug'), std::make_pair(Boolean(true), Boolean(false)));
    Select({Find(url.Str())});
    EXPECT_EQ(MenuState(delegate_, 'Plug'), std::make_pair(Boolean(true), Boolean(true)));
    // New from a template: in a remote folder only.
    EXPECT_EQ(MenuState(delegate_, 'Ntmp'), std::make_pair(Boolean(true), Boolean(true)));
    // The vftp item is still selected here and for the check above; only the listing shown
    // afterwards is local.
    EXPECT_EQ(MenuState(delegate_, 'STmp'), std::make_pair(Boolean(true), Boolean(true)));
    Show("dLI file:///tmp/x/", {});
    Select({});
    // Only the item's state matters here, so the handled half of the pair is left out.
    EXPECT_FALSE(MenuState(delegate_, 'Ntmp').second);
}

// A plain folder gets its closing slash back and a link does not. Example: "pub/docs" over SFTP
// goes out as "pub/docs/" with the recursive flag, over WebDAV as "/pub/docs/" without it, and the
// link "pub/link" over SCP stays "pub/link" and is not recursive.
TEST_F(ListingCommands, RemovalSendsTheRightFormPerProtocolAndKind) {
    struct Case {
        const char* listed;
        FileInfo entry;
        const char* id;
        const char* path;
        Boolean recursive;
    } cases[] = {
        {"sLI sftp://vltest@127.0.0.1/pub/", OnProtocol(Bare(Entry("pub/docs", true)), kProtocolSFTP), "Rmve",
         "pub/docs/", true},
        {"wLI webdav://vltest@127.0.0.1/pub/", OnProtocol(Bare(Entry("pub/docs", true)), kProtocolWebDAV),
         "Rmve", "/pub/docs/", false},
        {"fLI ftp://vltest@127.0.0.1/pub/", Entry("pub/a.txt"), "Rmve", "pub/a.txt", false},
        // A link goes as the link, never as the folder it leads to.
        {"fLI ftp://vltest@127.0.0.1/pub/", Linked(Bare(Entry("pub/ftplinkdel", true))), "Rmve",
         "pub/ftplinkdel", false},
        {"cLI scp://vltest@127.0.0.1/pub/", OnProtocol(Linked(Bare(Entry("pub/link", true))), kProtocolSCP),
         "Rmve", "pub/link", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listed);
        // Each case expects exactly one request, so those of the case before must go first.
        gRequests.clear();
        Show(c.listed, {c.entry});
        String2502 url;
        FileInfoURL(c.entry, url);
        const DataBrowserItemID item = Find(url.Str());
        ASSERT_NE(item, 0u);
        EXPECT_TRUE(delegate_->CanDeleteItem(item));
        // DeleteItem sends its request at once. The question belongs to kDeleteItemsCommand, which
        // the ListingRemoval tests choose.
        delegate_->DeleteItem(item);
        ASSERT_EQ(gRequests.size(), 1u);
        EXPECT_EQ(gRequests[0].id, c.id);
        EXPECT_EQ(gRequests[0].recursive, c.recursive);
        EXPECT_EQ(gRequests[0].path, c.path);
    }
}

// The last argument picks the kind: false makes a folder with 'MkDr', true a file with 'Crte'. The
// 0 stands for the listed folder, so the paths begin with "pub/".
TEST_F(ListingCommands, ANewItemIsMadeUnderItsEncodedNameUnlessExactlyThatNameIsTaken) {
    Show("fLI ftp://vltest@127.0.0.1/pub/", {Entry("pub/untitled folder", true)});
    // The very name that is listed already, so nothing may be sent.
    delegate_->CreateItem(0, String255("untitled folder"), String255(), false);
    EXPECT_TRUE(gRequests.empty());
    // Differs from the listed name only in case and therefore counts as free.
    delegate_->CreateItem(0, String255("Untitled Folder"), String255(), false);
    // The space and the semicolon must be escaped: "b c;d.txt" becomes "b%20c%3Bd.txt".
    delegate_->CreateItem(0, String255("b c;d.txt"), String255(), true);
    // A "/" would make the item in another folder: nothing is made.
    delegate_->CreateItem(0, String255("d/e.txt"), String255(), true);
    // Four calls have been made, but the taken name and the one with a slash leave no request.
    ASSERT_EQ(gRequests.size(), 2u);
    EXPECT_EQ(gRequests[0].id, "MkDr");
    EXPECT_EQ(gRequests[0].path, "pub/Untitled%20Folder");
    EXPECT_EQ(gRequests[1].id, "Crte");
    EXPECT_EQ(gRequests[1].path, "pub/b%20c%3Bd.txt");
}

TEST_F(ListingCommands, TheChosenUploadGoesIntoTheListedFolderAndACancelSendsNothing) {
    Show("fLI ftp://vltest@127.0.0.1/pub/", {});
    // The space in the name shows whether the remote path is encoded: "notes 1.txt" is stored as
    // "pub/notes%201.txt".
    const std::string local = vltest::MakeTempFolder("listing-upload") + "/notes 1.txt";
    vltest::WriteWholeFile(local, "notes\n");
    FileSpec file;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(local), file, isFolder), noErr);
    // The cancelled call is given a valid file as well, so only the error code can be what holds
    // the upload back.
    view_->NavSheetDidEnd('Upld', userCanceledErr, file);
    EXPECT_TRUE(gRequests.empty());
    view_->NavSheetDidEnd('Upld', noErr, file);
    ASSERT_EQ(gRequests.size(), 1u);
    EXPECT_EQ(gRequests[0].id, "Stor");
    EXPECT_EQ(gRequests[0].path, "pub/notes%201.txt");
}

// What the program's open procedure was asked to open, and how.
struct Opened {
    std::string url;
    Boolean newTab, newWindow;
};
std::vector<Opened> gOpened;

// Stands in for the program's open procedure. It copies the address out during the call and keeps
// no reference to the bookmark.
SInt16 RecordOpen(BookmarkRecord bookmark, Boolean newTab, Boolean newWindow, Boolean, void*) {
    String2502 url;
    BookmarkGetURL(bookmark, url);
    gOpened.push_back({url.Str(), newTab, newWindow});
    return -1;
}

// Three commands give three records in order: 'Pare' with the preference off, 'Pare' with it on,
// then 'ParC'. Each must name the parent, "pub/" for the listed "pub/docs/".
TEST_F(ListingCommands, TheEnclosingFolderOpensHereOrInANewWindowByPreference) {
    // The hook is global. It is put back before the first ASSERT, so a failed one can't leave
    // RecordOpen in place for later tests.
    const OpenBookmarkProc saved = OpenBookmarkHook;
    OpenBookmarkHook = RecordOpen;
    gOpened.clear();
    Show("fLI ftp://vltest@127.0.0.1/pub/docs/", {});
    for (Boolean newWindow : {false, true}) {
        SetPrefBoolean(String255("DEFAULT"), String255("OpenFoldersInANewWindow"), newWindow);
        EXPECT_TRUE(Process('Pare'));
    }
    EXPECT_TRUE(Process('ParC'));
    // Preferences outlive the test, so this one is turned off again.
    SetPrefBoolean(String255("DEFAULT"), String255("OpenFoldersInANewWindow"), false);
    OpenBookmarkHook = saved;
    ASSERT_EQ(gOpened.size(), 3u);
    for (const Opened& o : gOpened) {
        // Compared as addresses rather than as text, so a different spelling of the same address
        // passes.
        EXPECT_TRUE(EqualURLs(String2502(o.url), String2502("fLI ftp://vltest@127.0.0.1/pub/"))) << o.url;
        EXPECT_FALSE(o.newTab);
    }
    EXPECT_FALSE(gOpened[0].newWindow);
    EXPECT_TRUE(gOpened[1].newWindow);
    EXPECT_TRUE(gOpened[2].newWindow) << "and this window closes";
}

TEST_F(ListingCommands, APathMenuItemOpensItsFolderHereUnlessItIsTheOneShown) {
    // The folder opens as any folder does, in this pane's place in its tab
    // (so Back comes back here), never by listing it again in this pane.
    const OpenBookmarkProc saved = OpenBookmarkHook;
    OpenBookmarkHook = RecordOpen;
    gOpened.clear();
    Show("fLI ftp://vltest@127.0.0.1/pub/docs/", {});
    // Drops whatever showing the folder may have sent, so that the later check speaks for the menu
    // items alone.
    gRequests.clear();
    MenuRef menu = nullptr;
    CreateNewMenu(1, 0, &menu);
    MenuItemIndex shown = 0, parent = 0;
    // Both items carry the same command ID; what sets them apart is the address stored on each as
    // a property below.
    AppendMenuItemTextWithCFString(menu, CFSTR("docs"), 0, 'Pmur', &shown);
    AppendMenuItemTextWithCFString(menu, CFSTR("pub"), 0, 'Pmur', &parent);
    MySetMenuItemPropertyString(menu, shown, ApplicationIconCreator(), 'Pmur',
                                String2502("fLI ftp://vltest@127.0.0.1/pub/docs/"));
    MySetMenuItemPropertyString(menu, parent, ApplicationIconCreator(), 'Pmur',
                                String2502("fLI ftp://vltest@127.0.0.1/pub/"));
    HICommandExtended command{};
    command.commandID = 'Pmur';
    // Not from a menu: left to others.
    EXPECT_FALSE(delegate_->ProcessCommand(command, 0, 0));
    // From here on the command names a menu item, which the listing needs in order to find the
    // address to open.
    command.attributes = kHICommandFromMenu;
    command.source.menu.menuRef = menu;
    // The folder already shown: the command is taken, so no other handler gets it, but nothing is
    // opened.
    command.source.menu.menuItemIndex = shown;
    EXPECT_TRUE(delegate_->ProcessCommand(command, 0, 0));
    EXPECT_TRUE(gOpened.empty());
    command.source.menu.menuItemIndex = parent;
    EXPECT_TRUE(delegate_->ProcessCommand(command, 0, 0));
    // Released only after the last command, because the listing reads the address from the item
    // while it handles the command.
    ReleaseMenu(menu);
    OpenBookmarkHook = saved;
    EXPECT_TRUE(gRequests.empty());
    ASSERT_EQ(gOpened.size(), 1u);
    EXPECT_TRUE(EqualURLs(String2502(gOpened[0].url), String2502("fLI ftp://vltest@127.0.0.1/pub/")))
        << gOpened[0].url;
    EXPECT_FALSE(gOpened[0].newTab);
    EXPECT_FALSE(gOpened[0].newWindow);
    // The pane must still list the folder it had before.
    String2502 listed;
    ASSERT_TRUE(delegate_->GetListedURL(listed));
    EXPECT_EQ(listed.Str(), "fLI ftp://vltest@127.0.0.1/pub/docs/");
}

// The names Get Info was shown for, and whether the inspector is open.
std::vector<std::string> gInfoNames;
// A global, because the service that reads it is a lambda without captures.
Boolean gInspectorOpen = false;

// Takes over the collection it is given and must destroy it. Its items are counted from 1, not 0.
void RecordInfo(FileInfoCollection* files) {
    for (SInt32 i = 1; i <= files->Count(); i++) {
        FileInfo info;
        files->GetFileInfo(i, info);
        gInfoNames.push_back(info.name.Str());
    }
    files->Destroy();
}

TEST_F(ListingCommands, GetInfoShowsTheSelectionOrTheFolderAndTheInspectorOpensOnce) {
    // A copy of the whole table of services. The test has no ASSERT that could leave early, so the
    // copy is always put back at the end.
    const PaneServices saved = gPaneServices;
    gPaneServices.getInfoDisplay = RecordInfo;
    gPaneServices.getInfoDisplayInspector = RecordInfo;
    gPaneServices.getInfoInspectorOpen = [] { return gInspectorOpen; };
    gInfoNames.clear();
    Show("fLI ftp://vltest@127.0.0.1/pub/", {Entry("pub/a.txt"), Entry("pub/b.txt")});
    EXPECT_TRUE(Process('Info'));
    Select({Find("fDN ftp://vltest@127.0.0.1/pub/b.txt")});
    EXPECT_TRUE(Process('Info'));
    gInspectorOpen = false;
    EXPECT_TRUE(Process('Insp'));
    gInspectorOpen = true;
    EXPECT_FALSE(Process('Insp'));
    gInspectorOpen = false;
    // The first 'Info' has no selection and shows the folder "pub", the second shows the selected
    // b.txt, and the first 'Insp' shows b.txt again. The second 'Insp' finds the inspector open
    // and adds nothing.
    EXPECT_EQ(gInfoNames, (std::vector<std::string>{"pub", "b.txt", "b.txt"}));
    // A web page has nothing to show.
    Show("hLI http://www.example.org/pub/", {});
    EXPECT_FALSE(Process('Info'));
    gPaneServices = saved;
}

TEST_F(ListingCommands, FindChildTakesTheFirstMatchAndLeavesTheItemWithoutOne) {
    Show("fLI ftp://vltest@127.0.0.1/pub/", {Entry("pub/a.txt"), Entry("pub/b.txt"), Entry("pub/b.txt")});
    // Any value that is no real result will do: it shows that a failed search does not write to
    // the caller's variable.
    DataBrowserItemID item = 77;
    EXPECT_FALSE(delegate_->FindChildByURL(String2502("fDN ftp://vltest@127.0.0.1/pub/zz"), 0, item));
    EXPECT_EQ(item, 77u);
    DataBrowserItemID first = 0;
    // Two children are called b.txt. The test on 0 keeps the first one met and ignores the second.
    for (const auto& [name, child] : lptest::Children(browser_))
        if (name == "b.txt" && first == 0)
            first = child;
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(delegate_->FindChildByURL(String2502("fDN ftp://vltest@127.0.0.1/pub/b.txt"), 0, item));
    EXPECT_EQ(item, first);
}

} // namespace

namespace {

// The listing pane in a window of its own, for the questions asked as sheets.
// Where the server logs the user in at "/", the address field and the cover
// flow read an absolute path with one slash; the item's own URL, which is
// dragged, copied and stored, keeps its two.
TEST_F(ListingCommands, TheAddressShowsOneSlashWhereTheLoginFolderIsTheRoot) {
    SInt32 code = 0;
    ASSERT_EQ(ServerFlagsStartup(code), noErr);
    FileInfo file = Entry("a.txt");
    // An absolute path. In the URL it follows the slash after the host, which is where the two
    // slashes come from.
    file.path.Assign("/srv/a.txt");
    Show("fLI ftp://vltest@127.0.0.1//srv/", {file});
    const DataBrowserItemID item = Find("fDN ftp://vltest@127.0.0.1//srv/a.txt");
    ASSERT_NE(item, 0u);
    // Returns the address field's text and the cover flow address with a space between, so both
    // are checked together. Both Copy calls hand over a reference that must be released here.
    auto shown = [&] {
        CFStringRef text = delegate_->CopyURLString();
        std::string address = vltest::TextOf(text);
        SafeCFRelease(text);
        CFDictionaryRef display = delegate_->CopyCoverFlowDisplayBookmark(item);
        String2502 url;
        BookmarkGetURL(display, url);
        SafeCFRelease(display);
        return address + " " + url.Str();
    };
    EXPECT_EQ(shown(), "ftp://vltest@127.0.0.1//srv/ fDN ftp://vltest:@127.0.0.1//srv/a.txt") << "not known yet";
    // Records for this host and user that the login folder is the root. The same lambda now gives
    // one slash after the host where it gave two before.
    SetServerFlag(String255("127.0.0.1"), String255("vltest"), true);
    EXPECT_EQ(shown(), "ftp://vltest@127.0.0.1/srv/ fDN ftp://vltest:@127.0.0.1/srv/a.txt");
    // The item's own bookmark, read after the flag was set, must not have changed with the
    // display.
    CFDictionaryRef own = delegate_->CopyCoverFlowBookmark(item);
    String2502 url;
    BookmarkGetURL(own, url);
    SafeCFRelease(own);
    EXPECT_EQ(url.Str(), "fDN ftp://vltest:@127.0.0.1//srv/a.txt");
    String2502 listed;
    ASSERT_TRUE(delegate_->GetListedURL(listed));
    EXPECT_EQ(listed.Str(), "fLI ftp://vltest@127.0.0.1//srv/");
    // Pairs with ServerFlagsStartup above and drops the flag, which would otherwise be seen by
    // later tests.
    ServerFlagsShutdown();
}

// Puts the pane in a real window, because a sheet needs one to hang on. The helpers find the sheet
// as a user would and drive it with keys and clicks.
class ListingRemoval : public ListingCommands {
protected:
    void SetUp() override {
        ListingCommands::SetUp();
        window_ = new VarnlodeWindow;
        ASSERT_EQ(window_->Create(), noErr);
        window_->AddPane(view_, false);
        window_->Show();
    }
    void TearDown() override {
        // The windows close first, while the handlers and the rest of the fixture still stand.
        bwtest::CloseAllMainWindows();
        ListingCommands::TearDown();
    }
    // The sheet on the window, nil without one.
    WindowRef Sheet() {
        // A sheet comes to the front when it opens, so a front window other than the pane's own is
        // taken to be the sheet.
        WindowRef front = FrontWindow();
        return front != window_->GetWindowRef() ? front : nullptr;
    }
    // The open entry sheet's text field.
    QLineEdit* Field() {
        // Null without a sheet, and also for a sheet that lacks the entry field. A test can
        // therefore tell a name sheet from another kind, such as the one for S3 buckets.
        WindowRef sheet = Sheet();
        ControlRef field = nullptr;
        if (sheet == nullptr || GetControlByID(sheet, &kEntryField1ID, &field) != noErr)
            return nullptr;
        return qobject_cast<QLineEdit*>(ControlWidgetOf(field));
    }
    std::string SheetText() {
        QLineEdit* edit = Field();
        // A text instead of a crash, so that a missing sheet shows up plainly in the failed
        // comparison.
        return edit != nullptr ? edit->text().toStdString() : "(no sheet)";
    }
    void Enter(const char* text) {
        QLineEdit* edit = Field();
        // An ASSERT in a helper leaves only the helper; the test itself goes on to its next check.
        ASSERT_NE(edit, nullptr);
        // The sheet may open with a name filled in. It is selected and deleted first, so that the
        // typed text replaces it instead of being added to it.
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, text);
        // Lets the sheet react to the typed text before Return is pressed.
        SettlePostedEvents();
        QTest::keyClick(edit, Qt::Key_Return);
        SettlePostedEvents();
    }
    void Answer(Qt::Key key) {
        WindowRef sheet = Sheet();
        ASSERT_NE(sheet, nullptr);
        QTest::keyClick(WindowWidgetOf(sheet), key);
        // The sheet closes, and the command behind it runs, through posted events; without this
        // the caller would check too early.
        SettlePostedEvents();
    }
    // Clicks the question's Delete button: Return answers Cancel there.
    void ConfirmDelete() {
        WindowRef sheet = Sheet();
        ASSERT_NE(sheet, nullptr);
        QPushButton* confirm = nullptr;
        // The button's text may hold an "&" that marks its shortcut key, so that is taken out
        // before comparing.
        for (QPushButton* button : WindowWidgetOf(sheet)->findChildren<QPushButton*>())
            if (button->text().remove(QLatin1Char('&')) == QStringLiteral("Delete"))
                confirm = button;
        ASSERT_NE(confirm, nullptr) << "no Delete button";
        confirm->click();
        SettlePostedEvents();
    }
    VarnlodeWindow* window_ = nullptr;
};

// Put in ListingDeleteModifiersHook in place of GetCurrentKeyModifiers, it reports Alt as held
// without any real key.
UInt32 AltHeld() {
    return optionKey;
}

TEST_F(ListingRemoval, RemoteItemsAreRemovedOnlyAfterTheQuestionEvenWithAlt) {
    Show("fLI ftp://vltest@127.0.0.1/pub/", {Entry("pub/a.txt"), Entry("pub/b.txt")});
    const DataBrowserItemID a = Find("fDN ftp://vltest@127.0.0.1/pub/a.txt");
    const DataBrowserItemID b = Find("fDN ftp://vltest@127.0.0.1/pub/b.txt");
    ListingDeleteModifiersHook = AltHeld;
    // Cancel comes first, then Delete. The count is checked after both rounds, so a single request
    // shows that the cancelled round sent nothing.
    for (bool confirm : {false, true}) {
        // Needed in each round, as the round before left b selected.
        Select({a});
        EXPECT_TRUE(Process(kDeleteItemsCommand));
        ASSERT_NE(Sheet(), nullptr) << "no question asked";
        EXPECT_TRUE(gRequests.empty());
        // The selection changes under the question: b was never asked about.
        Select({b});
        if (confirm)
            ConfirmDelete();
        else
            Answer(Qt::Key_Return); // Cancel is the default
        EXPECT_EQ(Sheet(), nullptr);
    }
    ASSERT_EQ(gRequests.size(), 1u);
    EXPECT_EQ(gRequests[0].id, "Rmve");
    EXPECT_EQ(gRequests[0].path, "pub/a.txt");
}

// The walk goes c, b, a. Only c gets a new name, so one request is expected although three items
// were selected.
TEST_F(ListingRemoval, RenameAsksForEachItemFromTheLastAndSendsOnlyNewFreeNames) {
    Show("fLI ftp://vltest@127.0.0.1/pub/", {Entry("pub/a.txt"), Entry("pub/b.txt"), Entry("pub/c.txt")});
    Select({Find("fDN ftp://vltest@127.0.0.1/pub/a.txt"), Find("fDN ftp://vltest@127.0.0.1/pub/b.txt"),
            Find("fDN ftp://vltest@127.0.0.1/pub/c.txt")});
    EXPECT_TRUE(Process('Rena'));
    EXPECT_EQ(SheetText(), "c.txt");
    SaveWindowPicture(Sheet(), "listing-rename-sheet");
    // Its own name: asked again, nothing sent.
    Enter("c.txt");
    EXPECT_EQ(SheetText(), "c.txt");
    // A sibling's name: told so, then asked again.
    std::string told;
    // Must be set up before the name is entered: the message box waits inside Enter, and nothing
    // after that call runs until it is answered.
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        told = box->text().toStdString();
        box->accept();
    });
    Enter("b.txt");
    EXPECT_NE(told.find("b.txt"), std::string::npos);
    EXPECT_EQ(SheetText(), "c.txt");
    EXPECT_TRUE(gRequests.empty());
    // A name differing only in case is free; the next item is asked for.
    Enter("B.txt");
    EXPECT_EQ(SheetText(), "b.txt");
    // Cancelling ends the walk: a and b keep their names.
    Answer(Qt::Key_Escape);
    EXPECT_EQ(Sheet(), nullptr);
    ASSERT_EQ(gRequests.size(), 1u);
    EXPECT_EQ(gRequests[0].id, "Rena");
    EXPECT_EQ(gRequests[0].path, "pub/c.txt");
    // The new name is sent with its folder, not as the bare name that was typed.
    EXPECT_EQ(gRequests[0].newName, "pub/B.txt");
}

TEST_F(ListingRemoval, GoToOpensTheTypedPathHereOnTheSameServerAndSendSendsTheTypedCommand) {
    Show("fLI ftp://vltest:pw@127.0.0.1/pub/", {});
    EXPECT_TRUE(Process('Send'));
    EXPECT_EQ(SheetText(), "");
    Enter("SITE CHMOD 600 a.txt");
    // The command is sent as typed, with its spaces, in the parameter that otherwise carries a
    // path.
    ASSERT_EQ(gRequests.size(), 1u);
    EXPECT_EQ(gRequests[0].id, "SCmd");
    EXPECT_EQ(gRequests[0].path, "SITE CHMOD 600 a.txt");

    // The typed folder opens in this pane's place in its tab (so Back comes
    // back here), never by listing it again in this pane.
    const OpenBookmarkProc saved = OpenBookmarkHook;
    OpenBookmarkHook = RecordOpen;
    gOpened.clear();
    gRequests.clear();
    EXPECT_TRUE(Process('GoTo'));
    // The field opens with the listed folder's path.
    EXPECT_EQ(SheetText(), "pub/");
    Enter("/srv/other/");
    OpenBookmarkHook = saved;
    EXPECT_TRUE(gRequests.empty());
    ASSERT_EQ(gOpened.size(), 1u);
    EXPECT_FALSE(gOpened[0].newTab);
    EXPECT_FALSE(gOpened[0].newWindow);
    String2502 opened, host, path, user, password;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    // The address is taken apart rather than compared as text. The absolute path keeps its leading
    // slash, so the result is "/srv/other/" and not "srv/other/".
    ASSERT_TRUE(ParseURL(String2502(gOpened[0].url), protocol, action, host, path, user, password))
        << gOpened[0].url;
    EXPECT_EQ(protocol, kProtocolFTP);
    EXPECT_EQ(host.Str() + " " + user.Str(), "127.0.0.1 vltest");
    EXPECT_EQ(path.Str(), "/srv/other/");
    String2502 listed;
    ASSERT_TRUE(delegate_->GetListedURL(listed));
    EXPECT_EQ(listed.Str(), "fLI ftp://vltest:pw@127.0.0.1/pub/") << "this pane stays as it was, for Back";
}

TEST_F(ListingRemoval, NewFolderAtTheTopOfS3AsksForABucketAndSendsItsRegion) {
    const std::string nib = vltest::WindowTestBundle() + "/NewS3Bucket.nib.xml";
    // Copied into the test bundle only when it isn't there, so that the sheet can be loaded from
    // it. The copy needs VARNLODE_SOURCE_DIR in the environment.
    if (!std::filesystem::exists(nib))
        std::filesystem::copy_file(
            std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources/NewS3Bucket.nib.xml", nib);
    // The list of buckets: a new folder there is a bucket.
    Show("aLI s3://key@s3.example/", {});
    EXPECT_TRUE(Process('Mkdr'));
    WindowRef sheet = Sheet();
    ASSERT_NE(sheet, nullptr);
    ControlRef name = nullptr, region = nullptr, ok = nullptr;
    // These control IDs belong to the bucket sheet; not finding them means that the ordinary name
    // sheet was opened.
    ASSERT_EQ(GetControlByID(sheet, &kS3BucketNameID, &name), noErr) << "not the bucket sheet";
    ASSERT_EQ(GetControlByID(sheet, &kS3BucketRegionID, &region), noErr);
    ASSERT_EQ(GetControlByID(sheet, &kS3BucketOKButtonID, &ok), noErr);
    QWidget* field = ControlWidgetOf(name);
    QTest::keyClicks(field, "a b");
    SettlePostedEvents();
    EXPECT_FALSE(IsControlEnabled(ok)) << "a name S3 refuses";
    // Selects the refused name, so that the next keys replace it.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field, "photos.2026");
    SettlePostedEvents();
    EXPECT_TRUE(IsControlEnabled(ok));
    auto* combo = qobject_cast<QComboBox*>(ControlWidgetOf(region));
    ASSERT_NE(combo, nullptr);
    combo->setFocus();
    // Two steps down from the region shown at first lead to the one expected in the request below.
    // A change to the order of the regions has to be followed there.
    QTest::keyClick(combo, Qt::Key_Down);
    QTest::keyClick(combo, Qt::Key_Down);
    SettlePostedEvents();
    EXPECT_FALSE(SaveWindowPicture(sheet, "listing-new-s3-bucket").empty());
    // The sheet stays open while the palette changes, so the second picture shows the same state
    // in dark.
    UseTestDarkPalette();
    SettlePostedEvents();
    EXPECT_FALSE(SaveWindowPicture(sheet, "listing-new-s3-bucket-dark").empty());
    UseTestAppearance();
    HIViewSimulateClick(ok, kControlButtonPart, 0, nullptr);
    SettlePostedEvents();
    EXPECT_EQ(Sheet(), nullptr);
    ASSERT_EQ(gRequests.size(), 1u);
    EXPECT_EQ(gRequests[0].id, "MkDr");
    // The bucket's name is sent as an absolute path with one leading slash.
    EXPECT_EQ(gRequests[0].path, "/photos.2026");
    EXPECT_EQ(gRequests[0].location, "ap-southeast-1");

    // Cancelled, nothing is made.
    gRequests.clear();
    EXPECT_TRUE(Process('Mkdr'));
    ASSERT_NE(Sheet(), nullptr);
    QTest::keyClick(WindowWidgetOf(Sheet()), Qt::Key_Escape);
    SettlePostedEvents();
    EXPECT_EQ(Sheet(), nullptr);
    EXPECT_TRUE(gRequests.empty());

    // Inside a bucket a new folder is a folder: its name is asked for alone.
    Show("aLI s3://key@s3.example/photos/", {});
    EXPECT_TRUE(Process('Mkdr'));
    EXPECT_NE(Field(), nullptr) << "the bucket sheet inside a bucket";
    Enter("raw");
    ASSERT_EQ(gRequests.size(), 1u);
    EXPECT_EQ(gRequests[0].id, "MkDr");
    EXPECT_EQ(gRequests[0].path, "/photos/raw");
    // No region goes with a plain folder: location keeps its empty default.
    EXPECT_EQ(gRequests[0].location, "");
}

// An empty result from a picture call fails the test. The pictures are not compared with anything
// here.
TEST_F(ListingRemoval, TheQuestionLooksRightLightDarkAndAtRatioTwo) {
    Show("fLI ftp://vltest@127.0.0.1/pub/", {Entry("pub/report 2026.pdf")});
    Select({Find("fDN ftp://vltest@127.0.0.1/pub/report 2026.pdf")});
    EXPECT_TRUE(Process(kDeleteItemsCommand));
    WindowRef sheet = Sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_FALSE(SaveWindowPicture(sheet, "listing-delete-one-light").empty());
    QApplication::setPalette(lvtest::DarkTestPalette());
    SettlePostedEvents();
    EXPECT_FALSE(SaveWindowPicture(sheet, "listing-delete-one-dark").empty());
    // Back to the light look before the picture at ratio two is taken.
    UseTestAppearance();
    SettlePostedEvents();
    EXPECT_FALSE(lvtest::SaveRatioTwoPicture(WindowWidgetOf(sheet), "listing-delete-one-ratio-2").empty());
    Answer(Qt::Key_Escape);
    EXPECT_TRUE(gRequests.empty());
}

TEST_F(ListingRemoval, AnItemGoneBeforeTheAnswerIsNotRemovedAndLocalItemsGoAtOnceWithAlt) {
    Show("fLI ftp://vltest@127.0.0.1/pub/", {Entry("pub/a.txt"), Entry("pub/b.txt")});
    Select({Find("fDN ftp://vltest@127.0.0.1/pub/a.txt"), Find("fDN ftp://vltest@127.0.0.1/pub/b.txt")});
    EXPECT_TRUE(Process(kDeleteItemsCommand));
    ASSERT_NE(Sheet(), nullptr);
    // Reports a.txt as gone while the question about both items is still open. After Delete only
    // b.txt may be asked for.
    delegate_->HandleItemRemoved(String2502("fDN ftp://vltest@127.0.0.1/pub/a.txt"));
    ConfirmDelete();
    ASSERT_EQ(gRequests.size(), 1u);
    EXPECT_EQ(gRequests[0].path, "pub/b.txt");

    // Local items go to the trash: Alt skips the question for them.
    gRequests.clear();
    FileInfo local = Entry("tmp/x/c.txt");
    local.protocol = kProtocolFile;
    // Entry makes an item on the test server, so host and user are emptied to turn it into a local
    // one.
    local.host.Assign("");
    local.user.Assign("");
    Show("dLI file:///tmp/x/", {local});
    String2502 url;
    FileInfoURL(local, url);
    Select({Find(url.Str())});
    // Set only now, so the first half of the test is not affected by it.
    ListingDeleteModifiersHook = AltHeld;
    EXPECT_TRUE(Process(kDeleteItemsCommand));
    EXPECT_EQ(Sheet(), nullptr);
    ASSERT_EQ(gRequests.size(), 1u);
    EXPECT_EQ(gRequests[0].id, "Frmv");
}

// The same key has two outcomes: one selected item is edited in the list itself, several bring up
// the sheet that starts with the last of them.
TEST_F(ListingRemoval, F2RenamesOneItemInPlaceAndSeveralBySheet) {
    Show("fLI ftp://vltest@127.0.0.1/pub/", {Entry("pub/a.txt"), Entry("pub/b.txt")});
    const DataBrowserItemID a = Find("fDN ftp://vltest@127.0.0.1/pub/a.txt");
    const DataBrowserItemID b = Find("fDN ftp://vltest@127.0.0.1/pub/b.txt");
    auto* tree = WindowWidgetOf(window_->GetWindowRef())->findChild<QTreeView*>();
    ASSERT_NE(tree, nullptr);
    tree->setFocus();
    Select({a});
    QTest::keyClick(tree, Qt::Key_F2);
    SettlePostedEvents();
    DataBrowserItemID editing = 0;
    DataBrowserPropertyID property = 0;
    // Answers true only while a name is being edited in the list, and tells which item it is.
    EXPECT_TRUE(browser_->GetEditItem(editing, property));
    EXPECT_EQ(editing, a);
    EXPECT_EQ(Sheet(), nullptr);
    // Sent to the widget that has the focus, which during the edit is the editor and not the tree.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    SettlePostedEvents();

    Select({a, b});
    // The editor had the focus before, so the tree has to get it back in order to receive F2.
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_F2);
    SettlePostedEvents();
    ASSERT_NE(Sheet(), nullptr) << "no rename sheet for two items";
    EXPECT_EQ(SheetText(), "b.txt");
    Answer(Qt::Key_Escape);
    EXPECT_TRUE(gRequests.empty());
}

TEST_F(ListingRemoval, TheNameSheetsLookRightLightDarkAndAtRatioTwo) {
    Show("fLI ftp://vltest@127.0.0.1/pub/", {Entry("pub/quarterly report 2026.pdf")});
    Select({Find("fDN ftp://vltest@127.0.0.1/pub/quarterly report 2026.pdf")});
    const std::pair<MenuCommand, const char*> sheets[] = {{'Mkdr', "listing-new-folder-sheet"},
                                                          {'Rena', "listing-rename-sheet"},
                                                          {'DupA', "listing-duplicate-sheet"}};
    // The same three pictures are taken of each sheet: light, dark and at ratio two.
    for (const auto& [command, name] : sheets) {
        EXPECT_TRUE(Process(command)) << name;
        WindowRef sheet = Sheet();
        ASSERT_NE(sheet, nullptr) << name;
        EXPECT_FALSE(SaveWindowPicture(sheet, (std::string(name) + "-light").c_str()).empty());
        QApplication::setPalette(lvtest::DarkTestPalette());
        SettlePostedEvents();
        EXPECT_FALSE(SaveWindowPicture(sheet, (std::string(name) + "-dark").c_str()).empty());
        // Undoes the dark palette for the next picture, and also for the light one of the next
        // sheet.
        UseTestAppearance();
        SettlePostedEvents();
        EXPECT_FALSE(
            lvtest::SaveRatioTwoPicture(WindowWidgetOf(sheet), (std::string(name) + "-ratio-2").c_str())
                .empty());
        // Closes the sheet without sending anything, so the next command starts with none open.
        Answer(Qt::Key_Escape);
        EXPECT_EQ(Sheet(), nullptr) << name;
    }
    EXPECT_TRUE(gRequests.empty());
}

} // namespace
