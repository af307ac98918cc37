#pragma once

// The six states of a bomb target: unarmed, arming, armed, defusing, exploded and defused.
// Each holds its target's data record; every change goes through TransitionVia so that the
// target may veto it. Times are ticks of 1/59.94 s. Main thread only.

#include <cstdint>

class CGameObject;
struct MPBombData;

// Transition reasons.
constexpr int32_t kBombReasonBegin = 0;
constexpr int32_t kBombReasonInterrupted = 1;
constexpr int32_t kBombReasonCompleted = 2;

// The input channel a player holds to arm or defuse.
constexpr uint32_t kBombUseChannel = 90;

class MPBombState {
 public:
  explicit MPBombState(MPBombData& data) : data_(data) {}
  virtual ~MPBombState();
  MPBombState(const MPBombState&) = delete;
  MPBombState& operator=(const MPBombState&) = delete;

  virtual MPBombState* Enter() { return this; }
  virtual MPBombState* Exit() { return this; }
  virtual MPBombState* Update(float /*ticks*/) { return this; }
  virtual MPBombState* OnSoldierArrived(CGameObject* /*soldier*/) { return this; }
  virtual MPBombState* OnPlayerArrived(CGameObject* /*player*/) { return this; }
  virtual MPBombState* OnSoldierLeft(CGameObject* /*soldier*/) { return this; }
  virtual MPBombState* OnPlayerLeft(CGameObject* /*player*/) { return this; }
  // Sets a non-null actor, leaves this state and enters the next; answers the next.
  virtual MPBombState* Transition(MPBombState* next, CGameObject* actor, int32_t reason);

  // The update, then (networked) the dead leave the players in range.
  MPBombState* Step(float ticks);
  // Through the target's approval: the current state stays when it answers another.
  MPBombState* TransitionVia(MPBombState* next, CGameObject* actor, int32_t reason);

  MPBombState* OnPlayerEnter(CGameObject* player);
  MPBombState* OnPlayerLeave(CGameObject* player);
  MPBombState* OnSoldierEnter(CGameObject* soldier);
  MPBombState* OnSoldierLeave(CGameObject* soldier);

  // The first in range of the team (0: any) who may act now; the dead leave the list.
  CGameObject* FindPlayerCandidate(int32_t team);
  CGameObject* FindSoldierCandidate(int32_t team);
  bool IsInRange(CGameObject* actor) const;
  static bool IsPressingUse(CGameObject* actor);
  // A vanished actor counts as dead.
  static bool IsDeadActor(CGameObject* actor);

  MPBombData& Data() const { return data_; }

 protected:
  MPBombData& data_;
  uint8_t byte_ = 0;
  int32_t counter_ = 0;
};

class MPBombUnarmedState final : public MPBombState {
 public:
  using MPBombState::MPBombState;
  MPBombState* Enter() override;
  MPBombState* Update(float ticks) override;
};

class MPBombArmingState final : public MPBombState {
 public:
  using MPBombState::MPBombState;
  MPBombState* Enter() override;
  MPBombState* Exit() override;
  MPBombState* Update(float ticks) override;
  MPBombState* Transition(MPBombState* next, CGameObject* actor, int32_t reason) override;
};

class MPBombArmedState final : public MPBombState {
 public:
  using MPBombState::MPBombState;
  MPBombState* Enter() override;
  MPBombState* Update(float ticks) override;
  bool TenSecondsAnnounced() const { return byte_ != 0; }
};

class MPBombDefusingState final : public MPBombState {
 public:
  using MPBombState::MPBombState;
  MPBombState* Enter() override;
  MPBombState* Exit() override;
  MPBombState* Update(float ticks) override;
  MPBombState* Transition(MPBombState* next, CGameObject* actor, int32_t reason) override;
};

// One update's work, then it stays for good.
class MPBombExplodedState final : public MPBombState {
 public:
  explicit MPBombExplodedState(MPBombData& data) : MPBombState(data) { counter_ = 1; }
  MPBombState* Enter() override;
  MPBombState* Update(float ticks) override;
};

class MPBombDefusedState final : public MPBombState {
 public:
  explicit MPBombDefusedState(MPBombData& data) : MPBombState(data) { counter_ = 1; }
  MPBombState* Update(float ticks) override;
};

// Sound events and messages of the states.
constexpr uint32_t kBombSoundArmingTick = 0x0356F236u;
constexpr uint32_t kBombSoundArmed = 0x0C8815EBu;
constexpr uint32_t kBombSoundDefused = 0xCF92761Fu;
constexpr uint32_t kBombMessageUnarmed = 0x926E82C0u;
constexpr uint32_t kBombMessageArmed = 0x06F8947Eu;
constexpr uint32_t kBombMessageExploded = 0x7ECDD775u;
// Group lists of the node: its state messages, its explosion's trigger, the passive mode's.
constexpr uint32_t kBombPropStateGroup = 0x0E95A860u;
constexpr uint32_t kBombPropExplodedGroup = 0x3C4D2B47u;
constexpr uint32_t kBombPropPassiveGroup = 0xE2A17681u;
// Announcer events for the defending team.
constexpr int32_t kBombAnnounceArmed = 0;
constexpr int32_t kBombAnnounceDefused = 1;
constexpr int32_t kBombAnnounceTenSeconds = 2;
constexpr float kBombTicksToSeconds = 0.016683351f;
constexpr float kBombTenSeconds = 10.0f;
constexpr float kBombQuarterRate = 0.25f;
constexpr int32_t kBombTickSoundPeriod = 6;
