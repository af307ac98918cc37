#pragma once

// Capture points. The single-player point is taken from the AI's Axis defenders: the value
// runs from -1 (lost) to +1 (taken) while a player stands in it and no living Axis soldier
// does, may fall back while it is empty, reports each change of state to its group and can
// feed a counter node and drive a timer node. The multiplayer point of the objective mode is
// neutral at 0 and owned at +1 (Allied) or -1 (Axis); a team alone in it pushes it toward its
// end, and the point reports ownership and holding time or counts to the mode. Who stands in
// a point is held weakly in pooled lists that never grow; a leaver is forgotten through
// GameModes_ForgetPlayer. Main thread only.
// A networked session builds the network layer's multiplayer point, which replicates it.

#include <cstdint>

#include "engine/node_pool.h"
#include "logic/node_framework.h"
#include "object/base/weak_ref.h"
#include "object/scene/game_object.h"

class CObjectiveGameMode;

constexpr uint32_t kFlagCaptureTriggerTypeHash = 0xE189F983u;    // "FlagCaptureTrigger"
constexpr uint32_t kMPFlagCaptureTriggerTypeHash = 0x54A4DCDAu;  // "MPFlagCaptureTrigger"

// Properties (seconds are whole numbers).
constexpr uint32_t kCapturePropSeconds = 0xD6205513u;
constexpr uint32_t kCapturePropDecays = 0x028C1090u;
constexpr uint32_t kCapturePropDecaySeconds = 0xE62F2A70u;
constexpr uint32_t kCapturePropCounter = 0xDF17DE01u;
constexpr uint32_t kCapturePropCountInterval = 0x50C77F1Au;
constexpr uint32_t kCapturePropCountAmount = 0x030BA9E5u;
constexpr uint32_t kCapturePropTimer = 0x906E7097u;
constexpr uint32_t kCapturePropTimeBonus = 0x999E9927u;  // the multiplayer point's drain
constexpr uint32_t kCapturePropTimeInterval = 0x1E571A7Bu;
constexpr uint32_t kCapturePropTimeAmount = 0xF2C6E65Fu;
constexpr uint32_t kCapturePropScoringKind = 0x9CE0E389u;  // id: 1 time, 2 count
// The single-player point's lists: its counter, its timer, what it sends when taken and when
// lost, and to whom.
constexpr uint32_t kCaptureListCounter = 0x2495AA1Fu;
constexpr uint32_t kCaptureListTimer = 0x1D1C9F85u;
constexpr uint32_t kCaptureListTakenMessages = 0x909C82FDu;
constexpr uint32_t kCaptureListLostMessages = 0xD90EDE98u;
constexpr uint32_t kCaptureListTargets = 0x326CBC45u;

// What a point tells its group.
constexpr uint32_t kCaptureChangingMessage = 0x22F713ECu;
constexpr uint32_t kCaptureAlliedMessage = 0xCCF972C0u;  // taken, or Allied own it
constexpr uint32_t kCaptureAxisMessage = 0x55F0237Au;    // lost, or Axis own it

constexpr int32_t kCaptureScoringTime = 1;
constexpr int32_t kCaptureScoringCount = 2;
constexpr int32_t kCaptureTeamListCapacity = 32;
// Seconds per tick.
constexpr float kCaptureSecondsPerTick = 0.016683351f;

// The part the scene holds: it forwards the frame update to its point.
template <typename Point>
class CaptureScenePart final : public CGameObject {
 public:
  explicit CaptureScenePart(Point& point) : point_(point) {}
  void Update(float dt) override { point_.Update(dt); }
  CEventReceiver* GetEventReceiver() override { return &point_.GetReceiver(); }
  ScriptObject* GetScriptObjectRef() override { return point_.GetScriptObject(); }

 private:
  Point& point_;
};

using CaptureList = NodePool<CWeakRef<CGameObject>>;

class CFlagCaptureTrigger final : public CStateMachineEntity {
 public:
  explicit CFlagCaptureTrigger(ScriptObject* object);
  ~CFlagCaptureTrigger() override;

  void Update(float ticks);

  // --- the table's actions ---
  void Activate();
  void OnPlayerEvent(const CMessage& event, bool entered);
  void OnCharacterEvent(const CMessage& event, bool entered);

  // A soldier released by its spawner leaves every point.
  static void RemoveSoldierFromAll(CGameObject* soldier);
  static int32_t TableCount();

  float Value() const { return value_; }
  bool Occupied() const { return occupied_ != 0; }
  bool Changing() const { return changing_ != 0; }
  int32_t SoldierCount() const { return soldiers_.ActiveCount(); }
  int32_t SoldierCapacity() const { return soldiers_.Capacity(); }

