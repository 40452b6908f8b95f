// Property lists among the main bundle's resources, read with a check of
// their root. Lists handed out through a variable belong to the caller; a
// failing call leaves the variable as it was.
#pragma once

#include "CoreFoundation/CFArray.h"
#include "CoreFoundation/CFDictionary.h"
#include "CoreFoundation/CFPropertyList.h"
#include "macbinary/SafeString.h"

// The resource named `name` (with its extension), immutable or with mutable
// containers; -4960 when there is no such resource or it does not parse,
// else the read's error code.
OSStatus ReadPropertyListResource(const SafeString& name, CFPropertyListRef& list);
OSStatus ReadMutablePropertyListResource(const SafeString& name, CFPropertyListRef& list);
// The same with the root checked (-4960 when it is of another kind).
OSStatus ReadDictionaryResource(const SafeString& name, CFDictionaryRef& dictionary);
OSStatus ReadArrayResource(const SafeString& name, CFArrayRef& array);
OSStatus ReadMutableArrayResource(const SafeString& name, CFMutableArrayRef& array);
