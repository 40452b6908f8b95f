// Private to the HIToolbox library: the objects behind the opaque
// references and the helpers its files share. Not for callers.
#pragma once

#include "CoreFoundation/CFInternal.h"
#include "HIToolbox/CarbonEventsInternal.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/HIObject.h"
#include "HIToolbox/HIToolbar.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/MacWindows.h"
#include "HIToolbox/Menus.h"
#include "HIToolbox/Pasteboard.h"

#include <QIcon>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QAction>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QToolBar>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Strings between Core Foundation and Qt.
inline QString QStr(CFStringRef s) {
    return s == nullptr ? QString() : QString::fromStdU16String(StringChars(s));
}
inline CFStringRef CFStr(const QString& s) {
    return StringFromUTF16(s.toStdU16String());
}

// Pasteboards as MIME data (Pasteboard.cpp): every form in which the items
// go to another process (none for an empty pasteboard), and a new private
// pasteboard of what another process offered, read with the clipboard's
// rules. A drag's pasteboard is a private one that this process owns.
std::vector<std::pair<QString, QByteArray>> PasteboardMIMEForms(PasteboardRef pasteboard);
PasteboardRef PasteboardCreateFromMIMEData(const QMimeData* data);
PasteboardRef PasteboardCreateOwned();

enum : CFTypeID {
    kCFTypeIDHIView = 0x180,
    kCFTypeIDWindow,
    kCFTypeIDMenu,
    kCFTypeIDCGContext,
    kCFTypeIDCGColor,
    kCFTypeIDCGColorSpace,
    kCFTypeIDHIShape,
    kCFTypeIDIconRef,
    kCFTypeIDToolbarItem,
    kCFTypeIDCGImage,
    kCFTypeIDCGDataProvider,
    kCFTypeIDCGImageSource,
    kCFTypeIDCGPDFDocument,
    kCFTypeIDCGFunction,
    kCFTypeIDCGShading,
    kCFTypeIDToolbar,
};

struct HIClass {
    std::string id;
    HIClass* base = nullptr;       // nil: builds on a system class
    SystemControlKind systemKind;  // of the system class at the root
    bool windowClass = false;      // "com.apple.window"
    bool toolbarItemClass = false; // "com.apple.hitoolbaritem" at the root
    EventHandlerUPP proc = nullptr;
    std::vector<EventTypeSpec> events;
    void* constructData = nullptr;
    int instances = 0;
    int subclasses = 0;
};

struct OpaqueHIObjectRef : CFObject {
    explicit OpaqueHIObjectRef(CFTypeID type);
    ~OpaqueHIObjectRef() override;
    std::string Describe() const override { return "<HIObject>"; }

    // Sends ('hiob', 3) to every class, the most derived first, and removes
    // their handlers. Called first by the destructors of derived objects.
    void Destruct();

    struct Instance {
        HIClass* cls;
        void* data;
        EventHandlerRef handler;
    };
    EventTargetRef target = nullptr;
    HIClass* cls = nullptr;          // the most derived registered class, if any
    std::vector<Instance> instances; // base-most first
    UInt64 serial = 0;
    bool destructed = false;
};

struct TrackingArea;
struct DataBrowserRecord;

struct OpaqueControlRef : OpaqueHIObjectRef {
    OpaqueControlRef() : OpaqueHIObjectRef(kCFTypeIDHIView) {}
    ~OpaqueControlRef() override;

    SystemControlKind kind = kSystemPlainView;
    QPointer<QWidget> widget;
    ControlRef super = nullptr;
    std::vector<ControlRef> subviews; // each holds the reference handed over
    WindowRef window = nullptr;       // set on the root view; found up the tree
    ControlID id{0, 0};
    UInt32 command = 0;
    SInt32 value = 0, minimum = 0, maximum = 0, reference = 0;
    SInt32 viewSize = 0; // a scroll bar's page: what one view shows of the range
    ControlPartCode hilite = 0;
    ControlPartCode focusPart = 0;
    bool visible = true;
    bool enabled = true;
    bool dragTracking = false;
    bool password = false;
    bool multiLine = false;
    HIViewFeatures features = 0;
    ControlActionUPP action = nullptr;
    CFStringRef text = nullptr; // title or text, retained
    HIRect frame{{0, 0}, {0, 0}};
    HIPoint boundsOrigin{0, 0};
    MenuRef popupMenu = nullptr;
    ControlFontStyleRec font{};
    ControlKeyFilterUPP keyFilter = nullptr;
    ControlEditTextValidationUPP validation = nullptr;
    IconRef icon = nullptr;
    std::vector<TrackingArea*> trackingAreas;
    ControlPartCode pressedPart = 0; // plain views: the part a press began in
    bool syncing = false;            // a value is being pushed into the widget
    bool typing = false;             // a typed key is changing the text
    UInt8 bindings = 0;              // edges that follow the superview's
    // The title as the widget shows it, with the mnemonic its window chose
    // (AssignMnemonics), and the text it was chosen for.
    QString mnemonicTitle, mnemonicFor;
    ControlRef labelFor = nullptr; // a static text: the field it names
    int accessibleRole = -1;       // a QAccessible::Role, or -1: chosen by what the view is
    bool accessibleBusy = false;   // a drawn view that says it is busy
    std::map<std::pair<OSType, OSType>, std::vector<unsigned char>> properties;
    DataBrowserRecord* dataBrowser = nullptr; // a data browser's items and columns
};
enum : UInt8 { kBindLeft = 1, kBindTop = 2, kBindRight = 4, kBindBottom = 8 };

