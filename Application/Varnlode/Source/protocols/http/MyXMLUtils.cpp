#include "protocols/http/MyXMLUtils.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <locale.h>

xmlDocPtr XMLParserDocument(xmlParserCtxtPtr parser) {
    return parser ? parser->myDoc : nullptr;
}

void XMLFirstChild(xmlNodePtr& node) {
    node = node ? node->children : nullptr;
}

void XMLNextSibling(xmlNodePtr& node) {
    node = node ? node->next : nullptr;
}

const char* XMLQualifiedName(xmlNodePtr element, char* buffer) {
    const char* local = element && element->name ? reinterpret_cast<const char*>(element->name) : "";
    if (element == nullptr || element->ns == nullptr || element->ns->href == nullptr)
        return local;
    const char* uri = reinterpret_cast<const char*>(element->ns->href);
    const size_t a = std::strlen(uri), b = std::strlen(local);
    if (a + b > kXMLQualifiedNameMax)
        return "BADNAME";
    std::memcpy(buffer, uri, a);
    std::memcpy(buffer + a, local, b);
    buffer[a + b] = 0;
    return buffer;
}

Boolean XMLElementNameEquals(xmlNodePtr node, const char* name) {
    if (node == nullptr || node->type != XML_ELEMENT_NODE)
        return false;
    char buffer[kXMLQualifiedNameMax + 1];
    return std::strcmp(XMLQualifiedName(node, buffer), name) == 0;
}

void XMLPrintElementName(xmlNodePtr element) {
    char buffer[kXMLQualifiedNameMax + 1];
    std::fprintf(stderr, "XML Element Name: %s\n", XMLQualifiedName(element, buffer));
}

char* ConcatCStrings(const char* a, const char* b) {
    const size_t na = a ? std::strlen(a) : 0, nb = b ? std::strlen(b) : 0;
    char* joined = static_cast<char*>(std::malloc(na + nb + 1));
    if (joined == nullptr)
        return nullptr;
    if (na)
        std::memcpy(joined, a, na);
    if (nb)
        std::memcpy(joined + na, b, nb);
    joined[na + nb] = 0;
    return joined;
}

void XMLFreeIfSet(char* text) {
    if (text != nullptr)
        std::free(text);
}

char* XMLNodeText(xmlNodePtr element) {
    char* text = nullptr;
    for (xmlNodePtr child = element ? element->children : nullptr; child; child = child->next) {
        if (child->type != XML_TEXT_NODE || child->content == nullptr)
            continue;
        char* joined = ConcatCStrings(text ? text : "", reinterpret_cast<const char*>(child->content));
        XMLFreeIfSet(text);
        if (joined == nullptr)
            return nullptr;
        text = joined;
    }
    return text;
}

namespace {

// The C conventions (English day and month names) whatever the user's locale.
locale_t CLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return c;
}

const char* ParseDate(const char* text, const char* const* formats, size_t count, CFGregorianDate& date) {
    date = CFGregorianDate{0, 0, 0, 0, 0, 0.0};
    if (text == nullptr)
        return nullptr;
    for (size_t i = 0; i < count; ++i) {
        struct tm fields {};
        const char* rest = strptime_l(text, formats[i], &fields, CLocale());
        if (rest == nullptr)
            continue;
        date.year = fields.tm_year > 1899 ? fields.tm_year : fields.tm_year + 1900;
        date.month = SInt8(fields.tm_mon + 1);
        date.day = SInt8(fields.tm_mday);
        date.hour = SInt8(fields.tm_hour);
        date.minute = SInt8(fields.tm_min);
        date.second = fields.tm_sec;
        return rest;
    }
    return nullptr;
}

} // namespace

const char* ParseISO8601Date(const char* text, CFGregorianDate& date) {
    static const char* const formats[] = {"%Y-%m-%dT%H:%M:%S"};
    return ParseDate(text, formats, 1, date);
}

const char* ParseHTTPDate(const char* text, CFGregorianDate& date) {
    static const char* const formats[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT",
                                          "%a %b %d %H:%M:%S %Y"};
    return ParseDate(text, formats, 3, date);
}
