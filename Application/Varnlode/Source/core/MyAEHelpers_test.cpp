/*
 * Exercises the descriptor, parameter and list operations against real Apple Events, records and
 * files, mostly by writing a value with one operation and reading it back with its counterpart.
 * Most tests build a fresh event addressed to the program itself, put parameters into it and
 * dispose of it at the end. Malformed values are written with the raw manager calls, so that the
 * reading side meets sizes and encodings it has to refuse or convert. Where a read should fail,
 * the output variable holds a known value beforehand and is compared afterwards, which proves it
 * was left alone.
 */
#include "core/MyAEHelpers.h"

#include "CarbonCore/MemoryManager.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Returns an event that the caller must dispose of. The address descriptor can go at once, because
// the event keeps its own copy of the target.
AppleEvent NewEvent() {
    ProcessSerialNumber self{0, kCurrentProcess};
    AEAddressDesc target;
    MakePSNAddressDesc(self, target);
    AppleEvent e;
    // The mask brings the return id into the range of a signed 16-bit value: 70000 is 0x11170, and
    // 0x11170 & 0x7FFF is 0x1170, or 4464.
    AECreateAppleEvent('Varn', 'STMd', &target, 70000 & 0x7FFF, 0, &e);
    MyAEDisposeDesc(target);
    return e;
}

// Gives 0 both for a stored 0 and for a failed read, so callers look at err to tell them apart.
// Reading a parameter this way also marks it as read for CheckRequiredParams.
SInt32 LongParam(const AppleEvent& e, AEKeyword key, OSErr& err) {
    SInt32 v = 0;
    err = AEGetParamPtr(&e, key, typeSInt32, nullptr, &v, 4, nullptr);
    return v;
}

} // namespace

TEST(AEHelpers, NullDescriptorsAndReplies) {
    AEDesc d;
    MyAEInitializeDesc(d);
    EXPECT_EQ(d.descriptorType, OSType('null'));
    EXPECT_EQ(d.dataHandle, nullptr);
    AECreateDesc(typeSInt32, "abcd", 4, &d);
    MyAEDisposeDesc(d);
    MyAEDisposeDesc(d); // twice is harmless
    EXPECT_EQ(d.descriptorType, OSType('null'));

    // The serial number is two four-byte halves, hence the data size of 8 expected below.
    ProcessSerialNumber psn{0, 77};
    AEDesc address;
    ASSERT_EQ(MakePSNAddressDesc(psn, address), noErr);
    EXPECT_EQ(address.descriptorType, OSType('psn '));
    EXPECT_EQ(AEGetDescDataSize(&address), 8);
    MyAEDisposeDesc(address);

    AppleEvent reply = NewEvent();
    OSErr err = noErr;
    PutReplyResult(reply, 0, false);
    // The value alone would also be 0 if nothing had been put, so the err check on the next line
    // is what shows that 'errn' exists.
    EXPECT_EQ(LongParam(reply, 'errn', err), 0);
    EXPECT_EQ(err, noErr) << "a 0 is put too";
    PutReplyResult(reply, -43, true);
    EXPECT_EQ(LongParam(reply, '----', err), -43);
    AEDesc none{typeNull, nullptr};
    PutReplyResult(none, 5, true); // a reply that cannot take it: nothing happens
    MyAEDisposeDesc(reply);
}

TEST(AEHelpers, ReturnIds) {
    AppleEvent e = NewEvent();
    EXPECT_EQ(GetEventReturnID(e), SInt16(70000 & 0x7FFF));
    SInt32 big = 70000;
    AEPutAttributePtr(&e, keyReturnIDAttr, typeSInt32, &big, 4);
    EXPECT_EQ(GetEventReturnID(e), 4464) << "the low 16 bits";
    // 0xFFFF is 65535 as a 32-bit value, but its low 16 bits read as signed give -1. A caller
    // therefore cannot tell this id from an event without the attribute.
    SInt32 negative = 0xFFFF;
    AEPutAttributePtr(&e, keyReturnIDAttr, typeSInt32, &negative, 4);
    EXPECT_EQ(GetEventReturnID(e), -1);
    MyAEDisposeDesc(e);

    // A record has parameters but no attributes, so the lookup fails and the fallback value comes
    // back.
    AERecord notAnEvent;
    AECreateList(nullptr, 0, true, &notAnEvent);
    EXPECT_EQ(GetEventReturnID(notAnEvent), -1);
    MyAEDisposeDesc(notAnEvent);
}

