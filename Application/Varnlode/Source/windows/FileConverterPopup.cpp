#include "windows/FileConverterPopup.h"

#include "core/ItemReferences.h"
#include "core/MyDescriptors.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "core/StringTables.h"
#include "model/FileConverterLookup.h"
#include "model/Preferences.h"
#include "toolkit/MyMenus.h"
#include "toolkit/MyNavigation.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr OSType kOwnCreator = 'Varn';
constexpr OSType kValueTag = 'VALU';
constexpr SInt32 kNoConverterTable = 10200;
constexpr SInt32 kChooseItem = 53;
const String255 kDefaultHost("DEFAULT");
const String255 kKey("FileConverter");

CFStringRef NewCFString(const std::string& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()), CFIndex(text.size()),
                                   kCFStringEncodingUTF8, false);
}

std::string Utf8(CFStringRef text) {
    String2502 s;
    if (text != nullptr)
        CFStringToPascalString(text, s);
    return s.Str();
}

MenuItemIndex AppendValueItem(MenuRef menu, const std::string& text, const std::string& value) {
    CFStringRef title = NewCFString(text);
    CFStringRef stored = NewCFString(value);
    MenuItemIndex item = 0;
    if (title != nullptr && stored != nullptr &&
        AppendMenuItemTextWithCFString(menu, title, 0, 'Igno', &item) == noErr)
        MySetMenuItemPropertyCFString(menu, item, kOwnCreator, kValueTag, stored);
    if (title != nullptr)
        CFRelease(title);
    if (stored != nullptr)
        CFRelease(stored);
    return item;
}

void AppendSeparator(MenuRef menu) {
    AppendMenuItemTextWithCFString(menu, CFSTR(""), kMenuItemAttrSeparator, 0, nullptr);
}

// The visible files of a converters folder (links followed), by name.
std::vector<std::string> FolderConverters(const FileSpec& folder) {
    std::vector<std::string> names;
    char path[1024];
    if (FileRefToPath(folder, path) != noErr)
        return names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
        const std::string name = entry.path().filename().string();
        std::error_code kindError;
        if (!name.empty() && name[0] != '.' && entry.is_regular_file(kindError))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The chain as shown: each reference's last path part, joined with ",".
std::string ChainTitle(const std::string& value) {
    std::string title;
    size_t start = 0;
    for (;;) {
        const size_t comma = value.find(',', start);
        std::string reference =
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t slash = reference.rfind('/');
        if (slash != std::string::npos)
            reference = reference.substr(slash + 1);
        title += (title.empty() && start == 0 ? "" : ",") + reference;
        if (comma == std::string::npos)
            return title;
        start = comma + 1;
    }
}

} // namespace

Boolean BuildFileConverterPopup(ControlRef popup) {
    MenuRef menu = GetControlPopupMenuHandle(popup);
    if (menu == nullptr)
        return false;
    String2502 value;
    std::vector<FileSpec> converters;
    ConverterLocationKind kind = kConverterNowhere;
    const OSStatus status = FindFileConverters(kDefaultHost, value, converters, kind);
    const std::string chosen = value.Str();
    const SInt32 oldValue = GetControl32BitValue(popup);
    DeleteMenuItems(menu, 1, CountMenuItems(menu));
    SInt32 selected = 1;
    auto consider = [&](MenuItemIndex item, ConverterLocationKind itemKind, const std::string& itemValue) {
        if (item != 0 && itemKind == kind && itemValue == chosen)
            selected = item;
    };
    consider(AppendValueItem(menu, GetTableString(kNoConverterTable, 1).Str(), ""), kConverterNowhere, "");
    AppendSeparator(menu);
    FileSpec folder;
    for (auto [folderKind, found] :
         {std::pair{kConverterInBundle, GetBundleFileConvertersFolder(folder) == noErr ? folder : FileSpec{}},
          std::pair{kConverterInUserFolder,
                    GetUserFileConvertersFolder(folder) == noErr ? folder : FileSpec{}}}) {
        if (found.name.length == 0)
            continue;
        const std::vector<std::string> names = FolderConverters(found);
        for (const std::string& name : names)
            consider(AppendValueItem(menu, name, name), folderKind, name);
        if (!names.empty())
            AppendSeparator(menu);
    }
    if (kind == kConverterAtPath ||
        (status != noErr && status != userCanceledErr && chosen.find_first_of("/~,") != std::string::npos)) {
        std::string title = ChainTitle(chosen);
        if (status != noErr)
            title = "(" + title + ")";
        consider(AppendValueItem(menu, title, chosen), kConverterAtPath, chosen);
    }
    CFStringRef choose = NewCFString(GetTable128String(kChooseItem).Str());
    if (choose != nullptr) {
        AppendMenuItemTextWithCFString(menu, choose, 0, kFileConverterChooseCommand, nullptr);
        CFRelease(choose);
    }
    SetControl32BitMaximum(popup, CountMenuItems(menu));
    if (oldValue > 0 && oldValue <= CountMenuItems(menu))
        CheckMenuItem(menu, MenuItemIndex(oldValue), false);
    SetControl32BitValue(popup, selected);
    return selected != 1;
}

void SaveFileConverterPopupChoice(ControlRef popup) {
    MenuRef menu = GetControlPopupMenuHandle(popup);
    const SInt32 item = GetControl32BitValue(popup);
    CFStringRef value = nullptr;
    if (menu == nullptr || item < 1 ||
        MyGetMenuItemPropertyCFString(menu, MenuItemIndex(item), kOwnCreator, kValueTag, value) != noErr ||
        value == nullptr)
        return;
    SetPrefString(kDefaultHost, kKey, String2502(Utf8(value)));
    CFRelease(value);
}

void ChooseFileConverter(ControlRef popup) {
    FileSpec chosen;
    if (ChooseFile(kNoNavStartVolume, 0, nullptr, chosen) != noErr) {
        // The pop-up shows the stored choice again, not "Choose…".
        BuildFileConverterPopup(popup);
        return;
    }
    String2502 path;
    OSStatus err = FileSpecToPath(chosen, path);
    // A path with "," in it would read back as a chain of two converters.
    if (err == noErr && path.Str().find(',') != std::string::npos)
        err = bdNamErr;
    if (err != noErr) {
        ReportFailure("FileConverterChooseConverter", err);
        BuildFileConverterPopup(popup);
        return;
    }
    SetPrefString(kDefaultHost, kKey, path);
    BuildFileConverterPopup(popup);
}
