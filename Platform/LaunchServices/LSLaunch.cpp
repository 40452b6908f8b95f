/*
 * Finds applications as desktop entries or as programs on PATH, turns an entry's Exec line into
 * argument lists and starts these detached from the calling process. A launch turns its FSRefs
 * into paths with PathOf, lets CommandsFor read and fill in the Exec line, and hands each command
 * to SpawnDetached, which reports whether exec succeeded. Lookups by id go through
 * FindDesktopEntry, whose folder order decides between entries of the same id. The other functions
 * describe a running process, ask xdg-mime for a scheme's handler and find display names. The CF
 * objects that the Copy functions return belong to the caller.
 */
#include "LaunchServices/LSLaunch.h"

#include "CoreFoundation/UserLanguageSettings.h"
#include "LaunchServices/DesktopEntries.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Converts in two passes: the first, without a buffer, only measures the bytes, and the second
// fills a string of that size. A null string gives an empty one, which the callers treat as not
// given.
std::string UTF8Of(CFStringRef s) {
    if (!s)
        return {};
    const CFIndex length = CFStringGetLength(s);
    CFIndex needed = 0;
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false, nullptr, 0, &needed);
    std::string text(size_t(needed), '\0');
    CFStringGetBytes(s, CFRangeMake(0, length), kCFStringEncodingUTF8, 0, false,
                     reinterpret_cast<UInt8*>(text.data()), needed, nullptr);
    return text;
}

