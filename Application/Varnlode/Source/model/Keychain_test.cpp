// Runs against gnome-keyring on a private session bus (see KeyringSession.h).
#include "model/Keychain.h"

#include "BundleTablesTest.h"
#include "Security/Security.h"
#include "TestSupport/KeyringSession.h"
#include "core/MyDiagnostics.h"
#include "core/MyStrings.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const bool kInSession = (vltest::EnterKeyringSession(), true);

std::vector<std::string> Texts(CFArrayRef array) {
    std::vector<std::string> out;
    for (CFIndex i = 0; array != nullptr && i < CFArrayGetCount(array); ++i)
        out.push_back(
            PascalStringFromCFString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, i))).Str());
    return out;
}

// The label, port and description of the one item of the code and server.
struct StoredItem {
    int count = 0;
    std::string label, description;
    UInt32 port = 0;
};

StoredItem ReadStored(OSType code, const std::string& server) {
    StoredItem out;
    UInt32 protocol = code;
    SecKeychainAttribute query[] = {
        {kSecProtocolItemAttr, sizeof protocol, &protocol},
        {kSecServerItemAttr, UInt32(server.size()), const_cast<char*>(server.data())}};
    SecKeychainAttributeList queryList = {2, query};
    SecKeychainSearchRef search = nullptr;
    if (SecKeychainSearchCreateFromAttributes(nullptr, kSecInternetPasswordItemClass, &queryList, &search) !=
        0)
        return out;
    SecKeychainItemRef item = nullptr;
    while (SecKeychainSearchCopyNext(search, &item) == 0) {
        ++out.count;
        SecKeychainAttribute attrs[] = {{kSecLabelItemAttr, 0, nullptr},
                                        {kSecDescriptionItemAttr, 0, nullptr},
                                        {kSecPortItemAttr, 0, nullptr}};
        SecKeychainAttributeList list = {3, attrs};
        if (SecKeychainItemCopyContent(item, nullptr, &list, nullptr, nullptr) == 0) {
            out.label.assign(static_cast<char*>(attrs[0].data), attrs[0].length);
            out.description.assign(static_cast<char*>(attrs[1].data), attrs[1].length);
            if (attrs[2].length == sizeof(UInt32))
                std::memcpy(&out.port, attrs[2].data, sizeof(UInt32));
            SecKeychainItemFreeContent(&list, nullptr);
        }
        CFRelease(item);
    }
    CFRelease(search);
    return out;
}

std::string Shell(const std::string& command) {
    int status = 0;
    std::string out = vltest::RunCommand(command, status);
    EXPECT_EQ(status, 0) << command;
    return out;
}

std::vector<std::string> gLogLines;
void CaptureLine(const void* bytes, SInt32 length) {
    gLogLines.emplace_back(static_cast<const char*>(bytes), size_t(length));
}

class KeychainTest : public BundleTablesTest {};

TEST(KeychainCodes, LabelsPortsAndHTTPKinds) {
    struct Case {
        OSType code;
        const char* label;
        UInt16 port;
        bool http;
    } cases[] = {
        {'ftp ', "FTP", 21, false},
        {'ftps', "FTP/TLS-SSL", 21, false},
        {'ftpx', "FTP Proxy", 21, false},
        {'ssh ', "SSH/SFTP", 22, false},
        {'http', "HTTP", 80, true},
        {'htps', "HTTPS", 443, true},
        {'htpx', "HTTP Proxy", 80, true},
        {'htsx', "HTTPS Proxy", 443, true},
        {'azS3', "Amazon S3", 80, false},
        {'rsCF', "Rackspace Cloud Files", 443, false},
        {'ggST', "Google Storage", 443, false},
        {'s3  ', "", 0, false}, // a code outside the table
        {'xxxx', "", 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeychainCodeLabel(c.code).Str(), c.label) << c.label;
        EXPECT_EQ(KeychainDefaultPort(c.code), c.port) << c.label;
        EXPECT_EQ(IsKeychainHTTPCode(c.code), c.http) << c.label;
    }
}

