/*
 * Runs the path functions over tables of literal inputs and expected texts: joining, parents and
 * slashes, query cutting with folder detection, and link resolution. Most rows are copied into a
 * String2502, passed through one function and compared with the expected text, and the input is
 * streamed into the failure message so that a bad row names itself. Folder detection also depends
 * on extension lists from the bundle, which is why the tests run on a bundle fixture.
 */
#include "model/URLPaths.h"

#include "model/BundleTablesTest.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Adds nothing to its base; it gives the tests their suite name.
class Paths : public BundleTablesTest {};

// Drops the Boolean of JoinPath, so a join that did not fit would show up here as an empty text.
std::string Joined(const char* folder, const char* name, bool tilde) {
    String2502 result;
    JoinPath(String2502(folder), String2502(name), tilde, result);
    return result.Str();
}

// The link is copied first because ResolveRelativeURL rewrites its argument in place.
std::string Resolved(const std::string& base, const std::string& link) {
    String2502 text(link);
    ResolveRelativeURL(String2502(base), text);
    return text.Str();
}

} // namespace

// The two "~/x" rows differ only in the flag: with it the name stands alone, without it "~" is an
// ordinary folder name. "[a]b" is joined because text follows the bracket, unlike "[vms.dir]".
TEST_F(Paths, JoiningAFolderAndAName) {
    struct Row {
        const char* folder;
        const char* name;
        bool tilde;
        const char* joined;
    } rows[] = {
        {"pub", "a", false, "pub/a"},
        {"pub/", "a", false, "pub/a"},
        {"pub", "/etc", false, "/etc"},
        {"pub", "~/x", true, "~/x"},
        {"pub", "~/x", false, "pub/~/x"},
        {"pub", "", false, "pub"},
        {"pub/", "", false, "pub"},
        {"", "a", false, "a"},
        {"C:\\dir", "f", false, "C:/dir/f"},
        {"pub", "D:x", false, "D:x"},
        {"pub", "[vms.dir]", false, "[vms.dir]"},
        {"pub", "[a]b", false, "pub/[a]b"},
        {"a/b", "../c", false, "a/c"},
        {"/a", "./b//c", false, "/a/b/c"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Joined(r.folder, r.name, r.tilde), r.joined) << r.folder << " + " << r.name;

    String2502 result;
    // The "/" inside the name must come out as %2F, or "b" would become a component of its own.
    JoinEncodedPathComponent(String2502("pub"), String2502("a b/c#?%"), result);
    EXPECT_EQ(result.Str(), "pub/a%20b%2Fc%23%3F%25");
}

TEST_F(Paths, ParentsAndSlashes) {
    const std::pair<const char*, const char*> parents[] = {
        {"/a/b/", "/a"}, {"/a/b", "/a"}, {"/a", "/"}, {"a", ""}, {"", ""}, {"/", "/"}, {"a/b", "a"}};
    // "/" is its own parent, while a relative "a" has the empty parent.
    for (auto [path, parent] : parents) {
        String2502 out;
        GetParentPath(String2502(path), out);
        EXPECT_EQ(out.Str(), parent) << path;
    }
    struct Row {
        const char* path;
        bool keep;
        const char* result;
    } cuts[] = {{"/", false, "/"}, {"/a/b/", false, "/a"}, {"/a/b/", true, "/a/"},
                {"/a", true, "/"}, {"a", false, ""},       {"a/b", true, "a/"}};
    // A trailing slash does not count as a component: "/a/b/" loses "b" and gives "/a", or "/a/"
    // when the slash is kept. The root stays "/" even without keepSlash.
    for (const Row& r : cuts) {
        String2502 path(r.path);
        ParentFolderPath(path, r.keep);
        EXPECT_EQ(path.Str(), r.result) << r.path;
    }
    String2502 s("/a/");
    RemoveTrailingSlash(s);
    EXPECT_EQ(s.Str(), "/a");
    // The slash that is the whole path is not a trailing one.
    s = "/";
    RemoveTrailingSlash(s);
    EXPECT_EQ(s.Str(), "/");
    EXPECT_TRUE(PathEndsWithSlash(String2502("")));
    EXPECT_FALSE(PathEndsWithSlash(String2502("a")));

    // The slashes of "a/b/c" stand at 2 and 4. The search for the next one begins after the given
    // position, so 2 gives 4 and 4 gives 0.
    EXPECT_EQ(PositionOfNthSlash(String2502("a/b/c"), 2), 4);
    EXPECT_EQ(PositionOfNthSlash(String2502("a/b/c"), 3), 0);
    EXPECT_EQ(PositionOfNextSlash(String2502("a/b/c"), 2), 4);
    EXPECT_EQ(PositionOfNextSlash(String2502("a/b/c"), 4), 0);
    EXPECT_EQ(PositionOfPathStart(String2502("http://h/a")), 9);
    EXPECT_EQ(PositionOfPathStart(String2502("http://h")), 9);
    EXPECT_EQ(PositionOfPathStart(String2502("mailto:a")), 0);
}

TEST_F(Paths, QueriesAndWebFolders) {
    const std::pair<const char*, const char*> stripped[] = {
        {"/a?b#c", "/a"}, {"/p$x?y", "/p"}, {"/a#b?c", "/a"}, {"/plain", "/plain"}};
    for (auto [in, out] : stripped) {
        String2502 s(in);
        StripURLQuery(s);
        EXPECT_EQ(s.Str(), out) << in;
    }
    // The bundle lists html and php among the extensions of pages and scripts.
    const std::pair<const char*, bool> web[] = {
        {"", true},
        {"/", true},
        {"/~user", true},
        {"/cgi-bin/run.cgi", true},
        {"/RUN.CGI", true},
        {"/index.html", true},
        {"/x.php?a=1.2", true},
        {"/a.zip", false},
        {"/release1.2/page", false},
        {"/docs/", true},
        {"/a.zip#frag/", false},
    };
    // Query and fragment have to go before the path is judged: otherwise "?a=1.2" would supply the
    // extension and the slash of "#frag/" would turn a zip into a folder.
    for (auto [path, folder] : web)
        EXPECT_EQ(bool(WebPathLooksLikeFolder(String2502(path))), folder) << path;

    // Whether a list-or-download request lists the path, and whether an
    // action lists it (LD always does, but on the web).
    struct Row {
        ProtocolKind protocol;
        const char* path;
        bool shouldList;
        bool ldLists;
    } rows[] = {
        {kProtocolFTP, "pub/", true, true},      {kProtocolFTP, "pub", false, true},
        {kProtocolFTP, "-R", true, true},        {kProtocolFTP, "pub/-R", true, true},
        {kProtocolFTP, "pub/-r", false, true},   {kProtocolFTP, "", true, true},
        {kProtocolHTTP, "/a.zip", false, false}, {kProtocolHTTP, "/dir", true, true},
    };
    // Only a capital "-R" as a whole component asks for a listing, so "pub/-r" counts as a plain
    // name. LI lists and DN does not, whatever the path.
    for (const Row& r : rows) {
        String2502 path(r.path);
        EXPECT_EQ(bool(ShouldListPath(r.protocol, path)), r.shouldList) << r.path;
        EXPECT_EQ(bool(ActionListsPath(r.protocol, kActionLD, path)), r.ldLists) << r.path;
        EXPECT_TRUE(ActionListsPath(r.protocol, kActionLI, path));
        EXPECT_FALSE(ActionListsPath(r.protocol, kActionDN, path));
    }
}

TEST_F(Paths, LinksResolveAgainstThePage) {
    const char* base = "http://h/d/p.html";
    const std::pair<const char*, const char*> rows[] = {
        {"x.html", "http://h/d/x.html"}, {"/y", "http://h/y"},         {"#s", "http://h/d/p.html#s"},
        {"../z", "http://h/z"},          {"../../../z", "http://h/z"}, {"mailto:a", "mailto:a"},
        {"//other/x", "http://other/x"}, {"a/.", "http://h/d/a/"},     {"a/./b", "http://h/d/a/b"},
        {"a//b", "http://h/d/a//b"}, // a doubled slash stays
    };
    for (auto [link, result] : rows)
        EXPECT_EQ(Resolved(base, link), result) << link;

    // A base without a path gets the missing "/"; a base that is no URL leaves the link as it was,
    // dots included.
    EXPECT_EQ(Resolved("http://h", "x"), "http://h/x");
    EXPECT_EQ(Resolved("not a url", "../x"), "../x");
    // Local links lose their query, and a fragment after the last slash.
    EXPECT_EQ(Resolved("file:///srv/a.html", "b.html?q=1#f"), "file:///srv/b.html");
    // Here the "#" comes before the last slash, so it is kept as part of a folder name.
    EXPECT_EQ(Resolved("file:///srv/a.html", "d#x/y.html"), "file:///srv/d#x/y.html");
}
