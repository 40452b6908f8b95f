#include "LaunchServices/LaunchServices.h"

#include "LaunchServices/DesktopEntries.h"

#include "CarbonCore/FileManager.h"
#include "CoreFoundation/UserLanguageSettings.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string UTF8OfString(CFStringRef s) {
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
    // The user's own database comes first: types a user or a program
    // installed for one user override the system's, as other desktop
    // programs reading the same folders see them.
    std::vector<std::string> folders;
    for (const std::string& data : XDGDataFolders())
        folders.push_back(data + "/mime");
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

// "mime/type:name" lines of a database's "icons" or "generic-icons" file,
// the first folder naming a type winning.
std::map<std::string, std::string> ReadIconTable(const char* file) {
    std::map<std::string, std::string> table;
    for (const std::string& folder : MimeFolders()) {
        std::ifstream in(folder + "/" + file);
        std::string line;
        while (in && std::getline(in, line)) {
            size_t colon = line.find(':');
            if (line.empty() || line[0] == '#' || colon == std::string::npos || colon + 1 == line.size())
                continue;
            table.emplace(line.substr(0, colon), line.substr(colon + 1));
        }
    }
    return table;
}

const std::map<std::string, std::string>& IconTable(bool generic) {
    static std::map<std::string, std::string> icons, genericIcons;
    static std::once_flag once;
    std::call_once(once, [] {
        icons = ReadIconTable("icons");
        genericIcons = ReadIconTable("generic-icons");
    });
    return generic ? genericIcons : icons;
}

struct MimeFacts {
    std::string mime, kind, icon, genericIcon;
};

// The kind text, icon and generic icon of a MIME type found in `folder`.
// Without an entry of its own a type's icon is its name with "/" turned
// into "-", and its generic icon that of its media ("image-x-generic").
MimeFacts FactsOf(const std::string& folder, const std::string& mime) {
    MimeFacts facts;
    facts.mime = mime;
    facts.kind = MimeComment(folder, mime);
    auto icon = IconTable(false).find(mime);
    if (icon != IconTable(false).end()) {
        facts.icon = icon->second;
    } else {
        facts.icon = mime;
        std::replace(facts.icon.begin(), facts.icon.end(), '/', '-');
    }
    auto generic = IconTable(true).find(mime);
    if (generic != IconTable(true).end())
        facts.genericIcon = generic->second;
    else
        facts.genericIcon = mime.substr(0, mime.find('/')) + "-x-generic";
    return facts;
}

// What was learnt of extensions and types, per language: a listing asks for
// the same few extensions again and again, and each answer would otherwise
// read and parse the type's XML file.
std::mutex gFactsLock;
std::map<std::string, MimeFacts> gFacts;

std::string LanguageKey() {
    std::string key;
    for (const std::string& language : UserLanguages())
        key += language + ",";
    return key;
}

// The facts of an extension (`byExtension`) or a MIME type; false when the
// database has none.
bool LookUpFacts(const std::string& what, bool byExtension, MimeFacts& facts) {
    if (what.empty())
        return false;
    std::string key = (byExtension ? "e:" : "m:") + what + "\n" + LanguageKey();
    {
        std::lock_guard<std::mutex> lock(gFactsLock);
        auto found = gFacts.find(key);
        if (found != gFacts.end()) {
            facts = found->second;
            return !facts.mime.empty();
        }
    }
    MimeFacts learnt;
    if (byExtension) {
        const GlobTable& globs = Globs();
        const std::pair<std::string, std::string>* hit = nullptr;
        auto exact = globs.caseSensitive.find(what);
        if (exact != globs.caseSensitive.end())
            hit = &exact->second;
        else if (auto folded = globs.byExtension.find(Lower(what)); folded != globs.byExtension.end())
            hit = &folded->second;
        if (hit)
            learnt = FactsOf(hit->second, hit->first);
    } else if (what.find("..") == std::string::npos && what.find('/') != std::string::npos) {
        for (const std::string& folder : MimeFolders()) {
            struct stat info {};
            if (stat((folder + "/" + what + ".xml").c_str(), &info) == 0) {
                learnt = FactsOf(folder, what);
                break;
            }
        }
    }
    std::lock_guard<std::mutex> lock(gFactsLock);
    // Bounded: the names come from servers, so a hostile listing could
    // otherwise grow the table without end.
    if (gFacts.size() >= 4096)
        gFacts.clear();
    gFacts[key] = learnt;
    facts = learnt;
    return !facts.mime.empty();
}

