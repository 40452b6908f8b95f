// The desktop the icon tests run on: the shared MIME database with the
// program's own types added in the test's private XDG_DATA_HOME, English
// kind texts, and the Adwaita icon theme over hicolor. Call before the first
// type lookup: the database is read once per process.
#pragma once

#include "HIToolbox/HIToolboxTesting.h"

#include <QIcon>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline void PrepareIconDesktop() {
    namespace fs = std::filesystem;
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* source = std::getenv("VARNLODE_SOURCE_DIR");
    ASSERT_TRUE(dataHome && source);
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    setenv("LANGUAGE", "en", 1);
    fs::path mime = fs::path(dataHome) / "mime";
    fs::create_directories(mime / "packages");
    fs::copy_file(fs::path(source) / "Resources/mime/varnlode.xml", mime / "packages/varnlode.xml",
                  fs::copy_options::overwrite_existing);
    ASSERT_EQ(std::system(("update-mime-database '" + mime.string() + "' 2>/dev/null").c_str()), 0);

    UseTestAppearance();
    QIcon::setThemeSearchPaths({"/usr/share/icons"});
    QIcon::setFallbackThemeName("hicolor");
    QIcon::setThemeName("Adwaita");
}
