/*
 * Tests the certificate decision and the file behind it, using the real support folder lookup and
 * a callback that records each question and gives a preset answer. The first test runs a table of
 * situations through SettleServerCertificate and then reads back what is trusted; the second works
 * on the stored list directly, including rows written by hand. The recorded questions and the
 * preset answer are globals, since the callback is a plain function pointer, so the fixture resets
 * them before each test.
 */
#include "protocols/tls/TrustedCertificates.h"

#include "CarbonCore/Folders.h"
#include "CoreFoundation/CoreFoundation.h"
#include "core/ItemReferences.h"
#include "core/SupportFolders.h"
#include "model/BundleTablesTest.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

std::vector<CertificateQuestion> gAsked;
Boolean gTrust = false;

// Stands in for the window: it keeps a copy of the question for later checks and answers with
// gTrust.
Boolean Answer(const CertificateQuestion& question) {
    gAsked.push_back(question);
    return gTrust;
}

// Makes a fingerprint of 32 doubled digits joined by colons: 'A' gives "AA:AA:...:AA", 95
// characters without a blank, which TrustCertificate therefore accepts. Different digits give
// certificates that differ in nothing but the fingerprint.
SSLCertificateFacts Certificate(char digit) {
    SSLCertificateFacts facts;
    for (int i = 0; i < 32; ++i)
        facts.fingerprint += std::string(i ? ":" : "") + digit + digit;
    facts.subject = "CN=localhost";
    facts.issuer = "CN=localhost";
    facts.validFrom = "2026-12-18 00:00:00 UTC";
    facts.validUntil = "2026-12-20 00:00:00 UTC";
    return facts;
}

// Works out the trust file's path by the same calls the code under test makes, so that tests can
// delete, read and overwrite that very file.
class TrustedCertificates : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        FileSpec spec;
        const OSStatus found =
            FindFolderPathSpec(kUserDomain, String255(kTrustedCertificatesPath), true, spec);
        ASSERT_TRUE(found == noErr || found == fnfErr);
        CFURLRef url = nullptr;
        ASSERT_EQ(FileSpecToCFURLAllowMissing(spec, url), noErr);
        UInt8 bytes[4096];
        ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, bytes, sizeof bytes));
        CFRelease(url);
        path_ = reinterpret_cast<char*>(bytes);
        // A file left by an earlier run would make its servers count as trusted; removing one that
        // does not exist is no error.
        std::filesystem::remove(path_);
        gAsked.clear();
        gTrust = false;
        SetCertificateQuestion(Answer);
    }
    void TearDown() override {
        // The callback is global to the program and would otherwise stay installed after this
        // test.
        SetCertificateQuestion(nullptr);
        std::filesystem::remove(path_);
        BundleTablesTest::TearDown();
    }
    std::string path_;
};

