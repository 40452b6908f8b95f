// Test scaffolding of the model's tests: the program's own string tables,
// loaded from the build tree's bundle around each test.
#pragma once

#include "core/StringTables.h"

#include <gtest/gtest.h>

class BundleTablesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitStringTables(), noErr);
        for (const char* name : {"RezStrings", "NonLocalizedStrings", "ParseHTMLFile", "FileListType",
                                 "MyStrNums", "MessageStrings", "MyErrorStrings"})
            ASSERT_EQ(LoadStringTable(String255(name)), noErr) << name;
    }
    void TearDown() override { DisposeStringTables(); }
};
