// Opening bookmarks, places and items: what pane each place shows, which
// request each action URL sends (caught by handlers of the action events),
// that a mirror dry run holds for one open only, where the panes of a
// multi-bookmark open go, and how items handed over by the desktop open by
// their kind.
#include "app/OpenDocuments.h"

#include "CoreFoundation/CFNumber.h"
#include "SoftwareUpdate/SoftwareUpdate.h"
#include "browser/BookmarkCollectionViews.h"
#include "browser/BrowserTestSupport.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"
#include "model/OpenBehaviour.h"
#include "protocols/engine/TransferPreferences.h"
#include "model/URLStrings.h"
#include "transfers/ActionEvents.h"
#include "transfers/ActionRequests.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Mnemonics.h"

#include <QAbstractButton>
#include <QMessageBox>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using bwtest::TestPane;

// A pane that keeps what its initialization event said of the editor it
// stands for: the kinds, the local item, the edited bookmark.
class RecordingPane : public TestPane {
public:
    static OSStatus Construct(MyHIViewBase*& object) {
        object = new RecordingPane;
        return noErr;
    }
    OSStatus Initialize(HIViewRef view, EventRef event) override {
        OSStatus err = TestPane::Initialize(view, event);
        if (err != noErr || event == nullptr)
            return err;
        GetEventParameter(event, kInputProtocolParam, typeSInt32, nullptr, sizeof protocol, nullptr,
                          &protocol);
        GetEventParameter(event, kInputActionParam, typeSInt32, nullptr, sizeof action, nullptr, &action);
        hasFile = GetEventParameter(event, kInputFileParam, typeVoidPtr, nullptr, sizeof file, nullptr,
                                    &file) == noErr;
        CFTypeRef edited = nullptr;
        if (GetEventParameter(event, kInputEditParam, typeCFTypeRef, nullptr, sizeof edited, nullptr,
                              &edited) == noErr &&
            edited != nullptr && bookmark == nullptr)
            bookmark = ::CopyBookmark(static_cast<CFDictionaryRef>(edited));
        return noErr;
    }
    SInt32 protocol = 0, action = 0;
    bool hasFile = false;
    FileSpec file{};
};

// The pane classes the opens make that the main windows' modules do not
// register, stood in for by recording panes; the collection panes are the
// program's own.
const CFStringRef kStandInClasses[] = {kHistoryPaneClassID, kBookmarkInputPaneClassID, kListingPaneClassID,
                                       kMirrorReportsPaneClassID};

void RegisterStandInPanes() {
    static const bool done = [] {
        for (CFStringRef id : kStandInClasses) {
            HIObjectClassRef cls = nullptr;
            // A class the program itself registered is used as it is.
            RegisterHIViewSubclass(id, CFSTR("com.apple.hiview"), RecordingPane::Construct, cls);
        }
        return true;
    }();
    (void)done;
}

// The action and file-command events sent, with their dry-run flags.
struct Sent {
    OSType id;
    bool dryRun;
    std::string file; // the local item it names, when it names one
};
std::vector<Sent> gSent;

OSErr Capture(const AppleEvent* event, AppleEvent*, SRefCon) {
    OSType id = 0;
    AEGetAttributePtr(event, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr);
    Boolean dryRun = false;
    AEGetParamPtr(event, keyActionDryRun, typeBoolean, nullptr, &dryRun, 1, nullptr);
    FileSpec file;
    String2502 path;
    if (GetFileParam(*event, keyDirectObject, file) == noErr)
        FileSpecToPath(file, path);
    gSent.push_back({id, dryRun != 0, path.Str()});
    return noErr;
}

const AEEventID kCaptured[] = {'Ftch', 'List', 'MPut', 'FMir', 'MGet', 'HFch',
                               'HLst', 'GWeb', 'Fopn', 'Flst', 'Stor', 'Rmve'};

std::string ClassOf(VarnlodeView* pane) {
    if (pane == nullptr)
        return "none";
    CFStringRef id = pane->CopyClassID();
    char text[256] = "";
    if (id != nullptr)
        CFStringGetCString(id, text, sizeof text, kCFStringEncodingUTF8);
    SafeCFRelease(id);
    return text;
}

