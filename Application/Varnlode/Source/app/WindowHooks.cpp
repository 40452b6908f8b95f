#include "app/WindowHooks.h"

AlwaysShowTabsChangedProc AlwaysShowTabsChangedHook = nullptr;
CopyFrontSelectedURLsProc CopyFrontSelectedURLsHook = nullptr;
WatchFrontTransferProc WatchFrontTransferHook = nullptr;
WatchOpenedTransferProc WatchOpenedTransferHook = nullptr;
WatchOpenedTransfersProc WatchOpenedTransfersHook = nullptr;
