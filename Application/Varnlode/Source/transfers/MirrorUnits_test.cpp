// The mirror's small parts on their own: folder locks, the fork writer, the
// file collection and its recursive-listing index, the cache's records and
// the reports' streamed actions.
#include "app/TemporaryFiles.h"
#include "core/MyCFUtilities.h"
#include "core/MyDescriptors.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "model/FileInfoCollection.h"
#include "model/URLStrings.h"
#include "transfers/MirrorCache.h"
#include "transfers/MirrorFileCollection.h"
#include "transfers/MirrorFolderLocks.h"
#include "transfers/MirrorReports.h"
#include "transfers/MirrorRun.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// A URL as the program holds it: with its kind code in front.
String2502 Coded(const char* text) {
    String2502 url(text);
    PrefixURLCode(url, std::string(text).rfind("sftp", 0) == 0 ? kProtocolSFTP : kProtocolFTP, kActionMD);
    return url;
}

class MirrorUnitsTest : public vltest::TempFolderTest {
protected:
    MirrorUnitsTest() : TempFolderTest("vl-mirror-units") {}
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(MirrorFolderLocksStartup(code), noErr);
        EXPECT_EQ(code, -81);
        ASSERT_EQ(MirrorCacheStartup(code), noErr);
        ASSERT_EQ(MirrorReportsStartup(code), noErr);
        ASSERT_EQ(TemporaryFilesStartup(code), noErr);
    }
    void TearDown() override {
        MirrorReportsShutdown();
        TemporaryFilesShutdown();
        MirrorCacheShutdown();
        MirrorFolderLocksShutdown();
        TempFolderTest::TearDown();
    }
    // A folder below the test's folder, made; its volume and id.
    FileSpec Folder(const std::string& relative, UInt32& dirID) {
        const std::string path = dir_ + "/" + relative;
        EXPECT_EQ(std::system(("mkdir -p '" + path + "'").c_str()), 0);
        FileSpec spec;
        Boolean isFolder = false;
        EXPECT_EQ(PathToFileSpec(String2502(path), spec, isFolder), noErr);
        EXPECT_EQ(GetFolderDirID(spec, dirID), noErr);
        return spec;
    }
};

TEST_F(MirrorUnitsTest, UploadLocksShareAndEveryOtherPairOfOverlappingFoldersExcludes) {
    UInt32 top = 0, sub = 0, other = 0;
    const SInt16 v = Folder("top", top).volume;
    Folder("top/sub", sub);
    Folder("other", other);
    EXPECT_TRUE(AcquireMirrorFolderLock(kActionMU, v, top));
    EXPECT_TRUE(AcquireMirrorFolderLock(kActionMU, v, sub));
    EXPECT_TRUE(AcquireMirrorFolderLock(kActionMU, v, top));
    for (ActionKind k : {kActionMD, kActionMB, kActionDU, kActionDD})
        EXPECT_FALSE(AcquireMirrorFolderLock(k, v, top)) << k;
    EXPECT_FALSE(AcquireMirrorFolderLock(kActionMD, v, sub));
    EXPECT_TRUE(AcquireMirrorFolderLock(kActionMD, v, other));
    for (int i = 0; i < 2; ++i)
        ReleaseMirrorFolderLock(kActionMU, v, top);
    ReleaseMirrorFolderLock(kActionMU, v, sub);
    // A download lock on the parent blocks the subfolder, even for an upload.
    EXPECT_TRUE(AcquireMirrorFolderLock(kActionMB, v, top));
    EXPECT_FALSE(AcquireMirrorFolderLock(kActionMU, v, sub));
    EXPECT_FALSE(AcquireMirrorFolderLock(kActionMD, v, top));
    ReleaseMirrorFolderLock(kActionMB, v, top);
    EXPECT_TRUE(AcquireMirrorFolderLock(kActionMD, v, sub));
    EXPECT_FALSE(AcquireMirrorFolderLock(kActionMU, v, top));

    MirrorNetDiskPathListObject queue;
    ASSERT_EQ(queue.Init(), noErr);
    queue.Add(String255("a"));
    queue.Add(String255("b"));
    String2502 path;
    EXPECT_EQ(queue.Take(path), noErr);
    EXPECT_EQ(path.Str(), "a");
    EXPECT_EQ(queue.Take(path), noErr);
    EXPECT_EQ(queue.Take(path), -39);
    EXPECT_TRUE(path.Empty());
}

