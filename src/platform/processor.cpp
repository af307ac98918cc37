/*
 * Finds the processor's identity, features and clock speed through a replaceable table of probe
 * functions. CPU_init runs the detection, takes the speed from the kernel or, when that gives 0,
 * from a time-stamp counter measurement, and caches the result until CPU_setprobe is called. The
 * flags, the information record and the cached speed are plain globals without a lock, so
 * initialisation and probe changes must not run at the same time as their readers.
 */
#include "platform/processor.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/time_source.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace {

constexpr uint32_t kEdxTimeStampCounter = 1u << 4;
constexpr uint32_t kEdxConditionalMove = 1u << 15;
constexpr uint32_t kEdxMmx = 1u << 23;
constexpr uint32_t kEdxSse = 1u << 25;
constexpr uint32_t kEdxSse2 = 1u << 26;
constexpr uint32_t kExtEdxNonTemporal = 1u << 22;
constexpr uint32_t kExtEdx3dNow = 1u << 31;

constexpr int kMeasureRounds = 5;
constexpr int64_t kStillCounterReads = 1'000'000;
// A measurement covers 200 ms, a fifth of a second.
constexpr int kMeasuresPerSecond = 5;

bool HostSupportsCpuid() {
#if defined(__x86_64__)
  return true;  // every x86-64 processor has CPUID
#elif defined(__i386__)
  // __get_cpuid_max returns 0 on a processor that cannot execute CPUID, as early 32-bit ones
  // cannot.
  return __get_cpuid_max(0, nullptr) != 0;
#else
  return false;
#endif
}

bool HostCyrixDivisionTest() { return false; }

CpuidResult HostCpuid(uint32_t leaf) {
  CpuidResult result{};
#if defined(__x86_64__) || defined(__i386__)
  __cpuid(leaf, result.eax, result.ebx, result.ecx, result.edx);
#else
  (void)leaf;
#endif
  return result;
}

int32_t HostProcessorCount() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf returns -1 on failure; one processor is assumed then.
  return count > 0 ? static_cast<int32_t>(count) : 1;
}

// Reads up to size - 1 bytes of a small system file; false when it cannot be read.
bool ReadSystemFile(const char* path, char* buffer, std::size_t size) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return false;
  std::size_t length = std::fread(buffer, 1, size - 1, file);
  std::fclose(file);
  // fread got at most size - 1 bytes, so the terminator fits even when the file was longer.
  buffer[length] = '\0';
  return length > 0;
}

uint32_t HostKernelMHz() {
  // The rated speed first (what the registry value held), then the highest, then the
  // current speed of the first processor.
  static const char* const kFrequencyFiles[] = {
      "/sys/devices/system/cpu/cpu0/cpufreq/base_frequency",
      "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq",
  };
  char text[64 * 1024];
  for (const char* path : kFrequencyFiles) {
    if (ReadSystemFile(path, text, 64)) {
      uint32_t kHz = ParseCpufreqKHz(text);
      // A file that is missing or parses to 0 is passed over. Adding 500 rounds to the nearest
      // MHz: 2399999 kHz gives 2400.
      if (kHz != 0) return (kHz + 500) / 1000;
    }
  }
  if (ReadSystemFile("/proc/cpuinfo", text, sizeof text)) return ParseCpuinfoMHz(text);
  return 0;
}

uint64_t HostReadTimeStampCounter() {
#if defined(__x86_64__) || defined(__i386__)
  return __rdtsc();
#else
  return 0;
#endif
}

const ProcessorProbe kHostProbe = {HostSupportsCpuid,  HostCyrixDivisionTest,
                                   HostCpuid,          HostProcessorCount,
                                   HostKernelMHz,      HostReadTimeStampCounter};

const ProcessorProbe* gProbe = &kHostProbe;
CpuDetection gDetection{};
ProcessorInfo gInfo{};
bool gSpeedDone = false;
uint64_t gSpeed = 0;
uint32_t gSpeed32 = 0;

void ApplyOverride(const char* name, int32_t& flag) {
  const char* value = std::getenv(name);
  // strtol gives 0 for text that does not start with a number, so such a value switches the flag
  // off.
  if (value != nullptr) flag = static_cast<int32_t>(std::strtol(value, nullptr, 10));
}

// Copies what fits and always terminates.
void CopyText(char* destination, std::size_t size, const char* source) {
  std::size_t i = 0;
  for (; i + 1 < size && source[i] != '\0'; ++i) destination[i] = source[i];
  destination[i] = '\0';
}

}  // namespace

const ProcessorProbe& HostProcessorProbe() { return kHostProbe; }

