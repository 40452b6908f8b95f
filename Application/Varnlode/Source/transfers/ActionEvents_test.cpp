/*
 * Checks how the parameters of an Apple event become a transfer's protocol, URL, modes and
 * statuses, working on events and strings without opening a connection. MakeEvent builds an event
 * from key and text pairs, and the fixture's Read passes it through protocol resolution, the
 * reading of the URL parts and composition, giving back one string to compare. Other tests call a
 * single reader or check directly, often from a table of cases. Preferences are shared state: the
 * fixture opens them before a test and releases them afterwards. Events are owned by the code that
 * asked for them and must be disposed there.
 */
#include "transfers/ActionEvents.h"

#include "CoreFoundation/CFPreferences.h"
#include "core/MyAEHelpers.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// An event of the id with text, enumerator and Boolean parameters.
struct Param {
    AEKeyword key;
    std::string text; // "enum:XXXX", "bool:0", "bool:1", "long:N" or text
};

// The prefix of a value picks the descriptor type, so plain text must not itself begin with
// "enum:", "bool:" or "long:". The caller owns the returned event and must release it with
// MyAEDisposeDesc.
AppleEvent MakeEvent(AEEventID id, const std::vector<Param>& params) {
    AEAddressDesc self;
    MakeSelfAddressDesc(self);
    AppleEvent e;
    AECreateAppleEvent(kActionEventClass, id, &self, kAutoGenerateReturnID, 0, &e);
    // AECreateAppleEvent copies the target address, so the descriptor can go before the parameters
    // are added.
    MyAEDisposeDesc(self);
    for (const Param& p : params) {
        if (p.text.rfind("enum:", 0) == 0) {
            const std::string c = p.text.substr(5);
            // Packs four characters with the first in the high byte, so "enum:PrFT" gives the code
            // 'PrFT'. The text after the prefix must have at least four characters.
            PutEnumParam(e, p.key, OSType(c[0] << 24 | c[1] << 16 | c[2] << 8 | c[3]));
        } else if (p.text.rfind("bool:", 0) == 0) {
            PutBooleanParam(e, p.key, p.text[5] == '1');
        } else if (p.text.rfind("long:", 0) == 0) {
            // std::stol throws when no number follows the prefix, so a mistyped row ends its test
            // with an exception.
            const SInt32 n = SInt32(std::stol(p.text.substr(5)));
            AEPutParamPtr(&e, p.key, typeSInt32, &n, sizeof n);
        } else {
            // An empty string still adds a parameter. The rename checks need this: an empty new
            // name gives another status than an absent one.
            PutTextParam(e, p.key, String2502(p.text));
        }
    }
    return e;
}

class ActionEventsTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        // Runs after the base class has set up. A failed ASSERT here keeps the test body from
        // running, but TearDown is still called.
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    }
    void TearDown() override {
        // Sets back what ModesDryRunsAndUnreadParameters changes, so that a later test does not
        // depend on its values. This has to come before the preferences are released.
        for (const char* key : {"TransferMode", "EditWithBinary", "MirrorDryRun"})
            SetPrefBoolean(String255("DEFAULT"), String255(key), false);
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }
    // Resolution and composition as a reader does it; the URL or the status.
    static std::string Read(AEEventID id, const std::vector<Param>& params, bool* recursive = nullptr) {
        AppleEvent e = MakeEvent(id, params);
        const ActionKind kind = ActionKindOfEvent(id);
        // Web kinds lie from 1001 to 1031 and are the plain kind plus 1000: 'HHed' is 1017 and is
        // composed as kind 17. A kind such as 3005 falls outside the range and keeps its number.
        const Boolean web = kind > 1000 && kind < 1032;
        const ActionKind base = web ? kind - 1000 : kind;
        ProtocolKind protocol = 0;
        OSStatus err = ResolveActionProtocol(e, web, protocol);
        std::string result;
        // When resolution fails, nothing more is read and the status itself becomes the result,
        // for example "-900051". The caller's recursive flag is then left untouched.
        if (err == noErr) {
            String255 host, user, password;
            String2502 path, url;
            ReadActionURLParts(e, protocol, base, web, host, path, user, password);
            // The flag depends on the path, so it can be read only after ReadActionURLParts has
            // filled that in.
            if (recursive != nullptr)
                *recursive = ReadRecursiveFlag(e, path);
            err = ComposeActionURL(protocol, base, host, path, user, password, url);
            result = url.Str();
        }
        MyAEDisposeDesc(e);
        return err == noErr ? result : std::to_string(err);
    }
};

