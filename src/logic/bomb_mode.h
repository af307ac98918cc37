#pragma once

// The bomb mode: the Allied team carries the bomb to one of the Axis team's targets and wins
// when it explodes; the Axis team wins by defusing it, by outlasting the round, or by
// eliminating the attackers while no target is armed. The targets (mp_bomb) run the arming;
// the mode keeps where the laid bomb lies, lets Allied soldiers take it, and applies the
// elimination rule. Main thread only.

#include <cstdint>

#include "engine/math/vector.h"
#include "logic/game_modes.h"
#include "logic/mp_game_mode.h"

struct SpawnedSlot;

constexpr uint32_t kBombModeTypeHash = 0x22055F28u;
constexpr int32_t kGameModeCodeBomb = 3;
constexpr float kBombModeNearSquared = 4.0f;
// Elimination ends the round 10 s later.
constexpr float kBombModeEliminationDelayTicks = 599.4f;
constexpr int32_t kBombModeTimeoutWinner = 2;

class MPGameModeBomb final : public MPGameMode, public BombModeJoinView {
 public:
  explicit MPGameModeBomb(ScriptObject* object);
  // Empties the target list.
  ~MPGameModeBomb() override;

  void Update(float dt) override;

  // The laid bomb's pick-up and where it lies.
  void SetBombPosition(const RQ::Vector3& at, SpawnedSlot* pickup);
  // A player or soldier took it.
  void ClearLaidBomb();
  int32_t GetTimeoutWinner() const { return kBombModeTimeoutWinner; }

  bool IsBombLaid() const override { return bombLaid_ != 0; }
  RQ::Vector3 LaidAt() const override { return bombPosition_; }
  SpawnedSlot* BombPickup() const { return bombPickup_; }
  const SpawnedSlot* LaidPickup() const override;
  int32_t OutcomeValue() const { return outcomeValue_; }
  void SetOutcomeValue(int32_t value) { outcomeValue_ = value; }
  bool Done() const { return done_ != 0; }

  // --- the join snapshot ---
  int32_t TargetCount() const override;
  BombTargetJoinState TargetAt(int32_t index) const override;

  static const StateDef kInactive;
  static const StateDef kReady;

 private:
  RQ::Vector3 bombPosition_;
  uint8_t bombLaid_ = 0;
  SpawnedSlot* bombPickup_ = nullptr;
  // What the slot held when it was ours: a slot given to something else is not the bomb.
  const void* bombPickupObject_ = nullptr;
  int32_t outcomeValue_ = 0;
  uint8_t done_ = 0;
};

// The live mode when it is the bomb mode; null otherwise.
MPGameModeBomb* BombGameMode();
