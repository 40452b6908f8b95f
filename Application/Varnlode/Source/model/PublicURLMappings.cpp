/*
 * Turns an item's private URL into its public one by finding the mapping that covers it, cutting
 * the private base off its path and appending the rest to the public base. The list gMappings is
 * the shared state: loading creates it, saving writes it out and releases it, and the lookup and
 * editing functions do nothing useful while it is nil. GetPublicURL ties the parts together: it
 * looks up, lets PublicURLWindow ask if needed, stores the answer and looks up again. The window
 * passes field text through FolderURLFromField, both to enable OK and to produce the result.
 */
#include "model/PublicURLMappings.h"

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFPreferences.h"
#include "core/MyCFBasics.h"
#include "core/MyStringUtils.h"
#include "core/MyStrings.h"
#include "core/StartupRegistry.h"
#include "model/Preferences.h"
#include "model/URLStrings.h"
#include "model/URLTextServices.h"
#include "toolkit/MyEditText.h"

namespace {

// Used for reading; SavePublicURLMappings spells the same key as a literal, so the two must change
// together or the list is lost between runs.
const String255 kMappingsPrefKey("PublicURLMappings");
const CFStringRef kPrivateBaseKey = CFSTR("PrivateBaseURL");
const CFStringRef kPublicBaseKey = CFSTR("PublicBaseURL");

const ControlID kPrivateField = {kPublicURLControlSignature, 1};
const ControlID kPublicField = {kPublicURLControlSignature, 2};
const ControlID kOKButton = {kPublicURLControlSignature, 3};

// A remainder longer than any path: every match beats it.
constexpr SInt32 kNoMatchLength = 32767;

// Owned here. Every function that uses it must allow for nil, its state before loading and after
// saving.
CFMutableArrayRef gMappings = nullptr;

// Splits a URL once, in its constructor. The other fields mean something only when valid is true,
// so check that first.
struct ParsedURL {
    ProtocolKind protocol = 0;
    ActionKind action = 0;
    String255 host, user, password;
    String2502 path;
    Boolean valid = false;
    explicit ParsedURL(const SafeString& url) {
        valid = ParseURL(url, protocol, action, host, path, user, password);
    }
};

// The result is borrowed from the dictionary: do not release it, and do not use it after the
// mapping leaves the list. A missing key and a value of another type both give nil, which protects
// callers from damaged preferences.
CFStringRef StringValue(CFDictionaryRef mapping, CFStringRef key) {
    CFTypeRef value = CFDictionaryGetValue(mapping, key);
    return value != nullptr && CFGetTypeID(value) == CFStringGetTypeID() ? static_cast<CFStringRef>(value)
                                                                         : nullptr;
}

// The path of the URL below the private base, without the "/" that joins
// them (a base stored without its trailing "/" leaves one, which would make
// the rest an absolute path and lose the public base's folder).
Boolean RelativePath(const SafeString& url, const SafeString& privateBase, SafeString& relative) {
    // Both objects must outlive the string views below, which point into their paths.
    ParsedURL item(url), base(privateBase);
    if (!item.valid || !base.valid)
        return false;
    const std::string_view path = item.path.View(), prefix = base.path.View();
    if (path.substr(0, prefix.size()) != prefix)
        return false;
    // Cannot run past the end, since the comparison above proved that the path is at least as long
    // as the prefix.
    std::string_view rest = path.substr(prefix.size());
    // With a base path ending in "www" and an item ending in "www/a.html" the rest is "/a.html",
    // and this leaves "a.html". An item equal to the base leaves an empty text, which still counts
    // as success.
    while (!rest.empty() && rest.front() == '/')
        rest.remove_prefix(1);
    relative.Assign(rest);
    return true;
}

// A field's text as a folder URL (text without a scheme is FTP); false when
// it is none.
Boolean FolderURLFromField(const SafeString& text, SafeString& url) {
    String2502 work = TrimWhitespace(text);
    if (work.Empty())
        return false;
    // Its answer only tells whether the text named its scheme; text without
    // one is an FTP URL, which the parse below judges.
    (void)URLFromTextDefaultingToFTP(work);
    ParsedURL parsed(work);
    if (!parsed.valid || !IsListAction(parsed.action))
        return false;
    // Rebuilding from the parts fixes the action to LI and passes an empty password, so one typed
    // into the field does not reach the stored mapping.
    BuildURL(url, parsed.protocol, kActionLI, parsed.host, parsed.path, parsed.user, String15(),
             kURLPlaceholderMode);
    return !url.Empty();
}

// What the window shows of a URL: a file's folder, plain, without code,
// permissions or password.
void FieldText(const SafeString& url, SafeString& text) {
    // Emptied first so that an empty URL clears the caller's buffer, which RunDialog reuses for
    // both fields.
    text.length = 0;
    if (url.Empty())
        return;
    String2502 shown(url);
    if (IsDownloadAction(URLCodeAction(url))) {
        String2502 parent;
        if (GetParentFolderURL(url, parent))
            shown.Assign(parent);
    }
    CopyPlainURL(shown, text);
}

} // namespace

