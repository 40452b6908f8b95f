// Test scaffolding of the listing views (tests and bench/list_view only): a
// private bundle (the program's resources and test descriptions), the
// browser and list-view classes registered once, listings parsed from
// "ls -l" text into FileInfo records as a server's listing is, and a
// delegate that shows such records as a listing pane's would: the name with
// its icon, the date, the size, the kind and the other columns, folders
// that open in place, and a log of what the browser told it.
#pragma once

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/MacWindows.h"
#include "TestSupport/TestSupport.h"
#include "core/ItemReferences.h"
#include "core/MyNumberTexts.h"
#include "core/MyTextHelpers.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "listingviews/ListView.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"
#include "model/FileInfoCollection.h"
#include "model/HostSettings.h"
#include "model/PermissionTexts.h"
#include "protocols/listing/ListFormats.h"
#include "protocols/listing/ListingParser.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyHIViewUtilities.h"

#include <QCollator>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace lvtest {

// A description of three plain columns for the tests of the list view.
inline const char kTestDescription[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>AutoResizeProperty</key><integer>1024</integer>
  <key>Columns</key><array>
    <dict><key>TitleString</key><string>Name</string><key>Mutable</key><true/>
      <key>PropertyType</key><string>ticn</string>
      <key>MinimumWidth</key><integer>50</integer><key>MaximumWidth</key><integer>900</integer>
      <key>InitialWidth</key><integer>220</integer></dict>
    <dict><key>TitleString</key><string>Size</string><key>InitialWidth</key><integer>120</integer></dict>
    <dict><key>TitleString</key><string>Kind</string><key>InitialWidth</key><integer>130</integer>
      <key>MinimumWidth</key><string>not a number</string></dict>
  </array>
</dict></plist>
)";

// No header, no scroll bars, one column that selects only one row.
inline const char kBareDescription[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>HideHeaderButton</key><true/>
  <key>HorizontalScrollbar</key><false/>
  <key>VerticalScrollbar</key><false/>
  <key>SelectOnlyOne</key><true/>
  <key>Columns</key><array><dict><key>TitleString</key><string>Name</string></dict></array>
</dict></plist>
)";

// The program's resources, each linked, beside the tests' own; the bundle
// of every test of this program.
inline const std::string& TestBundle() {
    // The static runs the lambda on the first call only; each later call gets a reference to the
    // same string, so all tests in a process share one folder.
    static const std::string folder = [] {
        namespace fs = std::filesystem;
        std::string made = vltest::MakeTempFolder("listing-bundle") + "/Resources";
        fs::create_directories(made);
        // VARNLODE_SOURCE_DIR must be in the environment before the first call, because the
        // folder's contents are settled then.
        fs::path source = fs::path(std::getenv("VARNLODE_SOURCE_DIR")) / "Resources";
        // Only the top level is walked: a subfolder of Resources becomes one link to the whole
        // subfolder.
        for (const auto& entry : fs::directory_iterator(source))
            fs::create_symlink(entry.path(), fs::path(made) / entry.path().filename());
        // The links are already in place here, so a description added to this group needs a file
        // name that the program's resources don't use.
        vltest::WriteWholeFile(made + "/Test.browser", kTestDescription);
        // The root of this property list is an array where the other descriptions have a
        // dictionary, which gives tests a description of the wrong shape.
        vltest::WriteWholeFile(made + "/Array.browser", "<plist version=\"1.0\"><array/></plist>");
        vltest::WriteWholeFile(made + "/Bare.browser", kBareDescription);
        // Set last, when the folder is complete, and with overwrite on, so a value inherited from
        // the caller's environment is replaced.
        setenv("VARNLODE_RESOURCES", made.c_str(), 1);
        return made;
    }();
    return folder;
}