TEST_F(ActionEventsTest, EveryActionIdHasItsOwnKind) {
    std::set<AEEventID> ids;
    std::set<ActionKind> kinds;
    for (const ActionEventEntry& e : kActionEvents) {
        ids.insert(e.id);
        kinds.insert(e.kind);
        EXPECT_EQ(ActionKindOfEvent(e.id), e.kind);
    }
    // A set drops duplicates, so 29 ids and 29 kinds together show that no two entries share
    // either one. A new table entry means raising both numbers.
    EXPECT_EQ(ids.size(), 29u);
    EXPECT_EQ(kinds.size(), 29u);
    EXPECT_EQ(ActionKindOfEvent('Ftch'), 2);
    EXPECT_EQ(ActionKindOfEvent('MDkP'), 24);
    EXPECT_EQ(ActionKindOfEvent('HHed'), 1017);
    EXPECT_EQ(ActionKindOfEvent('AAuf'), 3005);
    // An id that is not in the table gives -1, which lies outside the kinds in use.
    EXPECT_EQ(ActionKindOfEvent('GURL'), -1);
    EXPECT_EQ(ActionKindOfEvent('Fopn'), -1);
}

TEST_F(ActionEventsTest, TheProtocolAndURLComeFromTheAddressingSet) {
    const struct {
        AEEventID id;
        std::vector<Param> params;
        // A success starts with a protocol letter, a two-letter action code and a space. A leading
        // minus marks a status: -900051 when the protocol parameter and the URL disagree, -900050
        // for a protocol parameter of the other family, -900049 for an unsuitable scheme, -900027
        // for a host that makes no URL.
        std::string expected;
        // Compared only for rows that succeed; in rows expecting a status the value has no effect.
        bool recursive;
    } cases[] = {
        // A lone sftp URL with a folder path: sftp, recursive.
        {'Ftch', {{keyActionURL, "sftp://h.test/dir/"}}, "sDN sftp://h.test/dir/", true},
        {'Ftch', {{keyActionURL, "sftp://h.test/dir/f"}}, "sDN sftp://h.test/dir/f", false},
        {'Ftch',
         {{keyActionURL, "sftp://h.test/dir/"}, {keyActionRecursive, "bool:0"}},
         "sDN sftp://h.test/dir/",
         false},
        // 'ArPR' and the URL disagree.
        {'Ftch', {{keyActionProtocol, "enum:PrFT"}, {keyActionURL, "sftp://h.test/f"}}, "-900051", false},
        {'Ftch',
         {{keyActionProtocol, "enum:PrSF"}, {keyActionURL, "sftp://h.test/f"}},
         "sDN sftp://h.test/f",
         false},
        {'List', {{keyActionSFTP, "bool:1"}, {keyActionURL, "ftp://h.test/"}}, "-900051", true},
        // A plain event's http URL is WebDAV; the web event's stays http.
        {'Ftch', {{keyActionURL, "http://h.test/d/f"}}, "wDN webdav://h.test/d/f", false},
        {'HFch', {{keyActionURL, "http://h.test/d/f"}}, "hDN http://h.test/d/f", false},
        {'HFch', {{keyActionURL, "sftp://h.test/f"}}, "-900049", false},
        {'HFch', {{keyActionProtocol, "enum:PrFT"}, {keyActionHost, "h.test"}}, "-900050", true},
        // The separate parts replace what the URL gives.
        {'Ftch',
         {{keyActionURL, "ftp://ann:pw@h.test/a"},
          {keyActionPath, "b/c"},
          {keyActionHost, "k.test:2121"},
          {keyActionUser, "bob"}},
         "fDN ftp://bob:pw@k.test:2121/b/c",
         false},
        // Without a URL: the default protocol and the parts alone; a web
        // event's empty path is "/".
        {'Rmve', {{keyActionHost, "h.test"}, {keyActionPath, "x"}}, "fRF ftp://h.test/x", false},
        {'HLst', {{keyActionHost, "h.test"}}, "hLI http://h.test/", true},
        // A scheme no protocol of the family speaks.
        {'Ftch',
         {{keyActionURL, "gopher://g.test/x"}, {keyActionHost, "h.test"}, {keyActionPath, "y"}},
         "-900049",
         false},
        {'Ftch', {{keyActionURL, "file:///tmp/x"}}, "-900049", false},
        {'Ftch', {{keyActionProtocol, "enum:PrHT"}, {keyActionHost, "h.test"}}, "-900050", false},
        // A host that cannot make a URL.
        {'Ftch', {{keyActionHost, "h test/x"}, {keyActionPath, "y"}}, "-900027", false},
    };
    for (const auto& c : cases) {
        bool recursive = false;
        // The failure message prints the first parameter, so each row needs at least one.
        EXPECT_EQ(Read(c.id, c.params, &recursive), c.expected) << c.params[0].text;
        if (c.expected[0] != '-') {
            EXPECT_EQ(recursive, c.recursive) << c.params[0].text;
        }
    }
}