TEST(AEHelpers, EnumAndBooleanParamsAndMissedParams) {
    AppleEvent e = NewEvent();
    OSType mode = 'Tmd1';
    UInt8 yes = 1;
    AEPutParamPtr(&e, '----', typeEnumerated, &mode, 4);
    AEPutParamPtr(&e, 'Perm', typeBoolean, &yes, 1);
    // The manager stores the bytes as given: eight under a four-byte type here, two under a
    // one-byte type on the next line. Only the reading side notices the wrong size.
    AEPutParamPtr(&e, 'bad1', typeEnumerated, "abcdefgh", 8);
    AEPutParamPtr(&e, 'bad2', typeBoolean, "ab", 2);

    OSType got = 0;
    Boolean flag = false;
    EXPECT_EQ(GetEnumParam(e, '----', got), noErr);
    EXPECT_EQ(got, OSType('Tmd1'));
    EXPECT_EQ(GetBooleanParam(e, 'Perm', flag), noErr);
    EXPECT_TRUE(flag);

    // These values differ from anything stored in the event, so one pair of checks after the four
    // failing reads covers both the missing and the wrong-sized parameters.
    got = 'keep';
    flag = true;
    EXPECT_EQ(GetEnumParam(e, 'none', got), errAEDescNotFound);
    EXPECT_EQ(GetBooleanParam(e, 'none', flag), errAEDescNotFound);
    EXPECT_EQ(GetEnumParam(e, 'bad1', got), -14);
    EXPECT_EQ(GetBooleanParam(e, 'bad2', flag), -14);
    EXPECT_EQ(got, OSType('keep'));
    EXPECT_TRUE(flag) << "left as the caller set it";

    AEPutParamPtr(&e, 'xtra', typeSInt32, "abcd", 4);
    EXPECT_EQ(CheckRequiredParams(e), errAEEventNotHandled) << "'xtra' was never read";
    OSErr err = noErr;
    // Only the act of reading matters here; the value is dropped. That the next check then passes
    // also shows that 'bad1' and 'bad2' count as read, although their reads were refused for size.
    LongParam(e, 'xtra', err);
    EXPECT_EQ(CheckRequiredParams(e), noErr);
    AERecord rec;
    AECreateList(nullptr, 0, true, &rec);
    EXPECT_EQ(CheckRequiredParams(rec), errAENotAppleEvent);
    MyAEDisposeDesc(rec);
    MyAEDisposeDesc(e);
}

