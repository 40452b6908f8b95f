/*
 * Calls the request senders and compares the events they deliver with expected ids and parameter
 * texts. The fixture installs Capture as the handler for the ids in kCaptured. Because a self-sent
 * event is handled inside the send, gSeen already holds the event when a sender returns, and
 * Last() takes it out and empties the vector. The vector is shared by the tests, so an event that
 * is not taken would still be there for a later check that nothing was sent. A test that removes
 * handlers puts them back before it ends.
 */
#include "transfers/ActionRequests.h"

#include "CoreFoundation/CFDate.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"
#include "protocols/engine/TransferPreferences.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"
#include "protocols/engine/DownloadTargets.h"
#include "protocols/engine/PartialDownloads.h"
#include "toolkit/AutoCompleteCaches.h"
#include "transfers/ActionEvents.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// What a handler saw of an event: its id, whether the program's own sender
// was sending, and its parameters as "key=value" texts in keyword order.
struct Seen {
    std::string id;
    bool self = false;
    std::vector<std::string> params;
};
// Events in order of arrival. Checks that a call sent nothing rely on this being empty beforehand,
// which SetUp and Last() see to.
std::vector<Seen> gSeen;

// Picks the text form by the stored descriptor type. A file URL gets the prefix "furl:", so it
// can't pass for the same address sent as plain text, and an unexpected type shows its type code
// and so fails the comparison.
std::string ParamText(const AEDesc& desc) {
    switch (desc.descriptorType) {
    case typeEnumerated: {
        // The code is copied as a 4-byte number and then spelled out, so the enumerator 'PrSF'
        // reads "PrSF" in the expected lists.
        OSType e = 0;
        AEGetDescData(&desc, &e, 4);
        return vltest::FourCharText(e);
    }
    case typeBoolean: {
        UInt8 b = 0;
        AEGetDescData(&desc, &b, 1);
        return b ? "true" : "false";
    }
    case typeFileURL:
    case typeUTF8Text: {
        // Descriptor data has no terminating null, so the length comes from the descriptor. An
        // empty text gives an empty string, which is how "NewN=" arises.
        std::string text(size_t(AEGetDescDataSize(&desc)), '\0');
        AEGetDescData(&desc, text.data(), Size(text.size()));
        return (desc.descriptorType == typeFileURL ? "furl:" : "") + text;
    }
    case typeAEList: {
        // Gives the number of items and not their contents: a list holding one text reads "list of
        // 1".
        long n = 0;
        AECountItems(&desc, &n);
        return "list of " + std::to_string(n);
    }
    default:
        return "type " + vltest::FourCharText(desc.descriptorType);
    }
}

// Returns noErr so that the sender sees its event as handled. Neither the reply nor the reference
// constant is used.
OSErr Capture(const AppleEvent* event, AppleEvent*, SRefCon) {
    Seen seen;
    // Has to be read here, while the send is still running; after the sender returns, the flag is
    // down again.
    seen.self = SelfSendFlag;
    OSType id = 0;
    AEGetAttributePtr(event, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr);
    seen.id = vltest::FourCharText(id);
    long count = 0;
    AECountItems(event, &count);
    // Apple event items are numbered from 1, so the loop runs from 1 up to and including the
    // count.
    for (long i = 1; i <= count; ++i) {
        AEKeyword key = 0;
        AEDesc desc;
        // The wild card asks for the item as it was stored, without coercion, so ParamText sees
        // the type the sender really put. An item that can't be read is skipped and has no
        // descriptor to dispose of.
        if (AEGetNthDesc(event, i, typeWildCard, &key, &desc) != noErr)
            continue;
        seen.params.push_back(vltest::FourCharText(key) + "=" + ParamText(desc));
        // AEGetNthDesc hands out a copy that belongs to the caller, so it is disposed of once its
        // text has been taken.
        MyAEDisposeDesc(desc);
    }
    // Sorting makes the comparison independent of the order in which a sender puts its parameters.
    // The order is by character code: "----" comes before the letters, which lets tests find the
    // file at params[0], and capitals precede small letters, so "ArGU" stands before "ArGp".
    std::sort(seen.params.begin(), seen.params.end());
    gSeen.push_back(seen);
    return noErr;
}

