// File dialogs: the desktop's own chooser where its platform theme (or the
// XDG portal, through the portal's theme) offers one, shown as a dialog of
// its own over the parent; elsewhere (and in tests) Qt's chooser placed in a
// modal window or a sheet of the toolbox. Asking about unsaved changes is a
// message box in such a window, as the alerts are.
#include "NavigationServices/Navigation.h"

#include "CarbonCore/FileManager.h"
#include "CoreFoundation/CFInternal.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/Mnemonics.h"

#include <QEventLoop>
#include <QHeaderView>
#include <QLayout>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTreeView>

#include <algorithm>
#include <vector>

namespace {

enum class Kind { ChooseFolder, ChooseObject, ChooseFile, PutFile, AskSave };

// A null CFString becomes a null QString, so optional strings can be passed without a check.
QString QStr(CFStringRef s) {
    return s == nullptr ? QString() : QString::fromStdU16String(StringChars(s));
}

// The result comes from a Create call, so whoever receives it must release it; NavDisposeReply
// does so for the reply's file name.
CFStringRef CFStr(const QString& s) {
    std::u16string u = s.toStdU16String();
    return CFStringCreateWithCharacters(nullptr, reinterpret_cast<const UniChar*>(u.data()),
                                        CFIndex(u.size()));
}

// The MIME types of the file types the program asks for.
QStringList MimeTypesOf(NavTypeListHandle list) {
    QStringList types;
    if (list == nullptr || *list == nullptr)
        return types;
    for (SInt16 i = 0; i < (*list)->osTypeCount; ++i) {
        switch ((*list)->osType[i]) {
        case 'TEXT':
        case 'utxt':
            types << "text/plain";
            break;
        case 'PDF ':
            types << "application/pdf";
            break;
        case 'JPEG':
            types << "image/jpeg";
            break;
        case 'PNGf':
            types << "image/png";
            break;
        case 'GIFf':
            types << "image/gif";
            break;
        case 'APPL':
            types << "application/x-executable";
            break;
        // An unlisted type adds nothing. If no type is known the list stays empty, and Configure
        // then sets no filter at all.
        default:
            break;
        }
    }
    // Several types can share one MIME type: 'TEXT', 'utxt' and 'PDF ' give text/plain twice and
    // end as text/plain and application/pdf.
    types.removeDuplicates();
    return types;
}

// A dialog is titled with what it does (the caller's window title, else
// its kind's), as the desktop's choosers are, not with the program's name.
QString DialogTitle(Kind kind, const NavDialogCreationOptions& options) {
    if (options.windowTitle != nullptr)
        return QStr(options.windowTitle);
    switch (kind) {
    case Kind::ChooseFolder:
        return QStringLiteral("Choose a Folder");
    case Kind::ChooseObject:
        return QStringLiteral("Choose an Item");
    case Kind::ChooseFile:
        return QStringLiteral("Open");
    case Kind::PutFile:
        return QStringLiteral("Save As");
    // The question has no title of its own and takes the client's name below.
    case Kind::AskSave:
        break;
    }
    return options.clientName != nullptr ? QStr(options.clientName) : QString();
}

} // namespace

// One dialog from its NavCreate call to NavDialogDispose. After Build it has one of three shapes:
// a native chooser has files and no window; Qt's chooser has files embedded in window; the save
// question has question embedded in window. The QPointers turn null by themselves when Qt destroys
// what they point to, so they are tested before use. The strings in options are copies this object
// owns.
struct OpaqueNavDialogRef {
    Kind kind;
    NavDialogCreationOptions options{};
    NavEventUPP eventProc = nullptr;
    void* clientData = nullptr;
    NavAskSaveChangesAction askAction = 0;
    QStringList mimeTypes;
    WindowRef window = nullptr;
    QPointer<QFileDialog> files;
    QPointer<QWidget> question;
    bool native = false;            // the desktop's own chooser, a dialog of its own
    QPointer<QEventLoop> modalLoop; // its application-modal wait
    // Stays set after the dialog ends, so the caller can ask for the action and the reply until it
    // disposes of the dialog.
    NavUserAction action = kNavUserActionNone;
    QString directory; // the location to open in
    QString chosen;    // the chosen item (put file: the folder)
    QString saveName;  // put file: the typed name
    // True from NavDialogRun until Finish; it lets a run end just once.
    bool running = false;
    bool sheet = false;
};

