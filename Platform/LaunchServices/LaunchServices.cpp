#include "LaunchServices/LaunchServices.h"

#include "CoreFoundation/UserLanguageSettings.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string UTF8Of(CFStringRef s) {
    if (!s)
        return std::string();
    CFIndex length = CFStringGetLength(s);
    std::vector<char> buffer(size_t(CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8)) + 1);
    if (!CFStringGetCString(s, buffer.data(), CFIndex(buffer.size()), kCFStringEncodingUTF8))
        return std::string();
    return buffer.data();
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

std::vector<std::string> MimeFolders() {
    std::vector<std::string> folders;
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && dirs[0] ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        std::string dir = list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty() && dir[0] == '/')
            folders.push_back(dir + "/mime");
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return folders;
}

// Simple "*.ext" globs of the database: weight order as the files give it
// (highest first), the first folder that names an extension winning.
struct GlobTable {
    std::map<std::string, std::pair<std::string, std::string>>
        byExtension; // lower-case ext -> (mime, folder)
    std::map<std::string, std::pair<std::string, std::string>> caseSensitive;
};

const GlobTable& Globs() {
    static GlobTable table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (const std::string& folder : MimeFolders()) {
            std::ifstream in(folder + "/globs2");
            std::string line;
            while (in && std::getline(in, line)) {
                if (line.empty() || line[0] == '#')
                    continue;
                // weight:mime/type:glob[:flags]
                size_t a = line.find(':');
                size_t b = a == std::string::npos ? a : line.find(':', a + 1);
                if (b == std::string::npos)
                    continue;
                std::string mime = line.substr(a + 1, b - a - 1);
                size_t c = line.find(':', b + 1);
                std::string glob = line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
                std::string flags = c == std::string::npos ? std::string() : line.substr(c + 1);
                if (glob.size() < 3 || glob.compare(0, 2, "*.") != 0)
                    continue;
                std::string ext = glob.substr(2);
                if (ext.find_first_of("*?[]") != std::string::npos)
                    continue;
                if (flags.find("cs") != std::string::npos)
                    table.caseSensitive.emplace(ext, std::make_pair(mime, folder));
                else
                    table.byExtension.emplace(Lower(ext), std::make_pair(mime, folder));
            }
        }
    });
    return table;
}

std::vector<std::string> UserLanguages() {
    std::vector<std::string> languages;
    auto add = [&](std::string value) {
        size_t cut = value.find_first_of(".@");
        if (cut != std::string::npos)
            value.resize(cut);
        if (value.empty() || value == "C" || value == "POSIX")
            return;
        languages.push_back(value);
        size_t underscore = value.find('_');
        if (underscore != std::string::npos)
            languages.push_back(value.substr(0, underscore));
    };
    for (const std::string& setting : UserLanguageSettings())
        add(setting);
    return languages;
}

// The type's <comment> in the user's language, else the untranslated one.
std::string MimeComment(const std::string& folder, const std::string& mime) {
    if (mime.find("..") != std::string::npos || mime.find('/') == std::string::npos)
        return std::string();
    std::string path = folder + "/" + mime + ".xml";
    xmlDocPtr doc =
        xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return std::string();
    std::map<std::string, std::string> comments; // language ("" untranslated) -> text
    xmlNodePtr root = xmlDocGetRootElement(doc);
    for (xmlNodePtr node = root ? root->children : nullptr; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE || xmlStrcmp(node->name, BAD_CAST "comment") != 0)
            continue;
        xmlChar* lang = xmlNodeGetLang(node);
        xmlChar* text = xmlNodeGetContent(node);
        std::string key = lang ? reinterpret_cast<const char*>(lang) : "";
        if (text)
            comments.emplace(key, reinterpret_cast<const char*>(text));
        xmlFree(lang);
        xmlFree(text);
    }
    xmlFreeDoc(doc);
    for (const std::string& language : UserLanguages()) {
        auto found = comments.find(language);
        if (found != comments.end())
            return found->second;
    }
    auto plain = comments.find("");
    return plain == comments.end() ? std::string() : plain->second;
}

} // namespace

OSStatus LSGetExtensionInfo(UniCharCount inNameLen, const UniChar* inNameBuffer,
                            UniCharCount* outExtStartIndex) {
    if (!outExtStartIndex || (inNameLen > 0 && !inNameBuffer))
        return paramErr;
    *outExtStartIndex = kLSInvalidExtensionIndex;
    for (UniCharCount i = inNameLen; i > 0; --i) {
        if (inNameBuffer[i - 1] == u'.') {
            UniCharCount dot = i - 1;
            if (dot > 0 && dot + 1 < inNameLen)
                *outExtStartIndex = dot + 1;
            break;
        }
    }
    return noErr;
}

OSStatus LSCopyKindStringForTypeInfo(OSType, OSType, CFStringRef inExtension, CFStringRef* outKindString) {
    if (!outKindString)
        return paramErr;
    *outKindString = nullptr;
    std::string ext = UTF8Of(inExtension);
    if (ext.empty())
        return kLSApplicationNotFoundErr;
    const GlobTable& globs = Globs();
    const std::pair<std::string, std::string>* hit = nullptr;
    auto exact = globs.caseSensitive.find(ext);
    if (exact != globs.caseSensitive.end())
        hit = &exact->second;
    else {
        auto folded = globs.byExtension.find(Lower(ext));
        if (folded != globs.byExtension.end())
            hit = &folded->second;
    }
    if (!hit)
        return kLSApplicationNotFoundErr;
    std::string comment = MimeComment(hit->second, hit->first);
    if (comment.empty())
        return kLSApplicationNotFoundErr;
    *outKindString = CFStringCreateWithCString(kCFAllocatorDefault, comment.c_str(), kCFStringEncodingUTF8);
    return *outKindString ? noErr : OSStatus(kLSUnknownErr);
}

OSStatus LSOpenCFURLRef(CFURLRef inURL, CFURLRef* outLaunchedURL) {
    if (outLaunchedURL)
        *outLaunchedURL = nullptr;
    if (!inURL || CFGetTypeID(inURL) != CFURLGetTypeID())
        return paramErr;
    // Only an absolute URL: its text starts with a scheme, so xdg-open can
    // never take it for one of its options.
    CFURLRef absolute = CFURLCopyAbsoluteURL(inURL);
    if (!absolute)
        return paramErr;
    CFStringRef scheme = CFURLCopyScheme(absolute);
    std::string text = UTF8Of(CFURLGetString(absolute));
    CFRelease(absolute);
    if (!scheme)
        return paramErr;
    CFRelease(scheme);
    if (text.empty() || text[0] == '-')
        return paramErr;

    // Prepared before fork: the children call only fork, exec, write and _exit.
    char program[] = "xdg-open";
    char* argv[] = {program, text.data(), nullptr};
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return kLSUnknownErr;
    pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return kLSUnknownErr;
    }
    if (child == 0) {
        // The program is started by a grandchild, which the system adopts,
        // so that nobody has to wait for it.
        pid_t grandchild = fork();
        if (grandchild == 0) {
            execvp(program, argv);
            int error = errno;
            ssize_t ignored = write(report[1], &error, sizeof error);
            (void)ignored;
            _exit(127);
        }
        if (grandchild < 0) {
            int error = errno;
            ssize_t ignored = write(report[1], &error, sizeof error);
            (void)ignored;
        }
        _exit(0);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes without a word when xdg-open started.
    int error = 0;
    ssize_t n;
    do {
        n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    return n == sizeof error ? OSStatus(kLSApplicationNotFoundErr) : noErr;
}
