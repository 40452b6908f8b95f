/*
 * Checks the regex layer with PCRE2 really running: option masks, result numbers, offsets, error
 * reports and ownership. The first test drives one table through plain and studied patterns, while
 * the others go through single situations step by step. Reports are observed by capturing standard
 * output and by swapping the DebugLineOutput hook, which has to be put back afterwards.
 */
#include "core/MyRegex.h"

#include "core/MyDiagnostics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

// Some options are given once to the compile and once to the run: kRegexNotBOL leaves ^a matching
// in the first case and stops it in the second. A bit that slips past its mask or is lost in
// translation changes a result.
TEST(Regex, OptionBitsApplyWhereTheirMaskKeepsThem) {
    const struct {
        UInt32 compile;
        UInt32 exec;
        const char* pattern;
        std::string subject;
        SInt32 result;
        SInt32 matchLength;
    } cases[] = {
        {0, 0, "abc", "xABC", -1, 0},
        {kRegexCaseless, 0, "abc", "xABC", 1, 3},
        {0, kRegexCaseless, "abc", "xABC", -1, 0}, // caseless is no run option
        {0, 0, "^b", "a\nb", -1, 0},
        {kRegexMultiline, 0, "^b", "a\nb", 1, 1},
        {kRegexDotAll, 0, "a.b", "a\nb", 1, 3},
        {0, 0, "a.b", "a\nb", -1, 0},
        {kRegexExtended, 0, "a b # note", "ab", 1, 2},
        {kRegexAnchored, 0, "b", "ab", -1, 0},
        {0, kRegexAnchored, "b", "ab", -1, 0},
        {0, 0, "a$", "a\n", 1, 1},
        {kRegexDollarEndOnly, 0, "a$", "a\n", -1, 0},
        {kRegexUngreedy, 0, "a+", "aaa", 1, 1},
        {kRegexNoAutoCapture, 0, "(a)", "a", 1, 1},
        {0, 0, "(a)", "a", 2, 1},
        // Run-only bits given to the compile are dropped there.
        {kRegexNotBOL, 0, "^a", "a", 1, 1},
        {0, kRegexNotBOL, "^a", "a", -1, 0},
        {kRegexNotEOL, 0, "a$", "a", 1, 1},
        {0, kRegexNotEOL, "a$", "a", -1, 0},
        {0, kRegexNotEmpty, "a*", "b", -1, 0},
        {kRegexNotEmpty, 0, "a*", "b", 1, 0},
        {0, kRegexPartial, "abc", "xab", kRegexPartialMatch, 2},
        {kRegexPartial, 0, "abc", "xab", -1, 0},
        // Every pattern is UTF-8: a dot takes a whole character.
        {0, 0, "^.$", "\xC3\xA9", 1, 2},
        {kRegexExtra, 0, "a", "a", 1, 1},
    };
    // A studied pattern (machine code) answers as the plain matcher does.
    for (const bool studied : {false, true})
        for (const auto& c : cases) {
            CompiledRegex re = RegexCompile(c.pattern, c.compile);
            ASSERT_NE(re, nullptr) << c.pattern;
            if (studied) {
                // Needs a PCRE2 built with JIT support for the platform; without it RegexStudy
                // returns false.
                EXPECT_TRUE(RegexStudy(re)) << c.pattern;
            }
            SInt32 ovector[30];
            SInt32 result = RegexExec(re, c.exec, c.subject.data(), SInt32(c.subject.size()), ovector, 30);
            EXPECT_EQ(result, c.result) << c.pattern << " " << c.compile << "/" << c.exec << " " << studied;
            // Without a match the first pair is -1, -1 and has no length to check. For abc on
            // "xab" the partial range is 1 to 3, length 2.
            if (result > 0 || result == kRegexPartialMatch) {
                EXPECT_EQ(ovector[1] - ovector[0], c.matchLength) << c.pattern;
            }
            SafeFreeRegex(re);
            EXPECT_EQ(re, nullptr);
        }
    EXPECT_FALSE(RegexStudy(nullptr));
    CompiledRegex none = nullptr;
    SafeFreeRegex(none);
}

