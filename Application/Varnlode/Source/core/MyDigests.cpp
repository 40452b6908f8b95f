#include "core/MyDigests.h"

#include "core/MyCFBasics.h"
#include "core/MyDiagnostics.h"
#include "core/MyStrings.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>
#include <string>

struct MD5State {
    EVP_MD_CTX* ctx;
};

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// libcrypto frees its tables in an exit handler unless told not to, and a
// thread that ends while that handler runs (the transfer task of a session
// closed just before) frees its own per-thread state through the same
// tables: both free the same blocks and the process crashes on its way out.
// Told as the lowest library that uses it loads, before any call can decide
// otherwise; the system takes the memory back with the process.
[[maybe_unused]] const int gCryptoKeptUntilExit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);

} // namespace

OSStatus MD5Begin(MD5Context& context) {
    context = nullptr;
    // Fetched rather than taken from EVP_md5(), so that a configuration that
    // forbids MD5 is seen here and not as a failed digest later.
    EVP_MD* md5 = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (md5 == nullptr)
        return kMD5UnavailableErr;
    auto* state = new (std::nothrow) MD5State{EVP_MD_CTX_new()};
    if (state == nullptr || state->ctx == nullptr) {
        if (state)
            delete state;
        EVP_MD_free(md5);
        return memFullErr;
    }
    const int ok = EVP_DigestInit_ex(state->ctx, md5, nullptr);
    EVP_MD_free(md5);
    if (ok != 1) {
        EVP_MD_CTX_free(state->ctx);
        delete state;
        return kMD5UnavailableErr;
    }
    context = state;
    return noErr;
}

void MD5Add(MD5Context context, const void* bytes, size_t length) {
    if (context != nullptr && length > 0)
        EVP_DigestUpdate(context->ctx, bytes, length);
}

void MD5End(MD5Context& context, UInt8* digest) {
    if (context == nullptr)
        return;
    unsigned int size = 0;
    EVP_DigestFinal_ex(context->ctx, digest, &size);
    EVP_MD_CTX_free(context->ctx);
    delete context;
    context = nullptr;
}

OSStatus MD5OfBytes(const void* bytes, size_t length, UInt8* digest) {
    MD5Context context = nullptr;
    OSStatus err = MD5Begin(context);
    if (err != noErr)
        return err;
    MD5Add(context, bytes, length);
    MD5End(context, digest);
    return noErr;
}

void Base64Encode(const SafeString& source, SafeString& destination) {
    const UInt8* in = source.Chars();
    const size_t n = size_t(source.length);
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        const UInt32 v = (UInt32(in[i]) << 16) | (i + 1 < n ? UInt32(in[i + 1]) << 8 : 0) |
                         (i + 2 < n ? UInt32(in[i + 2]) : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        if (i + 1 < n)
            out += kAlphabet[(v >> 6) & 63];
        if (i + 2 < n)
            out += kAlphabet[v & 63];
    }
    while (out.size() % 4 != 0)
        out += '=';
    // What does not fit is cut, padding included.
    destination.Assign(out);
}

Boolean Base64Decode(const SafeString& source, SafeString& destination) {
    SInt8 value[256];
    for (int i = 0; i < 256; ++i)
        value[i] = -1;
    for (int i = 0; i < 64; ++i)
        value[UInt8(kAlphabet[i])] = SInt8(i);
    destination = "";
    const UInt8* in = source.Chars();
    const size_t groups = size_t(source.length) / 4;
    bool padded = false;
    for (size_t g = 0; g < groups; ++g) {
        const UInt8* c = in + 4 * g;
        const bool pad3 = c[2] == '=', pad4 = c[3] == '=';
        if (padded || value[c[0]] < 0 || value[c[1]] < 0 || (!pad3 && value[c[2]] < 0) ||
            (!pad4 && value[c[3]] < 0) || (pad3 && !pad4)) {
            destination = "";
            return false;
        }
        padded = pad3 || pad4;
        const UInt32 v = (UInt32(value[c[0]]) << 18) | (UInt32(value[c[1]]) << 12) |
                         (pad3 ? 0 : UInt32(value[c[2]]) << 6) | (pad4 ? 0 : UInt32(value[c[3]]));
        destination.Append(char(v >> 16));
        if (!pad3)
            destination.Append(char((v >> 8) & 0xFF));
        if (!pad4)
            destination.Append(char(v & 0xFF));
    }
    return true;
}

CFStringRef CopyDateString(CFAbsoluteTime at, CFDateFormatterStyle dateStyle,
                           CFDateFormatterStyle timeStyle) {
    CFLocaleRef locale = CFLocaleCopyCurrent();
    CFDateFormatterRef formatter =
        locale ? CFDateFormatterCreate(kCFAllocatorDefault, locale, dateStyle, timeStyle) : nullptr;
    CFStringRef text =
        formatter ? CFDateFormatterCreateStringWithAbsoluteTime(kCFAllocatorDefault, formatter, at) : nullptr;
    SafeCFRelease(formatter);
    SafeCFRelease(locale);
    if (text == nullptr) {
        ReportFailure("CopyDateString", coreFoundationUnknownErr);
        text = CFStringCreateWithCharacters(kCFAllocatorDefault, nullptr, 0);
    }
    return text;
}

String255 GetDateString(CFAbsoluteTime at, CFDateFormatterStyle dateStyle, CFDateFormatterStyle timeStyle) {
    CFStringRef text = CopyDateString(at, dateStyle, timeStyle);
    String255 s = PascalStringFromCFString(text);
    SafeCFRelease(text);
    return s;
}
