// Drags: our own drag loop between views, QDrag out, QDropEvent in.
#include "HIToolbox/Drag.h"

#include "CarbonCore/BigEndian.h"
#include "CarbonCore/FileManagerNames.h"
#include "CoreFoundation/CFData.h"
#include "HIToolbox/HIToolboxInternal.h"
#include "HIToolbox/ScrapInternal.h"

#include <QApplication>
#include <QCursor>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <unordered_map>

// Carries flavored data between the program's own views, out to other programs and in from them. A
// drag is a heap object listed in a set of live drags, and the public calls that take one look it
// up there before touching it. TrackDrag runs a nested event loop through DragLoop, which tells
// views of enter, within and leave; a drop then sends receive, while leaving the windows hands the
// drag to QDrag with OutgoingMimeData. HandleViewDragEvent goes the other way, building a drag
// from Qt's data and keeping it in gIncoming until leave or drop. Handlers and procedures called
// on the way may dispose of the drag, so its liveness is checked again after them.
struct OpaqueDragRef {
    struct Flavor {
        FlavorType type;
        FlavorFlags flags;
        std::vector<unsigned char> bytes;
        // True while the bytes are still owed: AddDragItemFlavor sets it for null data,
        // SetDragItemFlavorData clears it.
        bool promised;
    };
    struct Item {
        DragItemRef ref;
        std::vector<Flavor> flavors;
    };
    std::vector<Item> items; // in the order they were added, which readers see
    // Where each reference's item is in `items`: a drop of thousands of files
    // looks each item up by its reference, again and again.
    std::unordered_map<DragItemRef, size_t> itemIndex;
    // Called by Fulfil, with the refcon below, when a promised flavor is first needed.
    DragSendDataUPP sendProc = nullptr;
    void* sendRefCon = nullptr;
    // The modifiers now, at the start of the drag and at the release; the last is set just before
    // the drop.
    SInt16 modifiers = 0, downModifiers = 0, upModifiers = 0;
    // Both points are global.
    Point mouse{0, 0}, origin{0, 0};
    DragAttributes attributes = 0;
    StandardDropLocation standardDrop = kDragStandardDropLocationUnknown;
    OSType dropType = 'null';
    std::vector<unsigned char> dropData;
    // Set for the length of TrackDrag. It refuses a second tracking of the same drag and lets
    // PlaceImage show the picture.
    bool tracking = false;
    DragInputUPP inputProc = nullptr;
    void* inputRefCon = nullptr;
    // The picture under the pointer while tracked, in a window of its own.
    QImage image;
    // Added to the global pointer position to give the picture window's top left corner.
    QPointF imageOffset;
    // A QPointer, so it reads as null should Qt destroy the label first.
    QPointer<QLabel> imageWindow;
    QPointF lastGlobal;

    // Brings the picture window in line with the current image, pointer and tracking state. It can
    // be called at any time: with no image or outside tracking it just hides a window that exists.
    void PlaceImage() {
        if (image.isNull() || !tracking) {
            if (imageWindow != nullptr)
                imageWindow->hide();
            return;
        }
        if (imageWindow == nullptr) {
            // Made on first use and then kept. It takes no input and no focus, so the mouse and
            // key events the tracking loop waits for still go to the windows beneath.
            imageWindow =
                new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowTransparentForInput |
                                        Qt::WindowDoesNotAcceptFocus);
            imageWindow->setAttribute(Qt::WA_TranslucentBackground);
            imageWindow->setAttribute(Qt::WA_TransparentForMouseEvents);
            imageWindow->setAttribute(Qt::WA_ShowWithoutActivating);
            imageWindow->setWindowOpacity(0.75);
        }
        imageWindow->setPixmap(QPixmap::fromImage(image));
        imageWindow->resize(image.size());
        imageWindow->move((lastGlobal + imageOffset).toPoint());
        imageWindow->show();
    }
    // The label has no parent widget, so the drag must delete it. The pasteboard is not released
    // here but in DisposeDrag.
    ~OpaqueDragRef() { delete imageWindow.data(); }
    PasteboardRef pasteboard = nullptr; // made when first asked for
};