struct OpaqueWindowPtr : OpaqueHIObjectRef {
    OpaqueWindowPtr() : OpaqueHIObjectRef(kCFTypeIDWindow) {}
    ~OpaqueWindowPtr() override;

    WindowClass windowClass = kDocumentWindowClass;
    WindowAttributes attributes = 0;
    QPointer<QWidget> widget; // the top-level widget
    ControlRef root = nullptr;
    ControlRef content = nullptr;
    CFStringRef title = nullptr;
    CFStringRef alternateTitle = nullptr;
    bool modified = false;
    bool active = false;
    ControlRef defaultButton = nullptr;
    ControlRef cancelButton = nullptr;
    ControlRef focus = nullptr;
    WindowRef sheetParent = nullptr;
    WindowModality modality = kWindowModalityNone;
    std::map<std::pair<OSType, OSType>, std::vector<unsigned char>> properties;
    IconRef proxyIcon = nullptr;
    bool autoDragTracking = false;
    int dispatching = 0;            // events of this window being handled
    bool disposePending = false;    // DisposeWindow came while dispatching
    void* modalLoop = nullptr;      // the QEventLoop of its modal run
    HIToolbarRef toolbar = nullptr; // retained
    QPointer<QToolBar> toolbarWidget;
    bool toolbarShown = false;
    bool fitsToText = false;    // made from a nib: grows to its texts again when shown
    bool carriesMenuBar = true; // as a document window
    // The desktop's frame around it, as it last was while the window was
    // framed: the frame it is placed and read by while it is not.
    QMargins frameMargins;
    // Placed while its frame was not known (where it was put): kept on its
    // screen once the frame is known.
    bool placedUnframed = false;
    bool framingCheckQueued = false;
    QRect placed;
};

struct OpaqueMenuRef : CFObject {
    OpaqueMenuRef();
    ~OpaqueMenuRef() override;
    std::string Describe() const override { return "<Menu>"; }

    struct Item {
        CFStringRef text = nullptr;
        MenuCommand command = 0;
        UInt16 key = 0;
        UInt8 modifiers = 0;
        bool enabled = true;
        bool checked = false;
        bool separator = false;
        UInt32 refCon = 0;
        MenuRef submenu = nullptr;
        MenuItemAttributes attributes = 0; // hidden, dynamic and the rest kept as given
        SInt16 glyph = 0;
        IconRef icon = nullptr; // retained
        UInt32 indent = 0;      // levels, shown as a margin before the text
        std::string help;       // the tooltip, UTF-8
        std::map<std::pair<OSType, OSType>, std::vector<unsigned char>> properties;
    };
    MenuID id = 0;
    CFStringRef title = nullptr;
    std::vector<Item> items;
    bool keysInstalled = false;
    EventTargetRef target = nullptr;
};

// Menus.cpp: sends populate, then enable items, to the menu as it is about to
// open (in the menu context given).
void PrepareMenuToOpen(MenuRef menu, UInt32 context);
// Menus.cpp: the menu bar of a document window, when there is a root menu.
void AttachMenuBar(WindowRef window);
// MacWindows.cpp: every live window, front to back.
std::vector<WindowRef> AllWindows();
// The live window whose top-level widget this is (nil when none).
WindowRef WindowOfWidget(const QWidget* widget);
// Sizes the window's widget, a fixed one (not resizable) included.
void SetWindowWidgetSize(WindowRef window, QSize size);

struct OpaqueCGColorRef : CFObject {
    OpaqueCGColorRef() : CFObject(kCFTypeIDCGColor) {}
    std::string Describe() const override { return "<CGColor>"; }
    CGFloat rgba[4] = {0, 0, 0, 1};
};

