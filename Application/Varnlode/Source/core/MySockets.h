// Socket wrappers: options, connecting and accepting with a time-out and an
// abort descriptor, and host-name lookups. The sockets handed to them are
// non-blocking; the waits make them behave as blocking calls. Addresses are
// IPv4 and, like ports, in network byte order. Reentrant: safe in MP tasks.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "core/MyDescriptors.h"
#include "macbinary/SafeString.h"

#include <sys/socket.h>

// The raw setsockopt results.
int SetIPTypeOfService(int socket, int value);
int SetTCPNoDelay(int socket, Boolean on);
// Leaves SO_RCVBUF alone when it can be read and is at least `minimum`
// (`wasEnough`, when given, says so), else sets it.
int EnsureReceiveBufferSize(int socket, int minimum, bool* wasEnough = nullptr);
// Receive buffer of at least 65536 bytes, low-delay type of service, no Nagle delay.
void ConfigureDataReceiveSocket(int socket);
// Low-delay type of service, no Nagle delay.
void ConfigureDataSendSocket(int socket);
// The bytes waiting to be read.
OSStatus CountReadableBytes(int socket, SInt32& count);

// A connect in two steps, for a caller that must not wait for it: the first
// never waits (noErr once connected, kConnectPending while the system is
// still connecting, else the failure), the second waits for a pending one
// as ConnectWithTimeout does.
enum : OSStatus { kConnectPending = 1 };
OSStatus StartConnect(int socket, UInt32 address, UInt16 port);
OSStatus FinishConnect(int socket, int abortDescriptor, SInt32 timeout);
OSStatus ConnectWithTimeout(int socket, UInt32 address, UInt16 port, int abortDescriptor, SInt32 timeout);
// The accepted socket (-1 on failure) is non-blocking when the listening one is.
OSStatus AcceptWithTimeout(int listeningSocket, sockaddr* address, socklen_t* addressLength,
                           int& acceptedSocket, int abortDescriptor, SInt32 timeout);

// Fills `addresses` (room for `room`) with the IPv4 addresses of the name, in
// order; kNoHostAddressErr and a count of 0 when there is none.
OSStatus ResolveHostAddress(const SafeString& name, UInt32* addresses, SInt32 room, SInt32& count);
// The lookup ResolveHostAddress makes (the system's resolver), replaced by a
// test that needs one that never answers; nil puts the system's back.
using HostLookupProc = OSStatus (*)(const SafeString& name, UInt32* addresses, SInt32 room, SInt32& count);
void SetHostLookupForTesting(HostLookupProc lookup);
// The name of an address; kNoHostNameErr and an empty name for address 0 or
// when there is none.
OSStatus LookupHostName(UInt32 address, SafeString& name);
