/*
 * Exercises the Apple Event calls end to end: descriptors, lists and records, coercions,
 * attributes and parameters, handler tables, and sends that are answered, suspended, resumed,
 * timed out or cancelled. The sending tests share EchoHandler, which the fixture installs with a
 * HandlerLog as its refcon; a test sets the log's switches, sends an event and then reads what the
 * handler noted. Handler tables, the return id procedure and the static variables belong to the
 * whole process, so a test that changes a table or the procedure undoes that at its end. Code that
 * waits for a resumption depends on the main event loop or on thread yields to make progress.
 */
#include "AppleEvents/AppleEvents.h"

#include "AppleEvents/AEInternal.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include "HIToolbox/CarbonEvents.h"
#include "CarbonCore/Processes.h"
#include "Threads/Threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>

namespace {

// Owns one AEDesc and disposes it at the end of the scope. Don't copy one: the copy would hold the
// same dataHandle and both destructors would dispose it.
struct Desc {
    // Starts as a null descriptor, so the destructor has something valid to dispose even when no
    // call filled it in.
    AEDesc d{typeNull, nullptr};
    ~Desc() { AEDisposeDesc(&d); }
    // Yields the inner AEDesc's address, so a Desc can stand where a call wants an output pointer.
    // &*x gives the same address by way of operator*.
    AEDesc* operator&() { return &d; }
    AEDesc& operator*() { return d; }
};

// Asks for the size first and copies that many bytes, so data with embedded zero bytes comes back
// whole.
std::string DataOf(const AEDesc& d) {
    std::string s(size_t(AEGetDescDataSize(&d)), '\0');
    AEGetDescData(&d, s.data(), Size(s.size()));
    return s;
}

// Reads a parameter coerced to SInt32. A failed read normally shows as 0, so pass err where a
// missing parameter must be told from a real zero.
SInt32 LongParam(const AppleEvent& e, AEKeyword key, OSErr* err = nullptr) {
    SInt32 v = 0;
    OSErr e2 = AEGetParamPtr(&e, key, typeSInt32, nullptr, &v, 4, nullptr);
    if (err)
        *err = e2;
    return v;
}

// Addresses this process through the kCurrentProcess constant. The caller owns the result and
// disposes it once the event has been created from it.
AEAddressDesc SelfAddress() {
    ProcessSerialNumber psn{0, kCurrentProcess};
    AEAddressDesc a;
    AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &a);
    return a;
}

} // namespace

TEST(AEDescriptors, CreateCopyReplaceDispose) {
    Desc a;
    ASSERT_EQ(AECreateDesc('TEXT', "hello", 5, &a), noErr);
    EXPECT_EQ((*a).descriptorType, OSType('TEXT'));
    EXPECT_EQ(AEGetDescDataSize(&*a), 5);
    EXPECT_EQ(DataOf(*a), "hello");

    Desc b;
    ASSERT_EQ(AEDuplicateDesc(&*a, &b), noErr);
    // Replacing changes the type along with the data, in the same descriptor.
    ASSERT_EQ(AEReplaceDescData('utf8', "bye", 3, &*a), noErr);
    EXPECT_EQ(DataOf(*b), "hello") << "a duplicate owns its own data";
    EXPECT_EQ((*a).descriptorType, OSType('utf8'));
    EXPECT_EQ(DataOf(*a), "bye");

    // Disposing leaves a null descriptor, so a second dispose is harmless.
    AEDisposeDesc(&*a);
    EXPECT_EQ((*a).descriptorType, OSType(typeNull));
    EXPECT_EQ((*a).dataHandle, nullptr);
    EXPECT_EQ(AEDisposeDesc(&*a), noErr);
}

