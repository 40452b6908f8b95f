// Transfer preferences and file types: what the sessions, workers and
// windows share about the items they move: the upload and download
// overwrite modes of a host, the downloads folder, the default protocol of
// new connections, the extensions opened with an external editor and those
// moved as text,
// file-name extensions (which also decide icons and kinds), MIME types and
// the size of a local file.
//
// Host-scoped values are read through the preference store; the downloads
// folder and the external-editor extensions live directly in the program's
// own preference domain. A value of the wrong type counts as missing.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFString.h"
#include "core/ItemReferences.h"
#include "macbinary/SafeString.h"
#include "model/ProtocolKinds.h"

// The host's "OverwriteUploadFolder" and "OverwriteUploadFile" for the URL:
// 1 ask, 2 overwrite, 3 resume, 4 skip; anything else (unset too) is 1.
SInt32 GetOverwriteUploadFolderMode(const SafeString& url);
SInt32 GetOverwriteUploadFileMode(const SafeString& url);
// The host's "OverwriteDownloadFolder" and "OverwriteDownloadFile" for the
// URL, what a download does when its local item exists: 1 ask, 2 skip,
// 3 replace, 4 download alongside, 5 resume; anything else (unset too) is 1.
SInt32 GetOverwriteDownloadFolderMode(const SafeString& url);
SInt32 GetOverwriteDownloadFileMode(const SafeString& url);

// The folder of the preference "DownloadsFolder" (alias data) when it still
// resolves to a folder, else the user's Downloads folder, else the Desktop
// (both made when missing); the status of the last lookup.
OSStatus GetDownloadsFolder(FileSpec& folder);
// Stores an alias of the folder; when none can be made the preference is
// removed and the error returned.
OSStatus SetDownloadsFolder(const FileSpec& folder);

// The scheme of "DefaultProtocol" (the "DEFAULT" entry); vftp when it is
// empty or names no scheme.
ProtocolKind GetDefaultProtocol();

// Whether the extension of the URL's file name is in "EditWithFileExtensions".
Boolean IsEditWithFileExtension(const SafeString& url);
// Adds (unless there) or removes (its first occurrence) the extension and
// stores the array, also when nothing changed.
void SetEditWithFileExtension(const SafeString& url, Boolean add);
// The 0-based index of the first string element equal to the text; elements
// that are no strings are passed by.
Boolean FindStringInCFArray(const SafeString& text, CFArrayRef array, SInt32& index);

// Only the automatic mode (0) changes: to text (1) when the extension of the
// URL's or path's file name is one of "ASCIIFileExtensions" (compared
// exactly), else to binary (2).
void ResolveTransferMode(SInt32& mode, const SafeString& urlOrPath);
inline void IsASCIIFileName(SInt32& mode, const SafeString& urlOrPath) {
    ResolveTransferMode(mode, urlOrPath);
}

// The extension of a file name, lower-cased and without its dot: one
// trailing "~" (an editor's backup) is dropped first, then the text after
// the last "." is taken, unless that dot starts the name (".profile" has
// none). A name without a dot has none: the empty text.
void FileNameExtension(const SafeString& name, SafeString& extension);

// The same as a new CFString the caller releases (an empty one when there
// is no extension; nil only when no string can be made).
CFStringRef CopyFileNameExtension(const SafeString& name);

// The shared MIME database's type for the extension; empty when it knows none.
void MIMETypeForExtension(const SafeString& extension, SafeString& mimeType);
void MIMETypeForFileName(const SafeString& name, SafeString& mimeType);
// Whether two content types name the same type: letter case, parameters,
// white space and an "x-" subtype prefix do not count.
Boolean SameMIMEType(const SafeString& first, const SafeString& second);

// The data fork's size of the file (an alias file resolved first); 0 for a
// folder or anything that cannot be measured.
SInt64 LocalFileSize(const FileSpec& file);
