/*
 * Provides a text field that completes what is typed from a dictionary of known texts, and the
 * popup list that shows the candidates. A typed character arms a timer; when it fires, the field
 * matches its text against the dictionary's keys, fills in the first match with the added part
 * selected, and opens or refreshes the popup. Choosing a row in the list writes that text back
 * into the field. Text changes and Return are told to the outside as events posted to the main
 * queue. The popup, its mouse handler and the pending timer are ended together by HidePopup. Both
 * view classes must be registered through the startup functions at the end before a field can be
 * created.
 */
#include "toolkit/AutoCompleteEditText.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/Nibs.h"
#include "core/MyCFBasics.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/MyMemory.h"
#include "core/MyNumerics.h"
#include "core/StartupRegistry.h"
#include "toolkit/MyDrawing.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyEventParams.h"
#include "toolkit/MyGeometry.h"
#include "toolkit/MyHIViewUtilities.h"
#include "toolkit/MyTheme.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

// Filled in when the classes are registered at startup and handed back at shutdown to unregister
// them.
HIObjectClassRef gFieldClass = nullptr;
HIObjectClassRef gListClass = nullptr;

// At most this many rows show at once; more scroll.
constexpr CFIndex kMaxVisibleRows = 10;
// Padding around the text of a row. GetRowHeight adds it twice and DrawRow takes it off again, so
// both must use the same value.
constexpr float kRowInset = 2;

// The nothrow form turns a failed allocation into memFullErr instead of an exception passing
// through the toolbox code that asked for the object.
OSStatus ConstructAutoCompleteEditText(MyHIViewBase*& object) {
    object = new (std::nothrow) AutoCompleteEditText;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

OSStatus ConstructAutoCompleteList(MyHIViewBase*& object) {
    object = new (std::nothrow) AutoCompleteList;
    return object != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

// The data pointer is the field itself, which Initialize passes when it installs the timer.
// Destroy removes the timer, so it cannot fire for a field that is gone.
void CompletionTimerFired(EventLoopTimerRef, void* data) {
    static_cast<AutoCompleteEditText*>(data)->FireCompletionTimer();
}

// A click anywhere in the field's window closes the list and goes on.
OSStatus PopupOwnerMouseDown(EventHandlerCallRef, EventRef, void* data) {
    // This also removes the handler now running; the next popup installs a new one.
    static_cast<AutoCompleteEditText*>(data)->HidePopup();
    return eventNotHandledErr;
}

// A paste, cut or undo: line breaks and NULs become hyphens, then the
// change is told like a typed one.
void FieldValidation(ControlRef control) {
    JoinLinesWithHyphens(control);
    if (AutoCompleteEditText* field = GetAutoCompleteEditText(control))
        field->TextDidChange();
}

// The preference "AutoComplete": on unless the user turned it off.
Boolean CompletionEnabled() {
    Boolean on = true;
    if (GetAppPrefBoolean(String255("AutoComplete"), kCFPreferencesCurrentApplication, on) != noErr)
        return true;
    return on;
}

// Posts an event aimed at the view's own event target. Posting, rather than sending, means that
// handlers run from the main event loop later and not inside the caller. Null modifiers leave that
// parameter out of the event.
OSStatus PostFieldEvent(HIViewRef view, EventKind kind, const UInt32* modifiers) {
    EventRef event = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassAutoCompleteText, kind, GetCurrentEventTime(), 0, &event);
    if (err != noErr)
        return err;
    err = SetEventParamControlRef(event, kEventParamDirectObject, view);
    if (err == noErr && modifiers != nullptr)
        err = SetEventParamUInt32(event, kEventParamKeyModifiers, *modifiers);
    if (err == noErr)
        err = SetEventParamEventTarget(event, kEventParamPostTarget, GetControlEventTarget(view));
    if (err == noErr)
        err = PostEventToQueue(GetMainEventQueue(), event, kEventPriorityStandard);
    // The queue holds its own reference to a posted event, so this one is given up whether or not
    // the posting worked.
    ReleaseEvent(event);
    return err;
}

} // namespace

// ---- AutoCompleteEditText ----

