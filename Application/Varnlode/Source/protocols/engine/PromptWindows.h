// The modal windows through which a connection or a transfer asks the user
// what it cannot decide alone: a server's password (with the keychain), a
// web server's user name and password, a key's passphrase kept as a generic
// keychain item, the answer to any other ssh question, and what to do with an
// item that already exists at the destination.
//
// Each question lives for one window: a run function creates it from its nib
// ("Password.nib.xml", "Overwrite.nib.xml" in the bundle), initialises it,
// runs it with MyWindow.DoModal, reads it and destroys it. A run function may
// be called on the main thread or on any cooperative thread: there DoModal
// hands the modal loop to the main fiber and the caller yields until the
// window is answered. A window that cannot be made (no display, a broken nib)
// answers as a cancel and shows nothing; closing a window from the desktop
// is its Cancel, and so is Escape.
//
// The keychain is the desktop's Secret Service. Without one on the session
// bus the lock button and the "remember" box are disabled and a line in the
// window says why: a password is never kept anywhere else.
//
// The sessions reach these windows through the procedures they install
// (SSHPrompts.h, FTPPrompts.h, HTTPSession.h, SessionServices.h):
// InstallPromptWindows installs them all.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"
#include "model/ProtocolKinds.h"
#include "toolkit/MyWindow.h"

struct ButtonShortcutState;
struct OverwriteFacts;

enum : OSType {
    kPasswordControlSignature = 'Pass',
    kOverwriteControlSignature = 'Over',
    kCertificateControlSignature = 'Cert',
};

// Commands of the windows.
enum : MenuCommand {
    kToggleKeychainCommand = 'Tgkc',
    kAddToKeychainCommand = 'Atkc',
    kOKCommand = 'ok  ',
    kCancelCommand = 'not!',
    kOverwriteCommand = 'Over',
    kResumeCommand = 'Resu',
};

// What an overwrite window answers: 0 when it ended without one of its three
// buttons (closed from the desktop).
enum : SInt32 {
    kOverwriteChoiceNone = 0,
    kOverwriteChoiceOverwrite = 2,
    kOverwriteChoiceResume = 3, // resume a file, merge a folder
    kOverwriteChoiceSkip = 4,
};

// The icons of the lock button: the keychain unlocked and locked.
enum : OSType { kKeychainUnlockedIcon = 'Kulk', kKeychainLockedIcon = 'Klck' };

// Item of string table 128: the HTTP window's message (^1 the realm, ^2 the
// server).
enum : SInt32 { kHTTPPasswordMessageItem = 13 };

class PasswordWindow : public MyWindow {
public:
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    // Closing from the desktop is Cancel.
    void Close() override;

    // Creates the window from "Password" with the name, fits the message and
    // sets up the keychain controls when they are shown. Only creation can
    // fail; on failure the object is gone.
    virtual OSStatus InitPasswordWindow(const SafeString& windowName, const SafeString& message,
                                        Boolean keychainControls);
    // After the keychain became unlocked (and once at the start): fill the
    // password from the keychain. Nothing here.
    virtual void KeychainDidUnlock();
    // On OK with the box ticked. Nothing here.
    virtual void StorePasswordInKeychain();
    virtual void UpdateKeychainIcon();
    // The password field's text unless cancelled; true when not cancelled.
    virtual Boolean GetPassword(SafeString& password);
    virtual Boolean ProcessCommand(MenuCommand command);

protected:
    Boolean cancelled = false;
    Boolean keychainControls = false;
};

class InternetPasswordWindow : public PasswordWindow {
public:
    virtual OSStatus InitInternetPasswordWindow(const SafeString& windowName, const SafeString& message,
                                                OSType protocolType, const SafeString& server,
                                                const SafeString& account);
    void KeychainDidUnlock() override;
    void StorePasswordInKeychain() override;

protected:
    String255 server, account;
    OSType protocolType = 0;
};

class HTTPPasswordWindow : public PasswordWindow {
public:
    virtual OSStatus InitHTTPPasswordWindow(ProtocolKind kind, const SafeString& realm,
                                            const SafeString& server, const SafeString& user,
                                            const SafeString& password);
    // GetPassword, and when it answers true the user field too.
    virtual Boolean GetUserAndPassword(SafeString& user, SafeString& password);
    void KeychainDidUnlock() override;
    void StorePasswordInKeychain() override;

protected:
    ProtocolKind kind = 0;
    String255 server, realm;
};

