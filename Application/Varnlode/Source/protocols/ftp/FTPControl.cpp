#include "protocols/ftp/FTPControl.h"

#include "CarbonCore/Timing.h"
#include "CoreFoundation/CFString.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyDescriptors.h"
#include "core/MyDiagnostics.h"
#include "core/MyMemory.h"
#include "core/MyStringUtils.h"
#include "core/MyTextEncodings.h"
#include "model/HostSettings.h"
#include "protocols/ftp/FTPReplyParsers.h"
#include "protocols/engine/SessionServices.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kTLSReadPiece = 256;
constexpr size_t kPlainReadPiece = 4096;
constexpr UInt32 kCommandWriteTicks = 299;
constexpr SInt64 kControlTickMicroseconds = 1000000 / 60;

void WriteTranscript(std::string_view bytes) {
    if (DebugLineProc output = DebugLineOutput.load())
        output(bytes.data(), SInt32(bytes.size()));
}

// Every CR, LF and CR LF becomes one CR; a CR LF split over two reads is one
// line end because the CR is remembered.
void AppendConverted(FTPSession& ftp, const char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        char c = bytes[i];
        if (c == '\n') {
            if (!ftp.pendingCR)
                ftp.received.push_back('\r');
            ftp.pendingCR = false;
        } else {
            ftp.received.push_back(c);
            ftp.pendingCR = c == '\r';
        }
    }
}

Boolean ChannelAborted(void* channel) {
    return ChannelStatus(static_cast<TransferChannel*>(channel)) != noErr;
}

// Waits on the session's thread for the command connection's socket (the
// way a TLS step wants it), the session's error and, with a channel, its
// abort (which wakes the waiting threads), at most `ticks`. True when the
// socket ended it; the caller looks at everything else again.
Boolean WaitForControlSocket(FTPSession& ftp, Boolean writing, SInt64 ticks) {
    CooperativeWaitSource source;
    source.descriptor = ftp.control->socket;
    source.mode = writing || ControlConnectionWantsWrite(ftp.control) ? kWaitForWrite : kWaitForRead;
    if (ftp.session->channel != nullptr) {
        source.condition = ChannelAborted;
        source.context = ftp.session->channel;
    }
    SInt32 which = 0;
    return SessionWait(*ftp.session, source, std::max<SInt64>(ticks, 1) * kControlTickMicroseconds, which) ==
               noErr &&
           which == kWaitEndedByDescriptor;
}

// Until the server's bytes may be there: a reply is taken the moment it
// comes, without spinning meanwhile. While the session's transfer runs the
// wait lasts at most a tick, so that its progress is taken; otherwise until
// the reply time-out or the reply's deadline (0 none). Under TLS this is only reached once the library's own
// buffer is empty, so the socket is the right thing to watch there too.
// True when the socket has something to read.
Boolean WaitForServerBytes(FTPSession& ftp, UInt32 start, UInt32 deadline) {
    SInt64 ticks = SInt64(ftp.replyTimeout) - SInt64(UInt32(TickCount() - start)) + 1;
    if (deadline != 0)
        ticks = std::min<SInt64>(ticks, SInt64(SInt32(deadline - TickCount())) + 1);
    if (ChannelBusy(*ftp.session))
        ticks = 1;
    return WaitForControlSocket(ftp, false, ticks);
}

CFStringEncoding SessionEncoding(FTPSession& ftp) {
    return ftp.session->textEncoding == -1 ? kCFStringEncodingUTF8
                                           : CFStringEncoding(ftp.session->textEncoding);
}

} // namespace

Boolean IsSecureControlConnection(FTPSession& ftp) {
    return ftp.control != nullptr && ControlConnectionIsTLS(ftp.control);
}

void LogSecureMark(FTPSession& ftp) {
    if (IsSecureControlConnection(ftp))
        WriteTranscript("\xC2\xA7");
}

void LogFTPCommand(FTPSession& ftp, const SafeString& command) {
    LogSecureMark(ftp);
    std::string_view text = command.View();
    auto startsWith = [&](std::string_view prefix) {
        if (text.size() < prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            char c = text[i];
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
            if (c != prefix[i])
                return false;
        }
        return true;
    };
    if (startsWith("PASS ") || startsWith("ACCT ")) {
        std::string masked(text.substr(0, 5));
        masked += "*****";
        DebugLogLine(masked);
    } else {
        DebugLogLine(command);
    }
}

