#include "protocols/ssh/SFTPListing.h"

#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/StringCache.h"
#include "core/Transcript.h"
#include "protocols/engine/LinkedList.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ssh/SFTPOperations.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

// States of a folder's conversation.
enum : SInt32 {
    kFolderQueued = 1,
    kFolderOpening = 2,
    kFolderReading = 3,
    kFolderClosing = 4,
    kFolderClosed = 5, // its CLOSE answered, its lines not yet written
};

// The file-type bits of a mode.
constexpr UInt32 kModeTypeMask = 0170000;
constexpr UInt32 kModeLink = 0120000;
constexpr UInt32 kModeFile = 0100000;

// A link of a listing of one folder: its line waits until STAT has said
// what the link leads to.
struct HeldLink {
    std::string name, longName;
    SFTPAttributes attributes;
};

struct SFTPFolderRequest {
    UInt32 id;
    SInt32 state;
    SFTPHandle* handle; // nil until the HANDLE reply
    std::string* text;  // recursive listings: the folder's lines while another folder writes
    SafeString* name;   // the path below the listed folder as the server spells it, in the pool
    Boolean paused;     // its lines reached the holding limit: no READDIR until it writes
    UInt32 entries;     // the entries its READDIR replies named so far
};

Boolean ListingHoldsLineBreak(const SafeString& s) {
    return s.View().find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A string the packet holds whole; one longer than the receiving string is
// passed over (`skipped`), so that one entry's name cannot fail the rest.
OSStatus GetStringOrSkip(PacketBuffer& buffer, SafeString& s, Boolean& skipped) {
    skipped = false;
    const UInt32 at = buffer.readPosition;
    UInt32 n = 0;
    if (OSStatus err = PacketGetUInt32(buffer, n))
        return err;
    buffer.readPosition = at;
    if (n <= s.capacity)
        return PacketGetString(buffer, s);
    s.length = 0;
    skipped = true;
    return PacketSkipString(buffer);
}

class Listing {
public:
    Listing(SFTPSession& sftp, FSIORefNum file) : sftp_(sftp), session_(*sftp.session), file_(file) {}
    ~Listing() {
        if (pending_ != nullptr) {
            LinkedListIterator it;
            for (LinkedListFirst(pending_, it); !LinkedListAtEnd(it); LinkedListNext(it)) {
                LinkedListData value;
                LinkedListValue(it, value);
                Free(reinterpret_cast<SFTPFolderRequest*>(value));
            }
            LinkedListDispose(pending_);
        }
        if (names_ != nullptr)
            names_->Destroy();
    }

    void Run() {
        session_.phase = kSFTPPhaseTransfer;
        LinkedListNew(pending_);
        names_ = StringCacheObject::New();
        if (pending_ == nullptr || names_ == nullptr)
            SetSessionError(session_, memFullErr);
        SFTPDecodePath(session_.path, base_);
        Queue(String15(""));
        SendQueued();
        while (session_.error == noErr && !LinkedListIsEmpty(pending_))
            HandleReply();
        ResolveLinks();
    }

private:
    void Free(SFTPFolderRequest* r) {
        delete r->handle;
        delete r->text;
        delete r;
    }

    void Remove(SFTPFolderRequest* r) {
        LinkedListRemoveValue(pending_, reinterpret_cast<LinkedListData>(r));
        Free(r);
    }

    void Queue(const SafeString& name) {
        if (session_.error != noErr)
            return;
        // The names still to list are the server's to multiply (a folder
        // whose READDIR never ends can name folders without end): beyond
        // this many the listing fails rather than grow for ever.
        if (queued_ >= kSFTPMaxFoldersWaiting) {
            DebugLogLine(std::string_view("The listing names more folders than it can hold"));
            SetSessionError(session_, kSFTPListingTooLargeErr);
            return;
        }
        auto* r = new (std::nothrow) SFTPFolderRequest{0, kFolderQueued, nullptr, nullptr, nullptr, false, 0};
        if (r == nullptr) {
            SetSessionError(session_, memFullErr);
            return;
        }
        const OSStatus err = names_->Add(name, r->name);
        if (err != noErr) {
            SetSessionError(session_, err);
            Free(r);
            return;
        }
        r->id = nextID_;
        nextID_ = nextID_ == 0xFFFFFFFF ? 2 : nextID_ + 1; // 0 and 1 are never the listing's
        LinkedListAppend(pending_, r);
        ++queued_;
    }

    // The folder's path as the wire carries it; false when it would not fit.
    Boolean WirePath(const SafeString& name, SafeString& path) const {
        std::string joined = base_.Str();
        if (!name.Empty()) {
            if (!joined.empty() && joined.back() != '/')
                joined += '/';
            joined += name.View();
        }
        path.Assign(joined);
        return joined.size() <= path.capacity;
    }

    // The first folder, in the order they were queued, that matches.
    template <class Matches> SFTPFolderRequest* First(Matches matches) {
        LinkedListIterator it;
        for (LinkedListFirst(pending_, it); !LinkedListAtEnd(it); LinkedListNext(it)) {
            LinkedListData value;
            LinkedListValue(it, value);
            auto* r = reinterpret_cast<SFTPFolderRequest*>(value);
            if (matches(*r))
                return r;
        }
        return nullptr;
    }

    void SendQueued() {
        while (session_.error == noErr && inFlight_ < kSFTPFoldersInFlight) {
            SFTPFolderRequest* r = First([](const SFTPFolderRequest& f) { return f.state == kFolderQueued; });
            if (r == nullptr)
                return;
            String2502 path;
            WirePath(*r->name, path);
            PacketBufferReset(session_.packet);
            PacketPutString(session_.packet, path);
            SFTPWritePacket(sftp_, kSFTPOpendir, true, r->id);
            SFTPLogPacket(sftp_, kSFTPOpendir, path);
            if (session_.error == noErr) {
                ++inFlight_;
                --queued_;
                r->state = kFolderOpening;
            }
        }
    }

    SFTPFolderRequest* Find(UInt32 id) {
        return First([id](const SFTPFolderRequest& f) { return f.id == id && f.state != kFolderClosed; });
    }

    void ReadNext(SFTPFolderRequest& r) {
        PacketBufferReset(session_.packet);
        PacketPutShortString(session_.packet, *r.handle);
        SFTPWritePacket(sftp_, kSFTPReaddir, true, r.id);
        SFTPLogPacket(sftp_, kSFTPReaddir);
    }

    void Write(const std::string& text) {
        if (text.empty() || session_.error != noErr)
            return;
        PostTranscriptData(text.data(), SInt32(text.size()), 1);
        SetSessionError(session_, WriteForkAtMark(file_, text.size(), text.data()));
    }

    // A recursive listing writes one folder's section at a time, header and
    // lines together: the current folder's lines go to the file as they
    // come; the others' wait in memory, each up to kSFTPHeldListingBytes,
    // beyond which it reads no more until its turn. So a folder whose
    // READDIR never ends costs the file, never the memory. When the current
    // folder is done, the next one with lines writes what it held and
    // carries on as the current one.
    void TakeTurns() {
        while (current_ == nullptr && session_.error == noErr) {
            SFTPFolderRequest* next = First([](const SFTPFolderRequest& f) { return f.text != nullptr; });
            if (next == nullptr)
                return;
            Write(*next->text);
            delete next->text;
            next->text = nullptr;
            if (next->state == kFolderClosed) {
                Remove(next);
                --inFlight_;
            } else if (next->state == kFolderReading) {
                current_ = next;
                if (next->paused) {
                    next->paused = false;
                    ReadNext(*next);
                }
            }
        }
    }

    void HandleReply() {
        UInt8 type = 0;
        UInt32 id = 0;
        SFTPReadPacket(sftp_, type, true, id);
        SFTPFolderRequest* r = session_.error == noErr ? Find(id) : nullptr;
        if (session_.error == noErr && r == nullptr)
            SetSessionError(session_, kSFTPUnexpectedReplyErr);
        if (session_.error == noErr) {
            switch (r->state * 1000 + type) {
            case kFolderOpening * 1000 + kSFTPStatus:
                // A folder that cannot be opened fails the listing.
                SFTPHandleStatus(sftp_, kSFTPStatusFailsSession);
                break;
            case kFolderOpening * 1000 + kSFTPHandleReply: {
                auto* handle = new (std::nothrow) SFTPHandle{};
                if (handle == nullptr) {
                    SetSessionError(session_, memFullErr);
                    break;
                }
                r->handle = handle;
                SetSessionError(session_, PacketGetShortString(session_.packet, *handle));
                if (session_.error != noErr)
                    break;
                if (session_.recursiveListing) {
                    r->text = new (std::nothrow) std::string;
                    if (r->text == nullptr) {
                        SetSessionError(session_, memFullErr);
                        break;
                    }
                    *r->text = r->name->Empty() ? std::string("\r.:\r") : "\r./" + r->name->Str() + ":\r";
                    session_.bytesDone += SInt64(r->text->size());
                }
                ReadNext(*r);
                r->state = kFolderReading;
                TakeTurns();
                break;
            }
            case kFolderReading * 1000 + kSFTPName:
                WriteLines(*r);
                if (session_.error != noErr)
                    break;
                if (r->text != nullptr && r->text->size() >= kSFTPHeldListingBytes)
                    r->paused = true;
                else
                    ReadNext(*r);
                break;
            case kFolderReading * 1000 + kSFTPStatus: {
                UInt32 status = 0;
                String2502 message;
                SetSessionError(session_, SFTPReadStatus(session_.packet, status, message));
                if (session_.error != noErr)
                    break;
                SFTPLogStatus(sftp_, status, message);
                if (status != kSFTPStatusEOF) {
                    SetSessionError(session_, SFTPStatusError(status));
                    break;
                }
                SFTPClose(sftp_, *r->handle, r->id);
                r->state = kFolderClosing;
                if (r == current_)
                    current_ = nullptr;
                TakeTurns();
                break;
            }
            case kFolderClosing * 1000 + kSFTPStatus:
                // The CLOSE's answer; what it says changes nothing. A folder
                // whose lines still wait for their turn keeps its place.
                if (r->text != nullptr) {
                    r->state = kFolderClosed;
                } else {
                    Remove(r);
                    --inFlight_;
                }
                break;
            default:
                SetSessionError(session_, kSFTPUnexpectedReplyErr);
                break;
            }
        }
        SendQueued();
    }

    // An entry the listing cannot carry is left out with a transcript line,
    // and a line that reads as no entry takes its place: the parser counts
    // it as unread, so a folder download or removal knows the folder holds
    // more than it was told. The line begins with a control byte, which no
    // listing layout reads.
    void LeaveOut(std::string& to, const char* why) {
        DebugLogLine(std::string_view(std::string("Left out of the listing: an entry whose ") + why));
        to.append("\x01left out: an entry whose ");
        to.append(why);
        to.push_back('\r');
    }

    void WriteLines(SFTPFolderRequest& r) {
        PacketBuffer& buffer = session_.packet;
        UInt32 count = 0;
        OSStatus failure = PacketGetUInt32(buffer, count);
        std::string lines; // a whole reply goes to the file at once
        String2502 name, longName, line;
        std::string& to = r.text != nullptr ? *r.text : lines;
        // The count is the server's claim; the packet's end stops the loop.
        for (UInt32 i = 0; failure == noErr && i < count; ++i) {
            if (++r.entries > kSFTPMaxFolderEntries || session_.bytesDone > kSFTPMaxListingBytes) {
                DebugLogLine(std::string_view(
                    "The listing was stopped: a folder named more than a million entries, or the listing "
                    "grew past 4 GB; the server may be listing without end"));
                failure = kSFTPListingEndlessErr;
                break;
            }
            SFTPAttributes attributes;
            Boolean nameSkipped = false, longNameSkipped = false;
            failure = GetStringOrSkip(buffer, name, nameSkipped);
            if (failure == noErr)
                failure = GetStringOrSkip(buffer, longName, longNameSkipped);
            if (failure == noErr)
                failure = SFTPReadAttributes(buffer, attributes);
            if (failure != noErr)
                break;
            if (nameSkipped || longNameSkipped) {
                LeaveOut(to, "name is longer than a path");
                continue;
            }
            if (ListingHoldsLineBreak(name) || ListingHoldsLineBreak(longName)) {
                LeaveOut(to, "name holds a line break");
                continue;
            }
            // A link of a plain listing waits for what it leads to.
            if (!session_.recursiveListing && (attributes.flags & kSFTPAttrPermissions) != 0 &&
                (attributes.permissions & kModeTypeMask) == kModeLink && links_.size() < kSFTPLinksResolved &&
                name.View().find('/') == std::string_view::npos) {
                links_.push_back({name.Str(), longName.Str(), attributes});
                continue;
            }
            MakeSFTPListingLine(longName, attributes, line);
            session_.bytesDone += line.length + 1;
            to.append(line.View());
            to.push_back('\r');
            if (session_.recursiveListing && longName.View().substr(0, 1) == "d" && !(name == ".") &&
                !(name == ".."))
                QueueSubfolder(r, name, to);
        }
        Write(lines);
        SetSessionError(session_, failure);
    }

    // The held links, each asked about with STAT (as many at once as
    // folders are read), then written: the file-type bits of a link's mode
    // become those of what it leads to, so that a link to a folder lists as
    // one. A link whose target cannot be read (it leads nowhere, or where
    // the login may not look) takes a plain file's: an item of its own,
    // never a folder. Only a link not asked about keeps a link's bits.
    void ResolveLinks() {
        std::unordered_map<UInt32, size_t> asked;
        size_t next = 0;
        while (session_.error == noErr && (next < links_.size() || !asked.empty())) {
            while (session_.error == noErr && next < links_.size() &&
                   asked.size() < size_t(kSFTPFoldersInFlight)) {
                String2502 path;
                if (!WirePath(String2502(links_[next].name), path)) {
                    ++next;
                    continue;
                }
                PacketBufferReset(session_.packet);
                PacketPutString(session_.packet, path);
                const UInt32 id = nextID_;
                nextID_ = nextID_ == 0xFFFFFFFF ? 2 : nextID_ + 1;
                SFTPWritePacket(sftp_, kSFTPStat, true, id);
                SFTPLogPacket(sftp_, kSFTPStat, path);
                asked[id] = next++;
            }
            if (session_.error != noErr || asked.empty())
                break;
            UInt8 type = 0;
            UInt32 id = 0;
            SFTPReadPacket(sftp_, type, true, id);
            const auto at = session_.error == noErr ? asked.find(id) : asked.end();
            if (session_.error == noErr && at == asked.end())
                SetSessionError(session_, kSFTPUnexpectedReplyErr);
            if (session_.error != noErr)
                break;
            SFTPAttributes& mode = links_[at->second].attributes;
            asked.erase(at);
            if (type == kSFTPAttrs) {
                SFTPAttributes target;
                if (SFTPReadAttributes(session_.packet, target) == noErr &&
                    (target.flags & kSFTPAttrPermissions) != 0 && (target.permissions & kModeTypeMask) != 0)
                    mode.permissions =
                        (mode.permissions & ~kModeTypeMask) | (target.permissions & kModeTypeMask);
            } else if (type == kSFTPStatus) {
                UInt32 status = 0;
                String2502 message;
                if (SFTPReadStatus(session_.packet, status, message) == noErr)
                    SFTPLogStatus(sftp_, status, message);
                mode.permissions = (mode.permissions & ~kModeTypeMask) | kModeFile;
            } else {
                SetSessionError(session_, kSFTPUnexpectedReplyErr);
            }
        }
        std::string lines;
        String2502 line;
        for (const HeldLink& link : links_) {
            MakeSFTPListingLine(String2502(link.longName), link.attributes, line);
            session_.bytesDone += line.length + 1;
            lines.append(line.View());
            lines.push_back('\r');
        }
        links_.clear();
        Write(lines);
    }

    // A subfolder that is not listed leaves its contents out: an unread
    // line says so to the listing's reader, as for an entry left out.
    void QueueSubfolder(const SFTPFolderRequest& parent, const SafeString& name, std::string& lines) {
        // A name is one component: one with "/" would lead elsewhere, and a
        // path cut to fit would name another folder.
        std::string joined = parent.name->Str();
        if (!joined.empty())
            joined += '/';
        joined += name.View();
        const String2502 relative(joined);
        String2502 path;
        if (name.View().find('/') != std::string_view::npos || joined.size() > relative.capacity ||
            !WirePath(relative, path)) {
            DebugLogLine(
                std::string_view("Not listed: a subfolder whose name holds \"/\" or whose path is too long"));
            lines.append("\x01not listed: a subfolder whose path is too long\r");
            return;
        }
        // A server that lists a folder inside itself would be listed for
        // ever: no deeper than kSFTPMaxListingDepth, and each path once.
        if (std::count(joined.begin(), joined.end(), '/') >= kSFTPMaxListingDepth) {
            DebugLogLine(std::string_view("Not listed: a subfolder more than " +
                                          std::to_string(kSFTPMaxListingDepth) + " folders deep"));
            lines.append("\x01not listed: a subfolder too deep\r");
            return;
        }
        if (!listed_.insert(joined).second)
            return;
        Queue(relative);
    }

    SFTPSession& sftp_;
    ProtocolSession& session_;
    FSIORefNum file_;
    LinkedList pending_ = nullptr;
    StringCacheObject* names_ = nullptr;
    SFTPFolderRequest* current_ = nullptr; // the folder whose lines go to the file as they come
    std::unordered_set<std::string> listed_;
    std::vector<HeldLink> links_;
    SInt32 inFlight_ = 0;
    SInt32 queued_ = 0;
    UInt32 nextID_ = 2;
    String2502 base_;
};

} // namespace