TEST_F(MirrorUnitsTest, TheForkWriterBuffersSmallWritesAndPassesLargeOnesStraightThrough) {
    const std::string file = Make("out", "");
    FileSpec spec;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(file), spec, isFolder), noErr);
    FSIORefNum fork = 0;
    ASSERT_EQ(OpenDataFork(spec, fsRdWrPerm, fork), noErr);
    ForkWriter writer = nullptr;
    ASSERT_EQ(NewForkWriter(writer, fork, 500), noErr);
    const UInt32 room = ForkWriterCapacity(writer);
    EXPECT_LT(room, 1000u);
    EXPECT_GT(room, 980u);
    ASSERT_EQ(ForkWriterWrite(writer, "abc", 3), noErr);
    EXPECT_EQ(vltest::ReadWholeFile(file), "");
    const std::string big(room + 5, 'z');
    ASSERT_EQ(ForkWriterWrite(writer, big.data(), UInt32(big.size())), noErr);
    EXPECT_EQ(ForkWriterCount(writer), 0u);
    ASSERT_EQ(ForkWriterWrite(writer, "tail", 4), noErr);
    EXPECT_EQ(DisposeForkWriter(writer), noErr);
    EXPECT_EQ(writer, nullptr);
    MyFSCloseFork(fork);
    EXPECT_EQ(vltest::ReadWholeFile(file), "abc" + big + "tail");
}

TEST_F(MirrorUnitsTest, ALocalFolderIsSortedByBytesWithWhatAMirrorLeavesAloneMarked) {
    UInt32 id = 0;
    const FileSpec folder = Folder("scan", id);
    const std::string at = dir_ + "/scan/";
    for (const char* name : {"b", "a", "B", "report.bak", "keep.BAK", "skip.tmp", "ignored"})
        vltest::WriteWholeFile(at + name, "12345");
    mkdir((at + ".VarnlodeMirrorCacheData").c_str(), 0755);
    mkdir((at + "sub").c_str(), 0755);
    ASSERT_EQ(symlink("a", (at + "link").c_str()), 0);
    // Links of every kind are left alone; an empty file is still a file,
    // and a file the Finder information hides (kept in a sidecar) is not.
    ASSERT_EQ(symlink("sub", (at + "link-to-folder").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (at + "link-to-nothing").c_str()), 0);
    vltest::WriteWholeFile(at + "empty", "");
    vltest::WriteWholeFile(at + "hidden", "123");
    FSRef hiddenRef;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>((at + "hidden").c_str()), &hiddenRef, nullptr), noErr);
    FSCatalogInfo hiddenInfo{};
    FInfo hiddenFinder{'TEXT', 'ttxt', 0x4000, {0, 0}, 0}; // invisible
    std::memcpy(hiddenInfo.finderInfo, &hiddenFinder, sizeof hiddenFinder);
    ASSERT_EQ(FSSetCatalogInfo(&hiddenRef, kFSCatInfoFinderInfo, &hiddenInfo), noErr);
    ASSERT_EQ(setxattr((at + "ignored").c_str(), kMirrorIgnoreAttributeOld, "", 0, 0), 0);
    MirrorFileCollection c;
    c.Init(String255("ftp://h/"), String255("\\.tmp$"));
    ASSERT_EQ(c.ReadLocalFolder(folder.volume, id), noErr);
    std::string seen;
    for (; !c.atEnd; c.Next())
        seen += c.current.name.Str() +
                (c.current.excluded   ? "-"
                 : c.current.isFolder ? "/"
                                      : "=" + std::to_string(c.current.dataSize)) +
                " ";
    EXPECT_EQ(seen,
              ".VarnlodeMirrorCacheData- B=5 a=5 b=5 empty=0 hidden- ignored- keep.BAK- link- link-to-folder- "
              "link-to-nothing- report.bak- skip.tmp- sub/ ");
}