// Positions count from 1. The puts go: 0 appends 1, position 2 is count + 1 and appends 2,
// position 4 is refused because the count is 2, and position 1 is overwritten, leaving 3, 2.
TEST(AEDescriptors, ListsByPosition) {
    Desc list;
    ASSERT_EQ(AECreateList(nullptr, 0, false, &list), noErr);
    SInt32 one = 1, two = 2, three = 3;
    EXPECT_EQ(AEPutPtr(&*list, 0, typeSInt32, &one, 4), noErr); // append
    EXPECT_EQ(AEPutPtr(&*list, 2, typeSInt32, &two, 4), noErr); // count + 1 appends
    EXPECT_EQ(AEPutPtr(&*list, 4, typeSInt32, &three, 4), errAEIllegalIndex);
    EXPECT_EQ(AEPutPtr(&*list, 1, typeSInt32, &three, 4), noErr); // replaces
    long count = 0;
    ASSERT_EQ(AECountItems(&*list, &count), noErr);
    EXPECT_EQ(count, 2);

    SInt32 v = 0;
    DescType type = 0;
    Size size = 0;
    // Preset to something other than zero, so the zero found below proves that the call wrote it:
    // an item of a plain list has no keyword.
    AEKeyword key = 'xxxx';
    ASSERT_EQ(AEGetNthPtr(&*list, 1, typeSInt32, &key, &type, &v, 4, &size), noErr);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(key, 0u);
    EXPECT_EQ(type, OSType(typeSInt32));
    EXPECT_EQ(size, 4);
    // Position 0 appends in a put but is no position to read from; 3 is one past the two items.
    for (long bad : {0L, 3L, -1L})
        EXPECT_EQ(AEGetNthPtr(&*list, bad, typeWildCard, nullptr, nullptr, &v, 4, nullptr), errAEIllegalIndex)
            << bad;

    // A list put into a list is copied whole.
    Desc outer;
    AECreateList(nullptr, 0, false, &outer);
    ASSERT_EQ(AEPutDesc(&*outer, 0, &*list), noErr);
    // Changes the original after it was put into outer. The inner list still counts 2 while this
    // one drops to 1.
    AEDeleteItem(&*list, 1);
    Desc inner;
    ASSERT_EQ(AEGetNthDesc(&*outer, 1, typeWildCard, nullptr, &inner), noErr);
    AECountItems(&*inner, &count);
    EXPECT_EQ(count, 2);
    AECountItems(&*list, &count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(AEDeleteItem(&*list, 5), errAEIllegalIndex);
    // A descriptor that is no list refuses the put with a type error, not an index error.
    Desc plain;
    AECreateDesc('long', &one, 4, &plain);
    EXPECT_EQ(AEPutPtr(&*plain, 0, typeSInt32, &one, 4), errAEWrongDataType);
}

// Keys are unique in a record: putting 'abcd' again overwrites its value from 7 to 9 and keeps its
// place, so the count stays 2 and 'name' is still the second item.
TEST(AEDescriptors, RecordsByKey) {
    Desc rec;
    ASSERT_EQ(AECreateList(nullptr, 0, true, &rec), noErr);
    EXPECT_EQ((*rec).descriptorType, OSType(typeAERecord));
    SInt16 s = 7;
    ASSERT_EQ(AEPutKeyPtr(&*rec, 'abcd', typeSInt16, &s, 2), noErr);
    ASSERT_EQ(AEPutKeyPtr(&*rec, 'name', 'utf8', "x", 1), noErr);
    s = 9;
    ASSERT_EQ(AEPutKeyPtr(&*rec, 'abcd', typeSInt16, &s, 2), noErr); // replaces
    long count = 0;
    AECountItems(&*rec, &count);
    EXPECT_EQ(count, 2);

    SInt32 v = 0; // read with coercion
    ASSERT_EQ(AEGetKeyPtr(&*rec, 'abcd', typeSInt32, nullptr, &v, 4, nullptr), noErr);
    EXPECT_EQ(v, 9);
    AEKeyword key = 0;
    Desc second;
    ASSERT_EQ(AEGetNthDesc(&*rec, 2, typeWildCard, &key, &second), noErr);
    EXPECT_EQ(key, OSType('name'));
    // A failed read must leave the output a null descriptor, so the caller has nothing to dispose.
    Desc missing;
    EXPECT_EQ(AEGetKeyDesc(&*rec, 'nope', typeWildCard, &missing), errAEDescNotFound);
    EXPECT_EQ((*missing).descriptorType, OSType(typeNull));

    // A record can take another record type and keeps its fields.
    Desc spec;
    ASSERT_EQ(AECoerceDesc(&*rec, 'obj ', &spec), noErr);
    EXPECT_EQ(AEGetKeyPtr(&*spec, 'abcd', typeSInt32, nullptr, &v, 4, nullptr), noErr);
}

// Runs a table of single-value coercions through AECoercePtr, comparing the status and, on
// success, the exact bytes of the result.
TEST(AECoercion, ValuesBetweenTypes) {
    struct Case {
        DescType from;
        std::string data;
        DescType to;
        OSErr err;
        std::string expect; // raw bytes of the result when err is noErr
    };
    // Gives a value's bytes as they lie in memory, in the machine's own byte order, which is how
    // the descriptors hold them here.
    auto bytes = [](auto v) { return std::string(reinterpret_cast<const char*>(&v), sizeof v); };
    // Numbers are checked against the range of the target, not cut down: 70000 does not fit SInt16
    // and -1 has no unsigned value. 2.6 rounds to 3. Text may have blanks around a number but
    // nothing else, so " 42 " passes and "4x" fails. An integer 2 is no Boolean. An unknown type
    // such as 'zzzz' still coerces to itself.
    const Case cases[] = {
        {typeSInt16, bytes(SInt16(-5)), typeSInt32, noErr, bytes(SInt32(-5))},
        {typeSInt32, bytes(SInt32(70000)), typeSInt16, errAECoercionFail, ""},
        {typeSInt32, bytes(SInt32(-1)), typeUInt32, errAECoercionFail, ""},
        {typeUInt32, bytes(UInt32(4000000000u)), typeSInt64, noErr, bytes(SInt64(4000000000))},
        {typeIEEE64BitFloatingPoint, bytes(2.6), typeSInt32, noErr, bytes(SInt32(3))},
        {typeSInt32, bytes(SInt32(12)), typeIEEE64BitFloatingPoint, noErr, bytes(12.0)},
        {typeUTF8Text, " 42 ", typeSInt32, noErr, bytes(SInt32(42))},
        {typeUTF8Text, "4x", typeSInt32, errAECoercionFail, ""},
        {typeSInt32, bytes(SInt32(-17)), typeUTF8Text, noErr, "-17"},
        {typeSInt32, bytes(SInt32(1)), typeBoolean, noErr, bytes(UInt8(1))},
        {typeSInt32, bytes(SInt32(2)), typeBoolean, errAECoercionFail, ""},
        {typeBoolean, bytes(UInt8(1)), typeSInt32, noErr, bytes(SInt32(1))},
        {typeEnumerated, bytes(OSType('true')), typeBoolean, noErr, bytes(UInt8(1))},
        {typeUTF8Text, "False", typeBoolean, noErr, bytes(UInt8(0))},
        {typeBoolean, bytes(UInt8(0)), typeUTF8Text, noErr, "false"},
        {typeEnumerated, bytes(OSType('Tmd1')), typeType, noErr, bytes(OSType('Tmd1'))},
        {typeSInt32, bytes(SInt32(1)), typeEnumerated, errAECoercionFail, ""},
        {typeUTF8Text, "caf\xC3\xA9", typeChar, noErr, "caf\x8E"}, // Mac Roman
        {typeChar, "caf\x8E", typeUTF8Text, noErr, "caf\xC3\xA9"},
        {typeUTF8Text, "\xE2\x82\xAC", typeUnicodeText, noErr, bytes(char16_t(0x20AC))},
        {typeUnicodeText, bytes(char16_t(0x20AC)), typeUTF8Text, noErr, "\xE2\x82\xAC"},
        {typeUTF8Text, "\xE9", typeUnicodeText, errAECoercionFail, ""},  // no valid UTF-8
        {typeUTF8Text, "\xE4\xB8\xAD", typeChar, errAECoercionFail, ""}, // not in Mac Roman
        {typeSInt32, bytes(SInt32(1)), typeWildCard, noErr, bytes(SInt32(1))},
        {'zzzz', "abc", 'zzzz', noErr, "abc"},
        {'zzzz', "abc", typeSInt32, errAECoercionFail, ""},
    };
    for (const auto& c : cases) {
        Desc out;
        OSErr err = AECoercePtr(c.from, c.data.data(), Size(c.data.size()), c.to, &out);
        // The type codes are printed in memory order, so on a little-endian machine 'TEXT' reads
        // as TXET in a failure message.
        std::string label = "from " + bytes(c.from) + " to " + bytes(c.to) + " of '" + c.data + "'";
        // Stops at the first row with the wrong status, because the checks below depend on err
        // being the expected one.
        ASSERT_EQ(err, c.err) << label;
        if (err == noErr)
            EXPECT_EQ(DataOf(*out), c.expect) << label;
        else
            EXPECT_EQ((*out).descriptorType, OSType(typeNull)) << label;
    }
}

// A single value becomes a list of one, and a list of one can be read as its item. A null
// descriptor becomes an empty list, not a list holding a null.
TEST(AECoercion, ListsWrapAndUnwrap) {
    SInt16 s = 4;
    Desc list;
    ASSERT_EQ(AECoercePtr(typeSInt16, &s, 2, typeAEList, &list), noErr);
    long count = 0;
    AECountItems(&*list, &count);
    EXPECT_EQ(count, 1);

    Desc value; // a list of one item coerces to what the item coerces to
    ASSERT_EQ(AECoerceDesc(&*list, typeSInt32, &value), noErr);
    EXPECT_EQ((*value).descriptorType, OSType(typeSInt32));

    // With a second item there is no single value to stand for the list, so the same coercion now
    // fails.
    AEPutPtr(&*list, 0, typeSInt16, &s, 2);
    Desc fail;
    EXPECT_EQ(AECoerceDesc(&*list, typeSInt32, &fail), errAECoercionFail);

    AEDesc null{typeNull, nullptr};
    Desc empty;
    ASSERT_EQ(AECoerceDesc(&null, typeAEList, &empty), noErr);
    AECountItems(&*empty, &count);
    EXPECT_EQ(count, 0);
}

// Follows one event from its creation: the attributes given to AECreateAppleEvent are read back,
// then parameters are added, deleted and read until none is left unread.
TEST(AppleEvents, AttributesParametersAndMissedKeyword) {
    AEAddressDesc target = SelfAddress();
    Desc event;
    ASSERT_EQ(AECreateAppleEvent('Varn', 'Ftch', &target, 1234, 77, &event), noErr);
    // The target can go right away: the address attribute is still readable further down, so the
    // event keeps its own copy.
    AEDisposeDesc(&target);

    OSType cls = 0, id = 0;
    SInt32 rtid = 0, tran = 0;
    EXPECT_EQ(AEGetAttributePtr(&*event, keyEventClassAttr, typeType, nullptr, &cls, 4, nullptr), noErr);
    EXPECT_EQ(AEGetAttributePtr(&*event, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr), noErr);
    EXPECT_EQ(AEGetAttributePtr(&*event, keyReturnIDAttr, typeSInt32, nullptr, &rtid, 4, nullptr), noErr);
    EXPECT_EQ(AEGetAttributePtr(&*event, keyTransactionIDAttr, typeSInt32, nullptr, &tran, 4, nullptr),
              noErr);
    EXPECT_EQ(cls, OSType('Varn'));
    EXPECT_EQ(id, OSType('Ftch'));
    EXPECT_EQ(rtid, 1234);
    EXPECT_EQ(tran, 77);
    Desc addr;
    ASSERT_EQ(AEGetAttributeDesc(&*event, keyAddressAttr, typeWildCard, &addr), noErr);
    EXPECT_EQ((*addr).descriptorType, OSType(typeProcessSerialNumber));

    SInt32 kind = 3001;
    ASSERT_EQ(AEPutParamPtr(&*event, keyDirectObject, typeUTF8Text, "ftp://h/", 8), noErr);
    ASSERT_EQ(AEPutParamPtr(&*event, 'kind', typeSInt32, &kind, 4), noErr);
    ASSERT_EQ(AEPutParamPtr(&*event, 'xtra', typeSInt32, &kind, 4), noErr);
    // Removes 'xtra' again, so it cannot turn up later as an unread parameter; a second delete
    // finds nothing.
    ASSERT_EQ(AEDeleteParam(&*event, 'xtra'), noErr);
    EXPECT_EQ(AEDeleteParam(&*event, 'xtra'), errAEDescNotFound);

    // 'miss' names the first parameter nobody has read yet.
    AEKeyword missed = 0;
    DescType type = 0;
    ASSERT_EQ(AEGetAttributePtr(&*event, keyMissedKeywordAttr, typeWildCard, &type, &missed, 4, nullptr),
              noErr);
    EXPECT_EQ(missed, OSType(keyDirectObject));
    EXPECT_EQ(type, OSType(typeKeyword));
    Desc url;
    // This read and the one of 'kind' below mark both remaining parameters as read. After them the
    // missed-keyword attribute no longer exists.
    ASSERT_EQ(AEGetParamDesc(&*event, keyDirectObject, typeUTF8Text, &url), noErr);
    EXPECT_EQ(LongParam(*event, 'kind'), 3001);
    EXPECT_EQ(AEGetAttributePtr(&*event, keyMissedKeywordAttr, typeWildCard, nullptr, nullptr, 0, nullptr),
              errAEDescNotFound);

    // Parameter calls refuse what is not an Apple Event.
    Desc rec;
    // A record takes keyed items as an event does, yet it lacks the event's type, so the parameter
    // call turns it down.
    AECreateList(nullptr, 0, true, &rec);
    EXPECT_EQ(AEPutParamPtr(&*rec, 'kind', typeSInt32, &kind, 4), errAENotAppleEvent);
}

TEST(AppleEvents, ReturnIdsSkipIdsInUse) {
    // The generator wraps within 1..32767 and never hands out an id its
    // in-use procedure reports.
    static AEReturnID taken = 0;
    // The procedure is a plain function pointer, so the lambda cannot capture and taken has to be
    // static. It starts at 0, outside the range of ids, and so blocks nothing for the first event.
    AESetReturnIDInUseProc([](AEReturnID id) -> Boolean { return id == taken; });
    AEAddressDesc target = SelfAddress();
    std::set<SInt32> seen;
    SInt32 first = 0;
    // One full round without the taken id is 32766 events, so 40000 go past the wrap and on for
    // another 7234, in which the taken id must be skipped again.
    for (int i = 0; i < 40000; ++i) {
        AppleEvent e;
        ASSERT_EQ(AECreateAppleEvent('Test', 'rtid', &target, kAutoGenerateReturnID, 0, &e), noErr);
        SInt32 rtid = 0;
        AEGetAttributePtr(&e, keyReturnIDAttr, typeSInt32, nullptr, &rtid, 4, nullptr);
        AEDisposeDesc(&e);
        // The id to withhold is chosen once the first one is known. It has not been handed out at
        // that point, so it must never get into seen.
        if (i == 0) {
            first = rtid;
            taken = AEReturnID(first % 32767 + 2); // two ahead of the first
        }
        ASSERT_GE(rtid, 1);
        ASSERT_LE(rtid, 32767);
        if (i > 0) {
            ASSERT_NE(rtid, taken);
        }
        seen.insert(rtid);
    }
    EXPECT_EQ(seen.size(), 32767u - 1) << "every id but the taken one comes round";
    // The procedure serves the whole process; left installed, it would go on withholding an id
    // from the events of later tests.
    AESetReturnIDInUseProc(nullptr);
    AEDisposeDesc(&target);
}

namespace {

// What EchoHandler and a test tell each other. The test sets answer and suspend before a send; the
// handler fills in the rest.
struct HandlerLog {
    int calls = 0;
    // These two are plain copies of the descriptors the handler was given, sharing their data
    // handles. The tests use them to read and resume the event and don't dispose them.
    AppleEvent suspendedEvent{typeNull, nullptr};
    AppleEvent suspendedReply{typeNull, nullptr};
    // The status the handler returns when it does not suspend.
    OSErr answer = noErr;
    bool suspend = false;
    bool sawCurrent = false;
    // The sender's process id, read from the event's original address attribute.
    SInt32 from = 0;
};

// Doubles the direct parameter into the reply, so that an answer can be told from the value sent:
// 21 comes back as 42. With suspend set it hands out the event and reply instead and leaves
// answering to whoever resumes.
OSErr EchoHandler(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
    auto* log = static_cast<HandlerLog*>(refcon);
    ++log->calls;
    AppleEvent current;
    AEGetTheCurrentEvent(&current);
    // Comparing the handles shows that the current event is the very one passed in, not merely an
    // equal one.
    log->sawCurrent = current.dataHandle == event->dataHandle;
    AEGetAttributePtr(event, keyOriginalAddressAttr, typeKernelProcessID, nullptr, &log->from, 4, nullptr);
    SInt32 v = 0;
    AEGetParamPtr(event, keyDirectObject, typeSInt32, nullptr, &v, 4, nullptr);
    if (log->suspend) {
        // Saved before suspending, so the test can reach the event and its reply after this
        // handler has returned.
        log->suspendedEvent = *event;
        log->suspendedReply = *reply;
        // No result is put into the reply on this path; the resuming code adds it or has the
        // handler run again.
        return AESuspendTheCurrentEvent(event);
    }
    SInt32 twice = v * 2;
    AEPutParamPtr(reply, keyDirectObject, typeSInt32, &twice, 4);
    // The result is already in the reply at this point, so a failing status can travel together
    // with a value.
    return log->answer;
}

// Builds an event addressed to this process with value as its direct parameter. The caller owns
// it; assign it to an empty Desc, since the assignment does not dispose what was there.
AppleEvent MakeEvent(AEEventClass cls, AEEventID id, SInt32 value) {
    AEAddressDesc target = SelfAddress();
    AppleEvent e;
    AECreateAppleEvent(cls, id, &target, kAutoGenerateReturnID, 0, &e);
    AEDisposeDesc(&target);
    AEPutParamPtr(&e, keyDirectObject, typeSInt32, &value, 4);
    return e;
}

// Googletest makes a new fixture object for each test, so the log starts at its defaults every
// time.
class AESendTest : public ::testing::Test {
protected:
    HandlerLog log;
    // The log's address goes in as the refcon; the final false picks the application's table, not
    // the system one.
    void SetUp() override { AEInstallEventHandler('Test', 'echo', EchoHandler, &log, false); }
    // Must happen before the fixture ends, because the table entry points to its log.
    void TearDown() override { AERemoveEventHandler('Test', 'echo', EchoHandler, false); }
};

} // namespace

// The handler runs inside AESend, so its results can be checked as soon as the call returns: the
// log holds one call and the reply holds 21 * 2.
TEST_F(AESendTest, WaitReplyRunsHandlerAndCarriesResult) {
    Desc event;
    *event = MakeEvent('Test', 'echo', 21);
    Desc reply;
    ASSERT_EQ(AESend(&*event, &reply, kAEWaitReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr),
              noErr);
    EXPECT_EQ(log.calls, 1);
    EXPECT_TRUE(log.sawCurrent);
    EXPECT_EQ(log.from, SInt32(getpid())) << "the sender is this process";
    EXPECT_EQ(LongParam(*reply, keyDirectObject), 42);
    // On success the reply has no error number at all. The status tells that apart from an error
    // number of 0, which LongParam alone could not.
    OSErr err = noErr;
    LongParam(*reply, keyErrorNumber, &err);
    EXPECT_EQ(err, errAEDescNotFound);
    // The reply carries the return id of its event, which is how a sender can match the two.
    SInt32 rtidEvent = 0, rtidReply = 0;
    AEGetAttributePtr(&*event, keyReturnIDAttr, typeSInt32, nullptr, &rtidEvent, 4, nullptr);
    AEGetAttributePtr(&*reply, keyReturnIDAttr, typeSInt32, nullptr, &rtidReply, 4, nullptr);
    EXPECT_EQ(rtidEvent, rtidReply);

    // A failing handler's status is the send's result and the reply's 'errn'.
    log.answer = -43;
    Desc reply2;
    EXPECT_EQ(AESend(&*event, &reply2, kAEWaitReply, kAENormalPriority, kAEDefaultTimeout, nullptr, nullptr),
              -43);
    EXPECT_EQ(LongParam(*reply2, keyErrorNumber), -43);

    // The sender's event is not marked read by the handler.
    EXPECT_EQ(AEGetAttributePtr(&*event, keyMissedKeywordAttr, typeWildCard, nullptr, nullptr, 0, nullptr),
              noErr);
}

// Goes through sends that must fail before the handler is reached, then two that must arrive. The
// call count in the log tells them apart.
TEST_F(AESendTest, DispatchFailures) {
    Desc unhandled;
    *unhandled = MakeEvent('Test', 'none', 1);
    Desc reply;
    EXPECT_EQ(AESend(&*unhandled, &reply, kAEWaitReply, 0, kAEDefaultTimeout, nullptr, nullptr),
              errAEEventNotHandled);
    // The missing handler is reported twice: as the result of the send and as the error number in
    // the reply.
    EXPECT_EQ(LongParam(*reply, keyErrorNumber), errAEEventNotHandled);

    Desc event;
    *event = MakeEvent('Test', 'echo', 1);
    Desc r;
    // A mode of 0 names none of the reply modes, so the send is refused although a handler exists.
    EXPECT_EQ(AESend(&*event, &r, 0, 0, kAEDefaultTimeout, nullptr, nullptr), errAEUnknownSendMode);

    struct Target {
        DescType type;
        std::string data;
        OSErr err;
    };
    // The parent's process id is a well-formed address that is certain not to be this process.
    SInt32 otherPid = SInt32(getppid());
    OSType sig = 'Varn';
    ProcessSerialNumber psn{0, 12345};
    const Target targets[] = {
        {typeKernelProcessID, std::string(reinterpret_cast<char*>(&otherPid), 4), procNotFound},
        {typeApplSignature, std::string(reinterpret_cast<char*>(&sig), 4), procNotFound},
        {typeApplicationBundleID, "org.example.other", procNotFound},
        {typeProcessSerialNumber, std::string(reinterpret_cast<char*>(&psn), 8), procNotFound},
        {'what', "x", errAEUnknownAddressType},
    };
    // Four known address types naming something that is not this process give procNotFound; an
    // address type nobody knows gives its own error. Even with kAENoReply the send reports them.
    for (const auto& t : targets) {
        AEAddressDesc addr;
        AECreateDesc(t.type, t.data.data(), Size(t.data.size()), &addr);
        Desc e;
        AECreateAppleEvent('Test', 'echo', &addr, kAutoGenerateReturnID, 0, &e);
        AEDisposeDesc(&addr);
        Desc rr;
        EXPECT_EQ(AESend(&*e, &rr, kAENoReply, 0, kAEDefaultTimeout, nullptr, nullptr), t.err) << t.type;
    }
    // Confirms that no failure above reached the handler, so the counts of 1 and 2 below belong to
    // the two deliveries alone.
    EXPECT_EQ(log.calls, 0);

    // Addressed by this process's own serial number, the event is delivered.
    ProcessSerialNumber mine{};
    // Asks for the real serial number, where SelfAddress uses the kCurrentProcess constant; both
    // have to lead here.
    ASSERT_EQ(GetCurrentProcess(&mine), noErr);
    AEAddressDesc byPSN;
    AECreateDesc(typeProcessSerialNumber, &mine, sizeof mine, &byPSN);
    Desc viaPSN;
    AECreateAppleEvent('Test', 'echo', &byPSN, kAutoGenerateReturnID, 0, &viaPSN);
    AEDisposeDesc(&byPSN);
    // With kAENoReply the reply pointer may be null.
    EXPECT_EQ(AESend(&*viaPSN, nullptr, kAENoReply, 0, kAEDefaultTimeout, nullptr, nullptr), noErr);
    EXPECT_EQ(log.calls, 1);

    // And by its pid.
    SInt32 self = SInt32(getpid());
    AEAddressDesc addr;
    AECreateDesc(typeKernelProcessID, &self, 4, &addr);
    Desc e;
    AECreateAppleEvent('Test', 'echo', &addr, kAutoGenerateReturnID, 0, &e);
    AEDisposeDesc(&addr);
    EXPECT_EQ(AESend(&*e, nullptr, kAENoReply, 0, kAEDefaultTimeout, nullptr, nullptr), noErr);
    EXPECT_EQ(log.calls, 2);
}

// Checks which handler wins when several match. The handlers are lambdas without captures, as a
// handler pointer requires, so they report through a static number.
TEST(AEHandlers, WildcardsAndTables) {
    static int which = 0;
    auto exact = [](const AppleEvent*, AppleEvent*, SRefCon) -> OSErr {
        which = 1;
        return noErr;
    };
    auto anyId = [](const AppleEvent*, AppleEvent*, SRefCon) -> OSErr {
        which = 2;
        return noErr;
    };
    auto anything = [](const AppleEvent*, AppleEvent*, SRefCon) -> OSErr {
        which = 3;
        return noErr;
    };
    // From the narrowest to the widest: one event, every id of a class, and everything. The last
    // goes into the system table, the other two into the application's.
    AEInstallEventHandler('Wild', 'one ', exact, nullptr, false);
    AEInstallEventHandler('Wild', typeWildCard, anyId, nullptr, false);
    AEInstallEventHandler(typeWildCard, typeWildCard, anything, nullptr, true);

    AEEventHandlerUPP h = nullptr;
    SRefCon refcon = nullptr;
    // A lookup takes the wildcard literally: it finds the entry installed under that id but does
    // not match 'two ' against it, although dispatching does.
    EXPECT_EQ(AEGetEventHandler('Wild', typeWildCard, &h, &refcon, false), noErr);
    EXPECT_EQ(h, AEEventHandlerUPP(anyId));
    EXPECT_EQ(AEGetEventHandler('Wild', 'two ', &h, &refcon, false), errAEHandlerNotFound);

    const std::pair<OSType, int> cases[] = {{'one ', 1}, {'two ', 2}};
    // 'one ' fits both application entries and must reach the exact one; 'two ' has no entry of
    // its own and falls to the class wildcard.
    for (auto [id, expected] : cases) {
        Desc e;
        *e = MakeEvent('Wild', id, 0);
        which = 0;
        EXPECT_EQ(AESend(&*e, nullptr, kAENoReply, 0, kAEDefaultTimeout, nullptr, nullptr), noErr);
        EXPECT_EQ(which, expected);
    }
    Desc other;
    *other = MakeEvent('Othr', 'xxxx', 0);
    which = 0;
    AESend(&*other, nullptr, kAENoReply, 0, kAEDefaultTimeout, nullptr, nullptr);
    EXPECT_EQ(which, 3) << "the system table answers what the application table lacks";

    // Removal takes out exactly one entry, so the second attempt finds nothing, even with the
    // class wildcard still installed.
    EXPECT_EQ(AERemoveEventHandler('Wild', 'one ', exact, false), noErr);
    EXPECT_EQ(AERemoveEventHandler('Wild', 'one ', exact, false), errAEHandlerNotFound);
    AERemoveEventHandler('Wild', typeWildCard, anyId, false);
    // Left in place, this entry would answer the 'none' events for which other tests expect
    // errAEEventNotHandled.
    AERemoveEventHandler(typeWildCard, typeWildCard, anything, true);
}

// A suspended event outlives its handler: the send returns noErr, the event stays readable, and
// resuming with kAENoDispatch completes it without another handler call.
TEST_F(AESendTest, SuspendThenResumeWithoutDispatch) {
    log.suspend = true;
    Desc event;
    *event = MakeEvent('Test', 'echo', 5);
    ASSERT_EQ(AESend(&*event, nullptr, kAENoReply, 0, kAEDefaultTimeout, nullptr, nullptr), noErr);
    ASSERT_EQ(log.calls, 1);
    ASSERT_NE(log.suspendedEvent.dataHandle, nullptr);
    EXPECT_NE(log.suspendedEvent.dataHandle, (*event).dataHandle) << "the handler has its own copy";

    // Outside its handler the suspended event is still readable.
    EXPECT_EQ(LongParam(log.suspendedEvent, keyDirectObject), 5);
    // Once the handler has returned there is no current event, suspended or not, and a null
    // descriptor is given back.
    AppleEvent current;
    AEGetTheCurrentEvent(&current);
    EXPECT_EQ(current.descriptorType, OSType(typeNull));

    EXPECT_EQ(AEResumeTheCurrentEvent(&log.suspendedEvent, &log.suspendedReply, kAENoDispatch, nullptr),
              noErr);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(AEResumeTheCurrentEvent(&log.suspendedEvent, &log.suspendedReply, kAENoDispatch, nullptr),
              errAEEventNotHandled)
        << "an event is resumed once";
    // This is the sender's event, not the copy the handler worked on, so there is nothing to
    // suspend.
    EXPECT_EQ(AESuspendTheCurrentEvent(&*event), errAEEventNotHandled) << "not being handled";
}

namespace {
// The answer event last received. A null handle means that none has come; the test that uses it
// disposes it at the end.
AppleEvent gAnswer{typeNull, nullptr};
// Keeps a duplicate, so the test can still read the answer after this handler has returned.
OSErr AnswerHandler(const AppleEvent* event, AppleEvent*, SRefCon) {
    return AEDuplicateDesc(event, &gAnswer);
}
} // namespace

// With kAEQueueReply the send returns at once with a null reply, and the answer comes later as an
// event of its own. The first handler call suspends, so AnswerHandler is not reached until the
// event is resumed.
TEST_F(AESendTest, QueuedReplyArrivesAsAnswerEventOnResume) {
    AEInstallEventHandler(kCoreEventClass, kAEAnswer, AnswerHandler, nullptr, false);
    log.suspend = true;
    Desc event;
    *event = MakeEvent('Test', 'echo', 8);
    Desc reply;
    ASSERT_EQ(AESend(&*event, &reply, kAEQueueReply, 0, kAEDefaultTimeout, nullptr, nullptr), noErr);
    EXPECT_EQ((*reply).descriptorType, OSType(typeNull));
    EXPECT_EQ(gAnswer.dataHandle, nullptr);

    // Resumed through the standard dispatch, the handler runs again and
    // this time answers.
    log.suspend = false;
    // The null refcon here does not replace the installed one: the second call is still counted in
    // the log. This time the handler answers 8 * 2, which AnswerHandler then receives as 16.
    ASSERT_EQ(
        AEResumeTheCurrentEvent(&log.suspendedEvent, &log.suspendedReply, kAEUseStandardDispatch, nullptr),
        noErr);
    EXPECT_EQ(log.calls, 2);
    ASSERT_NE(gAnswer.dataHandle, nullptr);
    EXPECT_EQ(LongParam(gAnswer, keyDirectObject), 16);
    OSType id = 0;
    AEGetAttributePtr(&gAnswer, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr);
    EXPECT_EQ(id, OSType(kAEAnswer));
    AEDisposeDesc(&gAnswer);
    AERemoveEventHandler(kCoreEventClass, kAEAnswer, AnswerHandler, false);
}

// Covers the three ways a waiting send can end while its event is suspended: a resumption from the
// main loop, a time-out and a cancellation.
TEST_F(AESendTest, WaitReplyWaitsForResumeOnTheMainLoop) {
    log.suspend = true;
    // Timer callbacks are plain function pointers, so the log is reached through a static pointer,
    // set again on each run.
    static HandlerLog* current;
    current = &log;
    // A main-loop timer completes the event, as a worker's completion would.
    auto resume = [](EventLoopTimerRef, void*) {
        SInt32 v = 99;
        AEPutParamPtr(&current->suspendedReply, keyDirectObject, typeSInt32, &v, 4);
        AEResumeTheCurrentEvent(&current->suspendedEvent, &current->suspendedReply, kAENoDispatch, nullptr);
    };
    EventLoopTimerRef timer = nullptr;
    // Installed before the send, because the send blocks. With no delay and no interval it fires
    // once, when the waiting send lets the main loop run, and so resumes the first event but not
    // the later ones.
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, 0, resume, nullptr, &timer), noErr);
    Desc event;
    *event = MakeEvent('Test', 'echo', 1);
    Desc reply;
    ASSERT_EQ(AESend(&*event, &reply, kAEWaitReply, 0, kNoTimeOut, nullptr, nullptr), noErr);
    EXPECT_EQ(LongParam(*reply, keyDirectObject), 99);

    // Nobody resumes this one: the wait ends with a time-out, and the reply
    // that comes after all is dropped.
    Desc event2;
    *event2 = MakeEvent('Test', 'echo', 2);
    Desc reply2;
    // Waits two ticks. The one-shot timer has been used up, so nothing resumes the event in that
    // time.
    EXPECT_EQ(AESend(&*event2, &reply2, kAEWaitReply, 0, 2, nullptr, nullptr), errAETimeout);
    EXPECT_EQ((*reply2).descriptorType, OSType(typeNull));
    EXPECT_EQ(AEResumeTheCurrentEvent(&log.suspendedEvent, &log.suspendedReply, kAENoDispatch, nullptr),
              noErr);

    // An idle procedure can cancel the wait.
    Desc event3;
    *event3 = MakeEvent('Test', 'echo', 3);
    Desc reply3;
    // Returning true asks for the wait to end, so the send gives up even though it has no time
    // limit.
    auto cancel = [](void*, SInt32*, void*) -> Boolean { return true; };
    EXPECT_EQ(AESend(&*event3, &reply3, kAEWaitReply, 0, kNoTimeOut, cancel, nullptr), errAEWaitCanceled);
    // The cancelled event is still suspended; resuming it closes it before the test ends.
    AEResumeTheCurrentEvent(&log.suspendedEvent, &log.suspendedReply, kAENoDispatch, nullptr);
    RemoveEventLoopTimer(timer);
}

