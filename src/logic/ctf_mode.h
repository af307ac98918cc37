#pragma once

// Capture the flag: each team's flag stands at its base as a pick-up; a player or soldier of
// the other team takes it, carries it and captures it by reaching his own base while his own
// flag is at home. A dropped flag lies where its carrier fell and goes home after 20 s alone,
// after 5 s while one of its team stands by it, or at once when a soldier of its team takes
// it. Players and soldiers are held weakly; a leaver is forgotten through
// GameModes_ForgetPlayer. Main thread only.
// A networked session builds the network layer's subclass, which announces the outcomes.

#include <cstdint>

#include "engine/math/vector.h"
#include "logic/game_modes.h"
#include "logic/mp_game_mode.h"
#include "object/base/weak_ref.h"

struct SpawnedSlot;
class CStaticObject;
class PlayerInterface;

constexpr uint32_t kCtfTypeHash = 0xC1CDC185u;  // "ObjectiveCTF"
constexpr int32_t kGameModeCodeCtf = 8;

constexpr uint32_t kCtfPropScoreLimit = 0x236BADE2u;
constexpr uint32_t kCtfPropAlliedBase = 0xD979551Du;
constexpr uint32_t kCtfPropAxisBase = 0x78712CA7u;
constexpr uint32_t kCtfPropNoAutoFlags = 0x566273C8u;
constexpr uint32_t kCtfPropReminderPeriod = 0xC8888D5Eu;

constexpr uint32_t kCtfAlliedFlagModel = 0xB711E87Fu;
constexpr uint32_t kCtfAxisFlagModel = 0x651F5F95u;
constexpr int32_t kCtfAlliedFlagKind = 8;
constexpr int32_t kCtfAxisFlagKind = 9;
// The key of a carrier's objective target.
constexpr uint32_t kCtfObjectiveTargetKey = 0xC1CDC185u;

constexpr float kCtfReturnSeconds = 5.0f;
constexpr float kCtfDropSeconds = 20.0f;
constexpr float kCtfNearSquared = 4.0f;

// Announcer events.
constexpr int32_t kCtfAnnounceTaken = 3;
constexpr int32_t kCtfAnnounceDropped = 4;
constexpr int32_t kCtfAnnounceReturned = 8;

// 1 for kind 8, 2 for any other.
int32_t FlagTeamOfKind(int32_t kind);

