// Window frames and sizes: the process-wide records of frames by name, the
// one placement step every frame passes through, the size limits, and the
// frames file.
#include "toolkit/MyWindow.h"

#include "CarbonCore/Folders.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyNumberTexts.h"
#include "core/MyNumerics.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/SupportFolders.h"
#include "toolkit/MyPropertyLists.h"
#include "toolkit/MyShapesAndSounds.h"
#include "toolkit/MyTimers.h"
#include "toolkit/UnreadableListFiles.h"

#include <vector>

#include <cmath>
#include <string>

namespace {

// Maps "MyWindow Frame <name>" to a frame string such as "100 50 420 300". The module owns it; it
// is null until EnsureRecords or a load creates it, and null again after SaveWindowFrames.
CFMutableDictionaryRef gSavedFrames = nullptr;
// Maps a plain frame name to the plain name used in its place, both without the key prefix.
CFMutableDictionaryRef gEquivalentFrameNames = nullptr;
// A frames file that exists but could not be used: kept aside before the
// first write over it.
std::string gUnusableFramesFile;
// Set by a change and cleared only by a successful write, so a failed write is tried again at the
// next flush.
Boolean gFramesChanged = false;
TimerRecord gFramesWriteTimer{};

// A frame change is on disk this long after it happened (in ticks): a crash
// loses at most what changed meanwhile.
constexpr SInt32 kFramesWriteDelayTicks = 3 * 60;

// The entry for the frame in the dictionaries of CopyState and RestoreState, which do not touch
// the saved frames.
const CFStringRef kWindowFrameKey = CFSTR("WindowFrame");

// The callbacks make the dictionary retain its keys and values, so callers release their own
// references after adding. The result belongs to the caller.
CFMutableDictionaryRef NewDictionary() {
    return CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                     &kCFTypeDictionaryValueCallBacks);
}

// Creates only what is missing, so it can be called at any time without losing records.
void EnsureRecords() {
    if (gSavedFrames == nullptr)
        gSavedFrames = NewDictionary();
    if (gEquivalentFrameNames == nullptr)
        gEquivalentFrameNames = NewDictionary();
}

// The caller releases the result. The name "Doc" gives "MyWindow Frame Doc".
CFStringRef CopyFrameKey(CFStringRef name) {
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("MyWindow Frame %@"), name);
}

// The name a frame is recorded under: its equivalent when it has one.
CFStringRef RecordedName(CFStringRef name) {
    // The result is borrowed, either from the dictionary or from the argument, and must not be
    // released. Only one step is followed: with A standing for B and B for C, A gives B.
    EnsureRecords();
    CFTypeRef equivalent = CFDictionaryGetValue(gEquivalentFrameNames, name);
    return equivalent != nullptr && CFGetTypeID(equivalent) == CFStringGetTypeID()
               ? static_cast<CFStringRef>(equivalent)
               : name;
}

Boolean IsEmptyName(CFStringRef name) {
    return name == nullptr || CFStringGetLength(name) == 0;
}

OSStatus LocateFramesFile(Boolean create, FileSpec& file) {
    return FindFolderPathSpec(kUserDomain, String255("VarnWindow Frames.plist"), create, file);
}

void WriteFramesFileSoon() {
    gFramesChanged = true;
    // The timer is created once, on the first change, and lies dormant until it is given a time.
    // Later changes reuse it, so several of them can go out in one write.
    if (gFramesWriteTimer.timer == nullptr)
        InstallDormantEventLoopTimer(
            -1, [](EventLoopTimerRef, void*) { FlushWindowFrames(); }, nullptr, gFramesWriteTimer);
    SetTimerNextFireTicks(gFramesWriteTimer, kFramesWriteDelayTicks);
}

// A dictionary of strings to strings, else nil.
Boolean IsStringDictionary(CFTypeRef value) {
    // Null has to be ruled out first, since CFGetTypeID needs a real object.
    if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID())
        return false;
    auto dict = static_cast<CFDictionaryRef>(value);
    CFIndex count = CFDictionaryGetCount(dict);
    // CFDictionaryGetKeysAndValues fills the arrays without knowing their size, so they are made
    // to hold exactly count entries. An empty dictionary passes the test.
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
    for (CFIndex i = 0; i < count; ++i)
        if (CFGetTypeID(keys[size_t(i)]) != CFStringGetTypeID() ||
            CFGetTypeID(values[size_t(i)]) != CFStringGetTypeID())
            return false;
    return true;
}