namespace {

// Allocated and never freed, so the list is still usable while static objects are being destroyed
// at exit.
std::vector<NavDialogRef>& Dialogs() {
    static auto* dialogs = new std::vector<NavDialogRef>;
    return *dialogs;
}

// Looks the pointer up by value and never follows it, so a handle that was already disposed of can
// be passed here and comes back as null. Public calls go through this before they touch a dialog
// they are given.
NavDialogRef Live(NavDialogRef d) {
    auto& all = Dialogs();
    return std::find(all.begin(), all.end(), d) != all.end() ? d : nullptr;
}

// The record lives on the stack and is good only during the callback. The callback may dispose of
// the dialog, so a caller must ask Live again before using d afterwards.
void Tell(NavDialogRef d, NavEventCallbackMessage message) {
    if (d->eventProc == nullptr)
        return;
    NavCBRec record{0, d, d->window, d->action};
    d->eventProc(message, &record, d->clientData);
}

// The user has acted: the action is reported, then the dialog ends.
void Finish(NavDialogRef d, NavUserAction action) {
    // One act of the user can arrive twice: clicking Cancel in the message box raises both
    // buttonClicked and rejected. The first call clears running and the second returns here. Live
    // is asked first because a callback may have freed d in between.
    if (!Live(d) || !d->running)
        return;
    // The action is stored before the callback runs, so NavDialogGetUserAction and
    // NavDialogGetReply already work inside kNavCBUserAction.
    d->action = action;
    d->running = false;
    // quit only marks the loop to end: exec returns after the callbacks below have finished.
    if (d->modalLoop != nullptr)
        d->modalLoop->quit();
    if (d->window != nullptr) {
        if (d->sheet)
            HideSheetWindow(d->window);
        else
            QuitAppModalLoopForWindow(d->window);
        HideWindow(d->window);
    }
    Tell(d, kNavCBUserAction);
    // The program often disposes of the dialog on the first message; the closing message is sent
    // only if it did not.
    if (Live(d))
        Tell(d, kNavCBTerminate);
}

OSStatus Make(Kind kind, const NavDialogCreationOptions* options, NavEventUPP eventProc, void* clientData,
              NavDialogRef* out) {
    if (out == nullptr)
        return paramErr;
    *out = nullptr;
    // Dialogs are made and run on the main fiber alone; NavDialogRun makes the same check.
    if (!OnMainFiber())
        return errAlreadyInModalLoop;
    auto* d = new OpaqueNavDialogRef;
    d->kind = kind;
    if (options != nullptr)
        d->options = *options;
    else
        NavGetDefaultDialogCreationOptions(&d->options);
    // The structure copy above shares the caller's strings, so each is replaced by a copy the
    // dialog owns. NavDialogDispose releases the same six fields: a string added to one list must
    // be added to the other.
    for (CFStringRef* s : {&d->options.clientName, &d->options.windowTitle, &d->options.actionButtonLabel,
                           &d->options.cancelButtonLabel, &d->options.saveFileName, &d->options.message})
        if (*s != nullptr)
            *s = CFStringCreateCopy(nullptr, *s);
    d->eventProc = eventProc;
    d->clientData = clientData;
    // A window-modal request without a parent has nothing to hang a sheet on and runs
    // application-modal instead.
    d->sheet = d->options.modality == kWindowModalityWindowModal && d->options.parentWindow != nullptr;
    Dialogs().push_back(d);
    *out = d;
    return noErr;
}

// The chooser's kind and start, on either chooser.
void Configure(NavDialogRef d, QFileDialog* files) {
    switch (d->kind) {
    case Kind::ChooseFolder:
        files->setFileMode(QFileDialog::Directory);
        files->setOption(QFileDialog::ShowDirsOnly, true);
        break;
    case Kind::ChooseObject:
        // An item that is there: a typed name of nothing is refused in the
        // dialog, which says so, rather than ending it with no item at all.
        files->setFileMode(QFileDialog::ExistingFile);
        files->setAcceptMode(QFileDialog::AcceptOpen);
        break;
    case Kind::ChooseFile:
        files->setFileMode(QFileDialog::ExistingFile);
        if (!d->mimeTypes.isEmpty())
            files->setMimeTypeFilters(d->mimeTypes);
        break;
    case Kind::PutFile:
        files->setAcceptMode(QFileDialog::AcceptSave);
        files->setFileMode(QFileDialog::AnyFile);
        if (d->options.saveFileName != nullptr)
            files->selectFile(QStr(d->options.saveFileName));
        break;
    default:
        break;
    }
    files->setWindowTitle(DialogTitle(d->kind, d->options));
    // Set when the program gave a location before the run. One given in the start message comes
    // after this and is applied by NavCustomControl.
    if (!d->directory.isEmpty())
        files->setDirectory(d->directory);
    if (d->options.actionButtonLabel != nullptr)
        files->setLabelText(QFileDialog::Accept, QStr(d->options.actionButtonLabel));
    QObject::connect(files, &QFileDialog::accepted, [d, files] {
        QStringList chosen = files->selectedFiles();
        QString path = chosen.isEmpty() ? QString() : chosen.first();
        // Saving splits the path, as the file may not exist yet while its folder does:
        // /home/u/notes.txt gives the folder /home/u and the name notes.txt. The other kinds keep
        // the whole path.
        if (d->kind == Kind::PutFile) {
            QFileInfo info(path);
            d->chosen = info.absolutePath();
            d->saveName = info.fileName();
        } else {
            d->chosen = path;
        }
        Finish(d, d->kind == Kind::PutFile ? kNavUserActionSaveAs : kNavUserActionChoose);
    });
    QObject::connect(files, &QFileDialog::rejected, [d] { Finish(d, kNavUserActionCancel); });
}

// Qt's chooser, with room for the places and for every column of the list.
void GiveRoom(QFileDialog* files) {
    // The first column takes the spare width and the others fit their contents. The splitter's 180
    // for the places and 580 for the list add up to the minimum width of 760.
    files->setMinimumSize(760, 440);
    if (auto* list = files->findChild<QTreeView*>()) {
        QHeaderView* header = list->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    if (auto* splitter = files->findChild<QSplitter*>())
        splitter->setSizes({180, 580});
}

// Makes the widgets for a run without showing them. On an error after the window was made, the
// window stays in d->window for NavDialogDispose to release.
OSStatus Build(NavDialogRef d) {
    if (!WindowsAvailable())
        return unimpErr; // no display
    if (d->kind != Kind::AskSave) {
        // The desktop's own chooser when it has one: Qt makes none of its
        // own widgets for the dialog then.
        QWidget* over = nullptr;
        // A sheet belongs over its parent. Otherwise the windows are walked from the front to the
        // first visible document window; if there is none the chooser has no parent.
        if (d->sheet)
            over = WindowQtWidget(d->options.parentWindow);
        for (WindowRef w = FrontWindow(); over == nullptr && w != nullptr; w = GetNextWindow(w)) {
            WindowClass cls = 0;
            if (GetWindowClass(w, &cls) == noErr && cls == kDocumentWindowClass && IsWindowVisible(w))
                over = WindowQtWidget(w);
        }
        auto* files = new QFileDialog(over);
        if (files->layout() == nullptr) {
            d->native = true;
            d->files = files;
            // Qt takes up a change of modality only while a window is hidden, so it is set before
            // NavDialogRun shows the chooser.
            files->setWindowModality(d->sheet ? Qt::WindowModal : Qt::ApplicationModal);
            Configure(d, files);
            return noErr;
        }
        // A layout means Qt has built the chooser from its own widgets, so this trial dialog goes
        // and another is made below for the toolbox window.
        delete files;
    }
    // Rect runs top, left, bottom, right: 480 high and 800 wide, which holds the 760 by 440 that
    // GiveRoom asks for.
    Rect bounds{0, 0, 480, 800};
    // No window (no display): the dialog cannot run.
    OSStatus err = CreateNewWindow(d->sheet ? kSheetWindowClass : kMovableModalWindowClass,
                                   kWindowResizableAttribute, &bounds, &d->window);
    if (err != noErr)
        return err;
    if (const QString title = DialogTitle(d->kind, d->options); !title.isEmpty()) {
        CFStringRef text = StringFromUTF16(title.toStdU16String());
        SetWindowTitleWithCFString(d->window, text);
        CFRelease(text);
    }
    if (d->kind == Kind::AskSave) {
        // A message box as the alerts are; its buttons in the desktop's
        // order, Return saves, Escape cancels.
        auto* box = new QMessageBox;
        box->setIcon(QMessageBox::Warning);
        QString name = QStr(d->options.saveFileName);
        box->setText(
            d->askAction == kNavSaveChangesQuittingApplication
                ? QObject::tr("Do you want to save the changes you made in “%1” before quitting?").arg(name)
                : QObject::tr("Do you want to save the changes you made in “%1”?").arg(name));
        box->setInformativeText(QObject::tr("Your changes will be lost if you don’t save them."));
        QString taken;
        QPushButton* save = box->addButton(QMessageBox::Save);
        save->setText(MnemonicTitle(QObject::tr("Save"), taken));
        QPushButton* discard = box->addButton(QMessageBox::Discard);
        discard->setText(MnemonicTitle(QObject::tr("Don’t Save"), taken));
        QPushButton* cancel = box->addButton(QMessageBox::Cancel);
        cancel->setText(MnemonicTitle(QObject::tr("Cancel"), taken));
        box->setDefaultButton(save);
        box->setEscapeButton(cancel);
        // The two buttons are told apart by pointer; what is neither Save nor Don’t Save counts as
        // Cancel.
        QObject::connect(box, &QMessageBox::buttonClicked, [d, save, discard](QAbstractButton* b) {
            Finish(d, b == save      ? kNavUserActionSaveChanges
                      : b == discard ? kNavUserActionDontSaveChanges
                                     : kNavUserActionCancel);
        });
        // Covers a box closed without a click on a button. After a click, Finish has already
        // cleared running and ignores this.
        QObject::connect(box, &QDialog::rejected, [d] { Finish(d, kNavUserActionCancel); });
        d->question = box;
        OSStatus embedded = EmbedWidgetInWindow(d->window, box);
        save->setFocus(); // Return saves, unless the user moves on
        return embedded;
    }
    auto* files = new QFileDialog;
    // Set before anything else, so that Qt builds its own widgets; GiveRoom then finds the list
    // and the splitter among them.
    files->setOption(QFileDialog::DontUseNativeDialog, true); // it lives inside our window
    Configure(d, files);
    GiveRoom(files);
    d->files = files;
    return EmbedWidgetInWindow(d->window, files);
}

// Makes an FSRef descriptor of a path. The path must name something that exists, which is why a
// save dialog passes its folder and not the new file. On success the caller disposes of the
// descriptor.
OSStatus PathDesc(const QString& path, AEDesc* desc) {
    FSRef ref;
    QByteArray bytes = path.toUtf8();
    OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8*>(bytes.constData()), &ref, nullptr);
    if (err != noErr)
        return err;
    return AECreateDesc(typeFSRef, &ref, sizeof ref, desc);
}

} // namespace

