#pragma once

#include <cstdint>

#include "engine/math/vector.h"

class PlayerInterface;
struct SpawnedSlot;

// TODO(pending): the game modes of the level logic; declared with what the round clock and a
// joining player's snapshot ask of them.

// The time-out winner of game-mode codes 3 and 4.
int32_t ModeTimeOutWinner();

// The objective modes (codes 13, 14 and 15) give {limit, Allied value, Axis value}, and the
// capture points of their entity list, each with its value (-1 to 1) and owner team.
class CObjectiveGameMode {
 public:
  virtual ~CObjectiveGameMode();

  // The active objective mode; none when no such mode runs.
  static CObjectiveGameMode* GetActive();
  // TODO(pending): the objective game mode publishes itself while it runs ("Objective game mode
  // and flag-capture triggers"); nothing does yet, so none is active.
  static void SetActive(CObjectiveGameMode* mode);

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
};

// TODO(pending): the bomb mode and its targets publish their states while they run ("Bomb and
// marked-player modes, bomb target and its states"); none is published yet.
BombModeJoinView* ActiveBombModeJoinView();
void SetActiveBombModeJoinView(BombModeJoinView* view);
