/*
 * Base of the Get Info panes: it loads a pane's content from a nib, gives access to the items
 * shown and folds the pane under its triangle. Folding changes the pane's height, moves the
 * siblings below it and resizes the window, then takes the content out of the view tree and holds
 * it until the pane opens again. Subclasses therefore look up their controls through Control,
 * which also searches the content set aside. The fold state is saved under a preference key that
 * has to be set for each pane.
 */
#include "editors/GetInfoPanes.h"

#include "core/StringTables.h"
#include "model/FileInfoCollection.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"
#include "toolkit/MyHIViewUtilities.h"

#include <cmath>
#include <vector>

namespace {

constexpr OSType kContentSignature = 'GInf';
constexpr SInt32 kContentID = 100;
constexpr HIViewID kTriangleID = {'GIvi', 1};
constexpr MenuCommand kToggleCommand = 'GIdt';
const String255 kInfoDefaultHost("DEFAULT");

} // namespace

String255 GetInfoString(SInt32 index) {
    return GetTableString(kGetInfoStringTable, index);
}

OSStatus GIView::Initialize(HIViewRef theView, EventRef event) {
    items = nullptr;
    expansionKey = std::string_view();
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    // Each subclass names its own nib window. The base returns null, which makes Initialize fail
    // with paramErr.
    CFStringRef name = CopyNibWindowName();
    err = name != nullptr
              ? AdoptNibContent(view, CFSTR("GetInfo"), name, HIViewID{kContentSignature, kContentID})
              : OSStatus(paramErr);
    if (name != nullptr)
        CFRelease(name);
    if (err == noErr) {
        // Read once the content is in place: this is the height to which ToggleExpanded opens the
        // pane.
        HIRect frame{};
        GetFrame(frame);
        expandedHeight = frame.size.height;
    }
    if (err == noErr) {
        // The content is laid out open; the pane is named by its triangle.
        if (HIViewRef triangle = FindByID(kTriangleID.signature, kTriangleID.id)) {
            // The row stays when the content goes aside while folded.
            if (HIViewRemoveFromSuperview(triangle) == noErr && HIViewAddSubview(view, triangle) != noErr)
                CFRelease(triangle);
            SetControl32BitMaximum(triangle, 1);
            SetControl32BitValue(triangle, 1);
            CFStringRef title = HIViewCopyText(triangle);
            if (title != nullptr) {
                HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0,
                                                           CFSTR("AXTitle"), title);
                CFRelease(title);
            }
        }
    }
    return err;
}

OSStatus GIView::SetFocusPart(Boolean, ControlPartCode, ControlPartCode, ControlPartCode& newPart) {
    // The pane itself takes no keyboard focus; whatever part is asked for, the answer is no part.
    newPart = kControlFocusNoPart;
    return noErr;
}

Boolean GIView::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    if (command.commandID != kToggleCommand)
        return MyHIView::HandleCommand(command, modifiers, menuContext);
    ToggleExpanded(true);
    // ToggleExpanded has set the triangle by now, so IsExpanded gives the new state and that is
    // what is saved.
    SetPrefBoolean(kInfoDefaultHost, expansionKey, IsExpanded());
    return true;
}

CFStringRef GIView::CopyNibWindowName() {
    return nullptr;
}

void GIView::SetItems(FileInfoCollection* newItems) {
    // The bare pointer is kept, neither retained nor released here, so the collection must stay
    // alive until other items are set.
    items = newItems;
}

void GIView::SetExpansionKey(const SafeString& key) {
    expansionKey = key;
    // Initialize leaves the pane open, so a saved folded state is applied here, without animation.
    const Boolean wanted = GetPrefBoolean(kInfoDefaultHost, expansionKey);
    if (wanted != IsExpanded()) {
        ToggleExpanded(false);
        if (HIViewRef triangle = FindByID(kTriangleID.signature, kTriangleID.id))
            SetControl32BitValue(triangle, wanted ? 1 : 0);
    }
}

Boolean GIView::IsExpanded() {
    HIViewRef triangle = FindByID(kTriangleID.signature, kTriangleID.id);
    return triangle != nullptr && GetControl32BitValue(triangle) == 1;
}

void GIView::RequestWindowUpdate() {
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassGetInfo, kEventGetInfoUpdate, GetCurrentEventTime(), 0, &event) !=
        noErr)
        return;
    if (WindowRef window = GetWindow())
        SendEventToEventTarget(event, GetWindowEventTarget(window));
    ReleaseEvent(event);
}