CFStringRef NewString(const std::string& text) {
    return CFStringCreateWithCString(kCFAllocatorDefault, text.c_str(), kCFStringEncodingUTF8);
}

// Hands out the facts asked for; an empty kind counts as none.
OSStatus CopyFacts(const MimeFacts& facts, CFStringRef* outMIMEType, CFStringRef* outKind,
                   CFStringRef* outIconName, CFStringRef* outGenericIconName) {
    CFStringRef* outs[] = {outMIMEType, outKind, outIconName, outGenericIconName};
    const std::string* texts[] = {&facts.mime, &facts.kind, &facts.icon, &facts.genericIcon};
    OSStatus err = noErr;
    for (size_t i = 0; i < 4; ++i) {
        if (!outs[i] || texts[i]->empty())
            continue;
        *outs[i] = NewString(*texts[i]);
        if (!*outs[i])
            err = kLSUnknownErr;
    }
    if (err != noErr)
        for (CFStringRef* out : outs)
            if (out && *out) {
                CFRelease(*out);
                *out = nullptr;
            }
    return err;
}

} // namespace

OSStatus LSCopyMIMEInfoForExtension(CFStringRef inExtension, CFStringRef* outMIMEType, CFStringRef* outKind,
                                    CFStringRef* outIconName, CFStringRef* outGenericIconName) {
    for (CFStringRef* out : {outMIMEType, outKind, outIconName, outGenericIconName})
        if (out)
            *out = nullptr;
    MimeFacts facts;
    if (!LookUpFacts(UTF8OfString(inExtension), true, facts))
        return kLSApplicationNotFoundErr;
    return CopyFacts(facts, outMIMEType, outKind, outIconName, outGenericIconName);
}

OSStatus LSCopyMIMEInfoForMIMEType(CFStringRef inMIMEType, CFStringRef* outKind, CFStringRef* outIconName,
                                   CFStringRef* outGenericIconName) {
    for (CFStringRef* out : {outKind, outIconName, outGenericIconName})
        if (out)
            *out = nullptr;
    MimeFacts facts;
    if (!LookUpFacts(UTF8OfString(inMIMEType), false, facts))
        return kLSApplicationNotFoundErr;
    return CopyFacts(facts, nullptr, outKind, outIconName, outGenericIconName);
}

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
    MimeFacts facts;
    if (!LookUpFacts(UTF8OfString(inExtension), true, facts) || facts.kind.empty())
        return kLSApplicationNotFoundErr;
    *outKindString = NewString(facts.kind);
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
    std::string text = UTF8OfString(CFURLGetString(absolute));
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

namespace {

// Records the desktop entry "<id>.desktop" as the user's program for the MIME
// type with xdg-mime, waited for. The id names one file and is never read as
// an option of xdg-mime.
OSStatus SetDefaultDesktopEntry(const std::string& id, std::string type) {
    if (id.empty() || id[0] == '-' || id.find('/') != std::string::npos)
        return paramErr;
    std::string entry = id + ".desktop";
    char program[] = "xdg-mime";
    char verb[] = "default";
    char* argv[] = {program, verb, entry.data(), type.data(), nullptr};
    const pid_t child = fork();
    if (child < 0)
        return kLSUnknownErr;
    if (child == 0) {
        execvp(program, argv);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
        return kLSApplicationNotFoundErr;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? OSStatus(noErr) : OSStatus(kLSUnknownErr);
}

} // namespace

OSStatus LSSetDefaultHandlerForURLScheme(CFStringRef inURLScheme, CFStringRef inHandlerID) {
    const std::string scheme = UTF8OfString(inURLScheme);
    // A scheme is letters, digits, "+", "-" and ".".
    const bool schemeOK =
        !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!schemeOK)
        return paramErr;
    return SetDefaultDesktopEntry(UTF8OfString(inHandlerID), "x-scheme-handler/" + scheme);
}

// Content types ------------------------------------------------------------

const CFStringRef kLSItemContentType = CFSTR("LSItemContentType");
const CFStringRef kUTTagClassFilenameExtension = CFSTR("public.filename-extension");