// The records of a frames file: true when it is of a form this module reads
// (the current one, or the older one of frame keys with URLs).
Boolean ReadFrames(CFDictionaryRef root) {
    CFTypeRef saved = CFDictionaryGetValue(root, CFSTR("savedFrames"));
    CFTypeRef equivalents = CFDictionaryGetValue(root, CFSTR("equivalentFrameNames"));
    // Both parts are checked before either is taken over. A missing part is accepted, but one of
    // the wrong kind rejects the whole file.
    if ((saved != nullptr && !IsStringDictionary(saved)) ||
        (equivalents != nullptr && !IsStringDictionary(equivalents)))
        return false;
    // A copy, because the root is read as immutable and is released by the caller. Both records
    // must be null on entry, or the old ones would leak; LoadWindowFrames sees to that.
    if (saved != nullptr)
        gSavedFrames = CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(saved));
    if (equivalents != nullptr)
        gEquivalentFrameNames =
            CFDictionaryCreateMutableCopy(nullptr, 0, static_cast<CFDictionaryRef>(equivalents));
    EnsureRecords();
    // The presence of "savedFrames" marks the current form. Without it the top-level keys
    // themselves are searched for frames.
    if (saved != nullptr)
        return true;
    // The older form: "MyWindow Frame <scheme>://<rest>" becomes
    // "MyWindow Frame <rest>"; everything else of it is dropped.
    CFIndex count = CFDictionaryGetCount(root);
    std::vector<const void*> keys(static_cast<size_t>(count)), values(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(root, keys.data(), values.data());
    const CFStringRef prefix = CFSTR("MyWindow Frame ");
    for (CFIndex i = 0; i < count; ++i) {
        auto key = static_cast<CFStringRef>(keys[size_t(i)]);
        if (CFGetTypeID(key) != CFStringGetTypeID() || !CFStringHasPrefix(key, prefix))
            continue;
        CFIndex length = CFStringGetLength(key), start = CFStringGetLength(prefix);
        CFStringRef rest = CFStringCreateWithSubstring(nullptr, key, CFRangeMake(start, length - start));
        CFRange scheme = rest != nullptr ? CFStringFind(rest, CFSTR("://"), 0) : CFRange{kCFNotFound, 0};
        CFIndex after = scheme.location + scheme.length;
        if (scheme.location != kCFNotFound && after < CFStringGetLength(rest)) {
            // Frames converted before this point stay in gSavedFrames; on a false result
            // LoadWindowFrames throws them away.
            if (CFGetTypeID(values[size_t(i)]) != CFStringGetTypeID()) {
                CFRelease(rest);
                return false; // a record of the wrong kind: the file is not used
            }
            CFStringRef name = CFStringCreateWithSubstring(
                nullptr, rest, CFRangeMake(after, CFStringGetLength(rest) - after));
            CFStringRef newKey = CopyFrameKey(name);
            // Two old keys that differ only in the scheme end up as one record, and the one
            // visited last wins.
            CFDictionarySetValue(gSavedFrames, newKey, values[size_t(i)]);
            CFRelease(newKey);
            CFRelease(name);
        }
        SafeCFRelease(rest);
    }
    return true;
}

} // namespace

// The module's start-up and shutdown.