OSStatus AutoCompleteEditText::Initialize(HIViewRef theView, EventRef event) {
    // The members get their empty values before the base class is initialized, because that can
    // fail and return early, and none may then be left unset.
    cache = nullptr;
    order = nullptr;
    fontID = 0;
    match = nullptr;
    ownerMouseHandler = nullptr;
    popup = nullptr;
    ClearTimerRecord(timer);
    consumeReturn = false;
    armedTicks = -1;
    OSStatus err = MyHIViewBase::Initialize(theView, event);
    if (err != noErr)
        return err;
    // HandleEvent deals with the text input and raw key events itself and passes the others to the
    // base class.
    static const EventTypeSpec kEvents[] = {{kEventClassTextInput, kEventTextInputUnicodeForKeyEvent},
                                            {kEventClassKeyboard, kEventRawKeyDown},
                                            {kEventClassControl, kEventControlBoundsChanged},
                                            {kEventClassMouse, kEventMouseScroll},
                                            {kEventClassMouse, kEventMouseWheelMoved}};
    AddEventTypes(std::size(kEvents), kEvents);
    // Installed without a firing time: nothing happens until ArmTimer gives it one.
    InstallDormantEventLoopTimer(1, CompletionTimerFired, this, timer);
    Boolean single = true;
    SetControlData(view, kControlEditTextPart, kControlEditTextSingleLineTag, sizeof single, &single);
    ControlEditTextValidationUPP validate = FieldValidation;
    SetControlData(view, kControlEditTextPart, kControlEditTextValidationProcTag, sizeof validate, &validate);
    return noErr;
}

// HidePopup comes first because the list in the popup and the mouse handler on the window both
// point back to this field, and because it still stops the timer that is removed further down.
void AutoCompleteEditText::Destroy() {
    HidePopup();
    SafeCFRelease(cache);
    cache = nullptr;
    RemoveTimer(timer);
    MyHIViewBase::Destroy();
}

// Sees a key before the text field does. A result of noErr swallows the key; eventNotHandledErr
// lets the field act on it. While the popup is open, the arrows, Home, End, Return and Escape
// steer the list instead of the text.
OSStatus AutoCompleteEditText::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // Tab moves the focus before it would type anything: the raw key closes
    // the list and goes on.
    if (GetEventClass(event) == kEventClassKeyboard && GetEventKind(event) == kEventRawKeyDown) {
        char typed[8] = {};
        ByteCount size = 0;
        GetEventParameter(event, kEventParamKeyMacCharCodes, 'TEXT', nullptr, sizeof typed - 1, &size, typed);
        if (size == 1 && typed[0] == '\t')
            HidePopup();
        return eventNotHandledErr;
    }
    if (GetEventClass(event) != kEventClassTextInput ||
        GetEventKind(event) != kEventTextInputUnicodeForKeyEvent)
        return MyHIViewBase::HandleEvent(call, event);
    // The modifiers are carried by the keyboard event inside the text input event. Without such an
    // event they count as none.
    EventRef raw = GetEventParamEventRef(event, kEventParamTextInputSendKeyboardEvent);
    UInt32 modifiers = raw != nullptr ? GetEventParamUInt32(raw, kEventParamKeyModifiers) : 0;
    // Ctrl keys are the menus' (the command key here).
    if (modifiers & cmdKey)
        return eventNotHandledErr;
    UniChar ch = GetEventParamUniChar(event, kEventParamTextInputSendText);
    // The indexes passed below may be out of range: SelectIndex pins them, so up on the first row
    // or down on the last changes nothing.
    if (AutoCompleteList* list = GetPopupList()) {
        switch (ch) {
        case 1: // Home
            list->SelectIndex(0);
            return noErr;
        case 4: // End
            list->SelectIndex(list->CountItems() - 1);
            return noErr;
        case 30: // up arrow
            list->SelectIndex(list->GetSelectedIndex() - 1);
            return noErr;
        case 31: // down arrow
            list->SelectIndex(list->GetSelectedIndex() + 1);
            return noErr;
        case 3:
        case 10:
        case 13:
            // With the list open, Return is swallowed whatever consumeReturn says, but listeners
            // are still told of it.
            HidePopup();
            ReturnPressed(modifiers);
            return noErr;
        case 27:
            HidePopup();
            return noErr;
        case 9:
        case 8:
        case 127:
            // Tab and the two deleting keys still do their usual work in the field. The timer
            // stays unarmed, so a completion that was just deleted is not offered again at once.
            HidePopup();
            return eventNotHandledErr;
        default:
            break;
        }
    }
    if (ch == 3 || ch == 10 || ch == 13) {
        ReturnPressed(modifiers);
        // By default Return goes on after it has been announced, so that others can still react to
        // the key.
        return consumeReturn ? OSStatus(noErr) : OSStatus(eventNotHandledErr);
    }
    // Control characters, DEL and the range 128 to 159 are not typing, so they neither arm the
    // timer nor announce a change.
    if (ch < 32 || ch == 127 || (ch >= 128 && ch < 160))
        return eventNotHandledErr;
    // The character is not in the field yet: it gets there because the key is passed on below. The
    // announcement is only queued, so its listener runs after that and finds the new text. Each
    // further character starts the wait afresh.
    ArmTimer();
    TextDidChange();
    return eventNotHandledErr;
}

// Lets the wheel scroll the open list while the pointer is over the field.
OSStatus AutoCompleteEditText::MouseWheelMoved(HIPoint point, SInt32 deltaX, SInt32 deltaY) {
    if (AutoCompleteList* list = GetPopupList())
        return list->MouseWheelMoved(point, deltaX, deltaY);
    return eventNotHandledErr;
}

