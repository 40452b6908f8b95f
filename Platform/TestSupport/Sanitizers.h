#pragma once
// VARNLODE_SANITIZED_BUILD is 1 in a build with AddressSanitizer or
// ThreadSanitizer, whichever compiler made it: GCC says so through its own
// macros, clang only through __has_feature. Such a build brings its own
// allocator and shadow memory, and runs several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VARNLODE_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARNLODE_SANITIZED_BUILD 1
#endif
#endif
#ifndef VARNLODE_SANITIZED_BUILD
#define VARNLODE_SANITIZED_BUILD 0
#endif
