// Icons and kinds of a remote listing: GetListingItemIconAndKind over 10,000
// file names of 50 extensions (one row each, as a listing asks), two passes:
// the first with every cache empty (the MIME database and the theme read as
// the names come), the second with them filled. Beside it GIO, the desktop's
// own reader of the same database and theme, answers type, description and
// icon for the same names in one python3 process; the ratio is printed.
//
// Run by hand: build/bin/icon_kinds [names]
#include "HIToolbox/HIToolboxTesting.h"
#include "core/StringTables.h"
#include "protocols/listing/MyIcons.h"

#include <QIcon>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* const kExtensions[50] = {
    "txt",  "html", "htm", "css",  "js",  "json", "xml", "csv", "md",  "c",    "h",    "cpp", "py",
    "sh",   "pl",   "rb",  "java", "go",  "rs",   "php", "png", "jpg", "jpeg", "gif",  "svg", "bmp",
    "tiff", "webp", "ico", "mp3",  "ogg", "flac", "wav", "mp4", "mkv", "avi",  "webm", "pdf", "ps",
    "zip",  "gz",   "bz2", "xz",   "tar", "7z",   "deb", "rpm", "iso", "odt",  "log",
};

std::vector<std::string> Names(size_t count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (size_t i = 0; i < count; ++i)
        names.push_back("/pub/file-" + std::to_string(i) + "." + kExtensions[i % 50]);
    return names;
}

double Pass(const std::vector<std::string>& names, size_t& kindBytes) {
    auto start = std::chrono::steady_clock::now();
    for (const std::string& name : names) {
        IconRef icon = nullptr;
        String255 kind;
        GetListingItemIconAndKind(kProtocolFTP, icon, kind, String2502(name), 1);
        kindBytes += size_t(kind.length);
        SafeReleaseIconRef(icon);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// GIO's two passes over the names, timed inside its process: "cold warm".
std::string PeerPasses(const std::vector<std::string>& names) {
    char dir[] = "/tmp/icon-kinds-XXXXXX";
    if (!mkdtemp(dir))
        return std::string();
    std::string folder = dir;
    std::ofstream(folder + "/names.txt") << [&] {
        std::string all;
        for (const std::string& name : names)
            all += name.substr(name.rfind('/') + 1) + "\n";
        return all;
    }();
    std::ofstream(folder + "/peer.py") << R"(import sys, time
from gi.repository import Gio
names = [line.rstrip('\n') for line in open(sys.argv[1])]
times = []
for _ in range(2):
    start = time.perf_counter()
    size = 0
    for name in names:
        kind = Gio.content_type_guess(name, None)[0]
        size += len(Gio.content_type_get_description(kind))
        Gio.content_type_get_icon(kind).get_names()
    times.append(time.perf_counter() - start)
print('%f %f' % tuple(times))
)";
    std::string out;
    std::string command = "/usr/bin/python3 '" + folder + "/peer.py' '" + folder + "/names.txt'";
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p))
            out += buffer;
        pclose(p);
    }
    std::remove((folder + "/names.txt").c_str());
    std::remove((folder + "/peer.py").c_str());
    rmdir(folder.c_str());
    return out;
}

} // namespace

int main(int argc, char** argv) {
    size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    if (count == 0)
        count = 10000;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    UseTestAppearance();
    QIcon::setThemeSearchPaths({"/usr/share/icons"});
    QIcon::setFallbackThemeName("hicolor");
    QIcon::setThemeName("Adwaita");
    InitStringTables();
    LoadStringTable(String255("FileListType"));
    SInt32 code = 0;
    if (IconCacheStartup(code) != noErr) {
        std::fprintf(stderr, "icon cache start-up failed\n");
        return 1;
    }
    std::vector<std::string> names = Names(count);
    size_t kindBytes = 0;
    double cold = Pass(names, kindBytes);
    double warm = Pass(names, kindBytes);
    IconCacheShutdown();
    DisposeStringTables();

    std::printf("GetListingItemIconAndKind, %zu names of 50 extensions\n", count);
    std::printf("  cold pass: %8.3f ms  (%.2f us a row)\n", cold * 1e3, cold * 1e6 / double(count));
    std::printf("  warm pass: %8.3f ms  (%.2f us a row)\n", warm * 1e3, warm * 1e6 / double(count));
    double peerCold = 0, peerWarm = 0;
    if (std::sscanf(PeerPasses(names).c_str(), "%lf %lf", &peerCold, &peerWarm) == 2) {
        std::printf("GIO (python3-gi): type, description and icon names of the same names\n");
        std::printf("  cold pass: %8.3f ms\n  warm pass: %8.3f ms\n", peerCold * 1e3, peerWarm * 1e3);
        std::printf("ratio GIO / ours: cold %.2f, warm %.2f\n", peerCold / cold, peerWarm / warm);
    } else {
        std::printf("GIO could not be run (python3-gi missing?)\n");
    }
    return kindBytes > 0 ? 0 : 1;
}