// Holds a reference to the dictionary, not a copy, and Complete reads it anew on each run. The new
// dictionary is retained before the old one is released, so passing the same one again cannot free
// it in between.
void AutoCompleteEditText::SetCache(CFDictionaryRef newCache, AutoCompleteMatchProc newMatch,
                                    AutoCompleteOrderProc newOrder) {
    CFDictionaryRef old = cache;
    cache = static_cast<CFDictionaryRef>(SafeCFRetain(newCache));
    SafeCFRelease(old);
    match = newMatch;
    order = newOrder;
}

// Announces the change like typing does, and Complete and AcceptCompletion rely on that. It does
// not arm the timer, so text set by the program, or by a completion, does not start another
// completion.
void AutoCompleteEditText::SetText(CFStringRef text) {
    SetControlData(view, kControlEditTextPart, kControlEditTextCFStringTag, sizeof text, &text);
    TextDidChange();
}

// The list asks its owner for this font when it draws, but measures the row height only once, when
// the popup is built. A new font therefore takes full effect with the next popup.
void AutoCompleteEditText::SetFontID(ThemeFontID id) {
    fontID = id;
}

ThemeFontID AutoCompleteEditText::GetFontID() {
    return fontID;
}

void AutoCompleteEditText::Complete() {
    if (!CompletionEnabled() || !HasFocus() || cache == nullptr || match == nullptr)
        return;
    CFStringRef text = nullptr;
    // The string returned belongs to this function, hence the release on each way out from here.
    if (GetControlData(view, kControlEditTextPart, kControlEditTextCFStringTag, sizeof text, &text,
                       nullptr) != noErr ||
        text == nullptr) {
        HidePopup();
        return;
    }
    CFMutableArrayRef matches = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    if (matches == nullptr) {
        CFRelease(text);
        return;
    }
    CFIndex count = CFDictionaryGetCount(cache);
    std::vector<const void*> keys(static_cast<size_t>(count));
    CFDictionaryGetKeysAndValues(cache, keys.data(), nullptr);
    for (const void* key : keys) {
        auto candidate = static_cast<CFStringRef>(key);
        // The dictionary comes from outside, so a key that is no string is skipped before it
        // reaches the match function.
        if (candidate != nullptr && CFGetTypeID(candidate) == CFStringGetTypeID() && match(text, candidate))
            CFArrayAppendValue(matches, candidate);
    }
    // Without an order function the matches stay as the dictionary lists them. The sort takes a
    // plain function, so the lambda captures nothing and gets the order function through the
    // context pointer.
    if (order != nullptr && CFArrayGetCount(matches) > 1) {
        CFArraySortValues(
            matches, CFRangeMake(0, CFArrayGetCount(matches)),
            [](const void* a, const void* b, void* context) {
                auto compare = reinterpret_cast<AutoCompleteOrderProc>(context);
                return compare(static_cast<CFStringRef>(a), static_cast<CFStringRef>(b));
            },
            reinterpret_cast<void*>(order));
    }
    if (CFArrayGetCount(matches) > 0) {
        auto first = static_cast<CFStringRef>(CFArrayGetValueAtIndex(matches, 0));
        // The text goes in before the selection, whose end lies beyond what was typed. The length
        // of the typed part comes from the copy fetched earlier, which this call does not change.
        SetText(first);
        // Positions past 32767 cannot be told in the selection record; the
        // completed part is then left unselected.
        CFIndex typed = CFStringGetLength(text), whole = CFStringGetLength(first);
        if (whole <= 32767) {
            ControlEditTextSelectionRec selection{SInt16(typed), SInt16(whole)};
            SetControlData(view, kControlEditTextPart, kControlEditTextSelectionTag, sizeof selection,
                           &selection);
        }
        SetNeedsDisplay(true);
        // The list retains the array, so the release below gives up only this function's
        // reference.
        ShowPopup(matches);
    } else {
        HidePopup();
    }
    CFRelease(matches);
    CFRelease(text);
}

// Called for typing, for pastes, cuts and undos, and for text set by the program. A failed posting
// is reported, but the text change itself stands.
void AutoCompleteEditText::TextDidChange() {
    OSStatus err = PostFieldEvent(view, kEventAutoCompleteTextChanged, nullptr);
    if (err != noErr)
        ReportFailure("AutoCompleteEditText.TextDidChange", err);
}

// The modifiers go along so that a listener can tell a plain Return from one with a modifier key
// held.
void AutoCompleteEditText::ReturnPressed(UInt32 modifiers) {
    OSStatus err = PostFieldEvent(view, kEventAutoCompleteReturnPressed, &modifiers);
    if (err != noErr)
        ReportFailure("AutoCompleteEditText.ReturnPressed", err);
}

