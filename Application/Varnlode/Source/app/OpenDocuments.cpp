#include "app/OpenDocuments.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFNumber.h"
#include "LaunchServices/LaunchServices.h"
#include "SoftwareUpdate/SoftwareUpdate.h"
#include "app/MenuBarHelperControl.h"
#include "app/PluginMenus.h"
#include "app/Templates.h"
#include "browser/OpeningWindows.h"
#include "browser/VarnlodeView.h"
#include "browser/VarnlodeViewDelegate.h"
#include "core/MyAEHelpers.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "model/BonjourBrowsing.h"
#include "model/BookmarkCollections.h"
#include "model/OpenBehaviour.h"
#include "model/URLPasswordMask.h"
#include "model/URLPaths.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "toolkit/MyAlerts.h"
#include "toolkit/MyHIView.h"
#include "transfers/ActionRequests.h"

#include <QString>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

OpeningUnits gUnits{};
Boolean gMirrorDryRun = false;

// A place bookmark may name a bookmark inside a collection, which may be a
// place bookmark again; one stored naming itself would otherwise recurse
// until the stack ends.
constexpr int kMostPlaceHops = 16;

// Where a bookmark from outside the program came from: a bookmark file, or
// (nil) another program.
struct Outside {
    const FileSpec* file;
};

struct Placement {
    Boolean newTab, newWindow, select;
    MyCarbonEventTarget* target;
    // Set while the bookmark came from outside: what it would do beyond a
    // listing or a fetch waits for the user's yes.
    const Outside* outside = nullptr;
};

struct Results {
    SInt16 returnID = -1;
    VarnlodeView* pane = nullptr;
};

// The collections' places and the classes of their panes.
struct CollectionPlace {
    const char* host;
    CFStringRef classID;
};
const CollectionPlace kCollectionPlaces[] = {
    {"bookmarks", kBookmarksPaneClassID},
    {"bookmarksbar", kBookmarksBarPaneClassID},
    {"scheduledbookmarks", kScheduledBookmarksPaneClassID},
    {"autouploads", kAutoUploadsPaneClassID},
    {"netdisks", kNetDisksPaneClassID},
    {"bonjour", kBonjourPaneClassID},
};

CFStringRef CollectionPaneClass(const SafeString& host) {
    for (const CollectionPlace& place : kCollectionPlaces)
        if (EqualStringsIgnoringCase(host, String255(place.host)))
            return place.classID;
    return nullptr;
}

OSStatus ShownPane(VarnlodeView* pane, Results& results) {
    results.pane = pane;
    return pane != nullptr ? OSStatus(noErr) : OSStatus(kOpenPaneNotShownErr);
}

OSStatus OpenPaneOfClass(CFStringRef classID, CFDictionaryRef bookmark, const Placement& at,
                         Results& results) {
    return ShownPane(OpenViewOfClass(classID, bookmark, at.newTab, at.newWindow, at.select, at.target),
                     results);
}

OSStatus SentRequest(SInt16 id, Results& results) {
    results.returnID = id;
    return id != -1 ? OSStatus(noErr) : OSStatus(kOpenRequestNotSentErr);
}

OSStatus OpenBookmarkAt(CFDictionaryRef bookmark, const Placement& at, Boolean dryRun, int hops,
                        Results& results);

// What a bookmark from outside may do without a question: show a place or a
// listing, fetch into the downloads folder, or nothing at all. Anything that
// names an item of this computer asks, as it would send it or write into it.
Boolean OpensWithoutAsking(ProtocolKind protocol, ActionKind action, const SafeString& path,
                           Boolean hasLocal) {
    if (protocol == kProtocolPlace || action == kActionTM || ActionListsPath(protocol, action, path))
        return true;
    if (hasLocal)
        return false;
    const Boolean fetch = action == kActionDN || action == kActionLD;
    return (IsRemoteFileProtocol(protocol) && fetch) ||
           (IsHTTPProtocol(protocol) && (fetch || action == kActionDW));
}

