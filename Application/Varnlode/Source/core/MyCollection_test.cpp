/*
 * Checks the collection through its public calls, comparing the records it gives back with literal
 * bytes or, in the last test, with a vector that models them. The helpers turn records into
 * strings, so one vector comparison covers both content and order. After changes that shift bytes,
 * a copy of the exported block is loaded into a second collection to prove that the records still
 * walk to the block's end. Memory failures are set by request number, so they are armed just
 * before the call under test, and set back to 0 where one could be left over for a later call.
 */
#include "core/MyCollection.h"

#include "core/MyMemory.h"

#include "TestSupport/HandleSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The destructor is protected, so a plain delete would not compile; Destroy both ends and frees
// the object.
struct CollectionDeleter {
    void operator()(MyCollection* c) const { c->Destroy(); }
};
using CollectionPtr = std::unique_ptr<MyCollection, CollectionDeleter>;

CollectionPtr Make(UInt32 recordSize, bool fixed, bool keyed) {
    return CollectionPtr(MyCollection::New(recordSize, fixed, keyed));
}

std::string DataAt(MyCollection& c, SInt32 position) {
    UInt32 length = 0;
    if (!c.LengthByIndex(position, length))
        return "<none>";
    std::string s(length, '\0');
    c.GetDataByIndex(position, length, s.data());
    return s;
}

std::vector<std::string> AllData(MyCollection& c) {
    std::vector<std::string> all;
    for (SInt32 i = 1; i <= c.Count(); ++i)
        all.push_back(DataAt(c, i));
    return all;
}

// Also used on collections without keys, where the key is not stored. The length is passed
// explicitly, so no terminator becomes part of the record.
void AddText(MyCollection& c, UInt32 key, const std::string& text) {
    c.AddDataWithKey(key, text.data(), UInt32(text.size()));
}

// The exported block walks: a collection made from a copy of it takes it.
bool ExportWalks(MyCollection& c) {
    // The new collection takes ownership of the block it is given, while GetHandle's block stays
    // with `c`, so only a copy may be handed over.
    Handle copy = nullptr;
    if (MyPtrToHand(*c.GetHandle(), MyGetHandleSize(c.GetHandle()), copy) != noErr)
        return false;
    CollectionPtr back(MyCollection::NewWithHandle(copy));
    // Compares the error, the count and the data, but not the keys; tests that care about keys
    // look them up themselves.
    return back->error == 0 && back->Count() == c.Count() && AllData(*back) == AllData(c);
}

// Records what the generic operations are asked, to show that the typed
// accessors reach them through the virtual calls.
class WatchedCollection : public MyCollection {
public:
    // A list rather than a counter, so a test can tell a call that only empties the cache from one
    // that reports a change.
    std::vector<int> marks; // 1 for MarkChanged(true), 0 for false
    int appends = 0;
    void MarkChanged(Boolean changed) override {
        marks.push_back(changed ? 1 : 0);
        MyCollection::MarkChanged(changed);
    }
    // Counts the request before passing it on, so an append that the base class then ignores or
    // fails is counted too.
    void AddRecord(UInt32 key, const void* data, UInt32 length) override {
        ++appends;
        MyCollection::AddRecord(key, data, length);
    }
};

} // namespace

TEST(MyCollection, ExportedBlockHasItsHeaderAndComesBack) {
    CollectionPtr c = Make(8, true, true);
    c->AddFixedWithKey(5, "abcdefgh");
    c->AddFixedWithKey(6, "ijklmnop");
    Handle h = c->GetHandle();
    // 20 header bytes plus two records of 4 key bytes and 8 data bytes: 20 + 2 * 12 = 44.
    ASSERT_EQ(MyGetHandleSize(h), 44);
    UInt32 words[5];
    std::memcpy(words, *h, sizeof words);
    EXPECT_EQ(words[0], 0x12345678u);
    EXPECT_EQ(words[1], 8u);
    EXPECT_EQ(words[2], 2u);
    // kFlagFixedSize and kFlagKeyed together; the option bit stays clear because `option` was
    // never set.
    EXPECT_EQ(words[3], 0x10001u);
    EXPECT_EQ(words[4], 0u);

    Handle copy = nullptr;
    ASSERT_EQ(MyPtrToHand(*h, 44, copy), noErr);
    CollectionPtr back(MyCollection::NewWithHandle(copy));
    EXPECT_EQ(back->error, 0);
    EXPECT_EQ(back->IndexOfKey(6), 2);
    char fixed[8];
    back->GetFixedByKey(5, fixed);
    // The getter writes the 8 record bytes without a terminator, so the string is built with an
    // explicit length.
    EXPECT_EQ(std::string(fixed, 8), "abcdefgh");

    // Handed its own block back, the collection keeps it.
    c->SetHandle(c->GetHandle());
    EXPECT_EQ(c->error, 0);
    EXPECT_EQ(c->Count(), 2);
}