// Takes one path from URL to FSRef to FSSpec and back to a URL, then checks what each form does
// when the file or its folder is missing.
TEST(AECoercion, FileReferences) {
    std::string dir = vltest::MakeTempFolder("vl-aefile");
    ASSERT_FALSE(dir.empty());
    // The URL that comes back is compared as text, so symbolic links in the temporary path are
    // resolved beforehand.
    dir = vltest::RealPath(dir);
    std::string file = dir + "/a file";
    std::fclose(std::fopen(file.c_str(), "w"));
    // Escapes spaces and nothing else, which is enough for the names made here: "a file" becomes
    // "a%20file".
    auto urlOf = [](const std::string& path) {
        std::string url = "file://";
        for (char c : path)
            url += c == ' ' ? std::string("%20") : std::string(1, c);
        return url;
    };

    // An existing file goes every way and comes back.
    std::string url = urlOf(file);
    Desc ref, spec, back;
    ASSERT_EQ(AECoercePtr(typeFileURL, url.data(), Size(url.size()), typeFSRef, &ref), noErr);
    // 80 and, below, 70 are the fixed sizes of an FSRef and an FSSpec, so the descriptor holds the
    // bare structure.
    EXPECT_EQ(AEGetDescDataSize(&*ref), 80);
    ASSERT_EQ(AECoerceDesc(&*ref, typeFSS, &spec), noErr);
    EXPECT_EQ(AEGetDescDataSize(&*spec), 70);
    ASSERT_EQ(AECoerceDesc(&*spec, typeFileURL, &back), noErr);
    EXPECT_EQ(DataOf(*back), url);

    // A missing file in an existing folder: no FSRef, but an FSSpec.
    std::string missing = urlOf(dir + "/later");
    Desc noRef, missingSpec, missingBack;
    // An FSRef stands for an existing item, so this fails. An FSSpec is a parent folder and a
    // name, and so can describe a file yet to be made.
    EXPECT_EQ(AECoercePtr(typeFileURL, missing.data(), Size(missing.size()), typeFSRef, &noRef), fnfErr);
    ASSERT_EQ(AECoercePtr(typeFileURL, missing.data(), Size(missing.size()), typeFSS, &missingSpec), noErr);
    ASSERT_EQ(AECoerceDesc(&*missingSpec, typeFileURL, &missingBack), noErr);
    EXPECT_EQ(DataOf(*missingBack), missing);

    // Here the parent folder is missing too, so not even an FSSpec can be formed, and the error
    // names the folder rather than the file.
    std::string nowhere = urlOf(dir + "/no/such");
    Desc none;
    EXPECT_EQ(AECoercePtr(typeFileURL, nowhere.data(), Size(nowhere.size()), typeFSS, &none), dirNFErr);
    // Five bytes cannot be an FSRef, and the coercion has to notice that from the length.
    EXPECT_EQ(AECoercePtr(typeFSRef, "short", 5, typeFileURL, &none), errAECorruptData);
    vltest::RemoveTree(dir);
}

