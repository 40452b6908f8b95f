/*
 * Compiles patterns with PCRE2, runs them over byte ranges and reports offsets and results in the
 * classic PCRE numbering. Compiling ends in Compile and running in RegexExec; the other entry
 * points differ in how they take pattern and subject. RegexExec borrows the calling thread's match
 * block, then copies the offsets into the caller's vector before the next run can overwrite them.
 * The group readers need that vector together with the result of the same run. A RegexMatch
 * bundles both with the subject and must be initialised before it is run or disposed.
 */
#include "core/MyRegex.h"

// Must come before pcre2.h: it makes the unsuffixed PCRE2 names stand for the 8-bit library, where
// lengths and offsets count bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "core/MyDiagnostics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// CompiledRegex points to a type the header only declares, which keeps pcre2.h out of it; the cast
// undoes the one made in Compile.
pcre2_code* Code(CompiledRegex regex) {
    return reinterpret_cast<pcre2_code*>(regex);
}

// One option in both numberings, which do not agree: kRegexCaseless is 0x1 while PCRE2_CASELESS is
// 0x8.
struct OptionBit {
    UInt32 classic;
    uint32_t pcre2;
};

// kRegexExtra has no counterpart and is left out.
constexpr OptionBit kCompileBits[] = {
    {kRegexCaseless, PCRE2_CASELESS},
    {kRegexMultiline, PCRE2_MULTILINE},
    {kRegexDotAll, PCRE2_DOTALL},
    {kRegexExtended, PCRE2_EXTENDED},
    {kRegexAnchored, PCRE2_ANCHORED},
    {kRegexDollarEndOnly, PCRE2_DOLLAR_ENDONLY},
    {kRegexUngreedy, PCRE2_UNGREEDY},
    {kRegexUTF8, PCRE2_UTF},
    {kRegexNoAutoCapture, PCRE2_NO_AUTO_CAPTURE},
    {kRegexNoUTF8Check, PCRE2_NO_UTF_CHECK},
    {kRegexAutoCallout, PCRE2_AUTO_CALLOUT},
};

// Has a row for each bit of kRegexExecMask; a bit added to that mask needs one too, or Translate
// drops it silently.
constexpr OptionBit kExecBits[] = {
    {kRegexAnchored, PCRE2_ANCHORED},
    {kRegexNotBOL, PCRE2_NOTBOL},
    {kRegexNotEOL, PCRE2_NOTEOL},
    {kRegexNotEmpty, PCRE2_NOTEMPTY},
    {kRegexNoUTF8Check, PCRE2_NO_UTF_CHECK},
    {kRegexPartial, PCRE2_PARTIAL_SOFT},
};

template <size_t N> uint32_t Translate(UInt32 options, const OptionBit (&bits)[N]) {
    uint32_t out = 0;
    for (const auto& b : bits)
        if (options & b.classic)
            out |= b.pcre2;
    return out;
}

// PCRE2's errors in the classic numbering.
SInt32 ClassicResult(int rc) {
    if (rc >= 0)
        return rc;
    if (rc == PCRE2_ERROR_NOMATCH)
        return kRegexNoMatch;
    // PCRE2 uses -2 here, which is kRegexNullErr in the classic numbering, so the value cannot be
    // passed through.
    if (rc == PCRE2_ERROR_PARTIAL)
        return kRegexPartialMatch;
    // These errors are consecutive and run downwards from ERR1, so ERR21 is the lower bound.
    if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21)
        return kRegexBadUTF8;
    switch (rc) {
    case PCRE2_ERROR_NULL:
        return kRegexNullErr;
    case PCRE2_ERROR_BADOPTION:
        return kRegexBadOptionErr;
    case PCRE2_ERROR_NOMEMORY:
        return kRegexNoMemoryErr;
    case PCRE2_ERROR_MATCHLIMIT:
        return kRegexMatchLimitErr;
    case PCRE2_ERROR_BADUTFOFFSET:
        return kRegexBadUTF8Offset;
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
        return kRegexRecursionLimitErr;
    case PCRE2_ERROR_BADOFFSET:
        return kRegexBadOffsetErr;
    default:
        return kRegexInternalErr;
    }
}

