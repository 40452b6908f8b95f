/*
 * Exercises how external editors are chosen, listed and assigned, and how edits fail, on a private
 * desktop whose application entries are mostly written by the tests themselves. The fixture brings
 * up preferences, the private desktop, the file watcher and the editors module in that order
 * before a test and takes them down afterwards. A test writes entries, sets the DefaultEditor or
 * EditorMappings preference, and compares the returned Core Foundation strings as plain text
 * through helpers that also release them. Where the tested call shows a message box, its answer
 * has to be queued before the call, because the call waits for it.
 */
#include "app/ExternalEditors.h"

#include "app/PrivateDesktopTest.h"

#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "core/MyAEHelpers.h"
#include "core/MyFileWatcher.h"
#include "core/MyStrings.h"
#include "LaunchServices/LaunchServices.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"

#include <QMessageBox>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Takes over the reference it is given and releases it, so it fits the result of a Copy function
// directly, while a borrowed string must be retained first. Null becomes "(none)", which lets a
// missing editor be compared like any other result.
std::string Text(CFStringRef s) {
    if (s == nullptr)
        return "(none)";
    String2502 text;
    CFStringToPascalString(s, text);
    CFRelease(s);
    return text.Str();
}

// Owns a string for the length of one expression: as a temporary argument it lives until the whole
// statement ends and is then released. A callee that keeps the string must retain it. Pass it only
// as a temporary, since a copy would share the pointer and release it twice.
struct Held {
    explicit Held(const char* text) : s(CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8)) {}
    ~Held() { CFRelease(s); }
    operator CFStringRef() const { return s; }
    CFStringRef s;
};

class ExternalEditorsTest : public BundleTablesTest {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs.
    void SetUp() override {
        BundleTablesTest::SetUp();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        root_ = vltest::UsePrivateDesktop("editors");
        apps_ = root_ / "data" / "applications";
        SInt32 code = 0;
        ASSERT_EQ(StartFileWatcher(code), noErr);
        ASSERT_EQ(EditorsStartup(code), noErr);
        EXPECT_EQ(code, kEditorsModuleCode);
    }
    // Stops the modules in the reverse of their starting order, the editors before the watcher. An
    // answer still pending means a window the test expected never appeared, so that counts as a
    // failure; the rest are then cleared to keep them out of the next test.
    void TearDown() override {
        EditorsShutdown();
        StopFileWatcher();
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        // Setting a null value removes the key, so the next test starts with neither a default
        // editor nor a mapping.
        for (CFStringRef key : {CFSTR("DefaultEditor"), CFSTR("EditorMappings")})
            CFPreferencesSetAppValue(key, nullptr, kCFPreferencesCurrentApplication);
        ReleasePrefDefaults();
        fs::remove_all(root_);
        BundleTablesTest::TearDown();
    }

    // The id without ".desktop" is the identifier that the editor functions return. The default
    // command names a program that exists, so the entry counts as installed; a test that needs a
    // missing program passes its own command.
    void Entry(const std::string& id, const std::string& name, const std::string& mime,
               const std::string& exec = "/bin/true %f") {
        vltest::WriteApplicationEntry(apps_ / (id + ".desktop"), name, mime, exec);
    }

    // A downloaded copy in a folder of its own, as an edit download makes it.
    FileSpec Copy(const std::string& name) {
        // The counter gives "copy-1", "copy-2" and so on, so two copies with the same file name do
        // not collide.
        const fs::path folder = root_ / ("copy-" + std::to_string(++copies_));
        fs::create_directories(folder);
        std::ofstream(folder / name) << "content";
        FSRef ref;
        // A FileSpec names its parent by volume and node ID, so these are looked up from the
        // folder just made, not from the file.
        FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &ref, nullptr);
        FSCatalogInfo info;
        FSGetCatalogInfo(&ref, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr);
        FileSpec spec;
        MakeFileSpec(info.volume, info.nodeID, String255(name), spec);
        return spec;
    }
    // Only an item that is really on disk converts to an FSRef, which makes the conversion a test
    // of existence.
    bool Exists(const FileSpec& spec) {
        FSRef ref;
        return FileSpecToFSRef(spec, ref) == noErr;
    }

    fs::path root_, apps_;
    int copies_ = 0;
};

