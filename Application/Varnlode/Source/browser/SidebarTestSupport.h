// Test scaffolding of the sidebar: titles of a folder's rows, the model
// built again from given places (or a first launch) over a mount table of
// the test's own, and the sidebar of a main window.
#pragma once

#include "browser/BrowserTestSupport.h"
#include "browser/SidebarModel.h"
#include "browser/SidebarView.h"
#include "protocols/listing/MyIcons.h"

#include <fstream>
#include <string>
#include <vector>

namespace sbtest {

inline std::string Text(CFStringRef s) {
    if (s == nullptr)
        return "(nil)";
    std::string out(
        size_t(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8) + 1), '\0');
    CFStringGetCString(s, out.data(), CFIndex(out.size()), kCFStringEncodingUTF8);
    out.resize(std::strlen(out.c_str()));
    return out;
}

inline std::string TitleOf(CFDictionaryRef row) {
    CFStringRef title = BookmarkGetTitle(row);
    std::string text = Text(title);
    SafeCFRelease(title);
    return text;
}

inline CFDictionaryRef ChildAt(CFDictionaryRef folder, CFIndex i) {
    CFArrayRef children = BookmarkGetChildren(folder);
    return children != nullptr && i < CFArrayGetCount(children)
               ? static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, i))
               : nullptr;
}

inline std::vector<std::string> Titles(CFDictionaryRef folder) {
    std::vector<std::string> titles;
    if (CFArrayRef children = folder != nullptr ? BookmarkGetChildren(folder) : nullptr)
        for (CFIndex i = 0; i < CFArrayGetCount(children); i++)
            titles.push_back(TitleOf(ChildAt(folder, i)));
    return titles;
}

// The main windows' modules, and the program's own icons the rows show.
inline bool StartSidebarWindows() {
    static const bool started = [] {
        if (!bwtest::StartMainWindows())
            return false;
        SInt32 code = 0;
        return IconCacheStartup(code) == noErr && LoadIconRegistry(code) == noErr;
    }();
    return started;
}

// A mount table with the root alone, in a folder of the test's own.
inline const std::string& QuietMountTable() {
    static const std::string path = [] {
        std::string made = vltest::MakeTempFolder("mounts") + "/mountinfo";
        std::ofstream(made) << "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n";
        return made;
    }();
    return path;
}

// The model again, PLACES holding one remote bookmark per title (none: the
// first launch's folders).
inline bool RestartSidebarModel(const std::vector<std::string>& places = {}) {
    SidebarShutdown();
    CFPreferencesSetAppValue(kSidebarPlacesBookmarkPrefKey, nullptr, kCFPreferencesCurrentApplication);
    CFPreferencesSetAppValue(kSidebarClosedBookmarkTitlesPrefKey, nullptr, kCFPreferencesCurrentApplication);
    if (!places.empty()) {
        BookmarkRecord folder = NewBookmarkRecord();
        BookmarkAppendChild(folder, nullptr);
        for (const std::string& title : places) {
            const std::string host = title.empty() ? std::string("untitled") : title;
            BookmarkRecord row = NewBookmarkRecordWithURL(String2502("fLI ftp://" + host + ".example.org/"));
            CFStringRef text = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(title.data()),
                                                       CFIndex(title.size()), kCFStringEncodingUTF8, false);
            BookmarkSetTitle(row, text);
            SafeCFRelease(text);
            BookmarkAppendChild(folder, row);
            CFRelease(row);
        }
        CFDictionaryRef stored = CopyBookmarkImmutable(folder);
        CFPreferencesSetAppValue(kSidebarPlacesBookmarkPrefKey, stored, kCFPreferencesCurrentApplication);
        CFRelease(stored);
        CFRelease(folder);
    }
    SetSidebarMountTable(QuietMountTable());
    SInt32 component = 0;
    return SidebarStartup(component) == noErr;
}

// The sidebar the window's tab view holds, nil without one.
inline VLSidebarView* SidebarOf(VarnlodeWindow* window) {
    for (HIViewRef v = HIViewGetFirstSubview(window->GetTabView()); v != nullptr; v = HIViewGetNextView(v))
        if (VLSidebarView* sidebar = GetSidebarObject(v))
            return sidebar;
    return nullptr;
}

} // namespace sbtest