void CPU_setprobe(const ProcessorProbe* probe) {
  gProbe = probe != nullptr ? probe : &kHostProbe;
  // Only the speed is forgotten: gDetection and gInfo keep the earlier probe's results until
  // CPU_detect or CPU_init runs.
  gSpeedDone = false;
}

CpuDetection DetectProcessor(const ProcessorProbe& probe) {
  CpuDetection d{};
  // Without CPUID only the cyrix flag can be set. The processor count stays 0 and the environment
  // overrides are not applied.
  if (!probe.supportsCpuid()) {
    d.cyrix = probe.cyrixDivisionTest() ? 1 : 0;
    return d;
  }
  d.processorCount = probe.processorCount();

  const CpuidResult leaf0 = probe.cpuid(0);
  const uint32_t maximumLeaf = leaf0.eax;
  // Leaf 0 returns the vendor text in the register order EBX, EDX, ECX, so ECX holds its last four
  // characters.
  std::memcpy(d.vendor + 0, &leaf0.ebx, 4);
  std::memcpy(d.vendor + 4, &leaf0.edx, 4);
  std::memcpy(d.vendor + 8, &leaf0.ecx, 4);
  d.vendor[12] = '\0';
  d.intel = std::strcmp(d.vendor, "GenuineIntel") == 0;
  d.amd = std::strcmp(d.vendor, "AuthenticAMD") == 0;
  d.cyrix = std::strcmp(d.vendor, "CyrixInstead") == 0;
  d.centaur = std::strcmp(d.vendor, "CentaurHauls") == 0;

  const CpuidResult leaf1 = probe.cpuid(1);
  // Only the 4-bit base fields are taken: an EAX of 0x000306A9 gives family 6, model 10 and
  // stepping 9, without the extended model bits above them.
  d.family = static_cast<int32_t>((leaf1.eax >> 8) & 0xF);
  d.model = static_cast<int32_t>((leaf1.eax >> 4) & 0xF);
  d.stepping = static_cast<int32_t>(leaf1.eax & 0xF);
  d.family6OrLater = d.family >= 6;

  const uint32_t maximumExtendedLeaf = probe.cpuid(0x80000000u).eax;
  // Both bits are AMD extensions, so they are read for that vendor alone, and only when the
  // processor reports that the leaf exists.
  if (d.amd && maximumExtendedLeaf >= 0x80000001u) {
    const CpuidResult extended = probe.cpuid(0x80000001u);
    d.amd3dNow = (extended.edx & kExtEdx3dNow) != 0;
    d.nonTemporalStores = (extended.edx & kExtEdxNonTemporal) != 0;
  }

  d.mmx = (leaf1.edx & kEdxMmx) != 0;
  d.sse2 = (leaf1.edx & kEdxSse2) != 0;
  d.sse = (leaf1.edx & kEdxSse) != 0;
  d.timeStampCounter = (leaf1.edx & kEdxTimeStampCounter) != 0;
  d.conditionalMove = (leaf1.edx & kEdxConditionalMove) != 0;
  // SSE has non-temporal stores of its own, whatever the vendor. This comes before the overrides,
  // so on a processor with SSE, ISSSE=0 alone leaves nonTemporalStores at 1.
  if (d.sse) d.nonTemporalStores = 1;

  ApplyOverride("ISMMX", d.mmx);
  ApplyOverride("ISK3D", d.amd3dNow);
  ApplyOverride("ISSSE", d.sse);
  ApplyOverride("ISSSE2", d.sse2);
  ApplyOverride("ISMOVNT", d.nonTemporalStores);

  if (maximumLeaf >= 2) probe.cpuid(2);  // executed for its side effects on old processors
  return d;
}

const char* ProcessorModelName(const CpuDetection& d) {
  // The order of the tests decides the name: an Intel processor with SSE2 is "Pentium4" whatever
  // its family, and one of family 6 with MMX and SSE but no SSE2 is "Pentium3". The overrides have
  // already changed the flags, so they can change the name too.
  if (d.intel) {
    if (d.sse2) return "Pentium4";
    if (!d.family6OrLater) return "Pentium";
    if (!d.mmx) return "PentiumPro";
    return d.sse ? "Pentium3" : "Pentium2";
  }
  if (d.amd) {
    if (!d.amd3dNow) return "K6";
    if (!d.family6OrLater) return "K6-2";
    if (!d.sse) return "Athlon";
    return d.processorCount >= 2 ? "AthlonMP" : "AthlonXP";
  }
  if (d.cyrix) return "Cyrix";
  if (d.centaur) return "WinChip";
  return "Pentium";
}

