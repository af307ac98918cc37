/*
 * Runs the processor detection against a fake processor, so that vendors and feature bits the test
 * machine lacks can be tried. The tests fill gFake, and kFakeProbe hands its answers to
 * DetectProcessor directly or, once installed by CPU_setprobe, to CPU_detect and CPU_init, whose
 * results show in CPU_getinfo and the MEM_ variants. The overrides in the environment, the probe
 * and the time source belong to the whole process, so the fixture resets them around its tests.
 * The last tests use fixed texts and the real processor.
 */
#include "platform/processor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/time_source.h"
#include "platform/mem_ops.h"

namespace {

// Bits of edx in CPUID leaf 1.
constexpr uint32_t kMmx = 1u << 23, kSse = 1u << 25, kSse2 = 1u << 26, kTsc = 1u << 4,
                   kCmov = 1u << 15;
// Bits of edx in the extended leaf 0x80000001, not in leaf 1.
constexpr uint32_t k3dNow = 1u << 31, kExtMovnt = 1u << 22;

// What the fake processor answers.
struct FakeProcessor {
  // Twelve characters and a terminator. Tests copy exactly 12 bytes over it, so the closing zero
  // stays.
  char vendor[13] = "GenuineIntel";
  uint32_t version = 0;
  uint32_t edx = 0;
  uint32_t maximumExtendedLeaf = 0x80000008u;
  uint32_t extendedEdx = 0;
  int32_t processors = 1;
  // 0 stands for a speed the kernel does not tell; the speed must then be measured.
  uint32_t kernelMHz = 0;
  bool hasCpuid = true;
  bool divisionKeepsFlags = false;
  // Every leaf asked for, in order, so that a test can prove CPUID was not used at all.
  std::vector<uint32_t> leavesAsked;
};
FakeProcessor gFake;

// Leaves without a case answer with zeros in all four registers, because r starts zeroed.
CpuidResult FakeCpuid(uint32_t leaf) {
  gFake.leavesAsked.push_back(leaf);
  CpuidResult r{};
  switch (leaf) {
    case 0:
      r.eax = 2;
      // CPUID gives the vendor text in the order ebx, edx, ecx: "Genu", "ineI", "ntel".
      std::memcpy(&r.ebx, gFake.vendor + 0, 4);
      std::memcpy(&r.edx, gFake.vendor + 4, 4);
      std::memcpy(&r.ecx, gFake.vendor + 8, 4);
      break;
    case 1:
      r.eax = gFake.version;
      r.edx = gFake.edx;
      break;
    case 0x80000000u:
      r.eax = gFake.maximumExtendedLeaf;
      break;
    case 0x80000001u:
      r.edx = gFake.extendedEdx;
      break;
    default:
      break;
  }
  return r;
}

// Time and the time-stamp counter for measurements: every clock read moves time on by a
// microsecond, and the counter runs at 3 GHz.
class SteppingClock final : public TimeSource {
 public:
  // Returns the time after the step. As SleepUntil does nothing, reading the clock is the only
  // thing that moves it, so code that waits has to poll.
  int64_t MonotonicNanoseconds() override { return now_ += 1000; }
  void SleepUntil(int64_t) override {}
  int64_t UtcSeconds() override { return 0; }
  int64_t now_ = 0;
};
SteppingClock* gClock = nullptr;
uint64_t gTscPerNanosecond = 3;

// The functions read gFake and gClock when called, so a test may change the fake after
// CPU_setprobe. Without a clock the counter stands at 0.
const ProcessorProbe kFakeProbe = {
    [] { return gFake.hasCpuid; },
    [] { return gFake.divisionKeepsFlags; },
    FakeCpuid,
    [] { return gFake.processors; },
    [] { return gFake.kernelMHz; },
    [] { return gClock != nullptr ? uint64_t(gClock->now_) * gTscPerNanosecond : uint64_t{0}; },
};

// Every variable a test sets must be listed here, or its value leaks into the tests that follow.
const char* const kOverrides[] = {"ISMMX", "ISK3D", "ISSSE", "ISSSE2", "ISMOVNT"};

class ProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gFake = FakeProcessor{};
    for (const char* name : kOverrides) unsetenv(name);
    CPU_setprobe(&kFakeProbe);
  }
  void TearDown() override {
    for (const char* name : kOverrides) unsetenv(name);
    CPU_setprobe(nullptr);
    // Detection runs again once the overrides and the fake are gone, so that later tests do not
    // inherit choices made from the fake.
    CPU_detect();
    SetTimeSource(nullptr);
    // The clock was a local of the test body; a pointer left here would be read by the next test's
    // fake counter.
    gClock = nullptr;
  }
};

