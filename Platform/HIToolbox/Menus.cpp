// Menus: item lists kept here, shown through QMenu when they pop up or sit
// in a window's menu bar, and matched against key presses.
#include "HIToolbox/HIToolboxInternal.h"
#include "HIToolbox/Icons.h"
#include "HIToolbox/Mnemonics.h"

#include <QAction>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>

namespace {

std::vector<MenuRef>& KeyMenus() {
    static auto* menus = new std::vector<MenuRef>;
    return *menus;
}

OpaqueMenuRef::Item* ItemOf(MenuRef menu, MenuItemIndex index) {
    MenuRef m = LiveMenu(menu);
    if (m == nullptr || index < 1 || index > m->items.size())
        return nullptr;
    return &m->items[index - 1];
}

// The Qt modifiers a key equivalent asks for.
Qt::KeyboardModifiers EquivalentModifiers(UInt8 m) {
    Qt::KeyboardModifiers q;
    if (!(m & kMenuNoCommandModifier))
        q |= Qt::ControlModifier;
    if (m & kMenuShiftModifier)
        q |= Qt::ShiftModifier;
    if (m & kMenuOptionModifier)
        q |= Qt::AltModifier;
    if (m & kMenuControlModifier)
        q |= Qt::MetaModifier;
    return q;
}

UInt32 EquivalentCarbonModifiers(UInt8 m) {
    UInt32 out = 0;
    if (!(m & kMenuNoCommandModifier))
        out |= cmdKey;
    if (m & kMenuShiftModifier)
        out |= shiftKey;
    if (m & kMenuOptionModifier)
        out |= optionKey;
    if (m & kMenuControlModifier)
        out |= controlKey;
    return out;
}

int QtKeyOf(UInt16 key) {
    if (key >= 'a' && key <= 'z')
        key = UInt16(key - 'a' + 'A');
    return int(key);
}

// The desktop's key for a glyph; 0 when Qt has no key of that name.
int QtKeyOfGlyph(SInt16 glyph) {
    if (glyph >= kMenuF1Glyph && glyph <= kMenuF12Glyph)
        return Qt::Key_F1 + (glyph - kMenuF1Glyph);
    if (glyph >= kMenuF13Glyph && glyph <= kMenuF15Glyph)
        return Qt::Key_F13 + (glyph - kMenuF13Glyph);
    switch (glyph) {
    case kMenuTabRightGlyph:
        return Qt::Key_Tab;
    case kMenuEnterGlyph:
        return Qt::Key_Enter;
    case kMenuSpaceGlyph:
        return Qt::Key_Space;
    case kMenuDeleteRightGlyph:
        return Qt::Key_Delete;
    case kMenuReturnGlyph:
        return Qt::Key_Return;
    case kMenuDeleteLeftGlyph:
        return Qt::Key_Backspace;
    case kMenuEscapeGlyph:
        return Qt::Key_Escape;
    case kMenuPageUpGlyph:
        return Qt::Key_PageUp;
    case kMenuLeftArrowGlyph:
        return Qt::Key_Left;
    case kMenuRightArrowGlyph:
        return Qt::Key_Right;
    case kMenuNorthwestArrowGlyph:
        return Qt::Key_Home;
    case kMenuHelpGlyph:
        return Qt::Key_Help;
    case kMenuUpArrowGlyph:
        return Qt::Key_Up;
    case kMenuSoutheastArrowGlyph:
        return Qt::Key_End;
    case kMenuDownArrowGlyph:
        return Qt::Key_Down;
    case kMenuPageDownGlyph:
        return Qt::Key_PageDown;
    default:
        return 0;
    }
}

// The key an item answers to and shows: its glyph's key when the desktop has
// one, else its character; 0 for none.
int ItemQtKey(const OpaqueMenuRef::Item& item) {
    if (int key = QtKeyOfGlyph(item.glyph))
        return key;
    return item.key != 0 ? QtKeyOf(item.key) : 0;
}

void ReleaseItem(OpaqueMenuRef::Item& item) {
    if (item.text != nullptr)
        CFRelease(item.text);
    if (item.submenu != nullptr && LiveMenu(item.submenu))
        CFRelease(item.submenu);
    if (item.icon != nullptr && LiveIcon(item.icon))
        CFRelease(item.icon);
    item.text = nullptr;
    item.submenu = nullptr;
    item.icon = nullptr;
}

MenuRef& RootMenu() {
    static MenuRef root = nullptr;
    return root;
}

bool Bits(UInt32 held, UInt32 needed) {
    return (held & needed) == needed;
}

struct Match {
    MenuRef menu = nullptr;
    MenuItemIndex index = 0;
    int weight = -1;
};

void FindKey(MenuRef menu, int qtKey, UInt32 held, Match& best) {
    for (size_t i = 0; i < menu->items.size(); ++i) {
        const auto& item = menu->items[i];
        if (item.submenu != nullptr && LiveMenu(item.submenu))
            FindKey(item.submenu, qtKey, held, best);
        if (ItemQtKey(item) != qtKey || qtKey == 0 || item.separator)
            continue;
        UInt32 needed = EquivalentCarbonModifiers(item.modifiers);
        if (!Bits(held, needed))
            continue;
        int weight = __builtin_popcount(needed);
        if (weight > best.weight)
            best = {menu, MenuItemIndex(i + 1), weight};
    }
}

// A key typed into an application-modal window (a modal dialog, an alert, a
// file dialog) is that window's own: the dialog blocks the document windows
// that hold the menu bar, and its own Ctrl shortcuts must not lose to a menu
// item with the same key.
bool IsKeyOfModalWindow(QObject* watched) {
    QWidget* top = static_cast<QWidget*>(watched)->window();
    if (top == nullptr)
        return false;
    if (top->windowModality() == Qt::ApplicationModal)
        return true;
    for (WindowRef w : AllWindows())
        if (w->widget == top)
            return w->modality == kWindowModalityAppModal;
    return false;
}

// A text being edited that is not the window's focused control (a name
// edited in place in a list, a field of a desktop dialog) keeps the keys
// that edit it:
// Ctrl+A selects its text, not the list's items, and Ctrl+C/V/X/Z,
// Ctrl+Home/End and the word moves act on it, whatever command the menus
// give those keys. An edit-text control answers the edit commands itself
// when its window's menus send them, so its keys go through the menus.
bool IsEditingKeyOfText(QObject* watched, const QKeyEvent* key) {
    const Qt::KeyboardModifiers held = key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    if (held != Qt::ControlModifier)
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    if (WindowRef window = WindowOfWidget(widget->window()); window != nullptr)
        if (ControlRef focus = LiveControl(window->focus); focus != nullptr && focus->widget == widget)
            return false;
    auto* combo = qobject_cast<QComboBox*>(watched);
    if (qobject_cast<QLineEdit*>(watched) == nullptr && qobject_cast<QPlainTextEdit*>(watched) == nullptr &&
        qobject_cast<QTextEdit*>(watched) == nullptr && qobject_cast<QAbstractSpinBox*>(watched) == nullptr &&
        (combo == nullptr || !combo->isEditable()))
        return false;
    switch (key->key()) {
    case Qt::Key_A:
    case Qt::Key_C:
    case Qt::Key_V:
    case Qt::Key_X:
    case Qt::Key_Z:
    case Qt::Key_Y:
    case Qt::Key_Insert:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    default:
        return false;
    }
}

// F10 opens the first menu of the window's menu bar, as on the desktops.
bool OpenFirstMenu(QObject* watched) {
    QWidget* top = static_cast<QWidget*>(watched)->window();
    auto* bar = top != nullptr ? top->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    if (bar == nullptr || bar->actions().isEmpty() || !bar->isVisible())
        return false;
    QPointer<QMenuBar> guard(bar);
    // Not from inside the key's own delivery.
    QMetaObject::invokeMethod(
        bar,
        [guard] {
            if (guard != nullptr && !guard->actions().isEmpty())
                guard->setActiveAction(guard->actions().first());
        },
        Qt::QueuedConnection);
    return true;
}

// Qt hands a key that a widget ignores to each of its parents in turn, and
// an application filter sees it once per widget: a menu key is decided once
// per key press, on its first sight (the override pass, else the press), and
// that decision stands for the rest of its way up and for its press.
//
// The press itself may come much later than its override pass, and after
// the override passes of the keys pressed next: with a screen reader's bus
// up, Qt's accessibility bridge holds every press back until the reader's
// registry has seen it, then posts a copy of it (with no time of its own),
// which asks the override pass again, of whichever widget has the focus by
// then. So Ctrl+W's own press comes after that of Ctrl held with it, and
// after the command that closed a tab. Each press whose override pass was
// seen is remembered until its press arrives, the oldest first: a copy of
// a key pressed twice belongs to the first press still waiting. A press
// taken for a new key would send its command a second time (the closed
// tab's Ctrl+W then closes the window, which the user never asked).
class KeyFilter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::ShortcutOverride && e->type() != QEvent::KeyPress)
            return false;
        if (!watched->isWidgetType())
            return false;
        auto* key = static_cast<QKeyEvent*>(e);
        auto* widget = static_cast<QWidget*>(watched);
        const bool override = e->type() == QEvent::ShortcutOverride;
        // The same event on its way up: a parent of the widget that last saw it.
        const bool onItsWay = key == lastEvent && override == lastWasOverride && lastWidget != nullptr &&
                              widget->isAncestorOf(lastWidget);
        lastEvent = key;
        lastWasOverride = override;
        lastWidget = widget;
        if (onItsWay)
            return Decided(key, override, lastDecision);
        auto waiting = FindWaiting(key);
        if (waiting != presses.end()) {
            lastDecision = waiting->decided;
            if (!override)
                presses.erase(waiting);
            return Decided(key, override, lastDecision);
        }
        if (!override) {
            // A press whose override pass no one saw.
            lastDecision = Decide(watched, key);
            return Decided(key, override, lastDecision);
        }
        // A new press, remembered before its command runs: the command may
        // ask a question whose own loop sees other keys, and this press's
        // copy among them, which is still this press (taken while its command
        // runs, as the menus took it).
        const quint64 id = ++serial;
        presses.push_back({id, key->key(), OwnModifierCleared(key), key->timestamp(), true});
        while (presses.size() > kMaxWaiting)
            presses.pop_front();
        const bool decided = Decide(watched, key);
        for (Waiting& w : presses)
            if (w.id == id)
                w.decided = decided;
        // A question's loop may have seen other events meanwhile.
        lastEvent = key;
        lastWasOverride = true;
        lastWidget = widget;
        lastDecision = decided;
        return Decided(key, override, decided);
    }

