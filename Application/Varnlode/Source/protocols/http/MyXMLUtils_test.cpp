#include "protocols/http/MyXMLUtils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Doc {
    xmlDocPtr doc;
    explicit Doc(const std::string& xml)
        : doc(xmlReadMemory(xml.data(), int(xml.size()), nullptr, nullptr, XML_PARSE_NONET)) {}
    ~Doc() { xmlFreeDoc(doc); }
    xmlNodePtr Root() const { return xmlDocGetRootElement(doc); }
};

std::string Take(char* text) {
    std::string s = text ? text : "(null)";
    XMLFreeIfSet(text);
    return s;
}

} // namespace

TEST(XMLUtils, NamesAreQualifiedByTheirNamespaceUri) {
    const std::string longUri = "urn:" + std::string(96 - 4, 'u'); // 96 characters
    Doc d("<D:multistatus xmlns:D='DAV:'><D:response/><plain/>text<x:abcde xmlns:x='" + longUri +
          "'/><x:abcd xmlns:x='" + longUri + "'/></D:multistatus>");
    ASSERT_NE(d.doc, nullptr);
    xmlNodePtr node = d.Root();
    EXPECT_TRUE(XMLElementNameEquals(node, "DAV:multistatus"));
    EXPECT_FALSE(XMLElementNameEquals(node, "multistatus"));
    XMLFirstChild(node);
    EXPECT_TRUE(XMLElementNameEquals(node, "DAV:response"));
    XMLNextSibling(node);
    EXPECT_TRUE(XMLElementNameEquals(node, "plain"));
    XMLNextSibling(node);
    ASSERT_EQ(node->type, XML_TEXT_NODE);
    EXPECT_FALSE(XMLElementNameEquals(node, "text")) << "a text node is no element";
    XMLNextSibling(node);
    char buffer[kXMLQualifiedNameMax + 1];
    EXPECT_STREQ(XMLQualifiedName(node, buffer), "BADNAME") << "101 characters";
    XMLNextSibling(node);
    EXPECT_EQ(std::string(XMLQualifiedName(node, buffer)), longUri + "abcd") << "100 characters";
    XMLNextSibling(node);
    EXPECT_EQ(node, nullptr);
    XMLNextSibling(node);
    EXPECT_EQ(node, nullptr);
}

TEST(XMLUtils, TextJoinsOnlyDirectTextChildren) {
    Doc d("<a>one<!-- note -->two<b>inner</b><![CDATA[cdata]]>three</a>");
    ASSERT_NE(d.doc, nullptr);
    EXPECT_EQ(Take(XMLNodeText(d.Root())), "onetwothree");
    Doc empty("<a><b>inner</b></a>");
    EXPECT_EQ(XMLNodeText(empty.Root()), nullptr);
    Doc none("<a/>");
    EXPECT_EQ(XMLNodeText(none.Root()), nullptr);
    EXPECT_EQ(Take(ConcatCStrings("ab", "cd")), "abcd");
}

TEST(XMLUtils, PushParserDocumentIsReachable) {
    xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
    ASSERT_NE(parser, nullptr);
    const char xml[] = "<ListBucketResult xmlns='http://s3.amazonaws.com/doc/2006-03-01/'/>";
    ASSERT_EQ(xmlParseChunk(parser, xml, int(sizeof xml - 1), 1), 0);
    xmlDocPtr doc = XMLParserDocument(parser);
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(XMLElementNameEquals(xmlDocGetRootElement(doc),
                                     "http://s3.amazonaws.com/doc/2006-03-01/ListBucketResult"));
    xmlFreeDoc(doc);
    xmlFreeParserCtxt(parser);
    EXPECT_EQ(XMLParserDocument(nullptr), nullptr);
}

TEST(XMLDates, ParseTheIsoAndTheThreeHttpForms) {
    struct Case {
        bool http;
        const char* text;
        const char* rest; // null: no match
        SInt32 year;
        int month, day, hour, minute, second;
    } cases[] = {
        {false, "2009-10-12T17:50:30.000Z", ".000Z", 2009, 10, 12, 17, 50, 30},
        {false, "2009-10-12T17:50:30", "", 2009, 10, 12, 17, 50, 30},
        {true, "Sun, 06 Nov 1994 08:49:37 GMT", "", 1994, 11, 6, 8, 49, 37},
        {true, "Sunday, 06-Nov-94 08:49:37 GMT", "", 1994, 11, 6, 8, 49, 37},
        {true, "Sun Nov  6 08:49:37 1994", "", 1994, 11, 6, 8, 49, 37},
        // %y widens 00-68 into this century.
        {true, "Monday, 07-Nov-05 01:02:03 GMT; x", "; x", 2005, 11, 7, 1, 2, 3},
        {true, "yesterday", nullptr, 0, 0, 0, 0, 0, 0},
        {false, "Sun, 06 Nov 1994 08:49:37 GMT", nullptr, 0, 0, 0, 0, 0, 0},
        {true, "", nullptr, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CFGregorianDate date{7, 7, 7, 7, 7, 7.0};
        const char* rest = c.http ? ParseHTTPDate(c.text, date) : ParseISO8601Date(c.text, date);
        if (c.rest == nullptr) {
            EXPECT_EQ(rest, nullptr) << c.text;
        } else {
            ASSERT_NE(rest, nullptr) << c.text;
            EXPECT_STREQ(rest, c.rest) << c.text;
        }
        EXPECT_EQ(date.year, c.year) << c.text;
        EXPECT_EQ(date.month, c.month) << c.text;
        EXPECT_EQ(date.day, c.day) << c.text;
        EXPECT_EQ(date.hour, c.hour) << c.text;
        EXPECT_EQ(date.minute, c.minute) << c.text;
        EXPECT_EQ(date.second, double(c.second)) << c.text;
    }
}
