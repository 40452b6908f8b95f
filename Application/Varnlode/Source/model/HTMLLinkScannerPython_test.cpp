// The link scanner against Python's html.parser and urljoin: random pages of
// every supported tag and link form, and the pages Python's own
// documentation tool writes.
#include "model/HTMLLinkScanner.h"

#include "TestSupport/TestSupport.h"
#include "model/HTMLLinkScannerTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Links = LinkScannerTest;

} // namespace

namespace {

// Works on its own copy and keeps duplicates, so two sorted lists are equal only if each URL
// occurs equally often in both; a link listed twice by one side shows up as a difference.
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A page of the supported tags in random order and spelling, with link
// values of every kind the scanner meets. Left out are the forms where the
// scanner is meant to differ from an HTML parser: "=" or ">" inside values,
// line breaks inside quotes, dots in queries, BASE without HREF.
std::string RandomPage(std::mt19937& random) {
    const std::vector<std::string> values = {"x.html",
                                             "dir/",
                                             "../up.html",
                                             "/abs/p",
                                             "//other.example/x",
                                             "http://a.example/p?q=1",
                                             "https://s.example/",
                                             "mailto:a@b",
                                             "javascript:void(0)",
                                             "ftp://f.example/pub/file.txt",
                                             "file:///etc/passwd",
                                             "sub/caf%C3%A9.html",
                                             "a b.html",
                                             "caf\xC3\xA9.html",
                                             "x.html#frag",
                                             "q.php?a=1&amp;b=2",
                                             "p?x=&#38;y",
                                             " padded.html ",
                                             "&#x2F;root",
                                             "HTTP://up.example/C",
                                             "s3://bucket.example/key",
                                             "sftp://host.example/~/f.txt",
                                             "data/deep/er/file.tar.gz",
                                             "./File:x.txt",
                                             "/wiki/File:Foo.png",
                                             "?t=12:30",
                                             "varnlode://bookmarks/"};
    const std::vector<std::string> texts = {"Hello", "caf\xC3\xA9 &amp; more", "<b>bold</b> x", "",
                                            "&lt;tag&gt;"};
    // Each pick takes one number from the shared generator, so adding a draw, a value or a case
    // changes everything generated after it, in this page and in the later ones.
    auto pick = [&](const std::vector<std::string>& v) { return v[random() % v.size()]; };
    auto quoted = [&](const std::string& v) {
        switch (random() % 3) {
        case 0:
            return "\"" + v + "\"";
        case 1:
            return "'" + v + "'";
        default:
            // A value goes bare only if nothing in it would end or confuse an unquoted attribute:
            // "x.html" may stay as it is, while "a b.html" would stop at the blank and so gets
            // double quotes.
            return v.find_first_of(" '\"=") == std::string::npos ? v : "\"" + v + "\"";
        }
    };
    std::string page = "<html><head><title>t</title></head>\n<body>\n";
    for (int i = 0; i < 40; ++i) {
        // Drawn on every round, also for the cases that do not use it.
        const std::string v = quoted(pick(values));
        switch (random() % 11) {
        case 0:
            page += "<a href=" + v + ">" + pick(texts) + "</a>";
            break;
        case 1:
            page += "<A HREF = " + v + " class=c>" + pick(texts) + "</A>\n";
            break;
        case 2:
            page += "<img src=" + v + " alt=\"pic\">";
            break;
        case 3:
            page += "<link rel=\"next\" href=" + v + ">\n";
            break;
        case 4:
            page += "<area shape=rect href=" + v + ">";
            break;
        case 5:
            page += "<frame src=" + v + "><embed src=" + quoted(pick(values)) + ">";
            break;
        case 6:
            page += "<object data=" + v + " usemap=\"#m\"></object>\n";
            break;
        case 7:
            // The value goes in as picked, without quoted(), because it already stands inside the
            // double quotes of the content attribute.
            page += "<meta http-equiv=\"Refresh\" content=\"3; URL=" + pick(values) + "\">";
            break;
        case 8:
            // The link is inside a comment that runs over a line break. The round's number makes
            // its name unique, so a scanner that read comments would list, say, hidden7.html,
            // which can be traced to its place.
            page += "<!-- <a href=\"hidden" + std::to_string(i) + ".html\">h</a>\n -->";
            break;
        case 9:
            page += "<q cite=" + v + ">q</q>";
            break;
        default:
            page += "<p>" + pick(texts) + "</p>\n";
            break;
        }
    }
    if (random() % 4 == 0)
        page += "<base href=\"http://base.example/b/\"><a href=\"after-base.html\">b</a>";
    // Drawn apart from the BASE choice, so a page can have both. The text then ends inside an open
    // A element, with no closing tags at all.
    if (random() % 4 == 0)
        return page + "<a href=" + quoted(pick(values)) + ">never closed";
    return page + "</body></html>\n";
}

} // namespace

// The fixed seed gives the same thirty pages on every run, so a failure can be repeated. Each page
// is scanned under three page URLs: one in a folder, one at a root with a port, and a local one,
// the only one from which links to local files may be taken.
TEST_F(Links, FindsTheLinksPythonsParserFinds) {
    std::mt19937 random(1214);
    std::vector<std::string> files;
    std::vector<std::string> pageURLs = {"http://h.example/d/p.html", "https://h.example:8443/",
                                         "file://" + dir_ + "/p.html"};
    for (int i = 0; i < 30; ++i)
        files.push_back(Make("gen" + std::to_string(i) + ".html", RandomPage(random)));
    for (const std::string& pageURL : pageURLs) {
        // One call handles all the files and its results come in the same order, so expected[i]
        // belongs to files[i]; the size check below keeps that index in range.
        std::vector<std::vector<std::string>> expected = PythonLinks(pageURL, files);
        ASSERT_EQ(expected.size(), files.size()) << "python3 did not answer";
        // The page URL is passed with its four-character kind code in front, and local pages have
        // a different one from web pages.
        const std::string code = pageURL.compare(0, 5, "file:") == 0 ? "dDN " : "hLI ";
        for (size_t i = 0; i < files.size(); ++i)
            EXPECT_EQ(Sorted(URLsOf(ScanFile(files[i], code + pageURL))), Sorted(expected[i]))
                << pageURL << "\n"
                << vltest::ReadWholeFile(files[i]);
    }
}

// Pages Python's own documentation tool writes.
TEST_F(Links, FindsTheLinksOfPydocPages) {
    // pydoc -w writes its pages into the current folder, hence the change to the test's own folder
    // first. Its output is dropped; only the exit status counts.
    const std::string command =
        "cd " + vltest::ShellQuoted(dir_) + " && python3 -m pydoc -w json urllib.parse > /dev/null 2>&1";
    ASSERT_EQ(system(command.c_str()), 0);
    for (const char* name : {"json.html", "urllib.parse.html"}) {
        const std::string file = dir_ + "/" + name;
        const std::string pageURL = "file://" + vltest::RealPath(file);
        std::vector<std::vector<std::string>> expected = PythonLinks(pageURL, {file});
        ASSERT_EQ(expected.size(), 1u);
        ScannedPage page = ScanFile(file, "dDN " + pageURL);
        // Guards against an empty success: if both sides found nothing, the comparison below would
        // still pass.
        EXPECT_GT(page.entries.size(), 3u) << name;
        EXPECT_EQ(Sorted(URLsOf(page)), Sorted(expected[0])) << name;
    }
}