private:
    bool Decide(QObject* watched, QKeyEvent* key) {
        UInt32 held = QtModifiersToCarbon(key->modifiers());
        // Function keys are menu keys without Ctrl too (F5), and so are the
        // arrows with Alt (Alt+Left: Back); other keys without Ctrl type.
        bool function = key->key() >= Qt::Key_F1 && key->key() <= Qt::Key_F35;
        bool altArrow = (held & optionKey) && key->key() >= Qt::Key_Left && key->key() <= Qt::Key_Down;
        if (!(held & (cmdKey | controlKey)) && !function && !altArrow)
            return false;
        if (IsKeyOfModalWindow(watched) || IsEditingKeyOfText(watched, key))
            return false;
        return MatchMenuKeyEquivalent(key->key(), held) ||
               (key->key() == Qt::Key_F10 && held == 0 && OpenFirstMenu(watched));
    }
    // A key the menus took is accepted in the override pass (no widget takes
    // it as a shortcut) and its press is swallowed.
    static bool Decided(QKeyEvent* key, bool override, bool decided) {
        if (decided && override)
            key->accept();
        return decided;
    }

    // A press whose override pass was seen and whose press has not come yet.
    struct Waiting {
        quint64 id;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint64 time;
        bool decided;
    };
    // Presses the reader's registry kept for itself never come: the oldest
    // are forgotten.
    static constexpr size_t kMaxWaiting = 16;

    // A modifier key's override pass counts the key itself in, its press
    // may not.
    static Qt::KeyboardModifiers OwnModifierCleared(const QKeyEvent* key) {
        Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
        held.setFlag(ModifierOfKey(key->key()), false);
        return held;
    }

    // The waiting press this event is part of: the same key, and the same
    // time or none (a copy).
    std::deque<Waiting>::iterator FindWaiting(const QKeyEvent* key) {
        const Qt::KeyboardModifiers held = OwnModifierCleared(key);
        return std::find_if(presses.begin(), presses.end(), [&](const Waiting& w) {
            return w.key == key->key() && w.modifiers == held &&
                   (key->timestamp() == 0 || key->timestamp() == w.time);
        });
    }

    std::deque<Waiting> presses;
    quint64 serial = 0;
    const QKeyEvent* lastEvent = nullptr;
    QPointer<QWidget> lastWidget;
    bool lastWasOverride = false;
    bool lastDecision = false;
};

