/*
 * Turns a WebDAV or S3 XML answer into a linked list of records, or into the few values asked of
 * it. ParseChunk moves the work on by a stage at a time: load the bytes, prepare them, create the
 * parser, feed it, then walk the finished tree through the derived class's HandleNode. The stage
 * is read from the fields (data, prepared, parser, document, current), so these must change in
 * that order. A handler reports failure through status, which ends the walk. The object owns the
 * bytes, the tree and the list.
 */
#include "protocols/http/MyXMLParsers.h"

#include "CarbonCore/MemoryManager.h"
#include "CarbonCore/Timing.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyFileInfo.h"
#include "core/MyNumberTexts.h"
#include "core/MyProcesses.h"
#include "protocols/http/MyHTTPRequests.h"
#include "protocols/http/MyXMLUtils.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// The header declares both arrays extern, so each has one address in the whole program; Is relies
// on that.
const char kS3Namespace[] = "http://s3.amazonaws.com/doc/2006-03-01/";
const char kS3AlternateNamespace[] = "http://doc.s3.amazonaws.com/2006-03-01/";

namespace {

constexpr char kDAV[] = "DAV:";

UInt32 Ticks() {
    return TickCount();
}

// The element's text, cut to 255 bytes, as a fixed string.
String255 ShortText(xmlNodePtr element) {
    // An element without text gives an empty string, not a failure.
    char* text = XMLNodeText(element);
    String255 s(text ? text : "");
    XMLFreeIfSet(text);
    return s;
}

// The URI and the local name are joined with nothing between: "DAV:" and "multistatus" give
// "DAV:multistatus".
std::string Qualified(const char* ns, const char* local) {
    return std::string(ns) + local;
}

// XMLElementNameEquals(node, ns + local) without building the name: the
// namespace URI and the local name compared apart, and a qualified name
// longer than 100 characters matching nothing, as there.
bool IsIn(xmlNodePtr node, const char* ns, const char* local) {
    // Text nodes and elements in no namespace match nothing, so the walks can pass whatever node
    // they stand on.
    if (node == nullptr || node->type != XML_ELEMENT_NODE || node->ns == nullptr ||
        node->ns->href == nullptr || node->name == nullptr)
        return false;
    const char* href = reinterpret_cast<const char*>(node->ns->href);
    const char* name = reinterpret_cast<const char*>(node->name);
    return std::strcmp(href, ns) == 0 && std::strcmp(name, local) == 0 &&
           std::strlen(href) + std::strlen(name) <= kXMLQualifiedNameMax;
}

// S3-compatible servers write their answers in either S3 namespace: an S3
// element is one in either.
bool Is(xmlNodePtr node, const char* ns, const char* local) {
    // This compares addresses, not text: a caller must pass kS3Namespace itself to have both
    // spellings accepted.
    if (ns == kS3Namespace)
        return IsIn(node, kS3Namespace, local) || IsIn(node, kS3AlternateNamespace, local);
    return IsIn(node, ns, local);
}

// The first child with the name, from `from` on; null when none.
xmlNodePtr FirstNamed(xmlNodePtr from, const char* ns, const char* local) {
    // The search includes the starting node and looks at siblings only, not at their children.
    for (xmlNodePtr n = from; n; XMLNextSibling(n))
        if (Is(n, ns, local))
            return n;
    return nullptr;
}

// Among duplicates the last one wins, unlike FirstNamed; a null parent gives null.
xmlNodePtr LastNamed(xmlNodePtr parent, const char* ns, const char* local) {
    xmlNodePtr last = nullptr;
    for (xmlNodePtr n = parent ? parent->children : nullptr; n; XMLNextSibling(n))
        if (Is(n, ns, local))
            last = n;
    return last;
}

CFAbsoluteTime DateOf(xmlNodePtr element, bool http) {
    char* text = XMLNodeText(element);
    CFGregorianDate date;
    // WebDAV's getlastmodified is an HTTP date, S3's dates are ISO 8601.
    const char* rest = http ? ParseHTTPDate(text, date) : ParseISO8601Date(text, date);
    XMLFreeIfSet(text);
    // The null test comes first because a failed parse may leave the date unset. A text that
    // parses but names an impossible date ends as kUnreadableDate too.
    if (rest == nullptr || !CFGregorianDateIsValid(date, kCFGregorianAllUnits))
        return kUnreadableDate;
    // A null time zone means GMT.
    return CFGregorianDateGetAbsoluteTime(date, nullptr);
}

} // namespace