namespace {

// The type identifiers the program names, and the MIME types they stand for
// here. Any other MIME type is its own identifier. Where several identifiers
// share a MIME type, an item's type reads as the first.
struct TypePair {
    const char* identifier;
    const char* mime;
};
constexpr TypePair kTypePairs[] = {
    {"public.folder", "inode/directory"},
    {"public.directory", "inode/directory"},
    {"public.data", "application/octet-stream"},
    {"public.plain-text", "text/plain"}, // first: what a text file's type reads as
    {"public.text", "text/plain"},
    {"public.utf8-plain-text", "text/plain"},
    {"public.html", "text/html"},
    {"public.xml", "application/xml"},
    {"public.image", "image/*"},
    {"com.tamvoro.varnlode.bookmark", "application/x-varnlode-bookmark"},
    {"com.tamvoro.varnlode.plugin", "application/x-varnlode-plugin"},
    {"com.tamvoro.varnlode.template", "application/x-varnlode-template"},
    {"com.tamvoro.varnlode.partialdownload", "application/x-varnlode-partial-download"},
    {"com.tamvoro.varnlode.fileconverter", "application/x-varnlode-file-converter"},
};

std::string MimeOfIdentifier(const std::string& identifier) {
    for (const auto& pair : kTypePairs)
        if (identifier == pair.identifier)
            return pair.mime;
    return identifier;
}

std::string IdentifierOfMime(const std::string& mime) {
    for (const auto& pair : kTypePairs)
        if (mime == pair.mime)
            return pair.identifier;
    return mime;
}

// child -> parents, from every database's "subclasses" file.
const std::map<std::string, std::vector<std::string>>& Subclasses() {
    static std::map<std::string, std::vector<std::string>> table;
    static std::once_flag once;
    std::call_once(once, [] {
        for (const std::string& folder : MimeFolders()) {
            std::ifstream in(folder + "/subclasses");
            std::string child, parent;
            while (in >> child >> parent)
                table[child].push_back(parent);
        }
    });
    return table;
}

// The MIME type and everything it is a kind of: its declared parents, and
// the parents no database file lists because every type has them: text
// types are also text/plain, and every type but a folder is also
// application/octet-stream (any file can be read as bytes).
std::vector<std::string> MimeAncestry(const std::string& mime) {
    std::vector<std::string> seen{mime};
    for (size_t i = 0; i < seen.size() && seen.size() < 64; ++i) {
        auto found = Subclasses().find(seen[i]);
        if (found == Subclasses().end())
            continue;
        for (const std::string& parent : found->second)
            if (std::find(seen.begin(), seen.end(), parent) == seen.end())
                seen.push_back(parent);
    }
    bool folder = std::find(seen.begin(), seen.end(), "inode/directory") != seen.end();
    if (mime.compare(0, 5, "text/") == 0 && std::find(seen.begin(), seen.end(), "text/plain") == seen.end())
        seen.push_back("text/plain");
    if (!folder && mime.compare(0, 6, "inode/") != 0 &&
        std::find(seen.begin(), seen.end(), "application/octet-stream") == seen.end())
        seen.push_back("application/octet-stream");
    return seen;
}

bool MatchesMime(const std::string& candidate, const std::string& wanted) {
    if (wanted.size() > 2 && wanted.compare(wanted.size() - 2, 2, "/*") == 0)
        return candidate.compare(0, wanted.size() - 1, wanted, 0, wanted.size() - 1) == 0;
    return candidate == wanted;
}

// The MIME type the database gives a name's extension; empty when none.
std::string MimeOfName(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return std::string();
    std::string ext = name.substr(dot + 1);
    const GlobTable& globs = Globs();
    auto exact = globs.caseSensitive.find(ext);
    if (exact != globs.caseSensitive.end())
        return exact->second.first;
    auto folded = globs.byExtension.find(Lower(ext));
    return folded == globs.byExtension.end() ? std::string() : folded->second.first;
}

} // namespace