TEST(Regex, FailuresAreReportedOnceWithPCREsReason) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(CompileRegex(String255("("), 0), nullptr);
    // Adds one line, not two: the one-shot stops at the failed compile and reports no run error of
    // its own.
    EXPECT_EQ(MatchPatternString(String255("("), 0, String255("x")), kRegexDidNotCompile);
    std::string out = testing::internal::GetCapturedStdout();
    // rfind at position 0 tests for a prefix, which leaves PCRE2's own wording open. Offset 1 is
    // the end of the one-byte pattern.
    EXPECT_EQ(out.rfind("pcre_compile on \"(\" failed at 1 with error ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);

    // Bytes that are not UTF-8, and a nil pattern: subjects come from
    // servers, so these go to the debug log, never to standard output.
    static std::string logged;
    // The string is static so that the lambda needs no capture and converts to a plain function
    // pointer; it therefore keeps its text if the test is repeated in one process.
    logged.clear();
    DebugLineProc old = DebugLineOutput.exchange([](const void* bytes, SInt32 length) {
        logged.append(static_cast<const char*>(bytes), size_t(length));
    });
    testing::internal::CaptureStdout();
    EXPECT_EQ(MatchPatternString(String255("a"), 0, String255("a\xFF")), kRegexBadUTF8);
    EXPECT_EQ(RegexExecString(nullptr, 0, String255("a")), kRegexNullErr);
    EXPECT_EQ(MatchPatternString(String255("b"), 0, String255("a")), kRegexNoMatch);
    EXPECT_EQ(MatchPatternString(String255("a"), kRegexNoUTF8Check, String255("a")), 0);
    out = testing::internal::GetCapturedStdout();
    // Put back before the checks, so that later tests do not write into this string.
    DebugLineOutput.store(old);
    EXPECT_EQ(out, "");
    // The no-match run and the match answering 0 add no line.
    EXPECT_EQ(logged, "pcre_exec failed with -10\rpcre_exec failed with -2\r");
}

TEST(Regex, ResultsCountPairsTheVectorCanHold) {
    const std::string subject = "key=value";
    const char* pattern = "(\\w+)=(\\w+)";
    SInt32 ovector[9] = {};
    // No vector, or one of 3 or 6 entries (1 or 2 pairs) for 3 pairs: 0.
    EXPECT_EQ(MatchPatternCString(pattern, 0, subject.data(), SInt32(subject.size()), nullptr, 0), 0);
    EXPECT_EQ(MatchPatternCString(pattern, 0, subject.data(), SInt32(subject.size()), ovector, 6), 0);
    EXPECT_EQ(MatchPatternCString(pattern, 0, subject.data(), SInt32(subject.size()), ovector, 9), 3);
    // Group 2 is the range 4 to 9, read with the 3 returned above.
    EXPECT_EQ(CopyMatchGroupString(subject.data(), ovector, 3, 2), "value");
    char small[3];
    EXPECT_EQ(CopyMatchGroupBytes(subject.data(), ovector, 3, 1, small, 3), 3);
    // The copy has no terminator, hence the explicit length.
    EXPECT_EQ(std::string(small, 3), "key");

    const struct {
        const char* pattern;
        std::string subject;
        SInt32 result;
        SInt32 group;
        SInt32 start, length;
    } groups[] = {
        {"(a)(b)?", "a", 2, 2, -1, 0}, // group 2 not below the result
        {"(a)(x*)", "a", 3, 2, -1, 0}, // an empty group
        {"(a)|(b)", "b", 3, 1, -1, 0}, // a group that was not set
        {"(a)|(b)", "b", 3, 2, 0, 1},  {"b", "ab", 1, 0, 1, 1},
    };
    for (const auto& g : groups) {
        SInt32 v[30];
        SInt32 result = MatchPatternCString(g.pattern, 0, g.subject.data(), SInt32(g.subject.size()), v, 30);
        EXPECT_EQ(result, g.result) << g.pattern;
        // No row expects a 7, so an output left unwritten fails the checks.
        SInt32 start = 7, length = 7;
        GetMatchGroupRange(v, result, g.group, start, length);
        EXPECT_EQ(start, g.start) << g.pattern;
        EXPECT_EQ(length, g.length) << g.pattern;
    }
}

// Runs share one match block per thread: a pattern with more groups than
// any before it still reports every group, and a studied pattern whose
// machine code runs out of stack gets the plain matcher's answer.
TEST(Regex, SharedMatchBlockAndMachineCodeLimits) {
    std::string many, subject;
    for (int i = 0; i < 40; ++i) {
        many += "(.)";
        subject += char('a' + i % 26);
    }
    // Makes sure that the thread has a block before the larger pattern asks for more.
    EXPECT_EQ(MatchPatternCString("(a)", 0, "a", 1, nullptr, 0), 0);
    SInt32 v[150];
    // 40 groups and the whole match make 41 pairs; 150 entries hold 50, whereas 120 would hold 40
    // and give 0.
    ASSERT_EQ(MatchPatternCString(many.c_str(), 0, subject.data(), SInt32(subject.size()), v, 150), 41);
    // Group 40 sits in entries 80 and 81 and covers the last character.
    EXPECT_EQ(v[80], 39);
    EXPECT_EQ(v[81], 40);

    std::string deep(2000, 'a');
    deep += 'b';
    // Compiled twice because RegexStudy changes the pattern it is given, and this one must stay
    // without machine code.
    CompiledRegex plain = RegexCompile("^(?:(a)|b)*$", 0);
    CompiledRegex studied = RegexCompile("^(?:(a)|b)*$", 0);
    ASSERT_TRUE(RegexStudy(studied));
    SInt32 expected[6], got[6];
    // Group 1 keeps its last match although the final round takes the b, so the offsets are 0,
    // 2001, 1999 and 2000.
    const SInt32 want = RegexExec(plain, 0, deep.data(), SInt32(deep.size()), expected, 6);
    EXPECT_EQ(want, 2);
    EXPECT_EQ(RegexExec(studied, 0, deep.data(), SInt32(deep.size()), got, 6), want);
    // 6 entries hold 2 pairs, so a run writes the first 4 and the other 2 stay unset.
    EXPECT_EQ(std::vector<SInt32>(got, got + 4), std::vector<SInt32>(expected, expected + 4));
    SafeFreeRegex(plain);
    SafeFreeRegex(studied);
}

TEST(Regex, MatchRecordsKeepTheirSubject) {
    RegexMatch match;
    // Initialises the record, so it may start with arbitrary contents.
    ASSERT_EQ(RegexMatchCompile(match, String255("^(\\S+) (\\d+)$"), 0), 0);
    String255 line("file 1234");
    ASSERT_EQ(RegexExecInto(match, 0, line), 3);
    // From here on the groups can come only from the record's own copy.
    line = "something else entirely";
    EXPECT_EQ(RegexMatchGroupString(match, 1), "file");
    String10 number;
    EXPECT_EQ(RegexMatchGroup(match, 2, number), 4);
    EXPECT_EQ(number, "1234");
    // A failed run drops the copy and reads no groups.
    EXPECT_EQ(RegexExecInto(match, 0, line), kRegexNoMatch);
    EXPECT_EQ(match.copy, nullptr);
    EXPECT_EQ(RegexMatchGroupString(match, 1), "");
    // The record still owns its pattern after a failed run.
    DisposeRegexMatch(match);
    EXPECT_EQ(match.pattern, nullptr);

    // One-shot records free their pattern at once.
    String255 subject("a=b");
    // Overwrites the record's pointers without freeing, hence the dispose before this reuse.
    ASSERT_EQ(MatchPatternInto(match, String255("(\\w)=(\\w)"), 0, subject), 3);
    EXPECT_EQ(match.pattern, nullptr);
    subject = "zzz";
    EXPECT_EQ(RegexMatchGroupString(match, 2), "b");
    DisposeRegexMatch(match);
    // A one-shot without a match disposes the record itself, so no call follows.
    EXPECT_EQ(MatchPatternInto(match, String255("q"), 0, subject), kRegexNoMatch);
    EXPECT_EQ(match.copy, nullptr);
    EXPECT_EQ(RegexMatchCompile(match, String255("["), 0), kRegexDidNotCompile);
}
