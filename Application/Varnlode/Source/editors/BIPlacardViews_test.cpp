/*
 * Builds a small bookmark editor form around one component at a time and checks three things: what
 * its placard or field shows, whether the form counts as valid, and what the bookmark holds
 * afterwards. The fixture lays out real folders and one real file, since items are resolved from
 * paths on disk. Tests either start a form from a prepared bookmark or change it by a drop, typing
 * or a choice. Where changes are counted, the counter is set to zero first and posted events are
 * run before it is read.
 */
#include "editors/BIPlacardViews.h"

#include "browser/MyFilePlacard.h"
#include "core/MyFileInfo.h"
#include "editors/EditorTestSupport.h"
#include "model/URLTextServices.h"
#include "protocols/engine/TransferPreferences.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using edtest::Form;
using edtest::StoredURL;

// The name of what the placard shows ("" for nothing).
std::string Shown(HIViewRef placard) {
    FileSpec item;
    MyFilePlacardGetFile(placard, item);
    // A cleared item has no name to convert, so it is answered before the string is made.
    if (IsFileSpecClear(item))
        return "";
    CFStringRef name = nullptr;
    // The created string belongs to this function and is released once its text has been copied
    // out.
    CFStringCreateWithHFSUniStr(item.name, name);
    std::string text = PascalStringFromCFString(name).Str();
    SafeCFRelease(name);
    return text;
}

// Gives each test the folders Stuff and Before and the file Stuff/notes.txt under base.
class Placards : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        // A fatal failure here keeps the test body from running without its component classes.
        ASSERT_TRUE(edtest::StartComponents());
        base = std::string(std::getenv("TMPDIR")) + "/placards";
        std::filesystem::create_directories(base + "/Stuff");
        std::filesystem::create_directories(base + "/Before");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a test resolves it. Writing it for each test also brings it back after the test that
        // removes it.
        std::ofstream(base + "/Stuff/notes.txt") << "notes";
    }
    // A path that does not resolve is reported by its relative name, but the test goes on with the
    // spec as it is.
    FileSpec Item(const std::string& relative) {
        FileSpec spec;
        Boolean folder = false;
        EXPECT_EQ(PathToFileSpec(String2502(base + "/" + relative), spec, folder), noErr) << relative;
        return spec;
    }
    // The default URL suits the upload forms; the destination tests pass a download URL of their
    // own.
    BookmarkRecord WithItem(const std::string& relative, const char* url = "fUP ftp://h.example.org/in/") {
        BookmarkRecord b = NewBookmarkRecordWithURL(String2502(url));
        BookmarkSetFile(b, Item(relative));
        return b;
    }
    std::string base;
};