// How far an action reaches into this computer's item: the question says
// which way the data goes.
const char* QuestionFor(ActionKind action, Boolean hasLocal) {
    if (!hasLocal)
        return "Outside Action";
    switch (action) {
    case kActionUP:
    case kActionNA:
    case kActionAU:
    case kActionMU:
    case kActionNU:
    case kActionDU:
        return "Outside Send";
    case kActionDN:
    case kActionLD:
    case kActionDW:
    case kActionEW:
    case kActionMD:
    case kActionND:
    case kActionDD:
        return "Outside Download";
    case kActionMB:
    case kActionNB:
    case kActionDB:
        return "Outside Both Ways";
    default:
        return "Outside Action";
    }
}

// A name as the question shows it: the characters that change the
// direction or the look of the text around them without showing themselves
// (format characters: U+202E turns "txt.exe" into "exe.txt") are written as
// "<U+202E>", so that what the user reads is the name itself.
std::string ShownName(std::string_view utf8) {
    const QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    std::string shown;
    shown.reserve(utf8.size());
    for (const char32_t c : text.toUcs4()) {
        if (QChar::category(c) == QChar::Other_Format) {
            char escape[16];
            std::snprintf(escape, sizeof escape, "<U+%04X>", unsigned(c));
            shown += escape;
        } else {
            shown += QString::fromUcs4(&c, 1).toStdString();
        }
    }
    return shown;
}

// The item a bookmark from outside names, resolved once: what will really
// be read or written. `link` says whether a symbolic link led there (the
// item, or a folder on its way); `shown` is the target as the question
// shows it.
struct ResolvedItem {
    String2502 given, real;
    Boolean link = false;
};

ResolvedItem ResolveOutsideItem(const FileSpec& item) {
    ResolvedItem r;
    FileSpecToPath(item, r.given);
    r.real = r.given;
    const std::string path = r.given.Str();
    if (char* real = realpath(path.c_str(), nullptr)) {
        r.real.Assign(std::string_view(real));
        std::free(real);
    } else {
        // A link to nothing: where it points is all there is to say.
        struct stat st {};
        char target[4096];
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
            if (n > 0)
                r.real.Assign(std::string_view(target, size_t(n)));
        }
    }
    r.link = !(r.real == r.given);
    return r;
}

// Asks whether to do what a bookmark from outside asks: which action, on
// what server address (its password masked), with which item of this
// computer (the one a link leads to, said to be a link), and where the
// bookmark came from. True only for the user's yes; without windows nobody
// can say it.
Boolean ConfirmOutsideAction(const Outside& outside, const SafeString& url, ActionKind action,
                             const ResolvedItem* item) {
    auto localized = [](CFStringRef english) {
        return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), english, english, nullptr);
    };
    String255 origin;
    CFStringRef from = nullptr;
    if (outside.file != nullptr) {
        CFStringRef format = localized(CFSTR("the bookmark file “%@”"));
        CFStringRef name = nullptr;
        if (format != nullptr && CFStringCreateWithHFSUniStr(outside.file->name, name) == noErr)
            from = CFStringCreateWithFormat(nullptr, nullptr, format, name);
        SafeCFRelease(name);
        SafeCFRelease(format);
    } else {
        from = localized(CFSTR("another program"));
    }
    if (from != nullptr)
        CFStringToPascalString(from, origin);
    SafeCFRelease(from);
    const String2502 shownOrigin(ShownName(origin.View()));
    const String2502 shownURL(ShownName(MaskURLPassword(CopyWithoutURLCode(url).View())));
    std::string local;
    if (item != nullptr) {
        local = ShownName(item->given.View());
        if (item->link) {
            // The question's quotes go round the whole: the link, and where
            // it leads.
            CFStringRef format = localized(CFSTR("%@” is a link to “%@"));
            CFStringRef given = CFStringCreateWithCString(nullptr, local.c_str(), kCFStringEncodingUTF8);
            CFStringRef real = CFStringCreateWithCString(nullptr, ShownName(item->real.View()).c_str(),
                                                         kCFStringEncodingUTF8);
            CFStringRef both = format != nullptr && given != nullptr && real != nullptr
                                   ? CFStringCreateWithFormat(nullptr, nullptr, format, given, real)
                                   : nullptr;
            String2502 text;
            if (both != nullptr) {
                CFStringToPascalString(both, text);
                local = text.Str();
            }
            SafeCFRelease(both);
            SafeCFRelease(real);
            SafeCFRelease(given);
            SafeCFRelease(format);
        }
    }
    const char* key = QuestionFor(action, item != nullptr);
    const String2502 first = item != nullptr && std::string_view(key) != "Outside Action"
                                 ? String2502(local)
                                 : String2502(GetActionName(action).View());
    return ShowAlert(String255("Alerts"), String255(key), first, shownURL, shownOrigin) ==
           kAlertStdAlertOKButton;
}

