/*
 * Drives the preferences calls against real files under XDG_CONFIG_HOME and checks both what they
 * return and what ends up on disk. A typical test sets values, synchronizes, then parses the file
 * with ReadFile, which goes around the in-memory store. That store lives as long as the process
 * and keeps each domain's values and pending changes, so deleting a file does not reset a domain
 * already loaded; the tests therefore use separate domain names. Files written directly stand for
 * edits by another program, and forked children stand for two programs saving at once.
 */
#include "CoreFoundation/CFPreferences.h"

#include "CoreFoundation/CoreFoundation.h"

#include "TestSupport/CFTestSupport.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

using vltest::CFStr;

// The runner points HOME, the XDG folders and TMPDIR at a private folder.

std::string DomainFile(const char* domain) {
    // Must match the path the implementation builds. XDG_CONFIG_HOME has to be set, as a
    // std::string cannot be built from a null pointer.
    return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode/" + domain + ".plist";
}

// The caller owns the result. It may be released right after CFPreferencesSetAppValue, which
// stores a deep copy.
CFNumberRef N(SInt64 value) {
    return CFNumberCreate(nullptr, kCFNumberSInt64Type, &value);
}

// Gives -999 for a null value or one that is no number, so a missing key shows up as a failed
// comparison and not as a crash. Expected values must differ from -999.
SInt64 NumberOf(CFTypeRef value) {
    SInt64 n = -999;
    if (value && CFGetTypeID(value) == CFNumberGetTypeID())
        CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt64Type, &n);
    return n;
}

// The file's contents as the property-list reader sees them.
CFDictionaryRef ReadFile(const std::string& path) {
    std::string bytes = vltest::ReadWholeFile(path);
    CFDataRef data =
        CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes.data()), CFIndex(bytes.size()));
    CFPropertyListRef plist =
        CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr);
    CFRelease(data);
    // A list with another root is released here and reported as null, the same as one that does
    // not parse. Otherwise the caller owns the dictionary.
    if (plist && CFGetTypeID(plist) != CFDictionaryGetTypeID()) {
        CFRelease(plist);
        return nullptr;
    }
    return static_cast<CFDictionaryRef>(plist);
}

} // namespace

TEST(CFPreferences, RoundTripThroughTheFile) {
    CFStringRef app = CFSTR("com.example.roundtrip");
    const std::string path = DomainFile("com.example.roundtrip");
    // Has to come before the first call on the domain: even a set loads the file, and values left
    // by an earlier run would then count as the starting state.
    fs::remove(path);

    CFStringRef key = CFSTR("UsePassive");
    CFNumberRef five = N(5);
    CFPreferencesSetAppValue(key, five, app);
    CFPreferencesSetAppValue(CFSTR("Name"), CFSTR("caf\xC3\xA9"), app);
    CFPreferencesSetAppValue(CFSTR("Gone"), kCFBooleanTrue, app);
    // The removal replaces the pending entry that set the key. At the save it removes a key the
    // file does not have, which leaves UsePassive and Name, the count of 2 checked below.
    CFPreferencesSetAppValue(CFSTR("Gone"), nullptr, app); // removed again before the write
    CFRelease(five);

    // Seen at once, before anything is written.
    CFPropertyListRef value = CFPreferencesCopyAppValue(key, app);
    EXPECT_EQ(NumberOf(value), 5);
    if (value)
        CFRelease(value);
    EXPECT_FALSE(fs::exists(path));

    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits. The mode comes from an fchmod on the temporary file, so
    // the umask has no part in it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the lock file of the domain stays beside it.
    for (auto& entry : fs::directory_iterator(fs::path(path).parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name != ".com.example.roundtrip.plist.lock") {
            // rfind with position 0 can match at the start of the name only, so npos means the
            // name does not begin with the domain's prefix. A leftover temporary file would: its
            // name is the lock file's with six random characters in place of "lock".
            EXPECT_EQ(name.rfind(".com.example.roundtrip", 0), std::string::npos)
                << "temporary file left behind: " << entry.path();
        }
    }

    CFDictionaryRef onDisk = ReadFile(path);
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(onDisk), 2);
    EXPECT_EQ(NumberOf(CFDictionaryGetValue(onDisk, key)), 5);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Name")), CFSTR("caf\xC3\xA9")));
    CFRelease(onDisk);

    // Another process changes the file; a synchronize without changes of our
    // own reads it again.
    {
        // The enclosing block closes the stream, so the bytes are in the file before the
        // synchronize below reads it.
        std::ofstream out(path, std::ios::trunc);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<plist version=\"1.0\"><dict><key>UsePassive</key><integer>7</integer>"
               "<key>Other</key><string>x</string></dict></plist>\n";
    }
    // The first synchronize cleared the pending changes, so the earlier 5 is not applied again
    // over the 7.
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    value = CFPreferencesCopyAppValue(key, app);
    EXPECT_EQ(NumberOf(value), 7);
    if (value)
        CFRelease(value);
    // Reloading swaps the whole dictionary and does not merge into the old one, so a key the file
    // has lost is gone from memory too.
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Name"), app), nullptr);
}

