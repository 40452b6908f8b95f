// The remote-helper message layer against a peer on a socket pair: the
// test writes the helper's replies ahead and reads back what the client
// sent.
#include "protocols/ssh/RemoteHelper.h"

#include "protocols/ssh/RemoteHelperTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using helpertest::Frame;
using helpertest::RemoteHelperPairTest;

// Drives the client side of the helper protocol and checks the bytes it sends, the errors it sets
// and the texts it leaves in the session. A case starts a peer, feeds numbered replies, runs the
// client inside Run and then compares what Sent drains from the socket. Messages and replies pair
// up by number, so the fed numbers must follow the client's count: defining a script takes one
// message and calling it takes another. A fresh peer restarts that count at 0, and some cases then
// set it by hand.
class RemoteHelperTest : public RemoteHelperPairTest {};

// What the client does with each reply, answering message 3.
TEST_F(RemoteHelperTest, RepliesAreCheckedAgainstTheirMessage) {
    // The prefix removed from the message has the length of the expected number plus one
    // character: with 3 expected, "31:G" loses two characters and leaves ":G". The text stays
    // "Error 0" when the reply is too long or incomplete. The length bytes 09 C7 announce 2503,
    // one above the limit.
    const struct {
        const char* name;
        std::string frame;
        OSStatus error;
        const char* message;
    } cases[] = {
        {"accepted", Frame("3:Gabc"), noErr, "Gabc"},
        {"an E reply", Frame("3:Eno such file"), noErr, "Eno such file"},
        {"another message's number", Frame("2:Gabc"), kVFTPProtocolErr, "Gabc"},
        {"a number that only begins the right one", Frame("31:G"), kVFTPProtocolErr, ":G"},
        {"no letter", Frame("3:"), kVFTPProtocolErr, ""},
        {"an unknown letter", Frame("3:Xabc"), kVFTPProtocolErr, "Xabc"},
        {"empty", Frame(""), kVFTPProtocolErr, ""},
        {"longer than 2502 bytes", std::string("\x09\xC7") + std::string(2503, 'G'), kVFTPProtocolErr,
         "Error 0"},
        {"cut short", std::string("\x00\x09", 2) + "3:G", eofErr, "Error 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(StartPeer());
        helper_->messageNumber = 2;
        VFTPNextMessage(*helper_);
        Feed(c.frame);
        // This frame announces nine bytes but carries three, so the client reaches the end of the
        // stream only once the peer stops writing.
        if (c.error == eofErr)
            ClosePeerWrites();
        Run([&] { VFTPReadReply(*helper_); });
        EXPECT_EQ(session_->error, c.error);
        EXPECT_EQ(session_->serverMessage.Str(), c.message);
        // A failed connection is not asked again.
        if (c.error != noErr) {
            EXPECT_TRUE(SSHConnectionBroken(helper_->connection));
        }
    }
    // After message 9 the reply's number has two digits.
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    // The next message is number 10, so three characters, "10:", have to be taken off before the
    // letter.
    helper_->messageNumber = 9;
    VFTPNextMessage(*helper_);
    Feed(Frame("10:G"));
    Run([&] { VFTPReadReply(*helper_); });
    EXPECT_EQ(session_->error, noErr);
}

TEST_F(RemoteHelperTest, AnEReplyIsIgnoredFailsTheRequestOrTheSession) {
    for (SInt32 mode : {kVFTPIgnoreFailure, kVFTPFailRequest, kVFTPFailSession}) {
        SCOPED_TRACE(mode);
        ASSERT_NO_FATAL_FAILURE(StartPeer());
        reports_.clear();
        session_->completion = Completion;
        // The check works on the reply already held in the session, letter included, so no frame
        // is fed here.
        session_->serverMessage = "Ecannot remove x";
        helper_->requestFailure = noErr;
        Run([&] { VFTPCheckResult(*helper_, mode); });
        EXPECT_EQ(session_->error,
                  mode == kVFTPFailSession ? OSStatus(kVFTPHelperFailedErr) : OSStatus(noErr));
        EXPECT_EQ(helper_->requestFailure,
                  mode == kVFTPFailRequest ? OSStatus(kVFTPHelperFailedErr) : OSStatus(noErr));
        // Only a failed request reaches the completion from this check; a failed session just
        // carries its error.
        EXPECT_EQ(reports_, mode == kVFTPFailRequest ? std::vector<OSStatus>{kVFTPHelperFailedErr}
                                                     : std::vector<OSStatus>{});
        EXPECT_EQ(TranscriptHas("cannot remove x"), mode != kVFTPIgnoreFailure);
    }
}

TEST_F(RemoteHelperTest, ArgumentsReachPerlAsOctalEscapes) {
    // An escape has exactly three octal digits, so the "2" in "\0452Fz" stays a character of its
    // own after the percent sign. Path mode first decodes percent escapes, except %2F and %00,
    // which keep their percent sign; text mode takes "%20" literally. Quotes, "$", "@" and
    // backquotes are escaped so that perl neither ends the string nor interpolates in it. Bytes
    // above ASCII are escaped one by one.
    const struct {
        std::string text;
        SInt32 mode;
        std::string sent;
    } cases[] = {
        {"a b", kVFTPTextArgument, "a\\040b"},
        {"x%20y%2Fz", kVFTPPathArgument, "x\\040y\\0452Fz"},
        {"x%20y", kVFTPTextArgument, "x\\04520y"},
        {"n%00ul", kVFTPPathArgument, "n\\04500ul"},
        {"/tmp/A-Z_a.z+0", kVFTPPathArgument, "/tmp/A-Z_a.z+0"},
        {"\"$x@{[`rm`]}\\", kVFTPTextArgument, "\\042\\044x\\100\\173\\133\\140rm\\140\\135\\175\\134"},
        {"caf%C3%A9 \xE9", kVFTPPathArgument, "caf\\303\\251\\040\\351"},
        {"anything", kVFTPNoArgument, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VFTPPrepareArgument(String2502(c.text), c.mode), c.sent) << c.text;

    // Decoding needs three octal digits after the backslash: "\1" and "\08x" come back unchanged.
    // "\777" is 511, more than a byte holds, and gives 0xFF.
    const struct {
        std::string escaped;
        std::string text;
    } back[] = {
        {"\\101\\1", "A\\1"},
        {"\\777", "\xFF"},
        {"/home/a\\040b\\045", "/home/a b%"},
        {"\\08x\\", "\\08x\\"},
    };
    for (const auto& b : back) {
        String2502 decoded;
        VFTPUnescapeText(String2502(b.escaped), decoded);
        EXPECT_EQ(decoded.Str(), b.text) << b.escaped;
    }
}

// A script is defined once per connection, right before its first call; a
// call that would not fit is refused before anything is sent.
TEST_F(RemoteHelperTest, CallsDefineTheirScriptOnceAndOverlongCallsAreRefused) {
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    AddScript("delete", "sub com_tamvoro_varnlode_ssh_delete { }");
    helper_->messageNumber = 3;
    // Reply 4 answers the definition, 5 the first call and 6 the second call, which sends no
    // definition again.
    Feed(Frame("4:G") + Frame("5:G") + Frame("6:Egone"));
    CFStringRef id = VFTPScriptID("delete");
    Run([&] {
        VFTPCallOneArg(*helper_, id, kVFTPPathArgument, String2502("/tmp/a%20b"));
        VFTPCallOneArg(*helper_, id, kVFTPPathArgument, String2502("/tmp/c"));
    });
    // A call only stores an E reply; turning it into a failure is left to VFTPCheckResult.
    EXPECT_EQ(session_->error, noErr);
    EXPECT_EQ(session_->serverMessage.Str(), "Egone");
    EXPECT_EQ(Sent(), Frame("sub com_tamvoro_varnlode_ssh_delete { }\nresult(good());\n") +
                          Frame("com_tamvoro_varnlode_ssh_delete(\"/tmp/a\\040b\");") +
                          Frame("com_tamvoro_varnlode_ssh_delete(\"/tmp/c\");"));

    // 2502 bytes of call are sent; one byte more is not.
    const std::string head = "com_tamvoro_varnlode_ssh_delete(\"\");";
    session_->completion = Completion;
    Feed(Frame("7:G"));
    Run([&] {
        // The call around the argument takes 36 bytes, so 2466 letters fill it to 2502; the two
        // length bytes make the 2504 checked below.
        EXPECT_TRUE(VFTPCallOneArg(*helper_, id, kVFTPTextArgument,
                                   String2502(std::string(2502 - head.size(), 'a'))));
        // Each blank becomes four bytes, so the escaped argument alone would take 10000.
        EXPECT_FALSE(VFTPCallOneArg(*helper_, id, kVFTPTextArgument, String2502(std::string(2500, ' '))));
    });
    EXPECT_EQ(Sent().size(), 2504u);
    EXPECT_EQ(session_->error, noErr);
    EXPECT_EQ(helper_->requestFailure, paramErr);
    EXPECT_EQ(reports_, std::vector<OSStatus>{paramErr});
    // A refused call uses up no number; otherwise reply 8 below would not match.
    EXPECT_EQ(helper_->messageNumber, 7);

    // A two-argument call separates them with a comma and a blank; a script
    // the bundle lacks is never called.
    AddScript("rename", "sub r {}");
    // These answer the definition of rename and its call; the missing script has no reply waiting.
    Feed(Frame("8:G") + Frame("9:G"));
    CFStringRef rename = VFTPScriptID("rename");
    CFStringRef missing = VFTPScriptID("list");
    Run([&] {
        VFTPCallTwoArgs(*helper_, rename, kVFTPPathArgument, String2502("/a"), kVFTPPathArgument,
                        String2502("/b c"));
        EXPECT_FALSE(VFTPCallNoArgs(*helper_, missing));
    });
    EXPECT_EQ(Sent(), Frame("sub r {}\nresult(good());\n") +
                          Frame("com_tamvoro_varnlode_ssh_rename(\"/a\", \"/b\\040c\");"));
    CFRelease(rename);
    CFRelease(missing);
    CFRelease(id);
}

TEST_F(RemoteHelperTest, InitChecksThePerlVersionAndLearnsTheHomeFolder) {
    // Major versions 4 and 5 pass, while 3 and 10 are refused as versions. A version without a
    // dot, or a reply without "GPV:", breaks the protocol instead, and an E reply counts as a
    // helper failure.
    const struct {
        const char* reply;
        OSStatus error;
    } versions[] = {
        {"1:GPV:5.036000", noErr},
        {"1:GPV:5.008008", noErr},
        {"1:GPV:4.036", noErr},
        {"1:GPV:3.0", kVFTPPerlVersionErr},
        {"1:GPV:10.1", kVFTPPerlVersionErr},
        {"1:GPV:5", kVFTPProtocolErr},
        {"1:GXV:5.036", kVFTPProtocolErr},
        {"1:Eno perl", kVFTPHelperFailedErr},
    };
    for (const auto& v : versions) {
        SCOPED_TRACE(v.reply);
        ASSERT_NO_FATAL_FAILURE(StartPeer());
        AddScript("init", "print 1;\n__END__\n");
        AddScript("pwd", "sub p {}");
        session_->effectiveURL = "";
        // All three replies are queued even for rows that fail at the first one; the later two
        // then go unused.
        Feed(Frame(v.reply) + Frame("2:G") + Frame("3:G/home/a\\040b\\045"));
        Run([&] { VFTPInit(*helper_); });
        EXPECT_EQ(session_->error, v.error);
        if (v.error != noErr)
            continue;
        // The folder changes encoding on the way: the octal "\040" and "\045" become a blank and a
        // percent sign, which the URL holds as "%20" and "%25".
        EXPECT_EQ(session_->effectiveURL.Str(), "/home/a%20b%25");
        // The init script goes out without a length prefix because perl itself reads it as its
        // program, up to __END__; framed messages follow it.
        EXPECT_EQ(Sent(), std::string("print 1;\n__END__\n") + Frame("sub p {}\nresult(good());\n") +
                              Frame("com_tamvoro_varnlode_ssh_pwd();"));
        // Skipping six characters drops "1:GPV:" and leaves the version.
        EXPECT_TRUE(TranscriptHas("Perl Version: " + std::string(v.reply + 6)));
    }
    // Without the init script nothing is sent and nothing answers "GPV:".
    ASSERT_EQ(InitHelperScripts(), noErr);
    ASSERT_NO_FATAL_FAILURE(StartPeer());
    // Nothing is fed and the peer's end stays open, so the error must arise without a reply.
    Run([&] { VFTPInit(*helper_); });
    EXPECT_EQ(session_->error, kVFTPProtocolErr);
    EXPECT_EQ(Sent(), "");
}

} // namespace