// Takes a byte count or PCRE2_ZERO_TERMINATED. The mask goes on before kRegexUTF8 is added, so
// run-only bits are gone and UTF-8 is on whatever the caller passed.
CompiledRegex Compile(const char* pattern, size_t length, UInt32 options) {
    const uint32_t flags = Translate((options & kRegexCompileMask) | kRegexUTF8, kCompileBits);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), length, flags, &error, &offset, nullptr);
    if (code != nullptr)
        return reinterpret_cast<CompiledRegex>(code);
    PCRE2_UCHAR message[256];
    int n = pcre2_get_error_message(error, message, sizeof message);
    std::string text(reinterpret_cast<const char*>(message), n > 0 ? size_t(n) : 0);
    // PCRE2_ZERO_TERMINATED is a marker, not a count, so the real length is needed before the
    // append.
    const size_t patternLength = length == PCRE2_ZERO_TERMINATED ? std::strlen(pattern) : length;
    std::string line = "pcre_compile on \"";
    line.append(pattern, patternLength < 255 ? patternLength : 255);
    line += "\" failed at " + std::to_string(offset) + " with error " + text.substr(0, 255);
    DebugString(line);
    return nullptr;
}

} // namespace

CompiledRegex RegexCompile(const char* pattern, UInt32 options) {
    if (pattern == nullptr)
        return nullptr;
    return Compile(pattern, PCRE2_ZERO_TERMINATED, options);
}

// Goes by the string's length, so a zero byte is part of the pattern, where RegexCompile would
// stop at it.
CompiledRegex CompileRegex(const SafeString& pattern, UInt32 options) {
    return Compile(pattern.CharsAsChar(), size_t(pattern.length), options);
}

void SafeFreeRegex(CompiledRegex& regex) {
    if (regex != nullptr)
        pcre2_code_free(Code(regex));
    regex = nullptr;
}

// PCRE2_JIT_COMPLETE covers full matches; a kRegexPartial run still goes through the plain
// matcher.
Boolean RegexStudy(CompiledRegex regex) {
    return regex != nullptr && pcre2_jit_compile(Code(regex), PCRE2_JIT_COMPLETE) == 0;
}

SInt32 RegexGroupCount(CompiledRegex regex) {
    uint32_t count = 0;
    if (regex == nullptr || pcre2_pattern_info(Code(regex), PCRE2_INFO_CAPTURECOUNT, &count) != 0)
        return -1;
    return SInt32(count);
}

namespace {

// The thread's match block, grown to the most groups any pattern run on the
// thread has had; runs never call back into this layer, so one block serves
// every run of the thread.
class ThreadMatchData {
public:
    ~ThreadMatchData() {
        if (data_ != nullptr)
            pcre2_match_data_free(data_);
        data_ = nullptr;
    }
    // Returns a block with room for groups + 1 pairs, pair 0 being the whole match. For 40 groups
    // a block of 2 pairs fails 2 > 40 and is replaced by one of 41. A larger block than needed
    // does no harm, as PCRE2's result counts the pairs set, not those available.
    pcre2_match_data* For(const pcre2_code* code) {
        uint32_t groups = 0;
        pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
        if (data_ != nullptr && pcre2_get_ovector_count(data_) > groups)
            return data_;
        // Made before the old block is freed, so that when memory runs out the thread keeps one
        // that still serves smaller patterns.
        pcre2_match_data* grown = pcre2_match_data_create(groups + 1, nullptr);
        if (grown == nullptr)
            return nullptr;
        if (data_ != nullptr)
            pcre2_match_data_free(data_);
        data_ = grown;
        return data_;
    }

private:
    pcre2_match_data* data_ = nullptr;
};

// Reached on every run: the library is linked into the program, never loaded
// later, so the block can live in the thread's static block and be reached
// without a lookup call.
__attribute__((tls_model("initial-exec"))) thread_local ThreadMatchData tMatchData;

// Machine code runs on a small stack and counts its limits its own way; a
// run it gives up on is left to the plain matcher, whose answer stands.
Boolean MachineCodeGaveUp(int rc) {
    return rc == PCRE2_ERROR_JIT_STACKLIMIT || rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
           rc == PCRE2_ERROR_HEAPLIMIT;
}

Boolean HasMachineCode(const pcre2_code* code) {
    size_t size = 0;
    return pcre2_pattern_info(code, PCRE2_INFO_JITSIZE, &size) == 0 && size > 0;
}

} // namespace