// A cooperative thread blocks in AESend while the test's own thread keeps the main loop going.
// Control passes from the sender to the handler, which suspends, then to a main-loop timer that
// resumes, and back to the sender with its reply.
TEST_F(AESendTest, ACooperativeThreadWaitsForTheReplyWhileTheMainLoopRuns) {
    log.suspend = true;
    static HandlerLog* current;
    static OSErr sendResult;
    static SInt32 answer;
    static bool finished;
    current = &log;
    // The statics outlive a run, so they are reset here. 1 is not noErr, so a sender that never
    // got its result cannot pass for a success.
    sendResult = 1;
    answer = 0;
    finished = false;
    auto sender = [](void*) -> void* {
        AppleEvent event = MakeEvent('Test', 'echo', 4);
        AppleEvent reply;
        sendResult = AESend(&event, &reply, kAEWaitReply, 0, kNoTimeOut, nullptr, nullptr);
        AEGetParamPtr(&reply, keyDirectObject, typeSInt32, nullptr, &answer, 4, nullptr);
        AEDisposeDesc(&event);
        AEDisposeDesc(&reply);
        // Set last, after the results are stored and the events disposed, because the loop below
        // stops yielding once it sees this.
        finished = true;
        return nullptr;
    };
    ThreadID thread = 0;
    ASSERT_EQ(NewThread(kCooperativeThread, sender, nullptr, 0, kCreateIfNeeded, nullptr, &thread), noErr);
    // Gives the thread turns until its handler has suspended the event. The limit of 1000 makes a
    // failure end the test instead of hanging it.
    for (int i = 0; i < 1000 && !current->suspendedEvent.dataHandle; ++i)
        YieldToAnyThread();
    ASSERT_NE(current->suspendedEvent.dataHandle, nullptr) << "the handler ran on the thread";

    // The main loop resumes the event; the thread then has its reply.
    auto resume = [](EventLoopTimerRef, void*) {
        SInt32 v = 77;
        AEPutParamPtr(&current->suspendedReply, keyDirectObject, typeSInt32, &v, 4);
        AEResumeTheCurrentEvent(&current->suspendedEvent, &current->suspendedReply, kAENoDispatch, nullptr);
    };
    EventLoopTimerRef timer = nullptr;
    // Not installed until the event is known to be suspended, since the callback resumes whatever
    // the log holds.
    ASSERT_EQ(InstallEventLoopTimer(GetMainEventLoop(), 0, 0, resume, nullptr, &timer), noErr);
    for (int i = 0; i < 1000 && !finished; ++i) {
        // Both calls are needed: running the loop fires the timer that resumes the event, and
        // yielding lets the sending thread wake up and finish.
        RunCurrentEventLoop(kEventDurationNoWait);
        YieldToAnyThread();
    }
    RemoveEventLoopTimer(timer);
    ASSERT_TRUE(finished);
    EXPECT_EQ(sendResult, noErr);
    EXPECT_EQ(answer, 77);
}