// ---- XMLStartTagGuard ----

bool XMLStartTagGuard::Scan(const UInt8* bytes, size_t count) {
    // All state lives in the members, so a tag, quote or comment cut by the end of one piece goes
    // on in the next. This holds only if the pieces come in order, with each byte scanned once.
    for (size_t i = 0; i < count; ++i) {
        const char c = char(bytes[i]);
        switch (state_) {
        case State::kText:
            if (c == '<')
                state_ = State::kOpen;
            break;
        case State::kOpen:
            if (c == '/') {
                state_ = State::kEndTag;
            } else if (c == '?') {
                // The last_ bytes need no reset here: they are zeros or end in the '>' that closed
                // an earlier section, so the '>' of "<?>" does not count as the end.
                state_ = State::kInstruction;
            } else if (c == '!') {
                state_ = State::kBang;
                bangLength_ = 0;
            } else {
                state_ = State::kStartTag;
                attributes_ = 0;
                quote_ = 0;
            }
            break;
        case State::kStartTag:
            // Inside quotes neither '=' nor '>' counts: a="x=y>z" is one attribute and leaves the
            // tag open.
            if (quote_ != 0) {
                if (c == quote_)
                    quote_ = 0;
            } else if (c == '"' || c == '\'') {
                quote_ = c;
            } else if (c == '=') {
                // One '=' outside quotes stands for one attribute. The 1000th still passes and the
                // 1001st fails the scan.
                if (++attributes_ > kMaxAttributes)
                    return false;
            } else if (c == '>') {
                state_ = State::kText;
            }
            break;
        case State::kEndTag:
            if (c == '>')
                state_ = State::kText;
            break;
        case State::kBang:
            // "<!--", "<![CDATA[" or a declaration such as "<!DOCTYPE".
            bang_[bangLength_++] = c;
            // Bytes are gathered while they can still become "--" or "[CDATA[". The first that
            // fits neither makes it a declaration, so at most seven are stored in bang_.
            if (bangLength_ == 2 && bang_[0] == '-' && bang_[1] == '-') {
                state_ = State::kComment;
                last_[0] = last_[1] = 0;
            } else if (bangLength_ == 7 && std::memcmp(bang_, "[CDATA[", 7) == 0) {
                state_ = State::kCData;
                last_[0] = last_[1] = 0;
            } else if (std::memcmp(bang_, "[CDATA[", bangLength_) != 0 &&
                       !(bangLength_ == 1 && bang_[0] == '-')) {
                state_ = State::kDeclaration;
                depth_ = 0;
                quote_ = 0;
                // At i = 0 the unsigned index wraps round and the loop's ++i brings it back to 0.
                // Reading the byte again matters for "<!>", whose '>' must close the declaration.
                --i; // the byte is the declaration's own
            }
            break;
        case State::kComment:
        case State::kCData:
        case State::kInstruction: {
            // The closing mark is tested before last_ takes the new byte, so last_ holds the two
            // bytes before '>'. Both start at 0, which keeps "<!-->" from closing on its own
            // opening dashes.
            const char end = state_ == State::kComment ? '-' : ']';
            if (c == '>' &&
                (state_ == State::kInstruction ? last_[1] == '?' : last_[0] == end && last_[1] == end))
                state_ = State::kText;
            last_[0] = last_[1];
            last_[1] = c;
            break;
        }
        case State::kDeclaration:
            if (quote_ != 0) {
                if (c == quote_)
                    quote_ = 0;
            } else if (c == '"' || c == '\'') {
                quote_ = c;
            } else if (c == '[') {
                ++depth_;
            } else if (c == ']') {
                // A '>' closes the declaration only at depth 0: in "<!DOCTYPE a [<!ELEMENT b
                // ANY>]>" the first one stands at depth 1 and is passed over.
                depth_ = depth_ > 0 ? depth_ - 1 : 0;
            } else if (c == '>' && depth_ == 0) {
                state_ = State::kText;
            }
            break;
        }
    }
    return true;
}

// ---- ParseXMLObject ----

