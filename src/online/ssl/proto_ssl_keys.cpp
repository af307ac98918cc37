/*
 * Derives the SSL 3.0 secrets, record MACs and Finished hashes from MD5 and SHA-1. The two hash
 * structs offer the same calls, so the MAC and Finished templates are written once and run with
 * either. SaltedMd5 is the building block of both derivations: pre-master secret to master secret,
 * then master secret to key block. Nothing is kept between calls apart from the constant pads.
 */
#include "online/ssl/proto_ssl_keys.h"

#include <cstring>

namespace {

// The two SSL 3.0 hashes behind one face, with their pad lengths (48 for MD5, 40 for SHA-1).
struct Md5Hash {
  static constexpr int kSize = kMd5DigestSize;
  static constexpr int kPadSize = 48;
  Md5Context context;
  void Init() { Md5Init(&context); }
  void Update(const void* bytes, int32_t length) { Md5Update(&context, bytes, length); }
  void Final(uint8_t* out) { Md5Final(&context, out, kSize); }
};

struct Sha1Hash {
  static constexpr int kSize = kSha1DigestSize;
  static constexpr int kPadSize = 40;
  Sha1Context context;
  void Init() { Sha1Init(&context); }
  void Update(const void* bytes, int32_t length) { Sha1Update(&context, bytes, length); }
  void Final(uint8_t* out) { Sha1Final(&context, out, kSize); }
};

// Both pads are 48 bytes, the longer of the two lengths; SHA-1 reads only the first 40.
struct Pads {
  uint8_t first[48];
  uint8_t second[48];
  Pads() {
    std::memset(first, 0x36, sizeof(first));
    std::memset(second, 0x5C, sizeof(second));
  }
};

const Pads& ThePads() {
  static const Pads pads;
  return pads;
}

// hash(secret, pad 2, inner digest): the outer step of both the MAC and the Finished hash.
template <typename Hash>
void OuterHash(const uint8_t* secret, int secretLength, const uint8_t* innerDigest, uint8_t* out) {
  Hash outer;
  outer.Init();
  outer.Update(secret, secretLength);
  outer.Update(ThePads().second, Hash::kPadSize);
  outer.Update(innerDigest, Hash::kSize);
  outer.Final(out);
}

// Finished: the running hash has taken the messages and the sender; master and pad 1 follow.
template <typename Hash>
void FinishedPart(Hash running, const char* sender, const uint8_t* master, uint8_t* out) {
  uint8_t innerDigest[Hash::kSize];
  // The sender label goes in as its four characters, without the terminating zero.
  running.Update(sender, 4);
  running.Update(master, kSSLMasterSize);
  running.Update(ThePads().first, Hash::kPadSize);
  running.Final(innerDigest);
  OuterHash<Hash>(master, kSSLMasterSize, innerDigest, out);
}

// MAC: secret and pad 1 come before the sequence header and the payload.
template <typename Hash>
void Mac(const uint8_t* secret, const uint8_t* header, int headerLength, const uint8_t* payload,
         int32_t length, uint8_t* mac) {
  // The secret must be as long as the digest: 16 bytes for MD5, 20 for SHA-1.
  uint8_t innerDigest[Hash::kSize];
  Hash inner;
  inner.Init();
  inner.Update(secret, Hash::kSize);
  inner.Update(ThePads().first, Hash::kPadSize);
  inner.Update(header, headerLength);
  inner.Update(payload, length);
  inner.Final(innerDigest);
  OuterHash<Hash>(secret, Hash::kSize, innerDigest, mac);
}

// MD5(secret + SHA-1(salt + secret + first + second)) for the n-th salt ("A", "BB", ...).
void SaltedMd5(int n, const uint8_t* secret, const uint8_t* first, const uint8_t* second,
               uint8_t* out) {
  // Eight bytes hold the longest salt: n reaches 7 for the key block, which gives 'H' eight times.
  // For n = 2 the salt is "CCC".
  uint8_t salt[8];
  std::memset(salt, 'A' + n, n + 1);
  Sha1Hash sha1;
  sha1.Init();
  sha1.Update(salt, n + 1);
  sha1.Update(secret, kSSLMasterSize);
  sha1.Update(first, kSSLRandomSize);
  sha1.Update(second, kSSLRandomSize);
  uint8_t inner[kSha1DigestSize];
  sha1.Final(inner);
  Md5Hash md5;
  md5.Init();
  md5.Update(secret, kSSLMasterSize);
  md5.Update(inner, sizeof(inner));
  md5.Final(out);
}

}  // namespace

void SSLDeriveMasterSecret(const uint8_t* preMaster, const uint8_t* clientRandom,
                           const uint8_t* serverRandom, uint8_t* master) {
  // 48 / 16 gives three rounds, filling bytes 0 to 15, 16 to 31 and 32 to 47. SaltedMd5 reads 48
  // bytes of secret, which fits both callers because the pre-master and master secrets are equally
  // long.
  for (int n = 0; n < kSSLMasterSize / kMd5DigestSize; ++n) {
    SaltedMd5(n, preMaster, clientRandom, serverRandom, master + n * kMd5DigestSize);
  }
}

// The server's random goes first here, the client's first in the master secret. Both ends must
// keep these orders to arrive at the same keys.
void SSLDeriveKeyBlock(const uint8_t* master, const uint8_t* serverRandom,
                       const uint8_t* clientRandom, uint8_t* keyBlock) {
  for (int n = 0; n < kSSLKeyBlockSize / kMd5DigestSize; ++n) {
    SaltedMd5(n, master, serverRandom, clientRandom, keyBlock + n * kMd5DigestSize);
  }
}

void SSLRecordMac(int macLength, const uint8_t* secret, uint32_t sequence, uint8_t type,
                  const uint8_t* payload, int32_t length, uint8_t* mac) {
  // The sequence is an eight-byte big-endian number whose upper half is zero, as the counter has
  // 32 bits. The length gets two bytes: 300 is written as 1, 44.
  const uint8_t header[11] = {0, 0, 0, 0,
                              static_cast<uint8_t>(sequence >> 24),
                              static_cast<uint8_t>(sequence >> 16),
                              static_cast<uint8_t>(sequence >> 8),
                              static_cast<uint8_t>(sequence), type,
                              static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  if (macLength == kMd5DigestSize) {
    Mac<Md5Hash>(secret, header, sizeof(header), payload, length, mac);
  } else {
    Mac<Sha1Hash>(secret, header, sizeof(header), payload, length, mac);
  }
}

void SSLFinishedHash(const Md5Context& handshakeMd5, const Sha1Context& handshakeSha1,
                     const char* sender, const uint8_t* master, uint8_t* finished) {
  // MD5 fills bytes 0 to 15 of the result and SHA-1 bytes 16 to 35.
  FinishedPart(Md5Hash{handshakeMd5}, sender, master, finished);
  FinishedPart(Sha1Hash{handshakeSha1}, sender, master, finished + kMd5DigestSize);
}