namespace {

// Allocated once and not destroyed at exit, so calls made while other static objects are torn down
// still find a valid set.
std::set<DragRef>& LiveDrags() {
    static auto* drags = new std::set<DragRef>;
    return *drags;
}

// Compares the address without following it, so a pointer to a drag already deleted may be passed
// in.
DragRef Live(DragRef d) {
    return d != nullptr && LiveDrags().count(d) != 0 ? d : nullptr;
}

// The drag must be live. The result points into a vector and must not be kept across AddItem,
// which may move the items.
OpaqueDragRef::Item* FindItem(DragRef d, DragItemRef ref) {
    auto found = d->itemIndex.find(ref);
    return found != d->itemIndex.end() ? &d->items[found->second] : nullptr;
}

// The item of a reference that has none yet, after the others.
OpaqueDragRef::Item* AddItem(DragRef d, DragItemRef ref) {
    // The size before the push is the new item's index: with two items present the third is
    // recorded as 2. The reference must not be present yet, since emplace would keep the old index
    // while the item is still appended.
    d->itemIndex.emplace(ref, d->items.size());
    d->items.push_back({ref, {}});
    return &d->items.back();
}

// Takes a null item, so the result of FindItem can be passed straight in. The returned pointer
// holds until a flavor is added to the item.
OpaqueDragRef::Flavor* FindFlavor(OpaqueDragRef::Item* item, FlavorType type) {
    if (item == nullptr)
        return nullptr;
    for (auto& f : item->flavors)
        if (f.type == type)
            return &f;
    return nullptr;
}

// A promised flavor is asked of the send procedure; the flavor is found
// again afterwards, since the procedure may have added flavors.
OSErr Fulfil(DragRef d, DragItemRef ref, FlavorType type, OpaqueDragRef::Flavor** out) {
    OpaqueDragRef::Flavor* f = FindFlavor(FindItem(d, ref), type);
    // An unknown item and an unknown flavor of a known item give different errors.
    if (f == nullptr)
        return FindItem(d, ref) == nullptr ? OSErr(badDragItemErr) : OSErr(cantGetFlavorErr);
    if (f->promised) {
        if (d->sendProc == nullptr)
            return cantGetFlavorErr;
        // The procedure is expected to deliver through SetDragItemFlavorData, which clears the
        // promise; later reads then find the bytes without asking again.
        OSErr err = d->sendProc(type, d->sendRefCon, ref, d);
        // The procedure may have disposed of the drag, so this comes before any further use of it.
        if (Live(d) == nullptr)
            return badDragRefErr;
        f = FindFlavor(FindItem(d, ref), type);
        if (err != noErr)
            return err;
        // A procedure that reports success without delivering leaves the promise standing, which
        // counts as failure.
        if (f == nullptr || f->promised)
            return cantGetFlavorErr;
    }
    *out = f;
    return noErr;
}

// Rounds to the nearest whole number, halves away from zero, and clamps before narrowing: 40000
// becomes 32767 and -2.5 becomes -3.
SInt16 Coordinate(qreal c) {
    return SInt16(std::clamp(std::round(double(c)), -32768.0, 32767.0));
}

// Point holds the vertical coordinate first, so x 120.4 and y 35.6 give {36, 120}.
Point ToPoint(QPointF p) {
    return Point{Coordinate(p.y()), Coordinate(p.x())};
}

// Sends one drag event to a view and returns the handler's status. If the event cannot be created,
// wouldAccept is left unwritten, so callers set it to false beforehand.
OSStatus SendDragEvent(ControlRef view, EventKind kind, DragRef drag, Boolean* wouldAccept) {
    EventRef event = nullptr;
    OSStatus err = CreateEvent(nullptr, kEventClassControl, kind, 0, 0, &event);
    if (err != noErr)
        return err;
    SetEventParameter(event, kEventParamDirectObject, typeControlRef, sizeof view, &view);
    SetEventParameter(event, kEventParamDragRef, typeDragRef, sizeof drag, &drag);
    // Looked up once before the handler runs, so that begin and end are paired on the same window.
    WindowRef window = ViewWindow(view);
    if (window != nullptr)
        WindowEventBegin(window);
    // The event is for this view alone. Enclosing views are not tried, since DragTargetAt has
    // already picked the view.
    err = SendEventToEventTargetWithOptions(event, view->target, kEventTargetDontPropagate);
    if (window != nullptr)
        WindowEventEnd(window);
    if (wouldAccept != nullptr) {
        // Starts false, so a handler that gives no answer counts as a refusal. A yes also needs
        // the handler to have returned noErr.
        Boolean accept = false;
        GetEventParameter(event, kEventParamControlWouldAcceptDrop, typeBoolean, nullptr, sizeof accept,
                          nullptr, &accept);
        *wouldAccept = err == noErr && accept;
    }
    ReleaseEvent(event);
    return err;
}

// The innermost view under the global point that takes drags.
ControlRef DragTargetAt(QPointF global) {
    QWidget* w = QApplication::widgetAt(global.toPoint());
    // A view that takes no drags or is hidden passes the search on to the view enclosing it.
    for (ControlRef c = ControlOfWidget(w); c != nullptr; c = c->super)
        if (LiveControl(c) != nullptr && c->dragTracking && c->visible)
            return c;
    return nullptr;
}

// Follows the pointer over our views; ends the nested loop on release or
// Escape, or when the pointer leaves every window of ours.
class DragLoop : public QObject {
public:
    explicit DragLoop(DragRef d) : drag(d) {}

    QEventLoop loop;
    DragRef drag;
    ControlRef target = nullptr; // the view that would accept, if any
    // Kept apart from target so that a view which refused is not sent enter again at every move.
    ControlRef under = nullptr;  // the view entered last (accepting or not)
    // The target's serial when it accepted, compared before the pointer is used, since the view
    // may be destroyed during the drag.
    UInt64 targetSerial = 0;
    QPointF global;
    // Once this is no longer kRunning the filter lets events through untouched, and TrackDrag
    // picks its result from it.
    enum { kRunning, kDropped, kCancelled, kLeft } end = kRunning;

    // Sends leave only to a view that accepted; one that refused hears nothing. Target is cleared,
    // so a second call does nothing.
    void Leave() {
        if (target != nullptr && LiveObjectSerial(target, targetSerial) && LiveControl(target) != nullptr)
            SendDragEvent(target, kEventControlDragLeave, drag, nullptr);
        target = nullptr;
    }

    // Handles one pointer position. The drag's fields are updated first, because the input
    // procedure and the views' handlers read them through the drag.
    void Move(QPointF where, Qt::KeyboardModifiers mods) {
        global = where;
        drag->mouse = ToPoint(where);
        drag->modifiers = SInt16(QtModifiersToCarbon(mods));
        drag->lastGlobal = where;
        if (drag->inputProc != nullptr) {
            Point mouse = drag->mouse;
            SInt16 modifiers = drag->modifiers;
            drag->inputProc(&mouse, &modifiers, drag->inputRefCon, drag);
            if (Live(drag) == nullptr)
                return;
        }
        // The picture under the pointer is not what the pointer is over.
        if (drag->imageWindow != nullptr)
            drag->imageWindow->hide();
        // May end the loop, and may run view handlers that dispose of the drag; the picture comes
        // back only if neither has happened.
        Lookup(where);
        if (Live(drag) != nullptr && end == kRunning)
            drag->PlaceImage();
    }

