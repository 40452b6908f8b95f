// Launch Services on the desktop's own facilities: the kind text of a file
// extension from the shared MIME database (globs2 and the type's comment in
// $XDG_DATA_DIRS/mime), extensions of file names, and opening URLs with
// xdg-open.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFString.h"
#include "CoreFoundation/CFURL.h"

enum : OSStatus {
    kLSAppInTrashErr = -10660,
    kLSUnknownErr = -10810,
    kLSNotAnApplicationErr = -10811,
    kLSDataUnavailableErr = -10813,
    kLSApplicationNotFoundErr = -10814,
    kLSLaunchInProgressErr = -10818,
    kLSNotRegisteredErr = -10819,
};

enum : UniCharCount { kLSInvalidExtensionIndex = ~UniCharCount(0) };

enum : OSType {
    kLSUnknownType = 0,
    kLSUnknownCreator = 0,
};

// Where the extension of a file name starts (the index of the character after
// the last "."), or kLSInvalidExtensionIndex when the name has none: no ".",
// only a leading one (a hidden file's name), or nothing after it.
OSStatus LSGetExtensionInfo(UniCharCount inNameLen, const UniChar* inNameBuffer,
                            UniCharCount* outExtStartIndex);

// The text that describes files of the extension to the user ("PDF
// document"), in the user's language when the database has it, retained.
// Types and creators are not known on this system: only the extension is
// used. kLSApplicationNotFoundErr when the database knows the extension not.
OSStatus LSCopyKindStringForTypeInfo(OSType inType, OSType inCreator, CFStringRef inExtension,
                                     CFStringRef* outKindString);

// The shared MIME database's word on a file extension, in one lookup: the
// MIME type, the kind text in the user's language, and the names of the
// type's icon in the icon theme (its own, then its generic one, as the
// database names them). Any output may be nil; those given are new strings.
// Answers are kept per extension and language, so repeated questions (one
// per listing row) read no database file. kLSApplicationNotFoundErr when the
// database knows the extension not.
OSStatus LSCopyMIMEInfoForExtension(CFStringRef inExtension, CFStringRef* outMIMEType, CFStringRef* outKind,
                                    CFStringRef* outIconName, CFStringRef* outGenericIconName);
// The same for a MIME type the caller already has ("inode/directory" for a
// folder); kLSApplicationNotFoundErr when the database has no such type.
OSStatus LSCopyMIMEInfoForMIMEType(CFStringRef inMIMEType, CFStringRef* outKind, CFStringRef* outIconName,
                                   CFStringRef* outGenericIconName);

// Content types. An item's type is a type identifier: the program's own and
// a few public ones ("public.folder", "public.data", "public.plain-text",
// "com.tamvoro.varnlode.plugin", ...) stand for MIME types of the shared MIME
// database; any other MIME type is its own identifier. A file's type comes
// from its name; a folder is "public.folder" unless its extension names a
// folder type (a bundle: plug-ins and templates are folders).
struct FSRef;
using LSRolesMask = UInt32;
enum : LSRolesMask { kLSRolesAll = 0xFFFFFFFFu };
extern const CFStringRef kLSItemContentType;

// Only kLSItemContentType is known (paramErr for others); fnfErr when the
// item cannot be reached. The value is a new CFString.
OSStatus LSCopyItemAttribute(const FSRef* inItem, LSRolesMask inRoles, CFStringRef inAttributeName,
                             CFTypeRef* outValue);

// Whether a type is a kind of another, by the database's subclass relation
// (text types are also plain text, every file type is "public.data", and
// every type is "public.item").
Boolean UTTypeConformsTo(CFStringRef inUTI, CFStringRef inConformsToUTI);

// The MIME type a type identifier stands for (new, nil for a family such
// as "public.image").
CFStringRef UTTypeCopyMIMEType(CFStringRef inUTI);

// Opens the URL with the user's program for it (xdg-open, started without a
// shell, the URL as its one argument); kLSApplicationNotFoundErr when
// xdg-open cannot be started. The program runs on its own: its outcome is not
// waited for. outLaunchedURL, when given, receives NULL.
OSStatus LSOpenCFURLRef(CFURLRef inURL, CFURLRef* outLaunchedURL);

// Makes the application the user's program for the URL scheme: the handler
// is named by its desktop-entry id (the entry "<id>.desktop" in an
// applications folder), and xdg-mime records it in the user's own list of
// defaults, waited for. paramErr for a scheme or id that no desktop could
// read as one; kLSApplicationNotFoundErr when xdg-mime cannot be started;
// kLSUnknownErr when it failed.
OSStatus LSSetDefaultHandlerForURLScheme(CFStringRef inURLScheme, CFStringRef inHandlerID);

// The type identifier of a tag: only file name extensions are known (nil for
// other classes). An extension the shared MIME database does not know, and a
// type that does not conform to inConformingToUTI (when given), is
// "public.data". A new string.
extern const CFStringRef kUTTagClassFilenameExtension;
CFStringRef UTTypeCreatePreferredIdentifierForTag(CFStringRef inTagClass, CFStringRef inTag,
                                                  CFStringRef inConformingToUTI);

// The programs for a content type are the desktop entries of the
// applications folders ($XDG_DATA_HOME, then $XDG_DATA_DIRS), named by their
// id without ".desktop" (the bundle identifier of LSFindApplicationForInfo).
// The user's default comes from the mimeapps.list files of the config and
// applications folders ([Default Applications]), else from their [Added
// Associations], else from the entries whose MimeType names the type, less
// the [Removed Associations]; a type without any takes those of the nearest
// type it is a kind of. The desktop has no separate editor role: the roles
// mask is not read. Nil when there is none.
enum : LSRolesMask { kLSRolesNone = 1, kLSRolesViewer = 2, kLSRolesEditor = 4 };
CFStringRef LSCopyDefaultRoleHandlerForContentType(CFStringRef inContentType, LSRolesMask inRole);
// The default of each of the types, in their order, "" where a type has
// none (a new array of ids): the desktop's entries are read once for all.
CFArrayRef LSCopyDefaultRoleHandlersForContentTypes(CFArrayRef inContentTypes, LSRolesMask inRole);
// Every program for the type, the default first (a new array of ids).
CFArrayRef LSCopyAllRoleHandlersForContentType(CFStringRef inContentType, LSRolesMask inRole);
// Makes the entry the user's default for the type's MIME type (xdg-mime
// default, waited for); paramErr for a type or id no desktop could read,
// kLSApplicationNotFoundErr without xdg-mime, kLSUnknownErr when it failed.
OSStatus LSSetDefaultRoleHandlerForContentType(CFStringRef inContentType, LSRolesMask inRole,
                                               CFStringRef inHandlerBundleID);