// The desktop the listing tests see (Adwaita icons, English kinds), the
// string tables, the icon cache, and the browser and list-view classes.
inline bool StartListingViews() {
    // The outcome is kept as well as the work: after a failure every later call returns false
    // without trying again.
    static const bool started = [] {
        // Comes first so that VARNLODE_RESOURCES already names the test bundle when the tables and
        // caches below are loaded.
        TestBundle();
        setenv("XDG_DATA_DIRS", "/usr/share", 1);
        setenv("LANGUAGE", "en", 1);
        vltest::InstallProgramMimeTypes();
        UseTestAppearance();
        // This replaces Qt's search list, so themes in a user's own folders are not searched;
        // hicolor is asked for icons that Adwaita lacks.
        QIcon::setThemeSearchPaths({"/usr/share/icons"});
        QIcon::setFallbackThemeName("hicolor");
        QIcon::setThemeName("Adwaita");
        if (InitStringTables() != noErr)
            return false;
        for (const char* name : {"RezStrings", "NonLocalizedStrings", "FileListType", "MyStrNums"})
            LoadStringTable(String255(name));
        SInt32 code = 0;
        if (IconCacheStartup(code) != noErr)
            return false;
        // Both registrations precede RunStartupProcedures, whose result is the last condition for
        // a successful start.
        RegisterDataBrowserStartup();
        RegisterListViewCreator();
        return RunStartupProcedures(code) == noErr;
    }();
    return started;
}

// The records a listing of "ls -l" lines parses into, for a server's folder.
inline FileInfoCollection* ParseLsListing(const std::string& lines, const std::string& folder = "/pub",
                                          ProtocolKind protocol = kProtocolFTP) {
    // The formats and the host settings are loaded once for all listings. If the formats fail, the
    // host settings are not started, and every call returns null.
    static const bool ready = [] {
        SInt32 code = 0;
        return LoadListFormats(code) == noErr && HostSettingsStartup(code) == noErr;
    }();
    if (!ready)
        return nullptr;
    // The parser takes a file rather than a string, so the text is written out and its path turned
    // into a FileSpec first.
    std::string path = vltest::MakeTempFolder("listing") + "/listing";
    vltest::WriteWholeFile(path, lines);
    FileSpec spec{};
    Boolean isFolder = false;
    if (PathToFileSpec(String2502(path), spec, isFolder) != noErr)
        return nullptr;
    // Stays null unless ParseListing sets it, so callers should be ready for null. Nothing here
    // frees the collection; it is handed to the caller.
    FileInfoCollection* entries = nullptr;
    Boolean unparsed = false, recursive = false;
    SInt32 unread = 0;
    // The unparsed flag, the count of unread lines and the recursive flag are not passed on: a
    // caller learns only which records came out. The host is the one MakeInfo uses and
    // MatchesFindText searches.
    ParseListing(spec, protocol, entries, unparsed, unread, String255("example.com"), String2502(folder),
                 String255("u"), String255(""), String2502("/home/u"), kLinkKindByName, String2502("^$"),
                 recursive);
    return entries;
}

// A record of a folder's item, for records made without a listing.
inline FileInfo MakeInfo(const std::string& name, SInt64 size, double date, bool folder = false,
                         const std::string& folderPath = "/pub") {
    FileInfo info;
    // Gives the fields not assigned below their starting values.
    InitFileInfo(info);
    info.name = String255(name.c_str());
    // With the default folder, "a.txt" gets the path "/pub/a.txt". FileListDelegate finds an
    // item's parent by cutting this path at its last slash, so folderPath should have no slash at
    // its end.
    info.path = String2502((folderPath + "/" + name).c_str());
    info.size = size;
    info.date = date;
    info.protocol = kProtocolFTP;
    // The action, not the permissions, is what makes FileListDelegate treat the record as a
    // folder: anything other than kActionDN counts as one.
    info.action = folder ? kActionLI : kActionDN;
    info.host = String255("example.com");
    // Octal modes: 0755 is rwxr-xr-x and 0644 is rw-r--r--.
    info.permissions = folder ? 0755 : 0644;
    info.owner = String255("ftp");
    info.group = String255("ftp");
    return info;
}

// Shows FileInfo records: item n is record n of the collection. Folders
// open in place with the records whose path lies directly below theirs.
// Orders as a listing does: names by the user's collation (digit runs by
// value), unknown sizes as -1, ties by name.
class FileListDelegate : public MyDataBrowserDelegate {
public:
    // What the delegate needs of a record for ordering, finding and nesting, worked out once in
    // the constructor. The two sort keys spare CompareItems from collating strings on each
    // comparison.
    struct Entry {
        std::string name;
        std::string path;
        std::string parentPath;
        std::string kind;
        SInt64 size = 0;
        double date = 0;
        bool folder = false;
        ProtocolKind protocol = 0;
        UInt32 flags = 0;
        // The item number of the enclosing folder, or 0 for the top level.
        DataBrowserItemID parent = 0;
        // QCollatorSortKey has no public default constructor, so both keys start as the key of an
        // empty string and are replaced in the constructor.
        QCollatorSortKey nameKey = QCollator().sortKey(QString());
        QCollatorSortKey kindKey = QCollator().sortKey(QString());
    };

