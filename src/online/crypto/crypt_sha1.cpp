/*
 * Computes SHA-1 digests incrementally over a context that the caller owns. Sha1Init sets the
 * chaining words, Sha1Update feeds whole 64-byte blocks to the block function and keeps the tail
 * in the context, and Sha1Final pads that tail and writes the digest. Blocks go through one
 * process-wide function pointer, chosen from CPUID on first use. Both block functions read and
 * leave the chaining words in the same layout, so a message may change path between blocks.
 */
#include "online/crypto/crypt_sha1.h"
#include "platform/byte_fields.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// n must stay within 1 to 31: for 0 the right shift would be by 32, which is undefined for a
// 32-bit value.
inline uint32_t Sha1Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The portable block function: the schedule kept as a rolling window of 16 words.
void TransformPortable(uint32_t words[5], const uint8_t* data, size_t blocks) {
  for (; blocks != 0; --blocks, data += 64) {
    uint32_t w[16];
    for (int n = 0; n < 16; ++n) {
      w[n] = ReadBigEndian32(data + 4 * n);
    }
    uint32_t a = words[0], b = words[1], c = words[2], d = words[3], e = words[4];
    // Steps must be asked for in rising order, since each one overwrites the word from 16 steps
    // back, which nothing later needs. Step 16 mixes w[13], w[8], w[2] and w[0] and stores the
    // result in w[0].
    auto schedule = [&w](int n) {
      if (n < 16) {
        return w[n];
      }
      const uint32_t next = Sha1Rotl(w[(n - 3) & 15] ^ w[(n - 8) & 15] ^ w[(n - 14) & 15] ^ w[n & 15], 1);
      w[n & 15] = next;
      return next;
    };
    auto step = [&](uint32_t f, uint32_t k, uint32_t x) {
      const uint32_t next = Sha1Rotl(a, 5) + f + e + k + x;
      e = d;
      d = c;
      c = Sha1Rotl(b, 30);
      b = a;
      a = next;
    };
    // One loop per round function keeps the branch out of the hot path; unrolled, the
    // register moves of each step vanish.
#pragma GCC unroll 20
    for (int n = 0; n < 20; ++n) step(d ^ (b & (c ^ d)), 0x5a827999, schedule(n));
#pragma GCC unroll 20
    for (int n = 20; n < 40; ++n) step(b ^ c ^ d, 0x6ed9eba1, schedule(n));
#pragma GCC unroll 20
    for (int n = 40; n < 60; ++n) step((b & c) | (d & (b | c)), 0x8f1bbcdc, schedule(n));
#pragma GCC unroll 20
    for (int n = 60; n < 80; ++n) step(b ^ c ^ d, 0xca62c1d6, schedule(n));
    words[0] += a;
    words[1] += b;
    words[2] += c;
    words[3] += d;
    words[4] += e;
  }
}

#if defined(__x86_64__)

#define SHA1_TARGET __attribute__((target("sha,sse4.1")))

// Four rounds: group g of 20, with message words m[g % 4]. The schedule runs three groups
// ahead: msg1 starts the words of group g + 3, the XOR adds those of g + 2 to them, msg2
// finishes group g + 1.
template <int g>
SHA1_TARGET inline void ShaGroup(__m128i& abcd, __m128i& e0, __m128i& e1, __m128i m[4]) {
  // The two E registers swap roles from group to group: out keeps the A to D words from before the
  // four rounds, from which the next group's sha1nexte derives its E.
  __m128i& in = g % 2 == 0 ? e0 : e1;
  __m128i& out = g % 2 == 0 ? e1 : e0;
  if constexpr (g == 0) {
    in = _mm_add_epi32(in, m[0]);
  } else {
    in = _mm_sha1nexte_epu32(in, m[g % 4]);
  }
  out = abcd;
  // The bounds cover just the groups whose words are computed: msg2 at g = 3 finishes group 4 and
  // at g = 18 finishes group 19, the last one.
  if constexpr (g >= 3 && g <= 18) {
    m[(g + 1) % 4] = _mm_sha1msg2_epu32(m[(g + 1) % 4], m[g % 4]);
  }
  // g / 5 picks the round function and constant, so groups 0 to 4 are rounds 0 to 19 and groups 15
  // to 19 are rounds 60 to 79.
  abcd = _mm_sha1rnds4_epu32(abcd, in, g / 5);
  if constexpr (g >= 1 && g <= 16) {
    m[(g + 3) % 4] = _mm_sha1msg1_epu32(m[(g + 3) % 4], m[g % 4]);
  }
  if constexpr (g >= 2 && g <= 17) {
    m[(g + 2) % 4] = _mm_xor_si128(m[(g + 2) % 4], m[g % 4]);
  }
}

