// The bundle's own words for the errors users meet: what the panes, rows,
// reports, alerts and varnlode-tool show.
#include "core/StringTables.h"

#include "CoreFoundation/CFBundle.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFPropertyList.h"
#include "CoreFoundation/CFURLFileManager.h"
#include "core/MyMPServices.h"
#include "core/MyStrings.h"
#include "model/BundleTablesTest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>
#include <cctype>

namespace {

class ErrorTexts : public BundleTablesTest {};

// `reply` is the server's own line, which GetFailureText may quote after the explanation; codes
// that come without one leave it empty.
std::string Text(OSStatus code, const char* reply = "") {
    String2502 text;
    GetFailureText(code, String2502(reply), text);
    return text.Str();
}

} // namespace

TEST_F(ErrorTexts, TheErrorsUsersMeetReadAsSentences) {
    // Ends the four certificate texts below, -53010, -53011, -53012 and -53014, and no others.
    const std::string checked = " What is verified is set in Edit › Preferences › Security.";
    // `text` is a std::string, not a char pointer, because some rows join a literal with
    // `checked`. The connection errors go through ErrnoToOSStatus, so the rows do not depend on
    // the platform's errno numbers. The last row is a code without a sentence of its own: it must
    // give the general text with the number in it.
    const struct {
        OSStatus code;
        const char* reply;
        std::string text;
    } cases[] = {
        {ErrnoToOSStatus(ECONNREFUSED), "",
         "The server refused the connection: nothing is listening on that port, or a firewall turned it "
         "away."},
        {ErrnoToOSStatus(ECONNRESET), "", "The server closed the connection unexpectedly."},
        {ErrnoToOSStatus(ETIMEDOUT), "", "The server did not answer in time: the connection timed out."},
        {-3170, "", "The host name could not be resolved."},
        {-550, "550 Failed to open file.",
         "The server refused: the file or folder does not exist, or access to it is denied (reply 550). "
         "The server said: “550 Failed to open file.”"},
        {-530, "530 Login incorrect.",
         "The server did not accept the login: the user name or password is wrong, or the account may not "
         "log "
         "in this way (reply 530). The server said: “530 Login incorrect.”"},
        {-404, "", "The server has no such file or folder (reply 404)."},
        {-54002, "", "The server has no such file or folder."},
        {-54003, "", "The server denied permission for this."},
        {-53011, "",
         "The server's certificate is self-signed: nothing vouches that the server is the one asked for." +
             checked},
        {-53012, "", "The server's certificate has expired." + checked},
        {-53014, "",
         "The server's certificate is not valid for this host name, so the server may not be the one asked "
         "for." +
             checked},
        {-53010, "",
         "The server's certificate is not signed by an authority this system trusts, so the server may not "
         "be the "
         "one asked for." +
             checked},
        {-128, "", "The operation was cancelled."},
        {-900043, "", "Too many transfers are running."},
        {-12345678, "", "An unexpected error occurred (error -12345678)."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(c.code, c.reply), c.text) << c.code;
}

// Reads the property list directly only to learn which codes exist, then asks GetErrorText for
// each, so the texts are checked as the program delivers them.
TEST_F(ErrorTexts, EveryTextOfTheTableIsASentenceWithoutTheOldSystemsName) {
    CFURLRef url =
        CFBundleCopyResourceURL(CFBundleGetMainBundle(), CFSTR("MyErrorStrings"), CFSTR("plist"), nullptr);
    ASSERT_NE(url, nullptr);
    CFDataRef data = nullptr;
    SInt32 error = 0;
    ASSERT_TRUE(CFURLCreateDataAndPropertiesFromResource(nullptr, url, &data, nullptr, nullptr, &error));
    CFRelease(url);
    auto file = static_cast<CFDictionaryRef>(
        CFPropertyListCreateFromXMLData(nullptr, data, kCFPropertyListImmutable, nullptr));
    CFRelease(data);
    ASSERT_NE(file, nullptr);
    // Borrowed from `file` under Core Foundation's Get rule: it is not released here and, like the
    // keys taken from it, stays valid only until `file` is released at the end.
    auto table = static_cast<CFDictionaryRef>(CFDictionaryGetValue(file, CFSTR("925")));
    ASSERT_NE(table, nullptr);
    const CFIndex count = CFDictionaryGetCount(table);
    // Sized beforehand, because CFDictionaryGetKeysAndValues fills the array without knowing its
    // room. The null passed for the values skips them.
    std::vector<const void*> keys(size_t(count), nullptr);
    CFDictionaryGetKeysAndValues(table, keys.data(), nullptr);
    // Each code through the loaded table, as every window reads it: a
    // sentence that starts with a capital letter (or a program's name),
    // ends with a full stop and never names Mac OS.
    for (const void* key : keys) {
        // Property list dictionaries have string keys, so each code arrives as decimal text and is
        // converted by stol below.
        const std::string code = PascalStringFromCFString(static_cast<CFStringRef>(key)).Str();
        String2502 text;
        EXPECT_TRUE(GetErrorText(OSStatus(std::stol(code)), text)) << code;
        const std::string s = text.Str();
        // Must stop the test here: s[0] and back() below need at least one character.
        ASSERT_FALSE(s.empty()) << code;
        // The cast matters for text that starts with a non-ASCII byte: isupper is undefined for a
        // negative char.
        EXPECT_TRUE(std::isupper(static_cast<unsigned char>(s[0])) || s.rfind("pkexec", 0) == 0) << code << s;
        EXPECT_EQ(s.back(), '.') << code << " " << s;
        EXPECT_EQ(s.find("Mac OS"), std::string::npos) << code << " " << s;
    }
    // Without this, an empty or badly shortened table would pass, since the loop would have little
    // or nothing to check.
    EXPECT_GT(count, 150);
    CFRelease(file);
}