    // Works out what lies under the pointer and sends the events that follow from the change since
    // the last move.
    void Lookup(QPointF where) {
        if (QApplication::widgetAt(where.toPoint()) == nullptr &&
            QApplication::topLevelAt(where.toPoint()) == nullptr) {
            Leave();
            under = nullptr;
            // From here on the drag has been outside, which stays recorded, while the two inside
            // flags describe only the present position and are cleared.
            drag->attributes |= kDragHasLeftSenderWindow;
            drag->attributes &= ~DragAttributes(kDragInsideSenderApplication | kDragInsideSenderWindow);
            // Set before the loop is told to stop, so that Move does not show the picture again
            // and TrackDrag goes on to the desktop's drag.
            end = kLeft;
            loop.exit(0);
            return;
        }
        drag->attributes |= kDragInsideSenderApplication;
        ControlRef view = DragTargetAt(where);
        // Moving from view A to view B sends A its leave before B gets its enter. Further moves
        // inside B send within, and only if B accepted.
        if (view != under) {
            Leave();
            under = view;
            if (view != nullptr) {
                Boolean accept = false;
                SendDragEvent(view, kEventControlDragEnter, drag, &accept);
                // The enter handler may have destroyed the view, so it is checked before its
                // serial is read.
                if (accept && LiveControl(view) != nullptr) {
                    target = view;
                    targetSerial = view->serial;
                }
            }
        } else if (target != nullptr && LiveControl(target) != nullptr) {
            SendDragEvent(target, kEventControlDragWithin, drag, nullptr);
        }
    }

protected:
    // Installed on the application, so it sees events bound for any object. Mouse moves and
    // releases are consumed and do not reach the widgets as ordinary mouse input; keys other than
    // Escape pass.
    bool eventFilter(QObject*, QEvent* e) override {
        if (end != kRunning)
            return false;
        switch (e->type()) {
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(e);
            Move(m->globalPosition(), m->modifiers());
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* m = static_cast<QMouseEvent*>(e);
            // A last move brings the target up to date with the release point. It may itself find
            // that the pointer has left the windows, hence the test of end before a drop is
            // recorded.
            Move(m->globalPosition(), m->modifiers());
            if (end == kRunning) {
                drag->upModifiers = drag->modifiers;
                end = kDropped;
                loop.exit(0);
            }
            return true;
        }
        case QEvent::KeyPress:
            if (static_cast<QKeyEvent*>(e)->key() == Qt::Key_Escape) {
                end = kCancelled;
                loop.exit(0);
                return true;
            }
            return false;
        default:
            return false;
        }
    }
};

// Begins the format names that carry a single flavor. The item reference follows in decimal, then
// a hyphen and the type as eight hex digits: item 1 with type 'TEXT' ends in "1-54455854". Answer
// and DragFromMimeData parse this form, so all three places must change together.
const char kDragPrefix[] = "application/x-varnlode-drag-";

// How long a receiver may take, after the drop, to ask for the data and say
// it has finished.
constexpr qint64 kDropFinishMilliseconds = 60000;
// The silence after the last answer that is taken to mean the receiver has finished.
constexpr qint64 kQuietAfterAskedMilliseconds = 1000;
// The wait for a first question before the receiver is given up on.
constexpr qint64 kNeverAskedMilliseconds = 10000;

void AddFlavor(DragRef d, DragItemRef ref, FlavorType type, FlavorFlags flags,
               std::vector<unsigned char> bytes);

// Our flavors for another program, fetched only when it asks.
class OutgoingMimeData : public QMimeData {
public:
    // Lists the formats without fetching anything: a promised flavor is named here, and its send
    // procedure runs only when the format is asked for.
    OutgoingMimeData(DragRef d) : drag(d) {
        for (const auto& item : d->items) {
            for (const auto& f : item.flavors) {
                // A promised file and flavors meant for the sender alone are not offered. If
                // nothing else remains, Empty makes TrackDrag refuse the drag.
                if (f.type == kDragFlavorTypePromiseHFS || (f.flags & flavorSenderOnly) != 0)
                    continue;
                formatList << QString::asprintf("%s%u-%08x", kDragPrefix, unsigned(item.ref),
                                                unsigned(f.type));
                if (f.type == kFlavorTypeUnicode || f.type == kFlavorTypeText)
                    hasTextFlavor = true;
                if (f.type == kFlavorTypeFileURL)
                    hasURLFlavor = true;
            }
        }
        if (hasTextFlavor)
            formatList << QStringLiteral("text/plain");
        if (hasURLFlavor)
            formatList << QStringLiteral("text/uri-list");
        // The pasteboard's forms, read now: the drag may end before a
        // receiver asks. Text and URLs of the Drag Manager's flavors win.
        if (d->pasteboard != nullptr)
            for (auto& form : PasteboardMIMEForms(d->pasteboard))
                if (!formatList.contains(form.first)) {
                    // The name is copied into the list before the form is moved away on the next
                    // line.
                    formatList << form.first;
                    pasteboardForms.push_back(std::move(form));
                }
    }
    bool Empty() const { return formatList.isEmpty(); }
    bool WasAsked() const { return lastAsked.isValid(); }
    // The drag's flavors that hold their data now, those only the sender
    // may read included, into a drag of the receiving view: the receiver is
    // the sender itself. Promised data is not asked for. False when the
    // drag is gone or gave nothing.
    bool CopyHeldFlavors(DragRef into) const {
        if (Live(drag) == nullptr)
            return false;
        // Bytes and flags are both copied, so the receiving drag does not depend on this one
        // afterwards.
        for (const auto& item : drag->items)
            for (const auto& f : item.flavors)
                if (!f.promised)
                    AddFlavor(into, item.ref, f.type, f.flags, f.bytes);
        return !into->items.empty();
    }
    // Has a meaning only once WasAsked is true, since the timer is not started before the first
    // question.
    qint64 SinceLastAsked() const { return lastAsked.elapsed(); }

