/*
 * Shows a text document from the program's bundle in a scrolling pane. The pane gives its text
 * view a width, and the text view measures the wrapped text and sets its own height, which is what
 * the scroll view scrolls over. A new document takes the same path: the pane passes the name to
 * the text view, which loads the text and measures again. Both view classes are registered by the
 * startup procedure, so RegisterInfoViewStartup and the startup run have to come before the first
 * pane is created.
 */
#include "editors/BIInfoView.h"

#include "HIToolbox/Appearance.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/StartupRegistry.h"
#include "editors/BIComponentView.h"
#include "toolkit/MyHIViewUtilities.h"

#include <new>

namespace {

constexpr CGFloat kTextInset = 8;
constexpr CGFloat kLineHeight = 20;

HIObjectClassRef gInfoClass = nullptr, gTextClass = nullptr;

// Running out of memory comes back as memFullErr and not as an exception, since the nothrow form
// of new returns null.
template <class T> OSStatus Construct(MyHIViewBase*& object) {
    object = new (std::nothrow) T;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

OSStatus InfoViewStartup(SInt32& component) {
    component = kInfoViewStartupCode;
    OSStatus err = RegisterHIViewSubclass(kInfoViewClassID, CFSTR("com.apple.hiview"), Construct<BIInfoView>,
                                          gInfoClass);
    // The second class is registered even if the first one failed, and the first error is the one
    // returned.
    OSStatus second = RegisterHIViewSubclass(kInfoViewTextViewClassID, CFSTR("com.apple.hiview"),
                                             Construct<BIInfoViewTextView>, gTextClass);
    return err != noErr ? err : second;
}

void InfoViewShutdown() {
    UnregisterHIObjectClass(gInfoClass);
    UnregisterHIObjectClass(gTextClass);
}

// Gives null for a null view and for a view of another class, so callers test the result before
// using it.
BIInfoViewTextView* TextViewOf(HIViewRef view) {
    return view == nullptr ? nullptr
                           : static_cast<BIInfoViewTextView*>(HIObjectDynamicCast(
                                 reinterpret_cast<HIObjectRef>(view), kInfoViewTextViewClassID));
}

// Reads the whole document; nil when it cannot be read.
CFStringRef CopyDocumentText(CFURLRef url, OSStatus& err) {
    CFDataRef data = nullptr;
    SInt32 code = 0;
    if (!CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &code) ||
        data == nullptr) {
        // Some failures leave no code behind; they are reported as fnfErr so that err never says
        // success when the result is null.
        err = code != 0 ? OSStatus(code) : OSStatus(fnfErr);
        return nullptr;
    }
    CFStringRef text = CFStringCreateFromExternalRepresentation(nullptr, data, kCFStringEncodingUTF8);
    CFRelease(data);
    // Bytes that are not valid UTF-8 give no string, which is reported as paramErr. The caller
    // releases a string that is returned.
    err = text != nullptr ? OSStatus(noErr) : OSStatus(paramErr);
    return text;
}

} // namespace

// ---- The text ----

OSStatus BIInfoViewTextView::Initialize(HIViewRef theView, EventRef event) {
    imageWidth = imageHeight = 0;
    textView = nullptr;
    OSStatus err = MyHIViewBase::Initialize(theView, event);
    if (err != noErr)
        return err;
    AddEventType(kEventClassControl, kEventControlBoundsChanged);
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    // A static text: neither editable, nor selectable, nor focusable.
    return AddSystemSubview(view, CFSTR("com.apple.HIStaticText"), textView);
}

OSStatus BIInfoViewTextView::BoundsChanged(UInt32, HIRect&, HIRect& current) {
    // Works in the view's own coordinates, so the origin is 0: a view of 360 by 100 gives the text
    // a frame of 344 by 84 at 8, 8.
    HIRect inner = CGRectInset(HIRect{{0, 0}, current.size}, kTextInset, kTextInset);
    HIViewSetFrame(textView, &inner);
    UpdateImageSize();
    return noErr;
}

HISize BIInfoViewTextView::GetImageSize() {
    // This is the size from the last UpdateImageSize; nothing is measured here.
    return HISize{imageWidth, imageHeight};
}

HISize BIInfoViewTextView::GetViewSize() {
    HIRect bounds;
    GetBounds(bounds);
    return bounds.size;
}

HISize BIInfoViewTextView::GetLineSize() {
    return HISize{imageWidth, kLineHeight};
}

