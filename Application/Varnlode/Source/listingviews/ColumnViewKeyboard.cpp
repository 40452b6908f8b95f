// The keys of a focused column: Up and Down move (Shift extends) within the
// column, Left and Right move between columns (Right opens a folder in the
// next column first), Tab and Shift+Tab walk the rows round, Home, End and
// the page keys scroll, Return and Enter open or hand the item on, Delete
// and space ask the delegate, Ctrl+Down opens the selection, and whatever
// else is typed selects the row whose name comes at or after the text typed
// within the last second. Ctrl with any other key, and control keys of no
// meaning here (Escape, function keys), pass on to the menus and the window.
#include "listingviews/ColumnViewInput.h"

#include "CarbonCore/Timing.h"
#include "core/MyMemory.h"
#include "core/MyStrings.h"
#include "listingviews/IconView.h"
#include "toolkit/MyEventParams.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

enum : UniChar {
    kHomeKey = 0x01,
    kEnterKey = 0x03,
    kEndKey = 0x04,
    kDeleteKey = 0x08,
    kTabKey = 0x09,
    kLineFeedKey = 0x0A,
    kPageUpKey = 0x0B,
    kPageDownKey = 0x0C,
    kReturnKey = 0x0D,
    kLeftArrowKey = 0x1C,
    kRightArrowKey = 0x1D,
    kUpArrowKey = 0x1E,
    kDownArrowKey = 0x1F,
    kSpaceKey = 0x20,
    kForwardDeleteKey = 0x7F,
};

// A pause longer than this (ticks) starts a new type-select text.
constexpr UInt32 kTypeSelectPause = 60;

// One keystroke's selection changes: rows are selected (and scrolled to)
// and deselected one by one, and whether any changed is noted for Finish.
struct Move {
    ColumnViewColumn* column;
    Boolean changed = false;

    void Select(SInt32 index) {
        if (column->SelectRow(column->RowAt(index))) {
            changed = true;
            column->ScrollToRow(index);
        }
    }
    void Deselect(SInt32 index) { changed |= column->DeselectRow(column->RowAt(index)); }
    // An open row closes with the columns to its right.
    void Close(SInt32 index) {
        ColumnRow* row = column->RowAt(index);
        if (!ColumnRowIsOpen(row))
            return;
        SetColumnRowOpen(row, false);
        if (ColumnView* columnView = ColumnGetColumnView(column))
            columnView->CloseColumnsAfter(column);
    }
    // The preview shows the only selected row unless it is open; the
    // delegate hears of a changed selection once.
    OSStatus Finish() {
        ColumnRow* single = nullptr;
        if (column->CountSelected() != 1 || !column->GetFirstSelectedRow(single) || ColumnRowIsOpen(single))
            single = nullptr;
        if (ColumnView* columnView = ColumnGetColumnView(column))
            columnView->SetPreviewItem(column, single != nullptr ? single->item : 0);
        if (changed)
            column->SelectionDidChange();
        return noErr;
    }
};

SInt32 FirstSelected(ColumnViewColumn* column) {
    SInt32 index = 0;
    return column->GetFirstSelectedIndex(index) ? index : 0;
}

SInt32 LastSelected(ColumnViewColumn* column) {
    SInt32 index = 0;
    return column->GetLastSelectedIndex(index) ? index : 0;
}

// Opens every selected item in row order; the ids are taken first, as
// opening may change the rows.
void OpenSelected(ColumnViewColumn* column, UInt32 modifiers) {
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(column);
    if (delegate == nullptr)
        return;
    std::vector<DataBrowserItemID> items;
    for (SInt32 i = 1, n = column->CountItems(); i <= n; i++)
        if (ColumnRowIsSelected(column->RowAt(i)))
            items.push_back(column->RowAt(i)->item);
    delegate->BeginOpen(UInt32(items.size()));
    for (DataBrowserItemID item : items)
        delegate->OpenItem(item, modifiers);
    delegate->EndOpen();
}

OSStatus MoveSelectionUp(ColumnViewColumn* column, Boolean extend, Boolean tabbing) {
    Move move{column};
    const SInt32 n = column->CountSelected(), c = column->CountItems(), f = FirstSelected(column);
    if (n == 0) {
        if (c > 0)
            move.Select(c);
    } else if (extend) {
        if (f > 1) {
            if (n == 1)
                move.Close(f);
            move.Select(f - 1);
        }
    } else if (n > 1) {
        if (f > 1) {
            for (SInt32 i = f; i <= c; i++)
                move.Deselect(i);
            move.Select(f - 1);
        } else {
            for (SInt32 i = 2; i <= c; i++)
                move.Deselect(i);
        }
    } else if (tabbing && c > 1 && f == 1) {
        move.Close(1);
        move.Deselect(1);
        move.Select(c);
    } else if (f > 1) {
        move.Close(f);
        move.Deselect(f);
        move.Select(f - 1);
    }
    return move.Finish();
}