Boolean TakeReplyLine(FTPSession& ftp, SafeString& line) {
    size_t end = ftp.received.find('\r');
    if (end == std::string::npos) {
        line.Assign(std::string_view());
        return false;
    }
    std::string raw = ftp.received.substr(0, end);
    ftp.received.erase(0, end + 1);

    CFStringEncoding encoding = SessionEncoding(ftp);
    Boolean switched = false;
    // Most replies are plain ASCII, which UTF-8 (the default) reads as it is.
    const bool ascii = std::all_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii && encoding == kCFStringEncodingUTF8) {
        line.Assign(raw);
    } else {
        Handle bytes = nullptr;
        Handle text = nullptr;
        OSStatus status = MyPtrToHand(raw.data(), Size(raw.size()), bytes);
        if (status == noErr)
            status = ConvertNetTextToUTF8(bytes, encoding, switched, text);
        if (status == noErr && text != nullptr)
            line.Assign(*text, size_t(MyGetHandleSize(text)));
        else
            line.Assign(raw);
        MyDisposeHandle(bytes);
        MyDisposeHandle(text);
    }
    if (switched) {
        ftp.session->textEncoding = SInt32(kCFStringEncodingISOLatin1);
        SetHostCharsetToLatin1(ftp.session->hostName);
    }
    LogSecureMark(ftp);
    DebugLogLine(line);
    return true;
}

OSStatus ReadReplyLine(FTPSession& ftp, SafeString& line, FTPIdleProc idle, UInt32 deadline) {
    UInt32 start = TickCount();
    UInt32 slice = start; // when this thread last let the others run
    OSStatus status = noErr;
    do {
        if (TakeReplyLine(ftp, line))
            return noErr;
        if (ftp.received.size() > kMaxReplyLine)
            return kReplyLineTooLongErr;
        // A read that never blocks takes what has come (and shows a server's
        // close, which would otherwise wait out the whole reply time-out);
        // under TLS a piece at a time. Never more than the longest line allows.
        char piece[kPlainReadPiece];
        const size_t room = kMaxReplyLine + 1 - std::min(ftp.received.size(), kMaxReplyLine);
        const Boolean tls = ControlConnectionIsTLS(ftp.control);
        const size_t most = tls ? kTLSReadPiece : sizeof piece;
        const SInt32 want = SInt32(std::min(most, room));
        SInt32 count = 0;
        // Once the socket was found empty (a command has just gone out, or
        // a plain read took less than it asked for), a read could only fail:
        // the socket is waited for first. Bytes the TLS layer holds are read
        // at once, for the socket would not tell of them.
        const Boolean waitFirst = ftp.socketDrained && !ControlConnectionHoldsBytes(ftp.control);
        if (waitFirst) {
            ftp.socketDrained = !WaitForServerBytes(ftp, start, deadline);
            // The wait has let the others run.
            slice = TickCount();
        } else {
            status = ControlConnectionRead(ftp.control, piece, want, count);
            ftp.socketDrained = !tls && status == noErr && count < want;
        }
        if (count > 0) {
            start = TickCount();
            AppendConverted(ftp, piece, size_t(count));
            // A server that never stops sending (an endless multi-line
            // reply) must not keep the other threads from running.
            if (start != slice) {
                SessionYield(*ftp.session);
                slice = TickCount();
            }
        } else if (status == noErr && !waitFirst && !ftp.socketDrained) {
            // A TLS read that took no whole record.
            ftp.socketDrained = !WaitForServerBytes(ftp, start, deadline);
            slice = TickCount();
        }
        if (status == noErr && idle != nullptr)
            idle(ftp);
        // A running transfer of this session keeps the wait for its reply alive.
        if (ChannelBusy(*ftp.session))
            start = TickCount();
        if (status == noErr && TickCount() - start > ftp.replyTimeout)
            status = kReplyTimedOutErr;
        if (status == noErr && deadline != 0 && SInt32(TickCount() - deadline) > 0)
            status = kReplyTimedOutErr;
        if (status == noErr)
            status = ftp.session->error;
        if (status == noErr && ftp.session->channel != nullptr)
            status = ChannelStatus(ftp.session->channel);
    } while (status == noErr);
    return status;
}

Boolean IsReplyLine(const SafeString& line, char separator) {
    std::string_view text = line.View();
    return text.size() >= 4 && IsDigitChar(text[0]) && IsDigitChar(text[1]) && IsDigitChar(text[2]) &&
           text[3] == separator;
}

namespace {

void NoteFolderUnread(FTPSession& ftp, const SafeString& line) {
    if (ftp.replySaidFolderUnread || !ReplyLineSaysFolderUnread(line))
        return;
    ftp.replySaidFolderUnread = true;
    ftp.folderUnreadLine.Assign(line);
}

} // namespace

OSStatus ReadFTPReply(FTPSession& ftp, SInt32& code, SafeString& line, FTPIdleProc idle) {
    ftp.replySaidFolderUnread = false;
    OSStatus status = ReadReplyLine(ftp, line, idle);
    if (status == noErr)
        NoteFolderUnread(ftp, line);
    if (status == noErr && IsReplyLine(line, '-')) {
        // Bytes keep coming, so the time-out without a byte never ends this:
        // the whole reply gets one deadline (never 0, which means none).
        UInt32 deadline = TickCount() + ftp.replyTimeout;
        if (deadline == 0)
            deadline = 1;
        SInt32 lines = 1;
        do {
            if (++lines > kMaxReplyLines)
                status = kReplyTooManyLinesErr;
            else
                status = ReadReplyLine(ftp, line, idle, deadline);
            if (status == noErr)
                NoteFolderUnread(ftp, line);
        } while (status == noErr && !IsReplyLine(line, ' '));
    }
    code = 500;
    if (status != noErr)
        return status;
    if (IsReplyLine(line, ' ')) {
        std::string_view text = line.View();
        SInt32 n = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
        if (n >= 100 && n <= 599)
            code = n;
    }
    return noErr;
}