void EnsureKeyFilter() {
    static KeyFilter* filter = nullptr;
    if (filter == nullptr && EnsureGuiApplication()) {
        filter = new KeyFilter;
        qApp->installEventFilter(filter);
    }
}

} // namespace

OpaqueMenuRef::OpaqueMenuRef() : CFObject(kCFTypeIDMenu) {
    RegisterLiveObject(this);
}

OpaqueMenuRef::~OpaqueMenuRef() {
    ForgetLiveObject(this);
    auto& keys = KeyMenus();
    keys.erase(std::remove(keys.begin(), keys.end(), this), keys.end());
    for (auto& item : items)
        ReleaseItem(item);
    if (title != nullptr)
        CFRelease(title);
    DisposeEventTarget(target);
}

namespace {

// Asks the user focus for the status of one item, as its menu would before
// showing it or matching its key.
void SendUpdateStatus(MenuRef menu, MenuItemIndex index, UInt32 context) {
    EventRef update = nullptr;
    if (CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus, 0, 0, &update) != noErr)
        return;
    HICommandExtended cmd{};
    cmd.attributes = kHICommandFromMenu;
    cmd.commandID = menu->items[index - 1].command;
    cmd.source.menu.menuRef = menu;
    cmd.source.menu.menuItemIndex = index;
    SetEventParameter(update, kEventParamDirectObject, typeHICommand, sizeof cmd, &cmd);
    SetEventParameter(update, kEventParamMenuContext, typeUInt32, sizeof context, &context);
    SendEventToEventTarget(update, GetUserFocusEventTarget());
    ReleaseEvent(update);
}

// The menu's own behaviour, installed first so that it runs last: every item
// with a command is brought up to date by whoever handles the command.
OSStatus StandardMenuHandler(EventHandlerCallRef, EventRef event, void*) {
    MenuRef menu = nullptr;
    if (GetEventParameter(event, kEventParamDirectObject, typeMenuRef, nullptr, sizeof menu, nullptr,
                          &menu) != noErr ||
        LiveMenu(menu) == nullptr)
        return eventNotHandledErr;
    UInt32 context = 0;
    GetEventParameter(event, kEventParamMenuContext, typeUInt32, nullptr, sizeof context, nullptr, &context);
    CFRetain(menu);
    for (size_t i = 0; LiveMenu(menu) && i < menu->items.size(); ++i)
        if (menu->items[i].command != 0)
            SendUpdateStatus(menu, MenuItemIndex(i + 1), context);
    CFRelease(menu);
    return noErr;
}

// Sends populate, then enable items, to the menu before it opens.
void SendEnableItems(MenuRef menu, UInt32 context, bool forKey) {
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassMenu, kEventMenuPopulate, 0, 0, &event) == noErr) {
        SetEventParameter(event, kEventParamDirectObject, typeMenuRef, sizeof menu, &menu);
        SetEventParameter(event, kEventParamMenuContext, typeUInt32, sizeof context, &context);
        SendEventToEventTarget(event, menu->target);
        ReleaseEvent(event);
        event = nullptr;
    }
    if (CreateEvent(nullptr, kEventClassMenu, kEventMenuEnableItems, 0, 0, &event) != noErr)
        return;
    Boolean key = forKey;
    SetEventParameter(event, kEventParamDirectObject, typeMenuRef, sizeof menu, &menu);
    SetEventParameter(event, kEventParamEnableMenuForKeyEvent, typeBoolean, sizeof key, &key);
    SetEventParameter(event, kEventParamMenuContext, typeUInt32, sizeof context, &context);
    SendEventToEventTarget(event, menu->target);
    ReleaseEvent(event);
}

} // namespace

void PrepareMenuToOpen(MenuRef menu, UInt32 context) {
    if (LiveMenu(menu) != nullptr)
        SendEnableItems(menu, context, false);
}

OSStatus CreateNewMenu(MenuID id, MenuAttributes, MenuRef* outMenu) {
    if (outMenu == nullptr)
        return paramErr;
    auto* menu = new OpaqueMenuRef;
    menu->id = id;
    menu->target = NewEventTarget();
    SetEventTargetParent(menu->target, GetApplicationEventTarget());
    static const EventTypeSpec enable = {kEventClassMenu, kEventMenuEnableItems};
    InstallEventHandler(menu->target, StandardMenuHandler, 1, &enable, nullptr, nullptr);
    *outMenu = menu;
    return noErr;
}

MenuID GetMenuID(MenuRef menu) {
    MenuRef m = LiveMenu(menu);
    return m == nullptr ? 0 : m->id;
}

EventTargetRef GetMenuEventTarget(MenuRef menu) {
    MenuRef m = LiveMenu(menu);
    return m == nullptr ? nullptr : m->target;
}

void RetainMenu(MenuRef menu) {
    if (LiveMenu(menu))
        CFRetain(menu);
}

void ReleaseMenu(MenuRef menu) {
    if (LiveMenu(menu))
        CFRelease(menu);
}

void DisposeMenu(MenuRef menu) {
    ReleaseMenu(menu);
}

Boolean IsValidMenu(MenuRef menu) {
    return LiveMenu(menu) != nullptr;
}

OSStatus SetMenuTitleWithCFString(MenuRef menu, CFStringRef title) {
    MenuRef m = LiveMenu(menu);
    if (m == nullptr)
        return menuNotFoundErr;
    CFStringRef copy = title != nullptr ? CFStringCreateCopy(nullptr, title) : nullptr;
    if (m->title != nullptr)
        CFRelease(m->title);
    m->title = copy;
    return noErr;
}

OSStatus CopyMenuTitleAsCFString(MenuRef menu, CFStringRef* title) {
    MenuRef m = LiveMenu(menu);
    if (m == nullptr || title == nullptr)
        return m == nullptr ? OSStatus(menuNotFoundErr) : OSStatus(paramErr);
    *title = m->title != nullptr ? CFStringCreateCopy(nullptr, m->title) : StringFromUTF8("");
    return noErr;
}

