#include "model/BookmarkRecord.h"

#include "CoreFoundation/CFNumber.h"
#include "TestSupport/CFTestSupport.h"
#include "TestSupport/TestSupport.h"
#include "core/MyAEHelpers.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "model/BundleTablesTest.h"
#include "model/URLTextServices.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using vltest::CFStr;
using vltest::TextOf;

class Bookmarks : public BundleTablesTest {};

std::string StoredText(CFDictionaryRef record, const char* key) {
    CFStringRef k = CFStr(key);
    CFTypeRef v = CFDictionaryGetValue(record, k);
    CFRelease(k);
    if (v == nullptr)
        return "(none)";
    return CFGetTypeID(v) == CFStringGetTypeID() ? TextOf(static_cast<CFStringRef>(v)) : "(other)";
}

void Put(CFMutableDictionaryRef record, const char* key, CFTypeRef value) {
    CFStringRef k = CFStr(key);
    CFDictionarySetValue(record, k, value);
    CFRelease(k);
}

void PutText(CFMutableDictionaryRef record, const char* key, const char* text) {
    CFStringRef v = CFStr(text);
    Put(record, key, v);
    CFRelease(v);
}

std::string TitleOf(CFDictionaryRef record) {
    CFStringRef title = BookmarkGetTitle(record);
    std::string text = TextOf(title);
    SafeCFRelease(title);
    return text;
}

std::string URLOf(CFDictionaryRef record) {
    String2502 url("(untouched)");
    BookmarkGetURL(record, url);
    return url.Str();
}

BookmarkRecord Titled(const char* title) {
    BookmarkRecord r = NewBookmarkRecord();
    CFStringRef t = CFStr(title);
    BookmarkSetTitle(r, t);
    CFRelease(t);
    return r;
}

} // namespace

TEST_F(Bookmarks, NewRecordsCarryVersionOneAndTheirOwnUUID) {
    BookmarkRecord a = NewBookmarkRecord();
    BookmarkRecord b = NewBookmarkRecord();
    CFTypeRef version = CFDictionaryGetValue(a, CFSTR("Version"));
    ASSERT_NE(version, nullptr);
    SInt64 v = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(version), kCFNumberSInt64Type, &v);
    EXPECT_EQ(v, 1);
    EXPECT_NE(StoredText(a, "UUID"), StoredText(b, "UUID"));
    CFUUIDRef uuid = BookmarkCopyUUID(a);
    ASSERT_NE(uuid, nullptr);
    CFStringRef back = CFUUIDCreateString(nullptr, uuid);
    EXPECT_EQ(TextOf(back), StoredText(a, "UUID"));
    CFRelease(back);
    CFRelease(uuid);
    CFRelease(a);
    CFRelease(b);
}

TEST_F(Bookmarks, URLsAreStoredWithoutPasswordsAndTheCodeApart) {
    struct Row {
        const char* given;
        const char* code; // "(none)": both keys removed
        const char* stored;
    } rows[] = {
        {"fLI ftp://joe:secret@example.org/pub/", "fLI", "ftp://joe:@example.org/pub/"},
        {"sLI sftp://joe@example.org/home/", "sLI", "sftp://joe:@example.org/home/"},
        {"hLI http://example.org/", "hLI", "http://example.org/"},
        {"http://ann:pw@example.org/a/", "hXX", "http://ann:@example.org/a/"},
        {"fLI ftp://-evil/", "(none)", "(none)"},
        {"not a url at all", "(none)", "(none)"},
    };
    for (const Row& r : rows) {
        BookmarkRecord record = NewBookmarkRecordWithURL(String2502("fLI ftp://old/"));
        BookmarkSetURL(record, String2502(r.given));
        EXPECT_EQ(StoredText(record, "BookmarkCode"), r.code) << r.given;
        EXPECT_EQ(StoredText(record, "URL"), r.stored) << r.given;
        if (std::string(r.code) != "(none)")
            EXPECT_EQ(URLOf(record), std::string(r.code) + " " + r.stored) << r.given;
        else
            EXPECT_EQ(URLOf(record), "(untouched)") << r.given;
        CFRelease(record);
    }
}

