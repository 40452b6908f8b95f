/*
 * Collects notices of finished and failed work, merges those of the same kind and result, and
 * announces them on the desktop with at most one sound per batch. Posting adds to a queue that is
 * flushed at once, or at the last release while holds are in force. A flush hands the entries to
 * the Growl service, chooses the sound and empties the queue. A click comes back with the small
 * dictionary sent along, which decides which of the installed click procedures runs. Nothing is
 * queued or flushed before start-up or after shutdown.
 */
#include "app/UserNotifications.h"

#include "CarbonCore/FSRefPath.h"
#include "CarbonCore/Processes.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFURLFileManager.h"
#include "HIToolbox/SystemSound.h"
#include "Notifications/Growl.h"
#include "core/MyDiagnostics.h"
#include "core/MyStringLists.h"
#include "core/StartupRegistry.h"
#include "core/Transcript.h"
#include "model/Preferences.h"
#include "toolkit/MyBundleResources.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// One queue entry, standing for one or more posts of the same kind and result. `lines` grows with
// each merged post, while error, returnID and path remain those of the first.
struct UserNotification {
    OSStatus error;
    std::vector<std::string> lines;
    SInt32 kind;
    std::string path; // empty: none
    SInt16 returnID;
};

// Holds nest: the queue is flushed when the count falls back to 0.
UInt32 gHolds = 0;
Boolean gDisabled = true;
std::vector<std::unique_ptr<UserNotification>> gQueue;
// Owned from start-up to shutdown. The titles and the delegate's registration dictionary are
// borrowed from inside it, so it must outlive their use.
CFDictionaryRef gTable = nullptr;
GrowlDelegate gDelegate{};
UserNotificationClickProcs gClickProcs{};
UInt32 gPosted = 0;
std::string gLastSound;
Boolean gToldNoService = false;
// Holds only sounds that were registered successfully, by file name.
std::map<std::string, SystemSoundActionID> gSounds;

constexpr size_t kDescriptionCapacity = 2502;

// The titles are an array of pairs, success then failure, by kind: kind 3 with an error reads
// index 3 * 2 + 1 = 7. A missing table, a wrong type or an index out of range gives null. The
// string is borrowed; do not release it.
CFStringRef GetUserNotificationTitle(const UserNotification& n) {
    if (gTable == nullptr)
        return nullptr;
    const void* titles = CFDictionaryGetValue(gTable, CFSTR("UserNotificationTitles"));
    if (titles == nullptr || CFGetTypeID(titles) != CFArrayGetTypeID() || n.kind < 0)
        return nullptr;
    const CFIndex index = CFIndex(n.kind) * 2 + (n.error != noErr ? 1 : 0);
    CFArrayRef array = static_cast<CFArrayRef>(titles);
    if (index >= CFArrayGetCount(array))
        return nullptr;
    const void* title = CFArrayGetValueAtIndex(array, index);
    return title != nullptr && CFGetTypeID(title) == CFStringGetTypeID() ? static_cast<CFStringRef>(title)
                                                                         : nullptr;
}

std::string UTF8(CFStringRef text) {
    if (text == nullptr)
        return {};
    const CFIndex length = CFStringGetLength(text);
    CFIndex bytes = 0;
    // The first pass has no buffer and only measures; the second fills a string of exactly that
    // size.
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false, nullptr, 0, &bytes);
    std::string s(size_t(bytes), '\0');
    CFStringGetBytes(text, CFRangeMake(0, length), kCFStringEncodingUTF8, '?', false,
                     reinterpret_cast<UInt8*>(s.data()), bytes, nullptr);
    return s;
}

CFStringRef CFStringOf(const std::string& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                   kCFStringEncodingUTF8, false);
}