// The text's own size plus its inset on both sides; the view takes the
// height so that the scroll view scrolls over all of it.
void BIInfoViewTextView::UpdateImageSize() {
    HIRect frame{};
    HIViewGetFrame(view, &frame);
    CFStringRef text = HIViewCopyText(textView);
    // The width is kept at 1 or more, because a view narrower than the two insets would give a
    // negative one: 10 - 16 = -6 becomes 1.
    CGFloat width = std::max<CGFloat>(frame.size.width - 2 * kTextInset, 1), height = 0;
    HIThemeTextInfo info{0,
                         kThemeStateActive,
                         kThemeSystemFont,
                         kHIThemeTextHorizontalFlushLeft,
                         kHIThemeTextVerticalFlushTop,
                         0,
                         kHIThemeTextTruncationNone,
                         0,
                         false};
    // The text is measured wrapped at this width and without truncation. With no text the height
    // stays 0, and the view becomes 16 high, just its insets.
    if (text != nullptr && CFStringGetLength(text) > 0)
        HIThemeGetTextDimensions(text, width, &info, nullptr, &height, nullptr);
    SafeCFRelease(text);
    imageWidth = width + 2 * kTextInset;
    imageHeight = height + 2 * kTextInset;
    // Setting the frame changes the bounds, which leads back here through BoundsChanged. The
    // second pass measures the same height, finds the frame already right and stops; without this
    // test the two would keep calling each other.
    if (frame.size.height != imageHeight) {
        frame.size.height = imageHeight;
        HIViewSetFrame(view, &frame);
        HIRect inner{{kTextInset, kTextInset}, {width, height}};
        HIViewSetFrame(textView, &inner);
    }
}

void BIInfoViewTextView::SetSource(const SafeString& name) {
    CFURLRef url = nullptr;
    OSStatus err = CopyBundleResourceURL(CFBundleGetMainBundle(), name, url);
    if (err == noErr) {
        // A missing or unreadable document leaves the text that was shown.
        if (CFStringRef text = CopyDocumentText(url, err)) {
            HIViewSetText(textView, text);
            CFRelease(text);
        }
        CFRelease(url);
    }
    UpdateImageSize();
    if (err != noErr)
        ReportFailure("BIInfoView.SetSource", err);
}

// ---- The pane ----

OSStatus BIInfoView::Initialize(HIViewRef theView, EventRef event) {
    scrollView = contentView = nullptr;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    if ((err = AddSystemSubview(view, CFSTR("com.apple.HIScrollView"), scrollView)) != noErr)
        return err;
    BindToSuperviewSides(scrollView);
    if ((err = NewInfoViewTextView(contentView)) != noErr)
        return err;
    if ((err = HIViewAddSubview(scrollView, contentView)) != noErr) {
        // The scroll view did not take the content view, so it is released here. The pointer is
        // cleared because SetSource and BoundsChanged use it later.
        CFRelease(contentView);
        contentView = nullptr;
        return err;
    }
    // A new HIView starts hidden, so the text has to be shown explicitly.
    HIViewSetVisible(contentView, true);
    return noErr;
}

OSStatus BIInfoView::BoundsChanged(UInt32, HIRect&, HIRect& current) {
    // At a height of 16 the scroll view is hidden and at 17 it is shown.
    HIViewSetVisible(scrollView, current.size.height > 16);
    // The text is as wide as the scroll view leaves it, beside its bar.
    HIRect frame{};
    HIViewGetFrame(contentView, &frame);
    // Only the width is set here, 360 for a pane of 380. The height is left alone because the text
    // view works it out from the new width.
    frame.size.width = std::max<CGFloat>(current.size.width - 20, 1);
    HIViewSetFrame(contentView, &frame);
    return noErr;
}

void BIInfoView::SetSource(const SafeString& name) {
    if (BIInfoViewTextView* text = TextViewOf(contentView))
        text->SetSource(name);
}

BIInfoView* GetInfoView(HIViewRef view) {
    return view == nullptr ? nullptr
                           : static_cast<BIInfoView*>(
                                 HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kInfoViewClassID));
}

OSStatus NewInfoView(HIViewRef& view) {
    return CreateMyHIView(kInfoViewClassID, view);
}

OSStatus NewInfoViewTextView(HIViewRef& view) {
    return CreateMyHIView(kInfoViewTextViewClassID, view);
}

// Does nothing for a null view or one that is not an info pane.
void SetInfoViewSource(HIViewRef view, const SafeString& name) {
    if (BIInfoView* info = GetInfoView(view))
        info->SetSource(name);
}

void RegisterInfoViewStartup() {
    RegisterStartupShutdown(InfoViewStartup, InfoViewShutdown);
}
