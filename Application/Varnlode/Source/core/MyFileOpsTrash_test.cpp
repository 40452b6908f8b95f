// Trashing into the desktop's trash, and the desktop's own listing and
// restoring of what was trashed (gio on a private session bus, where the
// desktop's trash backend starts on demand).
#include "CarbonCore/Trash.h"
#include "core/MyFileOpsTestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using vltest::MyFileOpsTest;
using vltest::PathExists;
using vltest::ReadWholeFile;

class TrashTest : public MyFileOpsTest {
protected:
    static std::string DataHome() {
        const char* xdg = std::getenv("XDG_DATA_HOME");
        return xdg ? xdg : std::string(std::getenv("HOME")) + "/.local/share";
    }
    // Runs gio on a private session bus, where the desktop's trash backend
    // starts on demand; the output, or nothing when gio cannot run.
    static bool Gio(const std::string& arguments, std::string& output) {
        return InSession("gio " + arguments, output);
    }
    // Runs shell commands on one private session bus, as one desktop session.
    static bool InSession(const std::string& commands, std::string& output) {
        if (system("command -v dbus-run-session >/dev/null 2>&1 && command -v gio >/dev/null 2>&1 && "
                   "test -x /usr/libexec/gvfsd-trash") != 0)
            return false;
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime != nullptr)
            mkdir(runtime, 0700);
        std::string command = "dbus-run-session -- sh -c " + vltest::ShellQuoted(commands) + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return false;
        char buffer[4096];
        output.clear();
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        return pclose(pipe) == 0;
    }
};

TEST_F(TrashTest, TrashedItemsCanBeListedAndRestoredByTheDesktop) {
    const std::string name = "trash me " + std::to_string(getpid()) + ".txt";
    Make(name, "first");
    ASSERT_EQ(MoveToTrash(Spec(name)), noErr);
    Make(name, "second");
    ASSERT_EQ(MoveToTrash(Spec(name)), noErr);
    EXPECT_FALSE(PathExists(dir_ + "/" + name));
    EXPECT_EQ(MoveToTrash(Spec(name)), fnfErr);

    const std::string trash = DataHome() + "/Trash";
    const std::string numbered = name.substr(0, name.size() - 4) + "#1.txt";
    EXPECT_EQ(ReadWholeFile(trash + "/files/" + name), "first");
    EXPECT_EQ(ReadWholeFile(trash + "/files/" + numbered), "second");
    std::string info = ReadWholeFile(trash + "/info/" + numbered + ".trashinfo");
    std::string escaped = dir_ + "/" + name;
    for (size_t at; (at = escaped.find(' ')) != std::string::npos;)
        escaped.replace(at, 1, "%20");
    EXPECT_EQ(info.substr(0, info.find("DeletionDate=")), "[Trash Info]\nPath=" + escaped + "\n");
    ASSERT_NE(info.find("DeletionDate="), std::string::npos);
    std::string date = info.substr(info.find("DeletionDate=") + 13);
    EXPECT_EQ(date.size(), 20u) << date; // YYYY-MM-DDThh:mm:ss and the line end
    EXPECT_EQ(date[10], 'T');

    auto trashFolder = Folder(trash + "/files");
    EXPECT_TRUE(IsTrashFolder(trashFolder.first, trashFolder.second));
    EXPECT_FALSE(IsTrashFolder(folder_.first, folder_.second));

    std::string listing;
    if (!Gio("trash --list", listing))
        GTEST_SKIP() << "the desktop's trash backend is not available";
    EXPECT_NE(listing.find("\t" + dir_ + "/" + name), std::string::npos) << listing;
    std::string uri = numbered;
    for (size_t at; (at = uri.find(' ')) != std::string::npos;)
        uri.replace(at, 1, "%20");
    for (size_t at; (at = uri.find('#')) != std::string::npos;)
        uri.replace(at, 1, "%23");
    std::string ignored;
    ASSERT_TRUE(Gio("trash --restore 'trash:///" + uri + "'", ignored));
    EXPECT_EQ(ReadWholeFile(dir_ + "/" + name), "second");
    EXPECT_FALSE(PathExists(trash + "/info/" + numbered + ".trashinfo"));
}

TEST_F(TrashTest, ATrashedItemNeverMeetsAnotherItemsSidecar) {
    // The first file goes to the trash with its fork; the desktop restores
    // the file alone, leaving its sidecar in the trash.
    const std::string name = "twin-" + std::to_string(getpid());
    const std::string trash = DataHome() + "/Trash";
    Make(name, "data of the first");
    PutResource(Spec(name), 'TEXT', 1, "fork of the first");
    ASSERT_EQ(MoveToTrash(Spec(name)), noErr);
    ASSERT_EQ(rename((trash + "/files/" + name).c_str(), (dir_ + "/" + name).c_str()), 0);
    ASSERT_EQ(unlink((trash + "/info/" + name + ".trashinfo").c_str()), 0);
    ASSERT_EQ(DeleteItem(Spec(name)), noErr);

    // A second file of that name, without a fork, takes a name whose
    // sidecar entry is free: restoring it and the sidecar of its name can
    // never give it the first one's fork.
    Make(name, "data of the second");
    ASSERT_EQ(MoveToTrash(Spec(name)), noErr);
    EXPECT_FALSE(PathExists(trash + "/files/" + name));
    EXPECT_EQ(ReadWholeFile(trash + "/files/" + name + "#1"), "data of the second");
    EXPECT_FALSE(PathExists(trash + "/files/._" + name + "#1"));
    EXPECT_TRUE(PathExists(trash + "/files/._" + name)) << "the first one's sidecar stays its own";
}

