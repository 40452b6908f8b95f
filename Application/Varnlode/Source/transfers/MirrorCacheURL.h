// The remote URL a mirror cache records: the header of the first cache file
// ("Current Cache.1") in the hidden folder ".VarnlodeMirrorCacheData" of a
// mirrored local folder. The header is format version 2, a flags word and
// the URL text (at most 2502 bytes, without password, big-endian lengths).
#pragma once

#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"

// False when the folder has no cache file or its header cannot be read or
// is malformed (another version, a length past the file or the URL's room);
// `isNew` is the header's flag of a cache made empty and never written.
Boolean ReadMirrorCacheURL(const FileSpec& localFolder, SafeString& url, Boolean& isNew);
