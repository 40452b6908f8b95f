/*
 * Reads real property lists from the bundle to check the root test, the output variable on failure
 * and the mutable-container option.
 */
#include "toolkit/MyBundleResources.h"

#include "CoreFoundation/CFString.h"
#include "core/MyCFBasics.h"

#include <gtest/gtest.h>

// The build tree's bundle: the program's own resources.
TEST(MyBundleResources, RootsAreChecked) {
    CFDictionaryRef dict = nullptr;
    ASSERT_EQ(ReadDictionaryResource(String255("RezStrings.plist"), dict), noErr);
    EXPECT_TRUE(CFDictionaryContainsKey(dict, CFSTR("128")));

    // A dictionary is no array: -4960, the variable left alone.
    CFArrayRef array = reinterpret_cast<CFArrayRef>(dict);
    // `array` holds the dictionary's pointer beforehand, so the comparison below shows that the
    // failing call neither cleared nor replaced it.
    EXPECT_EQ(ReadArrayResource(String255("RezStrings.plist"), array), coreFoundationUnknownErr);
    EXPECT_EQ(reinterpret_cast<CFDictionaryRef>(array), dict);
    SafeCFRelease(dict);

    CFPropertyListRef list = nullptr;
    EXPECT_EQ(ReadPropertyListResource(String255("NoSuchResource.plist"), list), coreFoundationUnknownErr);
    EXPECT_EQ(list, nullptr);
}

TEST(MyBundleResources, MutableContainers) {
    CFPropertyListRef list = nullptr;
    ASSERT_EQ(ReadMutablePropertyListResource(String255("MyErrorStrings.plist"), list), noErr);
    auto dict = static_cast<CFMutableDictionaryRef>(const_cast<void*>(list));
    CFDictionarySetValue(dict, CFSTR("added"), CFSTR("yes")); // mutable: accepted
    EXPECT_TRUE(CFDictionaryContainsKey(dict, CFSTR("added")));
    // `dict` is the same object under another type; the casts took no further reference, so one
    // release is enough.
    SafeCFRelease(list);
}
