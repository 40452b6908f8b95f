// Public URL mappings: the lookup through a table of mappings, and the
// window that asks for one answered as a user answers it.
#include "model/PublicURLMappings.h"

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFPreferences.h"
#include "HIToolbox/HIToolboxTesting.h"
#include "HIToolbox/HIView.h"
#include "core/MyStrings.h"
#include "model/BundleTablesTest.h"
#include "model/HostPrefKeys.h"
#include "model/Preferences.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

QWidget* Widget(WindowRef window, SInt32 id) {
    ControlID cid{kPublicURLControlSignature, id};
    ControlRef control = nullptr;
    GetControlByID(window, &cid, &control);
    return ControlWidgetOf(control);
}

void Type(WindowRef window, SInt32 id, const char* text) {
    auto* field = qobject_cast<QLineEdit*>(Widget(window, id));
    ASSERT_NE(field, nullptr);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    // The window hears of the change through its event queue.
    for (int i = 0; i < 20; ++i)
        QApplication::processEvents();
}

std::string FieldText(WindowRef window, SInt32 id) {
    auto* field = qobject_cast<QLineEdit*>(Widget(window, id));
    return field != nullptr ? field->text().toStdString() : "?";
}

bool OKEnabled(WindowRef window) {
    return Widget(window, 3)->isEnabled();
}

void Click(WindowRef window, SInt32 id) {
    auto* button = qobject_cast<QAbstractButton*>(Widget(window, id));
    ASSERT_NE(button, nullptr);
    button->click();
}

class PublicURLMappingsTest : public BundleTablesTest {
protected:
    void SetUp() override {
        BundleTablesTest::SetUp();
        UseTestAppearance();
        ASSERT_EQ(InitPreferences(IsValidHostKey, HostKeyFromURL, MatchHostKey), noErr);
        CFPreferencesSetAppValue(CFSTR("PublicURLMappings"), nullptr, kCFPreferencesCurrentApplication);
        SInt32 code = 0;
        ASSERT_EQ(LoadPublicURLMappings(code), noErr);
    }
    void TearDown() override {
        EXPECT_EQ(PendingAnswers(), 0u);
        ClearAnswers();
        SavePublicURLMappings();
        ReleasePrefDefaults();
        BundleTablesTest::TearDown();
    }
    void Map(const std::vector<std::pair<const char*, const char*>>& pairs) {
        CFArrayRemoveAllValues(PublicURLMappings());
        for (const auto& [privateBase, publicBase] : pairs)
            SetPublicURLMapping(String2502(privateBase), String2502(publicBase));
    }
    // The public URL, "none" when no mapping covers the URL (the window that
    // then asks is cancelled).
    std::string Public(const char* url) {
        String2502 a, b, publicURL;
        if (!FindPublicURLMapping(String2502(url), a, b))
            AnswerNextWait([](QWidget*, WindowRef window) { Click(window, 4); });
        return GetPublicURL(String2502(url), false, publicURL) ? publicURL.Str() : "none";
    }
};

