/*
 * Shows a single local file in a preview widget, and the icon of anything else. Initialize finds
 * the icon control and, where widgets can exist, makes a host view of the same frame; SetItems
 * then swaps the two in the same parent. previewShown records which of them is in the pane, and
 * Destroy relies on it to release the one that is not.
 */
#include "editors/GetInfoPanes.h"

#include "HIToolbox/HICocoaView.h"
#include "VarnlodeKit/VLQuickLook.h"
#include "core/MyStringUtils.h"
#include "core/StartupRegistry.h"
#include "model/FileInfoCollection.h"
#include "model/URLTextServices.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/MyHIViewUtilities.h"

#include <QApplication>
#include <QString>

namespace {

constexpr HIViewID kIconID = {'GIpr', 1};
HIObjectClassRef gPreviewClass = nullptr;

// The file's path on this computer (listings keep it percent-encoded).
QString LocalPath(const SafeString& path) {
    String2502 local(path);
    DecodePercentEscapes(local, CharSet());
    return QString::fromUtf8(local.View().data(), qsizetype(local.View().size()));
}

} // namespace

OSStatus GIPreviewView::Initialize(HIViewRef theView, EventRef event) {
    previewHost = nullptr;
    OSStatus err = GIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    // The preview of a local file takes the icon's place (one or the other
    // is in the pane, never both); without a display there is no widget to
    // show it and the icon alone is shown.
    iconControl = Control(kIconID.signature, kIconID.id);
    HIViewRef host = nullptr;
    // Qt widgets need a QApplication; the cast gives null when only a QCoreApplication is running.
    const bool widgets = qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    auto* widget = iconControl != nullptr && widgets ? new VLPreviewView : nullptr;
    // If no host could be made for the widget, it still belongs to this method and is deleted
    // here.
    if (widget != nullptr && HICocoaViewCreate(widget, 0, &host) != noErr) {
        delete widget;
        host = nullptr;
    }
    if (host != nullptr) {
        // The host takes the icon's frame, so that swapping them moves nothing in the pane.
        HIRect frame{};
        HIViewGetFrame(iconControl, &frame);
        HIViewSetFrame(host, &frame);
        HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(host), 0, CFSTR("AXTitle"),
                                                   CFSTR("Preview"));
        previewHost = host; // ours while it is not shown
    }
    return noErr;
}

void GIPreviewView::Destroy() {
    // Whichever of the two is not in the pane is still ours.
    if (previewHost != nullptr && !previewShown)
        CFRelease(previewHost);
    if (iconControl != nullptr && previewShown)
        CFRelease(iconControl);
    previewHost = iconControl = nullptr;
    GIView::Destroy();
}

CFStringRef GIPreviewView::CopyNibWindowName() {
    return CFStringRef(CFRetain(CFSTR("com.tamvoro.varnlode.getinfo.preview")));
}

QWidget* GIPreviewView::PreviewWidget() {
    // Null while the icon is shown, even if a preview host exists.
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
        // The icon is looked up even when a preview will cover it, so it is right if the two are
        // swapped back or the swap fails.
        preview = item.protocol == kProtocolFile && !IsFolderAction(item.action) && previewHost != nullptr;
    } else if (n > 1) {
        icon = GetAppIconRef('Msel');
    }
    if (iconControl != nullptr) {
        SetControlIconRef(iconControl, icon);
        HIViewSetNeedsDisplay(iconControl, true);
    }
    SafeReleaseIconRef(icon);
    if (previewHost == nullptr || iconControl == nullptr)
        return;
    if (preview) {
        // The file is loaded before the swap, so the preview does not come into view with the
        // previous file in it.
        if (auto* shown = static_cast<VLPreviewView*>(HICocoaViewGetView(previewHost)))
            shown->ShowFile(LocalPath(item.path),
                            QString::fromUtf8(item.name.View().data(), qsizetype(item.name.View().size())));
    }
    // Nothing is swapped when the right view is already in the pane, as when one local file
    // follows another.
    if (preview != previewShown) {
        HIViewRef out = preview ? iconControl : previewHost;
        HIViewRef in = preview ? previewHost : iconControl;
        HIViewRef parent = HIViewGetSuperview(out);
        if (parent != nullptr && HIViewRemoveFromSuperview(out) == noErr) {
            // previewShown changes only once the new view is in. If adding it fails, the old one
            // is put back and the flag still tells which view Destroy has to release.
            if (HIViewAddSubview(parent, in) == noErr)
                previewShown = preview;
            else
                HIViewAddSubview(parent, out);
        }
    }
}

namespace {

OSStatus GIPreviewViewStartup(SInt32& component) {
    component = -91;
    return RegisterHIViewSubclass(CFSTR("com.tamvoro.varnlode.getinfo.preview"), CFSTR("com.apple.hiview"),
                                  ConstructGIView<GIPreviewView>, gPreviewClass);
}

} // namespace

void RegisterGIPreviewViewStartup() {
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(GIPreviewViewStartup, nullptr);
}
