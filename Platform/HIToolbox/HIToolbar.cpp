// Toolbars and their items as HIObjects; a window shows its toolbar as a
// QToolBar above its views, each item as a tool button (an action) or as its
// custom view with the label under it.
#include "HIToolbox/HIToolbar.h"

#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/CGImage.h"
#include "HIToolbox/HIToolboxInternal.h"
#include "HIToolbox/Icons.h"

#include <QAction>
#include <QActionGroup>
#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPixmap>
#include <QLayout>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>

// The library makes items for these four identifiers itself, without asking the toolbar's
// delegate. See HIToolbarCreateItemWithIdentifier.
const CFStringRef kHIToolbarSeparatorIdentifier = CFSTR("com.apple.hitoolbox.toolbar.separator");
const CFStringRef kHIToolbarSpaceIdentifier = CFSTR("com.apple.hitoolbox.toolbar.space");
const CFStringRef kHIToolbarFlexibleSpaceIdentifier = CFSTR("com.apple.hitoolbox.toolbar.flexiblespace");
const CFStringRef kHIToolbarCustomizeIdentifier = CFSTR("com.apple.hitoolbox.toolbar.customize");

namespace {

// Nil equals nothing here, not even another nil.
bool Same(CFStringRef a, CFStringRef b) {
    return a != nullptr && b != nullptr && CFStringCompare(a, b, 0) == kCFCompareEqualTo;
}

// Copies the new string before releasing the old one, so a caller may pass the very string the
// slot holds. Nil empties the slot.
void Replace(CFStringRef& slot, CFStringRef value) {
    CFStringRef copy = value != nullptr ? CFStringCreateCopy(nullptr, value) : nullptr;
    if (slot != nullptr)
        CFRelease(slot);
    slot = copy;
}

// A custom view's place in a tool bar. The item keeps its host: the bar
// only borrows it, so rebuilding the bar never deletes a view.
class HostAction : public QWidgetAction {
public:
    // Made without a parent, so no bar deletes it; the toolbar item does.
    HostAction(QWidget* host) : QWidgetAction(nullptr), host(host) {}
    QPointer<QWidget> host;

protected:
    // Only the bar itself shows the view; the bar's overflow menu shows the
    // item's text instead.
    QWidget* createWidget(QWidget* parent) override {
        // Qt asks for a widget for each place the action is shown. Since there is a single host, a
        // parent that is no tool bar gets none.
        if (host == nullptr || qobject_cast<QToolBar*>(parent) == nullptr)
            return nullptr;
        host->setParent(parent);
        return host;
    }
    // Replaces Qt's default, which would delete the widget. Hiding and detaching it leaves the
    // host ready for the next time the bar is filled.
    void deleteWidget(QWidget* widget) override {
        widget->hide();
        widget->setParent(nullptr);
    }
};

} // namespace

// Destruct comes first, while the item's members still exist for the classes' destruct handlers.
// The custom view is released before the host widget it was laid out in.
OpaqueHIToolbarItemRef::~OpaqueHIToolbarItemRef() {
    Destruct();
    ReleaseView();
    for (CFStringRef s : {identifier, label, shortHelp, longHelp})
        if (s != nullptr)
            CFRelease(s);
    if (icon != nullptr)
        CFRelease(icon);
    delete action;
    delete host;
}

// Gives back the item's view: one reference for the view tree, if the view is in it, and one for
// the item itself. The next Present with no action asks the item for a view again.
void OpaqueHIToolbarItemRef::ReleaseView() {
    if (view == nullptr)
        return;
    ControlRef v = view;
    // The fields are cleared before anything is released, so code that runs during the removal
    // finds no view here.
    view = nullptr;
    askedForView = false;
    if (LiveControl(v) != nullptr && v->super != nullptr) {
        HIViewRemoveFromSuperview(v);
        CFRelease(v); // the reference the tree held
    }
    CFRelease(v);
}

OpaqueHIToolbarRef::~OpaqueHIToolbarRef() {
    Destruct();
    for (HIToolbarItemRef item : items) {
        // An item can outlive its toolbar when someone else holds a reference, so it must not keep
        // pointing at this one.
        item->toolbar = nullptr;
        CFRelease(item);
    }
    if (identifier != nullptr)
        CFRelease(identifier);
}

namespace {

// Returns the item if it is a living toolbar item, else nil. The registry is asked first because
// the type and the flag may be read only from an object that still exists. LiveToolbar follows the
// same order.
HIToolbarItemRef LiveItem(HIToolbarItemRef item) {
    return item != nullptr && LiveObject(item) && item->typeID == kCFTypeIDToolbarItem && !item->destructed
               ? item
               : nullptr;
}

HIToolbarRef LiveToolbar(HIToolbarRef toolbar) {
    return toolbar != nullptr && LiveObject(toolbar) && toolbar->typeID == kCFTypeIDToolbar &&
                   !toolbar->destructed
               ? toolbar
               : nullptr;
}

// The toolbar holds no reference to its delegate. The serial notices a delegate that died, even
// when another object now has its address.
HIObjectRef LiveDelegate(HIToolbarRef t) {
    return t->delegate != nullptr && LiveObjectSerial(t->delegate, t->delegateSerial) &&
                   !t->delegate->destructed
               ? t->delegate
               : nullptr;
}

bool IsOwnIdentifier(CFStringRef id) {
    return Same(id, kHIToolbarSeparatorIdentifier) || Same(id, kHIToolbarSpaceIdentifier) ||
           Same(id, kHIToolbarFlexibleSpaceIdentifier) || Same(id, kHIToolbarCustomizeIdentifier);
}

// Whatever is not a separator or a space gets the customise label, so pass one of the library's
// own identifiers.
QString OwnItemLabel(CFStringRef id) {
    if (Same(id, kHIToolbarSeparatorIdentifier))
        return QObject::tr("Separator");
    if (Same(id, kHIToolbarSpaceIdentifier))
        return QObject::tr("Space");
    if (Same(id, kHIToolbarFlexibleSpaceIdentifier))
        return QObject::tr("Flexible Space");
    return QObject::tr("Customize");
}

// Creates one toolbar event, lets fill set its parameters, sends it to this target alone, and lets
// read take the answers before the event is released. An absent target counts as an event nobody
// handled.
OSStatus SendToolbarEvent(EventTargetRef target, EventKind kind, const std::function<void(EventRef)>& fill,
                          const std::function<void(EventRef)>& read = nullptr) {
    if (target == nullptr)
        return eventNotHandledErr;
    EventRef event = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassToolbar, kind, 0, 0, &event);
    if (err != noErr)
        return err;
    if (fill)
        fill(event);
    err = SendEventToEventTargetWithOptions(event, target, kEventTargetDontPropagate);
    // Runs even when the send failed, so callers must check the returned status before they use
    // what was read.
    if (read)
        read(event);
    ReleaseEvent(event);
    return err;
}

