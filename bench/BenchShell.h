// What the benchmark drivers share: the time since a start, and shell
// commands run with their paths quoted as one word.
#pragma once

#include <chrono>
#include <cstdlib>
#include <string>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline bool Run(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// A path as one word of a shell command (it must hold no "'").
inline std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

} // namespace bench
