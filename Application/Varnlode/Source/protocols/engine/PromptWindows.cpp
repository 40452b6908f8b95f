/*
 * Asks the user for passwords, overwrite decisions and trust in certificates through modal
 * windows, and hands these questions to the protocol code as procedures. A run function creates a
 * window, initializes it, blocks in DoModal, reads the answer from the window and then calls
 * Destroy, so the answer has to be read before that last step. Buttons arrive as commands, which
 * record the result in the window and end the modal loop. The password windows share a base that
 * lays them out and works the lock button, while two overridden hooks fetch a stored password and
 * store a new one. Questions asked for another process are tied to a stack of watches, and the
 * innermost question closes when its process ends.
 */
#include "protocols/engine/PromptWindows.h"

#include "CoreFoundation/CFDate.h"
#include "HIToolbox/Appearance.h"
#include "HIToolbox/CGContext.h"
#include "HIToolbox/HIView.h"
#include "HIToolbox/MacWindows.h"
#include "app/UsersAttention.h"
#include "core/MyCFBasics.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "core/StringTables.h"
#include "model/Keychain.h"
#include "model/Preferences.h"
#include "protocols/engine/SessionServices.h"
#include "protocols/ftp/FTPPrompts.h"
#include "protocols/http/HTTPSession.h"
#include "protocols/listing/MyIcons.h"
#include "protocols/ssh/SSHPrompts.h"
#include "protocols/tls/TrustedCertificates.h"
#include "toolkit/MyButtonShortcuts.h"

#include <QApplication>
#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

// Handed to the startup code through PromptWindowsStartup's parameter to identify this module.
constexpr SInt32 kPromptWindowsModuleCode = -93;

// A control is found by signature and number together, so a number can repeat between windows: 6
// is the keychain box under one signature and the overwrite message under the other.
const ControlID kMessageText = {kPasswordControlSignature, 1};
const ControlID kFieldsPane = {kPasswordControlSignature, 2};
const ControlID kUserField = {kPasswordControlSignature, 3};
const ControlID kPasswordField = {kPasswordControlSignature, 4};
const ControlID kLockButton = {kPasswordControlSignature, 5};
const ControlID kKeychainBox = {kPasswordControlSignature, 6};
const ControlID kNoKeychainLine = {kPasswordControlSignature, 7};
const ControlID kOverwriteMessage = {kOverwriteControlSignature, 6};
const ControlID kApplyToAllBox = {kOverwriteControlSignature, 5};
const ControlID kServerCopyLine = {kOverwriteControlSignature, 7};
const ControlID kLocalFileLine = {kOverwriteControlSignature, 8};

// The area below the message starts this far below it.
constexpr CGFloat kMessageGap = 4;

// The checkbox settings are saved under this host and not under the server being asked about, so
// one setting serves the questions for all servers.
const String255 kDefaultHost("DEFAULT");
const String255 kAddToKeychainKey("AddToKeychain");
const String255 kOverwriteApplyToAllKey("OverwriteApplyToAll");

// Secrets leave no copy behind in the window's own strings.
void Wipe(SafeString& secret) {
    // The bytes are cleared while length still says how many there are; with the length zeroed
    // first, memset would clear nothing.
    std::memset(secret.Chars(), 0, size_t(secret.length));
    secret.length = 0;
}

// The height of the text in the system font, wrapped at the width.
CGFloat MessageHeight(const SafeString& message, CGFloat width) {
    CFStringRef text = nullptr;
    MyCFStringCreateWithPascalString(message, text);
    if (text == nullptr)
        return 0;
    HIThemeTextInfo info{};
    info.state = kThemeStateActive;
    info.fontID = kThemeSystemFont;
    CGFloat height = 0;
    // A failed measurement gives 0, as a text that could not be converted does, and
    // InitPasswordWindow takes 0 as "keep the height the window came with".
    if (HIThemeGetTextDimensions(text, width, &info, nullptr, &height, nullptr) != noErr)
        height = 0;
    CFRelease(text);
    // Rounded up so that the last line is not cut off: 33.2 becomes 34.
    return std::ceil(height);
}

// Gives the control words that assistive software can read, since an icon says nothing to it. The
// string is created here and so released here, and a failed creation leaves the control as it was.
void SetAccessibleDescription(ControlRef control, const char* text) {
    CFStringRef description = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
    if (description != nullptr) {
        HIObjectSetAuxiliaryAccessibilityAttribute(reinterpret_cast<HIObjectRef>(control), 0,
                                                   CFSTR("AXDescription"), description);
        CFRelease(description);
    }
}

} // namespace

// --- PasswordWindow ------------------------------------------------------------

