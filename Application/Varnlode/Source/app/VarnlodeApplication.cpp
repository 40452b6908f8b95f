/*
 * Answers the application-wide commands, documents, services and the quit question, and passes
 * what it does not know to MyApplication. A menu command passes through here twice, once to set
 * its item's state and once to run, and both passes must agree on when it is available. A service
 * request from an Apple event is turned into one Carbon service event per item and sent to the
 * application target, where HandleEvent hands it to PerformService. Opening goes through hooks and
 * source procedures that may be null, so each is tested before its call.
 */
#include "app/VarnlodeApplication.h"

#include "CoreFoundation/CFBundle.h"
#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/Menus.h"
#include "VarnlodeKit/VLQuickLook.h"
#include "app/AboutWindow.h"
#include "app/ExternalEditors.h"
#include "app/FileManagers.h"
#include "app/OpenDocuments.h"
#include "browser/OpeningWindows.h"
#include "browser/WebDisplay.h"
#include "core/MyAEHelpers.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyNumerics.h"
#include "core/MyStrings.h"
#include "macbinary/Mytypes.h"
#include "core/StartupRegistry.h"
#include "core/Transcript.h"
#include "core/StringTables.h"
#include "model/BookmarkCollections.h"
#include "model/BookmarkRecord.h"
#include "model/OpenBehaviour.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "protocols/ssh/OpenInTerminal.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyCarbonEventTarget.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyNavigation.h"
#include "toolkit/MyScrapHelpers.h"
#include "toolkit/MyWindow.h"
#include "transfers/MirrorFileCollection.h"
#include "windows/BookmarkPasteboard.h"
#include "windows/PreferencesWindow.h"
#include "windows/TransfersWindow.h"

#include <algorithm>
#include <cstring>

namespace {

// Procedures supplied by other modules, all null until SetQuitQuestionSources runs. Besides the
// quit questions it holds the auto upload procedure that OpenDocuments asks first.
QuitQuestionSources gSources{};
// Set by MarkNextQuitFromSystem and cleared by the next CanQuit, so it covers one quit only.
Boolean gQuitFromSystem = false;

// PerformService's answer when the service's text was read but still is no valid URL after the ftp
// default was applied.
constexpr OSStatus kNoUsableURLErr = -900027;
// The program's help: the bundle's own pages, shown in a tab.
constexpr MenuCommand kHelpCommand = 'VLhp';
const String255 kAlerts("Alerts");

// Commands that open a collection's place.
struct PlaceCommand {
    MenuCommand command;
    // Writes the place's URL into the string it is given; OpenPlace then makes a bookmark of it.
    void (*placeURL)(SafeString& url);
};
// Both the enabling and the handling of a command look here, so a new entry gives a menu item that
// is enabled and opens its place with no other change. These commands are looked up before
// HandleCommand's switch, so a case there with the same code would not be reached.
constexpr PlaceCommand kPlaceCommands[] = {
    {'Bwin', BookmarksPlaceURL},   {'BBwn', BookmarksBarPlaceURL}, {'SSch', ScheduledBookmarksPlaceURL},
    {'Saup', AutoUploadsPlaceURL}, {'Ndik', NetDisksPlaceURL},     {'Bonj', BonjourPlaceURL},
    {'Hist', HistoryPlaceURL},
};

const PlaceCommand* FindPlaceCommand(MenuCommand command) {
    for (const PlaceCommand& place : kPlaceCommands)
        if (place.command == command)
            return &place;
    return nullptr;
}

// Commands that are always there and do their work here.
Boolean IsOwnEnabledCommand(MenuCommand command) {
    // A command listed here is enabled whatever the state of the program. One that depends on the
    // clipboard or a panel belongs in UpdateCommandStatus instead, as 'past' and 'Quik' do.
    switch (command) {
    case 'open':
    case 'Tnsp':
    case 'abou':
    case 'pref':
    case 'Sdnf':
    case kHelpCommand:
    // Items that only hold a submenu or separate others.
    case 'Cfup':
    // These two are enabled although HandleCommand has no case for them; a disabled parent item
    // would keep its submenu out of reach.
    case 'Igno':
        return true;
    default:
        return FindPlaceCommand(command) != nullptr;
    }
}

void SetLocalizedMenuText(HICommandExtended& command, CFStringRef key) {
    // The source is a union, and its menu part is valid only when the command came from a menu. A
    // command from a control would otherwise have its bytes read as a menu reference.
    if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr)
        return;
    // The key is also passed as the default value, so a text without a translation shows the key
    // itself.
    CFStringRef text = CFBundleCopyLocalizedString(CFBundleGetMainBundle(), key, key, nullptr);
    if (text == nullptr)
        return;
    SetMenuItemTextWithCFString(command.source.menu.menuRef, command.source.menu.menuItemIndex, text);
    CFRelease(text);
}

