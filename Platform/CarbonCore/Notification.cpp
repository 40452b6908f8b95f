/*
 * Checks a request, keeps its pointer in one process-wide queue guarded by a lock, then prints its
 * message after the lock is released.
 */
#include "CarbonCore/Notification.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace {

std::mutex gQueueLock;

std::vector<NMRecPtr>& Installed() {
    // Never deleted, so the queue stays usable while static objects are destroyed at exit.
    static auto* queue = new std::vector<NMRecPtr>;
    return *queue;
}

} // namespace

OSErr NMInstall(NMRecPtr request) {
    if (!request)
        return paramErr;
    if (request->qType != nmType)
        return nmTypErr;
    {
        std::lock_guard<std::mutex> lock(gQueueLock);
        auto& q = Installed();
        // Installing the same record again queues it once but prints its message again.
        if (std::find(q.begin(), q.end(), request) == q.end())
            q.push_back(request);
    }
    if (request->nmStr) {
        // The first byte is the length; the text needs no terminating zero.
        std::string line(reinterpret_cast<const char*>(request->nmStr + 1), request->nmStr[0]);
        line += '\n';
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
    return noErr;
}
