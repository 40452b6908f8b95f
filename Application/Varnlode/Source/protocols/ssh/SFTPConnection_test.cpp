// The SFTP packet layer against sftp-server and the misbehaving test server
// on a socket pair, and its parsing of replies built by hand.
#include "protocols/ssh/SFTPConnection.h"

#include "protocols/ssh/SFTPTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using sftptest::gTranscript;
using sftptest::SFTPPairTest;

// Kept at file scope because Completion is a free function and cannot reach the fixture. The
// statuses are held as decimal text, so a row can name one as "-54003" and use nullptr for no
// report.
std::vector<std::string> gReports;
Boolean Completion(const ProtocolReport* r) {
    // Reports with status 1 are dropped, so an empty list means that nothing else was reported.
    if (r->status != 1)
        gReports.push_back(std::to_string(r->status));
    return true;
}

// Adds to the socket-pair fixture a recorder for reports and helpers that build replies by hand,
// so parsing can be tested without a server.
class SFTPConnectionTest : public SFTPPairTest {
protected:
    void SetUp() override {
        // If the base set-up failed, the test stops here, before session_ is used.
        ASSERT_NO_FATAL_FAILURE(SFTPPairTest::SetUp());
        // The list outlives each test, so reports of the one before must go.
        gReports.clear();
        session_->completion = Completion;
    }
    // A reply in the session's buffer, as SSHReceivePacket leaves it.
    void Reply(const std::string& payload) {
        // The payload starts where the packet type and id have already been taken off: at the
        // status word of a STATUS, or at the flags of an attribute block.
        PacketBufferReset(session_->packet);
        PacketPutBytes(session_->packet, payload.data(), UInt32(payload.size()));
    }
    // Big-endian, as SSH numbers are: 258 becomes the bytes 0, 0, 1, 2.
    static std::string U32(UInt32 v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
    // A string on the wire is its length and then its bytes, so "fine" becomes 0, 0, 0, 4 and four
    // letters.
    static std::string Str(const std::string& s) { return U32(UInt32(s.size())) + s; }
};

TEST_F(SFTPConnectionTest, VersionExchangeLearnsTheHomeFolder) {
    const std::string odd = dir_ + "/50% off";
    ASSERT_EQ(mkdir(odd.c_str(), 0755), 0);
    const struct {
        const char* name;
        std::string home;
        const char* tweaks;
        const char* version;
        bool root;
    } cases[] = {
        {"sftp-server", dir_, nullptr, "VERSION 3", false},
        {"version 4 with extensions", dir_, R"({"reply": {"INIT": "version4"}})", "VERSION 4", false},
        {"home is the root", "/", "{}", "VERSION 3", true},
        // The home folder is kept percent-encoded, "%" too.
        {"a % and a blank", odd, "{}", "VERSION 3", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lines left by the row before would satisfy the TranscriptHas checks below.
        gTranscript.clear();
        // Only the row without tweaks talks to the real sftp-server; the others need the test
        // server, which is told its home folder and replies.
        if (c.tweaks == nullptr) {
            StartSftpServer();
        } else {
            vltest::WriteWholeFile(dir_ + "/.tweaks.json", c.tweaks);
            StartServer({"python3", sftptest::TestServerScript(), c.home, dir_ + "/.tweaks.json"});
        }
        ASSERT_NO_FATAL_FAILURE(Init());
        String2502 expected(c.home);
        EncodePercentEscapes(expected, CharSet());
        EXPECT_EQ(session_->effectiveURL.Str(), expected.Str());
        // The row after the root one expects false again, so a flag once set must not stick.
        EXPECT_EQ(IsServerFlagSet(session_->host, session_->user), c.root);
        EXPECT_TRUE(TranscriptHas("INIT")) << ::testing::PrintToString(gTranscript);
        EXPECT_TRUE(TranscriptHas(c.version));
        EXPECT_TRUE(TranscriptHas("REALPATH ."));
        // The transcript shows the home folder decoded, while effectiveURL above holds it encoded.
        EXPECT_TRUE(TranscriptHas("NAME " + c.home));
    }
    // The loop builds its expectation with EncodePercentEscapes; the last row's folder name is
    // therefore also checked against a spelling written out by hand: "%" is %25 and the blank %20.
    EXPECT_EQ(session_->effectiveURL.Str(), vltest::PercentEncodedPath(dir_) + "/50%25%20off");
}

// A STATUS reply: logged whatever its kind; a failure is only logged, ends
// the request (the connection stays usable) or ends the session.
TEST_F(SFTPConnectionTest, StatusRepliesAreHandledByTheKindTheOperationChose) {
    const struct {
        UInt32 status;
        bool message;
        SInt32 kind;
        OSStatus sessionError;
        const char* report;
        const char* line;
    } cases[] = {
        {0, true, kSFTPStatusLogged, noErr, nullptr, "STATUS OK fine"},
        {0, true, kSFTPStatusFailsRequest, noErr, nullptr, "STATUS OK fine"},
        {0, true, kSFTPStatusFailsSession, noErr, nullptr, "STATUS OK fine"},
        {2, true, kSFTPStatusLogged, noErr, nullptr, "STATUS No such file fine"},
        {2, true, kSFTPStatusFailsRequest, noErr, "-54002", "STATUS No such file fine"},
        {3, false, kSFTPStatusFailsSession, -54003, nullptr, "STATUS Permission denied"},
        // A status the tables do not name is shown by its number.
        {77, false, kSFTPStatusLogged, noErr, nullptr, "STATUS 77"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // SFTPHandleStatus does nothing once the session has an error, so the -54003 of one row
        // would silence the next.
        session_->error = noErr;
        session_->completion = Completion;
        gReports.clear();
        gTranscript.clear();
        // The second string is the language tag that follows the message. Without both, the packet
        // ends after the status word, and the unreadable message counts as empty, not as a
        // failure.
        Reply(U32(c.status) + (c.message ? Str("fine") + Str("en") : ""));
        SFTPHandleStatus(sftp_, c.kind);
        EXPECT_EQ(session_->error, c.sessionError);
        // A failure shows up in one place only: status 2 that fails the request is reported as
        // -54000 - 2 = -54002 with the session error still 0, while status 3 that fails the
        // session sets -54003 and reports nothing here.
        EXPECT_EQ(gReports, c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{});
        EXPECT_EQ(gTranscript, std::vector<std::string>{c.line});
        EXPECT_EQ(session_->serverMessage.Str(), c.line);
    }
    // A status word cut short is a malformed reply.
    session_->error = noErr;
    Reply("\0\0\0");
    SFTPHandleStatus(sftp_, kSFTPStatusLogged);
    EXPECT_EQ(session_->error, kSFTPMalformedErr);
}

TEST_F(SFTPConnectionTest, AttributeBlocksAreReadInProtocolOrderWithinThePacket) {
    // 0x8000000F sets all five flags (1 + 2 + 4 + 8 and the extended bit), so every field is
    // present. The size needs its explicit length of 8 because the literal holds NULs.
    const std::string all = U32(0x8000000F) + std::string("\0\0\0\0\0\0\x01\x02", 8) + U32(501) + U32(20) +
                            U32(0100644) + U32(1000) + U32(2000) + U32(2) + Str("a@x") + Str("1") + Str("b") +
                            Str("") + "tail";
    Reply(all);
    SFTPAttributes a;
    ASSERT_EQ(SFTPReadAttributes(session_->packet, a), noErr);
    // The size bytes end in 01 02, which is 256 + 2.
    EXPECT_EQ(a.size, 258u);
    EXPECT_EQ(a.uid, 501u);
    EXPECT_EQ(a.gid, 20u);
    EXPECT_EQ(a.permissions, 0100644u);
    EXPECT_EQ(a.accessTime, 1000u);
    EXPECT_EQ(a.modificationTime, 2000u);
    // Exactly "tail" is left: both extended pairs were passed over, the one with an empty value
    // too, and nothing beyond them was read.
    EXPECT_EQ(session_->packet.length - session_->packet.readPosition, 4u);

    const struct {
        const char* name;
        std::string bytes;
        OSStatus status;
    } cases[] = {
        {"no attributes", U32(0), noErr},
        {"size cut short", U32(1) + "\0\0\0", kSFTPMalformedErr},
        {"times missing", U32(8), kSFTPMalformedErr},
        // The count is the server's claim; the packet ends first.
        {"extended count past the packet", U32(0x80000000) + U32(0xFFFFFFFF) + Str("a") + Str("b"),
         kSFTPMalformedErr},
        {"extended string past the packet", U32(0x80000000) + U32(1) + U32(1000) + "x", kSFTPMalformedErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reply(c.bytes);
        EXPECT_EQ(SFTPReadAttributes(session_->packet, a), c.status);
        // Holds for failed reads too: a length of 1000 with one byte behind it must not move the
        // position past the end.
        EXPECT_LE(session_->packet.readPosition, session_->packet.length);
    }
}

TEST_F(SFTPConnectionTest, PathsGoOnTheWireDecodedByteForByteButSlashesAndNulsStayEscaped) {
    PacketBufferReset(session_->packet);
    SFTPPutPath(session_->packet, String255("/a%20b%2Fc%00d%E9%C3%A9"));
    // The length is 15: twelve bytes up to "d", with %2F and %00 still three characters each, then
    // E9, C3 and A9. The lone E9 is not valid UTF-8 and must pass unchanged. The count 19 adds the
    // four length bytes, whose NULs would otherwise end the literal.
    const std::string expected = std::string("\0\0\0\x0F/a b%2Fc%00d\xE9\xC3\xA9", 19);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(session_->packet.data), session_->packet.length), expected);
}

TEST_F(SFTPConnectionTest, PacketNamesComeFromTheTables) {
    EXPECT_EQ(SFTPPacketName(kSFTPOpen).Str(), "OPEN");
    EXPECT_EQ(SFTPPacketName(kSFTPRename).Str(), "RENAME");
    // Type 20 has no constant in the header, but the table of request names reaches it.
    EXPECT_EQ(SFTPPacketName(20).Str(), "SYMLINK");
    EXPECT_EQ(SFTPPacketName(kSFTPStatus).Str(), "STATUS");
    EXPECT_EQ(SFTPPacketName(kSFTPAttrs).Str(), "ATTRS");
    EXPECT_EQ(SFTPPacketName(0).Str(), "");
    // 200 is a real packet type, kSFTPExtended, yet it lies outside both tables and so has no
    // name.
    EXPECT_EQ(SFTPPacketName(200).Str(), "");
}

// Handles: a STATUS ends only the request; a handle of 257 bytes or a reply
// of another type ends the session.
TEST_F(SFTPConnectionTest, HandleRepliesFromAHostileServer) {
    const struct {
        const char* tweaks;
        bool handle;
        OSStatus sessionError;
        const char* report;
    } cases[] = {
        {"{}", true, noErr, nullptr},
        {R"({"reply": {"OPEN": "denied"}})", false, noErr, "-54003"},
        {R"({"reply": {"OPEN": "handle257"}})", false, kSFTPBadHandleErr, nullptr},
        {R"({"reply": {"OPEN": "name"}})", false, kSFTPUnexpectedReplyErr, nullptr},
    };
    // The file must exist for the row without tweaks, whose OPEN has to succeed.
    vltest::WriteWholeFile(dir_ + "/f", "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tweaks);
        gReports.clear();
        session_->completion = Completion;
        // Each row gets a new server, since some rows end the session.
        StartTestServer(c.tweaks);
        ASSERT_NO_FATAL_FAILURE(Init());
        SFTPHandle handle{};
        Boolean got = false;
        Run([&] {
            PacketBufferReset(session_->packet);
            SFTPPutPath(session_->packet, String2502(dir_ + "/f"));
            PacketPutUInt32(session_->packet, kSFTPOpenRead);
            // An OPEN ends with an attribute block; flags of 0 make it an empty one.
            PacketPutUInt32(session_->packet, 0);
            SFTPSendRequest(sftp_, kSFTPOpen);
            got = SFTPReadHandle(sftp_, handle);
        });
        // False covers both a failed request and a failed session; the two checks below tell them
        // apart.
        EXPECT_EQ(got, c.handle);
        EXPECT_EQ(session_->error, c.sessionError);
        EXPECT_EQ(gReports, c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{});
        if (c.handle) {
            // A handle of length 0 would have failed the session with -206.
            EXPECT_GE(handle.length, 1u);
        }
    }
}

TEST_F(SFTPConnectionTest, AVersionReplyOfAnotherTypeIsMalformed) {
    StartTestServer(R"({"reply": {"REALPATH": "denied"}})");
    // SFTPInit asks for the home folder after the version exchange, so the denial arrives on a
    // connection that has already agreed on a version.
    Run([&] { SFTPInit(sftp_); });
    // A home folder that cannot be learnt ends the session.
    EXPECT_EQ(session_->error, SFTPStatusError(3));

    // The server's first packet is no VERSION: it answers a request with
    // id 1 at once.
    StartServer({"python3", "-c",
                 "import sys,struct;sys.stdin.buffer.read(9);"
                 "sys.stdout.buffer.write(struct.pack('>IBI',5,104,1));sys.stdout.flush()"});
    Run([&] { SFTPInit(sftp_); });
    // The script reads the 9 bytes of INIT (length, type, version) and answers with type 104. Here
    // the wrong type gives -8003000, not the -8003001 of a wrong reply elsewhere.
    EXPECT_EQ(session_->error, kSFTPMalformedErr);
}

// ssh ended without a word: the stream's failure is the session's, and the
// next exchange fails at once.
TEST_F(SFTPConnectionTest, AServerThatEndsFailsTheSession) {
    // This command exits at once and writes nothing, so no VERSION ever comes.
    StartServer({"true"});
    Run([&] { SFTPInit(sftp_); });
    // No particular code is expected, as sending INIT or reading the reply may be the first to
    // meet the closed stream.
    EXPECT_NE(session_->error, noErr);
    EXPECT_TRUE(SSHProcessFailed(sftp_.connection));
}

} // namespace
