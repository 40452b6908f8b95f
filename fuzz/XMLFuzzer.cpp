// The WebDAV and S3 answer parsers over any document, as a session hands
// them the file it wrote; and the plain property-list reader, which must
// read any document it takes as libxml2 reads it.
#include "FuzzSupport.h"

#include "CoreFoundation/CFInternal.h"
#include "CoreFoundation/CFPropertyList.h"
#include "core/MyFileInfo.h"
#include "protocols/http/MyXMLParsers.h"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The parser is heap-allocated and ended through Destroy(), so the items must be walked before
// that call.
template <class T> void ParseWith(const FileSpec& spec) {
    auto* parser = new T;
    parser->Init(spec);
    parser->ParseAll();
    // The empty body is deliberate: following next to the null end reads every node's link.
    for (XMLListItem* item = parser->GetItems(); item != nullptr; item = item->next) {
    }
    parser->Destroy();
}

// The check runs one way: a document the plain reader refuses ends here, but one it accepts must
// also be accepted by libxml2 and give an equal value.
void ReadPropertyList(const uint8_t* data, size_t size) {
    CFPropertyListRef quick = PropertyListFromPlainXML(data, size, kCFPropertyListImmutable);
    if (quick == nullptr)
        return;
    std::string error;
    CFPropertyListRef general = PropertyListFromXMLByLibxml(data, size, kCFPropertyListImmutable, error);
    // The null test comes first because CFEqual must not be given a null reference.
    if (general == nullptr || !CFEqual(quick, general)) {
        std::fprintf(stderr, "the plain reader read what libxml2 reads otherwise: %s\n", error.c_str());
        std::abort();
    }
    CFRelease(general);
    CFRelease(quick);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vlfuzz::LoadTables();
    ReadPropertyList(data, size);
    // Built once per process; the pid keeps parallel runs apart. With TMPDIR unset or empty and
    // pid 4242 it is /tmp/vlfuzz-xml-4242.xml.
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp && *tmp ? tmp : "/tmp") + "/vlfuzz-xml-" + std::to_string(getpid()) + ".xml";
    }();
    // Mode "wb" truncates, so a short input keeps no tail of a longer one.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return 0;
    std::fwrite(data, 1, size, f);
    // Closing flushes the buffered bytes before the parsers read the file by its path.
    std::fclose(f);
    FileSpec spec;
    Boolean isFolder = false;
    if (PathToFileSpec(String2502(path), spec, isFolder) == noErr) {
        ParseWith<ParseWebDAVObject>(spec);
        ParseWith<ParseS3Object>(spec);
        ParseWith<ParseS3ACLObject>(spec);
    }
    unlink(path.c_str());
    return 0;
}