OSStatus LoadWindowFrames(SInt32& component) {
    component = -27;
    InstallModalRequestHandler();
    // Starts from nothing, so a second load neither leaks the old records nor mixes with them.
    SafeCFRelease(gSavedFrames);
    SafeCFRelease(gEquivalentFrameNames);
    gSavedFrames = gEquivalentFrameNames = nullptr;
    gUnusableFramesFile.clear();
    gFramesChanged = false;
    FileSpec file;
    // A file that cannot be located is no error: the module then starts with empty records.
    if (LocateFramesFile(false, file) == noErr) {
        CFDictionaryRef root = nullptr;
        OSStatus err = ReadDictionaryFile(file, kCFPropertyListImmutable, root);
        // A file that reads as a dictionary but has the wrong contents is treated like an
        // unreadable one. The records are dropped because ReadFrames may have filled them in part.
        if (err == noErr && !ReadFrames(root)) {
            SafeCFRelease(gSavedFrames);
            SafeCFRelease(gEquivalentFrameNames);
            gSavedFrames = gEquivalentFrameNames = nullptr;
            err = coreFoundationUnknownErr;
        }
        if (err != noErr) {
            // Remembered so that FlushWindowFrames can set the file aside before it writes its
            // own.
            gUnusableFramesFile = UnreadableFilePath(file, err);
            DebugLogLine("The window frames file cannot be used; the windows take their own frames.");
        }
        SafeCFRelease(root);
    }
    EnsureRecords();
    // An unusable file costs the recorded frames but never stops the start-up.
    return noErr;
}

void FlushWindowFrames() {
    // Called by the timer and at shutdown. Stopping the timer first keeps a waiting one from
    // firing for changes dealt with here.
    StopTimer(gFramesWriteTimer);
    if (!gFramesChanged || gSavedFrames == nullptr)
        return;
    FileSpec file;
    OSStatus err = LocateFramesFile(true, file);
    // On the first write the file does not exist yet, so fnfErr is expected and the location is
    // still used.
    if (err != noErr && err != fnfErr)
        return;
    if (!gUnusableFramesFile.empty() && KeepUnreadableFileAside(gUnusableFramesFile, file) != noErr)
        return; // never over a file that could not be set aside
    CFMutableDictionaryRef root = NewDictionary();
    CFDictionarySetValue(root, CFSTR("savedFrames"), gSavedFrames);
    CFDictionarySetValue(root, CFSTR("equivalentFrameNames"), gEquivalentFrameNames);
    if (WritePropertyListToFile(file, root) == noErr)
        gFramesChanged = false;
    CFRelease(root);
}

void SaveWindowFrames() {
    // The flush needs the records, so it comes before their release. The timer goes next, so that
    // it cannot fire once they are gone.
    FlushWindowFrames();
    RemoveTimer(gFramesWriteTimer);
    SafeCFRelease(gSavedFrames);
    SafeCFRelease(gEquivalentFrameNames);
    gSavedFrames = gEquivalentFrameNames = nullptr;
    RemoveModalRequestHandler();
}

// Frames of a window.

void MyWindow::SaveFrame(CFStringRef frameName) {
    if (IsEmptyName(frameName))
        return;
    // RecordedName also makes sure the records exist, which the lookup below depends on.
    CFStringRef key = CopyFrameKey(RecordedName(frameName));
    CFStringRef frame = FrameToString();
    if (key != nullptr && frame != nullptr) {
        CFTypeRef old = CFDictionaryGetValue(gSavedFrames, key);
        // A frame equal to the recorded one changes nothing and causes no write to disk.
        if (old == nullptr || CFStringCompare(static_cast<CFStringRef>(old), frame, 0) != kCFCompareEqualTo) {
            CFDictionarySetValue(gSavedFrames, key, frame);
            WriteFramesFileSoon();
        }
    }
    SafeCFRelease(key);
    SafeCFRelease(frame);
}

// The window is placed in either case; the result only tells whether a recorded frame was used.
// Without one, ConstrainFrame gets null and chooses the place itself.
Boolean MyWindow::RestoreFrame(CFStringRef frameName) {
    if (IsEmptyName(frameName)) {
        ConstrainFrame(nullptr);
        return false;
    }
    CFStringRef key = CopyFrameKey(RecordedName(frameName));
    CFTypeRef value = key != nullptr ? CFDictionaryGetValue(gSavedFrames, key) : nullptr;
    Boolean found = value != nullptr && CFGetTypeID(value) == CFStringGetTypeID();
    // The value is only borrowed from gSavedFrames. Placing the window changes its bounds, and a
    // save under the same key meanwhile would release the string while it is in use.
    if (found)
        CFRetain(value);
    SafeCFRelease(key);
    ConstrainFrame(found ? static_cast<CFStringRef>(value) : nullptr);
    if (found)
        CFRelease(value);
    return found;
}