OSStatus OpenPlace(CFDictionaryRef bookmark, const SafeString& url, const SafeString& host,
                   const Placement& at, Boolean dryRun, int hops, Results& results) {
    if (BookmarkRecord found = CollectionForURL(url)) {
        if (!BookmarkIsFolder(found)) {
            if (hops >= kMostPlaceHops)
                return kOpenPlaceLoopErr;
            return OpenBookmarkAt(found, at, dryRun, hops + 1, results);
        }
        CFStringRef classID = CollectionPaneClass(host);
        return classID != nullptr ? OpenPaneOfClass(classID, found, at, results)
                                  : OSStatus(kOpenPaneNotShownErr);
    }
    auto is = [&host](const char* name) { return EqualStringsIgnoringCase(host, String255(name)); };
    if (is("history"))
        return OpenPaneOfClass(kHistoryPaneClassID, bookmark, at, results);
    if (is("newlisting"))
        return ShownPane(OpenNewListingView(at.newTab, at.newWindow, at.select, at.target), results);
    if (is("newdownload") || is("newupload"))
        return ShownPane(OpenBookmarkInputView(nullptr, 0, is("newdownload") ? kActionDN : kActionUP,
                                               at.newTab, at.newWindow, at.select, at.target),
                         results);
    if (is("preferences")) {
        if (gUnits.showPreferencesWindow == nullptr)
            return kOpenUnitMissingErr;
        gUnits.showPreferencesWindow();
        return noErr;
    }
    if (is("update"))
        return SUSparkleCheckForUpdates(true);
    // "edit" and places the program does not know ask for nothing.
    return noErr;
}

OSStatus OpenNetDisk(CFDictionaryRef bookmark, const Placement& at, Results& results) {
    // The first failure is the one answered; the net disk is made whether
    // or not its pane could be shown.
    const OSStatus shown = OpenPaneOfClass(kNetDisksPaneClassID, bookmark, at, results);
    OSStatus err = kOpenUnitMissingErr;
    if (gUnits.addNetDisk != nullptr && gUnits.startNetDisk != nullptr) {
        CFDictionaryRef netDisk = gUnits.addNetDisk(bookmark);
        err = netDisk != nullptr ? SentRequest(gUnits.startNetDisk(netDisk), results) : OSStatus(noErr);
    }
    return shown != noErr ? shown : err;
}

