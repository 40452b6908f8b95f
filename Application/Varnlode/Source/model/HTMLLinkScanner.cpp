/*
 * Reads the text of an HTML page and collects its title and the links it names as listing entries.
 * LinkScan works in two layers: ScanLine cuts lines into tokens, and ScanHTMLTags, a state
 * machine, judges each token by the one before it and by flags left by earlier ones. Links found
 * there pass through AddHTMLLink, which decodes, resolves, filters and names them and drops
 * repeats. Lines must arrive in order and Finish must come last, since quotes, comments and open
 * anchors carry over from line to line. The functions at the end feed the scan from a string or a
 * file and deliver the result.
 */
#include "model/HTMLLinkScanner.h"

#include "core/MyAEHelpers.h"
#include "core/AssocStringsObject.h"
#include "core/MyCFBasics.h"
#include "core/MyCharsets.h"
#include "core/MyMemory.h"
#include "core/MyNumberTexts.h"
#include "core/MyNumerics.h"
#include "core/MyStringLists.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/MySuspendedEvents.h"
#include "core/MyTextEncodings.h"
#include "core/StringTables.h"
#include "model/URLPaths.h"
#include "model/URLTextServices.h"

#include <string>
#include <string_view>

// DeliverHTMLLinks calls this for pages read without error, unless the request's own callback
// answers that it alone wanted them. Nil means there is no such receiver.
PageLinksProc PageLinksHook = nullptr;

