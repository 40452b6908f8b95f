#include "CarbonCore/FileRewrites.h"

#include "CarbonCore/FSRefPath.h"
#include "CarbonCore/FileManagerInternal.h"

#include <sys/stat.h>

#include <string>

namespace {

// Room for the name and its suffix: sidecars add two bytes ("._") to a name
// of at most 255.
constexpr size_t kNameRoom = 253;

// The name with as much of its start as leaves room for the suffix, cut
// before a UTF-8 continuation byte never.
std::string NameWithSuffix(const std::string& name, const std::string& suffix) {
    size_t keep = name.size();
    if (keep + suffix.size() > kNameRoom) {
        keep = kNameRoom - suffix.size();
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
            --keep;
    }
    return name.substr(0, keep) + suffix;
}

} // namespace

OSErr FSReplaceFileContents(const FSRef* original, const FSRef* replacement, FSRef* result) {
    std::string a, b;
    struct stat sa, sb;
    if (OSStatus err = fm_internal::PathOfRef(original, a, sa))
        return OSErr(err);
    if (OSStatus err = fm_internal::PathOfRef(replacement, b, sb))
        return OSErr(err);
    if (OSErr err = FSReplaceFileWith(original, replacement, result))
        return err;
    fm_internal::NoteFileReplaced(UInt64(sa.st_dev), UInt64(sa.st_ino), UInt64(sb.st_ino));
    return noErr;
}

OSStatus FSKeepAsideAsCorrupt(const std::string& path, std::string& keptPath) {
    FSRef ref;
    Boolean isDirectory = false;
    if (OSStatus err = FSPathMakeRef(reinterpret_cast<const UInt8*>(path.c_str()), &ref, &isDirectory))
        return err;
    if (isDirectory)
        return notAFileErr;
    std::string real = FSRefPathString(ref);
    if (real.empty())
        return fnfErr;
    std::string name = real.substr(real.rfind('/') + 1);
    std::string folder = real.substr(0, real.rfind('/'));
    for (int n = 1; n < 10000; ++n) {
        std::string suffix = n == 1 ? ".corrupt" : ".corrupt." + std::to_string(n);
        std::string kept = NameWithSuffix(name, suffix);
        std::u16string unicode = UnicodeNameFromUTF8(kept);
        OSErr err = FSRenameUnicode(&ref, unicode.size(), reinterpret_cast<const UniChar*>(unicode.data()), 0,
                                    nullptr);
        if (err == noErr) {
            keptPath = (folder.empty() ? std::string() : folder) + "/" + kept;
            return noErr;
        }
        if (err != dupFNErr)
            return err;
    }
    return dupFNErr;
}
