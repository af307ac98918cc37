#pragma once

// The demolition charge: a player plants it through a held context action; once planted it
// either waits for a detonation message or burns down a fuse, then explodes, shows its wreck
// and tells its targets. It detonates once and then goes deaf. Main thread only.

#include <cstdint>

#include "logic/node_framework.h"
#include "object/entity/event_timer.h"

class CMeshActor;
class CPlayer;
class CStaticObject;
class PlayerInterface;

constexpr uint32_t kDemoChargeTypeHash = 0xB73A8280u;  // "DemoCharge"

// Its properties.
constexpr uint32_t kChargePropArmed = 0x906E7097u;          // bool: it has a fuse
constexpr uint32_t kChargePropFuseSeconds = 0x77D103F9u;    // int
constexpr uint32_t kChargePropAlias = 0x2394A82Bu;          // int: text id of the action
constexpr uint32_t kChargePropReadyModel = 0xF125DA43u;     // string
constexpr uint32_t kChargePropPlantedModel = 0xBF9A83E3u;   // string
constexpr uint32_t kChargePropWreck = 0xB2666347u;          // string
constexpr uint32_t kChargePropActionText = 0x6C02BE35u;     // string
constexpr uint32_t kChargePropSize = 0xAE54D4E6u;           // uint: explosion size class
constexpr uint32_t kChargePropShowOnHud = 0xA2456844u;      // bool
constexpr uint32_t kChargePropPlantedMessages = 0x27873DEAu;
constexpr uint32_t kChargePropPlantedTargets = 0xD23B04BDu;
constexpr uint32_t kChargePropDetonatedMessages = 0xD9A51AB4u;
constexpr uint32_t kChargePropDetonatedTargets = 0x5735C768u;

// The alias whose text the level gives itself.
constexpr uint32_t kChargeOwnTextAlias = 0xC60B5AF9u;
// The plant action's record: priority, kind, action hash, flag B.
constexpr int32_t kChargeActionPriority = 7;
constexpr uint32_t kChargeActionKind = 11;
constexpr uint32_t kChargeActionHash = 0x3E4467B9u;
constexpr uint8_t kChargeActionFlagB = 1;
// The player's flag while it plants.
constexpr uint32_t kPlayerPlantingFlag = 1u << 19;
// Takes the player's weapon out of its planting state.
constexpr int32_t kWeaponRestoreMessage = 0x428603F5;
// The events a held action sends when it is broken off.
constexpr uint32_t kCSAAbortEvent1 = 0x4D;
constexpr uint32_t kCSAAbortEvent2 = 0x4E;
constexpr uint32_t kCSAAbortEvent3 = 0x4F;

class DemoCharge final : public CStateMachineEntity {
 public:
  explicit DemoCharge(ScriptObject* object);
  ~DemoCharge() override;

  static const StateDef kDeafState;
  static const StateDef kListeningState;
  static const StateDef kDisabledState;
  static const StateDef kEnabledState;
  static const StateDef kReadyState;
  static const StateDef kChargingState;
  static const StateDef kChargedState;
  static const StateDef kSleepingState;

  static DemoCharge* FromOwner(void* owner) {
    return static_cast<DemoCharge*>(CStateMachineEntity::FromOwner(owner));
  }

  // The table's steps.
  void Initialise();
  void Offer();
  void Withdraw();
  void Abandon(const CMessage& event);
  void Interrupt(const CMessage& event);
  void TakePlanter(const CMessage& event);
  void ReleasePlanter();
  void ReleaseEventPlayer(const CMessage& event);
  void Arm();
  void SendPlanted();
  void Detonate();
  void ShowReady();
  void ShowPlanted();
  void HideModels();
  void CountProgress() { progress_ = progress_ >= 4 ? 0 : progress_ + 1; }

  bool Armed() const { return armed_ != 0; }
  float FuseSeconds() const { return fuseSeconds_; }
  int32_t Progress() const { return progress_; }
  PlayerInterface* Planter() const { return planter_; }
  const CEventTimer& FuseTimer() const { return fuseTimer_; }
  CStaticObject* ReadyModel() const { return readyModel_; }
  CStaticObject* PlantedModel() const { return plantedModel_; }
  CMeshActor* Wreck() const { return wreck_; }
  // The plant action's id: the CRC-32 of the node's name.
  uintptr_t ActionId() const;

 private:
  void Release(PlayerInterface* player);
  // The player an event speaks of: the one entering or leaving, the local player for a use,
  // the planter for a held action broken off.
  PlayerInterface* EventPlayer(const CMessage& event) const;
  // The local player of the scene's first player; null for none or a networked avatar.
  CPlayer* LocalPlayer() const;
  RQ::Vector3 Position() const;

  int32_t sound_ = 0;
  uint8_t armed_ = 0;
  float fuseSeconds_ = 0.0f;
  CEventTimer fuseTimer_;
  int32_t alias_ = 0;
  CStaticObject* readyModel_ = nullptr;
  CStaticObject* plantedModel_ = nullptr;
  CMeshActor* wreck_ = nullptr;
  PlayerInterface* planter_ = nullptr;
  int32_t progress_ = 0;
};

// The event's player (a volume or context-action event's object), or null.
PlayerInterface* Node_EventPlayer(const CMessage& message);