// A desktop-entry id names a file; it may not climb out of the folder.
bool IsPlainName(const std::string& name) {
    // An empty name would lead to a file called just ".desktop", and "." or ".." name folders, not
    // something inside the one searched.
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Sets path only when it returns true. The id comes without ".desktop" unless it is an absolute
// path, which must carry the suffix.
bool FindDesktopEntry(const std::string& id, std::string& path) {
    // An entry the user picked outside the applications folders goes by its
    // own path.
    if (!id.empty() && id[0] == '/') {
        struct stat st {};
        // The length is tested first, since size() - 8 would wrap around for a shorter id. stat
        // follows links, so a link to a regular file is accepted.
        if (id.size() <= 8 || id.compare(id.size() - 8, 8, ".desktop") != 0 || stat(id.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            return false;
        path = id;
        return true;
    }
    if (!IsPlainName(id))
        return false;
    // The user's folder comes first in this list, so an entry there hides one of the same id in
    // the system's folders.
    for (const auto& folder : DesktopApplicationFolders()) {
        const std::string candidate = folder + "/" + id + ".desktop";
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            path = candidate;
            return true;
        }
    }
    return false;
}

// Looks a program up as execvp would, but needs its full path for the caller's FSRef or URL. Sets
// path only when it returns true.
bool FindOnPath(const std::string& name, std::string& path) {
    if (!IsPlainName(name))
        return false;
    const char* env = std::getenv("PATH");
    std::string list = env ? env : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= list.size()) {
        const size_t colon = list.find(':', start);
        const std::string dir =
            list.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st {};
        // An empty piece of PATH, which a shell takes for the current folder, is passed over. The
        // test for a regular file is needed because a folder may pass X_OK as well.
        if (!dir.empty() && stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0) {
            path = candidate;
            return true;
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return false;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

// The general escapes of a desktop-entry string value.
std::string Unescape(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char c = value[++i];
        if (c == 's' || c == 'n' || c == 't' || c == 'r' || c == '\\')
            out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : '\\';
        else
            out += std::string{'\\', c}; // left for the Exec line's own quoting
    }
    return out;
}

// The Exec line split into arguments: blanks separate them, double quotes
// group, and inside quotes a backslash takes the next character literally.
bool SplitExec(const std::string& exec, std::vector<std::string>& words) {
    words.clear();
    std::string word;
    // inWord tells an empty quoted argument from no argument: a "" b gives three words, the middle
    // one empty, while several blanks in a row add none.
    bool inWord = false, quoted = false;
    for (size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size())
                word += exec[++i];
            else if (c == '"')
                quoted = false;
            else
                word += c;
        } else if (c == '"') {
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // A quote left open makes the whole line invalid. The words gathered so far stay in the
    // vector, so callers must go by the result.
    if (quoted)
        return false;
    if (inWord)
        words.push_back(word);
    return !words.empty();
}

// The command for some of the documents, field codes filled in; `used`
// tells whether a code took them.
std::vector<std::string> Expand(const std::vector<std::string>& words, const std::vector<std::string>& docs,
                                bool& used) {
    std::vector<std::string> out;
    used = false;
    for (const auto& w : words) {
        // A code that is the whole word is replaced as a whole, so without documents it adds no
        // argument, not even an empty one. With several documents these codes take the first;
        // CommandsFor splits the documents up beforehand where each should get a run.
        if (w == "%f" || w == "%u") {
            used = true;
            if (!docs.empty())
                out.push_back(docs.front());
            continue;
        }
        // Each document becomes an argument of its own and is not split again, so blanks in its
        // path do no harm.
        if (w == "%F" || w == "%U") {
            used = true;
            out.insert(out.end(), docs.begin(), docs.end());
            continue;
        }
        std::string arg;
        for (size_t i = 0; i < w.size(); ++i) {
            if (w[i] != '%' || i + 1 == w.size()) {
                arg += w[i];
                continue;
            }
            const char code = w[++i];
            if (code == '%') {
                arg += '%';
            } else if (code == 'f' || code == 'u') {
                // "--file=%f": the document inside the word.
                used = true;
                if (!docs.empty())
                    arg += docs.front();
            }
            // Other codes (icon, name, entry location, deprecated ones)
            // stand for nothing here.
        }
        // A word that consisted only of codes without a value, such as "%i", is dropped, while an
        // argument written as "" in the Exec line has no "%" and stays. "--file=%f" without
        // documents still gives "--file=".
        if (!arg.empty() || w.find('%') == std::string::npos)
            out.push_back(arg);
    }
    return out;
}

// The Exec line of an application entry, split into its words.
OSStatus ReadDesktopExec(const std::string& entryPath, std::vector<std::string>& words) {
    words.clear();
    // Tested apart from the parsing, because ReadDesktopFileValue returns false alike for an
    // unreadable file and a missing key, and the two cases need different errors.
    if (access(entryPath.c_str(), R_OK) != 0)
        return kLSApplicationNotFoundErr;
    std::string type, exec;
    ReadDesktopFileValue(entryPath, "Desktop Entry", "Type", type);
    ReadDesktopFileValue(entryPath, "Desktop Entry", "Exec", exec);
    // The order matters: the value's escapes are undone first, then the quoting. Four backslashes
    // inside quotes in the file become two after Unescape and one in the argument. A missing Type
    // or Exec leaves its string empty and ends here too.
    if (type != "Application" || !SplitExec(Unescape(exec), words))
        return kLSNotAnApplicationErr;
    return noErr;
}

// close_range, else one close at a time up to the descriptor limit.
void CloseRange(unsigned first, unsigned last) {
    // An empty range returns at once. The system call fails on a kernel that does not know it, and
    // then the loop below does the work.
    if (first > last || syscall(SYS_close_range, first, last, 0) == 0)
        return;
    rlimit limit{};
    // The cap keeps the loop short when the limit is very high or unlimited.
    const unsigned top =
        getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 65536 ? unsigned(limit.rlim_cur) : 65536;
    for (unsigned fd = first; fd <= last && fd < top; ++fd)
        close(int(fd));
}

} // namespace

// A grandchild that the system adopts, so nobody needs to wait for it.
// Everything the children need is made before forking.
OSStatus SpawnDetached(const std::vector<std::string>& command, SInt32* launchedPid) {
    if (command.empty())
        return paramErr;
    // execvp wants writable char pointers, so the arguments are copied. The pointers lead into the
    // copy's strings, which must not change or go away before the exec.
    std::vector<std::string> copy = command;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int report[2];
    // O_CLOEXEC carries the success report: an exec that succeeds closes the grandchild's write
    // end, and the parent's second read then finds the end of the pipe.
    if (pipe2(report, O_CLOEXEC) != 0)
        return kLSUnknownErr;
    const pid_t child = fork();
    if (child < 0) {
        close(report[0]);
        close(report[1]);
        return kLSUnknownErr;
    }
    // One writer at a time, so the parent reads the reports in a certain
    // order: the grandchild writes its pid and then, only when exec fails,
    // its error; the child writes only when there is no grandchild.
    if (child == 0) {
        const pid_t grandchild = fork();
        if (grandchild == 0) {
            // A session of its own takes the program off our controlling terminal and out of our
            // process group, so signals sent to either do not reach it.
            setsid();
            // The program gets none of this process's descriptors beyond the
            // standard three: a pipe end it held open would keep another
            // child of ours from ever seeing the end of its input.
            const int keep = report[1];
            // The write end is spared because both reports still go through it. With keep at 7
            // this closes 3 to 6, the read end among them if it lies there, and the next call
            // closes 8 and up.
            if (keep > 3)
                CloseRange(3, unsigned(keep) - 1);
            CloseRange(unsigned(keep) + 1, ~0U);
            // The pid has to be sent before the exec, since after a successful one this code no
            // longer runs.
            const SInt32 started[2] = {SInt32(getpid()), 0};
            ssize_t ignored = write(report[1], started, sizeof started);
            execvp(argv[0], argv.data());
            const SInt32 failed[2] = {-1, errno};
            ignored = write(report[1], failed, sizeof failed);
            (void)ignored;
            // _exit and not exit: the exit handlers and unwritten stdio buffers copied from the
            // parent must not run or be written a second time.
            _exit(127);
        }
        if (grandchild < 0) {
            // The -1 in place of a pid makes the parent's test of first[0] fail, so a failed
            // second fork is reported as kLSUnknownErr.
            const SInt32 failed[2] = {-1, errno};
            ssize_t ignored = write(report[1], failed, sizeof failed);
            (void)ignored;
        }
        _exit(grandchild < 0 ? 1 : 0);
    }
    // The parent's own write end must be closed before reading, or the second read would wait
    // forever for an end of the pipe.
    close(report[1]);
    int status = 0;
    // The child exits right after its fork, so this wait is short and leaves no zombie. Waiting
    // before reading cannot lock up: the reports are 8 bytes each and fit in the pipe.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // First the grandchild's pid, then, when exec failed, its error; the end
    // of the pipe when exec succeeded (the pipe closes on exec).
    SInt32 first[2] = {0, 0}, second[2] = {0, 0};
    ssize_t n1, n2;
    do
        n1 = read(report[0], first, sizeof first);
    while (n1 < 0 && errno == EINTR);
    do
        n2 = read(report[0], second, sizeof second);
    while (n2 < 0 && errno == EINTR);
    close(report[0]);
    if (n1 != sizeof first || first[0] <= 0)
        return kLSUnknownErr;
    // Only a complete second report means failure. ENOENT is told apart so that a caller can say
    // the program is missing.
    if (n2 == sizeof second && second[0] == -1)
        return second[1] == ENOENT ? OSStatus(kLSApplicationNotFoundErr) : OSStatus(kLSUnknownErr);
    // The pid is that of the program itself, since exec keeps the grandchild's process.
    if (launchedPid)
        *launchedPid = first[0];
    return noErr;
}

namespace {

// Gives an empty string for a null reference or one without a path; the callers turn that into
// their own error.
std::string PathOf(const FSRef* ref) {
    std::vector<UInt8> buffer(PATH_MAX + 1);
    if (!ref || FSRefMakePath(ref, buffer.data(), UInt32(buffer.size())) != noErr)
        return {};
    return reinterpret_cast<const char*>(buffer.data());
}

// The commands that open the documents with the application at `appPath`.
OSStatus CommandsFor(const std::string& appPath, const std::vector<std::string>& docs,
                     std::vector<std::vector<std::string>>& commands) {
    // On noErr there is at least one command, also without documents; LaunchApplication relies on
    // this when it takes the first.
    commands.clear();
    if (EndsWith(appPath, ".desktop")) {
        std::vector<std::string> words;
        OSStatus err = ReadDesktopExec(appPath, words);
        if (err != noErr)
            return err;
        // An entry "viewer %f" with /a and /b gives two commands, "viewer /a" and "viewer /b";
        // "viewer %F" gives the single "viewer /a /b". If both kinds of code occur, the one for
        // many decides and there is one command.
        bool takesMany = false, takesOne = false;
        for (const auto& w : words) {
            takesMany |= w == "%F" || w == "%U";
            takesOne |= w.find("%f") != std::string::npos || w.find("%u") != std::string::npos;
        }
        bool used = false;
        // An entry that takes one document at a time runs once per document.
        if (takesOne && !takesMany && docs.size() > 1) {
            for (const auto& d : docs)
                commands.push_back(Expand(words, {d}, used));
        } else {
            commands.push_back(Expand(words, docs, used));
        }
        return noErr;
    }
    // Anything that is not an entry is run directly as a program, with the documents as its
    // arguments.
    if (access(appPath.c_str(), X_OK) != 0)
        return kLSNotAnApplicationErr;
    std::vector<std::string> command{appPath};
    command.insert(command.end(), docs.begin(), docs.end());
    commands.push_back(command);
    return noErr;
}

// The dictionary retains what it is given, so both strings are released here in either case. Bytes
// that are not valid UTF-8 make no string, and the key is then left out.
void SetString(CFMutableDictionaryRef dict, const char* key, const std::string& value) {
    CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFStringRef v = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(value.data()),
                                            CFIndex(value.size()), kCFStringEncodingUTF8, false);
    if (k && v)
        CFDictionarySetValue(dict, k, v);
    if (k)
        CFRelease(k);
    if (v)
        CFRelease(v);
}

std::string FourCharText(OSType code) {
    std::string text(4, ' ');
    // The highest byte comes first: 0x4150504C gives 0x41 at shift 24, then 0x50, 0x50 and 0x4C at
    // shift 0, the text "APPL".
    for (int i = 0; i < 4; ++i)
        text[size_t(i)] = char(code >> (24 - 8 * i));
    return text;
}

} // namespace

OSStatus LSCommandForDesktopEntry(const std::string& entryPath, const std::vector<std::string>& documents,
                                  std::vector<std::string>& command) {
    // Cleared first, so that a failure leaves the caller with an empty command.
    command.clear();
    std::vector<std::string> words;
    OSStatus err = ReadDesktopExec(entryPath, words);
    if (err != noErr)
        return err;
    bool used = false;
    // Makes one command for all the documents, where CommandsFor may make several: a "%f" entry
    // gets only the first document here.
    command = Expand(words, documents, used);
    // An Exec line of nothing but "%F" expands to no words when there are no documents, which
    // leaves nothing to run.
    return command.empty() ? OSStatus(kLSNotAnApplicationErr) : OSStatus(noErr);
}

OSStatus LSFindApplicationForInfo(OSType, CFStringRef inBundleID, CFStringRef inName, FSRef* outAppRef,
                                  CFURLRef* outAppURL) {
    // Set before the search so that each error return leaves a null URL. On success the caller
    // owns the URL and releases it.
    if (outAppURL)
        *outAppURL = nullptr;
    std::string path;
    const std::string bundle = UTF8Of(inBundleID);
    const std::string name = UTF8Of(inName);
    // The bundle id goes first; the name is tried only when the id is missing or finds no entry.
    bool found = !bundle.empty() && FindDesktopEntry(bundle, path);
    if (!found && !name.empty()) {
        // "gimp.desktop" is searched as "gimp", because FindDesktopEntry adds the suffix itself.
        // The search on PATH takes the name unshortened.
        std::string stem = EndsWith(name, ".desktop") ? name.substr(0, name.size() - 8) : name;
        found = FindDesktopEntry(stem, path) || FindOnPath(name, path);
    }
    if (!found)
        return kLSApplicationNotFoundErr;
    if (outAppRef) {
        OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), outAppRef, nullptr);
        if (err != noErr)
            return err;
    }
    if (outAppURL)
        *outAppURL = CFURLCreateFromFileSystemRepresentation(
            nullptr, reinterpret_cast<const UInt8*>(path.c_str()), CFIndex(path.size()), false);
    return noErr;
}

