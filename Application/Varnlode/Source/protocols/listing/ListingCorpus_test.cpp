// The listing corpus: every tests/listings/<name>.txt is parsed under the
// fixed Now and zone of ListingTestSupport.h with the settings its
// <name>.expected names on its first line ("# kind=1 folder=/pub
// recursive=1"), and must give exactly the rows that follow, one per entry:
// path, kind, size, UTC date, link, owner, group, mode (octal), and a last
// line "# unread=N" when lines that look like entries were not read.
// VARNLODE_UPDATE_LISTINGS=1 rewrites the expected files from the parser,
// for review before they are committed.
#include "protocols/listing/ListingTestSupport.h"

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using listingtest::ListingTest;

std::string CorpusFolder() {
    const char* source = std::getenv("VARNLODE_SOURCE_DIR");
    return std::string(source ? source : ".") +
           "/Application/Varnlode/Source/protocols/listing/tests/listings/";
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::map<std::string, std::string> Settings(const std::string& header) {
    std::map<std::string, std::string> settings;
    std::istringstream words(header.substr(header.find('#') + 1));
    std::string word;
    while (words >> word) {
        size_t eq = word.find('=');
        if (eq != std::string::npos)
            settings[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return settings;
}

TEST_F(ListingTest, CorpusListingsGiveTheirExpectedEntries) {
    const std::string folder = CorpusFolder();
    DIR* dir = opendir(folder.c_str());
    ASSERT_NE(dir, nullptr) << folder;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".txt") == 0)
            names.push_back(n.substr(0, n.size() - 4));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 8u);
    const bool update = std::getenv("VARNLODE_UPDATE_LISTINGS") != nullptr;
    for (const std::string& name : names) {
        std::string expected = ReadFile(folder + name + ".expected");
        std::string header = expected.substr(0, expected.find('\n'));
        auto settings = Settings(header);
        // A host of its own per listing: a listing read as Latin 1 marks its
        // host so, which must not change how the next one is read.
        listingtest::ParseResult r = Parse(
            ReadFile(folder + name + ".txt"), ProtocolKind(std::stoi(settings["kind"])), settings["folder"],
            settings["recursive"] == "1", kLinkKindByName, "^$", "/home/u", name + ".example.com");
        EXPECT_EQ(r.status, noErr) << name;
        std::string actual = header + "\n";
        for (const std::string& row : r.rows)
            actual += row + "\n";
        if (r.unread != 0)
            actual += "# unread=" + std::to_string(r.unread) + "\n";
        if (update) {
            std::ofstream(folder + name + ".expected", std::ios::binary) << actual;
            continue;
        }
        EXPECT_EQ(actual, expected) << name;
    }
}

} // namespace
