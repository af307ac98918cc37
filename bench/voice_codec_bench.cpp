// The voice codecs on one 1120-sample frame, the work one voice pass does per recorded or
// received frame. The "of_pass" counter gives the share of the voice thread's 20 ms pass that
// one frame takes (1.0 would be the whole pass).

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "online/voice/voice_codec.h"

namespace {

std::vector<int16_t> Speechlike() {
  // Two tones and a slow swell: steps large and small, as speech gives the coder.
  std::vector<int16_t> samples(kVoipFrameSamples);
  for (int32_t i = 0; i < kVoipFrameSamples; ++i) {
    const double t = i / 11025.0;
    const double swell = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
    samples[i] = static_cast<int16_t>(
        swell * (9000 * std::sin(2 * M_PI * 220 * t) + 4000 * std::sin(2 * M_PI * 1700 * t)));
  }
  return samples;
}

void SetPassCounter(benchmark::State& state) {
  state.counters["of_pass"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 0.020,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_DviEncodeFrame(benchmark::State& state) {
  const VoipCodecOps& ops = VoipDviCodecOps();
  void* instance = ops.create(1);
  const std::vector<int16_t> samples = Speechlike();
  uint8_t frame[kVoipMaxEncodedFrame];
  for (auto _ : state) {
    benchmark::DoNotOptimize(ops.encode(instance, frame, samples.data(), kVoipFrameSamples));
    benchmark::ClobberMemory();
  }
  SetPassCounter(state);
  ops.destroy(instance);
}
BENCHMARK(BM_DviEncodeFrame);

void BM_DviDecodeFrame(benchmark::State& state) {
  const VoipCodecOps& ops = VoipDviCodecOps();
  void* instance = ops.create(1);
  const std::vector<int16_t> samples = Speechlike();
  uint8_t frame[kVoipMaxEncodedFrame];
  const int32_t length = ops.encode(instance, frame, samples.data(), kVoipFrameSamples);
  std::vector<int32_t> mix(kVoipFrameSamples);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ops.decode(instance, mix.data(), frame, length));
    benchmark::ClobberMemory();
  }
  SetPassCounter(state);
  ops.destroy(instance);
}
BENCHMARK(BM_DviDecodeFrame);

void BM_LpcmDecodeFrame(benchmark::State& state) {
  const VoipCodecOps& ops = VoipLpcmCodecOps();
  void* instance = ops.create(1);
  const std::vector<int16_t> samples = Speechlike();
  uint8_t frame[kVoipMaxEncodedFrame];
  const int32_t length = ops.encode(instance, frame, samples.data(), kVoipFrameSamples);
  std::vector<int32_t> mix(kVoipFrameSamples);
  for (auto _ : state) {
    benchmark::DoNotOptimize(ops.decode(instance, mix.data(), frame, length));
    benchmark::ClobberMemory();
  }
  SetPassCounter(state);
  ops.destroy(instance);
}
BENCHMARK(BM_LpcmDecodeFrame);

}  // namespace
