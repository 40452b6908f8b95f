/*
 * Holds one global list of start-up and shutdown pairs and runs it forwards at launch and
 * backwards at exit. Pairs are kept as raw bytes in a growing handle and copied out before use.
 * The status is shared by registration and running: once it holds an error, further registrations
 * are ignored until ResetStartupRegistry.
 */
#include "core/StartupRegistry.h"

#include "core/MyMemory.h"

#include <cstring>

namespace {

// Copied with memcpy and compared with memcmp, so it must stay a plain struct without padding.
struct StartupPair {
    StartupProc startup;
    ShutdownProc shutdown;
};

struct Registry {
    OSStatus status = noErr;
    Handle pairs = nullptr;
    SInt32 count = 0;
};

Registry gStartupRegistry;
StartupProc gFailed = nullptr;

// Returns a copy, which stays valid if the list's block moves while a procedure runs. The index is
// not checked; callers keep it below count.
StartupPair PairAt(SInt32 index) {
    StartupPair p;
    std::memcpy(&p, *gStartupRegistry.pairs + Size(index) * Size(sizeof(StartupPair)), sizeof p);
    return p;
}

void ForgetList() {
    MyDisposeHandle(gStartupRegistry.pairs);
    gStartupRegistry.count = 0;
}

} // namespace

void ResetStartupRegistry() {
    gStartupRegistry.status = noErr;
    // ForgetList leaves the status alone, so only this function lifts an earlier error.
    ForgetList();
}

void RegisterStartupShutdown(StartupProc startup, ShutdownProc shutdown) {
    if (gStartupRegistry.status == noErr && !gStartupRegistry.pairs)
        gStartupRegistry.status = MyNewHandle(0, gStartupRegistry.pairs);
    if (gStartupRegistry.status != noErr)
        return;
    StartupPair wanted{startup, shutdown};
    for (SInt32 i = 0; i < gStartupRegistry.count; ++i) {
        StartupPair listed = PairAt(i);
        // Both procedures must match: the same start-up with another shutdown is a separate pair.
        if (std::memcmp(&listed, &wanted, sizeof wanted) == 0)
            return;
    }
    gStartupRegistry.status = MyPtrAndHand(&wanted, gStartupRegistry.pairs, sizeof wanted);
    if (gStartupRegistry.status == noErr)
        gStartupRegistry.count += 1;
}

OSStatus RunStartupProcedures(SInt32& moduleCode) {
    moduleCode = kStartupNoModuleCode;
    gFailed = nullptr;
    SInt32 i = 0;
    for (; gStartupRegistry.status == noErr && i < gStartupRegistry.count; ++i) {
        StartupPair p = PairAt(i);
        if (!p.startup)
            continue;
        // Cleared before each call, so a procedure that fails without storing a code is not
        // reported under the code of the one before.
        moduleCode = 0;
        gStartupRegistry.status = p.startup(moduleCode);
        if (gStartupRegistry.status != noErr) {
            gFailed = p.startup;
            break;
        }
    }
    if (gStartupRegistry.status != noErr) {
        // Undo the modules already started; the failing one cleaned up after
        // itself, and those after it never ran.
        for (SInt32 j = i - 1; j >= 0 && gStartupRegistry.pairs; --j) {
            StartupPair p = PairAt(j);
            if (p.shutdown)
                p.shutdown();
        }
        ForgetList();
        return gStartupRegistry.status;
    }
    moduleCode = 0;
    return noErr;
}

void RunShutdownProcedures() {
    if (!gStartupRegistry.pairs)
        return;
    for (SInt32 j = gStartupRegistry.count - 1; j >= 0; --j) {
        StartupPair p = PairAt(j);
        if (p.shutdown)
            p.shutdown();
    }
    // With the list gone, a second call finds nothing to shut down twice.
    ForgetList();
}

StartupProc FailedStartupProcedure() {
    return gFailed;
}

OSStatus StartupRegistryStatus() {
    return gStartupRegistry.status;
}
SInt32 StartupRegistryCount() {
    return gStartupRegistry.count;
}
