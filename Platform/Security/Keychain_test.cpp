// Runs against gnome-keyring on a private session bus (see KeyringSession.h).
#include "Security/Security.h"

#include "CoreFoundation/CFString.h"
#include "TestSupport/KeyringSession.h"

#include <gtest/gtest.h>

#include <thread>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The comma expression makes the call run during static initialisation, so the session is entered
// before a test body here starts.
const bool kInSession = (vltest::EnterKeyringSession(), true);

// Copies the password out and gives the buffer back to the keychain, so data must not be used
// afterwards. It is meant for a buffer from a successful find; the copy goes by length and would
// keep embedded zero bytes.
std::string Password(UInt32 length, void* data) {
    std::string s(static_cast<char*>(data), length);
    SecKeychainItemFreeContent(nullptr, data);
    return s;
}

// The null keychain stands for the default one. Lengths are passed explicitly, so an empty account
// arrives as length 0 with a non-null pointer.
OSStatus AddGeneric(const std::string& service, const std::string& account, const std::string& password) {
    return SecKeychainAddGenericPassword(nullptr, UInt32(service.size()), service.data(),
                                         UInt32(account.size()), account.data(), UInt32(password.size()),
                                         password.data(), nullptr);
}

// The password is written on success alone; after a failed find the string still holds what an
// earlier call put there.
OSStatus FindGeneric(const std::string& service, const std::string& account, std::string* password,
                     SecKeychainItemRef* item = nullptr) {
    UInt32 length = 0;
    void* data = nullptr;
    OSStatus status =
        SecKeychainFindGenericPassword(nullptr, UInt32(service.size()), service.data(),
                                       UInt32(account.size()), account.data(), &length, &data, item);
    if (status == 0)
        *password = Password(length, data);
    return status;
}

// Runs first: with the session bus out of reach every call says the keychain
// is not available, and says it at once.
TEST(SecurityKeychain, WithoutSecretServiceNothingIsAvailable) {
    // Kept as a copy, because the pointer getenv returns may not outlive the setenv below.
    std::string saved =
        std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    std::string password;
    EXPECT_EQ(AddGeneric("svc", "acct", "pw"), errSecNotAvailable);
    EXPECT_EQ(FindGeneric("svc", "acct", &password), errSecNotAvailable);
    SecKeychainStatus status = 7;
    EXPECT_EQ(SecKeychainGetStatus(nullptr, &status), errSecNotAvailable);
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
    SecKeychainStatus unlocked = 0;
    // The same process succeeds as soon as the address is back, so the failures above must not
    // have been remembered.
    ASSERT_EQ(SecKeychainGetStatus(nullptr, &unlocked), 0);
    EXPECT_EQ(unlocked, kSecUnlockStateStatus | kSecReadPermStatus | kSecWritePermStatus);
}

TEST(SecurityKeychain, StatusCodes) {
    std::string password;
    ASSERT_EQ(AddGeneric("/k/codes", "", "one"), 0);
    // The password is no part of an item's identity: the same service and account collide although
    // the secret differs. Another account, as on the next line, makes a separate item.
    EXPECT_EQ(AddGeneric("/k/codes", "", "two"), errSecDuplicateItem);
    EXPECT_EQ(AddGeneric("/k/codes", "other", "two"), 0);
    EXPECT_EQ(FindGeneric("/k/codes", "", &password), 0);
    EXPECT_EQ(password, "one");
    EXPECT_EQ(FindGeneric("/k/codes", "nobody", &password), errSecItemNotFound);
    EXPECT_EQ(FindGeneric("/k/none", "", &password), errSecItemNotFound);

    // Anything that is not an item reference, or an item deleted meanwhile.
    CFStringRef notAnItem = CFStringCreateWithCString(nullptr, "x", kCFStringEncodingUTF8);
    // A string is a real Core Foundation object of another type, so this reaches the type check
    // itself and not just the null check tested below.
    EXPECT_EQ(SecKeychainItemModifyAttributesAndData(reinterpret_cast<SecKeychainItemRef>(notAnItem), nullptr,
                                                     1, "p"),
              errSecInvalidItemRef);
    CFRelease(notAnItem);
    EXPECT_EQ(SecKeychainItemDelete(nullptr), errSecInvalidItemRef);
    SecKeychainItemRef item = nullptr;
    ASSERT_EQ(FindGeneric("/k/codes", "other", &password, &item), 0);
    ASSERT_EQ(SecKeychainItemDelete(item), 0);
    // The reference outlives the stored item: it is still ours to release, but the service no
    // longer knows the item, which has to show as an invalid reference.
    EXPECT_EQ(SecKeychainItemModifyAttributesAndData(item, nullptr, 1, "p"), errSecInvalidItemRef);
    CFRelease(item);
    EXPECT_EQ(FindGeneric("/k/codes", "other", &password), errSecItemNotFound);

    // The pointer value 1 is no object. It works here because a keychain argument is just compared
    // with null and is not dereferenced.
    EXPECT_EQ(SecKeychainUnlock(reinterpret_cast<SecKeychainRef>(1), 0, nullptr, false),
              errSecNoSuchKeychain);
}