ParseXMLObject::~ParseXMLObject() {
    // In a destructor the base DisposeItem runs, but the items' virtual destructor still frees
    // what the derived records own.
    DisposeItems();
    if (parser != nullptr) {
        // xmlFreeParserCtxt leaves the tree alone, so a half-built one, left when parsing stopped
        // early, is freed here. The comparison guards against freeing document twice.
        if (parser->myDoc != nullptr && parser->myDoc != document)
            xmlFreeDoc(parser->myDoc);
        xmlFreeParserCtxt(parser);
    }
    if (document != nullptr)
        xmlFreeDoc(document);
    if (data != nullptr)
        DisposeHandle(data);
    std::free(path);
}

void ParseXMLObject::Init(const FileSpec& spec) {
    file = spec;
    head = tail = nullptr;
    String2502 posix;
    // Init returns nothing, so a failure is kept in status and comes out of the first ParseChunk.
    if (FileSpecToPath(spec, posix) != noErr || posix.length == 0) {
        status = kXMLParseNoPath;
        return;
    }
    path = strndup(posix.CharsAsChar(), size_t(posix.length));
    if (path == nullptr)
        status = kXMLParseNoParser;
}

// With data already set, ParseChunk skips the file read. The path stays null, so the parser gets
// no file name.
void ParseXMLObject::InitWithBytes(const void* bytes, UInt32 length) {
    head = tail = nullptr;
    data = NewHandle(Size(length));
    if (data == nullptr) {
        status = kXMLParseNoMemory;
        return;
    }
    if (length > 0)
        std::memcpy(*data, bytes, length);
    // Locked so that the block keeps its address while a parse step holds a pointer into it.
    HLock(data);
    size = length;
}

// The object must have been made with new, and must not be touched after this call.
void ParseXMLObject::Destroy() {
    delete this;
}

