#include "protocols/engine/SessionBodies.h"

#include "CarbonCore/Timing.h"
#include "protocols/engine/SessionServices.h"

void RunSessionBody(ProtocolSession& s, const SessionBodyProcs& procs) {
    ProtocolSession* session = &s;
    s.state = kSessionRunning;
    ResetSessionProgress(s);
    if (s.error == noErr && procs.connect != nullptr)
        procs.connect(s);
    // A failed connect is the first request's answer.
    if (s.error != noErr)
        FinishSessionRequest(s, s.error);

    while (s.error == noErr) {
        s.state = kSessionRunning;
        ResetSessionProgress(s);
        const OSStatus status = procs.runRequest(s);
        FinishSessionRequest(s, s.error != noErr ? s.error : status);
        if (s.error != noErr || !procs.keepsConnection)
            break;
        s.idleSince = TickCount();
        s.state = kSessionIdle;
        SessionIdleWait(s);
        if (s.state != kSessionAssigned)
            SetSessionError(s, kSessionIdleTimeoutErr);
    }

    // A request handed over as the session ended hears why it ended.
    FinishSessionRequest(s, s.error);
    if (procs.disconnect != nullptr)
        procs.disconnect(s);
    TransferChannelDispose(s.channel);
    DisposeSession(session);
}
