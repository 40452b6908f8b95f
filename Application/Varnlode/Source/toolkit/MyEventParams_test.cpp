/*
 * Creates one event, attaches parameters to it and reads them back through the typed getters. Each
 * of the four parameters is read under the name it was set with and then under 'none', which is
 * never set, to show what a failed read does. The same event serves throughout, so the blocks rely
 * on using different parameter names.
 */
#include "toolkit/MyEventParams.h"

#include "AppleEvents/AppleEvents.h"
#include "core/MyMemory.h"

#include <gtest/gtest.h>

TEST(EventParams, ReadsTypedParameters) {
    EventRef event = nullptr;
    ASSERT_EQ(CreateEvent(nullptr, 'cmds', 1, 0, 0, &event), noErr);

    HICommandExtended in{};
    // The toolbar bit goes in but must not come out, while the menu bit must survive.
    in.attributes = UInt32(kHICommandFromMenu) | UInt32(kCommandFromToolbarItem);
    in.commandID = 'open';
    in.source.menu.menuItemIndex = 4;
    SetEventParameter(event, kEventParamDirectObject, typeHICommand, sizeof in, &in);
    HICommandExtended out;
    ASSERT_EQ(GetEventParamHICommand(event, kEventParamDirectObject, out), noErr);
    EXPECT_EQ(out.attributes, UInt32(kHICommandFromMenu))
        << "a command from an event never names a toolbar item";
    EXPECT_EQ(out.commandID, UInt32('open'));
    EXPECT_EQ(out.source.menu.menuItemIndex, 4);
    // A leftover value shows whether a failed read clears the struct.
    out.commandID = 'keep';
    EXPECT_NE(GetEventParamHICommand(event, 'none', out), noErr);
    EXPECT_EQ(out.commandID, 0u) << "cleared first";

    UInt32 modifiers = 0x900;
    SetEventParameter(event, 'kmod', typeUInt32, sizeof modifiers, &modifiers);
    EXPECT_EQ(GetEventParamUInt32(event, 'kmod'), 0x900u);
    EXPECT_EQ(GetEventParamUInt32(event, 'none'), 0u);

    EventRef inner = nullptr;
    CreateEvent(nullptr, 'innr', 2, 0, 0, &inner);
    SetEventParameter(event, 'evnt', typeEventRef, sizeof inner, &inner);
    EXPECT_EQ(GetEventParamEventRef(event, 'evnt'), inner);
    EXPECT_EQ(GetEventParamEventRef(event, 'none'), nullptr);

    const UniChar text[] = {u'h', u'\u00E9', u'!'};
    SetEventParameter(event, 'text', typeUnicodeText, sizeof text, text);
    UniChar* got = nullptr;
    UInt32 count = 0;
    ASSERT_EQ(GetEventParamUnicodeText(event, 'text', got, count), noErr);
    // Characters, not bytes: the 6 bytes set above hold 3 of them.
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(got[1], u'\u00E9');
    MyDisposePtr(got);
    UniChar* untouched = nullptr;
    // Unlike the command getter, a failed text read leaves both outputs alone; 99 would reveal a
    // write.
    count = 99;
    EXPECT_NE(GetEventParamUnicodeText(event, 'none', untouched, count), noErr);
    EXPECT_EQ(untouched, nullptr);
    EXPECT_EQ(count, 99u);

    ReleaseEvent(inner);
    ReleaseEvent(event);
}
