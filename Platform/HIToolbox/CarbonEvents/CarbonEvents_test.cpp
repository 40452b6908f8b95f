/*
 * Exercises Carbon events and their handlers through the public calls without running an event
 * loop: events go straight to the application target with SendEventToEventTarget. The parameter
 * tests store values with SetEventParameter and read them back with GetEventParameter, checking
 * type, size, conversion and who holds a reference. The handler tests use small procedures that
 * write to the shared gCalls, so the order of a dispatch can be compared as a list. Installed
 * handlers stay on the application target after a test ends, so a test has to remove those it
 * installs.
 */
#include "HIToolbox/CarbonEvents.h"

#include "CoreFoundation/CFString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The caller owns the returned event and must balance it with ReleaseEvent. A failure is recorded
// with EXPECT because ASSERT can only be used in a function that returns void.
EventRef MakeEvent(EventClass c = 'test', EventKind k = 1) {
    EventRef e = nullptr;
    EXPECT_EQ(CreateEvent(nullptr, c, k, 0, kEventAttributeNone, &e), noErr);
    return e;
}

TEST(CarbonEvent, ClassKindTimeAndParameters) {
    EventRef e = MakeEvent('FWch', 7);
    EXPECT_EQ(GetEventClass(e), UInt32('FWch'));
    EXPECT_EQ(GetEventKind(e), 7u);
    EXPECT_GT(GetEventTime(e), 0.0); // 0 asks for the current time

    SInt32 flags = 3;
    ASSERT_EQ(SetEventParameter(e, 'Flgs', typeSInt32, sizeof flags, &flags), noErr);
    SInt32 out = 0;
    EventParamType actual = 0;
    ByteCount size = 0;
    ASSERT_EQ(GetEventParameter(e, 'Flgs', typeSInt32, &actual, sizeof out, &size, &out), noErr);
    EXPECT_EQ(out, 3);
    EXPECT_EQ(actual, UInt32(typeSInt32));
    EXPECT_EQ(size, 4u);
    // Size only, with the wild card.
    size = 0;
    ASSERT_EQ(GetEventParameter(e, 'Flgs', typeWildCard, &actual, 0, &size, nullptr), noErr);
    EXPECT_EQ(size, 4u);

    // Replacing keeps one parameter under the name.
    char text[] = "hello";
    ASSERT_EQ(SetEventParameter(e, 'Flgs', 'TEXT', 5, text), noErr);
    // The zero fill ends the string after the 3 copied bytes; the stored text has no terminator,
    // as only its 5 letters were passed in.
    char buf[8] = {};
    ASSERT_EQ(GetEventParameter(e, 'Flgs', 'TEXT', nullptr, 3, &size, buf), noErr);
    EXPECT_EQ(size, 5u); // the full size, though only the buffer's 3 bytes were copied
    EXPECT_EQ(std::string(buf), "hel");

    EXPECT_EQ(GetEventParameter(e, 'none', typeSInt32, nullptr, sizeof out, nullptr, &out),
              eventParameterNotFoundErr);
    EXPECT_EQ(RemoveEventParameter(e, 'Flgs'), noErr);
    // The wild card rules out a type mismatch, so the error can only mean that the name is gone.
    EXPECT_EQ(GetEventParameter(e, 'Flgs', typeWildCard, nullptr, 0, nullptr, nullptr),
              eventParameterNotFoundErr);
    ReleaseEvent(e);
}