TEST(AEHelpers, FilesInDescriptorsAndLists) {
    std::string dir = vltest::MakeTempFolder("vl-aehelpers");
    ASSERT_FALSE(dir.empty());
    dir = vltest::RealPath(dir);
    // Opening for writing and closing at once leaves an empty file. Only "here" exists; "later
    // file" is never created, so the test covers an existing and a missing item side by side.
    std::fclose(std::fopen((dir + "/here").c_str(), "w"));

    FSRef dirRef;
    FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.c_str()), &dirRef, nullptr);
    FSCatalogInfo info;
    // The folder's volume and node ID serve as the parent for the file specs made below.
    FSGetCatalogInfo(&dirRef, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr);
    FileSpec here, later;
    ASSERT_EQ(MakeFileSpec(info.volume, info.nodeID, String255("here"), here), noErr);
    // fnfErr is the expected answer for a missing item, yet the spec is still filled in: the rest
    // of the test uses it as a valid name in an existing folder.
    ASSERT_EQ(MakeFileSpec(info.volume, info.nodeID, String255("later file"), later), fnfErr);

    // Single descriptors: 'fss ' carries the missing item too.
    for (const FileSpec* spec : {&here, &later}) {
        AEDesc desc;
        ASSERT_EQ(MakeFSSpecDesc(*spec, desc), noErr);
        EXPECT_EQ(desc.descriptorType, OSType('fss '));
        FileSpec got;
        // Starts from a known empty spec, so the comparison below can succeed only if the read
        // filled it in.
        ClearFileSpec(got);
        EXPECT_EQ(GetDescFileSpec(desc, got), noErr);
        EXPECT_TRUE(FileSpecsEqual(got, *spec));
        MyAEDisposeDesc(desc);
    }

    // Lists carry 'furl' items.
    AEDescList list;
    AECreateList(nullptr, 0, false, &list);
    AppendFileURLToList(list, here);
    AppendFileURLToList(list, later);
    FileSpec bad = later;
    bad.name.length = 0; // no name: no URL, nothing appended
    AppendFileURLToList(list, bad);
    long count = 0;
    AECountItems(&list, &count);
    // Three appends were made but two items are expected, since the nameless spec adds nothing.
    // AppendFileURLToList returns no status, so the count is the way to see this.
    ASSERT_EQ(count, 2);
    AEDesc item;
    // The wildcard asks for the item in its stored type. Naming a type could trigger a coercion
    // and hide what was really appended.
    AEGetNthDesc(&list, 2, typeWildCard, nullptr, &item);
    EXPECT_EQ(item.descriptorType, OSType('furl'));
    std::string url(size_t(AEGetDescDataSize(&item)), '\0');
    AEGetDescData(&item, url.data(), Size(url.size()));
    // The space in the name has to be percent-encoded, so "later file" ends the URL as
    // "later%20file".
    EXPECT_EQ(url, vltest::FileURL(dir) + "/later%20file");
    MyAEDisposeDesc(item);

    FileSpec got;
    ASSERT_EQ(GetNthFileSpec(list, 1, got), noErr);
    EXPECT_TRUE(FileSpecsEqual(got, here));
    ASSERT_EQ(GetNthFileSpec(list, 2, got), noErr);
    EXPECT_TRUE(FileSpecsEqual(got, later));
    // Preset to an existing file, so that both the index past the end and, further down, the
    // failed coercion start from a valid spec.
    FileSpec untouched = here;
    EXPECT_EQ(GetNthFileSpec(list, 3, untouched), errAEIllegalIndex);
    EXPECT_TRUE(FileSpecsEqual(untouched, here));
    MyAEDisposeDesc(list);

    // A descriptor that is no file at all.
    AEDesc number;
    AECreateDesc(typeSInt32, "abcd", 4, &number);
    EXPECT_EQ(GetDescFileSpec(number, untouched), errAECoercionFail);
    MyAEDisposeDesc(number);
    vltest::RemoveTree(dir);
}

TEST(AEHelpers, TextTravelsAsUTF8InEventsAndRecords) {
    AppleEvent e = NewEvent();
    // The bytes C3 A9 are the UTF-8 form of é.
    ASSERT_EQ(PutTextParam(e, 'TxtP', String255("caf\xC3\xA9")), noErr);
    String2502 text;
    ASSERT_EQ(GetTextParam(e, 'TxtP', text), noErr);
    EXPECT_EQ(text.Str(), "caf\xC3\xA9");
    String31 shortText("unchanged");
    EXPECT_EQ(GetTextParam(e, 'none', shortText), errAEDescNotFound);
    EXPECT_EQ(shortText.Str(), "unchanged");

    // Mac Roman text is coerced; a text longer than the string is cut.
    AEPutParamPtr(&e, 'Roma', typeChar, "caf\x8E", 4);
    ASSERT_EQ(GetTextParam(e, 'Roma', text), noErr);
    EXPECT_EQ(text.Str(), "caf\xC3\xA9");
    ASSERT_EQ(PutTextParam(e, 'Long', String2502(std::string(40, 'x'))), noErr);
    // Forty characters are read into a string of capacity 31. The cut is not reported: the status
    // is still noErr, so a caller has to compare the length with the capacity if it matters.
    ASSERT_EQ(GetTextParam(e, 'Long', shortText), noErr);
    EXPECT_EQ(shortText.length, 31);

    CFStringRef cf = CFStringCreateWithCString(nullptr, "\xE2\x82\xAC", kCFStringEncodingUTF8);
    ASSERT_EQ(PutCFStringParam(e, 'Euro', cf), noErr);
    // The string can be released right after the put, because the event holds its own UTF-8 bytes,
    // as the read below confirms.
    CFRelease(cf);
    ASSERT_EQ(GetTextParam(e, 'Euro', text), noErr);
    EXPECT_EQ(text.Str(), "\xE2\x82\xAC");
    MyAEDisposeDesc(e);

    AERecord record;
    AECreateList(nullptr, 0, true, &record);
    ASSERT_EQ(PutTextParam(record, 'Name', String255("n")), noErr);
    ASSERT_EQ(GetTextParam(record, 'Name', text), noErr);
    EXPECT_EQ(text.Str(), "n");
    MyAEDisposeDesc(record);

    AEDesc desc;
    ASSERT_EQ(MakeTextDesc(String255("abc"), desc), noErr);
    EXPECT_EQ(desc.descriptorType, OSType('utf8'));
    ASSERT_EQ(GetDescText(desc, text), noErr);
    EXPECT_EQ(text.Str(), "abc");
    MyAEDisposeDesc(desc);

    // Lists: each item's text, coerced; a missing item is an error.
    AEDescList list;
    AECreateList(nullptr, 0, false, &list);
    // Index 0 means "append at the end" when putting into a list. When reading, items count from 1
    // and 0 is an error, as the last GetNthText call shows.
    AEPutPtr(&list, 0, typeUTF8Text, "/a b", 4);
    AEPutPtr(&list, 0, typeChar, "caf\x8E", 4);
    ASSERT_EQ(GetNthText(list, 1, text), noErr);
    EXPECT_EQ(text.Str(), "/a b");
    ASSERT_EQ(GetNthText(list, 2, text), noErr);
    EXPECT_EQ(text.Str(), "caf\xC3\xA9");
    text.Assign(std::string_view("kept"));
    EXPECT_NE(GetNthText(list, 3, text), noErr);
    EXPECT_NE(GetNthText(list, 0, text), noErr);
    EXPECT_EQ(text.Str(), "kept");
    MyAEDisposeDesc(list);
}

