#pragma once

// The weapon station: it shows a weapon pickup, offers the weapon to the level's player
// standing in its volume, swaps it against the weapon the player holds, and sends the level's
// messages on entry and exit. Built from state objects like the other volume triggers.
// Main thread only.

#include <cstdint>

#include "logic/state_object_triggers.h"

constexpr uint32_t kPlayerWeaponTriggerTypeHash = 0x5E8CF10Fu;
// Its properties.
constexpr uint32_t kStationPropWeaponType = 0x6E9FA2D0u;     // id
constexpr uint32_t kStationPropEnterList = 0x3E7F4C73u;      // id list
constexpr uint32_t kStationPropLeaveList = 0x93264B9Fu;      // id list
constexpr uint32_t kStationPropEventList = 0x32A8D7FFu;      // id list, on event 0x49
constexpr uint32_t kStationPropControllable = 0x5861A04Cu;   // bool
constexpr uint32_t kStationPropSendOnActivate = 0xC6BC1E65u;  // bool
constexpr uint32_t kStationPropSendOnStop = 0x007707B5u;     // bool
constexpr uint32_t kStationTextId = 0x9D6A46C2u;
// The offer's record: priority, action hash.
constexpr int32_t kStationActionPriority = 8;
constexpr uint32_t kStationActionHash = 0x16654D3Au;
// The events a station hears beside the volume's.
constexpr uint32_t kStationRespawnEvent = 0x27;
constexpr uint32_t kStationEvent49 = 0x49;

class PlayerWeaponTrigger final : public NodeStateRoot {
 public:
  PlayerWeaponTrigger(FlexPropHandle instance, ScriptObject* object);
  ~PlayerWeaponTrigger() override;
  void RegisterStates() override;
  uint32_t GetStateId() const override { return kPlayerWeaponTriggerTypeHash; }
  void RegisterHandlers() override;

  class ActiveState final : public NodeState {
   public:
    uint32_t GetStateId() const override { return NodeState_ActiveId(); }
    void RegisterHandlers() override;
    void OnPlayerEnter(const CMessage& event);
    void OnPlayerLeave(const CMessage& event);
    void OnRespawn(const CMessage& event);
    void OnEvent49(const CMessage& event);
    void OnUse(const CMessage& event);
    void OnStop(const CMessage& message);
  };
  class InactiveState final : public NodeState {
   public:
    uint32_t GetStateId() const override { return NodeState_InactiveId(); }
    void RegisterHandlers() override;
    void OnPlayerEnter(const CMessage& event);
    void OnPlayerLeave(const CMessage& event);
    void OnRespawn(const CMessage&) {}
    void OnTrigger(const CMessage& message);
  };

  void OnKill(const CMessage&);
  // Shows the pickup of the weapon it holds (none for type 0).
  void SpawnPickup();
  // At creation: the weapon the level gives it, and its pickup.
  void SetWeaponTypeFromLevel();

  uint32_t WeaponType() const { return weaponType_; }
  bool PlayerInside() const { return playerInside_; }
  bool Reactivatable() const { return reactivatable_; }
  uintptr_t LastEventData() const { return lastEventData_; }

 private:
  friend class ActiveState;
  friend class InactiveState;
  bool Flag(uint32_t hash) const;
  bool ListEmpty(uint32_t hash) const;
  void Send(uint32_t listHash, uintptr_t p1, uintptr_t p2);
  void Note(bool inside, const CMessage& event);
  bool PlayerHasWeapon() const;
  void Offer();
  void Withdraw();

  bool reactivatable_ = true;
  ActiveState active_;
  InactiveState inactive_;
  uint32_t weaponType_ = 0;
  bool playerInside_ = false;
  uintptr_t lastEventData_ = 0;
};

bool PlayerWeaponTrigger_Factory(ScriptObject* object, uint32_t typeHash, int32_t operation,
                                 uintptr_t reserved);