OSStatus NavGetDefaultDialogCreationOptions(NavDialogCreationOptions* options) {
    if (options == nullptr)
        return paramErr;
    *options = NavDialogCreationOptions{};
    options->version = kNavDialogCreationOptionsVersion;
    options->optionFlags = kNavSupportPackages;
    options->location = Point{-1, -1};
    // With this default Make never chooses a sheet; a caller who wants one sets the modality and
    // the parent window.
    options->modality = kWindowModalityAppModal;
    return noErr;
}

OSStatus NavCreateChooseFolderDialog(const NavDialogCreationOptions* options, NavEventUPP eventProc,
                                     NavObjectFilterUPP, void* clientData, NavDialogRef* outDialog) {
    return Make(Kind::ChooseFolder, options, eventProc, clientData, outDialog);
}

OSStatus NavCreateChooseObjectDialog(const NavDialogCreationOptions* options, NavEventUPP eventProc,
                                     NavPreviewUPP, NavObjectFilterUPP, void* clientData,
                                     NavDialogRef* outDialog) {
    return Make(Kind::ChooseObject, options, eventProc, clientData, outDialog);
}

OSStatus NavCreateChooseFileDialog(const NavDialogCreationOptions* options, NavTypeListHandle typeList,
                                   NavEventUPP eventProc, NavPreviewUPP, NavObjectFilterUPP, void* clientData,
                                   NavDialogRef* outDialog) {
    OSStatus err = Make(Kind::ChooseFile, options, eventProc, clientData, outDialog);
    // Make returns paramErr for a null outDialog, so the pointer is good whenever err is noErr.
    if (err == noErr)
        (*outDialog)->mimeTypes = MimeTypesOf(typeList);
    return err;
}