    QStringList formats() const override { return formatList; }
    bool hasFormat(const QString& f) const override { return formatList.contains(f); }

protected:
    QVariant retrieveData(const QString& mime, QMetaType) const override {
        QVariant answer = Answer(mime);
        // Started after the answer is ready, so the time a slow send procedure takes is not
        // counted as the receiver's silence.
        lastAsked.start();
        return answer;
    }

private:
    QVariant Answer(const QString& mime) const {
        if (Live(drag) == nullptr)
            return QVariant();
        // The constructor left out forms whose name was already listed, so a match here does not
        // hide the drag's own text or URLs.
        for (const auto& form : pasteboardForms)
            if (form.first == mime)
                return form.second;
        if (mime == QLatin1String("text/plain")) {
            // The first item that yields text wins, and within an item Unicode is tried before
            // plain text.
            for (const auto& item : drag->items) {
                std::vector<unsigned char> bytes;
                if (Read(item.ref, kFlavorTypeUnicode, bytes)) {
                    CFDataRef data = CFDataCreate(nullptr, bytes.data(), CFIndex(bytes.size()));
                    CFStringRef s =
                        CFStringCreateFromExternalRepresentation(nullptr, data, kCFStringEncodingUTF16);
                    CFRelease(data);
                    // Bytes that do not decode as UTF-16 fall through to the item's plain text
                    // flavor.
                    if (s != nullptr) {
                        QString text = QString::fromStdU16String(StringChars(s));
                        CFRelease(s);
                        return text;
                    }
                }
                // The plain text flavor is read as UTF-8, the form DragFromMimeData also writes.
                if (Read(item.ref, kFlavorTypeText, bytes))
                    return QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                                             qsizetype(bytes.size()));
            }
            return QVariant();
        }
        if (mime == QLatin1String("text/uri-list")) {
            // One URL for each item that has the flavor; the others are passed over.
            QList<QVariant> urls;
            for (const auto& item : drag->items) {
                std::vector<unsigned char> bytes;
                if (Read(item.ref, kFlavorTypeFileURL, bytes))
                    urls << QUrl::fromEncoded(
                        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())));
            }
            return urls;
        }
        // What is left are names made of the prefix, a reference and a type. Both numbers must
        // parse, or the answer is empty.
        unsigned ref = 0, type = 0;
        QByteArray m = mime.toLatin1();
        if (m.startsWith(kDragPrefix) &&
            std::sscanf(m.constData() + std::strlen(kDragPrefix), "%u-%8x", &ref, &type) == 2) {
            std::vector<unsigned char> bytes;
            if (Read(DragItemRef(ref), FlavorType(type), bytes))
                return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
        }
        return QVariant();
    }

private:
    // Fetches a flavor's bytes, asking the send procedure if they are promised. They are copied
    // out, because the flavor's address may change when more flavors are added.
    bool Read(DragItemRef ref, FlavorType type, std::vector<unsigned char>& bytes) const {
        OpaqueDragRef::Flavor* f = nullptr;
        if (FindFlavor(FindItem(drag, ref), type) == nullptr || Fulfil(drag, ref, type, &f) != noErr)
            return false;
        bytes = f->bytes;
        return true;
    }

    // Not owned. The drag may be disposed of while Qt still holds this object, so it is checked
    // with Live before use.
    DragRef drag;
    mutable QElapsedTimer lastAsked;
    QStringList formatList;
    std::vector<std::pair<QString, QByteArray>> pasteboardForms;
    bool hasTextFlavor = false, hasURLFlavor = false;
};

// Adds held data and creates the item if needed. A type the item already has keeps its first data
// and the new bytes are dropped without an error, unlike in AddDragItemFlavor.
void AddFlavor(DragRef d, DragItemRef ref, FlavorType type, FlavorFlags flags,
               std::vector<unsigned char> bytes) {
    OpaqueDragRef::Item* item = FindItem(d, ref);
    if (item == nullptr)
        item = AddItem(d, ref);
    if (FindFlavor(item, type) == nullptr)
        item->flavors.push_back({type, flags, std::move(bytes), false});
}

// The Drag Manager's file flavor of a local file, in its big-endian form.
bool HFSFlavorOfPath(const QString& path, std::vector<unsigned char>& out) {
    FSRef ref;
    QByteArray p = path.toUtf8();
    // Fails for a path that names no existing file; the caller then gives that item its URL flavor
    // alone.
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(p.constData()), &ref, nullptr) != noErr)
        return false;
    FSCatalogInfo info{};
    FSSpec spec{};
    if (FSGetCatalogInfo(&ref, kFSCatInfoFinderInfo, &info, nullptr, &spec, nullptr) != noErr)
        return false;
    FInfo finder;
    std::memcpy(&finder, info.finderInfo, sizeof finder);
    // Zero filled first, so bytes not written below are defined.
    out.assign(kHFSFlavorSize, 0);
    // Fixed offsets: type at 0, creator at 4, Finder flags at 8, volume at 10, parent folder at 12
    // and the name from 16. Numbers are stored high byte first, so a parent folder of 258 is
    // written as 00 00 01 02.
    PutBE32(&out[0], finder.fdType);
    PutBE32(&out[4], finder.fdCreator);
    PutBE16(&out[8], finder.fdFlags);
    PutBE16(&out[10], UInt16(spec.vRefNum));
    PutBE32(&out[12], UInt32(spec.parID));
    std::memcpy(&out[16], spec.name, sizeof spec.name);
    return true;
}

} // namespace