TEST_F(Bookmarks, TitleFallsBackToTheURLNameThenToBookmark) {
    BookmarkRecord titled = Titled("Mirror");
    EXPECT_EQ(TitleOf(titled), "Mirror");
    EXPECT_EQ(BookmarkGetTitleString(titled).Str(), "Mirror");

    BookmarkRecord numbered = NewBookmarkRecordWithURL(String2502("fLI ftp://example.org/pub/"));
    CFNumberRef n = nullptr;
    SInt64 seven = 7;
    n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &seven);
    Put(numbered, "Title", n);
    CFRelease(n);
    EXPECT_EQ(TitleOf(numbered), GetURLDisplayName(String2502("fLI ftp://example.org/pub/")).Str());
    EXPECT_EQ(TitleOf(numbered), "pub");

    // Half a URL is no URL.
    BookmarkRecord halfURL = NewBookmarkRecord();
    PutText(halfURL, "URL", "ftp://example.org/pub/");
    EXPECT_EQ(URLOf(halfURL), "(untouched)");
    EXPECT_EQ(TitleOf(halfURL), "Bookmark");

    BookmarkSetTitle(titled, nullptr);
    EXPECT_EQ(StoredText(titled, "Title"), "(none)");

    // A long title is cut between characters at 255 bytes.
    std::string longTitle;
    for (int i = 0; i < 200; ++i)
        longTitle += "\xC3\xA9"; // é
    BookmarkRecord lengthy = Titled(longTitle.c_str());
    EXPECT_EQ(BookmarkGetTitleString(lengthy).length, 254);

    for (CFMutableDictionaryRef r : {titled, numbered, halfURL, lengthy})
        CFRelease(r);
}

TEST_F(Bookmarks, FoldersAppendInsertAndRemoveChildren) {
    BookmarkRecord folder = NewBookmarkRecord();
    EXPECT_FALSE(BookmarkIsFolder(folder));
    BookmarkAppendChild(folder, nullptr);
    ASSERT_TRUE(BookmarkIsFolder(folder));
    EXPECT_EQ(CFArrayGetCount(BookmarkGetChildren(folder)), 0);

    // "Children" of another type is replaced by an array.
    PutText(folder, "Children", "junk");
    EXPECT_FALSE(BookmarkIsFolder(folder));
    BookmarkRecord a = Titled("a"), b = Titled("b"), c = Titled("c");
    BookmarkAppendChild(folder, a);
    BookmarkAppendChild(folder, c);
    BookmarkInsertChild(folder, 1, b);
    BookmarkInsertChild(folder, 9, b); // beyond the end: nothing
    BookmarkAppendChild(folder, b);    // b twice: at 1 and at 3
    CFArrayRef children = BookmarkGetChildren(folder);
    ASSERT_EQ(CFArrayGetCount(children), 4);
    EXPECT_EQ(CFArrayGetValueAtIndex(children, 1), b);

    // An equal copy (another object) removes the first equal child.
    BookmarkRecord copyOfB = CopyBookmark(b);
    ASSERT_NE(copyOfB, b);
    BookmarkRemoveChild(folder, copyOfB);
    children = BookmarkGetChildren(folder);
    ASSERT_EQ(CFArrayGetCount(children), 3);
    EXPECT_EQ(TitleOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(children, 1))), "c");
    EXPECT_EQ(CFArrayGetValueAtIndex(children, 2), b);

    BookmarkRecord stranger = Titled("stranger");
    BookmarkRemoveChild(folder, stranger);
    BookmarkRemoveChildAtIndex(folder, -1);
    BookmarkRemoveChildAtIndex(folder, 3);
    EXPECT_EQ(CFArrayGetCount(BookmarkGetChildren(folder)), 3);
    BookmarkRemoveChildAtIndex(folder, 0);
    EXPECT_EQ(TitleOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(BookmarkGetChildren(folder), 0))),
              "c");
    BookmarkRemoveAllChildren(folder);
    EXPECT_TRUE(BookmarkIsFolder(folder));
    EXPECT_EQ(CFArrayGetCount(BookmarkGetChildren(folder)), 0);

    for (CFMutableDictionaryRef r : {folder, a, b, c, copyOfB, stranger})
        CFRelease(r);
}

