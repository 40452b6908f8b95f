// Lookups in string-association tables, sorting a collection by text keys,
// and reading variable-size records in ascending order.
#include "core/AssocStringsObject.h"
#include "core/MyCollection.h"
#include "core/StringCache.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

namespace {

// The file number alone makes each path distinct; the folder repeats every 97 files, so 100 gives
// folder3/file-100.html.
std::string PathOf(int i) {
    return "/home/user/projects/site/folder" + std::to_string(i % 97) + "/file-" + std::to_string(i) +
           ".html";
}

// Entry i maps PathOf(i) to i in decimal, which lets a caller rebuild a stored key from its
// number. The caller must Destroy the table.
AssocStringsObject* FilledTable(int entries) {
    AssocStringsObject* t = AssocStringsObject::New(true);
    for (int i = 0; i < entries; ++i)
        t->Set(String2502(PathOf(i)), String255(std::to_string(i)));
    return t;
}

// Keys never added: most are answered by the presence set alone.
void AssocLookupAbsent(benchmark::State& state) {
    AssocStringsObject* t = FilledTable(int(state.range(0)));
    std::vector<String2502> keys;
    for (int i = 0; i < 1024; ++i)
        keys.emplace_back("/elsewhere/absent-" + std::to_string(i));
    String255 value;
    size_t k = 0;
    for (auto _ : state) {
        // The mask wraps k over the 1024 keys (1023 is followed by 0), which works because that
        // count is a power of two.
        t->Lookup(keys[k++ & 1023], value);
        benchmark::DoNotOptimize(value.length);
    }
    t->Destroy();
}
BENCHMARK(AssocLookupAbsent)->Arg(1000)->Arg(100000);

// Keys that are there: a scan of the store up to the entry.
void AssocLookupPresent(benchmark::State& state) {
    int entries = int(state.range(0));
    AssocStringsObject* t = FilledTable(entries);
    std::mt19937 rng(1);
    std::vector<String2502> keys;
    // The remainder stays within 0 to entries - 1, so each key is one that FilledTable stored;
    // entries must not be zero. Keys may repeat.
    for (int i = 0; i < 1024; ++i)
        keys.emplace_back(PathOf(int(rng() % entries)));
    String255 value;
    size_t k = 0;
    for (auto _ : state) {
        t->Lookup(keys[k++ & 1023], value);
        benchmark::DoNotOptimize(value.length);
    }
    t->Destroy();
}
BENCHMARK(AssocLookupPresent)->Arg(1000)->Arg(100000);

// The fixed seed gives the same names in the same order on each call, so every sort pass starts
// from equal input. The caller must Destroy the collection.
MyCollection* RandomNames(int records) {
    MyCollection* c = MyCollection::New(0, false, false);
    std::mt19937 rng(2);
    for (int i = 0; i < records; ++i)
        c->AddString(String255("name-" + std::to_string(rng())));
    return c;
}

void KeyOf(MyCollection* c, SInt32 position, Boolean, SafeString& key, void*) {
    c->GetStringByIndex(position, key);
}

// Compares characters, not numbers: "name-10" sorts before "name-9".
SInt32 ByteOrder(const SafeString& a, const SafeString& b) {
    return a.View().compare(b.View());
}

void SortByStringKey(benchmark::State& state) {
    for (auto _ : state) {
        // Each pass needs a fresh unsorted collection, since the last one is already in order;
        // building it stays off the clock, as does destroying it below.
        state.PauseTiming();
        MyCollection* c = RandomNames(int(state.range(0)));
        state.ResumeTiming();
        SortItemsByStringKey(c, KeyOf, ByteOrder, true, nullptr);
        state.PauseTiming();
        c->Destroy();
        state.ResumeTiming();
    }
}
BENCHMARK(SortByStringKey)->Arg(100000)->Unit(benchmark::kMillisecond);

// Reading every record in ascending order: linear overall, since each walk
// resumes at the record found before.
void AscendingPositionalReads(benchmark::State& state) {
    int records = int(state.range(0));
    MyCollection* c = RandomNames(records);
    for (auto _ : state) {
        UInt64 total = 0;
        // Positions run from 1 up to and including records.
        for (SInt32 i = 1; i <= records; ++i) {
            UInt32 length = 0;
            c->LengthByIndex(i, length);
            total += length;
        }
        benchmark::DoNotOptimize(total);
    }
    // Counts single records, not whole passes, so the reported rate is records per second.
    state.SetItemsProcessed(state.iterations() * records);
    c->Destroy();
}
BENCHMARK(AscendingPositionalReads)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
