#include "protocols/engine/RemotePaths.h"

#include <gtest/gtest.h>

namespace {

TEST(RemotePaths, RelativePathsJoinTheHomeFolderWithoutRepeatingIt) {
    const struct {
        const char *base, *path, *result;
    } cases[] = {
        {"/home/ann", "docs/a.txt", "/home/ann/docs/a.txt"},
        {"/home/ann", "home/ann/docs/a.txt", "/home/ann/docs/a.txt"},
        {"/home/ann", "home/ann", "/home/ann"},
        {"/home/ann", "home/annex/x", "/home/ann/home/annex/x"}, // the "/" after the base counts
        {"/home/ann", "/etc/motd", "/etc/motd"},
        {"/home/ann", "", "/home/ann"},
        {"/", "home/ann", "/home/ann"}, // a one-character base: no removal tried
        {"docs", "home/docs", "docs/home/docs"},
    };
    for (const auto& c : cases) {
        String2502 path(c.path);
        EXPECT_TRUE(ResolveRemotePath(String2502(c.base), path));
        EXPECT_EQ(path.Str(), c.result) << c.base << " + " << c.path;
    }
    // A full path that would not fit is refused whole, never cut to another
    // item's path: the relative one stays as it was.
    const std::string deep = std::string(2490, 'd') + "/data.txt.bak";
    String2502 path(deep.substr(0, 2500));
    EXPECT_FALSE(ResolveRemotePath(String2502("/home/ann"), path));
    EXPECT_EQ(path.Str(), deep.substr(0, 2500));
}

} // namespace