TEST_F(TrashTest, ATrashedFileComesBackWithItsResourceFork) {
    const std::string name = "forked-" + std::to_string(getpid());
    Make(name, "data fork");
    PutResource(Spec(name), 'TEXT', 1, "in the resource fork");
    ASSERT_EQ(MoveToTrash(Spec(name)), noErr);
    EXPECT_FALSE(PathExists(dir_ + "/._" + name));

    // The sidecar is an item of the trash of its own, from its own place.
    const std::string trash = DataHome() + "/Trash";
    EXPECT_TRUE(PathExists(trash + "/files/._" + name));
    std::string info = ReadWholeFile(trash + "/info/._" + name + ".trashinfo");
    EXPECT_EQ(info.substr(0, info.find("DeletionDate=")),
              "[Trash Info]\nPath=" + vltest::PercentEncodedPath(dir_ + "/._" + name) + "\n");

    std::string ignored;
    if (!Gio("trash --list", ignored))
        GTEST_SKIP() << "the desktop's trash backend is not available";
    ASSERT_TRUE(Gio("trash --restore 'trash:///" + name + "'", ignored));
    ASSERT_TRUE(Gio("trash --restore 'trash:///._" + name + "'", ignored));
    EXPECT_EQ(ReadWholeFile(dir_ + "/" + name), "data fork");
    EXPECT_EQ(ResourceText(Spec(name), 'TEXT', 1), "in the resource fork");
    EXPECT_FALSE(PathExists(trash + "/info/._" + name + ".trashinfo"));
}

// Two files of one name, each with its fork, trashed one after the other:
// four entries that the desktop restores one by one to two places (a second
// restore to a taken place fails). In every order of the four, a restored
// file comes back with its own fork or, while the other's sidecar holds its
// place, with none: never with the other's.
TEST_F(TrashTest, NamesakesComeBackWithTheirOwnForksWhateverOrderTheDesktopRestoresThemIn) {
    std::string ignored;
    if (!Gio("trash --list", ignored))
        GTEST_SKIP() << "the desktop's trash backend is not available";
    const std::string name = "namesake-" + std::to_string(getpid());
    const std::string trash = DataHome() + "/Trash";
    std::array<std::string, 4> entries = {name, "._" + name, name + "%231", "._" + name + "%231"};
    std::sort(entries.begin(), entries.end());
    int orders = 0, ownForks = 0;
    do {
        for (const char* which : {"first", "second"}) {
            Make(name, std::string("data of the ") + which);
            PutResource(Spec(name), 'TEXT', 1, std::string("fork of the ") + which);
            ASSERT_EQ(MoveToTrash(Spec(name)), noErr);
        }
        // One desktop session restores the entries in this order.
        std::string script;
        for (const std::string& entry : entries)
            script += "gio trash --restore 'trash:///" + entry + "'; ";
        InSession(script, ignored);
        std::string order;
        for (const std::string& entry : entries)
            order += entry + " ";
        ASSERT_TRUE(PathExists(dir_ + "/" + name)) << order;
        const std::string data = ReadWholeFile(dir_ + "/" + name);
        const std::string which = data.substr(data.rfind(' ') + 1);
        const std::string fork = ResourceText(Spec(name), 'TEXT', 1);
        EXPECT_TRUE(fork == "fork of the " + which || fork == "<none>")
            << order << ": " << data << " with " << fork;
        ownForks += fork == "fork of the " + which;
        orders++;
        // Nothing is lost: what was not restored is still in the trash.
        std::string listing;
        Gio("trash --list", listing);
        for (const std::string& entry : entries) {
            std::string plain = entry;
            plain.replace(plain.find("%23") == std::string::npos ? plain.size() : plain.find("%23"),
                          plain.find("%23") == std::string::npos ? 0 : 3, "#");
            EXPECT_TRUE(PathExists(trash + "/files/" + plain) ||
                        PathExists(dir_ + "/" + plain.substr(0, plain.find('#'))))
                << order << plain;
        }
        Gio("trash --empty", ignored);
        unlink((dir_ + "/" + name).c_str());
        unlink((dir_ + "/._" + name).c_str());
    } while (std::next_permutation(entries.begin(), entries.end()));
    EXPECT_EQ(orders, 24);
    // Where the file's own sidecar came first it has its fork.
    EXPECT_GE(ownForks, 12);
}

} // namespace