// Picks a matcher, retries if the machine code gave up, then narrows PCRE2's offsets to SInt32.
// The vector stays untouched when the arguments are refused or no match block can be had, so look
// at the result before reading it.
SInt32 RegexExec(CompiledRegex regex, UInt32 options, const void* subject, SInt32 length, SInt32* ovector,
                 SInt32 ovecSize) {
    SInt32 result;
    pcre2_match_data* data = nullptr;
    if (regex == nullptr || (subject == nullptr && length > 0) || length < 0) {
        result = kRegexNullErr;
    } else if ((data = tMatchData.For(Code(regex))) == nullptr) {
        result = kRegexNoMemoryErr;
    } else {
        static const UInt8 kEmpty = 0;
        const PCRE2_SPTR bytes = subject ? static_cast<PCRE2_SPTR>(subject) : &kEmpty;
        // The shortcut below needs PCRE2_NO_UTF_CHECK and nothing else; with kRegexNotBOL added,
        // say, the run takes pcre2_match, which applies both.
        const uint32_t flags = Translate(options & kRegexExecMask, kExecBits);
        // A subject the caller vouches for goes straight to the machine code,
        // past the checks the general entry makes on every run.
        int rc = flags == PCRE2_NO_UTF_CHECK && HasMachineCode(Code(regex))
                     ? pcre2_jit_match(Code(regex), bytes, PCRE2_SIZE(length), 0, 0, data, nullptr)
                     : pcre2_match(Code(regex), bytes, PCRE2_SIZE(length), 0, flags, data, nullptr);
        // PCRE2_NO_JIT keeps the second run out of the machine code. A pattern without any is not
        // run again, as the plain matcher has already answered.
        if (MachineCodeGaveUp(rc) && HasMachineCode(Code(regex)))
            rc = pcre2_match(Code(regex), bytes, PCRE2_SIZE(length), 0, flags | PCRE2_NO_JIT, data, nullptr);
        result = ClassicResult(rc);
        // The last third of the vector is not written: 30 entries hold 10 pairs in entries 0 to
        // 19, and 20 to 29 keep what they had.
        const SInt32 pairs = ovector != nullptr && ovecSize > 0 ? ovecSize / 3 : 0;
        // The classic vector holds ovecSize / 3 pairs; a match that sets
        // more answers 0, as does one without a vector.
        if (result > pairs)
            result = 0;
        const PCRE2_SIZE* found = pcre2_get_ovector_pointer(data);
        // A partial match fills one pair, the stretch matched so far. Result 0 fills none, so the
        // pairs of a vector that is too small all come back as -1.
        SInt32 filled = result > 0 ? result : (result == kRegexPartialMatch ? 1 : 0);
        if (filled > pairs)
            filled = pairs;
        for (SInt32 i = 0; i < filled; ++i) {
            // Groups below the highest one set can still be unset: (a)|(b) on "b" gives 3 with -1,
            // -1 for group 1.
            const bool set = found[2 * i] != PCRE2_UNSET;
            ovector[2 * i] = set ? SInt32(found[2 * i]) : -1;
            ovector[2 * i + 1] = set ? SInt32(found[2 * i + 1]) : -1;
        }
        if (pairs > filled)
            std::fill(ovector + 2 * filled, ovector + 2 * pairs, -1);
    }
    if (result < 0 && result != kRegexNoMatch && result != kRegexPartialMatch)
        // Subjects are often a server's bytes: a failure is the debug log's
        // business, not a line on standard output (and a stop) per bad line.
        DebugLogLine("pcre_exec failed with " + std::to_string(result));
    return result;
}

SInt32 RegexExecBytes(CompiledRegex regex, UInt32 options, const void* subject, SInt32 length,
                      SInt32* ovector, SInt32 ovecSize) {
    return RegexExec(regex, options, subject, length, ovector, ovecSize);
}

