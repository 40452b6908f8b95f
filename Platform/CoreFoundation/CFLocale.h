// Locales by their ICU identifiers ("en_US", "de_CH", ...).
#pragma once

#include "CoreFoundation/CFBase.h"

struct CFLocaleObject;
using CFLocaleRef = const CFLocaleObject*;

CFTypeID CFLocaleGetTypeID();
// The user's locale, from LC_ALL, LC_MESSAGES or LANG.
CFLocaleRef CFLocaleCopyCurrent();
// The neutral locale (root).
CFLocaleRef CFLocaleGetSystem();
CFLocaleRef CFLocaleCreate(CFAllocatorRef allocator, CFStringRef localeIdentifier);
CFStringRef CFLocaleGetIdentifier(CFLocaleRef locale);