OSStatus PasswordWindow::InitPasswordWindow(const SafeString& windowName, const SafeString& message,
                                            Boolean withKeychainControls) {
    if (OSStatus err = CreateFromNib(String255("Password"), windowName, nullptr); err != noErr)
        return err;
    // Kept for kOKCommand, which stores the password only from windows that were set up with these
    // controls.
    keychainControls = withKeychainControls;

    // The message takes the height its text needs; what lies below follows it.
    HIRect messageFrame, pane;
    GetControlFrame(kMessageText, messageFrame);
    GetControlFrame(kFieldsPane, pane);
    const CGFloat height = MessageHeight(message, messageFrame.size.width);
    // Zero means that the text could not be measured; the frame from the nib then stands.
    if (height > 0)
        messageFrame.size.height = height;
    SetControlFrame(kMessageText, messageFrame);
    // A message at y 20 that measured 51 high puts the pane at 20 + 51 + 4 = 75, and a pane 90
    // high then makes the content 165 high.
    pane.origin.y = messageFrame.origin.y + messageFrame.size.height + kMessageGap;
    SetControlFrame(kFieldsPane, pane);
    SetContentSize(pane.origin.x + pane.size.width, pane.origin.y + pane.size.height);
    SetControlTextString(kMessageText, message);

    if (keychainControls) {
        UpdateKeychainIcon();
        if (IsKeychainAvailable()) {
            // The box opens as the user last left it; kAddToKeychainCommand saves each change.
            SetControlBoolValue(kKeychainBox, GetPrefBoolean(kDefaultHost, kAddToKeychainKey));
        } else {
            // The password is kept only until the program quits: the box
            // stays off, and the window says why.
            SetControlBoolValue(kKeychainBox, false);
            SetControlEnabled(kKeychainBox, false);
            SetControlEnabled(kLockButton, false);
            ShowControl(kNoKeychainLine);
        }
    }
    // GetPassword hands out the field's text only while this is false, and kCancelCommand is what
    // sets it.
    cancelled = false;
    // The window is placed only now that its content size is final; placed earlier, it would be
    // positioned for the wrong height.
    Reposition(kWindowAlertPositionOnMainScreen);
    WantUsersAttention(true);
    return noErr;
}

// The base knows no server or service to look up, so there is nothing to fill in. Subclasses
// override this, and call it themselves at the end of their own setup to fill in a password that
// is already stored.
void PasswordWindow::KeychainDidUnlock() {}

// UnknownPasswordWindow uses the base class directly but without keychain controls, so kOKCommand
// does not come here for it.
void PasswordWindow::StorePasswordInKeychain() {}

// The icon shows the present state, while the description names what a press would do: an unlocked
// keyring gets the unlocked icon and the words "Lock the keyring". Call this after anything that
// may have changed the state.
void PasswordWindow::UpdateKeychainIcon() {
    const Boolean unlocked = IsKeychainUnlocked();
    IconRef icon = GetAppIconRef(unlocked ? kKeychainUnlockedIcon : kKeychainLockedIcon);
    SetControlIcon(kLockButton, icon);
    SafeReleaseIconRef(icon);
    SetAccessibleDescription(GetControl(kLockButton), unlocked ? "Lock the keyring" : "Unlock the keyring");
}

// Returns false after a cancel and leaves the caller's string untouched, so an empty password that
// was confirmed can be told from no answer. It reads the control, so it has to run before Destroy.
Boolean PasswordWindow::GetPassword(SafeString& password) {
    if (!cancelled)
        GetControlPasswordString(kPasswordField, password);
    return !cancelled;
}

// Returns true when the command was dealt with here; HandleCommand passes the others on to
// MyWindow.
Boolean PasswordWindow::ProcessCommand(MenuCommand command) {
    switch (command) {
    case kToggleKeychainCommand: {
        // The present state is also the argument for the opposite one: an unlocked keyring gives
        // true, which asks for it to be locked.
        const Boolean wasUnlocked = IsKeychainUnlocked();
        // Unlocking lets the desktop ask for the keyring's password; the
        // answer is waited for here.
        (void)SetKeychainLocked(wasUnlocked);
        // The state is asked for again instead of being assumed from the request: if the keyring
        // stayed locked, the icon must still say so and no stored password may be filled in.
        UpdateKeychainIcon();
        if (IsKeychainUnlocked())
            KeychainDidUnlock();
        return true;
    }
    case kCancelCommand:
        // Set before the modal loop ends, because the run function calls GetPassword as soon as
        // DoModal returns.
        cancelled = true;
        EndModal();
        return true;
    case kOKCommand:
        // Without a keyring the answer is kept in memory for this run, so
        // that the next command does not ask again.
        if (keychainControls && (GetControlBoolValue(kKeychainBox) || !IsKeychainAvailable()))
            StorePasswordInKeychain();
        EndModal();
        return true;
    case kAddToKeychainCommand:
        // Saved at the click and not at OK, so the setting stays even when the window is then
        // cancelled.
        SetPrefBoolean(kDefaultHost, kAddToKeychainKey, GetControlBoolValue(kKeychainBox));
        return true;
    default:
        return false;
    }
}

