#include "model/HostSettings.h"

#include "CoreFoundation/CFDate.h"
#include "CoreFoundation/CFNumber.h"
#include "CoreFoundation/CFPreferences.h"
#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "model/BundleTablesTest.h"
#include "model/Preferences.h"
#include "TestSupport/PythonOracle.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> gLines;
void CaptureLine(const void* bytes, SInt32 length) {
    gLines.emplace_back(static_cast<const char*>(bytes), size_t(length));
}

class HostSettingsTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        CFPreferencesSetAppValue(kHostInfoPrefKey, nullptr, kCFPreferencesCurrentApplication);
        previous_ = DebugLineOutput.exchange(CaptureLine);
        gLines.clear();
        Start();
    }
    void TearDown() override {
        HostSettingsShutdown();
        CFPreferencesSetAppValue(kHostInfoPrefKey, nullptr, kCFPreferencesCurrentApplication);
        DebugLineOutput.store(previous_);
        BundleTablesTest::TearDown();
    }
    static void Start() {
        SInt32 code = 0;
        ASSERT_EQ(HostSettingsStartup(code), noErr);
    }
    // The "HostInfo" preference written to disk, as Python's plistlib reads
    // it: one line per host key, "key Host=... FTPCharset=..." with the
    // entry's other keys sorted, "Access" shown only as its type.
    static std::vector<std::string> OnDisk() {
        EXPECT_EQ(SynchronizePreferences(), noErr);
        const std::string file =
            std::string(std::getenv("XDG_CONFIG_HOME")) + "/Varnlode/com.tamvoro.varnlode.plist";
        return vltest::RunPythonLines(
            "import plistlib,sys\n"
            "d=plistlib.load(open(sys.stdin.readline().strip(),'rb'))\n"
            "h=d.get('HostInfo')\n"
            "if not isinstance(h,dict) or not h: print(repr(h)); sys.exit()\n"
            "for k in sorted(h):\n"
            "  e=h[k]\n"
            "  print(k,' '.join('%s=%s'%(n,type(e[n]).__name__ if n=='Access' else e[n])\n"
            "                   for n in sorted(e)))\n",
            {file});
    }
    static std::string Text(MyCFMutableDictionary* d, CFStringRef key) {
        String255 s;
        d->GetString(key, s);
        return s.Str();
    }
    // Looks the host up and answers its "Host" and "FTPCharset".
    static std::string Lookup(const char* host) {
        MyCFMutableDictionary* d = GetHostSettings(String255(host));
        if (d == nullptr)
            return "(nil)";
        std::string r = Text(d, kHostSettingsHostKey) + "|" + Text(d, kHostSettingsFTPCharsetKey);
        d->Destroy();
        return r;
    }
    static void Store(const char* host, const char* charset) {
        MyCFMutableDictionary* d = GetHostSettings(String255(host));
        ASSERT_NE(d, nullptr);
        if (charset != nullptr)
            d->SetString(kHostSettingsFTPCharsetKey, String255(charset));
        else
            d->Remove(kHostSettingsFTPCharsetKey);
        StoreHostSettings(d);
        d->Destroy();
    }

private:
    DebugLineProc previous_ = nullptr;
};

