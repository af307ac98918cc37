#pragma once

#include <cstdint>

#include "engine/math/vector.h"

class PlayerInterface;
struct SpawnedSlot;

// What the round clock and a joining player's snapshot ask of the game modes.

// What the objective mode (codes 13, 14 and 15, objective_mode.h) shows the round clock and a
// joining player: {limit, Allied value, Axis value} of each victory kind, and the capture
// points of its objective list, each with its value (-1 to 1) and owner team.
class ObjectiveModeView {
 public:
  virtual ~ObjectiveModeView();

  // The live objective mode; none when no such mode runs. The mode publishes itself while it
  // is the level's live mode.
  static ObjectiveModeView* GetActive();
  static void SetActive(ObjectiveModeView* mode);

  virtual void GetTimerTally(float tally[3]);
  virtual void GetCounterTally(int32_t tally[3]);
  virtual void GetHeldTally(int32_t tally[3]);
  virtual int32_t ObjectiveCount() const { return 0; }
  virtual float ObjectiveValue(int32_t /*index*/) const { return 0.0f; }
  virtual int32_t ObjectiveOwner(int32_t /*index*/) const { return 0; }
};

// One team's flag of a capture-the-flag round, as a joining player must learn it. Neither at
// home nor dropped: carried.
struct FlagJoinState {
  bool atHome = true;
  bool dropped = false;
  // The player who carries it; null when nobody is known to.
  PlayerInterface* carrier = nullptr;
  // At home or dropped: its pick-up, whose spawn record names it on every machine.
  const SpawnedSlot* pickup = nullptr;
  RQ::Vector3 droppedAt;
  // The mode's flag-away byte of the team.
  bool away = false;
};

class FlagModeJoinView {
 public:
  virtual ~FlagModeJoinView();
  // Team 1 Allied, 2 Axis.
  virtual FlagJoinState FlagOf(int32_t team) const = 0;
};

// Capture the flag publishes its flags while it lives (ctf_mode); null without it.
FlagModeJoinView* ActiveFlagModeJoinView();
void SetActiveFlagModeJoinView(FlagModeJoinView* view);

// One bomb target (entries 0 and 1 of the bomb target list) as a joining player must learn it.
struct BombTargetJoinState {
  bool armed = false;
  bool defusing = false;
  // The player arming or defusing it; null for none.
  PlayerInterface* actor = nullptr;
  // Ticks of its fuse that have run.
  float fuseElapsed = 0.0f;
};

class BombModeJoinView {
 public:
  virtual ~BombModeJoinView();
  // How many of the two targets exist.
  virtual int32_t TargetCount() const = 0;
  virtual BombTargetJoinState TargetAt(int32_t index) const = 0;
  // The bomb mode's laid flag and where the bomb lies.
  virtual bool IsBombLaid() const = 0;
  virtual RQ::Vector3 LaidAt() const = 0;
  // The laid bomb's pick-up while its slot still holds it; null otherwise.
  virtual const SpawnedSlot* LaidPickup() const { return nullptr; }
};

// The bomb mode publishes its targets and its laid bomb while it lives (bomb_mode).
BombModeJoinView* ActiveBombModeJoinView();
void SetActiveBombModeJoinView(BombModeJoinView* view);
