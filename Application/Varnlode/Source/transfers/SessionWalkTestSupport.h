// A seeded random walk of requests through one reused session: listings,
// refused listings (a failed change of folder), downloads, uploads, new
// folders, renames, removals and mirrors down, each checked against the
// server's folder on this machine's disk. A session that keeps a current
// folder must stand where each request's address says, whatever the requests
// before it left it at: the walk mixes the login folder, subfolders and
// refusals so that any request that assumes where the session stands meets
// a session standing elsewhere.
//
// VARNLODE_WALK_SEED repeats a walk (the seed is printed), and
// VARNLODE_WALK_STEPS sets its length.
#pragma once

#include "HIToolbox/HIToolboxTesting.h"
#include "transfers/ActionEvents.h"
#include "transfers/TransfersTestSupport.h"

#include <QPushButton>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vltest {

struct SessionWalk {
    // The folder on disk the empty remote path (the login folder) names.
    std::string root;
    // A local scratch folder (downloads, uploads, mirrors land there) and
    // the file reference of a name in it.
    std::string local;
    std::function<FileSpec(const std::string&)> localItem;
    // Runs one request for a path relative to the login folder; `dress`
    // adds the request's own parameters.
    std::function<std::vector<OSStatus>(AEEventID, const std::string&, const FileSpec*,
                                        const std::function<void(AppleEvent&)>&)>
        run;
    // Mirrors need the mirror modules; a walk without them leaves mirrors out.
    bool mirrors = true;
    int defaultSteps = 200;

    // path (relative, "/"-separated) -> "<dir>" or the file's bytes; names
    // beginning with "." are left out (the server's own files, the mirror's
    // cache), as listings leave them out.
    using Tree = std::map<std::string, std::string>;
    static constexpr const char* kFolder = "\x01<dir>";