    // The records are read at once; the collection stays the caller's.
    explicit FileListDelegate(FileInfoCollection* files, const std::string& top = "/pub") {
        Init();
        // The locale is fixed so that the order doesn't follow the machine's language. Numeric
        // mode puts photo9.jpg before photo10.jpg, and ignoring case puts docs before Pictures.
        // All three settings must precede the sortKey calls below, since a key is built with the
        // settings in force at that time.
        collator.setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        collator.setNumericMode(true);
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        // A null collection is allowed and gives a delegate without items.
        SInt32 count = files != nullptr ? files->Count() : 0;
        entries.reserve(size_t(count));
        std::map<std::string, DataBrowserItemID> folders;
        FileInfo info;
        // Records count from 1 and the vector from 0, so record i lands at index i - 1. Each pass
        // must push exactly one entry, or the item numbers would no longer match the records.
        for (SInt32 i = 1; i <= count; i++) {
            files->GetFileInfo(i, info);
            Entry e;
            e.name = info.name.Str();
            e.path = info.path.Str();
            // "/pub/docs/a.txt" gives "/pub/docs", and "/pub/docs" gives "/pub".
            e.parentPath = e.path.substr(0, e.path.rfind('/'));
            e.size = info.size;
            e.date = info.date;
            e.folder = info.action != kActionDN;
            e.protocol = info.protocol;
            e.flags = info.flags;
            // Icon and kind come from one call. Only the kind is kept here, so the icon reference
            // is released straight away; GetItemData fetches the icon again when it is to be
            // shown.
            IconRef icon = nullptr;
            SafeStr<255> kind;
            GetListingItemIconAndKind(info.protocol, icon, kind, info.path,
                                      e.folder ? kListingItemFolder : 0);
            SafeReleaseIconRef(icon);
            e.kind = kind.Str();
            e.nameKey = collator.sortKey(QString::fromUtf8(e.name.c_str()));
            e.kindKey = collator.sortKey(QString::fromUtf8(e.kind.c_str()));
            // Maps a folder's path to its item number for the second pass. Should two folders have
            // the same path, the later one takes the place.
            if (e.folder)
                folders[e.path] = DataBrowserItemID(i);
            entries.push_back(std::move(e));
        }
        // Parents need a pass of their own, because a folder may come later in the collection than
        // the items inside it.
        for (size_t i = 0; i < entries.size(); i++) {
            auto found = folders.find(entries[i].parentPath);
            // If "/pub/docs" is record 1, "/pub/docs/a.txt" gets parent 1. "/pub/README" gets 0
            // because its parent is the top, even when the top folder has a record itself. An item
            // whose folder has no record also gets 0 and so appears at the top level.
            entries[i].parent = found != folders.end() && entries[i].parentPath != top ? found->second : 0;
        }
        // GetItemData reads full records through this pointer whenever a cell is filled, so the
        // collection must outlive that use and keep its numbering.
        records = files;
    }

    // Items of the top folder (parent 0) or of a folder.
    std::vector<DataBrowserItemID> ChildrenOf(DataBrowserItemID parent) const {
        // Scans all entries, so the result is in record order, not in sorted order; it is empty
        // for an item that is no one's parent.
        std::vector<DataBrowserItemID> out;
        for (size_t i = 0; i < entries.size(); i++)
            if (entries[i].parent == parent)
                out.push_back(DataBrowserItemID(i + 1));
        return out;
    }
    const Entry* At(DataBrowserItemID item) const {
        // Item 0 and numbers past the last entry give null, and the other methods rely on this as
        // their range check.
        return item >= 1 && item <= entries.size() ? &entries[item - 1] : nullptr;
    }
    DataBrowserItemID Named(const std::string& name) const {
        // The first record of that name wins, whatever folder it is in. The 0 for a name not found
        // is also the number of the top level, so a test should check for it before using the
        // result.
        for (size_t i = 0; i < entries.size(); i++)
            if (entries[i].name == name)
                return DataBrowserItemID(i + 1);
        return 0;
    }
    void Log(const std::string& line) {
        // Switching logging off drops new lines but keeps those already recorded.
        if (logging)
            log.push_back(line);
    }
    static std::string N(DataBrowserItemID item) { return std::to_string(item); }

