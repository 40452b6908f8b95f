// The server components of the bookmark editor: the host field (100) and
// the port field (101), for the general form and for the storage services
// S3, Google Storage and Cloud Files, which supply a default host and keep a
// loaded host inside the service's domain. The server component writes the
// bookmark's URL afresh (scheme with the form's code, host and port); the
// authentication and path components after it extend that URL.
//
// What the user types is checked at the field: a host with blanks or
// control characters, and a port that is not a number from 1 to 65535, are
// refused with a message and leave the bookmark's URL as it was. A whole
// URL pasted into the host field is split: its host and port go into the
// two fields, its user and path into the bookmark's URL for the components
// after this one, its password to the authentication component (never into
// the bookmark), and the form is re-targeted to the URL's protocol so that
// every component shows its part. Main OS thread only.
#pragma once

#include "editors/BIComponentView.h"

#define kServerComponentClassID CFSTR("com.tamvoro.varnlode.server")
#define kS3ServerComponentClassID CFSTR("com.tamvoro.varnlode.server.s3")
#define kGSServerComponentClassID CFSTR("com.tamvoro.varnlode.server.gs")
#define kCFServerComponentClassID CFSTR("com.tamvoro.varnlode.server.cf")

enum : SInt32 { kServerHostFieldID = 100, kServerPortFieldID = 101, kServerStartupCode = -54 };
enum : SInt32 { kS3DefaultHostString = 20 }; // in string table 9600

class BIServerView : public BIComponentView {
public:
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    OSStatus Initialize(HIViewRef view, EventRef event) override;
    Boolean Store(BookmarkRecord bookmark) override;
    void Load(BookmarkRecord bookmark) override;
    void SetProtocolAndAction(ProtocolKind protocol, ActionKind action) override;
    Boolean TakeFocus() override;

    virtual String255 GetDefaultHost();
    virtual void ConstrainHost(SafeString& host);
    virtual void UpdatePortPlaceholder();

protected:
    // Splits a URL typed or pasted into the host field; true when it was one.
    virtual Boolean TakePastedURL(BookmarkRecord bookmark, const SafeString& text);
};

class BIS3ServerView : public BIServerView {
public:
    String255 GetDefaultHost() override;
    void ConstrainHost(SafeString& host) override;
};

class BIGSServerView : public BIServerView {
public:
    String255 GetDefaultHost() override;
    void ConstrainHost(SafeString& host) override;
};

class BICFServerView : public BIServerView {
public:
    String255 GetDefaultHost() override;
    void ConstrainHost(SafeString& host) override;
};

// The refusal of a host field's text (empty when it is acceptable) and of a
// port field's text (empty text is acceptable: the protocol's port).
String255 CheckHostText(const SafeString& host);
String255 CheckPortText(const SafeString& port, UInt16& value);

// A password that came with a pasted URL waits here, in memory only, for
// the authentication component of the same working bookmark; while a pasted
// URL is being spread over the form the components after the server's write
// nothing, so that its user and path reach them.
void SetPastedPassword(CFDictionaryRef bookmark, const SafeString& password);
Boolean TakePastedPassword(CFDictionaryRef bookmark, SafeString& password);
Boolean IsPastedURLPending(CFDictionaryRef bookmark);
void EndPastedURL(CFDictionaryRef bookmark);

void RegisterServerViewStartup();
