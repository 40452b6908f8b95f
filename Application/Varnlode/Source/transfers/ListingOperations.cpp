// The worker's listings: one LIST request for every protocol but S3, whose
// listings are pages of keys turned into S3 listing lines, and what is done
// with a listing afterwards (shown in a window, or rewritten as plain lines
// for the sender).
#include "core/MyAEHelpers.h"
#include "core/MyDescriptors.h"
#include "core/MyDigests.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/MyStringUtils.h"
#include "core/MySuspendedEvents.h"
#include "core/ServerFlags.h"
#include "core/StringTables.h"
#include "app/TemporaryFiles.h"
#include "model/FileInfoCollection.h"
#include "model/Preferences.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/http/MyXMLParsers.h"
#include "protocols/http/S3ListingLine.h"
#include "protocols/listing/ListingParser.h"
#include "transfers/ActionEvents.h"
#include "transfers/ListingDelivery.h"
#include "transfers/RecursiveListings.h"
#include "transfers/TransferActionObject.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

ListingWindowHook gListingWindowHook = nullptr;
ListingFailureHook gListingFailureHook = nullptr;

// Encodes what is not an RFC 3986 unreserved character (or "/", which a
// query may hold), so names holding "&", "+", "=", "#", "?" or blanks reach
// the service as themselves. The text comes decoded.
std::string EncodeQueryValue(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: as a signed char, values from 0x80 up would make c >> 4 negative
    // and index before the table. "&" (0x26) becomes "%26", and the bytes C3 A9 of an accented e
    // become "%C3%A9".
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (unreserved) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// The S3 page loop's shared state.
struct S3Listing {
    TransferActionObject& worker;
    ProtocolKind protocol;
    // Each page request puts the service's reply here, while fork gathers the finished lines, so
    // the two must be different files until ListS3 exchanges them at the end.
    FileSpec destination;
    FSIORefNum fork;
    Boolean recursive;
};

// Parses the page the destination holds; each entry's line goes to the
// temporary fork. Collects bucket names when asked to.
OSStatus WritePageLines(S3Listing& l, Boolean& truncated, std::string& marker,
                        std::vector<std::string>* buckets) {
    auto* parser = new ParseS3Object;
    parser->Init(l.destination);
    const SInt32 parsed = parser->ParseAllYielding();
    OSStatus status = noErr;
    if (parsed != 0) {
        // A non-zero parser result is folded into one status number by subtraction: 4 gives
        // -960004. No line of such a page is written.
        status = -960000 - parsed;
    } else {
        for (XMLListItem* at = parser->GetItems(); at != nullptr && status == noErr; at = at->next) {
            const auto* entry = static_cast<S3ListItem*>(at);
            status = WriteS3ListingLine(l.fork, *entry);
            if (status == noErr && buckets != nullptr && entry->path != nullptr)
                buckets->push_back(std::string(entry->path + (entry->path[0] == '/' ? 1 : 0)));
        }
    }
    truncated = parser->IsTruncated();
    String2502 next;
    parser->GetNextMarker(next);
    marker = next.Str();
    parser->Destroy();
    return status;
}

// Lists one bucket, or a folder in it, and leaves the outcome in the worker's status. A page's
// lines must be on the fork before the next List, which reuses the same destination.
void ListS3BucketPages(S3Listing& l, std::string path) {
    TransferActionObject& w = l.worker;
    if (path.empty() || path.back() != '/')
        path += '/';
    // "/bucket/some/prefix/": the bucket is the path, the rest the prefix.
    std::string bucket = path, prefix;
    // The search starts at 1 to pass the leading slash. "/photos/2024/" splits at 7 into bucket
    // "/photos" and prefix "2024/"; "/photos/" leaves the prefix empty, which asks for the whole
    // bucket.
    const size_t second = path.find('/', 1);
    if (second != std::string::npos) {
        bucket = path.substr(0, second);
        // The path is percent-encoded; the query gets the key's own bytes.
        String2502 decoded(path.substr(second + 1));
        DecodePercentEscapeBytes(decoded, CharSet());
        prefix = decoded.Str();
    }
    // The prefix was decoded above and is encoded again here under query rules. With the delimiter
    // the service folds deeper keys into common prefixes, giving one folder level; without it keys
    // of all depths come back.
    std::string base = bucket + "?prefix=" + EncodeQueryValue(prefix);
    if (!l.recursive)
        base += "&delimiter=/";
    std::string marker;
    for (;;) {
        const std::string query = base + "&marker=" + EncodeQueryValue(marker);
        String2502 page(query);
        // The length is tested on the std::string, which holds the query in full, so an overlong
        // query ends in an error instead of a request for a shortened prefix or marker.
        if (query.size() > page.capacity) {
            w.status = kActionBadURLErr;
            return;
        }
        if (!w.SetItemPath(page))
            return;
        w.List(l.protocol, l.destination);
        if (w.status != noErr)
            return;
        Boolean truncated = false;
        std::string next;
        w.status = WritePageLines(l, truncated, next, nullptr);
        if (w.status != noErr || !truncated)
            return;
        // Keys come in byte order: the next page begins past every key this
        // one listed. A marker that does not move on would list the same
        // keys again, or for ever when markers go round.
        if (next.empty() || next <= marker) {
            // std::string compares bytes as unsigned, which matches the service's key order. After
            // marker "b/5", a next marker "b/9" goes on, while "b/5" or "a/1" ends here. The first
            // page starts from an empty marker, so any non-empty one passes.
            w.status = kIncompleteListingErr;
            return;
        }
        marker = next;
    }
}

void ListS3Buckets(S3Listing& l) {
    TransferActionObject& w = l.worker;
    if (!w.SetItemPath(String255("/")))
        return;
    w.List(l.protocol, l.destination);
    if (w.status != noErr)
        return;
    // Names are wanted only for a recursive listing. They are copied out of the parser's items,
    // which are gone once WritePageLines returns.
    std::vector<std::string> buckets;
    Boolean truncated = false;
    std::string marker;
    w.status = WritePageLines(l, truncated, marker, l.recursive ? &buckets : nullptr);
    for (const std::string& name : buckets) {
        if (w.status != noErr)
            break;
        ListS3BucketPages(l, "/" + name);
    }
}

// One parsed entry as a plain line: type, size, date, time, name.
void WriteParsedLine(int descriptor, const FileInfo& entry) {
    std::string line;
    // The link flag is tested first, so a link is "l" whatever its action. A 1024-byte file gives
    // "-", "1024", date, time and name with tabs between; folders, links and empty files leave the
    // size blank but keep its tab, so the fields stay in place.
    if (entry.flags & kFileInfoLinkFlag)
        line = "l";
    else
        line = entry.action == kActionDN ? "-" : "d";
    line += '\t';
    if (line[0] == '-' && entry.size > 0)
        line += std::to_string(entry.size);
    line += '\t';
    line += GetDateString(entry.date, kCFDateFormatterShortStyle, kCFDateFormatterNoStyle).Str();
    line += '\t';
    line += GetDateString(entry.date, kCFDateFormatterNoStyle, kCFDateFormatterShortStyle).Str();
    line += '\t';
    line += entry.name.Str();
    line += '\n';
    (void)!write(descriptor, line.data(), line.size());
}

} // namespace