Boolean PasswordWindow::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    return ProcessCommand(command.commandID) || MyWindow::HandleCommand(command, modifiers, menuContext);
}

// Closing the window counts as Cancel. It only ends the modal loop and destroys nothing, since the
// run function still has to read the result.
void PasswordWindow::Close() {
    if (IsModal())
        ProcessCommand(kCancelCommand);
}

// --- InternetPasswordWindow ------------------------------------------------------

OSStatus InternetPasswordWindow::InitInternetPasswordWindow(const SafeString& windowName,
                                                            const SafeString& message, OSType type,
                                                            const SafeString& theServer,
                                                            const SafeString& theAccount) {
    if (OSStatus err = InitPasswordWindow(windowName, message, true); err != noErr)
        return err;
    // These three identify the keychain entry, so they must be set before KeychainDidUnlock looks
    // it up.
    protocolType = type;
    server = theServer;
    account = theAccount;
    // Called as if the keyring had just been unlocked, so that a stored password is already in the
    // field when the window opens.
    KeychainDidUnlock();
    // The hook sets the focus only when it found a password, so it is set here for the other case.
    SetFocus(kPasswordField, kControlEditTextPart);
    return noErr;
}

void InternetPasswordWindow::KeychainDidUnlock() {
    String255 password;
    // The keychain is searched only when already unlocked. When it is locked or has no entry, the
    // field keeps whatever the user has typed so far.
    if (IsKeychainUnlocked() &&
        LookupKeychainInternetPassword(protocolType, server, account, password) == 0) {
        SetControlPasswordString(kPasswordField, password);
        SetFocus(kPasswordField, kControlEditTextPart);
    }
    // Outside the condition, so the local copy is wiped whether or not it reached the field.
    Wipe(password);
}

// Takes the password from the field, so it has to run while the window still exists. The result of
// storing is dropped: a keychain that refuses must not hold up the login the password was typed
// for.
void InternetPasswordWindow::StorePasswordInKeychain() {
    String255 password;
    GetControlPasswordString(kPasswordField, password);
    (void)StoreKeychainInternetPassword(protocolType, server, account, password);
    Wipe(password);
}

// --- HTTPPasswordWindow ----------------------------------------------------------

OSStatus HTTPPasswordWindow::InitHTTPPasswordWindow(ProtocolKind theKind, const SafeString& theRealm,
                                                    const SafeString& theServer, const SafeString& user,
                                                    const SafeString& password) {
    String2502 message;
    ReplaceParameters2(message, GetTable128String(kHTTPPasswordMessageItem), theRealm, theServer);
    if (OSStatus err = InitPasswordWindow(String255("HTTPPassword"), message, true); err != noErr)
        return err;
    kind = theKind;
    server = theServer;
    realm = theRealm;
    // Both fields are filled before KeychainDidUnlock, because it reads them back as the starting
    // point of its search; a match then replaces what the caller passed in.
    SetControlTextString(kUserField, user);
    SetControlPasswordString(kPasswordField, password);
    KeychainDidUnlock();
    return noErr;
}

void HTTPPasswordWindow::KeychainDidUnlock() {
    String255 user, password;
    // The user name goes into the search and may come back filled in, so it is read from the field
    // first; this lets an account the user has already typed take part in the lookup.
    GetControlTextString(kUserField, user);
    GetControlPasswordString(kPasswordField, password);
    if (IsKeychainUnlocked() &&
        FindKeychainPassword(KeychainProtocolType(kind), server, realm, user, password) == 0) {
        // An empty user field takes the account the keychain found with the
        // password: a password alone, for nobody, could not be used.
        SetControlTextString(kUserField, user);
        SetControlPasswordString(kPasswordField, password);
    }
    Wipe(password);
    // Without a user name the cursor starts in that field, since a password alone is of no use;
    // with one, typed or found, it goes to the password.
    SetFocus(user.Empty() ? kUserField : kPasswordField, kControlEditTextPart);
}

// The realm is stored with the entry, just as KeychainDidUnlock searches with it, so the password
// belongs to one protected area and not to the server as a whole.
void HTTPPasswordWindow::StorePasswordInKeychain() {
    String255 user, password;
    GetControlTextString(kUserField, user);
    GetControlPasswordString(kPasswordField, password);
    (void)StoreKeychainInternetPasswordWithDomain(KeychainProtocolType(kind), server, realm, user, password);
    Wipe(password);
}