// Like SetLocalizedMenuText, but for a title that is already final and is not looked up in the
// bundle.
void SetMenuText(HICommandExtended& command, const SafeString& title) {
    if ((command.attributes & kHICommandFromMenu) == 0 || command.source.menu.menuRef == nullptr)
        return;
    // The length is passed because the string is counted. Bytes that are not valid UTF-8 give a
    // null string, and the item then keeps its old text.
    CFStringRef text = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(title.Chars()),
                                               title.length, kCFStringEncodingUTF8, false);
    if (text == nullptr)
        return;
    SetMenuItemTextWithCFString(command.source.menu.menuRef, command.source.menu.menuItemIndex, text);
    CFRelease(text);
}

// The modifier keys choose between tab, window and selection, as they do for a pasted bookmark.
void OpenPlace(const PlaceCommand& place, UInt32 modifiers) {
    const OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
    String2502 url;
    place.placeURL(url);
    BookmarkRecord bookmark = NewBookmarkRecordWithURL(url);
    if (bookmark == nullptr)
        return;
    if (OpenBookmarkHook != nullptr)
        OpenBookmarkHook(bookmark, how.newTab, how.newWindow, how.select, nullptr);
    // The record was made here, so it is released here whether or not a hook took it.
    CFRelease(bookmark);
}

// Open: a bookmark file, a queue or a saved listing, chosen by the user and
// handed to the program itself as a document.
void ChooseAndOpenDocument() {
    NavTypeListHandle types = nullptr;
    if (NewNavTypeList(types) != noErr)
        return;
    OSStatus err = NavTypeListAddType(types, 'AURL');
    if (err == noErr)
        err = NavTypeListAddType(types, 'AQUE');
    // Adds ten types by replacing the last character, which is the low byte of the code: for digit
    // '3', 'Pel0' - '0' + '3' is 'Pel3'. The loop stops at the first type that cannot be added,
    // and then no dialog is shown.
    for (char digit = '0'; err == noErr && digit <= '9'; ++digit)
        err = NavTypeListAddType(types, OSType('Pel0') - '0' + OSType(digit));
    FileSpec file;
    // A cancelled dialog and a failed one end alike: nothing is opened and nothing is reported.
    if (err == noErr && ChooseFile(0, 0, types, file) == noErr) {
        AEDesc document;
        MyAEInitializeDesc(document);
        // The file is wrapped in a list because OpenDocuments reads its direct object as one.
        // Sending it to the program itself gives a chosen file the same path as a file opened from
        // the desktop.
        if (MakeFSSpecDesc(file, document) == noErr && WrapDescInList(document) == noErr)
            SendOpenDocumentsToSelf(document);
        MyAEDisposeDesc(document);
    }
    DisposeNavTypeList(types);
}

void ShowDownloadsFolder() {
    FileSpec folder;
    // Either step can fail, and both are reported under the one command name; the file manager is
    // not asked when the folder could not be found.
    OSStatus err = GetDownloadsFolder(folder);
    if (err == noErr)
        err = OpenWithFileManager(folder, true);
    if (err != noErr)
        ReportFailure("kShowDownloadFolderCmd", err);
}

void PasteBookmark(UInt32 modifiers) {
    // Null when the clipboard gives no bookmark, so a clipboard that changed after the menu was
    // updated is harmless here.
    BookmarkRecord bookmark = CopyBookmarkFromClipboard();
    if (bookmark == nullptr)
        return;
    const OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
    if (OpenBookmarkInputViewHook != nullptr)
        OpenBookmarkInputViewHook(bookmark, 0, 0, how.newWindow, how.newTab, how.select, nullptr);
    CFRelease(bookmark);
}