namespace {

OSStatus InsertItem(MenuRef menu, CFStringRef text, size_t at, MenuItemAttributes attributes,
                    MenuCommand command) {
    MenuRef m = LiveMenu(menu);
    if (m == nullptr)
        return menuNotFoundErr;
    if (m->items.size() >= 0xFFFF)
        return paramErr;
    OpaqueMenuRef::Item item;
    item.text = text != nullptr ? CFStringCreateCopy(nullptr, text) : StringFromUTF8("");
    item.command = command;
    item.separator = (attributes & kMenuItemAttrSeparator) != 0;
    item.enabled = (attributes & kMenuItemAttrDisabled) == 0;
    item.attributes = attributes & ~(kMenuItemAttrSeparator | kMenuItemAttrDisabled);
    m->items.insert(m->items.begin() + long(std::min(at, m->items.size())), item);
    return noErr;
}

} // namespace

OSStatus AppendMenuItemTextWithCFString(MenuRef menu, CFStringRef text, MenuItemAttributes attributes,
                                        MenuCommand command, MenuItemIndex* outIndex) {
    OSStatus err = InsertItem(menu, text, SIZE_MAX, attributes, command);
    if (err == noErr && outIndex != nullptr)
        *outIndex = MenuItemIndex(menu->items.size());
    return err;
}

OSStatus InsertMenuItemTextWithCFString(MenuRef menu, CFStringRef text, MenuItemIndex afterItem,
                                        MenuItemAttributes attributes, MenuCommand command) {
    return InsertItem(menu, text, afterItem, attributes, command);
}

void AppendMenu(MenuRef menu, ConstStringPtr data) {
    if (LiveMenu(menu) == nullptr || data == nullptr)
        return;
    std::string all(reinterpret_cast<const char*>(data + 1), data[0]);
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find_first_of(";\r", start);
        if (end == std::string::npos)
            end = all.size();
        std::string text = all.substr(start, end - start);
        start = end + 1;
        if (text.empty())
            continue;
        bool separator = text == "-" || text.rfind("(-", 0) == 0;
        CFStringRef cf = StringFromUTF8(separator ? std::string() : text);
        AppendMenuItemTextWithCFString(menu, cf, separator ? UInt32(kMenuItemAttrSeparator) : 0u, 0, nullptr);
        CFRelease(cf);
    }
}

void SetMenuItemText(MenuRef menu, MenuItemIndex index, ConstStringPtr text) {
    if (text == nullptr)
        return;
    CFStringRef cf = StringFromUTF8(std::string(reinterpret_cast<const char*>(text + 1), text[0]));
    SetMenuItemTextWithCFString(menu, index, cf);
    CFRelease(cf);
}

void GetMenuItemText(MenuRef menu, MenuItemIndex index, Str255 text) {
    if (text == nullptr)
        return;
    text[0] = 0;
    auto* item = ItemOf(menu, index);
    if (item == nullptr || item->text == nullptr)
        return;
    std::string utf8 = QStr(item->text).toStdString();
    size_t n = std::min<size_t>(utf8.size(), 255);
    while (n > 0 && n < utf8.size() && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80)
        --n; // never half a character
    text[0] = static_cast<unsigned char>(n);
    std::memcpy(text + 1, utf8.data(), n);
}

OSStatus DeleteMenuItems(MenuRef menu, MenuItemIndex first, ItemCount count) {
    MenuRef m = LiveMenu(menu);
    if (m == nullptr)
        return menuNotFoundErr;
    if (first < 1 || first > m->items.size())
        return menuItemNotFoundErr;
    size_t end = std::min<size_t>(m->items.size(), first - 1 + count);
    for (size_t i = first - 1; i < end; ++i)
        ReleaseItem(m->items[i]);
    m->items.erase(m->items.begin() + (first - 1), m->items.begin() + long(end));
    return noErr;
}

OSStatus DeleteMenuItem(MenuRef menu, MenuItemIndex item) {
    return DeleteMenuItems(menu, item, 1);
}

UInt16 CountMenuItems(MenuRef menu) {
    MenuRef m = LiveMenu(menu);
    return m == nullptr ? 0 : UInt16(m->items.size());
}

OSStatus SetMenuItemTextWithCFString(MenuRef menu, MenuItemIndex index, CFStringRef text) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    CFStringRef copy = text != nullptr ? CFStringCreateCopy(nullptr, text) : StringFromUTF8("");
    if (item->text != nullptr)
        CFRelease(item->text);
    item->text = copy;
    return noErr;
}

OSStatus SetMenuItemHelpText(MenuRef menu, MenuItemIndex index, CFStringRef text) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    item->help = text != nullptr ? StringToUTF8(text) : std::string();
    return noErr;
}

OSStatus CopyMenuItemHelpText(MenuRef menu, MenuItemIndex index, CFStringRef* text) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr || text == nullptr)
        return item == nullptr ? OSStatus(menuItemNotFoundErr) : OSStatus(paramErr);
    *text = StringFromUTF8(item->help);
    return noErr;
}

OSStatus CopyMenuItemTextAsCFString(MenuRef menu, MenuItemIndex index, CFStringRef* text) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr || text == nullptr)
        return item == nullptr ? OSStatus(menuItemNotFoundErr) : OSStatus(paramErr);
    *text = CFStringCreateCopy(nullptr, item->text);
    return noErr;
}

OSStatus SetMenuItemCommandID(MenuRef menu, MenuItemIndex index, MenuCommand command) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    item->command = command;
    return noErr;
}

OSStatus GetMenuItemCommandID(MenuRef menu, MenuItemIndex index, MenuCommand* command) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr || command == nullptr)
        return item == nullptr ? OSStatus(menuItemNotFoundErr) : OSStatus(paramErr);
    *command = item->command;
    return noErr;
}

OSStatus SetMenuItemCommandKey(MenuRef menu, MenuItemIndex index, Boolean, UInt16 key) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    item->key = key;
    return noErr;
}

OSStatus GetMenuItemCommandKey(MenuRef menu, MenuItemIndex index, Boolean, UInt16* key) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr || key == nullptr)
        return item == nullptr ? OSStatus(menuItemNotFoundErr) : OSStatus(paramErr);
    *key = item->key;
    return noErr;
}

OSStatus SetMenuItemModifiers(MenuRef menu, MenuItemIndex index, UInt8 modifiers) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    item->modifiers = modifiers;
    return noErr;
}

OSStatus GetMenuItemModifiers(MenuRef menu, MenuItemIndex index, UInt8* modifiers) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr || modifiers == nullptr)
        return item == nullptr ? OSStatus(menuItemNotFoundErr) : OSStatus(paramErr);
    *modifiers = item->modifiers;
    return noErr;
}