TEST(AEHelpers, FileParametersKeepWholeNamesInEveryForm) {
    std::string dir = vltest::RealPath(vltest::MakeTempFolder("vl-aefileparam"));
    ASSERT_FALSE(dir.empty());
    FSRef dirRef;
    FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.c_str()), &dirRef, nullptr);
    FSCatalogInfo info;
    FSGetCatalogInfo(&dirRef, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr);
    // Names that share their first 63 bytes: an 'fss ' could not tell them apart.
    const std::string stem(70, 'n');
    // The stem is 70 characters, so "-here" and "-later" differ only from the 71st on. A form that
    // kept just 63 bytes would make both names equal and fail the comparisons below.
    std::fclose(std::fopen((dir + "/" + stem + "-here").c_str(), "w"));
    FileSpec here, later;
    ASSERT_EQ(MakeFileSpec(info.volume, info.nodeID, String255(stem + "-here"), here), noErr);
    ASSERT_EQ(MakeFileSpec(info.volume, info.nodeID, String255(stem + "-later"), later), fnfErr);

    for (const FileSpec* spec : {&here, &later}) {
        AppleEvent e = NewEvent();
        ASSERT_EQ(PutFileSpecParam(e, keyDirectObject, *spec), noErr);
        FileSpec got;
        ClearFileSpec(got);
        ASSERT_EQ(GetFileParam(e, keyDirectObject, got), noErr);
        EXPECT_TRUE(FileSpecsEqual(got, *spec)) << HFSUniStrToString(got.name).Str();
        MyAEDisposeDesc(e);
    }

    // Also as 'fss ' of a short name, and as a "file://" text.
    AppleEvent e = NewEvent();
    FileSpec shortName;
    // The status is ignored because "short" does not exist; the spec is still usable, as with the
    // missing item above.
    MakeFileSpec(info.volume, info.nodeID, String255("short"), shortName);
    AEDesc fss;
    ASSERT_EQ(MakeFSSpecDesc(shortName, fss), noErr);
    AEPutParamDesc(&e, 'fss ', &fss);
    MyAEDisposeDesc(fss);
    const std::string url = vltest::FileURL(dir + "/" + stem + "-later");
    AEPutParamPtr(&e, 'text', typeUTF8Text, url.data(), Size(url.size()));
    AEPutParamPtr(&e, 'http', typeUTF8Text, "http://h/x", 10);
    // Replaces the first four characters, the lower-case scheme, and keeps everything from "://"
    // on.
    const std::string shouted = "FILE" + url.substr(4);
    AEPutParamPtr(&e, 'CAPS', typeUTF8Text, shouted.data(), Size(shouted.size()));
    // This names the file that does exist, so the refusal below comes from the form of the text
    // and not from a missing item.
    const std::string path = dir + "/" + stem + "-here";
    AEPutParamPtr(&e, 'path', typeUTF8Text, path.data(), Size(path.size()));
    FileSpec got;
    ASSERT_EQ(GetFileParam(e, 'fss ', got), noErr);
    EXPECT_TRUE(FileSpecsEqual(got, shortName));
    ASSERT_EQ(GetFileParam(e, 'text', got), noErr);
    EXPECT_TRUE(FileSpecsEqual(got, later));
    // The read before left the same spec in got. Without clearing it, a read that changed nothing
    // would pass the comparison.
    ClearFileSpec(got);
    ASSERT_EQ(GetFileParam(e, 'CAPS', got), noErr) << "the prefix in any case";
    EXPECT_TRUE(FileSpecsEqual(got, later));
    EXPECT_NE(GetFileParam(e, 'http', got), noErr);
    EXPECT_NE(GetFileParam(e, 'path', got), noErr) << "a plain path is no file URL";
    EXPECT_TRUE(FileSpecsEqual(got, later)) << "left as it was";
    EXPECT_EQ(GetFileParam(e, 'none', got), errAEDescNotFound);

    AEDesc alias;
    ASSERT_EQ(MakeAliasDesc(here, alias), noErr);
    EXPECT_EQ(alias.descriptorType, typeAlias);
    EXPECT_GT(AEGetDescDataSize(&alias), 0);
    MyAEDisposeDesc(alias);
    MyAEDisposeDesc(e);
    vltest::RemoveTree(dir);
}

