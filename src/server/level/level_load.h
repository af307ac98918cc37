#pragma once

// The level load: a state machine run one update at a time by TickLevelLoad until the level is
// loaded. It runs the sound-bank steps, streams "level_a.str" from the level's folder through
// the resource stream reader, runs the eleven set-up steps one per update and lets the
// compartment streamer finish. A load that cannot finish (no folder, a file that cannot be
// opened, a damaged stream, a step or the streamer reporting failure) ends with its reason and
// with the stream and the file closed. Main thread only.

#include <cstdint>

class LevelServices;

// Load states.
constexpr int32_t kLoadStart = 0;
constexpr int32_t kLoadSoundBanksBegin = 1;
constexpr int32_t kLoadSoundBanks = 2;
constexpr int32_t kLoadOpenStream = 3;
constexpr int32_t kLoadStream = 4;
constexpr int32_t kLoadSteps = 5;
constexpr int32_t kLoadCompartments = 6;
constexpr int32_t kLoadDone = 7;

constexpr const char* kLevelStreamName = "level_a.str";
constexpr uint32_t kLevelFilePriority = 100;
// The network keep-alive while a level loads: at most this long without a network tick.
constexpr uint32_t kLoadKeepAliveMilliseconds = 500;
// Progress: one sixteenth per stage; without a measured fraction a stage grows by a tenth each
// time this many ticks of frame delta have passed.
constexpr float kProgressPerStage = 0.0625f;
constexpr float kUnmeasuredStageTicks = 120.0f;
constexpr float kUnmeasuredStageStep = 0.1f;

struct LoadProgress {
  const char* stageName = nullptr;
  int32_t stages = 0;
  float stageFraction = 0.0f;
  float accumulatorTicks = 0.0f;
  float overall = 0.0f;
};

LoadProgress& GetLoadProgress();
// Stages and fraction back to 0 (world teardown).
void ResetLoadProgress();
// A name that is not null and differs from the current one begins a new stage; a fraction
// outside 0 to 1 means none was measured.
void SetLoadProgress(const char* name, float fraction);
// The same with the frame delta given; the two-argument form takes it from the services of the
// load in progress.
void SetLoadProgress(const char* name, float fraction, float frameDeltaTicks);

// One step of the set-up table.
struct LevelLoadStep {
  uint8_t skip;
  void (*run)(LevelServices& services);
};
constexpr int32_t kLevelLoadStepCount = 11;
extern const LevelLoadStep LevelLoadSteps[kLevelLoadStepCount];

// State and step index back to 0, no failure (world start, before each load).
void ResetLevelLoad();
int32_t GetLevelLoadState();
int32_t GetLevelLoadStepIndex();
// One step of the machine.
void UpdateLevelLoad(LevelServices& services);

enum class LevelLoadResult { kLoaded, kFailed, kQuit };
// Runs the machine to its end while keeping the network alive; stops early on failure or when
// the program must quit.
LevelLoadResult TickLevelLoad(LevelServices& services);

// Ends the load with a reason (a step that cannot go on). The first reason is kept.
void LevelLoad_Fail(const char* reason);
// The reason the last load failed; null when it did not.
const char* LevelLoadFailure();
// The name of the level that the last load opened (empty before).
const char* LevelLoadLevelName();
// Whether a level file or stream reader is still open (none once a load has ended).
bool LevelLoadHoldsFile();
