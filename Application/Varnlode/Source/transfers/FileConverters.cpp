/*
 * Runs converter programs over local files and keeps track of the temporary files made for them.
 * RunFileConverter forks a child, then loops: wait briefly, copy the child's text to the
 * transcript, ask the caller's procedure whether to go on. The exit status is judged after the
 * remaining output has been read and both descriptors closed. MakeConverterTempFile records each
 * file with its folder in gTempFiles, and DiscardConverterTempFile deletes just the pairs it finds
 * there.
 */
#include "transfers/FileConverters.h"

#include "CoreFoundation/CFBundle.h"
#include "core/MyChildProcesses.h"
#include "core/MyCooperativeWaits.h"
#include "core/MyCFUtilities.h"
#include "core/MyDescriptors.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "CarbonCore/Folders.h"
#include "core/MyFileOps.h"
#include "core/MyNumberTexts.h"
#include "core/SupportFolders.h"
#include "model/FileConverterLookup.h"
#include "model/Preferences.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <random>

namespace {

// Each temporary file with the folder made for it.
std::vector<std::pair<FileSpec, FileSpec>> gTempFiles;

// Copies what the child wrote to the transcript, one line at a time.
void CopyOutput(int descriptor, std::string& line, Boolean flush) {
    char buffer[2502];
    for (;;) {
        // RunFileConverter makes the descriptors non-blocking, so a read with nothing ready
        // returns -1 and ends the loop, as end of file does.
        const ssize_t n = read(descriptor, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\r' || c == '\n') {
                DebugLogLine("File Converter: " + line);
                line.clear();
                continue;
            }
            // The test comes before the push, so a line grows to 201 characters and the 202nd
            // begins a new one.
            if (line.size() > 200) {
                DebugLogLine("File Converter: " + line);
                line.clear();
            }
            line.push_back(c);
        }
    }
    if (flush && !line.empty()) {
        DebugLogLine("File Converter: " + line);
        line.clear();
    }
}

struct ChildWatch {
    pid_t pid;
    int status = 0;
    Boolean ended = false;
};

Boolean ChildEnded(void* context) {
    auto* watch = static_cast<ChildWatch*>(context);
    // With WNOHANG, waitpid returns 0 while the child still runs. The ended flag prevents a second
    // wait on a pid that has already been collected.
    if (!watch->ended && waitpid(watch->pid, &watch->status, WNOHANG) != 0)
        watch->ended = true;
    return watch->ended;
}

} // namespace

OSStatus FindFileConvertersForHost(const SafeString& url, std::vector<FileSpec>& converters) {
    String2502 value;
    ConverterLocationKind kind = kConverterNowhere;
    return FindFileConverters(url, value, converters, kind);
}

OSStatus RunFileConverter(const FileSpec& converter, Boolean encode, const FileSpec& source,
                          const FileSpec& destination, ConverterContinueProc proceed, void* reference) {
    char program[1024], from[1024], to[1024];
    OSStatus err = FileRefToPath(converter, program);
    if (err == noErr)
        err = FileRefToPath(source, from);
    if (err == noErr)
        err = FileRefToPath(destination, to);
    if (err != noErr)
        return err;
    int out = -1, error = -1;
    SInt32 pid = -1;
    err = ForkWithRedirection(pid, &out, nullptr, &error);
    if (err != noErr)
        return err;
    if (pid == 0) {
        // The child: no shell, so nothing in the names is ever a command.
        execl(program, program, encode ? "-U" : "-D", from, to, static_cast<char*>(nullptr));
        // Reached when execl fails. _exit skips the exit handlers and buffered output inherited
        // from the parent, and status 1 reaches the parent as kConverterFailedErr.
        _exit(1);
    }
    fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
    fcntl(error, F_SETFL, fcntl(error, F_GETFL) | O_NONBLOCK);
    std::string outLine, errorLine;
    ChildWatch watch{pid};
    OSStatus stop = noErr;
    while (!ChildEnded(&watch)) {
        // Output, the child's end, or a tenth of a second to ask whether to
        // go on, whichever comes first.
        CooperativeWaitSource waitOn;
        waitOn.descriptor = out;
        waitOn.secondDescriptor = error;
        SInt32 which = 0;
        CooperativeWait(waitOn, 100000, which);
        CopyOutput(out, outLine, false);
        // Error text is flushed on each pass, so a partial message appears at once; standard
        // output is held until its line is complete.
        CopyOutput(error, errorLine, true);
        const OSStatus answer = proceed != nullptr ? proceed(reference) : OSStatus(1);
        if (answer != 1) {
            stop = answer;
            // The child is collected here, and the zero status reads as a normal exit below. An
            // answer of 0 therefore stops the converter and still returns noErr.
            KillProcessAndWait(pid);
            watch.ended = true;
            watch.status = 0;
            break;
        }
    }
    // Picks up what the child wrote between the last pass and its end, including a last line
    // without a line break.
    CopyOutput(out, outLine, true);
    CopyOutput(error, errorLine, true);
    close(out);
    close(error);
    if (stop != noErr)
        return stop;
    // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal is sorted
    // out first.
    if (!WIFEXITED(watch.status)) {
        DebugLogLine(std::string_view("File Converter exited abnormally"));
        return kConverterFailedErr;
    }
    if (WEXITSTATUS(watch.status) != 0) {
        DebugLogLine("File Converter exited with status: " + std::to_string(WEXITSTATUS(watch.status)));
        return kConverterFailedErr;
    }
    return noErr;
}

OSStatus MakeConverterTempFile(FileSpec& temporary, const FileSpec& source) {
    SInt16 volume = 0;
    UInt32 dirID = 0;
    OSStatus err = FindTemporaryFolder(volume, dirID);
    if (err != noErr)
        return err;
    static std::mt19937 random{std::random_device{}()};
    char name[32];
    // The remainder is at most 0x7FFFFE, so six hex digits suffice: 17 characters of prefix and 6
    // digits make 23, within the 32 of the buffer.
    snprintf(name, sizeof name, "Varnlode-Convert-%06X", unsigned(random() % 0x7FFFFF));
    FileSpec folder;
    MakeFileSpec(volume, dirID, String255(name), folder);
    UInt32 made = 0;
    err = CreateUniqueFolder(folder, made);
    if (err != noErr)
        return err;
    // A folder of its own lets the file carry the source's name without meeting another file of
    // that name.
    MakeFileSpecWithUniName(volume, made, source.name, temporary);
    err = CreateUniqueFile(temporary, 0, 0);
    if (err != noErr) {
        // The pair is not in gTempFiles yet, so the discard function could not remove this folder
        // later.
        DeleteItem(folder);
        return err;
    }
    gTempFiles.push_back({temporary, folder});
    return noErr;
}

void DiscardConverterTempFile(const FileSpec& temporary) {
    for (auto at = gTempFiles.begin(); at != gTempFiles.end(); ++at) {
        if (!FileSpecsEqual(at->first, temporary))
            continue;
        // Copied out first, because erase destroys the pair that the iterator points at.
        const FileSpec folder = at->second;
        gTempFiles.erase(at);
        DeleteItem(temporary);
        DeleteItem(folder);
        return;
    }
}
