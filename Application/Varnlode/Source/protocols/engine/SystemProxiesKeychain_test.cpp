// The FTP proxy's account and password from the keychain ('ftpx' items), in
// a private Secret Service.
#include "protocols/engine/SystemProxies.h"

#include "model/Keychain.h"
#include "TestSupport/KeyringSession.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Runs during static initialisation, so the keyring session is entered before main starts the
// first test. The comma drops the call's own result.
const bool kInSession = (vltest::EnterKeyringSession(), true);

TEST(SystemProxiesKeychain, TheProxyAccountComesFromTheFirstItemOfItsHost) {
    ASSERT_TRUE(kInSession);
    // With the upper-case spelling gone, only ftp_proxy can name the proxy.
    unsetenv("FTP_PROXY");
    setenv("ftp_proxy", "ftp.proxy.example:2121", 1);
    // The first lookup must run before anything is stored: it shows that a search without a match
    // leaves the caller's strings alone.
    String255 host, user("kept"), password("kept too");
    ASSERT_TRUE(GetSystemFTPProxyWithAccount(host, user, password));
    EXPECT_EQ(host.Str(), "ftp.proxy.example:2121");
    EXPECT_EQ(user.Str(), "kept") << "no item: the account stays";
    EXPECT_EQ(password.Str(), "kept too");

    // An item of the right kind for another host, which the search must pass over.
    ASSERT_EQ(StoreKeychainInternetPassword(kKeychainFTPProxy, String255("other.example"),
                                            String255("nobody"), String255("wrong")),
              noErr);
    ASSERT_EQ(StoreKeychainInternetPassword(kKeychainFTPProxy, String255("ftp.proxy.example:2121"),
                                            String255("puser"), String255("p@ss word")),
              noErr);
    // The right host but the kind of an ordinary FTP server, so its account must not be offered to
    // the proxy.
    ASSERT_EQ(StoreKeychainInternetPassword(kKeychainFTP, String255("ftp.proxy.example"),
                                            String255("ftpuser"), String255("not a proxy's")),
              noErr);
    const struct {
        const char* proxy;
        const char* host;
        const char* user;
        const char* password;
    } cases[] = {
        {"ftp.proxy.example:2121", "ftp.proxy.example:2121", "puser", "p@ss word"},
        {"ftp.proxy.example", "ftp.proxy.example", "puser", "p@ss word"}, // any port of the host
        {"third.example", "third.example", "", ""},
    };
    for (const auto& c : cases) {
        setenv("ftp_proxy", c.proxy, 1);
        // Emptied for each case; otherwise "third.example", which has no item, would still show
        // the account found before it.
        host.length = user.length = password.length = 0;
        ASSERT_TRUE(GetSystemFTPProxyWithAccount(host, user, password)) << c.proxy;
        EXPECT_EQ(host.Str(), c.host);
        EXPECT_EQ(user.Str(), c.user) << c.proxy;
        EXPECT_EQ(password.Str(), c.password) << c.proxy;
    }
    unsetenv("ftp_proxy");
}

} // namespace
