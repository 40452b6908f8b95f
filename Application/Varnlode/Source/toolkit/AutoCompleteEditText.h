// The completing text field and its list of completions.
//
// AutoCompleteEditText is the desktop's single-line text field that
// completes what the user types from a completion cache: half a second
// after the last typed character it takes every cached text that begins
// with the field's text (case-sensitive, longer than it), sorted, fills the
// field with the first (the added part selected, so typing on replaces it)
// and shows them all in a popup list under the field. While the list shows,
// Home, End and the up and down arrows move through it, Return and Enter
// accept (return-pressed), Escape closes it, Tab and the delete keys close
// it and go on to the field. The field posts ('Atxt', 1) return-pressed and
// ('Atxt', 2) text-changed; both reach the field and then its superviews and
// window. The preference "AutoComplete" turns completion off.
//
// AutoCompleteList is the view of the popup window (nib "AutoComplete",
// window "Popup", control ('Alst', 1)): one row per completion, the selected
// one highlighted, at most ten rows high with a scroll bar beyond. Moving
// the selection or clicking a row puts the row's text into the field; a
// double click accepts it as Return does.
//
// Main OS thread only.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "HIToolbox/HIView.h"
#include "toolkit/AutoCompleteCaches.h"
#include "toolkit/MyHIView.h"
#include "toolkit/MyTimers.h"

#define kAutoCompleteEditTextClassID CFSTR("com.tamvoro.varnlode.autocompleteedittext")
#define kAutoCompleteListClassID CFSTR("com.tamvoro.varnlode.autocompletelist")

enum : EventClass { kEventClassAutoCompleteText = 'Atxt' };
enum : EventKind { kEventAutoCompleteReturnPressed = 1, kEventAutoCompleteTextChanged = 2 };

// The list's control ID in the popup window.
inline constexpr HIViewID kAutoCompleteListID = {'Alst', 1};
// The delay from the last typed character to the completion.
inline constexpr SInt32 kAutoCompleteDelayTicks = 30;
inline constexpr SInt32 kAutoCompleteComponent = -4;

class AutoCompleteList;

class AutoCompleteEditText : public MyHIViewBase {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    OSStatus MouseWheelMoved(HIPoint point, SInt32 deltaX, SInt32 deltaY) override;

    // The cache is retained; nil turns completion off.
    virtual void SetCache(CFDictionaryRef cache, AutoCompleteMatchProc match, AutoCompleteOrderProc order);
    // Sets the text and posts text-changed.
    virtual void SetText(CFStringRef text);
    virtual void SetFontID(ThemeFontID id);
    virtual ThemeFontID GetFontID();
    virtual void Complete();
    virtual void TextDidChange();
    virtual void ReturnPressed(UInt32 modifiers);
    virtual void ShowPopup(CFArrayRef matches);
    // Disarms the completion and removes the popup.
    virtual void HidePopup();
    // Nil while no popup shows.
    virtual AutoCompleteList* GetPopupList();
    // The text becomes items[index], selected from where the selection
    // starts now to its end.
    virtual void AcceptCompletion(CFArrayRef items, CFIndex index);

    void SetConsumeReturn(Boolean consume) { consumeReturn = consume; }
    // The popup window, nil while none shows.
    WindowRef GetPopupWindow() const { return popup; }
    // The delay the completion is armed for, -1 while it is not: lets tests
    // run the clock themselves (FireCompletionTimer stands for its expiry).
    SInt32 ArmedTicks() const { return armedTicks; }
    void FireCompletionTimer();

protected:
    void ArmTimer();
    void DisarmTimer();

    CFDictionaryRef cache = nullptr;
    AutoCompleteOrderProc order = nullptr;
    ThemeFontID fontID = 0;
    AutoCompleteMatchProc match = nullptr;
    EventHandlerRef ownerMouseHandler = nullptr;
    WindowRef popup = nullptr;
    TimerRecord timer{};
    Boolean consumeReturn = false;
    SInt32 armedTicks = -1;
};

class AutoCompleteList : public MyHIView {
public:
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    void Destroy() override;
    OSStatus Click(HIPoint point, UInt32 modifiers, UInt16 button, UInt32 clickCount) override;
    OSStatus Draw(HIShapeRef shape, CGContextRef context) override;
    OSStatus BoundsChanged(UInt32 attributes, HIRect& previous, HIRect& current) override;
    OSStatus GetOptimalBounds(HISize& size) override;
    OSStatus GetPartRegion(ControlPartCode part, RgnHandle region) override;
    OSStatus MouseWheelMoved(HIPoint point, SInt32 deltaX, SInt32 deltaY) override;

    virtual HIRect GetRowsRect();
    virtual ThemeFontID GetFontID();
    virtual float MeasureTextHeight();
    virtual float GetRowHeight();
    virtual void UpdateScrollBar();
    virtual void ScrollBarAction(ControlPartCode part);
    virtual void SetItems(CFArrayRef items);
    virtual void SetOwner(AutoCompleteEditText* owner);
    virtual void SelectIndex(CFIndex index);
    virtual CFIndex CountItems();
    virtual CFIndex GetSelectedIndex();

    float GetScrollOffset() const { return scrollOffset; }
    HIViewRef GetScrollBar() const { return scrollBar; }
    // Row i's rectangle in the view.
    HIRect RowRect(CFIndex i);

protected:
    void DrawRow(CFStringRef text, const HIRect& rect, ThemeDrawState state, Boolean selected,
                 CGContextRef context);

    AutoCompleteEditText* owner = nullptr;
    CFArrayRef items = nullptr;
    float scrollOffset = 0;
    HIViewRef scrollBar = nullptr;
    CFIndex selected = 0;
    float textHeight = 0;
};

// The scroll bar's live action: the list is its superview.
void AutoCompleteListScrollAction(ControlRef scrollBar, ControlPartCode part);

// A new field (the caller's until added to a superview).
OSStatus CreateAutoCompleteEditText(HIViewRef& view);
// The field's object; nil for a view of another class.
AutoCompleteEditText* GetAutoCompleteEditText(HIViewRef view);
void AutoCompleteEditTextSetCache(HIViewRef view, CFDictionaryRef cache, AutoCompleteMatchProc match,
                                  AutoCompleteOrderProc order);
// A new string the caller releases (nil for a view of another class).
CFStringRef AutoCompleteEditTextCopyText(HIViewRef view);
void AutoCompleteEditTextSetText(HIViewRef view, CFStringRef text);
void AutoCompleteEditTextSetFontID(HIViewRef view, ThemeFontID id);

OSStatus StartAutoCompleteViewClasses(SInt32& component);
void StopAutoCompleteViewClasses();
void RegisterAutoCompleteViewClassesStartup();