namespace {

using std::string;
using std::string_view;

enum : SInt32 { kHTMLEntitiesTable = 20003 };

char UpperASCII(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}

bool EqualsIgnoringCase(string_view a, string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (UpperASCII(a[i]) != UpperASCII(b[i]))
            return false;
    return true;
}

bool IsOneOf(string_view word, std::initializer_list<string_view> names) {
    for (string_view n : names)
        if (EqualsIgnoringCase(word, n))
            return true;
    return false;
}

// UTF-8 bytes of the form 10xxxxxx continue a character begun earlier; leaving them out makes
// offsets count characters and not bytes.
bool IsContinuationByte(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Blanks and tabs off both ends.
string_view TrimBlanksAndTabs(string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The line counts from 1, the offset in characters from 0 at the start of the text.
struct Position {
    SInt32 line = 0;
    SInt64 offset = 0;
};

// The state of one scan: the tokenizer's, the tag machine's and the results.
class LinkScan {
public:
    LinkScan(const SafeString& pageURL, AssocStringsObject* seen, FileInfoCollection* links)
        : seen_(seen), links_(links) {
        base_ = CopyWithoutURLCode(pageURL);
        // Taken from the page's own URL once and for all: a BASE tag later changes base_, but not
        // whether the page counts as local.
        pageIsLocal_ = IsFileProtocol(ProtocolFromURLScheme(base_));
    }

    void ScanLine(string_view line);
    void Finish();
    const String255& Title() const { return title_; }

private:
    // Tokenizer
    void HandOver();
    void HandOverText(string_view text);
    bool MatchesAt(size_t i, string_view text) const; // 0-based i
    // `i` must not go back within a line, because the count is only ever carried forward.
    SInt64 CharsThrough(size_t i);                    // characters of line[0..i]

    // Tags
    void ScanHTMLTags(const String2502& t);
    void EndOfTag();
    void FlushAnchorLink();
    void AddHTMLLink(const SafeString& url, const SafeString& name, Position at);

    AssocStringsObject* seen_;
    FileInfoCollection* links_;
    String2502 base_;
    bool pageIsLocal_ = false;
    String255 title_;

    // previous_ is the token before the current one. name_ gathers an anchor's text or a link
    // tag's ALT and NAME, and pendingLink_ holds the address until the tag or anchor is complete.
    String255 previous_, name_, rel_, httpEquiv_;
    String2502 content_, pendingLink_;
    // pending_ belongs to pendingLink_, meta_ to a META tag's content, and value_ to the latest
    // attribute value.
    Position pending_, meta_, value_;

    // token_ lasts beyond the end of a line only while a quote is open.
    String2502 token_;
    string_view line_;
    SInt32 lineNumber_ = 0;
    SInt64 lineStart_ = 0;
    size_t countedTo_ = 0;    // bytes of the line counted so far
    SInt64 countedChars_ = 0; // characters among them
    bool inComment_ = false, inQuote_ = false, afterEquals_ = false, inTag_ = false;

    // The ...Tag_ flags say which tag is being read, up to its ">". anchorOpen_ covers the text
    // after an anchor's ">", and nestedTag_ a tag inside that text.
    bool anchorOpen_ = false, nestedTag_ = false, anchorTag_ = false, linkTag_ = false, objectTag_ = false,
         baseTag_ = false, metaTag_ = false, titleTag_ = false, inTitleText_ = false;
    // Set when "=" follows an attribute that matters; the next token is then taken as its value.
    bool awaitHttpEquiv_ = false, awaitContent_ = false, awaitLink_ = false, awaitObject_ = false,
         awaitName_ = false, awaitRel_ = false;
};

SInt64 LinkScan::CharsThrough(size_t i) {
    // Positions only move forward within a line, so the count grows with them.
    for (; countedTo_ <= i && countedTo_ < line_.size(); ++countedTo_)
        if (!IsContinuationByte(static_cast<unsigned char>(line_[countedTo_])))
            ++countedChars_;
    return countedChars_;
}

bool LinkScan::MatchesAt(size_t i, string_view text) const {
    return i + text.size() <= line_.size() && line_.compare(i, text.size(), text) == 0;
}

void LinkScan::HandOver() {
    if (token_.Empty())
        return;
    String2502 t(token_);
    token_.length = 0;
    ScanHTMLTags(t);
}

void LinkScan::HandOverText(string_view text) {
    // Any unfinished token goes first, so that the machine sees "href" before the "=" that ends
    // it.
    HandOver();
    ScanHTMLTags(String2502(text));
}

void LinkScan::ScanLine(string_view line) {
    line_ = line;
    ++lineNumber_;
    countedTo_ = 0;
    countedChars_ = 0;
    size_t i = 0;
    while (i < line.size()) {
        if (inComment_) {
            if (MatchesAt(i, "-->")) {
                i += 3;
                inComment_ = false;
            } else {
                ++i;
            }
            continue;
        }
        char c = line[i];
        // Quotes count only inside a tag, so an apostrophe in running text does not swallow what
        // follows. The opening quote becomes the token's first character, which tells later what
        // closes it.
        if (!inQuote_ && inTag_ && (c == '"' || c == '\'')) {
            HandOver();
            token_.Assign(&c, 1);
            inQuote_ = true;
            afterEquals_ = false;
            ++i;
        }
        if (inQuote_) {
            while (i < line.size()) {
                char q = line[i];
                // The ">" is not consumed: the main loop meets it again and hands it over as the
                // end of the tag.
                if (q == '>') {
                    // A quote still open when the tag ends is closed there.
                    token_.Append(token_.Chars()[0]);
                    inQuote_ = false;
                    HandOver();
                    break;
                }
                token_.Append(q);
                ++i;
                // Only the same character closes the quote, so an apostrophe inside a
                // double-quoted value is kept.
                if (token_.Chars()[token_.length - 1] == token_.Chars()[0] && token_.length > 1) {
                    inQuote_ = false;
                    HandOver();
                    break;
                }
            }
            continue;
        }
        if (MatchesAt(i, "<!--")) {
            i += 4;
            inComment_ = true; // the token goes on after the comment
            continue;
        }
        switch (c) {
        case '\t':
        case '\n':
        case '\r':
        case ' ':
            HandOver();
            if (afterEquals_)
                value_ = {lineNumber_, lineStart_ + CharsThrough(i)};
            ++i;
            break;
        case '<':
        case '>':
            HandOver();
            afterEquals_ = false;
            HandOverText(string_view(&c, 1));
            inTag_ = c == '<';
            ++i;
            break;
        case '=':
            HandOver();
            afterEquals_ = true;
            HandOverText("=");
            // CharsThrough counts the "=" itself, which makes this the offset of the character
            // after it. In <a href="x"> at the start of a text, "=" has index 7 and the value gets
            // offset 8, its opening quote.
            value_ = {lineNumber_, lineStart_ + CharsThrough(i)};
            ++i;
            break;
        default:
            token_.Append(c);
            afterEquals_ = false;
            ++i;
            break;
        }
    }
    // An open quote is kept, so a quoted value may run over several lines; any other token ends
    // with its line.
    if (!inQuote_)
        HandOver();
    // The added 1 stands for the line's end, which is not part of `line`.
    lineStart_ += CharsThrough(line.size()) + 1;
}

void LinkScan::Finish() {
    // The value is closed with its own opening character, so that UnquoteAttributeValue finds a
    // pair to remove.
    if (inQuote_ && !token_.Empty()) {
        token_.Append(token_.Chars()[0]);
        inQuote_ = false;
        HandOver();
    }
    // An anchor the page never closed still names its link, with the text
    // read so far.
    FlushAnchorLink();
}

void LinkScan::ScanHTMLTags(const String2502& t) {
    if (t.Empty())
        return;
    const string_view tv = t.View();
    const string_view p = previous_.View();
    // Each path that takes a token ends with this, since the next token is read in the light of
    // this one.
    auto finish = [&] { previous_.Assign(t); };

    // Until the nested tag's ">" its words are markup and stay out of the link's name: "Big
    // <b>red</b> car" inside an anchor gives "Big red car".
    if (tv == "<" && anchorOpen_)
        nestedTag_ = true;

    if (p == "<") {
        bool known = true;
        if (EqualsIgnoringCase(tv, "/A")) {
            FlushAnchorLink();
        } else if (EqualsIgnoringCase(tv, "/Q")) {
            name_.Assign(TrimWhitespace(name_));
            DecodeHTMLEntities255(name_);
            FlushAnchorLink();
        } else if (IsOneOf(tv, {"A", "Q"})) {
            // The flush must come before the clearing below, because it adds an earlier, unclosed
            // anchor from name_ and pendingLink_.
            FlushAnchorLink();
            anchorTag_ = true;
            name_.length = 0;
            pendingLink_.length = 0;
        } else if (IsOneOf(tv, {"IMG", "FRAME", "EMBED", "BGSOUND", "LINK", "AREA", "BODY"})) {
            // These tags also end an open anchor. An image inside one therefore gives two links:
            // the anchor's with the text read so far, then the image's.
            FlushAnchorLink();
            linkTag_ = true;
            rel_.length = 0;
            pendingLink_.length = 0;
            name_.length = 0;
        } else if (EqualsIgnoringCase(tv, "OBJECT")) {
            FlushAnchorLink();
            objectTag_ = true;
            pendingLink_.length = 0;
        } else if (EqualsIgnoringCase(tv, "BASE")) {
            baseTag_ = true;
        } else if (EqualsIgnoringCase(tv, "META")) {
            metaTag_ = true;
            // A provisional place at the start of the line, replaced by that of the CONTENT value
            // once it is read.
            meta_ = {lineNumber_, lineStart_};
            httpEquiv_.length = 0;
            content_.length = 0;
            awaitHttpEquiv_ = awaitContent_ = false;
        } else if (EqualsIgnoringCase(tv, "TITLE")) {
            titleTag_ = true;
        } else {
            known = false;
        }
        if (known)
            return finish();
    }

    // The title's text starts only after the ">", so attributes of the tag do not get into it.
    if (titleTag_ && tv == ">") {
        titleTag_ = false;
        inTitleText_ = true;
        return finish();
    }
    if (inTitleText_) {
        if (tv == "<") {
            inTitleText_ = false;
        } else {
            title_.Append(t);
            // Tokens arrive without the blanks that parted them, so one is put back; the last one
            // is trimmed when the scan is over.
            title_.Append(' ');
        }
        return finish();
    }

    if (tv == "=") {
        bool set = true;
        // An attribute counts only within the tags it has a meaning for. An "=" after some other
        // name falls through and is treated like any other token.
        if (objectTag_ && IsOneOf(p, {"DATA", "CLASSID", "CODEBASE", "USEMAP"}))
            awaitObject_ = true;
        else if (linkTag_ && IsOneOf(p, {"SRC", "BACKGROUND"}))
            awaitLink_ = true;
        else if ((anchorTag_ || baseTag_ || linkTag_) && IsOneOf(p, {"HREF", "CITE"}))
            awaitLink_ = true;
        else if (metaTag_ && EqualsIgnoringCase(p, "HTTP-EQUIV"))
            awaitHttpEquiv_ = true;
        else if (metaTag_ && EqualsIgnoringCase(p, "CONTENT"))
            awaitContent_ = true;
        else if (linkTag_ && IsOneOf(p, {"ALT", "NAME"}))
            awaitName_ = true;
        else if (linkTag_ && EqualsIgnoringCase(p, "REL"))
            awaitRel_ = true;
        else
            set = false;
        if (set)
            return finish();
    }

    // The token after "=" is the value whatever it is, ">" included.
    if (awaitHttpEquiv_) {
        httpEquiv_.Assign(UnquoteAttributeValue(t));
        awaitHttpEquiv_ = false;
    } else if (awaitContent_) {
        meta_ = value_;
        content_.Assign(UnquoteAttributeValue(t));
        awaitContent_ = false;
    } else if (awaitLink_) {
        pendingLink_.Assign(UnquoteAttributeValue(t));
        pending_ = value_;
        awaitLink_ = false;
    } else if (awaitObject_) {
        awaitObject_ = false;
        // An object's addresses are added as they are read, since one tag may carry several of
        // them. They have no name, so AddHTMLLink makes one from the path.
        AddHTMLLink(UnquoteAttributeValue(t), String255(), value_);
    } else if (awaitName_) {
        name_.Append(UnquoteAttributeValue(t));
        awaitName_ = false;
    } else if (awaitRel_) {
        rel_.Append(UnquoteAttributeValue(t));
        awaitRel_ = false;
    } else if (tv != ">") {
        if (anchorOpen_ && !nestedTag_) {
            name_.Append(t);
            name_.Append(' ');
        }
    } else {
        EndOfTag();
    }
    finish();
}

void LinkScan::EndOfTag() {
    if (metaTag_) {
        if (EqualsIgnoringCase(httpEquiv_.View(), "REFRESH")) {
            // For the content "5; url=next.html" the part after ";" is " url=next.html" and the
            // part after its first "=" is "next.html". Without either sign the address is empty,
            // and AddHTMLLink ignores it.
            string_view c = content_.View();
            size_t semicolon = c.find(';');
            c = semicolon == string_view::npos ? string_view() : c.substr(semicolon + 1);
            size_t equals = c.find('=');
            c = equals == string_view::npos ? string_view() : c.substr(equals + 1);
            AddHTMLLink(String2502(TrimBlanksAndTabs(c)), String255("Refresh"), meta_);
        }
        metaTag_ = false;
    }
    if (baseTag_) {
        // Links added from here on resolve against the new base; those already added keep their
        // addresses.
        if (!pendingLink_.Empty())
            base_.Assign(pendingLink_);
        baseTag_ = false;
    }
    if (anchorTag_) {
        anchorTag_ = false;
        // Only now does text count towards the link's name, which keeps the tag's own attributes
        // out of it.
        anchorOpen_ = true;
    }
    if (linkTag_) {
        // With neither ALT nor NAME, the REL value serves: a LINK tag with rel=stylesheet gives an
        // entry named "stylesheet".
        if (name_.Empty())
            name_.Assign(rel_);
        AddHTMLLink(pendingLink_, name_, pending_);
        linkTag_ = false;
    }
    objectTag_ = false;
    awaitLink_ = false;
    nestedTag_ = false;
}

void LinkScan::FlushAnchorLink() {
    if (anchorOpen_ && !pendingLink_.Empty())
        AddHTMLLink(pendingLink_, name_, pending_);
    // With the anchor marked closed, a second flush adds nothing.
    anchorOpen_ = false;
    nestedTag_ = false;
}

void LinkScan::AddHTMLLink(const SafeString& urlIn, const SafeString& nameIn, Position at) {
    if (urlIn.Empty())
        return;
    String255 name(TrimWhitespace(nameIn));
    DecodeHTMLEntities255(name);

    String2502 url(TrimBlanksAndTabs(urlIn.View()));
    // Entities are decoded before the escaping, because they may stand for blanks or characters
    // beyond ASCII, which a URL must carry as percent escapes. The address is made absolute last,
    // and the protocol is judged from that result.
    DecodeHTMLEntities(url);
    EscapeURLBytes(url);
    ResolveRelativeURL(base_, url);

    const ProtocolKind kind = ProtocolFromURLScheme(url);
    if (kind == kProtocolNone)
        return; // mail, script and other links of no protocol of ours
    const bool web = IsHTTPProtocol(kind);
    const bool local = IsFileProtocol(kind);
    // A remote page names only places on the network: its file: links would
    // have us look up, list and offer items of this machine that the page
    // chose, and its links to the program's own places (bookmarks and the
    // like) would open them as if the user had.
    if (!pageIsLocal_ && (local || !IsValidProtocol(kind)))
        return;

    PrefixURLCode(url, kind, kActionDN);
    FileInfo entry;
    InitFileInfo(entry);
    if (!ParseURL(url, entry.protocol, entry.action, entry.host, entry.path, entry.user, entry.password))
        return;
    if (web) {
        // The fragment only names a place within a page, so "/a.html#top" and "/a.html#end" become
        // one entry.
        size_t hash = entry.path.View().find('#');
        if (hash != string_view::npos)
            entry.path.length = SInt32(hash);
    }

    // Protocol, host and path decide whether two links are the same. User and password do not
    // count, and the first link met keeps its name and position.
    String2502 key(std::to_string(entry.protocol));
    key.Append(':');
    key.Append(entry.host);
    key.Append(':');
    key.Append(entry.path);
    String255 seenValue;
    seen_->Lookup(key, seenValue);
    if (!seenValue.Empty())
        return;
    seen_->Set(key, String255("1"));

    if (!name.Empty()) {
        entry.name.Assign(name);
    } else {
        // A copy, because the entry must keep its full path while the name is cut from a shortened
        // one: "/docs/index.html" is named after "docs", and a bare "/" leaves nothing and becomes
        // "index.html".
        String2502 path(entry.path);
        if (web) {
            StripURLQuery(path);
            RemoveSuffix(path, String31("/index.html"), false);
            RemoveSuffix(path, String31("/"), true);
        }
        entry.name = GetURLFileName(path);
        if (web) {
            if (entry.name.Empty())
                entry.name.Assign("index.html");
            DecodePercentEscapes(entry.name, CharSet());
        }
    }

    // Web links all get one action. For a local item the disk tells folder from file; if it
    // cannot, or for other protocols, the look of the path decides.
    if (web) {
        entry.action = kActionLD;
    } else {
        Boolean isFolder = false;
        if (local && LocalItemStatusForURL(url, isFolder) == noErr)
            entry.action = isFolder ? kActionLI : kActionDN;
        else
            entry.action = URLPathLooksLikeFile(entry.path) ? kActionDN : kActionLI;
    }
    entry.size = kFileInfoNoSize;
    entry.date = kFileInfoNoDate;
    entry.flags = web ? UInt32(kFileInfoWebEntryFlag) : 0u;
    entry.extraWord = UInt32(at.line);
    entry.extraValue = double(at.offset);
    links_->AddFileInfo(entry);
}

} // namespace

// ---------------------------------------------------------------------------
// Text routines

void DecodeHTMLEntities(SafeString& text) {
    // `i` and `j` are positions from 1, so j == 0 means that no ";" follows. In "a&amp;b" i is 2
    // and j is 6, the name is the 3 characters between them, and 5 characters are replaced.
    SInt32 i = 1;
    while (i < text.length) {
        const string_view s = text.View();
        if (s[size_t(i - 1)] != '&') {
            ++i;
            continue;
        }
        size_t semicolon = s.find(';', size_t(i - 1));
        SInt32 j = semicolon == string_view::npos ? 0 : SInt32(semicolon) + 1;
        // The limit keeps a stray "&" from pairing up with a semicolon far along in the text.
        if (j == 0 || j - i > 99) {
            ++i;
            continue;
        }
        String255 name(s.substr(size_t(i), size_t(j - i - 1)));
        String255 replacement;
        bool found = false;
        if (name.length > 0 && name.Chars()[0] == '#') {
            UInt64 value = 0;
            // Decimal is tried first: "#65" reads at once, while "#x41" fails there and is read as
            // hexadecimal 41. Both give "A".
            bool read = TryDecimalToInt64(String255(name.View().substr(1)), value);
            if (!read && name.length > 2 && (name.Chars()[1] == 'x' || name.Chars()[1] == 'X'))
                read = TryHexToInt64(String255(name.View().substr(2)), value);
            // Larger values would lose their upper bits in the cast, so such a reference stays in
            // the text as written.
            if (read && value < (UInt64(1) << 32)) {
                replacement.Assign(UTF8FromCodePoint(UInt32(value)));
                found = true;
            }
        } else {
            GetKeyedTableString(kHTMLEntitiesTable, name, replacement);
            found = !replacement.Empty();
        }
        if (!found) {
            ++i;
            continue;
        }
        StringDelete(text, i, j - i + 1);
        StringInsert(replacement, text, i);
        // Going on after the replacement means it is not decoded again: "&amp;lt;" ends as "&lt;".
        i += replacement.length;
    }
}

void DecodeHTMLEntities255(SafeString& text) {
    // The decoding runs in a longer string, and only the result is cut to 255 bytes.
    String2502 work(text);
    DecodeHTMLEntities(work);
    text.Assign(work.View().substr(0, 255));
}

void EscapeURLBytes(SafeString& url) {
    string escaped;
    for (unsigned char c : url.View()) {
        // A "%" lies inside the kept range, so escapes already in the address are not escaped a
        // second time. A blank becomes "%20".
        if (c < 0x21 || c > 0x7E) {
            escaped += '%';
            escaped += HexDigitChar(c >> 4);
            escaped += HexDigitChar(c);
        } else {
            escaped += char(c);
        }
    }
    url.Assign(escaped);
}

String2502 UnquoteAttributeValue(const SafeString& token) {
    string_view s = TrimBlanksAndTabs(token.View());
    // The size test keeps a lone quote from serving as both ends. Just one matching pair is
    // removed, and blanks inside it go too.
    if (s.size() > 1 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = TrimBlanksAndTabs(s.substr(1, s.size() - 2));
    return String2502(s);
}

// ---------------------------------------------------------------------------
// Scanning

OSStatus ExtractHTMLLinksFromText(CFStringRef text, const SafeString& pageURL, FileInfoCollection*& links,
                                  SafeString& title) {
    title.length = 0;
    links = FileInfoCollection::New();
    AssocStringsObject* seen = AssocStringsObject::New(true);
    // Both objects are tested together, so that one cleanup at the end serves each way out.
    OSStatus status = links == nullptr || seen == nullptr ? OSStatus(memFullErr) : OSStatus(noErr);
    if (status == noErr) {
        LinkScan scan(pageURL, seen, links);
        LineReader reader;
        LineReaderInit(reader);
        LineReaderOpen(reader, text);
        // The reader hands out a long line in pieces of the string's capacity;
        // a piece that fills it goes on with the next (an empty piece ends a
        // line of an exact multiple), so tokens, lines and offsets stay whole.
        string line;
        String2502 piece;
        bool pending = false;
        for (;;) {
            OSStatus err = LineReaderReadLine(reader, piece);
            if (err != noErr) {
                if (err != eofErr)
                    status = err;
                break;
            }
            line.append(piece.View());
            // A full piece means the line may go on, so nothing is scanned until a shorter piece
            // arrives.
            pending = piece.length == SInt32(piece.capacity);
            if (!pending) {
                scan.ScanLine(line);
                line.clear();
            }
        }
        // The text may end right after a full piece, with no shorter one to release the line.
        if (pending)
            scan.ScanLine(line);
        LineReaderClose(reader);
        scan.Finish();
        title.Assign(scan.Title());
    }
    String255 trimmed(TrimWhitespace(title));
    DecodeHTMLEntities255(trimmed);
    title.Assign(trimmed);
    if (seen != nullptr)
        seen->Destroy();
    // AddFileInfo reports no failure itself; it stays in the collection's `error` and is picked up
    // here unless reading has already failed.
    if (links != nullptr)
        KeepFirstError(status, links->error);
    // The caller gets either a collection to Destroy or nil with an error, never a partial list.
    if (status != noErr && links != nullptr) {
        links->Destroy();
        links = nullptr;
    }
    return status;
}

OSStatus ExtractHTMLLinks(const SafeString& contentType, const FileSpec& pageFile, const SafeString& pageURL,
                          FileInfoCollection*& links, SafeString& title) {
    // Cleared at once, because a failure to read the file returns before anything else sets them.
    links = nullptr;
    title.length = 0;
    String255 charset;
    DetectTextEncoding(contentType, pageFile, charset);
    CFStringEncoding encoding = kCFStringEncodingInvalidId;
    Boolean isText = true;
    CharsetToTextEncoding(charset, encoding, isText);
    Boolean switched = false;
    CFStringRef text = nullptr;
    OSStatus status = CreateCFStringFromFile(pageFile, encoding, switched, text);
    if (status != noErr)
        return status;
    status = ExtractHTMLLinksFromText(text, pageURL, links, title);
    SafeCFRelease(text);
    return status;
}

void DeliverHTMLLinks(const AppleEvent& request, const SafeString& pageURL, const SafeString& contentType,
                      const FileSpec& pageFile) {
    PageLinks page;
    page.links = nullptr;
    OSStatus status = ExtractHTMLLinks(contentType, pageFile, pageURL, page.links, page.title);
    if (page.title.Empty())
        page.title = GetURLDisplayName(pageURL);
    page.pageURL.Assign(pageURL);
    // The callback runs after a failure too, with the status and nil links, so the requester
    // learns of it. The hook below hears only of success.
    SInt32 data = CallRegisteredCallback(GetEventReturnID(request), status, &page);
    if (data != kPageLinksCallbackOnly && status == noErr && PageLinksHook != nullptr)
        PageLinksHook(page.title, page.pageURL, page.links);
    // The links belong to this call and go once both receivers have returned.
    if (page.links != nullptr)
        page.links->Destroy();
}