OSStatus NavCreatePutFileDialog(const NavDialogCreationOptions* options, OSType, OSType,
                                NavEventUPP eventProc, void* clientData, NavDialogRef* outDialog) {
    return Make(Kind::PutFile, options, eventProc, clientData, outDialog);
}

OSStatus NavCreateAskSaveChangesDialog(const NavDialogCreationOptions* options,
                                       NavAskSaveChangesAction action, NavEventUPP eventProc,
                                       void* clientData, NavDialogRef* outDialog) {
    OSStatus err = Make(Kind::AskSave, options, eventProc, clientData, outDialog);
    if (err == noErr)
        (*outDialog)->askAction = action;
    return err;
}

// Builds the dialog, sends the start message, then shows it. An application-modal run comes back
// after the dialog has ended; a sheet comes back as soon as it is shown, and its result arrives
// through the event callback.
OSStatus NavDialogRun(NavDialogRef dialog) {
    NavDialogRef d = Live(dialog);
    // A window or chooser left from an earlier run means this dialog was already used: each dialog
    // is run once and then disposed of.
    if (d == nullptr || d->running || d->window != nullptr || d->files != nullptr)
        return paramErr;
    if (!OnMainFiber())
        return errAlreadyInModalLoop;
    // The parent may have been closed since the dialog was created.
    if (d->sheet && !IsValidWindowPtr(d->options.parentWindow))
        return errInvalidWindowRef;
    // Set before Build and the start message, so a second run asked for from inside the callback
    // is refused.
    d->running = true;
    if (OSStatus err = Build(d); err != noErr) {
        d->running = false;
        return err;
    }
    // The start message may set the location and add handlers to the window.
    Tell(d, kNavCBStart);
    // The start callback disposed of the dialog, so there is nothing left to show.
    if (!Live(d))
        return noErr;
    if (d->native) {
        if (!d->directory.isEmpty())
            d->files->setDirectory(d->directory);
        d->files->show();
        NoteWaitingForUser(d->files, nullptr);
        // A sheet does not wait. Nor does a dialog that was answered during the two calls above:
        // Finish had no modalLoop to quit then, and a loop entered now would have nothing to end
        // it.
        if (d->sheet || !d->running)
            return noErr;
        if (ApplicationQuitPending())
            return userCanceledErr;
        // The loop lives on this stack frame. LeaveQuestionLoop must pair with EnterQuestionLoop
        // before the frame goes, and the QPointer in modalLoop clears itself when the loop is
        // destroyed. Nothing after exec touches d, because a callback may have freed it during the
        // wait.
        QEventLoop loop;
        d->modalLoop = &loop;
        EnterQuestionLoop([](void* l) { static_cast<QEventLoop*>(l)->quit(); }, &loop);
        loop.exec();
        LeaveQuestionLoop(&loop);
        return noErr;
    }
    // A message box sizes itself as it shows: its window takes that size
    // before anyone sees it.
    auto fit = [d] {
        // question is null for a file chooser, so this acts on the message box alone.
        if (d->question != nullptr && d->question->window()->layout() != nullptr)
            d->question->window()->layout()->activate();
    };
    if (d->sheet) {
        OSStatus err = ShowSheetWindow(d->window, d->options.parentWindow);
        if (err != noErr) {
            // The sheet never appeared, so no user action will come to clear this.
            d->running = false;
            return err;
        }
        fit();
        return noErr; // ShowSheetWindow told the answerer
    }
    // Place and modality are settled before the window is shown. The loop below ends when Finish
    // calls QuitAppModalLoopForWindow.
    RepositionWindow(d->window, nullptr, kWindowCenterOnMainScreen);
    SetWindowModality(d->window, kWindowModalityAppModal, nullptr);
    ShowWindow(d->window);
    fit();
    return RunAppModalLoopForWindow(d->window);
}

