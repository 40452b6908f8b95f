/*
 * Asks for a new bucket's name and region in a sheet. Create loads it with OK disabled, and each
 * text change then enables OK only while IsValidBucketName accepts the name. The OK command sets
 * the ok flag before hiding the sheet, because the parent calls GetResult during that step.
 * GetResult reads the controls directly, so it must run while they still exist.
 */
#include "transfers/NewS3BucketSheet.h"

#include "toolkit/MyEditText.h"
#include "transfers/S3Bodies.h"

#include <new>

namespace {

constexpr MenuCommand kOKCommand = 'ok  ';
constexpr MenuCommand kCancelCommand = 'not!';

} // namespace

const char* S3RegionOfItem(SInt32 item) {
    switch (item) {
    case 2:
        return "us-west-1";
    case 3:
        return "ap-southeast-1";
    case 4:
        return "EU";
    default:
        return "";
    }
}

OSStatus NewS3BucketSheet(VLNewS3BucketSheet*& sheet) {
    auto* made = new (std::nothrow) VLNewS3BucketSheet;
    if (made == nullptr)
        return memFullErr;
    const OSStatus err = made->Create();
    // A failed Create has already disposed of the object, so deleting it here would free it twice.
    if (err == noErr)
        sheet = made;
    return err;
}

OSStatus VLNewS3BucketSheet::Create() {
    ok = false;
    OSStatus err = CreateFromNib(String255("NewS3Bucket"), String255("Sheet"), nullptr);
    if (err != noErr)
        return err;
    InstallEditTextFilters(kS3BucketNameID);
    // The controls exist only once CreateFromNib has succeeded, so this setup cannot come earlier.
    SetControlEnabled(kS3BucketOKButtonID, false);
    SetFocus(kS3BucketNameID, kControlEditTextPart);
    return noErr;
}

OSStatus VLNewS3BucketSheet::HandleEvent(EventHandlerCallRef call, EventRef event) {
    if (GetEventClass(event) == kEventClassTextField && GetEventKind(event) == kEventTextDidChange) {
        SafeStr<2502> name;
        GetControlTextString(kS3BucketNameID, name);
        SetControlEnabled(kS3BucketOKButtonID, IsValidBucketName(name));
        return noErr;
    }
    return MyWindow::HandleEvent(call, event);
}

Boolean VLNewS3BucketSheet::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case kOKCommand:
        // Return reaches the default button even while it is disabled.
        if (!IsControlEnabled(GetControl(kS3BucketOKButtonID)))
            return true;
        ok = true;
        HideSheet(); // tells the parent, which reads the result, then ends the sheet
        return true;
    case kCancelCommand:
        HideSheet();
        return true;
    default:
        return MyWindow::HandleCommand(command, modifiers, menuContext);
    }
}

Boolean VLNewS3BucketSheet::GetResult(SafeString& name, SafeString& region) {
    if (!ok)
        return false;
    GetControlTextString(kS3BucketNameID, name);
    // The pop-up's value counts from 1: item 2 gives "us-west-1", item 1 the empty text.
    region.Assign(std::string_view(S3RegionOfItem(GetControl32BitValue(kS3BucketRegionID))));
    return true;
}
