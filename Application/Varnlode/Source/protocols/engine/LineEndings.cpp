#include "protocols/engine/LineEndings.h"

#include <cstring>

void ConvertLineEndings(const UInt8* source, size_t sourceLength, Boolean& pendingCR, UInt8* destination,
                        size_t room, UInt8 lineEnding, size_t& consumed, size_t& produced) {
    size_t in = 0, out = 0;
    bool pending = pendingCR;
    while (in < sourceLength && out < room) {
        const UInt8 c = source[in++];
        if (c == '\r') {
            destination[out++] = lineEnding;
            pending = true;
        } else if (c == '\n') {
            if (!pending)
                destination[out++] = lineEnding;
            pending = false;
        } else {
            destination[out++] = c;
            pending = false;
        }
    }
    // The pair's LF belongs to the line ending already written.
    if (out == room && in < sourceLength && pending && source[in] == '\n') {
        ++in;
        pending = false;
    }
    consumed = in;
    produced = out;
    pendingCR = pending;
}

void ConvertLineEndingsTo(const UInt8* source, size_t sourceLength, Boolean& pendingCR, UInt8* destination,
                          size_t room, Boolean toLF, size_t& consumed, size_t& produced) {
    ConvertLineEndings(source, sourceLength, pendingCR, destination, room, toLF ? '\n' : '\r', consumed,
                       produced);
}

size_t ConvertLineEndingsInPlace(UInt8* buffer, size_t length, Boolean& pendingCR, Boolean toLF) {
    if (toLF) {
        // To LF only a CR changes (and the LF of its pair goes), so the runs
        // between CRs are found with memchr and moved whole instead of being
        // copied a byte at a time: a text download is as fast as a binary one.
        size_t in = 0, out = 0;
        bool pending = pendingCR;
        while (in < length) {
            if (pending && buffer[in] == '\n') {
                ++in;
                pending = false;
                continue;
            }
            const void* found = std::memchr(buffer + in, '\r', length - in);
            const size_t end = found != nullptr ? size_t(static_cast<const UInt8*>(found) - buffer) : length;
            if (end > in) {
                if (out != in)
                    std::memmove(buffer + out, buffer + in, end - in);
                out += end - in;
                in = end;
                pending = false;
            }
            if (found != nullptr) {
                buffer[out++] = '\n';
                ++in;
                pending = true;
            }
        }
        pendingCR = pending;
        return out;
    }
    // Writing never overtakes reading: each byte read gives at most one.
    size_t consumed = 0, produced = 0;
    ConvertLineEndingsTo(buffer, length, pendingCR, buffer, length + 1, toLF, consumed, produced);
    return produced;
}

size_t ConvertToCRLFInPlace(UInt8* buffer, size_t length, size_t, Boolean& pendingCR) {
    if (length == 0)
        return 0;
    // A leading LF right after a CR that ended the previous buffer belongs to
    // that CR, which was already written as a pair: drop it first, so that
    // the expansion below never writes over a byte it has not read yet.
    if (pendingCR && buffer[0] == '\n') {
        std::memmove(buffer, buffer + 1, length - 1);
        pendingCR = false;
        if (--length == 0)
            return 0;
    }
    // First pass: how much the text grows. A CR counts as becoming a pair;
    // the LF that already follows it takes that back.
    ptrdiff_t extra = 0;
    bool previousCR = false;
    for (size_t i = 0; i < length; ++i) {
        if (buffer[i] == '\r') {
            ++extra;
            previousCR = true;
        } else {
            if (buffer[i] == '\n')
                extra += previousCR ? -1 : 1;
            previousCR = false;
        }
    }
    const size_t newLength = size_t(ptrdiff_t(length) + extra);
    pendingCR = buffer[length - 1] == '\r';
    // Second pass, from the end: every byte moves once, and the output of a
    // prefix is never shorter than the prefix, so nothing unread is overwritten.
    size_t to = newLength;
    bool deferredLF = false;
    for (size_t from = length; from-- > 0;) {
        const UInt8 c = buffer[from];
        if (c == '\r') {
            buffer[--to] = '\n';
            buffer[--to] = '\r';
            deferredLF = false;
        } else {
            if (deferredLF) {
                buffer[--to] = '\n';
                buffer[--to] = '\r';
            }
            deferredLF = c == '\n';
            if (!deferredLF)
                buffer[--to] = c;
        }
    }
    if (deferredLF) {
        buffer[--to] = '\n';
        buffer[--to] = '\r';
    }
    return newLength;
}

size_t ConvertForLineEndingMode(UInt8* buffer, size_t length, size_t room, Boolean& pendingCR, SInt32 mode) {
    if (mode == kLineEndingCRLF)
        return ConvertToCRLFInPlace(buffer, length, room, pendingCR);
    return ConvertLineEndingsInPlace(buffer, length, pendingCR, mode == kLineEndingLF);
}

size_t ConvertBufferToCRLF(UInt8* buffer, size_t length, size_t room) {
    Boolean pending = false;
    return ConvertForLineEndingMode(buffer, length, room, pending, kLineEndingCRLF);
}
