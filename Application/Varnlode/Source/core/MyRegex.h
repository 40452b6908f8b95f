// Regular expressions: the one layer every pattern of the program goes
// through. It fixes the options every pattern gets, reports failures in one
// place, takes patterns and subjects as fixed-capacity strings or raw bytes,
// and offers a match record that can keep its own copy of the subject.
//
// Options and results keep the classic PCRE numbering that callers were
// written against; the layer translates them bit by bit for PCRE2:
// - compiling keeps only the bits of kRegexCompileMask and always adds
//   kRegexUTF8, so every pattern is UTF-8 and every subject must be valid
//   UTF-8 unless kRegexNoUTF8Check is passed;
// - matching keeps only the bits of kRegexExecMask; kRegexPartial asks for a
//   soft partial match; kRegexExtra has no PCRE2 counterpart and is dropped;
// - a result is one more than the highest group set (1: only the whole match),
//   kRegexNoMatch, kRegexPartialMatch, kRegexBadUTF8, another negative error,
//   or 0 when the offset vector is too small: a vector of n entries holds n/3
//   (start, end) pairs, and a match that sets more pairs, or any match made
//   without a vector, answers 0.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

// A compiled pattern, owned by whoever compiled it and freed with
// SafeFreeRegex. Nil means that the pattern did not compile.
struct RegexCode;
using CompiledRegex = RegexCode*;

enum : UInt32 {
    kRegexCaseless = 0x00000001,
    kRegexMultiline = 0x00000002,
    kRegexDotAll = 0x00000004,
    kRegexExtended = 0x00000008,
    kRegexAnchored = 0x00000010,
    kRegexDollarEndOnly = 0x00000020,
    kRegexExtra = 0x00000040,
    kRegexNotBOL = 0x00000080,
    kRegexNotEOL = 0x00000100,
    kRegexUngreedy = 0x00000200,
    kRegexNotEmpty = 0x00000400,
    kRegexUTF8 = 0x00000800,
    kRegexNoAutoCapture = 0x00001000,
    kRegexNoUTF8Check = 0x00002000,
    kRegexAutoCallout = 0x00004000,
    kRegexPartial = 0x00008000,

    kRegexCompileMask = 0x7A7F,
    kRegexExecMask = 0xA590,
};

enum : SInt32 {
    kRegexNoMatch = -1,
    kRegexNullErr = -2,
    kRegexBadOptionErr = -3,
    kRegexNoMemoryErr = -6,
    kRegexMatchLimitErr = -8,
    kRegexBadUTF8 = -10,
    kRegexBadUTF8Offset = -11,
    kRegexPartialMatch = -12,
    kRegexInternalErr = -14,
    kRegexRecursionLimitErr = -21,
    kRegexBadOffsetErr = -24,
    kRegexDidNotCompile = -99,
};

// Entries of a match record's offset vector: room for the whole match and 29
// groups.
inline constexpr SInt32 kRegexMatchVectorSize = 90;

// Compiling. A pattern that does not compile gives nil and one DebugString
// line: "pcre_compile on \"<pattern>\" failed at <offset> with error <text>".
CompiledRegex RegexCompile(const char* pattern, UInt32 options);
CompiledRegex CompileRegex(const SafeString& pattern, UInt32 options);
// Frees a compiled pattern (nothing for nil) and sets the variable to nil.
void SafeFreeRegex(CompiledRegex& regex);
// Prepares a pattern that will run many times (a listing format runs once a
// line): PCRE2 turns it into machine code where it can. Results stay those of
// the plain matcher, which still answers a run the machine code cannot finish
// (its stack or match limit). False when no machine code was made; the
// pattern works as before either way.
Boolean RegexStudy(CompiledRegex regex);
// The number of capture groups of a compiled pattern; -1 for nil.
SInt32 RegexGroupCount(CompiledRegex regex);

// Running. An error other than no match or a partial match writes
// "pcre_exec failed with <result>" through DebugString. The vector may be nil
// with size 0. Each thread keeps one match block for its runs, so a run
// allocates nothing unless a pattern has more groups than any before it.
SInt32 RegexExec(CompiledRegex regex, UInt32 options, const void* subject, SInt32 length, SInt32* ovector,
                 SInt32 ovecSize);
