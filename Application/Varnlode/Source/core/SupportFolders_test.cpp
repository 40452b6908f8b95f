#include "core/SupportFolders.h"

#include "CarbonCore/Folders.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "core/StringTables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The path a FileSpec names, whether or not the item exists.
std::string PathOf(const FileSpec& spec) {
    CFURLRef url = nullptr;
    if (FileSpecToCFURLAllowMissing(spec, url) != noErr)
        return "<none>";
    String2502 path;
    CFURLToPath(url, path);
    SafeCFRelease(url);
    return path.Str();
}

// The program's folder table comes from the build tree's bundle.
class SpecialFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitStringTables(), noErr);
        ASSERT_EQ(LoadStringTable(String255("NonLocalizedStrings")), noErr);
        fs::remove_all(Env("XDG_DATA_HOME"));
    }
    void TearDown() override { DisposeStringTables(); }
};

} // namespace

TEST_F(SpecialFolders, SupportFilesByFolderPathText) {
    const std::string support = Env("XDG_DATA_HOME") + "/Varnlode";
    FileSpec spec;
    EXPECT_EQ(FindFolderPathSpec(kUserDomain, String255("VarnBookmarks.plist"), false, spec), dirNFErr);
    EXPECT_FALSE(fs::exists(support));

    // With the create flag the support folder is made; the file is missing
    // but named, ready to be made.
    ASSERT_EQ(FindFolderPathSpec(kUserDomain, String255("VarnBookmarks.plist"), true, spec), fnfErr);
    EXPECT_TRUE(fs::is_directory(support));
    EXPECT_EQ(PathOf(spec), support + "/Bookmarks.plist");

    std::ofstream(support + "/Bookmarks.plist") << "x";
    EXPECT_EQ(FindFolderPathSpec(kUserDomain, String255("VarnBookmarks.plist"), false, spec), noErr);
    EXPECT_EQ(PathOf(spec), support + "/Bookmarks.plist");

    // The program's own folders nest: plug-ins inside the support folder.
    ASSERT_EQ(FindFolderFileSpec(kUserDomain, 'Plug', true, spec), noErr);
    EXPECT_EQ(PathOf(spec), support + "/Plug-ins");
    EXPECT_TRUE(fs::is_directory(support + "/Plug-ins"));

    // The transcript log's place.
    ASSERT_EQ(FindFolderPathSpec(kUserDomain, String255("logsVarnlode Transcript.log"), true, spec), fnfErr);
    EXPECT_EQ(PathOf(spec), Env("XDG_STATE_HOME") + "/Varnlode/Varnlode Transcript.log");
}

TEST_F(SpecialFolders, NamesOnTheWay) {
    const std::string support = Env("XDG_DATA_HOME") + "/Varnlode";
    FileSpec spec;
    ASSERT_EQ(FindFolderFileSpec(kUserDomain, 'Varn', true, spec), noErr);
    fs::create_directories(support + "/a/b");
    std::ofstream(support + "/a/file") << "x";

    struct {
        const char* names;
        OSStatus status;
        const char* path; // relative to the support folder; nullptr: not checked
    } cases[] = {
        {"a:b", noErr, "a/b"},
        {"a:b:new", fnfErr, "a/b/new"},
        {"a:missing:deeper", fnfErr, "a/missing"}, // the first missing folder is named
        {"a:file:inner", dirNFErr, nullptr},       // a file on the way is no folder
        {"a:..:..", bdNamErr, nullptr},
        {"..", bdNamErr, nullptr},
        {"a:.", bdNamErr, nullptr},
        {"a:x/..", fnfErr, "a/x-.."}, // "/" never separates names
    };
    for (auto& c : cases) {
        OSStatus err = FindFolderSubpathSpec(kUserDomain, 'Varn', String2502(c.names), false, spec);
        EXPECT_EQ(err, c.status) << c.names;
        if (c.path) {
            EXPECT_EQ(PathOf(spec), support + "/" + c.path) << c.names;
        }
    }
}