// A drag of another program's data, as our views read drags.
DragRef DragFromMimeData(const QMimeData* data) {
    // The caller owns the result and must dispose of it. Null data still gives a drag, one without
    // items.
    DragRef d = nullptr;
    if (NewDrag(&d) != noErr)
        return nullptr;
    if (data == nullptr)
        return d;
    d->pasteboard = PasteboardCreateFromMIMEData(data);
    // Ours, from a window of this very program: the drag left our windows
    // on its way (over the desktop between two of them) and came back.
    if (const auto* own = dynamic_cast<const OutgoingMimeData*>(data);
        own != nullptr && own->CopyHeldFlavors(d))
        return d;
    // Ours, from another window or another run of the program.
    for (const QString& format : data->formats()) {
        unsigned ref = 0, type = 0;
        QByteArray m = format.toLatin1();
        if (m.startsWith(kDragPrefix) &&
            std::sscanf(m.constData() + std::strlen(kDragPrefix), "%u-%8x", &ref, &type) == 2) {
            // Reading the format makes the sending side deliver the flavor, so it is stored as
            // held data even if it was promised there. The name carries no flags, so they become
            // 0.
            QByteArray bytes = data->data(format);
            AddFlavor(d, ref, type, 0, std::vector<unsigned char>(bytes.begin(), bytes.end()));
        }
    }
    // The sender's own flavors are enough; reading the URLs and text as well would add the same
    // content a second time.
    if (!d->items.empty())
        return d;
    // Items are numbered from 1 and a URL that is not a local file uses up no number: file, web
    // address, file gives items 1 and 2, and any text becomes item 3.
    DragItemRef next = 1;
    if (data->hasUrls()) {
        for (const QUrl& url : data->urls()) {
            if (!url.isLocalFile())
                continue;
            std::vector<unsigned char> hfs;
            if (HFSFlavorOfPath(url.toLocalFile(), hfs))
                AddFlavor(d, next, kDragFlavorTypeHFS, flavorSystemTranslated, std::move(hfs));
            QByteArray u = url.toEncoded();
            AddFlavor(d, next, kFlavorTypeFileURL, flavorSystemTranslated,
                      std::vector<unsigned char>(u.begin(), u.end()));
            next++;
        }
    }
    if (data->hasText()) {
        std::u16string text = data->text().toStdU16String();
        // The byte order mark goes in front so that a reader can tell the order of the bytes.
        text.insert(text.begin(), u'\uFEFF');
        AddFlavor(d, next, kFlavorTypeUnicode, flavorSystemTranslated, UnicodeBytes(text));
        QByteArray utf8 = data->text().toUtf8();
        // Goes on the same item as the Unicode flavor, as a second form of one text.
        AddFlavor(d, next, kFlavorTypeText, flavorSystemTranslated,
                  std::vector<unsigned char>(utf8.begin(), utf8.end()));
    }
    return d;
}

namespace {

// The drag now over one of our views from Qt's side, of which there is one at a time.
struct IncomingDrop {
    DragRef drag = nullptr;
    ControlRef view = nullptr;
    // The view's answer at enter. It decides whether later moves, the leave and the drop reach the
    // view.
    bool accepted = false;
};
IncomingDrop gIncoming;

// Disposes of the drag and resets all three fields together, so that no view stays paired with a
// drag that is gone. Calling it with none is harmless.
void EndIncoming() {
    if (gIncoming.drag != nullptr)
        DisposeDrag(gIncoming.drag);
    gIncoming = IncomingDrop{};
}

} // namespace

// Translates Qt's drag events into control events for one view. True means the event was dealt
// with, even by refusing it; false leaves it to the caller.
bool HandleViewDragEvent(ControlRef view, QEvent* e) {
    if (LiveControl(view) == nullptr || !view->dragTracking)
        return false;
    switch (e->type()) {
    case QEvent::DragEnter: {
        auto* de = static_cast<QDragEnterEvent*>(e);
        // Drops whatever an earlier enter left behind, before the new drag takes its place.
        EndIncoming();
        gIncoming.drag = DragFromMimeData(de->mimeData());
        gIncoming.view = view;
        if (gIncoming.drag == nullptr)
            return true;
        // Qt gives the position relative to the widget, while the drag keeps global points.
        gIncoming.drag->mouse = ToPoint(view->widget->mapToGlobal(de->position()));
        // The origin of an incoming drag is the point where it entered the view, and its starting
        // modifiers are those held at that moment.
        gIncoming.drag->origin = gIncoming.drag->mouse;
        gIncoming.drag->modifiers = SInt16(QtModifiersToCarbon(de->modifiers()));
        gIncoming.drag->downModifiers = gIncoming.drag->modifiers;
        Boolean accept = false;
        SendDragEvent(view, kEventControlDragEnter, gIncoming.drag, &accept);
        gIncoming.accepted = accept;
        if (accept)
            de->acceptProposedAction();
        else
            de->ignore();
        return true;
    }
    case QEvent::DragMove: {
        auto* de = static_cast<QDragMoveEvent*>(e);
        // A view that refused at enter is not asked again while the pointer stays in it.
        if (gIncoming.view != view || !gIncoming.accepted) {
            de->ignore();
            return true;
        }
        gIncoming.drag->mouse = ToPoint(view->widget->mapToGlobal(de->position()));
        gIncoming.drag->modifiers = SInt16(QtModifiersToCarbon(de->modifiers()));
        SendDragEvent(view, kEventControlDragWithin, gIncoming.drag, nullptr);
        de->acceptProposedAction();
        return true;
    }
    case QEvent::DragLeave:
        if (gIncoming.view == view && gIncoming.accepted)
            SendDragEvent(view, kEventControlDragLeave, gIncoming.drag, nullptr);
        // A leave from a view other than the current one must not dispose of the drag that now
        // belongs to another.
        if (gIncoming.view == view)
            EndIncoming();
        return true;
    case QEvent::Drop: {
        auto* de = static_cast<QDropEvent*>(e);
        if (gIncoming.view != view || !gIncoming.accepted) {
            de->ignore();
            EndIncoming();
            return true;
        }
        gIncoming.drag->mouse = ToPoint(view->widget->mapToGlobal(de->position()));
        gIncoming.drag->modifiers = SInt16(QtModifiersToCarbon(de->modifiers()));
        gIncoming.drag->upModifiers = gIncoming.drag->modifiers;
        // The handler's status decides whether Qt is told that the drop was taken. The drag is
        // disposed of right afterwards, so the handler has to read its data before returning.
        OSStatus err = SendDragEvent(view, kEventControlDragReceive, gIncoming.drag, nullptr);
        if (err == noErr)
            de->acceptProposedAction();
        else
            de->ignore();
        EndIncoming();
        return true;
    }
    default:
        return false;
    }
}

