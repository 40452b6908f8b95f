// Toolbar items as reference-counted records.
#include "HIToolbox/HIToolbar.h"

#include "HIToolbox/HIToolboxInternal.h"

struct OpaqueHIToolbarItemRef : CFObject {
    OpaqueHIToolbarItemRef() : CFObject(kCFTypeIDToolbarItem) { RegisterLiveObject(this); }
    ~OpaqueHIToolbarItemRef() override {
        ForgetLiveObject(this);
        if (identifier != nullptr)
            CFRelease(identifier);
        if (label != nullptr)
            CFRelease(label);
    }
    std::string Describe() const override { return "<HIToolbarItem>"; }
    CFStringRef identifier = nullptr;
    CFStringRef label = nullptr;
    bool enabled = true;
};

namespace {
HIToolbarItemRef Live(HIToolbarItemRef item) {
    return item != nullptr && LiveObject(item) ? item : nullptr;
}
} // namespace

OSStatus HIToolbarItemCreate(CFStringRef identifier, OptionBits, HIToolbarItemRef* outItem) {
    if (outItem == nullptr || identifier == nullptr)
        return paramErr;
    auto* item = new OpaqueHIToolbarItemRef;
    item->identifier = CFStringCreateCopy(nullptr, identifier);
    *outItem = item;
    return noErr;
}

OSStatus HIToolbarItemSetEnabled(HIToolbarItemRef item, Boolean enabled) {
    HIToolbarItemRef i = Live(item);
    if (i == nullptr)
        return paramErr;
    i->enabled = enabled;
    return noErr;
}

Boolean HIToolbarItemIsEnabled(HIToolbarItemRef item) {
    HIToolbarItemRef i = Live(item);
    return i != nullptr && i->enabled;
}

OSStatus HIToolbarItemSetLabel(HIToolbarItemRef item, CFStringRef label) {
    HIToolbarItemRef i = Live(item);
    if (i == nullptr)
        return paramErr;
    CFStringRef copy = label != nullptr ? CFStringCreateCopy(nullptr, label) : nullptr;
    if (i->label != nullptr)
        CFRelease(i->label);
    i->label = copy;
    return noErr;
}

OSStatus HIToolbarItemCopyLabel(HIToolbarItemRef item, CFStringRef* outLabel) {
    HIToolbarItemRef i = Live(item);
    if (i == nullptr || outLabel == nullptr)
        return paramErr;
    *outLabel = i->label != nullptr ? CFStringCreateCopy(nullptr, i->label) : nullptr;
    return noErr;
}

OSStatus HIToolbarItemCopyIdentifier(HIToolbarItemRef item, CFStringRef* outIdentifier) {
    HIToolbarItemRef i = Live(item);
    if (i == nullptr || outIdentifier == nullptr)
        return paramErr;
    *outIdentifier = CFStringCreateCopy(nullptr, i->identifier);
    return noErr;
}
