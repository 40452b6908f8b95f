// Small routines the XML listing parsers share: walking libxml2's document
// tree, element names qualified by their namespace URI, collecting an
// element's text, and the ISO 8601 and HTTP date forms.
//
// Texts made here are C strings from the C allocator, owned by the caller and
// freed with XMLFreeIfSet. Dates are calendar fields as written: no zone
// conversion happens here.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFDate.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

enum { kXMLQualifiedNameMax = 100 };

xmlDocPtr XMLParserDocument(xmlParserCtxtPtr parser);
void XMLFirstChild(xmlNodePtr& node);
void XMLNextSibling(xmlNodePtr& node);
// The namespace URI followed by the local name (the local name alone without
// a namespace), written into buffer (at least kXMLQualifiedNameMax + 1
// bytes); "BADNAME", which matches no expected name, when longer than that.
const char* XMLQualifiedName(xmlNodePtr element, char* buffer);
Boolean XMLElementNameEquals(xmlNodePtr node, const char* name);
void XMLPrintElementName(xmlNodePtr element);
// The element's direct text children joined in document order; null when it
// has none or memory is short.
char* XMLNodeText(xmlNodePtr element);
char* ConcatCStrings(const char* a, const char* b);
void XMLFreeIfSet(char* text);

// "%Y-%m-%dT%H:%M:%S"; the text after the match (a fraction or zone is left
// there), or null with the date cleared.
const char* ParseISO8601Date(const char* text, CFGregorianDate& date);
// RFC 1123, RFC 850 or asctime, the first that matches.
const char* ParseHTTPDate(const char* text, CFGregorianDate& date);
