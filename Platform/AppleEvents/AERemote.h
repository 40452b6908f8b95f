// Apple Events between processes of the same user. Each process that takes
// events from others listens on a Unix-domain socket named by its pid in the
// user's private rendezvous folder (see CarbonCore/Processes.h). A
// connection is served only when the peer's uid, checked before anything is
// read, is the user's own. An event and its reply travel in a format of our
// own: a versioned, length-prefixed header, then the descriptor tree with its
// type codes; sizes are bounded and malformed input is refused.
//
// AESend reaches here for every address that is not this process: a pid
// ('kpid'), a process serial number ('psn '), a signature ('sign') or a
// bundle identifier ('bund'), the last two through the identities that
// processes declare.
#pragma once

#include "AppleEvents/AppleEvents.h"

#include <vector>

// The largest flattened descriptor accepted, and the deepest nesting.
inline constexpr size_t kAERemoteMaxPayload = 16 * 1024 * 1024;
inline constexpr int kAERemoteMaxDepth = 32;
// The most memory one descriptor may take once unflattened (its bytes, and
// the containers and items it holds); a descriptor that would take more is
// refused with memFullErr, as is one that memory runs out for.
inline constexpr size_t kAERemoteMaxDecodedSize = 64 * 1024 * 1024;

// Starts taking events from other processes of the user (first removing the
// sockets that ended processes left in the rendezvous folder): events arrive on
// the main event loop and go to the installed handlers; a reply goes back
// when the handler has finished, also when it suspended the event. Calling
// it again does nothing.
//
// Connections are read side by side, each event within three seconds of
// its connection (a second more for every megabyte a large one holds): a
// peer that sends part of an event and stops holds up nobody else, and
// when every place (or the memory the unfinished events may hold) is
// taken, the oldest unfinished connection gives way to a new one. An event
// whose sender no longer waits (its time-out ended the send with
// errAETimeout) is never handled: a receipt is sent before the handler
// runs and the event is dropped unless the receipt reached the sender in
// time; an event whose sender waits for the reply is dropped when the sender
// has gone by the time the main loop takes it.
OSStatus AERemoteStartListening();
// Told on the main thread when the process that sent an event and waits for
// its reply leaves (it ended, or its wait did: its connection closed) while
// the event is still suspended here: the sender's pid and the return id the
// event has here. The event is still answered as usual, to nobody. Nil (the
// default) tells nobody.
using AERemoteSenderGoneProc = void (*)(SInt32 sender, AEReturnID returnID);
void AERemoteSetSenderGoneProc(AERemoteSenderGoneProc proc);
// Stops taking events and removes the socket.
void AERemoteStopListening();

// The descriptor as bytes of the transport format, and back. Unflattening
// refuses (errAECorruptData) anything that is not exactly one well-formed
// descriptor within the bounds above.
//
// A send waits for nothing on the main thread or on a cooperative thread: it
// connects, writes and reads without blocking, and the main loop and the
// other threads run between its tries, all within the caller's time-out
// (errAETimeout). A process whose backlog is full is tried again until then.
// A receiver answers memFullErr to an event it cannot hold. An event sent
// with kAENoReply and kAEWantReceipt waits for the receipt: the receiver
// sends it when its main loop takes the event, before the handler runs, so
// a receiver whose loop is stuck gives errAETimeout.
OSErr AEFlattenForTransport(const AEDesc& desc, std::vector<UInt8>& bytes);
OSErr AEUnflattenFromTransport(const UInt8* bytes, size_t size, AEDesc* desc);

namespace aeinternal {

// AESend's road to another process. `event` is an Apple Event whose address
// is not this process's own pid or kCurrentProcess.
OSErr SendToOtherProcess(const AppleEvent* event, AppleEvent* reply, AESendMode sendMode,
                         AESendPriority sendPriority, SInt32 timeOutInTicks, AEIdleUPP idleProc);

} // namespace aeinternal