OSStatus LSCopyItemAttribute(const FSRef* inItem, LSRolesMask, CFStringRef inAttributeName,
                             CFTypeRef* outValue) {
    if (!outValue)
        return paramErr;
    *outValue = nullptr;
    if (!inItem || !inAttributeName ||
        CFStringCompare(inAttributeName, kLSItemContentType, 0) != kCFCompareEqualTo)
        return paramErr;
    char path[4096];
    if (FSRefMakePath(inItem, reinterpret_cast<UInt8*>(path), sizeof path) != noErr)
        return fnfErr;
    struct stat info {};
    if (stat(path, &info) != 0)
        return fnfErr;
    std::string name = path;
    size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    std::string mime = MimeOfName(name);
    if (S_ISDIR(info.st_mode)) {
        // A bundle is a folder whose extension names a folder type.
        std::vector<std::string> ancestry = mime.empty() ? std::vector<std::string>() : MimeAncestry(mime);
        if (std::find(ancestry.begin(), ancestry.end(), "inode/directory") == ancestry.end())
            mime = "inode/directory";
    } else if (mime.empty() || mime == "inode/directory") {
        mime = "application/octet-stream";
    }
    std::string identifier = IdentifierOfMime(mime);
    *outValue = CFStringCreateWithCString(kCFAllocatorDefault, identifier.c_str(), kCFStringEncodingUTF8);
    return *outValue ? noErr : OSStatus(kLSUnknownErr);
}

Boolean UTTypeConformsTo(CFStringRef inUTI, CFStringRef inConformsToUTI) {
    std::string type = UTF8OfString(inUTI), wanted = UTF8OfString(inConformsToUTI);
    if (type.empty() || wanted.empty())
        return false;
    if (type == wanted || wanted == "public.item")
        return true;
    std::string wantedMime = MimeOfIdentifier(wanted);
    for (const std::string& kind : MimeAncestry(MimeOfIdentifier(type)))
        if (MatchesMime(kind, wantedMime))
            return true;
    return false;
}

CFStringRef UTTypeCopyMIMEType(CFStringRef inUTI) {
    std::string mime = MimeOfIdentifier(UTF8OfString(inUTI));
    if (mime.empty() || mime.find('*') != std::string::npos)
        return nullptr;
    return CFStringCreateWithCString(kCFAllocatorDefault, mime.c_str(), kCFStringEncodingUTF8);
}

// Programs for a content type ------------------------------------------------

