#include "app/Droplets.h"

#include "CarbonCore/FSRefPath.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFURL.h"
#include "LaunchServices/LoginItems.h"
#include "app/ApplicationUtilities.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"
#include "core/StartupRegistry.h"
#include "core/Transcript.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "transfers/ActionEntry.h"
#include "transfers/ActionEvents.h"
#include "transfers/ActionRequests.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace {

DropletWindowProcs gWindowProcs{};

// The destination of a droplet's upload: a remote folder of a protocol that
// takes uploads, its path ending in "/" so that each file keeps its name.
OSStatus ReadDropletDestination(const SafeString& text, ProtocolKind& protocol, SafeString& host,
                                SafeString& path, SafeString& user, SafeString& password) {
    String2502 url(text);
    if (!URLFromTextDefaultingToFTP(url))
        return kActionBadURLErr;
    ActionKind action = 0;
    if (!ParseURL(url, protocol, action, host, path, user, password) || protocol < kProtocolFTP ||
        protocol > kProtocolGoogleStorage || host.Empty())
        return kActionBadURLErr;
    if (!PathEndsWithSlash(path) && !path.Empty()) {
        if (path.length >= SInt32(path.capacity))
            return kActionBadURLErr;
        path.Chars()[path.length++] = '/';
    }
    return noErr;
}

// Sends one upload request per usable file, all to one worker.
OSStatus UploadFilesTo(const AEDescList& files, const SafeString& destination) {
    ProtocolKind protocol = 0;
    String255 host, user, password;
    String2502 path;
    OSStatus err = ReadDropletDestination(destination, protocol, host, path, user, password);
    if (err != noErr)
        return err;
    long count = 0;
    err = AECountItems(&files, &count);
    if (err != noErr)
        return err;
    HoldPendingActions();
    for (long i = 1; i <= count; ++i) {
        FileSpec spec;
        FSRef ref;
        if (GetNthFileSpec(files, i, spec) != noErr || FileSpecToFSRef(spec, ref) != noErr ||
            !IsDroppableItem(FSRefPathString(ref))) {
            PostTranscriptString(String255("Droplet: item " + std::to_string(i) +
                                           " is no file or folder and is not uploaded"));
            continue;
        }
        if (SendStoreRequest(protocol, host, path, user, password, spec, 0) < 0 && err == noErr)
            err = kActionBadURLErr;
    }
    ReleasePendingActions();
    return err;
}

} // namespace

Boolean IsDroppableItem(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
}

OSStatus CreateDroplet(const FileSpec& item, const SafeString& destinationURL) {
    const std::string program = BundleProgramPath(CFSTR("Varnlode"));
    if (program.empty())
        return kNoDropletProgramErr;
    return CreateDropletRunning(item, destinationURL, program);
}

OSStatus CreateDropletRunning(const FileSpec& item, const SafeString& destinationURL,
                              const std::string& program) {
    String2502 plain;
    CopyPlainURL(destinationURL, plain);
    if (plain.Empty())
        return kActionBadURLErr;
    FSRef folder;
    OSStatus err = MakeFolderFSRef(item.volume, item.parent, folder);
    if (err != noErr)
        return err;
    std::string name = HFSUniStrToString(item.name).Str();
    const std::string suffix = ".desktop";
    std::string title = name;
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        title = name.substr(0, name.size() - suffix.size());
    else
        name += suffix;
    if (title.empty() || name.find('/') != std::string::npos)
        return bdNamErr;
    const std::string path = FSRefPathString(folder) + "/" + name;
    const std::string entry =
        "[Desktop Entry]\nType=Application\nVersion=1.0\nName=" + DesktopEntryValue(title) +
        "\nComment=" + DesktopEntryValue("Uploads the files dropped on it to " + plain.Str()) +
        "\nIcon=varnlode\nExec=" +
        DesktopEntryValue(DesktopEntryExecArgument(program) + " --droplet " +
                          DesktopEntryExecArgument(plain.Str()) + " %F") +
        "\nTerminal=false\nX-Varnlode-BaseURL=" + DesktopEntryValue(plain.Str()) + "\n";
    // The launcher runs for everybody who may read it, as an application
    // copied into place would.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno == EEXIST ? OSStatus(dupFNErr) : OSStatus(ioErr);
    const Boolean written = write(fd, entry.data(), entry.size()) == ssize_t(entry.size());
    struct stat st {};
    if (written && fstat(fd, &st) == 0)
        fchmod(fd, (st.st_mode & 07777) | 0111);
    close(fd);
    if (!written) {
        unlink(path.c_str());
        return ioErr;
    }
    return noErr;
}

OSStatus MakeDropletUploadEvent(const AEAddressDesc& target, const std::string& url,
                                const std::vector<std::string>& files, AppleEvent& event) {
    AEDescList list;
    OSStatus err = AECreateList(nullptr, 0, false, &list);
    if (err != noErr)
        return err;
    for (const std::string& path : files) {
        FileSpec spec;
        Boolean isFolder = false;
        if (PathToFileSpec(String2502(path), spec, isFolder) == noErr)
            AppendFileURLToList(list, spec);
    }
    err = AECreateAppleEvent(kDropletEventClass, kDropletUploadEvent, &target, kAutoGenerateReturnID,
                             kAnyTransactionID, &event);
    if (err == noErr)
        err = AEPutParamDesc(&event, keyDirectObject, &list);
    if (err == noErr)
        err = AEPutParamPtr(&event, keyActionDestination, typeUTF8Text, url.data(), Size(url.size()));
    MyAEDisposeDesc(list);
    return err;
}

void SetDropletWindowProcs(const DropletWindowProcs& procs) {
    gWindowProcs = procs;
}

OSErr HandleDropletDestinationEvent(const AppleEvent*, AppleEvent* reply, SRefCon) {
    String2502 url;
    if (gWindowProcs.copyUploadDestination == nullptr || gWindowProcs.copyUploadDestination(url) != noErr ||
        url.Empty())
        return kNoSuchObjectErr;
    return OSErr(PutTextParam(*reply, keyDirectObject, GetURLDisplayName(url)));
}

OSErr HandleDropletUploadEvent(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    AEDescList files;
    MyAEInitializeDesc(files);
    OSStatus err = AEGetParamDesc(event, keyDirectObject, typeAEList, &files);
    String2502 destination;
    const Boolean toURL = err == noErr && GetTextParam(*event, keyActionDestination, destination) == noErr;
    if (toURL)
        err = UploadFilesTo(files, destination);
    else if (err == noErr && gWindowProcs.uploadFiles != nullptr)
        gWindowProcs.uploadFiles(files);
    MyAEDisposeDesc(files);
    // A droplet's sender sees the outcome as the reply's value.
    if (toURL) {
        PutReplyResult(*reply, err, true);
        return noErr;
    }
    return OSErr(err);
}

OSStatus InstallDropletEventHandlers(SInt32& moduleCode) {
    moduleCode = kDropletsModuleCode;
    OSStatus err = AEInstallEventHandler(kDropletEventClass, kDropletDestinationEvent,
                                         HandleDropletDestinationEvent, nullptr, false);
    const OSStatus upload = AEInstallEventHandler(kDropletEventClass, kDropletUploadEvent,
                                                  HandleDropletUploadEvent, nullptr, false);
    return err != noErr ? err : upload;
}

namespace {
void ShutdownDroplets() {}
} // namespace

void RegisterDropletsStartup() {
    RegisterStartupShutdown(InstallDropletEventHandlers, ShutdownDroplets);
}
