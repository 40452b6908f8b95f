/*
 * Keeps an in-memory table of per-server flags and, separately, sets the fill colour for active
 * and inactive backgrounds. Setting and testing a flag both go through MakeServerFlagKey, so
 * different spellings of one server reach the same entry. The table exists only between
 * ServerFlagsStartup and ServerFlagsShutdown; outside that span flags read as unset and changes
 * are dropped.
 */
#include "core/ServerFlags.h"

#include "core/AssocStringsObject.h"
#include "core/MyHostHelpers.h"
#include "core/StartupRegistry.h"

namespace {

constexpr UInt16 kDefaultFlagPort = 21;
constexpr SInt32 kServerFlagsModuleCode = -58;

// Read and set from the main fiber and the engine's cooperative threads,
// which never run at the same time: no lock.
AssocStringsObject* gServerFlags = nullptr;

} // namespace

void MakeServerFlagKey(const SafeString& host, const SafeString& text, SafeString& key) {
    String255 cut(host);
    String255 name;
    UInt16 port = kDefaultFlagPort;
    // The port is always made explicit, so "ftp.example" and "ftp.example:21" both give
    // "ftp.example:21:" before the text.
    SplitHostPortWithDefault(cut, kDefaultFlagPort, name, port);
    String255 joined(name);
    AppendPortToHost(joined, port);
    joined.Append(':');
    joined.Append(text);
    key.Assign(joined);
}

Boolean IsServerFlagSet(const SafeString& host, const SafeString& text) {
    if (!gServerFlags)
        return false;
    String255 key, value;
    MakeServerFlagKey(host, text, key);
    gServerFlags->Lookup(key, value);
    // A flag counts as set when its value is not empty; the "1" stored by SetServerFlag has no
    // other meaning.
    return !value.Empty();
}

void SetServerFlag(const SafeString& host, const SafeString& text, Boolean set) {
    if (!gServerFlags)
        return;
    String255 key;
    MakeServerFlagKey(host, text, key);
    if (set)
        gServerFlags->Set(key, String255("1"));
    else
        gServerFlags->Remove(key);
}

void RegisterServerFlagsStartup() {
    RegisterStartupShutdown(ServerFlagsStartup, ServerFlagsShutdown);
}

OSStatus ServerFlagsStartup(SInt32& moduleCode) {
    // Stored ahead of every return, so a failure is reported under this module's code.
    moduleCode = kServerFlagsModuleCode;
    if (gServerFlags)
        return noErr;
    gServerFlags = AssocStringsObject::New(false);
    if (!gServerFlags)
        return memFullErr;
    if (gServerFlags->status != noErr) {
        OSStatus err = gServerFlags->status;
        // The registry does not call the shutdown procedure of a module that failed to start, so
        // the half-made table must be disposed of here.
        gServerFlags->Destroy();
        gServerFlags = nullptr;
        return err;
    }
    return noErr;
}

void ServerFlagsShutdown() {
    if (gServerFlags)
        gServerFlags->Destroy();
    gServerFlags = nullptr;
}

namespace {

// decltype takes the function's type without calling or linking to it.
decltype(&::CGContextSetRGBFillColor) gSetFillColor = nullptr;

} // namespace

void InstallBackgroundFillProcedure(decltype(&::CGContextSetRGBFillColor) setFillColor) {
    gSetFillColor = setFillColor;
}

void SetBackgroundFillColor(Boolean active, CGContextRef context) {
    if (!gSetFillColor)
        return;
    if (active)
        gSetFillColor(context, 0.871f, 0.894f, 0.918f, 1.0f);
    else
        gSetFillColor(context, 0.929f, 0.929f, 0.929f, 1.0f);
}