// Packs the fields as leaf 1 reports them: family 6, model 7, stepping 3 give 0x673. Nothing is
// masked, so model and stepping must stay below 16.
uint32_t Version(uint32_t family, uint32_t model, uint32_t stepping) {
  return family << 8 | model << 4 | stepping;
}

struct FeatureCase {
  const char* what;
  const char* vendor;
  uint32_t family;
  uint32_t edx;
  uint32_t extendedEdx;
  int32_t processors;
  const char* overrides;  // "NAME=value;..."
  int32_t mmx, sse, sse2, nonTemporal, amd3dNow;
  const char* model;
};

TEST_F(ProcessorTest, FeatureBitsOverridesAndModelNames) {
  // The five numbers after the overrides are the expected mmx, sse, sse2, nonTemporal and
  // amd3dNow. Names follow the features left after the overrides: a family 6 AMD without 3DNow! is
  // called K6, and ISSSE=0 turns a Pentium3 into a Pentium2.
  const FeatureCase cases[] = {
      {"plain Pentium", "GenuineIntel", 5, 0, 0, 1, "", 0, 0, 0, 0, 0, "Pentium"},
      {"Pentium Pro", "GenuineIntel", 6, kCmov, 0, 1, "", 0, 0, 0, 0, 0, "PentiumPro"},
      {"Pentium II", "GenuineIntel", 6, kMmx, 0, 1, "", 1, 0, 0, 0, 0, "Pentium2"},
      {"Pentium III: SSE brings non-temporal stores", "GenuineIntel", 6, kMmx | kSse, 0, 1, "",
       1, 1, 0, 1, 0, "Pentium3"},
      {"SSE2 is a Pentium 4 even below family 6", "GenuineIntel", 5, kSse2, 0, 1, "", 0, 0, 1,
       0, 0, "Pentium4"},
      {"modern Intel", "GenuineIntel", 6, kMmx | kSse | kSse2 | kTsc, 0, 8, "", 1, 1, 1, 1, 0,
       "Pentium4"},
      {"Intel extended bits are not read", "GenuineIntel", 6, 0, k3dNow | kExtMovnt, 1, "", 0,
       0, 0, 0, 0, "PentiumPro"},
      {"K6", "AuthenticAMD", 5, kMmx, 0, 1, "", 1, 0, 0, 0, 0, "K6"},
      {"K6-2", "AuthenticAMD", 5, kMmx, k3dNow, 1, "", 1, 0, 0, 0, 1, "K6-2"},
      {"Athlon: extended movnt", "AuthenticAMD", 6, kMmx, k3dNow | kExtMovnt, 1, "", 1, 0, 0,
       1, 1, "Athlon"},
      {"Athlon XP", "AuthenticAMD", 6, kMmx | kSse, k3dNow, 1, "", 1, 1, 0, 1, 1, "AthlonXP"},
      {"two processors with SSE: Athlon MP", "AuthenticAMD", 6, kMmx | kSse, k3dNow, 2, "", 1,
       1, 0, 1, 1, "AthlonMP"},
      {"Cyrix", "CyrixInstead", 5, kMmx, 0, 1, "", 1, 0, 0, 0, 0, "Cyrix"},
      {"Centaur", "CentaurHauls", 5, 0, 0, 1, "", 0, 0, 0, 0, 0, "WinChip"},
      {"unknown vendor", "HygonGenuine", 6, kSse2, 0, 1, "", 0, 0, 1, 0, 0, "Pentium"},
      {"ISSSE=0 clears SSE but not its movnt", "GenuineIntel", 6, kMmx | kSse, 0, 1, "ISSSE=0",
       1, 0, 0, 1, 0, "Pentium2"},
      {"all overrides", "AuthenticAMD", 6, kMmx | kSse | kSse2, k3dNow, 1,
       "ISMMX=0;ISK3D=0;ISSSE=0;ISSSE2=0;ISMOVNT=0", 0, 0, 0, 0, 0, "K6"},
      {"overrides take integers", "GenuineIntel", 5, 0, 0, 1, "ISMMX=7;ISSSE=1;ISMOVNT=2", 7, 1,
       0, 2, 0, "Pentium"},
  };
  for (const FeatureCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row needs a fresh fake and a clean environment, or the ISSSE=0 of one row would still
    // hold in the next.
    SetUp();
    std::memcpy(gFake.vendor, c.vendor, 12);
    gFake.version = Version(c.family, 7, 3);
    gFake.edx = c.edx;
    gFake.extendedEdx = c.extendedEdx;
    gFake.processors = c.processors;
    std::string overrides = c.overrides;
    // Splits at the semicolons: in "ISMMX=0;ISK3D=0" the first item ends at 7 and the next starts
    // at 8. The last item has no semicolon, so start ends up past the size and the loop stops; an
    // empty text sets nothing.
    for (std::size_t start = 0; start < overrides.size();) {
      std::size_t end = overrides.find(';', start);
      if (end == std::string::npos) end = overrides.size();
      std::string item = overrides.substr(start, end - start);
      std::size_t equals = item.find('=');
      setenv(item.substr(0, equals).c_str(), item.substr(equals + 1).c_str(), 1);
      start = end + 1;
    }
    const CpuDetection d = DetectProcessor(kFakeProbe);
    EXPECT_STREQ(d.vendor, c.vendor);
    EXPECT_EQ(d.family, int32_t(c.family));
    EXPECT_EQ(d.model, 7);
    EXPECT_EQ(d.stepping, 3);
    EXPECT_EQ(d.family6OrLater, c.family >= 6 ? 1 : 0);
    EXPECT_EQ(d.processorCount, c.processors);
    EXPECT_EQ(d.mmx, c.mmx);
    EXPECT_EQ(d.sse, c.sse);
    EXPECT_EQ(d.sse2, c.sse2);
    EXPECT_EQ(d.nonTemporalStores, c.nonTemporal);
    EXPECT_EQ(d.amd3dNow, c.amd3dNow);
    EXPECT_STREQ(ProcessorModelName(d), c.model);
  }
}