struct OpaqueCGColorSpaceRef : CFObject {
    explicit OpaqueCGColorSpaceRef(int n) : CFObject(kCFTypeIDCGColorSpace), components(n) {}
    std::string Describe() const override { return "<CGColorSpace>"; }
    int components; // 3 RGB, 1 grey
};

struct OpaqueCGContextRef : CFObject {
    OpaqueCGContextRef() : CFObject(kCFTypeIDCGContext) {}
    ~OpaqueCGContextRef() override;
    std::string Describe() const override { return "<CGContext>"; }

    // The painter begins on first use, so that a widget's own painting can
    // run between two uses (a handler's CallNextEventHandler).
    QPainter* Painter();
    void EndPainting();

    QWidget* device = nullptr;     // a view's widget, or
    std::unique_ptr<QImage> image; // a bitmap's pixels
    std::unique_ptr<QPainter> painter;
    int height = 0; // bitmaps: flipped so that y grows upwards
    // A view's widget laid out right to left: x runs from its right-hand
    // edge, so the view's own drawing comes out mirrored (its texts read
    // as written).
    bool mirrored = false;
    // Bitmaps whose byte order Qt has no format for (alpha first, in memory
    // order A R G B): `image` is a copy in R G B A order, brought in from
    // and written back to `external` around each painting.
    unsigned char* external = nullptr;
    size_t externalBytesPerRow = 0;
    bool broughtIn = false;               // `image` holds `external`'s pixels and is to go back
    std::vector<unsigned char> ownPixels; // a bitmap made without the caller's memory
    CGBitmapInfo bitmapInfo = 0;
    size_t bytesPerRow = 0;
    int components = 3;
    struct GState {
        unsigned fill = 0xFF000000u, stroke = 0xFF000000u; // ARGB
        CGFloat lineWidth = 1;
        CGFloat alpha = 1;
        bool antialias = true;
        unsigned shadowColor = 0; // ARGB; alpha 0: no shadow
        CGSize shadowOffset{0, 0};
        CGFloat shadowBlur = 0;
    };
    GState state;
    std::vector<GState> saved;
    std::unique_ptr<QPainterPath> path;
};

// Appearance.cpp: the font of a theme font id.
QFont ThemeFont(ThemeFontID id);

// CGImage.cpp: the picture of an image as its provider's bytes are now (a
// mask as alpha only); a null image for a layout that cannot be read.
using CGImageRef = struct OpaqueCGImageRef*;
QImage ImagePixels(CGImageRef image);

// CGContext.cpp: copies 4-byte pixels between memory orders A R G B and
// R G B A (`alphaToEnd`: from the first to the second).
void RotatePixelBytes(const unsigned char* from, size_t fromRow, unsigned char* to, size_t toRow, int width,
                      int height, bool alphaToEnd);
// Runs one drawing operation on the context's painter, first
// into a layer that becomes the shadow when the graphics state casts one.
void PaintOperation(CGContextRef context, const std::function<void(QPainter*)>& operation);
// The context's fill colour with its alpha.
QColor ContextFillColor(CGContextRef context);

// Icons are live objects, so a released icon is refused, not followed.
struct OpaqueIconRef : CFObject {
    OpaqueIconRef();
    ~OpaqueIconRef() override;
    std::string Describe() const override { return "<IconRef>"; }
    QIcon icon;
};
IconRef LiveIcon(IconRef icon); // nil for a dead one

struct OpaqueHIShapeRef : CFObject {
    OpaqueHIShapeRef() : CFObject(kCFTypeIDHIShape) {}
    std::string Describe() const override { return "<HIShape>"; }
    QRegion region;
    bool isMutable = false;
};

// Live objects by address, with the serial they were made under, so that a
// reference to a dead object (even one whose address was reused) is refused.
bool LiveObject(const void* object);
bool LiveObjectSerial(const void* object, UInt64 serial);
UInt64 RegisterLiveObject(const void* object);
void ForgetLiveObject(const void* object);

inline ControlRef LiveControl(ControlRef c) {
    return c != nullptr && LiveObject(c) && c->typeID == kCFTypeIDHIView && !c->destructed ? c : nullptr;
}
inline WindowRef LiveWindow(WindowRef w) {
    return w != nullptr && LiveObject(w) && w->typeID == kCFTypeIDWindow && !w->destructed ? w : nullptr;
}
inline MenuRef LiveMenu(MenuRef m) {
    return m != nullptr && LiveObject(m) && m->typeID == kCFTypeIDMenu ? m : nullptr;
}

