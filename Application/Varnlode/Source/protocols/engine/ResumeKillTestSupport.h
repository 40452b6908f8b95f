// For the tests that kill a downloading process and start it again: a
// process is killed only once its journal holds a checkpoint past the one it
// started from, so that each kill leaves something to resume however slowly
// a busy machine runs it. The moment of the kill after that checkpoint is
// the test's choice.
#pragma once

#include "TestSupport/TestSupport.h"
#include "core/ItemReferences.h"
#include "protocols/engine/PartialDownloads.h"
#include "protocols/engine/ResumeInfo.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

namespace resumetest {

// The journal folder's path, emptied of what earlier runs of the program
// left there, so that no old journal misleads; empty when it is not found.
inline std::string EmptiedJournalFolder() {
    FileSpec folder;
    String2502 path;
    if (FindJournalFolder(folder) != noErr || FileSpecToPath(folder, path) != noErr)
        return std::string();
    vltest::RemoveTree(path.Str());
    return path.Str();
}

// The server offset of a journal's record, when the file starts with one.
inline std::optional<SInt64> JournalOffset(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    UInt8 head[24];
    const bool read = pread(fd, head, sizeof head, 0) == ssize_t(sizeof head);
    close(fd);
    const auto word = [&head](int at, int bytes) {
        UInt64 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = value << 8 | head[at + i];
        return value;
    };
    if (!read || word(0, 4) != kResumeInfoMagic || word(4, 4) != kResumeInfoKind)
        return std::nullopt;
    return SInt64(word(16, 8));
}

// The furthest checkpoint of the journals in the folder, -1 when there is
// none. A record is taken when two reads agree, so one being rewritten
// counts at a later look.
inline SInt64 FurthestCheckpoint(const std::string& folder) {
    SInt64 furthest = -1;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr)
        return furthest;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        const std::string path = folder + "/" + entry->d_name;
        const auto first = JournalOffset(path);
        if (first && JournalOffset(path) == first)
            furthest = std::max(furthest, *first);
    }
    closedir(dir);
    return furthest;
}

// Waits for the child, started when the journals' furthest checkpoint was
// `after` (-1 none). Once they show a checkpoint past it, the child is
// killed `extra` later; without a journal folder, it is waited for. The
// answer is true and the wait status when the child ended by itself, false
// when it was killed: at that moment, or because it went on past `limit`.
inline bool AwaitEnd(pid_t child, int& status, std::chrono::seconds limit, const std::string& journals = "",
                     SInt64 after = -1, std::chrono::milliseconds extra = {}) {
    using Clock = std::chrono::steady_clock;
    auto until = Clock::now() + limit;
    bool seen = journals.empty();
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < until) {
        if (!seen && FurthestCheckpoint(journals) > after) {
            seen = true;
            until = std::min(until, Clock::now() + extra);
        }
        usleep(2000);
    }
    if (done != 0)
        return true;
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return false;
}

} // namespace resumetest
