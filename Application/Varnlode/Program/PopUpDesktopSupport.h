#pragma once
// An item of a pop-up chosen with the mouse as a user does it, reliably on
// a busy machine: a click opens the list, a click on the item chooses it,
// and each step goes on only once its effect shows. A screen reader sees
// the list's items with boxes while the list is closed too (at the top
// left, or where the list was last), so an item's box counts only while
// the pop-up says it is expanded and its list shows, and the click on it
// is sent only once the pointer is over the list's own window. The toolkit
// may let the list close again at once (the opening click's release read
// late, over the item shown) or ignore a release that came soon after the
// list opened: the list is opened again, or the item clicked again, a few
// times at most. Nothing is clicked or pressed where the list is not known
// to be open: a stray Escape or click acts on the window beneath.

#include "AccessibleScripts.h"
#include "ProgramTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace programtest {

// The pop-up (combo box) labelled argv[1] in the program's showing windows
// (the active one first), and its item named argv[2]: six lines, "open"
// or "closed", the item it shows, the box of the pop-up, of its list and of
// the item ("x y width height", "-" while there is none: a closed list's
// boxes are not where it will show), and "selected" while the open list
// has the item selected (the pointer over it selects it). Exit 4 while no
// such pop-up shows, 3 while the program is not on the bus.
inline const char kPopUpReader[] = R"(
import sys, pyatspi
label, wanted = sys.argv[1], sys.argv[2]
def label_of(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY and relation.getNTargets() > 0:
            return relation.getTarget(0).name
    return ""
def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)
def find(node, depth):
    if node is None or depth > 40 or (depth > 0 and not showing(node)):
        return None
    if node.getRoleName() == "combo box" and label_of(node) == label:
        return node
    for child in node:
        found = find(child, depth + 1)
        if found is not None:
            return found
    return None
def box(node):
    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return (e.x, e.y, e.width, e.height)
apps = [a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.name == "Varnlode"]
if not apps:
    sys.exit(3)
frames = [f for a in apps for f in a if f is not None and showing(f)]
frames.sort(key=lambda f: not f.getState().contains(pyatspi.STATE_ACTIVE))
popup = next((p for p in (find(f, 0) for f in frames) if p is not None), None)
if popup is None:
    sys.exit(4)
lists = [c for c in popup if c is not None and c.getRoleName() == "list" and showing(c)]
is_open = popup.getState().contains(pyatspi.STATE_EXPANDED) and len(lists) > 0
list_box = item_box = selected = "-"
if is_open:
    lx, ly, lw, lh = box(lists[0])
    list_box = "%d %d %d %d" % (lx, ly, lw, lh)
    for item in lists[0]:
        if item is None or item.name != wanted:
            continue
        x, y, w, h = box(item)
        # Laid out inside the list that shows, not where it was.
        if w > 0 and h > 0 and lx <= x and x + w <= lx + lw and ly <= y and y + h <= ly + lh:
            item_box = "%d %d %d %d" % (x, y, w, h)
        if item.getState().contains(pyatspi.STATE_SELECTED):
            selected = "selected"
        break
print("open" if is_open else "closed")
print(popup.name)
print("%d %d %d %d" % box(popup))
print(list_box)
print(item_box)
print(selected)
)";

struct PopUpState {
    bool found = false, open = false;
    std::string shows; // the item the pop-up shows
    int popup[4] = {0, 0, 0, 0}, list[4] = {0, 0, 0, 0}, item[4] = {0, 0, 0, 0};
    bool popupKnown = false, itemKnown = false, itemSelected = false;

    std::string Text() const {
        if (!found)
            return "the pop-up no longer showed";
        std::string text = std::string(open ? "its list open" : "its list closed") + ", showing \"" + shows + "\"";
        if (open && !itemKnown)
            text += ", the item not laid out in the list";
        return text;
    }
};

inline PopUpState LookAtPopUp(const std::string& label, const std::string& item) {
    PopUpState s;
    int status = 0;
    std::istringstream out(RunAccessibleScript("popup-reader", kPopUpReader, {label, item}, status, false));
    std::string state, popup, list, box, selected;
    if (status != 0 || !std::getline(out, state) || !std::getline(out, s.shows) || !std::getline(out, popup) ||
        !std::getline(out, list) || !std::getline(out, box) || !std::getline(out, selected))
        return s;
    s.found = true;
    s.open = state == "open";
    s.itemSelected = selected == "selected";
    std::istringstream p(popup), l(list), b(box);
    s.popupKnown = bool(p >> s.popup[0] >> s.popup[1] >> s.popup[2] >> s.popup[3]) && s.popup[2] > 0;
    s.itemKnown = bool(l >> s.list[0] >> s.list[1] >> s.list[2] >> s.list[3]) &&
                  bool(b >> s.item[0] >> s.item[1] >> s.item[2] >> s.item[3]) && s.item[2] > 0;
    return s;
}