// Installing and removing both loop over this list, so the two stay matched. An event whose id is
// absent here never reaches Capture, so a new request needs its id added before it can be tested.
const std::vector<AEEventID> kCaptured = {
    'Ftch', 'Stor', 'List', 'Rmve', 'BBEd', 'MkDr', 'Rena', 'Dupl', 'Crte', 'SCmd', 'SFPm', 'CalS',
    'PCmd', 'MPut', 'FMir', 'MGet', 'MDsk', 'MDkP', 'MDkG', 'Auto', 'HFch', 'HLoF', 'HLst', 'HHed',
    'GWeb', 'Cobj', 'Fopn', 'Flst', 'Fmkd', 'Fcre', 'Frmv', 'Fspm', 'Frnm', 'Fedw'};

// Gives each test a temporary folder, loaded completion caches, the capturing handlers and a set
// of sample arguments. file_ names an item in that folder which the fixture itself does not
// create.
class ActionRequestsTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        home_ = vltest::MakeTempFolder("requests");
        // Set before the caches are loaded, so that code looking up the user's data directory
        // through this variable is led to the temporary folder.
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
        SInt32 component = 0;
        ASSERT_EQ(LoadAutoCompleteCaches(component), noErr);
        for (AEEventID id : kCaptured)
            AEInstallEventHandler(kActionEventClass, id, Capture, nullptr, false);
        // Some tests leave without calling Last(), so events from an earlier test may still be
        // here.
        gSeen.clear();
        FSRef ref;
        FSPathMakeRef(reinterpret_cast<const UInt8*>(home_.c_str()), &ref, nullptr);
        FSCatalogInfo info;
        // The file spec is built from a volume, a folder ID and a name, so just these two fields
        // of the folder are asked for.
        FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr);
        MakeFileSpec(info.volume, info.nodeID, String255("local file"), file_);
        // The expected text of file_ as a parameter, prefix included. It uses the real path
        // because the spec keeps the folder's ID, not the path by which it was reached, and the
        // blank in the name becomes %20.
        fileURL_ = "furl:" + vltest::FileURL(vltest::RealPath(home_)) + "/local%20file";
    }
    void TearDown() override {
        for (AEEventID id : kCaptured)
            AERemoveEventHandler(kActionEventClass, id, Capture, false);
        // The caches are saved while the folder still exists; the tree is removed after that, and
        // the base class is torn down last.
        SaveAutoCompleteCaches();
        vltest::RemoveTree(home_);
        BundleTablesTest::TearDown();
    }
    // The one event the last call sent.
    static Seen Last() {
        // Records a failure when nothing was sent but goes on with an empty Seen, since calling
        // back() on an empty vector is undefined. The comparisons that follow then fail in the
        // ordinary way.
        EXPECT_FALSE(gSeen.empty());
        Seen s = gSeen.empty() ? Seen{} : gSeen.back();
        gSeen.clear();
        return s;
    }
    // Lets a braced list stand inside EXPECT_EQ: without the parentheses of a call, the
    // preprocessor would split the list at its commas.
    static std::vector<std::string> Params(std::initializer_list<std::string> p) { return p; }

    std::string home_, fileURL_;
    FileSpec file_{};
    // none_ serves as an empty user, password or name; senders that go through the usual
    // addressing leave ArGU and ArGp out for it.
    const String255 host_{"h.test"}, user_{"ann"}, password_{"pw"}, none_{""};
    const String2502 path_{"pub/x"};
};