// Announces a change on the toolbar's own target. The result is ignored: listeners cannot veto,
// because the change is already made. Without an item, the index is not sent either.
void NotifyToolbar(HIToolbarRef t, EventKind kind, HIToolbarItemRef item, CFIndex index) {
    SendToolbarEvent(t->target, kind, [&](EventRef e) {
        SetEventParameter(e, kEventParamToolbar, typeHIToolbarRef, sizeof t, &t);
        if (item != nullptr) {
            SetEventParameter(e, kEventParamToolbarItem, typeHIToolbarItemRef, sizeof item, &item);
            // The parameter is a 32-bit number, so the index is narrowed before its address is
            // taken.
            SInt32 at = SInt32(index);
            SetEventParameter(e, kEventParamIndex, typeSInt32, sizeof at, &at);
        }
    });
}

// The identifiers the delegate lists for the request (1 default, 2
// allowed, 10 selectable); a new array the caller releases.
CFMutableArrayRef AskIdentifiers(HIToolbarRef t, EventKind kind) {
    // The array is made here and passed in the event for the delegate to fill. With no live
    // delegate the caller gets an empty array, not nil.
    CFMutableArrayRef list = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    HIObjectRef delegate = LiveDelegate(t);
    if (delegate != nullptr)
        SendToolbarEvent(delegate->target, kind, [&](EventRef e) {
            SetEventParameter(e, kEventParamToolbar, typeHIToolbarRef, sizeof t, &t);
            SetEventParameter(e, kEventParamMutableArray, typeCFMutableArrayRef, sizeof list, &list);
        });
    return list;
}

// A toolbar named Main is saved under HIToolbar Config Main. Toolbars with the same identifier
// therefore share one saved set. The caller releases the string.
CFStringRef ConfigKey(HIToolbarRef t) {
    return StringFromUTF8("HIToolbar Config " + StringToUTF8(t->identifier));
}

// The item's configuration data for the saved set, as its class answers it.
CFTypeRef CopyPersistentData(HIToolbarItemRef item) {
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassToolbarItem, kEventToolbarItemGetPersistentData, 0, 0, &event) !=
        noErr)
        return nullptr;
    CFTypeRef data = nullptr;
    // The data is retained before the event goes, so the caller owns a reference. An item that
    // does not answer yields nil, which means that it has nothing to save.
    if (SendEventToEventTargetWithOptions(event, item->target, kEventTargetDontPropagate) == noErr &&
        GetEventParameter(event, kEventParamToolbarItemConfigData, typeCFTypeRef, nullptr, sizeof data,
                          nullptr, &data) == noErr &&
        data != nullptr)
        CFRetain(data);
    else
        data = nullptr;
    ReleaseEvent(event);
    return data;
}

// Writes the items, display mode and size to the application's preferences, under the keys that
// Populate looks for.
void SaveConfig(HIToolbarRef t) {
    // Nothing is saved while items are loaded or replaced in bulk, nor before the first Populate.
    // Otherwise an item inserted into a toolbar without a window would overwrite the user's saved
    // set.
    if (!(t->attributes & kHIToolbarAutoSavesConfig) || t->loading || !t->populated)
        return;
    CFMutableArrayRef entries = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    for (HIToolbarItemRef item : t->items) {
        CFMutableDictionaryRef entry = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks);
        CFDictionarySetValue(entry, CFSTR("Identifier"), item->identifier);
        // Items without data of their own are saved with their identifier alone.
        if (CFTypeRef data = CopyPersistentData(item)) {
            CFDictionarySetValue(entry, CFSTR("ConfigData"), data);
            CFRelease(data);
        }
        CFArrayAppendValue(entries, entry);
        // The array holds its own reference by now; the same goes for the other releases below.
        CFRelease(entry);
    }
    CFMutableDictionaryRef config = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                              &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(config, CFSTR("TB Items"), entries);
    SInt32 mode = SInt32(t->mode), size = SInt32(t->size);
    CFNumberRef modeNumber = CFNumberCreate(nullptr, kCFNumberSInt32Type, &mode);
    CFNumberRef sizeNumber = CFNumberCreate(nullptr, kCFNumberSInt32Type, &size);
    CFDictionarySetValue(config, CFSTR("TB Display Mode"), modeNumber);
    CFDictionarySetValue(config, CFSTR("TB Size Mode"), sizeNumber);
    CFStringRef key = ConfigKey(t);
    CFPreferencesSetAppValue(key, config, kCFPreferencesCurrentApplication);
    CFPreferencesAppSynchronize(kCFPreferencesCurrentApplication);
    CFRelease(key);
    CFRelease(modeNumber);
    CFRelease(sizeNumber);
    CFRelease(config);
    CFRelease(entries);
}

// Any mode but the two named shows the icon with its text, so the default mode and icon-and-label
// look alike.
Qt::ToolButtonStyle ButtonStyle(HIToolbarDisplayMode mode) {
    switch (mode) {
    case kHIToolbarDisplayModeIconOnly:
        return Qt::ToolButtonIconOnly;
    case kHIToolbarDisplayModeLabelOnly:
        return Qt::ToolButtonTextOnly;
    default:
        return Qt::ToolButtonTextUnderIcon;
    }
}

QIcon ItemIcon(HIToolbarItemRef item) {
    // An icon reference takes precedence over an image set with HIToolbarItemSetImage, which shows
    // again once the icon is set to nil.
    if (item->icon != nullptr && LiveIcon(item->icon) != nullptr)
        return item->icon->icon;
    return item->image;
}

QToolBar* BarOf(WindowRef w) {
    return w->toolbarWidget.data();
}

// The item's look in its bar: enabled state, texts, icon, checked state.
void UpdatePresentation(HIToolbarItemRef item) {
    // An item has no action until a bar first presents it. Setters may call this earlier: the
    // values stay in the item and are applied when Present makes the action.
    QAction* a = item->action;
    if (a == nullptr)
        return;
    a->setEnabled(item->enabled);
    if (!a->isSeparator()) {
        a->setText(QStr(item->label));
        a->setToolTip(QStr(item->shortHelp));
    }
    // An item with a host shows its own view, so an icon or a checked state would have nowhere to
    // appear.
    if (!a->isSeparator() && item->host == nullptr) {
        a->setIcon(ItemIcon(item));
        // An item is checkable just while it is selected. Clicking an ordinary item therefore does
        // not toggle it.
        a->setCheckable((item->attributes & kHIToolbarItemSelected) != 0);
        a->setChecked((item->attributes & kHIToolbarItemSelected) != 0);
    }
    if (item->hostLabel != nullptr)
        item->hostLabel->setText(QStr(item->label));
    if (item->host != nullptr) {
        item->host->setEnabled(item->enabled);
        item->host->setToolTip(QStr(item->shortHelp));
    }
    if (item->toolbar != nullptr && item->toolbar->window != nullptr)
        if (QToolBar* bar = BarOf(item->toolbar->window))
            if (QWidget* button = bar->widgetForAction(a)) {
                button->setAccessibleName(QStr(item->label));
                button->setAccessibleDescription(QStr(item->shortHelp));
            }
}