SInt32 RegexExecBytes(CompiledRegex regex, UInt32 options, const void* subject, SInt32 length,
                      SInt32* ovector, SInt32 ovecSize);
SInt32 RegexExecStringOvec(CompiledRegex regex, UInt32 options, const SafeString& subject, SInt32* ovector,
                           SInt32 ovecSize);
SInt32 RegexTestBytes(CompiledRegex regex, UInt32 options, const void* subject, SInt32 length);
SInt32 RegexExecString(CompiledRegex regex, UInt32 options, const SafeString& subject);

// One-shot: compile, run, free; kRegexDidNotCompile when the pattern does not
// compile.
SInt32 MatchPatternCString(const char* pattern, UInt32 options, const void* subject, SInt32 length,
                           SInt32* ovector, SInt32 ovecSize);
SInt32 MatchPatternBytes(const SafeString& pattern, UInt32 options, const void* subject, SInt32 length,
                         SInt32* ovector, SInt32 ovecSize);
SInt32 MatchPatternStringOvec(const SafeString& pattern, UInt32 options, const SafeString& subject,
                              SInt32* ovector, SInt32 ovecSize);
SInt32 MatchPatternTestBytes(const SafeString& pattern, UInt32 options, const void* subject, SInt32 length);
SInt32 MatchPatternString(const SafeString& pattern, UInt32 options, const SafeString& subject);

// Group n (0: the whole match) of a vector filled by a match with `result`:
// start -1 and length 0 when n is not below the result, the group was not
// set, or it is empty.
void GetMatchGroupRange(const SInt32* ovector, SInt32 result, SInt32 n, SInt32& start, SInt32& length);
// At most `maxLength` bytes of the group; the count copied.
SInt32 CopyMatchGroupBytes(const void* subject, const SInt32* ovector, SInt32 result, SInt32 n,
                           void* destination, SInt32 maxLength);
// The group as the string, cut at its capacity; its length.
SInt32 CopyMatchGroup(const void* subject, const SInt32* ovector, SInt32 result, SInt32 n, SafeString& s);
String255 CopyMatchGroupString(const void* subject, const SInt32* ovector, SInt32 result, SInt32 n);

// A match record: a pattern, the subject it last ran on (its own copy, or the
// caller's bytes), the offsets and the result.
struct RegexMatch {
    CompiledRegex pattern; // owned; nil after a one-shot match
    const UInt8* subject;
    SInt32 ovector[kRegexMatchVectorSize];
    SInt32 result;
    UInt8* copy; // owned copy of the subject; nil when none
};

// Forgets what the record held (the caller disposes it first).
void InitRegexMatch(RegexMatch& match);
void DisposeRegexMatch(RegexMatch& match);
// Initialises the record and compiles into it: 0, or kRegexDidNotCompile.
SInt32 RegexMatchCompile(RegexMatch& match, const SafeString& pattern, UInt32 options);
// Runs the record's pattern; with `copySubject` the bytes are copied into the
// record first (replacing an older copy), so its groups outlive the caller's
// bytes. A negative result drops the copy and the subject.
SInt32 RegexMatchExec(RegexMatch& match, UInt32 options, const void* subject, SInt32 length,
                      Boolean copySubject);
SInt32 RegexExecInto(RegexMatch& match, UInt32 options, const SafeString& subject);
// Initialises the record and runs a one-shot match into it; the pattern is
// freed at once. A negative result disposes the record.
SInt32 MatchPatternIntoBytes(RegexMatch& match, const SafeString& pattern, UInt32 options,
                             const void* subject, SInt32 length, Boolean copySubject);
SInt32 MatchPatternInto(RegexMatch& match, const SafeString& pattern, UInt32 options,
                        const SafeString& subject);
SInt32 RegexMatchGroup(const RegexMatch& match, SInt32 n, SafeString& s);
String255 RegexMatchGroupString(const RegexMatch& match, SInt32 n);
