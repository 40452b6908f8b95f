/*
 * Sorts a command line into what the program is to act on, and builds the Apple Events that carry
 * URLs and files to a target. The first argument picks the mode: a droplet, a service, or an
 * ordinary launch in which each argument is judged by itself. Each mode fills its own fields of
 * one LaunchArguments, while refusals from all three share one list of readable lines. Arguments
 * that stand for local items pass through the two path helpers before they are looked up on disk.
 */
#include "LaunchArguments.h"

#include "CoreFoundation/CFURL.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileInfo.h"
#include "app/Droplets.h"
#include "app/VarnlodeApplication.h"
#include "model/URLTextServices.h"
#include "transfers/ActionEntry.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The path of a "file:" URL; empty when it is none or names no local path.
std::string PathOfFileURL(const std::string& text) {
    // CFURLCreateWithBytes gives null for text it cannot parse as a URL; otherwise the reference
    // is owned here and released before either result is returned.
    CFURLRef url = CFURLCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                        CFIndex(text.size()), kCFStringEncodingUTF8, nullptr);
    if (url == nullptr)
        return {};
    UInt8 path[PATH_MAX];
    const Boolean ok = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
    CFRelease(url);
    return ok ? std::string(reinterpret_cast<char*>(path)) : std::string();
}

std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char here[PATH_MAX];
    if (getcwd(here, sizeof here) == nullptr)
        return path;
    // With the current folder "/home/u", "docs/a.txt" becomes "/home/u/docs/a.txt". The parts are
    // only joined: "." and ".." stay in the path and links are not resolved.
    return std::string(here) + "/" + path;
}

} // namespace

LaunchArguments ReadLaunchArguments(const std::vector<std::string>& arguments) {
    LaunchArguments launch;
    if (!arguments.empty() && arguments[0] == "--droplet") {
        const std::string url = arguments.size() > 1 ? arguments[1] : std::string();
        const String2502 text(url);
        // The original byte count goes along with the bounded String2502. A refused URL ends the
        // whole droplet launch: dropletURL stays empty and none of the files is looked at.
        if (!IsPlainURLText(text, url.size())) {
            launch.refused.push_back("--droplet " + URLTextForDisplay(url) +
                                     ": not a URL of one line within " + std::to_string(text.capacity) +
                                     " bytes");
            return launch;
        }
        launch.dropletURL = url;
        // Files start at index 2, after the switch and the URL. One that is refused does not stop
        // those after it.
        for (size_t i = 2; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            const std::string path =
                Absolute(IsFileURLText(String2502(argument)) ? PathOfFileURL(argument) : argument);
            if (IsDroppableItem(path))
                launch.dropletFiles.push_back(path);
            else
                launch.refused.push_back(argument.substr(0, 200) + ": not a file or folder");
        }
        return launch;
    }
    if (!arguments.empty() && arguments[0] == "--service") {
        const std::string name = arguments.size() > 1 ? arguments[1] : std::string();
        // Decides how every item is read below: as text for the URL service, as a path for the
        // other three.
        const Boolean takesText = name == kGetURLService;
        if (!takesText && name != kUploadFileService && name != kMirrorIgnoreService &&
            name != kMirrorIncludeService) {
            launch.refused.push_back("--service " + name.substr(0, 200) + ": no such service");
            return launch;
        }
        launch.serviceName = name;
        for (size_t i = 2; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            if (takesText) {
                // The limit counts bytes, and a text of exactly the capacity is still accepted.
                if (argument.size() <= String2502().capacity)
                    launch.serviceItems.push_back(argument);
                else
                    launch.refused.push_back(argument.substr(0, 200) + ": longer than a URL can be");
                continue;
            }
            const std::string path =
                Absolute(IsFileURLText(String2502(argument)) ? PathOfFileURL(argument) : argument);
            struct stat st {};
            // lstat looks at the item itself, so a symbolic link counts as existing even when its
            // target is gone.
            if (!path.empty() && lstat(path.c_str(), &st) == 0)
                launch.serviceItems.push_back(path);
            else
                launch.refused.push_back(argument.substr(0, 200) + ": no such file or folder");
        }
        return launch;
    }
    for (const std::string& argument : arguments) {
        const String2502 text(argument);
        const Boolean fileURL = IsFileURLText(text);
        // The file test comes first because "file:" is a scheme too; without it a file URL would
        // land among the URLs.
        if (!fileURL && !GetURLScheme(text).Empty()) {
            // A URL the program refuses is said to be refused here, and goes
            // to the program all the same, whose transcript keeps the record.
            const std::string why = GetURLRefusal(text, argument.size());
            if (!why.empty())
                launch.refused.push_back("“" + URLTextForDisplay(argument) + "” was refused: " + why + ".");
            launch.urls.push_back(argument);
            continue;
        }
        const std::string path = Absolute(fileURL ? PathOfFileURL(argument) : argument);
        FileSpec spec;
        Boolean isFolder = false;
        // The conversion serves only as the existence check: spec and isFolder are dropped, and
        // the path text is what is kept.
        if (!path.empty() && PathToFileSpec(String2502(path), spec, isFolder) == noErr)
            launch.files.push_back(path);
        else
            launch.refused.push_back(argument.substr(0, 200) + ": no such file or folder");
    }
    return launch;
}

OSStatus MakeGetURLEvent(const AEAddressDesc& target, const std::string& url, AppleEvent& event) {
    // On success the event belongs to the caller, who has to dispose of it.
    OSStatus err = AECreateAppleEvent(kInternetEventClass, kAEGetURL, &target, kAutoGenerateReturnID,
                                      kAnyTransactionID, &event);
    if (err == noErr)
        err = AEPutParamPtr(&event, keyDirectObject, typeUTF8Text, url.data(), Size(url.size()));
    return err;
}

OSStatus MakeOpenDocumentsEvent(const AEAddressDesc& target, const std::vector<std::string>& files,
                                AppleEvent& event) {
    AEDescList list;
    // The false asks for a plain list, not a record; null and 0 mean that the items share no
    // common prefix.
    OSStatus err = AECreateList(nullptr, 0, false, &list);
    if (err != noErr)
        return err;
    for (const std::string& path : files) {
        FileSpec spec;
        Boolean isFolder = false;
        // A path that no longer converts is left out without an error, so the event may carry
        // fewer files than were passed in.
        if (PathToFileSpec(String2502(path), spec, isFolder) == noErr)
            AppendFileURLToList(list, spec);
    }
    err = AECreateAppleEvent(kCoreEventClass, 'odoc', &target, kAutoGenerateReturnID, kAnyTransactionID,
                             &event);
    if (err == noErr)
        err = AEPutParamDesc(&event, keyDirectObject, &list);
    // AEPutParamDesc copies the list into the event, so this one is disposed of whether or not the
    // steps above succeeded.
    MyAEDisposeDesc(list);
    return err;
}
