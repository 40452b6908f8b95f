/*
 * Runs the registry with stub procedures that append a short mark to a shared trace string, so
 * that one comparison shows which procedures ran and in what order. The registry is global, so the
 * fixture resets it both before and after each test.
 */
#include "core/StartupRegistry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string gTrace;

OSStatus StartP1(SInt32& code) {
    code = -21;
    gTrace += "s1 ";
    return noErr;
}
// Stores its code before failing, as a real module would, so the test can check that this code
// reaches the caller.
OSStatus StartP2(SInt32& code) {
    code = -28;
    gTrace += "s2 ";
    return memFullErr;
}
OSStatus StartP3(SInt32& code) {
    code = -37;
    gTrace += "s3 ";
    return noErr;
}
// Fails without touching the code, which leaves the caller with the 0 set before the call.
OSStatus StartSilentFailure(SInt32&) {
    gTrace += "sf ";
    return paramErr;
}
void StopP1() {
    gTrace += "d1 ";
}
void StopP2() {
    gTrace += "d2 ";
}
void StopP3() {
    gTrace += "d3 ";
}

class StartupRegistryTest : public testing::Test {
protected:
    void SetUp() override {
        ResetStartupRegistry();
        gTrace.clear();
    }
    void TearDown() override { ResetStartupRegistry(); }
};

} // namespace

TEST_F(StartupRegistryTest, FailureStopsStartAndUndoesOnlyEarlierModules) {
    RegisterStartupShutdown(StartP1, StopP1);
    RegisterStartupShutdown(StartP2, StopP2);
    RegisterStartupShutdown(StartP3, StopP3);
    SInt32 code = 99;
    EXPECT_EQ(RunStartupProcedures(code), memFullErr);
    EXPECT_EQ(code, -28);
    EXPECT_EQ(FailedStartupProcedure(), StartP2);
    // There is no "d2", since the failing module is not shut down, and no "s3", since the run
    // stopped before it.
    EXPECT_EQ(gTrace, "s1 s2 d1 ");
    EXPECT_EQ(StartupRegistryCount(), 0);
    gTrace.clear();
    // The failed run emptied the list, so a later shutdown must not stop the first module again.
    RunShutdownProcedures();
    EXPECT_EQ(gTrace, "");
}

TEST_F(StartupRegistryTest, FirstPairFailingRunsNoShutdownAndKeepsCodeZeroWhenUnset) {
    RegisterStartupShutdown(StartSilentFailure, StopP1);
    RegisterStartupShutdown(StartP3, StopP3);
    SInt32 code = 99;
    EXPECT_EQ(RunStartupProcedures(code), paramErr);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(gTrace, "sf ");
    EXPECT_EQ(FailedStartupProcedure(), StartSilentFailure)
        << "the failure can still be told by its procedure";
}

TEST_F(StartupRegistryTest, DuplicatePairsAreListedOnce) {
    RegisterStartupShutdown(StartP1, StopP1);
    RegisterStartupShutdown(StartP1, StopP1);
    RegisterStartupShutdown(StartP1, StopP3); // another pair
    RegisterStartupShutdown(nullptr, StopP2);
    RegisterStartupShutdown(nullptr, StopP2);
    // Five registrations leave three pairs: the second and the fifth repeat earlier ones exactly.
    EXPECT_EQ(StartupRegistryCount(), 3);
    SInt32 code = 99;
    EXPECT_EQ(RunStartupProcedures(code), noErr);
    EXPECT_EQ(code, 0);
    // The start-up procedure is listed in two different pairs and so runs twice.
    EXPECT_EQ(gTrace, "s1 s1 ");
    gTrace.clear();
    RunShutdownProcedures(); // the pair without start-up still shuts down
    EXPECT_EQ(gTrace, "d2 d3 d1 ");
    EXPECT_EQ(StartupRegistryCount(), 0);
    EXPECT_EQ(StartupRegistryStatus(), noErr);
}

TEST_F(StartupRegistryTest, EmptyRegistryStartsCleanly) {
    SInt32 code = 99;
    EXPECT_EQ(RunStartupProcedures(code), noErr);
    EXPECT_EQ(code, 0);
    RunShutdownProcedures();
    EXPECT_EQ(gTrace, "");
}