TEST_F(MirrorUnitsTest, ARecursiveListingIsIndexedByFolder) {
    FileInfoCollection* listing = FileInfoCollection::New();
    for (const char* path : {"/x", "/d/", "/d/y", "/d/e/", "/d/e/z", "/d/a:b", "/d/l"}) {
        FileInfo info{};
        info.protocol = kProtocolFTP;
        info.path = path;
        std::string p = path;
        const bool folder = p.back() == '/';
        if (folder)
            p.pop_back();
        info.name = p.substr(p.rfind('/') + 1);
        info.action = folder ? kActionLI : kActionDN;
        info.flags = info.name == "l" ? UInt32(kFileInfoLinkFlag) : 0u;
        listing->AddFileInfo(info);
    }
    MirrorFileCollectionPreParse index;
    ASSERT_EQ(index.Init(listing), noErr);
    EXPECT_EQ(index.FolderCount(), 3u);
    MirrorFileCollection c;
    c.Init(String255("ftp://h/"), String255(""));
    ASSERT_EQ(index.FillFolderCollection(c, listing, String255("/d/")), noErr);
    std::string seen;
    for (; !c.atEnd; c.Next())
        seen += c.current.name.Str() + (c.current.excluded ? "-" : c.current.isFolder ? "/" : "") + " ";
    EXPECT_EQ(seen, "e/ l- y ");
    listing->Destroy();
}

TEST_F(MirrorUnitsTest, TheCacheKeepsRecordsAndBelongsToOneWholeURL) {
    UInt32 id = 0;
    const FileSpec folder = Folder("cached", id);
    const String2502 url = Coded("ftp://joe:secret@h.test:2121/pub/site");
    auto* current = new MirrorCacheObject;
    auto* fresh = new MirrorCacheObject;
    ASSERT_EQ(OpenMirrorCaches(current, fresh, url, folder.volume, id, false), noErr);
    EXPECT_TRUE(current->isNew);
    EXPECT_EQ(current->record.kind, kMirrorRecordFolder);
    MirrorFileEntry a;
    a.name = "a";
    a.modified = 12345.5;
    a.dataSize = 99;
    MirrorFileEntry remote = a;
    remote.modified = 777;
    SInt64 at = 0;
    fresh->WriteFolder(String255(""));
    ASSERT_EQ(fresh->WriteItem(a, remote, at), noErr);
    remote.dataSize = 100;
    ASSERT_EQ(fresh->UpdateRemoteValues(remote, at), noErr);
    MirrorFileEntry folderItem;
    folderItem.isFolder = true;
    folderItem.name = "a";
    EXPECT_EQ(fresh->WriteItem(folderItem, a, at), paramErr);
    fresh->WriteFolderEnd();
    CloseMirrorCaches(current, fresh, true, false);

    const struct {
        const char* url;
        bool same;
    } urls[] = {
        {"ftp://joe:other@h.test:2121/pub/site/", true}, {"ftp://joe@H.TEST:2121/pub/site", true},
        {"ftp://joe@h.test:2121/pub/other", false},      {"ftp://joe@h.test:2122/pub/site", false},
        {"ftp://ann@h.test:2121/pub/site", false},       {"sftp://joe@h.test:2121/pub/site", false},
    };
    for (const auto& u : urls) {
        SCOPED_TRACE(u.url);
        EXPECT_EQ(MirrorCacheURLsMatch(Coded("ftp://joe@h.test:2121/pub/site"), Coded(u.url)), u.same);
    }
    current = new MirrorCacheObject;
    fresh = new MirrorCacheObject;
    ASSERT_EQ(OpenMirrorCaches(current, fresh, Coded(urls[0].url), folder.volume, id, false), noErr);
    EXPECT_FALSE(current->isNew);
    ASSERT_EQ(current->ReadNextRecord(), noErr);
    EXPECT_EQ(current->record.kind, kMirrorRecordFile);
    EXPECT_EQ(current->record.name.Str(), "a");
    EXPECT_EQ(current->record.localDate, 12345.5);
    EXPECT_EQ(current->record.remoteSize, 100u);
    CloseMirrorCaches(current, fresh, true, true);
    // The header keeps no password.
    String2502 stored;
    Boolean isNew = false;
    FileSpec cache;
    UInt32 cacheID = 0;
    FileSpec cacheFolder;
    ASSERT_EQ(GetMirrorCacheFolder(folder.volume, id, cacheFolder, cacheID), noErr);
    ASSERT_EQ(MakeMirrorCacheFileSpec(folder.volume, cacheID, 0, 1, cache), noErr);
    ASSERT_EQ(ReadMirrorCacheFileURL(cache, stored, isNew), noErr);
    EXPECT_EQ(stored.Str().find("secret"), std::string::npos);
    // A cut tail reads as the end.
    char path[1024];
    ASSERT_EQ(FileRefToPath(cache, path), noErr);
    struct stat st {};
    stat(path, &st);
    ASSERT_EQ(truncate(path, st.st_size - 20), 0);
    current = new MirrorCacheObject;
    fresh = new MirrorCacheObject;
    ASSERT_EQ(OpenMirrorCaches(current, fresh, url, folder.volume, id, false), noErr);
    EXPECT_NE(current->ReadNextRecord(), noErr);
    EXPECT_EQ(current->record.kind, kMirrorRecordEnd);
    CloseMirrorCaches(current, fresh, true, true);
}