std::string Text(CFStringRef string) {
    char text[256] = "";
    CFStringGetCString(string, text, sizeof text, kCFStringEncodingUTF8);
    return text;
}

BookmarkRecord Bookmark(const char* url) {
    return NewBookmarkRecordWithURL(String2502(url));
}

// Answers the next question with the button of that title and keeps what
// it asked; with a picture name its pictures are kept to be looked at.
void Answer(const char* button, std::vector<std::string>* asked, const char* picture = nullptr) {
    AnswerNextWait([=](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        asked->push_back(box->text().toStdString() + " | " + box->informativeText().toStdString());
        if (picture != nullptr) {
            EXPECT_FALSE(SaveWidgetPictures(box, picture).empty());
        }
        for (QAbstractButton* b : box->buttons())
            if (WithoutMnemonic(b->text()) == QString::fromUtf8(button)) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << button;
    });
}

FileSpec SpecOf(const std::string& path) {
    FileSpec spec;
    ClearFileSpec(spec);
    CFURLRef url = CFURLCreateFromFileSystemRepresentation(
        nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false);
    if (url != nullptr) {
        CFURLToFileSpec(url, spec);
        CFRelease(url);
    }
    return spec;
}

class OpenDocumentsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { vltest::InstallProgramMimeTypes(); }
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        RegisterStandInPanes();
        InstallOpenDocumentsHooks();
        SetOpeningUnits(OpeningUnits{});
        SetMirrorDryRun(false);
        for (AEEventID id : kCaptured)
            AEInstallEventHandler(kActionEventClass, id, Capture, nullptr, false);
        gSent.clear();
        folder_ = vltest::MakeTempFolder("open-documents");
    }
    void TearDown() override {
        for (AEEventID id : kCaptured)
            AERemoveEventHandler(kActionEventClass, id, Capture, false);
        bwtest::CloseAllMainWindows();
        EXPECT_EQ(TestPane::Live(), 0);
        vltest::RemoveTree(folder_);
    }
    // Opens the URL as a bookmark; the status, with the id and pane.
    OSStatus Open(const char* url, SInt16& id, VarnlodeView*& pane, const FileSpec* local = nullptr) {
        BookmarkRecord bookmark = Bookmark(url);
        if (local != nullptr)
            BookmarkSetFile(bookmark, *local);
        OSStatus err = OpenSpecialWindow(bookmark, true, false, true, nullptr, id, pane);
        CFRelease(bookmark);
        return err;
    }
    std::string folder_;
};

TEST_F(OpenDocumentsTest, EachPlaceOpensItsPaneOrSaysWhyNot) {
    struct Case {
        const char* url;
        OSStatus status;
        CFStringRef paneClass; // nil: no pane
    };
    const Case cases[] = {
        {"qOT varnlode://bookmarks/", noErr, kBookmarksPaneClassID},
        {"qOT varnlode://BookmarksBar/", noErr, kBookmarksBarPaneClassID},
        {"qOT varnlode://history/", noErr, kHistoryPaneClassID},
        {"qOT varnlode://newlisting/", noErr, kBookmarkInputPaneClassID},
        {"qOT varnlode://newupload/", noErr, kBookmarkInputPaneClassID},
        // Places that ask for nothing.
        {"qOT varnlode://edit/", noErr, nullptr},
        {"qOT varnlode://elsewhere/", noErr, nullptr},
        {"qOT varnlode://netdisks/", noErr, kNetDisksPaneClassID},
        {"qOT varnlode://bonjour/", noErr, kBonjourPaneClassID},
        // Units that are not part of this program answer plainly.
        {"qOT varnlode://preferences/", kOpenUnitMissingErr, nullptr},
        {"qOT varnlode://update/", kSUNoUpdaterErr, nullptr},
        // No usable URL.
        {"", paramErr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        SInt16 id = 0;
        VarnlodeView* pane = reinterpret_cast<VarnlodeView*>(1);
        EXPECT_EQ(Open(c.url, id, pane), c.status);
        EXPECT_EQ(id, -1);
        EXPECT_EQ(ClassOf(pane), c.paneClass != nullptr ? Text(c.paneClass) : "none");
    }
    EXPECT_TRUE(gSent.empty());
}

TEST_F(OpenDocumentsTest, ABonjourServerIsResolvedRatherThanOpenedByURL) {
    // No URL: without its own way it would be refused as unusable.
    BookmarkRecord server = NewBookmarkRecord();
    BookmarkSetDomain(server, CFSTR("local."));
    BookmarkSetServiceType(server, CFSTR("_ssh._tcp."));
    SInt16 id = 0;
    VarnlodeView* pane = reinterpret_cast<VarnlodeView*>(1);
    EXPECT_EQ(OpenSpecialWindow(server, true, false, true, nullptr, id, pane), noErr);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(pane, nullptr);
    EXPECT_TRUE(gSent.empty());
    CFRelease(server);
}

TEST_F(OpenDocumentsTest, ACollectionPaneShowsThatCollectionAndTheEditorsGetTheirKinds) {
    SInt16 id = 0;
    VarnlodeView* pane = nullptr;
    ASSERT_EQ(Open("qOT varnlode://bookmarks/", id, pane), noErr);
    auto* shown = dynamic_cast<VLBookmarksView*>(pane);
    ASSERT_NE(shown, nullptr);
    ASSERT_NE(shown->GetBookmarksDelegate(), nullptr);
    EXPECT_EQ(shown->GetBookmarksDelegate()->GetRootFolder(), GetBookmarksCollection());

    ASSERT_EQ(Open("qOT varnlode://newdownload/", id, pane), noErr);
    auto* editor = dynamic_cast<RecordingPane*>(pane);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->action, kActionDN);
    EXPECT_EQ(editor->bookmark, nullptr);
}

