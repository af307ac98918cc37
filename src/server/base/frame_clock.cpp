#include "server/base/frame_clock.h"

#include <algorithm>

#include "engine/clock.h"
#include "host/time_source.h"

namespace {

struct FrameClock {
  double startSeconds = 0.0;
  uint32_t startTicks = 0;
  // The same moment on the time source, for the absolute deadline of the pacing.
  int64_t startNanoseconds = 0;
  float delta = kFullRateFrameDelta;
  int32_t phase = 0;
  uint32_t frameCount = 0;
  // Summed in double: a float stops counting whole frames within days of one level.
  double gameTimeTicks = 0.0;
};

FrameClock gClock;

void RecordFrameStart() {
  gClock.startNanoseconds = CurrentTimeSource().MonotonicNanoseconds();
  gClock.startTicks = static_cast<uint32_t>(RQ::Clock_GetTicks());
  gClock.startSeconds = RQ::Clock_GetSeconds();
}

}  // namespace

void StartFrameClock() {
  RecordFrameStart();
  gClock.delta = kFullRateFrameDelta;
}

void PaceFrame() {
  CurrentTimeSource().SleepUntil(gClock.startNanoseconds + kFramePeriodNanoseconds);
}

void MeasureFrameDelta() {
  gClock.phase = kPhaseFrameTimed;
  const uint32_t previousTicks = gClock.startTicks;
  RecordFrameStart();
  // The engine clock's low 32 bits wrap; the difference does not.
  const uint32_t elapsedTicks = gClock.startTicks - previousTicks;
  const double elapsedSeconds = static_cast<double>(elapsedTicks) * RQ::Clock_GetSecondsPerTick();
  gClock.delta = static_cast<float>(std::max(elapsedSeconds, kMinFrameSeconds) *
                                    static_cast<double>(kTicksPerSecond));
}

float GetFrameDelta() { return gClock.delta; }
double GetFrameStartSeconds() { return gClock.startSeconds; }

uint32_t GetFrameCount() { return gClock.frameCount; }
void CountFrame() { ++gClock.frameCount; }
double GetGameTimeTicks() { return gClock.gameTimeTicks; }
void AdvanceGameTime(float deltaTicks) { gClock.gameTimeTicks += deltaTicks; }
void ResetGameTime() {
  gClock.frameCount = 0;
  gClock.gameTimeTicks = 0.0;
}
double GetGameTimeSeconds() { return gClock.gameTimeTicks * kSecondsPerTick; }

int32_t GetGamePhase() { return gClock.phase; }
void SetGamePhase(int32_t phase) { gClock.phase = phase; }
