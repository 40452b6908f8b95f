/*
 * Exercises the notices end to end through the real event loop: a test registers callbacks that
 * append lines to gLog, posts notices, runs the loop and compares the log. Collections that count
 * their own destruction in gDestroyed show that a listing is freed once, whichever way it leaves
 * the queue. The fixture clears both globals and starts the notices before a test and stops them
 * after it, so no listener or notice carries over to the next.
 */
#include "model/ItemChangeNotices.h"

#include "HIToolbox/CarbonEvents.h"
#include "model/FileInfoCollection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> gLog;
int gDestroyed = 0;

// A listing collection that counts its destruction.
class CountedCollection : public FileInfoCollection {
public:
    static CountedCollection* Make() {
        auto* c = new CountedCollection;
        c->Init();
        return c;
    }
    // Counts first, because the base call may free the object.
    void Destroy() override {
        ++gDestroyed;
        FileInfoCollection::Destroy();
    }
};

// Object(1) with refcon 10 reads "1/10" in the log.
std::string Tag(void* object, UInt32 refcon) {
    return std::to_string(reinterpret_cast<uintptr_t>(object)) + "/" + std::to_string(refcon);
}

void Created(void* o, UInt32 r, const SafeString& url, const FileInfo& info) {
    gLog.push_back("created " + Tag(o, r) + " " + url.Str() + " " + info.name.Str());
}
void Removed(void* o, UInt32 r, const SafeString& url) {
    gLog.push_back("removed " + Tag(o, r) + " " + url.Str());
}
void Changed(void* o, UInt32 r, const SafeString& url, SInt32 kind, const FileInfo&) {
    gLog.push_back("changed " + Tag(o, r) + " " + url.Str() + " " + std::to_string(kind));
}
// Count is read inside the callback because the collection is destroyed once the listeners have
// been called.
void Listed(void* o, UInt32 r, const SafeString& url, FileInfoCollection* entries) {
    gLog.push_back("listing " + Tag(o, r) + " " + url.Str() + " " + std::to_string(entries->Count()));
}

ItemChangeCallbacks All() {
    ItemChangeCallbacks c;
    ClearItemChangeCallbacks(c);
    c.created = Created;
    c.removed = Removed;
    c.changed = Changed;
    c.folderListing = Listed;
    return c;
}

// Small numbers serve as object pointers, which works because the notices pass and compare them
// but do not dereference them.
void* Object(int n) {
    return reinterpret_cast<void*>(uintptr_t(n));
}

FileInfo Named(const char* name) {
    FileInfo info;
    InitFileInfo(info);
    info.name = name;
    return info;
}

class Notices : public ::testing::Test {
protected:
    void SetUp() override {
        gLog.clear();
        gDestroyed = 0;
        SInt32 module = 0;
        ASSERT_EQ(StartItemChangeNotices(module), noErr);
        EXPECT_EQ(module, -103);
    }
    // Also runs after tests that have stopped the notices themselves, so a second stop has to be
    // harmless.
    void TearDown() override { StopItemChangeNotices(); }

    // One pass of the main loop: the posting fired the delivery timer.
    static void RunLoopOnce() { RunCurrentEventLoop(kEventDurationNoWait); }
};

} // namespace

TEST_F(Notices, EachKindIsDeliveredInTurnOnTheNextPassOfTheLoop) {
    ASSERT_EQ(AddItemChangeListener(Object(1), 10, All()), noErr);
    ItemChangeCallbacks onlyChanged;
    ClearItemChangeCallbacks(onlyChanged);
    onlyChanged.changed = Changed;
    ASSERT_EQ(AddItemChangeListener(Object(2), 20, onlyChanged), noErr);

    // The removal is posted first yet logged after both creations, which shows that the kind
    // decides before the posting order.
    PostItemRemoved(String2502("fDN ftp://h/old"));
    PostItemCreated(String2502("fDN ftp://h/new"), Named("new"));
    PostItemChanged(String2502("fLI ftp://h/dir/"), kItemChangePermissionsSet, Named("dir"));
    CountedCollection* entries = CountedCollection::Make();
    entries->AddFileInfo(Named("a"));
    PostFolderListing(String2502("fLI ftp://h/dir/"), entries);
    // 3000 bytes go in and the log expects 2502, the capacity of the notice's copy.
    PostItemCreated(String2502(std::string(3000, 'u')), Named("long"));
    EXPECT_TRUE(gLog.empty()) << "nothing is delivered before the loop runs";

    RunLoopOnce();
    const std::vector<std::string> expected = {
        "created 1/10 fDN ftp://h/new new",  "created 1/10 " + std::string(2502, 'u') + " long",
        "removed 1/10 fDN ftp://h/old",      "changed 1/10 fLI ftp://h/dir/ 128",
        "changed 2/20 fLI ftp://h/dir/ 128", "listing 1/10 fLI ftp://h/dir/ 1",
    };
    EXPECT_EQ(gLog, expected);
    EXPECT_EQ(gDestroyed, 1);
    gLog.clear();
    RunLoopOnce();
    EXPECT_TRUE(gLog.empty()) << "the queues were emptied";
    RemoveItemChangeListener(Object(1));
    RemoveItemChangeListener(Object(2));
}

