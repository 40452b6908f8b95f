// The desktop the icon tests run on: the shared MIME database with the
// program's own types added in the test's private XDG_DATA_HOME, English
// kind texts, and the Adwaita icon theme over hicolor. Call before the first
// type lookup: the database is read once per process.
#pragma once

#include "HIToolbox/HIToolboxTesting.h"

#include <QIcon>

#include "TestSupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline void PrepareIconDesktop() {
    setenv("XDG_DATA_DIRS", "/usr/share", 1);
    setenv("LANGUAGE", "en", 1);
    ASSERT_TRUE(vltest::InstallProgramMimeTypes());

    UseTestAppearance();
    QIcon::setThemeSearchPaths({"/usr/share/icons"});
    QIcon::setFallbackThemeName("hicolor");
    QIcon::setThemeName("Adwaita");
}
