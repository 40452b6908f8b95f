/*
 * Feeds literal server replies and paths to the parsers and checks both the answer and the output
 * variables. Most tests walk a table of cases, each starting from a sentinel value, so that a
 * parser which writes on failure, or fails to write when it should, is noticed. The path tests
 * also run conversions in both directions, because a home folder goes into URLs and must come back
 * as the server named it.
 */
#include "protocols/ftp/FTPReplyParsers.h"

#include "CoreFoundation/CFDate.h"
#include "core/MyStringUtils.h"

#include <gtest/gtest.h>

// The sentinel -7 cannot come from a reply, as the pattern takes no sign. It marks the rows in
// which size must stay untouched, and keeps them apart from the real announcement of 0 bytes.
TEST(FTPReplyParsers, ByteCountIsTakenOnlyFromAWellFormedAnnouncement) {
    struct Case {
        const char* reply;
        SInt64 size;
    } cases[] = {
        {"150 Opening BINARY mode data connection for big (1048576 BYTES).", 1048576},
        {"150 Here comes the directory listing (0 bytes)", 0},
        {"150 Opening data connection", -7},
        {"150 x (123456789012345678 bytes)", 123456789012345678},
        {"150 x (1234567890123456789 bytes)", -7}, // 19 digits: no match, no overflow
        {"150 x ( 12 bytes)", -7},
        {"150 x (12 bytes", -7},
    };
    for (const Case& c : cases) {
        SInt64 size = -7;
        ParseReplyByteCount(String2502(c.reply), size);
        EXPECT_EQ(size, c.size) << c.reply;
    }
}

// In "127,0,0 1,19,137" the blank is passed in place of the comma, so all numbers are still read
// and only the status tells of it. A reply without numbers fails on digits and commas by turns;
// the sixth number expects no comma, so the missing digits are the last failure and become the
// status.
TEST(FTPReplyParsers, PasvReadsAllSixNumbersAndKeepsTheLastFailure) {
    struct Case {
        const char* reply;
        SInt16 status;
        UInt32 address;
        UInt16 port;
    } cases[] = {
        {"227 Entering Passive Mode (127,0,0,1,19,137).", 0, 0x7F000001, 5001},
        {"227 =10,0,0,2,0,21", 0, 0x0A000002, 21},
        {"227 Entering Passive Mode (127,0,256,1,19,137)", kPasvFieldTooLarge, 0x7F0001, 5001},
        {"227 Entering Passive Mode (127,0,0 1,19,137)", kPasvMissingComma, 0x7F000001, 5001},
        {"227 Entering Passive Mode (127,,0,1,19,137)", kPasvFieldNoDigits, 0x7F0001, 5001},
        {"227 (1,2,3,4,5,123456)", kPasvFieldNoDigits, 0x01020304, 5},
        {"227 (1,2,3,4,5,6,7)", 0, 0x01020304, 0x0506},
        {"227 Entering Passive Mode (127,0,0,1,0,0)", kPasvPortZero, 0x7F000001, 0},
        {"227 no numbers at all", kPasvFieldNoDigits, 0, 0},
        {"227", kPasvFieldNoDigits, 0, 0},
    };
    for (const Case& c : cases) {
        // Both start at 99, which no row expects, so a failure path that skipped storing address
        // and port would show.
        UInt32 address = 99;
        UInt16 port = 99;
        EXPECT_EQ(ParsePasvReply(String2502(c.reply), address, port), c.status) << c.reply;
        EXPECT_EQ(address, c.address) << c.reply;
        EXPECT_EQ(port, c.port) << c.reply;
    }
}

// Failing rows expect the starting 7 back. Among them are a blank as third delimiter, a digit as
// second one, a reply that ends before its third delimiter and one without the parenthesis.
TEST(FTPReplyParsers, EpsvTakesAnyPrintableDelimiterButDigitsAndRefusesPortsOutOfRange) {
    struct Case {
        const char* reply;
        SInt16 status;
        UInt16 port;
    } cases[] = {
        {"229 Entering Extended Passive Mode (|||6446|)", 0, 6446},
        {"229 Extended (!#$21)", 0, 21},
        {"229 (|||65535|)", 0, 65535},
        {"229 (|||65536|)", -1, 7}, // would otherwise become port 0
        {"229 (|||70000|)", -1, 7}, // would otherwise become port 4464
        {"229 (|||0|)", -1, 7},
        {"229 (|||123456|)", -1, 7},
        {"229 (|||)", -1, 7},
        {"229 (|| |21|)", -1, 7},
        {"229 (1112345|)", -1, 7}, // a digit as delimiter: where does the port begin?
        {"229 (|1|21|)", -1, 7},
        {"229 (||", -1, 7},
        {"229 Entering Extended Passive Mode |||6446|", -1, 7},
    };
    for (const Case& c : cases) {
        UInt16 port = 7;
        EXPECT_EQ(ParseEpsvReply(String2502(c.reply), port), c.status) << c.reply;
        EXPECT_EQ(port, c.port) << c.reply;
    }
}