// The deepest private folder wins whatever the list's order; a private base
// without path is taken where it is met; hosts match in any letter case,
// users and paths exactly; a file stays a file and a folder a folder.
TEST_F(PublicURLMappingsTest, TheDeepestMappingGivesThePublicURL) {
    const std::pair<const char*, const char*> www{"fLI ftp://ann@ftp.example/www/",
                                                  "hLI http://example.org/"};
    const std::pair<const char*, const char*> blog{"fLI ftp://ann@ftp.example/www/blog/",
                                                   "gLI https://blog.example.org/"};
    struct Case {
        std::vector<std::pair<const char*, const char*>> mappings;
        const char* url;
        const char* expected;
    } cases[] = {
        {{www, blog},
         "fDN ftp://ann@ftp.example/www/blog/2024/post.html",
         "gDN https://blog.example.org/2024/post.html"},
        {{blog, www},
         "fDN ftp://ann@ftp.example/www/blog/2024/post.html",
         "gDN https://blog.example.org/2024/post.html"},
        {{blog, www}, "fDN ftp://ann@ftp.example/www/index.html", "hDN http://example.org/index.html"},
        {{www, blog}, "fLI ftp://ann@FTP.Example/www/pics/", "hLI http://example.org/pics/"},
        {{www, blog}, "fLI ftp://ann@ftp.example/www/blog/", "gLI https://blog.example.org/"},
        // A private base without a path is taken before a deeper one after it.
        {{{"fLI ftp://ann@ftp.example/", "hLI http://root.example/"}, blog},
         "fDN ftp://ann@ftp.example/www/blog/a.html",
         "hDN http://root.example/www/blog/a.html"},
        // Another user, another protocol or a path outside: no mapping.
        {{www}, "fDN ftp://Ann@ftp.example/www/a.html", "none"},
        {{www}, "sDN sftp://ann@ftp.example/www/a.html", "none"},
        {{www}, "fDN ftp://ann@ftp.example/cgi/a.html", "none"},
        // A base stored without its trailing slash keeps the public folder.
        {{{"fLI ftp://ann@ftp.example/www", "hLI http://example.org/site/"}},
         "fDN ftp://ann@ftp.example/www/a.html",
         "hDN http://example.org/site/a.html"},
    };
    for (const Case& c : cases) {
        Map(c.mappings);
        EXPECT_EQ(Public(c.url), c.expected) << c.url;
    }

    // A malformed entry ends the lookup: the caller uses the item's own URL.
    Map({www});
    CFArrayInsertValueAtIndex(PublicURLMappings(), 0, CFSTR("not a mapping"));
    String2502 a, b;
    EXPECT_FALSE(FindPublicURLMapping(String2502("fDN ftp://ann@ftp.example/www/a.html"), a, b));
    Map({www});
    const void* keys[] = {CFSTR("PrivateBaseURL"), CFSTR("PublicBaseURL")};
    const void* values[] = {CFSTR("no url at all"), CFSTR("hLI http://x/")};
    CFDictionaryRef broken = CFDictionaryCreate(nullptr, keys, values, 2, &kCFTypeDictionaryKeyCallBacks,
                                                &kCFTypeDictionaryValueCallBacks);
    CFArrayInsertValueAtIndex(PublicURLMappings(), 0, broken);
    CFRelease(broken);
    EXPECT_FALSE(FindPublicURLMapping(String2502("fDN ftp://ann@ftp.example/www/a.html"), a, b));
}

// With no mapping the window asks: a file's URL shows as its folder, OK is
// only enabled for two folder URLs, and the answer becomes the mapping.
TEST_F(PublicURLMappingsTest, TheAddWindowAsksForTheMapping) {
    std::vector<bool> enabled;
    AnswerNextWait([&](QWidget*, WindowRef window) {
        EXPECT_EQ(FieldText(window, 1), "ftp://ann@ftp.example/www/docs/");
        EXPECT_EQ(FieldText(window, 2), "");
        enabled.push_back(OKEnabled(window)); // the public field is empty
        Type(window, 2, "http://example.org/file.zip");
        enabled.push_back(OKEnabled(window)); // a file
        Type(window, 2, "::");
        enabled.push_back(OKEnabled(window)); // not a URL
        Type(window, 2, "http://example.org/docs/");
        enabled.push_back(OKEnabled(window));
        EXPECT_NE(SaveWindowPicture(window, "public-url-add"), "");
        QTest::keyClick(Widget(window, 2), Qt::Key_Return);
    });
    String2502 publicURL;
    ASSERT_TRUE(
        GetPublicURL(String2502("fDN ftp://ann:pw@ftp.example/www/docs/a%20b.pdf"), false, publicURL));
    EXPECT_EQ(publicURL.Str(), "hDN http://example.org/docs/a%20b.pdf");
    EXPECT_EQ(enabled, (std::vector<bool>{false, false, false, true}));
    // The stored private base is the folder, without the password.
    String2502 privateBase, publicBase;
    ASSERT_TRUE(
        FindPublicURLMapping(String2502("fLI ftp://ann@ftp.example/www/docs/x/"), privateBase, publicBase));
    EXPECT_EQ(privateBase.Str(), "fLI ftp://ann:@ftp.example/www/docs/");
    EXPECT_EQ(publicBase.Str(), "hLI http://example.org/docs/");

    // Text without a scheme is taken as FTP.
    AnswerNextWait([&](QWidget*, WindowRef window) {
        Type(window, 1, "files.example/pub/");
        Type(window, 2, "https://dl.example/");
        Click(window, 3);
    });
    ASSERT_TRUE(GetPublicURL(String2502("fDN ftp://files.example/pub/x.zip"), false, publicURL));
    EXPECT_EQ(publicURL.Str(), "gDN https://dl.example/x.zip");
}

