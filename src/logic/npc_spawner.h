#pragma once

// The level's computer-controlled soldiers: the spawner node, which asks the spawn code for its
// quota of soldiers at its level object one by one or in waves and respawns them as they die;
// the population limiter, the level's one node that bounds how many soldiers of each of four
// slots stand in the world at once (counted only in games that are not multiplayer); and the
// reset zone, which restarts or triggers one group of spawners and stops another when a player
// walks in. Main thread only.

#include <cstdint>

#include "logic/node_framework.h"
#include "object/entity/event_timer.h"
#include "player/soldier_spawner.h"

constexpr uint32_t kNPCSpawnerTypeHash = 0x2E780B72u;
constexpr uint32_t kPopulationLimiterTypeHash = 0x0961ACE0u;
constexpr uint32_t kSpawnerResetZoneTypeHash = 0xE92E8604u;

// The spawner's properties.
constexpr uint32_t kNPCSpawnerPropSlot = 0x257D4A5Eu;          // uint
constexpr uint32_t kNPCSpawnerPropTeam = 0x64D20921u;          // int: slot 2 with team 2 is 3
constexpr uint32_t kNPCSpawnerPropCountLow = 0x8AB12380u;      // int
constexpr uint32_t kNPCSpawnerPropCountHigh = 0xB6BC1CD9u;     // int
constexpr uint32_t kNPCSpawnerPropStartsActive = 0x3543808Eu;  // bool
constexpr uint32_t kNPCSpawnerPropLimit = 0x0AD242E2u;         // int: most alive at once
constexpr uint32_t kNPCSpawnerPropWaves = 0x4D38E37Fu;         // bool
constexpr uint32_t kNPCSpawnerPropFirstDelay = 0xF303EEC0u;    // float seconds
constexpr uint32_t kNPCSpawnerPropNoSightTest = 0xD6D53DB7u;   // bool
constexpr uint32_t kNPCSpawnerPropIntervalMin = 0x0272CA99u;   // float seconds
constexpr uint32_t kNPCSpawnerPropIntervalMax = 0x3E7FF5C0u;   // float seconds
constexpr uint32_t kNPCSpawnerPropWeights[3] = {0xD8C32A36u, 0xCB887BDFu, 0x161EA25Au};
constexpr uint32_t kNPCSpawnerPropRespawnDelay = 0xD5C2BDE0u;  // float seconds
constexpr uint32_t kNPCSpawnerPropEnterStops = 0x22357856u;    // bool
constexpr uint32_t kNPCSpawnerPropSpawnSends = 0xA6AD7DC3u;    // bool
constexpr uint32_t kNPCSpawnerPropSpawnRepeat = 0xFD58D846u;   // bool
constexpr uint32_t kNPCSpawnerPropSpawnStep = 0x4DDD89F9u;     // int
constexpr uint32_t kNPCSpawnerPropSpawnMessages = 0xC0F61633u; // id list
constexpr uint32_t kNPCSpawnerPropSpawnTargets = 0x10B361E6u;  // id list
constexpr uint32_t kNPCSpawnerPropKillSends = 0xB3A7D3AAu;     // bool
constexpr uint32_t kNPCSpawnerPropKillRepeat = 0x98AC4B15u;    // bool
constexpr uint32_t kNPCSpawnerPropKillStep = 0x718AA23Au;      // int
constexpr uint32_t kNPCSpawnerPropKillMessages = 0x94390417u;  // id list
constexpr uint32_t kNPCSpawnerPropKillTargets = 0x1234C98Au;   // id list

// What the spawner hears beside the common messages, and the codes it posts to itself.
constexpr uint32_t kSoldierRecycledMessage = 0xE9046EF3u;
constexpr uint32_t kSpawnerRestartMessage = 0xDB32A960u;
constexpr uint32_t kSpawnerTimerEvent = 0x7A2502E6u;
constexpr uint32_t kSpawnerCodeDoSpawn = 0x51CFE0E3u;
constexpr uint32_t kSpawnerCodeWaitTimer = 0xF303EEC0u;
constexpr uint32_t kSpawnerCodeWaitNonVis = 0xE36A9545u;
constexpr uint32_t kSpawnerCodeWaitKill = 0x74883791u;
constexpr uint32_t kSpawnerCodeEmpty = 0xA90612C0u;
constexpr uint32_t kSpawnerCodeSpawned = 0x4DE8E4B5u;
constexpr uint32_t kSpawnerCodeRespawn = 0xDD430F8Bu;
// The sight ray: both ends raised, and what it collides with.
constexpr float kSpawnerSightRaise = 1.6f;
constexpr uint32_t kSpawnerSightMask = 0x4001u;
constexpr float kSpawnerNonVisTicks = 59.94f;

// The variant drawn for r out of the weights: 0 (no prefix), 1 ("NPC2_") or 2 ("NPC3_").
// Negative weights count 0.
int32_t NPCSpawner_PickVariant(int32_t r, const int32_t (&weights)[3]);

class NPCSpawner final : public CStateMachineEntity {
 public:
  explicit NPCSpawner(ScriptObject* object);
  // No soldier keeps it as its spawner.
  ~NPCSpawner() override;

  static const StateDef kInactiveState;
  static const StateDef kReadyState;
  static const StateDef kActiveState;
  static const StateDef kDoSpawnState;
  static const StateDef kWaitingForTimerState;
  static const StateDef kWaitingForKillState;
  static const StateDef kWaitingForNonVisState;
  static const StateDef kEmptyState;
  static const StateDef kDisabledState;

