// The sidebar model: the default places, the user's volumes from a mount
// table (a file of the test's own standing for /proc/self/mountinfo, as the
// tests cannot mount), the places saved to disk at each change, SHARED
// following the Bonjour list, and notices that arrive after the model is
// gone.
#include "browser/SidebarModel.h"

#include "CFNetwork/CFNetServices.h"
#include "browser/SidebarTestSupport.h"
#include "model/BonjourBrowsing.h"
#include "model/BookmarkNotifications.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// HOME has to be set: getenv returns null otherwise, and a std::string can't be built from null.
std::string Home() {
    return std::getenv("HOME");
}

using sbtest::Text;
using sbtest::Titles;

// One mountinfo line: the mount point's blanks escaped as the kernel
// escapes them.
std::string MountLine(int id, const std::string& point, const std::string& type) {
    // A blank alone is rewritten here; other text passes as it stands, so a caller may hand in
    // escapes of its own such as \040 or \012.
    std::string escaped;
    for (char c : point)
        escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    std::ostringstream line;
    // The order is id, parent, device, root, mount point, options, an optional field, then " - "
    // before the type, the source and the super options. MountLine(20, "/", "ext4") gives "20 1
    // 0:20 / / rw,relatime shared:1 - ext4 /dev/x rw".
    line << id << " 1 0:" << id << " / " << escaped << " rw,relatime shared:1 - " << type << " /dev/x rw\n";
    return line.str();
}

// Gives each test a freshly built model with the default places, reading a mount table that the
// test rewrites at will. Services made through AddService stay owned by the fixture until
// TearDown.
class SidebarModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bwtest::StartMainWindows());
        table_ = vltest::MakeTempFolder("mounts") + "/mountinfo";
        // Neither mount counts as a volume, so PLACES starts with the user's folders alone.
        WriteTable(MountLine(20, "/", "ext4") + MountLine(21, "/proc", "proc"));
        for (const char* folder : {"Desktop", "Downloads"})
            fs::create_directories(Home() + "/" + folder);
        // With Documents gone the defaults come to three rows: Desktop, home, Downloads. HOME must
        // name a throwaway folder, as this deletes Documents with everything in it.
        fs::remove_all(Home() + "/Documents");
        Restart();
    }
    // The services leave the Bonjour list before the model is rebuilt, so the next test finds
    // SHARED empty. A test may have removed a service itself; it is then removed here a second
    // time, still valid because the reference in services_ is released afterwards.
    void TearDown() override {
        for (CFNetServiceRef s : services_) {
            RemoveBonjourService(s);
            CFRelease(s);
        }
        Restart();
    }
    // The temporary stream closes at the end of the statement, so the whole text is in the file
    // before a rescan on the next line reads it.
    void WriteTable(const std::string& text) { std::ofstream(table_, std::ios::trunc) << text; }
    // The model built again from no stored places (a first launch).
    void Restart() {
        // The shutdown comes before the preference is cleared because it saves PLACES; the other
        // way round, the old places would be stored again and come back at the start-up.
        SidebarShutdown();
        CFPreferencesSetAppValue(kSidebarPlacesBookmarkPrefKey, nullptr, kCFPreferencesCurrentApplication);
        // Set ahead of the start-up, so that the new model takes its first volumes from the test's
        // file and not from the machine's own mounts.
        SetSidebarMountTable(table_);
        SInt32 component = 0;
        // A failed ASSERT leaves this helper alone; the caller carries on after it.
        ASSERT_EQ(SidebarStartup(component), noErr);
    }
    // The returned reference is borrowed: services_ holds the one from the create call, and
    // TearDown releases it.
    CFNetServiceRef AddService(const char* name) {
        CFStringRef title = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
        CFNetServiceRef s = CFNetServiceCreate(nullptr, CFSTR("local."), CFSTR("_ssh._tcp."), title, 22);
        CFRelease(title);
        AddBonjourService(s);
        services_.push_back(s);
        return s;
    }
    std::string table_;
    std::vector<CFNetServiceRef> services_;
};

