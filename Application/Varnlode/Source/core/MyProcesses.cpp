/*
 * Finds, launches, wakes and messages other processes, and holds the program's own start-up facts
 * and its yield clock. Lookups by signature or bundle identifier read process declarations, and
 * the file manager notices and the activation of running applications build on them. The event
 * senders share SendNoReply, which owns the temporary descriptors. ReadApplicationInfo must run
 * before IsFrontProcess can recognise this process, and InitThreadYield must run on the main
 * thread before IsMainThread and the yield timing are relied on.
 */
#include "core/MyProcesses.h"

#include "CarbonCore/ResourceManager.h"
#include "CoreFoundation/CFBundle.h"
#include "Threads/Threads.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

ApplicationInfoRec ApplicationInfo{0x1000, 0, 0, {0, kNoProcess}, 0, false, nullptr};

namespace {

constexpr OSType kFinderSignature = 'MACS';
constexpr OSType kFinderType = 'FNDR';

// Monotonic microseconds at the last yield made through MyYieldToAnyThread, or at InitThreadYield;
// a direct call of YieldToAnyThread does not update it.
UInt64 gLastYield = 0;
// Keeps this default if the Thread Manager cannot name the current thread at start.
ThreadID gMainThread = kApplicationThreadID;

// The monotonic clock does not follow changes of the wall clock, so the unsigned difference of two
// readings cannot wrap below zero.
UInt64 NowMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return UInt64(ts.tv_sec) * 1000000u + UInt64(ts.tv_nsec) / 1000u;
}

// The caller releases the string; null means it could not be created.
CFStringRef NewProcessCFString(const SafeString& s) {
    return CFStringCreateWithBytes(nullptr, s.Chars(), s.length, kCFStringEncodingUTF8, false);
}

// Sends the event to the process without waiting; every descriptor made is
// disposed of.
OSStatus SendNoReply(const ProcessSerialNumber& psn, AEEventClass eventClass, AEEventID eventID,
                     const AEDescList* directObject, SInt32 timeout) {
    // Both descriptors start out empty, so the disposals at the end are valid even when an earlier
    // step failed and the later ones were skipped.
    AEAddressDesc address{typeNull, nullptr};
    OSStatus err = AECreateDesc(typeProcessSerialNumber, &psn, sizeof psn, &address);
    AppleEvent event{typeNull, nullptr};
    if (err == noErr)
        err = AECreateAppleEvent(eventClass, eventID, &address, kAutoGenerateReturnID, kAnyTransactionID,
                                 &event);
    // The parameter is copied into the event, so the caller still owns directObject and disposes
    // of it.
    if (err == noErr && directObject)
        err = AEPutParamDesc(&event, keyDirectObject, directObject);
    if (err == noErr)
        err = AESend(&event, nullptr, kAENoReply, kAEHighPriority, timeout, nullptr, nullptr);
    AEDisposeDesc(&event);
    AEDisposeDesc(&address);
    return err;
}

} // namespace

void ReadApplicationInfo() {
    // No system-version selector exists here; the value for "unknown".
    ApplicationInfo.systemVersion = 0x1000;
    // Records whichever resource file is current, so this must run before another one is made
    // current.
    ApplicationInfo.applicationResFile = CurResFile();
    UInt32 type = 0, creator = 0;
    CFBundleRef bundle = CFBundleGetMainBundle();
    if (bundle) {
        CFBundleGetPackageInfo(bundle, &type, &creator);
        ApplicationInfo.bundleVersion = CFBundleGetVersionNumber(bundle);
        ApplicationInfo.bundleIdentifier = CFBundleGetIdentifier(bundle);
    }
    ApplicationInfo.creator = creator;
    // The stage is the second-lowest byte: 0x01028000 shifted right by 8 and masked gives 0x80, a
    // final release. Without a bundle the version stays 0 and this is false.
    ApplicationInfo.finalRelease = ((ApplicationInfo.bundleVersion >> 8) & 0xFF) == 0x80;
    GetCurrentProcess(&ApplicationInfo.processNumber);
    // With neither a creator nor an identifier there is nothing to be found by, so no declaration
    // is made.
    if (creator != 0 || ApplicationInfo.bundleIdentifier) {
        // Stays an empty string when the bundle has just a creator.
        char identifier[256] = {};
        if (ApplicationInfo.bundleIdentifier)
            CFStringGetCString(ApplicationInfo.bundleIdentifier, identifier, sizeof identifier,
                               kCFStringEncodingUTF8);
        DeclareProcessIdentity(type, creator, identifier);
    }
}

