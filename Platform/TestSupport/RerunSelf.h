#pragma once
// A test program that must run inside something (a private session bus, a
// display of its own) replaces itself by that something running it again
// with the same arguments.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vltest {

// Executes `prefix`, then this program's own path and arguments, with the
// environment variable `marker` set to 1 so that the second run knows it is
// inside; returns (marker unset) only when they cannot be read. The exec
// failing ends the program (127).
inline void RerunSelfUnder(std::vector<std::string> prefix, const char* marker) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        args.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    std::error_code ec;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec || args.empty() || prefix.empty())
        return;
    prefix.push_back(self);
    prefix.insert(prefix.end(), args.begin() + 1, args.end());
    std::vector<char*> argv;
    for (std::string& a : prefix)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    setenv(marker, "1", 1);
    std::fflush(nullptr);
    execvp(argv[0], argv.data());
    std::perror(argv[0]);
    std::_Exit(127);
}

} // namespace vltest
