// The program's own application object: the commands of the menus that need
// no window (the collections' places, Open, Paste of a bookmark, the
// transcript, the downloads folder, Quick Look's close), the four services
// other programs hand items to, the click on the program's icon, the
// documents the desktop hands over, and the questions a quit asks before
// the windows' own: net disks still mounted, running transfers, and edited
// files whose last save has not reached the server.
//
// On the desktop a service is asked for on the command line
// ("Varnlode --service NAME ITEM..."), which the running program receives as
// the event 'Varn' 'Serv' and turns into the service event {'serv', 4} of
// its application target, one for each item.
//
// Main thread only.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "HIToolbox/Scrap.h"
#include "app/MyApplication.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

#include <string>
#include <vector>

// The services' message names.
inline constexpr const char* kGetURLService = "getURLService";
inline constexpr const char* kUploadFileService = "uploadFileService";
inline constexpr const char* kMirrorIgnoreService = "mirrorIgnoreService";
inline constexpr const char* kMirrorIncludeService = "mirrorIncludeService";

enum : AEEventClass { kServiceEventClass = 'Varn' };
enum : AEEventID { kServiceEventID = 'Serv' };
enum : AEKeyword { keyServiceMessageName = 'svmg' };
enum : EventKind { kEventServicePerform = 4 };

// What other modules tell the quit questions. While a procedure is nil its
// count is 0: nothing is asked about it.
struct QuitQuestionSources {
    // Net disks the user would leave behind by quitting (mounted, or with
    // changes not yet uploaded: the net-disk module decides).
    SInt32 (*countNetDisksToAskAbout)();
    // A file the desktop handed the program that lies in the local folder
    // of an auto upload: that auto upload takes it (true) and it is not
    // opened.
    Boolean (*takeAutoUploadItem)(const FileSpec& item);
    // Net disks' synchronisations under way: each is a running transfer too,
    // but the net-disk question has asked about it already.
    SInt32 (*countNetDiskSyncs)();
    // Of the net disks asked about, those whose changes have not all reached
    // the server (being sent, waiting, or seen and not sent yet): the
    // question says so.
    SInt32 (*countNetDisksWithUnsentChanges)();
};
void SetQuitQuestionSources(const QuitQuestionSources& sources);
// The next quit is the system's (a termination signal: logout, shutdown, a
// service manager): it asks nothing about net disks, transfers or unsent
// edits, since nobody may be there to answer and the system would end the
// program anyway; the windows' own questions stay.
void MarkNextQuitFromSystem();

class VarnlodeApplication : public MyApplication {
public:
    OSStatus InitApplication() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    // The front window comes forward; with none, a new main window opens
    // unless "IgnoreReopenApplicationEvent" is set.
    OSStatus ReopenApplication(const AppleEvent& event) override;
    // Each file of the direct object in order: an auto upload's takes it,
    // any other opens by its kind; the first failure ends the walk.
    OSStatus OpenDocuments(const AppleEvent& event, AppleEvent& reply) override;
    // Net disks, then running transfers, then edited files with a save not
    // uploaded yet, then the windows' unsaved changes.
    SInt32 CanQuit() override;

protected:
    ~VarnlodeApplication() override = default;
    // One service: its message name and the scrap that carries its item.
    OSStatus PerformService(const SafeString& message, ScrapRef scrap);
    // A command's status: this object's, else the other application-level
    // owners'; a command nobody answered is disabled.
    OSStatus UpdateStatusOrDisable(EventHandlerCallRef call, EventRef event);
};

// The application object the program makes.
MyApplication* NewVarnlodeApplication();

// 'Varn' 'Serv' for the service and its items (texts: URLs or paths).
OSStatus MakeServiceEvent(const AEAddressDesc& target, const std::string& message,
                          const std::vector<std::string>& items, AppleEvent& event);
// Its handler: each item as the service event of the application target;
// the first failing item's status is answered as the reply's direct object.
OSErr HandleServiceEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon);

// Installs the handler of 'Varn' 'Serv' and fills the program's hook that
// makes the application object.
void RegisterVarnlodeApplicationStartup(MyApplication* (**newApplicationObject)());