// --- The list ---------------------------------------------------------------------

Boolean FindPublicURLMapping(const SafeString& url, SafeString& privateBase, SafeString& publicBase) {
    // One pass over the list keeps the best candidate so far in taken and its unmatched length in
    // best. The two results are written only on success.
    ParsedURL item(url);
    if (!item.valid || gMappings == nullptr)
        return false;
    CFDictionaryRef taken = nullptr;
    SInt32 best = kNoMatchLength;
    const CFIndex count = CFArrayGetCount(gMappings);
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef element = CFArrayGetValueAtIndex(gMappings, i);
        if (element == nullptr || CFGetTypeID(element) != CFDictionaryGetTypeID())
            return false;
        auto* mapping = static_cast<CFDictionaryRef>(element);
        CFStringRef privateText = StringValue(mapping, kPrivateBaseKey);
        if (privateText == nullptr)
            return false;
        String2502 base;
        CFStringToPascalString(privateText, base);
        ParsedURL candidate(base);
        if (!candidate.valid)
            return false;
        // Host names are compared without regard to case, user names exactly: "Ann" and "ann" are
        // different accounts.
        if (candidate.protocol != item.protocol || !EqualStringsIgnoringCase(candidate.host, item.host) ||
            candidate.user.View() != item.user.View())
            continue;
        // An empty base path covers the whole account. It ends the search at once, even if a
        // deeper match was already found earlier in the list.
        if (candidate.path.Empty()) {
            taken = mapping;
            break;
        }
        const std::string_view path = item.path.View(), prefix = candidate.path.View();
        // substr clamps its length, so an item path shorter than the prefix simply compares
        // unequal.
        if (path.substr(0, prefix.size()) != prefix)
            continue;
        const SInt32 rest = SInt32(path.size() - prefix.size());
        // For "www/blog/2024/post.html" the base "www/" leaves 19 characters and "www/blog/"
        // leaves 14, so the deeper one wins. The strict comparison keeps the earlier of two equal
        // matches.
        if (rest < best) {
            best = rest;
            taken = mapping;
        }
        // Nothing can leave less than an exact match, so the rest of the list need not be read.
        if (rest == 0)
            break;
    }
    if (taken == nullptr)
        return false;
    CFStringRef privateText = StringValue(taken, kPrivateBaseKey);
    CFStringRef publicText = StringValue(taken, kPublicBaseKey);
    if (privateText == nullptr || publicText == nullptr)
        return false;
    CFStringToPascalString(privateText, privateBase);
    CFStringToPascalString(publicText, publicBase);
    return true;
}

