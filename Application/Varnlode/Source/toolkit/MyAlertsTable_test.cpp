// How table entries become alert records, read from a table of our own. The
// main bundle is found once per process, so this runs in a program of its
// own, pointed at a resources folder holding that table.
#include "toolkit/MyAlerts.h"

#include "core/MyStrings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

std::string Utf8(CFStringRef s) {
    if (s == nullptr)
        return "<nil>";
    char buffer[1024] = {};
    CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
    return buffer;
}

const char kTable[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
 <key>Note And Stop</key><dict><key>NoteAlert</key><true/><key>StopAlert</key><true/>
  <key>Error</key><string>Cannot open ^1 (^2)</string></dict>
 <key>Note</key><dict><key>NoteAlert</key><true/><key>Error</key><string>^2^1^3</string>
  <key>PositionParentWindowScreen</key><true/><key>PositionParentWindow</key><true/></dict>
 <key>Plain</key><dict><key>PlainAlert</key><true/><key>Error</key><string>x</string>
  <key>PositionParentWindowScreen</key><true/></dict>
 <key>No Kind</key><dict><key>Error</key><integer>5</integer><key>Cancel</key><string>Stop</string>
  <key>PositionMainScreen</key><true/><key>PositionParentWindow</key><true/></dict>
 <key>Destructive</key><dict><key>CautionAlert</key><true/><key>Error</key><string>Delete ^1?</string>
  <key>Default</key><string>Delete</string><key>Cancel</key><string>Cancel</string>
  <key>CancelIsDefault</key><true/></dict>
 <key>Nothing To Cancel</key><dict><key>Error</key><string>Done</string><key>CancelIsDefault</key><true/></dict>
 <key>Mistyped</key><string>not an entry</string>
</dict></plist>
)";

TEST(AlertTable, EntriesBecomeRecords) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/alert-table-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    std::filesystem::path resources = std::filesystem::path(pattern) / "Resources";
    std::filesystem::create_directories(resources);
    std::ofstream(resources / "Info.plist") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                               "<plist version=\"1.0\"><dict></dict></plist>\n";
    std::ofstream(resources / "Test.plist") << kTable;
    ASSERT_EQ(setenv("VARNLODE_RESOURCES", resources.c_str(), 1), 0);

    struct Case {
        const char* key;
        const char *p1, *p2, *p3;
        SInt16 kind;
        UInt16 position;
        SInt16 cancelButton;
        std::string cancel, error;
        SInt16 defaultButton = kAlertStdAlertOKButton;
    } cases[] = {
        // The stop kind wins over the note kind whichever comes first.
        {"Note And Stop", "a.txt", "-43", "", kAlertStopAlert, 0x300A, 0, "<nil>", "Cannot open a.txt (-43)"},
        // Text put in by the first pass is seen by the later ones.
        {"Note", "^3", "^1", "z", kAlertNoteAlert, 0xB00A, 0, "<nil>", "^1zz"},
        {"Plain", "", "", "", kAlertCautionAlert, 0x700A, 0, "<nil>", "x"},
        // A text of another type reads as empty; the main screen wins.
        {"No Kind", "", "", "", kAlertStopAlert, 0x300A, kAlertStdAlertCancelButton, "Stop", ""},
        // Return answers Cancel to a destructive question; the confirming
        // button stays the first. Without a Cancel button the first it is.
        {"Destructive", "a.txt", "", "", kAlertCautionAlert, 0x300A, kAlertStdAlertCancelButton, "Cancel",
         "Delete a.txt?", kAlertStdAlertCancelButton},
        {"Nothing To Cancel", "", "", "", kAlertStopAlert, 0x300A, 0, "<nil>", "Done"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        AlertRecord record;
        InitAlertRecord(record);
        ASSERT_EQ(LoadAlertRecord(String255("Test"), String255(c.key), String255(c.p1), String255(c.p2),
                                  String255(c.p3), record),
                  noErr);
        EXPECT_EQ(record.kind, c.kind);
        EXPECT_FALSE(record.beep);
        EXPECT_EQ(record.params.position, c.position);
        EXPECT_EQ(record.params.cancelButton, c.cancelButton);
        EXPECT_EQ(Utf8(record.params.cancelText), c.cancel);
        EXPECT_EQ(record.params.defaultButton, c.defaultButton);
        EXPECT_EQ(Utf8(record.errorText), c.error);
        EXPECT_EQ(Utf8(record.explanation), "");
        DisposeAlertRecord(record);
    }

    // An entry that is no dictionary, and a table that is not there.
    for (const char* table : {"Test", "Missing"}) {
        AlertRecord record;
        InitAlertRecord(record);
        OSStatus err = LoadAlertRecord(String255(table), String255("Mistyped"), String255(""), String255(""),
                                       String255(""), record);
        EXPECT_NE(err, noErr) << table;
        if (std::string(table) == "Test") {
            EXPECT_EQ(err, -4960);
        }
        EXPECT_EQ(record.errorText, nullptr);
        DisposeAlertRecord(record);
    }
    std::filesystem::remove_all(pattern);
}

} // namespace