// The records of one run, as the next run's current cache reads them:
// "folder:" lines, and "name local size/remote size" per file.
std::string ReadBack(MirrorCacheObject* current) {
    std::string text;
    for (;;) {
        const MirrorCacheRecord& r = current->record;
        if (r.kind == kMirrorRecordFolder)
            text += "folder:" + r.path.Str() + "\n";
        else if (r.kind == kMirrorRecordFile)
            text += r.name.Str() + " " + std::to_string(r.localSize) + "/" + std::to_string(r.remoteSize) + "\n";
        if (r.kind == kMirrorRecordEnd || current->ReadNextRecord() != noErr)
            return text;
    }
}

// Writes folders "" and "sub" of `files` files each, the remote size of the
// first file of "" patched after both folders ended.
void WriteRun(MirrorCacheObject* fresh, int files, UInt64 size) {
    SInt64 first = 0;
    for (const char* folder : {"", "sub"}) {
        fresh->WriteFolder(String255(folder));
        for (int i = 0; i < files; ++i) {
            MirrorFileEntry e;
            e.name = String255("f" + std::to_string(1000 + i));
            e.dataSize = size;
            SInt64 at = 0;
            EXPECT_EQ(fresh->WriteItem(e, e, at), noErr);
            if (i == 0 && folder[0] == 0)
                first = at;
        }
        EXPECT_EQ(fresh->WriteFolderEnd(), noErr);
    }
    MirrorFileEntry patched;
    patched.dataSize = size + 1;
    EXPECT_EQ(fresh->UpdateRemoteValues(patched, first), noErr);
}

