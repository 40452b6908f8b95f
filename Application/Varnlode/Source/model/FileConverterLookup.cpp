/*
 * Turns the converter preference for a host into an ordered list of file specs, plus a code for
 * where they were found. FindFileConverters reads and splits the preference, then hands each
 * reference to FindConverter, which tries either the path or the two converter folders. One
 * reference that fails ends the whole lookup, so a caller gets the full chain or nothing. The last
 * two functions answer the folders themselves.
 */
#include "model/FileConverterLookup.h"

#include "CoreFoundation/CFBundle.h"
#include "core/MyCFUtilities.h"
#include "core/MyDiagnostics.h"
#include "core/MyFileInfo.h"
#include "core/MyFileOps.h"
#include "CarbonCore/Folders.h"
#include "core/SupportFolders.h"
#include "model/Preferences.h"

#include <string>

namespace {

OSStatus FindConverter(const SafeString& reference, FileSpec& found, ConverterLocationKind& kind) {
    if (reference.length > 0 && (reference.Chars()[0] == '/' || reference.Chars()[0] == '~')) {
        String2502 path;
        ExpandTildePath(reference, path);
        FSRef ref;
        Boolean isFolder = false;
        OSStatus err = PathToFSRef(path, ref, isFolder);
        // A folder resolves as a path without error but cannot be a converter, so it counts as not
        // found.
        if (err == noErr && isFolder)
            err = fnfErr;
        if (err == noErr)
            err = FSRefToFileSpec(ref, found);
        kind = err == noErr ? kConverterAtPath : kConverterNowhere;
        return err;
    }
    // The user's folder first: a converter installed there overrides the
    // bundle's of the same name.
    OSStatus err = FindFolderSubpathSpec(kUserDomain, 'Cnvt', reference, true, found);
    if (err == noErr) {
        kind = kConverterInUserFolder;
        return noErr;
    }
    String2502 sub("FileConverters/");
    sub.Append(reference);
    // Existence is tested as well, because the lookup may answer a spec for an item that is not
    // there.
    if (GetBundleResourceFileSpec(CFBundleGetMainBundle(), sub, found) == noErr && FileSpecExists(found)) {
        kind = kConverterInBundle;
        return noErr;
    }
    kind = kConverterNowhere;
    return err == noErr ? OSStatus(fnfErr) : err;
}

} // namespace

OSStatus FindFileConverters(const SafeString& host, SafeString& value, std::vector<FileSpec>& converters,
                            ConverterLocationKind& kind) {
    converters.clear();
    kind = kConverterNowhere;
    GetPrefString(host, String255("FileConverter"), value);
    if (value.Empty())
        return userCanceledErr;
    const std::string text = value.Str();
    size_t start = 0;
    // For "/a/x,y" the first comma is at 4, giving "/a/x" and start 5; the next search finds no
    // comma, so "y" is taken to the end and the loop stops. Blanks around a comma stay part of the
    // reference.
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string reference =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        FileSpec found;
        const OSStatus err = FindConverter(String2502(reference), found, kind);
        if (err != noErr) {
            DebugLogLine("Converter not found (" + std::to_string(err) + ") : " + reference);
            converters.clear();
            kind = kConverterNowhere;
            return err;
        }
        converters.push_back(found);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Until here `kind` describes the last reference looked up, which says nothing useful about a
    // chain whose members may come from different places.
    if (converters.size() > 1)
        kind = kConverterAtPath;
    return noErr;
}

OSStatus GetUserFileConvertersFolder(FileSpec& folder) {
    return FindFolderFileSpec(kUserDomain, 'Cnvt', true, folder);
}

OSStatus GetBundleFileConvertersFolder(FileSpec& folder) {
    const OSStatus err =
        GetBundleResourceFileSpec(CFBundleGetMainBundle(), String255("FileConverters"), folder);
    return err == noErr && !FileSpecExists(folder) ? OSStatus(fnfErr) : err;
}
