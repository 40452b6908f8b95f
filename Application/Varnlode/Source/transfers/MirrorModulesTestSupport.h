// Scaffolding of the tests that mirror against real servers: the modules a
// mirror stands on beside the action pipeline, started before a test and
// stopped after it (server flags, upload permissions, the login script, the
// host settings, the folder locks, the mirror cache and the reports).
#pragma once

#include "core/ServerFlags.h"
#include "model/HostSettings.h"
#include "model/UploadPermissions.h"
#include "protocols/engine/ProtocolScripts.h"
#include "transfers/MirrorCache.h"
#include "transfers/MirrorFolderLocks.h"
#include "transfers/MirrorReports.h"

#include <gtest/gtest.h>

namespace vltest {

inline void StartMirrorModules() {
    SInt32 code = 0;
    ASSERT_EQ(ServerFlagsStartup(code), noErr);
    ASSERT_EQ(UploadPermissionsStartup(code), noErr);
    ASSERT_EQ(LoadLoginScript(), noErr);
    ASSERT_EQ(HostSettingsStartup(code), noErr);
    ASSERT_EQ(MirrorFolderLocksStartup(code), noErr);
    ASSERT_EQ(MirrorCacheStartup(code), noErr);
    ASSERT_EQ(MirrorReportsStartup(code), noErr);
}

inline void StopMirrorModules() {
    MirrorReportsShutdown();
    MirrorCacheShutdown();
    MirrorFolderLocksShutdown();
    HostSettingsShutdown();
    DisposeLoginScript();
    UploadPermissionsShutdown();
    ServerFlagsShutdown();
}

} // namespace vltest
