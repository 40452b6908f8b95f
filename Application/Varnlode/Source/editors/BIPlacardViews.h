// The bookmark editor's components that name a local item in a file
// placard with a Choose button:
//  - source (placard 301, 'SRCH'): the file, folder or any item an upload,
//    mirror or auto upload takes its data from, kept in the bookmark's
//    local item; the net-disk source shows the disk's name while no local
//    folder exists yet. The folder source (of mirrors and auto uploads)
//    is a text field instead (302), where the path may be typed or pasted
//    ("~" for the home folder, or a file URL) and Choose writes the chosen
//    folder's path; a path that names no existing folder is refused with a
//    sentence in the message line;
//  - destination (placard 401, 'DTCH'): the folder downloads go to, the
//    Downloads folder when the bookmark names none (or names one that is
//    gone or a file);
//  - local (placard 901, 'LCLH'): a local file, folder or either, whose
//    file URL becomes the bookmark's URL; localhost writes the URL of the
//    top folder of the user's domain.
// Choosing runs the desktop's file dialog in the folder now shown; a drop
// on the placard or a choice tells the editor of one change. Main OS
// thread only.
#pragma once

#include "editors/BIComponentView.h"

#define kSourceFileComponentClassID CFSTR("com.tamvoro.varnlode.source.file")
#define kSourceFolderComponentClassID CFSTR("com.tamvoro.varnlode.source.folder")
#define kSourceObjectComponentClassID CFSTR("com.tamvoro.varnlode.source.object")
#define kSourceNetDiskComponentClassID CFSTR("com.tamvoro.varnlode.source.netdisk")
#define kDestinationComponentClassID CFSTR("com.tamvoro.varnlode.destination")
#define kLocalFileComponentClassID CFSTR("com.tamvoro.varnlode.local.file")
#define kLocalFolderComponentClassID CFSTR("com.tamvoro.varnlode.local.folder")
#define kLocalObjectComponentClassID CFSTR("com.tamvoro.varnlode.local.object")
#define kLocalhostComponentClassID CFSTR("com.tamvoro.varnlode.localhost")

enum : SInt32 {
    kSourcePlacardID = 301,
    kSourceFolderFieldID = 302,
    kDestinationPlacardID = 401,
    kLocalPlacardID = 901,
    kSourceStartupCode = -44,
    kDestinationStartupCode = -126,
    kLocalStartupCode = -72,
};
enum : MenuCommand {
    kChooseSourceCommand = 'SRCH',
    kChooseDestinationCommand = 'DTCH',
    kChooseLocalCommand = 'LCLH'
};
// Which items a placard takes and a chooser offers.
enum : SInt32 { kItemKindFile = 0, kItemKindFolder = 1, kItemKindAny = 2 };

// What the placard components share: the placard's change event becomes
// the editor's value change, and the choose command runs the chooser.
class BIPlacardView : public BIComponentView {
public:
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;

    virtual SInt32 GetItemKind() = 0;
    // The item the chooser starts from; unset for the desktop's default.
    virtual void GetStartItem(FileSpec& item) = 0;
    // The user chose the item: the placard shows it.
    virtual void Chosen(const FileSpec& item);

protected:
    virtual SInt32 PlacardID() = 0;
    virtual MenuCommand ChooseCommand() = 0;
    HIViewRef Placard() { return FindControl(PlacardID()); }
};

class BISourceView : public BIPlacardView {
public:
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
    SInt32 GetItemKind() override { return kItemKindFile; }
    void GetStartItem(FileSpec& item) override { GetSource(GetBookmark(), item); }
    virtual void GetSource(CFDictionaryRef bookmark, FileSpec& item);

protected:
    SInt32 PlacardID() override { return kSourcePlacardID; }
    MenuCommand ChooseCommand() override { return kChooseSourceCommand; }
};

class BISourceFileView : public BISourceView {
public:
    void GetSource(CFDictionaryRef bookmark, FileSpec& item) override;
};

class BISourceFolderView : public BISourceView {
public:
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
    SInt32 GetItemKind() override { return kItemKindFolder; }
    // The typed folder when there is one, else the bookmark's.
    void GetStartItem(FileSpec& item) override;
    void GetSource(CFDictionaryRef bookmark, FileSpec& item) override;
    // The field takes the chosen folder's path.
    void Chosen(const FileSpec& item) override;

protected:
    // The folder the field names; false, with the sentence saying why,
    // when it names none (an empty field says nothing).
    Boolean TypedFolder(FileSpec& item, String255& why);
};

class BISourceObjectView : public BISourceView {
public:
    SInt32 GetItemKind() override { return kItemKindAny; }
};

class BISourceNetDiskView : public BISourceView {
public:
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
    SInt32 GetItemKind() override { return kItemKindFolder; }

protected:
    void ShowPlaceholder(CFDictionaryRef bookmark);
};

class BIDestinationView : public BIPlacardView {
public:
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
    // Destinations are folders to choose, though a drop may bring a file.
    SInt32 GetItemKind() override { return kItemKindFolder; }
    void GetStartItem(FileSpec& item) override { GetDestination(GetBookmark(), item); }
    virtual void GetDestination(CFDictionaryRef bookmark, FileSpec& item);

protected:
    SInt32 PlacardID() override { return kDestinationPlacardID; }
    MenuCommand ChooseCommand() override { return kChooseDestinationCommand; }
};

class BILocalView : public BIPlacardView {
public:
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
    SInt32 GetItemKind() override { return kItemKindAny; }
    void GetStartItem(FileSpec& item) override;

protected:
    SInt32 PlacardID() override { return kLocalPlacardID; }
    MenuCommand ChooseCommand() override { return kChooseLocalCommand; }
};

class BILocalFileView : public BILocalView {
public:
    SInt32 GetItemKind() override { return kItemKindFile; }
};

class BILocalFolderView : public BILocalView {
public:
    SInt32 GetItemKind() override { return kItemKindFolder; }
};

class BILocalObjectView : public BILocalView {};

class BILocalhostView : public BIComponentView {
public:
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
};

void RegisterSourceViewStartup();
void RegisterBIDestinationViewStartup();
void RegisterLocalViewStartup();
