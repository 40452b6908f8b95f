/*
 * Checks the string pool's block arithmetic, the index sorts' callback use and the sorting of a
 * collection by string keys. The index sorts see only positions, so Elements holds the values,
 * translates each index into a vector offset and records any index outside the range. The
 * collection test goes through real MyCollection objects and counts the key requests through the
 * refCon pointer. Several tests make a chosen allocation fail with SetMemoryFailureAt and then
 * check that the data stored earlier is unchanged.
 */
#include "core/StringCache.h"

#include "core/MyCollection.h"
#include "core/MyMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

struct PoolDeleter {
    // The pool's destructor is protected, so a plain delete would not compile; Destroy is the way
    // to end it.
    void operator()(StringCacheObject* p) const { p->Destroy(); }
};
using PoolPtr = std::unique_ptr<StringCacheObject, PoolDeleter>;

// Elements of an index sort, with every callback checked to stay in range.
struct Elements {
    std::vector<int> v; // v[i - first]
    SInt32 first = 1;
    int compares = 0;
    bool outside = false;

    int& At(SInt32 i) {
        // With an empty vector this is first - 1, so every index counts as outside.
        SInt32 last = first + SInt32(v.size()) - 1;
        if (i < first || i > last) {
            outside = true;
            // A reference must be returned even for a bad index; the static gives it something
            // valid to refer to, and the test goes on to report the flag instead of reading past
            // the vector.
            static int dummy;
            return dummy;
        }
        return v[size_t(i - first)];
    }
    static SInt32 Compare(SInt32 i, SInt32 j, void* refCon) {
        auto* e = static_cast<Elements*>(refCon);
        ++e->compares;
        int a = e->At(i), b = e->At(j);
        return a < b ? -1 : a > b ? 1 : 0;
    }
    static void Swap(SInt32 i, SInt32 j, void* refCon) {
        auto* e = static_cast<Elements*>(refCon);
        std::swap(e->At(i), e->At(j));
    }
};

struct CollectionDeleter {
    void operator()(MyCollection* c) const { c->Destroy(); }
};
using CollectionPtr = std::unique_ptr<MyCollection, CollectionDeleter>;

struct KeyCalls {
    int calls = 0;
};

void KeyOfRecord(MyCollection* c, SInt32 position, Boolean, SafeString& key, void* refCon) {
    ++static_cast<KeyCalls*>(refCon)->calls;
    c->GetStringByIndex(position, key);
}

// Compares by unsigned byte values, the same order std::sort gives std::string, so the sorted
// texts can serve as the expected result.
SInt32 ByteOrder(const SafeString& a, const SafeString& b) {
    return a.View() < b.View() ? -1 : a.View() > b.View() ? 1 : 0;
}

CollectionPtr CollectionOf(const std::vector<std::string>& texts) {
    CollectionPtr c(MyCollection::New(0, false, false));
    for (const std::string& t : texts)
        c->AddString(String255(t));
    return c;
}

std::vector<std::string> TextsOf(MyCollection& c) {
    std::vector<std::string> all;
    // Record positions run from 1 to Count() inclusive.
    for (SInt32 i = 1; i <= c.Count(); ++i) {
        String255 s;
        c.GetStringByIndex(i, s);
        all.push_back(s.Str());
    }
    return all;
}

} // namespace

