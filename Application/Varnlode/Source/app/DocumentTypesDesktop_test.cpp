// The program's own document kinds as the desktop knows them: its
// shared-mime-info package installed into a private share folder and the
// database made with update-mime-database; xdg-mime names the kinds of the
// files, and the program's content types of every kind are its own
// identifiers.
#include "app/Templates.h"

#include "CarbonCore/FSRefPath.h"
#include "LaunchServices/LaunchServices.h"
#include "core/MyCFBasics.h"
#include "core/MyStrings.h"

#include "TestSupport/KeyringSession.h"
#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string ContentType(const std::string& path) {
    FSRef ref;
    if (FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, nullptr) != noErr)
        return "<no item>";
    CFTypeRef type = nullptr;
    if (LSCopyItemAttribute(&ref, kLSRolesAll, kLSItemContentType, &type) != noErr || type == nullptr)
        return "<none>";
    const std::string text = PascalStringFromCFString(static_cast<CFStringRef>(type)).Str();
    CFRelease(type);
    return text;
}

TEST(DocumentTypesDesktop, XdgMimeAndTheProgramNameTheProgramsKinds) {
    if (std::system("command -v xdg-mime >/dev/null && command -v update-mime-database >/dev/null") != 0)
        GTEST_SKIP() << "xdg-utils and shared-mime-info are needed (scripts/install-deps.sh installs them)";
    ASSERT_TRUE(vltest::InstallProgramMimeTypes());
    const std::string dir = vltest::MakeTempFolder("doctypes");
    ASSERT_FALSE(dir.empty());
    vltest::WriteWholeFile(dir + "/Home.vlbookmark",
                           "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n");
    vltest::WriteWholeFile(dir + "/movie.vlpart", std::string(64, '\0'));
    for (const char* folder : {"Tools.vlplugin", "Web.vltemplate", "Shrink.vlconverter"})
        fs::create_directories(dir + "/" + folder);
    const struct {
        const char* name;
        const char* mime; // nil: a folder, which xdg-mime names inode/directory
        const char* type;
    } kinds[] = {
        {"Home.vlbookmark", "application/x-varnlode-bookmark", kBookmarkDocumentType},
        {"movie.vlpart", "application/x-varnlode-partial-download", kPartialDownloadDocumentType},
        {"Tools.vlplugin", nullptr, kPluginDocumentType},
        {"Web.vltemplate", nullptr, kTemplateDocumentType},
        {"Shrink.vlconverter", nullptr, kFileConverterDocumentType},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string path = dir + "/" + k.name;
        if (k.mime != nullptr) {
            int status = 0;
            // GIO's reading of the database, as a desktop session has it.
            std::string out = vltest::RunCommand(
                "XDG_CURRENT_DESKTOP=GNOME xdg-mime query filetype " + vltest::ShellQuoted(path), status);
            while (!out.empty() && out.back() == '\n')
                out.pop_back();
            EXPECT_EQ(out, k.mime);
        }
        EXPECT_EQ(ContentType(path), k.type);
    }
    vltest::RemoveTree(dir);
}

} // namespace
