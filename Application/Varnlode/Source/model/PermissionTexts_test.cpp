/*
 * Checks the permission functions against tables of expected values, and the writers and readers
 * also against each other for every mode from 0 to 07777. Each test runs in the BundleTablesTest
 * fixture, and the unknown-mode text and the S3 names come from string tables. Only the test of
 * the default modes starts the preferences, and it removes its keys and releases the defaults
 * itself at its end.
 */
#include "model/PermissionTexts.h"

#include "CoreFoundation/CFPreferences.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"

#include <string>

namespace {

class PermissionTextsTest : public BundleTablesTest {};

// Both helpers answer a std::string, so that results compare by content with the C strings of the
// tables.
std::string Octal(UInt32 mode) {
    return PermissionsToOctalText(mode).Str();
}
std::string Symbolic(UInt32 mode) {
    return PermissionsToSymbolicText(mode).Str();
}

TEST_F(PermissionTextsTest, ModesAreWrittenInBothForms) {
    // The last two rows carry bits above 11. 0x80000001 is not exactly the unknown mode, so it is
    // written by its low bits as "001", and 0x1000000 is ignored beside 0644.
    struct Case {
        UInt32 mode;
        const char* octal;
        const char* symbolic;
    } cases[] = {
        {0, "000", "---------"},          {0644, "644", "rw-r--r--"},
        {0755, "755", "rwxr-xr-x"},       {04755, "4755", "rwsr-xr-x"},
        {04644, "4644", "rwSr--r--"},     {02640, "2640", "rw-r-l---"},
        {02750, "2750", "rwxr-s---"},     {01777, "1777", "rwxrwxrwt"},
        {01754, "1754", "rwxr-xr-T"},     {07777, "7777", "rwsrwsrwt"},
        {0x80000001, "001", "--------x"}, {0x1000000 | 0644, "644", "rw-r--r--"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Octal(c.mode), c.octal) << std::oct << c.mode;
        EXPECT_EQ(Symbolic(c.mode), c.symbolic) << std::oct << c.mode;
    }
    // The unknown mode reads the same localized text in both forms, never
    // digits or letters.
    const std::string unknown = GetTable128String(kUnknownPermissionsTextIndex).Str();
    // An empty text would let the two comparisons below pass while showing nothing.
    EXPECT_FALSE(unknown.empty());
    EXPECT_EQ(Octal(kUnknownPermissions), unknown);
    EXPECT_EQ(Symbolic(kUnknownPermissions), unknown);
}

TEST_F(PermissionTextsTest, TextsAreReadBackOrRefused) {
    // No expected mode in the table equals this start value, so a mode left alone can be told from
    // one that was written.
    constexpr UInt32 kSentinel = 0123;
    // Lies outside the twelve bits that octal text can yield, so it cannot be mistaken for a mode
    // that was read.
    constexpr UInt32 kRefused = 0xFFFFFFFF; // the octal reader leaves the mode alone
    struct Case {
        const char* text;
        UInt32 octal;    // ParseOctalPermissionText's mode, kRefused when false
        UInt32 symbolic; // ParsePermissionText's mode, kUnknownPermissions when false
        UInt32 either;   // ConvertTextToPermissions's mode
    } cases[] = {
        {"000", 0, kUnknownPermissions, 0},
        {"0000", 0, kUnknownPermissions, 0},
        {"0755", 0755, kUnknownPermissions, 0755},
        {"755", 0755, kUnknownPermissions, 0755},
        {"7777", 07777, kUnknownPermissions, 07777},
        {"12", kRefused, kUnknownPermissions, kUnknownPermissions},
        {"12345", kRefused, kUnknownPermissions, kUnknownPermissions},
        {" 644", kRefused, kUnknownPermissions, kUnknownPermissions},
        {"+644", kRefused, kUnknownPermissions, kUnknownPermissions},
        {"648", kRefused, kUnknownPermissions, kUnknownPermissions},
        {"64a", kRefused, kUnknownPermissions, kUnknownPermissions},
        {"", kRefused, kUnknownPermissions, kUnknownPermissions},
        {"hello", kRefused, kUnknownPermissions, kUnknownPermissions},
        {"rwxr-xr-x", kRefused, 0755, 0755},
        {"rw-r--r--", kRefused, 0644, 0644},
        {"---------", kRefused, 0, 0},
        {"rwsr--r--", kRefused, 04744, 04744},
        {"rw-r-lr--", kRefused, 02644, 02644},
        {"rw-r-Lr--", kRefused, 02644, 02644},
        {"rwxr-sr-x", kRefused, 02755, 02755},
        {"rwxr-xr-t", kRefused, 01755, 01755},
        {"rwsrwsrwt", kRefused, 07777, 07777},
        // What the writer shows for a special bit without execute is not read.
        {"rwSr--r--", kRefused, kUnknownPermissions, kUnknownPermissions},
        {"rwxr-xr-T", kRefused, kUnknownPermissions, kUnknownPermissions},
        {"-rwxr-xr-x", kRefused, kUnknownPermissions, kUnknownPermissions},
        {"rwxr-xr-X", kRefused, kUnknownPermissions, kUnknownPermissions},
        {"rwxr-xr-", kRefused, kUnknownPermissions, kUnknownPermissions},
        {"rwlr-xr-x", kRefused, kUnknownPermissions, kUnknownPermissions},
        {"wrxr-xr-x", kRefused, kUnknownPermissions, kUnknownPermissions},
    };
    for (const Case& c : cases) {
        const String255 text(c.text);
        UInt32 mode = kSentinel;
        EXPECT_EQ(ParseOctalPermissionText(text, mode), c.octal != kRefused) << c.text;
        // On refusal the octal reader must leave the start value, while the other two must replace
        // it with the unknown mode. For "12" the mode therefore stays 0123 here and ends as
        // kUnknownPermissions in both later checks.
        EXPECT_EQ(mode, c.octal == kRefused ? kSentinel : c.octal) << c.text;
        EXPECT_EQ(IsOctalPermissionText(text), c.octal != kRefused) << c.text;
        // Put back before each reader, so that the result of one cannot pass for the result of the
        // next.
        mode = kSentinel;
        EXPECT_EQ(ParsePermissionText(text, mode), c.symbolic != kUnknownPermissions) << c.text;
        EXPECT_EQ(mode, c.symbolic) << c.text;
        mode = kSentinel;
        EXPECT_EQ(ConvertTextToPermissions(text, mode), c.either != kUnknownPermissions) << c.text;
        EXPECT_EQ(mode, c.either) << c.text;
    }

    // Every symbolic text the writer makes reads back to its bits, except
    // those with 'S' or 'T'.
    for (UInt32 m = 0; m <= 07777; ++m) {
        const String255 text = PermissionsToSymbolicText(m);
        // Places 2 and 8 are the execute places of the owner and the others. The group's place 5
        // needs no exception, because its lone special bit is written 'l', which is read: 04644
        // gives "rwSr--r--" and must be refused, while 02640 gives "rw-r-l---" and must come back
        // whole.
        const bool unreadable = text.View()[2] == 'S' || text.View()[8] == 'T';
        UInt32 back = 0;
        ASSERT_EQ(ParsePermissionText(text, back), !unreadable) << text.Str();
        if (!unreadable) {
            ASSERT_EQ(back, m) << text.Str();
        }
        // Octal text has no exception: from "000" to "7777" the writer gives three or four digits,
        // just the lengths the reader takes.
        ASSERT_TRUE(ParseOctalPermissionText(PermissionsToOctalText(m), back));
        ASSERT_EQ(back, m);
    }
}

TEST_F(PermissionTextsTest, BitsUmaskAndExecuteFromRead) {
    // Starting with bit 31 set shows that changing single bits keeps the rest of the value. Bits
    // 11 and 0 together make 04001, and the calls for 12 and -1 must add nothing.
    UInt32 mode = 0x80000000;
    SetPermissionBit(mode, 11, true);
    SetPermissionBit(mode, 0, true);
    SetPermissionBit(mode, 12, true); // no such bit
    SetPermissionBit(mode, -1, true);
    EXPECT_EQ(mode, 0x80000000u | 04001);
    EXPECT_TRUE(PermissionBitIsSet(mode, 11));
    // Bit 31 is set in this mode, yet the answer is false because only indexes 0 to 11 are looked
    // at.
    EXPECT_FALSE(PermissionBitIsSet(mode, 31));
    SetPermissionBit(mode, 11, false);
    EXPECT_EQ(mode, 0x80000000u | 01);

    // In 0311 no triple has read, so every execute bit goes and only the owner's write is left,
    // 0200; its umask is 0777 less 0311, which is 0466. In 04755 the special bit is lost in the
    // umask but kept by SetExecuteFromRead.
    struct Case {
        UInt32 mode, umask, executeFromRead;
    } cases[] = {
        {0644, 0133, 0755}, {0755, 0022, 0755},   {0640, 0137, 0750},
        {0311, 0466, 0200}, {04755, 0022, 04755}, {0, 0777, 0},
    };
    for (const Case& c : cases) {
        UInt32 m = c.mode;
        PermissionsToUmask(m);
        EXPECT_EQ(m, c.umask) << std::oct << c.mode;
        // Loaded again because PermissionsToUmask changed the variable in place.
        m = c.mode;
        SetExecuteFromRead(m);
        EXPECT_EQ(m, c.executeFromRead) << std::oct << c.mode;
    }
}

TEST_F(PermissionTextsTest, DefaultModesComeFromThePreferencesElseBuiltIn) {
    ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
    const char* keys[] = {"DefaultFilePermission", "DefaultDirectoryPermission", "DefaultUploadPermission"};
    // Stores a text under the key, or removes the key when the text is nil. The created strings
    // are released here, the value only if there is one, since CFRelease must not be given null.
    auto put = [](const char* key, const char* text) {
        CFStringRef k = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFStringRef v = text ? CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8) : nullptr;
        CFPreferencesSetAppValue(k, v, kCFPreferencesCurrentApplication);
        CFRelease(k);
        if (v)
            CFRelease(v);
    };
    // A missing, empty or unreadable text sends each getter to its own built-in mode, so files get
    // 0644 and the other two 0755. A readable text, octal or symbolic, gives the same mode three
    // times because the loop stores it under all three keys.
    struct Case {
        const char* stored; // nil: none
        UInt32 file, folder, upload;
    } cases[] = {
        {nullptr, 0644, 0755, 0755},     {"", 0644, 0755, 0755},     {"junk", 0644, 0755, 0755},
        {"rwx------", 0700, 0700, 0700}, {"0600", 0600, 0600, 0600}, {"rwSr--r--", 0644, 0755, 0755},
    };
    for (const Case& c : cases) {
        for (const char* k : keys)
            put(k, c.stored);
        // A failed EXPECT lets the test run on, so the keys are still removed below; an ASSERT
        // here would leave them set.
        EXPECT_EQ(GetDefaultPermissions(true), c.file) << (c.stored ? c.stored : "(none)");
        EXPECT_EQ(GetDefaultPermissions(false), c.folder) << (c.stored ? c.stored : "(none)");
        EXPECT_EQ(GetDefaultUploadPermissions(), c.upload) << (c.stored ? c.stored : "(none)");
    }
    for (const char* k : keys)
        put(k, nullptr);
    ReleasePrefDefaults();
}