TEST_F(ActionEventsTest, OverwriteValuesSetBothModes) {
    const struct {
        // An empty value leaves the parameter out of the event altogether.
        std::string value;
        bool set;
        SInt32 file, folder;
    } cases[] = {
        {"enum:FoAk", true, 1, 1},  {"enum:FoOv", true, 2, 2},  {"enum:FoRe", true, 3, 1},
        {"enum:FoMe", true, 2, 3},  {"enum:FoAb", true, 4, 4},  {"long:1001", true, 1, 1},
        {"long:1002", true, 2, 2},  {"long:1003", true, 2, 3},  {"long:1004", true, 4, 4},
        {"long:1005", false, 9, 9}, {"enum:Nope", false, 9, 9}, {"", false, 9, 9},
    };
    for (const auto& c : cases) {
        std::vector<Param> params;
        if (!c.value.empty())
            params.push_back({keyActionOverwrite, c.value});
        AppleEvent e = MakeEvent('Stor', params);
        // 9 is not a mode in the table, so finding it afterwards proves that an absent or unknown
        // value left both variables alone. "long:1005" returns false and keeps 9 and 9, while
        // "enum:FoRe" sets 3 and 1.
        SInt32 file = 9, folder = 9;
        EXPECT_EQ(bool(ReadOverwriteModes(e, file, folder)), c.set) << c.value;
        EXPECT_EQ(file, c.file) << c.value;
        EXPECT_EQ(folder, c.folder) << c.value;
        MyAEDisposeDesc(e);
    }
}