TEST(AEHelpers, FixedSizeValuesRoundTripAndRefuseTheWrongSize) {
    AppleEvent e = NewEvent();
    ASSERT_EQ(PutShortParam(e, 'shor', -2), noErr);
    ASSERT_EQ(PutLongParam(e, 'long', -70000), noErr);
    // Too large for a signed long, where the same bits would mean -16, so this checks that the
    // value stays unsigned on the way.
    ASSERT_EQ(PutMagnitudeParam(e, 'magn', 0xFFFFFFF0u), noErr);
    // Minus 2 to the 40th does not fit in 32 bits, so losing the upper half would show.
    ASSERT_EQ(PutCompParam(e, 'comp', -(SInt64(1) << 40)), noErr);
    ASSERT_EQ(PutTypeParam(e, 'type', 'TEXT'), noErr);
    ASSERT_EQ(PutSignatureParam(e, 'sign', 'Varn'), noErr);
    AEPutParamPtr(&e, 'wide', typeSInt32, "12345678", 8);

    SInt16 s = 0;
    SInt32 l = 0;
    UInt32 m = 0;
    SInt64 c = 0;
    OSType t = 0, sig = 0;
    EXPECT_EQ(GetShortParam(e, 'shor', s), noErr);
    EXPECT_EQ(GetLongParam(e, 'long', l), noErr);
    EXPECT_EQ(GetMagnitudeParam(e, 'magn', m), noErr);
    EXPECT_EQ(GetCompParam(e, 'comp', c), noErr);
    EXPECT_EQ(GetTypeParam(e, 'type', t), noErr);
    EXPECT_EQ(GetSignatureParam(e, 'sign', sig), noErr);
    EXPECT_EQ(s, -2);
    EXPECT_EQ(l, -70000);
    EXPECT_EQ(m, 0xFFFFFFF0u);
    EXPECT_EQ(c, -(SInt64(1) << 40));
    EXPECT_EQ(t, OSType('TEXT'));
    EXPECT_EQ(sig, OSType('Varn'));

    // A short read as a long is coerced; eight stored bytes are no long.
    EXPECT_EQ(GetLongParam(e, 'shor', l), noErr);
    EXPECT_EQ(l, -2);
    l = 99;
    EXPECT_EQ(GetLongParam(e, 'wide', l), kAEValueSizeErr);
    EXPECT_EQ(l, 99) << "left as it was";
    UInt8 buffer[8] = {};
    // Only the status is checked here, since GetParamValue, unlike GetParamValueExact, may leave
    // part of the value in the buffer.
    EXPECT_EQ(GetParamValue(e, 'wide', typeSInt32, buffer, 4), kAEValueSizeErr);

    // The same values in descriptors, and descriptors of them.
    AEDesc d;
    ASSERT_EQ(MakeShortDesc(7, d), noErr);
    EXPECT_EQ(GetDescLong(d, l), noErr);
    EXPECT_EQ(l, 7);
    MyAEDisposeDesc(d);
    ASSERT_EQ(MakeTypeDesc('abcd', d), noErr);
    EXPECT_EQ(GetDescType(d, t), noErr);
    EXPECT_EQ(GetDescEnum(d, t), noErr) << "a type is also an enumerator";
    MyAEDisposeDesc(d);
    ASSERT_EQ(MakeSignatureDesc('Varn', d), noErr);
    EXPECT_EQ(GetDescSignature(d, sig), noErr);
    MyAEDisposeDesc(d);
    ASSERT_EQ(MakeMagnitudeDesc(5, d), noErr);
    EXPECT_EQ(GetDescMagnitude(d, m), noErr);
    EXPECT_EQ(m, 5u);
    Size full = 0;
    EXPECT_EQ(CoerceDescData(d, typeSInt32, buffer, 2, full), noErr);
    EXPECT_EQ(full, 4) << "the whole size, though only two bytes were copied";
    EXPECT_EQ(GetDescShort(d, s), noErr) << "coerced down";
    MyAEDisposeDesc(d);
    ASSERT_EQ(MakeLongDesc(1, d), noErr);
    // full still holds 4 from the earlier call, so the 0 expected next proves that a failed
    // coercion resets it.
    EXPECT_EQ(CoerceDescData(d, typeFSRef, buffer, 8, full), errAECoercionFail);
    EXPECT_EQ(full, 0);
    MyAEDisposeDesc(d);

    // Dates travel as seconds since 1904.
    ASSERT_EQ(PutDateParam(e, 'date', 0.0), noErr);
    SInt64 seconds = 0;
    ASSERT_EQ(GetParamValueExact(e, 'date', typeLongDateTime, &seconds, 8), noErr);
    // From 1904 to 2001 is 97 years with 25 leap days: 35430 days of 86400 seconds. The result
    // exceeds a signed 32-bit value, so it is read into eight bytes.
    EXPECT_EQ(seconds, SInt64(3061152000)) << "2001-01-01 in seconds since 1904";
    MyAEDisposeDesc(e);
}