OSErr NewDrag(DragRef* theDrag) {
    if (theDrag == nullptr)
        return paramErr;
    *theDrag = new OpaqueDragRef;
    // Without this entry the other calls would answer badDragRefErr for the new drag.
    LiveDrags().insert(*theDrag);
    return noErr;
}

OSErr DisposeDrag(DragRef theDrag) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    // Taken off the list before its parts are released, so that no lookup finds a half destroyed
    // drag.
    LiveDrags().erase(d);
    if (d->pasteboard != nullptr)
        CFRelease(d->pasteboard);
    delete d;
    return noErr;
}

OSStatus GetDragPasteboard(DragRef theDrag, PasteboardRef* thePasteboard) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (thePasteboard == nullptr)
        return paramErr;
    // Made on the first request and kept by the drag, which releases it when disposed of. Callers
    // must not release it themselves.
    if (d->pasteboard == nullptr)
        d->pasteboard = PasteboardCreateOwned();
    *thePasteboard = d->pasteboard;
    return d->pasteboard != nullptr ? OSStatus(noErr) : OSStatus(memFullErr);
}

OSErr AddDragItemFlavor(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, const void* dataPtr,
                        Size dataSize, FlavorFlags theFlags) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (dataSize < 0)
        return paramErr;
    OpaqueDragRef::Item* item = FindItem(d, theItemRef);
    // Tested before the item is created, so a refused call leaves no empty item behind.
    if (FindFlavor(item, theType) != nullptr)
        return duplicateFlavorErr;
    if (item == nullptr)
        item = AddItem(d, theItemRef);
    // Null data means a promise, whatever size is given. A pointer with size 0 is different: it
    // makes a held flavor that is empty.
    OpaqueDragRef::Flavor f{theType, theFlags, {}, dataPtr == nullptr};
    if (dataPtr != nullptr && dataSize > 0) {
        const auto* p = static_cast<const unsigned char*>(dataPtr);
        f.bytes.assign(p, p + dataSize);
    }
    if (f.promised)
        f.flags |= flavorDataPromised;
    item->flavors.push_back(std::move(f));
    return noErr;
}

OSErr SetDragItemFlavorData(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, const void* dataPtr,
                            Size dataSize, UInt32 dataOffset) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    // Offset and size are each limited to 2^30, so their sum, the largest size asked for below, is
    // at most 2^31.
    if (dataSize < 0 || (dataPtr == nullptr && dataSize > 0) || dataOffset > (1u << 30) ||
        dataSize > (Size(1) << 30))
        return paramErr;
    OpaqueDragRef::Item* item = FindItem(d, theItemRef);
    if (item == nullptr)
        return badDragItemErr;
    OpaqueDragRef::Flavor* f = FindFlavor(item, theType);
    if (f == nullptr)
        return badDragFlavorErr;
    size_t end = size_t(dataOffset) + size_t(dataSize);
    // A promised flavor starts again from nothing, and any gap before the offset is filled with
    // zeros.
    if (f->promised)
        f->bytes.clear();
    // Grows but does not shrink: with 10 bytes held, writing 4 at offset 8 makes 12, while writing
    // 4 at offset 2 leaves 10.
    if (f->bytes.size() < end)
        f->bytes.resize(end);
    if (dataSize > 0)
        std::memcpy(f->bytes.data() + dataOffset, dataPtr, size_t(dataSize));
    f->promised = false;
    f->flags &= ~FlavorFlags(flavorDataPromised);
    return noErr;
}

OSErr SetDragSendProc(DragRef theDrag, DragSendDataUPP sendProc, void* dragSendRefCon) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    // Replaces the earlier procedure. With null, flavors still promised can no longer be read and
    // give cantGetFlavorErr.
    d->sendProc = sendProc;
    d->sendRefCon = dragSendRefCon;
    return noErr;
}

OSErr SetDragInputProc(DragRef theDrag, DragInputUPP inputProc, void* dragInputRefCon) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    d->inputProc = inputProc;
    d->inputRefCon = dragInputRefCon;
    return noErr;
}

