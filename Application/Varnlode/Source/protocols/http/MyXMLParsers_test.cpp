#include "protocols/http/MyXMLParsers.h"

#include "core/ItemReferencesTestFolder.h"
#include "core/MyFileInfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

class XMLParsersTest : public FileSpecFolderTest {
protected:
    XMLParsersTest() : FileSpecFolderTest("xmlparsers") {}

    // Parses `xml` with a new parser of type T; the parse's answer.
    template <class T> SInt32 Parse(T*& parser, const std::string& xml, SInt32* steps = nullptr) {
        Make("answer.xml", xml);
        parser = new T;
        parser->Init(Spec("answer.xml"));
        SInt32 r, n = 0;
        while ((r = parser->ParseChunk()) == kXMLParseMore)
            ++n;
        if (steps)
            *steps = n;
        return r;
    }

    struct DAVRow {
        std::string href;
        SInt64 size;
        CFAbsoluteTime date;
        bool collection;
    };
    static std::vector<DAVRow> Rows(ParseWebDAVObject* p) {
        std::vector<DAVRow> rows;
        for (XMLListItem* i = p->GetItems(); i; i = i->next) {
            auto* d = static_cast<WebDAVListItem*>(i);
            rows.push_back({d->href, d->size, d->date, bool(d->collection)});
        }
        return rows;
    }
    struct S3Row {
        std::string path, owner;
        SInt64 size;
        CFAbsoluteTime date;
        bool folder;
    };
    static std::vector<S3Row> Rows(ParseS3Object* p) {
        std::vector<S3Row> rows;
        for (XMLListItem* i = p->GetItems(); i; i = i->next) {
            auto* s = static_cast<S3ListItem*>(i);
            rows.push_back({s->path, s->owner ? s->owner : "", s->size, s->date, bool(s->folder)});
        }
        return rows;
    }
};

std::string Multistatus(const std::string& responses, const std::string& prefix = "D") {
    const std::string p = prefix.empty() ? "" : prefix + ":";
    const std::string ns = prefix.empty() ? "xmlns=\"DAV:\"" : "xmlns:" + prefix + "=\"DAV:\"";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<" + p + "multistatus " + ns + ">" + responses +
           "</" + p + "multistatus>";
}

std::string Response(const std::string& href, const std::string& props,
                     const std::string& status = "HTTP/1.1 200 OK") {
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop>" + props + "</D:prop><D:status>" +
           status + "</D:status></D:propstat></D:response>";
}

const std::string kFolderProps =
    "<D:resourcetype><D:collection/></D:resourcetype><D:getcontentlength>0</D:getcontentlength>"
    "<D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>";
constexpr CFAbsoluteTime k1994 = -194195423.0;

} // namespace

TEST_F(XMLParsersTest, WebDAVResponsesBecomeItems) {
    struct Case {
        const char* name;
        std::string xml;
        std::vector<DAVRow> rows;
    } cases[] = {
        {"collection with size and date",
         Multistatus(Response("/dav/sub/", kFolderProps)),
         {{"/dav/sub/", 0, k1994, true}}},
        {"failed propstat gives nothing",
         Multistatus(Response("/dav/sub/", kFolderProps, "HTTP/1.1 404 Not Found")),
         {}},
        {"empty resourcetype is a file",
         Multistatus(
             Response("/dav/a%20b.txt", "<D:resourcetype/><D:getcontentlength>12</D:getcontentlength>")),
         {{"/dav/a%20b.txt", 12, kUnreadableDate, false}}},
        {"no resourcetype gives nothing",
         Multistatus(Response("/dav/x", "<D:getcontentlength>12</D:getcontentlength>")),
         {}},
        {"first readable date wins",
         Multistatus(
             "<D:response><D:href>/f</D:href>"
             "<D:propstat><D:prop><D:getlastmodified>garbage</D:getlastmodified><D:resourcetype/></D:prop>"
             "<D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
             "<D:propstat><D:prop><D:getlastmodified>Sunday, 06-Nov-94 08:49:37 GMT</D:getlastmodified>"
             "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>"
             "<D:propstat><D:prop><D:getlastmodified>Mon, 07 Nov 1994 08:49:37 GMT</D:getlastmodified>"
             "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>"),
         {{"/f", -1, k1994, false}}},
        // A resource named DAV:x keeps its name: names are matched by
        // namespace, the document is never rewritten.
        {"DAV: inside a name",
         Multistatus(Response("/dav/DAV:x", "<D:resourcetype/>")),
         {{"/dav/DAV:x", -1, kUnreadableDate, false}}},
        {"default namespace",
         "<multistatus xmlns=\"DAV:\"><response><href>/d/</href><propstat><prop><resourcetype><collection/>"
         "</resourcetype></prop><status>HTTP/1.1 200 OK</status></propstat></response></multistatus>",
         {{"/d/", -1, kUnreadableDate, true}}},
        {"another namespace's resourcetype is not the DAV one",
         Multistatus(Response("/x", "<Z:resourcetype xmlns:Z=\"urn:z\"/>")),
         {}},
    };
    for (const Case& c : cases) {
        ParseWebDAVObject* parser = nullptr;
        ASSERT_EQ(Parse(parser, c.xml), kXMLParseDone) << c.name;
        std::vector<DAVRow> rows = Rows(parser);
        ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].href, c.rows[i].href) << c.name;
            EXPECT_EQ(rows[i].size, c.rows[i].size) << c.name;
            EXPECT_EQ(rows[i].date, c.rows[i].date) << c.name;
            EXPECT_EQ(rows[i].collection, c.rows[i].collection) << c.name;
        }
        parser->Destroy();
    }
}