TEST_F(ProcessorTest, WithoutCpuidOnlyTheDivisionTestCounts) {
  gFake.hasCpuid = false;
  gFake.divisionKeepsFlags = true;
  // These bits are there to be ignored: without CPUID, mmx must stay 0.
  gFake.edx = kMmx | kSse;
  const CpuDetection d = DetectProcessor(kFakeProbe);
  EXPECT_EQ(d.cyrix, 1);
  EXPECT_EQ(d.mmx, 0);
  EXPECT_EQ(d.processorCount, 0);
  EXPECT_TRUE(gFake.leavesAsked.empty());
  EXPECT_STREQ(ProcessorModelName(d), "Cyrix");
}

TEST_F(ProcessorTest, TurningSseOffMovesTheMemoryOperationsToNonSseVariants) {
  gFake.edx = kMmx | kSse | kSse2;
  CPU_detect();
  EXPECT_EQ(MEM_clearvariant(), MemVariant::kSseNonTemporal16);
  setenv("ISSSE", "0", 1);
  CPU_detect();
  // The non-temporal flag came from the SSE bit and outlives ISSSE=0, so the 8-byte non-temporal
  // variant is chosen although SSE2 is still on.
  EXPECT_EQ(MEM_clearvariant(), MemVariant::kNonTemporal8);
  EXPECT_EQ(MEM_copyvariant(), MemVariant::kNonTemporal8);
  setenv("ISMOVNT", "0", 1);
  CPU_detect();
  EXPECT_EQ(MEM_clearvariant(), MemVariant::kMmx8);
  EXPECT_EQ(MEM_fillvariant(), MemVariant::kMmx8);
  EXPECT_EQ(MEM_copyvariant(), MemVariant::kMmx8);
}