TEST_F(ActionEventsTest, ChecksFailAnItemBeforeAnyServerIsReached) {
    // Host and path where the kind needs them.
    EXPECT_EQ(CheckActionAddress(2, String255(""), String255("x")), -1715);
    for (ActionKind k : {5, 8, 9, 10, 11, 14, 15})
        EXPECT_EQ(CheckActionAddress(k, String255("h"), String255("")), -1715) << k;
    // These kinds accept an empty path, unlike the group above, but still have a host.
    for (ActionKind k : {2, 3, 7, 12, 13, 18})
        EXPECT_EQ(CheckActionAddress(k, String255("h"), String255("")), noErr) << k;

    // 'NewN' of a rename: missing, empty, given; a duplicate's is optional.
    String255 name;
    AppleEvent missing = MakeEvent('Rena', {});
    AppleEvent empty = MakeEvent('Rena', {{keyActionNewName, ""}});
    AppleEvent given = MakeEvent('Rena', {{keyActionNewName, "b.txt"}});
    EXPECT_EQ(ReadNewNameParameter(missing, true, name), errAEDescNotFound);
    EXPECT_EQ(ReadNewNameParameter(empty, true, name), -1715);
    EXPECT_EQ(ReadNewNameParameter(given, true, name), noErr);
    EXPECT_EQ(name.Str(), "b.txt");
    // name still holds "b.txt" from the call before, so the next check shows that an absent
    // optional name clears the variable instead of leaving the old value.
    EXPECT_EQ(ReadNewNameParameter(missing, false, name), noErr);
    EXPECT_TRUE(name.Empty());
    for (AppleEvent* e : {&missing, &empty, &given})
        MyAEDisposeDesc(*e);

    EXPECT_EQ(CheckServerCommandProtocol(kProtocolFTP), noErr);
    EXPECT_EQ(CheckServerCommandProtocol(kProtocolSFTP), -206);

    // 'Perm' of a set-permissions item.
    const struct {
        // Permissions are added to the URL as ";setpermissions=". "rwx" is refused for FTP with
        // errAECoercionFail, unless the URL already carries a value such as 600, which then
        // stands. The S3 row takes the word "public-read" instead of digits.
        std::vector<Param> params;
        const char* url;
        OSStatus status;
        const char* result;
    } perms[] = {
        {{{keyActionPermissions, "640"}},
         "fSP ftp://h.test/f",
         noErr,
         "fSP ftp://h.test/f;setpermissions=640"},
        {{{keyActionPermissions, "rwx"}},
         "fSP ftp://h.test/f;setpermissions=600",
         noErr,
         "fSP ftp://h.test/f;setpermissions=600"},
        {{{keyActionPermissions, "rwx"}}, "fSP ftp://h.test/f", errAECoercionFail, "fSP ftp://h.test/f"},
        {{}, "fSP ftp://h.test/f", errAEDescNotFound, "fSP ftp://h.test/f"},
        {{{keyActionPermissions, "public-read"}},
         "aSP s3://b.test/f",
         noErr,
         "aSP s3://b.test/f;setpermissions=public-read"},
    };
    for (const auto& p : perms) {
        AppleEvent e = MakeEvent('SFPm', p.params);
        String2502 url(p.url);
        const ProtocolKind protocol = URLCodeProtocol(url);
        EXPECT_EQ(ApplyPermissionsParameter(e, protocol, url), p.status) << p.url;
        // Checked for failures too: a refused or missing parameter must leave the URL as it was.
        EXPECT_EQ(url.Str(), p.result);
        MyAEDisposeDesc(e);
    }

    String2502 folder("fRF ftp://h.test/dir/");
    RemoveTrailingSlashFromURLPath(folder);
    EXPECT_EQ(folder.Str(), "fRF ftp://h.test/dir");
}

TEST_F(ActionEventsTest, AnUploadToAFolderPathTakesTheFilesEncodedName) {
    const std::string dir = vltest::MakeTempFolder("action-events");
    FSRef ref;
    FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.c_str()), &ref, nullptr);
    FileSpec folder, file;
    ASSERT_EQ(FSRefToFileSpec(ref, folder), noErr);
    FSCatalogInfo info;
    // The folder's spec names it within its parent. A spec for something inside it needs the
    // folder's own node ID as the directory, which is fetched here.
    FSGetCatalogInfo(&ref, kFSCatInfoNodeID, &info, nullptr, nullptr, nullptr);
    // The test never creates this file; the spec supplies its name. The space and the percent sign
    // are there to be escaped, as %20 and %25.
    MakeFileSpec(folder.volume, info.nodeID, String255("a b%.txt"), file);
    String2502 url("fUP ftp://h.test/up/");
    EXPECT_EQ(AppendUploadName(url, file), noErr);
    EXPECT_EQ(url.Str(), "fUP ftp://h.test/up/a%20b%25.txt");
    String2502 named("fUP ftp://h.test/up/other.txt");
    // A path without a trailing slash already names its target, so the local name is not added.
    EXPECT_EQ(AppendUploadName(named, file), noErr);
    EXPECT_EQ(named.Str(), "fUP ftp://h.test/up/other.txt");
    vltest::RemoveTree(dir);
}