    void GetItemData(DataBrowserItemID item, DataBrowserPropertyID property,
                     DataBrowserItemDataRef data) override {
        FileInfo info;
        // Entries exist only if a collection was given, so this check also ensures that records is
        // not null below.
        if (At(item) == nullptr)
            return;
        records->GetFileInfo(SInt32(item), info);
        const Entry& e = *At(item);
        switch (property) {
        // The numbers from 1024 to 1032 name the columns: name, date, size, kind, permissions,
        // owner, group, host and path. CompareItems and IncludeColumn use the same numbers, so a
        // change here must be made there too.
        case 1024: {
            IconRef icon = nullptr;
            SafeStr<255> kind;
            GetListingItemIconAndKind(info.protocol, icon, kind, info.path,
                                      e.folder ? kListingItemFolder : 0);
            SetDataBrowserItemIconAndText(data, icon, info.name);
            // The reference is given back only after the icon has been set in the cell.
            SafeReleaseIconRef(icon);
            break;
        }
        case 1025:
            SetItemDataDate(data, info.date);
            break;
        case 1026:
            // Any negative size is shown as "--", while 0 is formatted as a real size.
            // MatchesFindText builds the same text, so that a search finds what the column shows.
            MySetDataBrowserItemDataText(data, info.size < 0 ? String255("--") : FormatSizeText(info.size));
            break;
        case 1027:
            MySetDataBrowserItemDataText(data, String255(e.kind.c_str()));
            break;
        case 1028:
            MySetDataBrowserItemDataText(data, PermissionsToSymbolicText(info.permissions));
            break;
        case 1029:
            MySetDataBrowserItemDataText(data, info.owner);
            break;
        case 1030:
            MySetDataBrowserItemDataText(data, info.group);
            break;
        case 1031:
            MySetDataBrowserItemDataText(data, info.host);
            break;
        case 1032:
            MySetDataBrowserItemDataText(data, info.path);
            break;
        // Other properties leave the data as it came.
        default:
            break;
        }
    }
    void GetItemIdentity(DataBrowserItemID item, IconRef& icon, SafeString& name) override {
        if (const Entry* e = At(item)) {
            name.Assign(e->name.c_str());
            // This delegate gives a name without an icon here; IconListDelegate overrides the
            // method to supply one.
            icon = nullptr;
        }
    }
    // Answers whether a comes strictly before b, so two items that are equal in every key give
    // false in both directions, as a sort requires.
    Boolean CompareItems(DataBrowserItemID a, DataBrowserItemID b, DataBrowserPropertyID property) override {
        const Entry *x = At(a), *y = At(b);
        // Numbers without an entry can't be compared by content, so the item numbers decide.
        if (x == nullptr || y == nullptr)
            return a < b;
        int order = 0;
        switch (property) {
        case 1025:
            order = x->date < y->date ? -1 : x->date > y->date ? 1 : 0;
            break;
        case 1026: {
            // All negative sizes fold to -1: they tie with each other and come before an empty
            // file of size 0.
            SInt64 sx = x->size < 0 ? -1 : x->size, sy = y->size < 0 ? -1 : y->size;
            order = sx < sy ? -1 : sx > sy ? 1 : 0;
            break;
        }
        case 1027:
            order = x->kindKey.compare(y->kindKey);
            break;
        // The name column and those without a case of their own leave the order at 0, so the name
        // key below decides.
        default:
            break;
        }
        // photo10.jpg and photo9.jpg in the sample are both 9000 bytes, so sorting by size ties
        // and the name key puts photo9.jpg first.
        if (order == 0)
            order = x->nameKey.compare(y->nameKey);
        return order < 0;
    }
    Boolean IsContainer(DataBrowserItemID item) override {
        // Item 0, the top level, has no entry but does hold items, so it is named separately.
        return item == 0 || (At(item) != nullptr && At(item)->folder);
    }
    DataBrowserItemID GetParent(DataBrowserItemID item) override {
        return At(item) != nullptr ? At(item)->parent : 0;
    }
    Boolean IsEditable(DataBrowserItemID item) override { return At(item) != nullptr && editable; }
    Boolean RenameItem(DataBrowserItemID item, DataBrowserPropertyID, const SafeString& text) override {
        // The attempt is logged and refused: neither the entry nor the record takes the new name.
        Log("rename " + N(item) + " " + text.Str());
        return false;
    }
    Boolean IncludeColumn(DataBrowserPropertyID column) override {
        // The first four columns are always accepted; a test that wants one from 1028 on lists it
        // in extraColumns.
        return column <= 1027 ||
               std::find(extraColumns.begin(), extraColumns.end(), column) != extraColumns.end();
    }
    Boolean IsTabNavigationEnabled() override { return true; }
    void GetNavigationName(DataBrowserItemID item, SafeString& name) override {
        if (const Entry* e = At(item))
            name.Assign(e->name.c_str());
    }
    // As a listing finds: the name, then in the list style the size text,
    // the kind, the host and the path, each holding the text in any case.
    Boolean MatchesFindText(DataBrowserItemID item, const SafeString& text) override {
        const Entry* e = At(item);
        if (e == nullptr)
            return false;
        auto upper = [](std::string s) {
            for (char& c : s)
                c = char(std::toupper(UInt8(c)));
            return s;
        };
        std::string wanted = upper(text.Str());
        std::vector<std::string> candidates{e->name};
        // Without a browser, or in another style, only the name is searched, since the other texts
        // are columns of the list.
        if (browser != nullptr && browser->GetViewStyle() == kListViewStyle) {
            candidates.push_back(e->size < 0 ? "--" : FormatSizeText(e->size).Str());
            candidates.push_back(e->kind);
            // An Entry keeps no host, so the one that ParseLsListing and MakeInfo give their
            // records stands here.
            candidates.push_back("example.com");
            candidates.push_back(e->path);
        }
        for (const std::string& c : candidates)
            if (upper(c).find(wanted) != std::string::npos)
                return true;
        return false;
    }
    Boolean AddDragItem(DragRef drag, DataBrowserItemID item) override {
        Log("drag " + N(item));
        const Entry* e = At(item);
        // The item number serves as the drag item's reference, and the flavor holds the bytes of
        // the name without a closing zero. False means the item has no entry or the flavor could
        // not be added.
        return e != nullptr &&
               AddDragItemFlavor(drag, item, 'TEXT', e->name.data(), Size(e->name.size()), 0) == noErr;
    }
    void DragFinished(DragRef, OSStatus result) override { Log("drag finished " + std::to_string(result)); }
    Boolean AcceptDrag(DragRef, DataBrowserItemID target) override {
        // Only folder records take a drop; the top level and plain files refuse it.
        return target != 0 && At(target) != nullptr && At(target)->folder;
    }
    Boolean ReceiveDrag(DragRef drag, DataBrowserItemID target) override {
        UInt16 count = 0;
        CountDragItems(drag, &count);
        // The drop is only counted and logged, as in "receive 2 on 1"; no record moves.
        Log("receive " + std::to_string(count) + " on " + N(target));
        return true;
    }
    void ContainerOpened(DataBrowserItemID container) override {
        // Logged before the children are added, so this line precedes any that the adding causes.
        Log("opened " + N(container));
        std::vector<DataBrowserItemID> kids = ChildrenOf(container);
        // The browser is null until SetBrowser has been called, and an empty folder has nothing to
        // add.
        if (browser != nullptr && !kids.empty())
            browser->AddItems(container, UInt32(kids.size()), kids.data());
    }
    void ContainerClosed(DataBrowserItemID container) override { Log("closed " + N(container)); }
    void ItemRemoved(DataBrowserItemID item) override { Log("removed " + N(item)); }
    void ItemsChanged() override { Log("items changed"); }
    void HandleItemSelected(DataBrowserItemID item) override { Log("selected " + N(item)); }
    void HandleItemDeselected(DataBrowserItemID item) override { Log("deselected " + N(item)); }
    void HandleSelectionChanged() override { Log("selection changed"); }
    void Sorting(DataBrowserItemID container) override { Log("sorting " + N(container)); }
    void Sorted(DataBrowserItemID container) override { Log("sorted " + N(container)); }
    void BeginOpen(UInt32 count) override { Log("begin open " + std::to_string(count)); }
    void OpenItem(DataBrowserItemID item, UInt32 modifiers) override {
        // The modifiers are written in a fixed order whatever keys came first: item 3 with Command
        // and Shift logs "open 3 cmd shift".
        Log("open " + N(item) + (modifiers & cmdKey ? " cmd" : "") + (modifiers & shiftKey ? " shift" : "") +
            (modifiers & optionKey ? " option" : ""));
    }
    void EndOpen() override { Log("end open"); }
    void UserToggledContainer(DataBrowserItemID container) override { Log("toggled " + N(container)); }
    void EditStartedStopped(DataBrowserItemID item, Boolean started) override {
        Log(std::string(started ? "edit started " : "edit stopped ") + N(item));
    }
    void ViewStyleWillChange(OSType style) override {
        Log("style will change");
        (void)style;
    }
    void ViewStyleChanged(OSType, OSType) override { Log("style changed"); }
    Boolean ReturnKeyOpens() override { return returnOpens; }
    Boolean CanDeleteKey() override { return true; }
    void DoDeleteKey() override { Log("delete key"); }
    Boolean CanQuickLook() override { return true; }
    void ToggleQuickLook() override { Log("quick look"); }
    Boolean SupportsViewStyle(OSType style) override {
        // Other styles are refused here, while IconListDelegate accepts every style.
        return style == kListViewStyle || style == kIconViewStyle;
    }
    // By the Core Foundation naming rule the caller releases what a Copy function returns, so it
    // gets a reference of its own and the member stays valid.
    CFStringRef CopyName() override { return CFStringCreateCopy(nullptr, name); }

