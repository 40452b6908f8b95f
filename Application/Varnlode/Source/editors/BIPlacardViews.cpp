#include "editors/BIPlacardViews.h"

#include "browser/MyFilePlacard.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "core/StartupRegistry.h"
#include "core/SupportFolders.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "protocols/engine/TransferPreferences.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyNavigation.h"

#include <string_view>

namespace {

// The user domain of the folder lookup (the Folders header clashes with the
// icons header over a name of its own).
constexpr SInt16 kUserFolderDomain = -32763;

HIObjectClassRef gSourceClasses[4] = {};
HIObjectClassRef gDestinationClass = nullptr;
HIObjectClassRef gLocalClasses[4] = {};

const ComponentClass kSourceClasses[] = {
    {kSourceFileComponentClassID, ConstructComponent<BISourceFileView>},
    {kSourceFolderComponentClassID, ConstructComponent<BISourceFolderView>},
    {kSourceObjectComponentClassID, ConstructComponent<BISourceObjectView>},
    {kSourceNetDiskComponentClassID, ConstructComponent<BISourceNetDiskView>}};
const ComponentClass kLocalClasses[] = {{kLocalFileComponentClassID, ConstructComponent<BILocalFileView>},
                                        {kLocalFolderComponentClassID, ConstructComponent<BILocalFolderView>},
                                        {kLocalObjectComponentClassID, ConstructComponent<BILocalObjectView>},
                                        {kLocalhostComponentClassID, ConstructComponent<BILocalhostView>}};

OSStatus SourceStartup(SInt32& component) {
    component = kSourceStartupCode;
    return RegisterComponentClasses(kSourceClasses, 4, gSourceClasses);
}

void SourceShutdown() {
    UnregisterComponentClasses(gSourceClasses, 4);
}

OSStatus DestinationStartup(SInt32& component) {
    component = kDestinationStartupCode;
    return RegisterComponentClass(kDestinationComponentClassID, ConstructComponent<BIDestinationView>,
                                  gDestinationClass);
}

void DestinationShutdown() {
    UnregisterComponentClass(gDestinationClass);
}

OSStatus LocalStartup(SInt32& component) {
    component = kLocalStartupCode;
    return RegisterComponentClasses(kLocalClasses, 4, gLocalClasses);
}

void LocalShutdown() {
    UnregisterComponentClasses(gLocalClasses, 4);
}

// The folder that holds an existing file, or the folder itself; false
// when the item is neither.
Boolean FolderOf(FileSpec& item) {
    Boolean folder = false;
    if (IsFileSpecClear(item) || IsFolder(item, folder) != noErr)
        return false;
    if (folder)
        return true;
    UInt32 parent = 0;
    return GetParentDirID(item, parent) == noErr && MakeFolderFileSpec(item.volume, parent, item) == noErr;
}

Boolean TopFolder(FileSpec& item) {
    SInt16 volume = 0;
    UInt32 dirID = 0;
    return MyFindFolder(kUserFolderDomain, 'root', false, volume, dirID) == noErr &&
           MakeFolderFileSpec(volume, dirID, item) == noErr;
}

} // namespace

// ---- Shared ----

OSStatus BIPlacardView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) == kEventClassFilePlacard &&
        GetEventKind(event) == kEventFilePlacardItemChanged) {
        PostValueChangedEvent();
        return noErr;
    }
    return BIComponentView::HandleEvent(call, event);
}

OSStatus BIPlacardView::Initialize(HIViewRef theView, EventRef event) {
    OSStatus err = BIComponentView::Initialize(theView, event);
    if (err == noErr)
        AddEventType(kEventClassFilePlacard, kEventFilePlacardItemChanged);
    return err;
}

Boolean BIPlacardView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (command.commandID != ChooseCommand())
        return BIComponentView::HandleCommand(command, modifiers, menuContext);
    FileSpec start;
    GetStartItem(start);
    SInt16 volume = kNoNavStartVolume;
    UInt32 folder = 0;
    if (!IsFileSpecClear(start)) {
        Boolean isFolder = false;
        volume = start.volume;
        if (IsFolder(start, isFolder) == noErr && isFolder)
            GetFolderDirID(start, folder);
        else
            folder = start.parent;
    }
    FileSpec chosen;
    ClearFileSpec(chosen);
    OSStatus err = paramErr;
    switch (GetItemKind()) {
    case kItemKindFile:
        err = ChooseFile(volume, folder, nullptr, chosen);
        break;
    case kItemKindFolder:
        err = ChooseFolder(volume, folder, chosen);
        break;
    case kItemKindAny:
        err = ChooseObject(volume, folder, chosen);
        break;
    default:
        break;
    }
    if (err == noErr)
        Chosen(chosen);
    return true;
}