Boolean MyWindow::SetFrameAutosaveName(CFStringRef frameName) {
    // Copied before the old name is released, because the argument may be that very string.
    CFStringRef copy = frameName != nullptr ? CFStringCreateCopy(nullptr, frameName) : nullptr;
    SafeCFRelease(frameAutosaveName);
    frameAutosaveName = copy;
    CFStringRef name = GetFrameAutosaveName();
    Boolean restored = RestoreFrame(name);
    SafeCFRelease(name);
    return restored;
}

// The caller owns the copy and releases it; null means that the window has no name of its own.
CFStringRef MyWindow::GetFrameAutosaveName() {
    return frameAutosaveName != nullptr ? CFStringCreateCopy(nullptr, frameAutosaveName) : nullptr;
}

void MyWindow::SaveFrameNow() {
    CFStringRef name = GetFrameAutosaveName();
    // Without an autosave name this does nothing, since SaveFrame returns on null.
    SaveFrame(name);
    SafeCFRelease(name);
}

// Gives the position and size of the content, not of the whole window, in the order ConstrainFrame
// reads them. Fractions are cut towards zero: 12.7 becomes 12 and -3.5 becomes -3. The caller
// releases the result.
CFStringRef MyWindow::FrameToString() {
    HIRect r = GetContentBounds();
    auto whole = [](CGFloat v) { return int(std::trunc(double(v))); };
    return CFStringCreateWithFormat(nullptr, nullptr, CFSTR("%d %d %d %d"), whole(r.origin.x),
                                    whole(r.origin.y), whole(r.size.width), whole(r.size.height));
}

void MyWindow::SetEquivalentFrameName(CFStringRef frameName, CFStringRef equivalent) {
    // A name standing for itself would add nothing. A frame already recorded under frameName is
    // not moved; later saves and restores simply use the other name.
    if (frameName == nullptr || equivalent == nullptr || CFStringsEqual(frameName, equivalent))
        return;
    EnsureRecords();
    CFDictionarySetValue(gEquivalentFrameNames, frameName, equivalent);
    WriteFramesFileSoon();
}

// A null frame means there is no record, and a first size and place are chosen. Otherwise the
// recorded position is used, with the size checked against the window's limits and the whole
// fitted to a screen.
void MyWindow::ConstrainFrame(CFStringRef frame) {
    EnsureRecords();
    // Four numbers, each up to the next blank; missing or unreadable ones 0.
    CGFloat numbers[4] = {0, 0, 0, 0};
    if (frame != nullptr) {
        SafeStr<255> rest;
        CFStringToPascalString(frame, rest);
        // Each pass cuts one number off the front: "100 50 420 300" gives 100 and leaves "50 420
        // 300" for the next pass.
        for (CGFloat& n : numbers) {
            SafeStr<255> part, after;
            SplitAtFirstChar(rest, ' ', part, after);
            n = CGFloat(StringToInt64(part));
            rest.Assign(after);
        }
    }
    CGFloat x = numbers[0], y = numbers[1], width = numbers[2], height = numbers[3];
    HISize current = GetContentSize();
    WindowConstrainOptions options;
    if (IsResizable()) {
        options = kWindowConstrainMayResize | kWindowConstrainMoveRegardlessOfFit;
        HISize min = MinimumSize(), max = MaximumSize(), ideal = frame != nullptr ? IdealSize() : FirstSize();
        // A size outside the limits gives way to the ideal size, not to the nearest limit. With
        // limits 40 to 10000, a recorded width of 20 and an ideal of 0, the width becomes 0 here
        // and then the current width below. Height is judged on its own.
        if (width < min.width || width > max.width)
            width = ideal.width;
        if (height < min.height || height > max.height)
            height = ideal.height;
        // A window without an ideal size keeps the one it was made with, and
        // no size below the minimum or beyond the maximum is ever applied.
        if (width <= 0)
            width = current.width;
        if (height <= 0)
            height = current.height;
        width = PinFloat(min.width, width, max.width);
        height = PinFloat(min.height, height, max.height);
    } else {
        // A window of fixed size takes only the position from the record.
        options = kWindowConstrainMoveRegardlessOfFit;
        width = current.width;
        height = current.height;
    }
    // Has to come before the screen is looked up, because that choice depends on where the window
    // now lies.
    SetContentBounds(HIRect{{x, y}, {width, height}});
    // Onto the screen that shows most of it; a screen that has gone leaves
    // it on the main one.
    CGRect screen = GetWindowScreenBounds(window);
    // The structure region takes in the title bar and borders, so these are fitted too. Only a
    // resizable window may be made smaller for it.
    ConstrainWindowToScreenBounds(window, kWindowStructureRgn, options, &screen, nullptr);
    MyWindow* front = nullptr;
    if (FindFrontMainWindow(front) && front != this) {
        // Compared after the fitting, which may itself have moved the window. A recorded frame is
        // cascaded only when it would sit exactly on the front main window, while a window without
        // a record is cascaded in any case.
        HIPoint mine = GetStructureBounds().origin, theirs = front->GetStructureBounds().origin;
        if (frame == nullptr || (mine.x == theirs.x && mine.y == theirs.y))
            RepositionRelative(front->GetWindow(), kWindowCascadeOnParentWindow);
    } else if (frame == nullptr) {
        // Reached when there is no other main window in front to cascade from.
        Reposition(kWindowPositionProgramOwn);
    }
}