TEST_F(PermissionTextsTest, CannedAccessNamesAndWhatEachProtocolAccepts) {
    // Entry 0 stands for "none" and must not count as a name, so its own text leads back to 0.
    EXPECT_EQ(S3ACLIndex(GetS3ACLName(0)), 0);
    for (SInt32 i = 1; i <= 4; ++i) {
        EXPECT_EQ(S3ACLIndex(GetS3ACLName(i)), i);
        EXPECT_TRUE(IsS3ACLName(GetS3ACLName(i)));
    }
    // The round trip above would also pass with the four names in another order; this ties one
    // index to its name.
    EXPECT_EQ(GetS3ACLName(2).Str(), "public-read");

    // The same text can be right for one protocol and wrong for another: "644" stands for FTP but
    // not for S3, and "public-read" is taken for S3. "Private" and "PUBLIC-READ" show that letter
    // case counts.
    struct Case {
        ProtocolKind protocol;
        const char* text;
        bool valid;
    } cases[] = {
        {kProtocolFTP, "644", true},         {kProtocolSFTP, "0755", true},
        {kProtocolSCP, "4755", true},        {kProtocolCloudFiles, "644", true},
        {kProtocolFTP, "64", false},         {kProtocolFTP, "00644", false},
        {kProtocolFTP, "648", false},        {kProtocolFTP, "rw-r--r--", false},
        {kProtocolFTP, "private", false},    {kProtocolS3, "644", false},
        {kProtocolS3, "public-read", true},  {kProtocolS3, "Private", false},
        {kProtocolS3, "PUBLIC-READ", false}, {kProtocolS3, "", false},
        {kProtocolS3, "rw-r--r--", false},   {kProtocolS3, "authenticated-read", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidPermissionText(c.protocol, String255(c.text)), c.valid)
            << c.protocol << " " << c.text;
    // The "none" entry is no name.
    EXPECT_FALSE(IsValidPermissionText(kProtocolS3, GetS3ACLName(0)));
}

} // namespace
