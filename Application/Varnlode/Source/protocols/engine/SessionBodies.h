// The life every session thread shares, whatever its protocol: connect once,
// run the request the session was started for, then wait idle and run every
// later request the dispatcher hands it, until it fails, its idle time runs
// out (-900038) or, for a protocol that keeps no connection, after its one
// request; then disconnect, dispose of the channel and of the session. Each
// request ends with exactly one final report. A protocol supplies only its
// own steps; its state beyond the common fields lives in its SessionContext.
//
// Runs on the session's cooperative thread; the waits are the session waits
// (SessionServices.h), so an idle session costs nothing until the dispatcher
// wakes it, its error is set or its time runs out.
#pragma once

#include "protocols/engine/ProtocolSession.h"

struct SessionBodyProcs {
    // Connects and logs in before the first request; a failure is the
    // session error, which the first request is reported with. Nil: nothing
    // to connect.
    void (*connect)(ProtocolSession& session);
    // Runs the request the session holds (state 2, progress reset). Returns
    // the request's status: a failure the connection survives is returned
    // (the session goes on); a failure of the connection is the session
    // error (the session ends). A procedure that made the final report
    // itself returns anything: the report is made once.
    OSStatus (*runRequest)(ProtocolSession& session);
    // After the last request, whatever ended the session (a failed connect
    // too): closes what connect opened. Nil: nothing to close.
    void (*disconnect)(ProtocolSession& session);
    // False for a protocol whose session ends after one request.
    Boolean keepsConnection;
};

// The whole life of the session; the record is gone when it returns.
void RunSessionBody(ProtocolSession& session, const SessionBodyProcs& procs);

// A thread entry for the engine (SetSessionBody) that runs the body with the
// procedures given.
template <const SessionBodyProcs& Procs> void* SessionThreadEntry(void* parameter) {
    RunSessionBody(*static_cast<ProtocolSession*>(parameter), Procs);
    return nullptr;
}
