#include "model/HTMLLinkScanner.h"

#include "TestSupport/TestSupport.h"
#include "core/MyAEHelpers.h"
#include "core/MySuspendedEvents.h"
#include "model/HTMLLinkScannerTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Links = LinkScannerTest;

// (URL without code, name) of each entry, in order.
std::vector<std::pair<std::string, std::string>> Named(const ScannedPage& page) {
    std::vector<std::pair<std::string, std::string>> v;
    for (const FileInfo& e : page.entries)
        v.emplace_back(EntryURL(e), e.name.Str());
    return v;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST_F(Links, TagsAttributesAndNames) {
    struct Row {
        const char* html;
        Pairs links;
    } rows[] = {
        // Words inside nested tags are no anchor text; the words between are.
        {"<a href=\"one.html\">First <b class=x>bold</b> text</a>",
         {{"http://h/d/one.html", "First bold text"}}},
        // The image ends the anchor before it has text.
        {"<A HREF=\"page.html\"><IMG SRC=\"pic.png\"></A>",
         {{"http://h/d/page.html", "page.html"}, {"http://h/d/pic.png", "pic.png"}}},
        {"<link rel=\"stylesheet\" href=\"s.css\">", {{"http://h/d/s.css", "stylesheet"}}},
        {"<link rel=\"icon\" name=\"N\" alt=\"A\" href=\"i.ico\">", {{"http://h/d/i.ico", "NA"}}},
        {"<meta http-equiv=\"REFRESH\" content=\"5; URL=next.html\">", {{"http://h/d/next.html", "Refresh"}}},
        {"<meta http-equiv=\"refresh\" content=\"5\">", {}},
        {"<base href=\"http://other/x/\"><a href=\"y.html\">Y</a>", {{"http://other/x/y.html", "Y"}}},
        // A BASE without HREF takes the image's link, still pending.
        {"<img src=\"http://img/pics/a.png\"><base target=_top><a href=\"b.html\">B</a>",
         {{"http://img/pics/a.png", "a.png"}, {"http://img/pics/b.html", "B"}}},
        {"<a href=\"x.html\">1</a><a href=\"x.html#top\">2</a><a href=\"x.html?a\">3</a><a "
         "href=\"x.html?b\">4</a>",
         {{"http://h/d/x.html", "1"}, {"http://h/d/x.html?a", "3"}, {"http://h/d/x.html?b", "4"}}},
        {"<a href=\"sub/\"></a><a href=\"sub2/index.html\"></a><a href=\"/\"></a>",
         {{"http://h/d/sub/", "sub"}, {"http://h/d/sub2/index.html", "sub2"}, {"http://h/", "index.html"}}},
        {"<a href=\"a b.html\">x</a><a href=\"caf\xC3\xA9\">y</a>",
         {{"http://h/d/a%20b.html", "x"}, {"http://h/d/caf%C3%A9", "y"}}},
        {"<object data=\"movie.swf\" usemap=\"#m\"><param></object>",
         {{"http://h/d/movie.swf", "movie.swf"}, {"http://h/d/p.html", "p.html"}}},
        {"<a href=\"mailto:a@b\">m</a><a href=\"javascript:go()\">j</a><a href=\"ftp://f/pub/\">f</a>",
         {{"ftp://f/pub/", "f"}}},
        {"<q cite=\"why.html\">quoted</q>", {{"http://h/d/why.html", "quoted"}}},
        {"<body background=\"bg.gif\"><frame src=\"f.html\"><area href=\"m.html\" alt=\"Map\">",
         {{"http://h/d/bg.gif", "bg.gif"}, {"http://h/d/f.html", "f.html"}, {"http://h/d/m.html", "Map"}}},
        // A ":" after the first "/", "?" or "#" makes no scheme: these are
        // relative (apache's autoindex writes "./" before such names).
        {"<a href=\"./File:x.txt\">x</a><a href=\"/wiki/File:Foo.png\">w</a><a href=\"?q=a:b\">q</a>"
         "<a href=\"#sec:2\">s</a><a href=\"File:x.txt\">scheme</a>",
         {{"http://h/d/File:x.txt", "x"},
          {"http://h/wiki/File:Foo.png", "w"},
          {"http://h/d/p.html?q=a:b", "q"},
          {"http://h/d/p.html", "s"}}},
        // A query holding ":" after a plain page name.
        {"<a href=\"Main_Page?t=12:30\">m</a><a href=\"Main?t=12:30\">n</a><a "
         "href=\"/w/index.php?a=b:c\">o</a>",
         {{"http://h/d/Main_Page?t=12:30", "m"},
          {"http://h/d/Main?t=12:30", "n"},
          {"http://h/w/index.php?a=b:c", "o"}}},
        // A link from a web page reaches no other host through its "#" or
        // "?".
        {"<a href=\"http://bank.example#@evil.example/\">b</a>", {{"http://bank.example/", "b"}}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Named(Scan(r.html)), r.links) << r.html;
    // The page's own query and fragment are not its folder, a "/" in them
    // included.
    struct Page {
        const char* url;
        Pairs links;
    } pages[] = {
        {"hLI http://h", {{"http://h/Main_Page?t=12:30", "m"}, {"http://h/?t=1:2", "q"}}},
        {"hLI http://h:80/w/x?a=b/c:d",
         {{"http://h:80/w/Main_Page?t=12:30", "m"}, {"http://h:80/w/x?t=1:2", "q"}}},
        {"hLI http://h/w/x#p/q", {{"http://h/w/Main_Page?t=12:30", "m"}, {"http://h/w/x?t=1:2", "q"}}},
        {"hLI http://wiki.example/wiki/Main_Page",
         {{"http://wiki.example/wiki/Main_Page?t=12:30", "m"},
          {"http://wiki.example/wiki/Main_Page?t=1:2", "q"}}},
    };
    for (const Page& page : pages)
        EXPECT_EQ(Named(Scan("<a href=\"Main_Page?t=12:30\">m</a><a href=\"?t=1:2\">q</a>", page.url)),
                  page.links)
            << page.url;
}

TEST_F(Links, CommentsQuotesAndTheTokenizer) {
    struct Row {
        const char* html;
        Pairs links;
    } rows[] = {
        {"<!-- <a href=\"no.html\">x</a>\n<a href=\"no2.html\">y</a> --><a href=\"yes.html\">z</a>",
         {{"http://h/d/yes.html", "z"}}},
        // A comment mark split by a line end is not recognised.
        {"<!\n-- <a href=\"seen.html\">s</a> -->", {{"http://h/d/seen.html", "s"}}},
        // A quoted value over two lines is joined without the line end.
        {"<a href=\"jo\nined.html\">j</a>", {{"http://h/d/joined.html", "j"}}},
        // A quote still open when ">" comes is closed there.
        {"<a href=\"open.html>o</a>", {{"http://h/d/open.html", "o"}}},
        {"<a href='single.html'>s</a>", {{"http://h/d/single.html", "s"}}},
        {"<a href = unquoted.html >u</a>", {{"http://h/d/unquoted.html", "u"}}},
        // ">" right after "=" is the value, so that tag ends at the next ">".
        // (The link ">" loses its angle bracket as a pasted URL would.)
        {"<a href=>x</a><a href=\"b.html\">b</a>", {{"http://h/d/", "d"}, {"http://h/d/b.html", "b"}}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Named(Scan(r.html)), r.links) << r.html;
}

TEST_F(Links, CharacterReferences) {
    ScannedPage page = Scan("<title> Tom &amp; Jerry&#33; </title>"
                            "<a href=\"q?a=1&amp;b=2\">A &#38; B &#x26; C &nosuch; &#4294967296;</a>"
                            "<a href=\"r?x=&#x26;\">&eacute;&apos;</a>");
    EXPECT_EQ(page.title, "Tom & Jerry!");
    EXPECT_EQ(Named(page), (Pairs{{"http://h/d/q?a=1&b=2", "A & B & C &nosuch; &#4294967296;"},
                                  {"http://h/d/r?x=&", "\xC3\xA9'"}}));

    const std::pair<const char*, const char*> rows[] = {
        {"&lt;&gt;&quot;", "<>\""},       {"&#65;&#x42;&#X43;", "ABC"},
        {"&#4294967295;x", "x"}, // beyond the characters UTF-8 can hold: removed
        {"&#-1;&#x;&#;", "&#-1;&#x;&#;"}, {"a&b;c&", "a&b;c&"},
        {"&amp;amp;", "&amp;"}, // replaced text is not scanned again
    };
    for (auto [in, out] : rows) {
        String2502 s(in);
        DecodeHTMLEntities(s);
        EXPECT_EQ(s.Str(), out) << in;
    }
    String2502 longName("&" + std::string(99, 'x') + ";");
    DecodeHTMLEntities(longName);
    EXPECT_EQ(longName.Str().size(), 101u);
    String255 cut(std::string(250, 'a') + "&eacute;&eacute;&eacute;");
    DecodeHTMLEntities255(cut);
    EXPECT_EQ(cut.length, 255);

    String2502 url("a b\x7F\xC3\xA9%20/");
    EscapeURLBytes(url);
    EXPECT_EQ(url.Str(), "a%20b%7F%C3%A9%20/");
    EXPECT_EQ(UnquoteAttributeValue(String2502(" \" x \" ")).Str(), "x");
    EXPECT_EQ(UnquoteAttributeValue(String2502("'x\"")).Str(), "'x\"");
    EXPECT_EQ(UnquoteAttributeValue(String2502("\"")).Str(), "\"");
}

TEST_F(Links, LinesOffsetsAndEntryFields) {
    ScannedPage page = Scan("<p>\r\n  <a href=\"x.html\">x</a>\n\xC3\xA9\xC3\xA9 <img src = 'y.png'>");
    ASSERT_EQ(page.entries.size(), 2u);
    const FileInfo& a = page.entries[0];
    EXPECT_EQ(a.extraWord, 2u);
    EXPECT_EQ(a.extraValue, 3 + 1 + 2 + 8); // "<p>", the line end, two blanks, "<a href="
    EXPECT_EQ(a.flags, UInt32(kFileInfoWebEntryFlag));
    EXPECT_EQ(a.action, kActionLD);
    EXPECT_EQ(a.protocol, kProtocolHTTP);
    EXPECT_EQ(a.size, kFileInfoNoSize);
    EXPECT_EQ(a.date, kFileInfoNoDate);
    const FileInfo& b = page.entries[1];
    EXPECT_EQ(b.extraWord, 3u);
    EXPECT_EQ(b.extraValue, 29 + 14); // line 3 starts at 29; two characters, a blank, "<img src = "

    page = Scan(
        "<a href=\"ftp://u:pw@f.example:2121/pub/file.txt\">f</a><a href=\"ftp://f.example/pub/\">d</a>");
    ASSERT_EQ(page.entries.size(), 2u);
    EXPECT_EQ(page.entries[0].action, kActionDN);
    EXPECT_EQ(page.entries[0].flags, 0u);
    EXPECT_EQ(page.entries[0].user.Str(), "u");
    EXPECT_EQ(page.entries[0].password.Str(), "pw");
    EXPECT_EQ(page.entries[0].host.Str(), "f.example:2121");
    EXPECT_EQ(page.entries[1].action, kActionLI);
}

TEST_F(Links, EmptyPagesAndUnreadableFiles) {
    ScannedPage page = Scan("");
    EXPECT_EQ(page.status, noErr);
    EXPECT_TRUE(page.entries.empty());
    EXPECT_EQ(page.title, "");
    page = ScanFile(dir_ + "/missing.html", "hLI http://h/d/p.html");
    EXPECT_EQ(page.status, fnfErr);
    EXPECT_TRUE(page.entries.empty());

    // Without a charset anywhere a page is read as ISO Latin 1.
    page = ScanFile(Make("latin.html", "<a href=\"caf\xE9\">c</a>"), "hLI http://h/d/p.html", "text/html");
    ASSERT_EQ(page.entries.size(), 1u);
    EXPECT_EQ(page.entries[0].path.Str(), "/d/caf%C3%A9");
}

// ----------------------------------------------------------------------------
// Hostile pages

TEST_F(Links, ARemotePageNamesNoLocalFiles) {
    Make("secret.txt", "x");
    const std::string local = "file://" + vltest::RealPath(dir_);
    std::string html = "<a href=\"" + local + "/secret.txt\">s</a><a href=\"" + local +
                       "/\">d</a>"
                       "<img src=\"file:///etc/passwd\">";
    EXPECT_TRUE(Scan(html).entries.empty());
    EXPECT_TRUE(Scan("<base href=\"" + local + "/\"><a href=\"secret.txt\">s</a>").entries.empty());
    // Nor the program's own places.
    EXPECT_TRUE(Scan("<a href=\"varnlode:bookmarks\">b</a><a href=\"varnlode://bookmarks/\">b</a>"
                     "<base href=\"varnlode://history/\"><a href=\"x\">x</a>")
                    .entries.empty());

    // A local page's own links to local items are looked up on disk.
    ScannedPage page =
        Scan(html + "<a href=\"nothere.txt\">n</a><a href=\"nodir\">n</a>", "dDN " + local + "/index.html");
    ASSERT_EQ(page.entries.size(), 5u);
    EXPECT_EQ(page.entries[0].action, kActionDN);
    EXPECT_EQ(page.entries[1].action, kActionLI) << "an existing folder";
    EXPECT_EQ(page.entries[3].action, kActionDN) << "missing: by its extension";
    EXPECT_EQ(page.entries[4].action, kActionLI) << "missing: no extension";
}

TEST_F(Links, EscapedSlashesStayInTheirSegment) {
    ScannedPage page = Scan("<a href=\"..%2F..%2Fetc%2Fpasswd\"></a><a href=\"%2e%2e/x\"></a>");
    ASSERT_EQ(page.entries.size(), 2u);
    EXPECT_EQ(page.entries[0].path.Str(), "/d/..%2F..%2Fetc%2Fpasswd");
    EXPECT_EQ(page.entries[0].name.Str(), "../../etc/passwd") << "a name is text, never a path";
    EXPECT_EQ(page.entries[1].path.Str(), "/d/%2e%2e/x");
}

TEST_F(Links, UnfinishedPagesStillGiveAResult) {
    // An anchor the page never closes still gives its link.
    EXPECT_EQ(Named(Scan("<a href=\"x.html\">x")), (Pairs{{"http://h/d/x.html", "x"}}));
    EXPECT_EQ(Named(Scan("<a href=\"x.html\">one\n<p>two")), (Pairs{{"http://h/d/x.html", "one two"}}));
    EXPECT_EQ(Named(Scan("<img src=\"never-closed.png")), Pairs{});
    EXPECT_EQ(Named(Scan("<!-- <img src=a.png> ")), Pairs{});
    EXPECT_EQ(Named(Scan("<title>unfinished")).size(), 0u);
    std::string junk;
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i)
        junk += char(random() % 256);
    EXPECT_EQ(Scan(junk).status, noErr);
}

// One line of a megabyte: every link is found, with its offset, also where a
// token straddles the reader's 2502-byte pieces.
TEST_F(Links, AMegabyteOnOneLine) {
    std::string html;
    std::vector<size_t> offsets;
    for (int i = 0; html.size() < 1000000; ++i) {
        html += std::string(size_t(i % 37), ' ');
        html += "<a href=";
        offsets.push_back(html.size());
        html += "\"l" + std::to_string(i) + ".html\">" + std::to_string(i) + "</a>";
    }
    ScannedPage page = Scan(html);
    ASSERT_EQ(page.entries.size(), offsets.size());
    for (size_t i = 0; i < offsets.size(); ++i) {
        ASSERT_EQ(page.entries[i].name.Str(), std::to_string(i));
        ASSERT_EQ(page.entries[i].extraWord, 1u);
        ASSERT_EQ(page.entries[i].extraValue, double(offsets[i])) << i;
    }
    // A line of exactly the reader's capacity, then the next line.
    std::string exact = "<a href=\"a.html\">a</a>";
    exact += std::string(2502 - exact.size(), ' ');
    page = Scan(exact + "\n<a href=\"b.html\">b</a>");
    ASSERT_EQ(page.entries.size(), 2u);
    EXPECT_EQ(page.entries[1].extraWord, 2u);
    EXPECT_EQ(page.entries[1].extraValue, 2502 + 1 + 8);
}

// ----------------------------------------------------------------------------
// Delivery

namespace {

struct Delivered {
    int calls = 0;
    OSStatus result = 0;
    size_t links = 0;
    std::string title, url;
};
Delivered gCallback, gHook;

void Callback(void*, SInt16, OSStatus result, void*, void* extra) {
    auto* page = static_cast<PageLinks*>(extra);
    ++gCallback.calls;
    gCallback.result = result;
    gCallback.links = page->links ? size_t(page->links->Count()) : 0;
    gCallback.title = page->title.Str();
    gCallback.url = page->pageURL.Str();
}

void Hook(const SafeString& title, const SafeString& url, FileInfoCollection* links) {
    ++gHook.calls;
    gHook.links = size_t(links->Count());
    gHook.title = title.Str();
    gHook.url = url.Str();
}

AppleEvent RequestWithReturnID(SInt16 id) {
    ProcessSerialNumber self{0, kCurrentProcess};
    AEAddressDesc target;
    MakePSNAddressDesc(self, target);
    AppleEvent e;
    AECreateAppleEvent('Varn', 'HLst', &target, id, 0, &e);
    MyAEDisposeDesc(target);
    return e;
}

} // namespace

TEST_F(Links, DeliveryToTheRequestAndTheWindows) {
    SInt32 module = 0;
    ASSERT_EQ(StartCallbackRegistry(module), noErr);
    PageLinksHook = Hook;
    FileSpec spec;
    Boolean isFolder;
    ASSERT_EQ(PathToFileSpec(String2502(Make("p.html", "<a href=x.html>x</a>")), spec, isFolder), noErr);

    struct Row {
        SInt32 data; // -1: no callback registered
        int hookCalls;
    } rows[] = {{0, 1}, {kPageLinksCallbackOnly, 0}, {-1, 1}};
    for (const Row& r : rows) {
        gCallback = gHook = Delivered();
        if (r.data >= 0)
            RegisterCallback(nullptr, 77, r.data, Callback, nullptr);
        AppleEvent request = RequestWithReturnID(77);
        DeliverHTMLLinks(request, String2502("hLI http://h/dir/p.html"), String255("text/html"), spec);
        MyAEDisposeDesc(request);
        EXPECT_EQ(gCallback.calls, r.data >= 0 ? 1 : 0);
        EXPECT_EQ(gHook.calls, r.hookCalls);
        if (r.data >= 0) {
            EXPECT_EQ(gCallback.result, noErr);
            EXPECT_EQ(gCallback.links, 1u);
            EXPECT_EQ(gCallback.title, "p.html") << "no title: the URL's display name";
            EXPECT_EQ(gCallback.url, "hLI http://h/dir/p.html");
        }
        if (r.hookCalls) {
            EXPECT_EQ(gHook.links, 1u);
        }
    }

    // A page that cannot be read: the callback hears the error, no window opens.
    gCallback = gHook = Delivered();
    RegisterCallback(nullptr, 78, 0, Callback, nullptr);
    FileSpec missing;
    ASSERT_EQ(PathToFileSpec(String2502(Make("none.html", "")), missing, isFolder), noErr);
    unlink((dir_ + "/none.html").c_str());
    AppleEvent request = RequestWithReturnID(78);
    DeliverHTMLLinks(request, String2502("hLI http://h/none.html"), String255(""), missing);
    MyAEDisposeDesc(request);
    EXPECT_EQ(gCallback.calls, 1);
    EXPECT_EQ(gCallback.result, fnfErr);
    EXPECT_EQ(gCallback.links, 0u);
    EXPECT_EQ(gHook.calls, 0);
    PageLinksHook = nullptr;
    StopCallbackRegistry();
}