TEST_F(SidebarModelTest, TheTreeHoldsNewListingCollectionsSharedAndPlaces) {
    EXPECT_EQ(Titles(GetSidebarRoot()),
              (std::vector<std::string>{"New Listing...", "COLLECTIONS", "SHARED", "PLACES"}));
    EXPECT_EQ(Titles(GetCollectionsGroup()),
              (std::vector<std::string>{"Bookmarks", "Bookmarks Bar", "History", "Net Disks", "Auto Uploads",
                                        "Scheduled Bookmarks"}));
    EXPECT_TRUE(Titles(GetSharedGroup()).empty());
    // First launch: the user folders that exist (no Documents here), in
    // their order.
    std::string home = fs::path(Home()).filename().string();
    EXPECT_EQ(Titles(GetPlacesGroup()), (std::vector<std::string>{"Desktop", home, "Downloads"}));
}

TEST_F(SidebarModelTest, OnlyTheUsersOwnMountsAreVolumes) {
    // The home is a parameter of the parser, so these paths need not exist. The cases mark the
    // borders: /mnt itself counts but the home itself does not, a hidden folder rules out what
    // lies below it, /mediax merely begins like /media, and tmpfs is refused even under /media.
    // The octal escapes \040 and \012 must come back as a blank and a newline.
    const std::string h = "/home/ann";
    struct Case {
        std::string point, type;
        bool volume;
        std::string name;
    } cases[] = {
        {"/media/ann/USB\\040STICK", "vfat", true, "USB STICK"},
        {"/run/media/ann/Backup", "ext4", true, "Backup"},
        {"/mnt", "nfs4", true, "mnt"},
        {"/mnt/share", "cifs", true, "share"},
        {h + "/remote", "fuse.sshfs", true, "remote"},
        {"/media/ann/Two\\012Lines", "ext4", true, "Two\nLines"},
        {"/", "ext4", false, ""},
        {h, "ext4", false, ""},
        {h + "/.cache/doc", "fuse.portal", false, ""},
        {h + "/.local/mnt", "ext4", false, ""},
        {"/media/ann/ram", "tmpfs", false, ""},
        {"/proc", "proc", false, ""},
        {"/run/user/1000", "tmpfs", false, ""},
        {"/snap/core/1", "squashfs", false, ""},
        {"/mediax/ann", "ext4", false, ""},
    };
    for (const Case& c : cases) {
        std::vector<SidebarVolume> found = ParseSidebarVolumes(MountLine(30, c.point, c.type), h);
        // Fatal on a wrong count, so found[0] below is never read from an empty vector.
        ASSERT_EQ(found.size(), c.volume ? 1u : 0u) << c.point;
        if (c.volume) {
            EXPECT_EQ(found[0].name, c.name) << c.point;
        }
    }
    // A later mount over the same point hides the earlier one, whatever it
    // was; lines that do not parse are left out.
    std::string table = MountLine(1, "/mnt/a", "ext4") + "garbage\n" + "1 2 3\n" +
                        MountLine(2, "/mnt/b", "ext4") + MountLine(3, "/mnt/a", "tmpfs");
    std::vector<SidebarVolume> found = ParseSidebarVolumes(table, h);
    // The tmpfs mounted last over /mnt/a takes the ext4 row away and is no volume itself, which
    // leaves /mnt/b. Were file systems filtered before later mounts replace earlier ones, /mnt/a
    // would wrongly survive.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].mountPoint, "/mnt/b");
}