TEST(MyCollection, RefusedBlocksAreDisposedAndLeaveAnEmptyCollection) {
    // The words are laid down in host order, as the export does, and the length is explicit
    // because the header contains zero bytes.
    auto header = [](UInt32 magic, UInt32 size, UInt32 count, UInt32 flags) {
        UInt32 w[5] = {magic, size, count, flags, 0};
        return std::string(reinterpret_cast<char*>(w), sizeof w);
    };
    auto word = [](UInt32 v) { return std::string(reinterpret_cast<char*>(&v), 4); };
    // Each block breaks the format in one way. For example, two fixed records of 4 bytes need 8
    // bytes after the header but find 6, and a record claiming 50 data bytes is followed by 3.
    struct Case {
        const char* what;
        std::string block;
    } cases[] = {
        {"another magic number", header(0x87654321, 0, 0, 0)},
        {"shorter than a header", std::string("\x78\x56\x34\x12", 4)},
        {"unknown flag bits", header(0x12345678, 0, 0, 0x100)},
        {"a length beyond the end", header(0x12345678, 0, 1, 0) + word(50) + "abc"},
        {"bytes after the last record", header(0x12345678, 0, 1, 0) + word(1) + "ab"},
        {"more records than bytes", header(0x12345678, 0, 3, 0) + word(0)},
        {"a count that is negative", header(0x12345678, 0, 0xFFFFFFFF, 0)},
        {"fixed records that do not fill the block", header(0x12345678, 4, 2, 0x10000) + "abcdef"},
        {"a key cut off", header(0x12345678, 0, 1, 0x1) + "ab"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        CollectionPtr c(MyCollection::NewWithHandle(vltest::HandleOf(t.block)));
        EXPECT_EQ(c->error, kCollectionBadHandleErr);
        EXPECT_EQ(c->Count(), 0);
        // Some of the refused headers carry the fixed-size or keyed flag; neither may survive into
        // the empty collection.
        EXPECT_FALSE(c->fixedSize);
        EXPECT_FALSE(c->keyed);
        // Still usable after the refusal is cleared.
        c->Clear();
        c->AddData("x", 1);
        EXPECT_EQ(DataAt(*c, 1), "x");
    }
    // A good block replaces the current records; a bad one empties them.
    CollectionPtr c = Make(0, false, false);
    c->AddData("abc", 3);
    // Flag 0x2 in the header must arrive as `option`, and "hi" must replace "abc" rather than
    // follow it.
    c->SetHandle(vltest::HandleOf(header(0x12345678, 0, 1, 0x2) + word(2) + "hi"));
    EXPECT_EQ(c->error, 0);
    EXPECT_TRUE(c->option);
    EXPECT_EQ(AllData(*c), std::vector<std::string>{"hi"});
    c->SetHandle(vltest::HandleOf(header(1, 0, 0, 0)));
    EXPECT_EQ(c->error, kCollectionBadHandleErr);
    EXPECT_EQ(c->Count(), 0);
}

TEST(MyCollection, KeyedAndPositionalAccess) {
    CollectionPtr c = Make(0, false, true);
    // Key 7 is added twice on purpose: adding does not look for duplicates, and a lookup must
    // answer the first, position 1.
    AddText(*c, 7, "first");
    AddText(*c, 9, "second!");
    AddText(*c, 7, "third");
    EXPECT_EQ(c->IndexOfKey(7), 1);
    EXPECT_EQ(c->IndexOfKey(8), 0);
    EXPECT_EQ(c->KeyByIndex(2), 9u);
    // Position 4 is past the three records. The 0 is no proof of absence in general, since 0 is
    // also an ordinary key.
    EXPECT_EQ(c->KeyByIndex(4), 0u);

    // Reading position 3 fills the cache; deleting record 2 must not leave
    // a stale offset behind.
    EXPECT_EQ(DataAt(*c, 3), "third");
    c->DeleteByIndex(2);
    EXPECT_EQ(DataAt(*c, 3), "<none>");
    EXPECT_EQ(DataAt(*c, 2), "third");

    // Removes only the first record with key 7; "third" has the same key and stays.
    c->DeleteByKey(7);
    EXPECT_EQ(AllData(*c), std::vector<std::string>{"third"});

    // A cached key lookup does not survive a key change.
    AddText(*c, 3, "other");
    // This lookup fills the key cache, so the next one would still answer 1 if SetKeyByIndex did
    // not empty it.
    EXPECT_EQ(c->IndexOfKey(7), 1);
    c->SetKeyByIndex(1, 4);
    EXPECT_EQ(c->IndexOfKey(7), 0);
    c->SetKeyByIndex(2, 4);
    EXPECT_EQ(c->IndexOfKey(4), 1);

    // SetByKey replaces the first match or appends; AddIfAbsent only appends.
    c->SetStringByKey(4, String255("replaced"));
    c->SetStringByKey(11, String255("new"));
    c->AddStringIfAbsent(11, String255("ignored"));
    EXPECT_EQ(AllData(*c), (std::vector<std::string>{"replaced", "other", "new"}));
    // SetByIndex writes key 0.
    c->SetStringByIndex(1, String255("zero"));
    EXPECT_EQ(c->KeyByIndex(1), 0u);
    EXPECT_TRUE(c->HasKey(0));
}

TEST(MyCollection, TypedValuesAndMissingRecords) {
    CollectionPtr c = Make(0, false, true);
    c->AddBooleanWithKey(1, true);
    // True is stored as a single 0xFF byte, yet the getter must also accept a stored 1, as the
    // next record shows.
    EXPECT_EQ(DataAt(*c, 1), "\xFF");
    UInt8 one = 1;
    c->AddDataWithKey(2, &one, 1);
    EXPECT_TRUE(c->GetBooleanByKey(2));
    EXPECT_FALSE(c->GetBooleanByKey(99));

    c->AddInt64WithKey(3, 0x0102030405060708LL);
    SInt64 wide = 0;
    c->GetInt64ByKey(3, wide);
    EXPECT_EQ(wide, 0x0102030405060708LL);
    c->SetInt64ByIndex(3, -1);
    // All 64 bits of -1 are set, so the expected bytes are the same in either byte order. Setting
    // by position also turns this record's key 3 into 0.
    EXPECT_EQ(DataAt(*c, 3), std::string(8, '\xFF'));

    // Starting from 42 shows the difference between a getter that writes zero (by key) and one
    // that writes nothing (by position).
    SInt32 n = 42;
    c->GetInt32ByKey(99, n);
    EXPECT_EQ(n, 0);
    n = 42;
    c->GetInt32ByIndex(0, n);
    EXPECT_EQ(n, 42);
    char buffer[4] = {'a', 'b', 'c', 'd'};
    c->GetDataByIndex(99, 4, buffer);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    c->GetDataByKey(99, 4, buffer);
    EXPECT_EQ(std::string(buffer, 4), std::string(4, '\0'));
    // Asking for more than a record holds reads no further than the record.
    std::memset(buffer, 'x', 4);
    c->GetDataByIndex(1, 4, buffer);
    // Record 1 holds one byte. The other three must be written as zeros, not left as the 'x' put
    // there beforehand.
    EXPECT_EQ(std::string(buffer, 4), std::string("\xFF\0\0\0", 4));

    std::string long300(300, 'q');
    AddText(*c, 4, long300);
    String255 s("old");
    c->GetStringByKey(4, s);
    EXPECT_EQ(s.length, 255);
    c->GetStringByKey(99, s);
    EXPECT_EQ(s.length, 0);

    HFSUniStr255 name{};
    name.length = 2;
    name.unicode[0] = 'h';
    name.unicode[1] = 0x00E9;
    c->AddHFSUniStrWithKey(5, name);
    UInt32 length = 0;
    EXPECT_TRUE(c->LengthByKey(5, length));
    // Two bytes of length and two UTF-16 units of two bytes each: 2 + 2 * 2 = 6.
    EXPECT_EQ(length, 6u);
    HFSUniStr255 back{};
    back.length = 9;
    c->GetHFSUniStrByKey(5, back);
    EXPECT_EQ(back.length, 2);
    EXPECT_EQ(back.unicode[1], 0x00E9);
    // A record too short for the length it claims gives only what it holds.
    c->AddDataWithKey(6, "\x09\x00\x41\x00", 4);
    // The record claims 9 units, but its 4 bytes leave room for only (4 - 2) / 2 = 1 after the
    // length.
    c->GetHFSUniStrByKey(6, back);
    EXPECT_EQ(back.length, 1);
    c->GetHFSUniStrByKey(99, back);
    EXPECT_EQ(back.length, 0);
}

TEST(MyCollection, WideningTurnsFourByteRecordsIntoEight) {
    // The first two cases store the same 32 bits; only the signed or unsigned reading decides
    // between -2 and 4294967294. The signed case goes by position and the unsigned one by key, so
    // both routes are used.
    struct Case {
        SInt32 stored;
        bool isSigned;
        SInt64 expected;
    } cases[] = {{-2, true, -2}, {SInt32(0xFFFFFFFE), false, 4294967294LL}, {7, true, 7}};
    for (const Case& t : cases) {
        CollectionPtr c = Make(0, false, true);
        c->AddInt32WithKey(1, t.stored);
        if (t.isSigned)
            c->WidenInt32ByIndex(1);
        else
            c->WidenUInt32ByKey(1);
        UInt32 length = 0;
        ASSERT_TRUE(c->LengthByIndex(1, length));
        EXPECT_EQ(length, 8u);
        SInt64 v = 0;
        c->GetInt64ByIndex(1, v);
        EXPECT_EQ(v, t.expected);
        // Already 8 bytes: untouched.
        c->WidenInt32ByIndex(1);
        c->GetInt64ByIndex(1, v);
        EXPECT_EQ(v, t.expected);
    }
}

TEST(MyCollection, EmptyInsertsAndUnchangedReplaces) {
    CollectionPtr c = Make(0, false, false);
    c->AddData("abc", 3);
    // With one record, position 2 is count + 1 and appends. Position 1 then pushes both records
    // back, and 5 is ignored because the count is 3 and only 1 to 4 are accepted.
    c->InsertEmpty(2);
    c->InsertEmpty(1);
    c->InsertEmpty(5);
    EXPECT_EQ(AllData(*c), (std::vector<std::string>{"", "abc", ""}));
    EXPECT_TRUE(ExportWalks(*c));

    CollectionPtr fixed = Make(4, true, true);
    fixed->AddFixedWithKey(9, "wxyz");
    fixed->InsertEmpty(1);
    EXPECT_EQ(fixed->KeyByIndex(1), 0u);
    EXPECT_EQ(fixed->KeyByIndex(2), 9u);
    EXPECT_EQ(DataAt(*fixed, 1), std::string(4, '\0'));
    EXPECT_TRUE(ExportWalks(*fixed));

    // Built by hand because New makes the base class. The order is allocate, note, Init, and
    // Destroy at the end takes the place of the smart pointer.
    WatchedCollection* w = new WatchedCollection;
    NoteObjectCreated(w);
    w->Init(0, false, false);
    w->AddString(String255("same"));
    w->marks.clear();
    w->SetDataByIndex(1, "same", 4);
    // Writing identical bytes must give exactly one MarkChanged(false): the cache is emptied but
    // the collection does not count as modified.
    EXPECT_EQ(w->marks, std::vector<int>{0});
    w->SetDataByIndex(1, "diff", 4);
    EXPECT_EQ(w->marks.back(), 1);
    // The typed adders reach the overridden generic append.
    w->appends = 0;
    w->AddInt32(1);
    w->AddBooleanIfAbsent(0, true); // unkeyed: nothing is found, so it appends
    w->SetStringByKey(3, String255("x"));
    EXPECT_EQ(w->appends, 3);
    w->Destroy();
}

TEST(MyCollection, ReorderInBothStrategies) {
    // Entry k - 1 names the old position of new record k, so old record 3, "Cc", comes first, then
    // "A", then "Bbbbb".
    const SInt32 order[] = {3, 1, 2};
    for (bool keyed : {false, true}) {
        for (UInt32 failAt : {0u, 1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "keyed " << keyed << ", failing request " << failAt);
            CollectionPtr c = Make(0, false, keyed);
            AddText(*c, 1, "A");
            AddText(*c, 2, "Bbbbb");
            AddText(*c, 3, "Cc");
            // Request 1 is the full copy's block, 2 its offset table: either
            // failing forces the record-by-record strategy.
            SetMemoryFailureAt(failAt);
            c->Reorder(order);
            SetMemoryFailureAt(0);
            EXPECT_EQ(AllData(*c), (std::vector<std::string>{"Cc", "A", "Bbbbb"}));
            if (keyed) {
                // The key must travel with its data, whichever strategy moved the record.
                EXPECT_EQ(c->IndexOfKey(3), 1);
            }
            EXPECT_TRUE(ExportWalks(*c));
        }
    }
}

TEST(MyCollection, MemoryFailuresLeaveRecordsThatWalk) {
    // A failed append: nothing changes but the error, which stops later
    // appends until Clear.
    CollectionPtr c = Make(0, false, true);
    AddText(*c, 1, "one");
    SetMemoryFailureAt(1);
    AddText(*c, 2, "two");
    EXPECT_EQ(c->error, memFullErr);
    AddText(*c, 3, "three");
    // Key 4 is absent, so this turns into an append and is stopped by the error that the failed
    // append left.
    c->SetStringByKey(4, String255("four"));
    EXPECT_EQ(AllData(*c), std::vector<std::string>{"one"});
    EXPECT_TRUE(ExportWalks(*c));
    c->Clear();
    EXPECT_EQ(c->error, 0);
    AddText(*c, 2, "two");
    EXPECT_EQ(c->Count(), 1);

    // A failed empty insert keeps the count equal to the records.
    SetMemoryFailureAt(1);
    c->InsertEmpty(1);
    EXPECT_EQ(c->error, memFullErr);
    EXPECT_EQ(AllData(*c), std::vector<std::string>{"two"});
    EXPECT_TRUE(ExportWalks(*c));

    // A failed longer replace keeps the old record whole; the first error stays.
    c->error = 0;
    SetMemoryFailureAt(1);
    // The data grows from 3 to 16 bytes, so the replace needs memory and meets the failure. The
    // error was reset by hand above because Clear would also drop "two".
    c->SetStringByIndex(1, String255("much longer text"));
    EXPECT_EQ(c->error, memFullErr);
    EXPECT_EQ(AllData(*c), std::vector<std::string>{"two"});
    EXPECT_TRUE(ExportWalks(*c));

    // The record-by-record reorder stops at a failed growth with every record
    // present once.
    CollectionPtr r = Make(0, false, false);
    for (const char* s : {"a", "bb", "ccc", "dddd"})
        r->AddData(s, UInt32(std::strlen(s)));
    const SInt32 order[] = {2, 4, 1, 3};
    // Fails the full copy's block (request 1), then, after the copy of the
    // order (2) and the first move (3), the second move's growth (4).
    SetMemoryFailureAt(1);
    AddMemoryFailureAt(4);
    r->Reorder(order);
    SetMemoryFailureAt(0);
    std::vector<std::string> all = AllData(*r);
    // Only the first move took place: order[0] is 2, so "bb" went from position 2 to the end and
    // the others closed up.
    EXPECT_EQ(all, (std::vector<std::string>{"a", "ccc", "dddd", "bb"}));
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"a", "bb", "ccc", "dddd"}));
    EXPECT_TRUE(ExportWalks(*r));

    // An order that is no permutation changes nothing.
    const SInt32 bad[] = {1, 1, 2, 3};
    std::vector<std::string> before = AllData(*r);
    r->Reorder(bad);
    EXPECT_EQ(AllData(*r), before);
    // Position 1 is listed twice and 4 not at all. The order must be refused with a failing
    // request too, before any record moves.
    SetMemoryFailureAt(1);
    r->Reorder(bad);
    SetMemoryFailureAt(0);
    EXPECT_EQ(AllData(*r), before);
}