// After a cancel neither string is changed, so the caller still has the values it passed in.
Boolean HTTPPasswordWindow::GetUserAndPassword(SafeString& user, SafeString& password) {
    if (!GetPassword(password))
        return false;
    GetControlTextString(kUserField, user);
    return true;
}

// --- GenericPasswordWindow -------------------------------------------------------

OSStatus GenericPasswordWindow::InitGenericPasswordWindow(const SafeString& windowName,
                                                          const SafeString& message,
                                                          const SafeString& theService,
                                                          const SafeString& theAccount) {
    if (OSStatus err = InitPasswordWindow(windowName, message, true); err != noErr)
        return err;
    // Service and account are the lookup key of the hook called below, so they are set before it.
    // For a key's passphrase the service is the path of the key.
    service = theService;
    account = theAccount;
    KeychainDidUnlock();
    SetFocus(kPasswordField, kControlEditTextPart);
    return noErr;
}

void GenericPasswordWindow::KeychainDidUnlock() {
    String255 password;
    if (IsKeychainUnlocked() && FindKeychainGenericPassword(service, account, password) == 0) {
        SetControlPasswordString(kPasswordField, password);
        SetFocus(kPasswordField, kControlEditTextPart);
    }
    Wipe(password);
}

// Files the answer under the same service and account that KeychainDidUnlock searches for, so that
// a later window for them can open already filled in.
void GenericPasswordWindow::StorePasswordInKeychain() {
    String255 password;
    GetControlPasswordString(kPasswordField, password);
    (void)StoreKeychainGenericPassword(service, account, password);
    Wipe(password);
}

// --- GetOverwriteWindow ----------------------------------------------------------

String255 OverwriteFactsLine(const SafeString& form, SInt64 size, double date) {
    const QLocale locale;
    // A negative size means unknown, while 0 is a real size and reads "0 bytes"; only exactly 1
    // takes the singular.
    std::string sizeText = "size not known";
    if (size >= 0)
        sizeText = locale.toString(qlonglong(size)).toStdString() + (size == 1 ? " byte" : " bytes");
    std::string dateText = "date not known";
    // An unknown date is passed as NaN, which compares unequal even to itself, so it takes isnan
    // to recognise it.
    if (!std::isnan(date)) {
        // The date counts seconds from the start of 2001, and the constant shifts it to 1970.
        // Rounding down keeps the second the file was changed in: 0.9 becomes 978307200, the first
        // second of 2001 in UTC, and is then shown in local time.
        const QDateTime when =
            QDateTime::fromSecsSinceEpoch(qint64(std::floor(date + kCFAbsoluteTimeIntervalSince1970)));
        // The day follows the user's locale, but the time has a fixed form with seconds, so that
        // two copies changed within the same minute can still be told apart.
        dateText = "modified " + locale.toString(when.date(), QLocale::ShortFormat).toStdString() + " " +
                   when.time().toString(QStringLiteral("HH:mm:ss")).toStdString();
    }
    String255 line;
    ReplaceParameters2(line, form, String255(sizeText), String255(dateText));
    return line;
}

