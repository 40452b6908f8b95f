// Public URL mappings: where the world reads what the program reaches at a
// private folder. An FTP account's folder www may be served by a web server
// at the root of a web address; a mapping pairs that private base URL with
// the public base URL, and an item below the private base has the public URL
// of its path below the public base.
//
// The mappings are a list in the order they were added, each a dictionary
// of "PrivateBaseURL" and "PublicBaseURL" (folder URL strings coded LI,
// without password). It lives in memory from start-up to quit and is kept in
// the preference "PublicURLMappings".
//
// When no mapping covers an item (or the caller asks to edit it) the user is
// asked in the PublicURLWindow, a modal window from the nib "PublicURL".
// Main thread only.
#pragma once

#include "model/ProtocolKinds.h"
#include "toolkit/MyWindow.h"

enum : OSType { kPublicURLControlSignature = 'PURL' };

// The mapping of the URL: one whose private base has an empty path is taken
// when met; otherwise the one whose path leaves the shortest rest of the
// URL's path (the first of equals). A malformed entry ends the lookup with
// false.
Boolean FindPublicURLMapping(const SafeString& url, SafeString& privateBase, SafeString& publicBase);
// Replaces the mapping of the same private folder and appends the pair.
void SetPublicURLMapping(const SafeString& privateBase, const SafeString& publicBase);
// Removes the first mapping whose private base names the URL's item.
void RemovePublicURLMapping(const SafeString& url);
// The public URL of the item (its action kept: a file stays a file), asking
// the user when no mapping is known or the edit flag is set. False when no
// mapping is known afterwards.
Boolean GetPublicURL(const SafeString& url, Boolean edit, SafeString& publicURL);
// GetPublicURL without editing, for opening the item in the web browser: true
// only when the public URL is an http or https URL. A mapping to any other
// scheme (a typo, a file: or an ftp: base) is never handed to the browser.
Boolean GetPublicWebURL(const SafeString& url, SafeString& publicURL);
void RegisterPublicURLMappingsStartup();

// The start-up registry's procedures and the list itself, public for the
// tests: the array is owned by this module (nil outside start-up and quit).
OSStatus LoadPublicURLMappings(SInt32& moduleCode);
void SavePublicURLMappings();
CFMutableArrayRef PublicURLMappings();

class PublicURLWindow : public MyWindow {
public:
    OSStatus HandleEvent(EventHandlerCallRef call, EventRef event) override;
    Boolean HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) override;
    // Closing from the desktop is Cancel.
    void Close() override;

    virtual Boolean ProcessCommand(MenuCommand command);
    // Window "Edit" with the flag, else "Add". On failure the object is gone.
    virtual OSStatus Create(Boolean edit);
    // Shows the two URLs (a file's as its folder), runs the window and, when
    // accepted, gives both back as folder URLs coded LI without password.
    virtual Boolean RunDialog(SafeString& privateURL, SafeString& publicURL);
    // OK is enabled exactly when both fields hold folder URLs.
    virtual void Validate();

protected:
    Boolean accepted = false;
};