// Compares with the process number recorded at start; a failure of either call counts as not being
// in front.
Boolean IsFrontProcess() {
    ProcessSerialNumber front{};
    Boolean same = false;
    return GetFrontProcess(&front) == noErr &&
           SameProcess(&front, &ApplicationInfo.processNumber, &same) == noErr && same;
}

Boolean FindProcessBySignature(OSType signature, OSType processType, ProcessSerialNumber& psn) {
    // The backslashes keep the question marks from forming a trigraph with the closing quote.
    if (processType != 0 || signature != '\?\?\?\?') {
        // Only a declared process has a type or a signature: its declaration
        // is all there is to read. Walking every process of the user costs
        // tens of milliseconds, and this runs after every download.
        for (const auto& [pid, identity] : DeclaredProcessIdentities())
            if (identity.type == processType && identity.signature == signature &&
                GetProcessForPID(pid, &psn) == noErr)
                return true;
        // A full walk could add nothing here, since an undeclared process has no such type or
        // signature.
        return false;
    }
    // kNoProcess makes GetNextProcess begin with the first process; each call then moves walk on,
    // so `continue` cannot repeat an entry.
    ProcessSerialNumber walk{0, kNoProcess};
    while (GetNextProcess(&walk) == noErr) {
        ProcessInfoRec info{};
        // The Process Manager expects the record's length to be set before the call.
        info.processInfoLength = sizeof info;
        // A process can end between being listed and being asked about, so a failure skips it and
        // does not end the search.
        if (GetProcessInformation(&walk, &info) != noErr)
            continue;
        if (info.processType == processType && info.processSignature == signature) {
            psn = walk;
            return true;
        }
    }
    return false;
}

// The search works on a local serial number, so psn keeps its old value unless a match is found.
Boolean FindProcessByBundleID(CFStringRef bundleID, ProcessSerialNumber& psn) {
    if (!bundleID)
        return false;
    // Only a declared process has a bundle identifier.
    for (SInt32 pid : DeclaredProcesses()) {
        ProcessSerialNumber walk{};
        if (GetProcessForPID(pid, &walk) != noErr)
            continue;
        CFDictionaryRef info =
            ProcessInformationCopyDictionary(&walk, kProcessDictionaryIncludeAllInformationMask);
        if (!info)
            continue;
        CFTypeRef value = CFDictionaryGetValue(info, CFSTR("CFBundleIdentifier"));
        // The value belongs to the dictionary, so the comparison has to finish before the
        // dictionary is released.
        const bool match = value && CFEqual(value, bundleID);
        CFRelease(info);
        if (match) {
            psn = walk;
            return true;
        }
    }
    return false;
}

Boolean FindFinderProcess(ProcessSerialNumber& psn) {
    return FindProcessBySignature(kFinderSignature, kFinderType, psn);
}

void WakeFinder() {
    ProcessSerialNumber finder{};
    if (FindFinderProcess(finder))
        WakeUpProcess(&finder);
}

OSStatus FindApplicationFSRef(const SafeString& bundleID, OSType creator, FSRef& ref) {
    // An empty identifier becomes null and leaves the search to the creator. One that cannot be
    // converted is reported as an error, because passing null for it would widen the search.
    CFStringRef identifier = bundleID.Empty() ? nullptr : NewProcessCFString(bundleID);
    if (!bundleID.Empty() && !identifier)
        return coreFoundationUnknownErr;
    OSStatus err = LSFindApplicationForInfo(creator, identifier, nullptr, &ref, nullptr);
    if (identifier)
        CFRelease(identifier);
    return err;
}