TEST(MyCollection, RandomOperationsMatchAModel) {
    struct Rec {
        UInt32 key;
        std::string data;
    };
    // The fixed seed makes a run repeatable, so a reported step number can be reached again.
    std::mt19937 rng(1234);
    for (bool fixed : {false, true}) {
        SCOPED_TRACE(fixed ? "fixed" : "variable");
        const UInt32 size = 6;
        CollectionPtr c = Make(size, fixed, true);
        std::vector<Rec> model;
        auto text = [&]() {
            // Variable records get 0 to 11 bytes, so empty ones occur as well; fixed ones always
            // fill all 6.
            std::string s(fixed ? size : rng() % 12, '\0');
            for (char& ch : s)
                ch = char('a' + rng() % 26);
            return s;
        };
        auto pos = [&]() { return SInt32(rng() % (model.size() + 2)); }; // 0..count+1
        for (int step = 0; step < 4000; ++step) {
            // With only eight keys, duplicates are frequent, which puts the rule that the first
            // match wins to constant use.
            UInt32 key = rng() % 8;
            switch (rng() % 8) {
            case 0:
            case 1: {
                std::string s = text();
                c->AddDataWithKey(key, s.data(), UInt32(s.size()));
                model.push_back({key, s});
                break;
            }
            case 2: {
                SInt32 p = pos();
                std::string s = text();
                // Setting by position writes key 0, hence the 0 in the model; setting by key,
                // further down, keeps the key.
                c->SetDataByIndex(p, s.data(), UInt32(s.size()));
                if (p >= 1 && p <= SInt32(model.size()))
                    model[p - 1] = {0, s};
                break;
            }
            case 3: {
                SInt32 p = pos();
                c->DeleteByIndex(p);
                if (p >= 1 && p <= SInt32(model.size()))
                    model.erase(model.begin() + (p - 1));
                break;
            }
            case 4: {
                SInt32 p = pos();
                c->InsertEmpty(p);
                if (p >= 1 && p <= SInt32(model.size()) + 1)
                    model.insert(model.begin() + (p - 1), Rec{0, fixed ? std::string(size, '\0') : ""});
                break;
            }
            case 5: {
                std::string s = text();
                c->SetDataByKey(key, s.data(), UInt32(s.size()));
                auto it =
                    std::find_if(model.begin(), model.end(), [&](const Rec& r) { return r.key == key; });
                if (it != model.end())
                    it->data = s;
                else
                    model.push_back({key, s});
                break;
            }
            case 6: {
                SInt32 p = pos();
                c->SetKeyByIndex(p, key);
                if (p >= 1 && p <= SInt32(model.size()))
                    model[p - 1].key = key;
                break;
            }
            case 7: {
                // Reorders only about once in 160 steps (1/8 * 1/20), as each one touches the
                // whole store.
                if (rng() % 20 != 0)
                    break;
                std::vector<SInt32> order(model.size());
                for (size_t i = 0; i < order.size(); ++i)
                    order[i] = SInt32(i + 1);
                std::shuffle(order.begin(), order.end(), rng);
                if (rng() % 2)
                    SetMemoryFailureAt(1); // the record-by-record way
                c->Reorder(order.data());
                // Disarmed in every case: if Reorder asked for no memory, the failure would still
                // be waiting for a later operation.
                SetMemoryFailureAt(0);
                std::vector<Rec> moved;
                for (SInt32 p : order)
                    moved.push_back(model[p - 1]);
                model = moved;
                break;
            }
            }
            ASSERT_EQ(c->Count(), SInt32(model.size())) << "step " << step;
            // Spot checks each step, the whole store now and then.
            SInt32 p = pos();
            if (p >= 1 && p <= SInt32(model.size())) {
                ASSERT_EQ(DataAt(*c, p), model[p - 1].data) << "step " << step;
            }
            auto first = std::find_if(model.begin(), model.end(), [&](const Rec& r) { return r.key == key; });
            // Turns the model's 0-based match into a 1-based position, with 0 for a key that is
            // not there.
            ASSERT_EQ(c->IndexOfKey(key), first == model.end() ? 0 : SInt32(first - model.begin() + 1));
            if (step % 100 == 0) {
                for (size_t i = 0; i < model.size(); ++i) {
                    ASSERT_EQ(DataAt(*c, SInt32(i + 1)), model[i].data);
                    ASSERT_EQ(c->KeyByIndex(SInt32(i + 1)), model[i].key);
                }
                ASSERT_TRUE(ExportWalks(*c));
            }
        }
        // The failures forced on Reorder's full copy must leave no error, since the fallback
        // finishes the work; a stored error would also have stopped later appends.
        EXPECT_EQ(c->error, 0);
    }
}
