/*
 * Decides whether a TLS connection may go on with the certificate its server showed, and keeps on
 * disk the exceptions the user allowed. SettleServerCertificate looks up a stored fingerprint
 * first, then weighs the host check, the verification switch and at last the user's answer; a yes
 * is stored through TrustCertificate. No list is held in memory: each lookup and each update reads
 * the file again, so a change on disk counts from the next connection. The one piece of shared
 * state is the question callback, without which nobody is asked.
 */
#include "protocols/tls/TrustedCertificates.h"

#include "CarbonCore/Folders.h"
#include "CoreFoundation/CoreFoundation.h"
#include "core/ItemReferences.h"
#include "core/StringTables.h"
#include "core/SupportFolders.h"
#include "core/Transcript.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// While this is null, an unverified certificate is refused with its own status and a changed one
// is only written to the transcript.
CertificateQuestionProc gAskCertificate = nullptr;

// Longer files are not the program's: nothing past this is read.
constexpr std::streamsize kTrustFileLimit = 1 << 20;

void Post(const std::string& line) {
    PostTranscriptText(line.data(), SInt32(line.size()));
}

std::string Lowered(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes from 0x80 up would be as plain char.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

// Fields are split at blanks and rows at newlines, so a host holding either would be read back as
// something else. Bytes from 0x80 up pass. TrustCertificate puts the fingerprint through the same
// test.
Boolean UsableHost(const std::string& host) {
    return !host.empty() &&
           std::none_of(host.begin(), host.end(), [](unsigned char c) { return c <= ' ' || c == 0x7F; });
}

// The file's path; false when the support folder cannot be had.
Boolean TrustFilePath(std::string& path, Boolean create) {
    FileSpec spec;
    const OSStatus found = FindFolderPathSpec(kUserDomain, String255(kTrustedCertificatesPath), create, spec);
    // fnfErr is no failure here: before the first certificate is trusted there is a path but no
    // file yet.
    if (found != noErr && found != fnfErr)
        return false;
    CFURLRef url = nullptr;
    if (FileSpecToCFURLAllowMissing(spec, url) != noErr || url == nullptr)
        return false;
    UInt8 bytes[4096];
    const Boolean got = CFURLGetFileSystemRepresentation(url, true, bytes, sizeof bytes);
    // Released before the result is looked at, so a path too long for the buffer does not leak the
    // URL.
    CFRelease(url);
    if (got)
        path = reinterpret_cast<char*>(bytes);
    return got;
}

// One row of the file. The host keeps the case it was written in, so both sides are lowered
// wherever hosts are compared.
struct TrustLine {
    std::string host;
    UInt16 port;
    std::string fingerprint;
};

std::vector<TrustLine> ReadTrustLines() {
    std::vector<TrustLine> lines;
    std::string path;
    if (!TrustFilePath(path, false))
        return lines;
    std::ifstream in(path, std::ios::binary);
    std::string text(size_t(kTrustFileLimit), '\0');
    // A file that cannot be opened yields a count of 0 here, hence an empty text and no lines; no
    // separate test is needed.
    in.read(text.data(), kTrustFileLimit);
    text.resize(size_t(in.gcount()));
    std::istringstream rows(text);
    for (std::string row; std::getline(rows, row);) {
        std::istringstream fields(row);
        TrustLine line;
        // Read wider than UInt16 so that a value such as 99999 reaches the range test as it stands
        // and is not wrapped into a valid port.
        long port = -1;
        std::string rest;
        // A line of another form is passed over, not taken in part.
        if (!(fields >> line.host >> port >> line.fingerprint) || (fields >> rest) || port < 0 ||
            port > 65535)
            continue;
        line.port = UInt16(port);
        lines.push_back(line);
    }
    return lines;
}

std::string Describe(const SSLCertificateFacts& facts) {
    return "subject " + facts.subject + ", issuer " + facts.issuer + ", valid from " + facts.validFrom +
           " until " + facts.validUntil;
}

} // namespace

