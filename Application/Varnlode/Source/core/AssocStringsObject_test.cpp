/*
 * Checks the string table both through its public calls and through the raw bytes of its block:
 * entry layout, case folding, hash collisions, bad offsets, failed allocations and long random
 * runs. Small helpers turn std::string into the table's own string types and back, so a test can
 * compare the whole contents in one expression. Every table is held by a smart pointer that ends
 * its life through Destroy. The random test replays each operation on an ordinary map and a list
 * of keys, which together predict content and order.
 */
#include "core/AssocStringsObject.h"

#include "core/MyMemory.h"
#include "macbinary/Mycalccrc.h"

#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// The table's destructor is protected, so the default deleter would not compile; Destroy is the
// way to end one.
struct TableDeleter {
    void operator()(AssocStringsObject* a) const { a->Destroy(); }
};
using TablePtr = std::unique_ptr<AssocStringsObject, TableDeleter>;

// Uses EXPECT, not ASSERT, because gtest's ASSERT macros return without a value and so cannot
// stand in a function that returns one.
TablePtr Make(bool caseSensitive) {
    TablePtr t(AssocStringsObject::New(caseSensitive));
    EXPECT_EQ(t->status, noErr);
    return t;
}

// Gives "" for an absent key as well as for an empty value; a test that must tell them apart asks
// Count or Locate.
std::string Get(AssocStringsObject& t, const std::string& key) {
    String2502 value;
    t.Lookup(String2502(key), value);
    return value.Str();
}

void Put(AssocStringsObject& t, const std::string& key, const std::string& value) {
    t.Set(String2502(key), String2502(value));
}

// Walks the 1-based entry numbers in storage order, so comparing the result also checks the order
// and the case of the stored keys.
std::vector<std::pair<std::string, std::string>> Entries(AssocStringsObject& t) {
    std::vector<std::pair<std::string, std::string>> all;
    for (UInt32 i = 1; i <= t.Count(); ++i) {
        String2502 k, v;
        t.GetEntry(i, k, v);
        all.emplace_back(k.Str(), v.Str());
    }
    return all;
}

// Takes the length from the block itself, not from `used`, so spare bytes at the end of the block
// would show up in a comparison.
std::string StoreBytes(AssocStringsObject& t) {
    return std::string(*t.store, size_t(MyGetHandleSize(t.store)));
}

UInt16 Hash(const std::string& s, bool caseSensitive) {
    UInt16 crc = 0;
    Calchashcrc(s.data(), UInt32(s.size()), caseSensitive, crc);
    return crc;
}

// Two different keys of one length with the same CRC-16, found by search.
std::pair<std::string, std::string> CollidingKeys() {
    // The search must end: there are 65536 hash values, so at the latest the 65537th key repeats
    // one. Counting from 100000 keeps six digits throughout (up to 165536), which gives the keys
    // one length.
    std::unordered_map<UInt16, std::string> seen;
    for (int i = 0;; ++i) {
        std::string key = "k" + std::to_string(100000 + i);
        auto [it, fresh] = seen.emplace(Hash(key, true), key);
        if (!fresh)
            return {it->second, key};
    }
}

} // namespace

TEST(AssocStringsObject, FoldedKeysFindAndReplaceTheStoredEntry) {
    TablePtr t = Make(false);
    Put(*t, "host.example", "1");
    Put(*t, "other", "2");
    EXPECT_EQ(Get(*t, "HOST.EXAMPLE"), "1");
    // The stored value grows from 4 bytes (length word, "1", pad) to 16, so the entry behind it
    // has to move by 12 bytes and still read back whole.
    Put(*t, "HOST.Example", "a longer value");
    EXPECT_EQ(t->Count(), 2u);
    // The entry keeps its place and its stored key; the order stays.
    EXPECT_EQ(Entries(*t), (std::vector<std::pair<std::string, std::string>>{
                               {"host.example", "a longer value"}, {"other", "2"}}));
    // Now the value shrinks from 16 stored bytes to a bare length word of 2, which moves the
    // second entry the other way.
    Put(*t, "host.example", "");
    EXPECT_EQ(Entries(*t)[0].second, "");
    EXPECT_EQ(Entries(*t)[1], (std::pair<std::string, std::string>{"other", "2"}));

    TablePtr exact = Make(true);
    Put(*exact, "Name", "x");
    EXPECT_EQ(Get(*exact, "NAME"), "");
    Put(*exact, "NAME", "y");
    EXPECT_EQ(exact->Count(), 2u);
}