// Answers kXMLParseMore after each completed stage, so that the caller gets control back between
// them. A failure held in status is answered again on later calls, with no more work done.
SInt32 ParseXMLObject::ParseChunk() {
    if (status != 0)
        return status;
    if (data == nullptr) {
        if (ReadForkToHandle(file, true, data) != noErr || data == nullptr) {
            data = nullptr;
            // This failure is not kept in status, so another call tries the read again.
            return kXMLParseUnreadable;
        }
        HLock(data);
        size = UInt32(GetHandleSize(data));
        return kXMLParseMore;
    }
    UInt8* bytes = reinterpret_cast<UInt8*>(*data);
    if (!prepared) {
        // The hook sees the whole block before the guard or the parser reads any of it, and may
        // change it in place but not its length.
        PrepareData(bytes, size);
        prepared = true;
        return kXMLParseMore;
    }
    // The parser is freed once the tree is taken, so a null parser alone would not tell this stage
    // from the walk.
    if (parser == nullptr && document == nullptr) {
        const UInt32 first = size < UInt32(kXMLParseChunkSize) ? size : UInt32(kXMLParseChunkSize);
        // The guard must see a piece before libxml2 does; its refusal is reported as malformed
        // XML.
        if (!guard.Scan(bytes, first))
            return status = kXMLParseMalformed;
        parser =
            xmlCreatePushParserCtxt(nullptr, nullptr, reinterpret_cast<const char*>(bytes), int(first), path);
        if (parser == nullptr)
            return status = kXMLParseNoParser;
        // Server answers: no network, no DTD, no entity expansion, quiet.
        xmlCtxtUseOptions(parser, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        fed = first;
        return kXMLParseMore;
    }
    if (document == nullptr) {
        const UInt32 left = size - fed;
        // For 25000 bytes the pieces are 10240, 10240 and 4520. For exactly 10240 the first piece
        // takes them all, and this stage still runs once with an empty piece, because libxml2 has
        // to be told that the input has ended.
        const bool last = left <= kXMLParseChunkSize;
        const UInt32 piece = last ? left : UInt32(kXMLParseChunkSize);
        if (!guard.Scan(bytes + fed, piece))
            return status = kXMLParseMalformed;
        if (xmlParseChunk(parser, reinterpret_cast<const char*>(bytes) + fed, int(piece), last ? 1 : 0) !=
                0 ||
            !parser->wellFormed)
            return status = kXMLParseMalformed;
        fed += piece;
        if (!last)
            return kXMLParseMore;
        document = XMLParserDocument(parser);
        // The tree now belongs to document; clearing the parser's pointer leaves it a single
        // owner.
        parser->myDoc = nullptr;
        xmlFreeParserCtxt(parser);
        parser = nullptr;
        xmlNodePtr root = document ? xmlDocGetRootElement(document) : nullptr;
        if (root == nullptr)
            return status = kXMLParseNoRoot;
        // With a rootName the root is checked here and the walk starts at its children. Without
        // one the walk starts at the root itself, and HandleNode has to check it.
        if (rootName.length > 0) {
            char buffer[kXMLQualifiedNameMax + 1];
            if (std::strcmp(XMLQualifiedName(root, buffer), rootName.Str().c_str()) != 0)
                return status = kXMLParseWrongRoot;
            current = root;
            XMLFirstChild(current);
        } else {
            current = root;
        }
        return kXMLParseMore;
    }
    if (current == nullptr)
        return kXMLParseDone;
    // Nodes are handled until the tick count changes, about a sixtieth of a second at most unless
    // one node takes longer. If the tick turns before the first test, no node is handled and the
    // next call goes on from the same place.
    const UInt32 start = Ticks();
    while (current != nullptr && Ticks() == start && status == 0)
        HandleNode();
    // A walk that has just ended still answers kXMLParseMore; the next call finds current null and
    // answers kXMLParseDone.
    return status != 0 ? status : kXMLParseMore;
}

SInt32 ParseXMLObject::ParseAll() {
    SInt32 r;
    while ((r = ParseChunk()) == kXMLParseMore) {
    }
    return r;
}

SInt32 ParseXMLObject::ParseAllYielding() {
    SInt32 r;
    UInt32 last = Ticks();
    while ((r = ParseChunk()) == kXMLParseMore) {
        if (Ticks() != last) {
            // The parse goes on at the main loop's next pass, not its next timer.
            CooperativeYield();
            // Read again after the yield, so that time spent in other threads does not count
            // against this one.
            last = Ticks();
        }
    }
    return r;
}

// The list, in document order, stays the parser's: the items die with it.
XMLListItem* ParseXMLObject::GetItems() {
    return head;
}

// The handlers cast the result to their own record type, so an override must go on making that
// type. The nothrow form turns lack of memory into an error code.
OSErr ParseXMLObject::NewItem(XMLListItem*& item) {
    item = new (std::nothrow) XMLListItem;
    return item ? OSErr(noErr) : OSErr(memFullErr);
}

void ParseXMLObject::DisposeItem(XMLListItem* item) {
    delete item;
}

// Takes ownership of the item. Null is accepted because ParseWebDAVObject::HandleNode passes on
// the null of a skipped response.
void ParseXMLObject::AppendItem(XMLListItem* item) {
    if (item == nullptr)
        return;
    item->next = nullptr;
    if (tail != nullptr)
        tail->next = item;
    else
        head = item;
    tail = item;
}

void ParseXMLObject::DisposeItems() {
    while (head != nullptr) {
        XMLListItem* next = head->next;
        DisposeItem(head);
        head = next;
    }
    // With head and tail both null a second call does nothing, as happens when ~ParseS3Object is
    // followed by the base destructor.
    tail = nullptr;
}

void ParseXMLObject::PrepareData(UInt8*, UInt32) {}

// The base version only steps over nodes. An override must either move current on or set status,
// or ParseChunk would meet the same node for ever.
void ParseXMLObject::HandleNode() {
    XMLNextSibling(current);
}

// ---- WebDAV ----

WebDAVListItem::WebDAVListItem() : date(kUnreadableDate) {}
WebDAVListItem::~WebDAVListItem() {
    std::free(href);
}

void ParseWebDAVObject::Init(const FileSpec& spec) {
    ParseXMLObject::Init(spec);
    rootName = Qualified(kDAV, "multistatus");
}

// This hides the base version, which is not virtual: call it through the WebDAV type, or rootName
// stays empty.
void ParseWebDAVObject::InitWithBytes(const void* bytes, UInt32 length) {
    ParseXMLObject::InitWithBytes(bytes, length);
    rootName = Qualified(kDAV, "multistatus");
}

OSErr ParseWebDAVObject::NewItem(XMLListItem*& item) {
    item = new (std::nothrow) WebDAVListItem;
    return item ? OSErr(noErr) : OSErr(memFullErr);
}

void ParseWebDAVObject::HandleNode() {
    if (Is(current, kDAV, "response")) {
        // Null with status still 0 means a response to skip; null with status set means the parse
        // has failed.
        WebDAVListItem* item = HandleResponse(current);
        if (status != 0)
            return;
        AppendItem(item);
    }
    XMLNextSibling(current);
}

WebDAVListItem* ParseWebDAVObject::HandleResponse(xmlNodePtr response) {
    xmlNodePtr href = FirstNamed(response->children, kDAV, "href");
    // The search starts at href, so only a propstat that follows it is found.
    xmlNodePtr propstat = href ? FirstNamed(href, kDAV, "propstat") : nullptr;
    if (href == nullptr || propstat == nullptr)
        return nullptr;
    char* text = XMLNodeText(href);
    if (text == nullptr)
        return nullptr;
    XMLListItem* made = nullptr;
    if (NewItem(made) != noErr) {
        XMLFreeIfSet(text);
        status = kXMLParseNoMemory;
        return nullptr;
    }
    auto* item = static_cast<WebDAVListItem*>(made);
    for (xmlNodePtr n = propstat; n; XMLNextSibling(n))
        if (Is(n, kDAV, "propstat"))
            ReadPropstat(n, *item);
    // The flag is set only by a propstat with a 2xx status, so a response whose properties all
    // came back as 404 yields no item.
    if (!item->resourceTypeSeen) {
        XMLFreeIfSet(text);
        DisposeItem(item);
        return nullptr;
    }
    // The item takes the text over only now, which is why the exits above free it separately.
    item->href = text;
    return item;
}

void ParseWebDAVObject::ReadPropstat(xmlNodePtr propstat, WebDAVListItem& item) {
    xmlNodePtr prop = LastNamed(propstat, kDAV, "prop");
    xmlNodePtr statusElement = LastNamed(propstat, kDAV, "status");
    if (prop == nullptr || statusElement == nullptr)
        return;
    SInt32 version = 0, code = 0;
    String255 reason;
    // A response may sort its properties into several propstats by status; those outside 200 to
    // 299 are ignored, as is an unreadable status line.
    if (!ParseHTTPStatusLine(ShortText(statusElement), version, code, reason) || code < 200 || code > 299)
        return;
    for (xmlNodePtr n = prop->children; n; XMLNextSibling(n)) {
        if (Is(n, kDAV, "getlastmodified")) {
            // The first readable date is kept, while size and collection take the last value met.
            if (item.date == kUnreadableDate)
                item.date = DateOf(n, true);
        } else if (Is(n, kDAV, "getcontentlength")) {
            item.size = StringToInt64(ShortText(n));
        } else if (Is(n, kDAV, "resourcetype")) {
            // An empty resourcetype marks a plain resource: collection stays false, yet the type
            // counts as seen.
            item.collection = FirstNamed(n->children, kDAV, "collection") != nullptr;
            item.resourceTypeSeen = true;
        }
    }
}

// ---- S3 lists ----

S3ListItem::S3ListItem() : size(INT64_MIN), date(kUnreadableDate) {}
S3ListItem::~S3ListItem() {
    std::free(path);
    if (ownsOwner)
        std::free(owner);
}

ParseS3Object::~ParseS3Object() {
    // Buckets share the list's owner text: items go before it.
    DisposeItems();
    std::free(ownerName);
    std::free(lastKey);
    std::free(nextMarker);
    std::free(bucketName);
}

// rootName is left empty on purpose of the walk: it then starts at the root, whose name decides
// the kind of list.
void ParseS3Object::Init(const FileSpec& spec) {
    ParseXMLObject::Init(spec);
}

OSErr ParseS3Object::NewItem(XMLListItem*& item) {
    item = new (std::nothrow) S3ListItem;
    return item ? OSErr(noErr) : OSErr(memFullErr);
}

// The first call settles listKind from the root and steps inside. In a bucket list, a non-null
// buckets means that current is among the children of Buckets; otherwise it is among the root's
// children.
void ParseS3Object::HandleNode() {
    if (listKind == kUnknownList) {
        // The elements may come in any order: the owner and the bucket's
        // name, which every entry needs, are read before the entries.
        if (Is(current, kS3Namespace, "ListAllMyBucketsResult")) {
            listKind = kBucketList;
            if (xmlNodePtr owner = FirstNamed(current->children, kS3Namespace, "Owner")) {
                xmlNodePtr name = FirstNamed(owner->children, kS3Namespace, "DisplayName");
                ownerName = name ? XMLNodeText(name) : nullptr;
            }
        } else if (Is(current, kS3Namespace, "ListBucketResult")) {
            listKind = kObjectList;
            if (xmlNodePtr name = FirstNamed(current->children, kS3Namespace, "Name"))
                bucketName = XMLNodeText(name);
        } else {
            XMLPrintElementName(current);
            status = kXMLParseWrongRoot;
            return;
        }
        XMLFirstChild(current);
        return;
    }
    if (listKind == kBucketList) {
        if (buckets != nullptr) {
            // Buckets are listed only when the owner's name is known.
            if (Is(current, kS3Namespace, "Bucket") && ownerName != nullptr)
                HandleBucket(current);
            // After the last child the walk climbs back to Buckets and goes on with its next
            // sibling. Stepping on from the last child would leave current null and end the parse
            // early.
            if (current->next == nullptr) {
                current = buckets;
                buckets = nullptr;
            }
            XMLNextSibling(current);
            return;
        }
        if (Is(current, kS3Namespace, "Owner") && ownerName == nullptr) {
            xmlNodePtr name = FirstNamed(current->children, kS3Namespace, "DisplayName");
            // An empty Buckets element is not entered, as there would be no child to climb back
            // from.
            ownerName = name ? XMLNodeText(name) : nullptr;
        } else if (Is(current, kS3Namespace, "Buckets") && current->children != nullptr) {
            buckets = current;
            XMLFirstChild(current);
            return;
        }
        XMLNextSibling(current);
        return;
    }
    if (Is(current, kS3Namespace, "Contents")) {
        if (bucketName != nullptr)
            HandleContents(current);
    } else if (Is(current, kS3Namespace, "CommonPrefixes")) {
        if (bucketName != nullptr)
            HandleCommonPrefixes(current);
    } else if (Is(current, kS3Namespace, "IsTruncated")) {
        String255 text = ShortText(current);
        // The whole text must be the four letters, in either case: "TRUE" counts, " true" does
        // not.
        truncated = text.length == 4 && strncasecmp(text.CharsAsChar(), "true", 4) == 0;
    } else if (Is(current, kS3Namespace, "Name")) {
        if (bucketName == nullptr)
            bucketName = XMLNodeText(current);
    } else if (Is(current, kS3Namespace, "NextMarker")) {
        if (nextMarker == nullptr)
            nextMarker = XMLNodeText(current);
    }
    if (status == 0)
        XMLNextSibling(current);
}

Boolean ParseS3Object::IsTruncated() {
    return truncated;
}

// The marker is filled whether or not the list was cut short, so ask IsTruncated before fetching
// another page. With neither a NextMarker nor a key read, it is empty.
void ParseS3Object::GetNextMarker(SafeString& marker) {
    marker.length = 0;
    if (nextMarker != nullptr)
        marker.Assign(std::string_view(nextMarker));
    else if (lastKey != nullptr)
        marker.Assign(std::string_view(lastKey));
}

// Bucket "photos" and key "2020/a.jpg" give "/photos/2020/a.jpg".
void ParseS3Object::MakeKeyPath(const char* key, SafeString& keyPath) {
    keyPath = "/";
    keyPath.Append(std::string_view(bucketName ? bucketName : ""));
    keyPath.Append('/');
    keyPath.Append(std::string_view(key));
}

void ParseS3Object::HandleBucket(xmlNodePtr bucket) {
    xmlNodePtr name = FirstNamed(bucket->children, kS3Namespace, "Name");
    char* text = name ? XMLNodeText(name) : nullptr;
    if (text == nullptr)
        return;
    XMLListItem* made = nullptr;
    char* itemPath = ConcatCStrings("/", text);
    XMLFreeIfSet(text);
    // If the path could not be made, NewItem is not called, so there is no item to dispose of
    // here.
    if (itemPath == nullptr || NewItem(made) != noErr) {
        XMLFreeIfSet(itemPath);
        status = kXMLParseNoMemory;
        return;
    }
    auto* item = static_cast<S3ListItem*>(made);
    item->folder = true;
    item->path = itemPath;
    item->owner = ownerName;
    // All buckets point at the one ownerName, so the item must not free it.
    item->ownsOwner = false;
    if (xmlNodePtr created = LastNamed(bucket, kS3Namespace, "CreationDate"))
        item->date = DateOf(created, false);
    AppendItem(item);
}

S3ListItem* ParseS3Object::NewKeyItem(xmlNodePtr parent, const char* element) {
    xmlNodePtr keyElement = FirstNamed(parent->children, kS3Namespace, element);
    char* key = keyElement ? XMLNodeText(keyElement) : nullptr;
    if (key == nullptr)
        return nullptr;
    // The last Key or Prefix read is the next page's marker when the list
    // names none.
    std::free(lastKey);
    // lastKey owns the text from here on; key stays usable below as a second pointer to it.
    lastKey = key;
    String2502 keyPath;
    MakeKeyPath(key, keyPath);
    XMLListItem* made = nullptr;
    if (NewItem(made) != noErr || (static_cast<S3ListItem*>(made)->path =
                                       strndup(keyPath.CharsAsChar(), size_t(keyPath.length))) == nullptr) {
        // The item may exist without its path, when only the copy failed.
        if (made != nullptr)
            DisposeItem(made);
        status = kXMLParseNoMemory;
        return nullptr;
    }
    return static_cast<S3ListItem*>(made);
}

void ParseS3Object::HandleContents(xmlNodePtr contents) {
    S3ListItem* item = NewKeyItem(contents, "Key");
    if (item == nullptr)
        return;
    if (xmlNodePtr modified = LastNamed(contents, kS3Namespace, "LastModified"))
        item->date = DateOf(modified, false);
    // Without a Size element the item keeps INT64_MIN, which tells it from an empty object of size
    // 0.
    if (xmlNodePtr sizeElement = LastNamed(contents, kS3Namespace, "Size"))
        item->size = StringToInt64(ShortText(sizeElement));
    if (xmlNodePtr owner = LastNamed(contents, kS3Namespace, "Owner")) {
        xmlNodePtr name = FirstNamed(owner->children, kS3Namespace, "DisplayName");
        // Each object has its own copy of the name, freed by the item since ownsOwner starts true.
        item->owner = name ? XMLNodeText(name) : nullptr;
    }
    AppendItem(item);
}

// A prefix "2020/" in bucket "photos" becomes a folder with the path "/photos/2020/"; its size and
// date keep their starting values.
void ParseS3Object::HandleCommonPrefixes(xmlNodePtr prefixes) {
    S3ListItem* item = NewKeyItem(prefixes, "Prefix");
    if (item == nullptr)
        return;
    item->folder = true;
    AppendItem(item);
}

// ---- S3 access-control policy ----

ParseS3ACLObject::~ParseS3ACLObject() {
    std::free(ownerID);
}

void ParseS3ACLObject::Init(const FileSpec& spec) {
    ParseXMLObject::Init(spec);
    // The root is checked by the walk: either S3 namespace names it.
}

void ParseS3ACLObject::HandleNode() {
    if (!rootSeen) {
        // Set before the check, so the root is examined once and later calls go to its children.
        rootSeen = true;
        if (!Is(current, kS3Namespace, "AccessControlPolicy")) {
            status = kXMLParseWrongRoot;
            return;
        }
        XMLFirstChild(current);
        return;
    }
    // Only the root's own children are visited, so identifiers deeper in the policy, such as those
    // of grantees, are not taken for the owner's.
    if (Is(current, kS3Namespace, "Owner"))
        ReadOwner(current);
    XMLNextSibling(current);
}

void ParseS3ACLObject::ReadOwner(xmlNodePtr owner) {
    // The first identifier found is kept; an Owner without one leaves the way open for a later
    // Owner.
    if (ownerID != nullptr)
        return;
    xmlNodePtr id = FirstNamed(owner->children, kS3Namespace, "ID");
    ownerID = id ? XMLNodeText(id) : nullptr;
}

// An empty result means that no owner identifier was read.
void ParseS3ACLObject::GetOwnerID(SafeString& id) {
    id.length = 0;
    if (ownerID != nullptr)
        id.Assign(std::string_view(ownerID));
}