TEST(AEHelpers, TextIsCutAtItsCapacityAndReadAsLatin1WhenNotUTF8) {
    AppleEvent e = NewEvent();
    AEPutParamPtr(&e, 'long', typeUTF8Text, std::string(300, 'a').data(), 300);
    String255 name;
    ASSERT_EQ(GetTextParam(e, 'long', name), noErr);
    EXPECT_EQ(name.length, 255);

    // A lone E9 begins a longer UTF-8 sequence and is invalid by itself, so the next encoding is
    // tried. Expecting U+00E9 also fixes the order: Mac Roman would give a different letter for
    // this byte.
    AEPutParamPtr(&e, 'lat1', typeUTF8Text, "\xE9", 1);
    CFStringRef text = nullptr;
    ASSERT_EQ(GetCFStringParam(e, 'lat1', text), noErr);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(CFStringGetLength(text), 1);
    EXPECT_EQ(CFStringGetCharacterAtIndex(text, 0), UniChar(0xE9));

    // A CFString and a handle become 'utf8' descriptors and parameters.
    AEDesc d;
    ASSERT_EQ(MakeCFStringDesc(text, d), noErr);
    EXPECT_EQ(d.descriptorType, GetTextDescType());
    Handle bytes = nullptr;
    ASSERT_EQ(GetDescTextHandle(d, bytes), noErr);
    // A handle's bytes have no terminating zero, so the length must come from the handle's size.
    EXPECT_EQ(std::string(*bytes, size_t(GetHandleSize(bytes))), "\xC3\xA9");
    MyAEDisposeDesc(d);
    CFRelease(text);
    HLock(bytes);
    ASSERT_EQ(MakeTextDescFromHandle(bytes, d), noErr);
    // Bit 0x80 of the handle state is the lock flag. An operation that unlocked the handle when
    // done, instead of restoring its state, would let a block move that its caller had locked.
    EXPECT_TRUE(HGetState(bytes) & 0x80) << "the handle's lock state is kept";
    HUnlock(bytes);
    ASSERT_EQ(PutTextHandleParam(e, 'hand', bytes), noErr);
    ASSERT_EQ(GetTextParam(e, 'hand', name), noErr);
    EXPECT_EQ(name.Str(), "\xC3\xA9");
    MyAEDisposeDesc(d);
    DisposeHandle(bytes);
    // A deliberately bogus non-nil value that is never dereferenced: starting from nil would not
    // show that the failing call writes its output.
    bytes = reinterpret_cast<Handle>(1);
    EXPECT_NE(GetDescTextHandle(AEDesc{typeNull, nullptr}, bytes), noErr);
    EXPECT_EQ(bytes, nullptr) << "nil after a failure";
    MyAEDisposeDesc(e);
}

