/*
 * Checks the folder lookup against the real file system, inside the folders that the environment
 * variables name. The tests share those folders, so each clears what it is about to look for, and
 * those that plant a file or link which would disturb others remove it at the end. They compare
 * paths, permission bits and status codes, with and without the create flag.
 */
#include "CarbonCore/Folders.h"

#include "CarbonCore/FileManagerNames.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The runner points HOME, the XDG folders and TMPDIR at a private folder.

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The mask drops the file type bits and keeps the permissions with the setuid, setgid and sticky
// bits.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

std::string PathOfRef(const FSRef& ref) {
    char buffer[4096];
    EXPECT_EQ(FSRefMakePath(&ref, reinterpret_cast<UInt8*>(buffer), sizeof buffer), noErr);
    return buffer;
}

} // namespace

TEST(Folders, XDGFoldersAreFoundAndMadePrivate) {
    struct {
        OSType type;
        std::string path;
    } cases[] = {
        {kApplicationSupportFolderType, Env("XDG_DATA_HOME")},
        {kPreferencesFolderType, Env("XDG_CONFIG_HOME")},
        {kLogsFolderType, Env("XDG_STATE_HOME") + "/Varnlode"},
        {kCachedDataFolderType, Env("XDG_CACHE_HOME") + "/Varnlode"},
        {kTrashFolderType, Env("XDG_DATA_HOME") + "/Trash/files"},
    };
    for (auto& c : cases) {
        fs::remove_all(c.path);
        std::string path;
        EXPECT_EQ(FindFolderPath(kUserDomain, c.type, kDontCreateFolder, path), fnfErr) << c.path;
        // The failed lookup must not have made the folder as a side effect.
        EXPECT_FALSE(fs::exists(c.path));
        ASSERT_EQ(FindFolderPath(kUserDomain, c.type, kCreateFolder, path), noErr) << c.path;
        EXPECT_EQ(path, c.path);
        // An exact comparison works here because a usual umask such as 022 takes nothing from
        // 0700.
        EXPECT_EQ(ModeOf(path), 0700u) << path;
        // Found again without creating, also on the system disk.
        EXPECT_EQ(FindFolderPath(kOnSystemDisk, c.type, kDontCreateFolder, path), noErr);
    }
}

TEST(Folders, VolumeAndDirectoryIdLeadBackToTheFolder) {
    FSVolumeRefNum volume = 0;
    SInt32 dirID = 0;
    ASSERT_EQ(FindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, &volume, &dirID), noErr);
    FSRef ref;
    // Making the reference from the numbers alone works only if FindFolder had the id remembered.
    ASSERT_EQ(FSMakeFolderRef(volume, UInt32(dirID), &ref), noErr);
    // FSFindFolder resolves links, so this equality needs the variable to hold a path without any.
    EXPECT_EQ(PathOfRef(ref), Env("XDG_CONFIG_HOME"));

    ASSERT_EQ(FSFindFolder(kUserDomain, kCurrentUserFolderType, kDontCreateFolder, &ref), noErr);
    EXPECT_EQ(PathOfRef(ref), Env("HOME"));
}

TEST(Folders, UserFoldersFollowUserDirsFile) {
    const std::string home = Env("HOME");
    const std::string config = Env("XDG_CONFIG_HOME");
    fs::create_directories(config);
    {
        // The inner block closes the stream, which flushes the lines to disk before the lookup
        // reads them.
        std::ofstream dirs(config + "/user-dirs.dirs");
        dirs << "# written by a test\n"
             << "XDG_DOWNLOAD_DIR=\"$HOME/Incoming\"\n"
             << "XDG_DESKTOP_DIR=\"$HOME\"\n"; // switched off: the default applies
    }
    // Removed so that the lookup has to create it, which lets the mode check below see a folder
    // made by this call.
    fs::remove_all(home + "/Incoming");
    std::string path;
    ASSERT_EQ(FindFolderPath(kUserDomain, kDownloadsFolderType, kCreateFolder, path), noErr);
    EXPECT_EQ(path, home + "/Incoming");
    // Only the owner's bits are compared: user folders are asked for with 0755, and the umask may
    // take group and other bits away.
    EXPECT_EQ(ModeOf(path) & 0700, 0700u);
    EXPECT_EQ(FindFolderPath(kUserDomain, kDesktopFolderType, kCreateFolder, path), noErr);
    EXPECT_EQ(path, home + "/Desktop");
    // The file has no line for music, so this takes the fallback by a missing key, where the
    // desktop took it by a value equal to the home folder.
    EXPECT_EQ(FindFolderPath(kUserDomain, kMusicDocumentsFolderType, kCreateFolder, path), noErr);
    EXPECT_EQ(path, home + "/Music");
    // Left behind, the file would redirect the user folders in later lookups.
    fs::remove(config + "/user-dirs.dirs");
}

