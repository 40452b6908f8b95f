// Custom alert sounds through libcanberra; the system beep through Qt.
#include "HIToolbox/SystemSound.h"

#include "CarbonCore/AlertSound.h"
#include "HIToolbox/HIToolboxInternal.h"

#include <QApplication>
#include <QThread>

#include <canberra.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex gLock;
std::map<SystemSoundActionID, std::string>& Sounds() {
    static auto* sounds = new std::map<SystemSoundActionID, std::string>;
    return *sounds;
}
SystemSoundActionID gNextID = 1;
UInt32 gCustomPlays = 0;

// ALSA, which the sound library falls back on without a sound server,
// reports a missing sound card on the terminal from inside the library. A
// machine without a sound card is no error here: its reports are dropped.
// The library is looked up at run time (the one the sound library loads);
// without it there is nothing to quiet.
void QuietALSA(const char*, int, const char*, int, const char*, ...) {}

void QuietSoundLibrary() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (alsa == nullptr)
        return;
    auto setHandler = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (setHandler != nullptr)
        setHandler(&QuietALSA);
    // Left loaded: the handler lives in it for the process's life.
}

// One context for the process, opened on the first play; nil when the sound
// service cannot be had (no device, no daemon), which silences custom sounds.
ca_context* Context() {
    static ca_context* context = [] {
        QuietSoundLibrary();
        ca_context* c = nullptr;
        if (ca_context_create(&c) != CA_SUCCESS)
            return static_cast<ca_context*>(nullptr);
        ca_context_change_props(c, CA_PROP_APPLICATION_NAME, "Varnlode", nullptr);
        if (ca_context_open(c) != CA_SUCCESS) {
            ca_context_destroy(c);
            return static_cast<ca_context*>(nullptr);
        }
        return c;
    }();
    return context;
}

void QtBeep() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    if (QThread::currentThread() == app->thread())
        QApplication::beep();
    else
        QMetaObject::invokeMethod(
            app, [] { QApplication::beep(); }, Qt::QueuedConnection);
}

} // namespace

void InstallQtBeeper() {
    SetAlertSoundBeeper(&QtBeep);
}

OSStatus SystemSoundGetActionID(const FSRef* userFile, SystemSoundActionID* outAction) {
    if (userFile == nullptr || outAction == nullptr)
        return paramErr;
    UInt8 path[4096];
    if (FSRefMakePath(userFile, path, sizeof path) != noErr)
        return fnfErr;
    struct stat st {};
    if (stat(reinterpret_cast<const char*>(path), &st) != 0 || !S_ISREG(st.st_mode))
        return fnfErr;
    std::lock_guard<std::mutex> guard(gLock);
    SystemSoundActionID id = gNextID++;
    Sounds()[id] = reinterpret_cast<const char*>(path);
    *outAction = id;
    return noErr;
}

OSStatus SystemSoundRemoveActionID(SystemSoundActionID inAction) {
    std::lock_guard<std::mutex> guard(gLock);
    return Sounds().erase(inAction) == 1 ? OSStatus(noErr) : OSStatus(paramErr);
}

OSStatus SystemSoundRemoveCompletionRoutine(SystemSoundActionID inAction) {
    std::lock_guard<std::mutex> guard(gLock);
    return Sounds().count(inAction) == 1 ? OSStatus(noErr) : OSStatus(paramErr);
}

void AlertSoundPlayCustomSound(SystemSoundActionID inAction) {
    std::string path;
    {
        std::lock_guard<std::mutex> guard(gLock);
        auto it = Sounds().find(inAction);
        if (it == Sounds().end())
            return;
        path = it->second;
        gCustomPlays++;
    }
    // A sound belongs to a desktop: without a display nobody is there to
    // hear it, and the sound library is not even opened (it would complain
    // on the terminal about the missing sound card).
    if (!EnsureGuiApplication())
        return;
    if (ca_context* c = Context())
        ca_context_play(c, 0, CA_PROP_MEDIA_FILENAME, path.c_str(), CA_PROP_EVENT_DESCRIPTION, "alert",
                        nullptr);
}

UInt32 SystemSoundActionIDCount() {
    std::lock_guard<std::mutex> guard(gLock);
    return UInt32(Sounds().size());
}

UInt32 AlertSoundCustomPlayCount() {
    std::lock_guard<std::mutex> guard(gLock);
    return gCustomPlays;
}