TEST(StringCacheObject, RecordsTakeTheirRoundedSizeAndStayPut) {
    PoolPtr pool(StringCacheObject::New());
    struct Case {
        std::string text;
        SInt32 bytes;
        // A record takes its capacity plus 9 bytes, rounded up to a multiple of 4: "abc" is 3 + 9
        // = 12, "abcd" is 13 and becomes 16, and the empty string with capacity 1 is 10 and
        // becomes 12.
        UInt32 capacity;
    } cases[] = {{"", 12, 1}, {"abc", 12, 3}, {"abcd", 16, 4}};
    for (const Case& c : cases) {
        // A pool without a block reports itself as full, which makes the first Add open one; the
        // count then starts from 0, not from 10240.
        SInt32 before = pool->used == StringCacheObject::kPayloadSize ? 0 : pool->used;
        SafeString* stored = nullptr;
        ASSERT_EQ(pool->Add(String255(c.text), stored), noErr);
        EXPECT_EQ(pool->used - before, c.bytes) << c.text;
        EXPECT_EQ(stored->capacity, c.capacity);
        EXPECT_EQ(stored->Str(), c.text);
    }

    // Fill a block to exactly 10240 bytes: the next add starts a second
    // block and the first block's copies stay.
    pool->Clear();
    std::vector<SafeString*> refs;
    std::string s251(251, 'x'); // 260 bytes each
    // 39 records of 260 bytes fill 10140 bytes, which leaves 100: exactly a text of 91 with its 9
    // extra bytes.
    for (int i = 0; i < 39; ++i) {
        SafeString* r = nullptr;
        ASSERT_EQ(pool->Add(String255(s251), r), noErr);
        refs.push_back(r);
    }
    SafeString* r = nullptr;
    ASSERT_EQ(pool->Add(String255(std::string(91, 'y')), r), noErr); // the last 100 bytes
    EXPECT_EQ(pool->used, StringCacheObject::kPayloadSize);
    Ptr first = pool->newest;
    ASSERT_EQ(pool->Add(String255("z"), r), noErr);
    EXPECT_NE(pool->newest, first);
    EXPECT_EQ(pool->used, 12);
    for (SafeString* ref : refs)
        EXPECT_EQ(ref->Str(), s251);
}

TEST(StringCacheObject, LongTextsAndFailedAllocations) {
    PoolPtr pool(StringCacheObject::New());
    SafeString* small = nullptr;
    ASSERT_EQ(pool->Add(String255("before"), small), noErr);
    SInt32 used = pool->used;
    Ptr block = pool->newest;

    // Longer than a block holds: a block of its own, behind the newest.
    auto big = std::make_unique<SafeStr<20000>>(std::string(20000, 'L'));
    SafeString* stored = nullptr;
    ASSERT_EQ(pool->Add(*big, stored), noErr);
    EXPECT_EQ(stored->length, 20000);
    EXPECT_EQ(stored->Str(), std::string(20000, 'L'));
    EXPECT_EQ(pool->newest, block);
    EXPECT_EQ(pool->used, used);
    SafeString* after = nullptr;
    // A short text still goes into the block that was newest before the long one, since that block
    // kept its free room.
    ASSERT_EQ(pool->Add(String255("after"), after), noErr);
    EXPECT_EQ(pool->newest, block);

    // A failed block allocation: nil, the status, earlier copies intact.
    PoolPtr fresh(StringCacheObject::New());
    SetMemoryFailureAt(1);
    // Starts as a non-nil value, so the nil found afterwards must have been written by the failing
    // Add.
    SafeString* none = reinterpret_cast<SafeString*>(1);
    EXPECT_EQ(fresh->Add(String255("x"), none), memFullErr);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(fresh->newest, nullptr);
    SetMemoryFailureAt(1);
    EXPECT_EQ(pool->Add(*big, none), memFullErr);
    EXPECT_EQ(small->Str(), "before");
    EXPECT_EQ(stored->Str(), std::string(20000, 'L'));
}

TEST(IndexSorts, SixElementsTakeFifteenCompares) {
    std::vector<int> values = {3, 1, 4, 1, 5, 9};
    // next_permutation reaches every order only when it starts from the sorted one; with the value
    // 1 twice that is 720 / 2 = 360 orders.
    std::sort(values.begin(), values.end());
    do {
        Elements e{values, 10};
        SortIndexRange(10, 15, Elements::Compare, Elements::Swap, &e);
        // Six elements are not partitioned, and each insertion pass runs down to the first index
        // even when the element is already in place: 1 + 2 + 3 + 4 + 5 = 15 whatever the order.
        ASSERT_EQ(e.compares, 15);
        ASSERT_TRUE(std::is_sorted(e.v.begin(), e.v.end()));
    } while (std::next_permutation(values.begin(), values.end()));

    // A range of one element, and one whose last index lies below its first, must return without
    // calling back.
    Elements none{{1}, 5};
    SortIndexRange(5, 5, Elements::Compare, Elements::Swap, &none);
    SortIndexRange(6, 5, Elements::Compare, Elements::Swap, &none);
    EXPECT_EQ(none.compares, 0);
}

