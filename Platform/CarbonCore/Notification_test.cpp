/*
 * Checks what an install prints and returns for a request with a message, one without, one of
 * another type and nil.
 */
#include "CarbonCore/Notification.h"

#include <gtest/gtest.h>

#include <memory>

TEST(Notification, InstallWritesMessageLineToStandardError) {
    // The first byte, 0x0B, is 11, the number of characters in "Varnlode: x".
    static unsigned char message[] = "\x0BVarnlode: x";
    // Not freed here, because the queue still holds the pointer after the call.
    auto* request = new NMRec{};
    request->qType = nmType;
    request->nmStr = message;
    testing::internal::CaptureStderr();
    EXPECT_EQ(NMInstall(request), noErr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Varnlode: x\n");

    auto* silent = new NMRec{};
    silent->qType = nmType;
    testing::internal::CaptureStderr();
    EXPECT_EQ(NMInstall(silent), noErr); // no message: nothing to write
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Notification, InstallRejectsOtherTypesAndNil) {
    auto wrong = std::make_unique<NMRec>();
    wrong->qType = 5;
    EXPECT_EQ(NMInstall(wrong.get()), nmTypErr);
    EXPECT_EQ(NMInstall(nullptr), paramErr);
}
