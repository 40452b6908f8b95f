/*
 * Exercises suites through their public calls: lookup and replacement by type, refusal of nil
 * arguments, and which handles outlive replacement and disposal. Handles the suite does not
 * dispose are freed by the tests themselves. Survival is checked by reading a handle's size and
 * then MemError, so no other memory call may come between the two.
 */
#include "HIToolbox/IconSuites.h"

#include "CarbonCore/MemoryManager.h"

#include <gtest/gtest.h>

namespace {

// A failed allocation is recorded without ending the test, since a fatal assertion cannot be used
// in a function that returns a value.
Handle MakeData(Size size) {
    Handle h = NewHandleClear(size);
    EXPECT_NE(h, nullptr);
    return h;
}

TEST(IconSuite, AddGetAndReplace) {
    IconSuiteRef suite = nullptr;
    ASSERT_EQ(NewIconSuite(&suite), noErr);
    ASSERT_NE(suite, nullptr);
    Handle small = MakeData(4);
    Handle large = MakeData(8);
    ASSERT_EQ(AddIconToSuite(small, suite, 'ics#'), noErr);
    ASSERT_EQ(AddIconToSuite(large, suite, 'ICN#'), noErr);

    Handle got = nullptr;
    EXPECT_EQ(GetIconFromSuite(&got, suite, 'ics#'), noErr);
    EXPECT_EQ(got, small);
    // A miss also clears got, which still held small from the lookup before.
    EXPECT_EQ(GetIconFromSuite(&got, suite, 'ic08'), resNotFound);
    EXPECT_EQ(got, nullptr);

    // Replacing disposes the data the suite owned (a leak checker sees it
    // otherwise); the same handle again is kept.
    Handle newer = MakeData(6);
    ASSERT_EQ(AddIconToSuite(newer, suite, 'ics#'), noErr);
    ASSERT_EQ(AddIconToSuite(newer, suite, 'ics#'), noErr);
    EXPECT_EQ(GetIconFromSuite(&got, suite, 'ics#'), noErr);
    EXPECT_EQ(got, newer);
    EXPECT_EQ(GetHandleSize(got), 6);
    EXPECT_EQ(GetIconFromSuite(&got, suite, 'ICN#'), noErr);
    EXPECT_EQ(got, large);

    EXPECT_EQ(DisposeIconSuite(suite, true), noErr);
}

TEST(IconSuite, NilSuiteOrDataIsRefused) {
    Handle data = MakeData(2);
    // Starts non-nil so that the check for nullptr below proves the refused lookup cleared it.
    Handle got = data;
    EXPECT_EQ(AddIconToSuite(data, nullptr, 'ICN#'), paramErr);
    EXPECT_EQ(GetIconFromSuite(&got, nullptr, 'ICN#'), paramErr);
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(DisposeIconSuite(nullptr, true), paramErr);
    IconSuiteRef suite = nullptr;
    ASSERT_EQ(NewIconSuite(&suite), noErr);
    EXPECT_EQ(AddIconToSuite(nullptr, suite, 'ICN#'), paramErr);
    EXPECT_EQ(GetIconFromSuite(&got, suite, 'ICN#'), resNotFound);
    EXPECT_EQ(DisposeIconSuite(suite, true), noErr);
    DisposeHandle(data);
}

TEST(IconSuite, DataNotOwnedSurvivesTheSuite) {
    // A resource handle stays the Resource Manager's, whatever the suite does.
    Handle resource = MakeData(4);
    // The handle is ordinary memory; this bit alone makes the suite treat it as not owned.
    HSetRBit(resource);
    IconSuiteRef suite = nullptr;
    ASSERT_EQ(NewIconSuite(&suite), noErr);
    ASSERT_EQ(AddIconToSuite(resource, suite, 'ICN#'), noErr);
    ASSERT_EQ(AddIconToSuite(MakeData(4), suite, 'ICN#'), noErr); // replaces the resource handle
    EXPECT_EQ(GetHandleSize(resource), 4);
    EXPECT_EQ(MemError(), noErr);
    // Under a second type, so the disposal meets one owned handle ('ICN#') and one marked handle
    // ('ics#') in the same pass.
    ASSERT_EQ(AddIconToSuite(resource, suite, 'ics#'), noErr);
    EXPECT_EQ(DisposeIconSuite(suite, true), noErr);
    EXPECT_EQ(GetHandleSize(resource), 4);
    EXPECT_EQ(MemError(), noErr);
    // Undoes HSetRBit, so the handle is disposed as the plain memory it was allocated as.
    HClrRBit(resource);
    DisposeHandle(resource);

    // Without its data, the suite hands every handle back.
    Handle kept = MakeData(4);
    ASSERT_EQ(NewIconSuite(&suite), noErr);
    ASSERT_EQ(AddIconToSuite(kept, suite, 'ICN#'), noErr);
    EXPECT_EQ(DisposeIconSuite(suite, false), noErr);
    EXPECT_EQ(GetHandleSize(kept), 4);
    EXPECT_EQ(MemError(), noErr);
    DisposeHandle(kept);
}

} // namespace
