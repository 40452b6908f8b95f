#include "windows/SavedTransfers.h"

#include "CarbonCore/Folders.h"
#include "CoreFoundation/CoreFoundation.h"
#include "core/MyFileInfo.h"
#include "core/SupportFolders.h"
#include "model/BundleTablesTest.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

namespace {

class SavedTransfersTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        FileSpec file;
        OSStatus err = FindFolderPathSpec(kUserDomain, String255(kSavedTransfersPath), true, file);
        ASSERT_TRUE(err == noErr || err == fnfErr);
        CFURLRef url = nullptr;
        ASSERT_EQ(FileSpecToCFURLAllowMissing(file, url), noErr);
        UInt8 bytes[4096];
        ASSERT_TRUE(CFURLGetFileSystemRepresentation(url, true, bytes, sizeof bytes));
        CFRelease(url);
        path = reinterpret_cast<char*>(bytes);
        folder = path.substr(0, path.rfind('/'));
        for (const auto& item : std::filesystem::directory_iterator(folder))
            if (item.path().filename().string().rfind("Transfers.plist", 0) == 0)
                std::filesystem::remove(item.path());
    }

    static TransferEntry* Row(const char* url, OSStatus result, Boolean canRetry) {
        TransferEntry* e = nullptr;
        EXPECT_EQ(NewTransferEntry(e), noErr);
        SetTransferEntryURL(e, String2502(url));
        SetTransferEntryResult(e, result);
        e->canRetry = canRetry;
        return e;
    }
    static std::vector<std::string> URLs(const std::vector<TransferEntry*>& rows) {
        std::vector<std::string> urls;
        for (TransferEntry* e : rows)
            urls.push_back(e->url.Str());
        return urls;
    }
    static void Release(std::vector<TransferEntry*>& rows) {
        for (TransferEntry* e : rows)
            ReleaseTransferEntry(e);
        rows.clear();
    }
    // Names in the data folder that begin with "Transfers.plist".
    std::vector<std::string> SavedFiles() const {
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(folder))
            if (item.path().filename().string().rfind("Transfers.plist", 0) == 0)
                names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string path, folder;
};

TEST_F(SavedTransfersTest, RowsComeBackInOrderAsRecordsThatNeverRunAgain) {
    const SInt32 before = RunningTransferCount();
    std::vector<TransferEntry*> rows = {
        Row("fDN ftp://user:secret@127.0.0.1/big.bin", kTransferRunning, true),
        Row("ftp://user:secret@127.0.0.1/no-code.bin", -550,
            true), // no password can be taken out: not written
        Row("fDN ftp://127.0.0.1/missing.bin", -550, true),
        Row("fLI ftp://127.0.0.1/dir/", userCanceledErr, false),
    };
    rows[1]->stateURL.Assign("ftp://user:secret@127.0.0.1/no-code.bin");
    rows[0]->bytesTransferred = 123456;
    rows[0]->totalBytes = 1 << 30;
    rows[0]->state = 28;
    rows[0]->stateURL.Assign("fDN ftp://user:secret@127.0.0.1/big.bin");
    // A resumed download stopped again: 170 MB were there before this run,
    // which moved 7.5 MB more of the 178 MB.
    rows[2]->resumedBytes = 170000000;
    rows[2]->bytesTransferred = 7500000;
    rows[2]->totalBytes = 8000000;
    const std::string local = folder + "/big.bin";
    vltest::WriteWholeFile(local, "partial");
    FileSpec spec;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(local.c_str()), spec, isFolder), noErr);
    SetTransferEntryFileSpec(rows[0], spec);
    ASSERT_EQ(WriteSavedTransfers(rows), noErr);
    Release(rows);
    EXPECT_EQ(vltest::ReadWholeFile(path).find("secret"), std::string::npos)
        << "no password reaches the file";

    std::vector<TransferEntry*> back = ReadSavedTransfers();
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(URLs(back),
              (std::vector<std::string>{"fDN ftp://user:@127.0.0.1/big.bin",
                                        "fDN ftp://127.0.0.1/missing.bin", "fLI ftp://127.0.0.1/dir/"}));
    // The transfer that was running comes back stopped, offering a retry.
    EXPECT_EQ(back[0]->result, userCanceledErr);
    EXPECT_TRUE(CanRetryTransferEntry(back[0]));
    EXPECT_EQ(back[0]->bytesTransferred, 123456);
    EXPECT_EQ(back[0]->totalBytes, 1 << 30);
    EXPECT_EQ(back[0]->state, 28);
    EXPECT_EQ(back[0]->stateURL.Str(), "fDN ftp://user:@127.0.0.1/big.bin");
    String2502 restored;
    ASSERT_EQ(FileSpecToPath(back[0]->localFile, restored), noErr);
    EXPECT_EQ(restored.Str(), local);
    EXPECT_EQ(back[1]->result, -550);
    SInt64 done = 0, total = 0;
    GetTransferEntryShownProgress(back[1], done, total);
    EXPECT_EQ(done, 177500000) << "the bytes of the whole file, not of the last run";
    EXPECT_EQ(total, 178000000);
    EXPECT_TRUE(IsFileSpecClear(back[1]->localFile));
    EXPECT_FALSE(CanRetryTransferEntry(back[2]));
    EXPECT_EQ(RunningTransferCount(), before) << "nothing restored counts as running";
    Release(back);
}