TEST(CFPreferences, ChangesMergeWithWhatTheFileHoldsByThen) {
    CFStringRef app = CFSTR("com.example.merge");
    const std::string path = DomainFile("com.example.merge");
    fs::remove(path);
    CFPreferencesSetAppValue(CFSTR("A"), CFSTR("ours"), app);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));

    // Meanwhile someone else adds B; our next change must not drop it.
    {
        std::ofstream out(path, std::ios::trunc);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>A</key><string>ours</string><key>B</key><string>theirs</string></dict></plist>\n";
    }
    CFPreferencesSetAppValue(CFSTR("C"), CFSTR("new"), app);
    CFPreferencesSetAppValue(CFSTR("A"), nullptr, app);
    // Pending are C set and A removed. Applied to the file's {A, B} they give {B, C}; writing the
    // cached values instead would lose B, which this process has not read yet.
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    CFDictionaryRef onDisk = ReadFile(path);
    ASSERT_NE(onDisk, nullptr);
    EXPECT_FALSE(CFDictionaryContainsKey(onDisk, CFSTR("A")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("B")), CFSTR("theirs")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("C")), CFSTR("new")));
    CFRelease(onDisk);

    // A file that is no property list is replaced (and kept aside, below).
    { std::ofstream(path, std::ios::trunc) << "not a plist"; }
    CFPreferencesSetAppValue(CFSTR("D"), CFSTR("d"), app);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    onDisk = ReadFile(path);
    ASSERT_NE(onDisk, nullptr);
    // B and C are still in the cached values, but the save starts from an empty dictionary when
    // the file is unusable and applies the pending changes alone, so D is the one key written.
    EXPECT_EQ(CFDictionaryGetCount(onDisk), 1);
    CFRelease(onDisk);
}

TEST(CFPreferences, StoredValuesAreCopies) {
    CFStringRef app = CFSTR("com.example.copies");
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(list, CFSTR("one"));
    CFPreferencesSetAppValue(CFSTR("List"), list, app);
    CFArrayAppendValue(list, CFSTR("two"));
    CFRelease(list);
    auto stored = static_cast<CFArrayRef>(CFPreferencesCopyAppValue(CFSTR("List"), app));
    ASSERT_NE(stored, nullptr);
    // The second append and the release of the list came after the set. A count of 1 shows that
    // the store shares neither the container nor its lifetime with the caller.
    EXPECT_EQ(CFArrayGetCount(stored), 1);
    CFRelease(stored);

    // Not a property list: ignored.
    CFPreferencesSetAppValue(CFSTR("Bad"), kCFNull, app);
    EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Bad"), app), nullptr);
}

TEST(CFPreferences, DomainNamesStayInsideTheFolder) {
    // The names break the domain rules by a leading dot, a slash, both, or being empty. Each call
    // has to reject them by itself, since each works out the domain name anew.
    for (const char* bad : {"../escape", "a/b", ".hidden", ""}) {
        CFStringRef app = CFStr(bad);
        CFPreferencesSetAppValue(CFSTR("K"), CFSTR("v"), app);
        EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("K"), app), nullptr) << bad;
        EXPECT_FALSE(CFPreferencesAppSynchronize(app)) << bad;
        CFRelease(app);
    }
    // Joined to the Varnlode folder, "../escape" would name a file one level up, which is the
    // place looked at here.
    EXPECT_FALSE(fs::exists(std::string(std::getenv("XDG_CONFIG_HOME")) + "/escape.plist"));
}