// First a full SFTP download with user and password, then a table showing what each kind of
// transfer adds to the common parameters.
TEST_F(ActionRequestsTest, TransferRequestsCarryTheirKindsParameters) {
    EXPECT_GT(SendTransferRequest(kProtocolSFTP, kActionDN, host_, path_, user_, password_, file_, 0, false),
              -1);
    Seen s = Last();
    EXPECT_EQ(s.id, "Ftch");
    EXPECT_TRUE(s.self);
    EXPECT_FALSE(SelfSendFlag);
    EXPECT_EQ(s.params,
              Params({"----=" + fileURL_, "ArGU=ann", "ArGp=pw", "ArPR=PrSF", "FTPc=pub/x", "FTPh=h.test"}));

    // The extra column holds what comes on top of file, protocol, path and host. A transfer mode
    // shows up for uploads, 1 as ArGB=false and 2 as ArGB=true, while 0 adds nothing and the edit
    // request ignores mode 2. Deleting the source also brings ArOv=FoOv. The two folder kinds
    // carry ArDR even when the dry run is false, and LI differs from CS just by ArFW.
    const struct {
        ActionKind kind;
        SInt32 mode;
        bool dryRun, deleteSource;
        const char* id;
        std::vector<std::string> extra;
    } cases[] = {
        {kActionLI, 0, false, false, "List", {"ArFW=true"}},
        {kActionCS, 0, false, false, "List", {}},
        {kActionUP, 0, false, false, "Stor", {}},
        {kActionUP, 1, false, false, "Stor", {"ArGB=false"}},
        {kActionUP, 2, false, true, "Stor", {"ArDS=true", "ArGB=true", "ArOv=FoOv"}},
        {kActionEW, 2, false, false, "BBEd", {}},
        {kActionMD, 0, true, false, "MGet", {"ArDR=true"}},
        {kActionDB, 0, false, false, "MDsk", {"ArDR=false"}},
    };
    for (const auto& c : cases) {
        SendTransferEvent(kProtocolFTP, c.kind, host_, path_, none_, none_, file_, c.mode, c.dryRun,
                          c.deleteSource);
        s = Last();
        EXPECT_EQ(s.id, c.id) << c.kind;
        // User and password are empty in these calls, so neither ArGU nor ArGp is expected. The
        // extras are appended and the whole is sorted again to match the order Capture produces.
        std::vector<std::string> expected = {"----=" + fileURL_, "ArPR=PrFT", "FTPc=pub/x", "FTPh=h.test"};
        expected.insert(expected.end(), c.extra.begin(), c.extra.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(s.params, expected) << c.kind;
    }
}

TEST_F(ActionRequestsTest, EachRequestPutsItsOwnParameters) {
    const std::vector<std::string> addressing = {"ArPR=PrFT", "FTPc=pub/x", "FTPh=h.test"};
    // Adds the common FTP addressing to a case's own parameters and sorts the result the way
    // Capture does. Cases with another protocol or command path spell out their full list with
    // Params instead.
    auto with = [&](std::vector<std::string> extra) {
        extra.insert(extra.end(), addressing.begin(), addressing.end());
        std::sort(extra.begin(), extra.end());
        return extra;
    };
    const FileSpec& f = file_;
    // The calls are wrapped in lambdas so that they run one at a time in the loop below, each
    // event being taken before the next is sent. Note how empty values differ: a rename with an
    // empty name still puts "NewN=", but a duplicate with an empty name and a folder with an empty
    // location leave their key out. Overwrite mode 0 likewise adds no ArOv, while 3 gives FoRe.
    const struct {
        std::function<SInt16()> send;
        const char* id;
        std::vector<std::string> params;
    } cases[] = {
        {[&] { return SendStoreRequest(kProtocolFTP, host_, path_, none_, none_, f, 0); }, "Stor",
         with({"----=" + fileURL_})},
        {[&] { return SendStoreRequest(kProtocolFTP, host_, path_, none_, none_, f, 3); }, "Stor",
         with({"----=" + fileURL_, "ArOv=FoRe"})},
        {[&] { return SendEditedFileUpload(kProtocolFTP, host_, path_, none_, none_, f); }, "Stor",
         with({"----=" + fileURL_, "ArDS=true", "ArOv=FoOv"})},
        {[&] {
             // The default-handler constant stands for no particular editor, so ArGE is left out;
             // the next case, with a real identifier, carries it.
             return SendEditRequest(kProtocolFTP, host_, path_, none_, none_, String255(kHandlerDefault));
         },
         "BBEd", with({})},
        {[&] {
             return SendEditRequest(kProtocolFTP, host_, path_, none_, none_, String255("org.example.ed"));
         },
         "BBEd", with({"ArGE=org.example.ed"})},
        {[&] { return SendRenameRequest(kProtocolFTP, host_, path_, none_, none_, String255("")); }, "Rena",
         with({"NewN="})},
        {[&] { return SendDuplicateRequest(kProtocolFTP, host_, path_, none_, none_, String255("")); },
         "Dupl", with({})},
        {[&] { return SendDuplicateRequest(kProtocolFTP, host_, path_, none_, none_, String255("y")); },
         "Dupl", with({"NewN=y"})},
        {[&] { return SendCalculateSizeRequest(kProtocolFTP, host_, path_, none_, none_); }, "CalS",
         with({})},
        {[&] { return SendCreateFileRequest(kProtocolFTP, host_, path_, none_, none_); }, "Crte", with({})},
        {[&] { return SendMakeFolderRequest(kProtocolFTP, host_, path_, none_, none_, String255("")); },
         "MkDr", with({})},
        {[&] { return SendMakeFolderRequest(kProtocolFTP, host_, path_, none_, none_, String255("EU")); },
         "MkDr", with({"Loca=EU"})},
        {[&] { return SendRemoveRequest(kProtocolFTP, host_, path_, none_, none_, true); }, "Rmve",
         with({"ArRc=true"})},
        {[&] { return SendServerCommandRequest(host_, String2502("SITE IDLE 60"), none_, none_); }, "SCmd",
         Params({"ArPR=PrFT", "FTPc=SITE IDLE 60", "FTPh=h.test"})},
        {[&] {
             return SendSetPermissionsRequest(kProtocolFTP, host_, path_, none_, none_, String255("640"));
         },
         "SFPm", with({"Perm=640"})},
        {[&] { return SendAutoUploadRequest(kProtocolFTP, host_, path_, none_, none_, f, f); }, "Auto",
         with({"----=" + fileURL_, "Bfol=" + fileURL_})},
        {[&] { return SendHTTPRequest(kProtocolHTTP, kActionDN, host_, path_, none_, none_, f); }, "HFch",
         Params({"----=" + fileURL_, "ArPR=PrHT", "FTPc=pub/x", "FTPh=h.test"})},
        {[&] { return SendHTTPRequestWithoutFile(kProtocolHTTPS, kActionHD, host_, path_, none_, none_); },
         "HHed", Params({"ArPR=PrHS", "FTPc=pub/x", "FTPh=h.test"})},
        {[&] { return SendHTTPRequestWithoutFile(kProtocolHTTP, kActionLD, host_, path_, none_, none_); },
         "HLoF", Params({"ArPR=PrHT", "FTPc=pub/x", "FTPh=h.test"})},
        {[&] { return SendHTTPRequestWithoutFile(kProtocolHTTP, kActionDW, host_, path_, none_, none_); },
         "GWeb", Params({"ArPR=PrHT", "FTPc=pub/x", "FTPh=h.test"})},
        {[&] { return SendHTTPRequestWithoutFile(kProtocolHTTP, kActionMU, host_, path_, none_, none_); },
         "HLst", Params({"ArPR=PrHT", "FTPc=pub/x", "FTPh=h.test"})},
    };
    // The lists are compared whole, so an additional parameter fails a case just as a missing one
    // does. Among the web cases, MU has no event of its own and falls through to 'HLst'.
    for (const auto& c : cases) {
        EXPECT_GT(c.send(), -1) << c.id;
        const Seen s = Last();
        EXPECT_EQ(s.id, c.id);
        EXPECT_EQ(s.params, c.params) << c.id;
    }

    AEDescList list;
    AECreateList(nullptr, 0, false, &list);
    // Index 0 appends to the list, and the length 1 leaves out the terminating null.
    AEPutPtr(&list, 0, typeUTF8Text, "a", 1);
    CFStringRef command = vltest::CFStr("org.example.command");
    SendPluginCommandRequest(host_, path_, none_, none_, command, list);
    // The command and the list can go right after the call: the handler has already run, and the
    // sender worked on a copy of the list.
    CFRelease(command);
    MyAEDisposeDesc(list);
    Seen s = Last();
    EXPECT_EQ(s.id, "PCmd");
    // Unlike the other requests, this one puts ArGU and ArGp even when they are empty, and it has
    // no ArPR.
    EXPECT_EQ(s.params, Params({"ArGU=", "ArGp=", "FTPc=pub/x", "FTPh=h.test", "Iden=org.example.command",
                                "Prms=list of 1"}));

    // The name is decoded but the path is percent-encoded, as in a listing entry; the copy has to
    // keep the two apart.
    FileInfo entry{};
    entry.protocol = kProtocolSFTP;
    entry.action = kActionDN;
    entry.name = "a b";
    entry.path = "src/a%20b";
    entry.host = "s.test";
    entry.user = "ann";
    entry.password = "pw";
    // The action code is dropped from the destination, and the entry's encoded name is added to
    // the folder: "in/" and "a b" give "in/a%20b". The source URL carries the entry's user and
    // password.
    EXPECT_GT(SendCopyRequest(entry, String2502("fLI ftp://bob@d.test/in/")), -1);
    s = Last();
    EXPECT_EQ(s.params, Params({"Dest=ftp://bob@d.test/in/a%20b", "Sour=sftp://ann:pw@s.test/src/a%20b"}));
    EXPECT_EQ(SendCopyRequest(entry, String2502("no url")), -1);
}

TEST_F(ActionRequestsTest, FileCommandsGoToTheScriptingQueueNotTheActionQueue) {
    const struct {
        const char* url;
        const char* id;
        std::vector<std::string> params;
    } cases[] = {
        {"dDN file:///tmp/a.txt", "Fopn", {"FTPc=/tmp/a.txt"}},
        {"dLD file:///tmp/d/", "Flst", {"FTPc=/tmp/d/"}},
        {"dCD file:///tmp/new", "Fmkd", {"FTPc=/tmp/new"}},
        {"dCF file:///tmp/new.txt", "Fcre", {"FTPc=/tmp/new.txt"}},
        {"dRF file:///tmp/old", "Frmv", {"FTPc=/tmp/old"}},
        {"dSP file:///tmp/a;setpermissions=640", "Fspm", {"FTPc=/tmp/a", "Perm=640"}},
        {"dEW file:///tmp/a.txt", "Fedw", {"FTPc=/tmp/a.txt"}},
    };
    for (const auto& c : cases) {
        EXPECT_GT(SendLocalURLCommand(String2502(c.url)), -1) << c.url;
        const Seen s = Last();
        EXPECT_EQ(s.id, c.id);
        // The self-send flag stays down for these commands, in contrast to the action requests.
        EXPECT_FALSE(s.self);
        EXPECT_EQ(s.params, c.params) << c.url;
    }
    // A rename URL has no place for the new name, the second URL lacks the permissions suffix, and
    // the third is no URL at all. Each gives -1 and must send nothing.
    EXPECT_EQ(SendLocalURLCommand(String2502("dRN file:///tmp/a")), -1);
    EXPECT_EQ(SendLocalURLCommand(String2502("dSP file:///tmp/a")), -1);
    EXPECT_EQ(SendLocalURLCommand(String2502("junk")), -1);
    EXPECT_TRUE(gSeen.empty());

    SendRenameFileCommand(String2502("/tmp/a"), String255("b"));
    EXPECT_EQ(Last().params, Params({"FTPc=/tmp/a", "NewN=b"}));
    SendEditWithFileCommand(String2502("/tmp/a"), String255("org.example.ed"));
    EXPECT_EQ(Last().params, Params({"ArGE=org.example.ed", "FTPc=/tmp/a"}));
}

TEST_F(ActionRequestsTest, ARequestNobodyTakesGivesMinusOne) {
    // With no handler for its id the event can't be delivered, and the sender has to turn that
    // error into -1 instead of a return id.
    AERemoveEventHandler(kActionEventClass, 'Rmve', Capture, false);
    EXPECT_EQ(SendRemoveRequest(kProtocolFTP, host_, path_, none_, none_, false), -1);
    EXPECT_TRUE(gSeen.empty());
    AEInstallEventHandler(kActionEventClass, 'Rmve', Capture, nullptr, false);
}

TEST_F(ActionRequestsTest, ListingsRecordTheirURLAndPathOtherRequestsOnlyHostAndUser) {
    // The path holds both an encoded blank and an encoded slash. The cached URL keeps both and
    // names the user but not the password. In the cached path %20 is decoded while %2F stays,
    // since a plain slash would make "c/d" look like two folders.
    SendTransferRequest(kProtocolFTP, kActionLI, host_, String2502("a%20b/c%2Fd/"), user_, password_, file_,
                        0, false);
    // Not a listing, so "pub/x" must not turn up in the path cache. Its host is recorded, and the
    // empty user adds no entry.
    SendRenameRequest(kProtocolFTP, String255("k.test"), path_, none_, none_, String255("n"));
    // Reads the keys of one cache through its getter, whose match and order routines are not
    // needed here. The keys are sorted because a dictionary has no defined order.
    auto keys = [](void (*get)(CFMutableDictionaryRef&, AutoCompleteMatchProc&, AutoCompleteOrderProc&)) {
        CFMutableDictionaryRef cache = nullptr;
        AutoCompleteMatchProc match;
        AutoCompleteOrderProc order;
        get(cache, match, order);
        std::vector<std::string> texts;
        const CFIndex n = CFDictionaryGetCount(cache);
        // Both arrays need room for the full count before CFDictionaryGetKeysAndValues fills them.
        // The keys still belong to the dictionary and are not released.
        std::vector<const void*> k(static_cast<size_t>(n)), v(static_cast<size_t>(n));
        CFDictionaryGetKeysAndValues(cache, k.data(), v.data());
        for (const void* key : k)
            texts.push_back(vltest::TextOf(CFStringRef(key)));
        std::sort(texts.begin(), texts.end());
        return texts;
    };
    EXPECT_EQ(keys(GetAutoCompleteURLCache), Params({"ftp://ann@h.test/a%20b/c%2Fd/"}));
    EXPECT_EQ(keys(GetAutoCompletePathCache), Params({"a b/c%2Fd/"}));
    EXPECT_EQ(keys(GetAutoCompleteHostCache), Params({"h.test", "k.test"}));
    EXPECT_EQ(keys(GetAutoCompleteUserCache), Params({"ann"}));
}

TEST_F(ActionRequestsTest, AWebSiteIsSavedUnderItsLastFolderOrItsHost) {
    // A trailing index.html gives way to its folder, so both manual paths yield "manual Site". The
    // root has no component to use and falls back to the host, whose colon before the port becomes
    // "-". An encoded name is decoded first.
    const struct {
        const char *path, *host, *name;
    } cases[] = {
        {"/docs/manual/index.html", "w.test", "manual Site"},
        {"/docs/manual/", "w.test", "manual Site"},
        {"/", "w.test:8080", "w.test-8080 Site"},
        {"/a%20b", "w.test", "a b Site"},
    };
    for (const auto& c : cases) {
        String255 name;
        WebPageFileName(String2502(c.path), String255(c.host), name);
        EXPECT_EQ(name.Str(), c.name) << c.path;
    }
}

TEST_F(ActionRequestsTest, URLsWithActionCodesBecomeTheirRequests) {
    const std::string home = vltest::RealPath(home_);
    // Downloads use just the folder of file_: the new file is called "a b.txt" after the URL, not
    // "local file". The upload takes file_ itself as its source and is refused without it. SC
    // keeps its command encoded, as "SITE%20HELP", and RF sets ArRc=true.
    const struct {
        const char* url;
        bool withFile;
        const char* id; // nullptr: no request (-1)
        std::vector<std::string> params;
    } cases[] = {
        {"fDN ftp://h.test/pub/a%20b.txt",
         true,
         "Ftch",
         {"----=furl:" + vltest::FileURL(home) + "/a%20b.txt", "ArPR=PrFT", "FTPc=pub/a%20b.txt",
          "FTPh=h.test"}},
        {"fLD ftp://h.test/pub/a.txt",
         true,
         "Ftch",
         {"----=furl:" + vltest::FileURL(home) + "/a.txt", "ArPR=PrFT", "FTPc=pub/a.txt", "FTPh=h.test"}},
        {"fUP ftp://h.test/pub/",
         true,
         "Stor",
         {"----=" + fileURL_, "ArPR=PrFT", "FTPc=pub/", "FTPh=h.test"}},
        {"fUP ftp://h.test/pub/", false, nullptr, {}},
        {"fRF ftp://h.test/pub/old/",
         false,
         "Rmve",
         {"ArPR=PrFT", "ArRc=true", "FTPc=pub/old/", "FTPh=h.test"}},
        {"fSP ftp://h.test/pub/x;setpermissions=640",
         false,
         "SFPm",
         {"ArPR=PrFT", "FTPc=pub/x", "FTPh=h.test", "Perm=640"}},
        {"fSP ftp://h.test/pub/x", false, nullptr, {}},
        {"fRN ftp://h.test/pub/x", false, nullptr, {}},
        {"fSC ftp://h.test/SITE%20HELP", false, "SCmd", {"ArPR=PrFT", "FTPc=SITE%20HELP", "FTPh=h.test"}},
        {"fEW ftp://h.test/pub/x", false, "BBEd", {"ArPR=PrFT", "FTPc=pub/x", "FTPh=h.test"}},
        {"no url", false, nullptr, {}},
    };
    for (const auto& c : cases) {
        const SInt16 id = SendRemoteURLCommand(String2502(c.url), c.withFile ? &file_ : nullptr);
        // A refused URL has to return -1 and also leave no event behind. The vector is cleared
        // even after a failure, so that one stray event does not spoil the cases that follow.
        if (c.id == nullptr) {
            EXPECT_EQ(id, -1) << c.url;
            EXPECT_TRUE(gSeen.empty()) << c.url;
            gSeen.clear();
            continue;
        }
        EXPECT_GT(id, -1) << c.url;
        const Seen s = Last();
        EXPECT_EQ(s.id, c.id) << c.url;
        EXPECT_EQ(s.params, c.params) << c.url;
    }
    // A listing goes to a new temporary file.
    SendRemoteURLCommand(String2502("fLI ftp://h.test/pub/"), nullptr);
    const Seen listing = Last();
    EXPECT_EQ(listing.id, "List");
    ASSERT_FALSE(listing.params.empty());
    // The temporary file's name isn't known in advance, so just the start of the text is compared:
    // rfind with position 0 can match nowhere but at the beginning.
    EXPECT_EQ(listing.params[0].rfind("----=furl:file://", 0), 0u);

    // Web URLs.
    SendWebURLCommand(String2502("hDN http://w.test/d/page.html"), &file_);
    // Web paths keep their leading slash, "/d/page.html", whereas the FTP cases above have
    // "pub/..." without one.
    EXPECT_EQ(Last().params, Params({"----=furl:" + vltest::FileURL(home) + "/page.html", "ArPR=PrHT",
                                     "FTPc=/d/page.html", "FTPh=w.test"}));
    // A header request needs no file, so none is given and "----" is absent; the https scheme
    // shows as PrHS.
    SendWebURLCommand(String2502("gHD https://w.test/x"), nullptr);
    Seen head = Last();
    EXPECT_EQ(head.id, "HHed");
    EXPECT_EQ(head.params, Params({"ArPR=PrHS", "FTPc=/x", "FTPh=w.test"}));
    EXPECT_EQ(SendWebURLCommand(String2502("hRN http://w.test/x"), nullptr), -1);
    SendGetWebSiteRequest(String2502("hDW http://w.test/docs/manual/index.html"), &file_);
    const Seen site = Last();
    EXPECT_EQ(site.id, "GWeb");
    EXPECT_EQ(site.params[0], "----=furl:" + vltest::FileURL(home) + "/manual%20Site");
}

TEST_F(ActionRequestsTest, AFolderChosenToSaveToReceivesTheDownloadAndTheSitesFolder) {
    // The folder itself, as the form of a bookmark keeps where to save to.
    const std::string web = vltest::RealPath(home_) + "/web";
    // The folder has to exist on disk, because what is tested is the difference between a given
    // item that is a folder and one that is not.
    ASSERT_EQ(mkdir(web.c_str(), 0755), 0);
    FileSpec chosen;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(web), chosen, isFolder), noErr);
    ASSERT_TRUE(isFolder);
    // The downloads are expected inside the chosen folder. Were it treated like file_, they would
    // land beside it in the temporary folder.
    const std::string inside = "----=furl:" + vltest::FileURL(web) + "/";
    SendGetWebSiteRequest(String2502("hDW http://w.test/docs/manual/index.html"), &chosen);
    EXPECT_EQ(Last().params.at(0), inside + "manual%20Site");
    SendWebURLCommand(String2502("hDN http://w.test/d/page.html"), &chosen);
    EXPECT_EQ(Last().params.at(0), inside + "page.html");
    SendRemoteURLCommand(String2502("fDN ftp://h.test/pub/a.txt"), &chosen);
    EXPECT_EQ(Last().params.at(0), inside + "a.txt");
}