// The caller owns the dictionary. It retains the frame string, so the local reference is released
// here.
CFMutableDictionaryRef MyWindow::CopyState() {
    CFMutableDictionaryRef state = NewDictionary();
    CFStringRef frame = FrameToString();
    if (frame != nullptr) {
        CFDictionarySetValue(state, kWindowFrameKey, frame);
        CFRelease(frame);
    }
    return state;
}

void MyWindow::RestoreState(CFTypeRef state) {
    // Anything but a dictionary leaves the window where it is. A dictionary without a usable frame
    // string does move it, as ConstrainFrame then places it as new.
    if (state == nullptr || CFGetTypeID(state) != CFDictionaryGetTypeID())
        return;
    CFTypeRef frame = CFDictionaryGetValue(static_cast<CFDictionaryRef>(state), kWindowFrameKey);
    ConstrainFrame(frame != nullptr && CFGetTypeID(frame) == CFStringGetTypeID()
                       ? static_cast<CFStringRef>(frame)
                       : nullptr);
}

// Sizes.

HISize MyWindow::IdealSize() {
    // Zero stands for no preference: ConstrainFrame then keeps the current size.
    return HISize{0, 0};
}
// ConstrainFrame asks for this only when there is no recorded frame.
HISize MyWindow::FirstSize() {
    return IdealSize();
}
HISize MyWindow::AlternateIdealSize() {
    return IdealSize();
}
HISize MyWindow::MinimumSize() {
    // Also the lower bound that ConstrainFrame and the pinned sizes below apply to each dimension.
    return HISize{40, 40};
}
HISize MyWindow::MaximumSize() {
    return HISize{10000, 10000};
}
HISize MyWindow::GetIdealSize() {
    // The default ideal of 0 by 0 comes out as 40 by 40 here, since each dimension is pinned
    // between the limits. ConstrainFrame uses the unpinned IdealSize instead, so that it can still
    // tell a missing preference.
    HISize ideal = IdealSize(), min = GetMinimumSize(), max = GetMaximumSize();
    return HISize{PinFloat(min.width, ideal.width, max.width),
                  PinFloat(min.height, ideal.height, max.height)};
}
HISize MyWindow::GetAlternateIdealSize() {
    HISize ideal = AlternateIdealSize(), min = GetMinimumSize(), max = GetMaximumSize();
    return HISize{PinFloat(min.width, ideal.width, max.width),
                  PinFloat(min.height, ideal.height, max.height)};
}
HISize MyWindow::GetMinimumSize() {
    return MinimumSize();
}
HISize MyWindow::GetMaximumSize() {
    return MaximumSize();
}