// The port splits into bytes, 5001 = 19 * 256 + 137, and the address is read from its top byte,
// 0xC0A80114 being 192.168.1.20. All bits set checks that the shifts bring in no sign.
TEST(FTPReplyParsers, ActiveModeCommandsSpellAddressAndPort) {
    EXPECT_EQ(BuildPortCommand(0x0A000002, 5001).Str(), "PORT 10,0,0,2,19,137");
    EXPECT_EQ(BuildPortCommand(0, 0).Str(), "PORT 0,0,0,0,0,0");
    EXPECT_EQ(BuildPortCommand(0xFFFFFFFF, 65535).Str(), "PORT 255,255,255,255,255,255");
    EXPECT_EQ(BuildEprtCommand(0xC0A80114, 50000).Str(), "EPRT |1|192.168.1.20|50000|");
}

// Digits must begin at the fifth character, so a second blank or a minus sign fails while words
// after the number do no harm. The two rows around 9223372036854775807 sit on either side of the
// SInt64 limit.
TEST(FTPReplyParsers, SizeNeedsDigitsRightAfterTheCode) {
    struct Case {
        const char* reply;
        bool ok;
        SInt64 size;
    } cases[] = {
        {"213 1073741824", true, 1073741824},
        {"213 0", true, 0},
        {"213 12 trailing words", true, 12},
        {"213 9223372036854775807", true, 9223372036854775807},
        {"213 9223372036854775808", false, -1},
        {"213 99999999999999999999999999999999999999999999999999", false, -1},
        {"213 ", false, -1},
        {"213  12", false, -1},
        {"213 -12", false, -1},
        {"21", false, -1},
    };
    for (const Case& c : cases) {
        // A parsed size has no sign, so -1 can only mean that nothing was stored.
        SInt64 size = -1;
        EXPECT_EQ(bool(ParseSizeReply(String2502(c.reply), size)), c.ok) << c.reply;
        EXPECT_EQ(size, c.size) << c.reply;
    }
}

// Expected times come from the same CoreFoundation call the parser uses, so the rows check how
// fields are read and refused, not the calendar arithmetic. Refused are year 1903, month 13, day
// 00, hour 24, a code outside 2xx, a missing digit, trailing words and a point without digits.
TEST(FTPReplyParsers, MdtmIsAGmtTimeWithEveryFieldInRange) {
    CFGregorianDate midnight{2024, 3, 1, 0, 0, 0};
    CFGregorianDate late{1999, 12, 31, 23, 59, 60};
    // Parsed times are whole seconds, so a value with a half can never be one; it serves as both
    // the starting value and the mark of a row that must fail.
    const double untouched = -1.5;
    struct Case {
        const char* reply;
        double time;
    } cases[] = {
        {"213 20240301000000", CFGregorianDateGetAbsoluteTime(midnight, nullptr)},
        {"213 20240301000000.123", CFGregorianDateGetAbsoluteTime(midnight, nullptr)},
        {"213 19991231235960", CFGregorianDateGetAbsoluteTime(late, nullptr)},
        {"213 19031231235959", untouched},
        {"213 20241301000000", untouched},
        {"213 20240300000000", untouched},
        {"213 20240301240000", untouched},
        {"550 20240301000000", untouched},
        {"213 2024030100000", untouched},
        {"213 20240301000000 extra", untouched},
        {"213 20240301000000.", untouched},
    };
    for (const Case& c : cases) {
        double time = untouched;
        EXPECT_EQ(bool(ParseMdtmReply(String2502(c.reply), time)), c.time != untouched) << c.reply;
        EXPECT_EQ(time, c.time) << c.reply;
    }
}

// Failing rows show what path holds afterwards: the text copied so far when the closing quote is
// missing, and nothing when no opening quote stands at the fifth character.
TEST(FTPReplyParsers, PwdUnquotesConvertsVMSAndEscapes) {
    struct Case {
        const char* reply;
        bool ok;
        bool vms;
        const char* path;
    } cases[] = {
        {"257 \"/home/user\" is the current directory", true, false, "/home/user"},
        {"257 \"/a \"\"b\"\"\"", true, false, "/a%20%22b%22"},
        {"257 \"/\"", true, false, "/"},
        {"257 \"DISK:[A.B]\" is current", true, true, "/DISK/A/B"},
        {"257 \"/caf\xC3\xA9\"", true, false, "/caf%C3%A9"},
        {"257 \"/home/a%41\"", true, false, "/home/a%2541"},
        {"257 \"/tab\there\"", true, false, "/tab%09here"},
        {"257 \"/unterminated", false, false, "/unterminated"},
        {"257 /home/user", false, false, ""},
        {"257 \"", false, false, ""},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of what is expected, so a flag that was never set is caught. It
        // is compared only on success, because ParsePwdReply returns early without touching it.
        Boolean vms = !c.vms;
        // Old contents show that the path is emptied even when the reply is refused.
        String2502 path("old");
        EXPECT_EQ(bool(ParsePwdReply(String2502(c.reply), vms, path)), c.ok) << c.reply;
        EXPECT_EQ(path.Str(), c.path) << c.reply;
        if (c.ok) {
            EXPECT_EQ(bool(vms), c.vms) << c.reply;
        }
    }
}