OSStatus MoveSelectionDown(ColumnViewColumn* column, Boolean extend, Boolean tabbing, Boolean open,
                           UInt32 modifiers) {
    Move move{column};
    if (open) {
        OpenSelected(column, modifiers & ~UInt32(cmdKey));
        return move.Finish();
    }
    const SInt32 n = column->CountSelected(), c = column->CountItems(), l = LastSelected(column);
    if (n == 0) {
        if (c > 0)
            move.Select(1);
    } else if (extend) {
        if (l < c) {
            if (n == 1)
                move.Close(l);
            move.Select(l + 1);
        }
    } else if (n > 1) {
        if (l < c) {
            for (SInt32 i = 1; i <= l; i++)
                move.Deselect(i);
            move.Select(l + 1);
        } else {
            for (SInt32 i = 1; i < c; i++)
                move.Deselect(i);
        }
    } else if (tabbing && c > 1 && l == c) {
        move.Close(c);
        move.Deselect(c);
        move.Select(1);
    } else if (l < c) {
        move.Close(l);
        move.Deselect(l);
        move.Select(l + 1);
    }
    return move.Finish();
}

OSStatus KeyRight(ColumnViewColumn* column, UInt32 modifiers) {
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(column);
    ColumnView* columnView = ColumnGetColumnView(column);
    ColumnRow* row = nullptr;
    if (column->CountSelected() != 1 || !column->GetFirstSelectedRow(row) || delegate == nullptr ||
        columnView == nullptr || !delegate->IsContainer(row->item))
        return MoveSelectionDown(column, (modifiers & shiftKey) != 0, false, false,
                                 modifiers & ~UInt32(cmdKey));
    if (ColumnRowIsOpen(row)) {
        columnView->MoveIntoNextColumn(column);
        return noErr;
    }
    // The folder opens in a new column; the focus stays here until Right
    // is pressed again.
    columnView->SetPreviewItem(column, 0);
    SetColumnRowOpen(row, true);
    columnView->OpenColumn(column, row->item);
    columnView->ScrollToColumn(column, true, false, true);
    column->Redraw();
    return noErr;
}

OSStatus KeyReturn(ColumnViewColumn* column, UInt32 modifiers, Boolean opens) {
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(column);
    if (delegate == nullptr)
        return eventNotHandledErr;
    if (opens) {
        OpenSelected(column, modifiers);
        return noErr;
    }
    ColumnRow* first = nullptr;
    if (!column->GetFirstSelectedRow(first))
        return eventNotHandledErr;
    delegate->DoReturnKey(first->item, modifiers);
    return noErr;
}

// Scrolls the column to the offset, pinned to the scroll bar's range; the
// selection stays.
OSStatus ScrollTo(ColumnViewColumn* column, float offset) {
    if (column->scrollBar == nullptr)
        return noErr;
    column->scrollOffset = std::clamp(offset, float(GetControl32BitMinimum(column->scrollBar)),
                                      float(GetControl32BitMaximum(column->scrollBar)));
    SetControl32BitValue(column->scrollBar, SInt32(column->scrollOffset));
    column->Redraw();
    return noErr;
}

float PageSize(ColumnViewColumn* column) {
    return column->scrollBar != nullptr ? float(GetControlViewSize(column->scrollBar)) : 0;
}

// Tab walks the rows only where the delegate names them for it; elsewhere
// it moves the keyboard focus on, as everywhere on this desktop.
OSStatus TabKey(ColumnViewColumn* column, UInt32 modifiers) {
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(column);
    if (delegate == nullptr || !delegate->IsTabNavigationEnabled())
        return eventNotHandledErr;
    if (modifiers & shiftKey)
        return MoveSelectionUp(column, false, true);
    return MoveSelectionDown(column, false, true, false, 0);
}

Boolean TypeSelecting(const ColumnViewColumn* column) {
    const UInt32 now = TickCount();
    return column->typeString.length > 0 &&
           (now < column->lastTypeTime || now - column->lastTypeTime <= kTypeSelectPause);
}

void TypeSelect(ColumnViewColumn* column, CFStringRef text) {
    const UInt32 now = TickCount();
    // A counter that wrapped keeps the text.
    if (now >= column->lastTypeTime && now - column->lastTypeTime > kTypeSelectPause)
        column->typeString.length = 0;
    column->lastTypeTime = now;
    String255 typed = PascalStringFromCFString(text);
    // At most 255 bytes in all, cut between whole characters.
    SInt32 take = std::min<SInt32>(255 - column->typeString.length, typed.length);
    while (take > 0 && take < typed.length && (UInt8(typed.Chars()[take]) & 0xC0) == 0x80)
        take--;
    if (take > 0) {
        std::memcpy(column->typeString.Chars() + column->typeString.length, typed.Chars(), size_t(take));
        column->typeString.length += take;
    }
    if (!column->SelectByName(column->typeString, kSelectNameAtOrAfter))
        column->SelectByName(column->typeString, kSelectNameBefore);
}

