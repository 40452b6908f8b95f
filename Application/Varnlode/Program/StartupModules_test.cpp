// The order of the program's start-up: fake modules in the slots, some of
// them depending on others and one of them failing, run through the real
// registry, with the report a failure makes.
#include "StartupModules.h"

#include "LaunchArguments.h"
#include "MainProgram.h"

#include "HIToolbox/HIToolboxTesting.h"
#include "app/FileManagers.h"
#include "app/ShowStartupError.h"
#include "browser/BookmarksBar.h"
#include "browser/PaneServices.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "editors/GetInfoWindow.h"
#include "transfers/NetDisks.h"
#include "windows/PreferencesView.h"
#include "TestSupport/TestSupport.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// The fake modules' procedures are the test program's own exported symbols,
// as the program's modules are symbols of its libraries: a failure that
// names no module is named by them.
std::vector<std::string> gTrace;
// No fake has the number -1, so with it none of them fails.
int gFailing = -1;       // the fake module whose start-up fails
SInt32 gFailingCode = 0; // the code it names itself with (0: none)
constexpr OSStatus kFailure = -43;

// A fake that works still writes a code, -203 for module 3, so a report that picked up the code of
// an earlier module instead of the failing one's would show. The trace line is written on failure
// too: a failed start appears as "start N" without a "stop N".
template <int N> OSStatus FakeStartup(SInt32& code) {
    code = N == gFailing ? gFailingCode : -(200 + N);
    gTrace.push_back("start " + std::to_string(N));
    return N == gFailing ? kFailure : noErr;
}
template <int N> void FakeShutdown() {
    gTrace.push_back("stop " + std::to_string(N));
}
// Each N makes its own pair of functions, so the registry can tell the fakes apart, and
// registering the same N twice gives it the same pair again.
template <int N> void RegisterFake() {
    RegisterStartupShutdown(FakeStartup<N>, FakeShutdown<N>);
}
// Module 3 needs module 5, which must start before it however late its own
// slot comes.
void RegisterFakeThree() {
    // Module 5 is registered here and again by its own slot, kPlugins, later on. The expected
    // traces hold "start 5" once, ahead of "start 3", so the second registration must neither
    // repeat nor move it.
    RegisterFake<5>();
    RegisterFake<3>();
}

namespace {

// Swaps the program's real table for fakes and puts it back afterwards. The table is one static
// object for the whole process, so fakes left behind would reach the tests that follow.
class StartupModulesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The first call also builds the real table, so saved_ holds the program's own procedures;
        // this has to be done before the next loop empties the slots.
        for (int i = 0; i < int(StartupModule::kCount); ++i)
            saved_[size_t(i)] = GetStartupRegistration(StartupModule(i));
        for (int i = 0; i < int(StartupModule::kCount); ++i)
            SetStartupRegistration(StartupModule(i), nullptr);
        // Five modules in slots spread over the table; module 4 makes
        // windows.
        SetStartupRegistration(StartupModule::kFirstRunImport, RegisterFake<1>);
        SetStartupRegistration(StartupModule::kTranscript, RegisterFake<2>);
        SetStartupRegistration(StartupModule::kTransferActions, RegisterFakeThree);
        SetStartupRegistration(StartupModule::kMainBrowserWindow, RegisterFake<4>);
        SetStartupRegistration(StartupModule::kPlugins, RegisterFake<5>);
        // The cases rest on these two marks: module 4 must drop out without a display and module 3
        // must stay.
        ASSERT_TRUE(IsWindowsModule(StartupModule::kMainBrowserWindow));
        ASSERT_FALSE(IsWindowsModule(StartupModule::kTransferActions));
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("RezStrings")), noErr);
        gTrace.clear();
        ResetStartupRegistry();
    }
    // Restores the slots even for a test that already put them back itself. A queued answer still
    // pending would mean that an expected alert did not come up; it is then cleared so that it
    // cannot answer a window of the next test.
    void TearDown() override {
        for (int i = 0; i < int(StartupModule::kCount); ++i)
            SetStartupRegistration(StartupModule(i), saved_[size_t(i)]);
        ResetStartupRegistry();
        DisposeStringTables();
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        gFailing = -1;
    }
    std::array<StartupRegistration, size_t(StartupModule::kCount)> saved_{};
};