namespace {

std::string ConfigHome() {
    const char* value = std::getenv("XDG_CONFIG_HOME");
    if (value && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) + "/.config" : std::string();
}

// The lists of defaults and associations, most important first.
std::vector<std::string> MimeAppsLists() {
    std::vector<std::string> lists;
    if (std::string config = ConfigHome(); !config.empty())
        lists.push_back(config + "/mimeapps.list");
    for (const std::string& dir : SplitFolderList(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg"))
        lists.push_back(dir + "/mimeapps.list");
    for (const std::string& folder : DesktopApplicationFolders())
        lists.push_back(folder + "/mimeapps.list");
    return lists;
}

// A desktop-file id ("name.desktop") names one file in an applications folder.
bool IsEntryID(const std::string& id) {
    return id.size() > 8 && id.compare(id.size() - 8, 8, ".desktop") == 0 &&
           id.find('/') == std::string::npos && id[0] != '.';
}

// The first applications folder's entry of the id, when it is an application
// a user sees (not hidden, not deleted).
bool InstalledEntry(const std::string& id, std::string& path) {
    if (!IsEntryID(id))
        return false;
    for (const std::string& folder : DesktopApplicationFolders()) {
        const std::string candidate = folder + "/" + id;
        struct stat st {};
        if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        // The first entry of an id hides the ones after it, a hidden one too.
        std::string hidden, type;
        ReadDesktopFileValue(candidate, "Desktop Entry", "Hidden", hidden);
        ReadDesktopFileValue(candidate, "Desktop Entry", "Type", type);
        if (hidden == "true" || type != "Application")
            return false;
        path = candidate;
        return true;
    }
    return false;
}

std::string StemOf(const std::string& id) {
    return id.substr(0, id.size() - 8);
}

void AddUnique(std::vector<std::string>& list, const std::string& value) {
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// The name a program is started by, without its folder or quotes.
std::string ProgramName(const std::string& command) {
    std::string first = command.substr(0, command.find_first_of(" \t"));
    first.erase(std::remove(first.begin(), first.end(), '"'), first.end());
    const size_t slash = first.rfind('/');
    return slash == std::string::npos ? first : first.substr(slash + 1);
}

// Whether a default may fall to the entry when no list names one: never to
// an entry kept out of the menus (a program's services for files are such
// entries: "Leave Out of ..." is no file manager and no editor), nor to one
// that starts the asking program itself.
bool FallbackCandidate(const std::string& path) {
    std::string noDisplay, exec;
    ReadDesktopFileValue(path, "Desktop Entry", "NoDisplay", noDisplay);
    if (noDisplay == "true")
        return false;
    ReadDesktopFileValue(path, "Desktop Entry", "Exec", exec);
    const std::string program = ProgramName(exec);
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    const std::string own = length > 0 ? ProgramName(std::string(self, size_t(length))) : std::string();
    return program.empty() || (program != own && program != program_invocation_short_name);
}

// What one question about the desktop's programs read of its entries, kept
// for the next type of the same question: the Preferences ask for the
// programs of every URL scheme at once, each of which would read every
// entry (twice: a scheme is also a kind of application/octet-stream).
struct EntryReads {
    std::map<std::string, std::pair<bool, std::string>> installed; // id -> InstalledEntry
    std::map<std::string, bool> fallback;                           // path -> FallbackCandidate
    std::map<std::string, std::vector<std::string>> mimeTypes;      // path -> its MimeType
    std::map<std::string, std::vector<std::string>> folderIDs;      // folder -> its entries' ids, sorted
    std::map<std::pair<std::string, bool>, std::vector<std::string>> handlers; // (mime, defaultOnly)

    bool Installed(const std::string& id, std::string& path) {
        auto found = installed.find(id);
        if (found == installed.end()) {
            std::string entry;
            const bool is = InstalledEntry(id, entry);
            found = installed.emplace(id, std::make_pair(is, entry)).first;
        }
        path = found->second.second;
        return found->second.first;
    }
    bool Fallback(const std::string& path) {
        auto found = fallback.find(path);
        if (found == fallback.end())
            found = fallback.emplace(path, FallbackCandidate(path)).first;
        return found->second;
    }
    const std::vector<std::string>& MimeTypes(const std::string& path) {
        auto found = mimeTypes.find(path);
        if (found == mimeTypes.end())
            found = mimeTypes.emplace(path, ReadDesktopFileList(path, "Desktop Entry", "MimeType")).first;
        return found->second;
    }
    const std::vector<std::string>& FolderIDs(const std::string& folder) {
        auto found = folderIDs.find(folder);
        if (found != folderIDs.end())
            return found->second;
        std::vector<std::string> names;
        if (DIR* dir = opendir(folder.c_str())) {
            while (dirent* entry = readdir(dir))
                if (IsEntryID(entry->d_name))
                    names.push_back(entry->d_name);
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return folderIDs.emplace(folder, std::move(names)).first->second;
    }
};

// The entries that open the MIME type, the user's default first: the
// defaults of the lists, their added associations, then every installed
// entry that names the type, less the associations the lists remove. With
// no default in the lists, the default is the first of the others that
// FallbackCandidate lets be one.
std::vector<std::string> HandlersOfMime(const std::string& mime, bool defaultOnly, EntryReads& reads) {
    const auto known = reads.handlers.find({mime, defaultOnly});
    if (known != reads.handlers.end())
        return known->second;
    std::vector<std::string> handlers, removed;
    std::string path;
    const auto answer = [&] { return reads.handlers[{mime, defaultOnly}] = handlers; };
    for (const std::string& list : MimeAppsLists())
        for (const std::string& id : ReadDesktopFileList(list, "Default Applications", mime))
            if (reads.Installed(id, path)) {
                AddUnique(handlers, id);
                if (defaultOnly)
                    return answer();
            }
    for (const std::string& list : MimeAppsLists()) {
        for (const std::string& id : ReadDesktopFileList(list, "Added Associations", mime))
            if (std::find(removed.begin(), removed.end(), id) == removed.end() && reads.Installed(id, path) &&
                (!defaultOnly || reads.Fallback(path)))
                AddUnique(handlers, id);
        for (const std::string& id : ReadDesktopFileList(list, "Removed Associations", mime))
            AddUnique(removed, id);
    }
    for (const std::string& folder : DesktopApplicationFolders()) {
        for (const std::string& id : reads.FolderIDs(folder)) {
            if (std::find(removed.begin(), removed.end(), id) != removed.end() || !reads.Installed(id, path) ||
                (defaultOnly && !reads.Fallback(path)))
                continue;
            const auto& types = reads.MimeTypes(path);
            if (std::find(types.begin(), types.end(), mime) != types.end())
                AddUnique(handlers, id);
        }
    }
    if (defaultOnly && handlers.size() > 1)
        handlers.resize(1);
    return answer();
}

// The handlers of the type, or of the nearest type it is a kind of that has
// any (a C source is plain text to an editor that names only that).
std::vector<std::string> HandlersOfType(CFStringRef inContentType, bool defaultOnly, EntryReads& reads) {
    const std::string mime = MimeOfIdentifier(UTF8OfString(inContentType));
    if (mime.empty() || mime.find('*') != std::string::npos)
        return {};
    for (const std::string& kind : MimeAncestry(mime)) {
        std::vector<std::string> handlers = HandlersOfMime(kind, defaultOnly, reads);
        if (!handlers.empty())
            return handlers;
    }
    return {};
}

} // namespace

CFStringRef UTTypeCreatePreferredIdentifierForTag(CFStringRef inTagClass, CFStringRef inTag,
                                                  CFStringRef inConformingToUTI) {
    if (!inTagClass || !inTag ||
        CFStringCompare(inTagClass, kUTTagClassFilenameExtension, 0) != kCFCompareEqualTo)
        return nullptr;
    const std::string extension = UTF8OfString(inTag);
    std::string mime = extension.empty() || extension.find('/') != std::string::npos
                           ? std::string()
                           : MimeOfName("x." + extension);
    if (mime.empty() || mime == "inode/directory")
        mime = "application/octet-stream";
    std::string identifier = IdentifierOfMime(mime);
    CFStringRef result =
        CFStringCreateWithCString(kCFAllocatorDefault, identifier.c_str(), kCFStringEncodingUTF8);
    // A type that does not conform to what was asked for stands for no type.
    if (result && inConformingToUTI && !UTTypeConformsTo(result, inConformingToUTI)) {
        CFRelease(result);
        result = CFStringCreateWithCString(kCFAllocatorDefault, "public.data", kCFStringEncodingUTF8);
    }
    return result;
}

CFStringRef LSCopyDefaultRoleHandlerForContentType(CFStringRef inContentType, LSRolesMask) {
    EntryReads reads;
    std::vector<std::string> handlers = HandlersOfType(inContentType, true, reads);
    return handlers.empty() ? nullptr : NewString(StemOf(handlers.front()));
}

CFArrayRef LSCopyDefaultRoleHandlersForContentTypes(CFArrayRef inContentTypes, LSRolesMask) {
    if (inContentTypes == nullptr)
        return nullptr;
    EntryReads reads;
    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (CFIndex i = 0; i < CFArrayGetCount(inContentTypes); ++i) {
        const auto type = static_cast<CFStringRef>(CFArrayGetValueAtIndex(inContentTypes, i));
        std::vector<std::string> handlers = HandlersOfType(type, true, reads);
        CFStringRef id = NewString(handlers.empty() ? std::string() : StemOf(handlers.front()));
        if (id != nullptr) {
            CFArrayAppendValue(array, id);
            CFRelease(id);
        }
    }
    return array;
}

CFArrayRef LSCopyAllRoleHandlersForContentType(CFStringRef inContentType, LSRolesMask) {
    EntryReads reads;
    std::vector<std::string> handlers = HandlersOfType(inContentType, false, reads);
    if (handlers.empty())
        return nullptr;
    CFMutableArrayRef array = CFArrayCreateMutable(kCFAllocatorDefault, 0, &kCFTypeArrayCallBacks);
    for (const std::string& id : handlers)
        if (CFStringRef s = NewString(StemOf(id))) {
            CFArrayAppendValue(array, s);
            CFRelease(s);
        }
    return array;
}

OSStatus LSSetDefaultRoleHandlerForContentType(CFStringRef inContentType, LSRolesMask,
                                               CFStringRef inHandlerBundleID) {
    const std::string mime = MimeOfIdentifier(UTF8OfString(inContentType));
    // A type is "group/name" of the database's characters.
    const size_t slash = mime.find('/');
    const bool typeOK = slash != std::string::npos && slash > 0 && slash + 1 < mime.size() &&
                        mime[0] != '-' && std::all_of(mime.begin(), mime.end(), [](char c) {
                            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' ||
                                   c == '.' || c == '/' || c == '_';
                        });
    if (!typeOK || mime.find('*') != std::string::npos)
        return paramErr;
    return SetDefaultDesktopEntry(UTF8OfString(inHandlerBundleID), mime);
}