TEST_F(OpenDocumentsTest, APlaceNamingABookmarkInACollectionOpensThatBookmark) {
    BookmarkRecord docs = Bookmark("fDN ftp://example.com/docs/a.txt");
    BookmarkSetTitle(docs, CFSTR("Docs"));
    // A bookmark stored naming itself must not recurse without end.
    BookmarkRecord loop = Bookmark("qOT varnlode://bookmarks/Loop");
    BookmarkSetTitle(loop, CFSTR("Loop"));
    BookmarkAppendChild(GetBookmarksCollection(), docs);
    BookmarkAppendChild(GetBookmarksCollection(), loop);

    SInt16 id = -1;
    VarnlodeView* pane = nullptr;
    EXPECT_EQ(Open("qOT varnlode://bookmarks/Docs", id, pane), noErr);
    EXPECT_NE(id, -1);
    EXPECT_EQ(pane, nullptr);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].id, OSType('Ftch'));

    EXPECT_EQ(Open("qOT varnlode://bookmarks/Loop", id, pane), kOpenPlaceLoopErr);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(gSent.size(), 1u);

    BookmarkRemoveChild(GetBookmarksCollection(), loop);
    BookmarkRemoveChild(GetBookmarksCollection(), docs);
    CFRelease(loop);
    CFRelease(docs);
}