NavUserAction NavDialogGetUserAction(NavDialogRef dialog) {
    NavDialogRef d = Live(dialog);
    return d == nullptr ? kNavUserActionNone : d->action;
}

OSStatus NavDialogGetReply(NavDialogRef dialog, NavReplyRecord* reply) {
    NavDialogRef d = Live(dialog);
    if (d == nullptr || reply == nullptr)
        return paramErr;
    *reply = NavReplyRecord{};
    reply->version = kNavReplyRecordVersion;
    // A reply exists only after a choice or a save. Cancelling, the save question and a dialog
    // that has not ended all give userCanceledErr, with the record blank but for its version.
    if (d->action != kNavUserActionChoose && d->action != kNavUserActionSaveAs)
        return userCanceledErr;
    // A failed reply holds nothing for the caller to dispose of.
    AEDesc item;
    OSStatus err = PathDesc(d->chosen, &item);
    if (err == noErr) {
        err = AECreateList(nullptr, 0, false, &reply->selection);
        // Index 0 appends to the list, which was just made empty, so the selection holds exactly
        // one item.
        if (err == noErr)
            err = AEPutDesc(&reply->selection, 0, &item);
        // The list has its own copy of the item or failed to take it; either way the local
        // descriptor is done with.
        AEDisposeDesc(&item);
    }
    if (err != noErr) {
        AEDisposeDesc(&reply->selection);
        return err;
    }
    // For /home/u/notes.txt the selection above is /home/u and the name goes here. replacing tells
    // whether that file exists at the moment of this call, so it is read before the program writes
    // the file.
    if (d->kind == Kind::PutFile) {
        reply->saveFileName = CFStr(d->saveName);
        reply->replacing = QFileInfo::exists(d->chosen + "/" + d->saveName);
    }
    reply->validRecord = true;
    return noErr;
}