OSStatus SetDragImageWithCGImage(DragRef theDrag, CGImageRef image, const HIPoint* offset, DragImageFlags) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (offset == nullptr)
        return paramErr;
    // A null image removes the picture, but the offset is required even then.
    d->image = image != nullptr ? ImagePixels(image) : QImage();
    d->imageOffset = QPointF(offset->x, offset->y);
    // During tracking the change shows at once at the last pointer position; before that, the
    // first move shows it.
    d->PlaceImage();
    return noErr;
}

OSErr CountDragItems(DragRef theDrag, UInt16* numItems) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (numItems == nullptr)
        return paramErr;
    *numItems = UInt16(std::min<size_t>(d->items.size(), 0xFFFF));
    return noErr;
}

OSErr GetDragItemReferenceNumber(DragRef theDrag, UInt16 index, DragItemRef* theItemRef) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (theItemRef == nullptr)
        return paramErr;
    // Indexes start at 1, so index 1 is items[0]; 0 is refused before the subtraction.
    if (index < 1 || index > d->items.size())
        return badDragItemErr;
    *theItemRef = d->items[index - 1].ref;
    return noErr;
}

OSErr CountDragItemFlavors(DragRef theDrag, DragItemRef theItemRef, UInt16* numFlavors) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    OpaqueDragRef::Item* item = FindItem(d, theItemRef);
    if (item == nullptr)
        return badDragItemErr;
    if (numFlavors == nullptr)
        return paramErr;
    *numFlavors = UInt16(std::min<size_t>(item->flavors.size(), 0xFFFF));
    return noErr;
}

OSErr GetFlavorType(DragRef theDrag, DragItemRef theItemRef, UInt16 index, FlavorType* theType) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    OpaqueDragRef::Item* item = FindItem(d, theItemRef);
    if (item == nullptr)
        return badDragItemErr;
    if (theType == nullptr)
        return paramErr;
    if (index < 1 || index > item->flavors.size())
        return badDragFlavorErr;
    *theType = item->flavors[index - 1].type;
    return noErr;
}

// Reads the flags without calling the send procedure, so a receiver can see flavorDataPromised
// before deciding to ask for the data.
OSErr GetFlavorFlags(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, FlavorFlags* theFlags) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    OpaqueDragRef::Item* item = FindItem(d, theItemRef);
    if (item == nullptr)
        return badDragItemErr;
    OpaqueDragRef::Flavor* f = FindFlavor(item, theType);
    if (f == nullptr)
        return cantGetFlavorErr;
    if (theFlags == nullptr)
        return paramErr;
    *theFlags = f->flags;
    return noErr;
}

OSErr GetFlavorDataSize(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, Size* dataSize) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (dataSize == nullptr)
        return paramErr;
    OpaqueDragRef::Flavor* f = nullptr;
    // Asking for the size of a promised flavor makes the send procedure deliver it, since the size
    // is not known before.
    OSErr err = Fulfil(d, theItemRef, theType, &f);
    if (err != noErr)
        return err;
    *dataSize = Size(f->bytes.size());
    return noErr;
}

OSErr GetFlavorData(DragRef theDrag, DragItemRef theItemRef, FlavorType theType, void* dataPtr,
                    Size* dataSize, UInt32 dataOffset) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (dataSize == nullptr || *dataSize < 0 || (dataPtr == nullptr && *dataSize > 0))
        return paramErr;
    OpaqueDragRef::Flavor* f = nullptr;
    OSErr err = Fulfil(d, theItemRef, theType, &f);
    if (err != noErr)
        return err;
    // On entry dataSize is the room in the buffer, on return the bytes copied. With 10 bytes held,
    // offset 4 and room for 8, 6 are copied. An offset at or past the end gives 0 and noErr.
    size_t available = dataOffset < f->bytes.size() ? f->bytes.size() - dataOffset : 0;
    size_t n = std::min(size_t(*dataSize), available);
    if (n > 0)
        std::memcpy(dataPtr, f->bytes.data() + dataOffset, n);
    *dataSize = Size(n);
    return noErr;
}

OSErr GetDragModifiers(DragRef theDrag, SInt16* modifiers, SInt16* mouseDownModifiers,
                       SInt16* mouseUpModifiers) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    // Each of the three results is optional, and a null pointer skips it.
    if (modifiers != nullptr)
        *modifiers = d->modifiers;
    if (mouseDownModifiers != nullptr)
        *mouseDownModifiers = d->downModifiers;
    if (mouseUpModifiers != nullptr)
        *mouseUpModifiers = d->upModifiers;
    return noErr;
}

OSErr GetDragMouse(DragRef theDrag, Point* mouse, Point* globalPinnedMouse) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (mouse != nullptr)
        *mouse = d->mouse;
    // The same point as the mouse; no separate pinned position is kept.
    if (globalPinnedMouse != nullptr)
        *globalPinnedMouse = d->mouse;
    return noErr;
}

OSErr GetDragOrigin(DragRef theDrag, Point* globalInitialMouse) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (globalInitialMouse != nullptr)
        *globalInitialMouse = d->origin;
    return noErr;
}

OSErr GetDragAttributes(DragRef theDrag, DragAttributes* flags) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (flags == nullptr)
        return paramErr;
    *flags = d->attributes;
    return noErr;
}

OSErr GetStandardDropLocation(DragRef theDrag, StandardDropLocation* outDropLocation) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (outDropLocation == nullptr)
        return paramErr;
    *outDropLocation = d->standardDrop;
    return noErr;
}

OSErr SetStandardDropLocation(DragRef theDrag, StandardDropLocation dropLocation) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    d->standardDrop = dropLocation;
    return noErr;
}

OSErr GetDragDropLocationData(DragRef theDrag, OSType* descType, std::vector<unsigned char>* data) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (descType == nullptr || data == nullptr)
        return paramErr;
    *descType = d->dropType;
    *data = d->dropData;
    return noErr;
}

