// The data of an SCP transfer moves in a preemptive task on the far side of
// the session's transfer channel, straight on the socket that carries ssh's
// standard input and output, while the session thread only waits: the
// download task reads exactly the size the file record announced, the
// listing task copies a command's output to its end, the send task writes
// an upload's buffers. The records and acknowledgements around the data are
// the session's (SCPSession.h).
//
// A download whose source ends early fails (the end of the stream, or a
// minute without a byte), so a short file is never completed. Any failure
// marks the ssh connection broken.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "protocols/engine/TransferChannel.h"
#include "protocols/ssh/SSHChannelTasks.h"

enum : OSStatus { kSCPBrokenErr = -978201 };

// The download and listing tasks as producers, the send task as the
// consumer.
OSStatus SCPStartDownloadTask(TransferChannel* channel, SSHProcess* connection, SInt64 count);
OSStatus SCPStartListingTask(TransferChannel* channel, SSHProcess* connection);
OSStatus SCPStartSendTask(TransferChannel* channel, SSHProcess* connection);

OSStatus SCPTransferTask(void* channel);
OSStatus SCPListingTask(void* channel);
OSStatus SCPSendTask(void* channel);
