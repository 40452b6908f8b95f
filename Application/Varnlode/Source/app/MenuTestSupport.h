// Test support of the menus the application layer builds: an item's text and
// command as the tests compare them.
#pragma once

#include "HIToolbox/Menus.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"

#include <string>

namespace vltest {

inline std::string Text(CFStringRef value) {
    return value == nullptr ? "<none>" : PascalStringFromCFString(value).Str();
}

inline std::string ItemText(MenuRef menu, MenuItemIndex item) {
    CFStringRef text = nullptr;
    CopyMenuItemTextAsCFString(menu, item, &text);
    const std::string result = Text(text);
    SafeCFRelease(text);
    return result;
}

inline MenuCommand ItemCommand(MenuRef menu, MenuItemIndex item) {
    MenuCommand command = 0;
    GetMenuItemCommandID(menu, item, &command);
    return command;
}

} // namespace vltest
