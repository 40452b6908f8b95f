#include "CoreFoundation/CorruptFiles.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A rename that fails with EEXIST instead of replacing the target. File
// systems without RENAME_NOREPLACE get a hard link and an unlink, which also
// never replaces; one that has neither is refused rather than risked.
int RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (link(from.c_str(), to.c_str()) != 0)
        return errno;
    if (unlink(from.c_str()) != 0) {
        const int err = errno;
        unlink(to.c_str());
        return err;
    }
    return 0;
}

} // namespace

int KeepCorruptFileAside(const std::string& path, std::string* keptAs) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return errno;
    // A thousand earlier damaged copies is already more than anyone keeps;
    // past that the file stays where it is and the write is refused.
    for (int n = 1; n <= 1000; ++n) {
        std::string target = path + ".corrupt";
        if (n > 1)
            target += "." + std::to_string(n);
        const int err = RenameNoReplace(path, target);
        if (err == EEXIST)
            continue;
        if (err != 0)
            return err;
        std::fprintf(stderr, "Could not read \"%s\"; kept it as \"%s\"\n", path.c_str(), target.c_str());
        std::fflush(stderr);
        if (keptAs)
            *keptAs = target;
        return 0;
    }
    return EEXIST;
}