TEST_F(ActionRequestsTest, DownloadsWithoutAFolderGoToTheDownloadsFolder) {
    FileSpec spec;
    ASSERT_EQ(MakeDownloadFileSpec(spec, nullptr, String255("a:b.txt")), noErr);
    FileSpec folder;
    ASSERT_EQ(GetDownloadsFolder(folder), noErr);
    // A spec names its folder by ID, so the downloads folder is turned into its directory ID
    // before it is compared with spec.parent.
    UInt32 folderID = 0;
    GetFolderDirID(folder, folderID);
    EXPECT_EQ(spec.parent, folderID);
    EXPECT_EQ(HFSUniStrToString(spec.name).Str(), "a-b.txt");
}

TEST_F(ActionRequestsTest, AFailedSendDropsItsPartialFileButNeverACompleteOne) {
    for (AEEventID id : kCaptured)
        AERemoveEventHandler(kActionEventClass, id, Capture, false);
    // The target a sender prepared, and a complete file of the same kind of name.
    FileSpec partial;
    MakeFileSpec(file_.volume, file_.parent, String255("partial.bin"), partial);
    // Going through CreateDownloadTarget is what marks this file as a prepared download;
    // complete.bin is written directly and has no such mark. Both requests then fail for want of a
    // handler, and just the first file may disappear.
    ASSERT_EQ(
        CreateDownloadTarget(fnfErr, false, String2502("fDN ftp://h.test/partial.bin"), 2, 2, false, partial),
        noErr);
    vltest::WriteWholeFile(home_ + "/complete.bin", "the user's own");
    FileSpec complete;
    MakeFileSpec(file_.volume, file_.parent, String255("complete.bin"), complete);
    EXPECT_EQ(SendTransferRequest(kProtocolFTP, kActionDN, host_, path_, none_, none_, partial, 0, false),
              -1);
    EXPECT_EQ(SendTransferRequest(kProtocolFTP, kActionDN, host_, path_, none_, none_, complete, 0, false),
              -1);
    EXPECT_FALSE(vltest::PathExists(home_ + "/partial.bin"));
    EXPECT_EQ(vltest::ReadWholeFile(home_ + "/complete.bin"), "the user's own");
    for (AEEventID id : kCaptured)
        AEInstallEventHandler(kActionEventClass, id, Capture, nullptr, false);
    // Clears the record of files in progress, which is shared state that would otherwise reach
    // into later tests.
    ResetFilesInProgress();
}

