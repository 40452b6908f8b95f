#include "model/URLTextServices.h"

#include "TestSupport/TestSupport.h"
#include "core/MyAEHelpers.h"
#include "core/MyCFBasics.h"
#include "core/MyFileInfo.h"
#include "core/MyStrings.h"
#include "core/ServerFlags.h"
#include "model/BundleTablesTest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

class TextServices : public BundleTablesTest {};

// URLFromUserText rewrites its argument, so each call works on a fresh copy and returns the
// rewritten text. Its Boolean result goes to named when the caller passes a pointer.
std::string Typed(const char* text, ProtocolKind defaultProtocol, bool* named = nullptr) {
    String2502 s(text);
    bool result = URLFromUserText(s, defaultProtocol);
    if (named)
        *named = result;
    return s.Str();
}

// The event is addressed to the current process. The address descriptor is disposed of here once
// the event is made, but the event itself belongs to the caller, who must dispose of it.
AppleEvent NewEvent() {
    ProcessSerialNumber self{0, kCurrentProcess};
    AEAddressDesc target;
    MakePSNAddressDesc(self, target);
    AppleEvent e;
    AECreateAppleEvent('Varn', 'Ftch', &target, 1, 0, &e);
    MyAEDisposeDesc(target);
    return e;
}

// This and the next two functions are the accept callbacks of the ReadEventProtocol table; each
// stands for a command that works with the listed protocols only.
Boolean AcceptsFTPAndSFTP(ProtocolKind p) {
    return p == kProtocolFTP || p == kProtocolSFTP;
}
Boolean AcceptsWebDAV(ProtocolKind p) {
    return p == kProtocolWebDAV || p == kProtocolFTP;
}
Boolean AcceptsFTP(ProtocolKind p) {
    return p == kProtocolFTP;
}

} // namespace

TEST_F(TextServices, TypedTextBecomesCodedURLs) {
    struct Row {
        const char* text;
        ProtocolKind defaultProtocol;
        const char* url;
        // The expected return value. It is false for the "DNS:" and "trace:" rows although their
        // text is rewritten.
        bool named;
    } rows[] = {
        {"www.example.org", 0, "hLI http://www.example.org", true},
        {"FTP.example.org", 0, "fLI ftp://FTP.example.org", true},
        {"myhost", kProtocolSFTP, "sLI sftp://myhost", true},
        {"myhost", 0, "xOT myhost", false},
        {"DNS:host", 0, "xOT networkhostinfo:host", false},
        {"trace:host", kProtocolFTP, "fLI traceroute:host", false},
        {"bbsftp://h/notes.txt", 0, "sEW sftp://h/notes.txt", true},
        {"BBftp://h/a", 0, "fEW ftp://h/a", true},
        {"bookmark:", 0, "qOT varnlode:bookmarks", true},
        {"pellowen://bookmarks/", 0, "qOT varnlode://bookmarks/", true},
        {" <ftp://h/pub/file.txt> ", 0, "fDN ftp://h/pub/file.txt", true},
        {"ftp://h/pub", 0, "fLI ftp://h/pub", true},
        {"http://h/a.zip", 0, "hDN http://h/a.zip", true},
        {"http://h/page.html", 0, "hLI http://h/page.html", true},
        {"sftp://u:pw@h/~/x", 0, "sLI sftp://u:pw@h/~/x", true},
    };
    for (const Row& r : rows) {
        bool named = false;
        EXPECT_EQ(Typed(r.text, r.defaultProtocol, &named), r.url) << r.text;
        EXPECT_EQ(named, r.named) << r.text;
    }

    const std::pair<const char*, bool> typed[] = {
        {"intranet", false},      {"www.example.org", true}, {"www.example.org/x", true},
        {"example.org/x", false}, {"ftp://-evil/", false},   {"ftp://h/x", true},
        {"www.bad_name", false},
    };
    for (auto [text, valid] : typed) {
        String2502 s(text);
        EXPECT_EQ(bool(ValidateTypedURL(s)), valid) << text;
    }
    // The completed text gets a scheme but no code in front, unlike the results of URLFromUserText
    // above.
    String2502 bare("www.example.org");
    ASSERT_TRUE(CompleteBareHostURL(bare));
    EXPECT_EQ(bare.Str(), "http://www.example.org");
}