TEST(Folders, TemporaryFolderIsTheUsersOwnPrivateFolder) {
    const std::string expected = Env("TMPDIR") + "/varnlode-" + std::to_string(getuid());
    fs::remove_all(expected);
    std::string path;
    // Made even without the create flag, and in any domain.
    ASSERT_EQ(FindFolderPath(kOnAppropriateDisk, kTemporaryFolderType, kDontCreateFolder, path), noErr);
    EXPECT_EQ(path, expected);
    EXPECT_EQ(ModeOf(path), 0700u);
    // The second type must lead to the same folder, which now exists, so this also covers the
    // EEXIST path.
    ASSERT_EQ(FindFolderPath(kUserDomain, kChewableItemsFolderType, kDontCreateFolder, path), noErr);
    EXPECT_EQ(path, expected);

    // A folder left open to others is made private again.
    ASSERT_EQ(chmod(expected.c_str(), 0777), 0);
    ASSERT_EQ(FindFolderPath(kUserDomain, kTemporaryFolderType, kDontCreateFolder, path), noErr);
    EXPECT_EQ(ModeOf(expected), 0700u);

    // A link planted in its place is refused, not followed.
    fs::remove_all(expected);
    // The link's target is a folder owned by the same user, so the ownership test alone would
    // pass; the refusal comes from looking at the link itself.
    const std::string elsewhere = Env("TMPDIR") + "/elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, expected);
    EXPECT_EQ(FindFolderPath(kUserDomain, kTemporaryFolderType, kDontCreateFolder, path), permErr);
    // Removes the link and not its target, which goes separately on the next line.
    fs::remove(expected);
    fs::remove_all(elsewhere);
}

TEST(Folders, DomainsAndUnknownTypes) {
    std::string path;
    // The create flag is set to show that it cannot bring about a folder in a domain that has
    // none.
    EXPECT_EQ(FindFolderPath(kSystemDomain, kApplicationSupportFolderType, kCreateFolder, path), fnfErr);
    EXPECT_EQ(FindFolderPath(kUserDomain, 'Varn', kCreateFolder, path), fnfErr);
    // Found without creating, so this relies on /usr/lib being present on the machine.
    EXPECT_EQ(FindFolderPath(kSystemDomain, kFrameworksFolderType, kDontCreateFolder, path), noErr);
    EXPECT_EQ(path, "/usr/lib");
    FSRef ref;
    EXPECT_EQ(FSFindFolder(kUserDomain, 'zzzz', kCreateFolder, &ref), fnfErr);
    EXPECT_EQ(FSFindFolder(kUserDomain, kPreferencesFolderType, kCreateFolder, nullptr), paramErr);

    // A file where the folder should be is not a folder.
    const std::string cache = Env("XDG_CACHE_HOME") + "/Varnlode";
    fs::remove_all(cache);
    fs::create_directories(Env("XDG_CACHE_HOME"));
    // The unnamed stream is destroyed at the end of the statement, so the file is complete before
    // the lookup.
    std::ofstream(cache) << "x";
    EXPECT_EQ(FindFolderPath(kUserDomain, kCachedDataFolderType, kCreateFolder, path), dirNFErr);
    // Removed so that later lookups can make a folder of this name.
    fs::remove(cache);
}
