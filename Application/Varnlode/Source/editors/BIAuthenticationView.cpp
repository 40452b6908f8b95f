/*
 * Keeps the user and password fields in step with the bookmark's URL and the keyring. Store does
 * the main work: it puts the fields into the URL, refreshes the cached account list, fills the
 * fields from it where allowed and writes the URL back. Load goes the other way, and Commit puts
 * the password into the keyring. The cached list belongs to the last protocol, host and user
 * searched, so UpdateKeychainAccounts must run before either Find method, which match against that
 * list and that protocol.
 */
#include "editors/BIAuthenticationView.h"

#include "VarnlodeKit/VLSimpleOutput.h"
#include "CoreFoundation/CFBundle.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyHostHelpers.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "editors/BIServerView.h"
#include "model/Keychain.h"
#include "model/URLStrings.h"
#include "toolkit/MyEditText.h"
#include "toolkit/MyHITextField.h"

namespace {

HIObjectClassRef gClasses[4] = {};

// One class under the four ids, whose nib windows differ.
const ComponentClass kAuthenticationClasses[] = {
    {kAuthenticationComponentClassID, ConstructComponent<BIAuthenticationView>},
    {kS3AuthenticationComponentClassID, ConstructComponent<BIAuthenticationView>},
    {kCFAuthenticationComponentClassID, ConstructComponent<BIAuthenticationView>},
    {kGSAuthenticationComponentClassID, ConstructComponent<BIAuthenticationView>}};

OSStatus AuthenticationViewStartup(SInt32& component) {
    // Set before registering, so the caller has this step's code even when registration fails.
    component = kAuthenticationStartupCode;
    return RegisterComponentClasses(kAuthenticationClasses, 4, gClasses);
}

void AuthenticationViewShutdown() {
    UnregisterComponentClasses(gClasses, 4);
}

// The English text is both the key and the default, so a missing translation shows the English.
// The caller owns the string returned and must release it.
CFStringRef Localized(CFStringRef english) {
    return CFBundleCopyLocalizedString(CFBundleGetMainBundle(), english, english, nullptr);
}

// A null or non-string entry reads as an empty string. The index must lie within the array.
String255 ItemText(CFArrayRef array, CFIndex index) {
    CFTypeRef value = CFArrayGetValueAtIndex(array, index);
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID()
               ? PascalStringFromCFString(static_cast<CFStringRef>(value))
               : String255();
}

} // namespace

void BIAuthenticationView::Destroy() {
    SafeCFRelease(accounts);
    accounts = nullptr;
    BIComponentView::Destroy();
}

OSStatus BIAuthenticationView::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // A text change that was turned into a value change ends here; other events go on to the base
    // class.
    return TextChangeToValueChange(event) ? OSStatus(noErr) : BIComponentView::HandleEvent(call, event);
}

OSStatus BIAuthenticationView::Initialize(HIViewRef theView, EventRef event) {
    // Cleared before the base class's step, so if that fails, Destroy finds no list to release.
    lastProtocol = 0;
    lastHost.length = 0;
    lastUser.length = 0;
    accounts = nullptr;
    OSStatus err = BIComponentView::Initialize(theView, event);
    if (err != noErr)
        return err;
    WatchTextFields({kUserFieldID, kPasswordFieldID});
    UpdatePlaceholders();
    return noErr;
}

Boolean BIAuthenticationView::KeyringUsable() {
    // Asked first, because being locked means something only when a service is there.
    if (!IsKeychainAvailable()) {
        ShowMessage(
            String255("No keyring service is running in this session: a password given here is kept only "
                      "until the program quits."));
        return false;
    }
    if (!IsKeychainUnlocked()) {
        ShowMessage(String255("The keyring is locked: passwords are not filled in until it is unlocked."));
        return false;
    }
    // The empty message takes away a warning left from an earlier call, for instance once the
    // keyring has been unlocked.
    ShowMessage(String255());
    return true;
}

