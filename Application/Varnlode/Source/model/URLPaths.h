// The path part of a URL string as text: joining a folder and a name,
// parents, trailing slashes, query parts, whether a web path names a folder,
// whether a request lists its path, and resolving a link found in a page
// against the page's URL. Paths stay in URL form (escapes kept); positions
// are 1-based; results are cut at the receiving string's capacity (2502 for
// paths and URLs). None of these parses a whole URL.
#pragma once

#include "model/ProtocolKinds.h"

enum : SInt32 { kWebFolderExtensionsTable = 9300 }; // web extensions of folders and scripts

// name when the folder is empty or the name stands by itself; the folder less
// one trailing "/" for an empty name; else folder "/" name. "C:\x" becomes
// "C:/x"; dot segments and doubled slashes are removed. A path that does
// not fit the result is never cut: false, with the result empty.
Boolean JoinPath(const SafeString& folder, const SafeString& name, Boolean tilde, SafeString& result);
// The name percent-encoded (also NUL and "/"), then joined without tilde;
// false, the result empty, when it does not fit.
Boolean JoinEncodedPathComponent(const SafeString& folder, const SafeString& name, SafeString& result);
// "/x", "~x" (with the tilde flag), "C:x", "[folder]".
Boolean IsAbsolutePath(const SafeString& path, Boolean tilde);
// "/a/b/" gives "/a", "/a" gives "/", "a" gives "".
void GetParentPath(const SafeString& path, SafeString& parent);
// Cuts the last component off in place; with keepSlash the "/" before it stays.
void ParentFolderPath(SafeString& path, Boolean keepSlash);
void RemoveTrailingSlash(SafeString& path);
// Empty or ending in "/".
Boolean PathEndsWithSlash(const SafeString& path);
SInt32 PositionOfNthSlash(const SafeString& text, SInt32 n);
SInt32 PositionOfNextSlash(const SafeString& text, SInt32 position);
// The "/" that begins the path: the first "/" after "://"; length + 1 when
// there is none; 0 when the text holds no "://".
SInt32 PositionOfPathStart(const SafeString& url);
// Cuts at the first "#", then the first "$", then the first "?".
void StripURLQuery(SafeString& text);
// An http path that names a folder or a script rather than a file.
Boolean WebPathLooksLikeFolder(const SafeString& path);
// Whether a list-or-download request lists the path.
Boolean ShouldListPath(ProtocolKind protocol, const SafeString& path);
Boolean ActionListsPath(ProtocolKind protocol, ActionKind action, const SafeString& path);
// Makes a link found in the page at `base` absolute and removes its dot
// segments (never above its path's start).
void ResolveRelativeURL(const SafeString& base, SafeString& link);