OSStatus SetMenuItemHierarchicalMenu(MenuRef menu, MenuItemIndex index, MenuRef submenu) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    if (submenu != nullptr && !LiveMenu(submenu))
        return menuNotFoundErr;
    if (submenu != nullptr)
        CFRetain(submenu);
    if (item->submenu != nullptr && LiveMenu(item->submenu))
        CFRelease(item->submenu);
    item->submenu = submenu;
    return noErr;
}

MenuRef GetMenuItemHierarchicalMenu(MenuRef menu, MenuItemIndex index) {
    auto* item = ItemOf(menu, index);
    return item == nullptr ? nullptr : LiveMenu(item->submenu);
}

void EnableMenuItem(MenuRef menu, MenuItemIndex index) {
    if (auto* item = ItemOf(menu, index))
        item->enabled = true;
}

void DisableMenuItem(MenuRef menu, MenuItemIndex index) {
    if (auto* item = ItemOf(menu, index))
        item->enabled = false;
}

Boolean IsMenuItemEnabled(MenuRef menu, MenuItemIndex index) {
    auto* item = ItemOf(menu, index);
    return item != nullptr && item->enabled;
}

void CheckMenuItem(MenuRef menu, MenuItemIndex index, Boolean checked) {
    if (auto* item = ItemOf(menu, index))
        item->checked = checked;
}

Boolean IsMenuItemChecked(MenuRef menu, MenuItemIndex index) {
    auto* item = ItemOf(menu, index);
    return item != nullptr && item->checked;
}

OSStatus SetMenuItemRefCon(MenuRef menu, MenuItemIndex index, UInt32 refCon) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    item->refCon = refCon;
    return noErr;
}

OSStatus GetMenuItemRefCon(MenuRef menu, MenuItemIndex index, UInt32* refCon) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr || refCon == nullptr)
        return item == nullptr ? OSStatus(menuItemNotFoundErr) : OSStatus(paramErr);
    *refCon = item->refCon;
    return noErr;
}

OSStatus GetMenuItemAttributes(MenuRef menu, MenuItemIndex index, MenuItemAttributes* attributes) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr || attributes == nullptr)
        return item == nullptr ? OSStatus(menuItemNotFoundErr) : OSStatus(paramErr);
    *attributes = item->attributes | (item->separator ? UInt32(kMenuItemAttrSeparator) : 0u) |
                  (item->enabled ? 0u : UInt32(kMenuItemAttrDisabled));
    return noErr;
}

OSStatus ChangeMenuItemAttributes(MenuRef menu, MenuItemIndex index, MenuItemAttributes setThese,
                                  MenuItemAttributes clearThese) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    MenuItemAttributes all = 0;
    GetMenuItemAttributes(menu, index, &all);
    all = (all | setThese) & ~clearThese;
    item->separator = (all & kMenuItemAttrSeparator) != 0;
    item->enabled = (all & kMenuItemAttrDisabled) == 0;
    item->attributes = all & ~(kMenuItemAttrSeparator | kMenuItemAttrDisabled);
    return noErr;
}

OSStatus SetMenuItemKeyGlyph(MenuRef menu, MenuItemIndex index, SInt16 glyph) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    item->glyph = glyph;
    return noErr;
}

OSStatus GetMenuItemKeyGlyph(MenuRef menu, MenuItemIndex index, SInt16* glyph) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr || glyph == nullptr)
        return item == nullptr ? OSStatus(menuItemNotFoundErr) : OSStatus(paramErr);
    *glyph = item->glyph;
    return noErr;
}

OSStatus SetMenuItemIconHandle(MenuRef menu, MenuItemIndex index, UInt8 iconType, Handle iconHandle) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    IconRef icon = nullptr;
    if (iconType == kMenuIconRefType) {
        icon = LiveIcon(reinterpret_cast<IconRef>(iconHandle));
        if (icon == nullptr)
            return paramErr;
    } else if (iconType != kMenuNoIcon) {
        return paramErr; // no icon resources on this system
    }
    if (icon != nullptr)
        CFRetain(icon);
    if (item->icon != nullptr && LiveIcon(item->icon))
        CFRelease(item->icon);
    item->icon = icon;
    return noErr;
}

OSStatus GetMenuItemIconHandle(MenuRef menu, MenuItemIndex index, UInt8* iconType, Handle* iconHandle) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr || iconType == nullptr || iconHandle == nullptr)
        return item == nullptr ? OSStatus(menuItemNotFoundErr) : OSStatus(paramErr);
    IconRef icon = LiveIcon(item->icon);
    *iconType = icon != nullptr ? kMenuIconRefType : kMenuNoIcon;
    *iconHandle = reinterpret_cast<Handle>(icon);
    return noErr;
}

OSStatus SetMenuItemIndent(MenuRef menu, MenuItemIndex index, UInt32 indent) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    item->indent = indent;
    return noErr;
}

OSStatus GetMenuItemIndent(MenuRef menu, MenuItemIndex index, UInt32* indent) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr || indent == nullptr)
        return item == nullptr ? OSStatus(menuItemNotFoundErr) : OSStatus(paramErr);
    *indent = item->indent;
    return noErr;
}

OSStatus SetMenuItemProperty(MenuRef menu, MenuItemIndex index, OSType creator, OSType tag, ByteCount size,
                             const void* data) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    if (data == nullptr && size > 0)
        return paramErr;
    const auto* bytes = static_cast<const unsigned char*>(data);
    item->properties[{creator, tag}].assign(bytes, bytes + size);
    return noErr;
}

OSStatus GetMenuItemProperty(MenuRef menu, MenuItemIndex index, OSType creator, OSType tag,
                             ByteCount bufferSize, ByteCount* actualSize, void* buffer) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    auto found = item->properties.find({creator, tag});
    if (found == item->properties.end())
        return menuPropertyNotFoundErr;
    ByteCount n = std::min<ByteCount>(bufferSize, found->second.size());
    if (n > 0 && buffer == nullptr)
        return paramErr;
    if (n > 0)
        std::memcpy(buffer, found->second.data(), n);
    if (actualSize != nullptr)
        *actualSize = n;
    return noErr;
}

OSStatus GetMenuItemPropertySize(MenuRef menu, MenuItemIndex index, OSType creator, OSType tag,
                                 ByteCount* size) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr || size == nullptr)
        return item == nullptr ? OSStatus(menuItemNotFoundErr) : OSStatus(paramErr);
    auto found = item->properties.find({creator, tag});
    if (found == item->properties.end())
        return menuPropertyNotFoundErr;
    *size = found->second.size();
    return noErr;
}

