/*
 * Carries a level from its sound banks to a finished world, one piece per call of UpdateLevelLoad,
 * which dispatches on the state kept in gLoad. TickLevelLoad calls it in a loop and looks after
 * quitting and the network between the calls. Failures go through Fail, which closes the stream
 * and sets a flag that stops further updates while the state stays where it was. Progress is kept
 * apart in gProgress, so resetting the load leaves it alone. ResetLevelLoad must come before a new
 * load, as a finished or failed one ends TickLevelLoad at once.
 */
#include "server/level/level_load.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/name_registry.h"
#include "engine/resource_manager.h"
#include "object/compartments/compartment_streamer.h"
#include "online/core/sdk_core.h"
#include "platform/file_blocking.h"
#include "platform/print.h"
#include "platform/tick_time.h"
#include "server/data/core_game.h"
#include "server/data/level_list.h"
#include "server/level/level_services.h"
#include "server/level/loading_view.h"
#include "server/level/world_lifecycle.h"

namespace {

constexpr float kNoFraction = -1.0f;

struct LoadState {
  int32_t state = kLoadStart;
  // The next step to run. RunNextStep raises it before it calls the step, so step 0 runs with 1
  // here.
  int32_t stepIndex = 0;
  int32_t file = 0;
  bool fileOpen = false;
  RQ::ResourceManager* reader = nullptr;
  int32_t startRemaining = 0;
  bool startKnown = false;
  bool failed = false;
  std::string failure;
  std::string levelName;
};

LoadState gLoad;
// The services of the load in progress; their frame delta drives unmeasured stages.
LevelServices* gServices = nullptr;
LoadProgress gProgress;

// The reader was opened on the file, so it is destroyed while the file is still open. Both handles
// are cleared, so a second call does nothing.
void CloseStream() {
  if (gLoad.reader != nullptr) {
    RQ::ResourceManager::Destroy(gLoad.reader);
    gLoad.reader = nullptr;
  }
  if (gLoad.fileOpen) {
    FILE_closeblocking(gLoad.file, kLevelFilePriority);
    gLoad.fileOpen = false;
    gLoad.file = 0;
  }
}

void Fail(const std::string& reason) {
  CloseStream();
  // A step carries on after one of its operations fails, so follow-on failures can arrive here;
  // they must not replace the cause.
  if (gLoad.failed) return;
  gLoad.failed = true;
  gLoad.failure = reason;
}

bool IsNetworked() { return GetCoreGame().IsNetworked(); }

// Steps that only name their stage: their hooks are empty in the server.
void StepShell(LevelServices&) { SetLoadProgress("Shell", kNoFraction); }
void StepEffects(LevelServices&) { SetLoadProgress("Effects", kNoFraction); }
void StepWeapons(LevelServices&) { SetLoadProgress("Weapons", kNoFraction); }

void StepObjects(LevelServices& services) {
  SetLoadProgress("Objects", kNoFraction);
  for (LevelOp op :
       {LevelOp::kCreatePhysicsWorld, LevelOp::kCreateLodManager, LevelOp::kCreateRenderNodePools,
        LevelOp::kPrepareCharacterFactoryPools, LevelOp::kPrepareCharacterPools,
        LevelOp::kPrepareWorldObjectPools, LevelOp::kPrepareRenderPools,
        LevelOp::kPrepareSmartObjectPools, LevelOp::kClearNodeValueTable,
        LevelOp::kPrepareEffectObjectPool, LevelOp::kInitAnimLights}) {
    services.Run(op);
  }
}

void StepSkybox(LevelServices& services) {
  SetLoadProgress("Skybox", kNoFraction);
  services.Run(LevelOp::kAttachSkybox);
}

void StepUnloadRelocation(LevelServices& services) {
  SetLoadProgress("Unload Relocation", kNoFraction);
  services.Run(LevelOp::kReleaseRelocationBlock);
}

// Names no stage, so progress made during this step still counts toward "Unload Relocation".
void StepAnimationRelocation(LevelServices& services) {
  services.Run(LevelOp::kRelocateAnimationData);
}

void StepAI(LevelServices& services) {
  SetLoadProgress("AI", kNoFraction);
  // StartScriptSystem builds the world whose entries SendEntriesMessage1 starts, so it has to come
  // earlier. A failing operation does not end the loop; RunNextStep sees the failure after the
  // whole step.
  for (LevelOp op : {LevelOp::kResetObjectiveList, LevelOp::kStartAI, LevelOp::kStartScriptSystem,
                     LevelOp::kStartProjectiles, LevelOp::kSetScriptPoolMode2,
                     LevelOp::kSendEntriesMessage1, LevelOp::kUpdateNavBlocking}) {
    services.Run(op);
  }
}

void StepPlayer(LevelServices& services) {
  SetLoadProgress("Player", kNoFraction);
  CreateLocalPlayers(services);
}

void StepWorld(LevelServices& services) {
  SetLoadProgress("World", kNoFraction);
  StartLevelWorld(services);
}

void StepFinal(LevelServices& services) {
  const bool networked = IsNetworked();
  const int32_t players = services.ScenePlayerCount();
  for (int32_t i = 0; i < players; ++i) {
    if (networked) services.SendAvatarInfo(i);
    services.FinishPlayer(i);
  }
}

// The name of the current level as the level list keeps it; empty when it has none.
const char* CurrentLevelName(const LevelRecord* current) {
  const LevelList& list = GetLevelList();
  for (uint32_t i = 0; i < list.Count(); ++i) {
    // Compared by address: current must point at the list's own record, and a copy would find no
    // name.
    if (list.Record(i) == current) return list.Name(i);
  }
  return "";
}

void OpenLevelStream(LevelServices& services) {
  const LevelRecord* level = services.CurrentLevel();
  // Set before anything can fail, so that a failed load can still be reported under its level's
  // name.
  gLoad.levelName = CurrentLevelName(level);
  const char* folder = level != nullptr ? NameRegistry::LookupString(level->folderKey) : nullptr;
  if (folder == nullptr) {
    Fail(std::string(kLevelStreamName) + " cannot be opened");
    return;
  }
  char path[512];
  std::snprintf(path, sizeof path, "%s/%s", folder, kLevelStreamName);
  int32_t file = 0;
  if (!FILE_openblocking(path, kFileModeRead, kLevelFilePriority, &file)) {
    Fail(std::string(path) + " cannot be opened");
    return;
  }
  gLoad.file = file;
  // Marked open before the reader is made, so that Fail closes the file when no reader can be had.
  gLoad.fileOpen = true;
  gLoad.reader = RQ::ResourceManager::Open(file);
  if (gLoad.reader == nullptr) {
    Fail(std::string(path) + " cannot be opened");
    return;
  }
  gLoad.startRemaining = 0;
  gLoad.startKnown = false;
  gLoad.state = kLoadStream;
}

void AdvanceLevelStream() {
  RQ::ResourceManager* reader = gLoad.reader;
  if (reader == nullptr) {
    Fail("its level stream is damaged");
    return;
  }
  // A reader can be done because it failed, so Failed is asked before the stream counts as
  // complete.
  if (RQ::ResourceManager::IsDone(reader)) {
    if (reader->Failed()) {
      Fail("its level stream is damaged");
      return;
    }
    SetLoadProgress("ResMgr: Stage04", 1.0f);
    CloseStream();
    gLoad.state = kLoadSteps;
    return;
  }
  RQ::ResourceManager::Update(reader);
  const int32_t remaining = RQ::ResourceManager::GetBytesRemaining(reader);
  // The reader counts 0 until the stream's header has arrived: the start value is the first
  // count it knows, so that the stages do not depend on how soon the first read completes.
  if (!gLoad.startKnown) {
    if (remaining > 0) {
      gLoad.startRemaining = remaining;
      gLoad.startKnown = true;
    }
    return;
  }
  // A stream that counts no bytes at its start is as good as read.
  const float share = gLoad.startRemaining != 0
                          ? static_cast<float>(remaining) / static_cast<float>(gLoad.startRemaining)
                          : 0.0f;
  const char* stage = nullptr;
  // With 1000 bytes at the start, 800 left give a share of 0.8: Stage01 at fraction 0.2. At 200
  // left no name is passed, so Stage03 goes on with 0.8.
  if (share > 0.75f) {
    stage = "ResMgr: Stage01";
  } else if (share > 0.5f) {
    stage = "ResMgr: Stage02";
  } else if (share > 0.25f) {
    stage = "ResMgr: Stage03";
  }
  SetLoadProgress(stage, 1.0f - share);
}

void RunNextStep(LevelServices& services) {
  if (gLoad.stepIndex >= kLevelLoadStepCount) {
    gLoad.state = kLoadCompartments;
    return;
  }
  SetLoadProgress(nullptr, kNoFraction);
  // The index moves on even for a skipped step, which still uses up one update.
  const LevelLoadStep& step = LevelLoadSteps[gLoad.stepIndex++];
  if (step.skip == 0) step.run(services);
  if (gLoad.failed) return;
  SetLoadProgress(nullptr, kNoFraction);
  // The keep-alive in TickLevelLoad runs only between updates, so a long step is followed by a
  // tick of its own.
  if (IsNetworked()) services.NetworkTick();
}

// Failure is asked before the pending work, so a streamer that failed earlier cannot pass as
// finished, and again after the update to report a new failure at once. Without a streamer there
// is nothing to wait for.
void FinishCompartments(LevelServices& services) {
  CCompartmentStreamer* streamer = services.Streamer();
  if (streamer != nullptr && streamer->Failure() != nullptr) {
    Fail(streamer->Failure());
    return;
  }
  if (streamer != nullptr && streamer->PendingWork() > 0) {
    streamer->Update(1.0f);
    SetLoadProgress("Compartments", kNoFraction);
    if (streamer->Failure() != nullptr) Fail(streamer->Failure());
    return;
  }
  gLoad.state = kLoadDone;
}

}  // namespace

