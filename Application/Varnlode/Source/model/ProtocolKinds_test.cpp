/*
 * Checks the kind tables from both sides: literal rows pin single entries, and loops send each
 * kind through a conversion and back, so a table that is shifted or reordered shows up even where
 * no row names the entry. Expected values are written as plain numbers rather than enumerator
 * names, which also fixes the numbering itself. The fixture comes from BundleTablesTest because
 * action names and capitalised kind codes are looked up in bundle string tables.
 */
#include "model/ProtocolKinds.h"

#include "model/BundleTablesTest.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Adds nothing to its base; GoogleTest wants one fixture class for a whole suite, so tests that
// read only constant tables use it too.
class Kinds : public BundleTablesTest {};

} // namespace

TEST_F(Kinds, SchemeNamesIgnoreCaseAndKnowTheirAliases) {
    // The near misses "amazons3s" and "s3s" show that the whole name must match, not just its
    // beginning.
    const std::pair<const char*, ProtocolKind> rows[] = {
        {"ftp", 1},       {"FtP", 1},       {"SSH", 3},        {"vftp", 3},  {"AmazonS3", 7},
        {"amazons3s", 0}, {"s3s", 0},       {"cloudfiles", 0}, {"none", 0},  {"", 0},
        {"HTTPS", 11},    {"varnlode", 13}, {"webdavs", 6},    {"file", 12},
    };
    for (auto [name, kind] : rows)
        EXPECT_EQ(ProtocolFromSchemeName(String255(name)), kind) << name;
    // Starts at 1 because 0 is also the answer for an unknown name, so a round trip of "none"
    // would prove nothing.
    for (ProtocolKind k = 1; k < kProtocolKindCount; ++k)
        EXPECT_EQ(ProtocolFromSchemeName(ProtocolSchemeName(k)), k);
    EXPECT_EQ(ProtocolSchemeName(0).Str(), "none");
    EXPECT_EQ(ProtocolSchemeName(14).Str(), "");
}

TEST_F(Kinds, KindCodesSplitOnlyWhenBothHalvesAreKnown) {
    struct Row {
        const char* code;
        bool ok;
        ProtocolKind protocol;
        ActionKind action;
    } rows[] = {
        {"fDN", true, 1, 2},
        {"qLI", true, 13, 3},
        {"gTM", true, 11, 31},
        {"fXX", false, 0, 0},
        {"zDN", false, 0, 0},
        {"fdn", false, 0, 0},
        {"fD", false, 0, 0},
        {"fDNx", false, 0, 0},
        {"fZZ", false, 0, 0},
        {"xLI", false, 0, 0},
        {"1DN", false, 0, 0},
        {"ZZZ", false, 0, 0},
        // Capitals go through the bundle's table of upper-case codes.
        {"FDN", true, 1, 2},
        {"HLI", true, 10, 3},
    };
    for (const Row& r : rows) {
        // 99 is no valid kind, so a failing parse that left its results untouched would be caught
        // by the zeros expected in the row.
        ProtocolKind p = 99;
        ActionKind a = 99;
        EXPECT_EQ(ParseKindCode(String31(r.code), p, a), r.ok) << r.code;
        EXPECT_EQ(p, r.protocol) << r.code;
        EXPECT_EQ(a, r.action) << r.code;
    }
    // Covers 13 protocols by 31 actions, 403 codes in all, leaving out the two zero kinds, which
    // do not parse.
    for (ProtocolKind p = 1; p < kProtocolKindCount; ++p)
        for (ActionKind a = 1; a < kActionKindCount; ++a) {
            ProtocolKind p2;
            ActionKind a2;
            // ASSERT ends the test at the first failure, before results of a failed parse are
            // compared.
            ASSERT_TRUE(ParseKindCode(MakeKindCode(p, a), p2, a2)) << p << " " << a;
            EXPECT_EQ(p2, p);
            EXPECT_EQ(a2, a);
        }
    ProtocolKind p;
    EXPECT_FALSE(ProtocolFromCodeLetter('x', p));
    EXPECT_TRUE(ProtocolFromCodeLetter('q', p));
    EXPECT_EQ(p, 13);
}

