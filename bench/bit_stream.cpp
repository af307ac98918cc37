// Packing and unpacking a full 480-byte packet of mixed fields (flags, net ids, ranged and
// compact integers, quantised floats, words) with BitStream, against a plain packer that
// gathers bits in a 64-bit accumulator and stores whole bytes: the cost of the word copier.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "net/wire/bit_stream.h"

namespace {

// A fixed list of fields is written and read back by BitStream and by a small byte-wise packer and
// reader, each timed alone over the same list. MixedFields builds the list from a constant seed,
// so the benchmarks see equal input. The packer and reader keep the same bit order, lowest bit
// first, and BM_PackersAgree checks that both packers give identical bytes.
struct Field {
  uint32_t value;
  int bits;
};

// Widths as a packet of object updates has them, cycled until 3,840 bits are used.
std::vector<Field> MixedFields() {
  static const int widths[] = {1, 15, 6, 9, 1, 32, 8, 13, 2, 10, 16, 1, 24, 7, 4};
  std::mt19937 rng(480);
  std::vector<Field> fields;
  int used = 0;
  for (size_t i = 0;; ++i) {
    const int n = widths[i % (sizeof widths / sizeof widths[0])];
    // Stops before the first field that would not fit. The 15 widths add up to 149 bits, so 25
    // rounds take 3,725 and twelve more fields reach 3,839; the next, of 24 bits, ends the list.
    if (used + n > BitStream::kMaxBits) break;
    // A width of 32 has its own case because shifting a 32-bit value by 32 is undefined.
    const uint32_t mask = n == 32 ? 0xFFFFFFFFu : ((1u << n) - 1u);
    fields.push_back({static_cast<uint32_t>(rng()) & mask, n});
    used += n;
  }
  return fields;
}

class AccumulatorPacker {
 public:
  void Write(uint32_t value, int n) {
    // The value must have no bits above n, or they would spill into the next field; MixedFields
    // masks them off. Fewer than 8 bits are left over from the last call, so at most 7 + 32 = 39
    // are held here.
    acc_ |= static_cast<uint64_t>(value) << count_;
    count_ += n;
    while (count_ >= 8) {
      out_[length_++] = static_cast<uint8_t>(acc_);
      acc_ >>= 8;
      count_ -= 8;
    }
  }
  int Finish() {
    // Stores the last partial byte with zeros above it. Call it once, after the last Write: count_
    // is not cleared, so another call would append the byte again.
    if (count_ > 0) out_[length_++] = static_cast<uint8_t>(acc_);
    return length_;
  }
  const uint8_t* Data() const { return out_; }

 private:
  uint64_t acc_ = 0;
  int count_ = 0;
  int length_ = 0;
  uint8_t out_[BitStream::kBufferBytes] = {};
};

class AccumulatorReader {
 public:
  explicit AccumulatorReader(const uint8_t* data) : data_(data) {}
  uint32_t Read(int n) {
    // Loads only as many bytes as the field needs. After a 1-bit read 7 bits remain, so a 15-bit
    // read takes one more byte. There is no end check: the caller asks for the widths that were
    // written.
    while (count_ < n) {
      acc_ |= static_cast<uint64_t>(data_[next_++]) << count_;
      count_ += 8;
    }
    // The mask is made in 64 bits so that n = 32 works too.
    const uint32_t v = static_cast<uint32_t>(acc_ & ((uint64_t{1} << n) - 1));
    acc_ >>= n;
    count_ -= n;
    return v;
  }

 private:
  const uint8_t* data_;
  uint64_t acc_ = 0;
  int count_ = 0;
  int next_ = 0;
};

void BM_PackBitStream(benchmark::State& state) {
  const std::vector<Field> fields = MixedFields();
  BitStream s;
  for (auto _ : state) {
    s.Reset();
    for (const Field& f : fields) s.WriteBits(f.value, f.bits);
    benchmark::DoNotOptimize(s.GetData());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BitStream::kMaxBytes);
}
BENCHMARK(BM_PackBitStream);

void BM_PackAccumulator(benchmark::State& state) {
  const std::vector<Field> fields = MixedFields();
  for (auto _ : state) {
    // A new packer per iteration, so its time includes zeroing the output buffer.
    AccumulatorPacker p;
    for (const Field& f : fields) p.Write(f.value, f.bits);
    benchmark::DoNotOptimize(p.Finish());
    benchmark::DoNotOptimize(p.Data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BitStream::kMaxBytes);
}
BENCHMARK(BM_PackAccumulator);

void BM_UnpackBitStream(benchmark::State& state) {
  const std::vector<Field> fields = MixedFields();
  BitStream s;
  for (const Field& f : fields) s.WriteBits(f.value, f.bits);
  for (auto _ : state) {
    // Rewinds the stream, as each iteration reads the same packet.
    s.SetPosition(0);
    uint32_t sum = 0;
    for (const Field& f : fields) sum += s.ReadBits(f.bits);
    // Using the sum keeps the compiler from dropping the reads.
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BitStream::kMaxBytes);
}
BENCHMARK(BM_UnpackBitStream);

void BM_UnpackAccumulator(benchmark::State& state) {
  const std::vector<Field> fields = MixedFields();
  AccumulatorPacker p;
  for (const Field& f : fields) p.Write(f.value, f.bits);
  // Needed before reading: the last 7 of the 3,839 bits reach the buffer only here.
  p.Finish();
  for (auto _ : state) {
    AccumulatorReader r(p.Data());
    uint32_t sum = 0;
    for (const Field& f : fields) sum += r.Read(f.bits);
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * BitStream::kMaxBytes);
}
BENCHMARK(BM_UnpackAccumulator);

// The two packers must agree, or the comparison means nothing.
void BM_PackersAgree(benchmark::State& state) {
  const std::vector<Field> fields = MixedFields();
  BitStream s;
  AccumulatorPacker p;
  for (const Field& f : fields) {
    s.WriteBits(f.value, f.bits);
    p.Write(f.value, f.bits);
  }
  const int length = p.Finish();
  // Lengths are compared first, so memcmp runs only over bytes both packers wrote.
  if (length != s.GetByteLength() ||
      std::memcmp(p.Data(), s.GetData(), static_cast<size_t>(length)) != 0) {
    state.SkipWithError("the packers disagree");
  }
  for (auto _ : state) benchmark::DoNotOptimize(length);
}
BENCHMARK(BM_PackersAgree)->Iterations(1);

}  // namespace