TEST(SecurityKeychain, InternetItemsMatchOnEveryKeyAttribute) {
    // The literal lengths belong to the literal strings: 6 for the server and 1 for the account;
    // the path is left empty with length 0.
    auto add = [](const char* domain, UInt16 port, SecProtocolType protocol, const char* password) {
        return SecKeychainAddInternetPassword(nullptr, 6, "h.test", UInt32(std::strlen(domain)), domain, 1,
                                              "a", 0, nullptr, port, protocol, kSecAuthenticationTypeDefault,
                                              UInt32(std::strlen(password)), password, nullptr);
    };
    ASSERT_EQ(add("", 21, 'ftp ', "p1"), 0);
    EXPECT_EQ(add("", 21, 'ftp ', "again"), errSecDuplicateItem);
    // This and the next two adds each differ from the first item in a single attribute (domain,
    // port, protocol), and that is enough to make a new item.
    EXPECT_EQ(add("realm", 21, 'ftp ', "p2"), 0);
    EXPECT_EQ(add("", 2121, 'ftp ', "p3"), 0);
    EXPECT_EQ(add("", 21, 'ssh ', "p4"), 0);
    // Zero or empty fields are not used for matching. Port 2121 alone therefore picks p3, while
    // port 22 finds nothing, because the stored items all have ports and none can stand in for
    // another port.
    struct Case {
        const char* domain;
        UInt16 port;
        SecProtocolType protocol;
        OSStatus status;
        const char* password;
    } cases[] = {
        {"realm", 21, 'ftp ', 0, "p2"},           {"", 2121, 0, 0, "p3"},
        {"", 22, 'ftp ', errSecItemNotFound, ""}, {"", 21, 'ssh ', 0, "p4"},
        {"none", 0, 0, errSecItemNotFound, ""},
    };
    for (const Case& c : cases) {
        UInt32 length = 0;
        void* data = nullptr;
        OSStatus status =
            SecKeychainFindInternetPassword(nullptr, 6, "h.test", UInt32(std::strlen(c.domain)), c.domain, 1,
                                            "a", 0, nullptr, c.port, c.protocol, 0, &length, &data, nullptr);
        EXPECT_EQ(status, c.status) << c.domain << c.port;
        if (status == 0) {
            EXPECT_EQ(Password(length, data), c.password);
        }
    }
}

TEST(SecurityKeychain, AnItemStoredWithoutAPortIsFoundForAnyPort) {
    // Another client stores the server without a port (secret-tool, as
    // browsers and file managers do).
    int status = 0;
    // printf adds no newline, so the password is exactly the text given. The quotes keep the
    // trailing space of the four-character protocol.
    vltest::RunCommand("printf portless-pw | secret-tool store --label=other server other.test protocol "
                       "'ftp ' account a",
                       status);
    ASSERT_EQ(status, 0);
    // This add succeeds beside the portless item because the duplicate check compares ports
    // exactly: an absent port is not 2121.
    ASSERT_EQ(SecKeychainAddInternetPassword(nullptr, 10, "other.test", 0, nullptr, 1, "a", 0, nullptr, 2121,
                                             'ftp ', kSecAuthenticationTypeDefault, 5, "p2121", nullptr),
              0);
    // Port 21 has no item of its own and falls back to the portless one. Port 2121 matches both
    // items, and the exact one has to win.
    for (auto [port, expected] : {std::pair<UInt16, const char*>{21, "portless-pw"}, {2121, "p2121"}}) {
        UInt32 length = 0;
        void* data = nullptr;
        ASSERT_EQ(SecKeychainFindInternetPassword(nullptr, 10, "other.test", 0, nullptr, 1, "a", 0, nullptr,
                                                  port, 'ftp ', 0, &length, &data, nullptr),
                  0)
            << port;
        EXPECT_EQ(Password(length, data), expected) << "the item of the very port comes first";
    }
}

// Runs last: the Secret Service stops answering (its process is stopped);
// every call fails with the keychain's status within seconds, not after
// D-Bus's own time-outs.
TEST(SecurityKeychain, AServiceThatStopsAnsweringFailsCallsWithinSeconds) {
    std::string password;
    ASSERT_EQ(AddGeneric("/k/hang", "", "before"), 0);
    int status = 0;
    // The bus itself names the process that owns the secrets service; awk takes the number from
    // the reply's uint32 line.
    const std::string owner = vltest::RunCommand(
        "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
        "org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '/uint32/ "
        "{print $2}'",
        status);
    const int pid = std::atoi(owner.c_str());
    // The check must come before kill: atoi gives 0 for empty output, and signalling process 0
    // would stop the test's own process group.
    ASSERT_GT(pid, 0) << owner;
    // Stopped and not killed, so the service keeps its bus connection and calls to it wait instead
    // of failing at once.
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    const auto started = std::chrono::steady_clock::now();
    const OSStatus found = FindGeneric("/k/hang", "", &password);
    const auto waited = std::chrono::steady_clock::now() - started;
    // Sent before the expectations are checked, so the service runs again whatever they find.
    kill(pid, SIGCONT);
    EXPECT_EQ(found, errSecNotAvailable);
    // D-Bus alone would wait 25 seconds for each of its calls.
    EXPECT_LT(waited, std::chrono::seconds(20));
    // Once it runs again it answers, after the reply it owed the call given
    // up on: on a loaded machine that may take a moment.
    OSStatus again = errSecNotAvailable;
    // Retries for up to 15 seconds; a try may itself spend several seconds waiting for the service
    // before it fails.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
         again != 0 && std::chrono::steady_clock::now() < until;) {
        again = FindGeneric("/k/hang", "", &password);
        if (again != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the next try's deadline
    }
    ASSERT_EQ(again, 0) << "the service answers again once it runs";
    EXPECT_EQ(password, "before");
}

} // namespace