TEST_F(SidebarModelTest, PlacesFollowAddsRemovesAndMounts) {
    const std::string home = fs::path(Home()).filename().string();
    const std::string usb = Home() + "/volumes/USB STICK", nas = Home() + "/volumes/nas";
    fs::create_directories(usb);
    fs::create_directories(nas);
    const std::string base = MountLine(20, "/", "ext4");
    BookmarkRecord added = NewBookmarkRecordWithURL(String2502("fLI ftp://files.example.org/pub/"));
    BookmarkSetTitle(added, CFSTR("Files"));

    // The steps run in order on one model, each starting from what the last one left; places is
    // the full list expected after the step, user rows first and volumes last.
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> places;
    } steps[] = {
        {"a stick is mounted",
         [&] {
             WriteTable(base + MountLine(40, usb, "vfat"));
             RescanSidebarVolumes();
         },
         {"Desktop", home, "Downloads", "USB STICK"}},
        {"a bookmark is added at the top",
         [&] {
             // Inserting at 0 moves Desktop to index 1, which the removal step below relies on.
             BookmarkInsertChild(GetPlacesGroup(), 0, added);
             PostBookmarkWasAdded(GetPlacesGroup(), added);
         },
         {"Files", "Desktop", home, "Downloads", "USB STICK"}},
        {"a share is mounted, the stick stays",
         [&] {
             // The table is written whole each time, so the stick's line has to be repeated;
             // leaving it out would mean an unmount.
             WriteTable(base + MountLine(40, usb, "vfat") + MountLine(41, nas, "nfs4"));
             RescanSidebarVolumes();
         },
         {"Files", "Desktop", home, "Downloads", "USB STICK", "nas"}},
        {"the stick is unmounted",
         [&] {
             WriteTable(base + MountLine(41, nas, "nfs4"));
             RescanSidebarVolumes();
         },
         {"Files", "Desktop", home, "Downloads", "nas"}},
        {"Desktop is removed",
         [&] {
             CFDictionaryRef desktop = static_cast<CFDictionaryRef>(
                 CFArrayGetValueAtIndex(BookmarkGetChildren(GetPlacesGroup()), 1));
             // Held across the removal, since the children's array may own the last reference and
             // the was-deleted notice still needs the record.
             CFRetain(desktop);
             PostBookmarkWillBeDeleted(GetPlacesGroup(), desktop);
             BookmarkRemoveChildAtIndex(GetPlacesGroup(), 1);
             PostBookmarkWasDeleted(GetPlacesGroup(), desktop);
             CFRelease(desktop);
         },
         {"Files", home, "Downloads", "nas"}},
        {"the share is unmounted too",
         [&] {
             WriteTable(base);
             RescanSidebarVolumes();
         },
         {"Files", home, "Downloads"}},
    };
    for (const Step& step : steps) {
        step.act();
        EXPECT_EQ(Titles(GetPlacesGroup()), step.places) << step.what;
    }
    CFRelease(added);

    // What was saved at the last change comes back in the next run, without
    // the volumes, which come from the mount table alone.
    WriteTable(base + MountLine(41, nas, "nfs4"));
    // Restart() would not do here, as it clears the stored places that this part wants back.
    SidebarShutdown();
    SInt32 component = 0;
    ASSERT_EQ(SidebarStartup(component), noErr);
    EXPECT_EQ(Titles(GetPlacesGroup()), (std::vector<std::string>{"Files", home, "Downloads", "nas"}));
}

TEST_F(SidebarModelTest, EveryChangeOfPlacesIsOnDiskAtOnce) {
    // The preference store's own files, as a crash would leave them.
    auto onDisk = [] {
        // Reads the files themselves, since asking the preferences API could be answered from
        // memory and would prove nothing about the disk.
        std::string all;
        for (const auto& entry :
             fs::recursive_directory_iterator(std::string(std::getenv("XDG_CONFIG_HOME"))))
            if (entry.is_regular_file() && entry.path().extension() == ".plist") {
                std::ifstream in(entry.path());
                all += std::string(std::istreambuf_iterator<char>(in), {});
            }
        return all;
    };
    BookmarkRecord added = NewBookmarkRecordWithURL(String2502("fLI ftp://crash.example.org/"));
    BookmarkSetTitle(added, CFSTR("Kept After A Crash"));
    BookmarkAppendChild(GetPlacesGroup(), added);
    // Changing the tree saves nothing by itself; the notice is what triggers the save, so code
    // that edits PLACES has to post one.
    EXPECT_EQ(onDisk().find("Kept After A Crash"), std::string::npos) << "not before the notice";
    PostBookmarkWasAdded(GetPlacesGroup(), added);
    EXPECT_NE(onDisk().find("Kept After A Crash"), std::string::npos);
    CFRelease(added);

    // A folder dropped into PLACES, then a bookmark dropped into it.
    BookmarkRecord folder = NewBookmarkRecord();
    BookmarkSetTitle(folder, CFSTR("Sites"));
    BookmarkAppendChild(folder, nullptr);
    BookmarkAppendChild(GetPlacesGroup(), folder);
    PostBookmarkWasAdded(GetPlacesGroup(), folder);
    BookmarkRecord inside = NewBookmarkRecordWithURL(String2502("fLI ftp://inside.example.org/"));
    BookmarkSetTitle(inside, CFSTR("Deep Inside"));
    BookmarkAppendChild(folder, inside);
    // The notice carries the folder as its object, not PlacesGroup, so the model must also
    // recognise changes deeper in the tree of PLACES.
    PostBookmarkWasAdded(folder, inside);
    EXPECT_NE(onDisk().find("Deep Inside"), std::string::npos);
    // A change in another folder is not PLACES' business.
    BookmarkRecord elsewhere = NewBookmarkRecord();
    BookmarkRecord stray = NewBookmarkRecordWithURL(String2502("fLI ftp://stray.example.org/"));
    BookmarkSetTitle(stray, CFSTR("Not A Place"));
    BookmarkAppendChild(elsewhere, stray);
    PostBookmarkWasAdded(elsewhere, stray);
    EXPECT_EQ(onDisk().find("Not A Place"), std::string::npos);
    for (BookmarkRecord r : {folder, inside, elsewhere, stray})
        CFRelease(r);
}