void BIPlacardView::Chosen(const FileSpec& item) {
    MyFilePlacardSetFile(Placard(), item);
}

// ---- Source ----

Boolean BISourceView::Store(BookmarkRecord target) {
    FileSpec item;
    MyFilePlacardGetFile(Placard(), item);
    if (IsFileSpecClear(item))
        return false;
    BookmarkSetFile(target, item);
    return true;
}

void BISourceView::Load(BookmarkRecord source) {
    FileSpec item;
    GetSource(source, item);
    MyFilePlacardSetFile(Placard(), item);
    MyFilePlacardSetKind(Placard(), GetItemKind());
}

void BISourceView::GetSource(CFDictionaryRef source, FileSpec& item) {
    if (!BookmarkGetFile(source, item))
        ClearFileSpec(item);
}

void BISourceFileView::GetSource(CFDictionaryRef source, FileSpec& item) {
    Boolean folder = true;
    if (!BookmarkGetFile(source, item) || IsFolder(item, folder) != noErr || folder)
        ClearFileSpec(item);
}

void BISourceFolderView::GetSource(CFDictionaryRef source, FileSpec& item) {
    if (!BookmarkGetFile(source, item) || !FolderOf(item))
        ClearFileSpec(item);
}

OSStatus BISourceFolderView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    return TextChangeToValueChange(event) ? OSStatus(noErr) : BISourceView::HandleEvent(call, event);
}

OSStatus BISourceFolderView::Initialize(HIViewRef theView, EventRef event) {
    OSStatus err = BISourceView::Initialize(theView, event);
    if (err == noErr)
        WatchTextFields({kSourceFolderFieldID});
    return err;
}

Boolean BISourceFolderView::TypedFolder(FileSpec& item, String255& why) {
    ClearFileSpec(item);
    why.Assign(std::string_view());
    // Read whole, well past what a path holds, so that a long one is
    // refused rather than cut to another folder's path.
    SafeStr<16384> typed;
    GetControlTextString(FindControl(kSourceFolderFieldID), typed);
    std::string_view text = typed.View();
    // A pasted path often brings a line end or blanks around it.
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) {
            why.Assign("The path must not contain control characters.");
            return false;
        }
    String2502 path;
    if (text.size() >= path.capacity) {
        why.Assign("The path is too long.");
        return false;
    }
    path.Assign(text.data(), text.size());
    Boolean isFolder = false;
    OSStatus err = noErr;
    if (text.starts_with("file://")) {
        // A file manager's copied item: the URL's path, on this computer.
        std::string_view rest = text.substr(7);
        if (rest.starts_with("localhost/"))
            rest.remove_prefix(9);
        err = rest.starts_with("/") ? EncodedPathToFileSpec(String2502(rest), item, isFolder)
                                    : OSStatus(fnfErr);
    } else {
        if (text.front() == '~') {
            String2502 expanded;
            ExpandTildePath(path, expanded);
            path = expanded;
        }
        if (!path.View().starts_with("/")) {
            why.Assign("Type the folder's full path, starting with / (or ~ for your home folder).");
            return false;
        }
        err = PathToFileSpec(path, item, isFolder);
    }
    if (err != noErr) {
        ClearFileSpec(item);
        why.Assign("There is no folder at this path.");
        return false;
    }
    if (!isFolder) {
        ClearFileSpec(item);
        why.Assign("This path names a file, not a folder.");
        return false;
    }
    return true;
}

Boolean BISourceFolderView::Store(BookmarkRecord target) {
    FileSpec item;
    String255 why;
    const Boolean found = TypedFolder(item, why);
    ShowMessage(why);
    if (found)
        BookmarkSetFile(target, item);
    return found;
}

void BISourceFolderView::Load(BookmarkRecord source) {
    FileSpec item;
    GetSource(source, item);
    String2502 path;
    if (IsFileSpecClear(item) || FileSpecToPath(item, path) != noErr)
        path.Assign(std::string_view());
    SetControlTextString(FindControl(kSourceFolderFieldID), path);
}