TEST(CFPreferences, CurrentApplicationIsTheProgramsDomain) {
    const std::string path = DomainFile("com.tamvoro.varnlode");
    // The constant is a placeholder that resolves to the main bundle's identifier, or to the
    // built-in default when there is none. Both must lead to the file named above.
    CFPreferencesSetAppValue(CFSTR("RestoreLastSession"), kCFBooleanTrue, kCFPreferencesCurrentApplication);
    ASSERT_TRUE(CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication));
    CFDictionaryRef onDisk = ReadFile(path);
    ASSERT_NE(onDisk, nullptr);
    // Compares pointers, so it also requires the reader to give back the shared boolean constant.
    EXPECT_EQ(CFDictionaryGetValue(onDisk, CFSTR("RestoreLastSession")), kCFBooleanTrue);
    CFRelease(onDisk);
}

// Eight threads set 50 distinct keys each, 400 in all, while saves from any of them pick up
// whatever the others have pending.
TEST(CFPreferences, ManyThreadsAtOnce) {
    CFStringRef app = CFSTR("com.example.threads");
    fs::remove(DomainFile("com.example.threads"));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t, app] {
            for (int i = 0; i < 50; ++i) {
                std::string key = "K" + std::to_string(t) + "-" + std::to_string(i);
                CFStringRef k = CFStr(key.c_str());
                CFNumberRef v = N(i);
                CFPreferencesSetAppValue(k, v, app);
                CFRelease(v);
                CFRelease(k);
                // Saves at i = 0, 10, 20, 30 and 40, so keys 41 to 49 of a thread may still be
                // pending when it ends. The synchronize after the joins writes them.
                if (i % 10 == 0)
                    CFPreferencesAppSynchronize(app);
            }
        });
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    CFDictionaryRef onDisk = ReadFile(DomainFile("com.example.threads"));
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(onDisk), 400);
    CFRelease(onDisk);
}

TEST(CFPreferences, TwoProgramsSavingAtOnceKeepEachOthersChanges) {
    // Two processes each set 200 keys of their own, saving after every one.
    const char* domain = "com.example.twoprograms";
    fs::remove(DomainFile(domain));
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        // The child gets its own copy of the in-memory store and its mutex, so the processes are
        // kept apart by the domain's lock file alone.
        children[p] = fork();
        if (children[p] == 0) {
            CFStringRef app = CFStr(domain);
            bool saved = true;
            for (int i = 0; i < 200; ++i) {
                const std::string key = std::string(p == 0 ? "A" : "B") + std::to_string(i);
                CFStringRef k = CFStr(key.c_str());
                CFNumberRef v = N(i);
                CFPreferencesSetAppValue(k, v, app);
                CFRelease(v);
                CFRelease(k);
                // The synchronize stands on the left of && so that it still runs after an earlier
                // save has failed.
                saved = CFPreferencesAppSynchronize(app) && saved;
            }
            // Leaves without running exit handlers or static destructors, and without returning
            // into the test runner, which belongs to the parent.
            _exit(saved ? 0 : 1);
        }
        ASSERT_GT(children[p], 0);
    }
    for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        // WIFEXITED comes first because a child killed by a signal has no exit status to read.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    CFDictionaryRef onDisk = ReadFile(DomainFile(domain));
    ASSERT_NE(onDisk, nullptr);
    // 2 × 200 keys. If a program read the file before the other's rename and wrote after it, the
    // other's newest key would be missing.
    EXPECT_EQ(CFDictionaryGetCount(onDisk), 400) << "changes of one program were lost";
    CFRelease(onDisk);
}

TEST(CFPreferences, AFileReachedThroughALinkIsSavedWhereItLives) {
    const char* domain = "com.example.linked";
    const std::string elsewhere = vltest::MakeTempFolder("dotfiles");
    // With an empty folder name the paths below would point at the root directory.
    ASSERT_FALSE(elsewhere.empty());
    // The link is made before any synchronize has had a chance to create the folder.
    fs::create_directories(fs::path(DomainFile(domain)).parent_path());
    // Removes a link itself, not its target; create_symlink fails if the name is taken.
    fs::remove(DomainFile(domain));
    vltest::WriteWholeFile(elsewhere + "/prefs.plist", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
                                                       "<key>Kept</key><true/></dict></plist>");
    fs::create_symlink(elsewhere + "/prefs.plist", DomainFile(domain));
    CFStringRef app = CFStr(domain);
    CFPreferencesSetAppValue(CFSTR("Added"), kCFBooleanTrue, app);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    CFRelease(app);
    // A rename onto the link's own path would have put a regular file in its place. The save
    // resolves the link first and renames beside the target.
    EXPECT_TRUE(fs::is_symlink(DomainFile(domain)));
    CFDictionaryRef there = ReadFile(elsewhere + "/prefs.plist");
    ASSERT_NE(there, nullptr);
    // Kept was read through the link and Added merged into it.
    EXPECT_EQ(CFDictionaryGetCount(there), 2);
    CFRelease(there);
    fs::remove(DomainFile(domain));
    vltest::RemoveTree(elsewhere);
}