OSStatus LSOpenFromRefSpec(const LSLaunchFSRefSpec* spec, FSRef* outLaunchedRef) {
    if (!spec || (spec->numDocs > 0 && !spec->itemRefs))
        return paramErr;
    // All the paths are found before anything starts, so one bad reference means that no document
    // is opened.
    std::vector<std::string> docs;
    for (ItemCount i = 0; i < spec->numDocs; ++i) {
        std::string doc = PathOf(&spec->itemRefs[i]);
        if (doc.empty())
            return fnfErr;
        docs.push_back(doc);
    }
    if (!spec->appRef) {
        // Each document with the user's program for it.
        if (docs.empty())
            return paramErr;
        for (const auto& doc : docs) {
            CFURLRef url = CFURLCreateFromFileSystemRepresentation(
                nullptr, reinterpret_cast<const UInt8*>(doc.c_str()), CFIndex(doc.size()), false);
            if (!url)
                return memFullErr;
            // The first failure ends the loop; documents opened before it stay open.
            OSStatus err = LSOpenCFURLRef(url, nullptr);
            CFRelease(url);
            if (err != noErr)
                return err;
        }
        return noErr;
    }
    const std::string app = PathOf(spec->appRef);
    if (app.empty())
        return kLSApplicationNotFoundErr;
    std::vector<std::vector<std::string>> commands;
    OSStatus err = CommandsFor(app, docs, commands);
    // An error from CommandsFor is caught by the test inside the loop as well. With one run per
    // document, the first failed start keeps the later ones from running.
    for (const auto& command : commands) {
        if (err != noErr)
            break;
        err = SpawnDetached(command, nullptr);
    }
    // The caller gets back the application it named, which may be a desktop entry and not the
    // program that its Exec line starts.
    if (err == noErr && outLaunchedRef)
        *outLaunchedRef = *spec->appRef;
    return err;
}

