#pragma once
// Python's standard library as an independent oracle: a test hands a script
// and its input lines to python3 and compares the lines it prints with its
// own results.

#include "TestSupport/TestSupport.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vltest {

// Runs `script` with python3, one input line per element on its standard
// input; the lines it printed. Empty when python3 could not be run.
inline std::vector<std::string> RunPythonLines(const std::string& script,
                                               const std::vector<std::string>& input) {
    std::string dir = MakeTempFolder("python-oracle");
    if (dir.empty())
        return {};
    WriteWholeFile(dir + "/script.py", script);
    std::string in;
    for (const std::string& line : input)
        in += line + "\n";
    WriteWholeFile(dir + "/input.txt", in);
    std::string command = "python3 '" + dir + "/script.py' < '" + dir + "/input.txt'";
    std::vector<std::string> lines;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        std::string out;
        char buffer[65536];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, n);
        pclose(pipe);
        size_t start = 0;
        while (start < out.size()) {
            size_t end = out.find('\n', start);
            if (end == std::string::npos)
                end = out.size();
            lines.push_back(out.substr(start, end - start));
            start = end + 1;
        }
    }
    RemoveTree(dir);
    return lines;
}

} // namespace vltest
