#include "editors/BIServerView.h"

#include "editors/EditorTestSupport.h"
#include "model/Keychain.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using edtest::Form;
using edtest::StoredURL;
using edtest::Text;

class Server : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        ASSERT_TRUE(edtest::StartComponents());
    }
};

TEST_F(Server, FieldsMakeTheURLOrAreRefusedWithTheirMessage) {
    struct Case {
        ProtocolKind protocol;
        const char* host;
        const char* port;
        const char* url;     // stored; "" when refused
        const char* message; // the message line's text
    } cases[] = {
        {kProtocolFTP, "ftp.example.org", "", "fLI ftp://ftp.example.org/", ""},
        {kProtocolFTP, "ftp.example.org", "21", "fLI ftp://ftp.example.org/", ""},
        {kProtocolFTP, "ftp.example.org", "2121", "fLI ftp://ftp.example.org:2121/", ""},
        {kProtocolSFTP, "h.example.org", "22", "sLI sftp://h.example.org/", ""},
        {kProtocolSFTP, "h.example.org", "2222", "sLI sftp://h.example.org:2222/", ""},
        {kProtocolFTP, "ftp.example.org", "0", "", "The port must be a number from 1 to 65535."},
        {kProtocolFTP, "ftp.example.org", "70000", "", "The port must be a number from 1 to 65535."},
        // 65557 is 21 in its low 16 bits: refused, never taken for 21.
        {kProtocolFTP, "ftp.example.org", "65557", "", "The port must be a number from 1 to 65535."},
        {kProtocolFTP, "ftp.example.org", "21a", "", "The port must be a number from 1 to 65535."},
        {kProtocolFTP, "ftp.example org", "", "",
         "The server name must not contain blanks or control characters."},
        {kProtocolFTP, "ftp.example\torg", "", "",
         "The server name must not contain blanks or control characters."},
        {kProtocolFTP,
         "ftp.\x7f"
         "example.org",
         "", "", "The server name must not contain blanks or control characters."},
        // The storage services' own hosts stand in for an empty field.
        {kProtocolS3, "", "", "aLI s3://s3.amazonaws.com/", ""},
        {kProtocolGoogleStorage, "", "", "kLI gs://storage.googleapis.com/", ""},
        {kProtocolCloudFiles, "", "", "rLI cf://auth.api.rackspacecloud.com/", ""},
    };
    for (const Case& c : cases) {
        CFStringRef id = c.protocol == kProtocolS3              ? kS3ServerComponentClassID
                         : c.protocol == kProtocolGoogleStorage ? kGSServerComponentClassID
                         : c.protocol == kProtocolCloudFiles    ? kCFServerComponentClassID
                                                                : kServerComponentClassID;
        Form form(c.protocol, kActionLI, {id});
        // What a refused field leaves must be what was there before.
        BookmarkSetURL(form.bookmark, String2502("fLI ftp://before.example.org/"));
        std::string before = StoredURL(form.bookmark);
        form.Type(kServerPortFieldID, c.port);
        form.Type(kServerHostFieldID, c.host);
        SCOPED_TRACE(std::string(c.host) + " " + c.port);
        bool refused = std::string(c.url).empty();
        EXPECT_EQ(form.valid, !refused);
        EXPECT_EQ(StoredURL(form.bookmark), refused ? before : std::string(c.url));
        HIViewRef message = form.Control(kComponentMessageID);
        EXPECT_EQ(Text(message), c.message);
        EXPECT_EQ(HIViewIsVisible(message), refused);
    }
}

TEST_F(Server, LoadingShowsTheBareHostAndAPortOnlyWhenItIsNotTheProtocolsOwn) {
    struct Case {
        ProtocolKind protocol;
        CFStringRef id;
        const char* url;
        const char* host;
        const char* port;
    } cases[] = {
        {kProtocolFTP, kServerComponentClassID, "fLI ftp://ftp.example.org:2121/pub/", "ftp.example.org",
         "2121"},
        {kProtocolFTP, kServerComponentClassID, "fLI ftp://ftp.example.org/pub/", "ftp.example.org", ""},
        // Outside the service's domain the default host shows, as the
        // placeholder of an empty field.
        {kProtocolS3, kS3ServerComponentClassID, "aLI s3://bucket.example.org/", "", ""},
        {kProtocolS3, kS3ServerComponentClassID, "aLI s3://eu.s3.amazonaws.com/", "eu.s3.amazonaws.com", ""},
        {kProtocolCloudFiles, kCFServerComponentClassID, "rLI cf://anything.example.org/", "", ""},
        // The program's own places are not the server's to show.
        {kProtocolPlace, kServerComponentClassID, "qOT varnlode://newlisting/", "", ""},
    };
    for (const Case& c : cases) {
        BookmarkRecord start = NewBookmarkRecordWithURL(String2502(c.url));
        Form form(c.protocol, kActionLI, {c.id}, start);
        SCOPED_TRACE(c.url);
        EXPECT_EQ(Text(form.Control(kServerHostFieldID)), c.host);
        EXPECT_EQ(Text(form.Control(kServerPortFieldID)), c.port);
    }
}

