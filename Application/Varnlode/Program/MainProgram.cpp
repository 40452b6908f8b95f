#include "MainProgram.h"

#include "StartupModules.h"

#include "AppleEvents/AERemote.h"
#include "CarbonCore/Gestalt.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/Events.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Menus.h"
#include "SoftwareUpdate/SoftwareUpdate.h"
#include "app/ApplicationUtilities.h"
#include "app/Droplets.h"
#include "app/VarnlodeApplication.h"
#include "app/MainRoutineServices.h"
#include "app/MyApplication.h"
#include "app/OpenDocuments.h"
#include "app/ShowStartupError.h"
#include "core/MyAEHelpers.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/MyHostHelpers.h"
#include "core/MyMemory.h"
#include "core/MyProcesses.h"
#include "CarbonCore/Processes.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "model/BonjourBrowsing.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MyWindow.h"
#include "windows/TransfersWindow.h"

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "TerminationSignals.h"

String255 ApplicationNameString;
String255 ApplicationShortVersionString;

ProgramHooks gProgramHooks = {
    nullptr, nullptr, ReleaseTransfersWindow,      nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, HandleOpenURLReadWriteEvent,
};

namespace {

constexpr OSType kShapeShifterSelector = 0xC3BC3A53;

// The update feed is written at every launch; automatic checks are on
// unless the user turned them off.
void WriteSoftwareUpdateSettings() {
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFTypeRef feed =
        bundle != nullptr ? CFBundleGetValueForInfoDictionaryKey(bundle, CFSTR("SUFeedURL")) : nullptr;
    if (feed != nullptr && CFGetTypeID(feed) == CFStringGetTypeID())
        CFPreferencesSetAppValue(CFSTR("SUFeedURL"), feed, kCFPreferencesCurrentApplication);
    CFPropertyListRef checks =
        CFPreferencesCopyAppValue(CFSTR("SUEnableAutomaticChecks"), kCFPreferencesCurrentApplication);
    if (checks == nullptr || CFGetTypeID(checks) != CFBooleanGetTypeID())
        CFPreferencesSetAppValue(CFSTR("SUEnableAutomaticChecks"), kCFBooleanTrue,
                                 kCFPreferencesCurrentApplication);
    if (checks != nullptr)
        CFRelease(checks);
}

void LoadStringTables() {
    InitStringTables();
    // A table that does not load is skipped: its texts read as empty.
    for (const char* name : {"RezStrings", "NonLocalizedStrings", "ParseHTMLFile", "FileListType",
                             "MyStrNums", "MessageStrings", "MyErrorStrings"})
        LoadStringTable(String255(name));
}

// Sends the event of the launch to the program itself.
void SendToSelf(
    const std::function<OSStatus(const AEAddressDesc&, const std::vector<std::string>&, AppleEvent&)>& make,
    const std::vector<std::string>& what) {
    AEAddressDesc self;
    AppleEvent event{typeNull, nullptr};
    if (MakeSelfAddressDesc(self) != noErr)
        return;
    if (make(self, what, event) == noErr)
        AESend(&event, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
    MyAEDisposeDesc(event);
    MyAEDisposeDesc(self);
}

OSStatus MakeURLEvents(const AEAddressDesc& self, const std::vector<std::string>& urls, AppleEvent& event) {
    // Each URL is an event of its own: all but the last are sent here.
    for (size_t i = 0; i + 1 < urls.size(); ++i) {
        AppleEvent one{typeNull, nullptr};
        if (MakeGetURLEvent(self, urls[i], one) == noErr)
            AESend(&one, nullptr, kAENoReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr);
        MyAEDisposeDesc(one);
    }
    return MakeGetURLEvent(self, urls.back(), event);
}

OSStatus MakeOpenApplicationEvent(const AEAddressDesc& self, const std::vector<std::string>&,
                                  AppleEvent& event) {
    return AECreateAppleEvent(kCoreEventClass, 'oapp', &self, kAutoGenerateReturnID, kAnyTransactionID,
                              &event);
}

// Steps 22 to 24 of a run: the session saved, the object gone, the modules
// shut down in reverse order, the preferences written.
void ShutDown(MyApplication* app) {
    // A program on its way out takes nothing more from other programs: a
    // later start finds none running and waits for this one to end, rather
    // than hand it its URLs and end itself; one that found it a moment
    // before hears the connection close unanswered and looks again.
    WithdrawProcessIdentity();
    AERemoteStopListening();
    if (app != nullptr) {
        if (gProgramHooks.saveWorkspace != nullptr)
            gProgramHooks.saveWorkspace(String255("LastSession"));
        app->Destroy();
    }
    if (gProgramHooks.netDisksShutdown != nullptr)
        gProgramHooks.netDisksShutdown();
    if (gProgramHooks.releaseTransfersWindow != nullptr)
        gProgramHooks.releaseTransfersWindow();
    StopBonjourBrowsing();
    RunShutdownProcedures();
    SynchronizePreferences();
    DisposeStringTables();
    ReleasePrefDefaults();
}

} // namespace

Boolean ShapeShifterAllowsStart(UInt32 response, SafeString& versionText) {
    const UInt32 version = response >> 16;
    const Boolean active = (response & 0x8000) != 0;
    if (version > 0x0230 || !active)
        return true;
    std::string text = std::to_string((version >> 8) & 0xFF) + "." + std::to_string((version >> 4) & 0xF);
    if ((version & 0xF) != 0)
        text += "." + std::to_string(version & 0xF);
    versionText.Assign(text);
    return false;
}

Boolean CheckShapeShifter() {
    SInt32 response = 0;
    if (Gestalt(kShapeShifterSelector, &response) != noErr)
        return true;
    String255 version;
    if (ShapeShifterAllowsStart(UInt32(response), version))
        return true;
    const SInt16 answer =
        ShowAlert(String255("Alerts"), String255("ShapeShifter"), version, String255(), String255());
    if (answer == 2)
        OpenPreferencePane(String255("ShapeShifter.prefpane"));
    else if (answer == 3)
        OpenURLString(GetTable129String(17));
    return false;
}

int MainProgramBody(const LaunchArguments& launch) {
    // Debug lines wait for the transcript, which takes them when it opens.
    DebugLineOutput = HoldDebugLine;
    // The lower layers open bookmarks through the application from the start.
    InstallOpenDocumentsHooks();
    // Seeded with the time rounded to the nearest second.
    srandom(UInt32(SInt64(std::llround(CFAbsoluteTimeGetCurrent()))));
    LoadStringTables();

    // Other programs reach this one from the moment it declares itself.
    if (const OSStatus listening = AERemoteStartListening(); listening != noErr)
        DebugLogLine("Other programs cannot reach this one: error " + std::to_string(listening));
    ReadApplicationInfo();
    GetBundleName(CFBundleGetMainBundle(), ApplicationNameString);
    GetBundleShortVersionString(CFBundleGetMainBundle(), ApplicationShortVersionString);

    InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey);
    ResetStartupRegistry();
    WriteSoftwareUpdateSettings();
    RegisterStartupModules(WindowsAvailable());
    // The menu bar is the windows' own; a missing one is no failure.
    SetMenuBarFromNibFile(String255("Varnlode"), String255("MainMenu"));
    EnableMenuCommand(nullptr, 'pref');