OSStatus RemoveMenuItemProperty(MenuRef menu, MenuItemIndex index, OSType creator, OSType tag) {
    auto* item = ItemOf(menu, index);
    if (item == nullptr)
        return menuItemNotFoundErr;
    return item->properties.erase({creator, tag}) != 0 ? OSStatus(noErr) : OSStatus(menuPropertyNotFoundErr);
}

namespace {
bool FindCommand(MenuRef menu, MenuCommand command, UInt32& instance, MenuRef* outMenu,
                 MenuItemIndex* outIndex) {
    for (size_t i = 0; i < menu->items.size(); ++i) {
        if (menu->items[i].command == command && --instance == 0) {
            if (outMenu != nullptr)
                *outMenu = menu;
            if (outIndex != nullptr)
                *outIndex = MenuItemIndex(i + 1);
            return true;
        }
        if (MenuRef sub = LiveMenu(menu->items[i].submenu))
            if (FindCommand(sub, command, instance, outMenu, outIndex))
                return true;
    }
    return false;
}
} // namespace

OSStatus GetIndMenuItemWithCommandID(MenuRef menu, MenuCommand command, UInt32 instance, MenuRef* outMenu,
                                     MenuItemIndex* outIndex) {
    if (instance == 0)
        instance = 1;
    if (menu != nullptr) {
        MenuRef m = LiveMenu(menu);
        if (m == nullptr)
            return menuNotFoundErr;
        return FindCommand(m, command, instance, outMenu, outIndex) ? OSStatus(noErr)
                                                                    : OSStatus(menuItemNotFoundErr);
    }
    for (MenuRef m : KeyMenus())
        if (FindCommand(m, command, instance, outMenu, outIndex))
            return noErr;
    return menuItemNotFoundErr;
}

void EnableMenuCommand(MenuRef menu, MenuCommand command) {
    MenuRef found = nullptr;
    MenuItemIndex index = 0;
    if (GetIndMenuItemWithCommandID(menu, command, 1, &found, &index) == noErr)
        EnableMenuItem(found, index);
}

void DisableMenuCommand(MenuRef menu, MenuCommand command) {
    MenuRef found = nullptr;
    MenuItemIndex index = 0;
    if (GetIndMenuItemWithCommandID(menu, command, 1, &found, &index) == noErr)
        DisableMenuItem(found, index);
}

Boolean IsMenuCommandEnabled(MenuRef menu, MenuCommand command) {
    MenuRef found = nullptr;
    MenuItemIndex index = 0;
    return GetIndMenuItemWithCommandID(menu, command, 1, &found, &index) == noErr &&
           IsMenuItemEnabled(found, index);
}

OSStatus InstallMenuKeyEquivalents(MenuRef menu) {
    MenuRef m = LiveMenu(menu);
    if (m == nullptr)
        return menuNotFoundErr;
    auto& keys = KeyMenus();
    if (std::find(keys.begin(), keys.end(), m) == keys.end())
        keys.push_back(m);
    EnsureKeyFilter();
    return noErr;
}

OSStatus RemoveMenuKeyEquivalents(MenuRef menu) {
    auto& keys = KeyMenus();
    keys.erase(std::remove(keys.begin(), keys.end(), menu), keys.end());
    return noErr;
}

namespace {
MenuKeysForWindowProcPtr gKeysForWindow = nullptr;
} // namespace

void SetMenuKeysForWindowProc(MenuKeysForWindowProcPtr proc) {
    gKeysForWindow = proc;
}

Boolean MatchMenuKeyEquivalent(int qtKey, UInt32 modifiers) {
    // The command goes to the user focus as it is now, so the keys are
    // that window's now, whatever window was activated last.
    if (gKeysForWindow != nullptr)
        gKeysForWindow(GetUserFocusWindow());
    Match best;
    for (MenuRef m : KeyMenus())
        FindKey(m, qtKey, modifiers, best);
    if (best.menu == nullptr)
        return false;
    MenuRef menu = best.menu;
    CFRetain(menu);
    // The command's status is asked first, as the menu would before showing.
    SendUpdateStatus(menu, best.index, kMenuContextKeyMatching);
    // A command nobody handles leaves the key to the widget (a text field's
    // Ctrl+C when no one took Copy).
    bool handled = false;
    if (LiveMenu(menu) && best.index <= menu->items.size() && menu->items[best.index - 1].enabled)
        handled = SendCommandFrom(GetUserFocusEventTarget(), kHICommandFromMenu,
                                  menu->items[best.index - 1].command, menu, best.index, modifiers,
                                  kMenuContextKeyMatching) != eventNotHandledErr;
    ReleaseMenu(menu);
    return handled;
}

namespace {

using ChooseProc = std::function<void(MenuRef menu, MenuItemIndex item)>;

// An open menu. Of each group of dynamic items it shows the one whose
// modifiers are the keys held now, so holding Alt while the menu is open
// turns one item into its alternate.
class StandInMenu : public QMenu {
public:
    using QMenu::QMenu;

    struct Member {
        QAction* action;
        UInt32 modifiers; // shift, option and control bits wanted
    };
    std::vector<std::vector<Member>> groups;

    void ShowDynamicItems(Qt::KeyboardModifiers held) {
        UInt32 keys = QtModifiersToCarbon(held) & (shiftKey | optionKey | controlKey);
        for (auto& group : groups) {
            size_t shown = 0; // the first is shown when none matches
            for (size_t i = 0; i < group.size(); ++i)
                if (group[i].modifiers == keys) {
                    shown = i;
                    break;
                }
            for (size_t i = 0; i < group.size(); ++i)
                group[i].action->setVisible(i == shown);
        }
    }

    // The menu opens on a press still held at that point: the release of
    // that press over the item that opened under the pointer is no choice
    // (the user only let go), wherever the menu had to be placed; a release
    // over another item, after the pointer moved there, chooses it.
    void OpenedByPress(Qt::MouseButtons held, QPoint pointer) {
        openingButtons = held;
        openedAt = pointer;
    }

protected:
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (openingButtons.testFlag(e->button())) {
            openingButtons = Qt::NoButton;
            QAction* under = actionAt(e->position().toPoint());
            if (under == nullptr || under == actionAt(mapFromGlobal(openedAt)))
                return;
        }
        QMenu::mouseReleaseEvent(e);
    }
    void mousePressEvent(QMouseEvent* e) override {
        // A new press ends the opening one.
        openingButtons = Qt::NoButton;
        QMenu::mousePressEvent(e);
    }