TEST_F(XMLParsersTest, LargeAnswersAreFedInPiecesAndWalkedWhole) {
    std::string responses;
    for (int i = 0; i < 2000; ++i)
        responses += Response("/dav/f" + std::to_string(i), "<D:resourcetype/><D:getcontentlength>" +
                                                                std::to_string(i) + "</D:getcontentlength>");
    ParseWebDAVObject* parser = nullptr;
    SInt32 steps = 0;
    ASSERT_EQ(Parse(parser, Multistatus(responses), &steps), kXMLParseDone);
    EXPECT_GT(steps, 20) << "one 10240-byte piece a step";
    std::vector<DAVRow> rows = Rows(parser);
    ASSERT_EQ(rows.size(), 2000u);
    EXPECT_EQ(rows[1999].href, "/dav/f1999");
    EXPECT_EQ(rows[1999].size, 1999);
    parser->Destroy();
}

TEST_F(XMLParsersTest, HostileOrBrokenAnswersFailWithTheirCodes) {
    const std::string bomb =
        "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
        "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\">]>";
    const std::string secret = Make("secret.txt", "TOP-SECRET");
    struct Case {
        const char* name;
        std::string xml;
        SInt32 answer;
        size_t items;
    } cases[] = {
        {"not XML", "HTTP/1.1 500 Internal error\n<html>", kXMLParseMalformed, 0},
        {"empty", "", kXMLParseMalformed, 0},
        {"wrong root", "<D:propfind xmlns:D=\"DAV:\"/>", kXMLParseWrongRoot, 0},
        {"multistatus outside DAV:", "<multistatus/>", kXMLParseWrongRoot, 0},
        {"cut short", Multistatus(Response("/a", "<D:resourcetype/>")).substr(0, 80), kXMLParseMalformed, 0},
        // Entities are never expanded or fetched: the href stays without text.
        {"entity bomb",
         bomb + Multistatus(Response("&h;", "<D:resourcetype/>"))
                    .substr(std::string("<?xml version=\"1.0\" "
                                        "encoding=\"utf-8\"?>\n")
                                .size()),
         kXMLParseDone, 0},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE m [<!ENTITY x SYSTEM \"file://" + secret + "\">]>" +
             Multistatus(Response("/a&x;", "<D:resourcetype/>"))
                 .substr(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n").size()),
         kXMLParseDone, 1},
    };
    for (const Case& c : cases) {
        ParseWebDAVObject* parser = nullptr;
        const SInt32 answer = Parse(parser, c.xml);
        // libxml2 may itself stop an entity bomb as malformed; either way
        // nothing is expanded.
        if (std::string(c.name) != "entity bomb" || answer != kXMLParseMalformed) {
            EXPECT_EQ(answer, c.answer) << c.name;
        }
        std::vector<DAVRow> rows = Rows(parser);
        EXPECT_EQ(rows.size(), c.items) << c.name;
        for (const DAVRow& r : rows)
            EXPECT_EQ(r.href.find("TOP-SECRET"), std::string::npos) << c.name;
        parser->Destroy();
    }

    // A folder has no data to read.
    ASSERT_EQ(mkdir((dir_ + "/folder.xml").c_str(), 0700), 0);
    auto* parser = new ParseWebDAVObject;
    parser->Init(Spec("folder.xml"));
    EXPECT_EQ(parser->ParseAll(), kXMLParseUnreadable);
    parser->Destroy();
    // No path at all: the item does not exist.
    parser = new ParseWebDAVObject;
    parser->Init(Spec("missing.xml"));
    EXPECT_EQ(parser->ParseAll(), kXMLParseNoPath);
    parser->Destroy();
}

// libxml2 compares each attribute of a start tag with all the others: an
// element with 100,000 of them is well-formed XML that would hold the
// session's thread for many seconds in one feed step. Such a start tag is
// refused as malformed before libxml2 sees it; answers as servers write them
// pass, whatever comments, CDATA sections, declarations and quoted values
// hold.
TEST_F(XMLParsersTest, StartTagsWithTooManyAttributesAreRefusedBeforeParsing) {
    auto withAttributes = [](size_t n, const std::string& form) {
        std::string tag = "<D:response";
        for (size_t i = 0; i < n; ++i)
            tag += " " + form + std::to_string(i) + "=\"v=" + std::to_string(i) + "\"";
        return Multistatus(tag + "><D:href>/a</D:href><D:propstat><D:prop><D:resourcetype/></D:prop>"
                                 "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>");
    };
    const std::string equals(5000, '=');
    const struct {
        const char* name;
        std::string xml;
        SInt32 answer;
    } rows[] = {
        {"at the bound", withAttributes(XMLStartTagGuard::kMaxAttributes, "a"), kXMLParseDone},
        {"one past it", withAttributes(XMLStartTagGuard::kMaxAttributes + 1, "a"), kXMLParseMalformed},
        {"a hundred thousand", withAttributes(100000, "a"), kXMLParseMalformed},
        {"namespace declarations", withAttributes(XMLStartTagGuard::kMaxAttributes + 1, "xmlns:n"),
         kXMLParseMalformed},
        {"comments, CDATA, instructions, declarations",
         "<?xml version=\"1.0\"?><?note " + equals + "?><!DOCTYPE m [<!ENTITY e \"" + equals +
             "\"> <!-- ] -->]><!-- <x " + equals + " -->" +
             Multistatus(Response("/a", "<D:resourcetype/><D:displayname><![CDATA[<x " + equals +
                                            " ]]></D:displayname>"))
                 .substr(std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n").size()),
         kXMLParseDone},
    };
    for (const auto& r : rows) {
        ParseWebDAVObject* parser = nullptr;
        EXPECT_EQ(Parse(parser, r.xml), r.answer) << r.name;
        EXPECT_EQ(Rows(parser).size(), r.answer == kXMLParseDone ? 1u : 0u) << r.name;
        parser->Destroy();
    }

    // The guard keeps its place across pieces of any size.
    for (size_t piece : {1, 2, 3, 7, 4096}) {
        for (const auto& r : rows) {
            XMLStartTagGuard guard;
            bool passed = true;
            for (size_t at = 0; at < r.xml.size() && passed; at += piece)
                passed = guard.Scan(reinterpret_cast<const UInt8*>(r.xml.data()) + at,
                                    std::min(piece, r.xml.size() - at));
            EXPECT_EQ(passed, r.answer == kXMLParseDone) << r.name << ", pieces of " << piece;
        }
    }
}

namespace {

std::string S3(const std::string& root, const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " xmlns=\"" + kS3Namespace + "\">" +
           body + "</" + root + ">";
}

const std::string kOwner = "<Owner><ID>abc123</ID><DisplayName>webfile</DisplayName></Owner>";

} // namespace

TEST_F(XMLParsersTest, S3ListsBecomeItemsWithTheNextPagesMarker) {
    struct Case {
        const char* name;
        std::string xml;
        bool truncated;
        std::string marker;
        std::vector<S3Row> rows;
    } cases[] = {
        {"object list, truncated, prefixes",
         S3("ListBucketResult",
            "<Name>bucket</Name><Prefix></Prefix><Marker></Marker><MaxKeys>2</MaxKeys><IsTruncated>True</"
            "IsTruncated>"
            "<Contents><Key>a</Key><LastModified>2009-10-12T17:50:30.000Z</LastModified><ETag>\"x\"</ETag>"
            "<Size>434234</Size>" +
                kOwner +
                "<StorageClass>STANDARD</StorageClass></Contents>"
                "<CommonPrefixes><Prefix>b/</Prefix></CommonPrefixes>"),
         true,
         "b/",
         {{"/bucket/a", "webfile", 434234, 277062630.0, false},
          {"/bucket/b/", "", INT64_MIN, kUnreadableDate, true}}},
        {"next marker wins over the last key; bad size reads 0",
         S3("ListBucketResult",
            "<Name>b</Name><NextMarker>m 1</NextMarker><IsTruncated>false</IsTruncated>"
            "<Contents><Key>k/</Key><Size>12x</Size></Contents><NextMarker>m 2</NextMarker>"),
         false,
         "m 1",
         {{"/b/k/", "", 0, kUnreadableDate, false}}},
        {"contents before the name (as moto writes them) belong to the bucket all the same",
         S3("ListBucketResult",
            "<Contents><Key>early</Key></Contents><IsTruncated>true</IsTruncated>"
            "<CommonPrefixes><Prefix>p/</Prefix></CommonPrefixes><Name>b</Name>"
            "<Contents><Key>late</Key></Contents><Name>other</Name>"),
         true,
         "late",
         {{"/b/early", "", INT64_MIN, kUnreadableDate, false},
          {"/b/p/", "", INT64_MIN, kUnreadableDate, true},
          {"/b/late", "", INT64_MIN, kUnreadableDate, false}}},
        {"bucket list",
         S3("ListAllMyBucketsResult",
            kOwner +
                "<Buckets><Bucket><Name>quotes</Name><CreationDate>2006-02-03T16:45:09.000Z</CreationDate>"
                "</Bucket><Bucket><Name>samples</Name></Bucket></Buckets><After/>"),
         false,
         "",
         {{"/quotes", "webfile", INT64_MIN, 160677909.0, true},
          {"/samples", "webfile", INT64_MIN, kUnreadableDate, true}}},
        {"bucket list with blanks between elements",
         S3("ListAllMyBucketsResult",
            "\n  " + kOwner +
                "\n  <Buckets>\n    <Bucket>\n      <Name>quotes</Name>\n    </Bucket>\n  </Buckets>\n"),
         false,
         "",
         {{"/quotes", "webfile", INT64_MIN, kUnreadableDate, true}}},
        {"buckets before the owner are the owner's",
         S3("ListAllMyBucketsResult", "<Buckets><Bucket><Name>quotes</Name></Bucket></Buckets>" + kOwner),
         false,
         "",
         {{"/quotes", "webfile", INT64_MIN, kUnreadableDate, true}}},
    };
    for (const Case& c : cases) {
        ParseS3Object* parser = nullptr;
        ASSERT_EQ(Parse(parser, c.xml), kXMLParseDone) << c.name;
        EXPECT_EQ(bool(parser->IsTruncated()), c.truncated) << c.name;
        String2502 marker;
        parser->GetNextMarker(marker);
        EXPECT_EQ(marker.Str(), c.marker) << c.name;
        std::vector<S3Row> rows = Rows(parser);
        ASSERT_EQ(rows.size(), c.rows.size()) << c.name;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].path, c.rows[i].path) << c.name;
            EXPECT_EQ(rows[i].owner, c.rows[i].owner) << c.name;
            EXPECT_EQ(rows[i].size, c.rows[i].size) << c.name;
            EXPECT_EQ(rows[i].date, c.rows[i].date) << c.name;
            EXPECT_EQ(rows[i].folder, c.rows[i].folder) << c.name;
        }
        parser->Destroy();
    }

    ParseS3Object* parser = nullptr;
    EXPECT_EQ(Parse(parser, "<Error><Code>AccessDenied</Code></Error>"), kXMLParseWrongRoot);
    parser->Destroy();
}