// Steps run in this order, one per update. Keep the entries equal to kLevelLoadStepCount: a
// missing one would be zero-filled, with skip 0 and a null run that RunNextStep would call.
const LevelLoadStep LevelLoadSteps[kLevelLoadStepCount] = {
    {0, StepShell},
    {0, StepObjects},
    {0, StepEffects},
    {0, StepWeapons},
    {0, StepSkybox},
    {0, StepUnloadRelocation},
    {0, StepAnimationRelocation},
    {0, StepAI},
    {0, StepPlayer},
    {0, StepWorld},
    {0, StepFinal},
};

LoadProgress& GetLoadProgress() { return gProgress; }

void ResetLoadProgress() {
  gProgress.stages = 0;
  gProgress.stageFraction = 0.0f;
}

void SetLoadProgress(const char* name, float fraction) {
  LevelServices& services = gServices != nullptr ? *gServices : DefaultLevelServices();
  SetLoadProgress(name, fraction, services.FrameDeltaTicks());
}

void SetLoadProgress(const char* name, float fraction, float frameDeltaTicks) {
  LoadProgress& p = gProgress;
  if (name != nullptr && (p.stageName == nullptr || std::strcmp(name, p.stageName) != 0)) {
    // Only the pointer is kept, so the name must outlive the stage; string literals do.
    p.stageName = name;
    ++p.stages;
    p.stageFraction = 0.0f;
  }
  const bool measured = fraction >= 0.0f && fraction <= 1.0f;
  float increment = 0.0f;
  if (measured) {
    increment = fraction - p.stageFraction;
  } else {
    p.accumulatorTicks += frameDeltaTicks;
    // Exactly 120 ticks are not enough. With 50 per call the third reaches 150, adds a tenth and
    // drops the surplus 30.
    if (p.accumulatorTicks > kUnmeasuredStageTicks) {
      p.accumulatorTicks = 0.0f;
      increment = kUnmeasuredStageStep;
    }
  }
  if (p.stageFraction >= 1.0f) return;
  // Measured gains under a tenth wait until they add up: from 0.5, a fraction of 0.55 changes
  // nothing and 0.65 is taken. A falling fraction gives a negative increment, so a stage does not
  // run backwards.
  if (increment >= kUnmeasuredStageStep) {
    p.stageFraction += increment;
    if (p.stageFraction > 1.0f) p.stageFraction = 1.0f;
  } else if (measured && fraction >= 1.0f) {
    p.stageFraction = 1.0f;
  }
  // The first named stage already counts as one: stage 3 at half gives 3.5 * 0.0625 = 0.21875.
  p.overall = (static_cast<float>(p.stages) + p.stageFraction) * kProgressPerStage;
}

