#include "protocols/engine/ResumeInfo.h"

#include "core/MyFileInfo.h"
#include "macbinary/MyByteOrder.h"
#include "model/URLStrings.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The layout of the record for the byte-order conversion: it covers exactly
// the 2760 bytes.
constexpr std::string_view kByteOrderTemplate = "444s4;8884s84;s128;2s2502;";

// Mixed into every scrambled byte; all writers and readers use the same.
constexpr UInt8 kScrambleConstant = 0xA7;

} // namespace

void InitResumeInfo(ResumeInfo& record) {
    std::memset(&record, 0, sizeof record);
    record.magic = kResumeInfoMagic;
    record.kind = kResumeInfoKind;
    record.version = kResumeInfoVersion;
}

void ClearResumeInfoProgress(ResumeInfo& record) {
    record.serverOffset = 0;
    record.dataLength = 0;
    record.resourceLength = 0;
    record.conversionFlags = 0;
}

void FillResumeInfo(ResumeInfo& record, const SafeString& url, UInt8 transferMode, UInt8 operation) {
    InitResumeInfo(record);
    record.transferMode = transferMode;
    record.operation = operation;
    // A record lies on disk for as long as the file is kept: never with a
    // password. A text that does not parse is kept as it is (it has none to
    // strip).
    String2502 stored(url);
    ProtocolKind kind;
    ActionKind action;
    String255 host, user, password;
    String2502 path;
    if (ParseURL(url, kind, action, host, path, user, password) && !password.Empty())
        BuildURL(stored, kind, action, host, path, user, String255(), kURLNoPasswordMode);
    const size_t length = std::min<size_t>(stored.View().size(), kResumeInfoURLCapacity);
    std::memcpy(record.url, stored.View().data(), length);
    record.urlLength = UInt16(length);
}

void GetResumeInfoURL(const ResumeInfo& record, SafeString& url) {
    const size_t length = std::min<size_t>(record.urlLength, kResumeInfoURLCapacity);
    url.Assign(std::string_view(reinterpret_cast<const char*>(record.url), length));
}

// reserved2: the validator's length, its bytes, then the total (+1, so that
// zero means unknown) in the last 8 bytes, big-endian.
constexpr size_t kValidatorCapacity = sizeof(ResumeInfo::reserved2) - 1 - 8;

void SetResumeValidator(ResumeInfo& record, const SafeString& validator, SInt64 total) {
    std::memset(record.reserved2, 0, sizeof record.reserved2);
    if (size_t(validator.length) <= kValidatorCapacity) {
        record.reserved2[0] = UInt8(validator.length);
        std::memcpy(record.reserved2 + 1, validator.Chars(), size_t(validator.length));
    }
    const UInt64 stored = total >= 0 ? UInt64(total) + 1 : 0;
    for (int i = 0; i < 8; ++i)
        record.reserved2[sizeof record.reserved2 - 1 - i] = UInt8(stored >> (8 * i));
}

void GetResumeValidator(const ResumeInfo& record, SafeString& validator, SInt64& total) {
    const size_t length = std::min<size_t>(record.reserved2[0], kValidatorCapacity);
    validator.Assign(std::string_view(reinterpret_cast<const char*>(record.reserved2 + 1), length));
    UInt64 stored = 0;
    for (int i = 0; i < 8; ++i)
        stored = stored << 8 | record.reserved2[sizeof record.reserved2 - 8 + i];
    total = stored == 0 || stored > UInt64(INT64_MAX) ? -1 : SInt64(stored - 1);
}

void ScrambleResumeInfoURL(ResumeInfo& record) {
    const UInt16 length = std::min<UInt16>(record.urlLength, kResumeInfoURLCapacity);
    for (UInt16 i = 1; i <= length; ++i)
        record.url[i - 1] ^= UInt8(UInt8(i) + kScrambleConstant);
}

namespace {

// The record as it is stored.
ResumeInfo StoredResumeInfo(const ResumeInfo& record) {
    ResumeInfo copy = record;
    std::memset(copy.reserved3, 0, sizeof copy.reserved3);
    ScrambleResumeInfoURL(copy);
    Converttofromnetworkbyteorder(&copy, kResumeInfoSize, kByteOrderTemplate);
    return copy;
}

} // namespace

OSStatus WriteResumeInfo(FSIORefNum fork, const ResumeInfo& record, SInt64 offset) {
    const ResumeInfo stored = StoredResumeInfo(record);
    return WriteForkExactly(fork, fsFromStart, offset, kResumeInfoSize, &stored);
}

OSStatus WriteResumeInfoAndTail(FSIORefNum fork, const ResumeInfo& record, SInt64 offset, const void* tail,
                                ByteCount tailLength) {
    const ResumeInfo stored = StoredResumeInfo(record);
    std::vector<UInt8> bytes(kResumeInfoSize + tailLength);
    std::memcpy(bytes.data(), &stored, kResumeInfoSize);
    if (tailLength > 0)
        std::memcpy(bytes.data() + kResumeInfoSize, tail, tailLength);
    return WriteForkExactly(fork, fsFromStart, offset, ByteCount(bytes.size()), bytes.data());
}

OSStatus ReadResumeInfo(FSIORefNum fork, ResumeInfo& record, SInt64 offset) {
    OSStatus err = ReadForkExactly(fork, fsFromStart, offset, kResumeInfoSize, &record);
    if (err != noErr)
        return err;
    Converttofromnetworkbyteorder(&record, kResumeInfoSize, kByteOrderTemplate);
    // The length is the file's claim: a record whose URL would not fit its
    // own field is no record of ours.
    if (record.magic != kResumeInfoMagic || record.kind != kResumeInfoKind ||
        record.version != kResumeInfoVersion || record.urlLength > kResumeInfoURLCapacity)
        return kResumeInfoBadErr;
    ScrambleResumeInfoURL(record);
    return noErr;
}

OSStatus ReadResumeInfoFromFile(const FileSpec& file, ResumeInfo& record) {
    FSRef ref;
    OSStatus err = FileSpecToFSRef(file, ref);
    return err == noErr ? ReadResumeInfoFromFile(ref, record) : err;
}

OSStatus ReadResumeInfoFromFile(const FSRef& file, ResumeInfo& record) {
    FSIORefNum fork = 0;
    OSStatus err = OpenForkOfFSRef(file, true, fsRdPerm, fork);
    if (err != noErr)
        return err;
    SInt64 size = 0;
    err = MyFSGetForkSize(fork, size);
    if (err == noErr)
        err = size < SInt64(kResumeInfoSize) ? OSStatus(eofErr)
                                             : ReadResumeInfo(fork, record, size - kResumeInfoSize);
    const OSStatus closed = MyFSCloseFork(fork);
    return err != noErr ? err : closed;
}