TEST_F(ActionRequestsTest, APartialDownloadOpenedAgainIsFetchedIntoItself) {
    FileSpec partial;
    MakeFileSpec(file_.volume, file_.parent, String255("again.bin"), partial);
    // (Made held, as a drag makes it: a partial-download file from the start.)
    ASSERT_EQ(CreateDownloadTarget(fnfErr, false, String2502("sDN sftp://ann@h.test/pub/again.bin"), 1, 2,
                                   true, partial),
              noErr);
    // The new target would otherwise still count as busy, and a busy file is answered with -48
    // instead of being fetched again.
    ResetFilesInProgress();
    EXPECT_EQ(ResumePartialDownloadFile(partial), noErr);
    const Seen s = Last();
    EXPECT_EQ(s.id, "Ftch");
    // The request is rebuilt from the URL stored with the partial file: user, protocol, host and
    // path come from it, and the target is the same file. The URL has no password, so ArGp is
    // missing.
    EXPECT_EQ(s.params, Params({"----=furl:" + vltest::FileURL(vltest::RealPath(home_)) + "/again.bin",
                                "ArGU=ann", "ArPR=PrSF", "FTPc=pub/again.bin", "FTPh=h.test"}));
    EXPECT_EQ(ResumePartialDownloadFile(file_), -43); // no partial download
}

} // namespace