TEST(AssocStringsObject, StoreLayoutAndEmptyAnswers) {
    TablePtr t = Make(true);
    Put(*t, "abc", "");
    Put(*t, "de", "f");
    // hash, odd key padded with one zero byte, so each entry starts even.
    UInt16 h1 = Hash("abc", true), h2 = Hash("de", true);
    std::string expected;
    expected.append(reinterpret_cast<char*>(&h1), 2);
    // The explicit length 2 keeps the zero byte in the string. "abc" stands apart because a, b and
    // c are hex digits and would be absorbed into the \x00 escape. Length words are written low
    // byte first, as a little-endian host stores them.
    expected += std::string("\x03\x00", 2) + "abc" + std::string(1, '\0') + std::string("\x00\x00", 2);
    expected.append(reinterpret_cast<char*>(&h2), 2);
    expected += std::string("\x02\x00", 2) + "de" + std::string("\x01\x00", 2) + "f" + std::string(1, '\0');
    EXPECT_EQ(StoreBytes(*t), expected);
    EXPECT_EQ(t->used, expected.size());

    // An absent key and an empty value look the same.
    EXPECT_EQ(Get(*t, "abc"), "");
    EXPECT_EQ(Get(*t, "zzz"), "");
    // The numbers just outside 1..2. The strings start as "old" to prove that GetEntry empties
    // them and does not merely leave them alone.
    for (UInt32 index : {0u, 3u}) {
        String255 k("old"), v("old");
        t->GetEntry(index, k, v);
        EXPECT_TRUE(k.Empty() && v.Empty());
    }
    t->Clear();
    EXPECT_EQ(t->Count(), 0u);
    EXPECT_EQ(t->used, 0u);
    EXPECT_EQ(Get(*t, "de"), "");
}

TEST(AssocStringsObject, KeysSharingAHashStayApart) {
    auto [a, b] = CollidingKeys();
    ASSERT_NE(a, b);
    ASSERT_EQ(Hash(a, true), Hash(b, true));
    TablePtr t = Make(true);
    Put(*t, a, "first");
    Put(*t, b, "second");
    EXPECT_EQ(Get(*t, a), "first");
    EXPECT_EQ(Get(*t, b), "second");
    // Both keys share one presence bit and one hash, so removing the first must not hide the
    // second.
    t->Remove(String255(a));
    EXPECT_EQ(Get(*t, a), "");
    EXPECT_EQ(Get(*t, b), "second");
    // The last key of the hash removed: its bit stays, the scan says no.
    t->Remove(String255(b));
    SInt32 offset = -1;
    EXPECT_FALSE(t->Locate(String255(b), offset));
    EXPECT_EQ(t->Count(), 0u);
    t->Remove(String255(b)); // absent: nothing
    EXPECT_EQ(t->Count(), 0u);
}

TEST(AssocStringsObject, LongKeysCompareWhole) {
    // Paths that share their first 300 bytes.
    std::string stem(300, 'p');
    TablePtr t = Make(true);
    Put(*t, stem + "/one", "1");
    Put(*t, stem + "/two", "2");
    std::string longest(2502, 'z');
    Put(*t, longest, "3");
    EXPECT_EQ(t->Count(), 3u);
    EXPECT_EQ(Get(*t, stem + "/two"), "2");
    EXPECT_EQ(Get(*t, longest), "3");
    EXPECT_EQ(t->status, noErr);
}