class MPGameModeCTF : public MPGameMode,
                            public MPCarriedObjective,
                            public FlagModeJoinView {
 public:
  explicit MPGameModeCTF(ScriptObject* object);
  ~MPGameModeCTF() override;

  void Update(float dt) override;

  // --- the table's actions ---
  void SetUp();
  void OnBaseEntered(const CMessage& message);
  void OnBaseLeft(const CMessage& message);

  // --- the carried objective ---
  bool CanPickUp(int32_t kind, CGameObject* player) override;
  void OnCarrierDropped(CGameObject* player) override;
  void OnSoldierCarrierDropped(CGameObject* soldier) override;
  void OnPickUp(int32_t kind, CGameObject* player, CGameObject* pickup, bool fromDrop) override {
    OnFlagPickedUp(kind, player, pickup, fromDrop);
  }
  void SetAlliedPickup(void* slot) override;
  void SetAxisPickup(void* slot) override;

  virtual void OnFlagPickedUp(int32_t kind, CGameObject* player, CGameObject* pickup, bool fromDrop);
  void GiveFlagToSoldier(int32_t kind, CGameObject* soldier, bool fromPickup);
  void ResetFlag(int32_t team);
  virtual void OnFlagCaptured(int32_t team, CGameObject* player);
  void OnSoldierFlagCaptured(int32_t team, CGameObject* soldier);
  virtual void OnFlagReturned(int32_t team, bool destroyPickup);
  void SpawnFlag(int32_t team, const RQ::Vector3& position, uintptr_t arg);
  virtual void DestroyFlagObject(int32_t team);
  virtual void UpdateDroppedFlag(int32_t team, float dt);

  // A leaver: every record of him goes.
  void ForgetPlayer(CGameObject* player);

  // --- the AI's queries ---
  bool IsFlagAtHome(int32_t team) const;
  bool IsFlagCarried(int32_t team) const;
  RQ::Vector3 GetFlagPosition(int32_t team) const;

  // --- the join snapshot ---
  FlagJoinState FlagOf(int32_t team) const override;

  // --- for tests and the snapshot ---
  // The team's flag pick-up, while its slot still holds it.
  SpawnedSlot* FlagPickup(int32_t team) const;
  int32_t Captures(int32_t team) const { return Of(team).captures; }
  bool IsFlagDropped(int32_t team) const { return Of(team).dropped != 0; }
  float DropTimeLeft(int32_t team) const { return Of(team).dropTime; }
  float ReturnTimeLeft(int32_t team) const { return Of(team).returnTime; }
  const RQ::Vector3& FlagHome(int32_t team) const { return Of(team).home; }
  bool HasFlagHome(int32_t team) const { return Of(team).hasHome; }
  CGameObject* Carrier(int32_t team) const { return Of(team).carrier.get(); }
  CGameObject* SoldierCarrier(int32_t team) const { return Of(team).soldierCarrier.get(); }
  CGameObject* WaitingCapturer(int32_t team) const { return Of(team).waitingCapturer.get(); }
  uint32_t AlliedBase() const { return alliedBase_; }
  uint32_t AxisBase() const { return axisBase_; }

  static const StateDef kInactive;
  static const StateDef kReady;

  static MPGameModeCTF* FromOwner(void* owner) {
    return static_cast<MPGameModeCTF*>(MPGameMode::FromOwner(owner));
  }

 private:
  // One team's flag: index 0 the Allied flag (kind 8), 1 the Axis flag (kind 9). The carrier
  // fields name who carries this flag (a member of the other team); the waiting capturer is a
  // member of this flag's team who waits at his base with the enemy flag.
  struct Flag {
    SpawnedSlot* pickup = nullptr;
    // What the slot held when it was ours: a slot given to something else is not our flag.
    CStaticObject* pickupObject = nullptr;
    CWeakRef<CGameObject> soldierCarrier;
    CWeakRef<CGameObject> carrier;
    uint8_t returning = 0;
    float dropTime = 0.0f;
    float returnTime = 0.0f;
    RQ::Vector3 home;
    bool hasHome = false;
    int32_t captures = 0;
    uint8_t atHome = 1;
    uint8_t carried = 0;
    uint8_t dropped = 0;
    RQ::Vector3 dropPos;
    CWeakRef<CGameObject> waitingCapturer;
  };

  Flag& Of(int32_t team) { return flags_[team == kGameModeTeamAllied ? 0 : 1]; }
  const Flag& Of(int32_t team) const { return flags_[team == kGameModeTeamAllied ? 0 : 1]; }
  uint32_t BaseOf(int32_t team) const {
    return team == kGameModeTeamAllied ? alliedBase_ : axisBase_;
  }
  static int32_t OtherTeam(int32_t team) {
    return team == kGameModeTeamAllied ? kGameModeTeamAxis : kGameModeTeamAllied;
  }
  static int32_t KindOfTeam(int32_t team) {
    return team == kGameModeTeamAllied ? kCtfAlliedFlagKind : kCtfAxisFlagKind;
  }
  void SendToBase(uint32_t messageId, int32_t team);
  // The team of the flag a player or soldier carries; 0 for none.
  int32_t CarriedFlagTeamOfPlayer(PlayerInterface* player) const;
  int32_t CarriedFlagTeamOfSoldier(const CGameObject* soldier) const;
  void ForgetCarrier(int32_t flagTeam);
  void ClearPickup(int32_t team);

  Flag flags_[2];
  float reminderTime_ = 0.0f;
  uint32_t alliedBase_ = 0;
  uint32_t axisBase_ = 0;
  int32_t noAutoFlags_ = 0;
  int32_t reminderPeriod_ = 0;
  bool warnedNoHome_ = false;
};

// The live mode when it is capture the flag; null otherwise.
MPGameModeCTF* CurrentCtfMode();

// The finished leave of a networked player: the live mode and the objectives drop him before
// his avatar goes back to its pool.
void GameModes_ForgetPlayer(CGameObject* player);