// Each case starts with an empty trace and registry, registers the fakes and runs them. A case
// without a component must start fully and shut down on request; the others must fail, undo what
// had started and give a report that names the culprit.
TEST_F(StartupModulesTest, ModulesStartInDependencyOrderAndAFailureUndoesOnlyThoseStarted) {
    struct Case {
        const char* name;
        bool windows;
        int failing;
        SInt32 code;
        // For a failing case this is the whole trace with its stops; for a working one only the
        // starts, as the stops are worked out below.
        std::vector<std::string> trace;
        const char* component; // what the report names, nil: no failure
    } cases[] = {
        {"all start, windows too",
         true,
         -1,
         0,
         {"start 1", "start 2", "start 5", "start 3", "start 4"},
         nullptr},
        {"without a display the windows' modules stay out",
         false,
         -1,
         0,
         {"start 1", "start 2", "start 5", "start 3"},
         nullptr},
        {"a module with a code fails",
         true,
         3,
         -16,
         {"start 1", "start 2", "start 5", "start 3", "stop 5", "stop 2", "stop 1"},
         "transfer actions (component -16)"},
        {"a module that named nothing fails",
         true,
         5,
         0,
         {"start 1", "start 2", "start 5", "stop 2", "stop 1"},
         "FakeStartup<5> (component 0)"},
        {"the first fails", false, 1, -999, {"start 1"}, "FakeStartup<1> (component -999)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gTrace.clear();
        gFailing = c.failing;
        // The cases cover three ways to name the module: -16 is known and gives "transfer
        // actions", while 0 and the unlisted -999 fall back on the symbol of the failed procedure,
        // followed by the code.
        gFailingCode = c.code;
        ResetStartupRegistry();
        RegisterStartupModules(c.windows);
        SInt32 code = 0;
        const OSStatus status = RunStartupProcedures(code);
        if (c.component == nullptr) {
            EXPECT_EQ(status, noErr);
            RunShutdownProcedures();
            std::vector<std::string> expected = c.trace;
            // Cutting five letters off "start 4" leaves " 4", which makes "stop 4". The first case
            // thus expects ten lines, the five starts and then stops for 4, 3, 5, 2 and 1.
            for (auto it = c.trace.rbegin(); it != c.trace.rend(); ++it)
                expected.push_back("stop" + it->substr(5));
            EXPECT_EQ(gTrace, expected) << "shut down in reverse";
            continue;
        }
        EXPECT_EQ(status, kFailure);
        // No shutdown is asked for on this path, so the stops in the trace come from
        // RunStartupProcedures itself. With module 3 failing it undoes 5, 2 and 1, and modules 3
        // and 4 get no stop.
        EXPECT_EQ(gTrace, c.trace);
        // The report names the component on standard error (and in the
        // alert, which the offscreen test display shows).
        AnswerNextWait([](QWidget* waiting, WindowRef) {
            if (auto* box = qobject_cast<QMessageBox*>(waiting))
                box->accept();
        });
        CaptureStdout();
        CaptureStderr();
        ShowStartupError(code, status, FailedStartupProcedure());
        const std::string standardError = GetCapturedStderr();
        // The text is not looked at, but fetching it ends the capture; Google Test allows only one
        // at a time for each stream, so the next failing case could not begin its own otherwise.
        GetCapturedStdout();
        EXPECT_NE(standardError.find("could not start "), std::string::npos) << standardError;
        // The same number as kFailure, so the report must carry the status's own text besides the
        // component.
        EXPECT_NE(standardError.find(MacOSErrorString(-43).Str()), std::string::npos) << standardError;
        EXPECT_NE(standardError.find(c.component), std::string::npos) << standardError;
    }
}

// SetUp emptied the table, so the saved procedures go back in before the slots are looked at. Only
// the presence of a procedure is checked, not which one it is.
TEST_F(StartupModulesTest, TheProgramsOwnTableHasItsModulesInTheirSlots) {
    for (int i = 0; i < int(StartupModule::kCount); ++i)
        SetStartupRegistration(StartupModule(i), saved_[size_t(i)]);
    for (StartupModule m :
         {StartupModule::kFirstRunImport, StartupModule::kTranscript, StartupModule::kTransferActions,
          StartupModule::kApplicationObject, StartupModule::kBookmarkCollections,
          StartupModule::kReplaceDialogs, StartupModule::kMainBrowserWindow, StartupModule::kAboutWindow,
          StartupModule::kTemplates, StartupModule::kPlugins, StartupModule::kTemplatePreviews,
          StartupModule::kNetDisks, StartupModule::kAutoUploadWatcher})
        EXPECT_NE(GetStartupRegistration(m), nullptr) << int(m);
    // The templates find their menu in the menu bar, which only a display
    // has.
    EXPECT_TRUE(IsWindowsModule(StartupModule::kTemplates));
}

// The windows' commands reach the modules above them only through hooks;
// the program's own start-up must fill each with its module's entry, or
// the command does nothing.
TEST_F(StartupModulesTest, TheProgramsModulesFillTheHooksTheWindowsCommandsCall) {
    // The procedures come from saved_, since the table holds fakes now. They are called but their
    // start-up is not run: the hooks must be filled by the registration alone.
    for (StartupModule m : {StartupModule::kMainBrowserWindow, StartupModule::kGetInfoWindow,
                            StartupModule::kPreferencesWindow, StartupModule::kNetDisks}) {
        StartupRegistration registration = saved_[size_t(m)];
        ASSERT_NE(registration, nullptr) << int(m);
        registration();
    }
    // The hooks have different signatures, so both sides are turned into plain addresses to fit
    // one table.
    struct Hook {
        const char* name;
        const void* filled;
        const void* entry;
    } hooks[] = {
        {"Get Info", reinterpret_cast<const void*>(gPaneServices.getInfoDisplay),
         reinterpret_cast<const void*>(&GetInfoDisplay)},
        {"inspector", reinterpret_cast<const void*>(gPaneServices.getInfoDisplayInspector),
         reinterpret_cast<const void*>(&GetInfoDisplayInspector)},
        {"inspector open", reinterpret_cast<const void*>(gPaneServices.getInfoInspectorOpen),
         reinterpret_cast<const void*>(&IsGetInfoInspectorOpen)},
        {"inspector follows", reinterpret_cast<const void*>(gPaneServices.retargetGetInfoInspector),
         reinterpret_cast<const void*>(&RetargetGetInfoInspector)},
        {"reveal", reinterpret_cast<const void*>(gPaneServices.revealInFileManager),
         reinterpret_cast<const void*>(&RevealInFileManagerOrTell)},
        {"file manager's name", reinterpret_cast<const void*>(gPaneServices.copyFileManagerDisplayName),
         reinterpret_cast<const void*>(&CopyFileManagerName)},
        {"bookmarks bars", reinterpret_cast<const void*>(RefreshBookmarksBarsHook),
         reinterpret_cast<const void*>(&BookmarksBarPreferencesChanged)},
        {"net disks start", reinterpret_cast<const void*>(gProgramHooks.enableNetDiskSync),
         reinterpret_cast<const void*>(&EnableNetDisks)},
        {"net disks end", reinterpret_cast<const void*>(gProgramHooks.netDisksShutdown),
         reinterpret_cast<const void*>(&NetDisksShutdown)},
    };
    for (const Hook& hook : hooks)
        EXPECT_EQ(hook.filled, hook.entry) << hook.name;
}

// The rows show how the response is read. Its upper half holds the version in hexadecimal digits:
// 0x0221 is 2.2.1 and 0x0230 is 2.3, without the final zero. The bit 0x8000 marks the add-on as
// active, as 0x02308000 stops the start and 0x02300000 does not. Version 2.3.1 may be active, and
// the version text stays empty whenever the start goes on.
TEST(ShapeShifter, OnlyAnActiveOldVersionStopsTheStart) {
    struct Case {
        UInt32 response;
        bool goOn;
        const char* version;
    } cases[] = {
        {0x02308000, false, "2.3"}, {0x02218000, false, "2.2.1"}, {0x02318000, true, ""},
        {0x02300000, true, ""},     {0x01008000, false, "1.0"},
    };
    for (const Case& c : cases) {
        String255 version;
        EXPECT_EQ(bool(ShapeShifterAllowsStart(c.response, version)), c.goOn) << std::hex << c.response;
        EXPECT_EQ(version.Str(), c.version) << std::hex << c.response;
    }
    EXPECT_TRUE(CheckShapeShifter()) << "no theming add-on answers on this system";
}

// Of the nine arguments two are good URLs, two name the same file, one names a missing file and
// four are refused URLs. That makes six URLs, two files and five refusals, since a refused URL is
// counted in both lists.
TEST(LaunchArguments, URLsFilesAndWhatIsNeither) {
    // The paths are compared as text below, so links in the temporary folder's path are resolved
    // first.
    const std::string folder = vltest::RealPath(vltest::MakeTempFolder("launch args"));
    vltest::WriteWholeFile(folder + "/a file", "x");
    const LaunchArguments launch = ReadLaunchArguments({
        "ftp://127.0.0.1:2121/pub/",
        "HTTPS://example.org/x",
        vltest::FileURL(folder + "/a file"),
        folder + "/a file",
        folder + "/missing",
        "ftp://h/\x01hidden",
        "ftp://h/" + std::string(3000, 'a'),
        "javascript:alert(1)",
        "ftp://u:secret@h/a%00b",
    });
    // Refused URLs go on to the program too, whose transcript keeps the record.
    EXPECT_EQ(launch.urls.size(), 6u);
    EXPECT_EQ(launch.urls[0], "ftp://127.0.0.1:2121/pub/");
    // The scheme is accepted in capitals and the URL is passed on as typed.
    EXPECT_EQ(launch.urls[1], "HTTPS://example.org/x");
    // A file URL and a plain path end as the same path, and a file named twice stays in the list
    // twice.
    EXPECT_EQ(launch.files, (std::vector<std::string>{folder + "/a file", folder + "/a file"}));
    // Refusals stand in the order of the arguments, so the missing file comes first.
    ASSERT_EQ(launch.refused.size(), 5u);
    EXPECT_NE(launch.refused[0].find("no such file"), std::string::npos);
    // The control character is shown escaped as %01, so the message itself stays on one line.
    EXPECT_EQ(launch.refused[1],
              "“ftp://h/%01hidden” was refused: it is not a URL of one line within 2502 bytes.");
    // The address has 3008 bytes, 8 for its start and 3000 for the letters, which is over the
    // limit of 2502.
    EXPECT_NE(launch.refused[2].find("not a URL of one line"), std::string::npos);
    EXPECT_EQ(launch.refused[3],
              "“javascript:alert(1)” was refused: it is not a kind of URL Varnlode fetches, lists or shows.");
    // The message masks the password, so it can be shown or logged without giving it away.
    EXPECT_EQ(launch.refused[4],
              "“ftp://u:*****@h/a%00b” was refused: it holds an escaped control character.");
    vltest::RemoveTree(folder);
}

} // namespace