TEST_F(Kinds, TraitsAndEventEnumerators) {
    EXPECT_EQ(DefaultPortForProtocol(1), 21);
    EXPECT_EQ(DefaultPortForProtocol(6), 443);
    EXPECT_EQ(DefaultPortForProtocol(12), 0);
    EXPECT_EQ(DefaultPortForProtocol(13), 0);
    // Values below the table must be handled as well as those past its end.
    EXPECT_EQ(DefaultPortForProtocol(-1), 0);
    EXPECT_EQ(KeychainProtocolType(7), OSType('azS3'));
    EXPECT_EQ(KeychainProtocolType(12), OSType(0));
    EXPECT_EQ(ProtocolToEventEnum(12), OSType('PrFi'));
    EXPECT_EQ(ProtocolToEventEnum(13), OSType(0));
    EXPECT_EQ(ProtocolFromEventEnum(0), 0);
    EXPECT_EQ(ProtocolFromEventEnum('PrXX'), 0);
    // Stops at 12 because kind 13 has no enumerator: it maps to 0, which reads back as 0.
    for (ProtocolKind k = 1; k <= 12; ++k)
        EXPECT_EQ(ProtocolFromEventEnum(ProtocolToEventEnum(k)), k);
    EXPECT_NE(ProtocolSchemeCFString(kProtocolFTP), nullptr);
    EXPECT_EQ(ProtocolSchemeCFString(kProtocolFile), nullptr);
}

TEST_F(Kinds, NetDiskActionsMapToTheirSynchronisation) {
    // 0 and 2 are not net disk actions at all; they show the fallback to 25.
    const std::pair<ActionKind, ActionKind> rows[] = {{21, 24}, {24, 24}, {23, 26}, {26, 26},
                                                      {22, 25}, {0, 25},  {2, 25}};
    for (auto [in, out] : rows)
        EXPECT_EQ(NetDiskSyncAction(in), out) << in;
}

TEST_F(Kinds, ActionNamesComeFromTheBundle) {
    EXPECT_EQ(GetActionName(kActionDN).Str(), "Download");
    EXPECT_EQ(GetActionName(kActionTM).Str(), "Nothing");
    // 40 lies past the last action, 31, and must give an empty name.
    EXPECT_EQ(GetActionName(40).Str(), "");
    String31 code("fDN");
    TranslateKindCode(code); // the bundle translates no code of its own
    EXPECT_EQ(code.Str(), "fDN");
}

// Each test's true set as the kind tables define it, over every value and
// the neighbours on both sides.
TEST_F(Kinds, ClassificationTestsHoldExactlyForTheirKinds) {
    using Test = Boolean (*)(SInt32);
    // One function pointer type serves protocol and action tests alike, since both kinds are
    // SInt32.
    struct Row {
        const char* name;
        Test test;
        std::set<SInt32> members;
    } rows[] = {
        {"IsValidProtocol", IsValidProtocol, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"IsHTTPProtocol", IsHTTPProtocol, {10, 11}},
        {"IsHTTPBasedProtocol", IsHTTPBasedProtocol, {5, 6, 7, 8, 9, 10, 11}},
        {"IsFTPOrSFTPProtocol", IsFTPOrSFTPProtocol, {1, 2}},
        {"IsSFTPOrVFTPProtocol", IsSFTPOrVFTPProtocol, {2, 3}},
        {"IsRemoteFileProtocol", IsRemoteFileProtocol, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"IsFileSystemProtocol", IsFileSystemProtocol, {1, 2, 3, 4, 5, 6, 7, 8, 9, 12}},
        {"IsWebDAVProtocol", IsWebDAVProtocol, {5, 6}},
        {"IsPermissionRuleProtocol", IsPermissionRuleProtocol, {1, 2, 3, 4, 7, 8, 9}},
        {"IsDownloadAction", IsDownloadAction, {2, 14}},
        {"IsListAction", IsListAction, {3, 4}},
        {"IsMirrorAction", IsMirrorAction, {18, 19, 20, 24, 25, 26}},
        {"IsNetDiskAction", IsNetDiskAction, {24, 25, 26}},
        {"IsNetDiskBookmarkAction", IsNetDiskBookmarkAction, {21, 22, 23}},
        {"IsNoContentAction", IsNoContentAction, {1, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 30}},
        {"IsItemAction", IsItemAction, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 15, 17}},
        {"IsRetrieveAction", IsRetrieveAction, {2, 3, 4, 14}},
    };
    // Each of the 17 tests sees 35 values, so a range that is one too wide or too narrow fails at
    // its edge. The bool conversion accepts any nonzero Boolean as true.
    for (const Row& r : rows)
        for (SInt32 v = -1; v <= 33; ++v)
            EXPECT_EQ(bool(r.test(v)), r.members.count(v) == 1) << r.name << "(" << v << ")";
}
