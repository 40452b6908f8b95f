// The nib loader: reads and checks the whole file first, then makes windows
// and menus from the checked tree.
#include "HIToolbox/Nibs.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFURL.h"
#include "HIToolbox/HIToolboxInternal.h"

#include <QFile>
#include <QLineEdit>
#include <QTabBar>
#include <QXmlStreamReader>

#include <algorithm>
#include <memory>
#include <climits>
#include <set>

namespace {

// One XML element with its attributes still as strings; text between elements is not kept. The
// Check functions prove that the strings parse, and the Make functions parse them again, mostly
// without looking at the result. A value that is not checked would therefore go unnoticed until it
// is used.
struct NibNode {
    QString element;
    std::map<QString, QString> attributes;
    std::vector<std::unique_ptr<NibNode>> children;
    // A missing attribute gives the fallback, but one present and empty gives the empty string.
    // Use Has where the two must differ.
    QString Attr(const char* name, const QString& fallback = QString()) const {
        auto it = attributes.find(QString::fromLatin1(name));
        return it == attributes.end() ? fallback : it->second;
    }
    bool Has(const char* name) const { return attributes.count(QString::fromLatin1(name)) != 0; }
};

// The attributes each element may carry. CheckAttributes refuses a name that is not listed, and
// with it the whole nib, so a new attribute has to be added here as well as to the function that
// uses it.
const std::set<QString> kWindowAttrs = {"name",       "class",          "title",         "frame",
                                        "attributes", "default-button", "cancel-button", "visible"};
const std::set<QString> kControlAttrs = {"kind",      "class",  "signature", "id",   "command",  "title",
                                         "frame",     "value",  "min",       "max",  "font",     "password",
                                         "multiline", "hidden", "disabled",  "icon", "bindings", "for"};
const std::set<QString> kMenuAttrs = {"name", "title", "id"};
const std::set<QString> kItemAttrs = {"title",     "command",  "key",     "glyph",  "modifiers",
                                      "separator", "disabled", "checked", "hidden", "dynamic"};

// The keys an item may name by glyph (the keys without a character).
const std::map<QString, SInt16> kGlyphs = {
    {"return", kMenuReturnGlyph},      {"enter", kMenuEnterGlyph},        {"tab", kMenuTabRightGlyph},
    {"space", kMenuSpaceGlyph},        {"delete", kMenuDeleteRightGlyph}, {"backspace", kMenuDeleteLeftGlyph},
    {"escape", kMenuEscapeGlyph},      {"up", kMenuUpArrowGlyph},         {"down", kMenuDownArrowGlyph},
    {"left", kMenuLeftArrowGlyph},     {"right", kMenuRightArrowGlyph},   {"home", kMenuNorthwestArrowGlyph},
    {"end", kMenuSoutheastArrowGlyph}, {"pageup", kMenuPageUpGlyph},      {"pagedown", kMenuPageDownGlyph},
    {"help", kMenuHelpGlyph},
};

// A glyph's name ("F1" to "F15" or one of the table's); false for any other.
bool ParseGlyph(const QString& name, SInt16* out) {
    if (auto it = kGlyphs.find(name); it != kGlyphs.end()) {
        *out = it->second;
        return true;
    }
    // `ok` stays false for a name that doesn't start with 'F', so it is refused below. The
    // function keys lie in two runs of glyphs: "F12" is kMenuF1Glyph + 11, while "F13" starts
    // again at kMenuF13Glyph + 0.
    bool ok = false;
    const int f = name.startsWith('F') ? name.mid(1).toInt(&ok) : 0;
    if (!ok || f < 1 || f > 15)
        return false;
    *out = SInt16(f <= 12 ? kMenuF1Glyph + (f - 1) : kMenuF13Glyph + (f - 13));
    return true;
}

// CheckControl looks a kind up here before a nib is accepted, which is why MakeControl can use
// at() without expecting it to throw. kClasses and kWindowAttributeNames serve CheckWindow and
// CreateWindowFromNib in the same way.
const std::map<QString, SystemControlKind> kKinds = {
    {"push", kSystemPushButton},       {"check", kSystemCheckBox},       {"radio", kSystemRadioButton},
    {"popup", kSystemPopupButton},     {"edit", kSystemEditText},        {"static", kSystemStaticText},
    {"image", kSystemImage},           {"scroll", kSystemScrollView},    {"tabs", kSystemTabs},
    {"disclosure", kSystemDisclosure}, {"progress", kSystemProgressBar}, {"group", kSystemGroupBox},
    {"scroll-bar", kSystemScrollBar},  {"separator", kSystemSeparator},  {"user-pane", kSystemPlainView},
};

const std::map<QString, WindowClass> kClasses = {
    {"document", kDocumentWindowClass},
    {"modal", kModalWindowClass},
    {"movable-modal", kMovableModalWindowClass},
    {"alert", kAlertWindowClass},
    {"movable-alert", kMovableAlertWindowClass},
    {"floating", kFloatingWindowClass},
    {"utility", kUtilityWindowClass},
    {"help", kHelpWindowClass},
    {"sheet", kSheetWindowClass},
    {"sheet-alert", kSheetAlertWindowClass},
    {"toolbar", kToolbarWindowClass},
    {"plain", kPlainWindowClass},
};

const std::map<QString, WindowAttributes> kWindowAttributeNames = {
    {"close", kWindowCloseBoxAttribute},
    {"collapse", kWindowCollapseBoxAttribute},
    {"zoom", kWindowFullZoomAttribute},
    {"resize", kWindowResizableAttribute},
    {"toolbar", kWindowToolbarButtonAttribute},
    {"compositing", kWindowCompositingAttribute},
    {"hide-on-suspend", kWindowHideOnSuspendAttribute},
    {"standard-handler", kWindowStandardHandlerAttribute},
};

// Only the exact words "true" and "false" count. On anything else `out` is left as it was, as in
// the other parsers of a single value here, so a caller's default survives.
bool ParseBool(const QString& s, bool* out) {
    if (s == "true")
        *out = true;
    else if (s == "false")
        *out = false;
    else
        return false;
    return true;
}

// Parsing in 64 bits first lets a number too large for SInt32 be seen and refused: "2147483648"
// fails instead of wrapping to a negative value.
bool ParseInt(const QString& s, SInt32* out) {
    bool ok = false;
    long long v = s.toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        return false;
    *out = SInt32(v);
    return true;
}

// The order is x, y, width, height, with any number of spaces between. The origin may be negative
// but the size may not: "-10 20 80 24" passes, "10 20 -80 24" does not. The limits are those of a
// signed 16-bit number, the type CreateWindowFromNib turns the window's edges into.
bool ParseFrame(const QString& s, HIRect* out) {
    QStringList parts = s.split(' ', Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return false;
    double v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toDouble(&ok);
        if (!ok || v[i] < -32768 || v[i] > 32767 || (i >= 2 && v[i] < 0))
            return false;
    }
    *out = HIRect{{CGFloat(v[0]), CGFloat(v[1])}, {CGFloat(v[2]), CGFloat(v[3])}};
    return true;
}

// A four-character code, first character in the highest byte: "quit" gives 0x71756974. Converting
// back and comparing catches characters outside Latin-1, which toLatin1 would replace without
// telling.
bool ParseCode(const QString& s, OSType* out) {
    QByteArray bytes = s.toLatin1();
    if (bytes.size() != 4 || QString::fromLatin1(bytes) != s)
        return false;
    *out = (OSType(UInt8(bytes[0])) << 24) | (OSType(UInt8(bytes[1])) << 16) |
           (OSType(UInt8(bytes[2])) << 8) | OSType(UInt8(bytes[3]));
    return true;
}

// The form is a four-character code, a space and a number, as in "main 12". Looking for the last
// space lets the code hold spaces itself: "ab d 7" is the code "ab d" with the ID 7. "abcde 7"
// fails, its space being at index 5.
bool ParseControlID(const QString& s, ControlID* out) {
    int space = s.lastIndexOf(' ');
    if (space != 4)
        return false;
    SInt32 id;
    // The comma expression stores the number only when both parts have parsed. The signature may
    // already be written when the number fails, so `out` is of use only after true.
    return ParseCode(s.left(4), &out->signature) && ParseInt(s.mid(5), &id) && ((out->id = id), true);
}

bool CheckAttributes(const NibNode& n, const std::set<QString>& allowed) {
    for (const auto& [name, value] : n.attributes)
        if (allowed.count(name) == 0)
            return false;
    return true;
}

// Declared ahead because the two checks call each other: a menu holds items, and an item may hold
// a menu.
bool CheckMenu(const NibNode& menu);

bool CheckItem(const NibNode& item) {
    if (!CheckAttributes(item, kItemAttrs))
        return false;
    // The parsed values are thrown away; only whether they parse matters here. MakeMenu parses
    // them again for use.
    bool b;
    OSType code;
    for (const char* flag : {"separator", "disabled", "checked", "hidden", "dynamic"})
        if (item.Has(flag) && !ParseBool(item.Attr(flag), &b))
            return false;
    if (item.Has("command") && !ParseCode(item.Attr("command"), &code))
        return false;
    // MakeMenu reads at(0) of the key, so an empty one must not get through.
    if (item.Has("key") && item.Attr("key").size() != 1)
        return false;
    SInt16 glyph = 0;
    if (item.Has("glyph") && !ParseGlyph(item.Attr("glyph"), &glyph))
        return false;
    for (const QString& m : item.Attr("modifiers").split(' ', Qt::SkipEmptyParts))
        if (m != "shift" && m != "option" && m != "control" && m != "no-command")
            return false;
    // An item has at most one submenu, and MakeMenu looks only at the first child.
    if (item.children.size() > 1)
        return false;
    for (const auto& child : item.children)
        if (child->element != "menu" || !CheckMenu(*child))
            return false;
    return true;
}

bool CheckMenu(const NibNode& menu) {
    if (!CheckAttributes(menu, kMenuAttrs))
        return false;
    SInt32 id = 0;
    // MakeMenu casts the ID to MenuID, so it has to fit 16 bits here: 32767 passes, 32768 does
    // not.
    if (menu.Has("id") && (!ParseInt(menu.Attr("id"), &id) || id < SHRT_MIN || id > SHRT_MAX))
        return false;
    for (const auto& child : menu.children)
        if (child->element != "item" || !CheckItem(*child))
            return false;
    return true;
}

// Checks a control and, by calling itself, the controls inside it. Whether an ID named by "for"
// belongs to a control is not known yet; CreateWindowFromNib finds that out once the whole window
// is made.
bool CheckControl(const NibNode& c) {
    if (!CheckAttributes(c, kControlAttrs))
        return false;
    if (c.Has("kind") == c.Has("class"))
        return false; // exactly one of the two
    if (c.Has("kind") && kKinds.count(c.Attr("kind")) == 0)
        return false;
    if (c.Has("class") && c.Attr("class").isEmpty())
        return false;
    HIRect frame;
    SInt32 n;
    bool b;
    OSType code;
    if (c.Has("frame") && !ParseFrame(c.Attr("frame"), &frame))
        return false;
    for (const char* number : {"value", "min", "max", "id"})
        if (c.Has(number) && !ParseInt(c.Attr(number), &n))
            return false;
    for (const char* flag : {"password", "multiline", "hidden", "disabled"})
        if (c.Has(flag) && !ParseBool(c.Attr(flag), &b))
            return false;
    if (c.Has("signature") && !ParseCode(c.Attr("signature"), &code))
        return false;
    if (c.Has("command") && !ParseCode(c.Attr("command"), &code))
        return false;
    ControlID named;
    if (c.Has("for") && (c.Attr("kind") != "static" || !ParseControlID(c.Attr("for"), &named)))
        return false; // only a label names a field
    for (const QString& edge : c.Attr("bindings").split(' ', Qt::SkipEmptyParts))
        if (edge != "left" && edge != "top" && edge != "right" && edge != "bottom")
            return false;
    // Each word is "small", "bold" or a size from 1 to 199, so "bold 13" passes and "bold 0" does
    // not.
    for (const QString& part : c.Attr("font").split(' ', Qt::SkipEmptyParts))
        if (part != "small" && part != "bold" && !(ParseInt(part, &n) && n > 0 && n < 200))
            return false;
    // A control given by class has no "kind", so Attr returns an empty string and a menu inside it
    // is refused. MakeControl relies on this: a menu that doesn't belong to a pop-up button it
    // takes to be the titles of tabs.
    bool menus = c.Attr("kind") == "popup" || c.Attr("kind") == "tabs";
    int menuCount = 0;
    for (const auto& child : c.children) {
        if (child->element == "menu" && menus) {
            if (++menuCount > 1 || !CheckMenu(*child))
                return false;
        } else if (child->element != "control" || !CheckControl(*child)) {
            return false;
        }
    }
    return true;
}

// The name is required because CreateWindowFromNib finds a window by it. A missing class counts as
// "document", the default used again when the window is made.
bool CheckWindow(const NibNode& w) {
    if (!CheckAttributes(w, kWindowAttrs) || w.Attr("name").isEmpty())
        return false;
    if (kClasses.count(w.Attr("class", "document")) == 0)
        return false;
    HIRect frame;
    ControlID id;
    bool b;
    if (w.Has("frame") && !ParseFrame(w.Attr("frame"), &frame))
        return false;
    // Only the form of the ID is checked; a button that doesn't exist shows up when the window is
    // made.
    for (const char* button : {"default-button", "cancel-button"})
        if (w.Has(button) && !ParseControlID(w.Attr(button), &id))
            return false;
    if (w.Has("visible") && !ParseBool(w.Attr("visible"), &b))
        return false;
    for (const QString& a : w.Attr("attributes").split(' ', Qt::SkipEmptyParts))
        if (kWindowAttributeNames.count(a) == 0)
            return false;
    for (const auto& child : w.children)
        if (child->element != "control" || !CheckControl(*child))
            return false;
    return true;
}

// The reader must stand on a start element, and without an error it has consumed the matching end
// element on return. That lets the loop below go on with the next sibling after each call.
std::unique_ptr<NibNode> ReadNode(QXmlStreamReader& xml) {
    auto node = std::make_unique<NibNode>();
    node->element = xml.name().toString();
    for (const QXmlStreamAttribute& a : xml.attributes())
        node->attributes[a.name().toString()] = a.value().toString();
    while (xml.readNextStartElement()) {
        node->children.push_back(ReadNode(xml));
        // On an error the tree so far is returned incomplete. ParseNib asks the reader for errors
        // before it uses the tree.
        if (xml.hasError())
            break;
    }
    return node;
}

// Expects a node that CheckMenu has passed. On success the caller owns the menu and must release
// it; on failure the part already built is released and `out` is not written.
OSStatus MakeMenu(const NibNode& node, MenuRef* out) {
    MenuRef menu = nullptr;
    // A menu others find by its ID (a menu the program fills) names it.
    SInt32 id = 0;
    if (node.Has("id"))
        ParseInt(node.Attr("id"), &id);
    OSStatus err = CreateNewMenu(MenuID(id), 0, &menu);
    if (err != noErr)
        return err;
    CFStringRef title = CFStr(node.Attr("title"));
    SetMenuTitleWithCFString(menu, title);
    CFRelease(title);
    for (const auto& item : node.children) {
        bool separator = false, disabled = false, checked = false, hidden = false, dynamic = false;
        ParseBool(item->Attr("hidden", "false"), &hidden);
        ParseBool(item->Attr("dynamic", "false"), &dynamic);
        ParseBool(item->Attr("separator", "false"), &separator);
        ParseBool(item->Attr("disabled", "false"), &disabled);
        ParseBool(item->Attr("checked", "false"), &checked);
        OSType command = 0;
        if (item->Has("command"))
            ParseCode(item->Attr("command"), &command);
        CFStringRef text = CFStr(item->Attr("title"));
        MenuItemIndex index = 0;
        MenuItemAttributes attributes = (separator ? UInt32(kMenuItemAttrSeparator) : 0u) |
                                        (hidden ? UInt32(kMenuItemAttrHidden) : 0u) |
                                        (dynamic ? UInt32(kMenuItemAttrDynamic) : 0u);
        err = AppendMenuItemTextWithCFString(menu, text, attributes, command, &index);
        CFRelease(text);
        if (err != noErr)
            break;
        // The key is stored in upper case, so "s" and "S" in a nib give the same shortcut.
        if (item->Has("key"))
            SetMenuItemCommandKey(menu, index, false, UInt16(item->Attr("key").at(0).toUpper().unicode()));
        SInt16 glyph = 0;
        if (item->Has("glyph") && ParseGlyph(item->Attr("glyph"), &glyph))
            SetMenuItemKeyGlyph(menu, index, glyph);
        // CheckItem lets only four words through, so the last branch can only mean "no-command".
        // Several words combine: "shift option" sets both bits. Without any, the modifiers are set
        // to 0.
        UInt8 modifiers = 0;
        for (const QString& m : item->Attr("modifiers").split(' ', Qt::SkipEmptyParts))
            modifiers |= m == "shift"     ? kMenuShiftModifier
                         : m == "option"  ? kMenuOptionModifier
                         : m == "control" ? kMenuControlModifier
                                          : kMenuNoCommandModifier;
        SetMenuItemModifiers(menu, index, modifiers);
        if (disabled)
            DisableMenuItem(menu, index);
        CheckMenuItem(menu, index, checked);
        if (!item->children.empty()) {
            MenuRef sub = nullptr;
            err = MakeMenu(*item->children.front(), &sub);
            if (err != noErr)
                break;
            // The reference MakeMenu gave is dropped right after the item has the submenu, so from
            // then on the submenu lives by the item's hold on it.
            SetMenuItemHierarchicalMenu(menu, index, sub);
            ReleaseMenu(sub);
        }
    }
    if (err != noErr) {
        ReleaseMenu(menu);
        return err;
    }
    *out = menu;
    return noErr;
}

using MadeControls = std::vector<std::pair<const NibNode*, ControlRef>>;

// Makes a control from a checked node in a fixed order: the object, its fields, its menu, its
// widget, its place in the parent, and then the controls inside it by recursion. On failure it
// releases the control again and `out` is not written.
OSStatus MakeControl(const NibNode& node, ControlRef parent, ControlRef* out, MadeControls& made) {
    ControlRef c = nullptr;
    if (node.Has("kind")) {
        SystemControlKind kind = kKinds.at(node.Attr("kind"));
        bool password = false, multiLine = false;
        ParseBool(node.Attr("password", "false"), &password);
        ParseBool(node.Attr("multiline", "false"), &multiLine);
        c = NewSystemControl(kind, password, multiLine);
        if (c == nullptr)
            return memFullErr;
        // Items count from 1, so a pop-up button whose nib gives no value starts on its first
        // item.
        if (kind == kSystemPopupButton)
            c->value = 1;
    } else {
        CFStringRef classID = CFStr(node.Attr("class"));
        HIObjectRef object = nullptr;
        // A class that isn't registered gets its own error without HIObjectCreate being tried. The
        // name is needed by both calls, so it is released only after them.
        OSStatus err = FindHIClass(classID) == nullptr ? kIBCarbonRuntimeObjectNotOfRequestedType
                                                       : HIObjectCreate(classID, nullptr, &object);
        CFRelease(classID);
        if (err != noErr)
            return err;
        c = static_cast<ControlRef>(object);
        // A class built on the edit text (a field with a placeholder) may
        // hide what is typed like the system's password field.
        bool password = false;
        if (c->kind == kSystemEditText && ParseBool(node.Attr("password", "false"), &password)) {
            c->password = password;
            // The class made its widget with the object, before the nib's
            // flag: the field hides what is typed from now on.
            if (auto* edit = qobject_cast<QLineEdit*>(c->widget.data()))
                edit->setEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
        }
    }
    HIRect frame{{0, 0}, {0, 0}};
    // Without a frame the control starts as an empty rectangle at 0, 0.
    ParseFrame(node.Attr("frame", "0 0 0 0"), &frame);
    c->frame = frame;
    SInt32 n;
    if (node.Has("signature"))
        ParseCode(node.Attr("signature"), &c->id.signature);
    if (node.Has("id") && ParseInt(node.Attr("id"), &n))
        c->id.id = n;
    if (node.Has("command"))
        ParseCode(node.Attr("command"), &c->command);
    // The text is replaced only if the nib has a title, so a text the class gave its object stays
    // otherwise. The old string is released first, as the pointer to it is about to be
    // overwritten.
    if (node.Has("title")) {
        if (c->text != nullptr)
            CFRelease(c->text);
        c->text = CFStr(node.Attr("title"));
    }
    if (node.Has("min") && ParseInt(node.Attr("min"), &n))
        c->minimum = n;
    if (node.Has("max") && ParseInt(node.Attr("max"), &n))
        c->maximum = n;
    if (node.Has("value") && ParseInt(node.Attr("value"), &n))
        c->value = n;
    bool b = false;
    if (ParseBool(node.Attr("hidden", "false"), &b) && b)
        c->visible = false;
    if (ParseBool(node.Attr("disabled", "false"), &b) && b)
        c->enabled = false;
    // CheckControl has refused other words, so the last branch can only be "bottom". The bits are
    // added to those the control already has.
    for (const QString& edge : node.Attr("bindings").split(' ', Qt::SkipEmptyParts))
        c->bindings |= edge == "left"    ? kBindLeft
                       : edge == "top"   ? kBindTop
                       : edge == "right" ? kBindRight
                                         : kBindBottom;
    // The flags say which parts of the font were set. The words are taken in order and a later
    // size replaces an earlier one: "small 11" ends at size 11, "11 small" at 9.
    for (const QString& part : node.Attr("font").split(' ', Qt::SkipEmptyParts)) {
        if (part == "small") {
            c->font.flags |= kControlUseSizeMask;
            c->font.size = 9;
        } else if (part == "bold") {
            c->font.flags |= kControlUseFaceMask;
            c->font.style |= 1;
        } else if (ParseInt(part, &n)) {
            c->font.flags |= kControlUseSizeMask;
            c->font.size = SInt16(n);
        }
    }
    if (node.Has("icon")) {
        IconRef icon = nullptr;
        // An icon name that isn't found is no error; the control just keeps the icon it had.
        if (GetIconRefFromThemeName(node.Attr("icon").toUtf8().constData(), &icon) == noErr)
            c->icon = icon;
    }
    OSStatus err = noErr;
    for (const auto& child : node.children) {
        if (child->element == "menu") {
            MenuRef menu = nullptr;
            err = MakeMenu(*child, &menu);
            if (err != noErr)
                break;
            // Taken before the menu is attached and put back within its range afterwards, so that
            // the nib's value decides the selection.
            SInt32 value = c->value;
            if (c->kind == kSystemPopupButton) {
                SetControlPopupMenuHandle(c, menu);
            } else {
                // Tabs keep their titles' menu as their pop-up menu.
                c->popupMenu = menu;
                // The control keeps a reference of its own, since the one from MakeMenu is
                // released below for both kinds.
                CFRetain(menu);
                c->maximum = SInt32(menu->items.size());
                c->minimum = 1;
            }
            // The value is brought within the items: with three tabs, 7 becomes 3 and 0 becomes 1.
            // An empty menu leaves tabs a maximum of 0, which is raised to 1 because std::clamp
            // needs its upper bound not to be below the lower one.
            c->value = std::clamp(value, 1, std::max(c->maximum, 1));
            ReleaseMenu(menu);
        }
    }
    AttachControlWidget(c);
    // The tab bar is a child of the widget, so this has to follow AttachControlWidget. Each '&' is
    // doubled because Qt would take a single one as a mnemonic mark: "R&D" is passed as "R&&D".
    // The loop stops at the shorter of the tabs and the items.
    if (c->kind == kSystemTabs && c->popupMenu != nullptr && c->widget != nullptr) {
        for (QObject* o : c->widget->children())
            if (auto* bar = qobject_cast<QTabBar*>(o))
                for (int i = 0; i < bar->count() && i < int(c->popupMenu->items.size()); ++i)
                    bar->setTabText(i, QStr(c->popupMenu->items[size_t(i)].text).replace('&', "&&"));
    }
    if (err == noErr && parent != nullptr)
        err = HIViewAddSubview(parent, c);
    if (err != noErr) {
        CFRelease(c);
        return err;
    }
    // The menus were handled in the first loop. The controls inside wait until this one has its
    // widget and its place in the parent.
    for (const auto& child : node.children) {
        if (child->element != "control")
            continue;
        ControlRef sub = nullptr;
        err = MakeControl(*child, c, &sub, made);
        if (err != noErr)
            break;
    }
    if (err != noErr) {
        // The control is already in its parent by now, so unlike in the failure above it must be
        // taken out before it is released.
        if (parent != nullptr)
            HIViewRemoveFromSuperview(c);
        CFRelease(c);
        return err;
    }
    // Added after its children, so `made` lists inner controls before the ones around them. The
    // node pointer is good for as long as the nib reference is.
    made.emplace_back(&node, c);
    *out = c;
    return noErr;
}

// A nib draws its default and cancel buttons side by side in one order; the
// desktop's style decides which comes first (the affirmative last on GNOME,
// first on KDE): the two trade places when they disagree.
void OrderDialogButtons(WindowRef window) {
    ControlRef ok = nullptr, cancel = nullptr;
    GetWindowDefaultButton(window, &ok);
    GetWindowCancelButton(window, &cancel);
    // The frames can be compared only under the same parent, where they share one coordinate
    // system. One button serving as both has nothing to trade.
    if (ok == nullptr || cancel == nullptr || ok == cancel || ok->super != cancel->super)
        return;
    HIRect a = ok->frame, b = cancel->frame;
    // Same row means that the vertical spans overlap. Heights of 20 at y 10 and y 25 do; at y 10
    // and y 30 they only touch, and the buttons stay as they are.
    bool sameRow = a.origin.y < b.origin.y + b.size.height && b.origin.y < a.origin.y + a.size.height;
    if (!sameRow || (a.origin.x > b.origin.x) == AffirmativeLast())
        return;
    // The pair keeps the span it had: the left one starts where the left one
    // started, the right one ends where the right one ended.
    ControlRef left = a.origin.x < b.origin.x ? ok : cancel, right = left == ok ? cancel : ok;
    HIRect l = left->frame, r = right->frame;
    // Each button keeps its own size and y. Cancel at x 100, 80 wide, and OK at 190, 60 wide, span
    // 100 to 250. OK moves to 100 and Cancel to 190 + 60 - 80 = 170, so the span and the gap of 10
    // remain.
    HIRect newLeft = r, newRight = l;
    newLeft.origin.x = l.origin.x;
    newRight.origin.x = r.origin.x + r.size.width - l.size.width;
    HIViewSetFrame(right, &newLeft);
    HIViewSetFrame(left, &newRight);
    // Tab walks the controls as the user sees them: the two trade their
    // places in the focus chain too.
    if (left->widget == nullptr || right->widget == nullptr || window->widget == nullptr)
        return;
    std::vector<QWidget*> chain;
    QWidget* top = window->widget;
    // Qt's focus chain is a ring, so the walk ends on coming back to the window's widget, which is
    // not put in the list itself. The limit ends the walk if it doesn't come back.
    for (QWidget* w = top->nextInFocusChain(); w != nullptr && w != top && chain.size() < 10000;
         w = w->nextInFocusChain())
        chain.push_back(w);
    auto first = std::find(chain.begin(), chain.end(), left->widget.data());
    auto second = std::find(chain.begin(), chain.end(), right->widget.data());
    if (first == chain.end() || second == chain.end())
        return;
    std::iter_swap(first, second);
    QWidget* previous = top;
    // Linking each widget to the one before it, from the window's widget on, writes the whole
    // chain anew in the swapped order.
    for (QWidget* w : chain) {
        QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// A window whose first control within reach of Tab is no text field opens
// with the focus on its default button, as the desktops' dialogs do (not on
// a check box above the buttons): the button under the focus and Return agree.
void FocusDefaultButton(WindowRef window) {
    ControlRef ok = nullptr;
    GetWindowDefaultButton(window, &ok);
    QWidget* top = window->widget;
    if (ok == nullptr || ok->widget == nullptr || top == nullptr)
        return;
    // Looks for the first widget that Tab would reach. The window is usually not shown yet, so
    // isVisible would be false for its children; isVisibleTo tells whether they would appear along
    // with it.
    for (QWidget* w = top->nextInFocusChain(); w != nullptr && w != top; w = w->nextInFocusChain()) {
        if (!top->isAncestorOf(w) || !w->isVisibleTo(top) || !w->isEnabled() ||
            (w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus)
            continue;
        // inherits also matches classes derived from these. A text field that comes first ends the
        // function, so the default button doesn't take the focus from it.
        if (w->inherits("QLineEdit") || w->inherits("QPlainTextEdit") || w->inherits("QTextEdit"))
            return;
        break;
    }
    SetKeyboardFocus(window, ok, kControlFocusNextPart);
}

} // namespace

// Owns the checked tree. Making windows and menus only reads it, so one reference can make the
// same window several times.
struct OpaqueIBNibRef {
    std::unique_ptr<NibNode> root;
};

namespace {

// Nothing is made until the whole tree has passed, so an error here leaves nothing to undo. On
// success the caller owns the reference and gives it back with DisposeNibReference.
OSStatus ParseNib(const QByteArray& bytes, IBNibRef* outNibRef) {
    QXmlStreamReader xml(bytes);
    if (!xml.readNextStartElement() || xml.name() != QStringLiteral("nib"))
        return kIBCarbonRuntimeObjectNotOfRequestedType;
    std::unique_ptr<NibNode> root = ReadNode(xml);
    // ReadNode stops at the end of the root element. Reading on to the end of the input brings out
    // errors that come after it, such as a second root.
    while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    if (xml.hasError() || !root->attributes.empty())
        return kIBCarbonRuntimeObjectNotOfRequestedType;
    // The key holds the element as well as the name: a window and a menu may both be called
    // "Main", as "window/Main" and "menu/Main", but two windows may not. The lookups by name
    // depend on this.
    std::set<QString> names;
    for (const auto& child : root->children) {
        bool ok = child->element == "window" ? CheckWindow(*child)
                  : child->element == "menu" ? CheckMenu(*child) && !child->Attr("name").isEmpty()
                                             : false;
        if (!ok || !names.insert(child->element + "/" + child->Attr("name")).second)
            return kIBCarbonRuntimeObjectNotOfRequestedType;
    }
    auto* nib = new OpaqueIBNibRef;
    nib->root = std::move(root);
    *outNibRef = nib;
    return noErr;
}

} // namespace

OSStatus CreateNibReferenceFromText(const char* xml, size_t length, IBNibRef* outNibRef) {
    if (outNibRef == nullptr || xml == nullptr)
        return paramErr;
    *outNibRef = nullptr;
    // The length is in bytes, so the text needs no closing zero.
    return ParseNib(QByteArray(xml, qsizetype(length)), outNibRef);
}

OSStatus CreateNibReferenceFromPath(const char* path, IBNibRef* outNibRef) {
    if (outNibRef == nullptr || path == nullptr)
        return paramErr;
    *outNibRef = nullptr;
    QFile file(QString::fromUtf8(path));
    if (!file.open(QIODevice::ReadOnly))
        return kIBCarbonRuntimeCantFindNibFile;
    // Nibs are small; a huge file is no nib.
    if (file.size() > 16 * 1024 * 1024)
        return kIBCarbonRuntimeObjectNotOfRequestedType;
    return ParseNib(file.readAll(), outNibRef);
}

OSStatus CreateNibReference(CFStringRef nibName, IBNibRef* outNibRef) {
    if (outNibRef == nullptr || nibName == nullptr)
        return paramErr;
    *outNibRef = nullptr;
    QString name = QStr(nibName);
    // The name is that of a single resource, not a path, so one with a slash counts as not found.
    if (name.isEmpty() || name.contains('/'))
        return kIBCarbonRuntimeCantFindNibFile;
    // The bundle adds the type to the name: "Main" is looked up as "Main.nib.xml".
    CFStringRef resource = CFStr(name + ".nib");
    CFURLRef url = CFBundleCopyResourceURL(CFBundleGetMainBundle(), resource, CFSTR("xml"), nullptr);
    CFRelease(resource);
    if (url == nullptr)
        return kIBCarbonRuntimeCantFindNibFile;
    UInt8 path[4096];
    // This fails when the path doesn't fit the buffer, and the nib then counts as not found.
    Boolean ok = CFURLGetFileSystemRepresentation(url, true, path, sizeof path);
    CFRelease(url);
    if (!ok)
        return kIBCarbonRuntimeCantFindNibFile;
    return CreateNibReferenceFromPath(reinterpret_cast<const char*>(path), outNibRef);
}

void DisposeNibReference(IBNibRef nibRef) {
    // Deleting a null pointer does nothing, so a null reference may be passed. The tree goes with
    // the object that owns it.
    delete nibRef;
}

// Builds the window in steps that depend on each other: all controls first, then the buttons and
// labels that refer to them by ID, then the layout and the focus, and showing it last. `outWindow`
// stays null unless every step that reports an error succeeds.
OSStatus CreateWindowFromNib(IBNibRef nibRef, CFStringRef name, WindowRef* outWindow) {
    if (outWindow == nullptr || nibRef == nullptr || name == nullptr)
        return paramErr;
    *outWindow = nullptr;
    QString wanted = QStr(name);
    const NibNode* node = nullptr;
    // The loop needs no break, since ParseNib lets only one window have a given name.
    for (const auto& child : nibRef->root->children)
        if (child->element == "window" && child->Attr("name") == wanted)
            node = child.get();
    if (node == nullptr)
        return kIBCarbonRuntimeCantFindObject;
    HIRect frame{{100, 100}, {400, 300}};
    ParseFrame(node->Attr("frame", "100 100 400 300"), &frame);
    WindowAttributes attributes = 0;
    for (const QString& a : node->Attr("attributes").split(' ', Qt::SkipEmptyParts))
        attributes |= kWindowAttributeNames.at(a);
    // A Rect is top, left, bottom, right, unlike the nib's x, y, width, height. The default "100
    // 100 400 300" becomes 100, 100, 400, 500.
    Rect bounds{SInt16(frame.origin.y), SInt16(frame.origin.x), SInt16(frame.origin.y + frame.size.height),
                SInt16(frame.origin.x + frame.size.width)};
    WindowRef window = nullptr;
    OSStatus err =
        CreateNewWindow(kClasses.at(node->Attr("class", "document")), attributes, &bounds, &window);
    if (err != noErr)
        return err;
    CFStringRef title = CFStr(node->Attr("title"));
    SetWindowTitleWithCFString(window, title);
    CFRelease(title);
    MadeControls made;
    for (const auto& child : node->children) {
        ControlRef control = nullptr;
        err = MakeControl(*child, window->content, &control, made);
        if (err != noErr)
            break;
    }
    // The buttons may sit at any depth, so they are looked up by ID once every control is made. An
    // ID that no control has fails the whole window, while a window that names no such button is
    // fine.
    for (const char* button : {"default-button", "cancel-button"}) {
        if (err != noErr || !node->Has(button))
            continue;
        ControlID id;
        ParseControlID(node->Attr(button), &id);
        ControlRef control = nullptr;
        if (GetControlByID(window, &id, &control) != noErr)
            err = kIBCarbonRuntimeCantFindObject;
        else if (std::string(button) == "default-button")
            SetWindowDefaultButton(window, control);
        else
            SetWindowCancelButton(window, control);
    }
    // Labels name their fields once every control is made.
    for (const auto& [n, label] : made) {
        // After a failure `made` may still list controls that were released with the one around
        // them. Testing `err` first keeps them from being touched.
        if (err != noErr || !n->Has("for"))
            continue;
        ControlID fieldID{0, 0};
        ParseControlID(n->Attr("for"), &fieldID);
        ControlRef field = nullptr;
        if (GetControlByID(window, &fieldID, &field) != noErr)
            err = kIBCarbonRuntimeCantFindObject;
        else
            SetLabelFor(label, field);
    }
    if (err != noErr) {
        DisposeWindow(window);
        return err;
    }
    // The frames were drawn for one desktop and one font size.
    OrderDialogButtons(window);
    FitControlsToText(window);
    window->fitsToText = true;
    // Follows OrderDialogButtons, which may change the focus chain that this walks.
    FocusDefaultButton(window);
    bool visible = false;
    ParseBool(node->Attr("visible", "false"), &visible);
    if (visible)
        ShowWindow(window);
    *outWindow = window;
    return noErr;
}

// The menu belongs to the caller, who must release it. The first match is the only one, as menu
// names are unique within a nib.
OSStatus CreateMenuFromNib(IBNibRef nibRef, CFStringRef name, MenuRef* outMenu) {
    if (outMenu == nullptr || nibRef == nullptr || name == nullptr)
        return paramErr;
    *outMenu = nullptr;
    QString wanted = QStr(name);
    for (const auto& child : nibRef->root->children)
        if (child->element == "menu" && child->Attr("name") == wanted)
            return MakeMenu(*child, outMenu);
    return kIBCarbonRuntimeCantFindObject;
}

OSStatus SetMenuBarFromNib(IBNibRef nibRef, CFStringRef name) {
    MenuRef bar = nullptr;
    OSStatus err = CreateMenuFromNib(nibRef, name, &bar);
    if (err != noErr)
        return err;
    // The local reference is released whether or not the menu was accepted. When the menu can't be
    // made, this is not reached and the present menu bar stays.
    err = SetRootMenu(bar);
    ReleaseMenu(bar);
    return err;
}
