#include "protocols/listing/MyIcons.h"

#include "CarbonCore/MemoryManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace {

using Pair = std::pair<SInt32, UInt32>;

// What the procedures saw: fetches per pair, and releases in call order.
struct Log {
    std::map<Pair, int> fetches;
    std::vector<Pair> released;
    Pair failing{0x7FFFFFFF, 0};
} gLog;

// Values derived from the keys, so a mix-up of entries shows in the value.
KeyPairValue ValueFor(SInt32 key1, UInt32 key2) {
    return KeyPairValue(UInt32(key1)) * 1000003u + key2 + 1;
}

int& Fetches(SInt32 key1, UInt32 key2) {
    return gLog.fetches[{key1, key2}];
}

OSStatus Fetch(SInt32 key1, UInt32 key2, KeyPairValue& value) {
    ++Fetches(key1, key2);
    if (Pair{key1, key2} == gLog.failing)
        return fnfErr;
    value = ValueFor(key1, key2);
    return noErr;
}

void Release(SInt32 key1, UInt32 key2, KeyPairValue value) {
    EXPECT_EQ(value, ValueFor(key1, key2));
    gLog.released.push_back({key1, key2});
}

class KeyPairCacheTest : public ::testing::Test {
protected:
    void SetUp() override { gLog = Log{}; }
    void TearDown() override {
        SetMemoryFailureAt(0);
        DisposeKeyPairCache(cache);
    }

    // Looks the pair up and checks the value belongs to it.
    Boolean Lookup(SInt32 key1, UInt32 key2) {
        KeyPairValue value = 0;
        Boolean kept = false;
        EXPECT_EQ(KeyPairCacheLookup(cache, key1, key2, value, &kept), noErr);
        EXPECT_EQ(value, ValueFor(key1, key2));
        return kept;
    }

    KeyPairCache cache = nullptr;
};

} // namespace

TEST_F(KeyPairCacheTest, AHitCostsNoFetchAndOrderIsSignedThenUnsigned) {
    ASSERT_EQ(NewKeyPairCache(cache, 2, 10, Fetch, Release), noErr);
    // Negative first keys sort before positive ones, second keys above 2^31
    // after small ones: a mixed-up comparison would split or duplicate pairs.
    const Pair pairs[] = {{5, 1}, {-1, 0xFFFFFFFF}, {5, 0x80000000}, {-1, 0}, {0, 7}, {5, 0}};
    for (auto [k1, k2] : pairs)
        EXPECT_TRUE(Lookup(k1, k2));
    for (auto [k1, k2] : pairs)
        EXPECT_TRUE(Lookup(k1, k2));
    for (auto [k1, k2] : pairs)
        EXPECT_EQ(Fetches(k1, k2), 1) << k1 << "," << k2;
    EXPECT_EQ(KeyPairCacheCount(cache), 6u);
    // Grown from 2 by one step, cut at the maximum.
    EXPECT_EQ(KeyPairCacheCapacity(cache), 10u);

    DisposeKeyPairCache(cache);
    EXPECT_EQ(cache, nullptr);
    const std::vector<Pair> sorted = {{-1, 0}, {-1, 0xFFFFFFFF}, {0, 7}, {5, 0}, {5, 1}, {5, 0x80000000}};
    EXPECT_EQ(gLog.released, sorted);
}

TEST_F(KeyPairCacheTest, OnceFullAMissIsFetchedEveryTimeAndNeverKept) {
    // The icon cache's shape: room for the maximum from the start.
    ASSERT_EQ(NewKeyPairCache(cache, 0, 200, Fetch, Release), noErr);
    EXPECT_EQ(KeyPairCacheCapacity(cache), 200u);
    for (UInt32 i = 0; i < 200; ++i)
        ASSERT_TRUE(Lookup(SInt32(i % 7), i));
    for (int round = 1; round <= 3; ++round) {
        EXPECT_FALSE(Lookup(-5, 201));
        EXPECT_EQ(Fetches(-5, 201), round);
    }
    // The 200 kept pairs are still there, each fetched once; nothing evicted.
    for (UInt32 i = 0; i < 200; ++i)
        EXPECT_TRUE(Lookup(SInt32(i % 7), i));
    EXPECT_EQ(KeyPairCacheCount(cache), 200u);
    EXPECT_EQ(KeyPairCacheCapacity(cache), 200u);
    for (UInt32 i = 0; i < 200; ++i)
        EXPECT_EQ(Fetches(SInt32(i % 7), i), 1);

    DisposeKeyPairCache(cache);
    EXPECT_EQ(gLog.released.size(), 200u);
    EXPECT_EQ(std::count(gLog.released.begin(), gLog.released.end(), Pair{-5, 201}), 0);
}

TEST_F(KeyPairCacheTest, FailedFetchOrGrowthKeepsNothing) {
    ASSERT_EQ(NewKeyPairCache(cache, 1, 5, Fetch, Release), noErr);
    EXPECT_TRUE(Lookup(1, 1));

    // A failed fetch is reported and asked again next time.
    gLog.failing = {2, 2};
    for (int round = 1; round <= 2; ++round) {
        KeyPairValue value = 99;
        Boolean kept = true;
        EXPECT_EQ(KeyPairCacheLookup(cache, 2, 2, value, &kept), fnfErr);
        EXPECT_EQ(value, 0u);
        EXPECT_FALSE(kept);
        EXPECT_EQ(Fetches(2, 2), round);
    }

    // The cache is full at capacity 1: a failed growth still hands the value
    // over, keeps nothing, and a later lookup grows it.
    SetMemoryFailureAt(1);
    EXPECT_FALSE(Lookup(3, 3));
    EXPECT_EQ(KeyPairCacheCount(cache), 1u);
    EXPECT_EQ(KeyPairCacheCapacity(cache), 1u);
    EXPECT_TRUE(Lookup(3, 3));
    EXPECT_EQ(Fetches(3, 3), 2);
    EXPECT_EQ(KeyPairCacheCapacity(cache), 5u);

    DisposeKeyPairCache(cache);
    EXPECT_EQ(gLog.released, (std::vector<Pair>{{1, 1}, {3, 3}}));
}

TEST_F(KeyPairCacheTest, AFailedAllocationLeavesNoCache) {
    SetMemoryFailureAt(1);
    EXPECT_EQ(NewKeyPairCache(cache, 0, 200, Fetch, Release), memFullErr);
    EXPECT_EQ(cache, nullptr);
    DisposeKeyPairCache(cache); // a nil cache is fine to dispose
    EXPECT_TRUE(gLog.released.empty());
}
