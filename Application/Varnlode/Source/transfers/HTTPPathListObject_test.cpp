/*
 * Fills a list through Add or AddLinks, then empties it with Drain and compares the resulting path
 * and depth pairs with the expected order. The cases cover which spellings count as one page, what
 * falls outside the base, how a full list behaves and which links belong to the site.
 */
#include "transfers/HTTPPathListObject.h"

#include "model/FileInfoCollection.h"
#include "model/ProtocolKinds.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Reads the list to its end and so uses it up: a second call on the same list would return
// nothing. The extra Next after the loop checks that reaching the end is a lasting state.
std::vector<std::pair<std::string, SInt32>> Drain(HTTPPathListObject& list) {
    std::vector<std::pair<std::string, SInt32>> out;
    String2502 path;
    SInt32 depth = -1;
    while (list.Next(path, depth) == noErr)
        out.emplace_back(path.Str(), depth);
    EXPECT_EQ(list.Next(path, depth), -39) << "the end keeps answering -39";
    return out;
}

TEST(HTTPPathListObject, ListsEachPageBelowTheBaseOnceInTheOrderFirstSeen) {
    HTTPPathListObject list;
    ASSERT_EQ(list.Init(), noErr);
    const struct {
        const char* path;
        SInt32 depth;
    } added[] = {
        {"/docs/a.html", 0},    {"/docs/", 1},      {"/docs/index.html", 1}, // the same page as "/docs/"
        {"/docs/p?x=1#top", 1}, {"/docs/p?x=2", 2},                          // a query makes no other page
        {"/docs/a.html#x", 2},                                               // nor a fragment
        {"/other/c.html", 1},                                                // outside the base
        {"/docsx/d.html", 1}, // a longer folder name is another folder
        {"/DOCS/e.html", 1},  // the base compares case-sensitively
        {"/docs/img/b.png", 2}, {"/docs/q$y", 2},   {"/docs/q", 3},
    };
    // Rejected and repeated paths must also give noErr, so only the drained list shows what was
    // kept.
    for (const auto& a : added)
        EXPECT_EQ(list.Add(String2502(a.path), String255("/docs"), a.depth), noErr) << a.path;
    // The first spelling is kept whole, query and fragment included, since normalising serves only
    // the comparison. "/q$y" is compared as "/q", so the later "/docs/q" at depth 3 is a repeat
    // and its depth is lost.
    const std::vector<std::pair<std::string, SInt32>> expected = {
        {"/a.html", 0}, {"/", 1}, {"/p?x=1#top", 1}, {"/img/b.png", 2}, {"/q$y", 2}};
    EXPECT_EQ(Drain(list), expected);
}

TEST(HTTPPathListObject, TheRootIsTheBaseOfEveryPathAndACapacityStopsTheList) {
    HTTPPathListObject list;
    ASSERT_EQ(list.Init(2), noErr);
    // "/a" and "/b" fill the two places, the second "/a" is a mere repeat, and "/c" is the first
    // to set the overflow flag. With an empty base the prefix is just "/", and nothing is cut from
    // the paths.
    for (const char* p : {"/a", "/b", "/a", "/c", "/d"})
        EXPECT_EQ(list.Add(String2502(p), String255(""), 0), noErr);
    EXPECT_TRUE(list.Overflowed());
    EXPECT_EQ(list.Count(), 2u);
    const std::vector<std::pair<std::string, SInt32>> expected = {{"/a", 0}, {"/b", 0}};
    EXPECT_EQ(Drain(list), expected);
    EXPECT_EQ(list.Remaining(), 0u);
}

TEST(HTTPPathListObject, LinksAreTakenOnlyFromTheSitesHostsOverTheWeb) {
    FileInfoCollection* links = FileInfoCollection::New();
    ASSERT_NE(links, nullptr);
    const struct {
        ProtocolKind protocol;
        const char* host;
        const char* path;
    } given[] = {
        {kProtocolHTTP, "Site.Example:8080", "/s/1.html"},  // the host ignoring case
        {kProtocolHTTPS, "site.example:8080", "/s/2.html"}, // either scheme
        {kProtocolHTTP, "site.example", "/s/3.html"},       // another port is another host
        {kProtocolHTTP, "evil.example", "/s/4.html"},
        {kProtocolFTP, "site.example:8080", "/s/5.html"},
        {kProtocolHTTP, "alias.example", "/s/6.html"}, // a host the user counts as the site
        {kProtocolFile, "", "/s/7.html"},
    };
    for (const auto& g : given) {
        FileInfo info{};
        info.protocol = g.protocol;
        info.action = kActionLD;
        info.host = g.host;
        info.path = g.path;
        links->AddFileInfo(info);
    }
    HTTPPathListObject list;
    ASSERT_EQ(list.Init(), noErr);
    // The hosts carry their port as part of the text, which is why "site.example" without one is
    // refused while "alias.example" matches.
    EXPECT_EQ(list.AddLinks(links, {"site.example:8080", "alias.example"}, String255("/s"), 3), noErr);
    // The links go before the list is read, so the expected paths must come from the list's own
    // storage.
    links->Destroy();
    const std::vector<std::pair<std::string, SInt32>> expected = {
        {"/1.html", 3}, {"/2.html", 3}, {"/6.html", 3}};
    EXPECT_EQ(Drain(list), expected);
}

} // namespace