// The item a file service names: its path as the desktop gave it.
OSStatus ServiceItemPath(ScrapRef scrap, FileSpec& spec, String2502& path) {
    OSStatus err = GetScrapFileSpec(scrap, spec);
    if (err == noErr)
        err = FileSpecToPath(spec, path);
    return err;
}

// The user asked for the mark and the item did not get it: said plainly,
// since mirrors would otherwise copy or delete what the user meant to keep
// out of them (they leave it alone for the rest of this run).
void TellMarkFailed(const SafeString& path, Boolean ignore, OSStatus err) {
    // The transcript gets the full path and the error number, the alert only the item's name and
    // the error's text.
    ReportFailureText(std::string(ignore ? "Cannot mark " : "Cannot unmark ") + path.Str() +
                      " for mirrors, error " + std::to_string(err));
    const std::string text = path.Str();
    // Takes what follows the last slash: in "/a/b.txt" the slash is at 2, so the name starts at 3
    // and is "b.txt". A path without a slash is used whole.
    const String255 name(text.substr(text.rfind('/') == std::string::npos ? 0 : text.rfind('/') + 1));
    ShowAlert(kAlerts, String255(ignore ? "Mirror Ignore Failed" : "Mirror Include Failed"), name,
              MacOSErrorString(err), String255());
}

OSStatus EventServiceMessage(EventRef event, CFStringRef& message) {
    return GetEventParameter(event, keyServiceMessageName, typeCFStringRef, nullptr, sizeof message, nullptr,
                             &message);
}

} // namespace

void SetQuitQuestionSources(const QuitQuestionSources& sources) {
    // The struct is copied, so the caller's own may go away; the procedures in it must stay
    // callable until the program ends or others are set.
    gSources = sources;
}

OSStatus VarnlodeApplication::InitApplication() {
    OSStatus err = MyApplication::InitApplication();
    if (err != noErr)
        return err;
    // Service events are added to those this object receives once the base class has set up its
    // own handler; HandleEvent depends on them arriving.
    static const EventTypeSpec kService = {kEventClassService, kEventServicePerform};
    return AddEventTypes(1, &kService);
}

OSStatus VarnlodeApplication::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // Status requests leave here before the general path, because an unanswered one still has to
    // be offered to other handlers and perhaps greyed.
    if (GetEventClass(event) == kEventClassCommand && GetEventKind(event) == kEventCommandUpdateStatus)
        return UpdateStatusOrDisable(call, event);
    if (GetEventClass(event) == kEventClassService && GetEventKind(event) == kEventServicePerform) {
        // Both parameters must be present. If either is missing, or PerformService does not know
        // the message, the event goes on to the base class.
        CFStringRef message = nullptr;
        ScrapRef scrap = nullptr;
        if (EventServiceMessage(event, message) == noErr && message != nullptr &&
            GetEventParameter(event, kEventParamScrapRef, typeScrapRef, nullptr, sizeof scrap, nullptr,
                              &scrap) == noErr) {
            String255 name;
            CFStringToPascalString(message, name);
            const OSStatus result = PerformService(name, scrap);
            if (result != eventNotHandledErr)
                return result;
        }
    }
    return MyApplication::HandleEvent(call, event);
}

