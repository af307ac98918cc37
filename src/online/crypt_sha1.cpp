/*
 * Computes SHA-1 over a message fed in pieces of any size. Sha1Init sets the starting state,
 * Sha1Update runs Transform on each full 64-byte block and keeps the remainder in the context, and
 * Sha1Final pads, hashes the tail and writes the digest. Sha1Digest just copies out the state
 * words, so it gives the message's digest only after Sha1Final.
 */
#include "online/crypt_sha1.h"

#include <cstring>

namespace {

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Transform(uint32_t words[5], const uint8_t* block) {
  uint32_t w[80];
  for (int n = 0; n < 16; ++n) {
    // Words are read big-endian on any host: bytes 01 02 03 04 give 0x01020304.
    w[n] = static_cast<uint32_t>(block[4 * n]) << 24 | static_cast<uint32_t>(block[4 * n + 1]) << 16 |
           static_cast<uint32_t>(block[4 * n + 2]) << 8 | static_cast<uint32_t>(block[4 * n + 3]);
  }
  for (int n = 16; n < 80; ++n) {
    w[n] = Rotl(w[n - 3] ^ w[n - 8] ^ w[n - 14] ^ w[n - 16], 1);
  }
  uint32_t a = words[0], b = words[1], c = words[2], d = words[3], e = words[4];
  // One loop per round function keeps the branch out of the hot path.
  auto step = [&](uint32_t f, uint32_t k, uint32_t w) {
    const uint32_t next = Rotl(a, 5) + f + e + k + w;
    // Shifting from e up to a reads each old register before it is overwritten.
    e = d;
    d = c;
    c = Rotl(b, 30);
    b = a;
    a = next;
  };
  for (int n = 0; n < 20; ++n) step((b & c) | (~b & d), 0x5a827999, w[n]);
  for (int n = 20; n < 40; ++n) step(b ^ c ^ d, 0x6ed9eba1, w[n]);
  for (int n = 40; n < 60; ++n) step((b & c) | (b & d) | (c & d), 0x8f1bbcdc, w[n]);
  for (int n = 60; n < 80; ++n) step(b ^ c ^ d, 0xca62c1d6, w[n]);
  words[0] += a;
  words[1] += b;
  words[2] += c;
  words[3] += d;
  words[4] += e;
}

void WriteWords(const uint32_t words[5], void* output, int32_t outputLength) {
  uint8_t digest[kSha1DigestSize];
  for (int n = 0; n < kSha1DigestSize; ++n) {
    // Big-endian output: n = 5 takes words[1] >> 16, that word's second byte.
    digest[n] = static_cast<uint8_t>(words[n / 4] >> (24 - 8 * (n % 4)));
  }
  if (outputLength > 0) {
    // A shorter output gets the leading digest bytes; a longer one is untouched past the digest.
    std::memcpy(output, digest, outputLength < kSha1DigestSize ? outputLength : kSha1DigestSize);
  }
}

}  // namespace

void Sha1Init(Sha1Context* context) {
  context->count = 0;
  context->buffered = 0;
  context->words[0] = 0x67452301;
  context->words[1] = 0xefcdab89;
  context->words[2] = 0x98badcfe;
  context->words[3] = 0x10325476;
  context->words[4] = 0xc3d2e1f0;
}

void Sha1Update(Sha1Context* context, const void* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) {
    return;
  }
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  uint32_t remaining = static_cast<uint32_t>(length);
  context->count += remaining;
  // A partial block is topped up first: with 60 bytes buffered and 10 new ones, 4 complete the
  // block and 6 are buffered at the end.
  if (context->buffered != 0) {
    const uint32_t room = 64 - context->buffered;
    const uint32_t take = remaining < room ? remaining : room;
    std::memcpy(context->block + context->buffered, in, take);
    in += take;
    remaining -= take;
    context->buffered += take;
    if (context->buffered < 64) {
      return;
    }
    Transform(context->words, context->block);
    context->buffered = 0;
  }
  for (; remaining >= 64; remaining -= 64, in += 64) {
    Transform(context->words, in);
  }
  if (remaining > 0) {
    std::memcpy(context->block, in, remaining);
    context->buffered = remaining;
  }
}

void Sha1Final(Sha1Context* context, void* output, int32_t outputLength) {
  const uint64_t bits = static_cast<uint64_t>(context->count) * 8;
  uint32_t used = context->buffered;
  context->block[used++] = 0x80;
  // The bit length needs the block's last 8 bytes. With 55 bytes buffered, used is 56 and it fits;
  // with 56, used is 57, so this block is zero-filled and hashed, and another carries the length.
  if (used > 56) {
    std::memset(context->block + used, 0, 64 - used);
    Transform(context->words, context->block);
    used = 0;
  }
  std::memset(context->block + used, 0, 56 - used);
  for (int n = 0; n < 8; ++n) {
    context->block[56 + n] = static_cast<uint8_t>(bits >> (56 - 8 * n));
  }
  Transform(context->words, context->block);
  context->buffered = 0;
  WriteWords(context->words, output, outputLength);
}

void Sha1Digest(const Sha1Context* context, void* output, int32_t outputLength) {
  WriteWords(context->words, output, outputLength);
}