OSErr LaunchApplication(LaunchParamBlockRec* params) {
    if (!params || !params->launchAppRef)
        return paramErr;
    const std::string app = PathOf(params->launchAppRef);
    if (app.empty())
        return fnfErr;
    std::vector<std::vector<std::string>> commands;
    OSStatus err = CommandsFor(app, {}, commands);
    SInt32 pid = 0;
    // front() is valid because CommandsFor gives a command whenever it returns noErr.
    if (err == noErr)
        err = SpawnDetached(commands.front(), &pid);
    // A missing program comes out as fnfErr, the same as a missing application file above; other
    // errors keep their code.
    if (err != noErr)
        return OSErr(err == kLSApplicationNotFoundErr ? fnfErr : err);
    // The serial number is built from the pid, with 1 in the high half and the pid in the low
    // half.
    params->launchProcessSN = {1, UInt32(pid)};
    return noErr;
}

// Returns a dictionary the caller must release, or null when the serial number leads to no
// process. The second argument is ignored.
CFDictionaryRef ProcessInformationCopyDictionary(const ProcessSerialNumber* psn, UInt32) {
    SInt32 pid = 0;
    if (!psn || GetProcessPID(psn, &pid) != noErr)
        return nullptr;
    CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    if (!dict)
        return nullptr;
    std::string name, path;
    GetProcessNameAndPath(pid, name, path);
    ProcessIdentity identity;
    if (GetProcessIdentity(pid, identity) && !identity.bundleIdentifier.empty())
        SetString(dict, "CFBundleIdentifier", identity.bundleIdentifier);
    SetString(dict, "CFBundleName", name);
    if (!path.empty())
        SetString(dict, "CFBundleExecutable", path);
    // A type of 0 is shown as four question marks. They are escaped because two of them before the
    // closing quote would form a trigraph.
    SetString(dict, "FileType", FourCharText(identity.type ? identity.type : '\?\?\?\?'));
    SetString(dict, "FileCreator", FourCharText(identity.signature));
    CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &pid);
    if (number) {
        // The dictionary keeps its own reference to the number, so ours is released at once.
        CFDictionarySetValue(dict, CFSTR("pid"), number);
        CFRelease(number);
    }
    return dict;
}