// Steps over malformed entries, whereas FindPublicURLMapping gives up at the first one.
void RemovePublicURLMapping(const SafeString& url) {
    if (gMappings == nullptr)
        return;
    const CFIndex count = CFArrayGetCount(gMappings);
    for (CFIndex i = 0; i < count; ++i) {
        CFTypeRef element = CFArrayGetValueAtIndex(gMappings, i);
        if (element == nullptr || CFGetTypeID(element) != CFDictionaryGetTypeID())
            continue;
        CFStringRef privateText = StringValue(static_cast<CFDictionaryRef>(element), kPrivateBaseKey);
        if (privateText == nullptr)
            continue;
        String2502 base;
        CFStringToPascalString(privateText, base);
        if (EqualURLs(base, url)) {
            // Removal shifts the later entries down and makes count stale, so the loop must end
            // here.
            CFArrayRemoveValueAtIndex(gMappings, i);
            return;
        }
    }
}

void SetPublicURLMapping(const SafeString& privateBase, const SafeString& publicBase) {
    if (gMappings == nullptr)
        return;
    // Removing first keeps a single entry per private folder; the new pair then goes to the end of
    // the list, which matters because order decides some lookups.
    RemovePublicURLMapping(privateBase);
    CFStringRef privateText = nullptr, publicText = nullptr;
    MyCFStringCreateWithPascalString(privateBase, privateText);
    MyCFStringCreateWithPascalString(publicBase, publicText);
    if (privateText != nullptr && publicText != nullptr) {
        const void* keys[] = {kPrivateBaseKey, kPublicBaseKey};
        const void* values[] = {privateText, publicText};
        CFDictionaryRef mapping = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                     &kCFTypeDictionaryValueCallBacks);
        if (mapping != nullptr) {
            CFArrayAppendValue(gMappings, mapping);
            // The array retains the dictionary and the dictionary retains its strings through the
            // CFType callbacks, so the references created here are given up.
            CFRelease(mapping);
        }
    }
    SafeCFRelease(privateText);
    SafeCFRelease(publicText);
}

// --- Public URLs ------------------------------------------------------------------

Boolean GetPublicURL(const SafeString& url, Boolean edit, SafeString& publicURL) {
    String2502 privateBase, publicBase;
    Boolean found = FindPublicURLMapping(url, privateBase, publicBase);
    if (!found || edit) {
        auto* window = new PublicURLWindow;
        // Destroy is called only after a successful Create, since a failed one has already
        // disposed of the object.
        if (window->Create(edit) == noErr) {
            String2502 privateText(url), publicText;
            if (found)
                publicText.Assign(publicBase);
            if (window->RunDialog(privateText, publicText)) {
                if (edit)
                    RemovePublicURLMapping(url);
                SetPublicURLMapping(privateText, publicText);
                // Looked up again because the user may have typed a private folder that does not
                // cover this item; found then turns false. After a cancelled edit, the mapping
                // found before stays in use.
                found = FindPublicURLMapping(url, privateBase, publicBase);
            }
            window->Destroy();
        }
    }
    if (!found)
        return false;
    String2502 relative;
    if (!RelativePath(url, privateBase, relative))
        return false;
    String2502 result(publicBase);
    // Nothing is appended when the item is the private base itself; its public URL is then the
    // public base.
    if (!relative.Empty())
        AppendURLPathComponent(result, relative, false);
    if (result.Empty())
        return false;
    SetURLCodeAction(result, URLCodeAction(url));
    publicURL.Assign(result);
    return true;
}

Boolean GetPublicWebURL(const SafeString& url, SafeString& publicURL) {
    // A separate buffer keeps publicURL untouched when the mapping leads to something other than a
    // web address.
    String2502 candidate;
    if (!GetPublicURL(url, false, candidate))
        return false;
    ParsedURL parsed(candidate);
    if (!parsed.valid || !IsHTTPProtocol(parsed.protocol))
        return false;
    publicURL.Assign(candidate);
    return true;
}

// --- Start-up and quit --------------------------------------------------------------

OSStatus LoadPublicURLMappings(SInt32&) {
    // Allows loading again without a save in between; edits made since the last save are dropped.
    SafeCFRelease(gMappings);
    gMappings = nullptr;
    CFArrayRef stored = GetPrefArray(kMappingsPrefKey);
    // Editing needs a mutable array of its own. Without a stored array the list starts empty, with
    // callbacks that retain its elements.
    gMappings = stored != nullptr ? CFArrayCreateMutableCopy(nullptr, 0, stored)
                                  : CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    SafeCFRelease(stored);
    return noErr;
}

