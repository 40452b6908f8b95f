// MyFilePlacard: a small view that shows one local item (its icon and name
// in a text-field frame) and takes a file or folder dropped on it from the
// file manager. The bookmark editor's components that name a local item
// embed one, say which kind of item it takes (1: folders only; any other
// kind: any item) and hear of each change of its item through ('FPLC', 1)
// sent to their view (direct object: the placard; 'ptrg': the owner's
// target). While no item is set it shows the owner's icon and name. It
// never opens the item. Screen readers hear the name it shows. Main OS
// thread only.
#pragma once

#include "core/ItemReferences.h"
#include "toolkit/MyHIView.h"

#define kFilePlacardClassID CFSTR("com.tamvoro.myfileplacard")

enum : EventClass { kEventClassFilePlacard = 'FPLC' };
enum : EventKind { kEventFilePlacardItemChanged = 1 };
enum : SInt32 { kFilePlacardStartupCode = -110 };

class MyFilePlacard : public MyHIView {
public:
    void Destroy() override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    Boolean DragEnter(DragRef drag) override;
    void DragWithin(DragRef drag) override;
    void DragLeave(DragRef drag) override;
    void DragReceive(DragRef drag) override;

    virtual void GetFile(FileSpec& out);
    virtual void SetFile(const FileSpec& item);
    virtual SInt32 GetKind();
    virtual void SetKind(SInt32 value);
    virtual void SetIconAndName(IconRef newIcon, const SafeString& newName);
    virtual void NotifyOwner();

protected:
    // The name screen readers hear: the item's, else the owner's.
    void UpdateAccessibleName();
    Boolean AcceptsDrag(DragRef drag, FileSpec& item);

    IconRef icon = nullptr;
    String255 name;
    SInt32 kind = 0;
    FileSpec file{};
    Boolean hilited = false;
};

OSStatus MyFilePlacardCreate(HIViewRef& view);
void MyFilePlacardSetFile(HIViewRef view, const FileSpec& file);
void MyFilePlacardGetFile(HIViewRef view, FileSpec& file);
void MyFilePlacardSetKind(HIViewRef view, SInt32 kind);
SInt32 MyFilePlacardGetKind(HIViewRef view);
void MyFilePlacardSetIconAndName(HIViewRef view, IconRef icon, const SafeString& name);

void RegisterFilePlacardStartup();