TEST(CFPreferences, AnUnreadableFileIsKeptAsideBeforeAWrite) {
    CFStringRef app = CFSTR("com.example.unreadable");
    const std::string path = DomainFile("com.example.unreadable");
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                             "<key>Kept</key><string>user's</string>";
    // Inputs the reader must reject as a whole: plain text, a year past 9999, a second of 60, an
    // integer of 2^64 (one above the largest accepted), and a well-formed list whose root is an
    // array. The middle three hold a readable Kept, which must not come back from a partial parse.
    const std::string unreadable[] = {
        "not a plist",
        head + "<key>When</key><date>10000-01-01T00:00:00Z</date></dict></plist>\n",
        head + "<key>When</key><date>2016-12-31T23:59:60Z</date></dict></plist>\n",
        head + "<key>Big</key><integer>18446744073709551616</integer></dict></plist>\n",
        "<plist version=\"1.0\"><array><string>not a dictionary</string></array></plist>\n",
    };
    fs::create_directories(fs::path(path).parent_path());
    for (const std::string& bytes : unreadable) {
        fs::remove(path);
        // Kept copies from the previous round would take the names this round expects to be free.
        fs::remove(path + ".corrupt");
        fs::remove(path + ".corrupt.2");
        vltest::WriteWholeFile(path, bytes);
        // Reading alone changes nothing on disk.
        EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Kept"), app), nullptr);
        // Nothing is pending, so the file is neither moved nor written. This also replaces the
        // cached values with an empty dictionary, dropping New and Newer from the previous round.
        ASSERT_TRUE(CFPreferencesAppSynchronize(app));
        EXPECT_EQ(vltest::ReadWholeFile(path), bytes);

        CFPreferencesSetAppValue(CFSTR("New"), CFSTR("ours"), app);
        testing::internal::CaptureStderr();
        ASSERT_TRUE(CFPreferencesAppSynchronize(app)) << bytes;
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(vltest::ReadWholeFile(path + ".corrupt"), bytes);
        // The user has to be told where the old settings went, so the message must contain the
        // path of the copy.
        EXPECT_NE(said.find(path + ".corrupt"), std::string::npos) << said;
        CFDictionaryRef onDisk = ReadFile(path);
        ASSERT_NE(onDisk, nullptr);
        EXPECT_EQ(CFDictionaryGetCount(onDisk), 1);
        EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("New")), CFSTR("ours")));
        CFRelease(onDisk);

        // Damaged again: an earlier kept copy is never replaced.
        vltest::WriteWholeFile(path, "damaged again");
        CFPreferencesSetAppValue(CFSTR("Newer"), CFSTR("ours"), app);
        ASSERT_TRUE(CFPreferencesAppSynchronize(app));
        EXPECT_EQ(vltest::ReadWholeFile(path + ".corrupt"), bytes);
        // With ".corrupt" taken, the second damaged file goes to the next numbered name.
        EXPECT_EQ(vltest::ReadWholeFile(path + ".corrupt.2"), "damaged again");
    }
}