TEST_F(OpenDocumentsTest, ActionURLsSendTheirRequests) {
    const FileSpec local = SpecOf(folder_);
    struct Case {
        const char* url;
        bool withLocal;
        OSStatus status;
        OSType sent; // 0: nothing
        const char* paneClass;
        bool returnsID = true; // the request sent is the open's own
    };
    const Case cases[] = {
        {"fDN ftp://example.com/pub/a.txt", false, noErr, 'Ftch', "none"},
        {"hDN http://example.com/a.txt", false, noErr, 'HFch', "none"},
        {"hDW http://example.com/", true, noErr, 'GWeb', "none"},
        {"fMD ftp://example.com/site/", true, noErr, 'MGet', "com.tamvoro.varnlode.mirrorreports"},
        // A mirror without its local folder opens nothing and sends nothing.
        {"fMD ftp://example.com/site/", false, paramErr, 0, "none"},
        // A folder URL lists in a pane, which sends its own listing request.
        {"fLI ftp://example.com/pub/", false, noErr, 'List', "com.tamvoro.varnlode.listing", false},
        // Net disks and auto uploads need units that are not part of this
        // program: their panes still show.
        {"fDD ftp://example.com/disk/", true, kOpenUnitMissingErr, 0, "none"},
        {"fNA ftp://example.com/up/", true, kOpenUnitMissingErr, 0, "com.tamvoro.varnlode.autouploads"},
        {"fTM ftp://example.com/", false, noErr, 0, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        gSent.clear();
        SInt16 id = 0;
        VarnlodeView* pane = nullptr;
        EXPECT_EQ(Open(c.url, id, pane, c.withLocal ? &local : nullptr), c.status);
        EXPECT_EQ(ClassOf(pane), c.paneClass);
        if (c.sent == 0) {
            EXPECT_TRUE(gSent.empty());
            EXPECT_EQ(id, -1);
        } else {
            ASSERT_EQ(gSent.size(), 1u);
            EXPECT_EQ(gSent[0].id, c.sent);
            EXPECT_EQ(id != -1, c.returnsID);
        }
    }
}

// What the units were handed.
std::vector<std::string> gUnitCalls;

std::string URLOf(CFDictionaryRef bookmark) {
    String2502 url;
    BookmarkGetURL(bookmark, url);
    return url.Str();
}

TEST_F(OpenDocumentsTest, NetDisksAndAutoUploadsGoToTheirUnits) {
    OpeningUnits units{};
    units.addNetDisk = [](CFDictionaryRef bookmark) -> CFDictionaryRef {
        gUnitCalls.push_back("add net disk " + URLOf(bookmark));
        return bookmark;
    };
    units.startNetDisk = [](CFDictionaryRef bookmark) -> SInt16 {
        gUnitCalls.push_back("start " + URLOf(bookmark));
        return 7;
    };
    units.addAutoUpload = [](CFDictionaryRef bookmark) {
        gUnitCalls.push_back("auto upload " + URLOf(bookmark));
    };
    units.showPreferencesWindow = [] { gUnitCalls.push_back("preferences"); };
    SetOpeningUnits(units);
    gUnitCalls.clear();
    const FileSpec local = SpecOf(folder_);
    struct Case {
        const char* url;
        OSStatus status;
        SInt16 id;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"fNB ftp://example.com/disk/",
         noErr,
         7,
         {"add net disk fNB ftp://example.com/disk/", "start fNB ftp://example.com/disk/"}},
        {"fDB ftp://example.com/disk/", noErr, 7, {"start fDB ftp://example.com/disk/"}},
        {"fNA ftp://example.com/up/", noErr, -1, {"auto upload fNA ftp://example.com/up/"}},
        {"qOT varnlode://preferences/", noErr, -1, {"preferences"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        gUnitCalls.clear();
        SInt16 id = 0;
        VarnlodeView* pane = nullptr;
        EXPECT_EQ(Open(c.url, id, pane, &local), c.status);
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(gUnitCalls, c.calls);
    }
    EXPECT_TRUE(gSent.empty());
}

TEST_F(OpenDocumentsTest, ADryRunHoldsForOneOpenOnly) {
    const FileSpec local = SpecOf(folder_);
    BookmarkRecord mirror = Bookmark("fMU ftp://example.com/site/");
    BookmarkSetFile(mirror, local);

    // Armed through the hook, as the windows do, and never cleared: the
    // next ordinary open is a real mirror.
    MirrorDryRunHook(true);
    OpenBookmarkHook(mirror, true, false, true, nullptr);
    OpenBookmarkHook(mirror, true, false, true, nullptr);
    // An array of bookmarks is one open: each of its mirrors is a dry run,
    // and the open after it is not.
    CFDictionaryRef two[] = {mirror, mirror};
    CFArrayRef bookmarks =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(two), 2, &kCFTypeArrayCallBacks);
    MirrorDryRunHook(true);
    CFArrayRef ids = OpenBookmarksHook(bookmarks, true, false, true, nullptr);
    OpenBookmarkHook(mirror, true, false, true, nullptr);

    ASSERT_EQ(gSent.size(), 5u);
    const bool expected[] = {true, false, true, true, false};
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(gSent[i].id, OSType('MPut'));
        EXPECT_EQ(gSent[i].dryRun, expected[i]);
    }
    EXPECT_EQ(CFArrayGetCount(ids), 2);
    CFRelease(ids);
    CFRelease(bookmarks);
    CFRelease(mirror);
}

