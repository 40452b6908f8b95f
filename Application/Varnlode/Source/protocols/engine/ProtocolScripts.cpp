/*
 * Supplies the protocol engine with its scripts through three procedures that
 * InstallProtocolScripts hands over together. Loading finds a file, reads it into a handle and
 * parses it through the shared gLoginScriptText, which stays nil after any failure. Registration
 * walks kHelperScriptNames and passes a URL for each one to the helper registry, reporting no
 * status.
 */
#include "protocols/engine/ProtocolScripts.h"

#include "CarbonCore/Folders.h"
#include "CoreFoundation/CFBundle.h"
#include "core/ItemReferences.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/MyMemory.h"
#include "core/SupportFolders.h"
#include "protocols/engine/ProtocolEngine.h"
#include "protocols/ftp/LoginScript.h"
#include "protocols/ssh/SSHStreams.h"

#include <string>

namespace {

const char kLoginScriptName[] = "LoginScript.txt";

CFStringRef MakeCFString(const std::string& text) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

// The user's copy when there is one, else the bundle's.
OSStatus FindLoginScriptFile(FileSpec& spec) {
    if (FindFolderSubpathSpec(kUserDomain, 'Varn', String255(kLoginScriptName), false, spec) == noErr)
        return noErr;
    // The bundle answers only for a resource that is there.
    CFURLRef url = nullptr;
    if (CopyBundleResourceURL(CFBundleGetMainBundle(), String255(kLoginScriptName), url) != noErr)
        return fnfErr;
    OSStatus status = CFURLToFileSpec(url, spec);
    CFRelease(url);
    return status;
}

} // namespace

OSStatus LoadLoginScript() {
    // Dropped before the search, so a failed reload leaves no text instead of the earlier one.
    DisposeLoginScript();
    FileSpec spec;
    OSStatus status = FindLoginScriptFile(spec);
    Handle text = nullptr;
    if (status == noErr)
        status = ReadForkToHandle(spec, true, text);
    if (status != noErr) {
        MyDisposeHandle(text);
        return status;
    }
    // ParseLoginScript takes no argument, so the text has to be in the global before the call;
    // from here DisposeLoginScript releases it.
    gLoginScriptText = text;
    status = ParseLoginScript();
    if (status != noErr)
        DisposeLoginScript();
    return status;
}

void DisposeLoginScript() {
    MyDisposeHandle(gLoginScriptText);
    // Cleared so that a second dispose does not meet the released handle again.
    gLoginScriptText = nullptr;
}

void RegisterHelperScripts() {
    CFURLRef resources = nullptr;
    if (CopyBundleResourcesFolderURL(CFBundleGetMainBundle(), resources) != noErr)
        return;
    CFURLRef folder =
        CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, resources, CFSTR("SSH"), true);
    CFRelease(resources);
    if (folder == nullptr)
        return;
    for (const char* name : kHelperScriptNames) {
        CFStringRef path = MakeCFString(std::string(name) + ".pl");
        CFURLRef url = CFURLCreateCopyAppendingPathComponent(kCFAllocatorDefault, folder, path, false);
        CFStringRef identifier = MakeCFString(std::string("com.tamvoro.varnlode.ssh.") + name);
        CFStringRef key = MakeCFString(std::string("com_tamvoro_varnlode_ssh_") + name);
        // For "init" this passes the file "SSH/init.pl", the identifier
        // "com.tamvoro.varnlode.ssh.init" and the key "com_tamvoro_varnlode_ssh_init".
        LoadHelperScript(identifier, key, url);
        CFRelease(key);
        CFRelease(identifier);
        // The URL may be nil, and CFRelease must not be given nil.
        if (url != nullptr)
            CFRelease(url);
        CFRelease(path);
    }
    CFRelease(folder);
}

void InstallProtocolScripts() {
    SetEngineScriptProcs({LoadLoginScript, RegisterHelperScripts, DisposeLoginScript});
}