    // Index i belongs to item i + 1, so this vector must not be sorted or have elements removed;
    // the browser's order comes from CompareItems.
    std::vector<Entry> entries;
    FileInfoCollection* records = nullptr;
    QCollator collator;
    std::vector<std::string> log;
    std::vector<DataBrowserPropertyID> extraColumns;
    bool logging = true;
    bool editable = true;
    bool returnOpens = true;
    CFStringRef name = CFSTR("Test Listing");
};

// A listing pane's delegate in the icon style: each item shows its listing
// icon, and arranging asks its name, date, size and kind.
class IconListDelegate : public FileListDelegate {
public:
    using FileListDelegate::FileListDelegate;
    void GetItemIdentity(DataBrowserItemID item, IconRef& icon, SafeString& name) override {
        const Entry* e = At(item);
        // For an unknown item both the name and the icon keep the values the caller passed in. The
        // sort getters below follow the same rule.
        if (e == nullptr)
            return;
        name.Assign(e->name.c_str());
        // As the program's listings give it: the icon, without the kind.
        icon =
            GetListingItemIcon(e->protocol, String2502(e->path.c_str()), e->folder ? kListingItemFolder : 0);
    }
    void GetSortName(DataBrowserItemID item, SafeString& text) override {
        if (const Entry* e = At(item))
            text.Assign(e->name.c_str());
    }
    void GetSortKind(DataBrowserItemID item, SafeString& text) override {
        if (const Entry* e = At(item))
            text.Assign(e->kind.c_str());
    }
    void GetSortDate(DataBrowserItemID item, double& date) override {
        if (const Entry* e = At(item))
            date = e->date;
    }
    void GetSortSize(DataBrowserItemID item, SInt64& size) override {
        // The size is passed on as recorded; negative values are not folded to -1 as CompareItems
        // does.
        if (const Entry* e = At(item))
            size = e->size;
    }
    Boolean SupportsViewStyle(OSType) override { return true; }
};