// The program's own mapping wins over the desktop's default, which wins over
// any text editor; values of the wrong type are passed over.
TEST_F(ExternalEditorsTest, TheEditorOfATypeComesFromTheMappingThenTheDesktop) {
    Entry("org.test.Text", "Text Pad", "text/plain;");
    Entry("org.test.Source", "Source Pad", "text/x-csrc;");
    EXPECT_EQ(Text(CopyEditorForExtension(Held("txt"))), "org.test.Text");
    EXPECT_EQ(Text(CopyEditorForExtension(Held("c"))), "org.test.Source");
    // A type nobody names, and no extension at all, edit as text.
    EXPECT_EQ(Text(CopyEditorForExtension(Held("zzq"))), "org.test.Text");
    EXPECT_EQ(Text(CopyEditorForExtension(nullptr)), "org.test.Text");
    // The URL form has to reach the same editor as the bare extension: "main.c" leads to the entry
    // for text/x-csrc.
    String2502 url;
    BuildURL(url, kProtocolFTP, kActionEW, String255("h.test"), String2502("pub/main.c"), String255(),
             String255(), kURLPasswordMode);
    EXPECT_EQ(Text(CopyEditorForURL(url)), "org.test.Source");
    EXPECT_EQ(Text(CopyEditorForFileSpec(Copy("main.c"))), "org.test.Source");

    CFMutableDictionaryRef mappings = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
    // One mapping is keyed by the type identifier of plain text, the other by a MIME type. The
    // second holds a number instead of a string, so the lookup for "c" has to pass over it and
    // fall back to the desktop's Source Pad, while "txt" takes the mapped editor.
    CFDictionarySetValue(mappings, CFSTR("public.plain-text"), CFSTR("org.test.Mine"));
    int number = 3;
    CFNumberRef three = CFNumberCreate(nullptr, kCFNumberSInt32Type, &number);
    CFDictionarySetValue(mappings, CFSTR("text/x-csrc"), three);
    CFPreferencesSetAppValue(CFSTR("EditorMappings"), mappings, kCFPreferencesCurrentApplication);
    EXPECT_EQ(Text(CopyEditorForExtension(Held("txt"))), "org.test.Mine");
    EXPECT_EQ(Text(CopyEditorForExtension(Held("c"))), "org.test.Source");
    // Now the whole preference is a number and not a dictionary, so "txt" returns from
    // org.test.Mine to the desktop's org.test.Text.
    CFPreferencesSetAppValue(CFSTR("EditorMappings"), three, kCFPreferencesCurrentApplication);
    EXPECT_EQ(Text(CopyEditorForExtension(Held("txt"))), "org.test.Text");
    CFRelease(three);
    CFRelease(mappings);

    // With nothing chosen there is no default at all, and setting null brings that state back.
    EXPECT_EQ(Text(CopyDefaultEditor()), "(none)");
    SetDefaultEditor(Held("org.test.Source"));
    EXPECT_EQ(Text(CopyDefaultEditor()), "org.test.Source");
    SetDefaultEditor(nullptr);
    EXPECT_EQ(Text(CopyDefaultEditor()), "(none)");
}

// Builds a selection of remote items, each with its own action, which is what marks an item as a
// file or a folder listing. The caller disposes of the list.
StringList URLs(std::initializer_list<std::pair<const char*, ActionKind>> items) {
    StringList list = NewStringList();
    for (const auto& [path, action] : items) {
        String2502 url;
        BuildURL(url, kProtocolSFTP, action, String255("h.test"), String2502(path), String255(), String255(),
                 kURLPasswordMode);
        StringListAppend(list, url);
    }
    return list;
}

// Reads an array of strings or, when a key is given, that key's string from each dictionary in it.
// A null array gives an empty result.
std::vector<std::string> Texts(CFArrayRef array, CFStringRef key = nullptr) {
    std::vector<std::string> texts;
    for (CFIndex i = 0; array != nullptr && i < CFArrayGetCount(array); ++i) {
        CFTypeRef value = CFArrayGetValueAtIndex(array, i);
        if (key != nullptr)
            value = CFDictionaryGetValue(static_cast<CFDictionaryRef>(value), key);
        // The array only lends its values, so the retain balances the release inside Text.
        texts.push_back(Text(static_cast<CFStringRef>(CFRetain(value))));
    }
    return texts;
}

