#include "model/HostPrefKeys.h"

#include "core/MyDiagnostics.h"
#include "model/BundleTablesTest.h"

#include <string>
#include <vector>

namespace {

std::vector<std::string> gLines;
void CaptureLine(const void* bytes, SInt32 length) {
    gLines.emplace_back(static_cast<const char*>(bytes), size_t(length));
}

class HostPrefKeysTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        gLines.clear();
        previous_ = DebugLineOutput.exchange(CaptureLine);
    }
    void TearDown() override {
        DebugLineOutput.store(previous_);
        BundleTablesTest::TearDown();
    }
    DebugLineProc previous_ = nullptr;
};

TEST_F(HostPrefKeysTest, URLsBecomeKeysWithoutTheirPassword) {
    struct Case {
        const char* text;
        const char* key;
    } cases[] = {
        {"fLI ftp://joe:secret@ftp.example.com//pub/", "ftp:ftp.example.com:joe:/pub/"},
        {"sLI sftp://ann@host.example:2222/home/", "sftp:host.example:2222:ann:home/"},
        {"http://www.example.org/a/b.html", "http:www.example.org::/a/b.html"},
        {"no url at all", "DEFAULT"},
        {"", "DEFAULT"},
    };
    for (const Case& c : cases) {
        String2502 text(c.text);
        HostKeyFromURL(String255("UsePassive"), text);
        EXPECT_EQ(text.Str(), c.key) << c.text;
    }
}

TEST_F(HostPrefKeysTest, ScriptKeysAreCheckedPartByPart) {
    struct Case {
        const char* key;
        bool valid;
    } cases[] = {
        {"ftp:ftp.example.com:joe:/pub", true},
        {"*:*:*:*", true},
        {"*:host.example:*", true},
        {"gopher:host.example:*:*", false},
        {"ftp:-oProxyCommand=x:*:*", false},
        {"ftp:host.example:jo/e:*", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidHostKey(String255("K"), String2502(c.key)), c.valid) << c.key;
}

TEST_F(HostPrefKeysTest, EveryNamedPartCountsTowardsTheScoreEvenWhenItFails) {
    const String2502 target("ftp:ftp.example.com:joe:/pub/files/a");
    struct Case {
        const char* entry;
        bool matches;
        UInt32 score;
    } cases[] = {
        {"*:ftp.example.com:*:/pub", true, 0x20000 + 4},
        {"sftp:ftp.example.com:*:*", false, 0x60000},
        {"ftp:*:*:", true, 0x40000},
        {"ftp:ftp.example.com:joe:/pub/files", true, 0x80000 + 10},
        {"ftp:ftp.example.com:ann:*", false, 0x80000},
        {"*:*:*:/PUB", false, 4},  // paths compare with their case
        {"*:*:*:/pübx", false, 5}, // the length counts characters
        {"*:FTP.example.com:*:*", false, 0x20000},
    };
    for (const Case& c : cases) {
        UInt32 score = 99;
        EXPECT_EQ(MatchHostKey(String255("K"), target, String2502(c.entry), score), c.matches) << c.entry;
        EXPECT_EQ(score, c.score) << c.entry;
    }
    EXPECT_TRUE(gLines.empty());
}

TEST_F(HostPrefKeysTest, MalformedEntryPartsAreReportedAndStillScored) {
    UInt32 score = 0;
    EXPECT_FALSE(MatchHostKey(String255("UsePassive"), String2502("ftp:h.example:joe:/"),
                              String2502("gopher:h.example:*:*"), score));
    EXPECT_EQ(score, 0x60000u);
    ASSERT_EQ(gLines.size(), 2u);
    EXPECT_NE(gLines[0].find("UsePassive"), std::string::npos);
    EXPECT_NE(gLines[0].find("gopher"), std::string::npos);
    EXPECT_EQ(gLines[1], "gopher:h.example:*:*\r");
}

} // namespace