// What a connection does with the certificate it was shown, by what is
// trusted for the server, how the certificate fared and the user's switch.
TEST_F(TrustedCertificates, ACertificateIsTakenTrustedOnceOrRefusedWithItsReason) {
    // Its rows expect kSSLCertificateSelfSignedErr when refused, and a reason text that contains
    // "self-signed" when the user is asked.
    const HostCheckResult selfSigned = 18;
    const SSLCertificateFacts first = Certificate('A'), second = Certificate('B');
    // Each row gives the state before, the certificate shown, the three switches and the expected
    // outcome. In "another than the one trusted, though it verifies", A is stored and B is shown
    // with a passed check: the result is kSSLCertificateChangedErr, the callback is called once,
    // and A stays trusted although the callback answers yes.
    const struct {
        const char* what;
        const char* trustedBefore; // "" none, else the digit of the trusted one
        char shown;
        HostCheckResult check;
        bool verify, asking, trusts;
        OSStatus result;
        size_t asked;
        const char* trustedAfter;
    } cases[] = {
        {"a certificate that verifies", "", 'A', kHostCheckPassed, true, true, false, noErr, 0, ""},
        {"no display to ask on: refused with the reason", "", 'A', selfSigned, true, false, false,
         kSSLCertificateSelfSignedErr, 0, ""},
        {"the user refuses it", "", 'A', selfSigned, true, true, false, kSSLCertificateSelfSignedErr, 1, ""},
        {"the user trusts it: kept for the server", "", 'A', selfSigned, true, true, true, noErr, 1, "A"},
        {"the one trusted before, not asked again", "A", 'A', selfSigned, true, true, true, noErr, 0, "A"},
        {"another than the one trusted, though it verifies", "A", 'B', kHostCheckPassed, true, true, true,
         kSSLCertificateChangedErr, 1, "A"},
        {"another than the one trusted, verification off", "A", 'B', selfSigned, false, true, true,
         kSSLCertificateChangedErr, 1, "A"},
        {"verification off and nothing trusted", "", 'A', selfSigned, false, true, true, noErr, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows must not depend on each other: the fourth one stores a certificate that would
        // change the result of those after it.
        std::filesystem::remove(path_);
        if (*c.trustedBefore) {
            ASSERT_EQ(TrustCertificate("localhost", 990, Certificate(*c.trustedBefore).fingerprint), noErr);
        }
        SetCertificateQuestion(c.asking ? Answer : nullptr);
        gAsked.clear();
        gTrust = c.trusts;
        const SSLCertificateFacts& shown = c.shown == 'A' ? first : second;
        EXPECT_EQ(SettleServerCertificate("localhost", 990, c.check, shown, c.verify), c.result);
        // An ASSERT, not an EXPECT, because gAsked[0] is read next and must exist.
        ASSERT_EQ(gAsked.size(), c.asked);
        if (c.asked == 1) {
            const CertificateQuestion& q = gAsked[0];
            EXPECT_EQ(q.host, "localhost");
            EXPECT_EQ(q.port, 990);
            EXPECT_EQ(q.shown.fingerprint, shown.fingerprint);
            EXPECT_EQ(q.shown.subject, "CN=localhost");
            // A question about a changed certificate carries the old fingerprint; one about an
            // unverified certificate carries a reason and no old fingerprint.
            if (*c.trustedBefore) {
                EXPECT_EQ(q.trustedFingerprint, Certificate(*c.trustedBefore).fingerprint);
            } else {
                EXPECT_EQ(q.trustedFingerprint, "");
                EXPECT_NE(q.reason.find("self-signed"), std::string::npos) << q.reason;
            }
        }
        // Goes through the file again, so it shows what was really stored and not just what was
        // returned.
        EXPECT_EQ(TrustedCertificateFingerprint("localhost", 990),
                  *c.trustedAfter ? Certificate(*c.trustedAfter).fingerprint : std::string());
    }
}

// Covers the key (host without case, plus port), replacement, refused input and tolerant reading,
// in that order, on one file.
TEST_F(TrustedCertificates, EachServerKeepsItsOwnAndTheFileIsReadWarily) {
    const std::string a = Certificate('A').fingerprint, b = Certificate('B').fingerprint;
    ASSERT_EQ(TrustCertificate("ftp.example", 21, a), noErr);
    ASSERT_EQ(TrustCertificate("ftp.example", 990, b), noErr);
    EXPECT_EQ(TrustedCertificateFingerprint("FTP.Example", 21), a) << "host names compare without case";
    EXPECT_EQ(TrustedCertificateFingerprint("ftp.example", 990), b);
    EXPECT_EQ(TrustedCertificateFingerprint("ftp.example", 2121), "");
    EXPECT_EQ(TrustedCertificateFingerprint("other.example", 21), "");
    // Trusting another for a server replaces its line.
    ASSERT_EQ(TrustCertificate("ftp.example", 21, b), noErr);
    EXPECT_EQ(TrustedCertificateFingerprint("ftp.example", 21), b);
    // The exact text also fixes the order: the replaced row for port 21 is dropped and appended
    // after the one for 990.
    EXPECT_EQ(vltest::ReadWholeFile(path_), "ftp.example 990 " + b + "\nftp.example 21 " + b + "\n");
    // Nothing that would break the file's lines is written.
    for (const char* host : {"", "two words", "line\nbreak"})
        EXPECT_EQ(TrustCertificate(host, 21, a), paramErr) << host;
    EXPECT_EQ(TrustCertificate("ftp.example", 21, ""), paramErr);
    // Lines of another form, written by hand, are passed over.
    vltest::WriteWholeFile(path_, "garbage\nftp.example 99999 " + a + "\nftp.example 21 " + a +
                                      " extra\nftp.example x " + a + "\n\nmirror.example 21 " + a + "\n");
    // Each ftp.example row fails for its own reason: a port above 65535, a fourth field, a port
    // that is no number. The mirror.example row at the end shows that bad and empty rows do not
    // stop the reading.
    EXPECT_EQ(TrustedCertificateFingerprint("ftp.example", 21), "");
    EXPECT_EQ(TrustedCertificateFingerprint("mirror.example", 21), a);
}

} // namespace
