// Test scaffolding of the transfers window's tests: the transfers module
// started once (with the icons the rows show), the test appearance, the
// preferences and the callback registry around each test, and no saved
// list before or after it.
#pragma once

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "core/MySuspendedEvents.h"
#include "core/StartupRegistry.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "protocols/listing/MyIcons.h"
#include "windows/SavedTransfersTest.h"
#include "windows/TransfersWindow.h"

#include <gtest/gtest.h>

namespace vltest {

class TransfersWindowFixture : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        UseTestAppearance();
        static const bool started = [] {
            RegisterIconRegistryStartup(); // the rows' icons, as the program has them
            RegisterTransfersStartup();
            SInt32 component = 0;
            return RunStartupProcedures(component) == noErr;
        }();
        ASSERT_TRUE(started);
        RemoveSavedTransfers();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        SInt32 code = 0;
        ASSERT_EQ(StartCallbackRegistry(code), noErr);
        runningBefore = RunningTransferCount();
    }
    void TearDown() override {
        ReleaseTransfersWindow();
        RemoveSavedTransfers();
        EXPECT_EQ(RunningTransferCount(), runningBefore) << "every running row was let go";
        StopCallbackRegistry();
        CFPreferencesSetAppValue(CFSTR("AutoShowHideTransfers"), nullptr, kCFPreferencesCurrentApplication);
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }
    static void SetAutoShowHide(Boolean on) {
        SetPrefBoolean(String255("DEFAULT"), String255("AutoShowHideTransfers"), on);
    }

    SInt32 runningBefore = 0;
};

} // namespace vltest