// These texts have no code in front, so the scheme itself is read, and its case does not matter.
// The HTTP check also takes https, while the HTTPS check refuses plain http.
TEST_F(TextServices, SchemesInRawText) {
    EXPECT_TRUE(IsHTTPURL(String2502("HTTPS://x")));
    EXPECT_FALSE(IsHTTPSURL(String2502("http://x")));
    EXPECT_TRUE(IsS3URL(String2502("AmazonS3://b")));
    EXPECT_TRUE(IsS3SURL(String2502("s3s://b")));
    EXPECT_TRUE(IsTransferURLText(String2502("cloudfiles://x")));
    EXPECT_FALSE(IsTransferURLText(String2502("http://x")));
    EXPECT_TRUE(IsKnownURLText(String2502("webdavs://x")));
    EXPECT_FALSE(IsKnownURLText(String2502("file:///x")));

    // A scheme needs a colon after it and at least one character before it. Digits and "+" may be
    // part of it, but a hyphen makes the result empty.
    const std::pair<const char*, const char*> schemes[] = {
        {"svn+ssh://h", "svn+ssh"}, {"a-b://h", ""}, {":x", ""}, {"ftp", ""}, {"x1:", "x1"}};
    for (auto [text, scheme] : schemes)
        EXPECT_EQ(GetURLScheme(String2502(text)).Str(), scheme) << text;
    EXPECT_EQ(ProtocolFromURLScheme(String2502("SSH://h")), kProtocolVFTP);
    EXPECT_EQ(ProtocolFromURLScheme(String2502("mailto:a@b")), kProtocolNone);
    String2502 s("a-b:///x");
    RemoveURLScheme(s, true);
    EXPECT_EQ(s.Str(), "/x");
    s = "ftp://h";
    RemoveURLScheme(s, false);
    EXPECT_EQ(s.Str(), "//h");
    EXPECT_TRUE(IsFileURLByCode(String2502("dDN file:///a")));
    // The code g of an https URL counts as HTTP here, just as the https scheme does in raw text.
    EXPECT_TRUE(IsHTTPURLByCode(String2502("gDN https://a/")));
    EXPECT_TRUE(IsURLFileType('AQUE'));
    EXPECT_FALSE(IsURLFileType('TEXT'));
}

// One slash for an absolute path only where the server logs the user in at
// "/": there it names the same place the two-slash form does.
TEST_F(TextServices, TheDisplayedAddressTakesOneSlashOnlyWhereTheLoginFolderIsTheRoot) {
    SInt32 code = 0;
    ASSERT_EQ(ServerFlagsStartup(code), noErr);
    // The flag is kept per server and user: true says that this login starts at "/", false that it
    // starts elsewhere. No flag is set for user v or for new.example, so those rows cover the
    // unknown case.
    SetServerFlag(String255("root.example"), String255("u"), true);
    SetServerFlag(String255("home.example"), String255("u"), false);
    const struct {
        const char* url;
        const char* shown;
    } cases[] = {
        {"fLI ftp://u:pw@root.example//srv/x/", "ftp://u@root.example/srv/x/"},
        {"sDN sftp://u@root.example//srv/a%20b.txt", "sftp://u@root.example/srv/a%20b.txt"},
        {"fLI ftp://u@root.example//", "ftp://u@root.example/"},
        // A path in the login folder is written with one slash anyway.
        {"fLI ftp://u@root.example/pub/", "ftp://u@root.example/pub/"},
        // Another user of the same server, a server whose login folder is
        // elsewhere, one not known yet: two slashes.
        {"fLI ftp://v@root.example//srv/", "ftp://v@root.example//srv/"},
        {"fLI ftp://u@home.example//srv/", "ftp://u@home.example//srv/"},
        {"fLI ftp://u@new.example//srv/", "ftp://u@new.example//srv/"},
        // Protocols without a login folder keep their one form.
        {"wLI webdav://u@root.example/srv/", "webdav://u@root.example/srv/"},
        {"nonsense", ""},
    };
    // Besides the slashes, the rows show that the code and the password are dropped, that escapes
    // such as "%20" stay as they are, and that text without a valid code gives an empty string.
    for (const auto& c : cases) {
        String2502 shown;
        CopyDisplayURL(String2502(c.url), shown);
        EXPECT_EQ(shown.Str(), c.shown) << c.url;
    }
    ServerFlagsShutdown();
}