  static NPCSpawner* FromOwner(void* owner) {
    return static_cast<NPCSpawner*>(CStateMachineEntity::FromOwner(owner));
  }

  // The table's callbacks.
  void Start();
  void Restart();
  void Decide();
  void Spawn();
  void OnDied(const CMessage& message);
  void CheckRespawn();
  void StartRespawnDelay();
  void OnRecycled();
  void StartNonVisTimer();
  void StopTimer() { spawnTimer_.Stop(); }
  bool EnterStops() const;

  int32_t Spawned() const { return spawnedCount_; }
  int32_t Killed() const { return killedCount_; }
  int32_t Remaining() const { return remainingCount_; }
  int32_t Alive() const { return spawnedCount_ - killedCount_; }
  int32_t WaveCounter() const { return waveCounter_; }
  int32_t Slot() const { return populationSlot_; }
  bool FirstDelayDone() const { return firstDelayDone_; }
  // Every request made, given back or not.
  int32_t Requested() const { return requested_; }
  const CEventTimer& Timer() const { return spawnTimer_; }

 private:
  void DrawQuota();
  void StartTimerSeconds(float seconds);
  void SendCountMessages(bool spawns);

  CEventTimer spawnTimer_;
  int32_t spawnedCount_ = 0;
  int32_t killedCount_ = 0;
  int32_t remainingCount_ = 0;
  bool firstDelayDone_ = false;
  int32_t waveCounter_ = 0;
  int32_t populationSlot_ = 0;
  int32_t requested_ = 0;
};

// The limiter's properties: per slot the limit, the cap switch and the cap; the recycle
// distance in metres.
constexpr uint32_t kLimiterPropLimit[4] = {0x106C71D5u, 0x20672FCFu, 0xBFAB1E16u, 0x94BE4CFDu};
constexpr uint32_t kLimiterPropCapOn[4] = {0x3E84949Du, 0x9B5FEA28u, 0xD7BF9507u, 0x2F86891Au};
constexpr uint32_t kLimiterPropCap[4] = {0x8AAED0CEu, 0xBAA58ED4u, 0x2569BF0Du, 0x0E7CEDE6u};
constexpr uint32_t kLimiterPropRecycleDistance = 0xDF881C4Cu;
constexpr int32_t kPopulationSlots = 4;

struct PopulationSlot {
  int32_t limit = 0;
  int32_t alive = 0;
  bool capEnabled = false;
  int32_t cap = 0;
  int32_t spawnedTotal = 0;
  int32_t deadAwaitingRemoval = 0;
};

class CPopulationLimiter final : public CStateMachineEntity, public SoldierPopulationLimits {
 public:
  // Reads every property; the first limiter of a level installs itself with the spawn code, a
  // second one is not installed (one "general" line).
  explicit CPopulationLimiter(ScriptObject* object);
  // Uninstalls itself when it is the installed one.
  ~CPopulationLimiter() override;
  static const StateDef kReadyState;

  // The four operations of the spawn code and the AI.
  void OnSoldierSpawned(int32_t slot);
  void OnSoldierRemoved(int32_t slot, CGameObject* soldier);
  int32_t GetAliveCount() const;
  CGameObject* FindFarSoldier(int32_t slot) override;

  // SoldierPopulationLimits.
  void CountSpawn(int32_t slot) override { OnSoldierSpawned(slot); }
  void UncountSpawn(int32_t slot) override;
  void SoldierGone(int32_t slot, CGameObject* soldier) override { OnSoldierRemoved(slot, soldier); }
  void SoldierDied(int32_t slot) override;
  void BeginFrame() override { spawnsThisFrame_ = 0; }
  int32_t SpawnsThisFrame() const override { return spawnsThisFrame_; }
  int32_t PerFrameLimit() const override { return maxSpawnsPerFrame_; }
  bool HasTotalLimit(int32_t slot) const override;
  bool TotalLimitReached(int32_t slot) const override;
  int32_t AliveCount(int32_t slot) const override;
  int32_t AliveLimit(int32_t slot) const override;
  int32_t TotalAliveCount() const override { return GetAliveCount(); }
  int32_t TotalAliveLimit() const override { return totalLimit_; }

  const PopulationSlot& Slot(int32_t slot) const { return slots_[slot & 3]; }
  float RecycleDistanceSquared() const { return recycleDistanceSquared_; }

 private:
  PopulationSlot* SlotAt(int32_t slot);

  int32_t totalLimit_ = 0;
  float recycleDistanceSquared_ = 0.0f;
  PopulationSlot slots_[kPopulationSlots];
  int32_t maxSpawnsPerFrame_ = 1;
  int32_t spawnsThisFrame_ = 0;
};

// The level's limiter, or null.
CPopulationLimiter* GetPopulationLimiter();

constexpr uint32_t kResetZonePropRestart = 0x5A67628Fu;  // bool
constexpr uint32_t kResetZonePropStart = 0xF4A35946u;    // id list: spawners to start
constexpr uint32_t kResetZonePropStop = 0x0F0C8728u;     // id list: spawners to stop

class SpawnerResetZone final : public CStateMachineEntity {
 public:
  explicit SpawnerResetZone(ScriptObject* object);
  ~SpawnerResetZone() override;
  static const StateDef kReadyState;
  static const StateDef kInactiveState;
  static SpawnerResetZone* FromOwner(void* owner) {
    return static_cast<SpawnerResetZone*>(CStateMachineEntity::FromOwner(owner));
  }
  void Fire(const CMessage& message);
  bool RestartsSpawners() const { return restartSpawners_; }

 private:
  bool restartSpawners_ = false;
};
