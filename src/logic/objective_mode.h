#pragma once

// The objective mode: the level's capture points report which team holds them and how much
// holding time or how many counts each team earns, and the mode ends the round by the level's
// victory kind: a team holds every objective (held count), its time reaches the limit (timer)
// or its count does (counter). It makes the game a team game and keeps the objective list that
// the AI and the join snapshot read. Main thread only.
// A networked session builds the network layer's subclass, which announces the tallies.

#include <cstdint>

#include "logic/game_modes.h"
#include "logic/mp_game_mode.h"

class MPFlagCaptureTrigger;

constexpr uint32_t kObjectiveModeTypeHash = 0x054B2517u;

constexpr uint32_t kObjectivePropVictoryKind = 0x9CE0E389u;  // id: 0 held, 1 timer, 2 counter
constexpr uint32_t kObjectivePropTotal = 0x222D007Du;        // int
constexpr uint32_t kObjectivePropTimeLimit = 0xBBAC6534u;    // float
constexpr uint32_t kObjectivePropCountLimit = 0x4AF517CEu;   // int

constexpr int32_t kObjectiveVictoryHeld = 0;
constexpr int32_t kObjectiveVictoryTimer = 1;
constexpr int32_t kObjectiveVictoryCounter = 2;

constexpr int32_t kGameModeCodeObjectiveTimer = 13;
constexpr int32_t kGameModeCodeObjectiveCounter = 14;
constexpr int32_t kGameModeCodeObjectiveHeld = 15;

constexpr int32_t kObjectiveListCapacity = 5;

class CObjectiveGameMode : public MPGameMode, public ObjectiveModeView {
 public:
  explicit CObjectiveGameMode(ScriptObject* object);
  // The objective list is the live mode's: a second mode object leaves it standing.
  ~CObjectiveGameMode() override;

  void ResetRound() override;
  void Update(float dt) override;

  virtual void AddAlliedHeld() { ++alliedHeld_; }
  virtual void AddAxisHeld() { ++axisHeld_; }
  virtual void RemoveAlliedHeld() { --alliedHeld_; }
  virtual void RemoveAxisHeld() { --axisHeld_; }
  virtual void AddAlliedCount(int32_t n) { SetAlliedCount(alliedCount_ + n); }
  virtual void AddAxisCount(int32_t n) { SetAxisCount(axisCount_ + n); }
  virtual void SubAlliedCount(int32_t n) { SetAlliedCount(alliedCount_ - n); }
  virtual void SubAxisCount(int32_t n) { SetAxisCount(axisCount_ - n); }
  virtual void AddAlliedTime(float t) { SetAlliedTime(alliedTime_ + t); }
  virtual void AddAxisTime(float t) { SetAxisTime(axisTime_ + t); }
  virtual void SubAlliedTime(float t) { SetAlliedTime(alliedTime_ - t); }
  virtual void SubAxisTime(float t) { SetAxisTime(axisTime_ - t); }
  virtual void WinRound(int32_t team);

  // One team's value, capped at a non-zero limit; no floor.
  void SetAlliedTime(float t) { alliedTime_ = CapTime(t); }
  void SetAxisTime(float t) { axisTime_ = CapTime(t); }
  void SetAlliedCount(int32_t n) { alliedCount_ = CapCount(n); }
  void SetAxisCount(int32_t n) { axisCount_ = CapCount(n); }

  // A capture point as it activates: it gets the next number, and a place in the list while
  // the list has room.
  int32_t RegisterObjective(MPFlagCaptureTrigger* objective);
  int32_t GetObjectiveCount() const;
  // A point that goes leaves its place empty, so that the others keep their numbers.
  void ForgetObjective(const MPFlagCaptureTrigger* objective);
  MPFlagCaptureTrigger* ObjectiveAt(int32_t index) const;

  // --- the round clock and the join snapshot ---
  void GetHeldTally(int32_t tally[3]) override;
  void GetTimerTally(float tally[3]) override;
  void GetCounterTally(int32_t tally[3]) override;
  int32_t ObjectiveCount() const override { return GetObjectiveCount(); }
  float ObjectiveValue(int32_t index) const override;
  int32_t ObjectiveOwner(int32_t index) const override;

  // The InitialiseEvent's action.
  void OnInitialise() { nextObjectiveNumber_ = 0; }

  int32_t VictoryKind() const { return victoryKind_; }
  bool Done() const { return done_ != 0; }
  int32_t ObjectiveTotal() const { return objectiveTotal_; }
  int32_t AlliedHeld() const { return alliedHeld_; }
  int32_t AxisHeld() const { return axisHeld_; }
  float TimeLimit() const { return timeLimit_; }
  float AlliedTime() const { return alliedTime_; }
  float AxisTime() const { return axisTime_; }
  int32_t CountLimit() const { return countLimit_; }
  int32_t AlliedCount() const { return alliedCount_; }
  int32_t AxisCount() const { return axisCount_; }
  int32_t NextObjectiveNumber() const { return nextObjectiveNumber_; }

  static const StateDef kInactive;
  static const StateDef kActive;

  static CObjectiveGameMode* FromOwner(void* owner) {
    return static_cast<CObjectiveGameMode*>(MPGameMode::FromOwner(owner));
  }

 private:
  float CapTime(float t) const { return timeLimit_ != 0.0f && t > timeLimit_ ? timeLimit_ : t; }
  int32_t CapCount(int32_t n) const { return countLimit_ != 0 && n > countLimit_ ? countLimit_ : n; }

  int32_t victoryKind_ = 0;
  uint8_t done_ = 0;
  int32_t objectiveTotal_ = 0;
  int32_t alliedHeld_ = 0;
  int32_t axisHeld_ = 0;
  float timeLimit_ = 0.0f;
  float alliedTime_ = 0.0f;
  float axisTime_ = 0.0f;
  int32_t countLimit_ = 0;
  int32_t alliedCount_ = 0;
  int32_t axisCount_ = 0;
  int32_t nextObjectiveNumber_ = 0;
};

// The live mode when it is the objective mode (a type query); null otherwise.
CObjectiveGameMode* CurrentObjectiveMode();