TEST_F(ActionEventsTest, ModesDryRunsAndUnreadParameters) {
    SetPrefInteger(String255("DEFAULT"), String255("TransferMode"), 1);
    AppleEvent none = MakeEvent('Ftch', {});
    AppleEvent binary = MakeEvent('Ftch', {{keyActionBinary, "bool:1"}});
    AppleEvent text = MakeEvent('BBEd', {{keyActionBinary, "bool:0"}});
    const String2502 url("fDN ftp://h.test/f");
    // A Boolean in the event decides the mode: true gives 2 and false gives 1, the latter shown
    // for kind 14. Without it, the plain kind 3 gives 0.
    EXPECT_EQ(ReadTransferModeParameter(binary, 2, false, url), 2);
    EXPECT_EQ(ReadTransferModeParameter(text, 14, false, url), 1);
    EXPECT_EQ(ReadTransferModeParameter(none, 3, false, url), 0);
    // Kept as a reference instead of a fixed number: kind 5, and kind 3 when read as a web event,
    // must fall back to the same mode as kind 2.
    const SInt32 current = ReadTransferModeParameter(none, 2, false, url);
    EXPECT_EQ(ReadTransferModeParameter(none, 5, false, url), current);
    EXPECT_EQ(ReadTransferModeParameter(none, 3, true, url), current);
    SetPrefBoolean(String255("DEFAULT"), String255("EditWithBinary"), true);
    EXPECT_EQ(ReadTransferModeParameter(none, 14, false, url), 2);

    AppleEvent dry = MakeEvent('MGet', {{keyActionDryRun, "bool:1"}});
    AppleEvent wet = MakeEvent('MGet', {{keyActionDryRun, "bool:0"}});
    EXPECT_TRUE(ReadDryRunParameter(dry, url));
    EXPECT_FALSE(ReadDryRunParameter(wet, url));
    SetPrefBoolean(String255("DEFAULT"), String255("MirrorDryRun"), true);
    // The preference wins over an explicit false in the event, so a dry run happens if either one
    // asks for it.
    EXPECT_TRUE(ReadDryRunParameter(wet, url));

    // A parameter the reader never read fails the item.
    AppleEvent extra = MakeEvent('Ftch', {{keyActionHost, "h.test"}, {keyActionNewName, "x"}});
    String255 host, user, password;
    String2502 path;
    ReadActionURLParts(extra, kProtocolFTP, 2, false, host, path, user, password);
    // The host has been read but the new name has not, so the request is refused. Reading the name
    // below, even as an optional parameter, is enough to make the same check pass.
    EXPECT_EQ(CheckRequiredParams(extra), errAEEventNotHandled);
    String255 name;
    ReadNewNameParameter(extra, false, name);
    EXPECT_EQ(CheckRequiredParams(extra), noErr);
    for (AppleEvent* e : {&none, &binary, &text, &dry, &wet, &extra})
        MyAEDisposeDesc(*e);
}

TEST_F(ActionEventsTest, CopyEndpointsAreRemoteFilesOrForTheSourceWebPages) {
    AppleEvent e = MakeEvent('Cobj', {{keyActionCopySource, "http://w.test/page.html"},
                                      {keyActionCopyDestination, "sftp://ann:pw@h.test/in/page.html"}});
    String2502 source, destination;
    EXPECT_EQ(ReadCopyEndpoint(e, keyActionCopySource, source), noErr);
    EXPECT_EQ(source.Str(), "hDN http://w.test/page.html");
    EXPECT_EQ(ReadCopyEndpoint(e, keyActionCopyDestination, destination), noErr);
    // The keyword decides the action code: the source is prefixed as "DN" and the destination as
    // "UP".
    EXPECT_EQ(destination.Str(), "sUP sftp://ann:pw@h.test/in/page.html");
    MyAEDisposeDesc(e);

    AppleEvent bad = MakeEvent(
        'Cobj', {{keyActionCopySource, "not a url at all"}, {keyActionCopyDestination, "http://w.test/x"}});
    EXPECT_EQ(ReadCopyEndpoint(bad, keyActionCopySource, source), -900027);
    // This URL is well formed, but a web page can only be a source, so it gets the same status as
    // text that is no URL. An absent endpoint gives errAEDescNotFound instead.
    EXPECT_EQ(ReadCopyEndpoint(bad, keyActionCopyDestination, destination), -900027);
    MyAEDisposeDesc(bad);
    AppleEvent missing = MakeEvent('Cobj', {});
    EXPECT_EQ(ReadCopyEndpoint(missing, keyActionCopySource, source), errAEDescNotFound);
    MyAEDisposeDesc(missing);
}

} // namespace