OSStatus GetOverwriteWindow::InitOverwriteWindow(const SafeString& windowName, const SafeString& itemName,
                                                 const OverwriteFacts* facts) {
    // Only a button changes these, so a window that is closed without one reports
    // kOverwriteChoiceNone.
    choice = folderChoice = kOverwriteChoiceNone;
    // Destroy passes this to RemoveButtonShortcuts even when installing the shortcuts failed, so
    // it needs a defined value before anything can fail.
    applyToAllHandler = nullptr;
    if (OSStatus err = CreateFromNib(String255("Overwrite"), windowName, nullptr); err != noErr)
        return err;
    if (OSStatus err =
            InstallButtonShortcuts(GetWindow(), 1, 5, kOverwriteControlSignature, kOverwriteButtonTitlesTable,
                                   kOverwriteButtonKeysTable, applyToAllHandler);
        err != noErr) {
        // The window already exists at this point and RunOverwriteWindow simply returns on an
        // error, so it is taken down here.
        Destroy();
        return err;
    }
    String2502 text, message;
    // The window's own text is the template, so each overwrite window words its question itself.
    // The item name can be put in only once, as the placeholder is gone afterwards.
    GetControlTextString(kOverwriteMessage, text);
    ReplaceParameter1(message, text, itemName);
    SetControlTextString(kOverwriteMessage, message);
    HIRect serverLine{}, localLine{};
    // A window that lacks either line keeps its layout, whether facts were given or not.
    if (GetControl(kServerCopyLine) != nullptr && GetControl(kLocalFileLine) != nullptr) {
        GetControlFrame(kServerCopyLine, serverLine);
        GetControlFrame(kLocalFileLine, localLine);
        if (facts != nullptr) {
            String255 form;
            GetControlTextString(kServerCopyLine, form);
            SetControlTextString(kServerCopyLine,
                                 OverwriteFactsLine(form, facts->existingSize, facts->existingDate));
            GetControlTextString(kLocalFileLine, form);
            SetControlTextString(kLocalFileLine,
                                 OverwriteFactsLine(form, facts->sourceSize, facts->sourceDate));
        } else {
            // Nothing is known of the copies: what lies below the lines
            // moves up into their place.
            HideControl(kServerCopyLine);
            HideControl(kLocalFileLine);
            // The space to close up runs from the top of the first line to the bottom of the
            // second. With the lines at y 60 and y 80, the second 16 high, it is 80 + 16 - 60 =
            // 36: a button at 110 moves to 74, and content 150 high shrinks to 114.
            const CGFloat lift = localLine.origin.y + localLine.size.height - serverLine.origin.y;
            // Covers the low numbers, the apply-to-all box (5) among them. Not every window has
            // all of them, so absent ones are skipped.
            for (SInt32 n = 1; n <= 5; ++n) {
                const ControlID below = {kOverwriteControlSignature, n};
                HIRect frame{};
                if (GetControl(below) == nullptr)
                    continue;
                GetControlFrame(below, frame);
                // Compared with the old bottom edge of the second line, so a control above or
                // beside the lines stays where it is.
                if (frame.origin.y >= localLine.origin.y + localLine.size.height) {
                    frame.origin.y -= lift;
                    SetControlFrame(below, frame);
                }
            }
            const HISize content = GetContentSize();
            SetContentSize(content.width, content.height - lift);
        }
    }
    Reposition(kWindowAlertPositionOnMainScreen);
    WantUsersAttention(true);
    return noErr;
}

Boolean GetOverwriteWindow::ProcessCommand(MenuCommand command) {
    SInt32 answer = kOverwriteChoiceNone;
    switch (command) {
    case kOverwriteCommand:
        answer = kOverwriteChoiceOverwrite;
        break;
    case kResumeCommand:
        answer = kOverwriteChoiceResume;
        break;
    case kCancelCommand:
        // Cancel is an answer in its own right, to skip this item, and differs from the
        // kOverwriteChoiceNone that closing the window leaves.
        answer = kOverwriteChoiceSkip;
        break;
    default:
        return false;
    }
    // Both results are set before the modal loop ends, as GetChoice reads them right after it.
    choice = folderChoice = answer;
    EndModal();
    return true;
}

Boolean GetOverwriteWindow::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    return ProcessCommand(command.commandID) || MyWindow::HandleCommand(command, modifiers, menuContext);
}

void GetOverwriteWindow::Close() {
    // No choice: the caller takes it as "do not".
    if (IsModal())
        EndModal();
}

// Any of the pointers may be null when the caller has no use for that result. The checkbox is read
// from the window itself, so this has to come before Destroy.
Boolean GetOverwriteWindow::GetChoice(SInt32* outChoice, SInt32* outFolderChoice, Boolean* applyToAll) {
    if (outChoice != nullptr)
        *outChoice = choice;
    if (outFolderChoice != nullptr)
        *outFolderChoice = folderChoice;
    if (applyToAll != nullptr) {
        *applyToAll = GetControlBoolValue(kApplyToAllBox);
        // Saved whatever the choice was, even when the window was closed without one. A caller
        // that passes no pointer leaves the saved setting as it is.
        SetPrefBoolean(kDefaultHost, kOverwriteApplyToAllKey, *applyToAll);
    }
    return true;
}

// The shortcut handler was installed on this window, so it is removed while the window still
// exists.
void GetOverwriteWindow::Destroy() {
    RemoveButtonShortcuts(applyToAllHandler);
    MyWindow::Destroy();
}

// --- Run functions -----------------------------------------------------------------

Boolean RunInternetPasswordWindow(const SafeString& windowName, const SafeString& message,
                                  OSType protocolType, const SafeString& server, const SafeString& account,
                                  SafeString& password) {
    auto* window = new InternetPasswordWindow;
    if (window->InitInternetPasswordWindow(windowName, message, protocolType, server, account) != noErr)
        return false;
    window->DoModal();
    // Copied out before Destroy, after which the window and its fields must not be used.
    const Boolean answered = window->GetPassword(password);
    window->Destroy();
    return answered;
}