TEST_F(TextServices, RewritingOnePart) {
    // One output string serves several calls in a row, so a call that failed to overwrite it would
    // show the previous result. The "nonsense" case depends on this: the text must be emptied, not
    // left alone.
    String2502 out;
    // The colon stays when the password is hidden, so "u:@h" still differs from a URL that never
    // had a password.
    CopyURLHidingPassword(String2502("fDN ftp://u:pw@h/x"), out);
    EXPECT_EQ(out.Str(), "fDN ftp://u:@h/x");
    CopyURLHidingPasswordWithoutCode(String2502("fDN ftp://u:pw@h/x"), out);
    EXPECT_EQ(out.Str(), "ftp://u:@h/x");
    // The plain form drops the code, the password with its colon, and the ";setpermissions"
    // parameter.
    CopyPlainURL(String2502("fSP ftp://u:pw@h/x;setpermissions=644"), out);
    EXPECT_EQ(out.Str(), "ftp://u@h/x");
    CopyPlainURL(String2502("nonsense"), out);
    EXPECT_EQ(out.Str(), "");

    // Replacing the path leaves the rest alone, including the code and the empty password after
    // "u:". The new path is given without its leading slash.
    String2502 url("fLI ftp://u:@h/pub/");
    EXPECT_TRUE(SetURLPath(url, String2502("pub/file")));
    EXPECT_EQ(url.Str(), "fLI ftp://u:@h/pub/file");
    url = "fLI ftp://u:pw@h/pub/";
    EXPECT_TRUE(SetURLPath(url, String2502("other/")));
    EXPECT_EQ(url.Str(), "fLI ftp://u:pw@h/other/");
    // The action LD is settled from the path: "a.txt" turns fLD into fDN.
    url = "fLD ftp://h/a.txt";
    ResolveURLAction(url);
    EXPECT_EQ(url.Str(), "fDN ftp://h/a.txt");
    // The "@" of the password must be escaped as "%40", or it would read as the end of the login
    // part.
    SetURLUserAndPassword(url, String255("me"), String255("p@ss"));
    EXPECT_EQ(url.Str(), "fDN ftp://me:p%40ss@h/a.txt");
    // An empty password takes the colon away too, so the result is "me@h" and not "me:@h".
    SetURLPassword(url, String255(""));
    EXPECT_EQ(url.Str(), "fDN ftp://me@h/a.txt");
    url = "fLI ftp://h/pub/";
    AppendURLPathComponent(url, String255("sub"), false);
    EXPECT_EQ(url.Str(), "fLI ftp://h/pub/sub/");
    // Text without a valid code cannot be extended and is emptied instead of being kept.
    url = "junk";
    AppendURLPathComponent(url, String255("sub"), false);
    EXPECT_EQ(url.Str(), "");
    EXPECT_EQ(GetURLHostText(String2502("fLI ftp://h:21/")).Str(), "h:21");
    // The starting value "kept" shows that a failed extraction clears the output.
    String2502 path("kept");
    EXPECT_FALSE(ExtractURLPath(String2502("junk"), path));
    EXPECT_EQ(path.Str(), "");

    // False means that nothing was changed: even the raw blank in the path stays. A webdav URL is
    // rewritten to http and gives true.
    String2502 web("https://u:p@h/a b");
    EXPECT_FALSE(NormalizeWebURLText(web));
    EXPECT_EQ(web.Str(), "https://u:p@h/a b");
    web = "webdav://h/x/y";
    EXPECT_TRUE(NormalizeWebURLText(web));
    EXPECT_EQ(web.Str(), "http://h/x/y");
}

TEST_F(TextServices, DisplayNames) {
    // The name is the last part of the path with its escapes decoded, after the query or ";"
    // parameter is cut off. With no path part it is the host without its port, so "h:2121" gives
    // "h".
    const std::pair<const char*, const char*> rows[] = {
        {"fLI ftp://h/pub/docs/", "docs"},
        {"fLI ftp://h:2121/", "h"},
        {"hDN http://h/a%20b.txt?x=1", "a b.txt"},
        {"fDN ftp://h/:odd", "odd"},
        {"fSP ftp://h/f%C3%A9.txt;setpermissions=644", "f\xC3\xA9.txt"},
        {"hLI http://h/", "h"},
        {"junk", "fallback"},
    };
    // The variant with a default does not fall back on the host. Rows whose expected name is the
    // host "h" must therefore give "fallback" here.
    for (auto [url, name] : rows)
        EXPECT_EQ(GetURLDisplayNameWithDefault(String2502(url), String255("fallback")).Str(),
                  std::string(name) == "h" ? "fallback" : name)
            << url;
    EXPECT_EQ(GetURLDisplayName(String2502("fLI ftp://h:2121/")).Str(), "h");

    // For the root of a web server this function gives "/", while the root of an FTP server and
    // text without a code give null. A string it returns has to be released by the caller.
    CFStringRef cf = CopyURLDisplayName(String2502("hLI http://h/"));
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(PascalStringFromCFString(cf).Str(), "/");
    SafeCFRelease(cf);
    EXPECT_EQ(CopyURLDisplayName(String2502("fLI ftp://h/")), nullptr);
    EXPECT_EQ(CopyURLDisplayName(String2502("junk")), nullptr);
    cf = CopyURLHost(String2502("fLI ftp://h:21/"));
    EXPECT_EQ(PascalStringFromCFString(cf).Str(), "h:21");
    SafeCFRelease(cf);
    // The path is split before it is decoded: decoding "b%2Fc" first would make a new separator
    // and leave only "c".
    EXPECT_EQ(GetURLFileName(String2502("/a/b%2Fc/")).Str(), "b/c");
}