TEST_F(SidebarModelTest, SharedShowsFiveServersThenAll) {
    CFNotificationCenterRef center = CFNotificationCenterGetLocalCenter();
    // Captures nothing, so that it converts to the plain C callback; the counters arrive through
    // the observer pointer: 0 for added, 1 for was-deleted, 2 for will-be-deleted.
    auto count = [](CFNotificationCenterRef, void* observer, CFStringRef name, const void*, CFDictionaryRef) {
        auto* counts = static_cast<int*>(observer);
        if (CFStringCompare(name, kVLBookmarkWasAddedNotification, 0) == kCFCompareEqualTo)
            counts[0]++;
        else if (CFStringCompare(name, kVLBookmarkWasDeletedNotification, 0) == kCFCompareEqualTo)
            counts[1]++;
        else if (CFStringCompare(name, kVLBookmarkWillBeDeletedNotification, 0) == kCFCompareEqualTo)
            counts[2]++;
    };
    int counts[3] = {};
    // The nil name hears every notification with this object. Filtering by the group works across
    // rebuilds only while they replace its rows and keep the same group record.
    CFNotificationCenterAddObserver(center, counts, count, nullptr, GetSharedGroup(),
                                    CFNotificationSuspensionBehaviorDeliverImmediately);
    // Added out of order on purpose: the titles must come out sorted, with numbers compared by
    // value, so "server 9" stands before "server 10".
    for (const char* name : {"echo", "alpha", "server 10", "delta", "server 9"})
        AddService(name);
    EXPECT_EQ(Titles(GetSharedGroup()),
              (std::vector<std::string>{"alpha", "delta", "echo", "server 9", "server 10"}));
    // Five rebuilds: each posts the deletion of every old row and the
    // addition of every new one.
    EXPECT_EQ(counts[0], 1 + 2 + 3 + 4 + 5);
    // The n-th service deletes n - 1 old rows and adds n new ones, which makes 10 deletions and 15
    // additions over the five rebuilds.
    EXPECT_EQ(counts[1], 0 + 1 + 2 + 3 + 4);
    EXPECT_EQ(counts[2], counts[1]);
    // "bravo" sorts second and pushes "server 10" to sixth place, beyond the limit of five, where
    // "All..." stands in for it.
    CFNetServiceRef sixth = AddService("bravo");
    EXPECT_EQ(Titles(GetSharedGroup()),
              (std::vector<std::string>{"alpha", "bravo", "delta", "echo", "server 9", "All..."}));
    RemoveBonjourService(sixth);
    EXPECT_EQ(Titles(GetSharedGroup()),
              (std::vector<std::string>{"alpha", "delta", "echo", "server 9", "server 10"}));
    // counts lives on this stack frame, so the observer has to go before the test returns.
    CFNotificationCenterRemoveEveryObserver(center, counts);
}

