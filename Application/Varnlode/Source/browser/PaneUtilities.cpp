/*
 * Keeps released objects alive until the main loop's next pass, and supplies localized item counts
 * and clipboard helpers to the panes. Start-up creates the list and a dormant timer; DeferRelease
 * adds to the list and arms the timer, which calls FlushDeferredReleases. The text and clipboard
 * routines don't depend on that state and work without the start-up.
 */
#include "browser/PaneUtilities.h"

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/CarbonEvents.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "windows/BookmarkPasteboard.h"

namespace {

CFMutableArrayRef gDeferred = nullptr;
EventLoopTimerRef gTimer = nullptr;

void DeferredReleaseTimer(EventLoopTimerRef, void*) {
    FlushDeferredReleases();
}

// The English format is itself the lookup key. The casts give the variadic call the int that %d
// expects.
CFStringRef FormatLocalized(CFStringRef format, SInt32 first, SInt32 second, Boolean two) {
    CFStringRef localized = CopyLocalizedText(format);
    CFStringRef text = two ? CFStringCreateWithFormat(nullptr, nullptr, localized, int(first), int(second))
                           : CFStringCreateWithFormat(nullptr, nullptr, localized, int(first));
    CFRelease(localized);
    return text;
}

} // namespace

void DeferRelease(CFTypeRef object) {
    if (object == nullptr)
        return;
    // Without both list and timer nothing would ever empty the list, so the reference goes at
    // once.
    if (gDeferred == nullptr || gTimer == nullptr) {
        CFRelease(object);
        return;
    }
    CFArrayAppendValue(gDeferred, object);
    // The array retained the object, so dropping the caller's reference leaves the list as its
    // holder.
    CFRelease(object);
    SetEventLoopTimerNextFireTime(gTimer, kEventDurationNoWait);
}

void FlushDeferredReleases() {
    if (gDeferred == nullptr)
        return;
    // Releasing may end objects whose destruction defers more releases:
    // those wait for the next pass.
    CFArrayRef batch = CFArrayCreateCopy(nullptr, gDeferred);
    // The copy holds its own references, so emptying the list destroys nothing yet; objects end at
    // the release below, when gDeferred can already take new entries.
    CFArrayRemoveAllValues(gDeferred);
    CFRelease(batch);
}

CFIndex CountDeferredReleases() {
    return gDeferred != nullptr ? CFArrayGetCount(gDeferred) : 0;
}

CFStringRef FormatItemCount(SInt32 count, SInt32 selected) {
    // Selection is tested first: 12 items with 2 selected give "2 of 12 selected", and a single
    // selected item gives "1 of 1 selected". No items give "0 items".
    if (selected != 0)
        return FormatLocalized(CFSTR("%d of %d selected"), selected, count, true);
    if (count == 1)
        return FormatLocalized(CFSTR("%d item"), 1, 0, false);
    return FormatLocalized(CFSTR("%d items"), count, 0, false);
}

CFStringRef CopyLocalizedText(CFStringRef english) {
    CFBundleRef bundle = CFBundleGetMainBundle();
    CFStringRef text =
        bundle != nullptr ? CFBundleCopyLocalizedString(bundle, english, english, nullptr) : nullptr;
    // Without a bundle the caller still gets a new string, so it can release the result in every
    // case.
    return text != nullptr ? text : CFStringCreateCopy(nullptr, english);
}

PasteboardRef CopyClearedClipboard() {
    PasteboardRef clipboard = nullptr;
    if (PasteboardCreate(kPasteboardClipboard, &clipboard) != noErr)
        return nullptr;
    // A program that changed the clipboard meanwhile wins: nothing is put.
    if (PasteboardClear(clipboard) != noErr || (PasteboardSynchronize(clipboard) & kPasteboardModified)) {
        CFRelease(clipboard);
        return nullptr;
    }
    return clipboard;
}

OSStatus PutPlainText(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef text) {
    CFDataRef data = nullptr;
    // On success the data is this routine's to release, whether or not the pasteboard takes it.
    OSStatus err = CFStringToCFData(text, kCFStringEncodingUTF8, 0, data);
    if (err != noErr)
        return err;
    err = PasteboardPutItemFlavor(pasteboard, item, kUTF8PlainTextFlavor, data, kPasteboardFlavorNoFlags);
    CFRelease(data);
    return err;
}

OSStatus PaneUtilitiesStartup(SInt32& component) {
    component = kPaneUtilitiesModule;
    // List and timer are each made only if absent, so a repeated start keeps them.
    if (gDeferred == nullptr)
        gDeferred = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (gDeferred == nullptr)
        return memFullErr;
    // Dormant until a deferral arms it.
    if (gTimer == nullptr)
        return InstallEventLoopTimer(GetMainEventLoop(), kEventDurationForever, kEventDurationForever,
                                     NewEventLoopTimerUPP(DeferredReleaseTimer), nullptr, &gTimer);
    return noErr;
}

void PaneUtilitiesShutdown() {
    CFMutableArrayRef list = gDeferred;
    // Cleared before the release, so objects that defer more releases while ending have them done
    // at once. The timer stays installed; if it fires now, the flush finds no list and returns.
    gDeferred = nullptr;
    if (list != nullptr)
        CFRelease(list);
}

void RegisterPaneUtilitiesStartup() {
    RegisterStartupShutdown(PaneUtilitiesStartup, PaneUtilitiesShutdown);
}
