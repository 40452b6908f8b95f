/*
 * Turns incoming Apple events into transfer actions. Each accepted action event is suspended into
 * an item, and a list of such items goes to NewTransferActionObject. Events that arrive while
 * SelfSendFlag is set gather in one shared list, which a dormant timer hands over when fired; the
 * others get a list of their own at once. URLs sent by other programs are checked first, then
 * either join the same path as a fetch or open in a window. TransferStartup must run before events
 * arrive, since it installs the handlers and the timer.
 */
#include "transfers/ActionEntry.h"

#include "AppleEvents/AERemote.h"

#include "app/TemporaryFiles.h"
#include "CoreFoundation/CFBundle.h"
#include "core/MyAEHelpers.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "core/MyStringUtils.h"
#include "core/MySuspendedEvents.h"
#include "core/Transcript.h"
#include "model/OpenBehaviour.h"
#include "model/URLPasswordMask.h"
#include "model/URLTextServices.h"
#include "core/ServerFlags.h"
#include "core/StartupRegistry.h"
#include "protocols/engine/ProtocolEngine.h"
#include "toolkit/MyAlerts.h"
#include "transfers/ActionEvents.h"
#include "transfers/ActionRequests.h"
#include "transfers/MirrorCache.h"
#include "transfers/MirrorFolderLocks.h"
#include "transfers/MirrorReports.h"
#include "transfers/TransferActionObject.h"
#include "windows/TransfersWindow.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

// Null until TransferStartup sets it to CancelActionItem.
CancelActionProc CancelActionHook = nullptr;
OpenEditDownloadProc OpenDownloadInEditorHook = nullptr;

namespace {

// Null while nothing waits. FlushPendingActions gives the whole list away and empties this before
// it does.
ActionItemList gPending = nullptr;
// While true, HandleActionEvent still appends to gPending but does not fire the timer.
Boolean gHeld = false;
TimerRecord gPendingTimer{};

Boolean IsNetDiskKind(ActionKind kind) {
    return IsNetDiskAction(BaseActionKind(kind));
}

Boolean BeginsWithFetchScheme(const SafeString& text) {
    // The colon is part of each prefix, so "http:" does not match a text that begins with
    // "https:".
    for (const char* scheme :
         {"http:", "https:", "ftp:", "ftps:", "sftp:", "webdav:", "webdavs:", "s3:", "amazons3:"})
        if (BeginsWith(text, String15(scheme), false))
            return true;
    return false;
}

// The URL of a listing or place text as the URL model takes it; false when
// it does not take the text or would make anything else of it.
Boolean WindowURLOfText(const SafeString& text, SafeString& url) {
    // The converted text stays in url even when the result is false; GetURLRefusal tests it again
    // to choose its words.
    url = text;
    URLFromTextDefaultingToFTP(url);
    if (!IsValidURL(url))
        return false;
    // A place shows its pane; anything else is listed or fetched.
    const ActionKind action = URLCodeAction(url);
    const Boolean place = URLCodeProtocol(url) == kProtocolPlace && action == kActionOT;
    return place || action == kActionLI || action == kActionDN;
}

// Opens a listing or place URL in a window, as another program asked: what
// the place holds is shown, and a bookmark it names that would do more than
// list or fetch asks the user first. False when the URL model does not take
// the text or would make anything else of it.
Boolean OpenURLTextInWindow(const SafeString& text) {
    String2502 url;
    if (!WindowURLOfText(text, url))
        return false;
    // True speaks of the text, not of a window: it is also the answer when there is no hook or no
    // bookmark record.
    if (OpenBookmarkFromOutsideHook == nullptr)
        return true;
    BookmarkRecord bookmark = NewBookmarkRecordWithURL(url);
    if (bookmark == nullptr)
        return true;
    const OpenBehaviour b = OpenBehaviourFromModifiers(0);
    OpenBookmarkFromOutsideHook(bookmark, b.newTab, b.newWindow, b.select, nullptr, nullptr);
    CFRelease(bookmark);
    return true;
}

// An escape that decodes to a control character (a NUL, a line break).
Boolean HoldsEscapedControl(const SafeString& text) {
    const std::string_view view = text.View();
    // Written as i + 2 < size because the size is unsigned: size - 2 would wrap round for a text
    // shorter than two bytes.
    for (size_t i = 0; i + 2 < view.size(); ++i) {
        if (view[i] != '%' || !std::isxdigit(UInt8(view[i + 1])) || !std::isxdigit(UInt8(view[i + 2])))
            continue;
        auto digit = [](char c) {
            return std::isdigit(UInt8(c)) ? c - '0' : std::tolower(UInt8(c)) - 'a' + 10;
        };
        // "%0A" gives 0 * 16 + 10 = 10, below 0x20, so it counts as a control; "%41" gives 65 and
        // the search goes on.
        const int value = digit(view[i + 1]) * 16 + digit(view[i + 2]);
        if (value < 0x20 || value == 0x7F)
            return true;
    }
    return false;
}

} // namespace

ActionItemList& PendingActions() {
    return gPending;
}