// Runs one service by its message name on the contents of the scrap. The result eventNotHandledErr
// is kept for an unknown name; any other value, an error included, ends the event in HandleEvent.
OSStatus VarnlodeApplication::PerformService(const SafeString& message, ScrapRef scrap) {
    if (message == std::string_view(kGetURLService)) {
        String2502 url;
        OSStatus err = GetScrapString(scrap, url);
        // Text without a scheme is taken as an ftp URL; what still does not
        // read as a URL is refused.
        if (err == noErr) {
            // Rewrites the text in place, so the check that follows and the bookmark both see the
            // completed URL.
            URLFromTextDefaultingToFTP(url);
            if (!IsValidURL(url))
                err = kNoUsableURLErr;
        }
        if (err != noErr) {
            ReportFailureText(
                std::string("VarnlodeApplication.HandleEvent: no URL in the service's text, error ") +
                std::to_string(err));
            return err;
        }
        BookmarkRecord bookmark = NewBookmarkRecordWithURL(url);
        // The URL has passed the check by now, so a missing record is reported as a lack of
        // memory.
        if (bookmark == nullptr)
            return memFullErr;
        // The text came from whatever the user selected: beyond a listing
        // or a fetch, what it asks for waits for the user's yes.
        const OpenBehaviour how = OpenBehaviourFromModifiers(GetCurrentKeyModifiers());
        if (OpenBookmarkFromOutsideHook != nullptr)
            OpenBookmarkFromOutsideHook(bookmark, how.newTab, how.newWindow, how.select, nullptr, nullptr);
        CFRelease(bookmark);
        return noErr;
    }
    if (message == std::string_view(kUploadFileService)) {
        FileSpec file;
        const OSStatus err = GetScrapFileSpec(scrap, file);
        if (err != noErr)
            return err;
        // The keys are read from the keyboard at this moment, since only the message and the scrap
        // are passed in.
        const OpenBehaviour how = OpenBehaviourFromModifiers(GetCurrentKeyModifiers());
        // A null result means no pane came up, and it is turned into an error so that the
        // service's sender learns of it.
        return OpenBookmarkInputViewForFile(file, GetDefaultProtocol(), kActionUP, how.newTab, how.newWindow,
                                            how.select, nullptr) != nullptr
                   ? OSStatus(noErr)
                   : OSStatus(kOpenPaneNotShownErr);
    }
    // Marking and unmarking share one branch: the include message leaves ignore false, and the
    // same call then removes the mark.
    const Boolean ignore = message == std::string_view(kMirrorIgnoreService);
    if (ignore || message == std::string_view(kMirrorIncludeService)) {
        FileSpec file;
        String2502 path;
        OSStatus err = ServiceItemPath(scrap, file, path);
        if (err != noErr)
            return err;
        err = SetMirrorIgnoreAttribute(path.Str().c_str(), ignore);
        // The alert is in addition to the returned error, which still goes back to the sender. A
        // path that could not be read returns earlier without an alert.
        if (err != noErr)
            TellMarkFailed(path, ignore, err);
        return err;
    }
    return eventNotHandledErr;
}

// Decides a command's menu state in three rounds: this object, the handlers installed before it,
// then greying. An answer from either of the first two is final, whether it enabled the item or
// not.
OSStatus VarnlodeApplication::UpdateStatusOrDisable(EventHandlerCallRef call, EventRef event) {
    // This object's table, then the other owners of application commands
    // (installed on the application before it, so they come after it).
    OSStatus answer = MyApplication::HandleEvent(call, event);
    // Calling the next handler from here, instead of returning, lets this function see whether
    // anybody answered. Greying before this call would disable items that other owners handle.
    if (answer == eventNotHandledErr)
        answer = CallNextEventHandler(call, event);
    if (answer != eventNotHandledErr)
        return answer;
    // Nobody took the command: its item would do nothing, so it is greyed
    // (and a contextual menu hides it). The system's own commands and the
    // reserved ones stay unanswered for whoever decides them.
    HICommandExtended command{};
    // A status event without a readable command is also left alone, as there is no item to grey.
    if (GetEventParamHICommand(event, kEventParamDirectObject, command) != noErr ||
        IsSystemCommandID(command) || HasReservedCommandPrefix(command.commandID))
        return eventNotHandledErr;
    SetCommandSourceEnabled(command, false);
    return noErr;
}

// Returns true when the state is settled here. Cases that break may have changed the item's text,
// but leave enabling it to the base class or a later handler.
Boolean VarnlodeApplication::UpdateCommandStatus(HICommandExtended& command) {
    const MenuCommand id = command.commandID;
    if (IsOwnEnabledCommand(id)) {
        SetCommandSourceEnabled(command, true);
        return true;
    }
    switch (id) {
    case 'past':
        if (!ClipboardHasBookmarkOrURL())
            break;
        SetCommandSourceEnabled(command, true);
        return true;
    case 'Quik': {
        // One command both opens and closes the panel. Its text is set in either state, so an item
        // that last read Close Quick Look is turned back once the panel is gone.
        const Boolean visible = VLIsQuickLookPanelVisible();
        SetLocalizedMenuText(command, visible ? CFSTR("Close Quick Look") : CFSTR("Quick Look"));
        if (!visible)
            break; // a window with a selection opens it
        SetCommandSourceEnabled(command, true);
        return true;
    }
    case 'Oter': {
        String255 title;
        // The title is made at each update, so the item follows the current answer of
        // GetOpenInTerminalMenuTitle.
        GetOpenInTerminalMenuTitle(title);
        SetMenuText(command, title);
        break;
    }
    case 'Czip':
        SetLocalizedMenuText(command, CFSTR("Compress"));
        break;
    default:
        break;
    }
    return MyApplication::UpdateCommandStatus(command);
}

