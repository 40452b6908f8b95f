/*
 * Builds toolbars and their items from property-list descriptions, and looks up items in toolbars
 * that exist. CreateToolbarFromPlist reads and checks a description and hands back the toolbar
 * with its identifier lists and item dictionary. The caller keeps that dictionary and passes it to
 * CreateToolbarItem, which makes one item for an identifier. Values read from a dictionary are
 * borrowed, so whatever must outlive the description is retained before it is released.
 */
#include "toolkit/MyToolbars.h"

#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/Icons.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"
#include "core/MyTextHelpers.h"
#include "toolkit/MyBundleResources.h"

namespace {

// Gives null both for a missing key and for a value of another type, so a malformed entry is
// treated like an absent one. The result is borrowed from the dictionary and needs a retain to
// outlive it.
template <class T> T Typed(CFDictionaryRef dict, CFStringRef key, CFTypeID type) {
    CFTypeRef value = CFDictionaryGetValue(dict, key);
    return value != nullptr && CFGetTypeID(value) == type ? static_cast<T>(value) : nullptr;
}

// A missing key or a value that is not a boolean counts as false.
Boolean IsTrue(CFDictionaryRef dict, CFStringRef key) {
    auto value = Typed<CFBooleanRef>(dict, key, CFBooleanGetTypeID());
    return value != nullptr && CFBooleanGetValue(value);
}

// The icon of the creator and type codes, the generic document icon when
// icon services have none (as the program's icon cache answers a miss).
IconRef IconOfCodes(OSType creator, OSType type) {
    // The caller owns the icon returned and has to release it. Null comes back when the generic
    // icon cannot be had either.
    IconRef icon = nullptr;
    if (GetIconRef(kOnSystemDisk, creator, type, &icon) == noErr)
        return icon;
    if (GetIconRef(kOnSystemDisk, kSystemIconsCreator, kGenericDocumentIcon, &icon) == noErr)
        return icon;
    return nullptr;
}

} // namespace

// On success the caller owns the toolbar, the lists and the item dictionary, and must release
// each. On failure the lists and dictionary are null, but the toolbar argument is left as it was,
// so the status has to be checked before using it.
OSStatus CreateToolbarFromPlist(const SafeString& name, CFArrayRef& allowed, CFArrayRef& defaults,
                                CFArrayRef& selectable, CFDictionaryRef& items, HIToolbarRef& toolbar,
                                Boolean& neverConfigured) {
    allowed = defaults = selectable = nullptr;
    items = nullptr;
    String255 resource(name);
    // The name "Main" reads the resource "Main.toolbar".
    resource.Append(".toolbar");
    CFDictionaryRef description = nullptr;
    OSStatus err = ReadDictionaryResource(resource, description);
    if (err != noErr)
        return err;
    auto identifier = Typed<CFStringRef>(description, CFSTR("ToolbarIdentifier"), CFStringGetTypeID());
    auto allowedList =
        Typed<CFArrayRef>(description, CFSTR("AllowedToolbarItemIdentifiers"), CFArrayGetTypeID());
    auto defaultList =
        Typed<CFArrayRef>(description, CFSTR("DefaultToolbarItemIdentifiers"), CFArrayGetTypeID());
    auto selectableList =
        Typed<CFArrayRef>(description, CFSTR("SelectableToolbarItemIdentifiers"), CFArrayGetTypeID());
    auto itemDescriptions =
        Typed<CFDictionaryRef>(description, CFSTR("ToolbarItems"), CFDictionaryGetTypeID());
    // The selectable list is optional: its absence is accepted, but a value that is not an array
    // rejects the description as the missing required entries do.
    if (identifier == nullptr || allowedList == nullptr || defaultList == nullptr ||
        itemDescriptions == nullptr ||
        (CFDictionaryGetValue(description, CFSTR("SelectableToolbarItemIdentifiers")) != nullptr &&
         selectableList == nullptr)) {
        CFRelease(description);
        return coreFoundationUnknownErr;
    }
    // An identifier "Main" gives the preference key "HIToolbar Config Main".
    CFStringRef key = CFStringCreateWithFormat(nullptr, nullptr, CFSTR("HIToolbar Config %@"), identifier);
    CFPropertyListRef saved =
        key != nullptr ? CFPreferencesCopyAppValue(key, kCFPreferencesCurrentApplication) : nullptr;
    // True when no saved configuration was found, and also when the key string could not be made.
    neverConfigured = saved == nullptr;
    SafeCFRelease(saved);
    SafeCFRelease(key);
    // Each flag is a separate bit added at most once, so the sum equals a bitwise or.
    OptionBits attributes = 0;
    if (IsTrue(description, CFSTR("AutoSavesConfig")))
        attributes += kHIToolbarAutoSavesConfig;
    if (IsTrue(description, CFSTR("IsConfigurable")))
        attributes += kHIToolbarIsConfigurable;
    HIToolbarRef made = nullptr;
    err = HIToolbarCreate(identifier, attributes, &made);
    if (err == noErr) {
        // These still belong to the description, which is released below, so each needs its own
        // reference to survive for the caller.
        CFRetain(allowedList);
        CFRetain(defaultList);
        CFRetain(itemDescriptions);
        allowed = allowedList;
        defaults = defaultList;
        items = itemDescriptions;
        if (selectableList != nullptr) {
            CFRetain(selectableList);
            selectable = selectableList;
        } else {
            // An empty array stands in for the absent list, so the caller can search and release
            // it like the others.
            selectable = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
        }
        toolbar = made;
    }
    // Reached whether or not the toolbar was created; the references retained above keep the
    // results alive.
    CFRelease(description);
    return err;
}

