/*
 * Checks the text buffer and the login script's parser on strings alone, with no connection. The
 * buffer tests read lines under mixed line ends and insert lines at a position. The script tests
 * go from single names and lines up to whole scripts, whose error messages are compared word for
 * word. For those, Validate lends the script to the parser through a global handle and catches the
 * debug lines in gLines, then puts both globals back.
 */
#include "protocols/ftp/LoginScript.h"

#include "core/MyDiagnostics.h"
#include "core/MyMemory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gLines;

// The bytes come with a length and no terminator. One closing CR is taken off, so expected
// messages can be written without it.
void CollectLine(const void* bytes, SInt32 length) {
    std::string line(static_cast<const char*>(bytes), size_t(length));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    gLines.push_back(line);
}

// Validates the script text and answers its status and debug lines.
OSStatus Validate(const std::string& script, std::vector<std::string>& lines) {
    Handle h = nullptr;
    EXPECT_EQ(MyPtrToHand(script.data(), Size(script.size()), h), noErr);
    // The parser reads its script from this global, but the handle still belongs to this function.
    // The global is set to null before the handle is disposed of, so that it never points at freed
    // memory.
    gLoginScriptText = h;
    gLines.clear();
    // The exchange swaps in the collector and returns the previous output in one step; that output
    // is restored as soon as the parser returns.
    DebugLineProc old = DebugLineOutput.exchange(CollectLine);
    OSStatus status = ParseLoginScript();
    DebugLineOutput.store(old);
    gLoginScriptText = nullptr;
    MyDisposeHandle(h);
    lines = gLines;
    return status;
}

std::vector<std::string> ReadAllLines(const std::string& text) {
    Handle h = nullptr;
    EXPECT_EQ(MyPtrToHand(text.data(), Size(text.size()), h), noErr);
    TextBuffer buffer;
    // The ending given here is LF, yet the cases below also read lines ended by CR and CRLF: it
    // does not limit what is recognised on reading.
    TextBufferInit(buffer, h, kTextBufferLF);
    std::vector<std::string> lines;
    String255 line;
    while (TextBufferReadLineString(buffer, line))
        lines.push_back(line.Str());
    MyDisposeHandle(h);
    return lines;
}

} // namespace