// The first matching row wins, which matters only if the file was edited by hand, since
// TrustCertificate leaves one row for a server.
std::string TrustedCertificateFingerprint(const std::string& host, UInt16 port) {
    const std::string wanted = Lowered(host);
    for (const TrustLine& line : ReadTrustLines())
        if (Lowered(line.host) == wanted && line.port == port)
            return line.fingerprint;
    return std::string();
}

// Rebuilds the whole list from the parsed rows, leaves out the server's old one and appends the
// new one. With "a 21 X" and "b 21 Y" stored, trusting Z for a:21 writes "b 21 Y", then "a 21 Z".
// Rows ReadTrustLines passed over are not written back.
OSStatus TrustCertificate(const std::string& host, UInt16 port, const std::string& fingerprint) {
    if (!UsableHost(host) || fingerprint.empty() || !UsableHost(fingerprint))
        return paramErr;
    std::string path;
    if (!TrustFilePath(path, true))
        return fnfErr;
    std::string text;
    const std::string wanted = Lowered(host);
    for (const TrustLine& line : ReadTrustLines())
        if (!(Lowered(line.host) == wanted && line.port == port))
            text += line.host + " " + std::to_string(line.port) + " " + line.fingerprint + "\n";
    text += host + " " + std::to_string(port) + " " + fingerprint + "\n";
    // Written beside and renamed over, so that a failure leaves the old
    // list whole.
    const std::string temporary = path + ".new";
    // O_TRUNC empties a temporary file that an interrupted run may have left behind.
    const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return ioErr;
    const ssize_t written = write(file, text.data(), text.size());
    // A short write counts as failure, and fsync comes before the rename so that the new list is
    // on disk before it takes the old one's name.
    const Boolean whole = written == ssize_t(text.size()) && fsync(file) == 0;
    close(file);
    if (!whole || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return ioErr;
    }
    return noErr;
}

void SetCertificateQuestion(CertificateQuestionProc ask) {
    gAskCertificate = ask;
}

// The order of the tests is the policy. The stored fingerprint comes before the host check and the
// switch, so neither a certificate that verifies nor verification turned off can replace a trusted
// one.
OSStatus SettleServerCertificate(const std::string& host, UInt16 port, HostCheckResult check,
                                 const SSLCertificateFacts& facts, Boolean verify) {
    const std::string server = host + ":" + std::to_string(port);
    const std::string trusted = TrustedCertificateFingerprint(host, port);
    if (!trusted.empty()) {
        if (trusted == facts.fingerprint)
            return noErr;
        Post("The certificate of " + server + " is not the one trusted for it: trusted " + trusted +
             ", shown " + (facts.fingerprint.empty() ? std::string("none") : facts.fingerprint) +
             "; the connection was refused");
        if (gAskCertificate != nullptr) {
            // The empty reason together with a filled trusted fingerprint marks this as a notice,
            // and the callback's answer is dropped.
            CertificateQuestion told{host, port, facts, std::string(), trusted};
            gAskCertificate(told);
        }
        return kSSLCertificateChangedErr;
    }
    if (check == kHostCheckPassed)
        return noErr;
    if (!verify) {
        Post("The certificate was accepted without verification, as the preferences ask");
        return noErr;
    }
    const OSStatus refused = SSLCertificateStatus(check);
    // Without a fingerprint there is nothing to store or to compare next time, so the user is not
    // asked.
    if (facts.fingerprint.empty())
        return refused;
    String2502 reason;
    GetFailureText(refused, String2502(), reason);
    CertificateQuestion question{host, port, facts, reason.Str(), std::string()};
    if (gAskCertificate == nullptr || !gAskCertificate(question))
        return refused;
    Post("The user trusted the certificate of " + server + ": " + facts.fingerprint + ", " + Describe(facts));
    // A failed save does not undo the user's consent: this connection still goes on.
    const OSStatus kept = TrustCertificate(host, port, facts.fingerprint);
    if (kept != noErr)
        Post("The trusted certificate could not be kept (" + std::to_string(kept) +
             "): the server will be asked about again");
    return noErr;
}