// Names read as their user reads them, and back as typed: the URL that
// comes back is the URL shown, whatever its names hold.
TEST_F(TextServices, ShownURLsReadAsTypedAndComeBackWhole) {
    struct Row {
        const char* url;
        const char* shown;
    } rows[] = {
        {"file:///home/ann/Vertr%C3%A4ge/", "file:///home/ann/Vertr\xC3\xA4ge/"},
        {"ftp://h/R%C3%A9sum%C3%A9%200.pdf", "ftp://h/R\xC3\xA9sum\xC3\xA9 0.pdf"},
        {"ftp://h/%E6%97%A5%E6%9C%AC/%F0%9F%93%81", "ftp://h/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x93\x81"},
        // Delimiters and the escape character of a name stay escaped.
        {"ftp://h/100%25%20%23%3F%3B.txt", "ftp://h/100%25 %23%3F%3B.txt"},
        // Controls, direction marks, hidden and look-alike blanks, bytes
        // that are no UTF-8, overlong forms and a character cut short.
        {"ftp://h/a%0Ab%E2%80%AEc%E2%80%8Bd%C2%A0e", "ftp://h/a%0Ab%E2%80%AEc%E2%80%8Bd%C2%A0e"},
        {"ftp://h/%E4%F6%C0%AF%C3", "ftp://h/%E4%F6%C0%AF%C3"},
        // A blank at either end would be lost as the field is read.
        {"ftp://h/name%20", "ftp://h/name%20"},
        {"%20ftp://h/", "%20ftp://h/"},
        {"ftp://h/plain/", "ftp://h/plain/"},
    };
    // Each row is a round trip through one string: the shown text is converted back in place and
    // must equal the starting URL byte for byte. For example, "%20" becomes a blank and returns as
    // "%20", while "%25" stays escaped in both directions.
    for (const Row& row : rows) {
        String2502 shown;
        MakeShownURLText(String2502(row.url), shown);
        EXPECT_EQ(shown.Str(), row.shown) << row.url;
        ASSERT_TRUE(ShownTextToURL(shown)) << row.url;
        EXPECT_EQ(shown.Str(), row.url) << "back from " << row.shown;
    }
    // Typed with its names as they read: blanks and letters past ASCII are
    // escaped, what the user escaped stays.
    String2502 typed("ftp://h/Vertr\xC3\xA4ge 2024/%41");
    ASSERT_TRUE(ShownTextToURL(typed));
    EXPECT_EQ(typed.Str(), "ftp://h/Vertr%C3%A4ge%202024/%41");
}

TEST_F(TextServices, TypedPathsOfThisDiskBecomeFileURLs) {
    // HOME must be set, because a std::string cannot be built from a null pointer. The home path
    // is then percent-encoded, since it may hold characters that a URL has to escape.
    const std::string home = std::getenv("HOME");
    const std::string homeURL = "file://" + vltest::PercentEncodedPath(home);
    // Non-null only when USER is "root"; the "~root" check at the end runs only then, as it
    // expects the home folder /root.
    const char* root =
        std::getenv("USER") != nullptr && std::string(std::getenv("USER")) == "root" ? "root" : nullptr;
    // A typed path is taken literally, so "%" becomes "%25" even where ShownTextToURL would keep
    // an escape. A lone "~" gains a trailing slash, but "~/Documents" does not.
    struct Row {
        std::string typed;
        std::string url; // empty: not a path of this disk
    } rows[] = {
        {"/srv/data/", "file:///srv/data/"},
        {"/tmp/100% a#b;c?d", "file:///tmp/100%25%20a%23b%3Bc%3Fd"},
        {"/home/ann/Vertr\xC3\xA4ge", "file:///home/ann/Vertr%C3%A4ge"},
        {"~", homeURL + "/"},
        {"~/Documents", homeURL + "/Documents"},
        {"~/", homeURL + "/"},
        {"~nobody-by-this-name/x", ""},
        {"ftp://h/pub/", ""},
        {"Documents", ""},
        {"", ""},
    };
    // Text that is not a path of this disk must come back unchanged, so its expected value is the
    // typed text itself.
    for (const Row& row : rows) {
        String2502 text(row.typed);
        EXPECT_EQ(LocalPathTextToFileURL(text), !row.url.empty()) << row.typed;
        EXPECT_EQ(text.Str(), row.url.empty() ? row.typed : row.url) << row.typed;
    }
    if (root != nullptr) {
        String2502 text("~root/x");
        ASSERT_TRUE(LocalPathTextToFileURL(text));
        EXPECT_EQ(text.Str(), "file:///root/x");
    }
}

