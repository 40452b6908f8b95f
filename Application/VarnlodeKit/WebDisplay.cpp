/*
 * Puts a QTextBrowser inside the widget of a plain HIView; the set, clear and load calls find it
 * again through that widget, so no table of views is kept. Pages arrive from WebDisplayLoadURL or
 * from a clicked local link, and both ways end in Load, which sets the link colour before the page
 * is read. After a load the title is compared with the last one told, and a new one is posted to
 * the main queue, so the delegate hears it only when the event loop runs. The delegate and the
 * last title live in the browser object.
 */
#include "VarnlodeKit/WebDisplay.h"

#include "HIToolbox/CarbonEvents.h"
#include "HIToolbox/HIViewQt.h"

#include <QDesktopServices>
#include <QEvent>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

namespace {

// Null gives an empty string. The result is sized first and then filled in place, which works
// because UniChar and QChar are both 16-bit UTF-16 units.
QString WebTextOf(CFStringRef text) {
    if (text == nullptr)
        return {};
    const CFIndex length = CFStringGetLength(text);
    QString result(qsizetype(length), QChar(0));
    CFStringGetCharacters(text, CFRangeMake(0, length), reinterpret_cast<UniChar*>(result.data()));
    return result;
}

CFStringRef ToCFString(const QString& text) {
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(text.utf16()), text.size());
}

// The browser inside one web view: it fills the view's widget and turns
// each new title into the delegate's title event.
class WebDisplayHelper : public QTextBrowser {
public:
    explicit WebDisplayHelper(QWidget* host) : QTextBrowser(host), host_(host) {
        setObjectName(QStringLiteral("WebDisplay"));
        // With this off a click only emits anchorClicked, so Follow decides where a link goes;
        // otherwise the browser would also open it by itself.
        setOpenLinks(false);
        setReadOnly(true);
        setFrameShape(QFrame::NoFrame);
        connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { Follow(url); });
        connect(this, &QTextBrowser::sourceChanged, this, [this](const QUrl&) { TitleMayHaveChanged(); });
        host->installEventFilter(this);
        setGeometry(host->rect());
        show();
    }

    // Forgetting the last title lets a new delegate hear the next title even if it equals the one
    // told before. The title of a page already showing is not sent from here.
    void SetDelegate(HIObjectRef delegate) {
        delegate_ = delegate;
        lastTitle_.clear();
        titled_ = false;
    }

    // A local page only: the pages are the program's own.
    void Load(const QUrl& url) {
        if (!url.isLocalFile())
            return;
        // The default style sheet works only on HTML read after it is set, so this must come
        // before setSource.
        UseLinkColour();
        setSource(url);
        TitleMayHaveChanged();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == host_ && event->type() == QEvent::Resize)
            setGeometry(host_->rect());
        return QTextBrowser::eventFilter(watched, event);
    }

    // Links take their colour from the palette when the page is read: a new
    // palette (the desktop turned dark) reads the page again.
    void changeEvent(QEvent* event) override {
        QTextBrowser::changeEvent(event);
        if (event->type() == QEvent::PaletteChange && !source().isEmpty()) {
            UseLinkColour();
            reload();
        }
    }

    // Local pages, images and style sheets only: a page names no other place
    // that is read.
    QVariant loadResource(int type, const QUrl& name) override {
        // Relative names pass, and the base class resolves them against the current page. A
        // refused name, such as an http image, yields an empty QVariant.
        if (!name.isLocalFile() && !name.isRelative())
            return {};
        return QTextBrowser::loadResource(type, name);
    }

private:
    // The view's own link colour, not the application's (which the page
    // reader would take).
    void UseLinkColour() {
        document()->setDefaultStyleSheet(
            QStringLiteral("a { color: %1; }").arg(palette().color(QPalette::Link).name()));
    }

    void Follow(const QUrl& url) {
        const QUrl target = source().resolved(url);
        if (target.isLocalFile())
            Load(target);
        else if (target.scheme() == QLatin1String("http") || target.scheme() == QLatin1String("https") ||
                 target.scheme() == QLatin1String("mailto"))
            QDesktopServices::openUrl(target);
    }

    void TitleMayHaveChanged() {
        const QString title = documentTitle();
        if (delegate_ == nullptr || (titled_ && title == lastTitle_))
            return;
        titled_ = true;
        lastTitle_ = title;
        EventRef event = nullptr;
        if (CreateEvent(nullptr, kEventClassWebDisplay, kEventWebDisplayTitle, GetCurrentEventTime(),
                        kEventAttributeNone, &event) != noErr)
            return;
        CFStringRef text = ToCFString(title);
        EventTargetRef target = HIObjectGetEventTarget(delegate_);
        // The post target makes the dispatcher send the queued event to the delegate's own target.
        // If either parameter cannot be set, nothing is posted.
        if (text != nullptr && target != nullptr &&
            SetEventParameter(event, kEventParamDirectObject, typeCFStringRef, sizeof text, &text) == noErr &&
            SetEventParameter(event, kEventParamPostTarget, typeEventTargetRef, sizeof target, &target) ==
                noErr)
            PostEventToQueue(GetMainEventQueue(), event, kEventPriorityStandard);
        // The event holds the title and the queue holds a posted event, so the local references
        // are dropped whether or not the post took place.
        if (text != nullptr)
            CFRelease(text);
        ReleaseEvent(event);
    }

    QPointer<QWidget> host_;
    HIObjectRef delegate_ = nullptr;
    QString lastTitle_;
    // Whether the current delegate was told a title. It tells "none yet" from an empty title, so a
    // first page without a title is still reported although lastTitle_ is empty too.
    bool titled_ = false;
};

// Null when the view has no widget or no browser directly inside it; the callers then do nothing.
WebDisplayHelper* HelperOf(HIViewRef view) {
    QWidget* host = HIViewGetWidget(view);
    return host == nullptr ? nullptr
                           : host->findChild<WebDisplayHelper*>(QString(), Qt::FindDirectChildrenOnly);
}

} // namespace

OSStatus HIWebViewCreate(HIViewRef* outView) {
    if (outView == nullptr)
        return paramErr;
    HIObjectRef object = nullptr;
    OSStatus err = HIObjectCreate(CFSTR("com.apple.hiview"), nullptr, &object);
    if (err != noErr)
        return err;
    auto view = reinterpret_cast<HIViewRef>(object);
    QWidget* host = HIViewGetWidget(view);
    if (host == nullptr) {
        CFRelease(object);
        return paramErr;
    }
    // The host widget is the Qt parent and deletes the browser with itself, so no pointer is kept
    // here.
    new WebDisplayHelper(host);
    *outView = view;
    return noErr;
}

void WebDisplaySetDelegate(HIViewRef webView, HIObjectRef delegate) {
    if (WebDisplayHelper* helper = HelperOf(webView))
        helper->SetDelegate(delegate);
}

void WebDisplayClearDelegate(HIViewRef webView) {
    if (WebDisplayHelper* helper = HelperOf(webView))
        helper->SetDelegate(nullptr);
}

void WebDisplayLoadURL(HIViewRef webView, CFURLRef url) {
    WebDisplayHelper* helper = HelperOf(webView);
    if (helper == nullptr || url == nullptr)
        return;
    CFStringRef text = CFURLGetString(url);
    helper->Load(QUrl(WebTextOf(text)));
}