TEST_F(OpenDocumentsTest, OpenedTogetherTheBookmarksFollowTheFirstPaneAndOnlyRequestsGiveIds) {
    // However the first one is placed (a new tab, the front tab as Open in
    // Tabs without keys does, a new window), the places after it get tabs of
    // their own in its window: none replaces the one before.
    struct Placement {
        Boolean newTab, newWindow;
    };
    for (Placement placement : {Placement{true, false}, Placement{false, false}, Placement{false, true}}) {
        SCOPED_TRACE(testing::Message() << "new tab " << int(placement.newTab) << ", new window "
                                        << int(placement.newWindow));
        gSent.clear();
        CFDictionaryRef list[] = {Bookmark("qOT varnlode://bookmarks/"), Bookmark("qOT varnlode://history/"),
                                  Bookmark("fDN ftp://example.com/pub/a.txt"),
                                  Bookmark("qOT varnlode://netdisks/")};
        CFArrayRef bookmarks =
            CFArrayCreate(nullptr, reinterpret_cast<const void**>(list), 4, &kCFTypeArrayCallBacks);
        CFArrayRef ids = OpenBookmarks(bookmarks, placement.newTab, placement.newWindow, true, nullptr);

        ASSERT_EQ(CFArrayGetCount(ids), 1);
        SInt32 id = -1;
        CFNumberGetValue(static_cast<CFNumberRef>(CFArrayGetValueAtIndex(ids, 0)), kCFNumberSInt32Type, &id);
        EXPECT_GE(id, 0);
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(gSent[0].id, OSType('Ftch'));
        // The history and the net disks went into the window of the
        // bookmarks pane, behind it.
        VarnlodeWindow* window = nullptr;
        ASSERT_TRUE(FindFrontVarnlodeWindow(window));
        ASSERT_EQ(window->CountTabs(), 3);
        EXPECT_EQ(ClassOf(window->GetPane(1)), Text(kBookmarksPaneClassID));
        EXPECT_EQ(ClassOf(window->GetPane(2)), Text(kHistoryPaneClassID));
        EXPECT_EQ(ClassOf(window->GetPane(3)), Text(kNetDisksPaneClassID));
        EXPECT_EQ(window->GetSelectedPane(), window->GetPane(1));
        CFRelease(ids);
        CFRelease(bookmarks);
        for (CFDictionaryRef bookmark : list)
            CFRelease(bookmark);
        bwtest::CloseAllMainWindows();
    }

    CFArrayRef none = OpenBookmarks(nullptr, true, false, true, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(CFArrayGetCount(none), 0);
    CFRelease(none);
}

TEST_F(OpenDocumentsTest, TheEditorsOpenOnTheirBookmarks) {
    BookmarkRecord a = Bookmark("fDN ftp://example.com/a.txt");
    BookmarkRecord b = Bookmark("fDN ftp://example.com/b.txt");
    VarnlodeView* first = EditBookmarkFromModifiers(a, nullptr);
    auto* editor = dynamic_cast<RecordingPane*>(first);
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->bookmark, nullptr);
    EXPECT_TRUE(CFEqual(editor->bookmark, a));
    bwtest::CloseAllMainWindows();

    // Several: the first in front, the rest beside it in its window.
    CFDictionaryRef two[] = {a, b};
    CFArrayRef bookmarks =
        CFArrayCreate(nullptr, reinterpret_cast<const void**>(two), 2, &kCFTypeArrayCallBacks);
    EditBookmarksFromModifiers(bookmarks, nullptr);
    VarnlodeWindow* window = nullptr;
    ASSERT_TRUE(FindFrontVarnlodeWindow(window));
    ASSERT_EQ(window->CountTabs(), 2);
    auto* second = dynamic_cast<RecordingPane*>(window->GetPane(2));
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(CFEqual(second->bookmark, b));
    EXPECT_EQ(window->GetSelectedPane(), window->GetPane(1));
    CFRelease(bookmarks);
    CFRelease(a);
    CFRelease(b);
}