// Runs a command and returns true when it was taken. The conditions on 'past' and 'Quik' repeat
// those of UpdateCommandStatus, because a command can arrive without its menu item having been
// updated just before.
Boolean VarnlodeApplication::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    const MenuCommand id = command.commandID;
    if (const PlaceCommand* place = FindPlaceCommand(id)) {
        OpenPlace(*place, modifiers);
        return true;
    }
    switch (id) {
    case 'open':
        ChooseAndOpenDocument();
        return true;
    case 'past':
        if (!ClipboardHasBookmarkOrURL())
            break;
        PasteBookmark(modifiers);
        return true;
    case 'Tnsp':
        ShowTranscriptWindow();
        return true;
    case 'abou':
        ShowAboutWindow();
        return true;
    case 'pref':
        ShowPreferencesWindow();
        return true;
    case 'Sdnf':
        ShowDownloadsFolder();
        return true;
    case kHelpCommand: {
        // In a new tab of the front window, or a window of its own when the
        // keys held ask for one.
        const OpenBehaviour how = OpenBehaviourFromModifiers(modifiers);
        OpenWebDisplay(CFSTR("Help"), !how.newWindow, how.newWindow, true, nullptr);
        return true;
    }
    case 'Quik':
        // Only closing is done here; with no panel up the command goes on to the base class, as
        // its status request did.
        if (!VLIsQuickLookPanelVisible())
            break;
        VLCloseQuickLookPanel();
        return true;
    default:
        break;
    }
    return MyApplication::HandleCommand(command, modifiers, menuContext);
}

// Brings the front window forward if there is one. A new window opens only when there is none and
// the preference does not forbid it.
OSStatus VarnlodeApplication::ReopenApplication(const AppleEvent&) {
    MyWindow* front = nullptr;
    if (GetFrontMyWindow(front))
        front->Select();
    else if (!GetPrefBoolean(String255("DEFAULT"), String255("IgnoreReopenApplicationEvent")))
        NewVarnlodeWindow();
    return noErr;
}

OSStatus VarnlodeApplication::OpenDocuments(const AppleEvent& event, AppleEvent&) {
    AEDescList list;
    OSStatus err = AEGetParamDesc(&event, keyDirectObject, typeAEList, &list);
    if (err != noErr)
        return err;
    long count = 0;
    // A failed count leaves an error that keeps the loop from starting. Apple event lists count
    // from 1, hence the loop's bounds.
    err = AECountItems(&list, &count);
    for (long n = 1; err == noErr && n <= count; ++n) {
        FileSpec item;
        err = GetNthFileSpec(list, n, item);
        if (err != noErr)
            break;
        // Auto upload is asked first, and an item it takes is not opened as well.
        if (gSources.takeAutoUploadItem != nullptr && gSources.takeAutoUploadItem(item))
            continue;
        // An error ends the loop, so later items are not tried while earlier ones stay open.
        // HandleServiceEvent differs: it tries the remaining items too.
        err = OpenItemByContentType(item);
    }
    MyAEDisposeDesc(list);
    return err;
}

void MarkNextQuitFromSystem() {
    gQuitFromSystem = true;
}

