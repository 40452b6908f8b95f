/*
 * Passes debug lines on to DebugString and turns a leading "~" in a path into a home folder. The
 * expansion works on UTF-8 bytes: the path is converted, split at its first slash, joined to the
 * folder HomeOf finds, and made into a new CFString.
 */
#include "app/MainRoutineServices.h"

#include "core/MyDiagnostics.h"

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

void WriteDebugLine(const void* bytes, SInt32 length) {
    if (length <= 0)
        return;
    String255 line;
    line.Assign(bytes, size_t(length));
    DebugString(line);
}

namespace {

// The home folder of the named user, or of the current user for an empty
// name; empty when there is none.
std::string HomeOf(const std::string& user) {
    // For the current user a non-empty HOME wins over the account database.
    if (user.empty()) {
        const char* home = std::getenv("HOME");
        if (home && *home)
            return home;
    }
    // sysconf answers -1 when it has no fixed limit; 16384 bytes are used then.
    long bufSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(bufSize > 0 ? size_t(bufSize) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc = user.empty() ? getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found)
                          : getpwnam_r(user.c_str(), &entry, buf.data(), buf.size(), &found);
    // An unknown user is no error: the call returns 0 and leaves found null.
    if (rc != 0 || !found || !found->pw_dir)
        return {};
    // pw_dir points into buf, so it is copied into the returned string before buf goes.
    return found->pw_dir;
}

std::string Utf8(CFStringRef s) {
    CFIndex length = CFStringGetLength(s);
    CFIndex needed = 0;
    // Without a buffer this call only measures the bytes; the second one fills them in.
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, nullptr, 0, &needed);
    std::string out(size_t(needed), '\0');
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(out.data()), needed, &needed);
    out.resize(size_t(needed));
    return out;
}

} // namespace

CFStringRef ExpandTildeInPath(CFStringRef path) {
    if (!path)
        return nullptr;
    std::string text = Utf8(path);
    if (text.empty() || text[0] != '~')
        return CFStringCreateCopy(kCFAllocatorDefault, path);
    size_t slash = text.find('/');
    // "~ann/x" has its slash at 4, giving the 3 bytes "ann"; "~/x" gives an empty name, meaning
    // the current user.
    std::string user = text.substr(1, slash == std::string::npos ? std::string::npos : slash - 1);
    std::string home = HomeOf(user);
    if (home.empty())
        return user.empty() ? nullptr : CFStringCreateCopy(kCFAllocatorDefault, path);
    std::string rest = slash == std::string::npos ? std::string() : text.substr(slash);
    // "~/x" with a home of "/" must not become "//x".
    if (home.size() > 1 && home.back() == '/')
        home.pop_back();
    // A home of "/" turns "~/x" into "/x", while "~" alone stays "/".
    std::string expanded = (home == "/" && !rest.empty()) ? rest : home + rest;
    return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(expanded.data()),
                                   CFIndex(expanded.size()), kCFStringEncodingUTF8, false);
}
