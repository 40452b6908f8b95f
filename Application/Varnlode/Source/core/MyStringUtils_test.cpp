/*
 * Google Test cases that hold the string toolbox to exact bytes, from trimming, splitting and
 * templates to percent escapes and hexadecimal digits. The quoting test goes further than
 * comparing strings: it hands each quoted name to the real shells installed on the machine and
 * reads back what they made of it. Strings of capacity 10 appear wherever a result has to be cut
 * or refused, while larger ones leave room to grow. Many tests are tables of cases, so a new rule
 * is usually pinned by adding a row.
 */
#include "core/MyStringUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it is passed on so that the shells run with the
// environment of the test itself.
extern char** environ;

namespace {

// What a shell made of a word: the bytes it passes to printf (an outside
// program, the same for every shell) for `printf %s <word>`.
std::string ShellWord(const std::string& shell, const std::string& word, bool refused = false) {
    // The word goes in raw, because the shell's own parsing is what is being measured. It may also
    // carry a further command after a semicolon, which one caller uses.
    std::string script = "/usr/bin/printf %s " + word;
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe; its copy of the read end is
    // closed, as only the parent reads.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const char* argv[] = {shell.c_str(), "-c", script.c_str(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns an error number instead of setting errno, so 0 is success. The cast is
    // needed because its argument array is declared with non-const strings.
    EXPECT_EQ(posix_spawn(&pid, shell.c_str(), &actions, nullptr, const_cast<char**>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to give up its own write end before reading. A pipe reports end of file only
    // when every write end is closed, so otherwise the loop below would wait forever.
    close(fds[1]);
    std::string out;
    char buf[512];
    ssize_t n;
    // Reading to the end comes before waitpid: a child with more output than the pipe holds would
    // block in its write and never exit.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // With `refused` set the expectation turns round: the shell must fail, by a nonzero exit
    // status or a signal.
    EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, !refused) << shell << " -c " << script;
    return out;
}

} // namespace

// Every login shell a server's user may have reads the quoted word back as
// the name and runs nothing; the shells not installed here are named in the
// skip.
TEST(MyStringUtils, ShellQuotingGivesEveryLoginShellTheExactName) {
    // The names cover different shell syntax: quotes, a backslash at the very end, printf-like
    // escapes, command substitution, wildcards, history marks, and leading "=" or "~". Others hold
    // control bytes and bytes that are not UTF-8, which must come back unaltered too.
    const std::string names[] = {
        "plain-name.txt",
        "my file (1).txt",
        "x\\';touch PWNED;#",
        "it's \"quoted\"",
        "back\\slash\\",
        "\\x41\\t\\u0041\\e\\c",
        "$(touch PWNED)`id`$HOME",
        "a; rm -rf x & b | c > d < e",
        "-rf",
        "",
        "caf\xC3\xA9 n\x61\xCC\x88 \xE6\x97\xA5\xE6\x9C\xAC",
        "not utf-8 \xFF\xFE\x80",
        "*?[a]{b,c}~$HOME%self",
        "!! !$ ^old^new^ #comment",
        "tab\there\rcr\x01\x1B[31m",
        "=name ~user @x +y :z ,w _u",
    };
    // Absent shells are only collected here, so that one missing shell does not keep the others
    // from being tested.
    std::string missing;
    for (const char* shell :
         {"/bin/sh", "/bin/bash", "/bin/dash", "/usr/bin/zsh", "/usr/bin/fish", "/usr/bin/tcsh"}) {
        if (access(shell, X_OK) != 0) {
            missing += std::string(" ") + shell;
            continue;
        }
        for (const std::string& name : names) {
            // Quoting lengthens a name in place, so the string needs far more capacity than the
            // name has bytes.
            String2502 s(name);
            ASSERT_EQ(EscapeWithBackslashes(s), noErr) << name;
            EXPECT_EQ(ShellWord(shell, s.Str()), name) << shell << ": quoted as " << s.Str();
        }
        // A line feed: tcsh refuses the command and runs nothing.
        const bool tcsh = std::string(shell).ends_with("tcsh");
        for (const std::string& name : {std::string("line\nbreak; rm -rf x"), std::string("trailing\\\n")}) {
            String2502 s(name);
            ASSERT_EQ(EscapeWithBackslashes(s), noErr) << name;
            // The second command prints "ran" straight after the name, which shows that the line
            // feed neither ended the word nor swallowed what follows. For tcsh both the output
            // must be empty and the exit must be a failure.
            EXPECT_EQ(ShellWord(shell, s.Str() + "; /usr/bin/printf ran", tcsh), tcsh ? "" : name + "ran")
                << shell << ": quoted as " << s.Str();
        }
    }
    String255 plain("dir/file-1.2");
    EXPECT_EQ(EscapeWithBackslashes(plain), noErr);
    EXPECT_EQ(plain, "dir/file-1.2"); // nothing to quote
    // GTEST_SKIP returns from the test, so it stands last, after the installed shells and the
    // plain name have been checked.
    if (!missing.empty())
        GTEST_SKIP() << "not installed (scripts/install-deps.sh installs them):" << missing;
}

TEST(MyStringUtils, ShellQuotingThatCannotBeDoneFailsAndKeepsTheName) {
    struct Case {
        // A std::string and not a C string, because the name with a zero byte can only be built
        // with an explicit length of 5.
        std::string name;
        OSStatus status;
    } cases[] = {
        {"ab cd efg", errFSNameTooLong},   // quoted it needs 11 bytes
        {"ab cd ef", noErr},               // exactly 10 quoted
        {"''''''", errFSNameTooLong},      // would need 12
        {"line\nbreak", errFSNameTooLong}, // 12 quoted: the line feed in single quotes
        {"lin\nbrea", noErr},              // exactly 10 quoted
        {std::string("nul\0x", 5), bdNamErr},
    };
    for (const Case& c : cases) {
        // Each name has at most 10 bytes and is stored whole, so a length failure can come only
        // from the quoted form.
        String10 s(c.name);
        EXPECT_EQ(EscapeWithBackslashes(s), c.status) << c.name;
        if (c.status != noErr)
            EXPECT_EQ(s.Str(), c.name);
    }
    String10 fits("ab cd ef");
    ASSERT_EQ(EscapeWithBackslashes(fits), noErr);
    EXPECT_EQ(fits, "ab\\ cd\\ ef");
}

TEST(MyStringUtils, TrimContainsAndCase) {
    EXPECT_EQ(TrimWhitespace(String255(" \t\r\n ")), "");
    // Only the ends are trimmed: the inner space stays, and so does the control byte 0x01, which
    // does not count as white space.
    EXPECT_EQ(TrimWhitespace(String255("\t a\x01 b \n")), "a\x01 b");
    String2502 padded(std::string(3000, 'x')); // already cut at 2502 by the receiving string
    EXPECT_EQ(TrimWhitespace(padded).length, 2502);
    EXPECT_TRUE(ContainsString(String255(""), String255("")));
    EXPECT_FALSE(ContainsChar('a', String255("")));
    EXPECT_TRUE(ContainsChar('b', String255("abc")));
    EXPECT_TRUE(AllCharsInSet(String255(""), CharSet()));
    EXPECT_TRUE(AllCharsInSet(String255("abba"), CharSet("ab")));
    EXPECT_FALSE(AllCharsInSet(String255("abc"), CharSet("ab")));
    EXPECT_TRUE(EqualStringsIgnoringCase(String255("Index.HTML"), String255("index.html")));
    // The two letters differ in their second byte, 0xA9 against 0x89. Neither is an ASCII letter,
    // so no folding makes them equal.
    EXPECT_FALSE(EqualStringsIgnoringCase(String255("\xC3\xA9"), String255("\xC3\x89"))); // é and É
    EXPECT_TRUE(EndsWith(String255("INDEX.HTML"), String255("index.html"), false));
    EXPECT_FALSE(EndsWith(String255("INDEX.HTML"), String255("index.html"), true));
    EXPECT_TRUE(EndsWith(String255("x"), String255(""), true));
    EXPECT_FALSE(BeginsWith(String255("ab"), String255("abc"), false));
    EXPECT_TRUE(BeginsWith(String255("ABc"), String255("ab"), false));
    String255 s("PreFix.rest.TXT");
    // The case-sensitive call finds no match and must leave the string alone. The next two then
    // take "PreFix" and ".TXT" off, leaving ".rest".
    RemovePrefix(s, String255("prefix"), true);
    EXPECT_EQ(s, "PreFix.rest.TXT");
    RemovePrefix(s, String255("prefix"), false);
    RemoveSuffix(s, String255(".txt"), false);
    EXPECT_EQ(s, ".rest");
}

TEST(MyStringUtils, FileExtension) {
    // The limits of the rule: six bytes after the dot still count, seven do not, and a dot at
    // either end gives no extension.
    struct Case {
        const char* name;
        const char* ext;
    } cases[] = {{"photo.tar.gz", "gz"}, {".profile", ""}, {"name.", ""}, {"a.sixsix", "sixsix"},
                 {"a.sevenxx", ""},      {"noext", ""},    {"a.b", "b"}};
    for (const Case& c : cases)
        EXPECT_EQ(GetFileExtension(String255(c.name)), c.ext) << c.name;
}

TEST(MyStringUtils, Splitting) {
    String255 before("old"), after("old");
    SplitAtFirstChar(String255("name:value:x"), ':', before, after);
    EXPECT_EQ(before, "name");
    EXPECT_EQ(after, "value:x");
    SplitAtLastChar(String255("a/b/c"), '/', before, after);
    EXPECT_EQ(before, "a/b");
    EXPECT_EQ(after, "c");
    SplitAtFirstChar(String255("abc"), '/', before, after);
    EXPECT_EQ(before, "abc");
    EXPECT_EQ(after, "");
    // An empty separator is found before the first byte, so everything lands in `after`. The
    // last-occurrence variant below finds it behind the last byte, and everything lands in
    // `before`.
    SplitAtFirstString(String255("abc"), String255(""), before, after);
    EXPECT_EQ(before, "");
    EXPECT_EQ(after, "abc");
    SplitAtLastString(String255("abc"), String255(""), before, after);
    EXPECT_EQ(before, "abc");
    EXPECT_EQ(after, "");
    SplitAtLastString(String255("a::b::c"), String255("::"), before, after);
    EXPECT_EQ(before, "a::b");
    EXPECT_EQ(after, "c");

    // Recognisable old values, so that a failed Try call that wrote to either output would show.
    before.Assign("keep1");
    after.Assign("keep2");
    EXPECT_FALSE(TrySplitAtFirstChar(String255("abc"), ':', before, after));
    EXPECT_FALSE(TrySplitAtLastString(String255("abc"), String255("::"), before, after));
    EXPECT_EQ(before, "keep1");
    EXPECT_EQ(after, "keep2");
    EXPECT_TRUE(TrySplitAtFirstString(String255("k=v=w"), String255("="), before, after));
    EXPECT_EQ(before, "k");
    EXPECT_EQ(after, "v=w");

    // The source as an output.
    String255 path("dir/sub/file");
    // `path` is both source and first output, and below `pair` is source and second output. Both
    // pieces must therefore be taken from the source before either output is written.
    SplitAtLastChar(path, '/', path, after);
    EXPECT_EQ(path, "dir/sub");
    EXPECT_EQ(after, "file");
    String255 pair("key=value");
    EXPECT_TRUE(TrySplitAtFirstString(pair, String255("="), before, pair));
    EXPECT_EQ(before, "key");
    EXPECT_EQ(pair, "value");

    String10 small;
    // Thirteen bytes precede the colon and ten are kept.
    SplitAtFirstChar(String255("0123456789abc:x"), ':', small, after); // each output cut at its capacity
    EXPECT_EQ(small, "0123456789");
}

TEST(MyStringUtils, MessageTemplates) {
    String255 r;
    // Markers are matched by number, not by their place in the text.
    ReplaceParameters2(r, String255("^2 and ^1"), String255("a"), String255("b"));
    EXPECT_EQ(r, "b and a");
    ReplaceParameter1(r, String255("^1^1"), String255("x"));
    EXPECT_EQ(r, "x^1");
    ReplaceParameters(r, String255("no markers"), String255("a"), String255("b"), String255("c"));
    EXPECT_EQ(r, "no markers");
    ReplaceParameters(r, String255("[^1|^2|^3]"), String255(""), String255("B"), String255("C"));
    EXPECT_EQ(r, "[|B|C]");
    // Lower markers are also found inside higher parameters' text.
    ReplaceParameters(r, String255("^3 ^1"), String255("one"), String255("two"), String255("^1"));
    // Parameter 3 goes in first and gives "^1 ^1"; parameter 1 then replaces only the first "^1",
    // leaving the second one as text.
    EXPECT_EQ(r, "one ^1");
    ReplaceParameters5(r, String255("^5^4^3^2^1"), String255("1"), String255("2"), String255("3"),
                       String255("4"), String255("5"));
    EXPECT_EQ(r, "54321");
    ReplaceParameters4(r, String255("^4-^1"), String255("a"), String255("b"), String255("c"), String255("d"));
    EXPECT_EQ(r, "d-a");
    String10 small;
    // The template fills the ten bytes before its marker is reached, so the marker is cut away and
    // the parameter never appears.
    ReplaceParameter1(small, String255("0123456789^1abcdefgh"), String255("X")); // template cut first
    EXPECT_EQ(small, "0123456789");
    // Filled in, the text would be "ab123456789cd", 13 bytes; the first ten remain.
    ReplaceParameter1(small, String255("ab^1cd"), String255("123456789"));
    EXPECT_EQ(small, "ab12345678");
}

// Positions 3, 6 and 9 of a permission text can hold "s" or "t" in place of "x", which is why the
// template has "S", "L" and "T" there. An "a" in position 3 fails, and so does a text of six
// characters against nine.
TEST(MyStringUtils, PermissionTemplates) {
    struct Case {
        const char* text;
        const char* templ;
        Boolean match;
    } cases[] = {
        {"rwsr-xr-t", "rwSrwLrwT", true},
        {"rwxrwxrwx", "rwSrwLrwT", true},
        {"rwxrwx", "rwSrwLrwT", false},
        {"rwarwxrwx", "rwSrwLrwT", false},
        {"", "", true},
        {" 9", "00", true},
        {"1f", "dh", true},
        {"Zz", "aa", true},
        {"P", "t", true},
        {"B", "t", false},
        {"x.", "x.", true},
        {"x,", "x.", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesTemplate(String255(c.text), String255(c.templ)), c.match)
            << c.text << " / " << c.templ;
}

TEST(MyStringUtils, PercentDecoding) {
    // A "%" without two hexadecimal digits after it stays as text, as in "%zz" and "%4". An escape
    // whose byte is in `keep` stays in its escaped form.
    struct Case {
        const char* in;
        const char* keep;
        const char* out;
    } cases[] = {
        {"a%20b%zz%4", "", "a b%zz%4"}, {"a%2Fb", "/", "a%2Fb"}, {"a%2fb", "", "a/b"},
        {"%C3%A9", "", "\xC3\xA9"},     {"%E9", "", "\xC3\xA9"}, // not UTF-8: read as ISO Latin 1
        {"%2541", "", "%41"},                                    // a decoded byte is not decoded again
        {"100%", "", "100%"},           {"%4", "", "%4"},
    };
    for (const Case& c : cases) {
        String255 s(c.in);
        DecodePercentEscapes(s, CharSet(c.keep));
        EXPECT_EQ(s, c.out) << c.in;
    }
    // Latin 1 read back as UTF-8 grows; it is cut between characters.
    String10 tight("\xE9\xE9\xE9\xE9\xE9\xE9\xE9%20");
    // Decoding leaves seven 0xE9 bytes and a space, which is not UTF-8. Read as ISO Latin 1, each
    // 0xE9 takes two bytes in UTF-8, so five characters fill the ten bytes.
    DecodePercentEscapes(tight, CharSet());
    EXPECT_EQ(tight, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    // The "%" is the last byte of a full string, so looking for its two digits must stop at the
    // length.
    String10 full("abcdefghi%");
    DecodePercentEscapes(full, CharSet());
    EXPECT_EQ(full, "abcdefghi%");
}

TEST(MyStringUtils, PercentEncoding) {
    struct Case {
        const char* in;
        const char* extra;
        const char* out;
    } cases[] = {
        {"a b%", "", "a%20b%25"},
        {"\xE9", "", "%E9"},
        {"~/x+y", "", "~/x+y"},
        {"~/x+y", "/+", "~%2Fx%2By"},
        {"!\"#$&'()*,;<=>?@[\\]^`", "", "%21%22%23%24%26%27%28%29%2A%2C%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60"},
        {"-._:{|}", "", "-._:{|}"},
        {"\x7F\x01", "", "%7F%01"},
    };
    for (const Case& c : cases) {
        String255 s(c.in);
        EncodePercentEscapes(s, CharSet(c.extra));
        EXPECT_EQ(s, c.out) << c.in;
    }
    // Escaped in full this is "abcdefg%20h", 11 bytes, so the final "h" is dropped.
    String10 small("abcdefg h");
    EncodePercentEscapes(small, CharSet());
    EXPECT_EQ(small, "abcdefg%20");
}

TEST(MyStringUtils, HexDigits) {
    EXPECT_EQ(HexDigitValue('0'), 0);
    EXPECT_EQ(HexDigitValue('9'), 9);
    EXPECT_EQ(HexDigitValue('A'), 10);
    EXPECT_EQ(HexDigitValue('f'), 15);
    EXPECT_EQ(HexDigitChar(0x1F), 'F');
    EXPECT_EQ(HexDigitChar(10), 'A');
    EXPECT_TRUE(IsHexDigitChar('e'));
    EXPECT_FALSE(IsHexDigitChar('g'));
    // Where char is signed this byte is negative; it must fall outside both letter ranges either
    // way.
    EXPECT_FALSE(IsLetterChar(char(0xC3)));
}
