// The authentication component of the bookmark editor: the user field (200)
// and the password field (201). It moves the user in and out of the
// bookmark's URL (a bookmark never keeps a password: the URL carries the
// user and an empty password) and fills the fields from the user's keyring
// while the form is edited: a host fills user and password from the first
// account stored for that server, a user fills the password of that
// account. An account matches only on the same server and port (a port not
// given is the protocol's own), so another service's password on the same
// host never fills in. When the editor confirms the form, the password goes
// to the keyring under the URL's server, port and user.
//
// A keyring that is locked or absent is said in the message line; the form
// works on without the fill-in. One class serves the four class ids of the
// general form and the storage services. Main OS thread only.
#pragma once

#include "editors/BIComponentView.h"

#define kAuthenticationComponentClassID CFSTR("com.tamvoro.varnlode.authentication")
#define kS3AuthenticationComponentClassID CFSTR("com.tamvoro.varnlode.authentication.s3")
#define kCFAuthenticationComponentClassID CFSTR("com.tamvoro.varnlode.authentication.cf")
#define kGSAuthenticationComponentClassID CFSTR("com.tamvoro.varnlode.authentication.gs")

enum : SInt32 { kUserFieldID = 200, kPasswordFieldID = 201, kAuthenticationStartupCode = -15 };

class BIAuthenticationView : public BIComponentView {
public:
    void Destroy() override;
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
    void SetProtocolAndAction(ProtocolKind protocol, ActionKind action) override;
    void Commit(BookmarkRecord bookmark) override;
    Boolean TakeFocus() override;

    virtual void UpdateKeychainAccounts(ProtocolKind protocol, const SafeString& host,
                                        const SafeString& user);
    virtual Boolean FindAccountForHost(const SafeString& host, SafeString& user, SafeString& password);
    virtual Boolean FindPasswordForAccount(const SafeString& host, const SafeString& user,
                                           SafeString& password);
    virtual void UpdatePlaceholders();

protected:
    // Whether the keyring can fill in; says so in the message line when not.
    Boolean KeyringUsable();
    Boolean ServerMatches(const SafeString& host, CFIndex item);

    ProtocolKind lastProtocol = 0;
    String255 lastHost;
    String255 lastUser;
    CFMutableArrayRef accounts = nullptr; // server, account, password per item
};

void RegisterAuthenticationViewStartup();