void MakeSFTPListingLine(const SafeString& longName, const SFTPAttributes& a, SafeString& line) {
    std::string suffix = " [SFTP[";
    if (a.flags & kSFTPAttrSize)
        suffix += std::to_string(a.size);
    suffix += ",";
    if (a.flags & kSFTPAttrUIDGID)
        suffix += std::to_string(a.uid) + "," + std::to_string(a.gid);
    else
        suffix += ",";
    suffix += ",";
    if (a.flags & kSFTPAttrPermissions)
        suffix += std::to_string(a.permissions);
    suffix += ",";
    if (a.flags & kSFTPAttrTimes)
        suffix += std::to_string(a.modificationTime);
    suffix += "]]";
    line.Assign(longName);
    line.Append(suffix);
}

void SFTPListFolders(SFTPSession& sftp, FSIORefNum file) {
    if (sftp.session->error != noErr)
        return;
    Listing listing(sftp, file);
    listing.Run();
}

void SFTPList(SFTPSession& sftp) {
    ProtocolSession& session = *sftp.session;
    session.phase = kSFTPPhaseTransfer;
    PrepareLocalTransfer(session);
    if (session.error != noErr)
        return;
    FSIORefNum file = 0;
    const OSStatus opened = OpenDataFork(session.localItem, fsRdWrPerm, file);
    if (opened != noErr) {
        SetSessionError(session, opened);
        FinishTransfer(session, true);
        return;
    }
    SFTPListFolders(sftp, file);
    // A shorter listing replaces an older, longer file.
    SInt64 end = 0;
    OSStatus status = MyFSGetForkPosition(file, end);
    if (status == noErr)
        status = MyFSSetForkSize(file, end);
    SetSessionError(session, status);
    SetSessionError(session, MyFSCloseFork(file));
    FinishTransfer(session, session.error != noErr);
}