TEST_F(Notices, AListingWithoutListenersIsStillDestroyed) {
    // With no listeners the loop over them does nothing, and the delivery still ends in
    // DestroyEntries.
    PostFolderListing(String2502("fLI ftp://h/"), CountedCollection::Make());
    RunLoopOnce();
    EXPECT_EQ(gDestroyed, 1);
    // Shutdown destroys listings still queued, and posting after it destroys at once.
    PostFolderListing(String2502("fLI ftp://h/"), CountedCollection::Make());
    StopItemChangeNotices();
    EXPECT_EQ(gDestroyed, 2);
    // The queue is gone, so Queue answers false and PostFolderListing destroys the collection
    // itself.
    PostFolderListing(String2502("fLI ftp://h/"), CountedCollection::Make());
    EXPECT_EQ(gDestroyed, 3);
}

TEST_F(Notices, AnObjectAddedTwiceAndRemovedOnceIsNeverCalledAgain) {
    ASSERT_EQ(AddItemChangeListener(Object(1), 1, All()), noErr);
    ASSERT_EQ(AddItemChangeListener(Object(1), 2, All()), noErr);
    PostItemRemoved(String2502("u"));
    RunLoopOnce();
    EXPECT_EQ(gLog.size(), 2u) << "added twice, called twice";
    gLog.clear();
    RemoveItemChangeListener(Object(1));
    RemoveItemChangeListener(Object(9)); // never added: nothing happens
    PostItemRemoved(String2502("u"));
    RunLoopOnce();
    EXPECT_TRUE(gLog.empty());
}

namespace {

// Listeners that remove listeners while a notice is being delivered.
struct Removal {
    void* victim;
};
Removal gRemoval;
int gCalls = 0;

void RemovingListener(void* o, UInt32, const SafeString&) {
    ++gCalls;
    gLog.push_back("remover " + std::to_string(reinterpret_cast<uintptr_t>(o)));
    RemoveItemChangeListener(gRemoval.victim);
}
void PlainListener(void* o, UInt32, const SafeString&) {
    ++gCalls;
    gLog.push_back("plain " + std::to_string(reinterpret_cast<uintptr_t>(o)));
}
// Posts for "first" alone; posting for its own notice too would keep the drain loop running
// without end.
void PostingListener(void*, UInt32, const SafeString& url) {
    gLog.push_back("poster " + url.Str());
    if (url.View() == "first")
        PostItemRemoved(String2502("second"));
}

} // namespace

TEST_F(Notices, RemovalsDuringDeliverySkipTheRemovedAndKeepTheRest) {
    ItemChangeCallbacks remover, plain;
    ClearItemChangeCallbacks(remover);
    ClearItemChangeCallbacks(plain);
    remover.removed = RemovingListener;
    plain.removed = PlainListener;
    // 1 removes 2 (added twice) while the notice is delivered; 3 still hears it.
    ASSERT_EQ(AddItemChangeListener(Object(1), 0, remover), noErr);
    ASSERT_EQ(AddItemChangeListener(Object(2), 0, plain), noErr);
    ASSERT_EQ(AddItemChangeListener(Object(2), 0, plain), noErr);
    ASSERT_EQ(AddItemChangeListener(Object(3), 0, plain), noErr);
    gRemoval.victim = Object(2);
    // The snapshot holds entries for 1, 2, 2 and 3. Listener 1 removes both entries of 2, so
    // StillRegistered fails for them and the log goes straight on to 3.
    PostItemRemoved(String2502("u"));
    RunLoopOnce();
    EXPECT_EQ(gLog, (std::vector<std::string>{"remover 1", "plain 3"}));

    // A listener that removes itself, and one posting while it is called.
    gLog.clear();
    gRemoval.victim = Object(1);
    ItemChangeCallbacks poster;
    ClearItemChangeCallbacks(poster);
    poster.removed = PostingListener;
    ASSERT_EQ(AddItemChangeListener(Object(4), 0, poster), noErr);
    // The list is now 1, 3, 4. Listener 1 removes itself during "first", and the "second" that 4
    // posts is reached by the same drain, so 3 and 4 hear it and 1 does not.
    PostItemRemoved(String2502("first"));
    RunLoopOnce();
    // The post from the callback fired the timer again; this pass would show a notice delivered
    // twice.
    RunLoopOnce();
    EXPECT_EQ(gLog,
              (std::vector<std::string>{"remover 1", "plain 3", "poster first", "plain 3", "poster second"}));
    RemoveItemChangeListener(Object(3));
    RemoveItemChangeListener(Object(4));
}

namespace {

void StoppingListener(void*, UInt32, const SafeString&, FileInfoCollection*) {
    StopItemChangeNotices();
}

} // namespace

// A listener that shuts the notices down while it hears of a listing: the
// listing's collection is still destroyed exactly once.
TEST_F(Notices, ShutdownFromAListenerDestroysEachListingOnce) {
    ItemChangeCallbacks stopper;
    ClearItemChangeCallbacks(stopper);
    stopper.folderListing = StoppingListener;
    ASSERT_EQ(AddItemChangeListener(Object(1), 0, stopper), noErr);
    // Delivering "a" clears its slot; the listener's stop then destroys "b" from the queue (1),
    // and the delivery destroys "a" on return (2). The drain loop finds no array and ends, so "b"
    // is not delivered.
    PostFolderListing(String2502("a"), CountedCollection::Make());
    PostFolderListing(String2502("b"), CountedCollection::Make());
    RunLoopOnce();
    EXPECT_EQ(gDestroyed, 2);
}
