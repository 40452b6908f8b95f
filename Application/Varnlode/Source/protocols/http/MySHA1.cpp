#include "protocols/http/MySHA1.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <algorithm>
#include <cstring>

void SHA1Context::Free::operator()(evp_md_ctx_st* c) const {
    EVP_MD_CTX_free(c);
}
void HMACSHA1Context::Free::operator()(evp_mac_ctx_st* c) const {
    EVP_MAC_CTX_free(c);
}

Boolean SHA1Init(SHA1Context& context) {
    context.byteCount = 0;
    context.md.reset(EVP_MD_CTX_new());
    if (context.md && EVP_DigestInit_ex(context.md.get(), EVP_sha1(), nullptr) == 1)
        return true;
    context.md.reset();
    return false;
}

void SHA1Update(const void* bytes, size_t length, SHA1Context& context) {
    if (!context.md || length == 0)
        return;
    if (EVP_DigestUpdate(context.md.get(), bytes, length) != 1) {
        context.md.reset();
        return;
    }
    context.byteCount += length;
}

void SHA1Final(UInt8 digest[kSHA1DigestLength], SHA1Context& context) {
    unsigned int n = 0;
    if (!context.md || EVP_DigestFinal_ex(context.md.get(), digest, &n) != 1 || n != kSHA1DigestLength)
        std::memset(digest, 0, kSHA1DigestLength);
    context.md.reset();
}

Boolean SHA1Digest(UInt8 digest[kSHA1DigestLength], const void* bytes, size_t length) {
    SHA1Context context;
    Boolean ok = SHA1Init(context);
    SHA1Update(bytes, length, context);
    ok = ok && context.md != nullptr;
    SHA1Final(digest, context);
    return ok;
}

void HMACSHA1Begin(HMACSHA1Context& context) {
    std::memset(context.keyBlock, 0, sizeof context.keyBlock);
    context.longKey.md.reset();
    context.longKey.byteCount = 0;
    context.keyLength = 0;
    context.mac.reset();
    context.failed = false;
}

SInt32 HMACSHA1Key(const void* key, size_t length, HMACSHA1Context& context) {
    if (context.keyLength == kHMACSHA1KeyAbsorbed)
        return -1;
    const UInt64 total = UInt64(context.keyLength) + length;
    if (total <= kHMACSHA1BlockLength) {
        if (length > 0)
            std::memcpy(context.keyBlock + context.keyLength, key, length);
    } else {
        // Beyond one block the key is only ever used through its digest.
        if (context.keyLength <= kHMACSHA1BlockLength && !context.longKey.md) {
            if (!SHA1Init(context.longKey))
                context.failed = true;
            SHA1Update(context.keyBlock, context.keyLength, context.longKey);
        }
        SHA1Update(key, length, context.longKey);
    }
    // Keeps counting past a block; stays below the absorbed mark.
    context.keyLength = UInt32(std::min<UInt64>(total, kHMACSHA1KeyAbsorbed - 1));
    return 0;
}

// Ends the key and starts the MAC over it.
static void FinishKey(HMACSHA1Context& context) {
    if (context.keyLength == kHMACSHA1KeyAbsorbed)
        return;
    UInt8 key[kHMACSHA1BlockLength];
    size_t keyLength = context.keyLength;
    if (keyLength > kHMACSHA1BlockLength) {
        if (!context.longKey.md)
            context.failed = true;
        SHA1Final(key, context.longKey);
        keyLength = kSHA1DigestLength;
    } else {
        std::memcpy(key, context.keyBlock, keyLength);
    }
    context.keyLength = kHMACSHA1KeyAbsorbed;
    std::memset(context.keyBlock, 0, sizeof context.keyBlock);

    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (hmac != nullptr) {
        context.mac.reset(EVP_MAC_CTX_new(hmac));
        EVP_MAC_free(hmac);
    }
    char digestName[] = "SHA1";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
                           OSSL_PARAM_construct_end()};
    // An empty key is a key of zeros; libcrypto wants a non-null pointer.
    static const UInt8 zero = 0;
    if (!context.mac || EVP_MAC_init(context.mac.get(), keyLength ? key : &zero, keyLength, params) != 1) {
        context.mac.reset();
        context.failed = true;
    }
    std::memset(key, 0, sizeof key);
}

void HMACSHA1Data(const void* bytes, size_t length, HMACSHA1Context& context) {
    FinishKey(context);
    if (length == 0 || !context.mac)
        return;
    if (EVP_MAC_update(context.mac.get(), static_cast<const unsigned char*>(bytes), length) != 1) {
        context.mac.reset();
        context.failed = true;
    }
}

OSStatus HMACSHA1End(UInt8* mac, size_t macLength, HMACSHA1Context& context) {
    if (macLength > kSHA1DigestLength)
        return paramErr;
    FinishKey(context);
    UInt8 whole[EVP_MAX_MD_SIZE];
    size_t n = 0;
    OSStatus status = noErr;
    if (context.failed || !context.mac || EVP_MAC_final(context.mac.get(), whole, &n, sizeof whole) != 1 ||
        n != kSHA1DigestLength) {
        std::memset(whole, 0, sizeof whole);
        status = -1;
    }
    std::memcpy(mac, whole, macLength);
    context.mac.reset();
    return status;
}

OSStatus HMACSHA1(const void* key, size_t keyLength, const void* data, size_t dataLength, UInt8* mac,
                  size_t macLength) {
    HMACSHA1Context context;
    HMACSHA1Begin(context);
    HMACSHA1Key(key, keyLength, context);
    HMACSHA1Data(data, dataLength, context);
    return HMACSHA1End(mac, macLength, context);
}

OSStatus HMACSHA1String(const SafeString& key, const SafeString& data, SafeString& digest) {
    UInt8 mac[kSHA1DigestLength];
    const size_t wanted = std::min<size_t>(digest.capacity, kSHA1DigestLength);
    OSStatus status =
        HMACSHA1(key.Chars(), size_t(key.length), data.Chars(), size_t(data.length), mac, wanted);
    digest.Assign(mac, wanted);
    return status;
}

OSStatus HMACSHA1Base64(const SafeString& key, const SafeString& data, SafeString& result) {
    SafeStr<kSHA1DigestLength> digest;
    OSStatus status = HMACSHA1String(key, data, digest);
    unsigned char text[4 * ((kSHA1DigestLength + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(text, digest.Chars(), digest.length);
    result.Assign(text, n > 0 ? size_t(n) : 0);
    return status;
}