TEST_F(Bookmarks, ReplacingContentsKeepsTheTargetsChildren) {
    BookmarkRecord source = Titled("edited");
    BookmarkRecord sourceChild = Titled("source child");
    BookmarkAppendChild(source, sourceChild);
    CFRelease(sourceChild);
    PutText(source, "children", "any case of the key is skipped");
    BookmarkSetURL(source, String2502("fLI ftp://example.org/"));

    BookmarkRecord folder = Titled("old");
    PutText(folder, "Domain", "local.");
    BookmarkRecord own = Titled("own child");
    BookmarkAppendChild(folder, own);
    BookmarkReplaceContents(source, folder);
    CFArrayRef children = BookmarkGetChildren(folder);
    ASSERT_EQ(CFArrayGetCount(children), 1);
    EXPECT_EQ(CFArrayGetValueAtIndex(children, 0), own);
    EXPECT_EQ(TitleOf(folder), "edited");
    EXPECT_EQ(StoredText(folder, "Domain"), "(none)"); // a folder loses what the source lacks
    EXPECT_EQ(StoredText(folder, "children"), "(none)");
    EXPECT_EQ(URLOf(folder), "fLI ftp://example.org/");

    BookmarkRecord plain = Titled("old");
    PutText(plain, "Domain", "local.");
    BookmarkReplaceContents(source, plain);
    EXPECT_EQ(TitleOf(plain), "edited");
    EXPECT_EQ(StoredText(plain, "Domain"), "local."); // kept
    EXPECT_FALSE(BookmarkIsFolder(plain));

    // An empty source changes nothing.
    CFMutableDictionaryRef empty = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    BookmarkReplaceContents(empty, plain);
    EXPECT_EQ(TitleOf(plain), "edited");

    for (CFMutableDictionaryRef r : {source, folder, own, plain, empty})
        CFRelease(r);
}

TEST_F(Bookmarks, ForeignRecordsLoseTheirPasswordsDownTheTree) {
    CFMutableDictionaryRef outer = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    PutText(outer, "BookmarkCode", "fLI");
    PutText(outer, "URL", "ftp://joe:outer-secret@example.org/");
    CFMutableDictionaryRef inner = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                             &kCFTypeDictionaryValueCallBacks);
    PutText(inner, "BookmarkCode", "sLI");
    PutText(inner, "URL", "sftp://ann:inner-secret@example.net/x/");
    CFMutableDictionaryRef half = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    PutText(half, "URL", "ftp://bob:half-secret@example.com/");
    PutText(half, "Title", "half");
    const void* kids[] = {inner, half};
    CFArrayRef children = CFArrayCreate(nullptr, kids, 2, &kCFTypeArrayCallBacks);
    Put(outer, "Children", children);

    BookmarkRecord record = BookmarkFromPropertyList(outer);
    ASSERT_NE(record, nullptr);
    CFDataRef xml = CFPropertyListCreateXMLData(nullptr, record);
    ASSERT_NE(xml, nullptr);
    std::string text(reinterpret_cast<const char*>(CFDataGetBytePtr(xml)), size_t(CFDataGetLength(xml)));
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(URLOf(record), "fLI ftp://joe:@example.org/");
    CFArrayRef loaded = BookmarkGetChildren(record);
    ASSERT_EQ(CFArrayGetCount(loaded), 2);
    EXPECT_EQ(URLOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(loaded, 0))),
              "sLI sftp://ann:@example.net/x/");
    EXPECT_EQ(TitleOf(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(loaded, 1))), "half");
    // The copy is mutable all the way down.
    BookmarkAppendChild(static_cast<BookmarkRecord>(const_cast<void*>(CFArrayGetValueAtIndex(loaded, 0))),
                        nullptr);
    EXPECT_TRUE(BookmarkIsFolder(static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(loaded, 0))));

    EXPECT_EQ(BookmarkFromPropertyList(children), nullptr);
    EXPECT_EQ(BookmarkFromPropertyList(nullptr), nullptr);

    CFRelease(xml);
    CFRelease(record);
    CFRelease(children);
    for (CFMutableDictionaryRef r : {outer, inner, half})
        CFRelease(r);
}

TEST_F(Bookmarks, LocalItemsResolveByAliasThenByPath) {
    std::string dir = vltest::MakeTempFolder("bookmark-hint");
    std::string path = dir + "/item.txt";
    vltest::WriteWholeFile(path, "x");
    FileSpec spec;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(path), spec, isFolder), noErr);

    BookmarkRecord record = NewBookmarkRecordWithURLAndFile(String2502("fLI ftp://example.org/"), spec);
    ASSERT_TRUE(BookmarkHasHint(record));
    FileSpec found;
    ASSERT_TRUE(BookmarkGetFile(record, found));
    EXPECT_TRUE(FileSpecsEqual(found, spec));

    // Gone: neither the alias nor the path finds it.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    EXPECT_FALSE(BookmarkGetFile(record, found));
    SafeStr<2502> foundPath;

    // Damaged alias data: "Path" is the fallback, for an item that exists.
    CFMutableDictionaryRef hint =
        static_cast<CFMutableDictionaryRef>(const_cast<void*>(CFDictionaryGetValue(record, CFSTR("Hint"))));
    const UInt8 junk[] = {1, 2, 3};
    CFDataRef bad = CFDataCreate(nullptr, junk, 3);
    Put(hint, "Alias", bad);
    CFRelease(bad);
    EXPECT_FALSE(BookmarkGetFile(record, found));
    vltest::WriteWholeFile(path, "again");
    ASSERT_TRUE(BookmarkGetFile(record, found));
    ASSERT_EQ(FileSpecToPath(found, foundPath), noErr);
    EXPECT_EQ(foundPath.Str(), vltest::RealPath(path));

    FileSpec unset;
    ClearFileSpec(unset);
    BookmarkSetFile(record, unset);
    EXPECT_FALSE(BookmarkHasHint(record));
    EXPECT_FALSE(BookmarkGetFile(record, found));

    CFRelease(record);
    vltest::RemoveTree(dir);
}