// Builds the popup on the first call and reuses it while it stays open, with new rows and a new
// size. Each step runs only if those before it worked; on an error the half-built popup is taken
// down again and the error reported.
void AutoCompleteEditText::ShowPopup(CFArrayRef matches) {
    OSStatus err = noErr;
    Boolean created = false;
    WindowRef owner = GetWindow();
    if (popup == nullptr) {
        IBNibRef nib = nullptr;
        err = CreateNibReference(CFSTR("AutoComplete"), &nib);
        if (err == noErr) {
            err = CreateWindowFromNib(nib, CFSTR("Popup"), &popup);
            // The window does not need the nib reference, so it is given up whether or not the
            // window could be made.
            DisposeNibReference(nib);
        }
        HIViewRef listView = nullptr;
        // Serves for its error code: GetPopupList looks the view up again and also checks its
        // class.
        if (err == noErr)
            err = HIViewFindByID(HIViewGetRoot(popup), kAutoCompleteListID, &listView);
        if (err == noErr) {
            // Setting the owner measures the text height, which must be known before the list's
            // height is asked for below.
            if (AutoCompleteList* list = GetPopupList())
                list->SetOwner(this);
            else
                err = errUnknownControl;
        }
        if (err == noErr && owner != nullptr) {
            static const EventTypeSpec kMouseDown = {kEventClassMouse, kEventMouseDown};
            // Only a new popup installs the handler, and HidePopup removes it together with the
            // popup, so there is one at a time.
            err = InstallEventHandler(GetWindowEventTarget(owner), PopupOwnerMouseDown, 1, &kMouseDown, this,
                                      &ownerMouseHandler);
        }
        created = err == noErr;
    }
    AutoCompleteList* list = err == noErr ? GetPopupList() : nullptr;
    if (list != nullptr) {
        // The rows must be in place before GetOptimalBounds, which counts them.
        list->SetItems(matches);
        // Under the field, as wide as its frame, as high as the rows (at
        // most ten), grown by the list's margin in the popup.
        HIRect bounds{};
        GetBounds(bounds);
        HIPoint origin = bounds.origin;
        ViewToGlobalPoint(origin, view);
        HIRect frame{origin, bounds.size};
        float outset = MyGetThemeMetric(kThemeMetricEditTextWhitespace) +
                       MyGetThemeMetric(kThemeMetricEditTextFrameOutset);
        frame = MyCGRectInset(frame, -outset, -outset);
        // With a field 16 high at y 100 and an outset of 3, the grown frame runs from 97 to 119,
        // and the popup's rows start at 119, just below the field's drawn border.
        frame.origin.y += frame.size.height;
        HISize optimal{frame.size.width, 0};
        // This also overwrites the width with the list's present one; only the height is used.
        list->GetOptimalBounds(optimal);
        frame.size.height = optimal.height;
        HIRect listFrame{};
        HIViewGetFrame(list->GetView(), &listFrame);
        // The list's left offset inside the popup is taken as the margin on all four sides: at x
        // 4, the window becomes 4 larger on each side and the list itself covers the frame worked
        // out above.
        frame = MyCGRectInset(frame, -listFrame.origin.x, -listFrame.origin.x);
        Rect content = CGRectToQDRect(frame);
        err = SetWindowBounds(popup, kWindowContentRgn, &content);
    } else if (err == noErr) {
        err = errUnknownControl;
    }
    // A new window is shown only once it has its place and size, so it never appears where the nib
    // put it.
    if (err == noErr && created)
        ShowWindow(popup);
    if (err != noErr) {
        HidePopup();
        ReportFailure("AutoCompleteEditText.ShowPopup", err);
    }
}

// May be called at any time, also with no popup open. It stops a pending completion too, which
// would otherwise open the list again shortly after.
void AutoCompleteEditText::HidePopup() {
    DisarmTimer();
    if (popup != nullptr) {
        // The member is cleared before the window is disposed of, so a call arriving during the
        // disposal finds no popup and does not dispose of it twice.
        WindowRef gone = popup;
        popup = nullptr;
        DisposeWindow(gone);
    }
    if (ownerMouseHandler != nullptr) {
        RemoveEventHandler(ownerMouseHandler);
        ownerMouseHandler = nullptr;
    }
}

// Looks the list up on each call instead of keeping a pointer, so there is none left over once the
// popup is gone. Null means no popup, no view with that ID, or a view of another class.
AutoCompleteList* AutoCompleteEditText::GetPopupList() {
    if (popup == nullptr)
        return nullptr;
    HIViewRef listView = nullptr;
    if (HIViewFindByID(HIViewGetRoot(popup), kAutoCompleteListID, &listView) != noErr)
        return nullptr;
    return static_cast<AutoCompleteList*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(listView), kAutoCompleteListClassID));
}

