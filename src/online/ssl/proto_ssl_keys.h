#pragma once

#include <cstdint>

#include "online/crypto/crypt_md5.h"
#include "online/crypto/crypt_sha1.h"

// The SSL 3.0 secrets: master secret, key block, record MAC and Finished hashes.

constexpr int kSSLRandomSize = 32;
constexpr int kSSLPreMasterSize = 48;
constexpr int kSSLMasterSize = 48;
constexpr int kSSLKeyBlockSize = 128;
constexpr int kSSLFinishedSize = kMd5DigestSize + kSha1DigestSize;

void SSLDeriveMasterSecret(const uint8_t* preMaster, const uint8_t* clientRandom,
                           const uint8_t* serverRandom, uint8_t* master);
// Eight MD5 outputs salted with "A", "BB", ... "HHHHHHHH".
void SSLDeriveKeyBlock(const uint8_t* master, const uint8_t* serverRandom,
                       const uint8_t* clientRandom, uint8_t* keyBlock);

// hash(secret, pad 2, hash(secret, pad 1, sequence, type, length, payload)), with MD5 when
// macLength is 16 and SHA-1 when it is 20. Writes macLength bytes.
void SSLRecordMac(int macLength, const uint8_t* secret, uint32_t sequence, uint8_t type,
                  const uint8_t* payload, int32_t length, uint8_t* mac);

// The Finished body for `sender` ("CLNT" or "SRVR"), from copies of the running handshake
// hashes (the originals keep running).
void SSLFinishedHash(const Md5Context& handshakeMd5, const Sha1Context& handshakeSha1,
                     const char* sender, const uint8_t* master, uint8_t* finished);