void ResetLevelLoad() {
  // Must precede the assignment, which would otherwise forget the open reader and file.
  CloseStream();
  gLoad = LoadState{};
}

int32_t GetLevelLoadState() { return gLoad.state; }
int32_t GetLevelLoadStepIndex() { return gLoad.stepIndex; }

void UpdateLevelLoad(LevelServices& services) {
  // The pointer stays set after the load, so the services must outlive later two-argument
  // SetLoadProgress calls.
  gServices = &services;
  if (gLoad.failed) return;
  switch (gLoad.state) {
    case kLoadSoundBanksBegin:
      services.ResetSoundBanks();
      gLoad.state = kLoadSoundBanks;
      break;
    case kLoadSoundBanks:
      // The sound-bank steps have no names.
      SetLoadProgress(nullptr, kNoFraction);
      if (!services.StepSoundBanks()) gLoad.state = kLoadOpenStream;
      break;
    case kLoadOpenStream:
      OpenLevelStream(services);
      break;
    case kLoadStream:
      AdvanceLevelStream();
      break;
    case kLoadSteps:
      RunNextStep(services);
      break;
    case kLoadCompartments:
      FinishCompartments(services);
      break;
    case kLoadDone:
      break;
    // kLoadStart has no case of its own and enters the machine here, at the cost of one update.
    default:
      gLoad.state = kLoadSoundBanksBegin;
      break;
  }
}