// Fails when the identifier has no dictionary of its own in the items. The output is written at
// the very end, so it keeps its old value on failure; on success the caller owns the item.
OSStatus CreateToolbarItem(const SafeString& identifier, CFDictionaryRef items, HIToolbarItemRef& item) {
    CFStringRef id = nullptr;
    MyCFStringCreateWithPascalString(identifier, id);
    if (id == nullptr || items == nullptr) {
        SafeCFRelease(id);
        return coreFoundationUnknownErr;
    }
    auto description = Typed<CFDictionaryRef>(items, id, CFDictionaryGetTypeID());
    if (description == nullptr) {
        CFRelease(id);
        return coreFoundationUnknownErr;
    }
    struct Bit {
        CFStringRef key;
        OptionBits value;
    };
    // Maps boolean keys of the description to attribute bits. Each bit may appear in one row,
    // because the loop below adds the values instead of combining them with or.
    static const Bit kBits[] = {
        {CFSTR("AllowDuplicates"), kHIToolbarItemAllowDuplicates},
        {CFSTR("CantBeRemoved"), kHIToolbarItemCantBeRemoved},
        {CFSTR("AnchoredLeft"), kHIToolbarItemAnchoredLeft},
        {CFSTR("IsSeparator"), kHIToolbarItemIsSeparator},
        {CFSTR("SendCmdToUserFocus"), kHIToolbarItemSendCmdToUserFocus},
        {CFSTR("LabelDisabled"), kHIToolbarItemLabelDisabled},
        {CFSTR("Selected"), kHIToolbarItemSelected},
    };
    OptionBits attributes = 0;
    for (const Bit& bit : kBits)
        if (IsTrue(description, bit.key))
            attributes += bit.value;
    HIToolbarItemRef made = nullptr;
    OSStatus err = HIToolbarItemCreate(id, attributes, &made);
    // Released before the status is looked at, so the success and failure paths both drop it.
    CFRelease(id);
    if (err != noErr)
        return err;
    // The entries from here on are optional: one that is missing or of the wrong type is skipped
    // and the item is still made.
    if (auto command = Typed<CFStringRef>(description, CFSTR("CommandID"), CFStringGetTypeID()))
        HIToolbarItemSetCommandID(made, CFStringToFourCharCode(command));
    if (auto label = Typed<CFStringRef>(description, CFSTR("Label"), CFStringGetTypeID()))
        HIToolbarItemSetLabel(made, label);
    if (auto tip = Typed<CFStringRef>(description, CFSTR("ToolTip"), CFStringGetTypeID()))
        HIToolbarItemSetHelpText(made, tip, nullptr);
    auto creator = Typed<CFStringRef>(description, CFSTR("IconCreator"), CFStringGetTypeID());
    // The creator decides whether an icon is set at all. An icon type without a creator is
    // ignored, while a creator without a type is looked up with type 0.
    if (creator != nullptr) {
        auto type = Typed<CFStringRef>(description, CFSTR("IconType"), CFStringGetTypeID());
        IconRef icon =
            IconOfCodes(CFStringToFourCharCode(creator), type != nullptr ? CFStringToFourCharCode(type) : 0);
        if (icon != nullptr) {
            HIToolbarItemSetIconRef(made, icon);
            // Drops the reference obtained from IconOfCodes once the item has been given the icon.
            ReleaseIconRef(icon);
        }
    }
    item = made;
    return noErr;
}

// Leaves the output alone and returns false when the window has no toolbar or the call fails. The
// toolbar found is not retained for the caller.
Boolean MyGetWindowToolbar(WindowRef window, HIToolbarRef& toolbar) {
    HIToolbarRef found = nullptr;
    if (GetWindowToolbar(window, &found) != noErr || found == nullptr)
        return false;
    toolbar = found;
    return true;
}

// Takes the first item whose identifier matches exactly, including case. The output is unchanged
// when nothing matches.
Boolean FindToolbarItemByIdentifier(HIToolbarRef toolbar, const SafeString& identifier,
                                    HIToolbarItemRef& item) {
    CFArrayRef items = nullptr;
    if (HIToolbarCopyItems(toolbar, &items) != noErr || items == nullptr)
        return false;
    CFStringRef wanted = nullptr;
    MyCFStringCreateWithPascalString(identifier, wanted);
    Boolean found = false;
    // If the wanted string could not be made, the loop is skipped and the result is false.
    for (CFIndex i = 0; wanted != nullptr && i < CFArrayGetCount(items) && !found; ++i) {
        auto candidate = static_cast<HIToolbarItemRef>(const_cast<void*>(CFArrayGetValueAtIndex(items, i)));
        CFStringRef id = nullptr;
        if (HIToolbarItemCopyIdentifier(candidate, &id) == noErr && id != nullptr) {
            if (CFStringCompare(id, wanted, 0) == kCFCompareEqualTo) {
                // Not retained, and the array holding it is released below, so the caller relies
                // on the toolbar to keep the item alive.
                item = candidate;
                found = true;
            }
            CFRelease(id);
        }
    }
    SafeCFRelease(wanted);
    CFRelease(items);
    return found;
}

void GetToolbarItemIdentifier(HIToolbarItemRef item, SafeString& identifier) {
    // Emptied first, so a failed lookup leaves an empty string instead of the caller's old text.
    identifier.length = 0;
    CFStringRef id = nullptr;
    if (HIToolbarItemCopyIdentifier(item, &id) == noErr && id != nullptr) {
        CFStringToPascalString(id, identifier);
        CFRelease(id);
    }
}

void SafeReleaseToolbar(HIToolbarRef toolbar) {
    // CFRelease does not accept null, so the test lets callers pass a toolbar that was not made.
    if (toolbar != nullptr)
        CFRelease(toolbar);
}