// Asks about net disks, then transfers, then unsent edits, and the first refusal ends the quit
// without the later questions. Button 1 goes on with the quit in the net disk alerts, but in the
// other two it shows the transfers window and stops the quit.
SInt32 VarnlodeApplication::CanQuit() {
    if (gQuitFromSystem) {
        // Nobody is there to answer: the questions on the screen are
        // cancelled, and the quit saves what every quit saves.
        gQuitFromSystem = false;
        // Holds only while the base class decides. It is reset afterwards, so if the program stays
        // up, later sheets wait for the user again.
        answerSheetsWithCancel = true;
        const SInt32 answer = MyApplication::CanQuit();
        answerSheetsWithCancel = false;
        return answer;
    }
    const SInt32 disks = gSources.countNetDisksToAskAbout != nullptr ? gSources.countNetDisksToAskAbout() : 0;
    // The question says whether leaving now leaves changes on this disk only.
    const SInt32 unsentDisks = disks > 0 && gSources.countNetDisksWithUnsentChanges != nullptr
                                   ? gSources.countNetDisksWithUnsentChanges()
                                   : 0;
    // Unsent changes take the place of the plain question about mounted disks, so one disk alert
    // at most is shown. With 3 disks of which 1 has unsent changes, the singular unsent alert
    // appears and the number 3 is not mentioned.
    if (unsentDisks > 0) {
        if (unsentDisks == 1 && ShowAlertNoParams(kAlerts, String255("Net Disk Changes Unsent")) != 1)
            return kQuitCancelled;
        if (unsentDisks > 1 && ShowAlert(kAlerts, String255("Net Disks Changes Unsent"),
                                         Numtostr(unsentDisks), String255(), String255()) != 1)
            return kQuitCancelled;
    } else if (disks == 1 && ShowAlertNoParams(kAlerts, String255("Mounted Net Disk")) != 1) {
        return kQuitCancelled;
    } else if (disks > 1 && ShowAlert(kAlerts, String255("Mounted Net Disks"), Numtostr(disks), String255(),
                                      String255()) != 1) {
        return kQuitCancelled;
    }

    SInt32 total = 0, running = 0, failed = 0;
    GetTransferCounts(total, running, failed);
    // A user who let the net disks go is not asked again about their
    // synchronisations, which no transfers window could resume anyway: the
    // next start sends what they were sending.
    if (disks > 0 && gSources.countNetDiskSyncs != nullptr)
        running = std::max<SInt32>(0, running - gSources.countNetDiskSyncs());
    if (running > 0) {
        // Answers 1 and 2 both stop the quit, and 1 also shows the transfers; any other answer
        // lets it continue.
        const SInt16 answer = running == 1 ? ShowAlertNoParams(kAlerts, String255("Ask Quit"))
                                           : ShowAlert(kAlerts, String255("Ask Quits"), Numtostr(running),
                                                       String255(), String255());
        if (answer == 1)
            ShowTransfersWindow();
        if (answer == 1 || answer == 2)
            return kQuitCancelled;
    }

    // A save the editor made that has not reached the server would stay on
    // this disk only: the user may send it (and wait for it) or leave it.
    const SInt32 unsent = CountUnsentEdits();
    if (unsent > 0) {
        const SInt16 answer = unsent == 1 ? ShowAlertNoParams(kAlerts, String255("Upload Last Edit"))
                                          : ShowAlert(kAlerts, String255("Upload Last Edits"),
                                                      Numtostr(unsent), String255(), String255());
        if (answer == 1) {
            // The upload is only begun here. The quit is given up even if it fails, so the edits
            // are not lost sight of, and the user quits again later.
            const OSStatus err = UploadUnsentEdits();
            if (err != noErr)
                ReportFailure("UploadUnsentEdits", err);
            ShowTransfersWindow();
        }
        if (answer == 1 || answer == 2)
            return kQuitCancelled;
    }
    return MyApplication::CanQuit();
}

MyApplication* NewVarnlodeApplication() {
    return new VarnlodeApplication;
}

// Builds the event HandleServiceEvent reads: the items as a list of UTF-8 texts in the direct
// object, and the service's name beside it. The caller owns the event only on noErr; on a later
// failure it is disposed here.
OSStatus MakeServiceEvent(const AEAddressDesc& target, const std::string& message,
                          const std::vector<std::string>& items, AppleEvent& event) {
    OSStatus err = AECreateAppleEvent(kServiceEventClass, kServiceEventID, &target, kAutoGenerateReturnID,
                                      kAnyTransactionID, &event);
    if (err != noErr)
        return err;
    AEDescList list;
    err = AECreateList(nullptr, 0, false, &list);
    // List positions start at 1, so item 0 of the vector goes to position 1. Each text is passed
    // with its byte length and no ending zero.
    for (size_t i = 0; err == noErr && i < items.size(); ++i)
        err = AEPutPtr(&list, long(i + 1), typeUTF8Text, items[i].data(), Size(items[i].size()));
    if (err == noErr)
        err = AEPutParamDesc(&event, keyDirectObject, &list);
    if (err == noErr)
        err =
            AEPutParamPtr(&event, keyServiceMessageName, typeUTF8Text, message.data(), Size(message.size()));
    MyAEDisposeDesc(list);
    if (err != noErr)
        MyAEDisposeDesc(event);
    return err;
}