class LocalItems : public vltest::TempFolderTest {
protected:
    LocalItems() : TempFolderTest("url-local") {}
};

TEST_F(LocalItems, FileURLsAndLocalItemsGoBothWays) {
    // The blank, "%" and "#" all need escaping in a URL: "a b%#" must come out as "a%20b%25%23".
    const std::string folder = dir_ + "/a b%#";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = Make("a b%#/caf\xC3\xA9 1.txt", "x");
    // The expected URLs are built from the resolved paths, because the temporary folder may be
    // reached through a symbolic link.
    const std::string real = vltest::RealPath(folder);
    const std::string realDir = vltest::RealPath(dir_);

    FileSpec spec;
    Boolean isFolder = false;
    ASSERT_EQ(PathToFileSpec(String2502(folder), spec, isFolder), noErr);
    String2502 url;
    ASSERT_EQ(FileURLFromFileSpec(spec, url), noErr);
    // A folder gets the code dLI and a trailing slash; the file further down gets dDN.
    EXPECT_EQ(url.Str(), "dLI " + vltest::FileURL(realDir) + "/a%20b%25%23/");

    FileSpec back;
    // Reset so that the true expected below can only come from FileURLToFileSpec and not from the
    // earlier call.
    isFolder = false;
    ASSERT_EQ(FileURLToFileSpec(url, back, isFolder), noErr);
    EXPECT_TRUE(isFolder);
    EXPECT_TRUE(FileSpecsEqual(back, spec));
    EXPECT_EQ(GetURLDisplayName(url).Str(), "a b%#");

    ASSERT_EQ(PathToFileSpec(String2502(file), spec, isFolder), noErr);
    ASSERT_EQ(FileURLFromFileSpec(spec, url), noErr);
    EXPECT_EQ(url.Str().substr(0, 4), "dDN ");
    EXPECT_EQ(LocalItemStatusForURL(url, isFolder), noErr);
    EXPECT_FALSE(isFolder);

    // A well-formed file URL with no item behind it gives fnfErr. Text without a code, or a URL of
    // another protocol, gives paramErr even if its path exists on this disk.
    String2502 missing("dDN " + vltest::FileURL(real) + "/none");
    EXPECT_EQ(LocalItemStatusForURL(missing, isFolder), fnfErr);
    EXPECT_EQ(LocalItemStatusForURL(String2502("junk"), isFolder), paramErr);
    EXPECT_EQ(FileURLToFileSpec(String2502("hDN http://h" + real), spec, isFolder), paramErr);
    // "%00" would cut the path short at the file system and name the folder.
    String2502 nul("dDN " + vltest::FileURL(real) + "%00/x");
    EXPECT_EQ(LocalItemStatusForURL(nul, isFolder), fnfErr);
}

TEST_F(TextServices, URLRecordsOfAppleEvents) {
    AERecord record;
    // With an empty name the record takes the name from the URL, here "f" without the parameter.
    // The URL is stored in its plain form, so neither the password nor the code gets into the
    // event.
    ASSERT_EQ(
        MakeURLRecordDesc(String255(""), String2502("fSP ftp://u:pw@h/dir/f;setpermissions=644"), record),
        noErr);
    String2502 text;
    EXPECT_EQ(GetTextParam(record, keyURLRecordName, text), noErr);
    EXPECT_EQ(text.Str(), "f");
    EXPECT_EQ(GetTextParam(record, keyURLRecordURL, text), noErr);
    EXPECT_EQ(text.Str(), "ftp://u@h/dir/f");
    MyAEDisposeDesc(record);
    // A given name wins over the one from the URL. An unusable URL is no error: the record is
    // still made, with an empty URL text.
    ASSERT_EQ(MakeURLRecordDesc(String255("Mine"), String2502("junk"), record), noErr);
    EXPECT_EQ(GetTextParam(record, keyURLRecordName, text), noErr);
    EXPECT_EQ(text.Str(), "Mine");
    EXPECT_EQ(GetTextParam(record, keyURLRecordURL, text), noErr);
    EXPECT_EQ(text.Str(), "");
    MyAEDisposeDesc(record);
}

