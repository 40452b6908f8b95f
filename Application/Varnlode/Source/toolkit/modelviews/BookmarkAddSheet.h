// The sheet that asks where a new bookmark goes and under which name: the
// name (Add is enabled only while it is not empty) and one pop-up list of
// every folder of the Bookmarks and Bookmarks Bar collections, each indented
// by its depth. The chosen folder is remembered across uses in the
// preferences "BookmarkSheetLastMenuItem" (65535 for the last folder, so it
// stays the last as folders are added) and "BookmarkSheetLastMenuTitle"
// (the folder's title, so a folder that moved is not taken for the one now
// at its place); a cancelled sheet remembers it too. Add renames the sheet's
// copy of the bookmark, appends it to the chosen folder and announces it.
//
// The caller keeps its own bookmark: the sheet works on a deep copy. Nib
// "BookmarkAddSheet", window "BookmarkAddSheet": ('Addb', 1) the name,
// 2 the folders, 3 Add ('ok  '); Cancel sends 'not!'. Main OS thread only.
#pragma once

#include "macbinary/SafeString.h"
#include "model/BookmarkRecord.h"
#include "toolkit/MyWindow.h"

inline constexpr UInt16 kBookmarkSheetLastItem = 65535;

class BookmarkAddSheet : public MyWindow {
public:
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    HISize IdealSize() override;
    HISize MinimumSize() override;
    HISize MaximumSize() override;

    using MyWindow::Init;
    // Loads the sheet, fills the folder list and the name; on failure the
    // object is gone.
    virtual OSStatus Init(CFDictionaryRef bookmark, const SafeString& name);
    // Whether Add put the bookmark into a folder (so far: the sheet is told
    // to its parent as it closes, by Add or by Cancel alike).
    Boolean Added() const { return added; }

private:
    void AppendFolder(MenuRef menu, CFDictionaryRef record, UInt32 indent);
    CFDictionaryRef SelectedFolder();

    BookmarkRecord bookmark = nullptr;
    Boolean added = false;
};

// A new sheet (hidden) for the bookmark under the proposed name (at most
// 255 bytes); the caller shows it with ShowSheet.
OSStatus NewBookmarkAddSheet(CFDictionaryRef bookmark, const SafeString& name, BookmarkAddSheet*& sheet);
