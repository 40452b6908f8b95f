// Collation of Unicode text for names shown to the user.
#pragma once

#include "CoreFoundation/CFBase.h"

#include <string>

using UCCollateOptions = UInt32;
enum : UCCollateOptions {
    kUCCollateComposedInsensitiveMask = 0x2,
    kUCCollateWidthInsensitiveMask = 0x4,
    kUCCollateCaseInsensitiveMask = 0x8,
    kUCCollateDiacritInsensitiveMask = 0x10,
    kUCCollatePunctuationSignificantMask = 0x8000,
    kUCCollateDigitsOverrideMask = 0x10000,
    kUCCollateDigitsAsNumberMask = 0x20000,
};

// Compares two texts in the root locale's order. Diacritics always count
// unless kUCCollateDiacritInsensitiveMask is given; punctuation is ignored
// unless kUCCollatePunctuationSignificantMask is given; with
// kUCCollateDigitsAsNumberMask runs of digits compare by value. equivalent
// tells whether the texts are equal under the options; order is below,
// equal to or above 0. Returns paramErr for missing arguments and
// coreFoundationUnknownErr when no collator is available.
OSStatus UCCompareTextDefault(UCCollateOptions options, const UniChar* text1Ptr, UniCharCount text1Length,
                              const UniChar* text2Ptr, UniCharCount text2Length, Boolean* equivalent,
                              SInt32* order);

// The text's collation key under the options (as UCCompareTextDefault reads
// them): two keys compared as byte strings order as their texts compare,
// equal keys for equivalent texts; so a list sorted often is collated once
// per text. paramErr for a missing text, coreFoundationUnknownErr when no
// collator is available.
OSStatus UCGetCollationKeyDefault(UCCollateOptions options, const UniChar* text, UniCharCount length,
                                  std::string& key);
