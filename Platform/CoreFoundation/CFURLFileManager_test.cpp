#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "CoreFoundation/CFURLFileManager.h"

namespace {

std::string PathOf(CFURLRef url) {
    UInt8 buf[4096];
    return CFURLGetFileSystemRepresentation(url, true, buf, sizeof buf) ? reinterpret_cast<char*>(buf)
                                                                        : "(none)";
}

TEST(CFURLFileManager, ReferencesAndURLsRoundTrip) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/cfurl fsref " + std::to_string(getpid());
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string file = folder + "/na\xC3\xAFve.txt";
    std::ofstream(file) << "x";

    FSRef folderRef, fileRef;
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(folder.c_str()), &folderRef, nullptr), noErr);
    ASSERT_EQ(FSPathMakeRef(reinterpret_cast<const UInt8*>(file.c_str()), &fileRef, nullptr), noErr);
    CFURLRef folderURL = CFURLCreateFromFSRef(nullptr, &folderRef);
    CFURLRef fileURL = CFURLCreateFromFSRef(nullptr, &fileRef);
    ASSERT_NE(folderURL, nullptr);
    ASSERT_NE(fileURL, nullptr);
    EXPECT_TRUE(CFURLHasDirectoryPath(folderURL));
    EXPECT_FALSE(CFURLHasDirectoryPath(fileURL));
    EXPECT_EQ(PathOf(fileURL), file);

    FSRef back;
    ASSERT_TRUE(CFURLGetFSRef(fileURL, &back));
    EXPECT_EQ(FSCompareFSRefs(&back, &fileRef), noErr);

    unlink(file.c_str());
    EXPECT_FALSE(CFURLGetFSRef(fileURL, &back)); // the item is gone
    CFURLRef web = CFURLCreateWithString(nullptr, CFSTR("http://127.0.0.1/"), nullptr);
    EXPECT_FALSE(CFURLGetFSRef(web, &back));
    rmdir(folder.c_str());
    for (CFURLRef u : {folderURL, fileURL, web})
        CFRelease(u);
}

} // namespace
