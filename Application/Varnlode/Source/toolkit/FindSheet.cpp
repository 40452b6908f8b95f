/*
 * Fills the find sheet from the find scrap and the wrap preference, and writes both back when OK
 * is chosen. Cancel stores nothing. In both cases HideSheet lets the parent call GetResult while
 * the controls still exist.
 */
#include "toolkit/FindSheet.h"

#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/Scrap.h"
#include "core/MyCFUtilities.h"
#include "toolkit/MyScrapHelpers.h"

namespace {

constexpr ControlID kFindTextID = {'Find', 1};
constexpr ControlID kFindWrapID = {'Find', 2};
constexpr ControlID kFindThirdID = {'Find', 3};

const String255& WrapKey() {
    static const String255 key("FindWrapAround");
    return key;
}

} // namespace

// Any failure to read the preference, such as a key never stored, counts as on.
Boolean GetFindWrapAround() {
    Boolean wrap = true;
    if (GetAppPrefBoolean(WrapKey(), kCFPreferencesCurrentApplication, wrap) != noErr)
        return true;
    return wrap;
}

OSStatus FindSheet::Create() {
    OSStatus err = CreateFromNib(String255("Find"), String255("Find"), nullptr);
    if (err != noErr)
        return err;
    accepted = false;
    SetControlBoolValue(kFindWrapID, GetFindWrapAround());
    // Stays empty when there is no find scrap, so the field then opens blank.
    SafeStr<255> text;
    ScrapRef scrap = nullptr;
    if (GetFindScrap(scrap) == noErr)
        GetScrapString(scrap, text);
    SetControlTextString(kFindTextID, text);
    SetFocus(kFindTextID, kControlEditTextPart);
    return noErr;
}

Boolean FindSheet::GetResult(SafeString& text, Boolean& wrapAround, Boolean& thirdOption) {
    // Returns before touching the outputs, so after Cancel the caller's variables keep their
    // values.
    if (!accepted)
        return false;
    GetControlTextString(kFindTextID, text);
    wrapAround = GetControlBoolValue(kFindWrapID);
    thirdOption = GetControlBoolValue(kFindThirdID);
    return true;
}

Boolean FindSheet::HandleCommand(HICommandExtended& command, UInt32 modifiers, UInt32 menuContext) {
    switch (command.commandID) {
    case 'ok  ': {
        // Set before HideSheet, during which the parent asks for the result.
        accepted = true;
        SafeStr<255> text;
        GetControlTextString(kFindTextID, text);
        ScrapRef scrap = nullptr;
        if (GetFindScrap(scrap) == noErr) {
            // Clearing drops the old text and can replace the scrap reference, hence the address.
            // The put must use the updated one.
            ClearScrap(&scrap);
            PutScrapString(scrap, text);
        }
        SetAppPrefBoolean(WrapKey(), kCFPreferencesCurrentApplication, GetControlBoolValue(kFindWrapID));
        HideSheet(); // tells the parent, which reads the result, then ends the sheet
        return false;
    }
    case 'not!':
        accepted = false;
        HideSheet();
        return false;
    default:
        return MyWindow::HandleCommand(command, modifiers, menuContext);
    }
}
