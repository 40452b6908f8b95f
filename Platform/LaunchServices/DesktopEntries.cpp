/*
 * Finds the folders where desktop entries and lists of default programs lie, and reads keys from
 * such files as plain text. SplitFolderList feeds XDGDataFolders, which feeds
 * DesktopApplicationFolders, and the order of these lists is the order in which callers search.
 * DesktopProgramsState walks the same folders and puts their times into one text for comparing.
 * ReadValues is the parser behind both public readers. Nothing is kept between calls: each one
 * reads the environment or the file anew.
 */
#include "LaunchServices/DesktopEntries.h"

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

namespace {

// Every value of the key in the group, in the file's order.
std::vector<std::string> ReadValues(const std::string& file, const std::string& group,
                                    const std::string& key) {
    std::vector<std::string> values;
    std::ifstream in(file);
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Any other header ends the group, so the Exec of a "[Desktop Action new]" group is
            // not taken for the one of "[Desktop Entry]". A group that appears twice is read in
            // both places.
            inGroup = line == "[" + group + "]";
            continue;
        }
        const size_t eq = line.find('=');
        if (!inGroup || eq == std::string::npos)
            continue;
        // "Exec = a" leaves "Exec " here, so the blanks go before the comparison. The whole name
        // must match: "Name[de]" is not "Name".
        std::string name = line.substr(0, eq);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (name != key)
            continue;
        std::string value = line.substr(eq + 1);
        while (!value.empty() && value.front() == ' ')
            value.erase(0, 1);
        values.push_back(value);
    }
    return values;
}

} // namespace

std::vector<std::string> SplitFolderList(const char* value, const char* fallback) {
    std::vector<std::string> folders;
    const std::string list = value && value[0] ? value : fallback;
    size_t start = 0;
    // start may equal the size: "/a:" leaves it at 3, where substr still gives an empty piece,
    // which is then dropped.
    while (start <= list.size()) {
        const size_t colon = list.find(':', start);
        const std::string dir =
            list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && dir[0] == '/')
            folders.push_back(dir);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return folders;
}

std::vector<std::string> XDGDataFolders() {
    std::vector<std::string> folders;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // A relative value counts as unset and gives way to the folder under HOME; with neither one
    // absolute, the list starts with the system's folders.
    if (dataHome && dataHome[0] == '/')
        folders.push_back(dataHome);
    else if (home && home[0] == '/')
        folders.push_back(std::string(home) + "/.local/share");
    for (const std::string& dir :
         SplitFolderList(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
        folders.push_back(dir);
    return folders;
}

std::vector<std::string> DesktopApplicationFolders() {
    std::vector<std::string> folders;
    for (const std::string& data : XDGDataFolders())
        folders.push_back(data + "/applications");
    return folders;
}

std::string DesktopProgramsState(bool& recent) {
    std::string state;
    recent = false;
    const time_t now = time(nullptr);
    const auto note = [&](const std::string& path) {
        struct stat st {};
        // The path goes in even when stat fails, so a list that appears later changes the text by
        // gaining a time.
        state += path;
        if (stat(path.c_str(), &st) == 0) {
            state += ":" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
            // A file changed at second 100 is recent at 101 (102 > 101) and no longer at 102. A
            // time in the future counts as recent too.
            recent = recent || st.st_mtim.tv_sec + 2 > now;
        }
        state += "\n";
    };
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (configHome && configHome[0] == '/')
        note(std::string(configHome) + "/mimeapps.list");
    else if (home && home[0] == '/')
        note(std::string(home) + "/.config/mimeapps.list");
    for (const std::string& dir : SplitFolderList(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg"))
        note(dir + "/mimeapps.list");
    for (const std::string& folder : DesktopApplicationFolders()) {
        note(folder);
        note(folder + "/mimeapps.list");
    }
    return state;
}

bool ReadDesktopFileValue(const std::string& file, const std::string& group, const std::string& key,
                          std::string& value) {
    std::vector<std::string> values = ReadValues(file, group, key);
    if (values.empty())
        return false;
    value = values.back();
    return true;
}

std::vector<std::string> ReadDesktopFileList(const std::string& file, const std::string& group,
                                             const std::string& key) {
    std::vector<std::string> items;
    for (const std::string& value : ReadValues(file, group, key)) {
        size_t start = 0;
        // Unlike the loop over folders this one stops at the size: "a;b;" ends with start at 4,
        // its size, and gives just "a" and "b".
        while (start < value.size()) {
            const size_t semi = value.find(';', start);
            std::string item =
                value.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
            while (!item.empty() && item.front() == ' ')
                item.erase(0, 1);
            if (!item.empty())
                items.push_back(item);
            if (semi == std::string::npos)
                break;
            start = semi + 1;
        }
    }
    return items;
}