// The lines joined with ", ", at most 2502 bytes, never cut inside a character.
std::string CopyUserNotificationDescription(const UserNotification& n) {
    std::string text;
    for (const std::string& line : n.lines) {
        if (!text.empty())
            text += ", ";
        text += line;
    }
    if (text.size() > kDescriptionCapacity) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte character occupies
        // bytes 2501 and 2502, the byte at 2502 is such a one, so the cut steps back to 2501 and
        // the whole character is dropped.
        size_t cut = kDescriptionCapacity;
        while (cut > 0 && (UInt8(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    return text;
}

CFDictionaryRef CreateUserNotificationClickContext(const UserNotification& n) {
    CFMutableDictionaryRef context = CFDictionaryCreateMutable(nullptr, 4, &kCFTypeDictionaryKeyCallBacks,
                                                               &kCFTypeDictionaryValueCallBacks);
    if (context == nullptr)
        return nullptr;
    // Widened to SInt32 first, because CFNumberCreate reads four bytes through the pointer and
    // returnID has only two.
    const SInt32 kind = n.kind, error = n.error, returnID = n.returnID;
    const std::pair<CFStringRef, SInt32> numbers[] = {
        {CFSTR("kind"), kind}, {CFSTR("returnID"), returnID}, {CFSTR("error"), error}};
    for (const auto& [key, value] : numbers) {
        CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
        if (number != nullptr) {
            CFDictionarySetValue(context, key, number);
            // The dictionary retains what is put in it, so the local reference is given up here,
            // as with the path below.
            CFRelease(number);
        }
    }
    // The key is left out when there is no file; the click handler then falls back to the
    // request's window. The caller releases the returned dictionary.
    if (!n.path.empty()) {
        CFStringRef path = CFStringOf(n.path);
        if (path != nullptr) {
            CFDictionarySetValue(context, CFSTR("path"), path);
            CFRelease(path);
        }
    }
    return context;
}

Boolean ProgramIsInFront() {
    // Any failing call counts as not being in front, which leads to announcing rather than to
    // silence.
    ProcessSerialNumber front{}, self{0, kCurrentProcess};
    Boolean same = false;
    return GetFrontProcess(&front) == noErr && SameProcess(&front, &self, &same) == noErr && same;
}

// A sound file of the bundle, played through the desktop's sound service.
void PlayBundleSound(const char* name) {
    // Recorded before the lookup, so it names the sound chosen even when that sound cannot be
    // played.
    gLastSound = name;
    auto found = gSounds.find(name);
    if (found == gSounds.end()) {
        CFStringRef resource = CFStringOf(name);
        CFURLRef url = resource != nullptr
                           ? CFBundleCopyResourceURL(CFBundleGetMainBundle(), resource, nullptr, nullptr)
                           : nullptr;
        if (resource != nullptr)
            CFRelease(resource);
        FSRef ref;
        SystemSoundActionID id = 0;
        const Boolean registered =
            url != nullptr && CFURLGetFSRef(url, &ref) && SystemSoundGetActionID(&ref, &id) == noErr;
        if (url != nullptr)
            CFRelease(url);
        // A failure is not remembered, so the next call looks for the file again.
        if (!registered)
            return;
        found = gSounds.emplace(name, id).first;
    }
    AlertSoundPlayCustomSound(found->second);
}

void NotificationFailed(const char* error) {
    // One transcript line per start-up is enough; without this, every flush with no service
    // running would add another.
    if (gToldNoService)
        return;
    gToldNoService = true;
    PostTranscriptString(
        String255(std::string("The desktop's notification service did not take a notification (") + error +
                  "): transfers are not announced on the desktop"));
}

void Post(const UserNotification& n) {
    CFStringRef description = CFStringOf(CopyUserNotificationDescription(n));
    CFDictionaryRef context = CreateUserNotificationClickContext(n);
    CFStringRef title = GetUserNotificationTitle(n);
    // The title serves twice, as the visible title and as the notification's name. It is borrowed
    // from the table, so only the description and context are released below.
    Growl_NotifyWithTitleDescriptionNameIconPriorityStickyClickContext(title, description, title, nullptr, 0,
                                                                       false, context);
    ++gPosted;
    if (description != nullptr)
        CFRelease(description);
    if (context != nullptr)
        CFRelease(context);
}

// False when the key is missing or holds something other than a number, so a caller's initial
// value stays in place.
Boolean ReadNumber(CFDictionaryRef context, CFStringRef key, SInt32& value) {
    const void* number = CFDictionaryGetValue(context, key);
    return number != nullptr && CFGetTypeID(number) == CFNumberGetTypeID() &&
           CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, &value);
}

} // namespace

void HoldUserNotifications() {
    if (!gDisabled)
        ++gHolds;
}

void ReleaseUserNotifications() {
    if (gDisabled || gHolds == 0)
        return;
    // Two holds and one release leave the count at 1 and announce nothing; the second release
    // flushes the whole batch together.
    if (--gHolds == 0)
        NotifyUser();
}

UInt32 UserNotificationHoldCount() {
    return gHolds;
}

void PostUserNotification(SInt32 kind, OSStatus error, SInt16 returnID, const SafeString& text,
                          const FileSpec* localFile) {
    if (gDisabled || error == userCanceledErr)
        return;
    for (const auto& queued : gQueue) {
        // Only success or failure is compared, not the code: two different errors of one kind
        // share an entry, while a success of that kind gets its own.
        if (queued->kind == kind && (queued->error == noErr) == (error == noErr)) {
            queued->lines.push_back(text.Str());
            if (gHolds == 0)
                NotifyUser();
            return;
        }
    }
    auto n = std::make_unique<UserNotification>();
    n->error = error;
    n->lines.push_back(text.Str());
    n->kind = kind;
    n->returnID = returnID;
    if (localFile != nullptr) {
        // The file need not exist: its folder's path and its name.
        FSRef folder;
        // If the folder cannot be resolved the path stays empty, and the notice is posted as one
        // without a file.
        if (MakeFolderFSRef(localFile->volume, localFile->parent, folder) == noErr)
            n->path = FSRefPathString(folder) + "/" + HFSUniStrToString(localFile->name).Str();
    }
    gQueue.push_back(std::move(n));
    if (gHolds == 0)
        NotifyUser();
}

void NotifyUser() {
    if (gDisabled)
        return;
    const Boolean front = ProgramIsInFront();
    // In front, the preference decides; in the background the notices are always offered to the
    // service.
    if (!front || GetPrefBoolean(String255("DEFAULT"), String255("PostGrowlNotificationsInForeground"))) {
        if (Growl_IsRunning()) {
            for (const auto& n : gQueue)
                Post(*n);
        } else if (!gQueue.empty()) {
            NotificationFailed("no notification service on the session bus");
        }
    }
    // Reset on each flush, so an empty name afterwards means this batch chose no sound.
    gLastSound.clear();
    // The sound follows what happened: the user's own cancel is no failure
    // and posts nothing, and a batch that only was cancelled plays nothing.
    if ((!front || GetPrefBoolean(String255("DEFAULT"), String255("PlaySoundsInForeground"))) &&
        GetPrefBoolean(String255("DEFAULT"), String255("PlaySounds")) && !gQueue.empty()) {
        Boolean failed = false;
        // One failure anywhere in the batch selects the failure sound, however many entries
        // succeeded.
        for (const auto& n : gQueue)
            failed = failed || n->error != noErr;
        PlayBundleSound(failed ? "TransferFailed.wav" : "TransferFinish.wav");
    }
    // The batch is dropped even when it was neither shown nor heard; it does not come up again at
    // a later flush.
    gQueue.clear();
}

void HandleNotificationClick(CFPropertyListRef context) {
    if (gDisabled || context == nullptr || CFGetTypeID(context) != CFDictionaryGetTypeID())
        return;
    CFDictionaryRef dictionary = static_cast<CFDictionaryRef>(context);
    SInt32 error = 0, returnID = 0;
    // The error decides where the click leads, so a context without one is ignored.
    if (!ReadNumber(dictionary, CFSTR("error"), error))
        return;
    const Boolean hasID = ReadNumber(dictionary, CFSTR("returnID"), returnID);
    const void* path = CFDictionaryGetValue(dictionary, CFSTR("path"));
    // A failure brings up the program and its transfer entry, a success with a path reveals the
    // file, and any other success brings up the program and the request's window. Procedures that
    // were not installed are passed over.
    if (error != 0) {
        if (gClickProcs.bringProgramToFront != nullptr)
            gClickProcs.bringProgramToFront();
        if (hasID && gClickProcs.showTransferEntry != nullptr)
            gClickProcs.showTransferEntry(SInt16(returnID));
    } else if (path != nullptr && CFGetTypeID(path) == CFStringGetTypeID()) {
        if (gClickProcs.revealFile != nullptr)
            gClickProcs.revealFile(UTF8(static_cast<CFStringRef>(path)));
    } else {
        if (gClickProcs.bringProgramToFront != nullptr)
            gClickProcs.bringProgramToFront();
        if (hasID && gClickProcs.selectWindowOfRequest != nullptr)
            gClickProcs.selectWindowOfRequest(SInt16(returnID));
    }
}

std::vector<QueuedNotification> QueuedUserNotifications() {
    std::vector<QueuedNotification> list;
    for (const auto& n : gQueue)
        list.push_back({n->kind, n->error, UTF8(GetUserNotificationTitle(*n)),
                        CopyUserNotificationDescription(*n), n->path});
    return list;
}

UInt32 PostedUserNotificationCount() {
    return gPosted;
}

std::string LastUserNotificationSound() {
    return gLastSound;
}

void SetUserNotificationClickProcs(const UserNotificationClickProcs& procs) {
    gClickProcs = procs;
}

OSStatus UserNotificationsStartup(SInt32&) {
    gDelegate = GrowlDelegate{};
    gDelegate.size = 56;
    gDelegate.referenceCount = 1;
    gDisabled = false;
    gHolds = 0;
    gQueue.clear();
    gToldNoService = false;
    CFDictionaryRef table = nullptr;
    OSStatus err = ReadDictionaryResource(String255("UserNotification.plist"), table);
    if (err != noErr)
        return err;
    const void* registration = CFDictionaryGetValue(table, CFSTR("GrowlRegistration"));
    if (registration == nullptr || CFGetTypeID(registration) != CFDictionaryGetTypeID()) {
        // The table has not yet been handed to gTable, so shutdown would not release it.
        CFRelease(table);
        return coreFoundationUnknownErr;
    }
    gTable = table;
    gDelegate.registrationDictionary = static_cast<CFDictionaryRef>(registration);
    gDelegate.notificationWasClicked = HandleNotificationClick;
    gDelegate.notificationFailed = NotificationFailed;
    // Comes after the delegate's fields are filled in, since this passes a pointer to the shared
    // structure.
    Growl_SetDelegate(&gDelegate);
    return noErr;
}

void UserNotificationsShutdown() {
    // Detached before the table is released, because the delegate's registration dictionary lies
    // inside it. Entries still queued are dropped without being announced.
    Growl_SetDelegate(nullptr);
    gQueue.clear();
    if (gTable != nullptr)
        CFRelease(gTable);
    gTable = nullptr;
    gDisabled = true;
    gHolds = 0;
}

void RegisterUserNotificationsStartup() {
    RegisterStartupShutdown(UserNotificationsStartup, UserNotificationsShutdown);
}
