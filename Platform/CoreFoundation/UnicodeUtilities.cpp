/*
 * Checks the arguments, turns the option mask into CollationOptions and passes the text to the
 * UTF-16 collation routines. Comparison and key building both get their options from OptionsOf, so
 * a change there affects the two alike.
 */
#include "CoreFoundation/UnicodeUtilities.h"

#include "CoreFoundation/CFInternal.h"

namespace {

CollationOptions OptionsOf(UCCollateOptions options) {
    CollationOptions o;
    o.caseInsensitive = options & kUCCollateCaseInsensitiveMask;
    o.diacriticInsensitive = options & kUCCollateDiacritInsensitiveMask;
    o.widthInsensitive = options & kUCCollateWidthInsensitiveMask;
    o.numeric = options & kUCCollateDigitsAsNumberMask;
    o.punctuationSignificant = options & kUCCollatePunctuationSignificantMask;
    // Set whatever the mask says; the composed-insensitive and digits-override bits are not read
    // here.
    o.canonicalEquivalence = true;
    return o;
}

} // namespace

OSStatus UCCompareTextDefault(UCCollateOptions options, const UniChar* text1Ptr, UniCharCount text1Length,
                              const UniChar* text2Ptr, UniCharCount text2Length, Boolean* equivalent,
                              SInt32* order) {
    // A null pointer with length 0 is accepted as an empty text.
    if ((text1Ptr == nullptr && text1Length > 0) || (text2Ptr == nullptr && text2Length > 0))
        return paramErr;
    int result = 0;
    if (!CollateUTF16(text1Ptr, text1Length, text2Ptr, text2Length, OptionsOf(options), result))
        return coreFoundationUnknownErr;
    // Each output is optional, so a caller may pass null for the one it does not need.
    if (equivalent)
        *equivalent = result == 0;
    if (order)
        *order = result;
    return noErr;
}

OSStatus UCGetCollationKeyDefault(UCCollateOptions options, const UniChar* text, UniCharCount length,
                                  std::string& key) {
    if (text == nullptr && length > 0)
        return paramErr;
    if (!CollationKeyUTF16(text, length, OptionsOf(options), key))
        return coreFoundationUnknownErr;
    return noErr;
}