TEST_F(ProcessorTest, SpeedFromTheKernelSaturatesAt32Bits) {
  auto noMeasure = []() -> uint64_t { return 0; };
  EXPECT_EQ(ProcessorSpeedHz(2400, noMeasure), 2'400'000'000u);
  EXPECT_EQ(SaturateSpeed(2'400'000'000u), 2'400'000'000u);
  EXPECT_EQ(ProcessorSpeedHz(5000, noMeasure), 5'000'000'000u);
  // The speed itself is 64 bits wide; only SaturateSpeed cuts 5,000,000,000 down to 4,294,967,295.
  EXPECT_EQ(SaturateSpeed(5'000'000'000u), 0xFFFFFFFFu);
  // With no kernel speed the measured ticks of 200 ms count five times: 600,000,000 * 5 = 3 GHz.
  EXPECT_EQ(ProcessorSpeedHz(0, [] { return uint64_t{600'000'000}; }), 3'000'000'000u);
}

TEST_F(ProcessorTest, InitFillsTheRecordOnceAndClearsItWithoutASpeed) {
  std::memcpy(gFake.vendor, "AuthenticAMD", 12);
  gFake.version = Version(6, 8, 1);
  gFake.edx = kMmx | kSse | kTsc;
  gFake.extendedEdx = k3dNow;
  gFake.processors = 2;
  gFake.kernelMHz = 2400;
  EXPECT_EQ(CPU_init(), 2'400'000'000u);
  const ProcessorInfo& info = CPU_getinfo();
  EXPECT_EQ(info.clockHz, 2'400'000'000u);
  EXPECT_STREQ(info.modelName, "AthlonMP");
  EXPECT_STREQ(CPU_name(), "AthlonMP");
  EXPECT_STREQ(info.cpu.vendor, "AuthenticAMD");
  EXPECT_EQ(info.cpu.processorCount, 2);
  EXPECT_EQ(info.cpu.family, 6);
  EXPECT_EQ(info.cpu.amd, 1);
  EXPECT_EQ(info.cpu.timeStampCounter, 1);
  gFake.kernelMHz = 1000;
  EXPECT_EQ(CPU_init(), 2'400'000'000u) << "later calls reuse the first result";

  // No kernel speed and a counter that does not move: no speed, a cleared record.
  CPU_setprobe(&kFakeProbe);
  // CPU_init works anew after CPU_setprobe, even with the same probe: it gives 0 below, not the
  // stored 2.4 GHz.
  gFake.kernelMHz = 0;
  SteppingClock clock;
  gClock = &clock;
  gTscPerNanosecond = 0;
  SetTimeSource(&clock);
  EXPECT_EQ(CPU_init(), 0u);
  EXPECT_EQ(CPU_getinfo().clockHz, 0u);
  EXPECT_STREQ(CPU_name(), "");
  // SetUp does not restore this factor, so the test does.
  gTscPerNanosecond = 3;
}

TEST_F(ProcessorTest, MeasureCountsTicksPer200Milliseconds) {
  SteppingClock clock;
  gClock = &clock;
  gTscPerNanosecond = 3;
  SetTimeSource(&clock);
  // Each round spans 200 ms plus the step of the reads around it.
  const uint64_t ticks = CPU_measure();
  EXPECT_GE(ticks, 600'000'000u);
  // 200 ms at 3 ticks per nanosecond are 600,000,000 ticks. The 10,000 on top allow for about
  // three clock reads of 3,000 ticks each.
  EXPECT_LE(ticks, 600'010'000u);
  EXPECT_NEAR(double(ProcessorSpeedHz(0, CPU_measure)), 3e9, 1e5);
}

TEST(ProcessorWaitTest, WaitGivesUpOnAStandingCounter) {
  ManualTimeSource still;
  SetTimeSource(&still);
  // Nothing moves this time source on, so a wait without a limit of its own would not return.
  EXPECT_FALSE(CPU_waitcounter(10));
  // There is no fixture here, and the source is a local, so it has to be taken out by hand.
  SetTimeSource(nullptr);
}

TEST(ProcessorParseTest, KernelSpeedTexts) {
  const char* cpuinfo =
      "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Some CPU @ 2.40GHz\n"
      "cpu MHz\t\t: 2399.6\ncache size\t: 8192 KB\n\nprocessor\t: 1\ncpu MHz\t\t: 800.000\n";
  // 2399.6 is rounded, not cut to 2399. Neither the "2.40GHz" in the model name nor the 800 of the
  // second processor changes the result.
  EXPECT_EQ(ParseCpuinfoMHz(cpuinfo), 2400u);
  EXPECT_EQ(ParseCpuinfoMHz("processor\t: 0\nflags\t: fpu\n"), 0u);
  EXPECT_EQ(ParseCpuinfoMHz("cpu MHz\t\t: garbage\n"), 0u);
  EXPECT_EQ(ParseCpufreqKHz("3600000\n"), 3600000u);
  EXPECT_EQ(ParseCpufreqKHz("\n"), 0u);
  const uint64_t values[] = {9, 4, 7, 5};
  // In order the values are 4, 5, 7, 9. A single value is its own answer, as the next line shows.
  EXPECT_EQ(SecondSmallest(values, 4), 5u);
  EXPECT_EQ(SecondSmallest(values, 1), 9u);
}

TEST(ProcessorHostTest, HostDetectionIsConsistent) {
  const CpuDetection d = DetectProcessor(HostProcessorProbe());
  EXPECT_EQ(d.processorCount, static_cast<int32_t>(sysconf(_SC_NPROCESSORS_ONLN)));
#if defined(__x86_64__)
  // Every x86-64 processor has these.
  EXPECT_EQ(d.mmx, 1);
  EXPECT_EQ(d.sse, 1);
  EXPECT_EQ(d.sse2, 1);
  EXPECT_EQ(d.timeStampCounter, 1);
  EXPECT_EQ(std::strlen(d.vendor), 12u);
#endif
}

}  // namespace
