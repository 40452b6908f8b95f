#include "model/TransferModeSetting.h"

#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Menus.h"
#include "core/MyAEHelpers.h"
#include "core/MyCFBasics.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "toolkit/MyEventParams.h"

#include <gtest/gtest.h>

namespace {

const String255 kDefault("DEFAULT");
const String255 kKey("TransferMode");

class TransferModeTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        UseTestAppearance();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        ClearStored();
    }
    void TearDown() override {
        TransferModeShutdown();
        ClearStored();
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }
    static void ClearStored() {
        CFPreferencesSetAppValue(CFSTR("TransferMode"), nullptr, kCFPreferencesCurrentApplication);
    }
    static void Start() {
        SInt32 code = 0;
        ASSERT_EQ(TransferModeStartup(code), noErr);
        EXPECT_EQ(code, -71);
    }
    // Sends 'STMd' to this program and waits for the answer; the handler's error.
    static SInt32 SendSetMode(OSType mode, int permanent, bool extra = false) {
        ProcessSerialNumber self{0, kCurrentProcess};
        AEAddressDesc target;
        AECreateDesc(typeProcessSerialNumber, &self, sizeof self, &target);
        AppleEvent event, reply;
        AECreateAppleEvent('Varn', 'STMd', &target, kAutoGenerateReturnID, 0, &event);
        AEPutParamPtr(&event, keyDirectObject, typeEnumerated, &mode, sizeof mode);
        if (permanent >= 0) {
            Boolean value = permanent != 0;
            AEPutParamPtr(&event, 'Perm', typeBoolean, &value, sizeof value);
        }
        if (extra) {
            SInt32 junk = 1;
            AEPutParamPtr(&event, 'xtra', typeSInt32, &junk, sizeof junk);
        }
        // A handler's error comes back as the send's result or in the reply.
        SInt32 error =
            AESend(&event, &reply, kAEWaitReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
        if (error == noErr && AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, nullptr, &error, sizeof error,
                                            nullptr) != noErr)
            error = 0;
        AEDisposeDesc(&event);
        AEDisposeDesc(&reply);
        AEDisposeDesc(&target);
        return error;
    }
};

TEST_F(TransferModeTest, StartUpAppliesAStoredModeInRangeOnly) {
    struct Case {
        int stored; // -1: nothing stored
        SInt32 expected;
    } cases[] = {{-1, 0}, {2, 2}, {1, 1}, {7, 0}, {-3, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        SetTransferMode(1, false); // whatever ran before
        ClearStored();
        if (c.stored >= 0 || c.stored == -3)
            SetPrefInteger(kDefault, kKey, c.stored);
        Start();
        EXPECT_EQ(GetTransferMode(), c.expected);
        TransferModeShutdown();
    }
}

TEST_F(TransferModeTest, SettingSavesOnlyWhenAsked) {
    Start();
    SetPrefInteger(kDefault, kKey, 0);
    SetTransferMode(2, false);
    EXPECT_EQ(GetTransferMode(), 2);
    EXPECT_EQ(GetPrefInteger(kDefault, kKey), 0);
    SetTransferMode(1, true);
    EXPECT_EQ(GetPrefInteger(kDefault, kKey), 1);
}

TEST_F(TransferModeTest, ScriptsSetTheModeThroughTheEvent) {
    Start();
    SetPrefInteger(kDefault, kKey, 0);
    EXPECT_EQ(SendSetMode('Tmd2', -1), 0);
    EXPECT_EQ(GetTransferMode(), 2);
    EXPECT_EQ(GetPrefInteger(kDefault, kKey), 0); // 'Perm' absent: not saved

    EXPECT_EQ(SendSetMode('Tmd1', 1), 0);
    EXPECT_EQ(GetTransferMode(), 1);
    EXPECT_EQ(GetPrefInteger(kDefault, kKey), 1);

    EXPECT_EQ(SendSetMode('Tmd9', 1), -4);                         // not a mode: nothing changes
    EXPECT_EQ(SendSetMode('Tmd0', 0, true), errAEEventNotHandled); // a parameter it does not know
    EXPECT_EQ(GetTransferMode(), 1);
    EXPECT_EQ(GetPrefInteger(kDefault, kKey), 1);
}

TEST_F(TransferModeTest, MenuCommandsSetWithoutSavingAndCheckTheCurrentMode) {
    Start();
    MenuRef menu = nullptr;
    ASSERT_EQ(CreateNewMenu(2, 0, &menu), noErr);
    const UInt32 commands[] = {kTransferModeAutomaticCommand, kTransferModeTextCommand,
                               kTransferModeBinaryCommand, kTransferModeMenuCommand};
    MenuItemIndex items[4] = {};
    for (int i = 0; i < 4; ++i) {
        AppendMenuItemTextWithCFString(menu, CFSTR("item"), 0, commands[i], &items[i]);
        DisableMenuItem(menu, items[i]);
    }
    auto send = [&](EventKind kind, int i) {
        HICommandExtended command{};
        command.attributes = kHICommandFromMenu;
        command.commandID = commands[i];
        command.source.menu.menuRef = menu;
        command.source.menu.menuItemIndex = items[i];
        EventRef event = nullptr;
        CreateEvent(nullptr, kEventClassCommand, kind, 0, 0, &event);
        SetEventParamHICommand(event, kEventParamDirectObject, command);
        OSStatus err = SendEventToEventTarget(event, GetApplicationEventTarget());
        ReleaseEvent(event);
        return err;
    };
    SetPrefInteger(kDefault, kKey, 0);
    EXPECT_EQ(send(kEventCommandProcess, 2), noErr);
    EXPECT_EQ(GetTransferMode(), 2);
    EXPECT_EQ(GetPrefInteger(kDefault, kKey), 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(send(kEventCommandUpdateStatus, i), noErr);
        EXPECT_TRUE(IsMenuItemEnabled(menu, items[i])) << i;
    }
    EXPECT_FALSE(IsMenuItemChecked(menu, items[0]));
    EXPECT_FALSE(IsMenuItemChecked(menu, items[1]));
    EXPECT_TRUE(IsMenuItemChecked(menu, items[2]));
    EXPECT_FALSE(IsMenuItemChecked(menu, items[3]));
    EXPECT_EQ(send(kEventCommandProcess, 3), eventNotHandledErr); // the submenu itself does nothing
    DisposeMenu(menu);
}

} // namespace
