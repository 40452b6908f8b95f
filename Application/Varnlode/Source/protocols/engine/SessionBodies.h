// The two sequences every session shares, whatever its protocol; a protocol
// supplies only its own steps, and its state beyond the common fields lives
// in its SessionContext.
//
// The session body: connect once, run the request the session was started
// for, then wait idle and run every later request the dispatcher hands it,
// until it fails, its idle time runs out (-900038) or, for a protocol that
// keeps no connection, after its one request; then disconnect, dispose of
// the channel and of the session. Each request ends with exactly one final
// report, and a request that failed before its data phase has its local
// file abandoned (a partial download kept for a resume or deleted).
//
// The channel transfer: a transfer channel, the remote size asked for, the
// local file prepared, the remote size taken and the resume offset chosen, the protocol's opening commands,
// the channel set up, the local and network tasks started, the wait for the end, the local file finished (or
// kept for a resume), the channel disposed of. A download whose protocol
// sends its transfer command ahead starts the network task, sends the
// command, and only then makes a fresh target's journal and starts the
// writer.
//
// Runs on the session's cooperative thread; the waits are the session waits
// (SessionServices.h), so an idle session costs nothing until the dispatcher
// wakes it, its error is set or its time runs out.
#pragma once

#include "protocols/engine/ProtocolSession.h"

// Whether an op's path names an item on the server (and so is resolved
// against the session's home folder before it is sent).
Boolean OpNamesRemoteItem(ProtocolOp op);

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

// What a protocol does in the channel transfer of the session's request. The
// local side follows the op: a download, listing or plug-in command writes
// the local item, an upload reads it, creating an empty file sends nothing,
// any other op (or a request without a local item) sends what comes to the
// transcript.
struct ChannelTransferProcs {
    // Learns the remote item's size into the session's total size (0
    // unknown) before the resume offset is chosen, so that a remote file now
    // smaller than a partial download's offset is fetched from 0. Nil: the
    // size is not known then.
    void (*measure)(ProtocolSession& session, void* context);
    // Opens the transfer on the server from the session's resume offset
    // (REST and RETR, an SFTP OPEN...): its status. Nil: nothing to send.
    OSStatus (*open)(ProtocolSession& session, void* context);
    // Starts the network side's task on the session's channel, set up and
    // with its local task running: its status.
    OSStatus (*startNetwork)(ProtocolSession& session, void* context);
    // While the tasks move the data: what else ends the transfer on the
    // server's side (the FTP transfer reply), its status. The wait for the
    // tasks follows in any case. Nil: the tasks' end alone.
    OSStatus (*awaitEnd)(ProtocolSession& session, void* context);
    // Puts measure's question to the server without waiting for the answer,
    // so that the local file is prepared while the server answers; measure
    // then takes the answer. Nil: measure asks and waits.
    void (*askSize)(ProtocolSession& session, void* context) = nullptr;
    // For a download: sends the transfer command once the network task has
    // started, before the local file's journal is made and its writer
    // started, so that the server works on it meanwhile; awaitEnd then waits
    // for the answer. Its status; a failure after it (the writer cannot open
    // or lock the file) aborts the channel as any failed start does. Nil:
    // awaitEnd sends it, after both tasks have started.
    OSStatus (*sendRequest)(ProtocolSession& session, void* context) = nullptr;
};

// The whole transfer; the request's status: the first failure of the open,
// a task start, awaitEnd or the channel, else the session's error. Failing
// before the data phase abandons the local file; after it the local file is
// finished as failed. The session's error is only ever set by the steps.
OSStatus RunChannelTransfer(ProtocolSession& session, const ChannelTransferProcs& procs, void* context);