OSStatus OpenBookmarkAt(CFDictionaryRef bookmark, const Placement& at, Boolean dryRun, int hops,
                        Results& results) {
    if (BookmarkIsBonjourService(bookmark)) {
        // The open goes on once the service is resolved.
        ResolveBonjourService(bookmark, at.newTab, at.newWindow, at.select, 0);
        return noErr;
    }
    String2502 url, path;
    String255 host, user, password;
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    if (!BookmarkGetURL(bookmark, url) || !ParseURL(url, protocol, action, host, path, user, password))
        return paramErr;
    FileSpec local;
    const Boolean hasLocal = BookmarkGetFile(bookmark, local);
    const FileSpec* item = hasLocal ? &local : nullptr;

    if (at.outside != nullptr && !OpensWithoutAsking(protocol, action, path, hasLocal)) {
        // Resolved once: what the question names is what is sent or
        // written, whatever the link is made to point at afterwards.
        const ResolvedItem resolved = hasLocal ? ResolveOutsideItem(local) : ResolvedItem{};
        if (!ConfirmOutsideAction(*at.outside, url, action, hasLocal ? &resolved : nullptr))
            return userCanceledErr;
        Placement confirmed = at;
        confirmed.outside = nullptr;
        if (!resolved.link)
            return OpenBookmarkAt(bookmark, confirmed, dryRun, hops, results);
        FileSpec real;
        Boolean isFolder = false;
        BookmarkRecord copy = CopyBookmark(bookmark);
        if (copy == nullptr || PathToFileSpec(resolved.real, real, isFolder) != noErr) {
            SafeCFRelease(copy);
            return fnfErr;
        }
        BookmarkSetFile(copy, real);
        const OSStatus err = OpenBookmarkAt(copy, confirmed, dryRun, hops, results);
        CFRelease(copy);
        return err;
    }
    if (protocol == kProtocolPlace)
        return OpenPlace(bookmark, url, host, at, dryRun, hops, results);
    if (ActionListsPath(protocol, action, path))
        return ShownPane(OpenListingOfURL(url, at.newTab, at.newWindow, at.select, at.target), results);
    if (IsHTTPProtocol(protocol) && IsGetWebAction(action))
        return SentRequest(SendGetWebSiteRequest(url, item), results);
    if (IsNetDiskBookmarkAction(action))
        return OpenNetDisk(bookmark, at, results);
    if (IsNetDiskAction(action)) {
        if (gUnits.startNetDisk == nullptr)
            return kOpenUnitMissingErr;
        return SentRequest(gUnits.startNetDisk(bookmark), results);
    }
    if (IsMirrorAction(action)) {
        // A mirror needs its local folder: without one nothing is shown or sent.
        if (!hasLocal)
            return paramErr;
        // No report pane is a choice of the preferences, not a failure.
        results.pane =
            OpenMirrorReportView(url, local, dryRun, at.newTab, at.newWindow, at.select, at.target);
        return SentRequest(SendMirrorURLRequest(url, local, dryRun), results);
    }
    if (action == kActionNA) {
        const OSStatus shown = OpenPaneOfClass(kAutoUploadsPaneClassID, bookmark, at, results);
        if (gUnits.addAutoUpload == nullptr)
            return shown != noErr ? shown : OSStatus(kOpenUnitMissingErr);
        gUnits.addAutoUpload(bookmark);
        return shown;
    }
    if (action == kActionTM)
        return noErr;
    if (IsRemoteFileProtocol(protocol))
        return SentRequest(SendRemoteURLCommand(url, item), results);
    if (IsHTTPProtocol(protocol))
        return SentRequest(SendWebURLCommand(url, item), results);
    if (IsFileProtocol(protocol))
        return SentRequest(SendLocalURLCommand(url), results);
    return noErr;
}

// The armed dry-run flag, cleared as it is taken.
Boolean TakeMirrorDryRun() {
    const Boolean dryRun = gMirrorDryRun;
    gMirrorDryRun = false;
    return dryRun;
}

// The item's content type conforms to the type.
Boolean Conforms(CFStringRef type, const char* to) {
    CFStringRef other = CFStringCreateWithCString(nullptr, to, kCFStringEncodingUTF8);
    const Boolean conforms = other != nullptr && UTTypeConformsTo(type, other);
    SafeCFRelease(other);
    return conforms;
}

// Hands the item's file URL to an installer.
template <class Install> Boolean InstallItem(const FileSpec& item, Install install) {
    CFURLRef url = nullptr;
    if (FileSpecToCFURLAllowMissing(item, url) != noErr || url == nullptr)
        return false;
    install(url, false);
    CFRelease(url);
    return true;
}