TEST_F(OpenDocumentsTest, ItemsFromTheDesktopOpenByTheirKind) {
    // A bookmark file opens its bookmark.
    BookmarkRecord saved = Bookmark("fDN ftp://example.com/pub/a.txt");
    const FileSpec bookmarkFile = SpecOf(folder_ + "/a.vlbookmark");
    ASSERT_TRUE(WriteBookmarkFile(saved, bookmarkFile));
    CFRelease(saved);
    EXPECT_EQ(OpenItemByContentType(bookmarkFile), noErr);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].id, OSType('Ftch'));

    // One that would send an item of this computer asks first; cancelled,
    // nothing goes.
    BookmarkRecord upload = Bookmark("fUP ftp://example.com/incoming/");
    BookmarkSetFile(upload, SpecOf(folder_));
    const FileSpec uploadFile = SpecOf(folder_ + "/upload.vlbookmark");
    ASSERT_TRUE(WriteBookmarkFile(upload, uploadFile));
    CFRelease(upload);
    std::vector<std::string> asked;
    Answer("Cancel", &asked);
    gSent.clear();
    EXPECT_EQ(OpenItemByContentType(uploadFile), noErr);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(gSent.empty());

    // A folder is listed through the file commands.
    fs::create_directory(folder_ + "/sub");
    gSent.clear();
    EXPECT_EQ(OpenItemByContentType(SpecOf(folder_ + "/sub")), noErr);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].id, OSType('Flst'));

    // A plain document opens the upload editor for it.
    vltest::WriteWholeFile(folder_ + "/notes.txt", "notes\n");
    const FileSpec notes = SpecOf(folder_ + "/notes.txt");
    gSent.clear();
    EXPECT_EQ(OpenItemByContentType(notes), noErr);
    EXPECT_TRUE(gSent.empty());
    VarnlodeWindow* window = nullptr;
    ASSERT_TRUE(FindFrontVarnlodeWindow(window));
    auto* editor = dynamic_cast<RecordingPane*>(window->GetSelectedPane());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->action, kActionUP);
    EXPECT_EQ(editor->protocol, GetDefaultProtocol());
    ASSERT_TRUE(editor->hasFile);
    EXPECT_TRUE(FileSpecsEqual(editor->file, notes));

    // A missing item does nothing.
    gSent.clear();
    EXPECT_EQ(OpenItemByContentType(SpecOf(folder_ + "/missing.vlbookmark")), noErr);
    EXPECT_TRUE(gSent.empty());
}

