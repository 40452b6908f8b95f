/*
 * Tests the upload-permission rules through their public functions, from the text of the keys to
 * the stored preference file. The fixture starts each test with an empty preference and a freshly
 * loaded table, and shuts the table down afterwards. Two helpers turn a Boolean result and its
 * output text into one string, so that a single comparison covers both. The last test shuts down
 * and starts up again by itself to follow the rules to disk and back.
 */
#include "model/UploadPermissions.h"

#include "CoreFoundation/CFPreferences.h"
#include "core/MyCFBasics.h"
#include "core/MyStringLists.h"
#include "model/BundleTablesTest.h"
#include "model/Preferences.h"
#include "TestSupport/PythonOracle.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using String2767 = SafeStr<2767>;

class UploadPermissionsTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        // Shutdown writes the table to the preference, so rules of an earlier test could come back
        // here. The value has to be cleared before start-up loads it.
        CFPreferencesSetAppValue(kUploadPermissionsPrefKey, nullptr, kCFPreferencesCurrentApplication);
        SInt32 code = 0;
        ASSERT_EQ(UploadPermissionsStartup(code), noErr);
    }
    void TearDown() override {
        UploadPermissionsShutdown();
        BundleTablesTest::TearDown();
    }
    // The key starts as "junk", so a failure that did not empty it would show up as "(none:junk)"
    // instead of "(none:)".
    static std::string Key(ProtocolKind p, const char* host, const char* path, SInt32 level = 0) {
        String2767 key("junk");
        Boolean ok = BuildUploadPermKey(p, String255(host), String2502(path), level, key);
        return ok ? key.Str() : "(none:" + key.Str() + ")";
    }
    // A leading "!" stands for a false result and the mode text follows. "!" alone means no rule
    // was found; "!644" means one was found but is not valid for the protocol.
    static std::string Find(ProtocolKind p, const char* host, const char* path) {
        String2767 mode;
        Boolean ok = FindUploadPermissions(p, String255(host), String2502(path), mode);
        return (ok ? "" : "!") + mode.Str();
    }
};

