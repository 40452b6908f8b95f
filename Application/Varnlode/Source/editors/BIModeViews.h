// The small components of the bookmark editor that write no key of their
// own: the mirror mode pop-up (600) and the net-disk mode pop-up (1000),
// whose direction is the action kind every component carries (choosing one,
// from the pop-up or by a direction command, re-targets the whole form, and
// the other components compose the new action into the URL); the URL field (700) of web bookmarks, which
// turns the form between http and https as the typed scheme asks; the dry-run box (1501), which the editor
// asks when it starts the action; and the padding, which only takes room. Main OS thread only.
#pragma once

#include "editors/BIComponentView.h"

#define kMirrorModeComponentClassID CFSTR("com.tamvoro.varnlode.mirrormode")
#define kURLComponentClassID CFSTR("com.tamvoro.varnlode.url")
#define kNetDiskModeComponentClassID CFSTR("com.tamvoro.varnlode.netdiskmode")
#define kDryRunComponentClassID CFSTR("com.tamvoro.varnlode.dryrun")
#define kPaddingComponentClassID CFSTR("com.tamvoro.varnlode.padding")

enum : SInt32 {
    kMirrorModePopupID = 600,
    kURLFieldID = 700,
    kNetDiskModePopupID = 1000,
    kDryRunBoxID = 1501,
    kMirrorModeStartupCode = -49,
    kURLStartupCode = -38,
    kNetDiskModeStartupCode = -90,
    kDryRunStartupCode = -60,
    kPaddingStartupCode = -54,
};
enum : MenuCommand {
    // What a pop-up sends when the user picks one of its items (by mouse or
    // keyboard): the direction is then the pop-up's item.
    kMirrorModeChosenCommand = 'MMsl',
    kNetDiskModeChosenCommand = 'FMsl',
    kMirrorBothWaysCommand = 'MMbw',
    kMirrorDownloadCommand = 'MMdw',
    kMirrorUploadCommand = 'MMup',
    kNetDiskBothWaysCommand = 'FMbw',
    kNetDiskDownloadCommand = 'FMdw',
    kNetDiskUploadCommand = 'FMup',
};

class BIMirrorModeView : public BIComponentView {
public:
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
    Boolean TakeFocus() override;

    virtual SInt32 ItemForAction(ActionKind action);
    virtual ActionKind ActionForItem(SInt32 item);
};

class BIURLView : public BIComponentView {
public:
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
    Boolean TakeFocus() override;
};

class BINetDiskModeView : public BIComponentView {
public:
    Boolean UpdateCommandStatus(HICommandExtended& command) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
    Boolean TakeFocus() override;

    virtual SInt32 ItemForAction(ActionKind action);
    virtual ActionKind ActionForItem(SInt32 item);

protected:
    // The directions map onto the net-disk bookmark kinds (21 to 23), or
    // onto the synchronisation kinds (24 to 26) of a loaded bookmark.
    Boolean bookmarkKinds = true;
};

class BIDryRunView : public BIComponentView {
public:
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
    Boolean IsDryRun() override;
};

class BIPaddingView : public BIComponentView {
public:
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
};

void RegisterBIMirrorModeViewStartup();
void RegisterBIURLViewStartup();
void RegisterNetDiskModeViewStartup();
void RegisterDryRunViewStartup();
void RegisterPaddingViewStartup();
