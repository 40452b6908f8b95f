// Standard alerts on QMessageBox, and sheet alerts as windows of push
// buttons laid out in the desktop's button order.
#include "HIToolbox/Dialogs.h"

#include "HIToolbox/HIToolboxInternal.h"
#include "HIToolbox/Mnemonics.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>
#include <cstdio>

// One alert from MakeDialog until DisposeDialog. The error, the explanation and the three button
// texts in params are the dialog's own copies, released in DisposeDialog. The sheet stays null for
// an alert meant for RunStandardAlert, and that null is how the two kinds are told apart.
struct OpaqueDialogPtr {
    AlertType type = kAlertStopAlert;
    CFStringRef error = nullptr;
    CFStringRef explanation = nullptr;
    AlertStdCFStringAlertParamRec params{};
    WindowRef sheet = nullptr; // sheets only
};

namespace {

// Holds each dialog that MakeDialog made and DisposeDialog has not yet removed. The vector is
// allocated once and not deleted, so it can still be used while static objects are being destroyed
// at exit.
std::vector<DialogRef>& Dialogs() {
    static auto* dialogs = new std::vector<DialogRef>;
    return *dialogs;
}

// Compares the handle with the list by address and does not read through it, so null or a disposed
// handle gives null instead of touching freed memory.
DialogRef LiveDialog(DialogRef d) {
    auto& all = Dialogs();
    return std::find(all.begin(), all.end(), d) != all.end() ? d : nullptr;
}

// Null stays null, because a missing button text means that the button is not shown.
CFStringRef Copy(CFStringRef s) {
    return s == nullptr ? nullptr : CFStringCreateCopy(nullptr, s);
}

// CFRelease must not be given null, and the explanation and button texts may be absent.
void Release(CFStringRef s) {
    if (s != nullptr)
        CFRelease(s);
}

// Shared first half of CreateStandardAlert and CreateStandardSheet. All checks come before the
// allocation, so a paramErr leaves nothing to dispose of, and a non-null `out` reads null after a
// failure.
OSStatus MakeDialog(AlertType type, CFStringRef error, CFStringRef explanation,
                    const AlertStdCFStringAlertParamRec* params, DialogRef* out) {
    if (out == nullptr)
        return paramErr;
    *out = nullptr;
    // Kinds 0 to 3 pass, while -1 or 4 is refused. A missing explanation is allowed, a missing
    // error text is not.
    if (type < kAlertStopAlert || type > kAlertPlainAlert || error == nullptr)
        return paramErr;
    AlertStdCFStringAlertParamRec p;
    if (params != nullptr) {
        if (params->version != kStdCFStringAlertVersionOne)
            return paramErr;
        p = *params;
    } else {
        GetStandardAlertDefaultParams(&p, kStdCFStringAlertVersionOne);
    }
    auto* d = new OpaqueDialogPtr;
    d->type = type;
    d->error = Copy(error);
    d->explanation = Copy(explanation);
    // This assignment brings over the caller's string pointers. The three lines after it must
    // replace them with owned copies, or DisposeDialog would release strings that belong to the
    // caller.
    d->params = p;
    d->params.defaultText = Copy(p.defaultText);
    d->params.cancelText = Copy(p.cancelText);
    d->params.otherText = Copy(p.otherText);
    Dialogs().push_back(d);
    *out = d;
    return noErr;
}

// The plain alert falls to the default case and gets no icon.
QMessageBox::Icon IconOf(AlertType type) {
    switch (type) {
    case kAlertStopAlert:
        return QMessageBox::Critical;
    case kAlertNoteAlert:
        return QMessageBox::Information;
    case kAlertCautionAlert:
        return QMessageBox::Warning;
    default:
        return QMessageBox::NoIcon;
    }
}

// Without a display the user still reads what the alert would have said,
// on standard error.
void TellOnStandardError(DialogRef d) {
    QByteArray text = QStr(d->error).toUtf8();
    // An empty explanation is left out like a missing one, so no blank line follows the error.
    if (d->explanation != nullptr && CFStringGetLength(d->explanation) > 0)
        text += "\n" + QStr(d->explanation).toUtf8();
    fprintf(stderr, "%s\n", text.constData());
    fflush(stderr);
}

} // namespace

// Asks the current style on each call, so a changed style counts from the next sheet on. True puts
// the confirming button rightmost, as in "Don't Save, Cancel, Save"; false puts it first.
bool AffirmativeLast() {
    int layout = QApplication::style()->styleHint(QStyle::SH_DialogButtonLayout);
    return layout == QDialogButtonBox::MacLayout || layout == QDialogButtonBox::GnomeLayout ||
           layout == QDialogButtonBox::AndroidLayout;
}