// The item's custom view, asked of the item once.
ControlRef CustomViewOf(HIToolbarItemRef item) {
    // The view may have died since it was answered, so it is checked again each time.
    if (item->askedForView)
        return LiveControl(item->view);
    // Set before the event is sent, so an item that answers no view, or fails, is not asked again
    // on every rebuild. ReleaseView clears it.
    item->askedForView = true;
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassToolbarItem, kEventToolbarItemCreateCustomView, 0, 0, &event) !=
        noErr)
        return nullptr;
    ControlRef view = nullptr;
    if (SendEventToEventTargetWithOptions(event, item->target, kEventTargetDontPropagate) != noErr ||
        GetEventParameter(event, kEventParamControlRef, typeControlRef, nullptr, sizeof view, nullptr,
                          &view) != noErr)
        view = nullptr;
    ReleaseEvent(event);
    // The item keeps the reference it was answered without retaining it again; ReleaseView
    // releases it.
    item->view = LiveControl(view);
    return item->view;
}

// Makes the item's action (and its view's host) for a bar.
void Present(HIToolbarItemRef item, WindowRef window) {
    // The action and its host survive rebuilds, so presenting an item again costs nothing and
    // keeps the view's state.
    if (item->action != nullptr)
        return;
    // Either the library's separator identifier or the separator attribute will do. A separator
    // gets no text and no click handler.
    if (Same(item->identifier, kHIToolbarSeparatorIdentifier) ||
        (item->attributes & kHIToolbarItemIsSeparator)) {
        item->action = new QAction(nullptr);
        item->action->setSeparator(true);
        return;
    }
    bool space = Same(item->identifier, kHIToolbarSpaceIdentifier);
    bool flexible = Same(item->identifier, kHIToolbarFlexibleSpaceIdentifier);
    // Spaces are the library's own items and have no view to ask for.
    ControlRef view = space || flexible ? nullptr : CustomViewOf(item);
    if (space || flexible || view != nullptr) {
        // The host has no parent yet. The bar becomes its parent when it asks HostAction for the
        // widget.
        auto* host = new QWidget;
        auto* layout = new QVBoxLayout(host);
        layout->setContentsMargins(2, 0, 2, 0);
        layout->setSpacing(1);
        if (view != nullptr) {
            // The view sits in the window's view tree (so the window finds it
            // by its ID and keys reach it), its widget in the bar.
            if (view->super == nullptr && window != nullptr && window->root != nullptr) {
                // This reference stands for the view's place in the tree. ReleaseView gives it
                // back when it takes the view out.
                CFRetain(view);
                HIViewAddSubview(window->root, view);
            }
            // The view needs a widget before it can be laid out here, and an item's view may not
            // have been given one yet.
            AttachControlWidget(view);
            QWidget* named = nullptr;
            if (view->widget != nullptr) {
                layout->addWidget(view->widget, 1);
                view->widget->show();
                // Screen readers name the view, and the widgets in it that
                // take the focus, by the item's label.
                QList<QWidget*> parts = view->widget->findChildren<QWidget*>();
                // The view's own widget goes in front so that it is examined first: if it takes
                // the focus, it becomes the label's buddy.
                parts.prepend(view->widget);
                for (QWidget* part : parts) {
                    bool focusable = part->focusPolicy() != Qt::NoFocus;
                    // A name that the program has already set is kept.
                    if ((part == view->widget || focusable) && part->accessibleName().isEmpty())
                        part->setAccessibleName(QStr(item->label));
                    if (focusable && named == nullptr)
                        named = part;
                }
            }
            // The view's size limits become its widget's.
            HISize minimum{0, 0}, maximum{32767, 32767};
            EventRef ask = nullptr;
            if (CreateEvent(nullptr, kEventClassControl, kEventControlGetSizeConstraints, 0, 0, &ask) ==
                noErr) {
                SetEventParameter(ask, kEventParamDirectObject, typeControlRef, sizeof view, &view);
                // Each size is read on its own, so a view may answer one limit and leave the other
                // at its default.
                if (SendEventToEventTargetWithOptions(ask, view->target, kEventTargetDontPropagate) ==
                    noErr) {
                    GetEventParameter(ask, kEventParamMinimumSize, typeHISize, nullptr, sizeof minimum,
                                      nullptr, &minimum);
                    GetEventParameter(ask, kEventParamMaximumSize, typeHISize, nullptr, sizeof maximum,
                                      nullptr, &maximum);
                }
                ReleaseEvent(ask);
            }
            if (view->widget != nullptr) {
                view->widget->setMinimumSize(int(minimum.width), int(minimum.height));
                // Qt accepts no maximum above QWIDGETSIZE_MAX, so larger answers are cut down to
                // it.
                view->widget->setMaximumSize(int(std::min<CGFloat>(maximum.width, QWIDGETSIZE_MAX)),
                                             int(std::min<CGFloat>(maximum.height, QWIDGETSIZE_MAX)));
                int height = std::max<int>(int(minimum.height), int(view->frame.size.height));
                // The view starts at its frame's size, raised to the minimum. A frame of 100 by 20
                // with a minimum width of 120 gives 120 by 20.
                view->widget->resize(std::max<int>(int(minimum.width), int(view->frame.size.width)), height);
                // A view stretches in width only if its limits leave room: 100 to 300 expands, 100
                // to 100 stays fixed. The height stays fixed whatever the limits say.
                view->widget->setSizePolicy(maximum.width > minimum.width ? QSizePolicy::Expanding
                                                                          : QSizePolicy::Fixed,
                                            QSizePolicy::Fixed);
            }
            auto* label = new QLabel(QStr(item->label), host);
            label->setAlignment(Qt::AlignHCenter);
            // The buddy ties the label to the first widget that takes the focus, or to the view
            // itself when none does.
            label->setBuddy(named != nullptr ? named : view->widget.data());
            layout->addWidget(label);
            item->hostLabel = label;
            // The host repeats the view's choice, because the bar lays out the host and would not
            // pass extra width on to the view otherwise.
            host->setSizePolicy(maximum.width > minimum.width ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                                QSizePolicy::Preferred);
        } else {
            // A plain space is 16 pixels wide. A flexible one starts at 0, and since a fixed width
            // sets both limits, the maximum is opened again below to let it take the bar's spare
            // width.
            host->setFixedWidth(flexible ? 0 : 16);
            if (flexible) {
                host->setMinimumWidth(0);
                host->setMaximumWidth(QWIDGETSIZE_MAX);
                host->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            }
            // A space has no label widget, so its name is given to screen readers here.
            host->setAccessibleName(OwnItemLabel(item->identifier));
        }
        item->host = host;
        item->action = new HostAction(host);
        UpdatePresentation(item);
        return;
    }
    item->action = new QAction(nullptr);
    HIToolbarItemRef self = item;
    // The click handler captures the serial by value along with the pointer, so a click that comes
    // after the item has ended is dropped, even if another object now sits at its address.
    UInt64 serial = item->serial;
    QObject::connect(item->action, &QAction::triggered, [self, serial] {
        if (LiveObjectSerial(self, serial))
            HIToolbarItemPerformAction(self);
    });
    UpdatePresentation(item);
}