// Feeds events in as if they came from another process and counts the completions, which must come
// once per event: at once, on resumption, or with an error when no handler exists.
TEST_F(AESendTest, EventsFromOtherProcessesAnswerWhenTheHandlerIsDone) {
    struct Done {
        int calls = 0;
        OSErr result = 1;
        SInt32 value = 0;
    };
    static Done done;
    // Static because the completion is a lambda without captures, and therefore cleared on each
    // run. Its result starts at 1, so a recorded noErr is a real one.
    done = {};
    auto record = [](const AppleEvent* reply, OSErr result) {
        ++done.calls;
        done.result = result;
        // The completion allows for a null reply and then keeps the previous value.
        if (reply)
            AEGetParamPtr(reply, keyDirectObject, typeSInt32, nullptr, &done.value, 4, nullptr);
    };

    // Answered at once.
    AppleEvent incoming = MakeEvent('Test', 'echo', 10);
    // The call takes over the event and leaves a null descriptor, so incoming can be assigned
    // again below without a dispose.
    aeinternal::DispatchIncomingEvent(incoming, true, record);
    EXPECT_EQ(incoming.dataHandle, nullptr) << "taken over";
    EXPECT_EQ(done.calls, 1);
    EXPECT_EQ(done.result, noErr);
    EXPECT_EQ(done.value, 20);

    // Suspended: answered on resumption, once.
    log.suspend = true;
    incoming = MakeEvent('Test', 'echo', 3);
    aeinternal::DispatchIncomingEvent(incoming, true, record);
    // Still 1: the suspended event has not been completed, and its sender must not hear of it yet.
    EXPECT_EQ(done.calls, 1);
    SInt32 v = 99;
    AEPutParamPtr(&log.suspendedReply, keyDirectObject, typeSInt32, &v, 4);
    ASSERT_EQ(AEResumeTheCurrentEvent(&log.suspendedEvent, &log.suspendedReply, kAENoDispatch, nullptr),
              noErr);
    EXPECT_EQ(done.calls, 2);
    EXPECT_EQ(done.value, 99);

    // No handler: the status comes back with the reply.
    incoming = MakeEvent('Test', 'none', 0);
    aeinternal::DispatchIncomingEvent(incoming, false, record);
    EXPECT_EQ(done.calls, 3);
    EXPECT_EQ(done.result, errAEEventNotHandled);
}