TEST(CarbonEvent, IntegerCoercions) {
    struct Case {
        EventParamType from;
        SInt64 value;
        EventParamType to;
        bool ok;
        SInt64 expected;
    };
    // A conversion succeeds only when the value fits the target. 70000 exceeds the SInt16 maximum
    // of 32767, -1 has no unsigned form, 1 << 40 needs more than 32 bits, and 2 is neither of a
    // Boolean's values 0 and 1. 0xFFFFFFFF from UInt32 must arrive in SInt64 as 4294967295, not as
    // -1.
    const Case cases[] = {
        {typeSInt16, -5, typeSInt32, true, -5},        {typeSInt32, 70000, typeSInt16, false, 0},
        {typeSInt32, -1, typeUInt32, false, 0},        {typeUInt32, 0xFFFFFFFF, typeSInt64, true, 0xFFFFFFFF},
        {typeSInt32, 1, typeBoolean, true, 1},         {typeSInt32, 2, typeBoolean, false, 0},
        {typeSInt64, 1LL << 40, typeSInt32, false, 0}, {typeBoolean, 1, typeSInt16, true, 1},
    };
    for (const Case& c : cases) {
        EventRef e = MakeEvent();
        unsigned char in[8] = {};
        // SInt32 and UInt32 fall through to 4. The width is passed on as the parameter's size, so
        // it must match the stored type.
        size_t width = c.from == typeBoolean ? 1 : c.from == typeSInt16 ? 2 : c.from == typeSInt64 ? 8 : 4;
        if (width == 1)
            in[0] = static_cast<unsigned char>(c.value);
        else if (width == 2) {
            SInt16 v = static_cast<SInt16>(c.value);
            memcpy(in, &v, 2);
        } else if (width == 4) {
            // Going through UInt32 serves both signs: -1 becomes 0xFFFFFFFF, the same four bytes
            // as an SInt32 of -1.
            UInt32 v = static_cast<UInt32>(c.value);
            memcpy(in, &v, 4);
        } else
            memcpy(in, &c.value, 8);
        ASSERT_EQ(SetEventParameter(e, 'valu', c.from, width, in), noErr);
        unsigned char out[8] = {};
        ByteCount size = 0;
        // The buffer has room for SInt64, the widest target; the returned size then tells how to
        // read the bytes back.
        OSStatus status = GetEventParameter(e, 'valu', c.to, nullptr, sizeof out, &size, out);
        if (!c.ok) {
            EXPECT_EQ(status, -1700) << c.value;
        } else {
            ASSERT_EQ(status, noErr) << c.value;
            SInt64 got = 0;
            if (size == 1)
                got = out[0];
            else if (size == 2) {
                SInt16 v;
                memcpy(&v, out, 2);
                got = v;
            } else if (size == 4) {
                // Four bytes alone do not tell the sign: 0xFFFFFFFF widens to 4294967295 when
                // unsigned and to -1 when signed, so the requested type decides.
                if (c.to == typeUInt32) {
                    UInt32 v;
                    memcpy(&v, out, 4);
                    got = v;
                } else {
                    SInt32 v;
                    memcpy(&v, out, 4);
                    got = v;
                }
            } else
                memcpy(&got, out, 8);
            EXPECT_EQ(got, c.expected);
        }
        ReleaseEvent(e);
    }
    // Text is not an integer.
    EventRef e = MakeEvent();
    ASSERT_EQ(SetEventParameter(e, 'valu', 'TEXT', 1, "x"), noErr);
    SInt32 v;
    EXPECT_EQ(GetEventParameter(e, 'valu', typeSInt32, nullptr, 4, nullptr, &v), -1700);
    ReleaseEvent(e);
}

// Follows the string's retain count: 1 when created, 2 once the event holds it, 1 after the
// caller's release, 2 again with the test's own CFRetain, and 1 when the event is freed. Reading
// the parameter adds no reference, so back is only borrowed until that CFRetain.
TEST(CarbonEvent, HoldsCFParametersUntilReleased) {
    CFStringRef path = CFStringCreateWithCString(nullptr, "/tmp/watched", kCFStringEncodingUTF8);
    ASSERT_NE(path, nullptr);
    EventRef e = MakeEvent();
    ASSERT_EQ(SetEventParameter(e, '----', typeCFStringRef, sizeof path, &path), noErr);
    // With two references to the event, the first ReleaseEvent below leaves it alive. The string's
    // count does not change by this.
    RetainEvent(e);
    EXPECT_EQ(GetEventRetainCount(e), 2u);
    CFIndex held = CFGetRetainCount(path);
    EXPECT_EQ(held, 2);
    // The caller lets go of its own reference; the event keeps the string.
    CFRelease(path);
    CFStringRef back = nullptr;
    ASSERT_EQ(GetEventParameter(e, '----', typeCFTypeRef, nullptr, sizeof back, nullptr, &back), noErr);
    EXPECT_EQ(back, path);
    EXPECT_EQ(CFGetRetainCount(back), 1);
    CFRetain(back);
    ReleaseEvent(e);
    EXPECT_EQ(CFGetRetainCount(back), 2); // the event lives on, holding its reference
    ReleaseEvent(e);
    EXPECT_EQ(CFGetRetainCount(back), 1); // freed with the event
    CFRelease(back);
}

// What the handlers logged, in the order they ran; cleared before each group of dispatches that is
// compared.
std::vector<std::string> gCalls;

// Returning eventNotHandledErr lets the dispatch go on to the next older handler.
OSStatus Declines(EventHandlerCallRef, EventRef, void* name) {
    gCalls.push_back(static_cast<const char*>(name));
    return eventNotHandledErr;
}

OSStatus Handles(EventHandlerCallRef, EventRef, void* name) {
    gCalls.push_back(static_cast<const char*>(name));
    return noErr;
}