TEST_F(TextServices, TheProtocolAnActionEventAsksFor) {
    // An explicit protocol or the SFTP flag comes before the URL, and a URL that disagrees gives
    // the mismatch error. If the protocol asked for is not accepted, an accepted default steps in:
    // 'PrHT' with AcceptsFTP and default 1 gives 1, but with default 2 it fails. With no parameter
    // at all and an unusable default, the status is errAEDescNotFound.
    struct Row {
        OSType arpr;      // 0: absent
        bool arsf;        // present
        const char* arur; // nullptr: absent
        ProtocolAcceptProc accept;
        ProtocolKind defaultProtocol;
        OSStatus status;
        ProtocolKind protocol;
    } rows[] = {
        {'PrFT', false, "sftp://h/", AcceptsFTPAndSFTP, 1, kEventProtocolMismatchErr, 1},
        {0, false, "http://h/", AcceptsWebDAV, 1, noErr, kProtocolWebDAV},
        {0, false, "https://h/", AcceptsWebDAV, 1, kEventURLProtocolNotSupportedErr, 0},
        {0, false, "sftp://h/", AcceptsFTPAndSFTP, 1, noErr, 2},
        {'PrSF', false, "sftp://h/", AcceptsFTPAndSFTP, 1, noErr, 2},
        {'PrHT', false, nullptr, AcceptsFTP, 1, noErr, 1},
        {'PrHT', false, nullptr, AcceptsFTP, 2, kEventProtocolNotSupportedErr, 2},
        {0, true, nullptr, AcceptsFTPAndSFTP, 1, noErr, 2},
        {0, true, nullptr, AcceptsFTP, 2, kEventProtocolNotSupportedErr, 2},
        {0, true, "ftp://h/", AcceptsFTPAndSFTP, 1, kEventProtocolMismatchErr, 2},
        {0, false, nullptr, AcceptsFTP, 1, noErr, 1},
        {0, false, nullptr, AcceptsFTP, 2, errAEDescNotFound, 2},
    };
    for (const Row& r : rows) {
        AppleEvent e = NewEvent();
        if (r.arpr)
            AEPutParamPtr(&e, keyActionProtocol, typeEnumerated, &r.arpr, 4);
        if (r.arsf) {
            UInt8 no = 0; // its presence counts, not its value
            AEPutParamPtr(&e, keyActionSFTP, typeBoolean, &no, 1);
        }
        if (r.arur)
            PutTextParam(e, keyActionURL, String2502(r.arur));
        ProtocolKind protocol = 0;
        // The label may be a null pointer here; gtest prints that as "(null)".
        EXPECT_EQ(ReadEventProtocol(e, r.defaultProtocol, r.accept, protocol), r.status) << r.arur;
        // The protocol is compared only for success and for a mismatch; in rows with another
        // status the last column is not checked.
        if (r.status == noErr || r.status == kEventProtocolMismatchErr) {
            EXPECT_EQ(protocol, r.protocol) << r.arur;
        }
        MyAEDisposeDesc(e);
    }
}

TEST_F(TextServices, TheSSHHostMarker) {
    // The marker counts in any case, at the end or right before a port, and the port survives its
    // removal: "h;SSH:2222" gives "h:2222". Text without the marker is copied whole, and ";ssh"
    // alone is marked with an empty host.
    struct Row {
        const char* text;
        bool marked;
        const char* host;
    } rows[] = {{"h;ssh", true, "h"},
                {"h;SSH:2222", true, "h:2222"},
                {"h:2222", false, "h:2222"},
                {"h;sshx", false, "h;sshx"},
                {";ssh", true, ""}};
    for (const Row& r : rows) {
        String255 host;
        EXPECT_EQ(bool(SplitSSHHostMarker(String255(r.text), host)), r.marked) << r.text;
        EXPECT_EQ(host.Str(), r.host) << r.text;
    }
}