// The editors offered: the bundle's list and the chosen default, each once,
// only the installed ones as records sorted by name (numbers by value); the
// candidates for a selection add each type's programs; a common editor only
// when every item has it.
TEST_F(ExternalEditorsTest, EditorListsOfferEachInstalledEditorOnceByName) {
    // The names ending in 10 and 9 are chosen because plain character order would put 10 first;
    // the sorted records must put 9 first.
    Entry("org.gnome.gedit", "Text Editor 10", "text/plain;");
    Entry("org.test.Text", "Text Editor 9", "text/plain;");
    Entry("org.test.Source", "Source Pad", "text/x-csrc;");
    // This list is taken before a default is chosen and serves as the baseline for the candidates
    // further down. It holds identifiers whether or not they are installed: org.gnome.TextEditor
    // leads it without an entry here.
    CFMutableArrayRef known = CopyKnownEditorIDs();
    ASSERT_NE(known, nullptr);
    const std::vector<std::string> offered = Texts(known);
    ASSERT_GE(offered.size(), 2u);
    EXPECT_EQ(offered.front(), "org.gnome.TextEditor");
    EXPECT_NE(std::find(offered.begin(), offered.end(), "org.gnome.gedit"), offered.end());
    CFRelease(known);
    SetDefaultEditor(Held("org.test.Source"));
    known = CopyKnownEditorIDs();
    EXPECT_EQ(Texts(known).back(), "org.test.Source");

    CFMutableArrayRef records = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    // Editors without an entry are refused here, which leaves gedit and Source Pad. Adding
    // org.test.Text then makes the three records that the sorted names show.
    for (CFIndex i = 0; i < CFArrayGetCount(known); ++i)
        AddEditorRecord(records, static_cast<CFStringRef>(CFArrayGetValueAtIndex(known, i)));
    EXPECT_TRUE(AddEditorRecord(records, Held("org.test.Text")));
    EXPECT_FALSE(AddEditorRecord(records, Held("org.test.Text")));
    EXPECT_FALSE(AddEditorRecord(records, Held("org.test.Absent")));
    EXPECT_EQ(NewEditorRecord(Held("org.test.Absent")), nullptr);
    SortEditorRecords(records);
    EXPECT_EQ(Texts(records, CFSTR("name")),
              (std::vector<std::string>{"Source Pad", "Text Editor 9", "Text Editor 10"}));
    EXPECT_TRUE(EditorListContains(records, Held("org.gnome.gedit")));
    EXPECT_FALSE(EditorListContains(records, Held("org.xfce.mousepad")));
    CFRelease(records);
    CFRelease(known);
    EXPECT_EQ(Text(CopyCommonEditor(nullptr)), "org.test.Source"); // the chosen default, whatever is selected
    SetDefaultEditor(nullptr);

    StringList texts = URLs({{"pub/a.txt", kActionDN}, {"pub/b.txt", kActionDN}});
    StringList mixed = URLs({{"pub/a.txt", kActionDN}, {"pub/main.c", kActionDN}});
    StringList listing = URLs({{"pub/a.txt", kActionDN}, {"pub/", kActionLI}});
    StringList none = NewStringList();
    // One folder listing is enough to make a selection not editable, and an empty or null list is
    // not editable either.
    EXPECT_TRUE(IsEditableSelection(mixed));
    EXPECT_FALSE(IsEditableSelection(listing));
    EXPECT_FALSE(IsEditableSelection(none));
    EXPECT_FALSE(IsEditableSelection(nullptr));
    // The desktop's default for text is the first entry by id.
    EXPECT_EQ(Text(CopyCommonEditor(texts)), "org.gnome.gedit");
    // The text file can go to gedit or org.test.Text, the C file only to org.test.Source, so the
    // two share nothing.
    EXPECT_EQ(Text(CopyCommonEditor(mixed)), "(none)");
    EXPECT_EQ(Text(CopyCommonEditor(none)), "(none)");
    CFArrayRef found = CopyEditorCandidates(mixed);
    const std::vector<std::string> candidates = Texts(found);
    CFRelease(found);
    // The baseline comes first, then what the types add. The text file brings gedit, which is
    // already listed, and org.test.Text; the C file brings org.test.Source. That makes two new
    // candidates, in the order of the selected items.
    ASSERT_EQ(candidates.size(), offered.size() + 2);
    EXPECT_EQ(std::vector<std::string>(candidates.begin(), candidates.begin() + offered.size()), offered);
    EXPECT_EQ(candidates[offered.size()], "org.test.Text");
    EXPECT_EQ(candidates.back(), "org.test.Source");
    for (StringList* list : {&texts, &mixed, &listing, &none})
        DisposeStringList(*list);
}