namespace {

// Writes command lines whole, waiting while the socket takes nothing, at
// most kCommandWriteTicks; a failure becomes the session error.
OSStatus WriteCommandBytes(FTPSession& ftp, const char* bytes, SInt32 length) {
    OSStatus status = noErr;
    SInt32 sent = 0;
    const UInt32 start = TickCount();
    for (;;) {
        SInt32 written = 0;
        status = ControlConnectionWrite(ftp.control, bytes + sent, length - sent, written);
        sent += written;
        if (status == noErr && sent == length)
            break;
        if (status != noErr && status != kControlWouldBlock)
            break;
        const SInt64 left = SInt64(kCommandWriteTicks) - SInt64(UInt32(TickCount() - start));
        if (left < 0) {
            status = kReplyTimedOutErr;
            break;
        }
        // Until the socket takes more (or the session fails or the engine stops).
        WaitForControlSocket(ftp, true, left + 1);
        if (GetEngineStopFlag())
            SetSessionError(*ftp.session, kEngineStoppedErr);
        if (ftp.session->error != noErr) {
            status = ftp.session->error;
            break;
        }
    }
    // The reply cannot have come yet.
    if (status == noErr)
        ftp.socketDrained = true;
    SetSessionError(*ftp.session, status);
    return status;
}

} // namespace

OSStatus SendFTPCommand(FTPSession& ftp, const SafeString& command) {
    // A CR, LF or NUL (say, decoded from a URL's %0D%0A) would end this
    // command early and make the rest a command of its own.
    if (command.View().find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        SetSessionError(*ftp.session, paramErr);
        return paramErr;
    }
    if (command.View().size() > kMaxCommandLine) {
        SetSessionError(*ftp.session, paramErr);
        return paramErr;
    }
    std::string line(command.View());
    line += "\r\n";

    Handle bytes = nullptr;
    OSStatus status = MyPtrToHand(line.data(), Size(line.size()), bytes);
    CFStringEncoding encoding = SessionEncoding(ftp);
    if (status == noErr && encoding != kCFStringEncodingUTF8) {
        Handle converted = nullptr;
        if (ConvertUTF8ToNetText(bytes, encoding, converted) == noErr && converted != nullptr) {
            MyDisposeHandle(bytes);
            bytes = converted;
        }
    }
    if (status == noErr && size_t(MyGetHandleSize(bytes)) > kMaxCommandLine + 2)
        status = paramErr;
    if (status != noErr) {
        MyDisposeHandle(bytes);
        SetSessionError(*ftp.session, status);
        return status;
    }
    LogFTPCommand(ftp, command);
    const SInt32 length = SInt32(MyGetHandleSize(bytes));
    if (ftp.holdingCommands) {
        ftp.heldCommands.append(*bytes, size_t(length));
        MyDisposeHandle(bytes);
        return noErr;
    }
    status = WriteCommandBytes(ftp, *bytes, length);
    MyDisposeHandle(bytes);
    return status;
}

void HoldFTPCommands(FTPSession& ftp) {
    ftp.holdingCommands = true;
}

OSStatus SendHeldFTPCommands(FTPSession& ftp) {
    ftp.holdingCommands = false;
    std::string held;
    held.swap(ftp.heldCommands);
    return held.empty() ? OSStatus(noErr) : WriteCommandBytes(ftp, held.data(), SInt32(held.size()));
}

OSStatus AwaitControlConnection(FTPSession& ftp) {
    const auto finished = [](void* c) -> Boolean {
        Boolean done = false;
        ControlConnectionIsConnected(static_cast<ControlConnection*>(c), done);
        return done;
    };
    for (;;) {
        Boolean done = false;
        OSStatus status = ControlConnectionIsConnected(ftp.control, done);
        if (done || status != noErr)
            return status;
        // The connect task wakes the waiting threads when it ends.
        status = SessionWaitUntil(*ftp.session, finished, ftp.control, -1);
        if (status != noErr)
            return status;
    }
}

OSStatus RunControlTLSStep(FTPSession& ftp, OSStatus (*step)(ControlConnection*), UInt32 ticks) {
    const UInt32 start = TickCount();
    for (;;) {
        OSStatus status = step(ftp.control);
        if (status != 1)
            return status;
        const SInt64 left = SInt64(ticks) - SInt64(UInt32(TickCount() - start));
        if (left < 0)
            return kReplyTimedOutErr;
        WaitForControlSocket(ftp, false, left + 1);
        if (GetEngineStopFlag())
            SetSessionError(*ftp.session, kEngineStoppedErr);
        if (ftp.session->error != noErr)
            return ftp.session->error;
    }
}