// The bar as a window shows it. It keeps the window as a pointer with its serial, because the two
// can end at different times, and offers the toolbar's settings in a context menu.
class ToolbarWidget : public QToolBar {
public:
    ToolbarWidget(WindowRef w, QWidget* parent) : QToolBar(parent), window(w), serial(w->serial) {
        // The bar stays where SetWindowToolbar puts it: the user can neither drag it elsewhere nor
        // tear it off.
        setMovable(false);
        setFloatable(false);
        setObjectName("WindowToolbar");
        setAccessibleName(tr("Toolbar"));
    }

protected:
    void contextMenuEvent(QContextMenuEvent* e) override {
        WindowRef w = Window();
        HIToolbarRef t = w != nullptr ? LiveToolbar(w->toolbar) : nullptr;
        if (t == nullptr)
            return;
        // exec runs its own event loop, in which the program may end the toolbar. Each choice
        // below therefore checks the serial again before it acts.
        QMenu menu(this);
        QActionGroup modes(&menu);
        struct Mode {
            const char* text;
            HIToolbarDisplayMode mode;
        };
        for (Mode m : {Mode{QT_TR_NOOP("Icon &and Text"), kHIToolbarDisplayModeIconAndLabel},
                       Mode{QT_TR_NOOP("&Icon Only"), kHIToolbarDisplayModeIconOnly},
                       Mode{QT_TR_NOOP("&Text Only"), kHIToolbarDisplayModeLabelOnly}}) {
            QAction* a = menu.addAction(tr(m.text));
            a->setCheckable(true);
            // Compared by look, not by value, so that the default mode ticks Icon and Text instead
            // of leaving no entry ticked.
            a->setChecked(ButtonStyle(t->mode) == ButtonStyle(m.mode));
            // The group makes the three entries exclusive and lets the menu show them as one
            // choice.
            modes.addAction(a);
            HIToolbarDisplayMode mode = m.mode;
            connect(a, &QAction::triggered, [t, mode, serial = t->serial] {
                if (LiveObjectSerial(t, serial))
                    HIToolbarSetDisplayMode(t, mode);
            });
        }
        if (t->attributes & kHIToolbarIsConfigurable) {
            menu.addSeparator();
            connect(menu.addAction(tr("&Customize Toolbar…")), &QAction::triggered, [t, serial = t->serial] {
                if (LiveObjectSerial(t, serial))
                    HIToolbarShowCustomizationSheet(t);
            });
        }
        // Hiding is offered only where the window has a toolbar button, which lets the user bring
        // the bar back.
        if (w->attributes & kWindowToolbarButtonAttribute) {
            menu.addSeparator();
            connect(menu.addAction(tr("&Hide Toolbar")), &QAction::triggered, [this] {
                if (WindowRef win = Window())
                    SendWindowToolbarSwitch(win);
            });
        }
        menu.exec(e->globalPos());
    }

private:
    // Nil once the window has ended. The serial is compared first, and LiveWindow then makes its
    // own check.
    WindowRef Window() const { return LiveObjectSerial(window, serial) ? LiveWindow(window) : nullptr; }
    WindowRef window;
    UInt64 serial;
};

} // namespace

// Refills the window's bar from the toolbar's item list and settings. A toolbar without a live
// window or bar is left alone, so callers can change one before it is attached.
void RebuildToolbar(HIToolbarRef t) {
    WindowRef w = LiveWindow(t->window);
    if (w == nullptr || BarOf(w) == nullptr)
        return;
    QToolBar* bar = BarOf(w);
    // Painting is held off until the end, so the half-filled bar is not drawn.
    bar->setUpdatesEnabled(false);
    // Removing a host action hands its widget back through deleteWidget. The actions themselves
    // stay with their items and are added again below.
    for (QAction* a : bar->actions())
        bar->removeAction(a);
    bar->setToolButtonStyle(ButtonStyle(t->mode));
    // Small bars use icons 16 pixels square, others 24.
    int iconSize = t->size == kHIToolbarDisplaySizeSmall ? 16 : 24;
    bar->setIconSize(QSize(iconSize, iconSize));
    for (HIToolbarItemRef item : t->items) {
        Present(item, w);
        if (item->action != nullptr) {
            bar->addAction(item->action);
            // Done after adding, since the bar's button now exists and can take its accessible
            // name.
            UpdatePresentation(item);
        }
        // Tool buttons follow the bar's style by themselves, but a custom view's label is a
        // separate widget and must be hidden by hand in icon-only mode.
        if (item->hostLabel != nullptr)
            item->hostLabel->setVisible(t->mode != kHIToolbarDisplayModeIconOnly);
    }
    // The bar's new height counts at once: a window placed before the
    // event loop has run again (a new window given its first frame) would
    // otherwise be placed by the old one, and its content change size when
    // the bar settles.
    if (QLayout* layout = bar->layout())
        layout->invalidate();
    bar->updateGeometry();
    bar->setUpdatesEnabled(true);
}

namespace {

// Makes the items: the saved set of a configured autosaving toolbar, else the
// delegate's default set.
void Populate(HIToolbarRef t) {
    // Runs once in a toolbar's life. Moving it to another window later keeps the items it has.
    if (t->populated)
        return;
    // Each append below would otherwise try to save the set while it is still incomplete.
    t->loading = true;
    bool fromSaved = false;
    if (t->attributes & kHIToolbarAutoSavesConfig) {
        CFStringRef key = ConfigKey(t);
        CFPropertyListRef saved = CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication);
        CFRelease(key);
        // A saved set that is not what this toolbar writes is left alone and
        // the default set taken, never half of it.
        if (saved != nullptr && CFGetTypeID(saved) == CFDictionaryGetTypeID()) {
            auto config = static_cast<CFDictionaryRef>(saved);
            auto entries = static_cast<CFArrayRef>(CFDictionaryGetValue(config, CFSTR("TB Items")));
            if (entries != nullptr && CFGetTypeID(entries) == CFArrayGetTypeID()) {
                // Set as soon as the list is found, even an empty one: a user who removed every
                // item gets an empty bar again, not the default set.
                fromSaved = true;
                for (CFIndex i = 0; i < CFArrayGetCount(entries); ++i) {
                    auto entry = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(entries, i));
                    if (entry == nullptr || CFGetTypeID(entry) != CFDictionaryGetTypeID())
                        continue;
                    auto id = static_cast<CFStringRef>(CFDictionaryGetValue(entry, CFSTR("Identifier")));
                    if (id == nullptr || CFGetTypeID(id) != CFStringGetTypeID())
                        continue;
                    HIToolbarItemRef item = nullptr;
                    // An identifier that the delegate no longer makes an item for is skipped, and
                    // the rest of the set still loads.
                    if (HIToolbarCreateItemWithIdentifier(
                            t, id, CFDictionaryGetValue(entry, CFSTR("ConfigData")), &item) == noErr) {
                        HIToolbarAppendItem(t, item);
                        // The toolbar took its own reference when the item was appended, so the
                        // one from creation is given back.
                        CFRelease(item);
                    }
                }
            }
            auto mode = static_cast<CFNumberRef>(CFDictionaryGetValue(config, CFSTR("TB Display Mode")));
            SInt32 value = 0;
            // The mode is a plain number in the preferences, so its type and its range of 0 to 3
            // are checked before the cast. Anything else leaves the mode as it was.
            if (mode != nullptr && CFGetTypeID(mode) == CFNumberGetTypeID() &&
                CFNumberGetValue(mode, kCFNumberSInt32Type, &value) && value >= 0 && value <= 3)
                t->mode = HIToolbarDisplayMode(value);
        }
        if (saved != nullptr)
            CFRelease(saved);
    }
    if (!fromSaved) {
        CFMutableArrayRef ids = AskIdentifiers(t, kEventToolbarGetDefaultIdentifiers);
        for (CFIndex i = 0; i < CFArrayGetCount(ids); ++i) {
            auto id = static_cast<CFStringRef>(CFArrayGetValueAtIndex(ids, i));
            if (id == nullptr || CFGetTypeID(id) != CFStringGetTypeID())
                continue;
            HIToolbarItemRef item = nullptr;
            if (HIToolbarCreateItemWithIdentifier(t, id, nullptr, &item) == noErr) {
                HIToolbarAppendItem(t, item);
                CFRelease(item);
            }
        }
        CFRelease(ids);
    }
    t->loading = false;
    // From here on SaveConfig may write, since the list now holds the whole set.
    t->populated = true;
}

} // namespace