SInt32 RegexExecStringOvec(CompiledRegex regex, UInt32 options, const SafeString& subject, SInt32* ovector,
                           SInt32 ovecSize) {
    return RegexExec(regex, options, subject.Chars(), subject.length, ovector, ovecSize);
}

// With no vector a match answers 0, so test for result >= 0, not result > 0.
SInt32 RegexTestBytes(CompiledRegex regex, UInt32 options, const void* subject, SInt32 length) {
    return RegexExec(regex, options, subject, length, nullptr, 0);
}

SInt32 RegexExecString(CompiledRegex regex, UInt32 options, const SafeString& subject) {
    return RegexExec(regex, options, subject.Chars(), subject.length, nullptr, 0);
}

// A nil pattern also gives kRegexDidNotCompile, but without the debug line.
SInt32 MatchPatternCString(const char* pattern, UInt32 options, const void* subject, SInt32 length,
                           SInt32* ovector, SInt32 ovecSize) {
    CompiledRegex regex = RegexCompile(pattern, options);
    if (regex == nullptr)
        return kRegexDidNotCompile;
    SInt32 result = RegexExec(regex, options, subject, length, ovector, ovecSize);
    SafeFreeRegex(regex);
    return result;
}

SInt32 MatchPatternBytes(const SafeString& pattern, UInt32 options, const void* subject, SInt32 length,
                         SInt32* ovector, SInt32 ovecSize) {
    CompiledRegex regex = CompileRegex(pattern, options);
    if (regex == nullptr)
        return kRegexDidNotCompile;
    SInt32 result = RegexExec(regex, options, subject, length, ovector, ovecSize);
    SafeFreeRegex(regex);
    return result;
}

SInt32 MatchPatternStringOvec(const SafeString& pattern, UInt32 options, const SafeString& subject,
                              SInt32* ovector, SInt32 ovecSize) {
    return MatchPatternBytes(pattern, options, subject.Chars(), subject.length, ovector, ovecSize);
}

SInt32 MatchPatternTestBytes(const SafeString& pattern, UInt32 options, const void* subject, SInt32 length) {
    return MatchPatternBytes(pattern, options, subject, length, nullptr, 0);
}

SInt32 MatchPatternString(const SafeString& pattern, UInt32 options, const SafeString& subject) {
    return MatchPatternBytes(pattern, options, subject.Chars(), subject.length, nullptr, 0);
}

// The bound is checked before the vector is read, so a result of 0 or an error touches no entry.
// kRegexPartialMatch is negative too: its range has to be read from ovector[0] and ovector[1]
// directly.
void GetMatchGroupRange(const SInt32* ovector, SInt32 result, SInt32 n, SInt32& start, SInt32& length) {
    start = -1;
    length = 0;
    if (ovector == nullptr || n < 0 || n >= result)
        return;
    const SInt32 s = ovector[2 * n];
    const SInt32 e = ovector[2 * n + 1];
    if (s < 0 || e < 0 || e <= s)
        return;
    start = s;
    length = e - s;
}

// Group 2 of (\w+)=(\w+) on "key=value" is the range 4 to 9; with maxLength 3 this copies "val"
// and returns 3. No terminator is added. The subject must be the bytes the offsets came from.
SInt32 CopyMatchGroupBytes(const void* subject, const SInt32* ovector, SInt32 result, SInt32 n,
                           void* destination, SInt32 maxLength) {
    SInt32 start, length;
    GetMatchGroupRange(ovector, result, n, start, length);
    if (start < 0 || subject == nullptr || destination == nullptr || maxLength <= 0)
        return 0;
    if (length > maxLength)
        length = maxLength;
    std::memcpy(destination, static_cast<const UInt8*>(subject) + start, size_t(length));
    return length;
}

// A group that is not there empties s. The subject must not lie in s itself, since memcpy needs
// separate memory.
SInt32 CopyMatchGroup(const void* subject, const SInt32* ovector, SInt32 result, SInt32 n, SafeString& s) {
    s.length = CopyMatchGroupBytes(subject, ovector, result, n, s.Chars(), SInt32(s.capacity));
    return s.length;
}

