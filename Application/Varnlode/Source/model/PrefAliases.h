// A file reference kept in the preferences: the bytes of an alias record of
// the item, stored as data under a key of an application's preferences, so
// that the item is found again after it was moved or renamed.
#pragma once

#include "CoreFoundation/CFString.h"
#include "core/ItemReferences.h"

// The value is absent or no data.
enum : OSStatus { kPrefAliasNoDataErr = -4960 };

// Stores the item's alias under the key; when no alias can be made the key
// is removed. The first error.
OSStatus SetPrefAlias(CFStringRef applicationID, CFStringRef key, const FileSpec& item);
// Resolves the alias stored under the key: -4960 when the value is absent
// or no data, else the resolver's answer.
OSStatus CopyPrefData(CFStringRef applicationID, CFStringRef key, FileSpec& item);