// Asks for the switch with a window event instead of hiding the bar directly, so the window's
// handlers can take part.
void SendWindowToolbarSwitch(WindowRef window) {
    EventRef event = nullptr;
    if (CreateEvent(nullptr, kEventClassWindow, kEventWindowToolbarSwitchMode, 0, 0, &event) != noErr)
        return;
    SetEventParameter(event, kEventParamDirectObject, typeWindowRef, sizeof window, &window);
    WindowEventBegin(window);
    SendEventToEventTarget(event, window->target);
    WindowEventEnd(window);
    ReleaseEvent(event);
}

// Items.

HIObjectRef NewToolbarItemObject() {
    // The new item has no identifier yet. HIObjectCreate supplies it by sending initialise, which
    // reaches InitializeToolbarItem.
    return new OpaqueHIToolbarItemRef;
}

// The last handler of an item's initialise event, installed by HIObjectCreate with the object as
// user data.
OSStatus InitializeToolbarItem(EventHandlerCallRef, EventRef event, void* object) {
    // The pointer was passed as an HIObjectRef, so it is turned back into that before the cast
    // down to the item. Going straight from void would be wrong if the two addresses differed.
    auto* item = static_cast<HIToolbarItemRef>(static_cast<HIObjectRef>(object));
    CFStringRef identifier = nullptr;
    // An item must have an identifier. Failing here makes HIObjectCreate release the object and
    // return this error.
    if (GetEventParameter(event, kEventParamToolbarItemIdentifier, typeCFStringRef, nullptr,
                          sizeof identifier, nullptr, &identifier) != noErr ||
        identifier == nullptr)
        return paramErr;
    Replace(item->identifier, identifier);
    UInt32 attributes = 0;
    // Attributes are optional; without them the item keeps its default.
    if (GetEventParameter(event, kEventParamAttributes, typeUInt32, nullptr, sizeof attributes, nullptr,
                          &attributes) == noErr)
        item->attributes = attributes;
    return noErr;
}

// Makes a plain item directly, with no registered class and no initialise event. The caller owns
// the reference.
OSStatus HIToolbarItemCreate(CFStringRef identifier, OptionBits options, HIToolbarItemRef* outItem) {
    if (outItem == nullptr || identifier == nullptr)
        return paramErr;
    auto* item = new OpaqueHIToolbarItemRef;
    Replace(item->identifier, identifier);
    item->attributes = options;
    *outItem = item;
    return noErr;
}

// Gives out a copy for the caller to release, so later changes to the item do not affect it. The
// other copy functions do the same.
OSStatus HIToolbarItemCopyIdentifier(HIToolbarItemRef item, CFStringRef* outIdentifier) {
    HIToolbarItemRef i = LiveItem(item);
    if (i == nullptr || outIdentifier == nullptr)
        return paramErr;
    *outIdentifier = CFStringCreateCopy(nullptr, i->identifier);
    return noErr;
}

OSStatus HIToolbarItemGetAttributes(HIToolbarItemRef item, OptionBits* outAttributes) {
    HIToolbarItemRef i = LiveItem(item);
    if (i == nullptr || outAttributes == nullptr)
        return paramErr;
    *outAttributes = i->attributes;
    return noErr;
}

OSStatus HIToolbarItemChangeAttributes(HIToolbarItemRef item, OptionBits setThese, OptionBits clearThese) {
    HIToolbarItemRef i = LiveItem(item);
    if (i == nullptr)
        return paramErr;
    // Clearing wins where a bit is in both masks: attributes 1, set 6 and clear 2 give 5.
    i->attributes = (i->attributes | setThese) & ~clearThese;
    UpdatePresentation(i);
    return noErr;
}

OSStatus HIToolbarItemSetLabel(HIToolbarItemRef item, CFStringRef label) {
    HIToolbarItemRef i = LiveItem(item);
    if (i == nullptr)
        return paramErr;
    Replace(i->label, label);
    UpdatePresentation(i);
    return noErr;
}

OSStatus HIToolbarItemCopyLabel(HIToolbarItemRef item, CFStringRef* outLabel) {
    HIToolbarItemRef i = LiveItem(item);
    if (i == nullptr || outLabel == nullptr)
        return paramErr;
    *outLabel = i->label != nullptr ? CFStringCreateCopy(nullptr, i->label) : nullptr;
    return noErr;
}

OSStatus HIToolbarItemSetHelpText(HIToolbarItemRef item, CFStringRef shortText, CFStringRef longText) {
    HIToolbarItemRef i = LiveItem(item);
    if (i == nullptr)
        return paramErr;
    // Both texts are replaced together, so passing nil for one removes it. The short one is shown
    // as the tool tip.
    Replace(i->shortHelp, shortText);
    Replace(i->longHelp, longText);
    UpdatePresentation(i);
    return noErr;
}

OSStatus HIToolbarItemCopyHelpText(HIToolbarItemRef item, CFStringRef* outShort, CFStringRef* outLong) {
    HIToolbarItemRef i = LiveItem(item);
    if (i == nullptr)
        return paramErr;
    // Either out-pointer may be nil when the caller wants one text. A text that was not set comes
    // back as nil.
    if (outShort != nullptr)
        *outShort = i->shortHelp != nullptr ? CFStringCreateCopy(nullptr, i->shortHelp) : nullptr;
    if (outLong != nullptr)
        *outLong = i->longHelp != nullptr ? CFStringCreateCopy(nullptr, i->longHelp) : nullptr;
    return noErr;
}

OSStatus HIToolbarItemSetCommandID(HIToolbarItemRef item, MenuCommand command) {
    HIToolbarItemRef i = LiveItem(item);
    if (i == nullptr)
        return paramErr;
    // A command of 0 means none: HIToolbarItemPerformAction then has nothing to fall back on.
    i->command = command;
    return noErr;
}

OSStatus HIToolbarItemGetCommandID(HIToolbarItemRef item, MenuCommand* outCommand) {
    HIToolbarItemRef i = LiveItem(item);
    if (i == nullptr || outCommand == nullptr)
        return paramErr;
    *outCommand = i->command;
    return noErr;
}