void AutoCompleteEditText::AcceptCompletion(CFArrayRef items, CFIndex index) {
    if (items == nullptr || index < 0 || index >= CFArrayGetCount(items))
        return;
    ControlEditTextSelectionRec selection{0, 0};
    // Read before SetText replaces the text. If the read fails, the start stays 0 and the whole
    // new text is selected.
    GetControlData(view, kControlEditTextPart, kControlEditTextSelectionTag, sizeof selection, &selection,
                   nullptr);
    auto text = static_cast<CFStringRef>(CFArrayGetValueAtIndex(items, index));
    SetText(text);
    CFIndex whole = CFStringGetLength(text);
    if (whole <= 32767) {
        selection.selEnd = SInt16(whole);
        // A text shorter than the old start would give a selection that begins after its end.
        selection.selStart = std::min(selection.selStart, selection.selEnd);
        SetControlData(view, kControlEditTextPart, kControlEditTextSelectionTag, sizeof selection,
                       &selection);
    }
}

void AutoCompleteEditText::FireCompletionTimer() {
    Complete();
    // Marks the wait as over, so that the timer stays idle until the next typed character.
    DisarmTimer();
}

// Calling this during a wait moves the firing time back, so completion starts only after a pause
// in typing. armedTicks holds the delay while waiting and -1 otherwise.
void AutoCompleteEditText::ArmTimer() {
    armedTicks = kAutoCompleteDelayTicks;
    SetTimerNextFireTicks(timer, kAutoCompleteDelayTicks);
}

void AutoCompleteEditText::DisarmTimer() {
    armedTicks = -1;
    StopTimer(timer);
}

// ---- AutoCompleteList ----

OSStatus AutoCompleteList::Initialize(HIViewRef theView, EventRef event) {
    owner = nullptr;
    items = nullptr;
    scrollOffset = 0;
    scrollBar = nullptr;
    selected = 0;
    textHeight = 0;
    OSStatus err = MyHIView::Initialize(theView, event);
    if (err != noErr)
        return err;
    // Needed for the scroll bar, which is added as a subview below.
    ChangeFeatures(kHIViewFeatureAllowsSubviews, 0);
    // Named first: that gives the list its widget, so the scroll bar's has a
    // parent from the start.
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXRole"),
                                               CFSTR("AXList"));
    HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(view), 0, CFSTR("AXTitle"),
                                               CFSTR("Completions"));
    err = CreateSystemControl(nullptr, kSystemScrollBar, MakeCGRect(0, 0, 10, 10), nullptr, &scrollBar);
    if (err != noErr)
        return err;
    SetControl32BitValue(scrollBar, 0);
    SetControl32BitMinimum(scrollBar, 0);
    SetControl32BitMaximum(scrollBar, 0);
    SetControlAction(scrollBar, AutoCompleteListScrollAction);
    // Hidden until UpdateScrollBar finds more rows than fit.
    HIViewSetVisible(scrollBar, false);
    err = HIViewAddSubview(view, scrollBar);
    if (err != noErr) {
        // The bar has no parent to own it in this case, so it is released here, and the cleared
        // member tells the other methods that there is none.
        CFRelease(scrollBar);
        scrollBar = nullptr;
        return err;
    }
    HIRect bounds{};
    GetBounds(bounds);
    float width = MyGetThemeMetric(kThemeMetricScrollBarWidth);
    HIRect frame =
        MakeCGRect(bounds.origin.x + bounds.size.width - width, bounds.origin.y, width, bounds.size.height);
    HIViewSetFrame(scrollBar, &frame);
    HILayoutInfo layout;
    ClearLayoutInfo(layout);
    // Left and right are both bound to the list's right edge, so the bar keeps its width and moves
    // with that edge. Top and bottom are bound to opposite edges, so its height follows the list.
    layout.binding.top = {view, kHILayoutBindMin, 0};
    layout.binding.bottom = {view, kHILayoutBindMax, 0};
    layout.binding.right = {view, kHILayoutBindMax, 0};
    layout.binding.left = {view, kHILayoutBindMax, 0};
    HIViewSetLayoutInfo(scrollBar, &layout);
    return noErr;
}

// Gives up the array retained by SetItems.
void AutoCompleteList::Destroy() {
    SafeCFRelease(items);
    items = nullptr;
    MyHIView::Destroy();
}

// The place of row i in the view after scrolling: with rows 19 high and an offset of 38, row 2
// lies at the very top. Click and Draw both use it, so what is hit is what is seen.
HIRect AutoCompleteList::RowRect(CFIndex i) {
    HIRect rows = GetRowsRect();
    float height = GetRowHeight();
    return MakeCGRect(rows.origin.x, rows.origin.y - scrollOffset + float(i) * height, rows.size.width,
                      height);
}