void SavePublicURLMappings() {
    if (gMappings == nullptr)
        return;
    // The preference gets an immutable snapshot, taken before the list is released below.
    CFArrayRef copy = CFArrayCreateCopy(nullptr, gMappings);
    if (copy != nullptr) {
        CFPreferencesSetAppValue(CFSTR("PublicURLMappings"), copy, kCFPreferencesCurrentApplication);
        CFRelease(copy);
        SchedulePreferencesSave();
    }
    CFRelease(gMappings);
    gMappings = nullptr;
}

CFMutableArrayRef PublicURLMappings() {
    return gMappings;
}

void RegisterPublicURLMappingsStartup() {
    RegisterStartupShutdown(LoadPublicURLMappings, SavePublicURLMappings);
}

// --- PublicURLWindow ----------------------------------------------------------------

OSStatus PublicURLWindow::Create(Boolean edit) {
    if (OSStatus err = CreateFromNib(String255("PublicURL"), String255(edit ? "Edit" : "Add"), nullptr);
        err != noErr)
        return err;
    InstallEditTextFilters(kPrivateField);
    InstallEditTextFilters(kPublicField);
    Reposition(kWindowAlertPositionOnMainScreen);
    return noErr;
}

Boolean PublicURLWindow::RunDialog(SafeString& privateURL, SafeString& publicURL) {
    Reposition(kWindowAlertPositionOnMainScreen);
    // Reset on each run, so that only the OK command can make the result true.
    accepted = false;
    String2502 text;
    FieldText(privateURL, text);
    SetControlTextString(kPrivateField, text);
    FieldText(publicURL, text);
    SetControlTextString(kPublicField, text);
    // Sets the OK button for the initial texts, before the user has changed anything.
    Validate();
    SetFocus(kPrivateField, kControlEditTextPart);
    DoModal();
    if (!accepted)
        return false;
    String2502 privateText, publicText, privateResult, publicResult;
    GetControlTextString(kPrivateField, privateText);
    GetControlTextString(kPublicField, publicText);
    // The texts are parsed again to obtain the coded URLs. The caller's strings are assigned only
    // after both succeed, so a failure never leaves one of them replaced.
    if (!FolderURLFromField(privateText, privateResult) || !FolderURLFromField(publicText, publicResult)) {
        accepted = false;
        return false;
    }
    privateURL.Assign(privateResult);
    publicURL.Assign(publicResult);
    return true;
}

void PublicURLWindow::Validate() {
    // Only the yes or no of the parse counts here, so both calls share url as scratch space.
    String2502 privateText, publicText, url;
    GetControlTextString(kPrivateField, privateText);
    GetControlTextString(kPublicField, publicText);
    SetControlEnabled(kOKButton, FolderURLFromField(privateText, url) && FolderURLFromField(publicText, url));
}

OSStatus PublicURLWindow::HandleEvent(EventHandlerCallRef call, EventRef event) {
    // Each edit in either field rechecks both, since OK depends on the pair.
    if (GetEventClass(event) == kEventClassTextField && GetEventKind(event) == kEventTextDidChange) {
        Validate();
        return noErr;
    }
    return MyWindow::HandleEvent(call, event);
}

// Only ends the modal loop and records the answer in accepted; RunDialog then reads the fields,
// and GetPublicURL destroys the window. A false result lets HandleCommand pass the command on to
// MyWindow.
Boolean PublicURLWindow::ProcessCommand(MenuCommand command) {
    switch (command) {
    case 'ok  ':
        accepted = true;
        EndModal();
        return true;
    case 'not!':
        accepted = false;
        EndModal();
        return true;
    default:
        return false;
    }
}

Boolean PublicURLWindow::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    return ProcessCommand(command.commandID) || MyWindow::HandleCommand(command, modifiers, menuContext);
}

void PublicURLWindow::Close() {
    // Outside a modal run there is no loop to end, so the request is ignored.
    if (IsModal())
        ProcessCommand('not!');
}
