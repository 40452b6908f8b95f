#include "editors/BIModeViews.h"

#include "editors/EditorTestSupport.h"
#include "toolkit/MyHIViewUtilities.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using edtest::Form;
using edtest::StoredURL;

class Modes : public ::testing::Test {
protected:
    void SetUp() override {
        UseTestAppearance();
        ASSERT_TRUE(edtest::StartComponents());
    }
    static void Choose(Form& form, MenuCommand id) {
        HICommandExtended command{};
        command.commandID = id;
        GetComponentView(form.Component(0))->HandleCommand(command, 0, 0);
        SettlePostedEvents();
    }
};

TEST_F(Modes, DirectionsRetargetTheFormAndTheOtherComponentsWriteTheNewAction) {
    struct Case {
        CFStringRef id;
        ActionKind start;
        const char* url; // the bookmark the form starts from
        MenuCommand chosen;
        ActionKind posted;
    } cases[] = {
        {kMirrorModeComponentClassID, kActionMB, "sMB sftp://h.example.org/s/", kMirrorDownloadCommand,
         kActionMD},
        {kMirrorModeComponentClassID, kActionMU, "sMU sftp://h.example.org/s/", kMirrorUploadCommand,
         kActionMU},
        // Outside the mirror kinds: item 1, both ways.
        {kMirrorModeComponentClassID, kActionLI, "sLI sftp://h.example.org/s/", kMirrorBothWaysCommand,
         kActionMB},
        {kNetDiskModeComponentClassID, kActionNB, "sNB sftp://h.example.org/s/", kNetDiskUploadCommand,
         kActionNU},
        // A bookmark of a synchronisation kind keeps choosing those kinds.
        {kNetDiskModeComponentClassID, kActionDB, "sDB sftp://h.example.org/s/", kNetDiskDownloadCommand,
         kActionDD},
        {kNetDiskModeComponentClassID, kActionDU, "sDU sftp://h.example.org/s/", kNetDiskBothWaysCommand,
         kActionDB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Form form(kProtocolSFTP, c.start, {c.id, kServerComponentClassID, kPathComponentClassID},
                  NewBookmarkRecordWithURL(String2502(c.url)));
        Choose(form, c.chosen);
        EXPECT_EQ(form.protocolChanges, 1);
        EXPECT_EQ(form.protocol, kProtocolSFTP);
        EXPECT_EQ(form.action, c.posted);
        EXPECT_TRUE(form.Validate());
        std::string url = StoredURL(form.bookmark);
        EXPECT_EQ(url.substr(0, 3), std::string("s") + MakeKindCode(kProtocolSFTP, c.posted).Str().substr(1))
            << url;
    }
}

TEST_F(Modes, TheURLFieldTurnsTheFormToTheSchemeTypedAndKeepsNoPassword) {
    Form form(kProtocolHTTP, kActionDW, {kURLComponentClassID});
    form.Type(kURLFieldID, "HTTPS://eve:secret@www.example.org/a/file.iso");
    EXPECT_EQ(form.protocolChanges, 1);
    EXPECT_EQ(form.protocol, kProtocolHTTPS);
    EXPECT_TRUE(form.Validate());
    EXPECT_EQ(StoredURL(form.bookmark), "gDW https://eve:@www.example.org/a/file.iso");
    form.Type(kURLFieldID, "https://www.example.org/b.iso");
    EXPECT_EQ(form.protocolChanges, 1); // already https
    form.Type(kURLFieldID, "ftp://www.example.org/b.iso");
    EXPECT_FALSE(form.valid) << StoredURL(form.bookmark);
}

TEST_F(Modes, TheDryRunBoxStartsClearEveryTimeAndPaddingIsAlwaysValid) {
    Form form(kProtocolSFTP, kActionMB, {kDryRunComponentClassID, kPaddingComponentClassID});
    HIViewRef box = form.Control(kDryRunBoxID);
    EXPECT_FALSE(ComponentIsDryRun(form.Component(0)));
    SetControlBoolValue(box, true);
    EXPECT_TRUE(ComponentIsDryRun(form.Component(0)));
    form.Build();
    EXPECT_FALSE(ComponentIsDryRun(form.Component(0)));
    EXPECT_TRUE(form.valid);
}

} // namespace
