// Menus: item lists kept here, shown through QMenu when they pop up or sit
// in a window's menu bar, and matched against key presses.
#include "HIToolbox/HIToolboxInternal.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>

#include <algorithm>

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

QString QStr(CFStringRef s) {
    return s == nullptr ? QString() : QString::fromStdU16String(StringChars(s));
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
        if (item.key == 0 || QtKeyOf(item.key) != qtKey || item.separator)
            continue;
        UInt32 needed = EquivalentCarbonModifiers(item.modifiers);
        if (!Bits(held, needed))
            continue;
        int weight = __builtin_popcount(needed);
        if (weight > best.weight)
            best = {menu, MenuItemIndex(i + 1), weight};
    }
}

class KeyFilter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* e) override {
        if (e->type() != QEvent::ShortcutOverride && e->type() != QEvent::KeyPress)
            return false;
        if (!watched->isWidgetType())
            return false;
        auto* key = static_cast<QKeyEvent*>(e);
        UInt32 held = QtModifiersToCarbon(key->modifiers());
        if (!(held & (cmdKey | controlKey)))
            return false;
        // Only once per key press: the override pass decides.
        if (e->type() == QEvent::ShortcutOverride) {
            if (MatchMenuKeyEquivalent(key->key(), held)) {
                key->accept();
                swallowNext = true;
                return true;
            }
            return false;
        }
        if (swallowNext) {
            swallowNext = false;
            return true;
        }
        return MatchMenuKeyEquivalent(key->key(), held);
    }
    bool swallowNext = false;
};

void EnsureKeyFilter() {
    static KeyFilter* filter = nullptr;
    if (filter == nullptr) {
        EnsureGuiApplication();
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
    for (auto& item : items) {
        if (item.text != nullptr)
            CFRelease(item.text);
        if (item.submenu != nullptr && LiveMenu(item.submenu))
            CFRelease(item.submenu);
    }
    if (title != nullptr)
        CFRelease(title);
}

OSStatus CreateNewMenu(MenuID id, MenuAttributes, MenuRef* outMenu) {
    if (outMenu == nullptr)
        return paramErr;
    auto* menu = new OpaqueMenuRef;
    menu->id = id;
    *outMenu = menu;
    return noErr;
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

OSStatus AppendMenuItemTextWithCFString(MenuRef menu, CFStringRef text, MenuItemAttributes attributes,
                                        MenuCommand command, MenuItemIndex* outIndex) {
    MenuRef m = LiveMenu(menu);
    if (m == nullptr)
        return menuNotFoundErr;
    if (m->items.size() >= 0xFFFF)
        return paramErr;
    OpaqueMenuRef::Item item;
    item.text = text != nullptr ? CFStringCreateCopy(nullptr, text) : StringFromUTF8("");
    item.command = command;
    item.separator = (attributes & kMenuItemAttrSeparator) != 0;
    m->items.push_back(item);
    if (outIndex != nullptr)
        *outIndex = MenuItemIndex(m->items.size());
    return noErr;
}

OSStatus DeleteMenuItems(MenuRef menu, MenuItemIndex first, ItemCount count) {
    MenuRef m = LiveMenu(menu);
    if (m == nullptr)
        return menuNotFoundErr;
    if (first < 1 || first > m->items.size())
        return menuItemNotFoundErr;
    size_t end = std::min<size_t>(m->items.size(), first - 1 + count);
    for (size_t i = first - 1; i < end; ++i) {
        if (m->items[i].text != nullptr)
            CFRelease(m->items[i].text);
        if (m->items[i].submenu != nullptr && LiveMenu(m->items[i].submenu))
            CFRelease(m->items[i].submenu);
    }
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

Boolean MatchMenuKeyEquivalent(int qtKey, UInt32 modifiers) {
    Match best;
    for (MenuRef m : KeyMenus())
        FindKey(m, qtKey, modifiers, best);
    if (best.menu == nullptr)
        return false;
    MenuRef menu = best.menu;
    CFRetain(menu);
    // The command's status is asked first, as the menu would before showing.
    EventRef update = nullptr;
    if (CreateEvent(nullptr, kEventClassCommand, kEventCommandUpdateStatus, 0, 0, &update) == noErr) {
        HICommandExtended cmd{};
        cmd.attributes = kHICommandFromMenu;
        cmd.commandID = menu->items[best.index - 1].command;
        cmd.source.menu.menuRef = menu;
        cmd.source.menu.menuItemIndex = best.index;
        UInt32 context = kMenuContextKeyMatching;
        SetEventParameter(update, kEventParamDirectObject, typeHICommand, sizeof cmd, &cmd);
        SetEventParameter(update, kEventParamMenuContext, typeUInt32, sizeof context, &context);
        SendEventToEventTarget(update, GetUserFocusEventTarget());
        ReleaseEvent(update);
    }
    bool sent = false;
    if (LiveMenu(menu) && best.index <= menu->items.size() && menu->items[best.index - 1].enabled) {
        SendCommandFrom(GetUserFocusEventTarget(), kHICommandFromMenu, menu->items[best.index - 1].command,
                        menu, best.index, modifiers, kMenuContextKeyMatching);
        sent = true;
    }
    ReleaseMenu(menu);
    return sent;
}

namespace {

void Fill(QMenu* qmenu, MenuRef menu, MenuRef* chosenMenu, MenuItemIndex* chosenItem) {
    for (size_t i = 0; i < menu->items.size(); ++i) {
        const auto& item = menu->items[i];
        if (item.separator) {
            qmenu->addSeparator();
            continue;
        }
        if (MenuRef sub = LiveMenu(item.submenu)) {
            QMenu* child = qmenu->addMenu(QStr(item.text));
            Fill(child, sub, chosenMenu, chosenItem);
            continue;
        }
        QAction* action = qmenu->addAction(QStr(item.text));
        action->setEnabled(item.enabled);
        if (item.checked) {
            action->setCheckable(true);
            action->setChecked(true);
        }
        if (item.key != 0) {
            // Shown the desktop's way; the keys themselves are matched by
            // the key filter, from every window.
            QKeySequence seq(
                QKeyCombination(EquivalentModifiers(item.modifiers), Qt::Key(QtKeyOf(item.key))));
            action->setShortcut(seq);
            action->setShortcutContext(Qt::WidgetShortcut);
        }
        MenuItemIndex index = MenuItemIndex(i + 1);
        QObject::connect(action, &QAction::triggered, [=] {
            *chosenMenu = menu;
            *chosenItem = index;
        });
    }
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
    EnsureGuiApplication();
    QMenu qmenu;
    MenuRef picked = nullptr;
    MenuItemIndex pickedIndex = 0;
    CFRetain(m);
    Fill(&qmenu, m, &picked, &pickedIndex);
    QAction* active = nullptr;
    if (preselected >= 1 && preselected <= qmenu.actions().size())
        active = qmenu.actions().at(preselected - 1);
    NoteWaitingForUser(&qmenu, nullptr);
    qmenu.exec(QPoint(int(globalPoint.x), int(globalPoint.y)), active);
    if (chosenMenu != nullptr)
        *chosenMenu = picked;
    if (chosenItem != nullptr)
        *chosenItem = pickedIndex;
    CFRelease(m);
    return noErr;
}
