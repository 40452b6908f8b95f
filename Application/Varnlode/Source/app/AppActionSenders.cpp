/*
 * Forwards the application layer's two action requests through one table of function pointers that
 * a higher layer fills in. Each sender tests its own pointer, so a table with one entry set still
 * answers -1 for the other. Installing copies the whole table and so replaces both entries.
 */
#include "app/AppActionSenders.h"

namespace {

AppActionSenders gSenders{nullptr, nullptr};

} // namespace

void InstallAppActionSenders(const AppActionSenders& senders) {
    gSenders = senders;
}

SInt16 SendAppPluginCommand(const SafeString& host, const SafeString& path, const SafeString& user,
                            const SafeString& password, CFStringRef command, const AEDescList& paths,
                            CFStringRef plugin) {
    return gSenders.pluginCommand ? gSenders.pluginCommand(host, path, user, password, command, paths, plugin)
                                  : SInt16(-1);
}

SInt16 SendAppStoreRequest(ProtocolKind protocol, const SafeString& host, const SafeString& path,
                           const SafeString& user, const SafeString& password, const FileSpec& file,
                           SInt32 overwriteMode) {
    return gSenders.store ? gSenders.store(protocol, host, path, user, password, file, overwriteMode)
                          : SInt16(-1);
}