TEST_F(MirrorUnitsTest, ARunThatDiesLeavesThePreviousCacheAndARunThatEndsLeavesAllItWrote) {
    UInt32 id = 0;
    const FileSpec folder = Folder("crash", id);
    const String2502 url = Coded("ftp://h.test/pub");
    // Enough records to fill the writer's buffer more than once.
    constexpr int kFiles = 3000;
    std::string expected;
    for (UInt64 size : {UInt64(7), UInt64(8)}) {
        expected.clear();
        for (const char* f : {"", "sub"}) {
            expected += std::string("folder:") + f + "\n";
            for (int i = 0; i < kFiles; ++i)
                expected += "f" + std::to_string(1000 + i) + " " + std::to_string(size) + "/" +
                            std::to_string(i == 0 && f[0] == 0 ? size + 1 : size) + "\n";
        }
        auto* current = new MirrorCacheObject;
        auto* fresh = new MirrorCacheObject;
        ASSERT_EQ(OpenMirrorCaches(current, fresh, url, folder.volume, id, false), noErr);
        WriteRun(fresh, kFiles, size);
        CloseMirrorCaches(current, fresh, true, false);
    }
    // A run that dies (its process ends mid-folder, nothing closed) changes
    // nothing a rerun reads.
    const pid_t child = fork();
    if (child == 0) {
        auto* current = new MirrorCacheObject;
        auto* fresh = new MirrorCacheObject;
        if (OpenMirrorCaches(current, fresh, url, folder.volume, id, false) != noErr)
            _exit(1);
        WriteRun(fresh, kFiles, 9);
        fresh->WriteFolder(String255("sub/deeper"));
        MirrorFileEntry e;
        e.name = String255("cut");
        SInt64 at = 0;
        fresh->WriteItem(e, e, at);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    auto* current = new MirrorCacheObject;
    auto* fresh = new MirrorCacheObject;
    ASSERT_EQ(OpenMirrorCaches(current, fresh, url, folder.volume, id, false), noErr);
    EXPECT_EQ(ReadBack(current), expected);
    CloseMirrorCaches(current, fresh, true, true);
}

TEST_F(MirrorUnitsTest, BackupNamesFitAndKeepTheirEnding) {
    const struct {
        std::string name, backup;
    } cases[] = {
        {"doc.txt", "doc.txt.bak"},
        {std::string(255, 'n'), std::string(251, 'n') + ".bak"},
        {std::string(248, 'n') + ".ext", std::string(248, 'n') + ".bak"},
        {std::string(245, 'n') + ".extension", std::string(245, 'n') + ".exten.bak"},
    };
    for (const auto& c : cases) {
        HFSUniStr255 name;
        StringToHFSUniStr(String255(c.name), name);
        MakeBackupName(name);
        EXPECT_EQ(HFSUniStrToString(name).Str(), c.backup);
    }
}

std::vector<std::string> gHeard;

TEST_F(MirrorUnitsTest, AReportStreamsItsActionsAndTellsItsListeners) {
    UInt32 id = 0;
    const FileSpec folder = Folder("reported", id);
    const String2502 url = Coded("ftp://h.test/pub");
    MirrorReportListenerProcs procs{
        [](UInt32, CFDictionaryRef) { gHeard.push_back("begun"); },
        [](UInt32, CFDictionaryRef, CFDictionaryRef) { gHeard.push_back("action"); },
        [](UInt32, CFDictionaryRef) { gHeard.push_back("result"); },
    };
    AddMirrorReportListener(7, url, folder, procs);
    AddMirrorReportListener(8, Coded("ftp://other.test/pub"), folder, procs);
    BeginMirrorReport(url, folder, 42, true);
    for (int i = 0; i < 3000; ++i)
        AddMirrorReportAction(42, 1 + i % 4, String255("p" + std::to_string(i)), String255("why"));
    AddMirrorReportAction(-1, 1, String255("dropped"), String255(""));
    SetMirrorReportResult(42, -128);
    BeginMirrorReport(url, folder, 43, false);
    EXPECT_EQ(CFArrayGetCount(GetMirrorReports(url, folder)), 2);
    EXPECT_EQ(GetMirrorReports(Coded("ftp://never.test/"), folder), nullptr);
    std::vector<std::string> paths;
    SInt32 count = 0;
    MyCFDictionaryGetSInt32(FindMirrorReport(42), String255("actionCount"), count);
    EXPECT_EQ(count, 3000);
    ASSERT_EQ(ReadMirrorReportActions(FindMirrorReport(42), 2998, 10,
                                      [&](SInt32 action, const std::string& reason, const std::string& p) {
                                          paths.push_back(std::to_string(action) + reason + p);
                                      }),
              noErr);
    EXPECT_EQ(paths, (std::vector<std::string>{"3whyp2998", "4whyp2999"}));
    EXPECT_EQ(gHeard.size(), 3003u);
    EXPECT_EQ(gHeard.front(), "begun");
    EXPECT_EQ(gHeard[3001], "result");
    RemoveMirrorReportListener(99);
    RemoveMirrorReportListener(7);
    SetMirrorReportResult(43, 0);
    EXPECT_EQ(gHeard.size(), 3003u);
}

TEST_F(MirrorUnitsTest, AReaderFindsAnyActionOfAReportAndThoseReportedAfterIt) {
    UInt32 id = 0;
    const FileSpec folder = Folder("read", id);
    BeginMirrorReport(Coded("ftp://h.test/pub"), folder, 51, false);
    MirrorReportActionReader reader(FindMirrorReport(51));
    SInt32 action = 0;
    std::string reason, path;
    // Before the first action the report has no file yet.
    EXPECT_EQ(reader.Count(), 0);
    EXPECT_FALSE(reader.Read(0, action, reason, path));
    for (int i = 0; i < 2000; ++i)
        AddMirrorReportAction(51, 1 + i % 6, String255("d/f " + std::to_string(i)),
                              String255(i == 7 ? "tab\there" : "why"));
    EXPECT_EQ(reader.Count(), 2000);
    struct Case {
        SInt32 index;
        bool found;
        std::string read;
    };
    for (const Case& c : std::vector<Case>{{1999, true, "2 why d/f 1999"},
                                           {0, true, "1 why d/f 0"},
                                           {7, true, "2 tab here d/f 7"},
                                           {2000, false, ""},
                                           {-1, false, ""}}) {
        const bool found = reader.Read(c.index, action, reason, path);
        EXPECT_EQ(found, c.found) << c.index;
        if (found) {
            EXPECT_EQ(std::to_string(action) + " " + reason + " " + path, c.read) << c.index;
        }
    }
    // An action reported later is read without a new reader.
    AddMirrorReportAction(51, 4, String255("late"), String255("new"));
    ASSERT_TRUE(reader.Read(2000, action, reason, path));
    EXPECT_EQ(path, "late");
    SetMirrorReportResult(51, 0);
    EXPECT_EQ(reader.Count(), 2001);
}

} // namespace