OSErr SetDragDropLocationData(DragRef theDrag, OSType descType, const void* data, Size size) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (size < 0 || (data == nullptr && size > 0))
        return paramErr;
    d->dropType = descType;
    const auto* p = static_cast<const unsigned char*>(data);
    // Replaces the earlier data whole. Null with size 0 is allowed and leaves it empty.
    d->dropData.assign(p, p + size);
    return noErr;
}

// Runs the whole drag and returns only when it has ended: noErr if it was taken,
// dragNotAcceptedErr if the view refused it, and userCanceledErr if it was given up.
OSErr TrackDrag(DragRef theDrag, const EventRecord* theEvent, RgnHandle) {
    DragRef d = Live(theDrag);
    if (d == nullptr)
        return badDragRefErr;
    if (theEvent == nullptr)
        return paramErr;
    if (!OnMainFiber())
        return errAlreadyInModalLoop;
    // A handler running inside the nested loop may call this again for the same drag, which is
    // refused.
    if (d->tracking)
        return paramErr;
    if (!GuiAvailable())
        return unimpErr;
    d->tracking = true;
    d->origin = d->mouse = theEvent->where;
    d->modifiers = d->downModifiers = SInt16(theEvent->modifiers);
    d->attributes = kDragInsideSenderApplication | kDragInsideSenderWindow;
    // Reset for each tracking, so a location set before this call does not survive it.
    d->standardDrop = kDragStandardDropLocationUnknown;

    DragLoop tracker(d);
    // The filter lies on the application only while the loop runs. It is removed before the
    // receive event or the desktop's drag, which need mouse events to travel normally.
    qApp->installEventFilter(&tracker);
    NoteWaitingForUser(nullptr, nullptr);
    tracker.loop.exec();
    qApp->removeEventFilter(&tracker);
    // Handlers ran inside the loop and may have disposed of the drag.
    if (Live(d) == nullptr)
        return badDragRefErr;
    if (d->imageWindow != nullptr)
        d->imageWindow->hide();

    // Stands for Escape, for a release over no view of ours and for leaving the windows with no
    // button held.
    OSErr result = userCanceledErr;
    switch (tracker.end) {
    case DragLoop::kDropped:
        // The target accepted earlier, but may have been destroyed since.
        if (tracker.target != nullptr && LiveObjectSerial(tracker.target, tracker.targetSerial) &&
            LiveControl(tracker.target) != nullptr) {
            OSStatus err = SendDragEvent(tracker.target, kEventControlDragReceive, d, nullptr);
            // Any error from the receiving view is reported to the caller as a refusal.
            result = err == noErr ? OSErr(noErr) : OSErr(dragNotAcceptedErr);
        } else if (tracker.under != nullptr) {
            result = dragNotAcceptedErr;
        }
        break;
    case DragLoop::kCancelled:
        // Escape sends no drop, so the accepting view gets a leave in which it can undo what it
        // showed at enter.
        tracker.Leave();
        break;
    case DragLoop::kLeft: {
        // Other programs take the drag from here; a promised file cannot go
        // to them, so a drag of nothing else is refused.
        auto* mime = new OutgoingMimeData(d);
        // Nothing owns the data until setMimeData hands it to the QDrag, so the two early ways out
        // delete it themselves.
        if (mime->Empty()) {
            delete mime;
            result = unsupportedForPlatformErr;
            break;
        }
        // The desktop's drag follows the button really held: with none
        // held (the drag was driven by a script, or the button went up as
        // the pointer left) it could only wait for a click to end it.
        if (QGuiApplication::mouseButtons() == Qt::NoButton) {
            delete mime;
            break;
        }
        // On X11 the receiver asks for the data after the drop, when exec
        // has returned: the desktop's drag lives until the receiver says it
        // has finished (Qt then deletes it), and so does this drag, whose
        // promised flavors answer those questions.
        QPointer<QDrag> qdrag = new QDrag(qApp);
        qdrag->setMimeData(mime);
        Qt::DropAction action = qdrag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
        // exec handles events too, so the drag is checked again before its result is used.
        if (Live(d) == nullptr)
            return badDragRefErr;
        result = action == Qt::IgnoreAction ? OSErr(userCanceledErr) : OSErr(noErr);
        if (action != Qt::IgnoreAction) {
            // Until the receiver has asked and then stayed quiet for a
            // moment; one that never asks is given up on.
            QPointer<OutgoingMimeData> asked = mime;
            QElapsedTimer patience;
            patience.start();
            // A receiver last answered 3 seconds in is waited for until about 4 seconds, one that
            // never asks until about 10, and one that keeps asking until 60. Either object being
            // deleted, or the drag being disposed of, ends the wait at once.
            while (!qdrag.isNull() && !asked.isNull() && Live(d) != nullptr &&
                   patience.elapsed() < kDropFinishMilliseconds &&
                   !(asked->WasAsked() && asked->SinceLastAsked() > kQuietAfterAskedMilliseconds) &&
                   !(!asked->WasAsked() && patience.elapsed() > kNeverAskedMilliseconds))
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        // Qt may have deleted the object already. Otherwise it goes once control is back in an
        // event loop, and its data goes with it.
        if (!qdrag.isNull())
            qdrag->deleteLater();
        if (Live(d) == nullptr)
            return badDragRefErr;
        break;
    }
    // The nested loop came back without the tracker choosing an end, as when the application
    // quits; the result stays userCanceledErr.
    case DragLoop::kRunning:
        break;
    }
    // Lets the same drag be tracked again.
    d->tracking = false;
    return result;
}