// An empty extension is mapped without a question; any other asks once, and
// "Varnlode Only" keeps the choice in the program's own mapping.
TEST_F(ExternalEditorsTest, AssigningAnEditorAsksWhereForAnExtension) {
    UseTestAppearance();
    Entry("org.test.Source", "Source Pad", "text/x-csrc;");
    // No answer is queued for this call, so it has to finish without showing a window.
    SetEditorForExtension(Held(""), Held("org.test.Source"));
    EXPECT_EQ(Text(CopyEditorForExtension(Held(""))), "org.test.Source");

    std::string question;
    // The handler runs while SetEditorForExtension is waiting on its box, so it must be queued
    // first. It writes to locals of the test, which outlive the call.
    AnswerNextWait([&](QWidget* waiting, WindowRef) {
        auto* box = qobject_cast<QMessageBox*>(waiting);
        ASSERT_NE(box, nullptr);
        question = box->text().toStdString();
        EXPECT_FALSE(SaveWidgetPictures(box, "edit-with-update-finder-alert").empty());
        box->reject(); // Escape: the program's own mapping
    });
    SetEditorForExtension(Held("txt"), Held("org.test.Source"));
    EXPECT_EQ(question, "Edit all “.txt” files with Source Pad on the whole desktop?");
    EXPECT_EQ(Text(CopyEditorForExtension(Held("txt"))), "org.test.Source");
    CFPropertyListRef stored =
        CFPreferencesCopyAppValue(CFSTR("EditorMappings"), kCFPreferencesCurrentApplication);
    ASSERT_NE(stored, nullptr);
    // The two mappings are the one for the empty extension and the one for "txt".
    EXPECT_EQ(CFDictionaryGetCount(static_cast<CFDictionaryRef>(stored)), 2);
    CFRelease(stored);
}

// Each way an edit cannot start shows "Launch Failed" for the external editor
// with the error, answers it, and leaves no download behind.
TEST_F(ExternalEditorsTest, AnEditThatCannotStartSaysWhyAndKeepsNoCopy) {
    UseTestAppearance();
    Entry("org.test.Gone", "Gone", "text/plain;", "/nonexistent/editor %f");
    const struct {
        const char* editor;
        const char* name;
        OSStatus error;
    } cases[] = {
        {"org.test.Absent", "a.txt", kLSApplicationNotFoundErr}, // no such desktop entry
        {"org.test.Gone", "b.txt", kLSApplicationNotFoundErr},   // its program is not installed
        {"", "c.png", fnfErr},                                   // nothing edits the type
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of the cases matters: the second needs this entry, and the last needs it gone,
        // so that no program is left for the type.
        if (c.editor[0] == '\0')
            fs::remove(apps_ / "org.test.Gone.desktop");
        std::string text, informative;
        AnswerNextWait([&](QWidget* waiting, WindowRef) {
            auto* box = qobject_cast<QMessageBox*>(waiting);
            ASSERT_NE(box, nullptr);
            text = box->text().toStdString();
            informative = box->informativeText().toStdString();
            // Closing the box lets OpenDownloadInEditor return; the texts were saved before that
            // because they are compared afterwards.
            box->accept();
        });
        const FileSpec copy = Copy(c.name);
        EXPECT_EQ(OpenDownloadInEditor(copy, String2502("ftp://h.test/pub/x"), String255(c.editor)), c.error);
        EXPECT_EQ(text, "Varnlode could not open the external editor.");
        EXPECT_EQ(informative, MacOSErrorString(c.error).Str());
        EXPECT_FALSE(Exists(copy));
        EXPECT_EQ(CountEditedFiles(), 0);
    }
}

// What is not an edit is told apart: no record for a copy, a URL that does
// not parse, an editor-suite save of a file nobody edits.
TEST_F(ExternalEditorsTest, RequestsForFilesNotEditedFailWithTheirCodes) {
    // This file is created on disk but never handed to an editor, so no record of it exists.
    const FileSpec copy = Copy("d.txt");
    String2502 url;
    EXPECT_EQ(GetEditedFileURL(copy, url), kNotEditedFileErr);
    EXPECT_FALSE(ForgetEditedFile(copy, true));
    EXPECT_EQ(EndEditingFile(copy), kNotEditedFileErr);
    // Text that is not a URL gives a code of its own, different from the one for a file without a
    // record.
    EXPECT_EQ(UploadEditedFile(copy, String2502("not a url")), -900027);

    AppleEvent event;
    AEAddressDesc self;
    MakeSelfAddressDesc(self);
    ASSERT_EQ(AECreateAppleEvent('R*ch', 'FMod', &self, kAutoGenerateReturnID, 0, &event), noErr);
    MyAEDisposeDesc(self);
    AppleEvent reply;
    MyAEInitializeDesc(reply);
    // The event has no direct object yet, so the handler fails on the missing parameter. Once the
    // file is put in, the same event gets as far as the record lookup and fails there.
    EXPECT_EQ(HandleODBFileModified(&event, &reply, nullptr), errAEDescNotFound);
    ASSERT_EQ(PutFileSpecParam(event, keyDirectObject, copy), noErr);
    EXPECT_EQ(HandleODBFileModified(&event, &reply, nullptr), kNotEditedFileErr);
    // A close for an unknown file succeeds, unlike a save, and must not delete the file.
    EXPECT_EQ(HandleODBFileClosed(&event, &reply, nullptr), noErr);
    EXPECT_TRUE(Exists(copy)); // not an edit's copy: left alone
    MyAEDisposeDesc(event);
}

} // namespace