namespace {

TEST(LaunchArguments, AServiceTakesItsNameAndItsItems) {
    const std::string folder = vltest::RealPath(vltest::MakeTempFolder("service args"));
    vltest::WriteWholeFile(folder + "/a file", "x");
    // What follows the service's name belongs to the service: the file URL becomes a path among
    // its items, and the missing file is refused without costing the service its other item.
    LaunchArguments launch = ReadLaunchArguments(
        {"--service", "mirrorIgnoreService", vltest::FileURL(folder + "/a file"), folder + "/missing"});
    EXPECT_EQ(launch.serviceName, "mirrorIgnoreService");
    EXPECT_EQ(launch.serviceItems, std::vector<std::string>{folder + "/a file"});
    ASSERT_EQ(launch.refused.size(), 1u);
    EXPECT_TRUE(launch.files.empty() && launch.urls.empty()) << "a service's items are its own";

    // This service takes text as well as files: a bare host name is kept as it is, while the item
    // of 3000 letters is refused.
    launch = ReadLaunchArguments({"--service", "getURLService", "files.example.org", std::string(3000, 'a')});
    EXPECT_EQ(launch.serviceItems, std::vector<std::string>{"files.example.org"});
    EXPECT_EQ(launch.refused.size(), 1u);

    // A name that is not a known service takes nothing with it: neither name nor items are set,
    // and the file after it adds no second refusal.
    launch = ReadLaunchArguments({"--service", "rm -rf", folder + "/a file"});
    EXPECT_TRUE(launch.serviceName.empty());
    EXPECT_TRUE(launch.serviceItems.empty());
    EXPECT_EQ(launch.refused.size(), 1u);
    vltest::RemoveTree(folder);
}

} // namespace