Boolean BIAuthenticationView::Store(BookmarkRecord target) {
    // A pasted URL waits whole for the form's rebuild to spread it.
    if (IsPastedURLPending(target))
        return false;
    ProtocolKind p = 0;
    ActionKind a = 0;
    String255 host, user, password;
    String2502 path, url;
    if (!BookmarkParseURL(target, p, a, host, path, user, password))
        return false;
    HIViewRef userField = FindControl(kUserFieldID), passwordField = FindControl(kPasswordFieldID);
    // The fields replace the user and password just parsed; host and path stay the bookmark's.
    GetControlTextString(userField, user);
    GetControlPasswordString(passwordField, password);
    BuildURL(url, GetProtocol(), GetActionKind(), host, path, user, password, kURLPasswordMode);
    // Parses the URL just built, so the search below uses the protocol and host the URL really
    // carries. Returning false here leaves the target's URL unchanged.
    if (!ParseURL(url, p, a, host, path, user, password))
        return false;
    if (KeyringUsable()) {
        // Another server's user is no guide to this one's accounts.
        String255 searchUser = user;
        // Must come before UpdateKeychainAccounts, which overwrites lastProtocol and lastHost.
        // With "alice" left in the field and the host changed from h1 to h2, the search is for any
        // account on h2 instead of alice's.
        if (p != lastProtocol || host.Str() != lastHost.Str())
            searchUser.length = 0;
        UpdateKeychainAccounts(p, host, searchUser);
        ControlRef focus = nullptr;
        // Without a window the focus stays null, which counts as being in neither field.
        if (WindowRef window = GetWindow())
            GetKeyboardFocus(window, &focus);
        String255 foundUser, foundPassword;
        // Filling from the host writes both fields, so it is skipped when either has the focus.
        // Filling from a user writes the password alone, so only the password field's focus stops
        // it. Each fill rebuilds the URL so that it agrees with the fields.
        if (searchUser.Empty()) {
            if (focus != userField && focus != passwordField &&
                FindAccountForHost(host, foundUser, foundPassword)) {
                SetControlTextString(userField, foundUser);
                SetControlPasswordString(passwordField, foundPassword);
                BuildURL(url, p, a, host, path, foundUser, foundPassword, kURLPasswordMode);
            }
        } else if (focus != passwordField && FindPasswordForAccount(host, searchUser, foundPassword)) {
            SetControlPasswordString(passwordField, foundPassword);
            BuildURL(url, p, a, host, path, searchUser, foundPassword, kURLPasswordMode);
        }
    }
    BookmarkSetURL(target, url);
    return true;
}

void BIAuthenticationView::Load(BookmarkRecord source) {
    BookmarkURLParts url;
    if (!SplitBookmarkURL(source, url))
        return;
    SetControlTextString(FindControl(kUserFieldID), url.user);
    TakePastedPassword(source, url.password);
    SetControlPasswordString(FindControl(kPasswordFieldID), url.password);
    // Fills nothing in, but records the protocol, host and user. The next Store for the same
    // server then sees no change of host and searches for the loaded user, not for the host's
    // first account.
    if (KeyringUsable())
        UpdateKeychainAccounts(GetProtocol(), url.host, url.user);
}

void BIAuthenticationView::SetProtocolAndAction(ProtocolKind newProtocol, ActionKind newAction) {
    BIComponentView::SetProtocolAndAction(newProtocol, newAction);
    // Comes after the base class has taken the new protocol, on which the placeholders depend.
    UpdatePlaceholders();
}

void BIAuthenticationView::Commit(BookmarkRecord target) {
    BookmarkURLParts url;
    if (!SplitBookmarkURL(target, url))
        return;
    // The password is read from its field, as the bookmark's URL does not keep it. Without both a
    // user and a password there is nothing to store.
    GetControlPasswordString(FindControl(kPasswordFieldID), url.password);
    if (url.user.Empty() || url.password.Empty())
        return;
    // Without a keyring the password is kept for this run only.
    if (!IsKeychainAvailable()) {
        KeepGivenPassword(url.protocol, url.host, url.user, url.password);
        return;
    }
    // Unlocks only here, when the form is confirmed; Store and Load merely show that the keyring
    // is locked. If unlocking fails, the password is not stored.
    if (!IsKeychainUnlocked() && SetKeychainLocked(false) != noErr)
        return;
    OSStatus err =
        StoreKeychainInternetPassword(KeychainProtocolType(url.protocol), url.host, url.user, url.password);
    if (err != noErr)
        ReportFailure("BIAuthenticationView.Commit", err);
}

