/*
 * Swaps a file's contents by rename, then notes which inode took over from which.
 */
#include "CarbonCore/FileRewrites.h"

#include "CarbonCore/FileManagerInternal.h"

#include <sys/stat.h>

OSErr FSReplaceFileContents(const FSRef* original, const FSRef* replacement, FSRef* result) {
    std::string a, b;
    struct stat sa, sb;
    // Both inodes are read before the rename, while each path still leads to its own file.
    if (OSStatus err = fm_internal::PathOfRef(original, a, sa))
        return OSErr(err);
    if (OSStatus err = fm_internal::PathOfRef(replacement, b, sb))
        return OSErr(err);
    if (OSErr err = FSReplaceFileWith(original, replacement, result))
        return err;
    fm_internal::NoteFileReplaced(UInt64(sa.st_dev), UInt64(sa.st_ino), UInt64(sb.st_ino));
    return noErr;
}