// Takes the row under the pointer into the field. It sets the selection directly because
// SelectIndex ignores the row already selected, while a click has to accept that one too. A second
// click also acts as Return and closes the popup.
OSStatus AutoCompleteList::Click(HIPoint point, UInt32 modifiers, UInt16, UInt32 clickCount) {
    CFIndex count = CountItems();
    if (count == 0)
        return noErr;
    for (CFIndex i = 0; i < count; ++i) {
        if (!MyCGRectContainsPoint(RowRect(i), point))
            continue;
        selected = i;
        if (owner != nullptr)
            owner->AcceptCompletion(items, i);
        SetNeedsDisplay(true);
        if (clickCount == 2 && owner != nullptr) {
            // Copied to a local because the list's own member cannot be relied on once HidePopup
            // has disposed of the window.
            AutoCompleteEditText* field = owner;
            field->ReturnPressed(modifiers);
            field->HidePopup(); // the list is gone after this
        }
        // After a double-click the list no longer exists, so nothing from here to the end may
        // touch a member.
        break;
    }
    return noErr;
}

// Paints a white, slightly transparent ground that casts a shadow, then the rows on it. The shadow
// is cleared before the rows, or each highlight and text would cast one as well.
OSStatus AutoCompleteList::Draw(HIShapeRef, CGContextRef context) {
    CGContextSaveGState(context);
    CGContextSetAlpha(context, 0.9);
    CGContextSetShadow(context, CGSize{0, -2}, 5);
    ThemeDrawState state = GetControlThemeState(view);
    HIRect rows = GetRowsRect();
    SetWhiteFillColor(context);
    CGContextFillRect(context, rows);
    ClearContextShadow(context);
    for (CFIndex i = 0, n = CountItems(); i < n; ++i)
        DrawRow(static_cast<CFStringRef>(CFArrayGetValueAtIndex(items, i)), RowRect(i), state, i == selected,
                context);
    CGContextRestoreGState(context);
    return noErr;
}

// The graphics state is saved and restored around each row, so one row's colours do not reach the
// next.
void AutoCompleteList::DrawRow(CFStringRef text, const HIRect& rect, ThemeDrawState state, Boolean isSelected,
                               CGContextRef context) {
    CGContextSaveGState(context);
    if (isSelected) {
        HIThemeSetFill(state == kThemeStateActive ? kThemeBrushAlternatePrimaryHighlightColor
                                                  : kThemeBrushSecondaryHighlightColor,
                       nullptr, context, kHIThemeOrientationNormal);
        CGContextFillRect(context, rect);
    }
    // White text goes only with the strong highlight of an active window; a selected row in an
    // inactive one keeps black text.
    if (isSelected && state == kThemeStateActive)
        SetWhiteFillColor(context);
    else
        SetBlackFillColor(context);
    // Taking the inset off all sides leaves just the measured text height, since GetRowHeight
    // added it above and below.
    HIRect box = MyCGRectInset(rect, kRowInset, kRowInset);
    HIThemeTextInfo info{0,
                         state,
                         GetFontID(),
                         kHIThemeTextHorizontalFlushLeft,
                         kHIThemeTextVerticalFlushTop,
                         2,
                         kHIThemeTextTruncationEnd,
                         0,
                         false};
    HIThemeDrawTextBox(text, &box, &info, context, kHIThemeOrientationNormal);
    CGContextRestoreGState(context);
}

OSStatus AutoCompleteList::BoundsChanged(UInt32, HIRect&, HIRect&) {
    UpdateScrollBar();
    return noErr;
}

// Keeps the present width and asks for the height of the rows, ten at most. With rows 19 high, 3
// items give 57, 25 items give 190 and no items give 0.
OSStatus AutoCompleteList::GetOptimalBounds(HISize& size) {
    HIRect bounds{};
    GetBounds(bounds);
    size.width = bounds.size.width;
    size.height = float(std::min(CountItems(), kMaxVisibleRows)) * GetRowHeight();
    return noErr;
}

// Both regions reach 5 beyond the bounds, because the shadow painted by Draw falls outside them.
OSStatus AutoCompleteList::GetPartRegion(ControlPartCode part, RgnHandle region) {
    if (part != kControlStructureMetaPart && part != kControlContentMetaPart)
        return eventNotHandledErr;
    HIRect bounds{};
    GetBounds(bounds);
    SetRegionToCGRect(region, MyCGRectInset(bounds, -5, -5));
    return noErr;
}

