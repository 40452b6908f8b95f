/*
 * Reads, writes and deletes desktop entries in the per-user autostart folder. Listing and adding
 * look the folder up from the environment on each call and keep nothing between calls, while
 * removing goes by the path stored in the item. A listing takes each program from
 * LSCommandForDesktopEntry, so it shows just the entries that call can turn into a command. Text
 * written to an entry passes through the two quoting functions, the Exec argument being quoted
 * first and then escaped again as a value.
 */
#include "LaunchServices/LoginItems.h"

#include "LaunchServices/LSLaunch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

// write() may take fewer bytes than offered, so the loop resumes at the first unsent byte. An
// interrupted call is repeated; a return of zero counts as failure, which keeps the loop from
// spinning.
bool WriteWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

bool MakeFolder(const std::string& path) {
    if (path.empty())
        return false;
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const size_t slash = path.rfind('/');
    // Parents are made first, by recursion; the test for slash > 0 ends it at the root.
    if (slash != std::string::npos && slash > 0 && !MakeFolder(path.substr(0, slash)))
        return false;
    // Another process may make the folder between the stat and the mkdir, so EEXIST is success.
    return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

std::string LoginItemsFolder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return std::string(config) + "/autostart";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.config/autostart";
    return {};
}

std::vector<LoginItem> CopySessionLoginItems() {
    std::vector<LoginItem> items;
    const std::string folder = LoginItemsFolder();
    DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str());
    if (dir == nullptr)
        return items;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // ".desktop" is 8 characters, so the size test also keeps size() - 8 from wrapping round
        // on shorter names.
        if (name.size() <= 8 || name.compare(name.size() - 8, 8, ".desktop") != 0)
            continue;
        LoginItem item{folder + "/" + name, {}};
        std::vector<std::string> command;
        if (LSCommandForDesktopEntry(item.entryPath, {}, command) != noErr || command.empty())
            continue;
        item.programPath = command.front();
        items.push_back(std::move(item));
    }
    closedir(dir);
    std::sort(items.begin(), items.end(),
              [](const LoginItem& a, const LoginItem& b) { return a.entryPath < b.entryPath; });
    return items;
}

OSStatus AddSessionLoginItem(const std::string& entryName, const std::string& displayName,
                             const std::string& programPath) {
    const std::string folder = LoginItemsFolder();
    // The name becomes a file name in the folder: a slash would lead out of it and a leading dot
    // would hide the entry.
    if (folder.empty() || entryName.empty() || entryName.find('/') != std::string::npos ||
        entryName[0] == '.')
        return fnfErr;
    if (!MakeFolder(folder))
        return ioErr;
    // Both quotings apply to Exec: /opt/a$b becomes "/opt/a\$b" as an argument, then "/opt/a\\$b"
    // as a value.
    const std::string text = "[Desktop Entry]\nType=Application\nName=" + DesktopEntryValue(displayName) +
                             "\nExec=" + DesktopEntryValue(DesktopEntryExecArgument(programPath)) +
                             "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
    const std::string path = folder + "/" + entryName + ".desktop";
    // The temporary file sits in the same folder, so the rename stays on one file system and
    // replaces an old entry in one step.
    std::string temporary = folder + "/." + entryName + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return ioErr;
    // mkstemp creates the file readable by its owner alone; the mode is widened before the rename.
    const bool written = WriteWhole(fd, text) && fchmod(fd, 0644) == 0;
    // close comes first in the test so that the descriptor is closed even when writing failed.
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return ioErr;
    }
    return noErr;
}

OSStatus RemoveSessionLoginItem(const LoginItem& item) {
    // An entry that is already gone counts as removed.
    if (unlink(item.entryPath.c_str()) == 0 || errno == ENOENT)
        return noErr;
    return ioErr;
}

std::string DesktopEntryExecArgument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    return quoted + "\"";
}

std::string DesktopEntryValue(const std::string& text) {
    std::string value;
    for (char c : text) {
        if (c == '\n')
            value += "\\n";
        else if (c == '\r')
            value += "\\r";
        else if (c == '\\')
            value += "\\\\";
        else
            value += c;
    }
    return value;
}
