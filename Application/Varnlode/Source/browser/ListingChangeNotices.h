// The plain steps by which a listing applies item-change notices: whether a
// notice is about the listed server, whether a path lies in a folder, and
// the rewriting of the paths shown under a folder that moved or got a new
// name. Paths are compared by whole components, byte for byte: a notice
// about "/pub" never touches "/public".
#pragma once

#include "HIToolbox/DataBrowser.h"
#include "macbinary/SafeString.h"

#include <string>

class MyDataBrowser;

// A key that two URLs share exactly when EqualURLs holds for them
// (protocol, host with ASCII case folded, user, path with one trailing "/"
// dropped), so that notices and merges match items by hash, not by a scan
// per entry.
std::string ListingURLKey(const SafeString& url);
// Both URLs parse and name the same protocol, host (ASCII case ignored) and
// user (exactly); paths are not looked at.
Boolean SameServerURLs(const SafeString& a, const SafeString& b);
// The path is the folder or lies below it. A trailing "/" on either does not
// count; "/" holds every absolute path, the empty folder nothing.
Boolean ListingPathWithin(const SafeString& path, const SafeString& folder);
// The path with the folder at its front replaced by the new folder, cut at
// 2502 bytes; false, the path unchanged, when it does not lie in the folder.
Boolean ReplaceFolderInPath(SafeString& path, const SafeString& folder, const SafeString& newFolder);
// Gives every item under `item` (all depths; 0 = the whole browser) that
// lies in the old folder the new folder instead, then redraws them as the
// view style shows paths.
void ReplaceDescendantPaths(MyDataBrowser* browser, DataBrowserItemID item, const SafeString& oldPath,
                            const SafeString& newPath);
