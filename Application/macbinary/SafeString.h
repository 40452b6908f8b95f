// The fixed-capacity string: a capacity fixed at declaration, a length, and
// the character bytes (UTF-8 by convention). Every copy into a string keeps at
// most the receiving string's capacity; what does not fit is dropped.
//
// Routines take `SafeString&` (or `const SafeString&`) and so work on every
// capacity; variables are declared with a capacity: `SafeStr<255> name;`.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <cstring>
#include <string>
#include <string_view>

struct SafeString {
    UInt32 capacity;
    SInt32 length;

    unsigned char* Chars() { return reinterpret_cast<unsigned char*>(this) + sizeof(SafeString); }
    const unsigned char* Chars() const {
        return reinterpret_cast<const unsigned char*>(this) + sizeof(SafeString);
    }
    char* CharsAsChar() { return reinterpret_cast<char*>(Chars()); }
    const char* CharsAsChar() const { return reinterpret_cast<const char*>(Chars()); }

    std::string_view View() const { return {CharsAsChar(), static_cast<size_t>(length)}; }
    std::string Str() const { return std::string(View()); }
    bool Empty() const { return length == 0; }

    // Replaces the text by `bytes`, cut to the capacity.
    void Assign(const void* bytes, size_t count) {
        size_t n = count < capacity ? count : capacity;
        if (n > 0 && bytes != Chars())
            std::memmove(Chars(), bytes, n);
        length = static_cast<SInt32>(n);
    }
    void Assign(std::string_view text) { Assign(text.data(), text.size()); }
    void Assign(const SafeString& other) { Assign(other.Chars(), static_cast<size_t>(other.length)); }

    // Appends `bytes`, keeping what fits.
    void Append(const void* bytes, size_t count) {
        size_t room = capacity - static_cast<size_t>(length);
        size_t n = count < room ? count : room;
        if (n > 0)
            std::memmove(Chars() + length, bytes, n);
        length += static_cast<SInt32>(n);
    }
    void Append(std::string_view text) { Append(text.data(), text.size()); }
    void Append(const SafeString& other) { Append(other.Chars(), static_cast<size_t>(other.length)); }
    void Append(char c) { Append(&c, 1); }

    SafeString& operator=(const SafeString& other) {
        if (this != &other)
            Assign(other);
        return *this;
    }
    SafeString& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }
    SafeString& operator+=(const SafeString& other) {
        Append(other);
        return *this;
    }
    SafeString& operator+=(std::string_view text) {
        Append(text);
        return *this;
    }
    SafeString& operator+=(char c) {
        Append(c);
        return *this;
    }
    bool operator==(const SafeString& other) const { return View() == other.View(); }
    bool operator==(std::string_view text) const { return View() == text; }

protected:
    explicit SafeString(UInt32 cap) : capacity(cap), length(0) {}
    SafeString(const SafeString&) = delete;
};

template <UInt32 N>
struct SafeStr : SafeString {
    unsigned char chars[N];

    SafeStr() : SafeString(N) {}
    SafeStr(std::string_view text) : SafeString(N) { Assign(text); }
    SafeStr(const char* text) : SafeString(N) { Assign(std::string_view(text)); }
    SafeStr(const SafeString& other) : SafeString(N) { Assign(other); }
    SafeStr(const SafeStr& other) : SafeString(N) { Assign(other); }
    SafeStr& operator=(const SafeStr& other) {
        SafeString::operator=(other);
        return *this;
    }
    SafeStr& operator=(const char* text) {
        Assign(std::string_view(text));
        return *this;
    }
    SafeStr& operator=(std::string_view text) {
        Assign(text);
        return *this;
    }
    SafeStr& operator=(const SafeString& other) {
        SafeString::operator=(other);
        return *this;
    }
};

// A value of `a` followed by `b`, cut to the capacity of the result.
template <UInt32 N>
SafeStr<N> operator+(const SafeStr<N>& a, const SafeString& b) {
    SafeStr<N> r(a);
    r.Append(b);
    return r;
}
template <UInt32 N>
SafeStr<N> operator+(const SafeStr<N>& a, std::string_view b) {
    SafeStr<N> r(a);
    r.Append(b);
    return r;
}

using String10 = SafeStr<10>;
using String15 = SafeStr<15>;
using String31 = SafeStr<31>;
using String63 = SafeStr<63>;
using String255 = SafeStr<255>;
using String2048 = SafeStr<2048>;
using String2502 = SafeStr<2502>;

// The characters must follow the 8-byte header directly: `Chars()` relies on it.
static_assert(sizeof(SafeString) == 8);