  static const StateDef kInactive;
  static const StateDef kReady;

  static CFlagCaptureTrigger* FromOwner(void* owner) {
    return static_cast<CFlagCaptureTrigger*>(CStateMachineEntity::FromOwner(owner));
  }

 private:
  void Send(uint32_t messageId);
  void SendToFirst(uint32_t messageId, uint32_t listHash, const int32_t* amount);
  void Rise(float ticks);
  void Fall(float ticks);

  CaptureList soldiers_;
  uint32_t targetId_ = 0;
  int32_t captureSeconds_ = 0;
  uint8_t counterEnabled_ = 0;
  int32_t counterInterval_ = 0;
  int32_t counterAmount_ = 0;
  float counterAccumulator_ = 0.0f;
  uint8_t decayEnabled_ = 0;
  int32_t decaySeconds_ = 0;
  uint8_t timerEnabled_ = 0;
  uint8_t timeBonusEnabled_ = 0;
  int32_t timeInterval_ = 0;
  int32_t secondsAdded_ = 0;
  float timeAccumulator_ = 0.0f;
  uint8_t occupied_ = 0;
  uint8_t changing_ = 1;
  float value_ = -1.0f;
  float previousValue_ = 0.0f;
  float rateUp_ = 0.0f;
  float rateDown_ = 0.0f;
  CaptureScenePart<CFlagCaptureTrigger> scenePart_;
};

class MPFlagCaptureTrigger : public CStateMachineEntity {
 public:
  explicit MPFlagCaptureTrigger(ScriptObject* object);
  ~MPFlagCaptureTrigger() override;

  virtual void Update(float ticks);
  virtual void OnPlayerEnter(CGameObject* player);
  virtual void OnPlayerLeave(CGameObject* player);
  virtual void OnSoldierEnter(CGameObject* soldier);
  virtual void OnSoldierLeave(CGameObject* soldier);
  virtual void SetUnderAttack(uint8_t on) { underAttack_ = on; }
  virtual void OnAxisCaptured();
  virtual void OnAlliedCaptured();
  virtual void OnNeutral();
  virtual void AdvanceAllied(float ticks);
  virtual void AdvanceAxis(float ticks);

  // --- the table's actions ---
  void Activate();
  void OnPlayerEvent(const CMessage& event, bool entered);
  void OnCharacterEvent(const CMessage& event, bool entered);

  // A leaver leaves every point.
  static void ForgetPlayerEverywhere(CGameObject* player);

  float Value() const { return value_; }
  int32_t OwnerTeam() const { return ownerTeam_; }
  bool UnderAttack() const { return underAttack_ != 0; }
  bool Neutral() const { return neutral_ != 0; }
  int32_t TriggerIndex() const { return triggerIndex_; }
  int32_t AlliedCount() const { return allied_.ActiveCount(); }
  int32_t AxisCount() const { return axis_.ActiveCount(); }
  // The mode it reports to while that is still the live mode; null otherwise.
  CObjectiveGameMode* Mode() const;

  static const StateDef kInactive;
  static const StateDef kReady;

  static MPFlagCaptureTrigger* FromOwner(void* owner) {
    return static_cast<MPFlagCaptureTrigger*>(CStateMachineEntity::FromOwner(owner));
  }

 protected:
  void Send(uint32_t messageId);

 private:
  void Enter(CaptureList& list, CGameObject* object);
  void Leave(CaptureList& list, CGameObject* object);
  void DropDead(CaptureList& list);
  void Score(CObjectiveGameMode* mode, float ticks);

  float value_ = 0.0f;
  float previousValue_ = 0.0f;
  int32_t triggerIndex_ = -1;
  int32_t ownerTeam_ = 0;
  uint8_t underAttack_ = 0;
  CaptureList allied_;
  CaptureList axis_;
  int32_t captureSeconds_ = 0;
  uint32_t targetId_ = 0;
  int32_t countInterval_ = 0;
  int32_t countAmount_ = 0;
  float countAccumulator_ = 0.0f;
  uint8_t drainEnabled_ = 0;
  int32_t drainInterval_ = 0;
  int32_t drainAmount_ = 0;
  float drainAccumulator_ = 0.0f;
  uint8_t neutral_ = 1;
  float rateAllied_ = 0.0f;
  float rateAxis_ = 0.0f;
  int32_t scoringKind_ = 0;
  CObjectiveGameMode* mode_ = nullptr;
  CaptureScenePart<MPFlagCaptureTrigger> scenePart_;
};
