// Reading XML answers: a WebDAV multistatus of 20,000 responses and S3
// object-list pages of 1,000 keys, from files, in the parser's own steps.
// Reports items per second and the peak resident size.
#include "core/MyFileInfo.h"
#include "protocols/http/MyXMLParsers.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The process id in the name keeps two runs at the same time from writing over each other's file.
// The caller removes the file.
std::string WriteFile(const std::string& name, const std::string& text) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp ? tmp : "/tmp") + "/" + name + "-" + std::to_string(getpid()) + ".xml";
    if (FILE* f = std::fopen(path.c_str(), "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    return path;
}

// PathToFileSpec also reports whether the path is a folder; that answer is dropped, since the
// callers here pass only files they have just written.
FileSpec SpecOf(const std::string& path) {
    FileSpec spec;
    Boolean isFolder = false;
    PathToFileSpec(String2502(path), spec, isFolder);
    return spec;
}

// Parses the file with a new parser of type T each round; the items of one.
template <class T> size_t ParseRounds(benchmark::State& state, const FileSpec& spec) {
    // Set back to 0 in each round, so the result is the count of the last round and not a sum;
    // Report does the multiplying.
    size_t items = 0;
    for (auto _ : state) {
        auto* parser = new T;
        parser->Init(spec);
        if (parser->ParseAll() != kXMLParseDone)
            state.SkipWithError("parse failed");
        items = 0;
        // The count and the Destroy() below are inside the timed loop, so walking the list and
        // tearing the parser down are part of the measured time.
        for (XMLListItem* i = parser->GetItems(); i; i = i->next)
            ++items;
        parser->Destroy();
    }
    return items;
}

void Report(benchmark::State& state, size_t itemsPerRun) {
    // With 10 iterations of 20,000 items this passes 200,000, which the library divides by the
    // time to get items per second.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(itemsPerRun));
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KB, hence the 1024. It is the peak of the whole process and never
    // falls, so it includes the XML text built in memory, and a benchmark run second also carries
    // the first one's peak.
    state.counters["peak_rss_MB"] = double(usage.ru_maxrss) / 1024.0;
}

// The text is built and written before the timed loop starts, so only the parsing is measured.
void WebDAVMultistatus(benchmark::State& state) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
    for (int i = 0; i < 20000; ++i)
        xml += "<D:response><D:href>/dav/folder/file%20" + std::to_string(i) +
               ".txt</D:href><D:propstat><D:prop><D:resourcetype/><D:getcontentlength>" +
               std::to_string(i * 37) +
               "</D:getcontentlength><D:getlastmodified>Sun, 06 Nov 1994 08:49:37 GMT</D:getlastmodified>"
               "</D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>\n";
    xml += "</D:multistatus>";
    const std::string path = WriteFile("multistatus", xml);
    const FileSpec spec = SpecOf(path);
    const size_t items = ParseRounds<ParseWebDAVObject>(state, spec);
    // Removed only after the last round, because every round starts a new parser on the same file.
    unlink(path.c_str());
    Report(state, items);
}
BENCHMARK(WebDAVMultistatus)->Unit(benchmark::kMillisecond);

void S3ObjectPage(benchmark::State& state) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
        "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>bucket</Name><Prefix/><Marker/>"
        "<MaxKeys>1000</MaxKeys><IsTruncated>true</IsTruncated>";
    // Only the key differs between entries, from img0 to img999, which fills the page to its
    // MaxKeys of 1000.
    for (int i = 0; i < 1000; ++i)
        xml += "<Contents><Key>photos/2006/img" + std::to_string(i) +
               ".jpg</Key><LastModified>2009-10-12T17:50:30.000Z</"
               "LastModified><ETag>\"fba9dede5f27731c9771645a3986"
               "3328\"</ETag><Size>434234</"
               "Size><Owner><ID>75aa57f09aa0c8caeab4f8c24e99d10f8e7faeebf76c078efc7c6caea5"
               "4ba06a</ID><DisplayName>mtd@amazon.com</DisplayName></Owner><StorageClass>STANDARD</"
               "StorageClass>"
               "</Contents>";
    xml += "</ListBucketResult>";
    const std::string path = WriteFile("s3page", xml);
    const FileSpec spec = SpecOf(path);
    const size_t items = ParseRounds<ParseS3Object>(state, spec);
    unlink(path.c_str());
    Report(state, items);
}
BENCHMARK(S3ObjectPage)->Unit(benchmark::kMillisecond);

} // namespace
