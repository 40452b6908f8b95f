// A plug-in's command run on a server folder: the one line it asks for, the
// run over the remote helper (whatever the folder's scheme), its output in
// the transcript and, when the command asks for it, in an output window,
// then the folder listed again for the open listings.
#include "AppleEvents/AppleEvents.h"
#include "CoreFoundation/CFBundle.h"
#include "app/Plugins.h"
#include "core/MyAEHelpers.h"
#include "core/MyCFBasics.h"
#include "core/MyDescriptors.h"
#include "core/MyFileOps.h"
#include "core/MyStrings.h"
#include "core/MySuspendedEvents.h"
#include "core/Transcript.h"
#include "model/FileInfoCollection.h"
#include "model/ItemChangeNotices.h"
#include "model/Preferences.h"
#include "model/URLTextServices.h"
#include "protocols/engine/ProtocolEngine.h"
#include "toolkit/SimpleInputWindow.h"
#include "transfers/RecursiveListings.h"
#include "transfers/RemoteCommand.h"
#include "transfers/TransferActionObject.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// The output window of the view library. The program loads the library;
// a program without it (a test, a tool) shows no window and the output is
// in the transcript alone.
extern "C" void VLSimpleOutputDisplay(CFStringRef title, CFStringRef text) __attribute__((weak));

namespace {

// The output file's bytes, at most kMostShownOutputBytes and cut at a
// character's start; `cut` tells whether more was there.
std::string ReadOutput(const FileSpec& file, Boolean& cut) {
    cut = false;
    char path[1024];
    if (FileRefToPath(file, path) != noErr)
        return {};
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd == -1)
        return {};
    std::string bytes;
    char chunk[65536];
    for (;;) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0)
            break;
        bytes.append(chunk, size_t(got));
        if (bytes.size() > kMostShownOutputBytes) {
            cut = true;
            bytes.resize(kMostShownOutputBytes);
            // Back to the start of the character the cut fell into.
            while (!bytes.empty() && (static_cast<unsigned char>(bytes.back()) & 0xC0) == 0x80)
                bytes.pop_back();
            if (!bytes.empty() && (static_cast<unsigned char>(bytes.back()) & 0x80) != 0)
                bytes.pop_back();
            break;
        }
    }
    close(fd);
    return bytes;
}

CFStringRef CopyText(const SafeString& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.Chars()), text.length,
                                   kCFStringEncodingUTF8, false);
}

} // namespace

OSStatus PrependCommandParameter(AEDescList& list, CFStringRef text) {
    AEDescList fresh;
    MyAEInitializeDesc(fresh);
    OSStatus err = AECreateList(nullptr, 0, false, &fresh);
    long count = 0;
    if (err == noErr && list.descriptorType != typeNull)
        err = AECountItems(&list, &count);
    if (err == noErr) {
        AppendCFStringToList(fresh, text);
        for (long i = 1; i <= count; ++i) {
            String2502 item;
            if (GetNthText(list, i, item) == noErr)
                AppendTextToList(fresh, item);
        }
    }
    if (err != noErr) {
        MyAEDisposeDesc(fresh);
        return err;
    }
    MyAEDisposeDesc(list);
    list = fresh;
    return noErr;
}

void TransferActionObject::RunRemoteCommand() {
    status = kItemInProgress;
    // Plug-in commands always run over the remote helper.
    SetURLCode(url, kProtocolVFTP, kActionPC);
    CFStringRef command = CopyText(commandIdentifier);
    CFStringRef pluginPath = pluginBundle.Empty() ? nullptr : CopyText(pluginBundle);
    CFURLRef plugin = FindPluginCommand(pluginPath, command);
    status = plugin != nullptr ? OSStatus(noErr) : OSStatus(userCanceledErr);
    CFStringRef name = nullptr, message = nullptr, proposed = nullptr, okTitle = nullptr,
                cancelTitle = nullptr;
    if (status == noErr &&
        GetPluginCommandSimpleInput(plugin, command, name, message, proposed, okTitle, cancelTitle)) {
        CFStringRef entered = nullptr;
        if (!RunSimpleInputWindow(name, message, proposed, okTitle, cancelTitle, entered))
            status = userCanceledErr;
        else
            status = PrependCommandParameter(commandParameters, entered);
        SafeCFRelease(entered);
    }
    for (CFStringRef s : {name, message, proposed, okTitle, cancelTitle})
        SafeCFRelease(s);

    CFStringRef output = nullptr;
    if (status == noErr) {
        lastCompletion.status = kItemInProgress;
        const OSStatus queued = ProtocolPerformCommand(url, commandIdentifier, &commandParameters, localFile,
                                                       UInt32(id), OperationCompleted, pluginBundle);
        if (queued != noErr)
            status = lastCompletion.status = queued;
        else
            WaitForOperation();
    }
    if (status == noErr) {
        Boolean cut = false;
        const std::string bytes = ReadOutput(localFile, cut);
        DeleteItem(localFile);
        // Output that is no UTF-8 gives no text.
        output = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                         CFIndex(bytes.size()), kCFStringEncodingUTF8, false);
        if (cut)
            PostTranscriptString(String255("The command's output is longer than " +
                                           std::to_string(kMostShownOutputBytes / 1048576) +
                                           " MB: only its start is shown"));
    }
    if (status == noErr) {
        // The open listings of the folder show what the command changed.
        List(URLCodeProtocol(url), localFile);
        if (status == noErr) {
            String2502 plain, ignore;
            CopyURLHidingPassword(url, plain);
            GetPrefString(plain, String255("IgnoreInListings"), ignore);
            FileInfoCollection* entries = nullptr;
            SInt32 unread = 0;
            status = ParseWorkerListing(*this, kLinkKindByName, ignore, entries, unread);
            if (status == noErr) {
                DeleteItem(localFile);
                PostFolderListing(url, entries);
            }
        }
    }
    if (output != nullptr && CFStringGetLength(output) > 0) {
        PostTranscriptCFString(output);
        CFStringRef commandName = CopyPluginCommandName(plugin, command);
        CFStringRef format = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), CFSTR("%@ Output"),
                                                         CFSTR("%@ Output"), nullptr);
        CFStringRef title = CFStringCreateWithFormat(nullptr, nullptr, format ? format : CFSTR("%@ Output"),
                                                     commandName ? commandName : command);
        if (PluginCommandDisplaysOutput(plugin, command) && VLSimpleOutputDisplay != nullptr &&
            title != nullptr)
            VLSimpleOutputDisplay(title, output);
        for (CFStringRef s : {commandName, format, title})
            SafeCFRelease(s);
    }
    SafeCFRelease(output);
    SafeCFRelease(plugin);
    SafeCFRelease(pluginPath);
    SafeCFRelease(command);
    if (status == noErr && item.suspended) {
        // The sender hears at once; the worker's own completion of the item
        // later finds it answered.
        CallRegisteredCallback(GetEventReturnID(item.event), noErr, nullptr);
        QueueSuspendedEventForResume(item);
    }
}
