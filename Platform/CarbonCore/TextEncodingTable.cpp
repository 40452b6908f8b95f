/*
 * Maps CF string-encoding numbers to names and opens ICU converters that report what they cannot
 * map. A caller holding a number gets its row from FindTextEncodingEntry or its converter name
 * from TextEncodingConverterName, which builds on that lookup, and can pass the name to
 * OpenStrictConverter. The rows are constant and shared by the lookups, so no setup call is needed
 * and row pointers stay valid for the life of the program. Converters are different: each
 * successful open makes a new one that the caller has to close.
 */
#include "CarbonCore/TextEncodingTable.h"

#include "CoreFoundation/CFString.h"

#include <unicode/ucnv.h>

namespace {

// Leaves the error in place for every unmapped character, ignorable or not.
void StopAtEveryUnmapped(const void*, UConverterFromUnicodeArgs*, const UChar*, int32_t, UChar32,
                         UConverterCallbackReason, UErrorCode*) {}

// Row order matters among rows of one encoding, because lookup by number takes the first: Mac
// Roman is reported as "macintosh", while "x-mac-roman" is just a further name for it. Rows of the
// same encoding repeat the same ICU name, so the row found does not change the converter. The
// reverse does not hold: Mac Japanese and Shift_JIS both name the Shift_JIS converter, so a
// converter name does not identify an encoding.
const TextEncodingTableEntry kEncodings[] = {
    {kCFStringEncodingUTF8, nullptr, "UTF-8"},
    {kCFStringEncodingUTF8, nullptr, "UTF8"},
    {kCFStringEncodingUTF16, nullptr, "UTF-16"},
    {kCFStringEncodingUTF16BE, nullptr, "UTF-16BE"},
    {kCFStringEncodingUTF16LE, nullptr, "UTF-16LE"},
    {kCFStringEncodingUTF32, nullptr, "UTF-32"},
    {kCFStringEncodingUTF32BE, nullptr, "UTF-32BE"},
    {kCFStringEncodingUTF32LE, nullptr, "UTF-32LE"},
    {kCFStringEncodingASCII, nullptr, "US-ASCII"},
    {kCFStringEncodingASCII, nullptr, "ASCII"},
    {kCFStringEncodingISOLatin1, nullptr, "ISO-8859-1"},
    {kCFStringEncodingISOLatin1, nullptr, "ISO_8859-1"},
    {kCFStringEncodingISOLatin1, nullptr, "latin1"},
    {kCFStringEncodingNonLossyASCII, nullptr, "X-NONLOSSY-ASCII"},
    {kCFStringEncodingMacRoman, "macintosh", "macintosh"},
    {kCFStringEncodingMacRoman, "macintosh", "x-mac-roman"},
    // Read and written with the Shift_JIS repertoire; the Mac vendor
    // additions are not mapped. Shift_JIS, EUC-JP and Windows Japanese are
    // converted by the tables of JapaneseEncodings.h, not by these ICU
    // converters, whose names serve for their aliases.
    {kCFStringEncodingMacJapanese, "Shift_JIS", "x-mac-japanese"},
    {kCFStringEncodingMacGreek, "x-mac-greek", "x-mac-greek"},
    {kCFStringEncodingMacCyrillic, "x-mac-cyrillic", "x-mac-cyrillic"},
    {kCFStringEncodingMacCentralEurRoman, "x-mac-centraleurroman", "x-mac-centraleurroman"},
    {kCFStringEncodingMacTurkish, "x-mac-turkish", "x-mac-turkish"},
    {kCFStringEncodingISOLatin2, "ISO-8859-2", "ISO-8859-2"},
    {kCFStringEncodingISOLatin3, "ISO-8859-3", "ISO-8859-3"},
    {kCFStringEncodingISOLatin4, "ISO-8859-4", "ISO-8859-4"},
    {kCFStringEncodingISOLatinCyrillic, "ISO-8859-5", "ISO-8859-5"},
    {kCFStringEncodingISOLatinArabic, "ISO-8859-6", "ISO-8859-6"},
    {kCFStringEncodingISOLatinGreek, "ISO-8859-7", "ISO-8859-7"},
    {kCFStringEncodingISOLatinHebrew, "ISO-8859-8", "ISO-8859-8"},
    {kCFStringEncodingISOLatin5, "ISO-8859-9", "ISO-8859-9"},
    {kCFStringEncodingISOLatin6, "ISO-8859-10", "ISO-8859-10"},
    {kCFStringEncodingISOLatinThai, "ISO-8859-11", "ISO-8859-11"},
    {kCFStringEncodingISOLatin7, "ISO-8859-13", "ISO-8859-13"},
    {kCFStringEncodingISOLatin8, "ISO-8859-14", "ISO-8859-14"},
    {kCFStringEncodingISOLatin9, "ISO-8859-15", "ISO-8859-15"},
    {kCFStringEncodingDOSLatinUS, "IBM437", "IBM437"},
    {kCFStringEncodingDOSLatin1, "IBM850", "IBM850"},
    {kCFStringEncodingDOSRussian, "IBM866", "IBM866"},
    {kCFStringEncodingDOSJapanese, "windows-31j", "cp932"},
    {kCFStringEncodingDOSJapanese, "windows-31j", "windows-31j"},
    {kCFStringEncodingWindowsLatin1, "windows-1252", "windows-1252"},
    {kCFStringEncodingWindowsLatin2, "windows-1250", "windows-1250"},
    {kCFStringEncodingWindowsCyrillic, "windows-1251", "windows-1251"},
    {kCFStringEncodingWindowsGreek, "windows-1253", "windows-1253"},
    {kCFStringEncodingWindowsLatin5, "windows-1254", "windows-1254"},
    {kCFStringEncodingWindowsHebrew, "windows-1255", "windows-1255"},
    {kCFStringEncodingWindowsArabic, "windows-1256", "windows-1256"},
    {kCFStringEncodingWindowsBalticRim, "windows-1257", "windows-1257"},
    {kCFStringEncodingWindowsVietnamese, "windows-1258", "windows-1258"},
    {kCFStringEncodingGBK_95, "GBK", "GBK"},
    {kCFStringEncodingGB_18030_2000, "GB18030", "GB18030"},
    {kCFStringEncodingISO_2022_JP, "ISO-2022-JP", "ISO-2022-JP"},
    {kCFStringEncodingISO_2022_KR, "ISO-2022-KR", "ISO-2022-KR"},
    {kCFStringEncodingEUC_JP, "EUC-JP", "EUC-JP"},
    {kCFStringEncodingEUC_CN, "GB2312", "GB2312"},
    {kCFStringEncodingEUC_CN, "GB2312", "EUC-CN"},
    {kCFStringEncodingEUC_TW, "EUC-TW", "EUC-TW"},
    {kCFStringEncodingEUC_KR, "EUC-KR", "EUC-KR"},
    {kCFStringEncodingShiftJIS, "Shift_JIS", "Shift_JIS"},
    {kCFStringEncodingShiftJIS, "Shift_JIS", "SJIS"},
    {kCFStringEncodingKOI8_R, "KOI8-R", "KOI8-R"},
    {kCFStringEncodingKOI8_U, "KOI8-U", "KOI8-U"},
    {kCFStringEncodingBig5, "Big5", "Big5"},
    {kCFStringEncodingBig5_HKSCS_1999, "Big5-HKSCS", "Big5-HKSCS"},
    {kCFStringEncodingHZ_GB_2312, "HZ-GB-2312", "HZ-GB-2312"},
};

} // namespace