TEST_F(UploadPermissionsTest, KeysNameProtocolHostAndFolder) {
    // The "a.png" rows climb one folder per level: level 3 is the root, whose key has no path, and
    // level 4 has no folder left. A port is dropped only if it is the default of that protocol, so
    // 22 goes for SFTP but 21 stays.
    struct Case {
        ProtocolKind protocol;
        const char* host;
        const char* path;
        SInt32 level;
        const char* key;
    } cases[] = {
        {kProtocolFTP, "FTP.Example.com:21", "/www/images/", 0, "fLI ftp.example.com /www/images"},
        {kProtocolFTP, "ftp.example.com", "/www/images/a.png", 1, "fLI ftp.example.com /www/images"},
        {kProtocolFTP, "ftp.example.com", "/www/images/a.png", 2, "fLI ftp.example.com /www"},
        {kProtocolFTP, "ftp.example.com", "/www/images/a.png", 3, "fLI ftp.example.com"},
        {kProtocolFTP, "ftp.example.com", "/www/images/a.png", 4, "(none:)"},
        {kProtocolFTP, "ftp.example.com:2121", "/", 0, "fLI ftp.example.com:2121"},
        {kProtocolSFTP, "Host.example;SSH", "/home", 0, "sLI host.example /home"},
        {kProtocolSFTP, "host.example:22", "/home", 0, "sLI host.example /home"},
        {kProtocolSFTP, "host.example:21", "/home", 0, "sLI host.example:21 /home"},
        {kProtocolS3, "bucket.s3.example", "/key", 0, "aLI bucket.s3.example /key"},
        {kProtocolWebDAV, "dav.example", "/x", 0, "(none:)"},
        {kProtocolHTTP, "www.example", "/x", 0, "(none:)"},
        {kProtocolFile, "", "/tmp", 0, "(none:)"},
        {kProtocolFTP, "-oProxyCommand=x", "/x", 0, "(none:)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Key(c.protocol, c.host, c.path, c.level), c.key)
            << c.host << " " << c.path << " " << c.level;

    struct Parse {
        const char* key;
        ProtocolKind protocol;
        const char* host;
        const char* path;
    } parses[] = {
        {"fLI ftp.example.com /www/a b", kProtocolFTP, "ftp.example.com", "/www/a b"},
        {"sLI host.example", kProtocolSFTP, "host.example", "/"},
        {"zz", kProtocolNone, "", ""},
        {"", kProtocolNone, "", ""},
    };
    for (const Parse& p : parses) {
        // The outputs start with values that no row expects, which shows that the parser sets all
        // three even when the key is not valid.
        ProtocolKind kind = 99;
        String255 host("x");
        String2502 path("x");
        ParseUploadPermKey(String2767(p.key), kind, host, path);
        EXPECT_EQ(kind, p.protocol) << p.key;
        EXPECT_EQ(host.Str(), p.host) << p.key;
        EXPECT_EQ(path.Str(), p.path) << p.key;
    }
}

TEST_F(UploadPermissionsTest, TheDeepestRuleWinsAndAnInvalidOneEndsTheLookup) {
    const String255 host("ftp.example.com");
    SetUploadPermission(kProtocolFTP, host, String2502("/www"), String255("644"));
    SetUploadPermission(kProtocolFTP, host, String2502("/www/images/"), String255("0600"));
    EXPECT_EQ(Find(kProtocolFTP, "ftp.example.com", "/www/images/a.png"), "0600");
    // The lookup spells the server differently from the rule; both lead to the host key
    // "ftp.example.com".
    EXPECT_EQ(Find(kProtocolFTP, "FTP.example.com:21", "/www/b.html"), "644");
    EXPECT_EQ(Find(kProtocolFTP, "ftp.example.com", "/c.txt"), "!");
    // The same server and folder under another protocol have a key of their own, so the FTP rule
    // does not apply.
    EXPECT_EQ(Find(kProtocolSFTP, "ftp.example.com", "/www/b.html"), "!");

    SetUploadPermission(kProtocolFTP, host, String2502("/"), String255("640"));
    EXPECT_EQ(Find(kProtocolFTP, "ftp.example.com", "/c.txt"), "640");

    // Without the trailing slash this is the same key as before, so "0600" is replaced. The new
    // mode is not valid for FTP, and the valid rule of "/www" must not step in for it.
    SetUploadPermission(kProtocolFTP, host, String2502("/www/images"), String255("public-read"));
    EXPECT_EQ(Find(kProtocolFTP, "ftp.example.com", "/www/images/a.png"), "!public-read");

    // Validity depends on the protocol: S3 takes the name "public-read" and refuses "644", the
    // reverse of FTP.
    SetUploadPermission(kProtocolS3, String255("b.example"), String2502("/"), String255("public-read"));
    SetUploadPermission(kProtocolS3, String255("b.example"), String2502("/x"), String255("644"));
    EXPECT_EQ(Find(kProtocolS3, "b.example", "/y"), "public-read");
    EXPECT_EQ(Find(kProtocolS3, "b.example", "/x/z"), "!644");

    // With the deeper rule gone, the lookup climbs on to "/www" and finds "644". Removing a rule
    // that does not exist changes nothing.
    RemoveUploadPermission(kProtocolFTP, host, String2502("/www/images"));
    RemoveUploadPermission(kProtocolFTP, host, String2502("/nothing/here"));
    EXPECT_EQ(Find(kProtocolFTP, "ftp.example.com", "/www/images/a.png"), "644");

    // WebDAV gets no rule key, so this call stores nothing and the lookup finds nothing.
    SetUploadPermission(kProtocolWebDAV, String255("dav.example"), String2502("/"), String255("644"));
    EXPECT_EQ(Find(kProtocolWebDAV, "dav.example", "/a"), "!");
}

TEST_F(UploadPermissionsTest, PlacesAreListedInByteOrderPerProtocol) {
    // The paths are set out of order so that the expected order has to come from the listing. It
    // puts upper case before lower case and a folder before what it contains.
    for (const char* path : {"/www/b", "/", "/www", "/WWW", "/www/a"})
        SetUploadPermission(kProtocolFTP, String255("h.example"), String2502(path), String255("644"));
    // This rule must be missing from the FTP list below.
    SetUploadPermission(kProtocolSFTP, String255("h.example"), String2502("/s"), String255("644"));
    Handle list = nullptr;
    ListUploadPermissionPlaces(kProtocolFTP, list);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> got;
    // String lists count from 1, so the last index is the count itself. The texts are copied out
    // before the list is disposed of.
    for (UInt32 i = 1; i <= StringListCount(list); ++i) {
        String2767 s;
        StringListGet(list, i, s);
        got.push_back(s.Str());
    }
    DisposeStringList(list);
    EXPECT_EQ(got, (std::vector<std::string>{"h.example /", "h.example /WWW", "h.example /www",
                                             "h.example /www/a", "h.example /www/b"}));
}

TEST_F(UploadPermissionsTest, RulesSurviveARestartThroughThePreference) {
    SetUploadPermission(kProtocolFTP, String255("h.example"), String2502("/www"), String255("755"));
    // Shutdown only hands the table to the preferences; the synchronize call after it brings the
    // values to the file that is read next.
    UploadPermissionsShutdown();
    ASSERT_EQ(SynchronizePreferences(), noErr);
    const std::string file =
        std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode/com.tamvoro.varnlode.plist";
    // Python's plistlib reads the file independently of the program's own preference code. The
    // path goes in as a line of standard input, so it needs no quoting inside the script.
    EXPECT_EQ(vltest::RunPythonLines("import plistlib,sys\n"
                                     "d=plistlib.load(open(sys.stdin.readline().strip(),'rb'))\n"
                                     "print(d['UploadPermissions'])\n",
                                     {file}),
              std::vector<std::string>{"{'fLI h.example /www': '755'}"});

    // A stored value that is no dictionary is ignored and replaced.
    CFPreferencesSetAppValue(kUploadPermissionsPrefKey, CFSTR("junk"), kCFPreferencesCurrentApplication);
    // The table was already shut down above, so this start-up loads purely from the preference,
    // and the rule for "/www" must be gone.
    SInt32 code = 0;
    ASSERT_EQ(UploadPermissionsStartup(code), noErr);
    EXPECT_EQ(Find(kProtocolFTP, "h.example", "/www/x"), "!");
    CFPreferencesSetAppValue(kUploadPermissionsPrefKey, nullptr, kCFPreferencesCurrentApplication);
}

} // namespace
