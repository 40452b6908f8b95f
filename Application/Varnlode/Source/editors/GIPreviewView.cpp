#include "editors/GetInfoPanes.h"

#include "HIToolbox/HICocoaView.h"
#include "VarnlodeKit/VLQuickLook.h"
#include "core/StartupRegistry.h"
#include "model/FileInfoCollection.h"
#include "model/URLTextServices.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyHIViewUtilities.h"

#include <QString>

namespace {

constexpr HIViewID kIconID = {'GIpr', 1};
HIObjectClassRef gClass = nullptr;

} // namespace

OSStatus GIPreviewView::Initialize(HIViewRef theView, EventRef event) {
    previewHost = nullptr;
    OSStatus err = GIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    // The preview of a local file takes the icon's place; without a display
    // there is no widget to show it and the icon alone is shown.
    HIViewRef icon = Control(kIconID.signature, kIconID.id);
    HIViewRef host = nullptr;
    if (icon != nullptr && HICocoaViewCreate(new VLPreviewView, 0, &host) == noErr) {
        HIRect frame{};
        HIViewGetFrame(icon, &frame);
        HIViewAddSubview(HIViewGetSuperview(icon), host);
        CFRelease(host);
        HIViewSetFrame(host, &frame);
        HIViewSetVisible(host, false);
        previewHost = host;
    }
    return noErr;
}

CFStringRef GIPreviewView::CopyNibWindowName() {
    return CFStringRef(CFRetain(CFSTR("com.tamvoro.varnlode.getinfo.preview")));
}

QWidget* GIPreviewView::PreviewWidget() {
    return previewShown ? HICocoaViewGetView(previewHost) : nullptr;
}

void GIPreviewView::SetItems(FileInfoCollection* newItems) {
    GIView::SetItems(newItems);
    IconRef icon = nullptr;
    const SInt32 n = ItemCount();
    FileInfo item;
    bool preview = false;
    if (n == 1 && GetItem(1, item)) {
        String255 kind;
        GetListingItemIconAndKind(item.protocol, icon, kind, item.path,
                                  IsListAction(item.action) ? kListingItemFolder : 0);
        preview = item.protocol == kProtocolFile && !IsFolderAction(item.action) && previewHost != nullptr;
    } else if (n > 1) {
        icon = GetAppIconRef('Msel');
    }
    HIViewRef control = Control(kIconID.signature, kIconID.id);
    if (control != nullptr) {
        SetControlIconRef(control, icon);
        HIViewSetVisible(control, !preview);
        HIViewSetNeedsDisplay(control, true);
    }
    SafeReleaseIconRef(icon);
    if (previewHost != nullptr) {
        auto* shown = static_cast<VLPreviewView*>(HICocoaViewGetView(previewHost));
        if (preview && shown != nullptr)
            shown->ShowFile(QString::fromUtf8(item.path.View().data(), qsizetype(item.path.View().size())),
                            QString::fromUtf8(item.name.View().data(), qsizetype(item.name.View().size())));
        HIViewSetVisible(previewHost, preview);
        previewShown = preview;
    }
}

namespace {

OSStatus GIPreviewViewStartup(SInt32& component) {
    component = -91;
    return RegisterHIViewSubclass(CFSTR("com.tamvoro.varnlode.getinfo.preview"), CFSTR("com.apple.hiview"),
                                  ConstructGIView<GIPreviewView>, gClass);
}

} // namespace

void RegisterGIPreviewViewStartup() {
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(GIPreviewViewStartup, nullptr);
}