template <int... g>
SHA1_TARGET inline void ShaGroups(std::integer_sequence<int, g...>, __m128i& abcd, __m128i& e0,
                                  __m128i& e1, __m128i m[4]) {
  (ShaGroup<g>(abcd, e0, e1, m), ...);
}

SHA1_TARGET void TransformShaInstructions(uint32_t words[5], const uint8_t* data, size_t blocks) {
  // Reverses all 16 bytes, which turns the big-endian words into native ones and also puts the
  // first word in the top lane, where the SHA instructions expect it.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(words[4]), 0, 0, 0);
  for (; blocks != 0; --blocks, data += 64) {
    const __m128i abcdSaved = abcd;
    const __m128i eSaved = e0;
    __m128i m[4];
    for (int n = 0; n < 4; ++n) {
      m[n] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * n)), byteSwap);
    }
    __m128i e1;
    ShaGroups(std::make_integer_sequence<int, 20>(), abcd, e0, e1, m);
    // After group 19, an odd one, e0 holds the A to D words from before the last four rounds;
    // sha1nexte rotates that A into the final E and adds the saved E.
    e0 = _mm_sha1nexte_epu32(e0, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(words), _mm_shuffle_epi32(abcd, 0x1B));
  words[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

// Asked of CPUID itself: clang does not know "sha" as a __builtin_cpu_supports feature.
bool ProcessorHasShaInstructions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  // Kept before the next query overwrites ecx.
  const bool sse41 = (ecx & bit_SSE4_1) != 0;
  if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return sse41 && (ebx & bit_SHA) != 0;
}

#else

void TransformShaInstructions(uint32_t words[5], const uint8_t* data, size_t blocks) {
  TransformPortable(words, data, blocks);
}

bool ProcessorHasShaInstructions() { return false; }

#endif

using TransformFn = void (*)(uint32_t words[5], const uint8_t* data, size_t blocks);

std::atomic<TransformFn>& ChosenTransform() {
  static std::atomic<TransformFn> chosen{ProcessorHasShaInstructions() ? &TransformShaInstructions
                                                                        : &TransformPortable};
  return chosen;
}

void Sha1Transform(uint32_t words[5], const uint8_t* data, size_t blocks = 1) {
  ChosenTransform().load(std::memory_order_relaxed)(words, data, blocks);
}

void WriteWords(const uint32_t words[5], void* output, int32_t outputLength) {
  uint8_t digest[kSha1DigestSize];
  for (int n = 0; n < kSha1DigestSize; ++n) {
    digest[n] = static_cast<uint8_t>(words[n / 4] >> (24 - 8 * (n % 4)));
  }
  if (outputLength > 0) {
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

// Between calls buffered stays within 0 to 63. With 10 bytes waiting, 100 more fill the block with
// 54, hash it and leave 46 waiting.
void Sha1Update(Sha1Context* context, const void* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) {
    return;
  }
  const uint8_t* in = static_cast<const uint8_t*>(bytes);
  uint32_t remaining = static_cast<uint32_t>(length);
  context->count += remaining;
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
    Sha1Transform(context->words, context->block);
    context->buffered = 0;
  }
  if (remaining >= 64) {
    // 200 bytes hash as 3 blocks straight from the caller's memory; 192 are skipped and 8 remain.
    Sha1Transform(context->words, in, remaining / 64);
    in += remaining & ~63u;
    remaining &= 63;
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
  // The length needs the last 8 bytes. A tail of 55 bytes plus the 0x80 just fits; 56 make used
  // 57, so this block is filled with zeros and the length goes into another.
  if (used > 56) {
    std::memset(context->block + used, 0, 64 - used);
    Sha1Transform(context->words, context->block);
    used = 0;
  }
  std::memset(context->block + used, 0, 56 - used);
  for (int n = 0; n < 8; ++n) {
    context->block[56 + n] = static_cast<uint8_t>(bits >> (56 - 8 * n));
  }
  Sha1Transform(context->words, context->block);
  context->buffered = 0;
  WriteWords(context->words, output, outputLength);
}

void Sha1Digest(const Sha1Context* context, void* output, int32_t outputLength) {
  WriteWords(context->words, output, outputLength);
}

bool Sha1ProcessorPathAvailable() { return ProcessorHasShaInstructions(); }

bool Sha1UseProcessorPath(bool use) {
  const bool available = use && ProcessorHasShaInstructions();
  ChosenTransform().store(available ? &TransformShaInstructions : &TransformPortable);
  return available;
}