// Opens the item as its kind says; false when the kind asks for nothing
// the program does.
Boolean OpenItemOfType(const FileSpec& item, CFStringRef type, const OpenBehaviour& how) {
    if (Conforms(type, "com.tamvoro.varnlode.bookmark")) {
        // A document handed over may come from anywhere: what its bookmark
        // asks beyond a listing or a fetch waits for the user's yes.
        if (BookmarkRecord bookmark = ReadBookmarkFile(item)) {
            OpenBookmarkFromOutside(bookmark, how.newTab, how.newWindow, how.select, nullptr, &item);
            CFRelease(bookmark);
        }
        return true;
    }
    if (Conforms(type, "com.tamvoro.varnlode.fileconverter"))
        return InstallItem(item, InstallFileConverter);
    if (Conforms(type, "com.tamvoro.varnlode.template"))
        return InstallItem(item, InstallTemplate);
    if (Conforms(type, "com.tamvoro.varnlode.plugin"))
        return InstallItem(item, InstallPlugin);
    if (Conforms(type, "com.tamvoro.varnlode.partialdownload")) {
        ResumePartialDownloadFile(item);
        return true;
    }
    if (Conforms(type, "public.folder")) {
        String2502 url;
        return FileURLFromFileSpec(item, url) == noErr && SendLocalURLCommand(url) != -1;
    }
    return false;
}

} // namespace

void SetOpeningUnits(const OpeningUnits& units) {
    gUnits = units;
}

OSStatus OpenSpecialWindow(CFDictionaryRef bookmark, Boolean newTab, Boolean newWindow, Boolean select,
                           MyCarbonEventTarget* target, SInt16& returnID, VarnlodeView*& pane) {
    Results results;
    const OSStatus err = OpenBookmarkAt(bookmark, Placement{newTab, newWindow, select, target},
                                        TakeMirrorDryRun(), 0, results);
    returnID = results.returnID;
    pane = results.pane;
    return err;
}

SInt16 OpenBookmark(BookmarkRecord bookmark, Boolean newTab, Boolean newWindow, Boolean select,
                    void* target) {
    SInt16 id = -1;
    VarnlodeView* pane = nullptr;
    OpenSpecialWindow(bookmark, newTab, newWindow, select, static_cast<MyCarbonEventTarget*>(target), id,
                      pane);
    return id;
}

SInt16 OpenBookmarkFromOutside(BookmarkRecord bookmark, Boolean newTab, Boolean newWindow, Boolean select,
                               void* target, const FileSpec* fromFile) {
    Results results;
    const Outside outside{fromFile};
    Placement at{newTab, newWindow, select, static_cast<MyCarbonEventTarget*>(target)};
    at.outside = &outside;
    // A dry run armed for the user's own open is not spent on this one.
    OpenBookmarkAt(bookmark, at, false, 0, results);
    return results.returnID;
}

CFArrayRef OpenBookmarks(CFArrayRef bookmarks, Boolean newTab, Boolean newWindow, Boolean select,
                         void* target) {
    CFMutableArrayRef ids = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (ids == nullptr || bookmarks == nullptr) {
        TakeMirrorDryRun();
        return ids;
    }
    // The whole array is one open: a dry run holds for each of its mirrors.
    const Boolean dryRun = TakeMirrorDryRun();
    Placement at{newTab, newWindow, select, static_cast<MyCarbonEventTarget*>(target)};
    for (CFIndex i = 0; i < CFArrayGetCount(bookmarks); i++) {
        auto bookmark = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(bookmarks, i));
        if (!IsBookmarkRecord(bookmark))
            continue;
        Results results;
        OpenBookmarkAt(bookmark, at, dryRun, 0, results);
        // The rest go into tabs of their own beside the pane just opened,
        // never into that pane, where each would replace the one before.
        if (results.pane != nullptr) {
            at.target = results.pane;
            at.select = false;
            at.newTab = true;
            at.newWindow = false;
        }
        if (results.returnID != -1) {
            const SInt32 value = results.returnID;
            if (CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value)) {
                CFArrayAppendValue(ids, number);
                CFRelease(number);
            }
        }
    }
    return ids;
}

SInt16 OpenBookmarkFile(const FileSpec& file, Boolean newTab, Boolean newWindow, Boolean select,
                        void* target) {
    BookmarkRecord bookmark = ReadBookmarkFile(file);
    if (bookmark == nullptr)
        return -1;
    const SInt16 id = OpenBookmarkHook != nullptr
                          ? OpenBookmarkHook(bookmark, newTab, newWindow, select, target)
                          : SInt16(-1);
    CFRelease(bookmark);
    return id;
}

