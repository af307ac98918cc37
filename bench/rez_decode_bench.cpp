// Rez entry decoding: LZ and run-length streams fed in 64 KB pieces, against copying the same
// number of stored bytes in 64 KB pieces. Bytes processed are the unpacked bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "loading/rez_decode.h"
#include "platform/byte_fields.h"

namespace {

// Generates packed streams from fixed seeds, then times their decoding through the shared Decode
// loop, with a plain memcpy of the same volume as the baseline. Each pass follows the order Begin
// with the output buffer, Feed for the pieces in stream order, then Finish for the verdict. The
// streams are built before the timed loop starts.
constexpr std::size_t kUnpacked = 4 << 20;
constexpr std::size_t kPiece = 65536;

// A valid LZ stream of kUnpacked bytes: groups of literals and back copies of 3-18 bytes.
std::vector<uint8_t> LzStream() {
  std::mt19937 rng(3);
  std::vector<uint8_t> out;
  std::size_t produced = 0;
  while (produced < kUnpacked) {
    // The first two groups are all literals (8 + 8 = 16 bytes), so a back copy has earlier output
    // to refer to and the modulo below never divides by zero.
    const uint8_t flags = produced < 16 ? 0xFF : static_cast<uint8_t>(rng());
    out.push_back(flags);
    for (int bit = 0; bit < 8; ++bit) {
      // Flags are used from the lowest bit up: a set bit is a literal, a clear bit a back copy.
      if (flags >> bit & 1) {
        out.push_back(static_cast<uint8_t>(rng()));
        ++produced;
      } else {
        const uint32_t distance = 1 + rng() % std::min<std::size_t>(produced, 4096);
        const uint32_t length = 3 + rng() % 16;
        // The low 12 bits hold the distance as a negative offset modulo 4096, the top 4 bits the
        // length less 3. Distance 16 with length 5 gives 0xFF0 | 2 << 12 = 0x2FF0.
        const uint32_t token = ((4096 - distance) & 0xFFF) | (length - 3) << 12;
        uint8_t field[2];
        WriteLittleEndian16(field, static_cast<uint16_t>(token));
        out.insert(out.end(), field, field + 2);
        produced += length;
      }
    }
  }
  return out;
}

// A run-length stream of kUnpacked bytes: literal stretches and repeats.
std::vector<uint8_t> RleStream() {
  std::mt19937 rng(5);
  std::vector<uint8_t> out;
  std::size_t produced = 0;
  while (produced < kUnpacked) {
    if (rng() % 2) {
      const uint32_t count = 1 + rng() % 128;
      // Literal counts 1 to 128 become control bytes 0 to 127.
      out.push_back(static_cast<uint8_t>(count - 1));
      for (uint32_t i = 0; i < count; ++i) out.push_back(static_cast<uint8_t>(rng()));
      produced += count;
    } else {
      const uint32_t count = 2 + rng() % 128;
      // Repeat counts 2 to 129 become control bytes 255 down to 128, so the top bit tells a repeat
      // from a literal stretch.
      out.push_back(static_cast<uint8_t>(257 - count));
      out.push_back(static_cast<uint8_t>(rng()));
      produced += count;
    }
  }
  return out;
}

void Decode(benchmark::State& state, RezDecodeState& decoder, const std::vector<uint8_t>& packed) {
  std::vector<uint8_t> out(kUnpacked);
  for (auto _ : state) {
    decoder.Begin(out.data(), kUnpacked);
    // A piece can end inside a token or a literal stretch, so the decoder has to carry its
    // position from one Feed to the next.
    for (std::size_t at = 0; at < packed.size(); at += kPiece) {
      decoder.Feed(packed.data() + at, std::min(kPiece, packed.size() - at));
    }
    if (!decoder.Finish()) state.SkipWithError("the stream did not decode");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnpacked);
}

void BM_RezDecodeLz(benchmark::State& state) {
  const std::vector<uint8_t> packed = LzStream();
  RezDecodeLz decoder;
  Decode(state, decoder, packed);
}
BENCHMARK(BM_RezDecodeLz);

void BM_RezDecodeRle(benchmark::State& state) {
  const std::vector<uint8_t> packed = RleStream();
  RezDecodeRle decoder;
  Decode(state, decoder, packed);
}
BENCHMARK(BM_RezDecodeRle);

void BM_RezCopyStored(benchmark::State& state) {
  std::vector<uint8_t> stored(kUnpacked, 0x5A);
  std::vector<uint8_t> out(kUnpacked);
  for (auto _ : state) {
    // kUnpacked is exactly 64 pieces, so the last copy needs no shortening.
    for (std::size_t at = 0; at < kUnpacked; at += kPiece) std::memcpy(out.data() + at, stored.data() + at, kPiece);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kUnpacked);
}
BENCHMARK(BM_RezCopyStored);

}  // namespace