// Runs the older handlers inside its own call, which puts their entries between its two, and
// passes on the status they produced.
OSStatus WrapsNext(EventHandlerCallRef call, EventRef event, void* name) {
    gCalls.push_back(std::string(static_cast<const char*>(name)) + "-before");
    OSStatus status = CallNextEventHandler(call, event);
    gCalls.push_back(std::string(static_cast<const char*>(name)) + "-after:" + std::to_string(status));
    return status;
}

// Global because the handler is installed with null user data: the install writes the handle here
// and the procedure reads it when it runs.
EventHandlerRef gSelfRemoving = nullptr;
OSStatus RemovesItself(EventHandlerCallRef, EventRef, void*) {
    gCalls.push_back("once");
    RemoveEventHandler(gSelfRemoving);
    return eventNotHandledErr;
}

TEST(EventHandlers, NewestFirstFallThroughAndCallNext) {
    gCalls.clear();
    const EventTypeSpec spec{'test', 1};
    EventHandlerRef oldest, middle, newest, other;
    ASSERT_EQ(InstallApplicationEventHandler(Handles, 1, &spec, (void*)"oldest", &oldest), noErr);
    ASSERT_EQ(InstallApplicationEventHandler(Declines, 1, &spec, (void*)"middle", &middle), noErr);
    ASSERT_EQ(InstallApplicationEventHandler(WrapsNext, 1, &spec, (void*)"newest", &newest), noErr);
    const EventTypeSpec otherSpec{'othr', 1};
    ASSERT_EQ(InstallApplicationEventHandler(Handles, 1, &otherSpec, (void*)"other", &other), noErr);

    EventRef e = MakeEvent('test', 1);
    EXPECT_EQ(SendEventToEventTarget(e, GetApplicationEventTarget()), noErr);
    // newest runs first and calls on, middle declines, and oldest handles the event with noErr,
    // the 0 that comes back to newest. As newest returns it too, the older two are not run again.
    EXPECT_EQ(gCalls, (std::vector<std::string>{"newest-before", "middle", "oldest", "newest-after:0"}));

    // Nobody wants kind 2 until a type is added to a handler.
    gCalls.clear();
    EventRef e2 = MakeEvent('test', 2);
    EXPECT_EQ(SendEventToEventTarget(e2, GetApplicationEventTarget()), eventNotHandledErr);
    const EventTypeSpec kind2{'test', 2};
    ASSERT_EQ(AddEventTypesToHandler(middle, 1, &kind2), noErr);
    // The result is still eventNotHandledErr because middle declines, so only gCalls shows that it
    // was reached.
    EXPECT_EQ(SendEventToEventTarget(e2, GetApplicationEventTarget()), eventNotHandledErr);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"middle"}));
    ASSERT_EQ(RemoveEventTypesFromHandler(middle, 1, &kind2), noErr);

    // Removed handlers are gone, also when they remove themselves mid-dispatch.
    gCalls.clear();
    ASSERT_EQ(RemoveEventHandler(newest), noErr);
    EXPECT_EQ(RemoveEventHandler(newest), paramErr);
    // Installed last, so it runs first: the dispatch must carry on to middle and oldest after the
    // running handler has removed itself. The second send then logs no "once".
    ASSERT_EQ(InstallApplicationEventHandler(RemovesItself, 1, &spec, nullptr, &gSelfRemoving), noErr);
    EXPECT_EQ(SendEventToEventTarget(e, GetApplicationEventTarget()), noErr);
    EXPECT_EQ(SendEventToEventTarget(e, GetApplicationEventTarget()), noErr);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"once", "middle", "oldest", "middle", "oldest"}));

    // newest and gSelfRemoving are left out, as both have been removed by now.
    for (EventHandlerRef h : {oldest, middle, other})
        EXPECT_EQ(RemoveEventHandler(h), noErr);
    EXPECT_EQ(SendEventToEventTarget(e, GetApplicationEventTarget()), eventNotHandledErr);
    ReleaseEvent(e);
    ReleaseEvent(e2);
}

TEST(EventHandlers, RefusedArguments) {
    EventRef e = nullptr;
    EXPECT_EQ(CreateEvent(nullptr, 'test', 1, 0, 0, nullptr), paramErr);
    EXPECT_EQ(SetEventParameter(nullptr, 'a   ', typeSInt32, 0, nullptr), paramErr);
    // Starting from a non-null value shows that the failed install clears its output.
    EventHandlerRef h = reinterpret_cast<EventHandlerRef>(&e);
    EXPECT_EQ(InstallApplicationEventHandler(nullptr, 0, nullptr, nullptr, &h), paramErr);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(SendEventToEventTarget(nullptr, GetApplicationEventTarget()), paramErr);
    // There is no result to check: the call has to accept null and return.
    ReleaseEvent(nullptr);
}

} // namespace
