// Sampling a frame of soldiers: both channels of every soldier joint for 50 skeletons and two
// layers, per mix of channel classes (the F4 packings with F3 translations of 16-bit samples,
// lines or constants), against raw channels and against a plain copy of the poses. Reported:
// channels per second, and "budget", the share of a 1 ms budget that one frame takes (0.1 is a
// tenth of it).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "anim/channels.h"
#include "anim/character_data.h"

namespace {

namespace kc = Kesta::Character;

constexpr int kBenchSkeletons = 50;
constexpr int kBenchLayers = 2;
constexpr uint32_t kBenchJoints = 20;  // the soldier skeleton of the sample data
constexpr uint16_t kBenchKeys = 25;

// One clip shared by every skeleton and layer. Entry j of both vectors belongs to joint j, and the
// channels with keys are built with kBenchKeys of them, so one position located in keys serves
// them all.
struct BenchClip {
  kc::KeyList keys{kBenchKeys};
  std::vector<std::unique_ptr<kc::Channel>> rotations;
  std::vector<std::unique_ptr<kc::Channel>> translations;
};

// Each key is the quaternion (axis * sin(a/2), cos(a/2)) about one fixed axis of nearly unit
// length, so a single-axis packing can describe the whole channel. With angles within 0.8 radians
// w never falls below cos(0.4), about 0.92, and is the largest component of every key.
kc::F4Channel BenchRotation(std::mt19937& rng) {
  std::uniform_real_distribution<float> angle(-0.8f, 0.8f);
  const float axis[3] = {0.3f, 0.4f, 0.866f};
  kc::F4Channel raw(kBenchKeys);
  for (uint16_t k = 0; k < kBenchKeys; ++k) {
    const float a = angle(rng);
    const float q[4] = {axis[0] * std::sin(a / 2), axis[1] * std::sin(a / 2), axis[2] * std::sin(a / 2),
                        std::cos(a / 2)};
    raw.SetKey(k, q);
  }
  return raw;
}

std::unique_ptr<kc::Channel> BenchF1(std::mt19937& rng) {
  std::uniform_real_distribution<float> value(-2.0f, 2.0f);
  auto raw = std::make_unique<kc::F1Channel>(kBenchKeys);
  for (uint16_t k = 0; k < kBenchKeys; ++k) raw->SetValue(k, value(rng));
  return raw;
}

enum class BenchRotationForm { kRaw, kSingleAxis, kSmallest3, kStoreXYZ };
enum class BenchTranslationForm { kRaw, kQuant16, kLinear, kConstant };

std::unique_ptr<kc::Channel> BenchMakeRotation(BenchRotationForm form, std::mt19937& rng) {
  kc::F4Channel raw = BenchRotation(rng);
  std::unique_ptr<kc::Channel> fit;
  switch (form) {
    case BenchRotationForm::kSingleAxis:
      fit = kc::FitSingleAxis(raw);
      break;
    case BenchRotationForm::kSmallest3:
      fit = kc::F4Smallest3::Encode(raw);
      break;
    case BenchRotationForm::kStoreXYZ:
      fit = kc::F4StoreXYZ::Fit(raw);
      break;
    case BenchRotationForm::kRaw:
      break;
  }
  // A packing that returns null leaves the joint with the uncompressed keys, the same path kRaw
  // takes on purpose. They are copied key by key because raw is a local and the clip needs a
  // channel it owns.
  if (fit) return fit;
  auto copy = std::make_unique<kc::F4Channel>(kBenchKeys);
  float q[4];
  for (uint16_t k = 0; k < kBenchKeys; ++k) {
    raw.GetKey(k, q);
    copy->SetKey(k, q);
  }
  return copy;
}

std::unique_ptr<kc::Channel> BenchMakeTranslation(BenchTranslationForm form, std::mt19937& rng) {
  auto component = [&]() -> std::unique_ptr<kc::Channel> {
    switch (form) {
      case BenchTranslationForm::kQuant16: {
        // Taken as a base and a step, these values spread the codes 0 to 65535 over -2 to 2, the
        // range BenchF1 draws its raw values from. The cast keeps the low 16 bits of each 32-bit
        // draw.
        auto q = std::make_unique<kc::F1Quant16>(-2.0f, 4.0f / 65535.0f, kBenchKeys);
        for (uint16_t k = 0; k < kBenchKeys; ++k) q->SetCode(k, static_cast<uint16_t>(rng()));
        return q;
      }
      case BenchTranslationForm::kLinear:
        return std::make_unique<kc::F1Linear>(1.0f, 0.5f);
      case BenchTranslationForm::kConstant:
        return std::make_unique<kc::F1Constant>(0.25f);
      case BenchTranslationForm::kRaw:
        break;
    }
    return BenchF1(rng);
  };
  // A constant translation is one F3Constant for all three components; the other forms go through
  // an F3Channel that holds three F1 channels.
  if (form == BenchTranslationForm::kConstant) return std::make_unique<kc::F3Constant>(0.1f, 0.2f, 0.3f);
  // C++ leaves the order of these three calls open, so which of x, y and z gets which random draws
  // may differ between compilers. The three are of the same kind, so the work measured does not
  // change.
  return std::make_unique<kc::F3Channel>(component(), component(), component());
}

BenchClip BenchMakeClip(BenchRotationForm rotation, BenchTranslationForm translation) {
  // The fixed seed gives a form the same clip on each run. Rotation and translation draw from one
  // generator in turn, so a change to how many values either takes also changes the keys of the
  // joints after it.
  std::mt19937 rng(52);
  BenchClip clip;
  // Keys lie two frames apart, the last of the 25 at frame 48.
  for (uint16_t k = 0; k < kBenchKeys; ++k) clip.keys.SetFrame(k, static_cast<uint16_t>(2 * k));
  for (uint32_t j = 0; j < kBenchJoints; ++j) {
    clip.rotations.push_back(BenchMakeRotation(rotation, rng));
    clip.translations.push_back(BenchMakeTranslation(translation, rng));
  }
  return clip;
}

// seconds: the wall time of the measured loop.
void BenchReport(benchmark::State& state, int64_t channelsPerFrame, double seconds) {
  state.counters["channels"] =
      benchmark::Counter(static_cast<double>(state.iterations() * channelsPerFrame), benchmark::Counter::kIsRate);
  // The wall time passed in gives the budget, so a frame of 50 microseconds reports 0.05. With no
  // iterations it reports 0 instead of dividing by zero.
  const double perFrame = state.iterations() > 0 ? seconds / static_cast<double>(state.iterations()) : 0.0;
  state.counters["budget"] = benchmark::Counter(perFrame / 0.001);  // of 1 ms
}

void BenchSampleFrame(benchmark::State& state, BenchRotationForm rotation, BenchTranslationForm translation) {
  const BenchClip clip = BenchMakeClip(rotation, translation);
  std::vector<kc::JointPose> poses(kBenchSkeletons * kBenchLayers * kBenchJoints);
  float time = 0.0f;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    kc::JointPose* out = poses.data();
    for (int s = 0; s < kBenchSkeletons * kBenchLayers; ++s) {
      // The time moves on for each skeleton and layer and carries over between iterations, so
      // neighbours sample different positions. The wrap has to come before Locate, which therefore
      // gets no time past the last key.
      time += 0.0137f;
      if (time > clip.keys.Time(kBenchKeys - 1)) time = 0.0f;
      // One search of the key list serves the 40 channel evaluations of this skeleton and layer.
      const kc::KeyPosition position = kc::Locate(clip.keys, time);
      for (uint32_t j = 0; j < kBenchJoints; ++j, ++out) {
        clip.rotations[j]->Evaluate(position, out->rotation);
        clip.translations[j]->Evaluate(position, out->translation);
      }
    }
    // Without these two calls the compiler could drop the pose writes, since nothing else reads
    // them.
    benchmark::DoNotOptimize(poses.data());
    benchmark::ClobberMemory();
  }
  BenchReport(state, int64_t{kBenchSkeletons} * kBenchLayers * kBenchJoints * 2,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

// Copies the same 2000 poses that BenchSampleFrame fills and reports them as the same 4000
// channels, so the counters of the two compare directly.
void BenchCopyPoses(benchmark::State& state) {
  std::vector<kc::JointPose> source(kBenchSkeletons * kBenchLayers * kBenchJoints);
  std::vector<kc::JointPose> poses(source.size());
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::memcpy(poses.data(), source.data(), poses.size() * sizeof(kc::JointPose));
    benchmark::DoNotOptimize(poses.data());
    benchmark::ClobberMemory();
  }
  BenchReport(state, int64_t{kBenchSkeletons} * kBenchLayers * kBenchJoints * 2,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace

// The rows from single_axis_quant16 to store_xyz_quant16 change only the rotation packing, and
// those from store_xyz_quant16 on change only the translation, so that row is the common point of
// both comparisons.
BENCHMARK_CAPTURE(BenchSampleFrame, raw, BenchRotationForm::kRaw, BenchTranslationForm::kRaw);
BENCHMARK_CAPTURE(BenchSampleFrame, single_axis_quant16, BenchRotationForm::kSingleAxis, BenchTranslationForm::kQuant16);
BENCHMARK_CAPTURE(BenchSampleFrame, smallest3_quant16, BenchRotationForm::kSmallest3, BenchTranslationForm::kQuant16);
BENCHMARK_CAPTURE(BenchSampleFrame, store_xyz_quant16, BenchRotationForm::kStoreXYZ, BenchTranslationForm::kQuant16);
BENCHMARK_CAPTURE(BenchSampleFrame, store_xyz_linear, BenchRotationForm::kStoreXYZ, BenchTranslationForm::kLinear);
BENCHMARK_CAPTURE(BenchSampleFrame, store_xyz_constant, BenchRotationForm::kStoreXYZ, BenchTranslationForm::kConstant);
BENCHMARK(BenchCopyPoses);