OSStatus HIToolbarItemSetIconRef(HIToolbarItemRef item, IconRef icon) {
    HIToolbarItemRef i = LiveItem(item);
    if (i == nullptr || (icon != nullptr && LiveIcon(icon) == nullptr))
        return paramErr;
    // The new icon is retained before the old one is released, so setting the same icon again
    // cannot free it in between.
    if (icon != nullptr)
        CFRetain(icon);
    if (i->icon != nullptr)
        CFRelease(i->icon);
    i->icon = icon;
    UpdatePresentation(i);
    return noErr;
}

OSStatus HIToolbarItemSetImage(HIToolbarItemRef item, CGImageRef image) {
    HIToolbarItemRef i = LiveItem(item);
    if (i == nullptr)
        return paramErr;
    QImage picture = image != nullptr ? ImagePixels(image) : QImage();
    // An image whose pixels cannot be read is refused and the old picture stays, while a nil image
    // removes it.
    if (image != nullptr && picture.isNull())
        return paramErr;
    i->image = picture.isNull() ? QIcon() : QIcon(QPixmap::fromImage(picture));
    UpdatePresentation(i);
    return noErr;
}

OSStatus HIToolbarItemSetEnabled(HIToolbarItemRef item, Boolean enabled) {
    HIToolbarItemRef i = LiveItem(item);
    if (i == nullptr)
        return paramErr;
    i->enabled = enabled;
    UpdatePresentation(i);
    return noErr;
}

Boolean HIToolbarItemIsEnabled(HIToolbarItemRef item) {
    HIToolbarItemRef i = LiveItem(item);
    // An item that is no longer live counts as disabled.
    return i != nullptr && i->enabled;
}

HIToolbarRef HIToolbarItemGetToolbar(HIToolbarItemRef item) {
    HIToolbarItemRef i = LiveItem(item);
    return i == nullptr ? nullptr : LiveToolbar(i->toolbar);
}

HIViewRef HIToolbarItemGetView(HIToolbarItemRef item) {
    HIToolbarItemRef i = LiveItem(item);
    return i == nullptr ? nullptr : LiveControl(i->view);
}

// Offers the click to the item first, and sends its command if the item did not handle it. Clicks
// in the bar and direct calls both come through here.
OSStatus HIToolbarItemPerformAction(HIToolbarItemRef item) {
    HIToolbarItemRef i = LiveItem(item);
    if (i == nullptr)
        return paramErr;
    // A handler may release the item or take it out of its toolbar, so this reference keeps it in
    // memory to the end of the call.
    CFRetain(i);
    EventRef perform = nullptr;
    OSStatus err =
        CreateEvent(nullptr, kEventClassToolbarItem, kEventToolbarItemPerformAction, 0, 0, &perform);
    if (err == noErr) {
        SetEventParameter(perform, kEventParamToolbarItem, typeHIToolbarItemRef, sizeof i, &i);
        err = SendEventToEventTargetWithOptions(perform, i->target, kEventTargetDontPropagate);
        ReleaseEvent(perform);
    }
    // The command is sent only when nobody handled the event. A handler that succeeds or returns
    // another error has the final word.
    if (err == eventNotHandledErr && i->command != 0 && LiveItem(i) != nullptr) {
        HIToolbarRef t = LiveToolbar(i->toolbar);
        WindowRef w = t != nullptr ? LiveWindow(t->window) : nullptr;
        // The command goes to the window that shows the toolbar. It goes to the user focus instead
        // if the item asks for that or is in no window.
        EventTargetRef target = (i->attributes & kHIToolbarItemSendCmdToUserFocus) || w == nullptr
                                    ? GetUserFocusEventTarget()
                                    : w->target;
        err = SendCommandFrom(target, kHICommandFromToolbarItem, i->command, i, 0, 0, 0);
    }
    CFRelease(i);
    return err;
}

// Toolbars.

OSStatus HIToolbarCreate(CFStringRef identifier, OptionBits attributes, HIToolbarRef* outToolbar) {
    if (outToolbar == nullptr || identifier == nullptr)
        return paramErr;
    // The toolbar starts without items. SetWindowToolbar fills it when it is first given to a
    // window.
    auto* t = new OpaqueHIToolbarRef;
    Replace(t->identifier, identifier);
    t->attributes = attributes;
    *outToolbar = t;
    return noErr;
}

OSStatus HIToolbarGetAttributes(HIToolbarRef toolbar, OptionBits* outAttributes) {
    HIToolbarRef t = LiveToolbar(toolbar);
    if (t == nullptr || outAttributes == nullptr)
        return paramErr;
    *outAttributes = t->attributes;
    return noErr;
}

OSStatus HIToolbarCopyIdentifier(HIToolbarRef toolbar, CFStringRef* outIdentifier) {
    HIToolbarRef t = LiveToolbar(toolbar);
    if (t == nullptr || outIdentifier == nullptr)
        return paramErr;
    *outIdentifier = CFStringCreateCopy(nullptr, t->identifier);
    return noErr;
}

OSStatus HIToolbarSetDelegate(HIToolbarRef toolbar, HIObjectRef delegate) {
    HIToolbarRef t = LiveToolbar(toolbar);
    if (t == nullptr || (delegate != nullptr && !HIObjectIsValid(delegate)))
        return paramErr;
    // The delegate is not retained, so the caller must keep it alive. Once it has ended, the
    // toolbar behaves as if it had none.
    t->delegate = delegate;
    t->delegateSerial = delegate != nullptr ? delegate->serial : 0;
    return noErr;
}

HIObjectRef HIToolbarGetDelegate(HIToolbarRef toolbar) {
    HIToolbarRef t = LiveToolbar(toolbar);
    return t == nullptr ? nullptr : LiveDelegate(t);
}

namespace {

// A display setting (mode or size) changed: shown at once, saved, announced.
OSStatus ChangeDisplay(HIToolbarRef t, UInt32& setting, UInt32 value, UInt32 largest, EventKind announce) {
    // The largest value is itself allowed. Setting the value already in force succeeds without a
    // rebuild, a save or an event.
    if (value > largest)
        return paramErr;
    if (setting == value)
        return noErr;
    // setting refers to the toolbar's own mode or size field, so the rebuild and the save that
    // follow already see the new value.
    setting = value;
    RebuildToolbar(t);
    SaveConfig(t);
    NotifyToolbar(t, announce, nullptr, 0);
    return noErr;
}

} // namespace

OSStatus HIToolbarSetDisplayMode(HIToolbarRef toolbar, HIToolbarDisplayMode mode) {
    HIToolbarRef t = LiveToolbar(toolbar);
    return t == nullptr ? OSStatus(paramErr)
                        : ChangeDisplay(t, t->mode, mode, kHIToolbarDisplayModeLabelOnly,
                                        kEventToolbarDisplayModeChanged);
}

OSStatus HIToolbarGetDisplayMode(HIToolbarRef toolbar, HIToolbarDisplayMode* mode) {
    HIToolbarRef t = LiveToolbar(toolbar);
    if (t == nullptr || mode == nullptr)
        return paramErr;
    *mode = t->mode;
    return noErr;
}

