// Test scaffolding of the tasks that move a stream on the ssh socket: the
// test thread plays the local file task on the channel's other endpoint.
#pragma once

#include "protocols/engine/TransferChannel.h"
#include "protocols/ssh/SSHChannelTasks.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace streamtest {

using Starter = OSStatus (*)(TransferChannel*, SSHProcess*);

inline void AwaitTasks(TransferChannel* channel) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ChannelTasksRunning(channel) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ChannelTasksRunning(channel)) {
        ADD_FAILURE() << "the task did not end";
        TransferChannelAbort(channel, userCanceledErr);
        while (ChannelTasksRunning(channel))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Received {
    OSStatus status = 1;
    bool ended = false;
    std::string data;
    std::vector<std::pair<UInt32, SInt64>> buffers; // length, end position
    SInt64 position = -1;
};

// Runs a producer task from the stream position `start` and takes what it
// posts until the end or a failure.
inline Received Receive(SSHProcess* connection, SInt64 start, Starter starter) {
    Received r;
    TransferChannel* channel = nullptr;
    EXPECT_EQ(TransferChannelCreate(channel), noErr);
    channel->startPosition = start;
    EXPECT_EQ(starter(channel, connection), noErr);
    while (ChannelStatus(channel) == noErr) {
        SInt32 kind = 0;
        ChannelBuffer* buffer = nullptr;
        ChannelGetFullBuffer(channel, kind, buffer);
        if (kind == kChannelEnd) {
            r.ended = true;
            break;
        }
        if (kind != kChannelBuffer)
            break;
        r.data.append(reinterpret_cast<const char*>(buffer->data), buffer->length);
        r.buffers.emplace_back(buffer->length, buffer->endPosition);
        ChannelReleaseBuffer(channel, buffer);
    }
    AwaitTasks(channel);
    r.status = ChannelStatus(channel);
    r.position = SSHTaskRecordOf(channel->producer).position;
    TransferChannelDispose(channel);
    return r;
}

// Runs a consumer task fed with buffers of the sizes (byte i of the stream
// is i mod 251), then the end; `afterEnd` runs once the end is posted.
inline OSStatus Send(SSHProcess* connection, const std::vector<size_t>& sizes, Starter starter,
                     const std::function<void()>& afterEnd) {
    TransferChannel* channel = nullptr;
    EXPECT_EQ(TransferChannelCreate(channel), noErr);
    EXPECT_EQ(starter(channel, connection), noErr);
    SInt64 position = 0;
    for (size_t size : sizes) {
        ChannelBuffer* buffer = nullptr;
        ChannelGetFreeBuffer(channel, buffer);
        if (buffer == nullptr)
            break;
        for (size_t i = 0; i < size; ++i)
            buffer->data[i] = UInt8((position + SInt64(i)) % 251);
        position += SInt64(size);
        buffer->length = UInt32(size);
        buffer->endPosition = position;
        ChannelPostFullBuffer(channel, buffer);
    }
    if (ChannelStatus(channel) == noErr)
        ChannelPostEnd(channel);
    if (afterEnd)
        afterEnd();
    AwaitTasks(channel);
    const OSStatus status = ChannelStatus(channel);
    TransferChannelDispose(channel);
    return status;
}

// Exactly n bytes from the descriptor (non-blocking), waiting up to a minute.
inline std::string ReadExactly(int descriptor, size_t n) {
    std::string bytes;
    char chunk[65536];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bytes.size() < n && std::chrono::steady_clock::now() < deadline) {
        pollfd p{descriptor, POLLIN, 0};
        poll(&p, 1, 100);
        const ssize_t got = read(descriptor, chunk, std::min(sizeof chunk, n - bytes.size()));
        if (got > 0)
            bytes.append(chunk, size_t(got));
        else if (got == 0)
            break;
    }
    EXPECT_EQ(bytes.size(), n);
    return bytes;
}

} // namespace streamtest
