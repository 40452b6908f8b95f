// URLs that try to reach another host, against Python's urlsplit: the host
// and port we would connect to must be the ones Python finds, and a URL
// Python cannot give a port for must not parse.
#include "model/URLStrings.h"

#include "TestSupport/PythonOracle.h"
#include "model/BundleTablesTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using URLOracles = BundleTablesTest;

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
