// Scaffolding of the mirror report lines' and pane's tests: the bundle's
// resources, the icons and the busy animation for the whole program, the
// report store for each test, and a pairing of a server folder with the
// test's own folder.
#pragma once

#include "HIToolbox/HIToolboxTesting.h"
#include "TestSupport/TestSupport.h"
#include "core/MyFileInfo.h"
#include "model/URLStrings.h"
#include "protocols/listing/MyIcons.h"
#include "toolkit/ChasingArrowsViews.h"
#include "transfers/MirrorReports.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vltest {

// The pairing's URL as the program holds it: with its kind code in front.
inline const String2502 kMirrorPairURL = [] {
    String2502 url("ftp://example.test/pub/site/");
    PrefixURLCode(url, kProtocolFTP, kActionLI);
    return url;
}();

class MirrorReportsTest : public TempFolderTest {
protected:
    explicit MirrorReportsTest(std::string prefix) : TempFolderTest(std::move(prefix)) {}
    static void SetUpTestSuite() {
        setenv("VARNLODE_RESOURCES", (std::string(std::getenv("VARNLODE_SOURCE_DIR")) + "/Resources").c_str(),
               1);
        UseTestAppearance();
        SInt32 code = 0;
        ASSERT_EQ(ChasingArrowsStartup(code), noErr);
        ASSERT_EQ(IconCacheStartup(code), noErr);
        ASSERT_EQ(LoadIconRegistry(code), noErr);
    }
    static void TearDownTestSuite() {
        ReleaseIconRegistry();
        IconCacheShutdown();
        ChasingArrowsShutdown();
    }
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(TempFolderTest::SetUp());
        SInt32 code = 0;
        ASSERT_EQ(MirrorReportsStartup(code), noErr);
        Boolean isFolder = false;
        ASSERT_EQ(PathToFileSpec(String2502(dir_), local_, isFolder), noErr);
    }
    void TearDown() override {
        MirrorReportsShutdown();
        TempFolderTest::TearDown();
    }

    FileSpec local_;
};

} // namespace vltest