void GIView::ToggleExpanded(Boolean animate) {
    HIRect frame{};
    GetFrame(frame);
    const CGFloat current = frame.size.height;
    // The direction comes from the height and not from the triangle, which may already have been
    // turned by the click. The exact comparison works because the last showHeight call sets the
    // target itself.
    const CGFloat target = current == kGIViewCollapsedHeight ? expandedHeight : kGIViewCollapsedHeight;
    const CGFloat delta = target - current;
    // What lies below the pane follows its bottom edge.
    std::vector<HIViewRef> below;
    if (HIViewRef parent = GetSuperview()) {
        for (HIViewRef sibling = HIViewGetFirstSubview(parent); sibling != nullptr;
             sibling = HIViewGetNextView(sibling)) {
            HIRect other{};
            HIViewGetFrame(sibling, &other);
            // For a pane at 100 with height 50, a sibling at 150 moves along and one at 149 stays.
            if (sibling != view && other.origin.y >= frame.origin.y + current)
                below.push_back(sibling);
        }
    }
    Rect bounds{};
    WindowRef window = GetWindow();
    const bool sized = window != nullptr && GetWindowBounds(window, kWindowContentRgn, &bounds) == noErr;
    CGFloat shown = current;
    // The pane, what lies below it and the window's bottom edge (its top-left
    // corner kept) at a height.
    auto showHeight = [&](CGFloat height) {
        // Siblings move by the change since the last step, the window's edge by the change since
        // the start. Going from 200 to 180 and then 150 moves siblings by -20 and -30, while the
        // window's bottom is set to its first value less 20, then less 50.
        const CGFloat change = height - shown;
        shown = height;
        frame.size.height = height;
        SetFrame(frame);
        for (HIViewRef sibling : below) {
            HIRect other{};
            HIViewGetFrame(sibling, &other);
            other.origin.y += change;
            HIViewSetFrame(sibling, &other);
        }
        if (sized) {
            Rect now = bounds;
            now.bottom = SInt16(bounds.bottom + SInt16(height - current));
            SetWindowBounds(window, kWindowContentRgn, &now);
        }
    };
    HIViewRef triangle = FindByID(kTriangleID.signature, kTriangleID.id);
    // An opening pane shows its content from the first step.
    if (target != kGIViewCollapsedHeight && foldedContent != nullptr) {
        // Adding the content hands over the reference held since folding; if that fails it is
        // released. Either way the pointer is cleared, so that Destroy does not release it again.
        if (HIViewAddSubview(view, foldedContent) != noErr)
            CFRelease(foldedContent);
        foldedContent = nullptr;
        // The row in front of the content, as before.
        if (triangle != nullptr) {
            // Taken out and added again to come in front of the content just added; the extra
            // retain keeps it alive through the removal.
            CFRetain(triangle);
            HIViewRemoveFromSuperview(triangle);
            CFRelease(triangle);
            if (HIViewAddSubview(view, triangle) != noErr)
                CFRelease(triangle);
        }
    }
    if (animate && delta != 0) {
        // About a quarter of a second for 200 points; nothing else is
        // handled meanwhile, the window drawn at every step.
        const EventTime duration = std::log(std::fabs(delta) / 100 + 1) * 181 / 800;
        const EventTime start = GetCurrentEventTime();
        for (EventTime now = start; now < start + duration; now = GetCurrentEventTime()) {
            // Truncation keeps each step on whole points and short of the target: halfway through
            // 51 points it is 25.
            showHeight(current + std::trunc((now - start) / duration * delta));
            FlushWindow();
        }
    }
    // The loop ends by time and may stop short, so the exact target is set here, also when nothing
    // was animated.
    showHeight(target);
    if (triangle != nullptr)
        SetControl32BitValue(triangle, target == kGIViewCollapsedHeight ? 0 : 1);
    // A folded pane keeps only its row: its content is set aside (out of
    // sight, of Tab's way and of the window's layout) until it opens.
    if (target == kGIViewCollapsedHeight && foldedContent == nullptr) {
        HIViewRef content = FindByID(kContentSignature, kContentID);
        if (content != nullptr && HIViewRemoveFromSuperview(content) == noErr)
            foldedContent = content;
    }
    SetNeedsDisplay(true);
}

// Compares the URL built from each item, user and password included, and stops at the first match.
// The index counts from 1; without a match, index and info are left unchanged.
Boolean GIView::FindItemByURL(const SafeString& url, SInt32& index, FileInfo& info) {
    const SInt32 count = ItemCount();
    for (SInt32 i = 1; i <= count; i++) {
        FileInfo item;
        if (!GetItem(i, item))
            continue;
        String2502 itemURL;
        BuildURL(itemURL, item.protocol, item.action, item.host, item.path, item.user, item.password, 0);
        if (EqualURLs(itemURL, url)) {
            index = i;
            info = item;
            return true;
        }
    }
    return false;
}

HIViewRef GIView::Control(OSType signature, SInt32 id) {
    HIViewRef found = FindByID(signature, id);
    // A folded pane's content is outside the view tree. Without this second search, SetItems could
    // not update the controls of a folded pane and it would open with old values.
    if (found == nullptr && foldedContent != nullptr)
        HIViewFindByID(foldedContent, HIViewID{signature, id}, &found);
    return found;
}

void GIView::Destroy() {
    // Content set aside has no parent view to release it, so the pane does.
    if (foldedContent != nullptr)
        CFRelease(foldedContent);
    foldedContent = nullptr;
    MyHIView::Destroy();
}

Boolean GIView::GetItem(SInt32 index, FileInfo& info) {
    // Indexes run from 1 to the count. On false, info is untouched, so callers must not read it.
    if (items == nullptr || index < 1 || index > SInt32(items->Count()))
        return false;
    items->GetFileInfo(index, info);
    return true;
}

SInt32 GIView::ItemCount() {
    return items != nullptr ? SInt32(items->Count()) : 0;
}
