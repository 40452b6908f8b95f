/*
 * Raises SIGTRAP only after the kernel's status text names a tracer, since an untraced process
 * would by default die from it.
 */
#include "CarbonCore/Debugging.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Boolean DebuggerAttached() {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            // The label is 10 characters, and strtol skips the tab after it: "TracerPid:\t0" gives
            // 0, untraced.
            tracer = std::strtol(line + 10, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return tracer != 0;
}

void Debugger() {
    if (DebuggerAttached())
        std::raise(SIGTRAP);
}