    void keyPressEvent(QKeyEvent* e) override {
        if (Qt::KeyboardModifiers m = ModifierOfKey(e->key()))
            ShowDynamicItems(e->modifiers() | m);
        else
            QMenu::keyPressEvent(e);
    }
    void keyReleaseEvent(QKeyEvent* e) override {
        if (Qt::KeyboardModifiers m = ModifierOfKey(e->key()))
            ShowDynamicItems(e->modifiers() & ~m);
        else
            QMenu::keyReleaseEvent(e);
    }

private:
    Qt::MouseButtons openingButtons = Qt::NoButton;
    QPoint openedAt;
};

// Qt reads '&' as a mnemonic mark; menu texts mean it literally.
QString ItemTitle(CFStringRef text) {
    return QStr(text).replace('&', "&&");
}

void Fill(StandInMenu* qmenu, MenuRef menu, UInt32 context, const ChooseProc& choose) {
    for (auto* old : qmenu->findChildren<StandInMenu*>(Qt::FindDirectChildrenOnly))
        old->deleteLater();
    qmenu->clear();
    qmenu->groups.clear();
    const OpaqueMenuRef::Item* previous = nullptr; // the last visible item, not a separator
    QAction* previousAction = nullptr;
    long group = -1;
    QString taken; // the menu's mnemonic letters
    for (size_t i = 0; i < menu->items.size(); ++i) {
        const auto& item = menu->items[i];
        bool hidden = (item.attributes & kMenuItemAttrHidden) != 0;
        QAction* action = nullptr;
        if (item.separator) {
            action = qmenu->addSeparator();
            action->setVisible(!hidden);
            if (!hidden) {
                previous = nullptr;
                group = -1;
            }
            continue;
        }
        if (MenuRef sub = LiveMenu(item.submenu)) {
            auto* child = new StandInMenu(MnemonicTitle(QStr(item.text), taken), qmenu);
            action = qmenu->addMenu(child);
            QObject::connect(child, &QMenu::aboutToShow, [child, sub, context, choose] {
                if (LiveMenu(sub) == nullptr)
                    return;
                SendEnableItems(sub, context, false);
                if (LiveMenu(sub) != nullptr)
                    Fill(child, sub, context, choose);
            });
        } else {
            action = qmenu->addAction(hidden ? ItemTitle(item.text) : MnemonicTitle(QStr(item.text), taken));
            if (item.checked) {
                action->setCheckable(true);
                action->setChecked(true);
            }
            if (int key = ItemQtKey(item)) {
                // Shown the desktop's way; the keys themselves are matched by
                // the key filter, from every window.
                action->setShortcut(
                    QKeySequence(QKeyCombination(EquivalentModifiers(item.modifiers), Qt::Key(key))));
                action->setShortcutContext(Qt::WidgetShortcut);
            }
            MenuItemIndex index = MenuItemIndex(i + 1);
            QObject::connect(action, &QAction::triggered, [menu, index, choose] { choose(menu, index); });
        }
        action->setEnabled(item.enabled);
        if (!item.help.empty()) {
            action->setToolTip(QString::fromStdString(item.help));
            qmenu->setToolTipsVisible(true);
        }
        if (IconRef icon = LiveIcon(item.icon))
            action->setIcon(IconRefQIcon(icon));
        if (hidden) {
            action->setVisible(false);
            continue;
        }
        UInt32 wanted = EquivalentCarbonModifiers(item.modifiers) & (shiftKey | optionKey | controlKey);
        if ((item.attributes & kMenuItemAttrDynamic) && previous != nullptr &&
            ItemQtKey(*previous) == ItemQtKey(item)) {
            if (group < 0) {
                qmenu->groups.push_back({{previousAction, EquivalentCarbonModifiers(previous->modifiers) &
                                                              (shiftKey | optionKey | controlKey)}});
                group = long(qmenu->groups.size()) - 1;
            }
            qmenu->groups[size_t(group)].push_back({action, wanted});
        } else {
            group = -1;
        }
        previous = &item;
        previousAction = action;
    }
    qmenu->ShowDynamicItems(QGuiApplication::queryKeyboardModifiers());
}

struct Choice {
    MenuRef menu = nullptr;
    MenuItemIndex item = 0;
    bool help = false;
};

// Runs the menu at the point in a nested loop; the caller checked the fiber.
Choice RunMenu(MenuRef m, QPoint at, MenuItemIndex preselected, UInt32 context, const QString* helpText) {
    Choice choice;
    if (!GuiAvailable())
        return choice;
    CFRetain(m);
    SendEnableItems(m, context, false);
    if (LiveMenu(m) != nullptr) {
        StandInMenu qmenu;
        Fill(&qmenu, m, context, [&choice](MenuRef menu, MenuItemIndex item) {
            choice.menu = menu;
            choice.item = item;
        });
        QAction* active = nullptr;
        if (preselected >= 1 && preselected <= qmenu.actions().size())
            active = qmenu.actions().at(preselected - 1);
        if (helpText != nullptr) {
            qmenu.addSeparator();
            QObject::connect(qmenu.addAction(*helpText), &QAction::triggered,
                             [&choice] { choice.help = true; });
        }
        if (Qt::MouseButtons held = QGuiApplication::mouseButtons(); held != Qt::NoButton)
            qmenu.OpenedByPress(held, QCursor::pos());
        NoteWaitingForUser(&qmenu, nullptr);
        // A popup never takes the activation from the window it opens over;
        // a platform that handed it to the popup gets it back to that window
        // when the popup closes.
        QPointer<QWidget> over = QApplication::activeWindow();
        qmenu.exec(at, active);
        if (over != nullptr && over->isVisible() && QApplication::activeWindow() != over)
            over->activateWindow();
    }
    CFRelease(m);
    return choice;
}

// An item chosen from a menu acts through its command.
void SendChosenCommand(MenuRef menu, MenuItemIndex index, UInt32 context) {
    if (LiveMenu(menu) == nullptr || index < 1 || index > menu->items.size())
        return;
    SendCommandFrom(GetUserFocusEventTarget(), kHICommandFromMenu, menu->items[index - 1].command, menu,
                    index, QtModifiersToCarbon(QGuiApplication::keyboardModifiers()), context);
}

} // namespace

