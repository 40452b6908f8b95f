/*
 * Defines the hook variables, nil until assigned elsewhere, and filters what the listing hook
 * answers before a caller sees it.
 */
#include "app/WindowHooks.h"

#include "model/URLStrings.h"

AlwaysShowTabsChangedProc AlwaysShowTabsChangedHook = nullptr;
CopyFrontSelectedURLsProc CopyFrontSelectedURLsHook = nullptr;
WatchFrontTransferProc WatchFrontTransferHook = nullptr;
WatchOpenedTransferProc WatchOpenedTransferHook = nullptr;
WatchOpenedTransfersProc WatchOpenedTransfersHook = nullptr;
CopyFrontListingURLProc CopyFrontListingURLHook = nullptr;

Boolean GetFrontListingURL(SafeString& url) {
    url.length = 0;
    // The hook writes here, so a URL refused below never reaches the caller.
    String2502 found;
    if (CopyFrontListingURLHook == nullptr || !CopyFrontListingURLHook(found))
        return false;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    // The parsed parts are dropped; only success and the protocol decide.
    if (!ParseURL(found, protocol, action, host, path, user, password) || IsHTTPProtocol(protocol))
        return false;
    url.Assign(found);
    return url.length > 0;
}