Boolean RunGenericPasswordWindow(const SafeString& windowName, const SafeString& message,
                                 const SafeString& service, const SafeString& account, SafeString& password) {
    auto* window = new GenericPasswordWindow;
    if (window->InitGenericPasswordWindow(windowName, message, service, account) != noErr)
        return false;
    window->DoModal();
    const Boolean answered = window->GetPassword(password);
    window->Destroy();
    return answered;
}

Boolean RunOverwriteWindow(const SafeString& windowName, const SafeString& itemName, SInt32* choice,
                           SInt32* folderChoice, Boolean* applyToAll, const OverwriteFacts* facts) {
    // False means that the question was not asked, and the caller's variables keep their values. A
    // window that was closed without a choice still returns true, with kOverwriteChoiceNone as the
    // choice, so callers have to look at both.
    if (!CurrentThreadMayAskUser())
        return false;
    auto* window = new GetOverwriteWindow;
    if (window->InitOverwriteWindow(windowName, itemName, facts) != noErr)
        return false;
    window->DoModal();
    window->GetChoice(choice, folderChoice, applyToAll);
    window->Destroy();
    return true;
}

// canResume only selects the window to load; ProcessCommand accepts the resume command in either
// one.
Boolean AskOverwriteFile(Boolean canResume, const SafeString& itemName, SInt32& choice, Boolean& applyToAll,
                         const OverwriteFacts* facts) {
    return RunOverwriteWindow(String255(canResume ? "Resume File" : "Overwrite File"), itemName, &choice,
                              nullptr, &applyToAll, facts);
}

Boolean AskMergeFolder(const SafeString& itemName, SInt32& choice, Boolean& applyToAll) {
    return RunOverwriteWindow(String255("Merge Folder"), itemName, &choice, nullptr, &applyToAll);
}

// This answer holds for the one item: without an applyToAll pointer the box is not read and its
// saved setting is not touched.
Boolean AskOverwriteFileWithFolder(const SafeString& itemName, SInt32& choice) {
    return RunOverwriteWindow(String255("Overwrite File With Folder"), itemName, &choice, nullptr, nullptr);
}

// --- The certificate windows -------------------------------------------------------

namespace {

class CertificateWindow : public MyWindow {
public:
    // Starts as a refusal, and only the OK command turns it into consent, so every other way out
    // of the window refuses.
    Boolean trusted = false;

    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override {
        if (command.commandID == kOKCommand || command.commandID == kCancelCommand) {
            trusted = command.commandID == kOKCommand;
            EndModal();
            return true;
        }
        return MyWindow::HandleCommand(command, modifiers, menuContext);
    }
    // Closing from the desktop trusts nothing.
    void Close() override {
        if (IsModal())
            EndModal();
    }
};

// A fingerprint on two lines of 16 pairs each, so that the window need not
// be as wide as it.
String255 FingerprintLines(const std::string& fingerprint) {
    std::string text = fingerprint;
    // Sixteen pairs with 15 colons between them fill positions 0 to 46, so position 47 holds the
    // colon after the sixteenth pair. A fingerprint of 32 pairs (95 characters) splits into two
    // equal lines; one of 48 characters or fewer stays on one line.
    if (text.size() > 48 && text[47] == ':')
        text[47] = '\n';
    return String255(text);
}

void SetText(MyWindow& window, SInt32 id, const SafeString& text) {
    window.SetControlTextString(ControlID{kCertificateControlSignature, id}, text);
}

// Takes the wording from the control and writes the result back over it, so a control can be
// filled in only once.
void FillTemplate(MyWindow& window, SInt32 id, const SafeString& first, const SafeString& second) {
    const ControlID control{kCertificateControlSignature, id};
    String2502 form, text;
    window.GetControlTextString(control, form);
    ReplaceParameters2(text, form, first, second);
    window.SetControlTextString(control, text);
}

} // namespace