// Makes the Qt application (a QApplication) when there is none yet and a
// display is named (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM), and lets
// the alert sound beep through it. False when there can be no widgets: no
// display, or a plain core application made by the loop of a program that
// started without one.
bool EnsureGuiApplication();
// The same, and the first time it fails a line on standard error says why
// no window can be shown. Window, control, menu and dialog calls answer
// unimpErr (alerts their failure answer) when it is false.
bool GuiAvailable();
// SystemSound.cpp: AlertSoundPlay beeps through Qt from now on.
void InstallQtBeeper();

struct OpaqueHIToolbarItemRef : OpaqueHIObjectRef {
    OpaqueHIToolbarItemRef() : OpaqueHIObjectRef(kCFTypeIDToolbarItem) {}
    ~OpaqueHIToolbarItemRef() override;
    std::string Describe() const override { return "<HIToolbarItem>"; }

    // Takes the custom view out of the window's tree and lets it go.
    void ReleaseView();

    CFStringRef identifier = nullptr;
    CFStringRef label = nullptr;
    CFStringRef shortHelp = nullptr;
    CFStringRef longHelp = nullptr;
    OptionBits attributes = 0;
    MenuCommand command = 0;
    IconRef icon = nullptr;
    QIcon image; // from an image, when it has no icon
    bool enabled = true;
    HIToolbarRef toolbar = nullptr; // not retained: the toolbar holds the item
    ControlRef view = nullptr;      // its custom view, once made (retained)
    bool askedForView = false;
    QPointer<QAction> action; // its presentation in a bar (owned)
    QPointer<QWidget> host;   // a custom view's host: the view and the label
    QPointer<QLabel> hostLabel;
};

struct OpaqueHIToolbarRef : OpaqueHIObjectRef {
    OpaqueHIToolbarRef() : OpaqueHIObjectRef(kCFTypeIDToolbar) {}
    ~OpaqueHIToolbarRef() override;
    std::string Describe() const override { return "<HIToolbar>"; }

    CFStringRef identifier = nullptr;
    OptionBits attributes = 0;
    HIObjectRef delegate = nullptr;
    UInt64 delegateSerial = 0;
    std::vector<HIToolbarItemRef> items; // each retained
    HIToolbarDisplayMode mode = kHIToolbarDisplayModeDefault;
    HIToolbarDisplaySize size = kHIToolbarDisplaySizeDefault;
    WindowRef window = nullptr; // the window showing it (not retained)
    bool populated = false;
    bool loading = false; // items being made from the delegate or the saved set
};

// HIToolbar.cpp: the window's bar shows the toolbar's items as they are
// now; ('wind', 150) sent to the window as its toolbar button would; the
// window's toolbar let go as the window ends.
void RebuildToolbar(HIToolbarRef toolbar);
// What the customisation sheet asks of the toolbar: identifiers of the
// delegate (a new array), an item made from a drag, and the new set of items
// (those not in it leave, new ones come in, in its order).
CFMutableArrayRef ToolbarIdentifiers(HIToolbarRef toolbar, EventKind kind);
OSStatus ToolbarCreateItemFromDrag(HIToolbarRef toolbar, DragRef drag, HIToolbarItemRef* outItem);
void ToolbarSetItems(HIToolbarRef toolbar, const std::vector<HIToolbarItemRef>& items);
void SendWindowToolbarSwitch(WindowRef window);
void ReleaseWindowToolbar(WindowRef window);
// A new toolbar item object, and the system class's part of
// an item's initialisation ('tbii' identifier, 'attr' attributes; the
// object is the user data).
HIObjectRef NewToolbarItemObject();
OSStatus InitializeToolbarItem(EventHandlerCallRef call, EventRef event, void* object);

// HIObject.cpp: builds the object of a class (registered or system) around a
// made system base; used by HIObjectCreate and the nib loader.
HIClass* FindHIClass(CFStringRef classID);
HIClass* SystemHIClass(SystemControlKind kind);