TEST_F(Bookmarks, SchedulesBonjourEntriesAndEventRecords) {
    BookmarkRecord record = NewBookmarkRecordWithURL(String2502("fLI ftp://joe:pw@example.org/pub/"));
    CFMutableDictionaryRef schedule = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                &kCFTypeDictionaryValueCallBacks);
    BookmarkSetSchedule(record, schedule);
    EXPECT_EQ(BookmarkGetSchedule(record), schedule); // the value itself
    BookmarkSetSchedule(record, CFSTR("not a dictionary"));
    EXPECT_FALSE(BookmarkHasSchedule(record));
    CFRelease(schedule);

    EXPECT_FALSE(BookmarkIsBonjourService(record));
    BookmarkRecord server = NewBookmarkRecord();
    BookmarkSetDomain(server, CFSTR("local."));
    EXPECT_FALSE(BookmarkIsBonjourService(server));
    BookmarkSetServiceType(server, CFSTR("_sftp-ssh._tcp"));
    EXPECT_TRUE(BookmarkIsBonjourService(server));
    CFStringRef domain = BookmarkCopyDomain(server);
    EXPECT_EQ(TextOf(domain), "local.");
    CFRelease(domain);
    BookmarkSetServiceType(server, nullptr);
    EXPECT_EQ(BookmarkCopyServiceType(server), nullptr);

    CFStringRef plain = BookmarkCopyPlainURLString(record);
    EXPECT_EQ(TextOf(plain), "ftp://joe@example.org/pub/");
    CFRelease(plain);

    CFStringRef title = CFStr("Mirror");
    BookmarkSetTitle(record, title);
    CFRelease(title);
    AEDesc desc;
    ASSERT_TRUE(BookmarkCreateAERecord(record, desc));
    String255 name;
    String2502 url;
    EXPECT_EQ(GetTextParam(desc, keyURLRecordName, name), noErr);
    EXPECT_EQ(GetTextParam(desc, keyURLRecordURL, url), noErr);
    EXPECT_EQ(name.Str(), "Mirror");
    EXPECT_EQ(url.Str(), "ftp://joe@example.org/pub/");
    MyAEDisposeDesc(desc);

    // Without title and URL the record holds neither.
    ASSERT_TRUE(BookmarkCreateAERecord(server, desc));
    EXPECT_EQ(GetTextParam(desc, keyURLRecordName, name), errAEDescNotFound);
    EXPECT_EQ(GetTextParam(desc, keyURLRecordURL, url), errAEDescNotFound);
    MyAEDisposeDesc(desc);

    CFRelease(record);
    CFRelease(server);
}

TEST_F(Bookmarks, AnythingButADictionaryIsNoRecord) {
    CFStringRef text = CFSTR("not a record");
    auto notRecord = static_cast<BookmarkRecord>(const_cast<void*>(static_cast<const void*>(text)));
    String2502 url("(untouched)");
    FileSpec file;
    AEDesc desc;
    MyAEInitializeDesc(desc);
    for (CFMutableDictionaryRef r : {notRecord, static_cast<CFMutableDictionaryRef>(nullptr)}) {
        EXPECT_FALSE(IsBookmarkRecord(r));
        BookmarkSetURL(r, String2502("fLI ftp://h/"));
        BookmarkSetTitle(r, CFSTR("x"));
        BookmarkAppendChild(r, nullptr);
        BookmarkReplaceContents(r, r);
        EXPECT_FALSE(BookmarkGetURL(r, url));
        EXPECT_EQ(BookmarkGetTitle(r), nullptr);
        EXPECT_EQ(BookmarkGetChildren(r), nullptr);
        EXPECT_EQ(CopyBookmark(r), nullptr);
        EXPECT_EQ(CopyBookmarkImmutable(r), nullptr);
        EXPECT_EQ(BookmarkCopyUUID(r), nullptr);
        EXPECT_FALSE(BookmarkGetFile(r, file));
        EXPECT_FALSE(BookmarkCreateAERecord(r, desc));
    }
    EXPECT_EQ(url.Str(), "(untouched)");
}