Boolean RunCertificateWindow(const CertificateQuestion& question) {
    // Where the user may not be asked, the certificate counts as not trusted.
    if (!CurrentThreadMayAskUser())
        return false;
    // A fingerprint trusted earlier means that the server now shows a different certificate. This
    // picks the window and decides which of its items are filled in: 7 for an untrusted
    // certificate, 10 with the old fingerprint for a changed one.
    const Boolean changed = !question.trustedFingerprint.empty();
    auto* window = new CertificateWindow;
    if (window->CreateFromNib(String255("Certificate"),
                              String255(changed ? "Changed Certificate" : "Untrusted Certificate"),
                              nullptr) != noErr)
        return false;
    const String255 server(question.host + ":" + std::to_string(question.port));
    FillTemplate(*window, 1, server, String2502(question.reason));
    if (!changed)
        FillTemplate(*window, 7, server, String255());
    SetText(*window, 2, FingerprintLines(question.shown.fingerprint));
    SetText(*window, 3, String255(question.shown.subject));
    SetText(*window, 4, String255(question.shown.issuer));
    SetText(*window, 5, String255(question.shown.validFrom));
    SetText(*window, 6, String255(question.shown.validUntil));
    if (changed)
        SetText(*window, 10, FingerprintLines(question.trustedFingerprint));
    window->Reposition(kWindowAlertPositionOnMainScreen);
    WantUsersAttention(true);
    window->DoModal();
    // A changed certificate is refused even when the window was left with OK; this window can only
    // bring trust to a server that had no trusted fingerprint yet.
    const Boolean trusted = window->trusted && !changed;
    window->Destroy();
    return trusted;
}

// --- The procedures the sessions call -------------------------------------------

namespace {

// The login prompts' messages: an item of string table 128 with ^1 the user
// (or the key) and ^2 the host.
String2502 LoginMessage(SInt32 item, const SafeString& first, const SafeString& second) {
    String2502 message;
    ReplaceParameters2(message, GetTable128String(item), first, second);
    return message;
}

// Item numbers in string table 128, so they have to keep in step with the order of that table.
enum : SInt32 {
    kFTPPasswordMessage = 9,
    kFTPAccountMessage = 10,
    kSSHPasswordMessage = 11,
    kKeyPassphraseMessage = 12,
};

const String255 kPasswordWindowName("Password");

// The message takes the user first and the host second, while the run function takes them the
// other way round; both are strings, so a swap would compile unnoticed.
Boolean FTPPasswordWindow(const SafeString& host, const SafeString& user, SafeString& password) {
    return RunInternetPasswordWindow(kPasswordWindowName, LoginMessage(kFTPPasswordMessage, user, host),
                                     kKeychainFTP, host, user, password);
}

// The account has a type of its own in the keychain. Under the type of the FTP password, the same
// host and user would find that password and offer it as the account.
Boolean FTPAccountWindow(const SafeString& host, const SafeString& user, SafeString& account) {
    return RunInternetPasswordWindow(kPasswordWindowName, LoginMessage(kFTPAccountMessage, user, host),
                                     'ftpa', host, user, account);
}

Boolean SSHPasswordWindow(const SafeString& host, const SafeString& user, SafeString& password) {
    return RunInternetPasswordWindow(kPasswordWindowName, LoginMessage(kSSHPasswordMessage, user, host),
                                     kKeychainSSH, host, user, password);
}

// The passphrase is filed under the path of its key and not under a host, so one entry serves
// every server the key is used for.
Boolean KeyPassphraseWindow(const SafeString& keyPath, SafeString& passphrase) {
    return RunGenericPasswordWindow(kPasswordWindowName,
                                    LoginMessage(kKeyPassphraseMessage, keyPath, String255()), keyPath,
                                    String255(), passphrase);
}

// For questions whose meaning is not known here: without keychain controls the answer is neither
// looked up nor stored. The base setup sets no focus, so it is set here.
Boolean UnknownPasswordWindow(const SafeString& message, SafeString& answer) {
    auto* window = new PasswordWindow;
    if (window->InitPasswordWindow(String255("UnknownPassword"), message, false) != noErr)
        return false;
    window->SetFocus(kPasswordField, kControlEditTextPart);
    window->DoModal();
    const Boolean answered = window->GetPassword(answer);
    window->Destroy();
    return answered;
}

// user and password work both ways: their values fill the fields at first, and they are
// overwritten only when the user confirms.
Boolean HTTPPasswordWindowProcedure(ProtocolKind kind, const SafeString& realm, const SafeString& host,
                                    SafeString& user, SafeString& password) {
    auto* window = new HTTPPasswordWindow;
    if (window->InitHTTPPasswordWindow(kind, realm, host, user, password) != noErr)
        return false;
    window->DoModal();
    const Boolean answered = window->GetUserAndPassword(user, password);
    window->Destroy();
    return answered;
}

Boolean SessionOverwriteQuestion(Boolean canResume, const SafeString& itemName, const OverwriteFacts& facts,
                                 OverwriteMode& mode, Boolean& applyToAll) {
    SInt32 choice = kOverwriteChoiceNone;
    if (!AskOverwriteFile(canResume, itemName, choice, applyToAll, &facts))
        return false;
    // The choice is used as the mode without translation, so the numbers of the two sets have to
    // agree. On false, mode keeps its old value.
    mode = choice;
    return true;
}

// The watches of the processes the open ssh questions were asked for,
// innermost question last.
struct AskerWatch {
    int descriptor = -1;
    QSocketNotifier* notifier = nullptr;
    Boolean gone = false;
    // What was on top before the question: never closed for it.
    QPointer<QWidget> before;
};
// Used as a stack because modal questions nest. An entry is created by WatchAsker and stays valid
// until EndAskerWatch deletes it.
std::vector<AskerWatch*> gAskerWatches;

// Whether the program has widgets at all: without a display it runs on a
// plain core application, which shows no question and has no modal widget
// to ask about.
bool HasWidgets() {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
}

// The question of the innermost watch is the one the user is answering:
// it closes as its Cancel would.
void CloseQuestionOfGoneAsker() {
    if (gAskerWatches.empty() || !gAskerWatches.back()->gone || !HasWidgets())
        return;
    QWidget* question = QApplication::activeModalWidget();
    // The widget that was on top before the question may be the active one, for instance when the
    // question is not up yet, and must then stay open.
    if (question != nullptr && question != gAskerWatches.back()->before)
        question->close();
}

void* WatchAsker(SInt32 pid) {
    // No question can show: there is nothing to close when its asker goes.
    if (!HasWidgets())
        return nullptr;
    // The descriptor stands for this very process and not for its number, so a later process that
    // is given the same number cannot be mistaken for it.
    const int descriptor = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
    auto* watch = new AskerWatch;
    watch->descriptor = descriptor;
    // Noted before the question opens, which is why the watch has to be started first.
    watch->before = QApplication::activeModalWidget();
    if (descriptor < 0) {
        // Gone already (or the kernel keeps no such watch: then there is
        // nothing to watch with, and the question stays as it was).
        watch->gone = errno == ESRCH;
    } else {
        // The descriptor is readable once the process has ended.
        watch->notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read);
        QObject::connect(watch->notifier, &QSocketNotifier::activated, [watch] {
            // The descriptor of an ended process stays readable, so a notifier left enabled would
            // fire over and over.
            watch->notifier->setEnabled(false);
            watch->gone = true;
            CloseQuestionOfGoneAsker();
        });
    }
    gAskerWatches.push_back(watch);
    return watch;
}