TEST_F(XMLParsersTest, S3PolicyGivesTheOwnersId) {
    ParseS3ACLObject* parser = nullptr;
    ASSERT_EQ(
        Parse(parser, S3("AccessControlPolicy",
                         "<Owner><ID>owner-id</ID><DisplayName>me</DisplayName></Owner><AccessControlList>"
                         "<Grant><Grantee><ID>grantee-id</ID></Grantee><Permission>READ</Permission></Grant>"
                         "</AccessControlList>")),
        kXMLParseDone);
    String255 id;
    parser->GetOwnerID(id);
    EXPECT_EQ(id.Str(), "owner-id");
    EXPECT_EQ(parser->GetItems(), nullptr);
    parser->Destroy();

    ASSERT_EQ(Parse(parser, S3("ListBucketResult", "")), kXMLParseWrongRoot);
    parser->Destroy();
}

namespace {

// Answers captured from apache2 and s3rver by tests/capture-xml-answers.sh.
std::string Captured(const std::string& name) {
    const char* source = std::getenv("VARNLODE_SOURCE_DIR");
    return vltest::ReadWholeFile(std::string(source ? source : ".") +
                                 "/Application/Varnlode/Source/protocols/http/tests/xml/" + name);
}

} // namespace

TEST_F(XMLParsersTest, CapturedWebDAVAnswers) {
    struct Row {
        const char* href;
        SInt64 size;
        bool collection;
    };
    const std::vector<Row> depth1 = {{"/dav/sub/", -1, true},
                                     {"/dav/sub/a%20b.txt", 1, false},
                                     {"/dav/sub/DAV:x", 1, false},
                                     {"/dav/sub/100%25.txt", 3, false},
                                     {"/dav/sub/deeper/", -1, true}};
    std::vector<Row> infinity = depth1;
    infinity.push_back({"/dav/sub/deeper/d.txt", 4, false});
    for (const auto& [file, rows] : {std::pair{"apache-propfind-depth-1.xml", depth1},
                                     std::pair{"apache-propfind-depth-infinity.xml", infinity}}) {
        const std::string xml = Captured(file);
        ASSERT_FALSE(xml.empty()) << file;
        ParseWebDAVObject* parser = nullptr;
        ASSERT_EQ(Parse(parser, xml), kXMLParseDone) << file;
        std::vector<DAVRow> got = Rows(parser);
        ASSERT_EQ(got.size(), rows.size()) << file;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(got[i].href, rows[i].href) << file;
            // The collections' lengths were answered 404: no size.
            EXPECT_EQ(got[i].size, rows[i].size) << file << " " << rows[i].href;
            EXPECT_EQ(got[i].collection, rows[i].collection) << file << " " << rows[i].href;
            EXPECT_NE(got[i].date, kUnreadableDate) << file << " " << rows[i].href;
        }
        parser->Destroy();
    }
}

