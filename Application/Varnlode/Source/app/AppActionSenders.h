// The action requests the application layer sends (a plug-in command, the
// upload of a new file made from a template). The senders live with the
// transfer actions, a layer above this one: that library installs them
// here when it is loaded. Until then nothing is sent and every call
// answers -1, as a send that failed.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CoreFoundation/CFString.h"
#include "core/ItemReferences.h"
#include "model/ProtocolKinds.h"

struct AppActionSenders {
    // 'PCmd': the command of the plug-in at the path (nil: the first that
    // offers it) on the listed paths of the folder.
    SInt16 (*pluginCommand)(const SafeString& host, const SafeString& path, const SafeString& user,
                            const SafeString& password, CFStringRef command, const AEDescList& paths,
                            CFStringRef plugin);
    // 'Stor': the local file to the remote path; 0 as overwrite mode leaves
    // the choice to the transfer settings.
    SInt16 (*store)(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                    const SafeString& user, const SafeString& password, const FileSpec& file,
                    SInt32 overwriteMode);
};

void InstallAppActionSenders(const AppActionSenders& senders);
SInt16 SendAppPluginCommand(const SafeString& host, const SafeString& path, const SafeString& user,
                            const SafeString& password, CFStringRef command, const AEDescList& paths,
                            CFStringRef plugin);
SInt16 SendAppStoreRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                           const SafeString& user, const SafeString& password, const FileSpec& file,
                           SInt32 overwriteMode);