OSStatus FindApplicationSpec(const SafeString& bundleID, OSType creator, FileSpec& spec) {
    FSRef ref{};
    OSStatus err = FindApplicationFSRef(bundleID, creator, ref);
    return err != noErr ? err : FSRefToFileSpec(ref, spec);
}

OSStatus MyLaunchApplication(LaunchParamBlockRec& params) {
    OSStatus err = LaunchApplication(&params);
    if (err == memFullErr) {
        // The flag is set in the caller's block and stays there, so a block that is used again
        // asks for the minimum from its first attempt. Errors other than memFullErr are not
        // retried.
        params.launchControlFlags |= launchUseMinimum;
        err = LaunchApplication(&params);
    }
    return err;
}

OSStatus LaunchApplicationSpec(const FileSpec& application, Boolean toFront) {
    FSRef ref{};
    OSStatus err = FileSpecToFSRef(application, ref);
    if (err != noErr)
        return err;
    LaunchParamBlockRec params{};
    params.launchBlockID = 'LCHB';
    params.launchEPBLength = sizeof params;
    // The two values differ just in bit 0x0200, set when the application is not to come to the
    // front. The launch flags in LaunchOrActivateApplication and OpenWithApplication differ by the
    // same bit.
    params.launchControlFlags = toFront ? 0x4C00 : 0x4E00;
    params.launchAppRef = &ref;
    return MyLaunchApplication(params);
}

OSStatus LaunchOrActivateApplication(const SafeString& bundleID, OSType creator, Boolean toFront) {
    ProcessSerialNumber running{};
    // A creator of 0 skips this check and goes on to the application search, even if the
    // application is running. A running one that need not come forward leaves nothing to do.
    if (creator != 0 && FindProcessBySignature(creator, 'APPL', running))
        return toFront ? SetFrontProcess(&running) : OSStatus(noErr);
    FSRef app{};
    OSStatus err = FindApplicationFSRef(bundleID, creator, app);
    if (err != noErr)
        return err;
    LSLaunchFSRefSpec spec{&app, 0, nullptr, nullptr, LSLaunchFlags(toFront ? 0x800 : 0xA00), nullptr};
    return LSOpenFromRefSpec(&spec, nullptr);
}

OSStatus BuildParameterRecord(SInt32 count, AEParamPair* params, AERecord& record) {
    OSStatus err = AECreateList(nullptr, 0, true, &record);
    // The loop goes on after an error because it must dispose of every descriptor; stopping early
    // would leak the rest. A null params gives an empty record. The caller disposes of the record.
    for (SInt32 i = 0; i < count && params; ++i) {
        if (err == noErr)
            err = AEPutKeyDesc(&record, params[i].keyword, &params[i].descriptor);
        AEDisposeDesc(&params[i].descriptor);
    }
    return err;
}

OSStatus OpenWithApplication(const SafeString& bundleID, const FileSpec& document, SInt32 count,
                             AEParamPair* params, Boolean toFront) {
    FSRef app{}, doc{};
    AERecord record{typeNull, nullptr};
    OSStatus err = FindApplicationFSRef(bundleID, 0, app);
    // Built even when no application was found, because this call is what disposes of the caller's
    // descriptors. The lookup error still takes precedence over a build error.
    const OSStatus built = BuildParameterRecord(count, params, record);
    if (err == noErr)
        err = built;
    if (err == noErr)
        err = FileSpecToFSRef(document, doc);
    if (err == noErr) {
        LSLaunchFSRefSpec spec{&app, 1, &doc, &record, LSLaunchFlags(toFront ? 1 : 0x201), nullptr};
        err = LSOpenFromRefSpec(&spec, nullptr);
    }
    AEDisposeDesc(&record);
    return err;
}

void SendFinderUpdate() {
    ProcessSerialNumber finder{};
    if (!FindFinderProcess(finder))
        return;
    WakeUpProcess(&finder);
    // The result is dropped: a lost notice leaves nothing here to undo.
    SendNoReply(finder, 'fndr', 'fupd', nullptr, kNoTimeOut);
    WakeUpProcess(&finder);
}

