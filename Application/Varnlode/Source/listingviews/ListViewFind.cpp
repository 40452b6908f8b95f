// Finding items by text in the list: the delegate says whether an item
// matches; the list walks its rows in display order from the first selected
// one, or selects every match.
#include "listingviews/ListView.h"

void SelectIfMatchesProc(MyDataBrowser* browser, DataBrowserItemID item, void* text) {
    MyDataBrowserDelegate* delegate = MyDataBrowserImplementation::GetDelegate(browser);
    if (delegate != nullptr && delegate->MatchesFindText(item, *static_cast<const SafeString*>(text)))
        browser->AddToSelection(item);
}

Boolean ListView::Find(const SafeString& text, Boolean wrap, Boolean selectAll, Boolean backwards) {
    MyDataBrowserDelegate* matcher = delegate;
    auto matches = [&](UInt32 row) {
        DataBrowserItemID item = GetItemAtRow(row);
        if (matcher == nullptr || !matcher->MatchesFindText(item, text))
            return false;
        RevealItem(item, true);
        return true;
    };
    auto findSelectAllMatching = [&] {
        DeselectAll();
        ForEachItem(SelectIfMatchesProc, const_cast<SafeString*>(&text));
        if (CountSelected() == 0)
            return false;
        DataBrowserItemID first = 0;
        if (GetFirstSelected(first))
            RevealItem(first, false);
        return CountSelected() != 0;
    };
    // From the row after the first selected one to the end; with wrap on,
    // from the top to the row before it (the selected row is not tried
    // again). Nothing selected: every row from the top, once.
    auto findNext = [&] {
        UInt32 count = CountItems();
        if (count == 0)
            return false;
        DataBrowserItemID selected = 0;
        Boolean any = GetFirstSelected(selected);
        UInt32 start = any ? GetItemRow(selected) + 1 : 0;
        for (UInt32 row = start; row < count; row++)
            if (matches(row))
                return true;
        if (wrap && any)
            for (UInt32 row = 0; row + 1 < start; row++)
                if (matches(row))
                    return true;
        return false;
    };
    auto findPrevious = [&] {
        UInt32 count = CountItems();
        if (count == 0)
            return false;
        DataBrowserItemID selected = 0;
        Boolean any = GetFirstSelected(selected);
        UInt32 start = any ? GetItemRow(selected) : count;
        for (UInt32 row = start; row-- > 0;)
            if (matches(row))
                return true;
        if (wrap && any)
            for (UInt32 row = count; row-- > start + 1;)
                if (matches(row))
                    return true;
        return false;
    };
    if (selectAll)
        return findSelectAllMatching();
    return backwards ? findPrevious() : findNext();
}