// The file source refuses the folder Stuff, showing nothing and making the form invalid, while the
// object source takes the same folder.
TEST_F(Placards, EachSourceShowsOnlyTheItemsItTakes) {
    struct Case {
        CFStringRef id;
        const char* stored;
        const char* shown;
        bool valid;
    } cases[] = {
        {kSourceFileComponentClassID, "Stuff", "", false},
        {kSourceFileComponentClassID, "Stuff/notes.txt", "notes.txt", true},
        {kSourceObjectComponentClassID, "Stuff", "Stuff", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // A new form for each case keeps one case's placard and validity out of the next.
        Form form(kProtocolFTP, kActionUP, {c.id}, WithItem(c.stored));
        HIViewRef placard = form.Control(kSourcePlacardID);
        EXPECT_EQ(Shown(placard), c.shown);
        EXPECT_EQ(form.valid, c.valid);
    }
    // An item that is gone leaves the placard empty and the form invalid.
    BookmarkRecord gone = WithItem("Stuff/notes.txt");
    // The bookmark took its item while the file still existed, and the form is built only after
    // the removal, so it meets an item that has vanished.
    std::filesystem::remove(base + "/Stuff/notes.txt");
    Form form(kProtocolFTP, kActionUP, {kSourceObjectComponentClassID}, gone);
    EXPECT_EQ(Shown(form.Control(kSourcePlacardID)), "");
    EXPECT_FALSE(form.valid);
}

TEST_F(Placards, ADroppedOrChosenItemIsOneChangeAndReachesTheBookmark) {
    Form form(kProtocolFTP, kActionUP, {kSourceObjectComponentClassID});
    EXPECT_FALSE(form.valid);
    // Building the form may already have counted changes; from zero, the count of 1 below belongs
    // to the drop alone.
    form.valueChanges = 0;
    MyFilePlacardSetFile(form.Control(kSourcePlacardID), Item("Stuff/notes.txt"));
    SettlePostedEvents();
    EXPECT_EQ(form.valueChanges, 1);
    EXPECT_TRUE(form.valid);
    FileSpec stored;
    // Fatal, because the comparison below needs a spec that was really filled in.
    ASSERT_TRUE(BookmarkGetFile(form.bookmark, stored));
    EXPECT_TRUE(FileSpecsEqual(stored, Item("Stuff/notes.txt")));
    // Screen readers hear the label as its name and the item as its text.
    EXPECT_EQ(edtest::AccessibleName(form.Control(kSourcePlacardID)), "Upload:");
    CFStringRef text = HIViewCopyText(form.Control(kSourcePlacardID));
    EXPECT_EQ(PascalStringFromCFString(text).Str(), "notes.txt");
    SafeCFRelease(text);
}

// A view without text reads as an empty string, so callers can compare the result directly.
std::string TextOf(HIViewRef view) {
    CFStringRef text = HIViewCopyText(view);
    std::string s = text != nullptr ? PascalStringFromCFString(text).Str() : "";
    SafeCFRelease(text);
    return s;
}

TEST_F(Placards, ALocalFolderIsTypedPastedOrChosen) {
    // A stored file shows the folder that holds it.
    for (const char* stored : {"Stuff/notes.txt", "Stuff"}) {
        Form form(kProtocolFTP, kActionUP, {kSourceFolderComponentClassID}, WithItem(stored));
        EXPECT_EQ(TextOf(form.Control(kSourceFolderFieldID)), base + "/Stuff") << stored;
        EXPECT_TRUE(form.valid) << stored;
    }
    Form form(kProtocolFTP, kActionUP, {kSourceFolderComponentClassID});
    EXPECT_FALSE(form.valid);
    // The form is invalid here, yet the message stays hidden: emptiness alone is no error to
    // explain.
    EXPECT_FALSE(HIViewIsVisible(form.Control(kComponentMessageID))) << "an empty field says nothing";
    EXPECT_EQ(edtest::AccessibleName(form.Control(kSourceFolderFieldID)), "Local folder:");
    std::string url = "file://" + base + "/Stuff/";
    // A file URL needs its blanks as %20. Only the first one is replaced, so the base path may
    // hold one at most.
    if (const size_t blank = url.find(' '); blank != std::string::npos)
        url.replace(blank, 1, "%20");
    const std::string home = std::getenv("HOME");
    struct Case {
        std::string typed;
        std::string folder; // the folder stored, "" for a refusal
        // The sentence expected in the message line; "" means the line must be hidden.
        std::string said;
    } cases[] = {
        {base + "/Stuff", base + "/Stuff", ""},
        {"  " + base + "/Stuff/\n", base + "/Stuff", ""},
        {url, base + "/Stuff", ""},
        {"~", home, ""},
        {base + "/Stuff/notes.txt", "", "This path names a file, not a folder."},
        {base + "/Gone", "", "There is no folder at this path."},
        {"Stuff", "", "Type the folder's full path, starting with / (or ~ for your home folder)."},
        {base + "/St\x01uff", "", "The path must not contain control characters."},
        {std::string(3000, 'a'), "", "The path is too long."},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        // One case types 3000 characters, so the trace is cut to the first 80.
        SCOPED_TRACE(c.typed.substr(0, 80));
        // Before is a folder that none of the cases names, so it shows whether typing stored
        // anything: the path ending in /Gone must leave Before in the bookmark, while "~" must
        // replace it with the home folder.
        BookmarkSetFile(form.bookmark, Item("Before"));
        form.Type(kSourceFolderFieldID, c.typed);
        EXPECT_EQ(bool(form.valid), !c.folder.empty());
        HIViewRef message = form.Control(kComponentMessageID);
        EXPECT_EQ(HIViewIsVisible(message) ? TextOf(message) : "", c.said);
        FileSpec stored;
        String2502 path;
        ASSERT_TRUE(BookmarkGetFile(form.bookmark, stored));
        ASSERT_EQ(FileSpecToPath(stored, path), noErr);
        // A refused path leaves the folder stored before.
        EXPECT_EQ(path.Str(), c.folder.empty() ? base + "/Before" : c.folder);
    }

    // Choose writes the chosen folder's path into the field: one change.
    auto* component = dynamic_cast<BIPlacardView*>(GetComponentView(form.Component(0)));
    ASSERT_NE(component, nullptr);
    // The typed cases above have raised the count, so it starts again for the choice.
    form.valueChanges = 0;
    // Hands over the item directly, without running the file dialog.
    component->Chosen(Item("Stuff"));
    SettlePostedEvents();
    EXPECT_EQ(form.valueChanges, 1);
    EXPECT_EQ(TextOf(form.Control(kSourceFolderFieldID)), base + "/Stuff");
    EXPECT_TRUE(form.valid);
    // And starts from the folder typed there.
    FileSpec start;
    component->GetStartItem(start);
    EXPECT_TRUE(FileSpecsEqual(start, Item("Stuff")));
}

// The URL's path /shared/ gives the placard its text "shared", although the bookmark names no
// local folder.
TEST_F(Placards, ANetDiskWithoutAFolderShowsItsNameAndStaysValid) {
    Form form(kProtocolFTP, kActionNB, {kSourceNetDiskComponentClassID},
              NewBookmarkRecordWithURL(String2502("fNB ftp://disk.example.org/shared/")));
    EXPECT_TRUE(form.valid);
    EXPECT_FALSE(BookmarkHasHint(form.bookmark));
    CFStringRef text = HIViewCopyText(form.Control(kSourcePlacardID));
    EXPECT_EQ(PascalStringFromCFString(text).Str(), "shared");
    SafeCFRelease(text);
    // Even while it shows only a name, the placard takes folders and nothing else.
    EXPECT_EQ(MyFilePlacardGetKind(form.Control(kSourcePlacardID)), kItemKindFolder);
}

TEST_F(Placards, ADestinationThatIsNoFolderShowsTheDownloadsFolder) {
    FileSpec downloads;
    ASSERT_EQ(GetDownloadsFolder(downloads), noErr);
    // The null entry stands for a bookmark that names no local item, the other for one that names
    // a file.
    for (const char* stored :
         {static_cast<const char*>("Stuff/notes.txt"), static_cast<const char*>(nullptr)}) {
        BookmarkRecord b = stored != nullptr
                               ? WithItem(stored, "fDN ftp://h.example.org/a.txt")
                               : NewBookmarkRecordWithURL(String2502("fDN ftp://h.example.org/a.txt"));
        Form form(kProtocolFTP, kActionDN, {kDestinationComponentClassID}, b);
        FileSpec shown;
        MyFilePlacardGetFile(form.Control(kDestinationPlacardID), shown);
        EXPECT_TRUE(FileSpecsEqual(shown, downloads)) << (stored ? stored : "none");
        EXPECT_TRUE(form.valid);
    }
    // The opposite case: an existing folder stays in place and the Downloads folder does not
    // override it.
    Form kept(kProtocolFTP, kActionDN, {kDestinationComponentClassID},
              WithItem("Stuff", "fDN ftp://h.example.org/a.txt"));
    EXPECT_EQ(Shown(kept.Control(kDestinationPlacardID)), "Stuff");
}

TEST_F(Placards, LocalItemsBecomeFileURLsAndLocalhostIsTheTopFolder) {
    // A bookmark naming a file shows, and stores, the folder that holds it.
    std::string fileURL = "dDN file://" + base + "/Stuff/notes.txt";
    // The URL has the action code DN but the form is for LI, so the stored URL below changes in
    // action as well as in path.
    Form local(kProtocolFile, kActionLI, {kLocalFolderComponentClassID},
               NewBookmarkRecordWithURL(String2502(fileURL)));
    EXPECT_EQ(Shown(local.Control(kLocalPlacardID)), "Stuff");
    EXPECT_TRUE(local.valid);
    std::string encoded = base;
    // The base path has to contain "test home", which comes from the environment's TMPDIR; without
    // it, replace would throw. The stored URL must have that blank encoded.
    encoded.replace(encoded.find("test home"), 9, "test%20home");
    EXPECT_EQ(StoredURL(local.bookmark), "dLI file://" + encoded + "/Stuff/");

    Form home(kProtocolFile, kActionLI, {kLocalhostComponentClassID});
    EXPECT_TRUE(home.valid);
    // The top folder of the user's domain, with the form's action.
    EXPECT_EQ(StoredURL(home.bookmark), "dLI file:///");
}

} // namespace