Boolean EndAskerWatch(void* opaque) {
    auto* watch = static_cast<AskerWatch*>(opaque);
    // Removed by value, so watches need not end in strict order, and before the last call below,
    // which must find the next question out at the back.
    gAskerWatches.erase(std::remove(gAskerWatches.begin(), gAskerWatches.end(), watch), gAskerWatches.end());
    // Copied out because the watch is deleted before the function returns.
    const Boolean gone = watch->gone;
    // The notifier goes first: it must not outlive the descriptor it listens on, and its handler
    // uses the watch that is deleted below.
    delete watch->notifier;
    if (watch->descriptor >= 0)
        close(watch->descriptor);
    delete watch;
    // A question further out whose asker went meanwhile is the user's again.
    CloseQuestionOfGoneAsker();
    // Lets the caller tell an asker that has ended from a user who cancelled, since the question
    // closes the same way for both.
    return gone;
}

} // namespace

// Until this has run, the sessions have none of these procedures to call; it only passes on
// function pointers and opens no window.
void InstallPromptWindows() {
    FTPPromptWindows ftp{};
    ftp.askPassword = FTPPasswordWindow;
    ftp.askAccount = FTPAccountWindow;
    SetFTPPromptWindows(ftp);
    SSHPromptWindows ssh{};
    ssh.askPassword = SSHPasswordWindow;
    ssh.askPassphrase = KeyPassphraseWindow;
    ssh.runUnknown = UnknownPasswordWindow;
    ssh.watchAsker = WatchAsker;
    ssh.endWatch = EndAskerWatch;
    // Asked again at each call, so the answer reflects the state at the time of the question and
    // not at startup.
    ssh.canShow = [] { return WindowsAvailable(); };
    SetSSHPromptWindows(ssh);
    SetHTTPPasswordWindow(HTTPPasswordWindowProcedure);
    SetOverwriteQuestion(SessionOverwriteQuestion);
    SetCertificateQuestion(RunCertificateWindow);
}

OSStatus PromptWindowsStartup(SInt32& moduleCode) {
    moduleCode = kPromptWindowsModuleCode;
    InstallPromptWindows();
    return noErr;
}

void RegisterPromptWindowsStartup() {
    // The overwrite windows' button keys need the shortcuts' handler first.
    RegisterButtonShortcutsStartup();
    // The null stands for the shutdown procedure: this module has nothing to undo.
    RegisterStartupShutdown(PromptWindowsStartup, nullptr);
}