TEST_F(OpenDocumentsTest, ABookmarkFromOutsideDoesMoreThanListOrFetchOnlyWhenTheUserSaysYes) {
    OpeningUnits units{};
    units.addNetDisk = [](CFDictionaryRef bookmark) -> CFDictionaryRef {
        gUnitCalls.push_back("add net disk " + URLOf(bookmark));
        return bookmark;
    };
    units.startNetDisk = [](CFDictionaryRef bookmark) -> SInt16 {
        gUnitCalls.push_back("start " + URLOf(bookmark));
        return 7;
    };
    units.addAutoUpload = [](CFDictionaryRef bookmark) {
        gUnitCalls.push_back("auto upload " + URLOf(bookmark));
    };
    SetOpeningUnits(units);
    const FileSpec local = SpecOf(folder_);
    const std::string localPath = vltest::RealPath(folder_);
    const FileSpec bookmarkFile = SpecOf(folder_ + "/from mail.vlbookmark");
    struct Case {
        const char* url;
        bool withLocal;
        // Empty: opens without a question; else what the question asks and
        // the button that says yes.
        std::string question;
        const char* yes;
        OSType sent; // once allowed; 0: none
        std::vector<std::string> calls;
    } cases[] = {
        // Places, listings and fetches into the downloads folder open at once.
        {"qOT varnlode://bookmarks/", false, "", "", 0, {}},
        {"fLI ftp://example.com/pub/", false, "", "", 'List', {}},
        {"fDN ftp://example.com/pub/a.txt", false, "", "", 'Ftch', {}},
        {"hDN http://example.com/a.txt", false, "", "", 'HFch', {}},
        // What sends an item of this computer, or writes into one, asks.
        {"fUP ftp://u:secret@example.com/incoming/",
         true,
         "Send “" + localPath + "” to ftp://u:@example.com/incoming/?",
         "Send",
         'Stor',
         {}},
        {"fDN ftp://example.com/pub/a.txt",
         true,
         "Download from ftp://example.com/pub/a.txt into “" + localPath + "”?",
         "Download",
         'Ftch',
         {}},
        {"fMD ftp://example.com/site/",
         true,
         "Download from ftp://example.com/site/ into “" + localPath + "”?",
         "Download",
         'MGet',
         {}},
        {"fNB ftp://example.com/disk/",
         true,
         "Synchronize “" + localPath + "” with ftp://example.com/disk/?",
         "Synchronize",
         0,
         {"add net disk fNB ftp://example.com/disk/", "start fNB ftp://example.com/disk/"}},
        {"fNA ftp://example.com/up/",
         true,
         "Send “" + localPath + "” to ftp://example.com/up/?",
         "Send",
         0,
         {"auto upload fNA ftp://example.com/up/"}},
        // So does every other action, item or not.
        {"fRF ftp://example.com/pub/a.txt",
         false,
         "Run “Remove” on ftp://example.com/pub/a.txt?",
         "Run",
         'Rmve',
         {}},
    };
    for (const Case& c : cases) {
        for (const bool yes : {false, true}) {
            SCOPED_TRACE(std::string(c.url) + (yes ? ", yes" : ", cancelled"));
            if (!yes && c.question.empty())
                continue;
            gSent.clear();
            gUnitCalls.clear();
            std::vector<std::string> asked;
            const bool picture = yes && c.sent == 'Stor';
            if (!c.question.empty())
                Answer(yes ? c.yes : "Cancel", &asked, picture ? "open-documents-outside-question" : nullptr);
            BookmarkRecord bookmark = Bookmark(c.url);
            if (c.withLocal)
                BookmarkSetFile(bookmark, local);
            OpenBookmarkFromOutside(bookmark, true, false, true, nullptr, &bookmarkFile);
            CFRelease(bookmark);
            EXPECT_EQ(PendingAnswers(), 0u);
            ClearAnswers();
            if (c.question.empty()) {
                EXPECT_TRUE(asked.empty());
            } else {
                ASSERT_EQ(asked.size(), 1u);
                EXPECT_EQ(asked[0].substr(0, asked[0].find(" | ")), c.question);
                EXPECT_NE(asked[0].find("the bookmark file “from mail.vlbookmark”"), std::string::npos)
                    << asked[0];
                EXPECT_EQ(asked[0].find("secret"), std::string::npos) << asked[0];
            }
            const bool allowed = yes || c.question.empty();
            if (allowed && c.sent != 0) {
                ASSERT_EQ(gSent.size(), 1u);
                EXPECT_EQ(gSent[0].id, c.sent);
            } else {
                EXPECT_TRUE(gSent.empty()) << "nothing goes out before the yes";
            }
            EXPECT_EQ(gUnitCalls, allowed ? c.calls : std::vector<std::string>{})
                << "nothing is kept before the yes";
        }
    }
    bwtest::CloseAllMainWindows();
}

TEST_F(OpenDocumentsTest, AnItemFromOutsideIsShownAsWhatIsReallySentAndNamesShowTheirFormatCharacters) {
    // An archive unpacked a link that looks like a read-me and leads to a
    // key; the bookmark file's name hides its end behind a direction mark.
    fs::create_directories(folder_ + "/.ssh");
    fs::create_directories(folder_ + "/Downloads/kit");
    vltest::WriteWholeFile(folder_ + "/.ssh/id_ed25519", "the key");
    vltest::WriteWholeFile(folder_ + "/.ssh/other", "another file");
    fs::create_symlink("../../.ssh/id_ed25519", folder_ + "/Downloads/kit/README.txt");
    vltest::WriteWholeFile(folder_ + "/plain.txt", "plain");
    const std::string real = vltest::RealPath(folder_);
    const std::string link = real + "/Downloads/kit/README.txt";
    const std::string key = real + "/.ssh/id_ed25519";
    const FileSpec bookmarkFile = SpecOf(folder_ + "/fonts\u202Etxt.vlbookmark");
    struct Case {
        std::string item;
        std::string question; // its first line
        std::string sent;     // the item the upload reads
    } cases[] = {
        {link, "Send “" + link + "” is a link to “" + key + "” to ftp://example.com/incoming/?", key},
        {real + "/plain.txt", "Send “" + real + "/plain.txt” to ftp://example.com/incoming/?",
         real + "/plain.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        gSent.clear();
        std::vector<std::string> asked;
        // While the question shows, the link is turned to another file: what
        // was shown is what is sent all the same.
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            auto* box = qobject_cast<QMessageBox*>(waiting);
            ASSERT_NE(box, nullptr);
            asked.push_back(box->text().toStdString() + " | " + box->informativeText().toStdString());
            fs::remove(link);
            fs::create_symlink("../../.ssh/other", link);
            for (QAbstractButton* b : box->buttons())
                if (WithoutMnemonic(b->text()) == QStringLiteral("Send"))
                    b->click();
        });
        BookmarkRecord bookmark = Bookmark("fUP ftp://example.com/incoming/");
        BookmarkSetFile(bookmark, SpecOf(c.item));
        OpenBookmarkFromOutside(bookmark, true, false, true, nullptr, &bookmarkFile);
        CFRelease(bookmark);
        ClearAnswers();
        fs::remove(link);
        fs::create_symlink("../../.ssh/id_ed25519", link);
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].substr(0, asked[0].find(" | ")), c.question);
        EXPECT_NE(asked[0].find("the bookmark file “fonts<U+202E>txt.vlbookmark”"), std::string::npos)
            << asked[0];
        EXPECT_EQ(asked[0].find("\u202E"), std::string::npos) << "a raw direction mark";
        ASSERT_EQ(gSent.size(), 1u);
        EXPECT_EQ(gSent[0].id, OSType('Stor'));
        EXPECT_EQ(gSent[0].file, c.sent);
    }
}