namespace {

// The languages of the user's settings, each also without its country.
std::vector<std::string> LanguagesOfUser() {
    std::vector<std::string> languages;
    for (std::string value : UserLanguageSettings()) {
        // "de_AT.UTF-8" becomes "de_AT" and is listed as "de_AT" and then "de". The cut comes
        // before the test for "C", so that "C.UTF-8" is left out as well.
        const size_t cut = value.find_first_of(".@");
        if (cut != std::string::npos)
            value.resize(cut);
        if (value.empty() || value == "C" || value == "POSIX")
            continue;
        languages.push_back(value);
        const size_t underscore = value.find('_');
        if (underscore != std::string::npos)
            languages.push_back(value.substr(0, underscore));
    }
    return languages;
}

// The Name of the entry's [Desktop Entry] group in the user's language,
// else the plain Name; empty when it has none.
std::string DesktopEntryName(const std::string& path) {
    // Reads the file itself because ReadDesktopFileValue matches a single exact key, while here
    // every "Name[...]" line has to be gathered before the language is chosen.
    std::ifstream in(path);
    std::string line, plain;
    std::vector<std::pair<std::string, std::string>> localized;
    bool inEntry = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        // This lets other keys through that begin with "Name"; the comparison of the whole key
        // below sorts them out.
        if (!inEntry || line.compare(0, 4, "Name") != 0)
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        std::string key = line.substr(0, equals);
        std::string value = Unescape(line.substr(equals + 1));
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        if (key == "Name")
            plain = value;
        else if (key.size() > 6 && key.compare(0, 5, "Name[") == 0 && key.back() == ']')
            localized.emplace_back(key.substr(5, key.size() - 6), value);
    }
    // The user's languages form the outer loop, so their order decides and not that of the lines
    // in the file.
    for (const std::string& language : LanguagesOfUser())
        for (const auto& [lang, value] : localized)
            if (lang == language)
                return value;
    return plain;
}

} // namespace

