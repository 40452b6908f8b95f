// Reading the XML answers of WebDAV and S3 into plain records: a WebDAV
// multistatus into one WebDAVListItem per resource, an S3 bucket or object
// list into S3ListItems with the truncation state and the next page's marker,
// and the owner's identifier of an S3 access-control policy.
//
// The file is read whole, fed to libxml2's push parser in 10240-byte pieces
// and the tree walked one node at a time, in steps short enough that the
// cooperative thread that parses can yield between them (ParseChunk). The
// parser never reaches the network, loads no DTD and substitutes no entity:
// the documents come from servers. Elements are matched by namespace URI and
// local name ("DAV:href"), never by prefix.
//
// ParseChunk answers 1 while there is more to do, 0 when done, else a
// failure: 2 unreadable file, 3 no parser, 4 not well-formed XML, 5 no root
// element, 6 not the expected root, 7 out of memory, 8 the file has no path.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFDate.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

enum : SInt32 {
    kXMLParseDone = 0,
    kXMLParseMore = 1,
    kXMLParseUnreadable = 2,
    kXMLParseNoParser = 3,
    kXMLParseMalformed = 4,
    kXMLParseNoRoot = 5,
    kXMLParseWrongRoot = 6,
    kXMLParseNoMemory = 7,
    kXMLParseNoPath = 8,
    kXMLParseChunkSize = 10240,
};

// The S3 2006-03-01 document namespace, and the spelling of it that some
// S3-compatible servers write; either is accepted.
extern const char kS3Namespace[];
extern const char kS3AlternateNamespace[];

// Watches the bytes before they reach libxml2 for start tags with more
// attributes (namespace declarations included) than any WebDAV or S3 answer
// writes: libxml2 checks each attribute against all the others, so one
// element with 100,000 of them would hold the parsing thread for many
// seconds inside a single feed step. The bytes may come in any pieces; the
// guard keeps its place between them (comments, CDATA sections, processing
// instructions and declarations are passed over).
class XMLStartTagGuard {
public:
    static constexpr UInt32 kMaxAttributes = 1000;
    // False once a start tag has passed the bound.
    bool Scan(const UInt8* bytes, size_t count);

private:
    enum class State {
        kText,
        kOpen,
        kStartTag,
        kEndTag,
        kBang,
        kComment,
        kCData,
        kDeclaration,
        kInstruction
    };
    State state_ = State::kText;
    UInt32 attributes_ = 0;
    char quote_ = 0;
    char bang_[8] = {};
    size_t bangLength_ = 0;
    int depth_ = 0;     // brackets of a declaration's internal subset
    char last_[2] = {}; // the two bytes before, for "-->", "]]>" and "?>"
};

struct XMLListItem {
    XMLListItem* next = nullptr;
    virtual ~XMLListItem() = default;
};

class ParseXMLObject {
public:
    ParseXMLObject() = default;
    virtual ~ParseXMLObject();
    ParseXMLObject(const ParseXMLObject&) = delete;
    ParseXMLObject& operator=(const ParseXMLObject&) = delete;

    virtual void Init(const FileSpec& file);
    // Parses the bytes (copied) in place of a file's.
    void InitWithBytes(const void* bytes, UInt32 length);
    // Ends the use: frees the items, the parser, the tree and the object.
    virtual void Destroy();
    virtual SInt32 ParseChunk();
    virtual SInt32 ParseAll();
    // As ParseAll, letting the other threads run once a tick; the parse goes
    // on at the main loop's next pass.
    virtual SInt32 ParseAllYielding();
    virtual XMLListItem* GetItems();
    virtual OSErr NewItem(XMLListItem*& item);
    virtual void DisposeItem(XMLListItem* item);
    virtual void AppendItem(XMLListItem* item);
    virtual void DisposeItems();
    virtual void PrepareData(UInt8* bytes, UInt32 length);
    virtual void HandleNode();

    SInt32 status = 0;

protected:
    FileSpec file{};
    char* path = nullptr;
    Handle data = nullptr;
    UInt32 size = 0;
    UInt32 fed = 0;
    Boolean prepared = false;
    xmlParserCtxtPtr parser = nullptr;
    xmlDocPtr document = nullptr;
    XMLListItem* head = nullptr;
    XMLListItem* tail = nullptr;
    xmlNodePtr current = nullptr;
    String255 rootName;
    XMLStartTagGuard guard;
};

struct WebDAVListItem : XMLListItem {
    char* href = nullptr;
    SInt64 size = -1;
    CFAbsoluteTime date;
    Boolean collection = false;
    Boolean resourceTypeSeen = false;
    WebDAVListItem();
    ~WebDAVListItem() override;
};

class ParseWebDAVObject : public ParseXMLObject {
public:
    void Init(const FileSpec& file) override;
    void InitWithBytes(const void* bytes, UInt32 length);
    OSErr NewItem(XMLListItem*& item) override;
    void HandleNode() override;
    virtual WebDAVListItem* HandleResponse(xmlNodePtr response);

private:
    void ReadPropstat(xmlNodePtr propstat, WebDAVListItem& item);
};

struct S3ListItem : XMLListItem {
    char* path = nullptr;
    char* owner = nullptr;
    SInt64 size;
    CFAbsoluteTime date;
    Boolean folder = false;
    Boolean ownsOwner = true;
    S3ListItem();
    ~S3ListItem() override;
};

class ParseS3Object : public ParseXMLObject {
public:
    ~ParseS3Object() override;
    void Init(const FileSpec& file) override;
    OSErr NewItem(XMLListItem*& item) override;
    void HandleNode() override;
    virtual Boolean IsTruncated();
    virtual void GetNextMarker(SafeString& marker);
    virtual void MakeKeyPath(const char* key, SafeString& path);
    virtual void HandleBucket(xmlNodePtr bucket);
    virtual void HandleContents(xmlNodePtr contents);
    virtual void HandleCommonPrefixes(xmlNodePtr prefixes);

    enum : SInt32 { kUnknownList = 0, kBucketList = 1, kObjectList = 2 };
    SInt32 listKind = kUnknownList;

private:
    // A new item for the Key or Prefix child of `parent`, with its path; nil
    // when there is none or no memory (status then 7).
    S3ListItem* NewKeyItem(xmlNodePtr parent, const char* element);
    char* ownerName = nullptr;
    xmlNodePtr buckets = nullptr;
    Boolean truncated = false;
    char* lastKey = nullptr;
    char* nextMarker = nullptr;
    char* bucketName = nullptr;
};

class ParseS3ACLObject : public ParseXMLObject {
public:
    ~ParseS3ACLObject() override;
    void Init(const FileSpec& file) override;
    void HandleNode() override;
    virtual void GetOwnerID(SafeString& id);
    virtual void ReadOwner(xmlNodePtr owner);

private:
    char* ownerID = nullptr;
    Boolean rootSeen = false;
};
