// Small services over the Process Manager, Launch Services, the Apple Event
// Manager, the proxy settings and the Thread Manager: finding running
// processes and applications, launching and activating them, telling the
// file manager that items changed, asking a process to quit, the facts the
// program records about itself at start, and the yield discipline of long
// loops on cooperative threads.
//
// Main thread and cooperative threads only, except IsMainThread, which any
// thread may ask.
#pragma once

#include "AppleEvents/AppleEvents.h"
#include "CarbonCore/CarbonBase.h"
#include "CarbonCore/Processes.h"
#include "CoreFoundation/CoreFoundation.h"
#include "LaunchServices/LSLaunch.h"
#include "SystemConfiguration/SystemConfiguration.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

// Facts about the program, filled once at start by ReadApplicationInfo.
struct ApplicationInfoRec {
    UInt32 systemVersion;              // BCD; 0x1000 when the system cannot say
    SInt16 applicationResFile;         // the current resource file at that moment
    OSType creator;                    // the main bundle's creator
    ProcessSerialNumber processNumber; // this process
    UInt32 bundleVersion;              // in the 'vers' layout
    Boolean finalRelease;              // the version's stage is final (0x80)
    CFStringRef bundleIdentifier;      // not owned
};
extern ApplicationInfoRec ApplicationInfo;

// Fills ApplicationInfo and declares the program's identity (type, creator,
// bundle identifier) so that other programs of the user find it.
void ReadApplicationInfo();

// Processes and applications.
Boolean IsFrontProcess();
Boolean FindProcessBySignature(OSType signature, OSType processType, ProcessSerialNumber& psn);
Boolean FindProcessByBundleID(CFStringRef bundleID, ProcessSerialNumber& psn);
// The desktop's file manager, when one runs that declares the Finder's
// signature; there is none on most systems.
Boolean FindFinderProcess(ProcessSerialNumber& psn);
void WakeFinder();
// By creator (0: any) and bundle identifier (none when empty).
OSStatus FindApplicationFSRef(const SafeString& bundleID, OSType creator, FSRef& ref);
OSStatus FindApplicationSpec(const SafeString& bundleID, OSType creator, FileSpec& spec);
// LaunchApplication; when memory is short, once more asking for the least.
OSStatus MyLaunchApplication(LaunchParamBlockRec& params);
OSStatus LaunchApplicationSpec(const FileSpec& application, Boolean toFront);
OSStatus LaunchOrActivateApplication(const SafeString& bundleID, OSType creator, Boolean toFront);

// A keyword and the descriptor to put under it.
struct AEParamPair {
    AEKeyword keyword;
    AEDesc descriptor;
};
// A record of the descriptors under their keywords; every descriptor is
// disposed of once put (also after a failure). The first error is returned.
OSStatus BuildParameterRecord(SInt32 count, AEParamPair* params, AERecord& record);
OSStatus OpenWithApplication(const SafeString& bundleID, const FileSpec& document, SInt32 count,
                             AEParamPair* params, Boolean toFront);

// Apple Events to other processes, sent without waiting for a reply.
void SendFinderUpdate();
void SendFinderUpdateForItems(const FileSpec& item);
OSStatus SendQuitEvent(const ProcessSerialNumber& psn);

// The proxy settings; -1 when there are none, else 0 and a dictionary the
// caller releases.
OSStatus MySCDynamicStoreCopyProxies(SCDynamicStoreRef store, CFDictionaryRef& proxies);
// The same without a store session.
OSStatus MySCDynamicStoreCopyProxies(CFDictionaryRef& proxies);

// Cooperative threads. The yield clock is shared: whoever yields restamps it.
void InitThreadYield();
void MyYieldToAnyThread();
// Yields when more than `limit` microseconds have passed since the last yield.
void YieldIfTimeSliceElapsed(UInt32 limit);
// True on the thread recorded at start. An MP task or any other thread that
// the Thread Manager does not know is never the main thread.
Boolean IsMainThread();