Boolean PendingActionsHeld() {
    return gHeld;
}

OSErr HandleActionEvent(const AppleEvent* event, AppleEvent* reply, SRefCon refcon) {
    const ActionKind kind = ActionKind(reinterpret_cast<intptr_t>(refcon));
    // Net disk actions never wait in the shared list, even when the program sent them to itself.
    const Boolean pending = SelfSendFlag && !IsNetDiskKind(kind);
    ActionItem item;
    InitSuspendedEvent(item);
    OSStatus err = SuspendCurrentEvent(event, reply, kAENoDispatch, refcon, item);
    if (err != noErr)
        return OSErr(err);
    if (pending) {
        err = AppendActionItem(gPending, item);
        if (err != noErr) {
            // The event is already suspended here, so it is completed with the error; otherwise
            // its sender would be left without an answer.
            CompleteActionItem(item, err, nullptr);
            return OSErr(err);
        }
        if (!gHeld)
            FireTimerNow(gPendingTimer);
        return noErr;
    }
    // A list for this one item. It is disposed of here only when the append fails; otherwise it
    // goes to the new action object.
    ActionItemList alone = nullptr;
    err = AppendActionItem(alone, item);
    if (err != noErr) {
        CompleteActionItem(item, err, nullptr);
        DisposeHandleArray(alone);
        return OSErr(err);
    }
    NewTransferActionObject(alone);
    return noErr;
}

Boolean IsPlainURLText(const SafeString& text, size_t fullLength) {
    // fullLength is the length the sender's text really has. If it differs from what the string
    // holds, the text was cut, and a cut URL could name something else.
    if (fullLength != static_cast<size_t>(text.length))
        return false;
    // Read as UInt8, the bytes of accented and other UTF-8 characters are 0x80 or more and pass;
    // as signed chars they would compare below 0x20.
    for (UInt8 c : text.View())
        if (c < 0x20 || c == 0x7F)
            return false;
    // A kind code in front would choose the action for the sender.
    return !GetURLScheme(text).Empty() && !IsFileURLText(text) && !HoldsEscapedControl(text);
}

// An empty result means the URL is accepted. Otherwise the words are the end of a sentence that
// HandleGetURLEvent begins, so they carry no capital and no full stop. The first test that fails
// gives the reason.
std::string GetURLRefusal(const SafeString& text, size_t fullLength) {
    if (fullLength != static_cast<size_t>(text.length) ||
        std::any_of(text.View().begin(), text.View().end(), [](UInt8 c) { return c < 0x20 || c == 0x7F; }))
        return "it is not a URL of one line within " + std::to_string(text.capacity) + " bytes";
    if (GetURLScheme(text).Empty())
        return "it is not a URL";
    if (IsFileURLText(text))
        return "it names a local file, which other programs may not ask for";
    if (HoldsEscapedControl(text))
        return "it holds an escaped control character";
    if (BeginsWithFetchScheme(text))
        return {};
    String2502 url;
    if (WindowURLOfText(text, url))
        return {};
    return IsKnownSchemeName(GetURLScheme(text)) && IsValidURL(url)
               ? "it asks for more than a fetch, a listing or a place"
               : "it is not a kind of URL Varnlode fetches, lists or shows";
}

std::string URLTextForDisplay(std::string_view text) {
    constexpr size_t kMostShown = 200;
    std::string shown;
    // The password is masked first, while the URL is still whole and as it came; escaping and
    // cutting work on the masked text.
    for (const char c : MaskURLPassword(text)) {
        const UInt8 byte = UInt8(c);
        if (byte < 0x20 || byte == 0x7F) {
            // Room for the percent sign, two hex digits and the closing NUL: a line break becomes
            // "%0A".
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", unsigned(byte));
            shown += escape;
        } else {
            shown += c;
        }
    }
    if (shown.size() > kMostShown) {
        // Cut at the start of a character, never inside one.
        size_t cut = kMostShown;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. If a two-byte "é" lies at 199 and
        // 200, the byte at 200 is such a one, so the cut moves back to 199 and the whole character
        // goes.
        while (cut > 0 && (UInt8(shown[cut]) & 0xC0) == 0x80)
            --cut;
        shown.resize(cut);
        shown += "…";
    }
    return shown;
}