void SetListingWindowHook(ListingWindowHook hook) {
    gListingWindowHook = hook;
}

void SetListingFailureHook(ListingFailureHook hook) {
    gListingFailureHook = hook;
}

void ShowListingInWindow(const SafeString& title, const SafeString& url, FileInfoCollection* entries) {
    if (gListingWindowHook != nullptr)
        gListingWindowHook(title, url, entries);
}

void TransferActionObject::ListFolder(ProtocolKind itemProtocol, const FileSpec& destination) {
    if (IsS3Protocol(itemProtocol))
        ListS3(itemProtocol, destination);
    else
        List(itemProtocol, destination);
}

// Makes many page requests look like one listing: on success destination holds the finished lines,
// and url and lastCompletion name the folder asked for, not the last page.
void TransferActionObject::ListS3(ProtocolKind itemProtocol, const FileSpec& destination) {
    SetURLCode(url, itemProtocol, kActionLI);
    const String2502 saved(url);
    String2502 path;
    GetURLPath(url, path);
    const Boolean recursiveListing = StripRecursiveListFlag(path, false);
    // The length test keeps "/" from losing its only character. A slash removed here, "/photos/"
    // to "/photos", is put back by ListS3BucketPages before it splits the path.
    if (path.length > 1)
        RemoveTrailingSlash(path);
    FileSpec lines;
    status = CreateTemporaryFile(lines);
    if (status == noErr) {
        TruncateForks(lines, true, true);
    }
    S3Listing l{*this, itemProtocol, destination, 0, recursiveListing};
    if (status == noErr)
        status = OpenDataFork(lines, fsRdWrPerm, l.fork);
    if (status == noErr) {
        if (path.Empty() || path == "/")
            ListS3Buckets(l);
        else
            ListS3BucketPages(l, path.Str());
        // The fork is closed after a failed listing too, and before the exchange. An earlier error
        // takes precedence over one from closing.
        const OSStatus closed = FSCloseFork(l.fork);
        if (status == noErr)
            status = closed;
        // The exchange is attempted even after a failure, the copy only for a complete listing.
        // Afterwards lines names either the last raw page or a duplicate no longer needed, so it
        // is deleted.
        const OSStatus exchanged = ExchangeFileSpecs(lines, destination);
        if (status == noErr && exchanged != noErr) {
            // Another volume: the lines are copied instead.
            const OSStatus copied = CopyForkBetweenFiles(lines, destination, true, false);
            if (copied != noErr)
                status = copied;
        }
        DeleteItem(lines);
    }
    // saved was taken after SetURLCode, so the restored URL carries the kActionLI code.
    // recursiveListing is recorded because DisplayListing and ParseListingReply pass it on when
    // they parse the file.
    url = saved;
    lastCompletion.url = saved;
    localFile = destination;
    lastCompletion.localItem = destination;
    lastCompletion.recursiveListing = recursiveListing;
}

