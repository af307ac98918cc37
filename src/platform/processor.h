#pragma once

// Processor detection: vendor, family, model, stepping, feature flags, model name, the
// number of processors and the clock speed. The feature flags choose the variants of the
// block memory operations; the environment variables "ISMMX", "ISK3D", "ISSSE", "ISSSE2"
// and "ISMOVNT" override them.

#include <cstdint>

// Each flag is 0 or 1 unless an environment override gives another integer.
struct CpuDetection {
  int32_t processorCount;
  char vendor[16];  // 12 characters and a terminator
  int32_t family;
  int32_t model;
  int32_t stepping;
  int32_t family6OrLater;
  int32_t intel;
  int32_t amd;
  int32_t cyrix;
  int32_t centaur;
  int32_t timeStampCounter;
  int32_t conditionalMove;
  int32_t nonTemporalStores;
  int32_t mmx;
  int32_t sse;
  int32_t sse2;
  int32_t amd3dNow;
};

// What CPU_init found: the speed, the model name and the detection.
struct ProcessorInfo {
  uint64_t clockHz;
  char modelName[16];
  CpuDetection cpu;
};

struct CpuidResult {
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
};

// Where detection gets its facts; tests install their own.
struct ProcessorProbe {
  bool (*supportsCpuid)();
  // Only asked when there is no CPUID: a division that leaves the flags unchanged.
  bool (*cyrixDivisionTest)();
  CpuidResult (*cpuid)(uint32_t leaf);
  int32_t (*processorCount)();
  // The kernel's idea of the clock speed in MHz, 0 when it has none.
  uint32_t (*kernelMHz)();
  uint64_t (*readTimeStampCounter)();
};

// The probe of this machine: cpuid, rdtsc, sysconf and the kernel's files.
const ProcessorProbe& HostProcessorProbe();
// Installs a probe; null restores the host's. Resets the cached speed.
void CPU_setprobe(const ProcessorProbe* probe);

// Detects once and fills the information record; returns the clock speed in Hz
// (0xFFFFFFFF when it does not fit in 32 bits), or 0 with the record cleared.
uint32_t CPU_init();
// The detection alone; updates the flags the memory operations read.
void CPU_detect();
const CpuDetection& CPU_flags();
const ProcessorInfo& CPU_getinfo();
const char* CPU_name();
// Time-stamp counter ticks per 200 ms.
uint64_t CPU_measure();
// Spins until the performance counter has advanced by `count`; false when it stood still.
bool CPU_waitcounter(int64_t count);
uint64_t CPU_readtsc();
int64_t CPU_readcounter();
int64_t CPU_counterfrequency();

// The pieces of detection, without global state.
CpuDetection DetectProcessor(const ProcessorProbe& probe);
const char* ProcessorModelName(const CpuDetection& detection);
// Speed from the kernel's MHz, or from five measurement rounds when the kernel has none.
uint64_t ProcessorSpeedHz(uint32_t kernelMHz, uint64_t (*measure)());
uint32_t SaturateSpeed(uint64_t hz);
// The second-smallest of the values (the smallest when there is only one).
uint64_t SecondSmallest(const uint64_t* values, int count);
// "cpu MHz : 2400.000" from /proc/cpuinfo, rounded; 0 when absent.
uint32_t ParseCpuinfoMHz(const char* text);
// A cpufreq file holding kHz; 0 when unreadable.
uint32_t ParseCpufreqKHz(const char* text);