OSErr HandleGetURLEvent(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    String2502 text;
    OSStatus err = GetTextParam(*event, keyDirectObject, text);
    // Asked for without a buffer below, to learn the full length of the text; GetURLRefusal
    // compares it with the length that fitted in the string.
    Size size = 0;
    if (err == noErr)
        AEGetParamPtr(event, keyDirectObject, typeUTF8Text, nullptr, nullptr, 0, &size);
    std::string refusal;
    if (err == noErr) {
        refusal = GetURLRefusal(text, size_t(size));
        if (!refusal.empty()) {
            PostTranscriptString(String2502("The URL “" + URLTextForDisplay(text.View()) +
                                            "” from another program was refused: " + refusal + "."));
            err = kGetURLUnusableTextErr;
        }
    }
    // HandleActionEvent suspends the event and sees to its reply, so this path returns without
    // writing a result here.
    if (err == noErr && BeginsWithFetchScheme(text))
        return HandleActionEvent(event, reply, reinterpret_cast<SRefCon>(intptr_t(kOpenURLActionKind)));
    if (err == noErr && !OpenURLTextInWindow(text))
        err = kGetURLUnusableTextErr;
    if (err == kGetURLUnusableTextErr) {
        // The code's own text would say "not available on this system"; a
        // refused URL says why it was refused.
        String2502 words;
        // A refusal gives its own reason. It is empty when the code came from elsewhere, such as
        // OpenURLTextInWindow, and then the general localized sentence is used.
        if (!refusal.empty()) {
            words.Assign("Varnlode refused the URL: " + refusal + ".");
        } else {
            CFStringRef said = CFBundleCopyLocalizedString(
                CFBundleGetMainBundle(), CFSTR("This is no URL Varnlode can fetch or show."), nullptr, nullptr);
            CFStringToPascalString(said, words);
            SafeCFRelease(said);
        }
        AEPutParamPtr(reply, keyErrorString, typeUTF8Text, words.Chars(), Size(words.length));
    }
    PutReplyResult(*reply, err, true);
    return OSErr(err);
}

OSErr HandleAbandonGetURLEvent(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    SInt32 sender = 0;
    // Requests are found by the sender's process ID, so an event without one is declined before
    // anything is suspended.
    if (AEGetAttributePtr(event, keyOriginalAddressAttr, typeKernelProcessID, nullptr, &sender, sizeof sender,
                          nullptr) != noErr)
        return errAEEventNotHandled;
    ActionItem notice;
    InitSuspendedEvent(notice);
    const OSStatus err = SuspendCurrentEvent(event, reply, kAENoDispatch, nullptr, notice);
    if (err != noErr)
        return OSErr(err);
    // The notice is completed here only when AbandonRequestsOf returns false.
    if (!AbandonRequestsOf(sender, notice))
        CompleteSuspendedEvent(notice, noErr, true);
    return noErr;
}

void FlushPendingActions(EventLoopTimerRef, void*) {
    if (gPending != nullptr) {
        // gPending is emptied before the list is handed over, so a later append starts a new list
        // and does not touch the one given away.
        ActionItemList list = gPending;
        gPending = nullptr;
        NewTransferActionObject(list);
    }
    StopTimer(gPendingTimer);
}

void HoldPendingActions() {
    gHeld = true;
}

void ReleasePendingActions() {
    // Cleared before the timer fires, so later events fire it themselves again. With nothing
    // gathered, the flush finds a null list and only stops the timer.
    gHeld = false;
    FireTimerNow(gPendingTimer);
}

OSStatus TransferStartup(SInt32& component) {
    component = kTransferActionsComponentCode;
    ResetWorkerTable();
    SelfSendFlag = false;
    gPending = nullptr;
    // One handler serves all these events; the action kind travels as the refcon, which
    // HandleActionEvent casts back.
    for (const ActionEventEntry& e : kActionEvents)
        AEInstallEventHandler(kActionEventClass, e.id, HandleActionEvent,
                              reinterpret_cast<SRefCon>(intptr_t(e.kind)), false);
    AEInstallEventHandler(kInternetEventClass, kAEGetURL, HandleGetURLEvent, nullptr, false);
    AEInstallEventHandler(kInternetEventClass, kAEAbandonGetURL, HandleAbandonGetURLEvent, nullptr, false);
    // A sender that went away (killed, or its wait ended) hears nothing of
    // its fetch: the fetch goes, and keeps nothing.
    AERemoteSetSenderGoneProc(AbandonRequestOfGoneSender);
    // Removes a timer left by an earlier startup, so that running this again does not leave two of
    // them.
    RemoveTimer(gPendingTimer);
    InstallDormantEventLoopTimer(1, FlushPendingActions, nullptr, gPendingTimer);
    InstallWorkerScheduler();
    gHeld = false;
    CancelActionHook = CancelActionItem;
    return noErr;
}

void TransferShutdown() {
    // The callback is taken out first, so that a sender going away no longer calls in while the
    // timer and the scheduler are removed.
    AERemoteSetSenderGoneProc(nullptr);
    RemoveTimer(gPendingTimer);
    RemoveWorkerScheduler();
}

void RegisterTransferActionsStartup() {
    RegisterSuspendedEvents();
    RegisterServerFlagsStartup();
    RegisterAlertStartup();
    RegisterProtocolEngineStartup();
    RegisterCallbackRegistry();
    // The workers' listings without a destination go to temporary files.
    RegisterTemporaryFilesStartup();
    // The workers report into the transfers window's rows.
    RegisterTransfersStartup();
    // The mirrors' folder locks, caches and reports.
    RegisterMirrorFolderLocksStartup();
    RegisterMirrorCacheStartup();
    RegisterMirrorReportsStartup();
    // Registered last, after the parts these two procedures and the workers rely on.
    RegisterStartupShutdown(TransferStartup, TransferShutdown);
}
