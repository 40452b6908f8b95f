// URLs against Python's urllib.parse: URLs that try to reach another host
// (the host and port we would connect to must be the ones Python's urlsplit
// finds, and a URL Python cannot give a port for must not parse), random http
// URLs split as urlsplit splits them, and relative links resolved as urljoin
// resolves them.
#include "model/URLPaths.h"
#include "model/URLStrings.h"

#include "TestSupport/PythonOracle.h"
#include "model/BundleTablesTest.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using URLOracles = BundleTablesTest;

std::string ResolvedLink(const std::string& base, const std::string& link) {
    String2502 text(link);
    ResolveRelativeURL(String2502(base), text);
    return text.Str();
}

} // namespace

TEST_F(URLOracles, HostsAndPortsAsPythonsUrlsplitFindsThem) {
    const std::vector<std::string> urls = {
        "http://bank.example#@evil.example/",
        "http://bank.example?@evil.example/",
        "http://bank.example/#@evil.example/",
        "http://bank.example#x:1@evil.example:2/",
        "https://bank.example?q=u:p@evil.example",
        "http://alice:se/cret@files.example/x",
        "http://alice:se?cret@files.example/x",
        "http://alice:se#cret@files.example/x",
        "http://host:dir/f",
        "http://h.example:8080?x=1",
        "http://h.example:8080#frag",
        "http://u:p@h.example?a@b",
        "http://u@h.example#a:b@c",
        "http://u:p%2Fq@h.example:81/x@y:z",
        "https://a:b@c.example:443?@d",
        "http://h.example?a:b@c:1/",
        "http://h.example:65536/",
        "http://h.example/a:b@c/",
    };
    const std::vector<std::string> python = vltest::RunPythonLines(
        "import sys\nfrom urllib.parse import urlsplit, unquote\n"
        "for line in sys.stdin:\n"
        "    u = urlsplit(line.rstrip('\\n'))\n"
        "    try:\n"
        "        port = u.port\n"
        "    except ValueError:\n"
        "        print('invalid')\n"
        "        continue\n"
        "    h = (u.hostname or '') + (':' + str(port) if port is not None else '')\n"
        "    print('|'.join([h, unquote(u.username or ''), unquote(u.password or '')]))\n",
        urls);
    ASSERT_EQ(python.size(), urls.size()) << "python3 did not answer";
    for (size_t i = 0; i < urls.size(); ++i) {
        ProtocolKind protocol;
        ActionKind action;
        String255 host, user, password;
        String2502 path;
        const bool valid = ParseURL(String2502(urls[i]), protocol, action, host, path, user, password);
        const std::string ours = valid ? host.Str() + "|" + user.Str() + "|" + password.Str() : "invalid";
        EXPECT_EQ(ours, python[i]) << urls[i];
    }
}

// Host, port, user and password of http URLs as Python's urlsplit finds them.
TEST_F(URLOracles, SplitsHTTPURLsAsPythonDoes) {
    std::mt19937 random(20261214);
    const std::vector<std::string> alphabet = {"a", "b", "c", ":", "@", "/", "%",
                                               "?", "#", ";", "=", " ", "x", "\xC3\xA9"};
    auto piece = [&](size_t max) {
        std::string s;
        size_t n = random() % (max + 1);
        for (size_t i = 0; i < n; ++i)
            s += alphabet[random() % alphabet.size()];
        return s;
    };
    std::vector<std::string> urls;
    for (int i = 0; i < 400; ++i) {
        std::string user = piece(6), password = random() % 3 ? piece(6) : "";
        if (user.empty())
            password.clear();
        std::string host = std::string("h") + char('a' + random() % 26) + ".example";
        std::string port = random() % 2 ? std::to_string(random() % 65536) : "";
        std::string path = piece(12);
        // Unencoded "@" and ":" in the path too: they must not be read as user
        // information.
        String2502 url;
        BuildURL(url, kProtocolHTTP, kActionDN, String255(port.empty() ? host : host + ":" + port),
                 String2502(path), String255(user), String255(password), 0);
        urls.push_back(url.Str().substr(4));
        if (i % 4 == 0)
            urls.push_back("http://" + host + (port.empty() ? "" : ":" + port) + "/x@evil.example:1/" + path);
    }
    std::vector<std::string> python = vltest::RunPythonLines(
        "import sys\nfrom urllib.parse import urlsplit, unquote\n"
        "for line in sys.stdin:\n"
        "    u = urlsplit(line.rstrip('\\n'))\n"
        "    h = u.hostname + (':' + str(u.port) if u.port is not None else '')\n"
        "    print('|'.join([h, unquote(u.username or ''), unquote(u.password or '')]))\n",
        urls);
    ASSERT_EQ(python.size(), urls.size()) << "python3 did not answer";
    for (size_t i = 0; i < urls.size(); ++i) {
        ProtocolKind protocol;
        ActionKind action;
        String255 host, user, password;
        String2502 path;
        ASSERT_TRUE(ParseURL(String2502(urls[i]), protocol, action, host, path, user, password)) << urls[i];
        EXPECT_EQ(host.Str() + "|" + user.Str() + "|" + password.Str(), python[i]) << urls[i];
    }
}

// The reference resolution examples of RFC 3986 section 5.4, against Python's
// urljoin. The few where they differ are the resolver's own rules: dot
// segments are removed from queries and fragments too, and "http:g" counts
// as complete.
TEST_F(URLOracles, ResolutionMatchesPythonOnTheRFCExamples) {
    const std::string base = "http://a/b/c/d;p?q";
    const std::vector<std::string> links = {
        "g:h",       "g",          "./g",     "g/",         "/g",
        "//g",       "?y",         "g?y",     "#s",         "g#s",
        "g?y#s",     ";x",         "g;x",     "g;x?y#s",    "",
        ".",         "./",         "..",      "../",        "../g",
        "../..",     "../../",     "../../g", "../../../g", "../../../../g",
        "/./g",      "/../g",      "g.",      ".g",         "g..",
        "..g",       "./../g",     "./g/.",   "g/./h",      "g/../h",
        "g;x=1/./y", "g;x=1/../y", "g?y/./x", "g?y/../x",   "g#s/./x",
        "g#s/../x",  "http:g"};
    const std::set<std::string> differ = {"g?y/./x", "g?y/../x", "g#s/./x", "g#s/../x", "http:g"};
    const std::vector<std::string> expected =
        vltest::RunPythonLines("import sys\nfrom urllib.parse import urljoin\n"
                               "for line in sys.stdin:\n    print(urljoin('" +
                                   base + "', line.rstrip('\\n')))\n",
                               links);
    ASSERT_EQ(expected.size(), links.size()) << "python3 did not answer";
    for (size_t i = 0; i < links.size(); ++i) {
        if (differ.count(links[i])) {
            EXPECT_NE(ResolvedLink(base, links[i]), expected[i]) << links[i] << " is listed as differing";
        } else {
            EXPECT_EQ(ResolvedLink(base, links[i]), expected[i]) << links[i];
        }
    }
}