TEST_F(Server, AURLPastedIntoTheHostFieldIsSpreadOverTheFormAndItsPasswordNeverStored) {
    Form form(kProtocolFTP, kActionDN,
              {kProtocolComponentClassID, kServerComponentClassID, kAuthenticationComponentClassID});
    form.Type(kServerHostFieldID, "  sftp://alice:s3cr%40t@files.example.org:2222/home/alice/report.pdf ");
    SettlePostedEvents();
    // The form turned to the URL's protocol and kept its action.
    EXPECT_EQ(form.protocolChanges, 1);
    EXPECT_EQ(form.protocol, kProtocolSFTP);
    EXPECT_EQ(form.action, kActionDN);
    EXPECT_EQ(Text(form.Control(kServerHostFieldID)), "files.example.org");
    EXPECT_EQ(Text(form.Control(kServerPortFieldID)), "2222");
    EXPECT_EQ(Text(form.Control(kUserFieldID)), "alice");
    EXPECT_EQ(edtest::PasswordText(form.Control(kPasswordFieldID)), "s3cr@t");
    EXPECT_TRUE(form.Validate());
    std::string url = StoredURL(form.bookmark);
    EXPECT_EQ(url.rfind("sDN sftp://alice:@files.example.org:2222/", 0), 0u) << url;
    EXPECT_EQ(url.find("s3cr"), std::string::npos) << url;
    // Nothing of the password in the record a bookmark file is made from.
    CFDataRef data =
        CFPropertyListCreateData(nullptr, form.bookmark, kCFPropertyListXMLFormat_v1_0, 0, nullptr);
    ASSERT_NE(data, nullptr);
    std::string file(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), size_t(CFDataGetLength(data)));
    CFRelease(data);
    EXPECT_EQ(file.find("s3cr"), std::string::npos);
}

TEST_F(Server, ThePortPlaceholderFollowsTheProtocolAndTheFieldsKeepTheirText) {
    Form form(kProtocolFTP, kActionLI, {kServerComponentClassID});
    form.Type(kServerHostFieldID, "ftp.example.org");
    form.Type(kServerPortFieldID, "2121");
    ComponentSetProtocolAndAction(form.Component(0), kProtocolSFTP, kActionLI);
    EXPECT_EQ(Text(form.Control(kServerHostFieldID)), "ftp.example.org");
    EXPECT_EQ(Text(form.Control(kServerPortFieldID)), "2121");
    EXPECT_TRUE(form.Validate());
    EXPECT_EQ(StoredURL(form.bookmark), "sLI sftp://ftp.example.org:2121/");
}

} // namespace

namespace {

// This program runs without a session bus: there is no keyring at all.
TEST_F(Server, WithoutAKeyringTheFormSaysSoAndKeepsTheUser) {
    ASSERT_FALSE(IsKeychainAvailable());
    Form form(kProtocolFTP, kActionLI, {kServerComponentClassID, kAuthenticationComponentClassID});
    form.Type(kServerHostFieldID, "nokeyring.example.org");
    form.Type(kUserFieldID, "frank");
    SetControlPasswordString(form.Control(kPasswordFieldID), String255("frank-pw"));
    EXPECT_TRUE(form.Validate());
    HIViewRef message = nullptr;
    HIViewFindByID(form.Component(1), HIViewID{kComponentSignature, kComponentMessageID}, &message);
    EXPECT_EQ(Text(message), "No keyring service is running in this session: a password given here is kept "
                             "only until the program quits.");
    form.Commit();
    // The record keeps no password; the program keeps it for this run, so
    // that the commands that follow find it without asking again.
    EXPECT_EQ(StoredURL(form.bookmark), "fLI ftp://frank:@nokeyring.example.org/");
    String255 password;
    EXPECT_EQ(LookupKeychainInternetPassword(kKeychainFTP, String255("nokeyring.example.org"),
                                             String255("frank"), password),
              noErr);
    EXPECT_EQ(password.Str(), "frank-pw");
    EXPECT_NE(LookupKeychainInternetPassword(kKeychainFTP, String255("nokeyring.example.org:2121"),
                                             String255("frank"), password),
              noErr)
        << "another port's server shares the password";
}

} // namespace