TEST(FTPReplyParsers, PwdPathDecodesBackToTheServersPath) {
    // The home folder goes into URLs and comes back through the URL decoder;
    // whatever its bytes, the server must see them again unchanged.
    for (const char* name : {"/home/a%41", "/x y/%2F/100%", "/q\"uote/#hash?/semi;colon"}) {
        // Builds the reply as a server would, doubling each quote inside the name.
        std::string reply = "257 \"";
        for (const char* p = name; *p; ++p) {
            reply += *p;
            if (*p == '"')
                reply += '"';
        }
        reply += "\"";
        Boolean vms = false;
        String2502 path;
        ASSERT_TRUE(ParsePwdReply(String2502(reply), vms, path)) << name;
        // The empty set decodes every escape. A literal "%2F" in the name was sent out as "%252F",
        // so a single decoding gives "%2F" back and not a slash.
        DecodePercentEscapes(path, CharSet());
        EXPECT_EQ(path.Str(), name);
    }
}

// Covers the file and folder forms, then the paths MakeVMSPath leaves alone: a server that is not
// VMS, the bare root and a path without any slash.
TEST(FTPReplyParsers, VMSPathsBothWays) {
    struct Case {
        const char* path;
        bool vms;
        bool namesFile;
        const char* result;
    } cases[] = {
        {"/DISK/USER/WORK/notes.txt", true, true, "DISK:[USER.WORK]notes.txt"},
        {"/DISK/USER/WORK", true, false, "DISK:[USER.WORK]"},
        {"/DISK/notes.txt", true, true, "DISK:[notes.txt]"},
        {"/DISK", true, false, "DISK:[]"},
        {"/DISK/USER/WORK", false, false, "/DISK/USER/WORK"},
        {"/", true, false, "/"},
        {"DISK", true, false, "DISK"},
    };
    for (const Case& c : cases) {
        String2502 path(c.path);
        MakeVMSPath(c.vms, path, c.namesFile);
        EXPECT_EQ(path.Str(), c.result) << c.path;
    }
    // The round trip passes the flag ConvertVMSPath set straight on to MakeVMSPath, the way a
    // session would reuse it.
    Boolean vms = false;
    String2502 path("DISK:[USER.WORK]");
    ConvertVMSPath(vms, path);
    EXPECT_TRUE(vms);
    EXPECT_EQ(path.Str(), "/DISK/USER/WORK");
    MakeVMSPath(vms, path, false);
    EXPECT_EQ(path.Str(), "DISK:[USER.WORK]");

    // The flag is still true from the conversion above, so an ordinary path must actively reset
    // it; the dot in its name must survive.
    path = "/home/a.b";
    ConvertVMSPath(vms, path);
    EXPECT_FALSE(vms);
    EXPECT_EQ(path.Str(), "/home/a.b");
}

// A refused row expects its URL back exactly as given, still encoded. "%2F" stays encoded in an
// accepted path while "%20" beside it becomes a blank.
TEST(FTPReplyParsers, ServerPathsKeepEncodedSlashesAndRefuseLineBreaks) {
    struct Case {
        const char* url;
        bool vms;
        bool file;
        OSStatus status;
        const char* path;
    } cases[] = {
        {"/a%2Fb/c%20d", false, true, noErr, "/a%2Fb/c d"},
        {"/caf%C3%A9", false, true, noErr, "/caf\xC3\xA9"},
        {"/DISK/USER/notes.txt", true, true, noErr, "DISK:[USER]notes.txt"},
        {"/DISK/USER/WORK", true, false, noErr, "DISK:[USER.WORK]"},
        {"/x%0D%0ADELE%20y", false, true, paramErr, "/x%0D%0ADELE%20y"},
        {"/x%0Ay", false, true, paramErr, "/x%0Ay"},
        {"/x%00y", false, false, paramErr, "/x%00y"},
    };
    for (const Case& c : cases) {
        String2502 path(c.url);
        EXPECT_EQ(ServerPathFromURLPath(c.vms, path, c.file), c.status) << c.url;
        EXPECT_EQ(path.Str(), c.path) << c.url;
    }
}

// "425 Can't open data connection." matches through "connect"; the capitals of "CONNECT" match
// none of the listed spellings.
TEST(FTPReplyParsers, DataConnectionWordsAreMatchedAsWritten) {
    EXPECT_TRUE(ReplyMentionsDataConnection(String2502("425 Can't open data connection.")));
    EXPECT_TRUE(ReplyMentionsDataConnection(String2502("500 Illegal PORT command.")));
    EXPECT_TRUE(ReplyMentionsDataConnection(String2502("425 Use PASV first.")));
    EXPECT_FALSE(ReplyMentionsDataConnection(String2502("550 No such file.")));
    EXPECT_FALSE(ReplyMentionsDataConnection(String2502("550 CONNECT refused")));
}