void BISourceFolderView::GetStartItem(FileSpec& item) {
    String255 why;
    if (!TypedFolder(item, why))
        GetSource(GetBookmark(), item);
}

void BISourceFolderView::Chosen(const FileSpec& item) {
    String2502 path;
    if (FileSpecToPath(item, path) != noErr)
        return;
    SetControlTextString(FindControl(kSourceFolderFieldID), path);
    PostValueChangedEvent();
}

// The folder the net disk will make at its first synchronisation, named as
// it will be: by the bookmark's title (its URL's last name unless the user
// named it).
void BISourceNetDiskView::ShowPlaceholder(CFDictionaryRef source) {
    String2502 url;
    String255 name;
    if (BookmarkGetURL(source, url))
        name = BookmarkGetTitleString(source);
    IconRef icon = name.Empty() ? nullptr : GetCachedIconRef('Varn', 'Ndik');
    MyFilePlacardSetIconAndName(Placard(), icon, name);
    if (icon != nullptr)
        ReleaseIconRef(icon);
}

Boolean BISourceNetDiskView::Store(BookmarkRecord target) {
    FileSpec item;
    MyFilePlacardGetFile(Placard(), item);
    // No local folder yet: the net disk makes one when it first syncs.
    if (IsFileSpecClear(item))
        ShowPlaceholder(target);
    else
        BookmarkSetFile(target, item);
    return true;
}

void BISourceNetDiskView::Load(BookmarkRecord source) {
    FileSpec item;
    GetSource(source, item);
    if (!IsFileSpecClear(item))
        MyFilePlacardSetFile(Placard(), item);
    else
        ShowPlaceholder(source);
    MyFilePlacardSetKind(Placard(), kItemKindFolder);
}

// ---- Destination ----

void BIDestinationView::GetDestination(CFDictionaryRef source, FileSpec& item) {
    Boolean folder = false;
    if (BookmarkGetFile(source, item) && IsFolder(item, folder) == noErr && folder)
        return;
    if (GetDownloadsFolder(item) != noErr)
        ClearFileSpec(item);
}

Boolean BIDestinationView::Store(BookmarkRecord target) {
    FileSpec item;
    MyFilePlacardGetFile(Placard(), item);
    if (IsFileSpecClear(item))
        return false;
    BookmarkSetFile(target, item);
    return true;
}

void BIDestinationView::Load(BookmarkRecord source) {
    FileSpec item;
    GetDestination(source, item);
    MyFilePlacardSetFile(Placard(), item);
}

// ---- Local ----

Boolean BILocalView::Store(BookmarkRecord target) {
    FileSpec item;
    MyFilePlacardGetFile(Placard(), item);
    String2502 url;
    if (IsFileSpecClear(item) || FileURLFromFileSpec(item, url) != noErr)
        return false;
    BookmarkSetURL(target, url);
    return true;
}

void BILocalView::Load(BookmarkRecord source) {
    FileSpec item;
    String2502 url;
    Boolean isFolder = false;
    bool found =
        BookmarkGetURL(source, url) && FileURLToFileSpec(url, item, isFolder) == noErr && FolderOf(item);
    if (!found && !TopFolder(item))
        ClearFileSpec(item);
    MyFilePlacardSetFile(Placard(), item);
}

void BILocalView::GetStartItem(FileSpec& item) {
    MyFilePlacardGetFile(Placard(), item);
}

Boolean BILocalhostView::Store(BookmarkRecord target) {
    String2502 url;
    BuildURL(url, kProtocolFile, GetActionKind(), String255(), String2502(), String255(), String255(),
             kURLPlaceholderMode);
    FileSpec top;
    String2502 topURL;
    if (TopFolder(top) && FileURLFromFileSpec(top, topURL) == noErr)
        url = topURL;
    SetURLCodeAction(url, GetActionKind());
    BookmarkSetURL(target, url);
    return true;
}

void BILocalhostView::Load(BookmarkRecord) {}

void RegisterSourceViewStartup() {
    RegisterComponentBaseStartup();
    RegisterStartupShutdown(SourceStartup, SourceShutdown);
}

void RegisterBIDestinationViewStartup() {
    RegisterComponentBaseStartup();
    RegisterStartupShutdown(DestinationStartup, DestinationShutdown);
}

void RegisterLocalViewStartup() {
    RegisterComponentBaseStartup();
    RegisterStartupShutdown(LocalStartup, LocalShutdown);
}
