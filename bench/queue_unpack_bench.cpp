// Unpacking 16 KB blocks: the queue loader's codec against zlib's inflate of the same data.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "platform/queue_codec.h"

namespace {

// Packs one block with each codec before timing starts, then times nothing but the unpacking. Both
// benchmarks take their input from Block(), whose fixed seed gives them the same bytes, and each
// compares its final output with that input after the loop. Throughput counts unpacked bytes, so
// the two rates compare directly, while the packed counter shows how small each codec made the
// block.
constexpr uint32_t kBlock = 16384;

// Text with repeats and some noise, as level data tends to be.
std::vector<uint8_t> Block() {
  std::mt19937 random(16);
  const std::string words[] = {"soldier ", "vehicle ", "weapon ", "waypoint ", "trigger "};
  std::vector<uint8_t> out;
  while (out.size() < kBlock) {
    const std::string& word = words[random() % 5];
    out.insert(out.end(), word.begin(), word.end());
    if (random() % 4 == 0) out.push_back(static_cast<uint8_t>(random()));
  }
  // The loop may overshoot, because a whole word is appended at a time; the cut brings the block
  // back to exactly kBlock bytes.
  out.resize(kBlock);
  return out;
}

void QueueUnpackBlock(benchmark::State& state) {
  const std::vector<uint8_t> block = Block();
  // The call without an output buffer supplies the size for the vector, and the second call fills
  // it.
  std::vector<uint8_t> packed(QueueCompress(block.data(), kBlock, nullptr, 0));
  QueueCompress(block.data(), kBlock, packed.data(), static_cast<uint32_t>(packed.size()));
  std::vector<uint8_t> out(kBlock);
  for (auto _ : state) {
    const uint32_t size = QueueUnpack(packed.data(), static_cast<uint32_t>(packed.size()), out.data(), kBlock);
    benchmark::DoNotOptimize(size);
  }
  if (out != block) state.SkipWithError("the block did not come back");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
  state.counters["packed"] = static_cast<double>(packed.size());
}
BENCHMARK(QueueUnpackBlock);

void ZlibInflateBlock(benchmark::State& state) {
  const std::vector<uint8_t> block = Block();
  // compress2 replaces this upper bound with the real length, so later code uses packedSize and
  // not packed.size().
  uLongf packedSize = compressBound(kBlock);
  std::vector<uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, block.data(), kBlock, Z_DEFAULT_COMPRESSION);
  std::vector<uint8_t> out(kBlock);
  for (auto _ : state) {
    // uncompress reads the capacity from size and writes the produced length back, so it is set
    // again on each pass.
    uLongf size = kBlock;
    benchmark::DoNotOptimize(uncompress(out.data(), &size, packed.data(), packedSize));
  }
  if (out != block) state.SkipWithError("the block did not come back");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBlock);
  state.counters["packed"] = static_cast<double>(packedSize);
}
BENCHMARK(ZlibInflateBlock);

}  // namespace
