// Test scaffolding of the listing parser's tests: the shipped formats table and
// string tables loaded, a fixed clock and zone, the host settings table, and
// one text row per entry that says everything a test checks.
#pragma once

#include "CoreFoundation/CFTimeZone.h"
#include "core/ItemReferencesTestFolder.h"
#include "core/MyDiagnostics.h"
#include "core/StringTables.h"
#include "model/HostSettings.h"
#include "protocols/listing/ListFormats.h"
#include "protocols/listing/ListingParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace listingtest {

// 2026-06-15 12:00:00 GMT, the corpus's Now.
inline constexpr CFAbsoluteTime kCorpusNow = 803217600.0;
// Mutable, so a test can move the parser's idea of now. SetUp puts it back to kCorpusNow, so a
// change lasts for one test only.
inline CFAbsoluteTime gNow = kCorpusNow;
inline CFAbsoluteTime TestClock() {
    return gNow;
}

// The null zone makes the fields count as GMT. UTC(2026, 6, 15, 12) gives 803217600, the same
// value as kCorpusNow.
inline CFAbsoluteTime UTC(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    return CFGregorianDateGetAbsoluteTime(
        CFGregorianDate{y, SInt8(mo), SInt8(d), SInt8(h), SInt8(mi), double(s)}, nullptr);
}

inline std::string DateText(double date) {
    if (date == kFileInfoNoDate)
        return "-";
    CFGregorianDate g = CFAbsoluteTimeGetGregorianDate(date, nullptr);
    char text[40];
    // The seconds field is a double, so half a second is added before the cut to int: 29.9999
    // prints as 30, not 29.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", int(g.year), int(g.month), int(g.day),
                  int(g.hour), int(g.minute), int(g.second + 0.5));
    return text;
}

// path, kind (d folder, f file), size, UTC date, link bit, owner, group, mode.
inline std::string Row(const FileInfo& info) {
    std::string row = info.path.Str();
    // Any action other than kActionDN prints as d.
    row += info.action == kActionDN ? "\tf\t" : "\td\t";
    row += info.size == kFileInfoNoSize ? "-" : std::to_string(info.size);
    row += "\t" + DateText(info.date);
    row += (info.flags & kFileInfoLinkFlag) ? "\tlink" : "\t-";
    row += "\t" + (info.owner.length ? info.owner.Str() : "-");
    row += "\t" + (info.group.length ? info.group.Str() : "-");
    // The dash stays when there are no permissions. Otherwise the mode is octal without a leading
    // zero, so 0644 reads 644.
    char mode[16] = "-";
    if (info.permissions != kFileInfoNoPermissions)
        std::snprintf(mode, sizeof mode, "%o", unsigned(info.permissions));
    row += "\t";
    row += mode;
    return row;
}

// The transcript lines a parse wrote, without their line ends.
inline std::vector<std::string> gTranscript;
// Installed as the DebugLineOutput hook. It takes the length as given, strips at most one trailing
// carriage return and keeps empty lines as empty entries.
inline void CaptureTranscriptLine(const void* bytes, SInt32 length) {
    std::string line(static_cast<const char*>(bytes), size_t(length));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    gTranscript.push_back(line);
}

// Everything one Parse call yields, held as copies. rows[i] is the text form of entries[i].
struct ParseResult {
    OSStatus status = 0;
    Boolean unparsed = false;
    SInt32 unread = 0;
    Boolean wasRecursive = false;
    std::vector<std::string> rows;
    std::vector<FileInfo> entries;
    std::vector<std::string> transcript;
};

// Setup changes process-wide state: string tables, formats, host settings, clock, default zone and
// debug output. TearDown undoes it in exactly the reverse order, so keep the two in step when
// adding a step.
class ListingTest : public FileSpecFolderTest {
protected:
    ListingTest() : FileSpecFolderTest("listing") {}

    void SetUp() override {
        // A fatal failure inside the base SetUp returns only from that function; the wrapper makes
        // this one stop too.
        ASSERT_NO_FATAL_FAILURE(FileSpecFolderTest::SetUp());
        ASSERT_EQ(InitStringTables(), noErr);
        for (const char* name :
             {"RezStrings", "NonLocalizedStrings", "FileListType", "MyStrNums", "ParseHTMLFile"})
            ASSERT_EQ(LoadStringTable(String255(name)), noErr) << name;
        SInt32 component = 0;
        ASSERT_EQ(LoadListFormats(component), noErr);
        ASSERT_EQ(HostSettingsStartup(component), noErr);
        gNow = kCorpusNow;
        SetListingParseClock(TestClock);
        gmt_ = CFTimeZoneCreateWithTimeIntervalFromGMT(nullptr, 0);
        // With GMT as the default zone, expected dates don't depend on the zone of the machine
        // running the tests.
        CFTimeZoneSetDefault(gmt_);
        previousOutput_ = DebugLineOutput.exchange(CaptureTranscriptLine);
    }
    void TearDown() override {
        DebugLineOutput.store(previousOutput_);
        // Clearing the default drops the reference Core Foundation holds; the CFRelease after it
        // gives up the one from the create call.
        CFTimeZoneSetDefault(nullptr);
        CFRelease(gmt_);
        SetListingParseClock(nullptr);
        HostSettingsShutdown();
        UnloadListFormats();
        DisposeStringTables();
        FileSpecFolderTest::TearDown();
    }

    // Writes the text to a file in the test folder, parses that file and flattens the result. The
    // defaults describe a plain FTP listing of /pub, so a test names only what it varies.
    ParseResult Parse(const std::string& listing, ProtocolKind kind = kProtocolFTP,
                      const std::string& folder = "/pub", Boolean recursive = false,
                      ListingLinkMode links = kLinkKindByName, const std::string& ignore = "^$",
                      const std::string& home = "/home/u", const std::string& host = "example.com") {
        Make("listing", listing);
        ParseResult r;
        FileInfoCollection* entries = nullptr;
        r.wasRecursive = recursive;
        // The transcript is global; without this, a second Parse in one test would also return the
        // first one's lines.
        gTranscript.clear();
        r.status = ParseListing(Spec("listing"), kind, entries, r.unparsed, r.unread, String255(host),
                                String2502(folder), String255("u"), String255(""), String2502(home), links,
                                String2502(ignore), r.wasRecursive);
        // The pointer can still be null after the call; rows and entries then stay empty and
        // status has to tell the story.
        if (entries != nullptr) {
            FileInfo info;
            // Entries are numbered from 1 up to and including Count().
            for (SInt32 i = 1; i <= entries->Count(); ++i) {
                entries->GetFileInfo(i, info);
                r.entries.push_back(info);
                r.rows.push_back(Row(info));
            }
            entries->Destroy();
        }
        r.transcript = gTranscript;
        return r;
    }

    CFTimeZoneRef gmt_ = nullptr;
    DebugLineProc previousOutput_ = nullptr;
};

} // namespace listingtest
