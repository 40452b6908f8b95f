#include "core/MyAEHelpers.h"

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

AppleEvent NewEvent() {
    ProcessSerialNumber self{0, kCurrentProcess};
    AEAddressDesc target;
    MakePSNAddressDesc(self, target);
    AppleEvent e;
    AECreateAppleEvent('Varn', 'STMd', &target, 70000 & 0x7FFF, 0, &e);
    MyAEDisposeDesc(target);
    return e;
}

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

    ProcessSerialNumber psn{0, 77};
    AEDesc address;
    ASSERT_EQ(MakePSNAddressDesc(psn, address), noErr);
    EXPECT_EQ(address.descriptorType, OSType('psn '));
    EXPECT_EQ(AEGetDescDataSize(&address), 8);
    MyAEDisposeDesc(address);

    AppleEvent reply = NewEvent();
    OSErr err = noErr;
    PutReplyResult(reply, 0, false);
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
    SInt32 negative = 0xFFFF;
    AEPutAttributePtr(&e, keyReturnIDAttr, typeSInt32, &negative, 4);
    EXPECT_EQ(GetEventReturnID(e), -1);
    MyAEDisposeDesc(e);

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
    AEPutParamPtr(&e, 'bad1', typeEnumerated, "abcdefgh", 8);
    AEPutParamPtr(&e, 'bad2', typeBoolean, "ab", 2);

    OSType got = 0;
    Boolean flag = false;
    EXPECT_EQ(GetEnumParam(e, '----', got), noErr);
    EXPECT_EQ(got, OSType('Tmd1'));
    EXPECT_EQ(GetBooleanParam(e, 'Perm', flag), noErr);
    EXPECT_TRUE(flag);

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
    std::fclose(std::fopen((dir + "/here").c_str(), "w"));

    FSRef dirRef;
    FSPathMakeRef(reinterpret_cast<const UInt8*>(dir.c_str()), &dirRef, nullptr);
    FSCatalogInfo info;
    FSGetCatalogInfo(&dirRef, kFSCatInfoNodeID | kFSCatInfoVolume, &info, nullptr, nullptr, nullptr);
    FileSpec here, later;
    ASSERT_EQ(MakeFileSpec(info.volume, info.nodeID, String255("here"), here), noErr);
    ASSERT_EQ(MakeFileSpec(info.volume, info.nodeID, String255("later file"), later), fnfErr);

    // Single descriptors: 'fss ' carries the missing item too.
    for (const FileSpec* spec : {&here, &later}) {
        AEDesc desc;
        ASSERT_EQ(MakeFSSpecDesc(*spec, desc), noErr);
        EXPECT_EQ(desc.descriptorType, OSType('fss '));
        FileSpec got;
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
    ASSERT_EQ(count, 2);
    AEDesc item;
    AEGetNthDesc(&list, 2, typeWildCard, nullptr, &item);
    EXPECT_EQ(item.descriptorType, OSType('furl'));
    std::string url(size_t(AEGetDescDataSize(&item)), '\0');
    AEGetDescData(&item, url.data(), Size(url.size()));
    EXPECT_EQ(url, vltest::FileURL(dir) + "/later%20file");
    MyAEDisposeDesc(item);

    FileSpec got;
    ASSERT_EQ(GetNthFileSpec(list, 1, got), noErr);
    EXPECT_TRUE(FileSpecsEqual(got, here));
    ASSERT_EQ(GetNthFileSpec(list, 2, got), noErr);
    EXPECT_TRUE(FileSpecsEqual(got, later));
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
    ASSERT_EQ(GetTextParam(e, 'Long', shortText), noErr);
    EXPECT_EQ(shortText.length, 31);

    CFStringRef cf = CFStringCreateWithCString(nullptr, "\xE2\x82\xAC", kCFStringEncodingUTF8);
    ASSERT_EQ(PutCFStringParam(e, 'Euro', cf), noErr);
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
    MakeFileSpec(info.volume, info.nodeID, String255("short"), shortName);
    AEDesc fss;
    ASSERT_EQ(MakeFSSpecDesc(shortName, fss), noErr);
    AEPutParamDesc(&e, 'fss ', &fss);
    MyAEDisposeDesc(fss);
    const std::string url = vltest::FileURL(dir + "/" + stem + "-later");
    AEPutParamPtr(&e, 'text', typeUTF8Text, url.data(), Size(url.size()));
    AEPutParamPtr(&e, 'http', typeUTF8Text, "http://h/x", 10);
    FileSpec got;
    ASSERT_EQ(GetFileParam(e, 'fss ', got), noErr);
    EXPECT_TRUE(FileSpecsEqual(got, shortName));
    ASSERT_EQ(GetFileParam(e, 'text', got), noErr);
    EXPECT_TRUE(FileSpecsEqual(got, later));
    EXPECT_NE(GetFileParam(e, 'http', got), noErr);
    EXPECT_EQ(GetFileParam(e, 'none', got), errAEDescNotFound);
    MyAEDisposeDesc(e);
    vltest::RemoveTree(dir);
}