// On paramErr the record is left as it was. On success it is overwritten whole, so callers set
// their own texts after this call, not before.
OSStatus GetStandardAlertDefaultParams(AlertStdCFStringAlertParamRec* params, UInt32 version) {
    if (params == nullptr || version != kStdCFStringAlertVersionOne)
        return paramErr;
    *params = AlertStdCFStringAlertParamRec{};
    params->version = kStdCFStringAlertVersionOne;
    params->movable = true;
    params->defaultText = nullptr; // "OK" when shown
    params->defaultButton = kAlertStdAlertOKButton;
    params->cancelButton = 0;
    params->position = kWindowAlertPositionMainScreen;
    return noErr;
}

// Only records the request. No Qt object is made until RunStandardAlert, so this part succeeds
// without a display too.
OSStatus CreateStandardAlert(AlertType type, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec* params, DialogRef* outAlert) {
    return MakeDialog(type, error, explanation, params, outAlert);
}

// Once the handle has passed the first check, each way out disposes of the alert, so the caller
// must not use it again whatever the result. A dead handle or a sheet gets paramErr and is left
// alone. The filter is ignored, and outItemHit may be null and is written only with noErr.
OSStatus RunStandardAlert(DialogRef alert, ModalFilterUPP, DialogItemIndex* outItemHit) {
    DialogRef d = LiveDialog(alert);
    if (d == nullptr || d->sheet != nullptr)
        return paramErr;
    if (!OnMainFiber()) {
        DisposeDialog(d);
        return errAlreadyInModalLoop;
    }
    if (!GuiAvailable()) {
        TellOnStandardError(d);
        DisposeDialog(d);
        return unimpErr;
    }
    // Over the front document window, as the desktop places a dialog of it.
    QWidget* parent = nullptr;
    // Takes the first match in AllWindows' order. Floating windows fail the class test and hidden
    // ones the visibility test; with no match the box has no parent.
    for (WindowRef w : AllWindows())
        if (w->windowClass == kDocumentWindowClass && w->widget != nullptr && w->widget->isVisible()) {
            parent = w->widget;
            break;
        }
    QMessageBox box(parent);
    box.setIcon(IconOf(d->type));
    box.setWindowTitle(QApplication::applicationDisplayName());
    box.setText(QStr(d->error));
    box.setInformativeText(QStr(d->explanation));
    QString defaultText =
        d->params.defaultText != nullptr ? QStr(d->params.defaultText) : QStringLiteral("OK");
    // The box orders its buttons as the desktop's style does.
    QString taken;
    // The same `taken` string goes through the calls for default, cancel and other in that order,
    // so the titles are worked out together and not each alone.
    QPushButton* defaultButton = box.addButton(MnemonicTitle(defaultText, taken), QMessageBox::AcceptRole);
    QPushButton* cancelButton = nullptr;
    QPushButton* otherButton = nullptr;
    if (d->params.cancelText != nullptr)
        cancelButton =
            box.addButton(MnemonicTitle(QStr(d->params.cancelText), taken), QMessageBox::RejectRole);
    if (d->params.otherText != nullptr)
        otherButton =
            box.addButton(MnemonicTitle(QStr(d->params.otherText), taken), QMessageBox::DestructiveRole);
    // Cancel becomes the default only if it was asked for and has a text. Any other value, such as
    // 3 for the other button, leaves the default with the confirming button.
    box.setDefaultButton(cancelButton != nullptr && d->params.defaultButton == kAlertStdAlertCancelButton
                             ? cancelButton
                             : defaultButton);
    if (cancelButton != nullptr)
        box.setEscapeButton(cancelButton);
    else
        box.setEscapeButton(static_cast<QAbstractButton*>(nullptr));
    NoteWaitingForUser(&box, nullptr);
    // With a quit already pending the box is not opened. The answer is userCanceledErr, and
    // outItemHit keeps its old value.
    if (ApplicationQuitPending()) {
        DisposeDialog(d);
        return userCanceledErr;
    }
    // The application's quit closes the box as the desktop would.
    EnterQuestionLoop([](void* b) { static_cast<QMessageBox*>(b)->reject(); }, &box);
    box.exec();
    // The loop was entered with the address of a box on this stack, so it has to be left before
    // the function returns.
    LeaveQuestionLoop(&box);
    QAbstractButton* hit = box.clickedButton();
    // Starts from item 1, which stands for a click on the confirming button and also for a box
    // closed without a click when there is no cancel button. With a cancel button, a close without
    // a click gives 2.
    DialogItemIndex item = kAlertStdAlertOKButton;
    if (hit != nullptr && hit == cancelButton)
        item = kAlertStdAlertCancelButton;
    else if (hit != nullptr && hit == otherButton)
        item = kAlertStdAlertOtherButton;
    else if (hit == nullptr && cancelButton != nullptr)
        item = kAlertStdAlertCancelButton; // closed by the desktop: as cancel
    if (outItemHit != nullptr)
        *outItemHit = item;
    DisposeDialog(d);
    return noErr;
}

