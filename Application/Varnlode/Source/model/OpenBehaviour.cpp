#include "model/OpenBehaviour.h"

#include "model/Preferences.h"

OpenBookmarkProc OpenBookmarkHook = nullptr;
OpenBookmarkFromOutsideProc OpenBookmarkFromOutsideHook = nullptr;
OpenBookmarkInputViewProc OpenBookmarkInputViewHook = nullptr;
EditBookmarksProc EditBookmarksHook = nullptr;
OpenBookmarksProc OpenBookmarksHook = nullptr;
MirrorDryRunProc MirrorDryRunHook = nullptr;

namespace {

enum : UInt32 { kCommand = 0x0100, kShift = 0x0200, kOption = 0x0800 };

OpenBehaviour Tab(Boolean select) {
    OpenBehaviour b;
    b.newTab = true;
    b.select = select;
    return b;
}

OpenBehaviour Window(Boolean select) {
    OpenBehaviour b;
    b.newWindow = true;
    b.select = select;
    return b;
}

} // namespace

OpenBehaviour OpenBehaviourFromModifiers(UInt32 modifiers) {
    const String255 host("DEFAULT");
    const Boolean inWindow = GetPrefBoolean(host, String255("OpenFoldersInANewWindow"));
    const Boolean inTab = GetPrefBoolean(host, String255("CommandOpensInANewTab"));
    const Boolean select = GetPrefBoolean(host, String255("SelectFoldersAsCreated"));
    const Boolean command = (modifiers & kCommand) != 0;
    const Boolean option = (modifiers & kOption) != 0;
    const Boolean shift = (modifiers & kShift) != 0;
    // Shift turns the select preference around wherever a new tab or
    // window opens.
    const Boolean selectNew = select != shift;
    if (inWindow) {
        // Command wins over Option; Option opens a window and closes the
        // one it came from.
        if (command)
            return Tab(selectNew);
        if (option) {
            OpenBehaviour b = Window(true);
            b.closeCurrent = true;
            return b;
        }
        return Window(selectNew);
    }
    if (command) {
        // Command gives the preferred kind of opening, Command-Option the
        // other one.
        const Boolean tab = inTab != option;
        return tab ? Tab(selectNew) : Window(selectNew);
    }
    OpenBehaviour current;
    current.select = select;
    return current;
}
