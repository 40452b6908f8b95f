/*
 * Installs, checks and removes a link in the user's ~/.local/bin to the tool found by ToolPath,
 * and can run a fixed helper through pkexec to install for all users. An unusable HOME or a
 * missing tool travels up as an empty string, which the public functions turn into a status, false
 * or a sentence. No state is kept between calls: each one looks at the file system and environment
 * afresh. The helper's path must pass CheckPrivilegedHelper before it is handed to
 * ExecuteWithPrivileges.
 */
#include "app/CommandLineToolInstaller.h"

#include "CoreFoundation/CFString.h"
#include "app/ApplicationUtilities.h"
#include "core/MyChildProcesses.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#ifndef VARNLODE_TOOL_HELPER
#define VARNLODE_TOOL_HELPER "/usr/local/libexec/varnlode/varnlode-tool-install"
#endif

namespace {

constexpr OSStatus kResourceMissingErr = -4960;

std::string ToolPath() {
    std::string path = BundleProgramPath(CFSTR("varnlode-tool"));
    return !path.empty() && access(path.c_str(), X_OK) == 0 ? path : std::string();
}

std::string Home() {
    // A relative HOME counts as none, since the link's place would then depend on the working
    // directory.
    const char* home = getenv("HOME");
    return home != nullptr && home[0] == '/' ? home : std::string();
}

std::string LinkFolder() {
    const std::string home = Home();
    return home.empty() ? std::string() : home + "/.local/bin";
}

// The link's target as it reads, empty when the name is no link.
std::string LinkTarget(const std::string& link) {
    char target[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length; -1, for
    // a missing name or a non-link, gives the empty string.
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    // stat follows links, so a link compares equal to the file it leads to, and a dangling one
    // equals nothing. Inode numbers are unique only within a device, hence both fields.
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

OSStatus ErrnoStatus() {
    // Reads errno as the failed call left it, so call this before anything else that may set it.
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
        return fnfErr;
    case EACCES:
    case EPERM:
    case EROFS:
        return permErr;
    case EEXIST:
        return dupFNErr;
    case ENOSPC:
        return dskFulErr;
    default:
        return ioErr;
    }
}

bool OnPath(const std::string& folder) {
    const char* path = getenv("PATH");
    if (path == nullptr)
        return false;
    // The added colons make each entry match whole: "/usr/bin:/home/u/.local/bin/" becomes
    // ":/usr/bin:/home/u/.local/bin/:", which the second search finds, while ".local/bin2" matches
    // neither.
    const std::string all = std::string(":") + path + ":";
    return all.find(":" + folder + ":") != std::string::npos ||
           all.find(":" + folder + "/:") != std::string::npos;
}

} // namespace

std::string UserToolLinkPath() {
    const std::string folder = LinkFolder();
    return folder.empty() ? std::string() : folder + "/varnlode-tool";
}

Boolean IsCommandLineToolInstalled() {
    const std::string tool = ToolPath(), link = UserToolLinkPath();
    // The LinkTarget test rules out a name that is the tool's file itself, such as a hard link.
    return !tool.empty() && !link.empty() && !LinkTarget(link).empty() && SameFile(link, tool);
}

OSStatus InstallCommandLineTool() {
    const std::string tool = ToolPath();
    if (tool.empty())
        return kResourceMissingErr;
    const std::string folder = LinkFolder();
    if (folder.empty())
        return fnfErr;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return error.value() == EACCES ? OSStatus(permErr) : OSStatus(ioErr);
    const std::string link = UserToolLinkPath();
    struct stat st {};
    // lstat looks at the name itself; stat would follow a link and report its target as a regular
    // file.
    if (lstat(link.c_str(), &st) == 0) {
        // A program of the user's own under that name is not ours to replace.
        if (!S_ISLNK(st.st_mode))
            return dupFNErr;
        if (LinkTarget(link) == tool)
            return noErr;
    }
    // The new link takes the name in one step, so the name never goes
    // missing while an older link is replaced.
    const std::string fresh = folder + "/.varnlode-tool." + std::to_string(getpid());
    // A leftover from an earlier process with the same id would make symlink fail with EEXIST.
    unlink(fresh.c_str());
    if (symlink(tool.c_str(), fresh.c_str()) != 0)
        return ErrnoStatus();
    if (rename(fresh.c_str(), link.c_str()) != 0) {
        // Taken before unlink, which may overwrite errno.
        const OSStatus err = ErrnoStatus();
        unlink(fresh.c_str());
        return err;
    }
    return noErr;
}

OSStatus UninstallCommandLineTool() {
    const std::string link = UserToolLinkPath();
    if (link.empty() || LinkTarget(link).empty())
        return noErr;
    const std::string tool = ToolPath();
    // Only a link to this copy's tool (or one whose tool is gone, which the
    // name alone says was ours) is removed.
    const std::string target = LinkTarget(link);
    // access follows the link, so its failure marks a dangling one: a dead link to
    // "/opt/old/varnlode-tool" is removed, a live one to "/usr/bin/env" stays.
    const bool ours = (!tool.empty() && (target == tool || SameFile(link, tool))) ||
                      (access(link.c_str(), F_OK) != 0 && target.ends_with("/varnlode-tool"));
    if (!ours)
        return noErr;
    return unlink(link.c_str()) == 0 ? OSStatus(noErr) : ErrnoStatus();
}

const char* PrivilegedToolHelperPath() {
    return VARNLODE_TOOL_HELPER;
}

OSStatus CheckPrivilegedHelper(const char* path) {
    if (path == nullptr || path[0] != '/')
        return kUntrustedHelperErr;
    struct stat st {};
    if (lstat(path, &st) != 0)
        return fnfErr;
    // Root runs it: a link, or a file or folder someone else could change,
    // would let that someone choose what root runs.
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return kUntrustedHelperErr;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    // Climbs from the helper's folder to "/", which is itself checked before the loop ends. Mode
    // 0775 fails, as its group write bit 0020 is set.
    for (;;) {
        if (lstat(folder.c_str(), &st) != 0)
            return fnfErr;
        if (!S_ISDIR(st.st_mode) || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return kUntrustedHelperErr;
        if (folder == folder.root_path())
            return noErr;
        folder = folder.parent_path();
    }
}

OSStatus InstallCommandLineToolForAllUsers() {
    if (FindPkexec() == nullptr)
        return kPkexecMissingErr;
    const OSStatus err = CheckPrivilegedHelper(PrivilegedToolHelperPath());
    if (err != noErr)
        return err;
    ArgumentList arguments = nullptr;
    OSStatus status = NewArgumentList(arguments);
    if (status == noErr)
        status = AppendCStringArgument(arguments, "install");
    if (status == noErr)
        status = ExecuteWithPrivileges(String255(PrivilegedToolHelperPath()), arguments);
    // Reached on success and failure alike, so the steps above chain on status instead of
    // returning early.
    DisposeArgumentList(arguments);
    return status;
}

std::string DescribeCommandLineTool() {
    if (ToolPath().empty())
        return "This copy of Varnlode has no varnlode-tool to install.";
    std::string text = IsCommandLineToolInstalled() ? "varnlode-tool is installed for you in ~/.local/bin."
                                                    : "varnlode-tool is not installed for you.";
    if (IsCommandLineToolInstalled() && !OnPath(LinkFolder()))
        text += " That folder is not on your PATH yet: new login shells usually add it.";
    if (FindPkexec() == nullptr)
        text += " Installing it for all users needs pkexec, which is not installed.";
    return text;
}