// Every way of not answering leaves the mappings as they were: Cancel,
// Escape and closing the window; in edit mode the mapping found before
// still gives the public URL.
TEST_F(PublicURLMappingsTest, CancellingKeepsTheMappings) {
    Map({{"fLI ftp://ftp.example/www/", "hLI http://example.org/"}});
    const std::vector<UserAnswer> cancels = {
        [](QWidget*, WindowRef window) { Click(window, 4); },
        [](QWidget*, WindowRef window) { QTest::keyClick(Widget(window, 1), Qt::Key_Escape); },
        [](QWidget* waiting, WindowRef) { waiting->close(); },
    };
    for (const UserAnswer& cancel : cancels) {
        AnswerNextWait([&](QWidget* waiting, WindowRef window) {
            EXPECT_EQ(FieldText(window, 2), "http://example.org/");
            Type(window, 2, "http://elsewhere.example/");
            cancel(waiting, window);
        });
        String2502 publicURL;
        EXPECT_TRUE(GetPublicURL(String2502("fDN ftp://ftp.example/www/a.txt"), true, publicURL));
        EXPECT_EQ(publicURL.Str(), "hDN http://example.org/a.txt");
        EXPECT_EQ(CFArrayGetCount(PublicURLMappings()), 1);

        AnswerNextWait(cancel);
        EXPECT_FALSE(GetPublicURL(String2502("fDN ftp://other.example/a.txt"), false, publicURL));
    }

    // Edited and confirmed: the old mapping gives way to the new one.
    AnswerNextWait([&](QWidget*, WindowRef window) {
        EXPECT_NE(SaveWindowPicture(window, "public-url-edit"), "");
        Type(window, 2, "https://new.example/w/");
        Click(window, 3);
    });
    String2502 publicURL;
    EXPECT_TRUE(GetPublicURL(String2502("fDN ftp://ftp.example/www/a.txt"), true, publicURL));
    EXPECT_EQ(publicURL.Str(), "gDN https://new.example/w/a.txt");
    EXPECT_EQ(CFArrayGetCount(PublicURLMappings()), 1);
}

// The web browser is handed only http and https: a mapping typed with
// another scheme gives nothing to open.
TEST_F(PublicURLMappingsTest, OnlyWebURLsGoToTheBrowser) {
    Map({{"fLI ftp://ftp.example/www/", "hLI http://example.org/"},
         {"fLI ftp://ftp.example/pub/", "fLI ftp://mirror.example/pub/"},
         {"fLI ftp://ftp.example/local/", "dLI file:///srv/local/"}});
    struct Case {
        const char* url;
        bool opened;
    } cases[] = {
        {"fDN ftp://ftp.example/www/a.html", true},
        {"fDN ftp://ftp.example/pub/a.tgz", false},
        {"fDN ftp://ftp.example/local/a.txt", false},
    };
    for (const Case& c : cases) {
        String2502 publicURL("untouched");
        EXPECT_EQ(GetPublicWebURL(String2502(c.url), publicURL), c.opened) << c.url;
        if (!c.opened) {
            EXPECT_EQ(publicURL.Str(), "untouched");
        }
    }
}

// The list is kept in the preference from quit to the next start.
TEST_F(PublicURLMappingsTest, TheMappingsOutliveAQuit) {
    Map({{"fLI ftp://ftp.example/www/", "hLI http://example.org/"}});
    SavePublicURLMappings();
    EXPECT_EQ(PublicURLMappings(), nullptr);
    SInt32 code = 0;
    ASSERT_EQ(LoadPublicURLMappings(code), noErr);
    String2502 privateBase, publicBase;
    EXPECT_TRUE(FindPublicURLMapping(String2502("fDN ftp://ftp.example/www/a"), privateBase, publicBase));
    EXPECT_EQ(publicBase.Str(), "hLI http://example.org/");

    // A stored value of another type starts an empty list.
    CFPreferencesSetAppValue(CFSTR("PublicURLMappings"), CFSTR("junk"), kCFPreferencesCurrentApplication);
    ASSERT_EQ(LoadPublicURLMappings(code), noErr);
    EXPECT_EQ(CFArrayGetCount(PublicURLMappings()), 0);
}

} // namespace