OSStatus PopUpMenuAt(MenuRef menu, HIPoint globalPoint, MenuItemIndex preselected, MenuRef* chosenMenu,
                     MenuItemIndex* chosenItem) {
    if (chosenMenu != nullptr)
        *chosenMenu = nullptr;
    if (chosenItem != nullptr)
        *chosenItem = 0;
    MenuRef m = LiveMenu(menu);
    if (m == nullptr)
        return menuNotFoundErr;
    if (!OnMainFiber())
        return paramErr;
    if (!GuiAvailable())
        return unimpErr;
    Choice choice =
        RunMenu(m, QPoint(int(globalPoint.x), int(globalPoint.y)), preselected, kMenuContextPopUp, nullptr);
    if (chosenMenu != nullptr)
        *chosenMenu = choice.menu;
    if (chosenItem != nullptr)
        *chosenItem = choice.item;
    return noErr;
}

OSStatus ContextualMenuSelect(MenuRef menu, Point globalLocation, Boolean, UInt32 helpType,
                              ConstStringPtr helpItemString, const AEDesc*, UInt32* outUserSelectionType,
                              MenuID* outMenuID, MenuItemIndex* outMenuItem) {
    if (outUserSelectionType != nullptr)
        *outUserSelectionType = kCMNothingSelected;
    if (outMenuID != nullptr)
        *outMenuID = 0;
    if (outMenuItem != nullptr)
        *outMenuItem = 0;
    MenuRef m = LiveMenu(menu);
    if (m == nullptr)
        return menuNotFoundErr;
    if (!OnMainFiber())
        return errAlreadyInModalLoop;
    if (!GuiAvailable())
        return unimpErr;
    QString help;
    bool withHelp = helpType == kCMHelpItemOtherHelp && helpItemString != nullptr && helpItemString[0] > 0;
    if (withHelp)
        help = QString::fromUtf8(reinterpret_cast<const char*>(helpItemString + 1), helpItemString[0]);
    Choice choice = RunMenu(m, QPoint(globalLocation.h, globalLocation.v), 0, kMenuContextPopUp,
                            withHelp ? &help : nullptr);
    if (choice.help) {
        if (outUserSelectionType != nullptr)
            *outUserSelectionType = kCMShowHelpSelected;
        return noErr;
    }
    if (choice.menu == nullptr)
        return userCanceledErr;
    if (outUserSelectionType != nullptr)
        *outUserSelectionType = kCMMenuItemSelected;
    if (outMenuID != nullptr)
        *outMenuID = LiveMenu(choice.menu) != nullptr ? choice.menu->id : 0;
    if (outMenuItem != nullptr)
        *outMenuItem = choice.item;
    SendChosenCommand(choice.menu, choice.item, kMenuContextPopUp);
    return noErr;
}

SInt32 PopUpMenuSelect(MenuRef menu, short top, short left, short popUpItem) {
    MenuRef m = LiveMenu(menu);
    if (m == nullptr || !OnMainFiber())
        return 0;
    Choice choice = RunMenu(m, QPoint(left, top), popUpItem > 0 ? MenuItemIndex(popUpItem) : 0,
                            kMenuContextPopUp, nullptr);
    if (choice.menu == nullptr || LiveMenu(choice.menu) == nullptr)
        return 0;
    SInt32 result = SInt32((UInt32(UInt16(choice.menu->id)) << 16) | choice.item);
    SendChosenCommand(choice.menu, choice.item, kMenuContextPopUp);
    return result;
}

// The menu bar.

OSStatus SetRootMenu(MenuRef menu) {
    MenuRef m = nullptr;
    if (menu != nullptr && (m = LiveMenu(menu)) == nullptr)
        return menuNotFoundErr;
    if (m != nullptr)
        CFRetain(m);
    MenuRef old = RootMenu();
    RootMenu() = m;
    if (old != nullptr && LiveMenu(old) != nullptr) {
        RemoveMenuKeyEquivalents(old);
        CFRelease(old);
    }
    if (m != nullptr)
        InstallMenuKeyEquivalents(m);
    for (WindowRef w : AllWindows())
        AttachMenuBar(w);
    return noErr;
}

MenuRef AcquireRootMenu() {
    MenuRef m = LiveMenu(RootMenu());
    if (m != nullptr)
        CFRetain(m);
    return m;
}

void AttachMenuBar(WindowRef window) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || w->windowClass != kDocumentWindowClass || w->widget == nullptr ||
        w->widget->layout() == nullptr)
        return;
    QLayout* layout = w->widget->layout();
    auto* bar = qobject_cast<QMenuBar*>(layout->menuBar());
    MenuRef root = w->carriesMenuBar ? LiveMenu(RootMenu()) : nullptr;
    if (root == nullptr) {
        if (bar != nullptr) {
            // The content keeps its size: the window gives back the bar's height.
            int height = bar->sizeHint().height();
            layout->setMenuBar(nullptr);
            delete bar;
            SetWindowWidgetSize(w, QSize(w->widget->width(), w->widget->height() - height));
            AssignMnemonics(w);
        }
        return;
    }
    bool made = bar == nullptr;
    if (made) {
        bar = new QMenuBar(w->widget);
        bar->setObjectName("MainMenu");
    }
    bar->clear();
    for (auto* old : bar->findChildren<StandInMenu*>(Qt::FindDirectChildrenOnly))
        old->deleteLater();
    QString taken; // the bar's mnemonic letters
    for (const auto& item : root->items) {
        MenuRef sub = LiveMenu(item.submenu);
        if (sub == nullptr || (item.attributes & kMenuItemAttrHidden))
            continue;
        CFStringRef title = item.text != nullptr && CFStringGetLength(item.text) > 0 ? item.text : sub->title;
        auto* top = new StandInMenu(MnemonicTitle(QStr(title), taken), bar);
        bar->addMenu(top)->setEnabled(item.enabled);
        QObject::connect(top, &QMenu::aboutToShow, [top, sub] {
            if (LiveMenu(sub) == nullptr)
                return;
            SendEnableItems(sub, kMenuContextMenuBar, false);
            if (LiveMenu(sub) != nullptr)
                Fill(top, sub, kMenuContextMenuBar, [](MenuRef menu, MenuItemIndex index) {
                    SendChosenCommand(menu, index, kMenuContextMenuBar);
                });
        });
    }
    if (made) {
        // The content keeps its size: the window grows by the bar's height.
        layout->setMenuBar(bar);
        SetWindowWidgetSize(w, QSize(w->widget->width(), w->widget->height() + bar->sizeHint().height()));
    }
    AssignMnemonics(w); // the window's own give way to the bar's
}

OSStatus InvalidateMenuEnabling(MenuRef) {
    return noErr;
}