TEST_F(SpecialFolders, FailuresLeaveNoLocation) {
    SInt16 volume = -1;
    UInt32 dirID = 2;
    // Neither a system folder nor in the table.
    EXPECT_EQ(MyFindFolder(kUserDomain, 'zzzz', true, volume, dirID), fnfErr);
    EXPECT_EQ(volume, 0);
    EXPECT_EQ(dirID, 0u);
    FileSpec spec;
    EXPECT_EQ(FindFolderFileSpec(kUserDomain, 'zzzz', true, spec), dirNFErr);

    // In the table but missing and not to be made.
    EXPECT_EQ(MyFindFolder(kUserDomain, 'Tmps', false, volume, dirID), dirNFErr);
    EXPECT_EQ(dirID, 0u);
    EXPECT_EQ(FindFolderFileSpec(kUserDomain, 'Tmps', false, spec), dirNFErr);
}

TEST_F(SpecialFolders, TemporaryAndHomeFolders) {
    SInt16 volume = 0;
    UInt32 dirID = 0;
    FileSpec spec;
    // The private temporary folder, whatever domain is asked.
    ASSERT_EQ(MyFindFolder(kSystemDomain, kTemporaryFolderType, false, volume, dirID), noErr);
    ASSERT_EQ(MakeFileSpec(volume, dirID, String255("probe"), spec), fnfErr);
    const std::string temp = PathOf(spec);
    EXPECT_EQ(fs::path(temp).parent_path().filename().string().rfind("varnlode-", 0), 0u) << temp;
    struct stat st;
    ASSERT_EQ(stat(fs::path(temp).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The ssh connection-sharing folder under the home folder, made with
    // the folder above it.
    fs::remove_all(Env("HOME") + "/.ssh");
    ASSERT_EQ(FindFolderFileSpec(kUserDomain, 'Spct', true, spec), noErr);
    EXPECT_EQ(PathOf(spec), Env("HOME") + "/.ssh/varnlode");
    EXPECT_TRUE(fs::is_directory(Env("HOME") + "/.ssh/varnlode"));

    String255 path;
    EXPECT_TRUE(GetFolderPathFromTable('Varn', path));
    EXPECT_EQ(path, "asupVarnlode");
    EXPECT_FALSE(GetFolderPathFromTable('zzzz', path));
}

TEST_F(SpecialFolders, TablePathEndingAtAFolderAliasLeadsToTheTarget) {
    const std::string ssh = Env("HOME") + "/.ssh";
    const std::string target = Env("HOME") + "/sockets";
    fs::remove_all(ssh);
    fs::remove_all(target);
    fs::create_directories(ssh);
    fs::create_directories(target);
    FSRef ref;
    FileSpec targetSpec, sshSpec, aliasSpec;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(target.c_str()), &ref, nullptr), noErr);
    ASSERT_EQ(FSRefToFileSpec(ref, targetSpec), noErr);
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(ssh.c_str()), &ref, nullptr), noErr);
    ASSERT_EQ(FSRefToFileSpec(ref, sshSpec), noErr);
    UInt32 sshID = 0;
    ASSERT_EQ(GetFolderDirID(sshSpec, sshID), noErr);
    ASSERT_EQ(MakeFileSpec(sshSpec.volume, sshID, String255("varnlode"), aliasSpec), fnfErr);
    ASSERT_EQ(CreateFolderAliasFile(aliasSpec, targetSpec), noErr);

    SInt16 volume = 0;
    UInt32 dirID = 0;
    ASSERT_EQ(MyFindFolder(kUserDomain, 'Spct', false, volume, dirID), noErr);
    FileSpec found;
    ASSERT_EQ(MakeFolderFileSpec(volume, dirID, found), noErr);
    EXPECT_EQ(PathOf(found), target);
}