// The palette of a dark desktop, for the pictures in dark.
inline QPalette DarkTestPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(230, 230, 230));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 44));
    p.setColor(QPalette::Text, QColor(230, 230, 230));
    p.setColor(QPalette::Button, QColor(50, 50, 54));
    p.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    p.setColor(QPalette::Highlight, QColor(53, 132, 228));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(150, 150, 150));
    // Must follow the plain Text call, which sets the color for all groups, disabled included, and
    // would overwrite this one.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
    return p;
}

// The widget drawn at a device pixel ratio of 2 and saved as a picture
// under that name; its path, "" when it could not be saved.
inline std::string SaveRatioTwoPicture(QWidget* widget, const char* name) {
    // A widget of 300 by 200 gets 600 by 400 pixels. With the ratio set before drawing, render
    // still works in the widget's own coordinates and simply gains detail.
    QPixmap pixmap(widget->size() * 2);
    pixmap.setDevicePixelRatio(2);
    // A new pixmap holds undefined pixels, so areas the widget doesn't paint need a known color.
    pixmap.fill(Qt::white);
    widget->render(&pixmap);
    // This call supplies the path; the picture at double resolution is then saved to that same
    // path. An empty path skips the second save.
    std::string path = SaveWidgetPicture(widget, name);
    return !path.empty() && pixmap.save(QString::fromStdString(path)) ? path : std::string();
}