void TransferActionObject::DisplayListing() {
    ProtocolKind p;
    ActionKind a;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, p, a, host, path, user, password))
        return;
    String2502 plain;
    BuildURL(plain, p, a, host, path, user, String255(""), kURLPlaceholderMode);
    FileInfoCollection* entries = nullptr;
    if (status == noErr) {
        String2502 ignore;
        GetPrefString(plain, String255("IgnoreInListings"), ignore);
        Boolean unparsed = false;
        SInt32 unread = 0;
        Boolean recursiveListing = lastCompletion.recursiveListing;
        status = ParseListing(localFile, p, entries, unparsed, unread, host, path, user, password,
                              lastCompletion.effectiveURL, kLinkKindByName, ignore, recursiveListing);
    }
    // entries is still null when the listing failed before parsing, so receivers must go by the
    // status. The collection stays owned by this method.
    ListingDelivery delivery{entries, String255(""), progressURL};
    if (status != noErr)
        delivery.serverReply.Assign(lastCompletion.serverMessage);
    if (status == noErr) {
        DeleteItem(localFile);
        if (path == "/")
            delivery.title = "/";
        else if (path.Empty())
            delivery.title = IsServerFlagSet(host, user) ? String255("/") : GetTable128String(8);
        else
            delivery.title = GetURLFileName(path);
    }
    // The callback runs first because its answer decides about windows: 2 suppresses both the
    // listing window and the failure window. A cancelled listing opens neither, though its status
    // still reaches the callback and the reply.
    const SInt32 data = CallRegisteredCallback(GetEventReturnID(item.event), status, &delivery);
    if (data != 2 && status == noErr && gListingWindowHook != nullptr)
        gListingWindowHook(delivery.title, delivery.progressURL, entries);
    // No window asked for it: the failure opens one that says why, as the
    // listing would have opened one.
    else if (data != 2 && status != noErr && status != userCanceledErr && gListingFailureHook != nullptr)
        gListingFailureHook(delivery.progressURL, status, delivery.serverReply);
    PutReplyErrorText(item.reply, status, delivery.serverReply);
    CompleteSuspendedEvent(item, status, true);
    if (entries != nullptr)
        entries->Destroy();
}

void TransferActionObject::ParseListingReply() {
    ProtocolKind p;
    ActionKind a;
    String255 host, user, password;
    String2502 path;
    if (!ParseURL(url, p, a, host, path, user, password))
        return;
    FileInfoCollection* entries = nullptr;
    if (status == noErr) {
        Boolean unparsed = false;
        SInt32 unread = 0;
        Boolean recursiveListing = lastCompletion.recursiveListing;
        // The ignore pattern is fixed here, while DisplayListing takes it from the preferences, so
        // the user's IgnoreInListings setting does not affect what a sender receives.
        status =
            ParseListing(localFile, p, entries, unparsed, unread, host, path, user, password,
                         lastCompletion.effectiveURL, kLinkKindByName, String255("^$"), recursiveListing);
    }
    if (status == noErr) {
        char file[1024];
        // The parsed entries are in memory by now, so the same file can be emptied and reused for
        // the plain lines; emptying it before ParseListing would lose the listing.
        TruncateForks(localFile, true, true);
        const int descriptor = FileRefToPath(localFile, file) == noErr ? open(file, O_WRONLY | O_TRUNC) : -1;
        if (descriptor >= 0) {
            FileInfo entry;
            for (SInt32 i = 1; i <= entries->Count(); ++i) {
                entries->GetFileInfo(i, entry);
                WriteParsedLine(descriptor, entry);
            }
            close(descriptor);
        }
    }
    if (entries != nullptr)
        entries->Destroy();
    // The sender's callback hears first, then the event is answered.
    CompleteActionItem(item, status, nullptr);
}
