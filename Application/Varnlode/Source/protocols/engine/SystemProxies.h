// The system's proxies for new sessions. The program has no proxy settings of
// its own: the desktop's (ftp_proxy, http_proxy, https_proxy, no_proxy; see
// SystemConfiguration.h) say whether a connection goes through an FTP proxy
// (FTP) or a web proxy (the protocols over HTTP), unless the host is listed
// as an exception. An FTP proxy's account and password come from the
// keychain item of kind 'ftpx' for the proxy host.
//
// Web proxies by scheme: the clear schemes (http, webdav) go to the HTTP
// proxy, which is asked for whole URLs; the TLS schemes (https, webdavs,
// s3, cf, gs) go to the HTTPS proxy, which is asked with CONNECT for a tunnel
// to the server, and TLS is spoken with the server itself, whose certificate
// is checked as without a proxy. A TLS request never goes to the HTTP proxy:
// handed an "http://" URL it would fetch it in the clear, or refuse it.
//
// Nothing here reports an error: missing settings, no keychain item or a
// keychain failure mean no proxy, or a proxy without account.
#pragma once

#include "macbinary/SafeString.h"
#include "protocols/engine/ProtocolSession.h"

// True when the FTP proxy is on and its host was read; the port is 0 when
// the settings name none.
Boolean GetSystemFTPProxy(SafeString& host, UInt16& port);
// GetSystemFTPProxy, then the proxy's account and password from the
// keychain (kept as they were when there is no item), then ":port" on the
// host when there is a port.
Boolean GetSystemFTPProxyWithAccount(SafeString& host, SafeString& user, SafeString& password);
// The first 'ftpx' item of the host (any port): its account and password.
// Failures leave both as they were.
void GetProxyKeychainPassword(const SafeString& host, SafeString& user, SafeString& password);
// The web proxies: true with the host and, when the settings name one, ":"
// and the port.
Boolean GetSystemHTTPProxy(SafeString& host);
Boolean GetSystemHTTPSProxy(SafeString& host);
// True when the host (a ":port" is ignored) must be reached directly: a host
// without a dot when simple host names are excluded, or a host that equals
// an exception entry or ends with "." and the entry (a leading "*." or "."
// of the entry ignored; letter case counts).
Boolean ProxyExceptionMatches(const SafeString& host);

// The proxy choice of a new session (the engine calls it through
// SetProxyChoice): fills the proxy host (with ":port"), user and password
// and sets via proxy, or leaves them empty. A web proxy's user and password
// are the account its settings name, which a proxy that asks for one is
// given.
void ChooseSessionProxy(ProtocolSession& session);
// Installs ChooseSessionProxy as the engine's proxy choice.
void InstallSystemProxies();