TEST(CFPreferences, AValueTheFileCannotCarryIsRefusedAndTheDomainStillSaves) {
    CFStringRef app = CFSTR("com.example.uncarried");
    const std::string path = DomainFile("com.example.uncarried");
    fs::remove(path);
    // A valid value saved first lets the final count show that the refused ones cost the domain
    // nothing.
    CFPreferencesSetAppValue(CFSTR("Before"), CFSTR("kept"), app);
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));

    // UTF-16 units are given directly because they include unpaired surrogates: 0xD800 is followed
    // by 'b' where a low surrogate is needed, and 0xDC00 has no high one before it.
    const UniChar control[] = {'a', 0x01}, nonCharacterE[] = {'a', 0xFFFE}, nonCharacterF[] = {0xFFFF},
                  loneHigh[] = {'a', 0xD800, 'b'}, loneLow[] = {0xDC00};
    // The vector owns these objects until the loop releases them. The date counts seconds from
    // 2001-01-01: 2921574 days × 86400 = 252423993600, the first moment past year 9999.
    std::vector<CFTypeRef> refused = {
        CFStringCreateWithCharacters(nullptr, control, 2),
        CFStringCreateWithCharacters(nullptr, nonCharacterE, 2),
        CFStringCreateWithCharacters(nullptr, nonCharacterF, 1),
        CFStringCreateWithCharacters(nullptr, loneHigh, 3),
        CFStringCreateWithCharacters(nullptr, loneLow, 1),
        CFDateCreate(nullptr, 252423993600.0), // 10000-01-01
    };
    for (CFTypeRef value : refused) {
        // Alone, and deep inside a container.
        const void* items[] = {value};
        // The array itself is a valid list type, so it is refused only if the check goes down into
        // its elements.
        CFArrayRef wrapped = CFArrayCreate(nullptr, items, 1, &kCFTypeArrayCallBacks);
        for (CFTypeRef v : {value, CFTypeRef(wrapped)}) {
            CFPreferencesSetAppValue(CFSTR("Bad"), v, app);
            EXPECT_EQ(CFPreferencesCopyAppValue(CFSTR("Bad"), app), nullptr);
        }
        CFRelease(wrapped);
        CFRelease(value);
    }
    CFPreferencesSetAppValue(CFSTR("After"), CFSTR("saved"), app);
    // Had a refused value become pending, producing the XML would fail here and at every later
    // save, taking After down with it.
    ASSERT_TRUE(CFPreferencesAppSynchronize(app));
    CFDictionaryRef onDisk = ReadFile(path);
    ASSERT_NE(onDisk, nullptr);
    EXPECT_EQ(CFDictionaryGetCount(onDisk), 2);
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("Before")), CFSTR("kept")));
    EXPECT_TRUE(CFEqual(CFDictionaryGetValue(onDisk, CFSTR("After")), CFSTR("saved")));
    CFRelease(onDisk);
}

TEST(CFPreferences, AFileHoldingWhatXMLCannotCarryIsNeverReplaced) {
    // Another program wrote the domain in the binary form, with a string the
    // XML form cannot carry: {'Bell': 'ring\x07', 'Top': 2**64 - 1} as
    // Python's plistlib writes it.
    CFStringRef app = CFSTR("com.example.bell");
    const std::string path = DomainFile("com.example.bell");
    fs::create_directories(fs::path(path).parent_path());
    // The length is passed explicitly because the data contains zero bytes, at the first of which
    // a plain C string would end.
    const std::string bytes("bplist00\xd2\x01\x02\x03\x04TBellSTopUring\x07\x14"
                            "\x00\x00\x00\x00\x00\x00\x00\x00\xff\xff\xff\xff\xff\xff\xff\xff"
                            "\x08\x0d\x12\x16\x1c\x00\x00\x00\x00\x00\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00"
                            "\x05\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x2d",
                            82);
    vltest::WriteWholeFile(path, bytes);

    // Loads the domain, and shows that the reader takes the binary form as well as XML.
    CFPropertyListRef bell = CFPreferencesCopyAppValue(CFSTR("Bell"), app);
    const UniChar ring[] = {'r', 'i', 'n', 'g', 7};
    CFStringRef expected = CFStringCreateWithCharacters(nullptr, ring, 5);
    EXPECT_TRUE(bell && CFEqual(bell, expected));
    CFRelease(expected);
    if (bell)
        CFRelease(bell);
    // Our change cannot be saved without losing that string: the save fails
    // and the file stays as it was.
    CFPreferencesSetAppValue(CFSTR("New"), CFSTR("ours"), app);
    // The file reads well and New is merged in memory, but no XML can be made from the result. The
    // save gives up before it creates a temporary file, and New stays pending.
    EXPECT_FALSE(CFPreferencesAppSynchronize(app));
    EXPECT_EQ(vltest::ReadWholeFile(path), bytes);
    // Setting a file aside is for content that cannot be read; this one was read in full.
    EXPECT_FALSE(fs::exists(path + ".corrupt"));
}