// Moves the pointer to the item's middle and answers whether it is there
// and the top window under it is the list's own (its box within a few
// pixels of the list's): the X server then sends a click there to the
// list, not to the window beneath. (xdotool's own wait for the move never
// ends when the pointer is there already: it is read back instead.)
inline bool PointerOverList(const PopUpState& s) {
    const int x = s.item[0] + s.item[2] / 2, y = s.item[1] + s.item[3] / 2;
    int status = 0;
    std::istringstream where(Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                                       " getmouselocation --shell 2>/dev/null",
                                   status, 20));
    const auto value = [](std::istream& lines, const char* key) {
        std::string found;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(key, 0) == 0)
                found = line.substr(std::string(key).size());
        lines.clear();
        lines.seekg(0);
        return found;
    };
    const std::string window = value(where, "WINDOW=");
    if (status != 0 || window.empty() || std::atoi(value(where, "X=").c_str()) != x ||
        std::atoi(value(where, "Y=").c_str()) != y)
        return false;
    std::istringstream geometry(Shell("xdotool getwindowgeometry --shell " + window + " 2>/dev/null", status, 20));
    const int g[4] = {std::atoi(value(geometry, "X=").c_str()), std::atoi(value(geometry, "Y=").c_str()),
                      std::atoi(value(geometry, "WIDTH=").c_str()), std::atoi(value(geometry, "HEIGHT=").c_str())};
    for (int i = 0; i < 4; ++i)
        if (status != 0 || std::abs(g[i] - s.list[i]) > 4)
            return false;
    return true;
}

// Chooses `item` in the pop-up labelled `label` with the mouse. Succeeds
// once the pop-up shows the item with its list closed; fails, saying what
// each try saw, when the pop-up never showed, or after a few opened lists
// or clicked items that did not take.
inline testing::AssertionResult PickPopUpItem(const std::string& label, const std::string& item) {
    using namespace std::chrono;
    const int kMostOpens = 4, kMostItemClicks = 4;
    const auto lookAgain = [] { std::this_thread::sleep_for(milliseconds(200)); }; // each look walks the bus
    const auto click = [](int x, int y) {
        int status = 0;
        Shell("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1", status, 20);
    };
    int opens = 0, itemClicks = 0;
    std::string story;
    const auto failure = [&](const std::string& why) {
        return testing::AssertionFailure() << "\"" << item << "\" of the pop-up \"" << label
                                           << "\" was not chosen: " << why << story;
    };
    // A pop-up of a form being built (a choice may build it anew) shows
    // once the form is done.
    const auto look = [&] {
        PopUpState seen;
        for (const auto deadline = Clock::now() + seconds(30);
             !(seen = LookAtPopUp(label, item)).found && Clock::now() < deadline;)
            lookAgain();
        return seen;
    };
    PopUpState s = look();
    if (!s.found)
        return failure("no such pop-up showed");
    for (;;) {
        if (!s.found)
            return failure("the pop-up went away");
        if (!s.open && s.shows == item) {
            // A choice that took more than a click each is told in the
            // test's log: a machine that is busier than it should be.
            if (opens > 1 || itemClicks > 1)
                fprintf(stderr, "\"%s\" of the pop-up \"%s\" was chosen after:%s\n", item.c_str(),
                        label.c_str(), story.c_str());
            return testing::AssertionSuccess();
        }
        if (!s.open) {
            // Closed without the item: a click on the pop-up opens its list.
            if (opens == kMostOpens)
                return failure("its list was opened " + std::to_string(opens) + " times");
            if (!s.popupKnown)
                return failure("the pop-up has no place on the screen");
            click(s.popup[0] + s.popup[2] / 2, s.popup[1] + s.popup[3] / 2);
            ++opens;
            // Opened once the list shows with the item laid out in it; a
            // list that closed again at once (or never opened) stays closed.
            const auto deadline = Clock::now() + seconds(15);
            do {
                lookAgain();
                s = look();
            } while (s.found && !(s.open && s.itemKnown) && Clock::now() < deadline);
            story += "\n  click " + std::to_string(opens) + " on the pop-up: " + s.Text();
            continue;
        }
        // The list shows: its item is clicked once the pointer is over it.
        bool over = s.itemKnown && PointerOverList(s);
        for (const auto deadline = Clock::now() + seconds(15); s.found && s.open && !over;) {
            if (Clock::now() >= deadline)
                return failure("its list showed, but not the item under the pointer (" + s.Text() + ")");
            lookAgain();
            s = look();
            over = s.itemKnown && PointerOverList(s);
        }
        if (!s.found || !s.open)
            continue;
        if (itemClicks == kMostItemClicks)
            return failure("the item was clicked " + std::to_string(itemClicks) + " times");
        int status = 0;
        Shell("xdotool click 1", status, 20);
        ++itemClicks;
        // The list closes when the click takes. One that stays open with
        // the item selected (the program had the pointer's move before the
        // click) a while after the click ignored it, as the toolkit does
        // with a release read too soon after the list opened: the item is
        // clicked again.
        const auto clicked = Clock::now();
        do {
            lookAgain();
            s = look();
        } while (s.found && s.open && !(s.itemSelected && Clock::now() >= clicked + seconds(2)) &&
                 Clock::now() < clicked + seconds(15));
        story += "\n  click " + std::to_string(itemClicks) + " on the item: " + s.Text();
    }
}

} // namespace programtest