// HIView.cpp
// Screen readers hear windows as frames (documents) or dialogs, and views
// the program draws by their own names and roles; installed with the GUI.
void InstallAccessibility();
// Chooses the Alt mnemonics of the window's buttons, check boxes, radio
// buttons and field labels, unique in the window and apart from its menu
// bar's; called when the window shows and when a title changes.
void AssignMnemonics(WindowRef window);
// The label names the field: its mnemonic focuses the field, and screen
// readers announce the field by the label's text.
void SetLabelFor(ControlRef label, ControlRef field);
// Grows the window's buttons, check boxes, radio buttons and labels to their
// titles in the font now used (a label's word wider than the screen allows
// breaks between its characters), moving what stands after them along (a
// column of fields together, rows below as whole rows), and grows the
// window when its content then needs more room: what stands in the right
// half keeps its distance from the right edge, what runs to the right
// margin stretches. Never shrinks anything.
void FitControlsToText(WindowRef window);
ControlRef NewSystemControl(SystemControlKind kind, bool password, bool multiLine);
void AttachControlWidget(ControlRef control); // makes its widget
void SetControlWindow(ControlRef root, WindowRef window);
void ReleaseViewTree(ControlRef view);
WindowRef ViewWindow(ControlRef view);
// Every view of the window is drawn again and hears ('cntl', 9) activate or
// ('cntl', 10) deactivate as the window becomes active or inactive.
void TellViewsActivation(WindowRef window, bool active);
void SendControlHitAndCommand(ControlRef control, ControlPartCode part, UInt32 modifiers);
// Answers what sending the command answered (eventNotHandledErr: nobody took
// it).
OSStatus SendCommandFrom(EventTargetRef target, UInt32 attributes, MenuCommand command, void* source,
                         MenuItemIndex item, UInt32 modifiers, UInt32 menuContext);
QWidget* ControlContainerWidget(ControlRef control); // where subviews' widgets go
UInt32 QtModifiersToCarbon(Qt::KeyboardModifiers modifiers);
// The button's number in mouse events: 1 primary, 2 secondary, 3 middle,
// kEventMouseButtonBack and kEventMouseButtonForward.
UInt16 MouseButtonNumber(Qt::MouseButton button);
void PressButton(ControlRef button); // as a user's click would
// The live view whose widget is the widget or holds it (nil when none).
ControlRef ControlOfWidget(QWidget* widget);

// KeyEvents.cpp: a Qt key press or release that reaches one of the window's
// widgets first (`receiver`) becomes the keyboard events of the focused view
// (nil: the window itself), sent up to the window and the application.
void DeliverQtKeyEvent(QKeyEvent* key, QWidget* receiver, WindowRef window, ControlRef focus);
// True while the key is being delivered: a widget handed it again gives it
// to Qt's own handling.
bool IsDeliveringKey(QKeyEvent* key);
// The last handler of a view's or window's target for the keyboard events:
// when `event` is the one that carries a key being delivered to Qt and the
// widget is on the key's way (the receiver or one of its parents) and has
// not had it, `qtDefault` handles the key; noErr when the widget took it.
OSStatus QtKeyDefault(EventRef event, QWidget* widget, const std::function<void(QKeyEvent*)>& qtDefault);
// The character code of a key for a key filter: the character it types when
// that is ASCII (Return 13 and Enter 3 only from those keys, Ctrl+M is "m"),
// else the first byte of its UTF-8 form, so no letter passes for a control
// key; 0 for keys that type nothing.
SInt16 KeyCharacterCode(QKeyEvent* key);
// The keyboard events the last handler of every view and window hears.
extern const EventTypeSpec kQtKeyEvents[5];
// The modifier a modifier key stands for (Super and Hyper are Qt's Meta);
// none for keys that are no modifier. Desktops differ in whether a modifier
// key's own event already counts it, so the key itself decides.
Qt::KeyboardModifier ModifierOfKey(int key);

// Drag.cpp: a new drag of another program's data (files, text, our own
// flavors), as our views read drags; the caller disposes of it.
class QMimeData;
DragRef DragFromMimeData(const QMimeData* data);
// A Qt drag event of another program's drag on the view's widget;
// false when the view does not take drags.
bool HandleViewDragEvent(ControlRef view, QEvent* event);

// MacWindows.cpp
void WindowEventBegin(WindowRef window);
void WindowEventEnd(WindowRef window);
void NoteFocusChanged(WindowRef window, ControlRef focus);

// Dialogs.cpp: a sheet alert's record ends with its window.
void ForgetDialogOfWindow(WindowRef window);
// Whether the desktop's style puts the affirmative button after the one that
// cancels (GNOME, macOS) rather than before it (KDE, Windows).
bool AffirmativeLast();

// QuickDraw.cpp: regions as Qt regions and back (the region's rectangles
// replaced; nilHandleErr or memFullErr leave it as it was).
QRegion RegionToQRegion(RgnHandle rgn);
OSErr SetRegionFromQRegion(RgnHandle rgn, const QRegion& region);

// CGContext.cpp
CGContextRef NewWidgetContext(QWidget* widget);
QRegion ShapeRegion(HIShapeRef shape);

// Test support hooks (HIToolboxTesting.cpp): called when a modal window,
// sheet, alert or file dialog starts to wait for the user.
void NoteWaitingForUser(QWidget* dialog, WindowRef window);