TEST(AEHelpers, ListsAndSendingToTheProgramItself) {
    AEDesc item;
    ASSERT_EQ(MakeLongDesc(42, item), noErr);
    // The list replaces the long inside the same variable, so there is still a single descriptor
    // to dispose of at the end.
    ASSERT_EQ(WrapDescInList(item), noErr);
    EXPECT_EQ(item.descriptorType, typeAEList);
    AppendTextToList(item, String255("two"));
    CFStringRef three = CFStringCreateWithCString(nullptr, "three", kCFStringEncodingUTF8);
    AppendCFStringToList(item, three);
    CFRelease(three);
    AppendLongToList(item, -4);
    long count = 0;
    AECountItems(&item, &count);
    ASSERT_EQ(count, 4);
    String255 text;
    EXPECT_EQ(GetNthText(item, 2, text), noErr);
    EXPECT_EQ(text.Str(), "two");
    EXPECT_EQ(GetNthText(item, 3, text), noErr);
    EXPECT_EQ(text.Str(), "three");
    SInt32 last = 0;
    EXPECT_EQ(AEGetNthPtr(&item, 4, typeSInt32, nullptr, nullptr, &last, 4, nullptr), noErr);
    EXPECT_EQ(last, -4);

    // Events sent to the program itself reach its handlers.
    static std::vector<OSType> gSeen;
    static long gDocuments = 0;
    // Statics outlive the test body, so a repeated run in the same process would otherwise start
    // with the old entries.
    gSeen.clear();
    auto handler = [](const AppleEvent* event, AppleEvent*, SRefCon) -> OSErr {
        OSType id = 0;
        AEGetAttributePtr(event, keyEventIDAttr, typeType, nullptr, &id, 4, nullptr);
        gSeen.push_back(id);
        AEDescList list;
        // 'ping' carries no direct object and skips this block, while 'odoc' sets the count to 4.
        // The read is also needed for CheckRequiredParams below, which would otherwise report the
        // list as missed.
        if (AEGetParamDesc(event, keyDirectObject, typeAEList, &list) == noErr) {
            AECountItems(&list, &gDocuments);
            AEDisposeDesc(&list);
        }
        return CheckRequiredParams(*event);
    };
    AEInstallEventHandler('Test', 'ping', handler, nullptr, false);
    AEInstallEventHandler(kCoreEventClass, 'odoc', handler, nullptr, false);
    SendEventToSelf('Test', 'ping');
    SendOpenDocumentsToSelf(item);
    // Checked straight after sending, so this relies on both events having been handled, in order,
    // before the send calls returned.
    EXPECT_EQ(gSeen, (std::vector<OSType>{'ping', 'odoc'}));
    EXPECT_EQ(gDocuments, 4);
    AEAddressDesc self;
    MakeSelfAddressDesc(self);
    EXPECT_EQ(SendEventNoReply(self, 'Test', 'ping'), noErr);
    // No handler is installed for 'none', and the sender learns of it from the status although no
    // reply is awaited.
    EXPECT_EQ(SendEventNoReply(self, 'Test', 'none'), errAEEventNotHandled);
    MyAEDisposeDesc(self);
    // Handlers are registered for the whole process and would otherwise still receive events in
    // later tests.
    AERemoveEventHandler('Test', 'ping', handler, false);
    AERemoveEventHandler(kCoreEventClass, 'odoc', handler, false);
    MyAEDisposeDesc(item);
}