    SInt32 component = 0;
    const OSStatus status = RunStartupProcedures(component);
    if (status != noErr) {
        // No transcript to take them: what was logged helps whoever looks.
        if (DebugLineOutput.load() == HoldDebugLine) {
            ReleaseHeldDebugLines(WriteDebugLine);
            DebugLineOutput = WriteDebugLine;
        }
        ShowStartupError(component, status, FailedStartupProcedure());
        DisposeStringTables();
        ReleasePrefDefaults();
        AERemoteStopListening();
        return 1;
    }
    if (gProgramHooks.openURLReadWriteHandler != nullptr)
        AEInstallEventHandler('Varn', 'OpRW', gProgramHooks.openURLReadWriteHandler, nullptr, false);
    // Writes to closed sockets and pipes answer an error instead of ending
    // the program.
    std::signal(SIGPIPE, SIG_IGN);

    // What the program was started with: kept until the event loop runs.
    if (!launch.files.empty())
        SendToSelf(MakeOpenDocumentsEvent, launch.files);
    else
        SendToSelf(MakeOpenApplicationEvent, {});

    MyApplication* app = nullptr;
    if (CheckShapeShifter()) {
        app = gProgramHooks.newApplicationObject != nullptr ? gProgramHooks.newApplicationObject()
                                                            : new MyApplication;
        NoteObjectCreated(app);
        app->InitApplication();
        SendPendingQuitRequest();

        if (gProgramHooks.createTransfersWindow != nullptr)
            gProgramHooks.createTransfersWindow();
        if (gProgramHooks.enableNetDiskSync != nullptr)
            gProgramHooks.enableNetDiskSync();
        StartBonjourBrowsing();

        if ((GetCurrentKeyModifiers() & shiftKey) == 0) {
            if (gProgramHooks.openStartupItems != nullptr)
                gProgramHooks.openStartupItems();
            if (gProgramHooks.restoreLastSession != nullptr &&
                GetPrefBoolean(String255("DEFAULT"), String255("RestoreLastSession")))
                gProgramHooks.restoreLastSession();
            // A start with URLs or files to open opens their windows: an
            // empty one beside them would only stand in the way.
            MyWindow* open = nullptr;
            if (gProgramHooks.newMainWindow != nullptr && !GetFrontMyWindow(open) && launch.urls.empty() &&
                launch.files.empty())
                gProgramHooks.newMainWindow();
        }
        if (!launch.urls.empty())
            SendToSelf(MakeURLEvents, launch.urls);
        if (!launch.dropletFiles.empty())
            SendToSelf(
                [&launch](const AEAddressDesc& self, const std::vector<std::string>&, AppleEvent& event) {
                    return MakeDropletUploadEvent(self, launch.dropletURL, launch.dropletFiles, event);
                },
                {});
        if (!launch.serviceItems.empty())
            SendToSelf(
                [&launch](const AEAddressDesc& self, const std::vector<std::string>& items,
                          AppleEvent& event) {
                    return MakeServiceEvent(self, launch.serviceName, items, event);
                },
                launch.serviceItems);
        SUSparkleInitializeForCarbon();
        app->Run();
    }
    ShutDown(app);
    return 0;
}