OSStatus HIToolbarSetDisplaySize(HIToolbarRef toolbar, HIToolbarDisplaySize size) {
    HIToolbarRef t = LiveToolbar(toolbar);
    return t == nullptr
               ? OSStatus(paramErr)
               : ChangeDisplay(t, t->size, size, kHIToolbarDisplaySizeSmall, kEventToolbarDisplaySizeChanged);
}

OSStatus HIToolbarGetDisplaySize(HIToolbarRef toolbar, HIToolbarDisplaySize* size) {
    HIToolbarRef t = LiveToolbar(toolbar);
    if (t == nullptr || size == nullptr)
        return paramErr;
    *size = t->size;
    return noErr;
}

OSStatus HIToolbarCopyItems(HIToolbarRef toolbar, CFArrayRef* outItems) {
    HIToolbarRef t = LiveToolbar(toolbar);
    if (t == nullptr || outItems == nullptr)
        return paramErr;
    // The array is a snapshot that retains its items; later changes to the toolbar do not alter
    // it. The caller releases it.
    std::vector<const void*> values(t->items.begin(), t->items.end());
    *outItems = CFArrayCreate(nullptr, values.data(), CFIndex(values.size()), &kCFTypeArrayCallBacks);
    return noErr;
}

// Makes an item without adding it to the toolbar. The library's own identifiers are answered here,
// all others by the delegate, and the caller owns the result.
OSStatus HIToolbarCreateItemWithIdentifier(HIToolbarRef toolbar, CFStringRef identifier, CFTypeRef configData,
                                           HIToolbarItemRef* outItem) {
    HIToolbarRef t = LiveToolbar(toolbar);
    if (t == nullptr || identifier == nullptr || outItem == nullptr)
        return paramErr;
    *outItem = nullptr;
    if (IsOwnIdentifier(identifier)) {
        // Spaces and separators may appear more than once in a bar, so the library's own items
        // allow duplicates.
        OSStatus err = HIToolbarItemCreate(identifier, kHIToolbarItemAllowDuplicates, outItem);
        if (err == noErr) {
            CFStringRef label = StringFromUTF8(OwnItemLabel(identifier).toStdString());
            HIToolbarItemSetLabel(*outItem, label);
            CFRelease(label);
            // Of the library's own items this one alone does something when clicked: it sends the
            // customise command.
            if (Same(identifier, kHIToolbarCustomizeIdentifier))
                HIToolbarItemSetCommandID(*outItem, kHICommandCustomizeToolbar);
        }
        return err;
    }
    HIObjectRef delegate = LiveDelegate(t);
    if (delegate == nullptr)
        return eventNotHandledErr;
    // Starts as nil so that a delegate that answers no item can be noticed.
    HIToolbarItemRef made = nullptr;
    OSStatus err = SendToolbarEvent(
        delegate->target, kEventToolbarCreateItemWithIdentifier,
        [&](EventRef e) {
            SetEventParameter(e, kEventParamToolbar, typeHIToolbarRef, sizeof t, &t);
            SetEventParameter(e, kEventParamToolbarItemIdentifier, typeCFStringRef, sizeof identifier,
                              &identifier);
            // The data that the item saved earlier, passed back so the delegate can restore it. It
            // is left out for a fresh item.
            if (configData != nullptr)
                SetEventParameter(e, kEventParamToolbarItemConfigData, typeCFTypeRef, sizeof configData,
                                  &configData);
        },
        [&](EventRef e) {
            GetEventParameter(e, kEventParamToolbarItem, typeHIToolbarItemRef, nullptr, sizeof made, nullptr,
                              &made);
        });
    // A handler that reports success without giving a live item is treated as if it had not
    // handled the event.
    if (err != noErr || LiveItem(made) == nullptr)
        return err != noErr ? err : OSStatus(eventNotHandledErr);
    *outItem = made;
    return noErr;
}

OSStatus HIToolbarInsertItemAtIndex(HIToolbarRef toolbar, HIToolbarItemRef item, CFIndex index) {
    HIToolbarRef t = LiveToolbar(toolbar);
    HIToolbarItemRef i = LiveItem(item);
    // An item can be in one toolbar, once. It has to be removed before it can be inserted again.
    if (t == nullptr || i == nullptr || i->toolbar != nullptr)
        return paramErr;
    // An index outside the list goes to the nearest end: with 3 items, -1 becomes 0 and 9 becomes
    // 3.
    index = std::clamp<CFIndex>(index, 0, CFIndex(t->items.size()));
    // The toolbar's own reference, given back on removal or when the toolbar ends. The caller
    // keeps its own.
    CFRetain(i);
    i->toolbar = t;
    t->items.insert(t->items.begin() + index, i);
    RebuildToolbar(t);
    SaveConfig(t);
    // Sent last, so listeners find the item in place, and with the index after clamping.
    NotifyToolbar(t, kEventToolbarItemAdded, i, index);
    return noErr;
}

OSStatus HIToolbarAppendItem(HIToolbarRef toolbar, HIToolbarItemRef item) {
    HIToolbarRef t = LiveToolbar(toolbar);
    return t == nullptr ? OSStatus(paramErr) : HIToolbarInsertItemAtIndex(t, item, CFIndex(t->items.size()));
}

OSStatus HIToolbarRemoveItemAtIndex(HIToolbarRef toolbar, CFIndex index) {
    HIToolbarRef t = LiveToolbar(toolbar);
    // Unlike insertion, removal does not clamp: a wrong index would take out the wrong item.
    if (t == nullptr || index < 0 || index >= CFIndex(t->items.size()))
        return paramErr;
    HIToolbarItemRef item = t->items[size_t(index)];
    t->items.erase(t->items.begin() + index);
    item->toolbar = nullptr;
    if (WindowRef w = LiveWindow(t->window); w != nullptr && BarOf(w) != nullptr && item->action != nullptr)
        BarOf(w)->removeAction(item->action);
    RebuildToolbar(t);
    SaveConfig(t);
    // The toolbar's reference is still held here, so listeners receive a living item that is
    // already out of the list.
    NotifyToolbar(t, kEventToolbarItemRemoved, item, index);
    // The item's view leaves the window with it.
    item->ReleaseView();
    CFRelease(item);
    return noErr;
}

// Gives the delegate's identifiers to code outside this file. The toolbar is not checked, so it
// must be live.
CFMutableArrayRef ToolbarIdentifiers(HIToolbarRef toolbar, EventKind kind) {
    return AskIdentifiers(toolbar, kind);
}

// Works as HIToolbarCreateItemWithIdentifier does, but the delegate gets the drag in place of an
// identifier, and nothing is made without a delegate.
OSStatus ToolbarCreateItemFromDrag(HIToolbarRef toolbar, DragRef drag, HIToolbarItemRef* outItem) {
    HIToolbarRef t = LiveToolbar(toolbar);
    if (t == nullptr || drag == nullptr || outItem == nullptr)
        return paramErr;
    *outItem = nullptr;
    HIObjectRef delegate = LiveDelegate(t);
    if (delegate == nullptr)
        return eventNotHandledErr;
    HIToolbarItemRef made = nullptr;
    OSStatus err = SendToolbarEvent(
        delegate->target, kEventToolbarCreateItemFromDrag,
        [&](EventRef e) {
            SetEventParameter(e, kEventParamToolbar, typeHIToolbarRef, sizeof t, &t);
            SetEventParameter(e, kEventParamDragRef, typeDragRef, sizeof drag, &drag);
        },
        [&](EventRef e) {
            GetEventParameter(e, kEventParamToolbarItem, typeHIToolbarItemRef, nullptr, sizeof made, nullptr,
                              &made);
        });
    if (err != noErr || LiveItem(made) == nullptr)
        return err != noErr ? err : OSStatus(eventNotHandledErr);
    *outItem = made;
    return noErr;
}