OSStatus AutoCompleteList::MouseWheelMoved(HIPoint, SInt32, SInt32 deltaY) {
    float old = scrollOffset;
    // The bar's limits are the list's scrolling limits too. A positive delta moves towards the
    // top: from offset 40, a delta of 10 leads to 30.
    float next = PinFloat(float(GetControl32BitMinimum(scrollBar)), old - float(deltaY),
                          float(GetControl32BitMaximum(scrollBar)));
    if (next != old) {
        scrollOffset = next;
        SetControl32BitValue(scrollBar, SInt32(next));
        HIRect rows = GetRowsRect();
        // Shifts what is already on screen by the distance scrolled, 10 down in that example; the
        // redraw then fills in the rest.
        ScrollRect(&rows, 0, old - next);
        SetNeedsDisplay(true);
    }
    return noErr;
}

// The area for rows, narrower by the bar's width while the bar is in use. Latent visibility asks
// about the bar's own setting, so the answer also holds before the popup window is shown.
HIRect AutoCompleteList::GetRowsRect() {
    HIRect bounds{};
    GetBounds(bounds);
    if (scrollBar != nullptr && HIViewIsLatentlyVisible(scrollBar))
        bounds.size.width -= MyGetThemeMetric(kThemeMetricScrollBarWidth);
    return bounds;
}

ThemeFontID AutoCompleteList::GetFontID() {
    return owner != nullptr ? owner->GetFontID() : ThemeFontID(kThemeSystemFont);
}

// Measures one sample character in the owner's font and takes its height for all rows. If the
// sample cannot be made or measures zero, 15 is used, so rows always have a height.
float AutoCompleteList::MeasureTextHeight() {
    // U+0192 (f with hook) reaches both above and below the line.
    static const UniChar kHook = 0x0192;
    CFStringRef sample = CFStringCreateWithCharacters(nullptr, &kHook, 1);
    HIThemeTextInfo info{0,
                         kThemeStateActive,
                         GetFontID(),
                         kHIThemeTextHorizontalFlushLeft,
                         kHIThemeTextVerticalFlushTop,
                         0,
                         kHIThemeTextTruncationMiddle,
                         1,
                         false};
    CGFloat height = 0;
    if (sample != nullptr) {
        HIThemeGetTextDimensions(sample, 0, &info, nullptr, &height, nullptr);
        CFRelease(sample);
    }
    return height > 0 ? float(height) : 15.0f;
}

float AutoCompleteList::GetRowHeight() {
    return textHeight + 2 * kRowInset;
}

// Fits the bar to the list's size and rows. The maximum is the height that does not fit: 25 rows
// of 19 make 475, which in a view of 190 leaves 285. When less than one whole unit is left over,
// the bar is hidden.
void AutoCompleteList::UpdateScrollBar() {
    if (scrollBar == nullptr)
        return;
    HIRect bounds{};
    GetBounds(bounds);
    // At the right edge, as high as the list (also when the list got its
    // size before the bar's bindings could follow).
    float width = MyGetThemeMetric(kThemeMetricScrollBarWidth);
    HIRect frame =
        MakeCGRect(bounds.origin.x + bounds.size.width - width, bounds.origin.y, width, bounds.size.height);
    HIViewSetFrame(scrollBar, &frame);
    float viewHeight = bounds.size.height;
    float maximum = std::max(0.0f, float(CountItems()) * GetRowHeight() - viewHeight);
    // The limits are set before the value because a control pins its value to the limits it has at
    // that moment.
    SetControl32BitMinimum(scrollBar, 0);
    SetControl32BitMaximum(scrollBar, SInt32(maximum));
    HIViewSetVisible(scrollBar, SInt32(maximum) != 0);
    SetControl32BitValue(scrollBar, SInt32(scrollOffset));
}

// Turns a part of the bar into a new offset: 16 for a small step, the visible height for a page,
// or the bar's own value while its indicator is dragged.
void AutoCompleteList::ScrollBarAction(ControlPartCode part) {
    float old = scrollOffset, next = old;
    switch (part) {
    case 20:
        next = old - 16;
        break;
    case 21:
        next = old + 16;
        break;
    case 22:
        next = old - GetRowsRect().size.height;
        break;
    case 23:
        next = old + GetRowsRect().size.height;
        break;
    case kControlIndicatorPart:
        next = float(GetControl32BitValue(scrollBar));
        break;
    default:
        break;
    }
    if (next == old)
        return;
    // At the end of the range the pinned offset equals the old one and no redraw is needed: at a
    // maximum of 285, a step to 301 comes back to 285.
    next = PinFloat(float(GetControl32BitMinimum(scrollBar)), next, float(GetControl32BitMaximum(scrollBar)));
    if (next == old)
        return;
    scrollOffset = next;
    SetControl32BitValue(scrollBar, SInt32(next));
    SetNeedsDisplay(true);
}

