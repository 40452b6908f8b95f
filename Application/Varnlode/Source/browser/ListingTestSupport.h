// Test scaffolding of the listing pane: the classes a pane needs started
// once (the browser, its list presentation, the path bar and the pane), and
// the names of a container's items as the delegate keeps them.
#pragma once

#include "browser/ListingDelegate.h"
#include "browser/ListingView.h"
#include "core/StartupRegistry.h"
#include "listingviews/ListView.h"
#include "listingviews/MyDataBrowser.h"
#include "listingviews/MyDataBrowserRoutines.h"

#include <algorithm>
#include <string>
#include <vector>

namespace lptest {

// Starts the pane's classes once for the test program; whether they run.
inline bool StartListingPaneClasses() {
    static const bool started = [] {
        ResetStartupRegistry();
        RegisterDataBrowserStartup();
        RegisterListViewCreator();
        RegisterListingViewStartup();
        SInt32 code = 0;
        return RunStartupProcedures(code) == noErr;
    }();
    return started;
}

// The container's children with their names, in the browser's order.
inline std::vector<std::pair<std::string, DataBrowserItemID>> Children(MyDataBrowser* browser,
                                                                       DataBrowserItemID container = 0) {
    std::vector<std::pair<std::string, DataBrowserItemID>> children;
    browser->ForEachChild(
        container,
        [](MyDataBrowser*, DataBrowserItemID item, void* data) {
            String255 name;
            GetListingItemName(item, name);
            static_cast<std::vector<std::pair<std::string, DataBrowserItemID>>*>(data)->emplace_back(
                name.Str(), item);
        },
        &children);
    return children;
}

// The children's names, sorted.
inline std::vector<std::string> Names(MyDataBrowser* browser, DataBrowserItemID container = 0) {
    std::vector<std::string> names;
    for (const auto& [name, item] : Children(browser, container))
        names.push_back(name);
    std::sort(names.begin(), names.end());
    return names;
}

// The first child of that name; 0 for none.
inline DataBrowserItemID ChildNamed(MyDataBrowser* browser, const std::string& wanted,
                                    DataBrowserItemID container = 0) {
    for (const auto& [name, item] : Children(browser, container))
        if (name == wanted)
            return item;
    return 0;
}

} // namespace lptest