    static Tree Snapshot(const std::string& top) {
        Tree tree;
        namespace fs = std::filesystem;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (!name.empty() && name[0] == '.') {
                if (it->is_directory())
                    it.disable_recursion_pending();
                continue;
            }
            const std::string rel = fs::relative(it->path(), top).generic_string();
            if (it->is_symlink())
                tree[rel] = "\x01<link>";
            else if (it->is_directory())
                tree[rel] = kFolder;
            else
                tree[rel] = ReadWholeFile(it->path().string());
        }
        return tree;
    }
    static std::string Parent(const std::string& path) {
        const size_t slash = path.rfind('/');
        return slash == std::string::npos ? "" : path.substr(0, slash);
    }
    static std::string Join(const std::string& folder, const std::string& name) {
        return folder.empty() ? name : folder + "/" + name;
    }
    static std::string Show(const Tree& tree) {
        std::string text;
        for (const auto& [path, bytes] : tree)
            text += path + (bytes == kFolder ? "/" : " (" + std::to_string(bytes.size()) + " bytes)") + "\n";
        return text;
    }
    // The children of a folder as a parsed listing names them: "d name" or
    // "- name".
    static std::vector<std::string> Children(const Tree& tree, const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& [path, bytes] : tree)
            if (Parent(path) == folder && path != folder)
                names.push_back(std::string(bytes == kFolder ? "d " : "- ") +
                                path.substr(folder.empty() ? 0 : folder.size() + 1));
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::vector<std::string> ParsedNames(const std::string& lines) {
        std::vector<std::string> names;
        for (size_t at = 0; at < lines.size();) {
            size_t end = lines.find('\n', at);
            if (end == std::string::npos)
                end = lines.size();
            const std::string line = lines.substr(at, end - at);
            at = end + 1;
            const size_t first = line.find('\t');
            const size_t last = line.rfind('\t');
            if (first == std::string::npos || last == first)
                continue;
            const std::string name = line.substr(last + 1);
            if (!name.empty() && name[0] != '.')
                names.push_back(line.substr(0, first) + " " + name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // A name safe on a local disk for a remote folder's mirror.
    static std::string MirrorName(const std::string& folder) {
        std::string name = "mirror-" + folder;
        std::replace(name.begin(), name.end(), '/', '_');
        return name;
    }

    void Walk(const char* label) {
        unsigned seed = std::random_device{}();
        if (const char* text = std::getenv("VARNLODE_WALK_SEED"))
            seed = unsigned(std::strtoul(text, nullptr, 10));
        int steps = defaultSteps;
        if (const char* text = std::getenv("VARNLODE_WALK_STEPS"))
            steps = std::atoi(text);
        std::printf("%s: walk seed %u (VARNLODE_WALK_SEED=%u repeats it), %d steps\n", label, seed, seed, steps);
        std::fflush(stdout);
        std::mt19937 random(seed);
        auto pick = [&](size_t count) { return size_t(random() % count); };
        auto bytes = [&] {
            std::string text(pick(3000), ' ');
            for (char& c : text)
                c = char('a' + pick(26));
            return text;
        };
        int fresh = 0;
        std::string history; // the steps so far, shown with a failure

        for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
            const Tree before = Snapshot(root);
            std::vector<std::string> folders = {""}, files;
            for (const auto& [path, content] : before)
                (content == kFolder ? folders : files).push_back(path);
            // The login folder half the time: the place a session most
            // easily takes for the one it stands in.
            const std::string folder = pick(2) == 0 ? "" : folders[pick(folders.size())];
            Tree expected = before;
            std::vector<OSStatus> want = {0};
            std::vector<OSStatus> got;
            std::string did;
            const int kind = int(pick(mirrors ? 9 : 8));
            const std::string name = std::to_string(++fresh);

            if (kind <= 1) { // a listing, parsed
                did = "list '" + folder + "'";
                const std::string out = local + "/listing.txt";
                std::remove(out.c_str());
                const FileSpec target = localItem("listing.txt");
                got = run('List', folder.empty() ? "" : folder + "/", &target,
                          [](AppleEvent& e) { PutBooleanParam(e, keyActionParse, true); });
                if (got == want) {
                    EXPECT_EQ(ParsedNames(ReadWholeFile(out)), Children(before, folder))
                        << label << ": " << did << "\n" << history;
                }
            } else if (kind == 2) { // a folder that is not there: refused
                did = "list missing '" + Join(folder, "none" + name) + "'";
                const FileSpec target = localItem("missing.txt");
                got = run('List', Join(folder, "none" + name) + "/", &target, [](AppleEvent&) {});
                want.clear();
                EXPECT_EQ(got.size(), 1u) << label << ": " << did;
                EXPECT_TRUE(!got.empty() && got.front() != 0) << label << ": " << did << "\n" << history;
            } else if (kind == 3 && !files.empty()) { // a download
                const std::string file = files[pick(files.size())];
                did = "download '" + file + "'";
                const FileSpec target = localItem("down" + name);
                got = run('Ftch', file, &target, [](AppleEvent&) {});
                if (got == want) {
                    EXPECT_TRUE(ReadWholeFile(local + "/down" + name) == before.at(file))
                        << label << ": " << did << "\n" << history;
                }
            } else if (kind == 4) { // an upload
                const std::string file = Join(folder, "up" + name + ".txt");
                did = "upload '" + file + "'";
                const std::string content = bytes();
                WriteWholeFile(local + "/up" + name + ".txt", content);
                const FileSpec source = localItem("up" + name + ".txt");
                got = run('Stor', file, &source, [](AppleEvent&) {});
                expected[file] = content;
            } else if (kind == 5) { // a new folder
                const std::string made = Join(folder, "dir" + name);
                did = "make folder '" + made + "'";
                got = run('MkDr', made, nullptr, [](AppleEvent&) {});
                expected[made] = kFolder;
            } else if (kind == 6 && before.size() > 1) { // a rename in place
                auto at = before.begin();
                std::advance(at, long(pick(before.size())));
                const std::string from = at->first;
                const std::string to = Join(Parent(from), "ren" + name);
                did = "rename '" + from + "' to '" + to + "'";
                got = run('Rena', from, nullptr,
                          [&](AppleEvent& e) { PutTextParam(e, keyActionNewName, String2502("ren" + name)); });
                expected.clear();
                for (const auto& [path, content] : before) {
                    const bool inside = path == from || path.rfind(from + "/", 0) == 0;
                    expected[inside ? to + path.substr(from.size()) : path] = content;
                }
            } else if (kind == 7 && before.size() > 4) { // a removal, a folder's whole
                auto at = before.begin();
                std::advance(at, long(pick(before.size())));
                const std::string gone = at->first;
                const bool isFolder = at->second == kFolder;
                did = "remove '" + gone + "'";
                got = run('Rmve', isFolder ? gone + "/" : gone, nullptr,
                          [&](AppleEvent& e) { PutBooleanParam(e, keyActionRecursive, isFolder); });
                for (const auto& [path, content] : before)
                    if (path == gone || path.rfind(gone + "/", 0) == 0)
                        expected.erase(path);
            } else if (kind == 8) { // a mirror down, deleting what the server lacks
                const std::string mirror = MirrorName(folder);
                did = "mirror down '" + folder + "' into " + mirror;
                std::filesystem::create_directories(local + "/" + mirror);
                const FileSpec target = localItem(mirror);
                // A mirror that would delete most of what its folder holds
                // asks first; the walk means it. An answer the run did not
                // use is dropped, so it answers nothing else.
                AnswerNextWait([](QWidget* waiting, WindowRef) {
                    for (QPushButton* button : waiting->findChildren<QPushButton*>())
                        if (button->text().remove(QLatin1Char('&')) == QStringLiteral("Delete"))
                            button->click();
                });
                got = run('MGet', folder.empty() ? "" : folder + "/", &target, [](AppleEvent&) {});
                ClearAnswers();
                if (got == want) {
                    Tree wanted;
                    for (const auto& [path, content] : before)
                        if (folder.empty() || path.rfind(folder + "/", 0) == 0)
                            wanted[folder.empty() ? path : path.substr(folder.size() + 1)] = content;
                    EXPECT_EQ(Show(Snapshot(local + "/" + mirror)), Show(wanted))
                        << label << ": " << did << "\n" << history;
                    EXPECT_TRUE(Snapshot(local + "/" + mirror) == wanted) << label << ": " << did;
                }
            } else {
                continue;
            }
            history += std::to_string(step) + ": " + did + "\n";
            if (!want.empty()) {
                EXPECT_EQ(got, want) << label << ": " << did << "\n" << history;
            }
            const Tree after = Snapshot(root);
            EXPECT_EQ(Show(after), Show(expected)) << label << ": " << did << "\n" << history;
            EXPECT_TRUE(after == expected) << label << ": " << did << " changed bytes on the server";
            if (::testing::Test::HasFailure()) {
                std::printf("%s: the walk stopped at step %d (seed %u)\n", label, step, seed);
                return;
            }
        }
    }
};

} // namespace vltest