TEST(AssocStringsObject, ReadEntryRefusesOffsetsOutsideTheStore) {
    TablePtr t = Make(true);
    Put(*t, "key", "value");
    Put(*t, "k2", std::string(300, 'v'));
    // 324 here: the first entry takes 2 + 6 + 8 = 16 bytes, the second 2 + 4 + 302 = 308. At used
    // - 4 = 320 the length word is read from two 'v' bytes, 0x7676 or 30326, far more than the
    // bytes left.
    const SInt32 used = SInt32(t->used);
    struct Case {
        const char* what;
        SInt32 offset;
    } cases[] = {
        {"negative", -2},
        {"at used", used},
        {"beyond used", used + 100},
        {"a length word cut by used", used - 1},
        // The last entry's value text claims 300 bytes: offset so its text
        // runs past used when read from its last bytes.
        {"text running past used", used - 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset for every case, or the error of the previous one would satisfy the check below.
        t->status = noErr;
        String255 s("junk");
        t->ReadEntry(c.offset, s);
        EXPECT_EQ(t->status, kAssocBadEntryErr);
        EXPECT_TRUE(s.Empty());
        SInt32 moved = c.offset;
        t->Advance(moved);
        EXPECT_EQ(moved, used);
    }
    // A text too long for the string arrives cut, with the status set.
    t->status = noErr;
    SInt32 at = 0;
    ASSERT_TRUE(t->Locate(String255("k2"), at));
    // Locate answers the offset of the key's text (18); one Advance passes its 4 bytes to the
    // value at 22.
    t->Advance(at);
    String255 cut;
    t->ReadEntry(at, cut);
    EXPECT_EQ(t->status, kAssocBadEntryErr);
    EXPECT_EQ(cut.length, 255);
}

TEST(AssocStringsObject, FailedSetChangesNothingButTheStatus) {
    TablePtr t = Make(false);
    Put(*t, "a", "1");
    Put(*t, "b", "2");
    std::string before = StoreBytes(*t);

    // Arms a single failure: the next Set runs into it, and the last Set of this test succeeds
    // without any disarming.
    SetMemoryFailureAt(1);
    Put(*t, "c", "3");
    EXPECT_EQ(t->status, memFullErr);
    EXPECT_EQ(t->Count(), 2u);
    EXPECT_EQ(Entries(*t).size(), t->Count());
    EXPECT_EQ(StoreBytes(*t), before);
    EXPECT_EQ(Get(*t, "c"), "");

    // A growing replace that fails keeps the old value; the first error stays.
    t->status = -1;
    SetMemoryFailureAt(1);
    // "A" matches the stored "a", so this takes the replace path, where the value must grow from 4
    // to 22 bytes. The status set beforehand must survive the new error.
    Put(*t, "A", "a much longer value");
    EXPECT_EQ(t->status, -1);
    EXPECT_EQ(Get(*t, "a"), "1");
    EXPECT_EQ(StoreBytes(*t), before);

    // A later Set that can grow works.
    Put(*t, "c", "3");
    EXPECT_EQ(Entries(*t).size(), 3u);
}

TEST(AssocStringsObject, RandomOperationsMatchAMap) {
    for (bool caseSensitive : {true, false}) {
        SCOPED_TRACE(caseSensitive ? "case-sensitive" : "folded");
        // Fixed seeds make every run repeat the same operations, so a reported step can be
        // reproduced.
        std::mt19937 rng(caseSensitive ? 7 : 8);
        TablePtr t = Make(caseSensitive);
        // folded key -> (stored key, value)
        std::unordered_map<std::string, std::pair<std::string, std::string>> model;
        std::vector<std::string> order;
        // Gives the model its key. In the case-sensitive round it returns the text unchanged, so
        // one model serves both rounds.
        auto fold = [&](std::string s) {
            if (!caseSensitive)
                for (char& c : s)
                    if (c >= 'a' && c <= 'z')
                        c = char(c - 'a' + 'A');
            return s;
        };
        // Lengths run from 0 to max - 1 over seven characters. Keys therefore have at most 4
        // bytes, may be empty, and come from only 2801 texts (781 once folded), so replacing and
        // removing present keys happens often.
        auto text = [&](size_t max) {
            std::string s(rng() % max, '\0');
            for (char& c : s)
                c = "aAbBc/."[rng() % 7];
            return s;
        };
        for (int step = 0; step < 100000; ++step) {
            std::string key = text(5);
            std::string folded = fold(key);
            switch (rng() % 4) {
            case 0:
            case 1: {
                std::string value = text(9);
                Put(*t, key, value);
                auto it = model.find(folded);
                if (it != model.end()) {
                    // Only the value changes: the table keeps the key as first stored, and its
                    // place in the order.
                    it->second.second = value;
                } else {
                    model[folded] = {key, value};
                    order.push_back(folded);
                }
                break;
            }
            case 2:
                t->Remove(String2502(key));
                if (model.erase(folded))
                    order.erase(std::find(order.begin(), order.end(), folded));
                break;
            case 3: {
                auto it = model.find(folded);
                ASSERT_EQ(Get(*t, key), it == model.end() ? "" : it->second.second) << "step " << step;
                break;
            }
            }
            ASSERT_EQ(t->Count(), model.size());
            // The full comparison walks every entry, so it runs on one step in 5000, 20 times a
            // round.
            if (step % 5000 == 0) {
                auto all = Entries(*t);
                ASSERT_EQ(all.size(), order.size());
                for (size_t i = 0; i < all.size(); ++i)
                    ASSERT_EQ(all[i], model[order[i]]);
                ASSERT_EQ(t->used, UInt32(MyGetHandleSize(t->store)));
            }
        }
        // Nothing in the loop resets the status and a Set's first error stays, so one check at the
        // end covers all Sets.
        EXPECT_EQ(t->status, noErr);
    }
}