TEST_F(XMLParsersTest, CapturedS3Answers) {
    struct Case {
        const char* file;
        bool truncated;
        const char* marker;
        std::vector<std::pair<std::string, bool>> items; // path, folder
    } cases[] = {
        {"s3-buckets.xml", false, "", {{"/testbucket", true}}},
        {"s3-delimiter.xml",
         false,
         "b dir/",
         {{"/testbucket/a.txt", false},
          {"/testbucket/e%.txt", false},
          {"/testbucket/z.txt", false},
          {"/testbucket/b dir/", true}}},
        {"s3-max-keys-2.xml",
         true,
         "b dir/c.txt",
         {{"/testbucket/a.txt", false}, {"/testbucket/b dir/c.txt", false}}},
    };
    for (const Case& c : cases) {
        ParseS3Object* parser = nullptr;
        ASSERT_EQ(Parse(parser, Captured(c.file)), kXMLParseDone) << c.file;
        EXPECT_EQ(bool(parser->IsTruncated()), c.truncated) << c.file;
        String2502 marker;
        parser->GetNextMarker(marker);
        EXPECT_EQ(marker.Str(), c.marker) << c.file;
        std::vector<S3Row> rows = Rows(parser);
        ASSERT_EQ(rows.size(), c.items.size()) << c.file;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].path, c.items[i].first) << c.file;
            EXPECT_EQ(rows[i].folder, c.items[i].second) << c.file;
            EXPECT_EQ(rows[i].owner,
                      c.items[i].second ? (i == 0 && rows.size() == 1 ? "S3rver" : "") : "S3rver")
                << c.file;
        }
        parser->Destroy();
    }
}