Boolean BIAuthenticationView::TakeFocus() {
    return FocusField(kUserFieldID);
}

void BIAuthenticationView::UpdateKeychainAccounts(ProtocolKind p, const SafeString& host,
                                                  const SafeString& user) {
    // Avoids a keyring search at each keystroke. After a search for host h with no user, typing
    // "a", "al", "ali" keeps that list, and lastUser stays empty so the next letter does too.
    // After a search for "alice", changing the user to "bob" searches again.
    if (p == lastProtocol && host.Str() == lastHost.Str() && user.Str() == lastUser.Str())
        return;
    // The accounts found for the host alone serve while a user is typed.
    if (p == lastProtocol && !host.Empty() && host.Str() == lastHost.Str() && !user.Empty() &&
        lastUser.Empty())
        return;
    lastProtocol = p;
    lastHost.Assign(host);
    lastUser.Assign(user);
    // The view owns the list. It is null before the search, so a search that sets none leaves
    // null, which the Find methods take as no accounts.
    SafeCFRelease(accounts);
    accounts = nullptr;
    FindKeychainItemsByServerAndAccount(KeychainProtocolType(p), host, user, accounts);
}

// The item's server names the same server and port as the host: a missing
// port is the protocol's own on both sides, so "h" and "h:21" match on
// ftp, and "h" never matches "h:2222".
Boolean BIAuthenticationView::ServerMatches(const SafeString& host, CFIndex item) {
    // The default port comes from the protocol the list was fetched for. Host names are compared
    // without regard to letter case.
    UInt16 defaultPort = UInt16(DefaultPortForProtocol(lastProtocol));
    String255 wantHost, itemHost;
    UInt16 wantPort = 0, itemPort = 0;
    SplitHostPortWithDefault(host, defaultPort, wantHost, wantPort);
    SplitHostPortWithDefault(ItemText(accounts, item * 3), defaultPort, itemHost, itemPort);
    return wantPort == itemPort && EqualStringsIgnoringCase(wantHost, itemHost);
}

Boolean BIAuthenticationView::FindAccountForHost(const SafeString& host, SafeString& user,
                                                 SafeString& password) {
    if (accounts == nullptr)
        return false;
    // Each item takes three entries: six entries are two items, and item 1 has its server at index
    // 3, its account at 4 and its password at 5. The first match wins; without one, user and
    // password stay untouched.
    CFIndex count = CFArrayGetCount(accounts) / 3;
    for (CFIndex i = 0; i < count; ++i)
        if (ServerMatches(host, i)) {
            user.Assign(ItemText(accounts, i * 3 + 1));
            password.Assign(ItemText(accounts, i * 3 + 2));
            return true;
        }
    return false;
}

Boolean BIAuthenticationView::FindPasswordForAccount(const SafeString& host, const SafeString& user,
                                                     SafeString& password) {
    if (accounts == nullptr)
        return false;
    CFIndex count = CFArrayGetCount(accounts) / 3;
    for (CFIndex i = 0; i < count; ++i)
        if (ServerMatches(host, i) && ItemText(accounts, i * 3 + 1).Str() == user.Str()) {
            password.Assign(ItemText(accounts, i * 3 + 2));
            return true;
        }
    return false;
}

void BIAuthenticationView::UpdatePlaceholders() {
    // Both stay null for protocols that fit neither branch. The strings set below are owned here
    // and released once the fields have been given them.
    CFStringRef user = nullptr, password = nullptr;
    if (IsFTPProtocol(GetProtocol())) {
        user = Localized(CFSTR("anonymous"));
        password = Localized(CFSTR("anonymous@example.com"));
    } else if (GetProtocol() >= kProtocolSFTP && GetProtocol() <= kProtocolSCP) {
        user = VLCopyUserName();
        password = Localized(CFSTR("leave blank for public key authentication"));
    }
    SetTextFieldPlaceholder(FindControl(kUserFieldID), user);
    SetTextFieldPlaceholder(FindControl(kPasswordFieldID), password);
    SafeCFRelease(user);
    SafeCFRelease(password);
}

void RegisterAuthenticationViewStartup() {
    // The base component's startup is registered ahead of the classes built on it.
    RegisterComponentBaseStartup();
    RegisterStartupShutdown(AuthenticationViewStartup, AuthenticationViewShutdown);
}