// Measures the texts, makes a window to fit and then fills it with controls. Nothing here shows
// the window or ties it to a parent window; notifyTarget only becomes the parent of its event
// target. outSheet is written on success alone.
OSStatus CreateStandardSheet(AlertType type, CFStringRef error, CFStringRef explanation,
                             const AlertStdCFStringAlertParamRec* params, EventTargetRef notifyTarget,
                             DialogRef* outSheet) {
    DialogRef d = nullptr;
    OSStatus err = MakeDialog(type, error, explanation, params, &d);
    if (err != noErr)
        return err;
    // Comes before the fonts, because QFontMetrics needs a running GUI application.
    if (!GuiAvailable()) {
        TellOnStandardError(d);
        DisposeDialog(d);
        return unimpErr;
    }
    QFont bold = QApplication::font();
    bold.setBold(true);
    // The error text is measured in bold and the explanation in the plain font, matching how each
    // is drawn below.
    QFontMetrics boldMetrics(bold), plainMetrics(QApplication::font());
    // 420 wide, or wider for a word that cannot be broken (a key's
    // fingerprint), as far as the screen allows; the font's size counts.
    const int margin = 16;
    int longestWord = 0;
    for (const auto& [text, metrics] : {std::pair{QStr(d->error), &boldMetrics},
                                        std::pair{QStr(d->explanation), &plainMetrics}})
        for (const QString& word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
            longestWord = std::max(longestWord, metrics->horizontalAdvance(word) + 2);
    const int screenWidth = QGuiApplication::primaryScreen() != nullptr
                                ? QGuiApplication::primaryScreen()->availableGeometry().width()
                                : 1024;
    // The 48 is the icon's 40 plus a gap of 8. A longest word of 500 gives 500 + 32 + 48 = 580,
    // and the text width is 500 again; short words give 420 and 340. The inner max keeps the upper
    // bound from falling below 420 on a narrow screen, since std::clamp requires low <= high.
    const int width = std::clamp(longestWord + 2 * margin + 48, 420, std::max(420, screenWidth - 80)),
              textWidth = width - 2 * margin - 48;
    // The 10000 is only a height that wrapped text will not reach; the height actually used comes
    // back.
    int errorHeight =
        boldMetrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, QStr(d->error)).height() +
        4;
    int explanationHeight =
        d->explanation == nullptr
            ? 0
            : plainMetrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, QStr(d->explanation))
                      .height() +
                  4;
    // The text block counts as at least 48 high, so the icon fits. With heights 20 and 36 it is 20
    // + 8 + 36 = 64, the buttons start at 16 + 64 + 12 = 92 and the window is 92 + 28 + 16 = 136
    // high.
    int buttonsTop = margin + std::max(48, errorHeight + 8 + explanationHeight) + 12;
    int height = buttonsTop + 28 + margin;
    Rect bounds{0, 0, SInt16(height), SInt16(width)};
    WindowRef sheet = nullptr;
    err = CreateNewWindow(kSheetAlertWindowClass, 0, &bounds, &sheet);
    if (err != noErr) {
        DisposeDialog(d);
        return err;
    }
    // From here on the dialog owns the window: DisposeDialog closes it, and ForgetDialogOfWindow
    // can find the dialog by it. On the failure above the field was still null, so only the record
    // was freed.
    d->sheet = sheet;
    if (notifyTarget != nullptr)
        SetEventTargetParent(GetWindowEventTarget(sheet), notifyTarget);

    const char* iconName = d->type == kAlertStopAlert      ? "dialog-error"
                           : d->type == kAlertNoteAlert    ? "dialog-information"
                           : d->type == kAlertCautionAlert ? "dialog-warning"
                                                           : nullptr;
    // A plain alert gets no image, but its text keeps the 48 indent, as the layout above does not
    // look at the type.
    if (iconName != nullptr) {
        ControlRef image = nullptr;
        CreateSystemControl(sheet, kSystemImage, HIRect{{CGFloat(margin), CGFloat(margin)}, {40, 40}},
                            nullptr, &image);
        QStyle::StandardPixmap standard = d->type == kAlertStopAlert   ? QStyle::SP_MessageBoxCritical
                                          : d->type == kAlertNoteAlert ? QStyle::SP_MessageBoxInformation
                                                                       : QStyle::SP_MessageBoxWarning;
        // If the control's widget is not a QLabel the cast gives null and the image stays empty.
        if (auto* label = qobject_cast<QLabel*>(image->widget.data()))
            label->setPixmap(QApplication::style()->standardIcon(standard).pixmap(40, 40));
    }
    ControlRef errorText = nullptr;
    CreateSystemControl(
        sheet, kSystemStaticText,
        HIRect{{CGFloat(margin + 48), CGFloat(margin)}, {CGFloat(textWidth), CGFloat(errorHeight)}}, d->error,
        &errorText);
    // The error's size was computed with boldMetrics, so this style and those metrics must change
    // together.
    ControlFontStyleRec style{};
    style.flags = kControlUseFaceMask;
    style.style = 1;
    SetControlFontStyle(errorText, &style);
    if (d->explanation != nullptr) {
        ControlRef explanationText = nullptr;
        CreateSystemControl(sheet, kSystemStaticText,
                            HIRect{{CGFloat(margin + 48), CGFloat(margin + errorHeight + 8)},
                                   {CGFloat(textWidth), CGFloat(explanationHeight)}},
                            d->explanation, &explanationText);
    }

    struct Button {
        CFStringRef title;
        UInt32 command;
        SInt32 id;
    };
    CFStringRef ok = d->params.defaultText != nullptr ? d->params.defaultText : CFSTR("OK");
    std::vector<Button> order; // left to right
    // Command and item number belong to the button's role, not its place, so handlers work the
    // same under each layout.
    Button defaultB{ok, kHICommandOK, kAlertStdAlertOKButton};
    Button cancelB{d->params.cancelText, kHICommandCancel, kAlertStdAlertCancelButton};
    Button otherB{d->params.otherText, kHICommandOther, kAlertStdAlertOtherButton};
    if (AffirmativeLast()) {
        if (otherB.title != nullptr)
            order.push_back(otherB);
        if (cancelB.title != nullptr)
            order.push_back(cancelB);
        order.push_back(defaultB);
    } else {
        // As the desktop's message boxes: accept, destructive, reject.
        order.push_back(defaultB);
        if (otherB.title != nullptr)
            order.push_back(otherB);
        if (cancelB.title != nullptr)
            order.push_back(cancelB);
    }
    // Places buttons from the right edge leftwards, hence the reverse walk. At width 420 the edge
    // is 404, and three buttons of 90 start at 314, 216 and 118, with gaps of 8.
    int x = width - margin;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        // A title 70 wide gives a button of 100, and shorter titles stop at 90.
        int w = std::max(90, plainMetrics.horizontalAdvance(QStr(it->title)) + 30);
        x -= w;
        ControlRef button = nullptr;
        CreateSystemControl(sheet, kSystemPushButton,
                            HIRect{{CGFloat(x), CGFloat(buttonsTop)}, {CGFloat(w), 28}}, it->title, &button);
        SetControlCommandID(button, it->command);
        ControlID id{'alrt', it->id};
        SetControlID(button, &id);
        // Return presses the default button: the first one, or Cancel where
        // the question asks that of a destructive answer.
        const bool cancelDefault = d->params.defaultButton == kAlertStdAlertCancelButton;
        if (it->command == kHICommandOK && !cancelDefault)
            SetWindowDefaultButton(sheet, button);
        else if (it->command == kHICommandCancel) {
            // Cancel stays the cancel button even when it is also the default, so Return and
            // Escape then press the same button.
            SetWindowCancelButton(sheet, button);
            if (cancelDefault)
                SetWindowDefaultButton(sheet, button);
        }
        x -= 8;
    }
    *outSheet = d;
    return noErr;
}