namespace {

// The file manager that notices of changed items go to. Downloads end many
// times a second, and each look for the file manager looks at the folder of
// process declarations: one look serves the notices of the second after it.
// A file manager that starts meanwhile hears from the next look on. If the
// folder goes meanwhile, the notices still go to the file manager found last
// (a send to one that has ended fails quietly, as ever), and the next look
// makes the folder again, as every look does.
Boolean FindFinderForNotice(ProcessSerialNumber& psn) {
    using Clock = std::chrono::steady_clock;
    // Guards the four statics below as a group, so that `found` and `finder` are read from the
    // same look.
    static std::mutex lock;
    static bool looked = false;
    static Clock::time_point lookedAt;
    static Boolean found = false;
    static ProcessSerialNumber finder{};
    std::lock_guard<std::mutex> guard(lock);
    const Clock::time_point now = Clock::now();
    // `looked` forces the first look. Failure is remembered too: after a look at 0 ms, calls at
    // 300 and 900 ms reuse its answer, found or not, and one at 1000 ms looks again.
    if (!looked || now - lookedAt >= std::chrono::seconds(1)) {
        found = FindFinderProcess(finder);
        looked = true;
        lookedAt = now;
    }
    psn = finder;
    return found;
}

} // namespace

void SendFinderUpdateForItems(const FileSpec& item) {
    ProcessSerialNumber finder{};
    if (!FindFinderForNotice(finder))
        return;
    AEDescList list{typeNull, nullptr};
    CFURLRef url = nullptr;
    if (AECreateList(nullptr, 0, false, &list) == noErr && FileSpecToCFURLAllowMissing(item, url) == noErr &&
        url) {
        // A URL that does not fit with its closing zero makes the conversion fail, and then no
        // notice is sent.
        char text[4096];
        if (CFStringGetCString(CFURLGetString(url), text, sizeof text, kCFStringEncodingUTF8) &&
            AEPutPtr(&list, 0, typeFileURL, text, Size(std::strlen(text))) == noErr)
            SendNoReply(finder, 'fndr', 'fupd', &list, kNoTimeOut);
    }
    // Released outside the block because the URL exists even when the conversion or the list step
    // after it failed.
    if (url)
        CFRelease(url);
    AEDisposeDesc(&list);
}

// noErr tells that the event was sent, not that the process agreed to quit.
OSStatus SendQuitEvent(const ProcessSerialNumber& psn) {
    return SendNoReply(psn, kCoreEventClass, 'quit', nullptr, 300);
}

OSStatus MySCDynamicStoreCopyProxies(SCDynamicStoreRef store, CFDictionaryRef& proxies) {
    proxies = SCDynamicStoreCopyProxies(store);
    return proxies ? noErr : -1;
}

OSStatus MySCDynamicStoreCopyProxies(CFDictionaryRef& proxies) {
    return MySCDynamicStoreCopyProxies(nullptr, proxies);
}

// The calling thread becomes the one that IsMainThread recognises. Stamping the clock here gives
// the first slice its full length.
void InitThreadYield() {
    gLastYield = NowMicroseconds();
    ThreadID current = kNoThreadID;
    if (GetCurrentThread(&current) == noErr)
        gMainThread = current;
}

void MyYieldToAnyThread() {
    YieldToAnyThread();
    // Stamped after the yield returns, so the time other threads used is not charged to this
    // thread's next slice.
    gLastYield = NowMicroseconds();
}

void YieldIfTimeSliceElapsed(UInt32 limit) {
    const UInt64 elapsed = NowMicroseconds() - gLastYield;
    // The 64-bit test keeps the cast from hiding a long gap: after 2^32 + 5 microseconds, about
    // 71.6 minutes, the low half is 5 and would pass for a fresh slice. A gap exactly equal to the
    // limit does not yield.
    if (elapsed >= (UInt64(1) << 32) || UInt32(elapsed) > limit)
        MyYieldToAnyThread();
}

Boolean IsMainThread() {
    ThreadID current = kNoThreadID;
    // Off the main OS thread the Thread Manager cannot answer: such a thread
    // is an MP task or a thread of a library, never the main thread.
    if (GetCurrentThread(&current) != noErr)
        return false;
    // A cooperative thread runs on the main OS thread but has its own ID, so it gives false here.
    return current == gMainThread;
}
