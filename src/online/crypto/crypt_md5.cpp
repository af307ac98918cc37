#include "online/crypto/crypt_md5.h"

#include <cstring>
#include <utility>

#include "online/core/sdk_string.h"
#include "platform/byte_fields.h"

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

inline uint32_t Md5Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// One step of round r (0 to 3) for step n: a := b + rotl(a + f(b, c, d) + sine[n] + m, s).
// b is the step before's result: what does not need it (a + m + sine, the terms of c and d
// alone) is summed first so that each step waits on b for as few operations as it can. The
// round functions are the RFC's, rewritten to that end (the second round's two terms never
// share a bit, so they may be added).
template <int r>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t m, uint32_t sine, int s) {
  uint32_t early = a + m + sine;
  uint32_t sum;
  if constexpr (r == 0) {
    sum = early + (d ^ (b & (c ^ d)));
  } else if constexpr (r == 1) {
    sum = (early + (c & ~d)) + (b & d);
  } else if constexpr (r == 2) {
    sum = early + (b ^ (c ^ d));
  } else {
    sum = early + (c ^ (b | ~d));
  }
  a = b + Md5Rotl(sum, s);
}

// Message word order and shifts of the four rounds.
constexpr int kWord[64] = {0, 1, 2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15,
                           1, 6, 11, 0,  5,  10, 15, 4,  9,  14, 3,  8,  13, 2,  7,  12,
                           5, 8, 11, 14, 1,  4,  7,  10, 13, 0,  3,  6,  9,  12, 15, 2,
                           0, 7, 14, 5,  12, 3,  10, 1,  8,  15, 6,  13, 4,  11, 2,  9};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Four steps, each with the registers rotated one place, as the RFC writes them.
template <int n>
inline void FourSteps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* m) {
  constexpr int r = n / 16;
  Step<r>(a, b, c, d, m[kWord[n]], kSine[n], kShift[r][0]);
  Step<r>(d, a, b, c, m[kWord[n + 1]], kSine[n + 1], kShift[r][1]);
  Step<r>(c, d, a, b, m[kWord[n + 2]], kSine[n + 2], kShift[r][2]);
  Step<r>(b, c, d, a, m[kWord[n + 3]], kSine[n + 3], kShift[r][3]);
}

template <int... q>
inline void AllSteps(std::integer_sequence<int, q...>, uint32_t& a, uint32_t& b, uint32_t& c,
                     uint32_t& d, const uint32_t* m) {
  (FourSteps<4 * q>(a, b, c, d, m), ...);
}

void Md5Transform(uint32_t words[4], const uint8_t* block) {
  uint32_t m[16];
  for (int n = 0; n < 16; ++n) {
    m[n] = ReadLittleEndian32(block + 4 * n);
  }
  uint32_t a = words[0], b = words[1], c = words[2], d = words[3];
  AllSteps(std::make_integer_sequence<int, 16>(), a, b, c, d, m);
  words[0] += a;
  words[1] += b;
  words[2] += c;
  words[3] += d;
}

}  // namespace

void Md5Init(Md5Context* context) {
  context->count = 0;
  context->words[0] = 0x67452301;
  context->words[1] = 0xefcdab89;
  context->words[2] = 0x98badcfe;
  context->words[3] = 0x10325476;
}

void Md5Update(Md5Context* context, const void* bytes, int32_t length) {
  if (bytes == nullptr) {
    return;
  }
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  uint32_t remaining = length < 0 ? static_cast<uint32_t>(std::strlen(static_cast<const char*>(bytes)))
                                  : static_cast<uint32_t>(length);
  if (remaining == 0) {
    return;
  }
  uint32_t used = context->count % 64;
  context->count += remaining;
  if (used != 0) {
    const uint32_t take = remaining < 64 - used ? remaining : 64 - used;
    std::memcpy(context->block + used, in, take);
    in += take;
    remaining -= take;
    used += take;
    if (used < 64) {
      return;
    }
    Md5Transform(context->words, context->block);
  }
  for (; remaining >= 64; remaining -= 64, in += 64) {
    Md5Transform(context->words, in);
  }
  if (remaining > 0) {
    std::memcpy(context->block, in, remaining);
  }
}

void Md5Final(Md5Context* context, void* output, int32_t outputLength) {
  const uint32_t used = context->count % 64;
  const uint64_t bits = static_cast<uint64_t>(context->count) * 8;
  context->block[used] = 0x80;
  std::memset(context->block + used + 1, 0, 63 - used);
  if (used >= 56) {
    Md5Transform(context->words, context->block);
    std::memset(context->block, 0, 56);
  }
  for (int n = 0; n < 8; ++n) {
    context->block[56 + n] = static_cast<uint8_t>(bits >> (8 * n));
  }
  Md5Transform(context->words, context->block);

  uint8_t digest[kMd5DigestSize];
  for (int n = 0; n < kMd5DigestSize; ++n) {
    digest[n] = static_cast<uint8_t>(context->words[n / 4] >> (8 * (n % 4)));
  }
  char* out = static_cast<char*>(output);
  if (outputLength >= kMd5HexTextSize) {
    for (int n = 0; n < kMd5DigestSize; ++n) {
      out[2 * n] = kSdkHexDigits[digest[n] >> 4];
      out[2 * n + 1] = kSdkHexDigits[digest[n] & 15];
    }
    out[2 * kMd5DigestSize] = '\0';
  } else if (outputLength > 0) {
    std::memcpy(out, digest, outputLength < kMd5DigestSize ? outputLength : kMd5DigestSize);
  }
}
