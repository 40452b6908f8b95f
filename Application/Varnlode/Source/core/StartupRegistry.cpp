#include "core/StartupRegistry.h"

#include "core/MyMemory.h"

#include <cstring>

namespace {

struct StartupPair {
    StartupProc startup;
    ShutdownProc shutdown;
};

struct Registry {
    OSStatus status = noErr;
    Handle pairs = nullptr;
    SInt32 count = 0;
};

Registry gRegistry;
StartupProc gFailed = nullptr;

StartupPair PairAt(SInt32 index) {
    StartupPair p;
    std::memcpy(&p, *gRegistry.pairs + Size(index) * Size(sizeof(StartupPair)), sizeof p);
    return p;
}

void ForgetList() {
    MyDisposeHandle(gRegistry.pairs);
    gRegistry.count = 0;
}

} // namespace

void ResetStartupRegistry() {
    gRegistry.status = noErr;
    ForgetList();
}

void RegisterStartupShutdown(StartupProc startup, ShutdownProc shutdown) {
    if (gRegistry.status == noErr && !gRegistry.pairs)
        gRegistry.status = MyNewHandle(0, gRegistry.pairs);
    if (gRegistry.status != noErr)
        return;
    StartupPair wanted{startup, shutdown};
    for (SInt32 i = 0; i < gRegistry.count; ++i) {
        StartupPair listed = PairAt(i);
        if (std::memcmp(&listed, &wanted, sizeof wanted) == 0)
            return;
    }
    gRegistry.status = MyPtrAndHand(&wanted, gRegistry.pairs, sizeof wanted);
    if (gRegistry.status == noErr)
        gRegistry.count += 1;
}

OSStatus RunStartupProcedures(SInt32& moduleCode) {
    moduleCode = kStartupNoModuleCode;
    gFailed = nullptr;
    SInt32 i = 0;
    for (; gRegistry.status == noErr && i < gRegistry.count; ++i) {
        StartupPair p = PairAt(i);
        if (!p.startup)
            continue;
        moduleCode = 0;
        gRegistry.status = p.startup(moduleCode);
        if (gRegistry.status != noErr) {
            gFailed = p.startup;
            break;
        }
    }
    if (gRegistry.status != noErr) {
        // Undo the modules already started; the failing one cleaned up after
        // itself, and those after it never ran.
        for (SInt32 j = i - 1; j >= 0 && gRegistry.pairs; --j) {
            StartupPair p = PairAt(j);
            if (p.shutdown)
                p.shutdown();
        }
        ForgetList();
        return gRegistry.status;
    }
    moduleCode = 0;
    return noErr;
}

void RunShutdownProcedures() {
    if (!gRegistry.pairs)
        return;
    for (SInt32 j = gRegistry.count - 1; j >= 0; --j) {
        StartupPair p = PairAt(j);
        if (p.shutdown)
            p.shutdown();
    }
    ForgetList();
}

StartupProc FailedStartupProcedure() {
    return gFailed;
}

OSStatus StartupRegistryStatus() {
    return gRegistry.status;
}
SInt32 StartupRegistryCount() {
    return gRegistry.count;
}