class GenericPasswordWindow : public PasswordWindow {
public:
    virtual OSStatus InitGenericPasswordWindow(const SafeString& windowName, const SafeString& message,
                                               const SafeString& service, const SafeString& account);
    void KeychainDidUnlock() override;
    void StorePasswordInKeychain() override;

protected:
    String255 account, service;
};

class GetOverwriteWindow : public MyWindow {
public:
    void Destroy() override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    // Closing from the desktop ends the window without a choice.
    void Close() override;

    // Creates the window of that name from "Overwrite", installs the Ctrl
    // shortcuts of its buttons and puts the item's name into the message. On
    // a failure of creation the object is gone; on a failure of the shortcuts
    // the window is destroyed.
    // With the facts of the two copies, the window's lines 7 (the server's
    // copy) and 8 (the local file) show their sizes and dates; without, the
    // lines are hidden and the window closes up.
    virtual OSStatus InitOverwriteWindow(const SafeString& windowName, const SafeString& itemName,
                                         const OverwriteFacts* facts = nullptr);
    // Hands out what is asked for; asking for apply-to-all also stores it as
    // the preference "OverwriteApplyToAll". Always true.
    virtual Boolean GetChoice(SInt32* choice, SInt32* folderChoice, Boolean* applyToAll);
    virtual Boolean ProcessCommand(MenuCommand command);

protected:
    SInt32 choice = kOverwriteChoiceNone;
    SInt32 folderChoice = kOverwriteChoiceNone;
    ButtonShortcutState* applyToAllHandler = nullptr;
};

// The run functions: true when the user answered (OK), false for a cancel or
// a window that could not be made; on false the outputs are untouched.
Boolean RunInternetPasswordWindow(const SafeString& windowName, const SafeString& message,
                                  OSType protocolType, const SafeString& server, const SafeString& account,
                                  SafeString& password);
Boolean RunGenericPasswordWindow(const SafeString& windowName, const SafeString& message,
                                 const SafeString& service, const SafeString& account, SafeString& password);
// The HTTP window (RunHTTPPasswordWindow) and the window of any other ssh
// question (RunUnknownPasswordWindow) are reached through the procedures
// InstallPromptWindows installs.

// False only when the window cannot be made (the outputs untouched).
Boolean RunOverwriteWindow(const SafeString& windowName, const SafeString& itemName, SInt32* choice,
                           SInt32* folderChoice, Boolean* applyToAll, const OverwriteFacts* facts = nullptr);
// Window "Resume File" when resuming is possible, else "Overwrite File";
// either shows the two copies' sizes and dates when they are given.
Boolean AskOverwriteFile(Boolean canResume, const SafeString& itemName, SInt32& choice, Boolean& applyToAll,
                         const OverwriteFacts* facts = nullptr);
// The line of one copy: its size in bytes and its modification date, each
// "not known" where it is not.
String255 OverwriteFactsLine(const SafeString& form, SInt64 size, double date);
Boolean AskMergeFolder(const SafeString& itemName, SInt32& choice, Boolean& applyToAll);
// No apply-to-all: the preference is left alone.
Boolean AskOverwriteFileWithFolder(const SafeString& itemName, SInt32& choice);

// The certificate windows (nib "Certificate"): "Untrusted Certificate"
// asks whether to trust a certificate that did not verify (true when the
// user chose to), "Changed Certificate" tells of one that is not the one
// trusted for the server (always false). Both show the fingerprint (control
// 2), subject (3), issuer (4) and dates (5, 6); the second also the trusted
// fingerprint (10). False too when no window can be shown.
struct CertificateQuestion;
Boolean RunCertificateWindow(const CertificateQuestion& question);

// Installs the windows as the prompts of the FTP and ssh logins, the HTTP
// authentication and the sessions' overwrite question.
void InstallPromptWindows();
// The start-up procedure doing the same (module code -93), and its
// registration.
OSStatus PromptWindowsStartup(SInt32& moduleCode);
void RegisterPromptWindowsStartup();
