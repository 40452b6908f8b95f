#pragma once
// A script's side of the object model, for the tests of the running
// program: object specifiers built as a script's compiler builds them, and
// the 'core' suite's get data, set data and count elements sent over the
// program's socket, each answering the reply's error (or the send's).

#include "AppleEvents/AppleEvents.h"
#include "core/MyAEHelpers.h"
#include "macbinary/SafeString.h"

#include <string>

namespace scripttest {

// A descriptor the test builds and lets go of.
struct Desc {
    AEDesc d{typeNull, nullptr};
    Desc() = default;
    Desc(const Desc&) = delete;
    Desc& operator=(const Desc&) = delete;
    ~Desc() { AEDisposeDesc(&d); }
};

inline void Specifier(DescType want, DescType form, const AEDesc& selector, const AEDesc& from, AEDesc& out) {
    AERecord r{typeNull, nullptr};
    AECreateList(nullptr, 0, true, &r);
    AEPutKeyPtr(&r, 'want', typeType, &want, 4);
    AEPutKeyPtr(&r, 'form', typeEnumerated, &form, 4);
    AEPutKeyDesc(&r, 'seld', &selector);
    AEPutKeyDesc(&r, 'from', &from);
    AECoerceDesc(&r, typeObjectSpecifier, &out);
    AEDisposeDesc(&r);
}

// Window n of the application, front to back.
inline void WindowByIndex(UInt32 n, AEDesc& out) {
    Desc index, app;
    MakeMagnitudeDesc(n, index.d);
    Specifier('cwin', 'indx', index.d, app.d, out);
}

// A preference by its name: "Key" or "Key:hostkey".
inline void Preference(const std::string& name, AEDesc& out) {
    Desc text, app;
    MakeTextDesc(String255(name), text.d);
    Specifier('cPrf', 'name', text.d, app.d, out);
}

inline void Property(DescType property, const AEDesc& of, AEDesc& out) {
    Desc code;
    MakeTypeDesc(property, code.d);
    Specifier('prop', 'prop', code.d, of, out);
}

// Sends the event with its direct object (and, with `kocl`, the class to
// count; with `data`, the value to set) and waits for the reply: the
// reply's error number, else 0 with its direct object in `result`.
inline OSErr Send(SInt32 pid, AEEventID id, const AEDesc& object, AEDesc* result,
                  const AEDesc* data = nullptr, DescType kocl = 0) {
    AEAddressDesc address{typeNull, nullptr};
    AppleEvent event{typeNull, nullptr}, reply{typeNull, nullptr};
    OSErr err = AECreateDesc(typeKernelProcessID, &pid, sizeof pid, &address);
    if (err == noErr)
        err =
            AECreateAppleEvent(kAECoreSuite, id, &address, kAutoGenerateReturnID, kAnyTransactionID, &event);
    if (err == noErr)
        err = AEPutParamDesc(&event, keyDirectObject, &object);
    if (err == noErr && data != nullptr)
        err = AEPutParamDesc(&event, 'data', data);
    if (err == noErr && kocl != 0)
        err = AEPutParamPtr(&event, 'kocl', typeType, &kocl, 4);
    if (err == noErr)
        err = AESend(&event, &reply, kAEWaitReply, kAENormalPriority, 60 * 60, nullptr, nullptr);
    SInt32 replyError = 0;
    if (err == noErr && AEGetParamPtr(&reply, keyErrorNumber, typeSInt32, nullptr, &replyError,
                                      sizeof replyError, nullptr) == noErr)
        err = OSErr(replyError);
    if (err == noErr && result != nullptr)
        err = AEGetParamDesc(&reply, keyDirectObject, typeWildCard, result);
    for (AEDesc* d : {&address, &event, &reply})
        AEDisposeDesc(d);
    return err;
}

inline OSErr GetData(SInt32 pid, const AEDesc& object, AEDesc& result) {
    return Send(pid, 'getd', object, &result);
}

inline OSErr SetData(SInt32 pid, const AEDesc& object, const AEDesc& data) {
    return Send(pid, 'setd', object, nullptr, &data);
}

// The count of elements of the class in the application.
inline OSErr CountElements(SInt32 pid, DescType elementClass, UInt32& count) {
    Desc app, result;
    count = 0;
    const OSErr err = Send(pid, 'cnte', app.d, &result.d, nullptr, elementClass);
    if (err == noErr)
        return OSErr(AEGetDescData(&result.d, &count, sizeof count));
    return err;
}

// A property's text value, "" when it cannot be read.
inline std::string TextOf(const AEDesc& desc) {
    String2502 text;
    return GetDescText(desc, text) == noErr ? text.Str() : std::string();
}

} // namespace scripttest
