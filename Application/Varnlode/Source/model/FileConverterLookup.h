// Finding the file converters the preference "FileConverter" names: a
// chain of references separated by ","; one beginning with "/" or "~" is a
// path, any other a name in the user's converters folder (which wins), then
// in the bundle's "FileConverters" folder.
#pragma once

#include "core/ItemReferences.h"

#include <vector>

// Where the converters were found: 0 none (an empty preference, or a
// reference not found), 1 a path (or a chain of two or more), 2 the user's
// folder, 3 the bundle's folder.
enum ConverterLocationKind : SInt32 {
    kConverterNowhere = 0,
    kConverterAtPath = 1,
    kConverterInUserFolder = 2,
    kConverterInBundle = 3,
};

// The preference for the host (its text comes back in `value`) and its
// converters in chain order: 0 with at least one; -128 for an empty
// preference; the lookup's status (with a transcript line) for the first
// reference that is not found, the list then empty.
OSStatus FindFileConverters(const SafeString& host, SafeString& value, std::vector<FileSpec>& converters,
                            ConverterLocationKind& kind);
// The two folders converters are looked up in: the user's (made when
// missing) and the bundle's; the status of finding it.
OSStatus GetUserFileConvertersFolder(FileSpec& folder);
OSStatus GetBundleFileConvertersFolder(FileSpec& folder);