TEST_F(SavedTransfersTest, ARowOfTheWrongFormIsRefusedWithItsReason) {
    auto make = [](const char* url) {
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
        CFStringRef u = CFStringCreateWithCString(nullptr, url, kCFStringEncodingUTF8);
        CFDictionarySetValue(d, kTransferEntryURLKey, u);
        CFRelease(u);
        SInt64 zero = 0;
        CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &zero);
        for (CFStringRef key : {kTransferEntryTransferResultKey, kTransferEntryBytesTransferredKey,
                                kTransferEntryTotalBytesKey, kTransferEntryStateKey})
            CFDictionarySetValue(d, key, n);
        CFRelease(n);
        CFDictionarySetValue(d, kTransferEntryCanRetryKey, kCFBooleanTrue);
        CFDictionarySetValue(d, kTransferEntryStateURLKey, CFSTR("not a url at all"));
        return d;
    };
    const SInt32 before = RunningTransferCount();
    const struct {
        const char* what;
        std::function<void(CFMutableDictionaryRef)> change;
        OSStatus status;
    } cases[] = {
        {"whole", [](CFMutableDictionaryRef) {}, noErr},
        {"no retry flag",
         [](CFMutableDictionaryRef d) { CFDictionaryRemoveValue(d, kTransferEntryCanRetryKey); },
         coreFoundationUnknownErr},
        {"a text for a number",
         [](CFMutableDictionaryRef d) { CFDictionarySetValue(d, kTransferEntryTotalBytesKey, CFSTR("12")); },
         coreFoundationUnknownErr},
        {"a URL that does not parse",
         [](CFMutableDictionaryRef d) { CFDictionarySetValue(d, kTransferEntryURLKey, CFSTR("::")); },
         -900027},
        {"an alias that is no alias",
         [](CFMutableDictionaryRef d) {
             CFDataRef junk = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("junk"), 4);
             CFDictionarySetValue(d, kTransferEntryAliasBlobKey, junk);
             CFRelease(junk);
         },
         noErr},
        {"running, as only a hand-written file says",
         [](CFMutableDictionaryRef d) {
             SInt64 one = 1;
             CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &one);
             CFDictionarySetValue(d, kTransferEntryTransferResultKey, n);
             CFRelease(n);
         },
         noErr},
    };
    for (const auto& c : cases) {
        CFMutableDictionaryRef d = make("fDN ftp://127.0.0.1/a.bin");
        c.change(d);
        TransferEntry* e = reinterpret_cast<TransferEntry*>(1);
        EXPECT_EQ(TransferEntryFromDictionary(d, e), c.status) << c.what;
        CFRelease(d);
        if (c.status != noErr) {
            EXPECT_EQ(e, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->stateURL.Empty()) << "a state URL that does not parse is read as none";
        EXPECT_TRUE(IsFileSpecClear(e->localFile)) << c.what;
        EXPECT_NE(e->result, kTransferRunning) << c.what;
        EXPECT_EQ(RunningTransferCount(), before) << c.what;
        ReleaseTransferEntry(e);
    }
}

TEST_F(SavedTransfersTest, AnUnusableListIsKeptAsideAndTheWindowStartsEmpty) {
    const std::string good = "<plist version=\"1.0\"><array><dict>"
                             "<key>TransferEntryURL</key><string>fDN ftp://127.0.0.1/kept.bin</string>"
                             "<key>TransferEntryTransferResult</key><integer>-550</integer>"
                             "<key>TransferEntryBytesTransferred</key><integer>0</integer>"
                             "<key>TransferEntryTotalBytes</key><integer>-1</integer>"
                             "<key>TransferEntryCanRetry</key><true/>"
                             "<key>TransferEntryState</key><integer>0</integer>"
                             "<key>TransferEntryStateURL</key><string></string>"
                             "</dict>";
    const struct {
        const char* what;
        std::string contents;
        size_t rows;
    } cases[] = {
        {"damaged", std::string("<plist version=\"1.0\"><array><dict><key>Tr\x01\xff"), 0},
        {"of a newer form",
         "<plist version=\"1.0\"><dict><key>Version</key><integer>2</integer></dict></plist>", 0},
        {"with a row this program cannot read",
         good + "<string>a row of a newer form</string></array></plist>", 1},
        {"too large", good + "</array></plist>" + std::string(size_t(kMaxSavedTransfersBytes), ' '), 0},
    };
    for (const auto& c : cases) {
        for (const std::string& name : SavedFiles())
            std::filesystem::remove(folder + "/" + name);
        vltest::WriteWholeFile(path, c.contents);
        std::vector<TransferEntry*> rows = ReadSavedTransfers();
        EXPECT_EQ(rows.size(), c.rows) << c.what;
        // The next save keeps what the user had beside the new list.
        ASSERT_EQ(WriteSavedTransfers(rows), noErr) << c.what;
        EXPECT_EQ(SavedFiles(), (std::vector<std::string>{"Transfers.plist", "Transfers.plist.corrupt"}))
            << c.what;
        EXPECT_EQ(vltest::ReadWholeFile(folder + "/Transfers.plist.corrupt"), c.contents) << c.what;
        Release(rows);
        ASSERT_EQ(WriteSavedTransfers(rows), noErr);
        EXPECT_EQ(SavedFiles().size(), 2u) << "a list this program wrote is written over: " << c.what;
    }
}

TEST_F(SavedTransfersTest, NoFileIsAnEmptyList) {
    EXPECT_TRUE(ReadSavedTransfers().empty());
    ASSERT_EQ(WriteSavedTransfers({}), noErr);
    EXPECT_EQ(SavedFiles(), std::vector<std::string>{"Transfers.plist"});
    EXPECT_TRUE(ReadSavedTransfers().empty());
}

} // namespace