TEST_F(OpenDocumentsTest, APlaceFromAnotherProgramShowsWhatItNamesAndAsksBeforeItsAction) {
    // A stored upload, as the user keeps it in the Bookmarks.
    BookmarkRecord stored = Bookmark("fUP ftp://example.com/incoming/");
    BookmarkSetTitle(stored, CFSTR("Backup"));
    BookmarkSetFile(stored, SpecOf(folder_));
    BookmarkAppendChild(GetBookmarksCollection(), stored);
    std::vector<std::string> asked;
    Answer("Cancel", &asked);
    BookmarkRecord link = Bookmark("qOT varnlode://bookmarks/Backup");
    EXPECT_EQ(OpenBookmarkFromOutside(link, true, false, true, nullptr, nullptr), -1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_NE(asked[0].find("It is asked for by another program"), std::string::npos) << asked[0];
    EXPECT_TRUE(gSent.empty());
    // The user's own open of the same place runs the stored action.
    SInt16 id = -1;
    VarnlodeView* pane = nullptr;
    EXPECT_EQ(OpenSpecialWindow(link, true, false, true, nullptr, id, pane), noErr);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].id, OSType('Stor'));
    CFRelease(link);
    BookmarkRemoveChild(GetBookmarksCollection(), stored);
    CFRelease(stored);
}

// The 'OpRW' event as another program sends it.
OSErr SendOpenURLEvent(const char* url, bool withExtra) {
    AppleEvent event{typeNull, nullptr}, reply{typeNull, nullptr};
    AEAddressDesc self{typeNull, nullptr};
    MakeSelfAddressDesc(self);
    AECreateAppleEvent('Varn', 'OpRW', &self, kAutoGenerateReturnID, kAnyTransactionID, &event);
    if (url != nullptr)
        PutTextParam(event, 'ArUR', String2502(url));
    if (withExtra)
        PutTextParam(event, 'Xtra', String255("x"));
    const OSErr err = HandleOpenURLReadWriteEvent(&event, &reply, 0);
    MyAEDisposeDesc(event);
    MyAEDisposeDesc(self);
    return err;
}

TEST_F(OpenDocumentsTest, TheOpenURLEventOpensItsURLAndRefusesBadParameters) {
    EXPECT_EQ(SendOpenURLEvent("fDN ftp://example.com/pub/a.txt", false), noErr);
    ASSERT_EQ(gSent.size(), 1u);
    EXPECT_EQ(gSent[0].id, OSType('Ftch'));
    gSent.clear();
    EXPECT_EQ(SendOpenURLEvent(nullptr, false), errAEDescNotFound);
    EXPECT_EQ(SendOpenURLEvent("fDN ftp://example.com/pub/a.txt", true), errAEEventNotHandled);
    EXPECT_TRUE(gSent.empty());
}

} // namespace