// What a pane does with its browser: made for the delegate, embedded in the
// window's content filling it, told to the delegate, its state loaded.
inline MyDataBrowser* EmbedBrowser(WindowRef window, MyDataBrowserDelegate* delegate,
                                   const char* description = "Listing.browser") {
    MyDataBrowser* browser = nullptr;
    // On failure the window and the delegate have not been touched yet, so there is nothing to
    // undo.
    if (CreateDataBrowser(delegate, String255(description), browser) != noErr)
        return nullptr;
    HIViewRef content = GetWindowContentView(window);
    HIRect bounds{};
    HIViewGetBounds(content, &bounds);
    HIViewAddSubview(content, browser->GetView());
    // The frame is in the coordinates of the content view, whose bounds are therefore used as they
    // are, after the view has been placed in it.
    browser->SetFrame(bounds);
    HILayoutInfo layout{};
    // A null view in a binding stands for the superview. Each edge is tied to the same edge of the
    // content with no offset, so the browser keeps filling it when the window is resized.
    layout.binding.top = {nullptr, kHILayoutBindMin, 0};
    layout.binding.left = {nullptr, kHILayoutBindMin, 0};
    layout.binding.bottom = {nullptr, kHILayoutBindMax, 0};
    layout.binding.right = {nullptr, kHILayoutBindMax, 0};
    HIViewSetLayoutInfo(browser->GetView(), &layout);
    browser->SetVisible(true);
    // The delegate must know its browser before the state is loaded, since ContainerOpened adds a
    // folder's children only through that pointer.
    delegate->SetBrowser(browser);
    browser->LoadUserState();
    return browser;
}

// What a pane does as it ends: the browser out of its view, then disposed.
inline void RemoveBrowser(MyDataBrowser* browser) {
    // The view is reached through the browser, so it has to be detached while the browser still
    // exists.
    HIViewRemoveFromSuperview(browser->GetView());
    DisposeDataBrowser(browser);
}

// "ls -l" lines of a folder: folders, files of every size, an unknown
// kind, a link, and the names a hostile server might send.
inline std::string SampleListing() {
    // The lines end in CR LF, as FTP sends them. One date has a time in place of the year, one is
    // a leap day, and one file is empty. photo10.jpg stands before photo9.jpg so that sorting by
    // digit value shows. The link's size of 6 is the length of its target, README.
    return "drwxr-xr-x   2 ftp      ftp          4096 Mar  3  2024 docs\r\n"
           "drwxr-xr-x   2 ftp      ftp          4096 Jan 10  2025 Pictures\r\n"
           "-rw-r--r--   1 ftp      ftp          1832 Jun  1  2025 README\r\n"
           "-rw-r--r--   1 ftp      ftp        524288 Jun 14 09:30 real-estate.pdf\r\n"
           "-rw-r--r--   1 ftp      ftp             0 Feb 29  2024 empty.txt\r\n"
           "-rw-r--r--   1 ftp      ftp      73400320 Dec 24  2023 archive-2023.tar.gz\r\n"
           "-rwxr-xr-x   1 ftp      ftp         20480 May  5  2025 install.sh\r\n"
           "-rw-r--r--   1 ftp      ftp          9000 Apr  1  2025 photo10.jpg\r\n"
           "-rw-r--r--   1 ftp      ftp          9000 Apr  1  2025 photo9.jpg\r\n"
           "lrwxrwxrwx   1 ftp      ftp             6 Apr  2  2025 latest -> README\r\n";
}

} // namespace lvtest