namespace {

// One item as the service event of the application target, its text on a
// scrap of the program's own.
OSStatus PerformServiceItem(CFStringRef message, const SafeString& item) {
    // Both references start null so that the cleanup at the end can tell which were made, at
    // whatever step the chain stopped.
    ScrapRef scrap = nullptr;
    // The named scrap is cleared as it is fetched, so nothing of the item before remains on it.
    // Using a scrap of its own also leaves the user's clipboard untouched.
    OSStatus err = GetScrapByName(CFSTR("com.tamvoro.varnlode.service"), kScrapClearNamedScrap, &scrap);
    if (err == noErr)
        err = PutScrapString(scrap, item);
    EventRef event = nullptr;
    if (err == noErr)
        err = CreateEvent(nullptr, kEventClassService, kEventServicePerform, 0, kEventAttributeNone, &event);
    // The parameter is the string reference itself, so its address and the size of a reference are
    // passed, matching what EventServiceMessage reads.
    if (err == noErr)
        err = SetEventParameter(event, keyServiceMessageName, typeCFStringRef, sizeof message, &message);
    if (err == noErr)
        err = SetEventParameter(event, kEventParamScrapRef, typeScrapRef, sizeof scrap, &scrap);
    // Sending is synchronous: the handler's result comes back here as the item's result. The scrap
    // may be cleared only after this, since the event carries just a reference to it.
    if (err == noErr)
        err = SendEventToEventTarget(event, GetApplicationEventTarget());
    if (event != nullptr)
        ReleaseEvent(event);
    if (scrap != nullptr)
        ClearScrap(&scrap);
    return err;
}

} // namespace

// Runs the named service once for each item and puts one result in the reply. An event lacking its
// name or list is refused with the error as the return value too; after that, failures are told in
// the reply alone.
OSErr HandleServiceEvent(const AppleEvent* event, AppleEvent* reply, SRefCon) {
    String255 name;
    AEDescList list;
    OSStatus err = GetTextParam(*event, keyServiceMessageName, name);
    if (err == noErr)
        err = AEGetParamDesc(event, keyDirectObject, typeAEList, &list);
    if (err != noErr) {
        // The list has not been obtained on this path, so there is nothing to dispose of.
        PutReplyResult(*reply, err, true);
        return OSErr(err);
    }
    CFStringRef message = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(name.Chars()),
                                                  name.length, kCFStringEncodingUTF8, false);
    long count = 0;
    // A name that is not valid UTF-8 gives no string; it counts as a bad parameter and no item is
    // run.
    err = message != nullptr ? AECountItems(&list, &count) : OSStatus(paramErr);
    OSStatus first = noErr;
    for (long n = 1; err == noErr && n <= count; ++n) {
        String2502 item;
        OSStatus result = GetNthText(list, n, item);
        if (result == noErr)
            result = PerformServiceItem(message, item);
        // Keeps the first failure while the rest still run: results of 0, -43 and -50 give a reply
        // of -43.
        if (first == noErr)
            first = result;
    }
    if (message != nullptr)
        CFRelease(message);
    MyAEDisposeDesc(list);
    // An error from counting or from the name comes before the items' results.
    if (err == noErr)
        err = first;
    PutReplyResult(*reply, err, true);
    return noErr;
}

namespace {

OSStatus ServiceEventsStartup(SInt32&) {
    // The last argument false puts the handler in the application's own table, not the system's;
    // the removal at shutdown has to name the same table, class and id.
    return AEInstallEventHandler(kServiceEventClass, kServiceEventID, HandleServiceEvent, nullptr, false);
}

void ServiceEventsShutdown() {
    AERemoveEventHandler(kServiceEventClass, kServiceEventID, HandleServiceEvent, false);
}

} // namespace

void RegisterVarnlodeApplicationStartup(MyApplication* (**newApplicationObject)()) {
    // The caller's factory pointer is filled in when there is one. The service handler is
    // registered in either case, so passing null gives a program that uses another application
    // object.
    if (newApplicationObject != nullptr)
        *newApplicationObject = NewVarnlodeApplication;
    RegisterStartupShutdown(ServiceEventsStartup, ServiceEventsShutdown);
}
