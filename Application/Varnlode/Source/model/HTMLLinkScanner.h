// The HTML link scanner: turns a fetched web page into a listing, one entry
// for every distinct link its tags carry, plus the page's title. It is not an
// HTML parser: a tokenizer cuts the text into words, the tokens "<", ">" and
// "=", and quoted values inside tags, skipping comments; a small state
// machine recognises a fixed set of tags and attributes from the current
// token and the one before it (A, Q, IMG, FRAME, EMBED, BGSOUND, LINK, AREA,
// BODY, OBJECT, BASE, META refresh, TITLE).
//
// Each link is cleaned (character references decoded, bytes outside
// printable ASCII escaped), resolved against the page's base URL and kept
// once (by protocol, host and path). Web links are coded LD and carry the
// web-entry flag; the entry's extra word is the link's line (from 1) and its
// extra value the link's offset in characters from the start of the text.
//
// The page is outside input: links of schemes that are no protocol of the
// program are dropped, and links to local files (file:) are taken only from a
// page that is itself a local file, never from a remote page or through its
// BASE. Every text is cut at its capacity; any bytes give a result.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "core/ItemReferences.h"
#include "model/FileInfoCollection.h"

// What DeliverHTMLLinks hands a registered completion callback as its extra
// argument, valid during the call only.
struct PageLinks {
    FileInfoCollection* links; // nil when the scan failed
    String255 title;
    String2502 pageURL; // as the caller passed it, with its kind code
};

// A registrant whose callback's data word is this receives the links through
// its callback only; no window opens.
enum : SInt32 { kPageLinksCallbackOnly = 2 };

// Where the browser windows show a page's links: (title, page URL with its
// code, links); the procedure copies what it keeps. Nil until the browser
// windows install theirs at start-up.
using PageLinksProc = void (*)(const SafeString& title, const SafeString& pageURL, FileInfoCollection* links);
extern PageLinksProc PageLinksHook;

// Scans the page file and hands the result to the callback registered under
// the request's return id and, unless that callback's data word is 2 or the
// scan failed, to the page-links hook.
void DeliverHTMLLinks(const AppleEvent& request, const SafeString& pageURL, const SafeString& contentType,
                      const FileSpec& pageFile);

// Reads the page file in the charset that the content type or the page names
// and scans it. On success `links` is a new collection the caller destroys;
// on failure nil. The title is set in both cases.
OSStatus ExtractHTMLLinks(const SafeString& contentType, const FileSpec& pageFile, const SafeString& pageURL,
                          FileInfoCollection*& links, SafeString& title);
// The same over a text already decoded.
OSStatus ExtractHTMLLinksFromText(CFStringRef text, const SafeString& pageURL, FileInfoCollection*& links,
                                  SafeString& title);

// Replaces the character references "&name;", "&#123;" and "&#x7B;" (names
// of at most 98 bytes; numbers below 2^32) by their text; unknown and
// malformed ones stay as written.
void DecodeHTMLEntities(SafeString& text);
// The same on a 255-capacity text, decoded in a 2502 copy and cut back.
void DecodeHTMLEntities255(SafeString& text);
// Every byte below 0x21 or above 0x7E becomes "%XX".
void EscapeURLBytes(SafeString& url);
// Trims blanks and tabs, then one pair of matching quotes.
String2502 UnquoteAttributeValue(const SafeString& token);