// Retains the new array before releasing the old one, in case they are the same, and scrolls back
// to the top. A selected index beyond the new rows falls back to 0: index 4 does so when only 3
// items come in.
void AutoCompleteList::SetItems(CFArrayRef newItems) {
    CFArrayRef old = items;
    items = static_cast<CFArrayRef>(SafeCFRetain(newItems));
    SafeCFRelease(old);
    scrollOffset = 0;
    UpdateScrollBar();
    if (selected < 0 || selected >= CountItems())
        selected = 0;
    SetNeedsDisplay(true);
}

// The owner is not retained; it disposes of the popup, and the list with it, before it goes away
// itself. The height is measured here because the font comes from the owner.
void AutoCompleteList::SetOwner(AutoCompleteEditText* field) {
    owner = field;
    textHeight = MeasureTextHeight();
}

// Moves the selection and writes the new row's text into the field. Any index is accepted and
// pinned to the rows; in an empty list it becomes 0.
void AutoCompleteList::SelectIndex(CFIndex index) {
    CFIndex count = CountItems();
    if (index >= count)
        index = count - 1;
    if (index < 0)
        index = 0;
    if (index == selected)
        return;
    selected = index;
    float height = GetRowHeight();
    float bottom = float(index) * height + height;
    float visible = GetRowsRect().size.height;
    // A row below the visible part is brought to its lower edge: with rows 19 high and 190
    // visible, row 10 ends at 209, so the offset becomes 19.
    if (bottom > scrollOffset + visible) {
        scrollOffset = bottom - visible;
        UpdateScrollBar();
    }
    if (owner != nullptr)
        owner->AcceptCompletion(items, index);
    SetNeedsDisplay(true);
}

CFIndex AutoCompleteList::CountItems() {
    return items != nullptr ? CFArrayGetCount(items) : 0;
}

CFIndex AutoCompleteList::GetSelectedIndex() {
    return selected;
}

// The control manager calls this with the bar alone, so the list is found as the bar's parent
// view, and its class is checked before the cast.
void AutoCompleteListScrollAction(ControlRef scrollBar, ControlPartCode part) {
    HIViewRef list = HIViewGetSuperview(scrollBar);
    if (list == nullptr)
        return;
    void* object = HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(list), kAutoCompleteListClassID);
    if (object != nullptr)
        static_cast<AutoCompleteList*>(object)->ScrollBarAction(part);
}

// ---- plain functions ----

OSStatus CreateAutoCompleteEditText(HIViewRef& view) {
    return CreateMyHIView(kAutoCompleteEditTextClassID, view);
}

// Gives null for a null view and for a view of another class. The functions below count on that to
// ignore views that are not completion fields.
AutoCompleteEditText* GetAutoCompleteEditText(HIViewRef view) {
    if (view == nullptr)
        return nullptr;
    return static_cast<AutoCompleteEditText*>(
        HIObjectDynamicCast(reinterpret_cast<HIObjectRef>(view), kAutoCompleteEditTextClassID));
}

void AutoCompleteEditTextSetCache(HIViewRef view, CFDictionaryRef cache, AutoCompleteMatchProc match,
                                  AutoCompleteOrderProc order) {
    if (AutoCompleteEditText* field = GetAutoCompleteEditText(view))
        field->SetCache(cache, match, order);
}

// The caller owns the string returned and must release it. Null also means that the view is no
// completion field.
CFStringRef AutoCompleteEditTextCopyText(HIViewRef view) {
    if (GetAutoCompleteEditText(view) == nullptr)
        return nullptr;
    return HIViewCopyText(view);
}

void AutoCompleteEditTextSetText(HIViewRef view, CFStringRef text) {
    if (AutoCompleteEditText* field = GetAutoCompleteEditText(view))
        field->SetText(text);
}

void AutoCompleteEditTextSetFontID(HIViewRef view, ThemeFontID id) {
    if (AutoCompleteEditText* field = GetAutoCompleteEditText(view))
        field->SetFontID(id);
}

// The component number is set before anything can fail, so the caller can tell whose error it
// gets. The field builds on the system's text field, the list on a plain view.
OSStatus StartAutoCompleteViewClasses(SInt32& component) {
    component = kAutoCompleteComponent;
    OSStatus err = RegisterHIViewSubclass(kAutoCompleteEditTextClassID, CFSTR("com.apple.HITextField"),
                                          ConstructAutoCompleteEditText, gFieldClass);
    if (err == noErr)
        err = RegisterHIViewSubclass(kAutoCompleteListClassID, CFSTR("com.apple.hiview"),
                                     ConstructAutoCompleteList, gListClass);
    return err;
}

void StopAutoCompleteViewClasses() {
    UnregisterHIObjectClass(gFieldClass);
    UnregisterHIObjectClass(gListClass);
}

// The support for view classes is put in first, because starting this component registers view
// subclasses.
void RegisterAutoCompleteViewClassesStartup() {
    RegisterHIViewClassHandlerStartup();
    RegisterStartupShutdown(StartAutoCompleteViewClasses, StopAutoCompleteViewClasses);
}