TEST(TextBuffer, ReadsLinesEndedByCRLFOrCRLF) {
    using Lines = std::vector<std::string>;
    // CR LF counts as one end, but LF CR as two, which gives the empty line between A and B. An
    // end closes a line and does not open another, so "\n\n" holds two empty lines and text ending
    // in CR LF gets no extra one.
    struct Case {
        std::string text;
        Lines lines;
    } cases[] = {
        {"A\r\nB", {"A", "B"}},
        {"A\n\rB", {"A", "", "B"}},
        {"A\rB\nC\r\n", {"A", "B", "C"}},
        {"last line without end", {"last line without end"}},
        {"\n\n", {"", ""}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadAllLines(c.text), c.lines) << c.text;
}

TEST(TextBuffer, ReadLineStringCutsAtTheCapacity) {
    // Of the 300 characters the first read keeps 255. The other 45 are dropped with the rest of
    // their line, so the second read gives "next" and not the remainder.
    std::string text(300, 'x');
    text += "\nnext";
    Handle h = nullptr;
    ASSERT_EQ(MyPtrToHand(text.data(), Size(text.size()), h), noErr);
    TextBuffer buffer;
    TextBufferInit(buffer, h, kTextBufferLF);
    String255 line;
    ASSERT_TRUE(TextBufferReadLineString(buffer, line));
    EXPECT_EQ(line.length, 255);
    ASSERT_TRUE(TextBufferReadLineString(buffer, line));
    EXPECT_EQ(line.Str(), "next");
    EXPECT_FALSE(TextBufferReadLineString(buffer, line));
    MyDisposeHandle(h);
}

TEST(TextBuffer, AppendsAtThePositionWithTheChosenEnding) {
    for (UInt32 ending : {kTextBufferCRLF, kTextBufferCR, kTextBufferLF}) {
        TextBuffer buffer;
        TextBufferInitEmpty(buffer, ending);
        ASSERT_EQ(buffer.error, 0);
        TextBufferAppendLine(buffer, String255("one"));
        TextBufferAppendLine(buffer, String255("three"));
        // Moves back between the two lines: "one" plus its end takes 4 bytes, or 5 with CRLF. The
        // next append must insert there and push "three" along, not overwrite it.
        buffer.position = ending == kTextBufferCRLF ? 5 : 4; // after the first line
        TextBufferAppendLine(buffer, String255("two"));
        const char* end = ending == kTextBufferCRLF ? "\r\n" : ending == kTextBufferCR ? "\r" : "\n";
        std::string expected = std::string("one") + end + "two" + end + "three" + end;
        EXPECT_EQ(std::string(*buffer.text, size_t(MyGetHandleSize(buffer.text))), expected);
        // The position ends up behind the inserted line, not at the end of the text: 2 * (3 + 1) =
        // 8, or 10 with CRLF.
        EXPECT_EQ(buffer.position, SInt32(2 * (3 + std::string(end).size())));
        EXPECT_EQ(buffer.error, 0);
        TextBufferDispose(buffer);
        EXPECT_EQ(buffer.text, nullptr);
    }
}

TEST(TextBuffer, AFailedAppendKeepsTheFirstErrorAndThePosition) {
    TextBuffer buffer;
    // A null handle makes the append fail. The error stays in the buffer, the position does not
    // move, and a read finds no line.
    TextBufferInit(buffer, nullptr, kTextBufferLF);
    TextBufferAppendLine(buffer, String255("lost"));
    EXPECT_NE(buffer.error, 0);
    EXPECT_EQ(buffer.position, 0);
    SInt32 start = 0, length = 0;
    EXPECT_FALSE(TextBufferReadLine(buffer, start, length));
}

TEST(LoginScript, VariablesAndStatementForms) {
    // Names match in any case, but only as a whole. CODE needs at least one digit, each from 1 to
    // 5, so CODE23 is a variable, while CODE6, CODE2x and a name with a trailing blank are not.
    for (const char* name :
         {"USER", "pass", "ViaProxy", "MUSTTLSTRANSFERS", "DROPTLS", "CODE23", "code12345"})
        EXPECT_TRUE(IsLoginScriptVariable(String255(name))) << name;
    for (const char* name : {"CODE6", "CODE", "CODE2x", "USR", "", "USER "})
        EXPECT_FALSE(IsLoginScriptVariable(String255(name))) << name;

    // A keyword must stand apart from what follows it, so "ifPASS" is unknown. A send needs a
    // number and a text: 12 is accepted, 1234 is too long. The digits of requirecode must follow
    // without a blank; 9 is allowed there although CODE9 is no variable.
    struct Case {
        const char* line;
        LoginScriptStatement kind;
    } cases[] = {
        {"IF PASS", kLoginScriptIf},
        {"if pass", kLoginScriptIf},
        {"ifPASS", kLoginScriptUnknown},
        {"Else", kLoginScriptElse},
        {"ENDIF", kLoginScriptEndif},
        {"send 3 USER %USER%", kLoginScriptSend},
        {"SEND\t12  PASS x", kLoginScriptSend},
        {"send 1234 X", kLoginScriptUnknown},
        {"send 3", kLoginScriptUnknown},
        {"send X", kLoginScriptUnknown},
        {"debug", kLoginScriptDebug},
        {"TLSConnect", kLoginScriptTLSConnect},
        {"TLSDISCONNECT", kLoginScriptTLSDisconnect},
        {"tlstransfers", kLoginScriptTLSTransfers},
        {"GETNEWPASSWORD", kLoginScriptGetNewPassword},
        {"requirecode23", kLoginScriptRequireCode},
        {"requirecode9", kLoginScriptRequireCode},
        {"requirecode", kLoginScriptUnknown},
        {"requirecode6", kLoginScriptUnknown},
        {"requirecode 2", kLoginScriptUnknown},
        {"", kLoginScriptUnknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyLoginScriptLine(String255(c.line)), c.kind) << c.line;

    SInt32 phase = 0;
    String2502 text;
    // Blanks and tabs around the number and at the end are dropped, but the two blanks inside the
    // command are part of it and stay.
    LoginScriptSendParts(String255("SEND\t12  PASS  secret "), phase, text);
    EXPECT_EQ(phase, 12);
    EXPECT_EQ(text.Str(), "PASS  secret");
    EXPECT_EQ(LoginScriptIfCondition(String255("If   USETLS ")).Str(), "USETLS");
    EXPECT_EQ(LoginScriptRequiredClasses(String255("requirecode23")).Str(), "23");
}

TEST(LoginScript, ValidationReportsEveryErrorWithItsLineNumber) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string script;
        Lines errors;
    } cases[] = {
        {"well formed",
         "  if USETLS\r\n send 5 AUTH TLS\nrequirecode2\nTLSCONNECT\nelse\nDEBUG\nENDIF\n"
         "send 3 USER %USER%\nIf Pass\n\tsend 4 PASS %PASS%\nendif\nsend 14 SITE 50%%\nsend 14 SITE %x "
         "y%USER%\n"
         "requirecode9\nGETNEWPASSWORD\nTLSTRANSFERS\nTLSDISCONNECT",
         {}},
        {"blank line", "send 3 USER %USER%\n\nsend 4 PASS %PASS%\n", {"2: Unknown line: "}},
        {"unknown names",
         "send 3 USER %USR%\nif PASSWORD\nendif\nsend 3 %A% %b_1% %HOST%\nifPASS",
         {"1: Unknown variable: USR", "2: Unknown variable for IF: PASSWORD", "4: Unknown variable: A",
          "4: Unknown variable: b_1", "5: Unknown line: ifPASS"}},
        {"if without endif",
         "if USER\nsend 3 USER %USER%\nsend 4 PASS x\n",
         {"3: Unbalanced IF/ENDIF at end of LoginScript"}},
        {"stray else and endif",
         "else\nendif\nif HOST\nendif\n",
         {"1: Unexpected ELSE", "2: Unexpected ENDIF", "4: Unexpected ENDIF",
          "4: Unbalanced IF/ENDIF at end of LoginScript"}},
    };
    for (const Case& c : cases) {
        Lines lines;
        OSStatus status = Validate(c.script, lines);
        EXPECT_EQ(status, c.errors.empty() ? OSStatus(noErr) : OSStatus(kLoginScriptInvalidErr)) << c.name;
        EXPECT_EQ(lines, c.errors) << c.name;
    }
}
