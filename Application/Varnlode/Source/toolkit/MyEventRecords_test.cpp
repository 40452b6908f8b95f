/*
 * Runs hand-made event records through the key and modifier tests. A table pairs event kinds,
 * characters and modifiers with the expected Return and cancel answers; single checks then cover
 * the modifier bits and the null event.
 */
#include "toolkit/MyEventRecords.h"

#include <gtest/gtest.h>

namespace {

TEST(EventRecordsTest, KeyTestsReadWhatMessageAndModifiers) {
    struct Case {
        UInt16 what;
        UInt8 ch;
        UInt16 modifiers;
        bool returnOrEnter, cancel;
    } cases[] = {
        {keyDown, 13, 0, true, false},
        {autoKey, 3, 0, true, false},
        {keyUp, 13, 0, false, false},
        {keyDown, 27, 0, false, true},
        {keyDown, '.', cmdKey, false, true},
        {keyDown, '.', 0, false, false},
        {keyDown, '.', optionKey, false, false},
        {mouseDown, 27, 0, false, false},
    };
    for (const Case& c : cases) {
        // 0x2F in the second byte makes a reader that forgets to mask the message return a wrong
        // character.
        EventRecord e{c.what, UInt32(c.ch) | (0x2Fu << 8), 0, {0, 0}, c.modifiers};
        EXPECT_EQ(EventCharCode(e), c.ch);
        EXPECT_EQ(IsReturnOrEnterKey(e), c.returnOrEnter) << int(c.what) << " " << int(c.ch);
        EXPECT_EQ(IsCancelKey(e), c.cancel) << int(c.what) << " " << int(c.ch);
    }
    EventRecord all{keyDown, 0, 0, {0, 0}, UInt16(cmdKey | shiftKey | optionKey | controlKey)};
    EXPECT_TRUE(EventHasCommandKey(all) && EventHasShiftKey(all) && EventHasOptionKey(all) &&
                EventHasControlKey(all));
    // Each test gets a bit that belongs to another key and must refuse it.
    EXPECT_FALSE(IsCommandKey(0x0200) || IsShiftKey(0x0100) || IsOptionKey(0x1000) || IsControlKey(0x0800));
    // Kind, message and modifiers start out non-zero, so the checks below prove they were
    // overwritten.
    EventRecord null{keyDown, 99, 0, {1, 1}, cmdKey};
    MakeNullEventRecord(null);
    EXPECT_EQ(null.what, nullEvent);
    EXPECT_EQ(null.message, 0u);
    EXPECT_EQ(null.modifiers, 0);
    EXPECT_FALSE(IsKeyEvent(null));
}

} // namespace