TEST(IndexSorts, SortAsStdSortDoesWithinTheRange) {
    std::mt19937 rng(99);
    using Sorter = void (*)(SInt32, SInt32, IndexCompareProc, IndexSwapProc, void*);
    struct Case {
        const char* name;
        Sorter sort;
        int maxSize;
    } sorters[] = {{"full", SortIndexRange, 3000},
                   {"insertion", InsertionSortIndexRange, 200},
                   {"bubble", BubbleSortIndexRange, 200}};
    for (const Case& s : sorters) {
        for (int round = 0; round < 40; ++round) {
            // n can be 0, which makes last equal first - 1 and covers the empty range.
            size_t n = rng() % s.maxSize;
            std::vector<int> v(n);
            int spread = round % 4 == 0 ? 1 : round % 4 == 1 ? 3 : 1000000; // all equal, few values, distinct
            for (int& x : v)
                x = int(rng() % spread);
            // Starts between -50 and 49, so negative indexes are covered as well.
            SInt32 first = SInt32(rng() % 100) - 50;
            Elements e{v, first};
            SInt32 last = first + SInt32(n) - 1;
            s.sort(first, last, Elements::Compare, Elements::Swap, &e);
            std::sort(v.begin(), v.end());
            ASSERT_EQ(e.v, v) << s.name << " n=" << n;
            ASSERT_FALSE(e.outside) << s.name;
        }
    }
    // The partition phase alone leaves every element within its stretch of
    // at most six: sorting stretches of six cannot move anything further.
    std::vector<int> v(500);
    // Each value equals its own sorted offset, so the difference between value and offset is the
    // distance still to move. In a stretch over offsets 12 to 17, the value 17 may sit at 12,
    // which is 5 away.
    std::iota(v.begin(), v.end(), 0);
    std::shuffle(v.begin(), v.end(), rng);
    Elements e{v, 1};
    QuickSortIndexRange(1, 500, Elements::Compare, Elements::Swap, &e);
    for (size_t i = 0; i < e.v.size(); ++i)
        EXPECT_LE(std::abs(e.v[i] - int(i)), 5);
}

TEST(SortItemsByStringKey, OrdersRecordsAskingEachKeyOnce) {
    struct Case {
        bool ascending;
        std::vector<std::string> expected;
    } cases[] = {{true, {"a", "b", "c"}}, {false, {"c", "b", "a"}}};
    for (const Case& t : cases) {
        CollectionPtr c = CollectionOf({"b", "a", "c"});
        KeyCalls calls;
        SortItemsByStringKey(c.get(), KeyOfRecord, ByteOrder, t.ascending, &calls);
        EXPECT_EQ(TextsOf(*c), t.expected);
        EXPECT_EQ(calls.calls, 3);
    }
    for (auto texts : {std::vector<std::string>{}, std::vector<std::string>{"only"}}) {
        CollectionPtr c = CollectionOf(texts);
        KeyCalls calls;
        // The nil compare callback shows that fewer than two records are neither compared nor
        // asked for a key.
        SortItemsByStringKey(c.get(), KeyOfRecord, nullptr, true, &calls);
        EXPECT_EQ(calls.calls, 0);
    }

    std::mt19937 rng(5);
    std::vector<std::string> texts;
    for (int i = 0; i < 2000; ++i)
        texts.push_back(std::to_string(rng() % 500));
    CollectionPtr c = CollectionOf(texts);
    KeyCalls calls;
    SortItemsByStringKey(c.get(), KeyOfRecord, ByteOrder, true, &calls);
    EXPECT_EQ(calls.calls, 2000);
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(TextsOf(*c), texts);

    // Without memory the collection keeps its order.
    for (UInt32 failing : {1u, 2u, 3u}) {
        CollectionPtr d = CollectionOf({"b", "a", "c"});
        // Set only after the collection is built, so the count begins with the sort's own
        // allocations.
        SetMemoryFailureAt(failing); // position array, key array, the pool's block
        SortItemsByStringKey(d.get(), KeyOfRecord, ByteOrder, true, &calls);
        // Switched off before the texts are read back, so that the check itself cannot run into
        // the failure.
        SetMemoryFailureAt(0);
        EXPECT_EQ(TextsOf(*d), (std::vector<std::string>{"b", "a", "c"})) << failing;
    }
}