// Makes the toolbar hold the chosen items in the given order. With A, B, C in the bar and C, A, D
// chosen, B is removed, C and A move with their views intact, and D is inserted.
void ToolbarSetItems(HIToolbarRef toolbar, const std::vector<HIToolbarItemRef>& chosen) {
    HIToolbarRef t = LiveToolbar(toolbar);
    if (t == nullptr)
        return;
    t->loading = true; // one save at the end
    // From the end backwards, because each removal shifts the items after it.
    for (CFIndex i = CFIndex(t->items.size()) - 1; i >= 0; --i)
        if (std::find(chosen.begin(), chosen.end(), t->items[size_t(i)]) == chosen.end())
            HIToolbarRemoveItemAtIndex(t, i);
    // The references now belong to this list until each item is put back. With the back pointers
    // cleared, an item not yet placed can be told from one that is.
    std::vector<HIToolbarItemRef> kept = t->items;
    for (HIToolbarItemRef item : kept)
        item->toolbar = nullptr;
    t->items.clear();
    for (HIToolbarItemRef item : chosen) {
        if (LiveItem(item) == nullptr)
            continue;
        // An item listed twice is placed once: by its second turn it has left this list and points
        // at the toolbar again, so neither branch takes it.
        auto was = std::find(kept.begin(), kept.end(), item);
        if (was != kept.end()) {
            // Still there: the toolbar's reference moves with it.
            item->toolbar = t;
            t->items.push_back(item);
            kept.erase(was);
        } else if (item->toolbar == nullptr) {
            HIToolbarInsertItemAtIndex(t, item, CFIndex(t->items.size()));
        }
    }
    // Cleared before the save below, which would otherwise write nothing.
    t->loading = false;
    RebuildToolbar(t);
    SaveConfig(t);
    NotifyToolbar(t, kEventToolbarLayoutChanged, nullptr, 0);
}

// Windows.

OSStatus SetWindowToolbar(WindowRef window, HIToolbarRef toolbar) {
    WindowRef w = LiveWindow(window);
    HIToolbarRef t = toolbar != nullptr ? LiveToolbar(toolbar) : nullptr;
    if (w == nullptr)
        return errInvalidWindowRef;
    if (toolbar != nullptr && t == nullptr)
        return paramErr;
    if (t != nullptr && t->window != nullptr && t->window != w)
        return paramErr; // one window a toolbar
    // Also covers a window without a toolbar that is given nil.
    if (w->toolbar == t)
        return noErr;
    if (HIToolbarRef old = LiveToolbar(w->toolbar)) {
        // Hiding the bar first gives its height back, so the window does not keep the extra space.
        ShowHideWindowToolbar(w, false, false);
        for (HIToolbarItemRef item : old->items) {
            // The old toolbar keeps its items, but their views and widgets belong to this window.
            // They are dropped here and made anew if the toolbar goes to another one.
            item->ReleaseView();
            delete item->action;
            delete item->host;
        }
        old->window = nullptr;
        CFRelease(old);
    }
    w->toolbar = nullptr;
    if (t == nullptr) {
        // The bar's widget goes only when no toolbar follows. Otherwise the new toolbar takes it
        // over.
        delete w->toolbarWidget.data();
        return noErr;
    }
    // The window's own reference, given back when the toolbar is replaced or by
    // ReleaseWindowToolbar.
    CFRetain(t);
    w->toolbar = t;
    // Set before Populate, because presenting an item looks up the window and its bar through this
    // field.
    t->window = w;
    if (w->widget != nullptr && w->toolbarWidget == nullptr) {
        auto* bar = new ToolbarWidget(w, w->widget);
        // A new bar starts hidden and is marked so below; ShowHideWindowToolbar brings it up and
        // adjusts the window's height.
        bar->hide();
        // Position 0 puts the bar above the window's content.
        if (auto* layout = qobject_cast<QBoxLayout*>(w->widget->layout()))
            layout->insertWidget(0, bar);
        w->toolbarWidget = bar;
        w->toolbarShown = false;
    }
    Populate(t);
    // Needed even after Populate, which does nothing for a toolbar that already has its items.
    RebuildToolbar(t);
    return noErr;
}

// The toolbar is given without a new reference, so a caller who wants to keep it must retain it. A
// window without one yields nil and noErr.
OSStatus GetWindowToolbar(WindowRef window, HIToolbarRef* outToolbar) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr || outToolbar == nullptr)
        return w == nullptr ? OSStatus(errInvalidWindowRef) : OSStatus(paramErr);
    *outToolbar = LiveToolbar(w->toolbar);
    return noErr;
}

OSStatus ShowHideWindowToolbar(WindowRef window, Boolean show, Boolean) {
    WindowRef w = LiveWindow(window);
    if (w == nullptr)
        return errInvalidWindowRef;
    if (LiveToolbar(w->toolbar) == nullptr || w->toolbarWidget == nullptr)
        return paramErr;
    // Without this check a repeated call would run the measuring below for nothing. The last
    // argument is ignored.
    if (w->toolbarShown == bool(show))
        return noErr;
    QToolBar* bar = w->toolbarWidget;
    w->toolbarShown = show;
    QLayout* layout = w->widget != nullptr ? w->widget->layout() : nullptr;
    // Without a layout or a content widget there is no height to keep, so the bar is simply shown
    // or hidden.
    if (layout == nullptr || w->root == nullptr || w->root->widget == nullptr) {
        bar->setVisible(show);
        return noErr;
    }
    // The content keeps its size: the window grows or shrinks by what the
    // bar takes or gives back.
    layout->activate();
    int before = w->root->widget->height();
    bar->setVisible(show);
    layout->activate();
    int after = w->root->widget->height();
    // If showing a 40-pixel bar cuts the content from 500 to 460, the window grows by 40. Hiding
    // it lets the content reach 540, and the difference of -40 shrinks the window again.
    SetWindowWidgetSize(w, QSize(w->widget->width(), w->widget->height() + (before - after)));
    // Settles the new size now, so that callers find the content back at its old height.
    layout->activate();
    return noErr;
}

Boolean IsWindowToolbarVisible(WindowRef window) {
    WindowRef w = LiveWindow(window);
    return w != nullptr && LiveToolbar(w->toolbar) != nullptr && w->toolbarShown;
}

// Breaks the link in both directions and drops the window's reference. The items and the bar's
// widget are not touched here, and the toolbar lives on if someone else holds it.
void ReleaseWindowToolbar(WindowRef w) {
    if (HIToolbarRef t = LiveToolbar(w->toolbar)) {
        t->window = nullptr;
        CFRelease(t);
    }
    w->toolbar = nullptr;
}