// The span takes its length from the array, so a new row needs no count updated elsewhere.
std::span<const TextEncodingTableEntry> TextEncodingTable() {
    return kEncodings;
}

const TextEncodingTableEntry* FindTextEncodingEntry(UInt32 encoding) {
    // A linear scan that stops at the first match; this is what gives the first row of an encoding
    // its special role.
    for (const auto& e : kEncodings)
        if (e.encoding == encoding)
            return &e;
    return nullptr;
}

// Test the result for nullptr before opening a converter with it: ucnv_open takes a null name to
// mean ICU's default converter, not an error.
const char* TextEncodingConverterName(UInt32 encoding) {
    const TextEncodingTableEntry* e = FindTextEncodingEntry(encoding);
    if (e == nullptr)
        return nullptr;
    // A null ICU name marks an encoding that Core Foundation converts itself, not one without a
    // name. UTF-8 has no ICU name, for example, so this gives "UTF-8" from its first row.
    return e->icuName != nullptr ? e->icuName : e->ianaName;
}

// The caller owns the converter and releases it with ucnv_close.
UConverter* OpenStrictConverter(const char* name) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(name, &err);
    // U_FAILURE is false for ICU's warnings, so a name that opens with a mere warning, such as an
    // ambiguous alias, is still accepted.
    if (U_FAILURE(err))
        return nullptr;
    // A new ICU converter substitutes for what it cannot map; both directions are switched to
    // stopping instead. The setters do nothing once err holds a failure, so the one check below
    // covers both calls.
    ucnv_setToUCallBack(conv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(conv, StopAtEveryUnmapped, nullptr, nullptr, nullptr, &err);
    if (U_FAILURE(err)) {
        // The converter is already open here, so it has to be closed before giving up or it would
        // leak.
        ucnv_close(conv);
        return nullptr;
    }
    return conv;
}