TEST_F(SidebarModelTest, NoticesAfterTheModelIsGoneFindNobody) {
    AddService("before");
    ASSERT_EQ(Titles(GetSharedGroup()), std::vector<std::string>{"before"});
    SidebarShutdown();
    ASSERT_EQ(GetSharedGroup(), nullptr);
    // The Bonjour list goes on changing, and PLACES' notices still come
    // from lists that were open: nobody of the model is left to hear them.
    AddService("after");
    // This is "before", the first service added; with "after" it leaves a list of one for the next
    // start-up to pick up.
    RemoveBonjourService(services_.front());
    BookmarkRecord stray = NewBookmarkRecord();
    PostBookmarkWasAdded(stray, stray);
    CFRelease(stray);
    // Must be harmless with no model built, when PLACES is nil.
    RescanSidebarVolumes();
    SInt32 component = 0;
    ASSERT_EQ(SidebarStartup(component), noErr);
    // One rebuild per Bonjour notice: the observer of the first run is gone,
    // not doubled.
    int added = 0;
    // Registered after the start-up, because the new run has a new SHARED record and the filter
    // needs that one.
    CFNotificationCenterAddObserver(
        CFNotificationCenterGetLocalCenter(), &added,
        [](CFNotificationCenterRef, void* observer, CFStringRef, const void*, CFDictionaryRef) {
            ++*static_cast<int*>(observer);
        },
        kVLBookmarkWasAddedNotification, GetSharedGroup(),
        CFNotificationSuspensionBehaviorDeliverImmediately);
    AddService("again");
    EXPECT_EQ(Titles(GetSharedGroup()), (std::vector<std::string>{"after", "again"}));
    // One rebuild adds "after" and "again", hence 2; an observer left over from the first run
    // would rebuild twice and give 4.
    EXPECT_EQ(added, 2);
    CFNotificationCenterRemoveEveryObserver(CFNotificationCenterGetLocalCenter(), &added);
}

TEST_F(SidebarModelTest, ClosedGroupsAreRememberedByTitle) {
    // A stored value of the wrong type must read as no group closed.
    CFPreferencesSetAppValue(kSidebarClosedBookmarkTitlesPrefKey, CFSTR("not an array"),
                             kCFPreferencesCurrentApplication);
    EXPECT_TRUE(IsSidebarGroupOpenPref(GetCollectionsGroup()));
    SetSidebarGroupOpenPref(GetCollectionsGroup(), false);
    // Closing twice must not list the title twice, or opening the group once could leave it
    // closed.
    SetSidebarGroupOpenPref(GetCollectionsGroup(), false);
    SetSidebarGroupOpenPref(GetSharedGroup(), false);
    EXPECT_FALSE(IsSidebarGroupOpenPref(GetCollectionsGroup()));
    EXPECT_FALSE(IsSidebarGroupOpenPref(GetSharedGroup()));
    EXPECT_TRUE(IsSidebarGroupOpenPref(GetPlacesGroup()));
    SetSidebarGroupOpenPref(GetCollectionsGroup(), true);
    EXPECT_TRUE(IsSidebarGroupOpenPref(GetCollectionsGroup()));
    CFPropertyListRef stored =
        CFPreferencesCopyAppValue(kSidebarClosedBookmarkTitlesPrefKey, kCFPreferencesCurrentApplication);
    ASSERT_NE(stored, nullptr);
    // COLLECTIONS was closed and opened again, so SHARED's title is the one left.
    EXPECT_EQ(CFArrayGetCount(static_cast<CFArrayRef>(stored)), 1);
    CFRelease(stored);
    // Restart() does not reset this preference, so it is cleared here to keep SHARED from starting
    // closed in later tests.
    CFPreferencesSetAppValue(kSidebarClosedBookmarkTitlesPrefKey, nullptr, kCFPreferencesCurrentApplication);
}

TEST_F(SidebarModelTest, AStoredValueThatIsNoFolderGivesTheDefaults) {
    // Shut down first, as the save at shutdown would overwrite the junk value.
    SidebarShutdown();
    CFPreferencesSetAppValue(kSidebarPlacesBookmarkPrefKey, CFSTR("junk"), kCFPreferencesCurrentApplication);
    SInt32 component = 0;
    ASSERT_EQ(SidebarStartup(component), noErr);
    // Desktop, home and Downloads, the same defaults as with nothing stored.
    EXPECT_EQ(Titles(GetPlacesGroup()).size(), 3u);
    // The stored title is replaced by the localized one.
    BookmarkSetTitle(GetPlacesGroup(), CFSTR("Old Title"));
    // Puts the old title into the stored record, so the next start-up really has one to replace.
    SaveSidebarPlaces(GetPlacesGroup());
    SidebarShutdown();
    ASSERT_EQ(SidebarStartup(component), noErr);
    CFStringRef title = BookmarkGetTitle(GetPlacesGroup());
    EXPECT_EQ(Text(title), "PLACES");
    SafeCFRelease(title);
}

} // namespace