OSStatus NavDisposeReply(NavReplyRecord* reply) {
    if (reply == nullptr)
        return paramErr;
    AEDisposeDesc(&reply->selection);
    if (reply->saveFileName != nullptr)
        CFRelease(reply->saveFileName);
    // Cleared so that disposing of the same record again does not release the string twice.
    reply->saveFileName = nullptr;
    reply->validRecord = false;
    return noErr;
}

// Sets the folder the dialog shows, the one selector handled. Before the run the path is only
// stored, for Configure to apply; once there is a chooser it also moves at once.
OSStatus NavCustomControl(NavDialogRef dialog, NavCustomControlMessage selector, void* parameters) {
    NavDialogRef d = Live(dialog);
    if (d == nullptr)
        return paramErr;
    if (selector != kNavCtlSetLocation || parameters == nullptr)
        return paramErr;
    auto* desc = static_cast<const AEDesc*>(parameters);
    AEDesc coerced;
    OSStatus err = AECoerceDesc(desc, typeFSRef, &coerced);
    if (err != noErr)
        return err;
    FSRef ref;
    // The size is checked before the bytes are copied, so ref is either filled completely or not
    // used.
    if (AEGetDescDataSize(&coerced) != Size(sizeof ref)) {
        AEDisposeDesc(&coerced);
        return paramErr;
    }
    AEGetDescData(&coerced, &ref, sizeof ref);
    AEDisposeDesc(&coerced);
    // A path that does not fit the buffer makes FSRefMakePath fail, and the stored location stays
    // as it was.
    UInt8 path[4096];
    err = FSRefMakePath(&ref, path, sizeof path);
    if (err != noErr)
        return err;
    d->directory = QString::fromUtf8(reinterpret_cast<const char*>(path));
    if (d->files != nullptr)
        d->files->setDirectory(d->directory);
    return noErr;
}

// Null before the run, and also during it for the desktop's own chooser, which has no toolbox
// window.
WindowRef NavDialogGetWindow(NavDialogRef dialog) {
    NavDialogRef d = Live(dialog);
    return d == nullptr ? nullptr : d->window;
}

QWidget* NavDialogWidget(NavDialogRef dialog) {
    NavDialogRef d = Live(dialog);
    if (d == nullptr)
        return nullptr;
    // Only one of the two is ever set; both are null before Build and after Qt has destroyed the
    // widget.
    return d->files != nullptr ? static_cast<QWidget*>(d->files) : d->question.data();
}

// May be called from inside the event callback, while Finish and the chooser's own signal are
// still on the stack. The steps below keep to an order that allows this.
void NavDialogDispose(NavDialogRef dialog) {
    NavDialogRef d = Live(dialog);
    if (d == nullptr)
        return;
    auto& all = Dialogs();
    // Taken off the list first, so that a signal raised while the widgets go away finds no live
    // dialog in Finish and stops there.
    all.erase(std::remove(all.begin(), all.end(), d), all.end());
    for (CFStringRef s : {d->options.clientName, d->options.windowTitle, d->options.actionButtonLabel,
                          d->options.cancelButtonLabel, d->options.saveFileName, d->options.message})
        if (s != nullptr)
            CFRelease(s);
    if (d->window != nullptr)
        DisposeWindow(d->window);
    if (d->modalLoop != nullptr)
        d->modalLoop->quit(); // the application-modal wait ends with it
    // The native chooser sits in no toolbox window, so DisposeWindow does not cover it. It is
    // hidden now and deleted later, as this call may come from its own accepted or rejected
    // signal.
    if (d->native && d->files != nullptr) {
        d->files->hide();
        d->files->deleteLater();
    }
    delete d;
}
