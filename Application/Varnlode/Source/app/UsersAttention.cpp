#include "app/UsersAttention.h"

#include "HIToolbox/MacWindows.h"
#include "core/MyDiagnostics.h"

void WantUsersAttention(Boolean want) {
    const OSStatus err = SetWantsUserAttention(want);
    // Without a display there is nobody to ask: no window is shown either.
    if (err != noErr && err != unimpErr)
        ReportFailure("MyApplication.WantUsersAttention", err);
}