uint64_t ProcessorSpeedHz(uint32_t kernelMHz, uint64_t (*measure)()) {
  uint64_t hz = uint64_t{kernelMHz} * 1'000'000u;
  // A measurement counts ticks over 200 ms, so 480,000,000 ticks times 5 give 2.4 GHz. It is the
  // last resort because CPU_measure spins for about a second.
  if (hz == 0) hz = measure() * kMeasuresPerSecond;
  return hz;
}

uint32_t SaturateSpeed(uint64_t hz) {
  // A 5 GHz clock does not fit in 32 bits and gives 0xFFFFFFFF; CPU_init keeps the full value in
  // clockHz.
  return hz > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(hz);
}

uint64_t SecondSmallest(const uint64_t* values, int count) {
  if (count <= 0) return 0;
  // Sorting a copy leaves the caller's array alone. The copy holds kMeasureRounds values, so
  // further ones are ignored. The values 7, 3, 9, 4 give 4.
  uint64_t sorted[kMeasureRounds];
  const int n = std::min(count, kMeasureRounds);
  std::copy(values, values + n, sorted);
  std::sort(sorted, sorted + n);
  return n >= 2 ? sorted[1] : sorted[0];
}

uint32_t ParseCpuinfoMHz(const char* text) {
  for (const char* line = text; line != nullptr && *line != '\0';) {
    if (std::strncmp(line, "cpu MHz", 7) == 0) {
      const char* colon = std::strchr(line, ':');
      const char* end = std::strchr(line, '\n');
      // The colon must lie on this line, as strchr would also find one further down the text.
      if (colon == nullptr || (end != nullptr && colon > end)) return 0;
      double mhz = std::strtod(colon + 1, nullptr);
      // The negated test also refuses NaN, for which each comparison is false; the upper limit
      // keeps the rounded value within uint32_t.
      if (!(mhz > 0.0) || mhz > 4e9) return 0;
      return static_cast<uint32_t>(std::lround(mhz));
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return 0;
}

uint32_t ParseCpufreqKHz(const char* text) {
  char* end = nullptr;
  unsigned long kHz = std::strtoul(text, &end, 10);
  if (end == text || kHz > 0xFFFFFFFFul) return 0;
  return static_cast<uint32_t>(kHz);
}

void CPU_detect() { gDetection = DetectProcessor(*gProbe); }

const CpuDetection& CPU_flags() { return gDetection; }

uint32_t CPU_init() {
  // A speed of 0 is cached as well: later calls return 0 without detecting again until
  // CPU_setprobe clears gSpeedDone. Even then the flags in gDetection are filled; only the
  // information record stays cleared.
  if (gSpeedDone) return gSpeed32;
  CPU_detect();
  gSpeed = ProcessorSpeedHz(gProbe->kernelMHz(), CPU_measure);
  gSpeed32 = SaturateSpeed(gSpeed);
  gSpeedDone = true;
  gInfo = ProcessorInfo{};
  if (gSpeed == 0) return 0;

  gInfo.clockHz = gSpeed;
  CopyText(gInfo.modelName, sizeof gInfo.modelName, ProcessorModelName(gDetection));
  gInfo.cpu = gDetection;
  return gSpeed32;
}

const ProcessorInfo& CPU_getinfo() { return gInfo; }

const char* CPU_name() { return gInfo.modelName; }

uint64_t CPU_readtsc() { return gProbe->readTimeStampCounter(); }

int64_t CPU_readcounter() { return CurrentTimeSource().MonotonicNanoseconds(); }

int64_t CPU_counterfrequency() { return kNanosecondsPerSecond; }

bool CPU_waitcounter(int64_t count) {
  const int64_t start = CPU_readcounter();
  int64_t last = start;
  int64_t stillReads = 0;
  for (;;) {
    const int64_t now = CPU_readcounter();
    if (now - start >= count) return true;
    if (now == last) {
      // A million equal readings in a row count as a counter that stands still, which ends a spin
      // that would otherwise go on for ever. One changed reading starts the count again.
      if (++stillReads >= kStillCounterReads) return false;
    } else {
      stillReads = 0;
      last = now;
    }
  }
}

uint64_t CPU_measure() {
  const int64_t interval = CPU_counterfrequency() / kMeasuresPerSecond;
  uint64_t ticks[kMeasureRounds];
  for (uint64_t& round : ticks) {
    // Waits for the counter to move, so that the round starts just after a change and not partway
    // through a step.
    CPU_waitcounter(1);
    const uint64_t before = CPU_readtsc();
    CPU_waitcounter(interval);
    round = CPU_readtsc() - before;
  }
  // The first round warms up and is dropped.
  return SecondSmallest(ticks + 1, kMeasureRounds - 1);
}