// Answers null for a handle that is no longer live.
WindowRef GetDialogWindow(DialogRef dialog) {
    DialogRef d = LiveDialog(dialog);
    return d == nullptr ? nullptr : LiveWindow(d->sheet);
}

// For a window that is closing by itself. The field is cleared first so that DisposeDialog does
// not dispose of the window again. The return must follow at once, because DisposeDialog erases
// from the vector being walked and the loop's iterator is no longer valid.
void ForgetDialogOfWindow(WindowRef window) {
    for (DialogRef d : Dialogs())
        if (d->sheet == window) {
            d->sheet = nullptr; // the window is going already
            DisposeDialog(d);
            return;
        }
}

// Null or an already disposed handle does nothing. The dialog leaves the list before its window is
// disposed of, so a call to ForgetDialogOfWindow during DisposeWindow finds no match and cannot
// free it a second time.
void DisposeDialog(DialogRef dialog) {
    DialogRef d = LiveDialog(dialog);
    if (d == nullptr)
        return;
    auto& all = Dialogs();
    all.erase(std::remove(all.begin(), all.end(), d), all.end());
    Release(d->error);
    Release(d->explanation);
    Release(d->params.defaultText);
    Release(d->params.cancelText);
    Release(d->params.otherText);
    if (d->sheet != nullptr)
        DisposeWindow(d->sheet);
    delete d;
}