VarnlodeView* OpenBookmarkEditor(CFDictionaryRef bookmark, Boolean newTab, Boolean newWindow, Boolean select,
                                 MyCarbonEventTarget* target) {
    VarnlodeView* pane = nullptr;
    OSStatus err = CreateVarnlodeViewWith(
        kBookmarkInputPaneClassID,
        [](EventRef event, void* data) {
            auto edited = static_cast<CFDictionaryRef>(data);
            return SetEventParameter(event, kInputEditParam, typeCFTypeRef, sizeof edited, &edited);
        },
        const_cast<void*>(static_cast<const void*>(bookmark)), pane);
    if (err != noErr)
        return nullptr;
    err = ShowPaneInWindow(pane, newTab, newWindow, select, target);
    ReleaseMyHIView(pane);
    return err == noErr ? pane : nullptr;
}

VarnlodeView* EditBookmarkFromModifiers(CFDictionaryRef bookmark, MyCarbonEventTarget* target) {
    const OpenBehaviour how = OpenBehaviourFromModifiers(0);
    return OpenBookmarkEditor(bookmark, false, how.newWindow, true, target);
}

void EditBookmarksFromModifiers(CFArrayRef bookmarks, MyCarbonEventTarget* target) {
    if (bookmarks == nullptr)
        return;
    const OpenBehaviour how = OpenBehaviourFromModifiers(0);
    Placement at{false, how.newWindow, true, target};
    for (CFIndex i = 0; i < CFArrayGetCount(bookmarks); i++) {
        auto bookmark = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(bookmarks, i));
        if (!IsBookmarkRecord(bookmark))
            continue;
        if (VarnlodeView* pane =
                OpenBookmarkEditor(bookmark, at.newTab, at.newWindow, at.select, at.target)) {
            at.target = pane;
            at.select = false;
            at.newTab = !at.newWindow;
        }
    }
}

void SetMirrorDryRun(Boolean dryRun) {
    gMirrorDryRun = dryRun;
}

OSStatus OpenItemByContentType(const FileSpec& given) {
    FileSpec item = given;
    FSRef ref;
    if (ResolveAliasFile(item) != noErr || FileSpecToFSRef(item, ref) != noErr)
        return noErr;
    const OpenBehaviour how = OpenBehaviourFromModifiers(0);
    CFTypeRef type = nullptr;
    const Boolean handled = LSCopyItemAttribute(&ref, kLSRolesAll, kLSItemContentType, &type) == noErr &&
                            type != nullptr && CFGetTypeID(type) == CFStringGetTypeID() &&
                            OpenItemOfType(item, static_cast<CFStringRef>(type), how);
    // Anything else the user may mean to upload.
    if (!handled)
        OpenBookmarkInputViewForFile(item, GetDefaultProtocol(), kActionUP, how.newTab, how.newWindow,
                                     how.select, nullptr);
    SafeCFRelease(type);
    return noErr;
}

OSErr HandleOpenURLReadWriteEvent(const AppleEvent* event, AppleEvent*, SRefCon) {
    String2502 url;
    OSStatus err = GetTextParam(*event, 'ArUR', url);
    if (err != noErr)
        return OSErr(err);
    BookmarkRecord bookmark = NewBookmarkRecordWithURL(url);
    if (bookmark == nullptr)
        return OSErr(memFullErr);
    FileSpec local;
    if (GetFileParam(*event, keyDirectObject, local) == noErr)
        BookmarkSetFile(bookmark, local);
    err = CheckRequiredParams(*event);
    if (err == noErr) {
        const OpenBehaviour how = OpenBehaviourFromModifiers(0);
        OpenBookmark(bookmark, how.newTab, how.newWindow, how.select, nullptr);
    }
    CFRelease(bookmark);
    return OSErr(err);
}

void InstallOpenDocumentsHooks() {
    OpenBookmarkHook = OpenBookmark;
    OpenBookmarkFromOutsideHook = OpenBookmarkFromOutside;
    OpenBookmarksHook = OpenBookmarks;
    MirrorDryRunHook = SetMirrorDryRun;
    EditBookmarksHook = [](CFArrayRef bookmarks, void* target) {
        EditBookmarksFromModifiers(bookmarks, static_cast<MyCarbonEventTarget*>(target));
    };
}