String255 CopyMatchGroupString(const void* subject, const SInt32* ovector, SInt32 result, SInt32 n) {
    String255 s;
    CopyMatchGroup(subject, ovector, result, n, s);
    return s;
}

// Overwrites the pointers without freeing them. The vector stays unset; kRegexNoMatch keeps
// GetMatchGroupRange from reading it.
void InitRegexMatch(RegexMatch& match) {
    match.pattern = nullptr;
    match.subject = nullptr;
    match.result = kRegexNoMatch;
    match.copy = nullptr;
}

namespace {

// Clears the subject as well, because it may point into the copy. The old result stays, and the
// nil subject makes later group copies answer 0.
void DropCopy(RegexMatch& match) {
    std::free(match.copy);
    match.copy = nullptr;
    match.subject = nullptr;
}

// Points the record at the subject, or at a copy of it; the copy is taken
// without a status: when it cannot be made the subject is nil and the match
// is refused.
void TakeSubject(RegexMatch& match, const void* subject, SInt32 length, Boolean copySubject) {
    // The old copy goes first, so the new subject must not point into it.
    DropCopy(match);
    if (!copySubject) {
        match.subject = static_cast<const UInt8*>(subject);
        return;
    }
    if (subject == nullptr || length < 0)
        return;
    // The extra byte keeps the request above 0: malloc(0) may return nil, and an empty subject
    // would then look like a failed copy.
    match.copy = static_cast<UInt8*>(std::malloc(size_t(length) + 1));
    if (match.copy != nullptr && length > 0)
        std::memcpy(match.copy, subject, size_t(length));
    match.subject = match.copy;
}

} // namespace

void DisposeRegexMatch(RegexMatch& match) {
    SafeFreeRegex(match.pattern);
    DropCopy(match);
}

SInt32 RegexMatchCompile(RegexMatch& match, const SafeString& pattern, UInt32 options) {
    InitRegexMatch(match);
    match.pattern = CompileRegex(pattern, options);
    return match.pattern != nullptr ? 0 : kRegexDidNotCompile;
}

// Runs on match.subject, so the offsets belong to the bytes the record points at. The 90 entries
// hold 30 pairs: a match that sets group 30 needs 31 and answers 0, which keeps the copy but
// leaves no group readable. The pattern stays for the next run.
SInt32 RegexMatchExec(RegexMatch& match, UInt32 options, const void* subject, SInt32 length,
                      Boolean copySubject) {
    TakeSubject(match, subject, length, copySubject);
    match.result =
        RegexExec(match.pattern, options, match.subject, length, match.ovector, kRegexMatchVectorSize);
    // This includes a partial match: its text goes, though its offsets stay in the vector.
    if (match.result < 0)
        DropCopy(match);
    return match.result;
}

SInt32 RegexExecInto(RegexMatch& match, UInt32 options, const SafeString& subject) {
    return RegexMatchExec(match, options, subject.Chars(), subject.length, true);
}

// The compiled pattern lives and dies inside MatchPatternBytes and match.pattern stays nil, so
// disposing on failure just drops the copy.
SInt32 MatchPatternIntoBytes(RegexMatch& match, const SafeString& pattern, UInt32 options,
                             const void* subject, SInt32 length, Boolean copySubject) {
    InitRegexMatch(match);
    TakeSubject(match, subject, length, copySubject);
    match.result =
        MatchPatternBytes(pattern, options, match.subject, length, match.ovector, kRegexMatchVectorSize);
    if (match.result < 0)
        DisposeRegexMatch(match);
    return match.result;
}

SInt32 MatchPatternInto(RegexMatch& match, const SafeString& pattern, UInt32 options,
                        const SafeString& subject) {
    return MatchPatternIntoBytes(match, pattern, options, subject.Chars(), subject.length, true);
}

SInt32 RegexMatchGroup(const RegexMatch& match, SInt32 n, SafeString& s) {
    return CopyMatchGroup(match.subject, match.ovector, match.result, n, s);
}

String255 RegexMatchGroupString(const RegexMatch& match, SInt32 n) {
    String255 s;
    RegexMatchGroup(match, n, s);
    return s;
}
