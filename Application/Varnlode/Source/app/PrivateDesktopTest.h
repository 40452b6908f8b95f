// Test scaffolding of the external editors' tests: the desktop's programs
// are the test's own (a private applications folder under the test's home,
// and the system's MIME database without its programs), and application
// entries are written as a test asks.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace vltest {

// Points the XDG folders at a fresh tree under HOME/name (its applications
// folder made); the tree's root.
inline std::filesystem::path UsePrivateDesktop(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path root = fs::path(std::getenv("HOME")) / name;
    fs::remove_all(root);
    fs::create_directories(root / "system");
    fs::create_symlink("/usr/share/mime", root / "system" / "mime");
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "system").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "xdg").c_str(), 1);
    fs::create_directories(root / "data" / "applications");
    return root;
}

// An application entry: its name, MIME types and Exec line.
inline void WriteApplicationEntry(const std::filesystem::path& file, const std::string& name,
                                  const std::string& mime, const std::string& exec = "/bin/true %f") {
    std::ofstream(file) << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec
                        << "\nMimeType=" << mime << "\n";
}

} // namespace vltest
