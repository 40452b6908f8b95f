#include "toolkit/MyEventParams.h"

#include "AppleEvents/AppleEvents.h"
#include "core/MyMemory.h"

#include <cstring>

OSStatus GetEventParamHICommand(EventRef event, EventParamName name, HICommandExtended& command) {
    std::memset(&command, 0, sizeof command);
    OSStatus err = GetEventParameter(event, name, typeHICommand, nullptr, sizeof command, nullptr, &command);
    command.attributes &= ~UInt32(kCommandFromToolbarItem);
    return err;
}

UInt32 GetEventParamUInt32(EventRef event, EventParamName name) {
    UInt32 value = 0;
    if (GetEventParameter(event, name, typeUInt32, nullptr, sizeof value, nullptr, &value) != noErr)
        return 0;
    return value;
}

EventRef GetEventParamEventRef(EventRef event, EventParamName name) {
    EventRef value = nullptr;
    if (GetEventParameter(event, name, typeEventRef, nullptr, sizeof value, nullptr, &value) != noErr)
        return nullptr;
    return value;
}

OSStatus GetEventParamUnicodeText(EventRef event, EventParamName name, UniChar*& text, UInt32& count) {
    ByteCount size = 0;
    OSStatus err = GetEventParameter(event, name, typeUnicodeText, nullptr, 0, &size, nullptr);
    if (err != noErr)
        return err;
    UniChar* block = nullptr;
    err = MyNewPtr(Size(size), block);
    if (err != noErr)
        return err;
    ByteCount actual = 0;
    err = GetEventParameter(event, name, typeUnicodeText, nullptr, size, &actual, block);
    if (err != noErr) {
        MyDisposePtr(block);
        return err;
    }
    text = block;
    count = UInt32(actual / sizeof(UniChar));
    return noErr;
}
