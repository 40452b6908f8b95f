// Passwords on a desktop without a keyring: this program has no session
// bus, so no Secret Service. What the user gave is kept in memory for the
// run and found by the lookups as the keyring's items are; nothing of it
// reaches a file.
#include "model/Keychain.h"

#include "BundleTablesTest.h"
#include "core/MyStrings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Texts(CFArrayRef array) {
    std::vector<std::string> out;
    for (CFIndex i = 0; array != nullptr && i < CFArrayGetCount(array); ++i)
        out.push_back(
            PascalStringFromCFString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, i))).Str());
    return out;
}

std::string Lookup(OSType code, const char* host, const char* account) {
    String255 password("stale");
    if (LookupKeychainInternetPassword(code, String255(host), String255(account), password) != noErr)
        return "<none>";
    return password.Str();
}

class NoKeyring : public BundleTablesTest {};

TEST_F(NoKeyring, PasswordsGivenInThisRunAreFoundByServerPortAndAccount) {
    ASSERT_FALSE(IsKeychainAvailable());
    // From an address handed to the program, and from a form.
    KeepURLPassword(String2502("fLI ftp://ann:ann-pw@kept.example:2121/pub/"));
    KeepGivenPassword(kProtocolFTP, String255("kept.example"), String255("bob"), String255("bob-pw"));
    KeepGivenPassword(kProtocolFTP, String255("kept.example"), String255("bob"), String255("bob-pw2"));
    KeepURLPassword(String2502("fLI ftp://carl@kept.example/")); // no password: nothing kept
    const struct {
        const char* host;
        const char* account;
        const char* found;
    } cases[] = {
        {"kept.example:2121", "ann", "ann-pw"},
        {"kept.example", "ann", "<none>"}, // another port is another server
        {"kept.example", "bob", "bob-pw2"},
        {"kept.example:21", "bob", "bob-pw2"},
        {"other.example", "bob", "<none>"},
        {"kept.example", "carl", "<none>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Lookup(kKeychainFTP, c.host, c.account), c.found) << c.host << " " << c.account;
    EXPECT_EQ(Lookup(kKeychainSSH, "kept.example", "bob"), "<none>") << "another protocol shares it";

    CFMutableArrayRef array = nullptr;
    FindKeychainItemsByServerAndAccount(kKeychainFTP, String255("kept.example:2121"), String255(), array);
    EXPECT_EQ(Texts(array), (std::vector<std::string>{"kept.example:2121", "ann", "ann-pw"}));
    CFRelease(array);
}

TEST_F(NoKeyring, GenericPasswordsAreKeptForTheRunToo) {
    ASSERT_FALSE(IsKeychainAvailable());
    EXPECT_EQ(
        StoreKeychainGenericPassword(String255("/home/u/.ssh/id_test"), String255(), String255("phrase")),
        noErr);
    EXPECT_EQ(
        StoreKeychainGenericPassword(String255("/home/u/.ssh/id_test"), String255(), String255("phrase2")),
        noErr);
    String255 found;
    EXPECT_EQ(FindKeychainGenericPassword(String255("/home/u/.ssh/id_test"), String255(), found), noErr);
    EXPECT_EQ(found.Str(), "phrase2");
    EXPECT_NE(FindKeychainGenericPassword(String255("/home/u/.ssh/other"), String255(), found), noErr);
    EXPECT_TRUE(found.Empty());
}

} // namespace
