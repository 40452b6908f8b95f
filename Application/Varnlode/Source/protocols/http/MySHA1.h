// SHA-1 and HMAC-SHA1 for request signatures (S3 signs a request's string to
// sign with HMAC-SHA1 under the account's secret key and sends it in Base64).
//
// Both algorithms are libcrypto's; this module keeps the incremental interface
// the request composer uses: a key may arrive in pieces before the first data,
// and a MAC may be cut to fewer than 20 bytes. Contexts own libcrypto state,
// so they are objects with destructors, not plain records.
#pragma once

#include "CarbonCore/CarbonBase.h"
#include "macbinary/SafeString.h"

#include <cstddef>
#include <memory>

struct evp_md_ctx_st;
struct evp_mac_ctx_st;

enum { kSHA1DigestLength = 20, kHMACSHA1BlockLength = 64 };

struct SHA1Context {
    struct Free {
        void operator()(evp_md_ctx_st* c) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> md;
    UInt64 byteCount = 0;
};

// Starts a digest; false when libcrypto refuses SHA-1 (a policy that forbids
// it), after which Update and Final do nothing and Final writes zeros.
Boolean SHA1Init(SHA1Context& context);
void SHA1Update(const void* bytes, size_t length, SHA1Context& context);
// Writes the 20-byte digest and ends the context.
void SHA1Final(UInt8 digest[kSHA1DigestLength], SHA1Context& context);
// Init, Update and Final in one call.
Boolean SHA1Digest(UInt8 digest[kSHA1DigestLength], const void* bytes, size_t length);

struct HMACSHA1Context {
    // Key bytes gathered until the first data; a key beyond one block is
    // hashed as it comes, as HMAC asks, and replaced by its digest.
    UInt8 keyBlock[kHMACSHA1BlockLength] = {};
    SHA1Context longKey;
    // Bytes of key given so far; kHMACSHA1KeyAbsorbed once data hashing began.
    UInt32 keyLength = 0;
    struct Free {
        void operator()(evp_mac_ctx_st* c) const;
    };
    std::unique_ptr<evp_mac_ctx_st, Free> mac;
    Boolean failed = false;
};
enum : UInt32 { kHMACSHA1KeyAbsorbed = 0xFFFFFFFF };

void HMACSHA1Begin(HMACSHA1Context& context);
// Adds key bytes; -1, with nothing changed, once data hashing has begun.
SInt32 HMACSHA1Key(const void* key, size_t length, HMACSHA1Context& context);
// Adds data; a length of 0 only finishes the key.
void HMACSHA1Data(const void* bytes, size_t length, HMACSHA1Context& context);
// Writes the first macLength bytes of the MAC. paramErr, writing nothing, for
// a length above 20; -1 when libcrypto failed on the way.
OSStatus HMACSHA1End(UInt8* mac, size_t macLength, HMACSHA1Context& context);
OSStatus HMACSHA1(const void* key, size_t keyLength, const void* data, size_t dataLength, UInt8* mac,
                  size_t macLength);
// The MAC of data's bytes keyed with key's bytes, min(20, digest's capacity)
// bytes of it in digest; the digest's length becomes 20 when it can hold 20.
OSStatus HMACSHA1String(const SafeString& key, const SafeString& data, SafeString& digest);
// The S3 signature: the 20-byte MAC in Base64 (28 characters ending in "=").
OSStatus HMACSHA1Base64(const SafeString& key, const SafeString& data, SafeString& result);