LevelLoadResult TickLevelLoad(LevelServices& services) {
  bool keptAlive = false;
  uint32_t lastKeepAlive = 0;
  while (gLoad.state != kLoadDone) {
    if (gLoad.failed) return LevelLoadResult::kFailed;
    if (services.QuitRequested()) {
      // The state is kept, so a load left in kLoadStream has no reader any more and needs
      // ResetLevelLoad before another try.
      CloseStream();
      return LevelLoadResult::kQuit;
    }
    services.RunTickTasks();
    if (IsNetworked()) {
      const uint32_t now = GetSdkTick();
      // The first pass ticks at once, as there is no earlier time to compare with. After that 500
      // milliseconds still wait and 501 tick.
      if (!keptAlive ||
          TicksSince(now, lastKeepAlive) > static_cast<int32_t>(kLoadKeepAliveMilliseconds)) {
        services.NetworkTick();
        lastKeepAlive = now;
        keptAlive = true;
      }
    }
    UpdateLevelLoad(services);
  }
  if (gLoad.failed) return LevelLoadResult::kFailed;
  const ClearColour colour = GetMainView().GetClearColour();
  PRINT_print(kPrintChannelGeneral, "TickLevelLoad - level '%s' loaded, clear colour %u %u %u\n",
              CurrentLevelName(services.CurrentLevel()), colour.red, colour.green, colour.blue);
  return LevelLoadResult::kLoaded;
}

// A std::string cannot be built from null, hence the substitute text.
void LevelLoad_Fail(const char* reason) { Fail(reason != nullptr ? reason : "a step failed"); }

// The text belongs to gLoad and is valid only until the next ResetLevelLoad.
const char* LevelLoadFailure() { return gLoad.failed ? gLoad.failure.c_str() : nullptr; }

const char* LevelLoadLevelName() { return gLoad.levelName.c_str(); }

bool LevelLoadHoldsFile() { return gLoad.fileOpen || gLoad.reader != nullptr; }
