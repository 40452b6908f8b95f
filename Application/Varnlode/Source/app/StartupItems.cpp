/*
 * Opens the bookmark files in the user's start-up folder, in name order. StartupItemsStartup finds
 * or makes the folder and keeps it in gFolder, so it has to run before OpenStartupItems and
 * GetStartupItemsFolder, which treat a cleared gFolder as no folder. OpenStartupItems lists and
 * sorts the items, resolves links, and hands each bookmark file to gOpen or, when that is not set,
 * to OpenAsDoubleClicked. A skipped item posts a transcript line through Say and the loop goes on.
 */
#include "app/StartupItems.h"

#include "CarbonCore/Folders.h"
#include "CoreFoundation/CFString.h"
#include "LaunchServices/LaunchServices.h"
#include "app/OpenDocuments.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "core/MyTextHelpers.h"
#include "core/StartupRegistry.h"
#include "core/SupportFolders.h"
#include "core/Transcript.h"
#include "model/OpenBehaviour.h"
#include "model/URLTextServices.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace {

FileSpec gFolder{kFileSpecUnsetVolume, kFileSpecUnsetParent, {}};
OpenStartupItemProc gOpen = nullptr;

void Say(const std::string& text) {
    PostTranscriptString(String2502(text));
}

// The modifiers are a fixed 0, so keys held down during the launch do not change where the
// bookmarks open.
void OpenAsDoubleClicked(const FileSpec& file) {
    const OpenBehaviour how = OpenBehaviourFromModifiers(0);
    OpenBookmarkFile(file, how.newTab, how.newWindow, how.select, nullptr);
}

// Whether the (resolved) file is a bookmark file: by its Finder type, else
// by the content type its name gives.
Boolean IsBookmarkFile(const FileSpec& file) {
    FInfo info{};
    if (GetFinderInfo(file, info) == noErr &&
        (info.fdType == kURLFileType || info.fdType == kURLQueueFileType))
        return true;
    FSRef ref;
    // Each step depends on the one before it, and the type is checked to be a string before the
    // cast. It is released whatever the outcome.
    CFTypeRef type = nullptr;
    const Boolean bookmark =
        FileSpecToFSRef(file, ref) == noErr &&
        LSCopyItemAttribute(&ref, kLSRolesAll, kLSItemContentType, &type) == noErr && type != nullptr &&
        CFGetTypeID(type) == CFStringGetTypeID() &&
        UTTypeConformsTo(static_cast<CFStringRef>(type), CFSTR("com.tamvoro.varnlode.bookmark"));
    SafeCFRelease(type);
    return bookmark;
}

} // namespace

void SetOpenStartupItemProc(OpenStartupItemProc open) {
    gOpen = open;
}

OSStatus StartupItemsStartup(SInt32& component) {
    component = -153;
    // A folder that cannot be had does not fail the start-up: the program runs on without start-up
    // items.
    if (FindFolderFileSpec(kUserDomain, 'Strt', true, gFolder) != noErr)
        ClearFileSpec(gFolder);
    return noErr;
}

void StartupItemsShutdown() {
    ClearFileSpec(gFolder);
}

void RegisterStartupItemsStartup() {
    RegisterStartupShutdown(StartupItemsStartup, StartupItemsShutdown);
}

Boolean GetStartupItemsFolder(FileSpec& folder) {
    folder = gFolder;
    return !IsFileSpecClear(gFolder);
}

void OpenStartupItems() {
    String2502 folderPath;
    if (IsFileSpecClear(gFolder) || FileSpecToPath(gFolder, folderPath) != noErr)
        return;
    namespace fs = std::filesystem;
    std::error_code error;
    // With the error code given, a missing or unreadable folder ends here quietly instead of
    // throwing.
    fs::directory_iterator listing(folderPath.Str(), error);
    if (error)
        return;
    struct Item {
        std::string name, key;
        fs::path path;
    };
    std::vector<Item> items;
    for (const fs::directory_entry& entry : listing) {
        const std::string name = entry.path().filename().string();
        // The key is made once for each item, not at every comparison of the sort.
        items.push_back({name, UnicodeSortKey(String255(name)), entry.path()});
    }
    // A directory is listed in no fixed order. Names with equal keys are ordered by the names
    // themselves, so the order is the same at every launch.
    std::sort(items.begin(), items.end(),
              [](const Item& a, const Item& b) { return a.key != b.key ? a.key < b.key : a.name < b.name; });
    for (const Item& item : items) {
        // The status follows links, so a link to a folder is caught as a folder below, and a
        // dangling link is caught here before canonical would fail on it.
        const fs::file_status target = fs::status(item.path, error);
        if (error || !fs::exists(target)) {
            Say("Start-up item \"" + item.name + "\" skipped: the item it links to is gone.");
            continue;
        }
        if (fs::is_directory(target)) {
            Say("Start-up item \"" + item.name + "\" skipped: it is a folder.");
            continue;
        }
        // The item itself or, for a link, what it links to.
        const fs::path resolved = fs::canonical(item.path, error);
        FileSpec file{};
        Boolean isFolder = false;
        // The error is tested first, so PathToFileSpec never gets the empty path of a failed
        // canonical.
        if (error || PathToFileSpec(String2502(resolved.string()), file, isFolder) != noErr) {
            Say("Start-up item \"" + item.name + "\" skipped: it cannot be read.");
            continue;
        }
        if (!IsBookmarkFile(file)) {
            Say("Start-up item \"" + item.name + "\" skipped: it is not a bookmark file.");
            continue;
        }
        if (gOpen != nullptr)
            gOpen(file);
        else
            OpenAsDoubleClicked(file);
    }
}