// The action of a key of the map; eventNotHandledErr when it declines, and
// the text then types a name.
OSStatus KeyAction(ColumnViewColumn* column, UniChar c, UInt32 modifiers) {
    MyDataBrowserDelegate* delegate = ColumnGetDelegate(column);
    const Boolean shift = (modifiers & shiftKey) != 0;
    switch (c) {
    case kHomeKey:
        return column->scrollBar != nullptr
                   ? ScrollTo(column, float(GetControl32BitMinimum(column->scrollBar)))
                   : noErr;
    case kEndKey:
        return column->scrollBar != nullptr
                   ? ScrollTo(column, float(GetControl32BitMaximum(column->scrollBar)))
                   : noErr;
    case kPageUpKey:
        return ScrollTo(column, column->scrollOffset - PageSize(column));
    case kPageDownKey:
        return ScrollTo(column, column->scrollOffset + PageSize(column));
    case kUpArrowKey:
        return MoveSelectionUp(column, shift, false);
    case kDownArrowKey:
        return MoveSelectionDown(column, shift, false, (modifiers & cmdKey) != 0, modifiers);
    case kTabKey:
        return TabKey(column, modifiers);
    case kLeftArrowKey:
        if (ColumnView* columnView = ColumnGetColumnView(column))
            columnView->MoveIntoPreviousColumn(column, column->container);
        return noErr;
    case kRightArrowKey:
        return KeyRight(column, modifiers);
    case kReturnKey:
    case kLineFeedKey:
        return KeyReturn(column, modifiers, delegate != nullptr && delegate->ReturnKeyOpens());
    case kEnterKey:
        return KeyReturn(column, modifiers, delegate != nullptr && delegate->EnterKeyOpens());
    case kDeleteKey:
    case kForwardDeleteKey:
        if (delegate == nullptr || !delegate->CanDeleteKey())
            return eventNotHandledErr;
        delegate->DoDeleteKey();
        return noErr;
    case kSpaceKey:
        // A blank typed while a name is being typed is part of the name.
        if (TypeSelecting(column) || delegate == nullptr || !delegate->CanQuickLook())
            return eventNotHandledErr;
        delegate->ToggleQuickLook();
        return noErr;
    default:
        return eventNotHandledErr;
    }
}

OSStatus TextInput(ColumnViewColumn* column, EventRef event) {
    EventRef raw = GetEventParamEventRef(event, kEventParamTextInputSendKeyboardEvent);
    const UInt32 modifiers = raw != nullptr ? GetEventParamUInt32(raw, kEventParamKeyModifiers) : 0;
    UniChar* text = nullptr;
    UInt32 count = 0;
    if (GetEventParamUnicodeText(event, kEventParamTextInputSendText, text, count) != noErr)
        return eventNotHandledErr;
    const UniChar c = count > 0 ? text[0] : 0;
    OSStatus result = eventNotHandledErr;
    // Ctrl with a key is a menu shortcut, but Ctrl+arrows are the column's.
    const Boolean menuKey = (modifiers & cmdKey) != 0 && !(c >= kLeftArrowKey && c <= kDownArrowKey);
    if (count > 0 && !menuKey) {
        result = c <= 0x7F ? KeyAction(column, c, modifiers) : OSStatus(eventNotHandledErr);
        // A control key of no meaning here is the window's (Escape, F keys).
        const Boolean control = c < kSpaceKey || (c >= 0x80 && c < 0xA0);
        if (result == eventNotHandledErr && !(control && c != kDeleteKey) && c != kTabKey) {
            if (CFStringRef typed = CFStringCreateWithCharacters(nullptr, text, CFIndex(count))) {
                TypeSelect(column, typed);
                CFRelease(typed);
            }
            result = noErr;
        }
    }
    MyDisposePtr(text);
    return result;
}

OSStatus HandleKey(ColumnViewColumn* column, EventHandlerCallRef, EventRef event) {
    const UInt32 cls = GetEventClass(event), kind = GetEventKind(event);
    if (cls == kEventClassTextInput && kind == kEventTextInputUnicodeForKeyEvent)
        return TextInput(column, event);
    if (cls != kEventClassKeyboard || kind != kEventRawKeyDown)
        return eventNotHandledErr;
    char typed[2] = {};
    ByteCount size = 0;
    // Only Tab comes this way: every other key arrives as text input.
    if (GetEventParameter(event, kEventParamKeyMacCharCodes, 'TEXT', nullptr, 1, &size, typed) != noErr ||
        size != 1 || typed[0] != '\t')
        return eventNotHandledErr;
    UInt32 modifiers = 0;
    GetEventParameter(event, kEventParamKeyModifiers, typeUInt32, nullptr, sizeof modifiers, nullptr,
                      &modifiers);
    if (modifiers & cmdKey)
        return eventNotHandledErr;
    return TabKey(column, modifiers);
}

[[maybe_unused]] const bool gKeyboardInstalled = [] {
    gColumnViewBehaviours.handleKey = HandleKey;
    return true;
}();

} // namespace