TEST_F(HostSettingsTest, OneEntryPerServerWhateverFormTheNameComesIn) {
    Store("FTP.Example.COM", "UTF-8");
    EXPECT_EQ(OnDisk(),
              std::vector<std::string>{"ftp.example.com Access=float FTPCharset=UTF-8 Host=FTP.Example.COM"});

    // Lookups of every form of the name find the entry stored under the
    // lower-case bare name; forms the table cannot hold get fresh settings.
    struct Case {
        const char* host;
        const char* found;
    } cases[] = {
        {"ftp.example.com", "FTP.Example.COM|UTF-8"},
        {"ftp.example.com;SSH", "FTP.Example.COM|UTF-8"},
        {"FTP.EXAMPLE.COM:21", "FTP.Example.COM|UTF-8"},
        {"ftp.example.com:21;ssh", "FTP.Example.COM|UTF-8"},
        {"ftp.example.com:2121", "ftp.example.com:2121|"},
        {"ftp.example.com:22;ssh", "ftp.example.com:22;ssh|"},
        {"other.example", "other.example|"},
        {"-oProxyCommand=x", "-oProxyCommand=x|"},
        {"a..b", "a..b|"},
        {"", "|"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Lookup(c.host), c.found) << c.host;

    // A new entry made for a name with ";ssh" or a port is never stored;
    // the bare name's entry, found through such a name, is stored again.
    Store("new.example;ssh", "UTF-8");
    Store("new.example:2121", "UTF-8");
    Store("ftp.example.com;ssh", "ISO-8859-1");
    EXPECT_EQ(Lookup("new.example"), "new.example|");
    EXPECT_EQ(OnDisk(), std::vector<std::string>{
                            "ftp.example.com Access=float FTPCharset=ISO-8859-1 Host=FTP.Example.COM"});

    // Settings holding nothing beyond "Host" and "Access" remove the entry.
    Store("ftp.example.com", nullptr);
    EXPECT_EQ(Lookup("ftp.example.com"), "ftp.example.com|");
    EXPECT_EQ(OnDisk(), std::vector<std::string>{"{}"});
}

TEST_F(HostSettingsTest, Latin1IsRecordedAndSavedAtOnce) {
    const CFAbsoluteTime before = CFAbsoluteTimeGetCurrent();
    SetHostCharsetToLatin1(String255("Files.Example"));
    EXPECT_EQ(gLines, std::vector<std::string>{"Encoding for host Files.Example changed to ISO-8859-1\r"});

    // Already in the preference, before any shutdown.
    EXPECT_EQ(OnDisk(), std::vector<std::string>{
                            "files.example Access=float FTPCharset=ISO-8859-1 Host=Files.Example"});

    MyCFMutableDictionary* d = GetHostSettings(String255("files.example"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Text(d, kHostSettingsFTPCharsetKey), "ISO-8859-1");
    double access = 0;
    d->GetFloat64(kHostSettingsAccessKey, access);
    EXPECT_GE(access, before);
    EXPECT_LE(access, CFAbsoluteTimeGetCurrent());
    d->Destroy();

    // The debug line is cut, not the host's entry.
    gLines.clear();
    SetHostCharsetToLatin1(String255(std::string(300, 'h')));
    ASSERT_EQ(gLines.size(), 1u);
    EXPECT_EQ(gLines[0].size(), 256u);
}

TEST_F(HostSettingsTest, StoredEntriesLoseRetiredKeysAndBadValuesArePassedOver) {
    HostSettingsShutdown();
    // A "HostInfo" written by an older version, or edited by hand.
    CFMutableDictionaryRef old = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                           &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(old, CFSTR("Host"), CFSTR("old.example"));
    CFDictionarySetValue(old, CFSTR("FTPCharset"), CFSTR("MacRoman"));
    CFDictionarySetValue(old, CFSTR("DateOrder"), CFSTR("dmy"));
    CFDictionarySetValue(old, CFSTR("ListPattern"), CFSTR("^x"));
    CFMutableDictionaryRef info = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                            &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(info, CFSTR("old.example"), old);
    CFDictionarySetValue(info, CFSTR("junk.example"), CFSTR("not a dictionary"));
    CFPreferencesSetAppValue(kHostInfoPrefKey, info, kCFPreferencesCurrentApplication);
    CFRelease(old);
    CFRelease(info);
    Start();

    MyCFMutableDictionary* d = GetHostSettings(String255("old.example"));
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(d->ContainsKeyP(String31("DateOrder")));
    EXPECT_FALSE(d->ContainsKeyP(String31("ListPattern")));
    EXPECT_TRUE(d->ContainsKey(kHostSettingsAccessKey));
    d->Destroy();

    // The wrong-typed entry reads as none, and a store replaces it.
    EXPECT_EQ(Lookup("junk.example"), "junk.example|");
    Store("junk.example", "UTF-8");

    // The lookup's changes to the table reach the preference with the next
    // save, here the shutdown's.
    HostSettingsShutdown();
    EXPECT_EQ(OnDisk(),
              (std::vector<std::string>{"junk.example Access=float FTPCharset=UTF-8 Host=junk.example",
                                        "old.example Access=float FTPCharset=MacRoman Host=old.example"}));

    // A "HostInfo" that is no dictionary starts an empty table, which
    // replaces it at the next save.
    CFPreferencesSetAppValue(kHostInfoPrefKey, CFSTR("junk"), kCFPreferencesCurrentApplication);
    Start();
    EXPECT_EQ(Lookup("old.example"), "old.example|");
    SaveHostSettings();
    EXPECT_EQ(OnDisk(), std::vector<std::string>{"{}"});
}

} // namespace