TEST(KeychainCodes, SplitServer) {
    struct Case {
        OSType code;
        const char* text;
        const char* host;
        UInt16 port;
    } cases[] = {
        {'http', "web.example:80", "web.example", 0},
        {'http', "web.example", "web.example", 0},
        {'http', "web.example:8080", "web.example", 8080},
        {'htps', "s.example:443", "s.example", 0},
        {'ftp ', "ftp.example", "ftp.example", 21},
        {'ftp ', "ftp.example:2121", "ftp.example", 2121},
        {'ftp ', "ftp.example:0", "ftp.example", 21},
        {'ssh ', "h 2222", "h", 2222},
        {'xxxx', "h", "h", 0},
    };
    for (const Case& c : cases) {
        String255 host;
        UInt16 port = 1;
        SplitKeychainServer(c.code, String255(c.text), host, port);
        EXPECT_EQ(host.Str(), c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

// What an internet store leaves in the keychain: the port after splitting,
// the label and the description.
TEST_F(KeychainTest, StoredInternetItems) {
    struct Case {
        OSType code;
        const char* hostText;
        const char* server;
        UInt32 port;
        const char* label;
        const char* description;
    } cases[] = {
        {'http', "web.example:80", "web.example", 0, "web.example (u)", "HTTP"},
        {'ftp ', "ftp.example", "ftp.example", 21, "ftp.example (u)", "FTP"},
        {'ftp ', "alt.example:2121", "alt.example", 2121, "alt.example:2121 (u)", "FTP"},
        {'ssh ', "ssh.example:22", "ssh.example", 22, "ssh.example (u)", "SSH/SFTP"},
    };
    String255 templ = GetTable128String(kKeychainDescriptionItem);
    ASSERT_NE(templ.Str().find("^1"), std::string::npos);
    for (const Case& c : cases) {
        ASSERT_EQ(
            StoreKeychainInternetPassword(c.code, String255(c.hostText), String255("u"), String255("pw")), 0)
            << c.hostText;
        StoredItem item = ReadStored(c.code, c.server);
        EXPECT_EQ(item.count, 1) << c.hostText;
        EXPECT_EQ(item.port, c.port) << c.hostText;
        EXPECT_EQ(item.label, c.label) << c.hostText;
        std::string description = templ.Str();
        description.replace(description.find("^1"), 2, c.description);
        EXPECT_EQ(item.description, description) << c.hostText;
        String255 password;
        EXPECT_EQ(LookupKeychainInternetPassword(c.code, String255(c.hostText), String255("u"), password), 0);
        EXPECT_EQ(password.Str(), "pw") << c.hostText;
    }
}

TEST_F(KeychainTest, StoringAgainReplacesThePasswordOfTheOneItem) {
    ASSERT_EQ(
        StoreKeychainInternetPassword('ftp ', String255("again.example"), String255("u"), String255("old")),
        0);
    ASSERT_EQ(StoreKeychainInternetPassword('ftp ', String255("again.example:21"), String255("u"),
                                            String255("new")),
              0);
    CFMutableArrayRef array = nullptr;
    FindKeychainItemsByServerAndAccount('ftp ', String255("again.example"), String255("u"), array);
    EXPECT_EQ(Texts(array), (std::vector<std::string>{"again.example", "u", "new"}));
    CFRelease(array);
    EXPECT_EQ(ReadStored('ftp ', "again.example").label, "again.example (u)");
}

TEST_F(KeychainTest, LookupsThatFailEmptyThePassword) {
    String255 password("stale");
    EXPECT_EQ(LookupKeychainInternetPassword('ftp ', String255("none.example"), String255("u"), password),
              errSecItemNotFound);
    EXPECT_TRUE(password.Empty());
    password = "stale";
    EXPECT_EQ(FindKeychainGenericPassword(String255("/no/such/key"), String255(), password),
              errSecItemNotFound);
    EXPECT_TRUE(password.Empty());
}

TEST_F(KeychainTest, FoundItemsKeepTheAskedPort) {
    ASSERT_EQ(
        StoreKeychainInternetPassword('ftp ', String255("ports.example"), String255("a"), String255("p21")),
        0);
    ASSERT_EQ(StoreKeychainInternetPassword('ftp ', String255("ports.example:2121"), String255("b"),
                                            String255("p2121")),
              0);
    struct Case {
        const char* hostText;
        std::vector<std::string> found;
    } cases[] = {
        {"ports.example", {"ports.example", "a", "p21"}},
        {"ports.example:21", {"ports.example", "a", "p21"}},
        {"ports.example:2121", {"ports.example:2121", "b", "p2121"}},
        {"ports.example:2222", {}},
    };
    for (const Case& c : cases) {
        CFMutableArrayRef array = nullptr;
        FindKeychainItemsByServerAndAccount('ftp ', String255(c.hostText), String255(), array);
        ASSERT_NE(array, nullptr);
        EXPECT_EQ(Texts(array), c.found) << c.hostText;
        CFRelease(array);
    }
}

TEST_F(KeychainTest, S3LookupsFallBackOnTheOldCode) {
    String255 password;
    ASSERT_EQ(StoreKeychainInternetPassword('s3  ', String255("bucket.example"), String255("key"),
                                            String255("old")),
              0);
    EXPECT_EQ(LookupKeychainInternetPassword('azS3', String255("bucket.example"), String255("key"), password),
              0);
    EXPECT_EQ(password.Str(), "old");
    CFMutableArrayRef array = nullptr;
    FindKeychainItemsByServerAndAccount('azS3', String255("bucket.example"), String255("key"), array);
    EXPECT_EQ(Texts(array), (std::vector<std::string>{"bucket.example", "key", "old"}));
    CFRelease(array);
    // An item under the current code wins.
    ASSERT_EQ(StoreKeychainInternetPassword('azS3', String255("bucket.example"), String255("key"),
                                            String255("new")),
              0);
    EXPECT_EQ(LookupKeychainInternetPassword('azS3', String255("bucket.example"), String255("key"), password),
              0);
    EXPECT_EQ(password.Str(), "new");
}

TEST_F(KeychainTest, WebPasswordsByRealm) {
    ASSERT_EQ(StoreKeychainInternetPasswordWithDomain('http', String255("dav.example"), String255("Files"),
                                                      String255("ann"), String255("pa")),
              0);
    ASSERT_EQ(StoreKeychainInternetPasswordWithDomain('http', String255("dav.example:80"), String255("Files"),
                                                      String255("bob"), String255("pb")),
              0);
    ASSERT_EQ(StoreKeychainInternetPasswordWithDomain('http', String255("dav.example"), String255("Other"),
                                                      String255("cy"), String255("pc")),
              0);
    gLogLines.clear();
    DebugLineProc previous = DebugLineOutput.exchange(CaptureLine);

    String255 account("bob"), password;
    EXPECT_EQ(FindKeychainPassword('http', String255("dav.example"), String255("Files"), account, password),
              0);
    EXPECT_EQ(password.Str(), "pb");

    account = "nobody";
    password = "kept";
    EXPECT_EQ(FindKeychainPassword('http', String255("dav.example"), String255("Files"), account, password),
              errSecItemNotFound);
    EXPECT_EQ(password.Str(), "kept");
    EXPECT_TRUE(gLogLines.empty());

    account = "";
    EXPECT_EQ(FindKeychainPassword('http', String255("dav.example"), String255("Files"), account, password),
              0);
    EXPECT_TRUE(account == "ann" || account == "bob") << account.Str();
    EXPECT_EQ(password.Str(), account == "ann" ? "pa" : "pb");
    EXPECT_EQ(gLogLines,
              (std::vector<std::string>{"Warning: Multiple Keychain entries for HTTP dav.example:Files\r"}));

    account = "";
    password = "stale";
    EXPECT_EQ(FindKeychainPassword('http', String255("dav.example"), String255("Nowhere"), account, password),
              errSecItemNotFound);
    EXPECT_TRUE(password.Empty());

    account = "";
    EXPECT_TRUE(FindInternetPassword(kProtocolWebDAV, String255("dav.example"), String255("Other"), account,
                                     password));
    EXPECT_EQ(account.Str(), "cy");
    EXPECT_EQ(password.Str(), "pc");
    DebugLineOutput = previous;
}

TEST_F(KeychainTest, MissingPasswordsOnlyForNonWebKindsWithAnAccount) {
    ASSERT_EQ(
        StoreKeychainInternetPassword('ssh ', String255("sftp.example"), String255("u"), String255("sp")), 0);
    ASSERT_EQ(
        StoreKeychainInternetPassword('http', String255("sftp.example"), String255("u"), String255("hp")), 0);
    struct Case {
        ProtocolKind kind;
        const char* account;
        const char* given;
        bool found;
        const char* after;
    } cases[] = {
        {kProtocolSFTP, "u", "", true, "sp"},
        {kProtocolSCP, "u", "", true, "sp"},
        {kProtocolSFTP, "u", "typed", false, "typed"},
        {kProtocolSFTP, "", "", false, ""},
        {kProtocolHTTP, "u", "", false, ""},
        {kProtocolWebDAV, "u", "", false, ""},
        {kProtocolFTP, "u", "", false, ""},
    };
    for (const Case& c : cases) {
        String255 password(c.given);
        EXPECT_EQ(
            FindMissingInternetPassword(c.kind, String255("sftp.example"), String255(c.account), password),
            c.found)
            << c.kind << " " << c.account;
        EXPECT_EQ(password.Str(), c.after) << c.kind;
    }
    String255 account("u"), password;
    EXPECT_FALSE(
        FindInternetPassword(kProtocolSFTP, String255("sftp.example"), String255(), account, password));
}

// Replacing a generic item changes it in place: a label another program gave
// it survives, and there is still one item.
TEST_F(KeychainTest, GenericPasswordsAreReplacedInPlace) {
    Shell("printf first | secret-tool store --label='Key of the test' service /keys/id_test account ''");
    String255 password;
    ASSERT_EQ(FindKeychainGenericPassword(String255("/keys/id_test"), String255(), password), 0);
    EXPECT_EQ(password.Str(), "first");

    ASSERT_EQ(StoreKeychainGenericPassword(String255("/keys/id_test"), String255(), String255("second")), 0);
    EXPECT_EQ(Shell("secret-tool lookup service /keys/id_test account ''"), "second");
    std::string listing = Shell("secret-tool search --all service /keys/id_test 2>&1");
    EXPECT_NE(listing.find("label = Key of the test"), std::string::npos) << listing;
    size_t items = 0;
    for (size_t at = listing.find("secret = "); at != std::string::npos;
         at = listing.find("secret = ", at + 1))
        ++items;
    EXPECT_EQ(items, 1u) << listing;

    ASSERT_EQ(StoreKeychainGenericPassword(String255("/keys/other"), String255("acct"), String255("fresh")),
              0);
    EXPECT_EQ(Shell("secret-tool lookup service /keys/other account acct"), "fresh");
}

// Items written by another Secret Service client are found here, and ours
// there, under the attribute names both use.
TEST_F(KeychainTest, OtherClientsShareTheItems) {
    Shell("printf 'from tool' | secret-tool store --label=t server tool.example account ann protocol 'ftp ' "
          "port 21");
    String255 password;
    EXPECT_EQ(LookupKeychainInternetPassword('ftp ', String255("tool.example"), String255("ann"), password),
              0);
    EXPECT_EQ(password.Str(), "from tool");

    ASSERT_EQ(StoreKeychainInternetPassword('ssh ', String255("ours.example:2222"), String255("bo"),
                                            String255("from us é")),
              0);
    EXPECT_EQ(Shell("secret-tool lookup server ours.example account bo protocol 'ssh ' port 2222"),
              "from us é");
}

// Only a user with an explicitly empty password, on a protocol that is not
// web-based, with the preference on, gets the stored password.
TEST_F(KeychainTest, FillPasswordIntoURLsThatAskForIt) {
    ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    ASSERT_EQ(
        StoreKeychainInternetPassword('ftp ', String255("fill.example"), String255("u"), String255("fp")), 0);
    ASSERT_EQ(
        StoreKeychainInternetPassword('ssh ', String255("fill.example"), String255("u"), String255("sp")), 0);
    ASSERT_EQ(
        StoreKeychainInternetPassword('http', String255("fill.example"), String255("u"), String255("hp")), 0);
    struct Case {
        bool preference;
        const char* url;
        const char* after;
    } cases[] = {
        {true, "fLI ftp://u:@fill.example/pub/", "fLI ftp://u:fp@fill.example/pub/"},
        {true, "sLI sftp://u:@fill.example/", "sLI sftp://u:sp@fill.example/"},
        {true, "fLI ftp://u:given@fill.example/pub/", "fLI ftp://u:given@fill.example/pub/"},
        {true, "fLI ftp://u@fill.example/pub/", "fLI ftp://u@fill.example/pub/"},
        {true, "hLI http://u:@fill.example/", "hLI http://u:@fill.example/"},
        {true, "fLI ftp://nobody:@fill.example/", "fLI ftp://nobody:@fill.example/"},
        {false, "fLI ftp://u:@fill.example/pub/", "fLI ftp://u:@fill.example/pub/"},
    };
    for (const Case& c : cases) {
        SetPrefBoolean(String255("DEFAULT"), String255("AddToKeychain"), c.preference);
        String2502 url(c.url);
        FillPasswordFromKeychain(url);
        EXPECT_EQ(url.Str(), c.after) << c.url << " preference " << c.preference;
    }
    SetPrefBoolean(String255("DEFAULT"), String255("AddToKeychain"), false);
    ReleasePrefDefaults();
}

// Defined last: it leaves the keyring locked, and only a prompt could open
// it again.
TEST_F(KeychainTest, LockedKeychainLookupsFailWithoutWaiting) {
    ASSERT_EQ(
        StoreKeychainInternetPassword('ftp ', String255("locked.example"), String255("u"), String255("pw")),
        0);
    ASSERT_EQ(StoreKeychainGenericPassword(String255("/keys/locked"), String255(), String255("pp")), 0);
    EXPECT_TRUE(IsKeychainUnlocked());
    ASSERT_EQ(SetKeychainLocked(true), 0);
    EXPECT_FALSE(IsKeychainUnlocked());

    String255 password("stale");
    EXPECT_NE(LookupKeychainInternetPassword('ftp ', String255("locked.example"), String255("u"), password),
              0);
    EXPECT_TRUE(password.Empty());
    password = "stale";
    EXPECT_NE(FindKeychainGenericPassword(String255("/keys/locked"), String255(), password), 0);
    EXPECT_TRUE(password.Empty());
    CFMutableArrayRef array = nullptr;
    FindKeychainItemsByServerAndAccount('ftp ', String255("locked.example"), String255(), array);
    EXPECT_EQ(Texts(array).size(), 0u);
    CFRelease(array);
    EXPECT_NE(StoreKeychainGenericPassword(String255("/keys/locked"), String255(), String255("new")), 0);
}

} // namespace
