// The Get Info window: the items of a listing selection (local or remote),
// a header with the icon, name, size and date of what is shown, and below
// it six folding panes, General, Name, Open Action, Edit With, Preview and
// Permissions (GetInfoPanes.h), each refilled whenever the items change.
// The window changes nothing itself; its panes send the requests, and the
// results come back as item-change notices, which update the item they
// name and hand the items to every pane again.
//
// The same window serves as the inspector: at most one, which the listings
// retarget to their selection while it is open. A Get Info window keeps the
// items it was opened for; asking again for the same set of items (in any
// order) brings its window forward.
//
// Collections handed to these calls belong to them from then on: they end
// up owned by a window or released. Main OS thread only.
#pragma once

#include "core/MyStringLists.h"
#include "model/FileInfo.h"
#include "toolkit/MyWindow.h"

class FileInfoCollection;
class GIView;

enum : SInt32 { kGetInfoModuleCode = -23 };

class GetInfoWindow : public MyWindow {
public:
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;

    // Makes the window (not shown); on failure the object is gone and the
    // collection is still the caller's.
    virtual OSStatus Create(FileInfoCollection* items, Boolean isInspector);
    virtual void SetItems(FileInfoCollection* items);
    virtual void RenameItem(const SafeString& oldURL, const SafeString& newURL);
    virtual void RemoveItem(const SafeString& url);
    virtual void Update();
    virtual void UpdateTitle();
    virtual void ItemCreatedNotice(const SafeString& url, const FileInfo& info);
    virtual void ItemRemovedNotice(const SafeString& url);
    virtual void ItemChangedNotice(const SafeString& url, UInt32 fields, const FileInfo& info);

    FileInfoCollection* Items() const { return items; }
    // The pane of id 'GInf' n (1, 2, 7, 8, 9, 10); nil for another id.
    GIView* Pane(SInt32 id);

private:
    FileInfoCollection* items = nullptr;
};

void GetInfoDisplay(FileInfoCollection* items);
void GetInfoDisplayInspector(FileInfoCollection* items);
Boolean IsGetInfoInspectorOpen();
void RetargetGetInfoInspector(FileInfoCollection* items);
void BroadcastGetInfoRename(const SafeString& oldURL, const SafeString& newURL);
void BroadcastGetInfoRemoval(const SafeString& url);

// The items of the URLs as a new collection (nil when none parses): each
// with the URL's protocol, action, host, path, user, password and name;
// a local item also with its size, date and mode, read from the disk; a
// remote one with them unknown, until a listing or a notice tells them.
FileInfoCollection* NewFileInfoCollectionForURLs(StringList urls);
// Get Info on the items of the URLs (the listings' Ctrl+I).
void GetInfoDisplayURLs(StringList urls);

// The windows open now, for the program's own checks: the Get Info
// windows in order of opening, and the inspector (nil when closed).
UInt32 CountGetInfoWindows();
GetInfoWindow* GetInfoWindowAt(UInt32 index);
GetInfoWindow* GetInfoInspectorWindow();

void RegisterGetInfoStartup();