CFStringRef LSCopyDefaultHandlerForURLScheme(CFStringRef inURLScheme) {
    const std::string scheme = UTF8Of(inURLScheme);
    // A letter, then letters, digits, "+", "-" or ".": nothing else gets into the type handed to
    // xdg-mime. The casts are needed because isalpha and isalnum are undefined for negative char
    // values.
    const bool schemeOK =
        !scheme.empty() && std::isalpha(static_cast<unsigned char>(scheme[0])) &&
        std::all_of(scheme.begin(), scheme.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
        });
    if (!schemeOK)
        return nullptr;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return nullptr;
    // The arguments are laid out before the fork, which leaves the child only a few system calls
    // before its exec. No shell is involved, so nothing in the type is interpreted.
    std::string type = "x-scheme-handler/" + scheme;
    char program[] = "xdg-mime";
    char verb[] = "query";
    char what[] = "default";
    char* argv[] = {program, verb, what, type.data(), nullptr};
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        // Messages of xdg-mime are kept off the user's terminal; if /dev/null cannot be opened,
        // they go where ours go.
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 2);
        execvp(program, argv);
        _exit(127);
    }
    // Without this the loop below would never see the end of the pipe, as our own write end would
    // hold it open.
    close(out[1]);
    std::string answer;
    if (child > 0) {
        // Reading goes on after 4096 bytes with the rest thrown away, since a child blocked on a
        // full pipe would never exit and the wait below would not end. The last piece may take the
        // answer to 4095 + 512 bytes at most.
        char buffer[512];
        ssize_t n;
        // One line is all xdg-mime says; a longer answer is no entry id.
        while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0 && answer.size() < 4096)
                answer.append(buffer, size_t(n));
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        // What a failed run printed is no answer. This also covers a child that could not exec and
        // left with 127.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            answer.clear();
    }
    close(out[0]);
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r' || answer.back() == ' '))
        answer.pop_back();
    // With the blanks at the end gone, a line break still inside means more than one line. An
    // empty answer, as after a failed fork, ends here too.
    if (!EndsWith(answer, ".desktop") || answer.find('\n') != std::string::npos)
        return nullptr;
    // "firefox.desktop" becomes "firefox", the form of id that FindDesktopEntry takes. An answer
    // of only ".desktop" leaves an empty name, which the next test refuses.
    answer.resize(answer.size() - 8);
    if (!IsPlainName(answer))
        return nullptr;
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(answer.data()), CFIndex(answer.size()),
                                   kCFStringEncodingUTF8, false);
}

OSStatus LSCopyDisplayNameForURL(CFURLRef inURL, CFStringRef* outDisplayName) {
    if (!inURL || !outDisplayName)
        return paramErr;
    *outDisplayName = nullptr;
    UInt8 buffer[PATH_MAX];
    if (!CFURLGetFileSystemRepresentation(inURL, true, buffer, sizeof buffer))
        return fnfErr;
    const std::string path = reinterpret_cast<const char*>(buffer);
    // Only a desktop entry is opened for its name. One without a Name falls through to the file
    // name, as other files do: "/a/b.txt" gives "b.txt".
    std::string name = EndsWith(path, ".desktop") ? DesktopEntryName(path) : std::string();
    if (name.empty()) {
        const size_t slash = path.find_last_of('/');
        name = slash == std::string::npos ? path : path.substr(slash + 1);
    }
    *outDisplayName = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(name.data()),
                                              CFIndex(name.size()), kCFStringEncodingUTF8, false);
    return *outDisplayName != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}
// Reads the plain Name key of the entry, so the user's language plays no part here as it does in
// LSCopyDisplayNameForURL. Null when there is no such entry or its name is empty; otherwise the
// caller releases the string.
CFStringRef LSCopyApplicationDisplayName(CFStringRef inBundleID) {
    std::string path, name;
    if (!FindDesktopEntry(UTF8Of(inBundleID), path) ||
        !ReadDesktopFileValue(path, "Desktop Entry", "Name", name) || name.empty())
        return nullptr;
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(name.data()), CFIndex(name.size()),
                                   kCFStringEncodingUTF8, false);
}
